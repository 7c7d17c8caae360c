// Processes on this system: programs found in PATH, shell scripts, /proc, the exit code of a
// killed process, and the shell's "open" handing documents and URLs to the opener the
// environment names.
#include "platform/fs.h"
#include "platform/process.h"

#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class ProcessTest : public platform_tests::ProcessFixture {
  protected:
    std::filesystem::path write_script(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(ProcessTest, ShellOpenHandsDocumentsAndUrlsToTheOpener) {
    const auto record = dir_ / "opened.txt";
    const auto opener = write_script("opener.sh", "echo \"$1\" >> " + record.string());
    orvix_testing::EnvironmentOverrides env;
    env.set("ORVIX_OPEN_COMMAND", opener.string());
    const auto document = dir_ / "page.html";
    std::ofstream(document) << "<html></html>";
    ASSERT_EQ(shell_open(from_path(document)), S_OK);
    const std::string first = wait_for_file(record);
    EXPECT_EQ(first, document.string() + "\n");
    std::filesystem::remove(record);
    ASSERT_EQ(shell_open(u"http://127.0.0.1:1/envchecker/"), S_OK);
    EXPECT_EQ(wait_for_file(record), "http://127.0.0.1:1/envchecker/\n");

    EXPECT_EQ(shell_open(from_path(dir_ / "missing.exe")),
              hresult_from_system(ERROR_FILE_NOT_FOUND));
    env.set("ORVIX_OPEN_COMMAND", (dir_ / "no-opener").string());
    EXPECT_EQ(shell_open(u"https://127.0.0.1:1/"), hresult_from_system(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProcessTest, StartWaitAndExitCode) {
    Process p;
    StartOptions options;
    options.program = "/bin/sh";
    options.arguments = {u"-c", u"exit 7"};
    ASSERT_EQ(start_process(options, &p), S_OK);
    ASSERT_TRUE(p.valid());
    EXPECT_TRUE(p.wait(10s));
    ASSERT_TRUE(p.exit_code().has_value());
    EXPECT_EQ(*p.exit_code(), 7);
}

TEST_F(ProcessTest, WorkingDirectoryArgumentsAndHiddenOutput) {
    Process p;
    StartOptions options;
    options.program = "sh"; // looked up in PATH
    options.arguments = {u"-c", u"pwd > out.txt; printf '%s|' \"$@\" >> out.txt; echo noise", u"sh",
                         u"a b", u"\u00e9"};
    options.working_directory = dir_;
    options.hidden = true;
    ASSERT_EQ(start_process(options, &p), S_OK);
    ASSERT_TRUE(p.wait(10s));
    EXPECT_EQ(p.exit_code(), 0);
    std::ifstream in(dir_ / "out.txt");
    std::string pwd, args;
    std::getline(in, pwd);
    std::getline(in, args);
    EXPECT_EQ(std::filesystem::canonical(pwd), std::filesystem::canonical(dir_));
    EXPECT_EQ(args, "a b|\xc3\xa9|");
}

TEST_F(ProcessTest, ListOpenWaitTerminate) {
    Process child;
    StartOptions options;
    options.program = "/bin/sleep";
    options.arguments = {u"30"};
    ASSERT_EQ(start_process(options, &child), S_OK);

    std::vector<ProcessEntry> list;
    ASSERT_EQ(list_processes(list), S_OK);
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const ProcessEntry& e) { return e.pid == child.id(); });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->program, std::filesystem::canonical("/bin/sleep"));
    EXPECT_EQ(found->name, u"sleep");
    // Our own entry is there with our program path.
    const auto self = std::find_if(list.begin(), list.end(), [](const ProcessEntry& e) {
        return e.pid == static_cast<ProcessId>(::getpid());
    });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->program, std::filesystem::canonical("/proc/self/exe"));

    HRESULT error = S_FALSE;
    Process opened = Process::open(child.id(), &error);
    ASSERT_EQ(error, S_OK);
    ASSERT_TRUE(opened.valid());
    EXPECT_FALSE(opened.wait(50ms));
    EXPECT_EQ(opened.terminate(), S_OK);
    EXPECT_TRUE(opened.wait(10s));
    EXPECT_FALSE(opened.exit_code().has_value()); // not ours to collect
    EXPECT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exit_code(), 128 + SIGKILL);
    // Terminating a process that has ended is no error.
    EXPECT_EQ(child.terminate(), S_OK);
}

