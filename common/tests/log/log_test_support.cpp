#include "log_test_support.h"

#include <fstream>
#include <iterator>

namespace logtest {

void LogTest::SetUp() {
    tree_ = std::make_unique<orvix_testing::TempTree>(
        "logtest",
        std::vector<orvix_testing::TempTree::Folder>{{"ORVIX_COMMON_DOCUMENTS", "documents"}});
    ASSERT_TRUE(tree_->valid());
}

void LogTest::TearDown() {
    tree_.reset();
}

platform::Text read_utf16le(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size() % 2, 0u) << "not whole UTF-16 code units: " << path;
    return platform::utf16le_to_text(bytes);
}

std::vector<platform::Text> split_lines(const platform::Text& text, bool* unterminated) {
    std::vector<platform::Text> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u"\r\n", start);
        if (end == platform::Text::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (unterminated)
        *unterminated = start < text.size();
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

namespace {
bool digits(const platform::Text& s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size())
        return false;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return false;
    }
    return true;
}
} // namespace

std::optional<LogLine> parse_line(const platform::Text& line) {
    // [YYYY/MM/DD hh:mm:ss],
    // 0123456789012345678901
    if (line.size() < 22 || line[0] != u'[' || !digits(line, 1, 4) || line[5] != u'/' ||
        !digits(line, 6, 2) || line[8] != u'/' || !digits(line, 9, 2) || line[11] != u' ' ||
        !digits(line, 12, 2) || line[14] != u':' || !digits(line, 15, 2) || line[17] != u':' ||
        !digits(line, 18, 2) || line.compare(20, 2, u"],") != 0)
        return std::nullopt;
    std::size_t p = 22;
    if (line.size() < p + 5 || line[p] != u'<' || line.compare(p + 3, 2, u">,") != 0)
        return std::nullopt;
    LogLine out;
    out.severity = line[p + 1];
    out.channel = line[p + 2];
    if ((out.severity != u'I' && out.severity != u'W' && out.severity != u'F') ||
        (out.channel != u'D' && out.channel != u' '))
        return std::nullopt;
    p += 5;
    if (p >= line.size() || line[p] != u'<')
        return std::nullopt;
    const std::size_t close = line.find(u">,", p);
    if (close == platform::Text::npos || close - p - 1 < 6 || !digits(line, p + 1, close - p - 1))
        return std::nullopt;
    for (std::size_t i = p + 1; i < close; ++i)
        out.id += static_cast<char>(line[i]);
    out.message = line.substr(close + 2);
    return out;
}

} // namespace logtest
