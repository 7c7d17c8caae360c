// Conversions between UTF-16 and other charsets (the "ANSI code page") through iconv, the C
// library's charset converter; UTF-8 itself needs no converter.
#include "platform/text.h"

#include "utf_internal.h"

#include <cerrno>
#include <iconv.h>

namespace platform {

using detail::decode_utf8;
using detail::encode_utf8;

namespace {

bool is_utf8_name(const std::string& charset) {
    std::string n;
    for (char c : charset) {
        if (c == '-' || c == '_')
            continue;
        n.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return n == "UTF8";
}

class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in`. An input sequence the target cannot hold (or the source cannot decode) is
    // skipped by `skip(rest)` bytes and replaced by `replacement`, which is converted like input
    // when `convert_replacement` (it is then in the source charset) and else appended as it is.
    template <typename Skip>
    std::string run(std::string_view in, std::string_view replacement, bool convert_replacement,
                    Skip skip, bool& lossless) {
        lossless = true;
        std::string out;
        char buf[1024];
        char* inp = const_cast<char*>(in.data());
        std::size_t inleft = in.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (inleft > 0) {
            char* outp = buf;
            std::size_t outleft = sizeof(buf);
            const std::size_t r = iconv(cd_, &inp, &inleft, &outp, &outleft);
            out.append(buf, static_cast<std::size_t>(outp - buf));
            if (r != static_cast<std::size_t>(-1) || errno == E2BIG)
                continue;
            lossless = false;
            if (errno != EILSEQ && errno != EINVAL) // EINVAL: incomplete sequence at the end
                break;
            std::size_t n = skip(std::string_view(inp, inleft));
            if (n == 0 || n > inleft)
                n = 1;
            inp += n;
            inleft -= n;
            if (!convert_replacement) {
                out.append(replacement);
                continue;
            }
            char* rp = const_cast<char*>(replacement.data());
            std::size_t rl = replacement.size();
            outp = buf;
            outleft = sizeof(buf);
            if (iconv(cd_, &rp, &rl, &outp, &outleft) != static_cast<std::size_t>(-1))
                out.append(buf, static_cast<std::size_t>(outp - buf));
        }
        for (;;) { // return to the initial shift state
            char* outp = buf;
            std::size_t outleft = sizeof(buf);
            const std::size_t r = iconv(cd_, nullptr, nullptr, &outp, &outleft);
            out.append(buf, static_cast<std::size_t>(outp - buf));
            if (r != static_cast<std::size_t>(-1) || errno != E2BIG)
                break;
        }
        return out;
    }

  private:
    iconv_t cd_;
};

std::size_t utf8_sequence_length(std::string_view s) {
    if (s.empty())
        return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return len <= s.size() ? len : s.size();
}

} // namespace

std::optional<AnsiResult> utf16_to_charset(TextView text, const std::string& charset) {
    AnsiResult result;
    bool well_formed = true;
    std::string utf8 = encode_utf8(text, well_formed);
    if (is_utf8_name(charset)) {
        result.text = std::move(utf8);
        result.lossless = well_formed;
        return result;
    }
    Iconv cd(charset.c_str(), "UTF-8");
    if (!cd.valid())
        return std::nullopt;
    bool lossless = true;
    result.text = cd.run(utf8, "?", true, utf8_sequence_length, lossless);
    result.lossless = lossless && well_formed;
    return result;
}

std::optional<WideResult> charset_to_utf16(std::string_view text, const std::string& charset) {
    WideResult result;
    bool well_formed = true;
    if (is_utf8_name(charset)) {
        result.text = decode_utf8(text, well_formed);
        result.lossless = well_formed;
        return result;
    }
    Iconv cd("UTF-8", charset.c_str());
    if (!cd.valid())
        return std::nullopt;
    bool lossless = true;
    const std::string utf8 = cd.run(
        text, "\xEF\xBF\xBD", false, [](std::string_view) -> std::size_t { return 1; }, lossless);
    result.text = decode_utf8(utf8, well_formed);
    result.lossless = lossless && well_formed;
    return result;
}

} // namespace platform
