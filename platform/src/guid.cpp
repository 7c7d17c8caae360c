// GUID text in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": portable code.
#include "platform/com.h"

#include <cstdio>

namespace platform {

std::string to_string(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

Text to_text(const GUID& guid) {
    const std::string s = to_string(guid);
    return Text(s.begin(), s.end());
}

std::optional<GUID> parse_guid(TextView text) {
    GUID g;
    if (!detail::parse_guid_chars(text.data(), text.size(), g))
        return std::nullopt;
    return g;
}

std::optional<GUID> parse_guid(std::string_view text) {
    GUID g;
    if (!detail::parse_guid_chars(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  g))
        return std::nullopt;
    return g;
}

} // namespace platform
