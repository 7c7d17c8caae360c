#include "desktop_tree.h"

#include "orvix_testing/service_harness.h"

#include <filesystem>

std::unique_ptr<orvix_testing::TempTree>
make_desktop_tree(const std::string& stem, const std::string& language,
                  const std::vector<orvix_testing::TempTree::Folder>& more) {
    std::vector<orvix_testing::TempTree::Folder> session = {{"XDG_RUNTIME_DIR", "runtime"}};
    session.insert(session.end(), more.begin(), more.end());
    auto tree = std::make_unique<orvix_testing::TempTree>(
        stem, orvix_testing::TreeEnvironment::library_folders(std::move(session)));
    if (!tree->valid())
        return nullptr;
    std::error_code error;
    std::filesystem::permissions(*tree / "runtime", std::filesystem::perms::owner_all, error);
    if (error)
        return nullptr;
    tree->environment().set("ORVIX_UI_LANGUAGE", language);
    tree->environment().set("QT_QPA_PLATFORM", "xcb");
    return tree;
}

BenchDesktop::~BenchDesktop() {
    m_host.stop();
    m_x.stop();
}

bool BenchDesktop::Start(orvix_testing::TempTree& tree, std::string& error) {
    if (!m_x.start(&error) || !m_host.start(m_x.display(), &error) ||
        !m_watch.Open(m_x.display(), &error)) {
        if (error.empty())
            error = "the desktop did not start";
        return false;
    }
    tree.environment().set("DISPLAY", m_x.display());
    return true;
}
