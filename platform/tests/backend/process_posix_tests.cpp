// The shell's "open" on this system: documents and URLs go to the opener the environment names.
#include "platform/fs.h"
#include "platform/process.h"

#include "orvix_testing/temp_tree.h"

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

using namespace platform;
using namespace std::chrono_literals;

namespace {

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    std::filesystem::path write_script(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Waits (bounded) until `path` exists and returns its content.
    std::string wait_for_file(const std::filesystem::path& path) {
        for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(10ms);
        // The writer may still be writing: give it a moment to finish its line.
        std::string content;
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(path);
            std::stringstream ss;
            ss << in.rdbuf();
            content = ss.str();
            if (!content.empty() && content.back() == '\n')
                break;
            std::this_thread::sleep_for(10ms);
        }
        return content;
    }

    orvix_testing::TempDir tree_{"process"};
    const std::filesystem::path dir_ = tree_.path();
};

TEST_F(ProcessTest, ShellOpenHandsDocumentsAndUrlsToTheOpener) {
    const auto record = dir_ / "opened.txt";
    const auto opener = write_script("opener.sh", "echo \"$1\" >> " + record.string());
    orvix_testing::EnvironmentOverrides env;
    env.set("ORVIX_OPEN_COMMAND", opener.string());
    const auto document = dir_ / "page.html";
    std::ofstream(document) << "<html></html>";
    ASSERT_EQ(shell_open(from_path(document)), ERROR_SUCCESS);
    const std::string first = wait_for_file(record);
    EXPECT_EQ(first, document.string() + "\n");
    std::filesystem::remove(record);
    ASSERT_EQ(shell_open(u"http://127.0.0.1:1/envchecker/"), ERROR_SUCCESS);
    EXPECT_EQ(wait_for_file(record), "http://127.0.0.1:1/envchecker/\n");

    EXPECT_EQ(shell_open(from_path(dir_ / "missing.exe")), ERROR_FILE_NOT_FOUND);
    env.set("ORVIX_OPEN_COMMAND", (dir_ / "no-opener").string());
    EXPECT_EQ(shell_open(u"https://127.0.0.1:1/"), ERROR_FILE_NOT_FOUND);
}

} // namespace
