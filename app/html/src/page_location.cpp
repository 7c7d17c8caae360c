#include "app/html/page_location.h"

#include "platform/fs.h"

using platform::Text;
using platform::TextView;

Text MakeResourceUrl(const std::filesystem::path& module, std::uint32_t id) {
    return u"res://" + platform::from_path(module) + u"/" +
           platform::utf8_to_utf16(std::to_string(id));
}

namespace {

std::optional<std::uint32_t> ParseNumber(TextView text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    return value;
}

} // namespace

std::optional<ResourceRef> ParseResourcePath(TextView urlPath,
                                             const std::filesystem::path& module) {
    const Text prefix = platform::from_path(module) + u"/";
    if (module.empty() || urlPath.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const TextView rest = urlPath.substr(prefix.size());
    const auto slash = rest.find(u'/');
    if (slash == TextView::npos) {
        if (const auto id = ParseNumber(rest))
            return ResourceRef{"HTML", *id};
        return std::nullopt;
    }
    const TextView kind = rest.substr(0, slash);
    if (kind.empty())
        return std::nullopt;
    for (char16_t c : kind) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return std::nullopt;
    }
    const auto id = ParseNumber(rest.substr(slash + 1));
    if (!id)
        return std::nullopt;
    return ResourceRef{platform::utf16_to_utf8(kind), *id};
}

std::string ResourceContentType(const std::string& kind) {
    if (kind == "HTML")
        return "text/html";
    if (kind == "CSS")
        return "text/css";
    if (kind == "JS")
        return "text/javascript";
    if (kind == "ICON" || kind == "SVG")
        return "image/svg+xml"; // the icons of this system are SVG documents
    if (kind == "PNG")
        return "image/png";
    return "application/octet-stream";
}
