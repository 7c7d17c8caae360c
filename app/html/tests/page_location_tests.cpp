// Resource page addresses and the portal page's address.
#include "app/html/page_location.h"

#include "orvix_testing/temp_tree.h"

#include <gtest/gtest.h>

using platform::Text;

namespace {

const std::filesystem::path kModule = "/opt/orvix/1041/orvixres.so";

TEST(ResourceUrl, NamesTheModuleAndThePageNumber) {
    EXPECT_EQ(MakeResourceUrl(kModule, 1101), u"res:///opt/orvix/1041/orvixres.so/1101");
}

TEST(ResourceUrl, ParsesPagesAndOtherKindsOfTheModuleOnly) {
    struct Case {
        const char16_t* path;
        const char* kind;
        std::uint32_t id;
    };
    for (const Case& c : {
             Case{u"/opt/orvix/1041/orvixres.so/1101", "HTML", 1101},
             Case{u"/opt/orvix/1041/orvixres.so/CSS/1100", "CSS", 1100},
             Case{u"/opt/orvix/1041/orvixres.so/ICON/128", "ICON", 128},
         }) {
        const auto ref = ParseResourcePath(c.path, kModule);
        ASSERT_TRUE(ref.has_value()) << platform::utf16_to_utf8(c.path);
        EXPECT_EQ(ref->kind, c.kind);
        EXPECT_EQ(ref->id, c.id);
    }
    for (const char16_t* path : {
             // another module: nothing is loaded from a path a page names
             u"/opt/orvix/2052/orvixres.so/1101",
             u"/tmp/evil.so/1101",
             u"/opt/orvix/1041/orvixres.so",
             u"/opt/orvix/1041/orvixres.so/",
             u"/opt/orvix/1041/orvixres.so/page.html",
             u"/opt/orvix/1041/orvixres.so/css/1100",
             u"/opt/orvix/1041/orvixres.so/CSS/",
             u"/opt/orvix/1041/orvixres.so/CSS/1100/x",
             u"/opt/orvix/1041/orvixres.so/../../1041/orvixres.so/1101",
             u"/opt/orvix/1041/orvixres.so/99999999999",
         }) {
        EXPECT_FALSE(ParseResourcePath(path, kModule)) << platform::utf16_to_utf8(path);
    }
    EXPECT_FALSE(ParseResourcePath(u"/1101", {}));
}

TEST(ResourceUrl, ContentTypeByKind) {
    EXPECT_EQ(ResourceContentType("HTML"), "text/html");
    EXPECT_EQ(ResourceContentType("CSS"), "text/css");
    EXPECT_EQ(ResourceContentType("ICON"), "image/svg+xml");
    EXPECT_EQ(ResourceContentType("MENU"), "application/octet-stream");
}

} // namespace
