#pragma once
// Internal to the POSIX backend: errno values as the system error codes the components know.
#include "platform/result.h"

#include <cstdint>

namespace platform {

// Maps an errno value to the nearest system error code (unknown values give ERROR_GEN_FAILURE).
std::uint32_t system_error_from_errno(int err);

} // namespace platform
