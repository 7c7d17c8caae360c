#include "platform/version_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The record's magic, put together at run time so that this program holds it only in its record.
std::string record_magic() {
    std::string magic = "ORVXVER";
    magic.push_back('\1');
    return magic;
}

class VersionInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "orvix-version-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        self_ = read(fs::read_symlink("/proc/self/exe"));
        ASSERT_FALSE(self_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // This test program's own file with the record's bytes changed at `offset` from its start.
    std::string self_with(std::size_t offset, char value) {
        std::string copy = self_;
        const auto at = copy.find(record_magic());
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            copy[at + offset] = value;
        return copy;
    }

    fs::path dir_;
    std::string self_;
};

TEST_F(VersionInfoTest, ReadsTheRecordOfABuiltProgram) {
    const auto version = platform::read_product_version("/proc/self/exe");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, platform::utf8_to_utf16(ORVIX_PRODUCT_VERSION));
    // a copy under another name is read the same way: nothing is loaded
    EXPECT_EQ(platform::read_product_version(write("copy.so", self_)), version);
}

TEST_F(VersionInfoTest, FilesWithoutAWellFormedRecordHaveNoVersion) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    const std::size_t text_at = 8 + 8; // magic, four numbers
    std::string long_text = self_;
    {
        const auto at = long_text.find(record_magic());
        ASSERT_NE(at, std::string::npos);
        for (std::size_t i = 0; i < 48; ++i)
            long_text[at + text_at + i] = '9'; // no terminator within the record
    }
    struct Case {
        const char* name;
        fs::path path;
    };
    const Case cases[] = {
        {"missing file", dir_ / "missing"},
        {"folder", dir_ / "folder"},
        {"FIFO (must not block)", dir_ / "fifo"},
        {"empty file", write("empty", "")},
        {"text file", write("text", "CurrentVersion=1.0\n")},
        {"ELF header only", write("header", self_.substr(0, 64))},
        {"cut short", write("half", self_.substr(0, self_.size() / 2))},
        {"record with another magic", write("magic", self_with(0, 'X'))},
        {"record with another layout", write("layout", self_with(7, 2))},
        {"empty version text", write("empty-text", self_with(text_at, '\0'))},
        {"unterminated version text", write("long-text", long_text)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::read_product_version(c.path), std::nullopt) << c.name;
}

} // namespace
