#pragma once
// Internal to the platform layer: the UTF-8 coder that the charset conversions of every backend
// build on.
#include "platform/text.h"

#include <string>
#include <string_view>

namespace platform::detail {

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD and clear `well_formed`.
Text decode_utf8(std::string_view in, bool& well_formed);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD and clear `well_formed`.
std::string encode_utf8(TextView in, bool& well_formed);

} // namespace platform::detail
