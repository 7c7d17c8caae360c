#pragma once
// The temporary tree a desktop benchmark runs its programs in, and its X desktop.
#include "orvix_testing/gui/desktop.h"
#include "orvix_testing/temp_tree.h"
#include "tray_embed_watch.h"

#include <memory>
#include <string>
#include <vector>

// A tree with the folders of the platform layer and of the session (its runtime folder private),
// and `more`, each named by its variable in the environment; "program" is the program folder.
// The user interface's language is `language` and Qt draws on X. Null when no tree could be made.
std::unique_ptr<orvix_testing::TempTree>
make_desktop_tree(const std::string& stem, const std::string& language,
                  const std::vector<orvix_testing::TempTree::Folder>& more = {});

// A private X server with a notification area (trayer) and the watch for the icons it takes in.
class BenchDesktop {
  public:
    BenchDesktop() = default;
    ~BenchDesktop();
    BenchDesktop(const BenchDesktop&) = delete;
    BenchDesktop& operator=(const BenchDesktop&) = delete;

    // Starts them and names the display in `tree`'s environment; false (and `error`) when one
    // of them did not start.
    bool Start(orvix_testing::TempTree& tree, std::string& error);
    TrayEmbedWatch& Watch() { return m_watch; }

  private:
    orvix_testing::gui::XServer m_x;
    orvix_testing::gui::TrayHost m_host;
    TrayEmbedWatch m_watch;
};
