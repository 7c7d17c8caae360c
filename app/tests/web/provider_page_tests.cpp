// Where the provider's pages are found, from the configured control server.
#include "app/web/http_session.h"

#include <gtest/gtest.h>

namespace {

using orvix::web::kEnvCheckPagePath;
using orvix::web::kPortalPagePath;
using orvix::web::PageScheme;

TEST(ProviderPages, AreOnTheControlServersHost) {
    const struct {
        const char16_t* controlServer;
        const char16_t* path;
        PageScheme scheme;
        const char* page;
    } cases[] = {
        // The environment check keeps the control server's scheme and port.
        {u"http://127.0.0.1:1234/api/", kEnvCheckPagePath, PageScheme::AsControlServer,
         "http://127.0.0.1:1234/envchecker/"},
        {u"HTTPS://ctrl.orvix.example:8443/", kEnvCheckPagePath, PageScheme::AsControlServer,
         "https://ctrl.orvix.example:8443/envchecker/"},
        {u"", kEnvCheckPagePath, PageScheme::AsControlServer,
         "https://www.orvix.example/envchecker/"},
        // The portal page is plain HTTP: a TLS server's port is not its port.
        {u"http://127.0.0.1:8080/api/", kPortalPagePath, PageScheme::Plain,
         "http://127.0.0.1:8080/orvix/app/index.html"},
        {u"https://ctrl.orvix.example/v1/api/", kPortalPagePath, PageScheme::Plain,
         "http://ctrl.orvix.example/orvix/app/index.html"},
        {u"HTTPS://ctrl.orvix.example:8443/", kPortalPagePath, PageScheme::Plain,
         "http://ctrl.orvix.example/orvix/app/index.html"},
        {u"https://[2001:db8::1]:8443/api/", kPortalPagePath, PageScheme::Plain,
         "http://[2001:db8::1]/orvix/app/index.html"},
        {u"https://[2001:db8::1]/api/", kPortalPagePath, PageScheme::Plain,
         "http://[2001:db8::1]/orvix/app/index.html"},
        {u"http://[2001:db8::1]:8080/api/", kPortalPagePath, PageScheme::Plain,
         "http://[2001:db8::1]:8080/orvix/app/index.html"},
        // Not an address: the provider's own site.
        {u"", kPortalPagePath, PageScheme::Plain, "http://www.orvix.example/orvix/app/index.html"},
        {u"ctrl.orvix.example", kPortalPagePath, PageScheme::Plain,
         "http://www.orvix.example/orvix/app/index.html"},
        {u"http:///api/", kPortalPagePath, PageScheme::Plain,
         "http://www.orvix.example/orvix/app/index.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::utf16_to_utf8(
                      orvix::web::provider_page_url(c.controlServer, c.path, c.scheme)),
                  c.page)
            << platform::utf16_to_utf8(c.controlServer);
}

} // namespace
