#pragma once
// The temporary tree a desktop benchmark runs its programs in.
#include "orvix_testing/temp_tree.h"

#include <memory>
#include <string>
#include <vector>

// A tree with the folders of the platform layer and of the session (its runtime folder private),
// and `more`, each named by its variable in the environment; "program" is the program folder.
// The user interface's language is `language` and Qt draws on X. Null when no tree could be made.
std::unique_ptr<orvix_testing::TempTree>
make_desktop_tree(const std::string& stem, const std::string& language,
                  const std::vector<orvix_testing::TempTree::Folder>& more = {});
