// The user's UI language on this system: the override variable, else the locale variables.
#include "platform/module.h"

#include "orvix_testing/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

// Each case sets or clears all the variables; the test's values go with it.
class UiLanguageTest : public ::testing::Test {
  protected:
    const orvix_testing::EnvironmentOverrides saved_{"ORVIX_UI_LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                     "LANG"};
};

TEST_F(UiLanguageTest, FromOverrideOrLocale) {
    struct Case {
        const char* override_value;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 1041},
        {"2052", "ja_JP.UTF-8", nullptr, nullptr, 2052},
        {"junk", nullptr, nullptr, "zh_CN.UTF-8", 2052},
        {"70000", nullptr, nullptr, "ko_KR.UTF-8", 1042},
        {"0", nullptr, nullptr, nullptr, 1041},
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", 1041},
        {nullptr, nullptr, nullptr, "zh_TW.Big5", 1028},
        {nullptr, nullptr, nullptr, "zh_HK.UTF-8", 3076},
        {nullptr, nullptr, nullptr, "zh", 2052},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", 1033},
        {nullptr, nullptr, nullptr, "en_GB", 2057},
        {nullptr, nullptr, nullptr, "en_NZ.UTF-8", 1033},
        {nullptr, nullptr, nullptr, "de_AT@euro", 1031},
        {nullptr, nullptr, nullptr, "C.UTF-8", 1041},
        {nullptr, nullptr, nullptr, "xx_YY", 1041},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "ja_JP.UTF-8", 1033}, // LC_ALL wins
        {nullptr, "", "zh_CN.UTF-8", "ja_JP.UTF-8", 2052},            // then LC_MESSAGES
        {nullptr, nullptr, "", "ko_KR.UTF-8", 1042},                  // then LANG
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        const std::pair<const char*, const char*> vars[] = {{"ORVIX_UI_LANGUAGE", c.override_value},
                                                            {"LC_ALL", c.lc_all},
                                                            {"LC_MESSAGES", c.lc_messages},
                                                            {"LANG", c.lang}};
        for (const auto& [name, value] : vars) {
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        EXPECT_EQ(user_default_ui_language(), c.expected);
    }
}

} // namespace
} // namespace platform