TEST_F(ProcessTest, MoveKeepsOwnership) {
    Process a;
    StartOptions options;
    options.program = "/bin/sh";
    options.arguments = {u"-c", u"exit 3"};
    ASSERT_EQ(start_process(options, &a), S_OK);
    Process b(std::move(a));
    EXPECT_FALSE(a.valid());
    Process c;
    c = std::move(b);
    ASSERT_TRUE(c.wait(10s));
    EXPECT_EQ(c.exit_code(), 3);
}

TEST_F(ProcessTest, ShellOpenStartsExecutableWithParameters) {
    const auto marker = dir_ / "marker.txt";
    const auto script =
        write_script("installer.sh", "printf '%s|' \"$@\" > marker.tmp; pwd >> marker.tmp; "
                                     "mv marker.tmp marker.txt");
    ASSERT_EQ(shell_open(from_path(script), u"-q \"two words\"", {}, false), S_OK);
    EXPECT_EQ(wait_for_file(marker),
              "-q|two words|" + std::filesystem::canonical(dir_).string() + "\n");
}

// A relative program path needs the working directory to become absolute: when that folder has
// been removed the open fails with a result instead of throwing.
TEST_F(ProcessTest, ShellOpenOfARelativePathWithoutAWorkingDirectoryFails) {
    write_script("tool.sh", "exit 0");
    const auto gone = dir_ / "gone";
    ASSERT_TRUE(std::filesystem::create_directory(gone));
    struct RestoreDirectory {
        std::filesystem::path previous = std::filesystem::current_path();
        ~RestoreDirectory() {
            std::error_code ec;
            std::filesystem::current_path(previous, ec);
        }
    } restore;
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat("../tool.sh", &st), 0); // ".." still leads out of the removed folder
    HRESULT hr = S_OK;
    EXPECT_NO_THROW(hr = shell_open(u"../tool.sh", {}, {}, false));
    EXPECT_EQ(hr, hresult_from_system(ERROR_FILE_NOT_FOUND));
}

// A started program inherits nothing of the starting thread's signal state: a signal blocked or
// ignored here reaches it with its default handling (else a tool run with SIGTERM blocked could
// not be ended). The program reports its own state from /proc.
class ChildSignalTest : public ProcessTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_), 0);
        masked_ = true;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_usr2_), 0);
        ignored_ = true;
    }
    void TearDown() override {
        if (ignored_) {
            EXPECT_EQ(::sigaction(SIGUSR2, &old_usr2_, nullptr), 0);
        }
        if (masked_) {
            EXPECT_EQ(::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr), 0);
        }
    }

    sigset_t old_mask_{};
    struct sigaction old_usr2_ {};
    bool masked_ = false;
    bool ignored_ = false;
};

TEST_F(ChildSignalTest, StartedProgramBlocksAndIgnoresNothing) {
    const auto out = dir_ / "signals.txt";
    Process p;
    StartOptions options;
    options.program = "/bin/sh";
    // A shell keeps what was ignored on its entry; grep, started in its place, shows it.
    options.arguments = {u"-c", u"exec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" +
                                    from_path(out) + u"'"};
    ASSERT_EQ(start_process(options, &p), S_OK);
    ASSERT_TRUE(p.wait(10s));
    ASSERT_EQ(p.exit_code(), 0);
    // "SigBlk:\t<hex mask>": bit n-1 stands for signal n. The C library keeps the signals
    // between the standard ones and SIGRTMIN for its own threads; posix_spawn hands them on as
    // it sees fit.
    std::ifstream in(out);
    std::vector<std::string> kept; // "<line name> <signal>"
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const unsigned long long mask = std::stoull(line.substr(colon + 1), nullptr, 16);
        for (int signal = 1; signal <= 64; ++signal)
            if ((mask >> (signal - 1) & 1) != 0 && (signal < 32 || signal >= SIGRTMIN))
                kept.push_back(line.substr(0, colon) + " " + std::to_string(signal));
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(kept, std::vector<std::string>{});
}

} // namespace
