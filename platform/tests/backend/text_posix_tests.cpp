// The ANSI code page on this system: UTF-8 unless an environment variable names another charset.
#include "platform/text.h"

#include "orvix_testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// The ANSI code page is read once per process, so each setting is checked in a child process
// of this test executable, started with ORVIX_TEXT_CHILD set. The child does its checks before
// the test runner starts and ends with 0 when all of them hold.
int check_ansi_code_page(const std::string& mode) {
    int failures = 0;
    if (mode == "default") {
        failures += ansi_charset() != "UTF-8";
        const auto a = utf16_to_ansi(u"caf\u00e9 😀");
        failures += !a || !a->lossless || a->text != "caf\xC3\xA9 \xF0\x9F\x98\x80";
        const auto w = ansi_to_utf16("caf\xC3\xA9 \xF0\x9F\x98\x80");
        failures += !w || !w->lossless || w->text != u"caf\u00e9 😀";
    } else {
        failures += ansi_charset() != "CP932";
        const auto a = utf16_to_ansi(u"接続\u00e9");
        failures += !a || a->lossless || a->text != "\x90\xDA\x91\xB1?";
        const auto w = ansi_to_utf16("\x90\xDA\x91\xB1");
        failures += !w || !w->lossless || w->text != u"接続";
    }
    return failures;
}

const int kAnsiChild = [] {
    if (const char* mode = std::getenv("ORVIX_TEXT_CHILD"))
        std::_Exit(check_ansi_code_page(mode) == 0 ? 0 : 1);
    return 0;
}();

int run_ansi_child(const char* charset) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("ORVIX_ANSI_CHARSET=", 0) != 0 && entry.rfind("ORVIX_TEXT_CHILD=", 0) != 0)
            env_store.push_back(entry);
    }
    if (charset != nullptr)
        env_store.push_back(std::string("ORVIX_ANSI_CHARSET=") + charset);
    env_store.push_back(std::string("ORVIX_TEXT_CHILD=") + (charset ? charset : "default"));
    std::vector<char*> envp;
    for (auto& s : env_store)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    const int status = orvix_testing::reap_child(pid, std::chrono::seconds(30));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AnsiCodePage, DefaultsToUtf8) {
    EXPECT_EQ(run_ansi_child(nullptr), 0);
}

TEST(AnsiCodePage, EnvironmentSelectsCp932) {
    EXPECT_EQ(run_ansi_child("CP932"), 0);
}

} // namespace
} // namespace platform
