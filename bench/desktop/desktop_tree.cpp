#include "desktop_tree.h"

#include <filesystem>

std::unique_ptr<orvix_testing::TempTree>
make_desktop_tree(const std::string& stem, const std::string& language,
                  const std::vector<orvix_testing::TempTree::Folder>& more) {
    std::vector<orvix_testing::TempTree::Folder> folders = {{"ORVIX_PIPE_DIR", "pipes"},
                                                            {"ORVIX_REGISTRY_DIR", "registry"},
                                                            {"ORVIX_COMMON_DOCUMENTS", "documents"},
                                                            {"ORVIX_PROGRAM_DIR", "program"},
                                                            {"ORVIX_WINDOW_DIR", "windows"},
                                                            {"ORVIX_TEMP", "temp"},
                                                            {"XDG_RUNTIME_DIR", "runtime"}};
    folders.insert(folders.end(), more.begin(), more.end());
    auto tree = std::make_unique<orvix_testing::TempTree>(stem, std::move(folders));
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
