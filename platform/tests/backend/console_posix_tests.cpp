/*
 * Runs the test helper as a separate process to check console behaviour on POSIX. The control
 * tests start it through ChildProcess and wait for its ready line. They then send a signal and
 * compare every line it prints and its exit code. The line tests start it with posix_spawn and
 * feed its standard input from a pipe or a pseudo-terminal. They compare what reaches standard
 * output, standard error and the terminal screen.
 */
#include "orvix_testing/child_process.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using orvix_testing::ChildProcess;

// The loop ends when read_line gives an empty optional, either at end of output or when a 20 s
// wait runs out. The collected list is then compared whole against the expected lines.
std::vector<std::string> lines_until_end(ChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.read_line(20s))
        lines.push_back(*line);
    return lines;
}

// The handlers run in the program, asked newest first, and an event nobody takes has its usual
// effect.
TEST(ConsoleControl, HandlersAreAskedNewestFirst) {
    // answers holds one letter per handler: handler i answers answers[i], and handler 1 is asked
    // first because it is newer. With yn, handler 1 declines, handler 0 takes the event and the
    // helper goes on to print done. With nn nobody takes SIGTERM, so the child ends by it with
    // code 128 + SIGTERM. SIGINT, SIGTERM and SIGHUP reach the handlers as interrupt, shutdown and
    // close.
    const struct {
        const char* answers;
        int signal;
        std::vector<std::string> lines;
        int exit_code;
    } cases[] = {
        {"y", SIGINT, {"handler 0 interrupt", "done"}, 0},
        {"y", SIGTERM, {"handler 0 shutdown", "done"}, 0},
        {"y", SIGHUP, {"handler 0 close", "done"}, 0},
        {"yn", SIGINT, {"handler 1 interrupt", "handler 0 interrupt", "done"}, 0},
        {"ny", SIGTERM, {"handler 1 shutdown", "done"}, 0},
        {"nn", SIGTERM, {"handler 1 shutdown", "handler 0 shutdown"}, 128 + SIGTERM},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.answers) + " " + std::to_string(tc.signal));
        ChildProcess child({ORVIX_TEST_HELPER_PATH, "console-control", tc.answers});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.read_line(20s), "ready");
        ASSERT_EQ(::kill(child.pid(), tc.signal), 0);
        EXPECT_EQ(lines_until_end(child), tc.lines);
        EXPECT_EQ(child.wait(20s), tc.exit_code);
    }
}

// No output is expected: the removed handler is never asked, so SIGTERM ends the child as if no
// handler had been installed.
TEST(ConsoleControl, ARemovedHandlerLeavesTheUsualEffect) {
    ChildProcess child({ORVIX_TEST_HELPER_PATH, "console-control-removed"});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.read_line(20s), "ready");
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(lines_until_end(child), std::vector<std::string>{});
    EXPECT_EQ(child.wait(20s), 128 + SIGTERM);
}

// The helper with its standard input on a pipe the test writes.
TEST(ConsoleLine, PipedInputIsReadLineByLineWithoutPrompt) {
    // lines is how many reads the helper is told to make. Each read prints the word line plus the
    // text, or end once input is exhausted. A carriage return before the newline is dropped, and a
    // last line without a newline is still returned. Empty input gives end on the first read, and
    // bytes above 0x7F come back unchanged.
    const struct {
        std::string input;
        int lines;
        std::vector<std::string> out;
    } cases[] = {
        {"one\ntwo\n", 2, {"line one", "line two"}},
        {"crlf\r\nnext", 3, {"line crlf", "line next", "end"}},
        {"\n\n", 3, {"line ", "line ", "end"}},
        {"", 1, {"end"}},
        {"p\xc3\xa4ss w\xe2\x80\x99rd\n", 1, {"line p\xc3\xa4ss w\xe2\x80\x99rd"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.input);
        // All three pipes are close-on-exec. The dup2 actions place copies on 0, 1 and 2 without
        // that flag, so only those descriptors reach the helper.
        int in[2], out[2], err[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string lines = std::to_string(tc.lines);
        const char* argv[] = {ORVIX_TEST_HELPER_PATH, "read-hidden", "Secret: ", lines.c_str(),
                              nullptr};
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The parent has already closed the child's ends of the pipes. So once the helper exits,
        // the reads below see end of file instead of waiting on a write end this process still
        // holds.
        ASSERT_EQ(spawned, 0);
        // Closing in[1] right after this write is what lets the helper's reads reach end of input.
        EXPECT_EQ(::write(in[1], tc.input.data(), tc.input.size()),
                  static_cast<ssize_t>(tc.input.size()));
        ::close(in[1]);
        std::string text, errors;
        // Standard output is drained to end of file first, then standard error; each read waits at
        // most 20 s for data.
        for (auto [fd, sink] : {std::pair{out[0], &text}, std::pair{err[0], &errors}}) {
            char buf[256];
            ssize_t n;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 20000) > 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
                sink->append(buf, static_cast<std::size_t>(n));
            ::close(fd);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::string expected;
        for (const auto& line : tc.out)
            expected += line + "\n";
        EXPECT_EQ(text, expected);
        EXPECT_EQ(errors, ""); // no prompt when nobody types
    }
}

// On a terminal the typed line is not echoed, the prompt shows, and the terminal's echo is back
// afterwards.
TEST(ConsoleLine, TerminalInputIsNotEchoed) {
    // The slave side of a fresh pseudo-terminal becomes the helper's standard input and standard
    // error. The master side plays both keyboard and screen.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    // Standard output goes to a pipe, so the line the helper reports stays apart from what the
    // terminal displays.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    const char* argv[] = {ORVIX_TEST_HELPER_PATH, "read-hidden", "Secret: ", "1", nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Everything the terminal shows, until `until` appears or 20 s pass.
    std::string shown;
    const auto show_until = [&](const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (shown.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            // A read of zero or an error on the master ends the wait early instead of polling
            // until the deadline.
            if (n <= 0)
                break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
    };
    show_until("Secret: "); // the echo is off once the prompt shows
    ASSERT_EQ(shown, "Secret: ");
    // Bytes written to the master arrive on the slave as typed input.
    ASSERT_EQ(::write(master, "hunter2\n", 8), 8);

    std::string text;
    char buf[256];
    ssize_t n;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(text, "line hunter2\n");
    show_until("\n"); // the line break after the hidden line
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    // The screen may hold only the prompt and one line break, which the terminal shows as carriage
    // return plus newline; none of the typed characters may appear.
    EXPECT_EQ(shown, "Secret: \r\n");

    // The parent still holds the slave open, so the terminal's settings outlive the helper and
    // show whether it restored echo before exiting.
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    ::close(slave);
    ::close(master);
}

} // namespace
} // namespace platform
