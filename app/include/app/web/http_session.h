#pragma once
// Settings shared by every HTTP request of the tray client (web API, reachability probe, update
// downloads) and the helpers that turn the configured addresses into requests.
#include "platform/text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvix::web {

// Time limits of one request. The defaults follow the operating system HTTP stack the client was
// written against: 60 s to connect, 30 s without any data while receiving. On top of that a
// request as a whole is cut off after `total` so a server that trickles bytes cannot hold a
// caller for ever (zero: no overall limit).
struct HttpTimeouts {
    std::chrono::milliseconds connect{60'000};
    std::chrono::milliseconds idle{30'000};
    std::chrono::milliseconds total{120'000};
};

// The parts of a configured address as the client splits it: the host is the text between the
// first "//" and the next "/", the object everything from that "/" on. Secure (TLS) when the
// scheme, the text before that "//", is "https:" (in any case); "https" elsewhere in the address
// (a path, an e-mail address in the query) does not count. The port is the one written after the
// host, else 443 for secure and 80 for plain requests.
struct SplitUrl {
    std::string host;   // as written, port included when one is written
    std::string object; // path and query, starts with "/"
    bool secure = false;
};
std::optional<SplitUrl> split_url(platform::TextView url);

// The URL handed to the HTTP library for a split address. Bytes that cannot stand in a request
// line (control characters, space, '"', '#', '<', '>', '\\', '^', '`', '{', '|', '}' and every
// byte of a non-ASCII character) are percent-escaped; everything else of the object, '&', '='
// and '%' included, goes out as written.
std::string request_url(const SplitUrl& split);

// The provider's own web site: its pages are found there when no control server is configured.
inline constexpr const char16_t* kProviderSite = u"www.orvix.example";
// Paths of the provider's pages on its web server: the portal page and the environment check.
inline constexpr const char16_t* kPortalPagePath = u"/orvix/app/index.html";
inline constexpr const char16_t* kEnvCheckPagePath = u"/envchecker/";

// How a page of the provider's web server is reached.
enum class PageScheme {
    AsControlServer, // the control server's scheme and port; the site's default is https
    Plain,           // plain HTTP (the portal page is served only so); the control server's port
                     // is kept only when the control server itself is plain
};

// The address of the page `path` (starting with "/") on the web server of the control server
// `controlServer`: its host followed by `path`. The provider's site takes the host's place when
// the control server is not an address.
platform::Text provider_page_url(platform::TextView controlServer, platform::TextView path,
                                 PageScheme scheme);

} // namespace orvix::web
