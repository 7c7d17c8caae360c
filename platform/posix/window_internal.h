#pragma once
// Internal to the POSIX backend: the session folder of the window layer.
#include <filesystem>

namespace platform {

// The session folder of top-level targets and the registered message table: ORVIX_WINDOW_DIR
// when set, else /tmp/orvix-windows-<uid>[-<ORVIX_SESSION>].
std::filesystem::path window_directory();

} // namespace platform
