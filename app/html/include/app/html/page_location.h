#pragma once
// Where the HTML dialogs' pages come from: numbered pages of the language resource library,
// addressed "res://<module path>/<number>", and the provider's portal page.
#include "platform/text.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The scheme of resource pages.
inline constexpr const char* kResourceScheme = "res";

// "res://%s/%d": the full path of the module that supplies resources and the page number.
platform::Text MakeResourceUrl(const std::filesystem::path& module, std::uint32_t id);

// A resource a "res:" URL names below a module: the page number alone stands for an HTML page;
// "<KIND>/<number>" names a resource of another kind (for example "CSS/1100" for the stylesheet
// the pages link relatively).
struct ResourceRef {
    std::string kind; // "HTML", "CSS", ...
    std::uint32_t id = 0;
};
// Parses the path of a "res:" URL (percent-decoded) against the module that supplies resources.
// std::nullopt when it names another module or no resource.
std::optional<ResourceRef> ParseResourcePath(platform::TextView urlPath,
                                             const std::filesystem::path& module);
// The content type a resource of `kind` is served with.
std::string ResourceContentType(const std::string& kind);
