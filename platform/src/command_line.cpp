// Splitting a Windows-style command line into arguments: portable code, the rules of the
// Windows C runtime (quotes group, doubled quotes and \" stand for a quote, backslashes are
// literal unless they precede a quote).
#include "platform/process.h"

namespace platform {

std::vector<Text> split_command_line(TextView line) {
    std::vector<Text> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n &&
               (line[i] == u' ' || line[i] == u'\t' || line[i] == u'\n' || line[i] == u'\r'))
            ++i;
        if (i >= n)
            break;
        Text arg;
        bool quoted = false;
        while (i < n) {
            const char16_t c = line[i];
            if (!quoted && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'))
                break;
            if (c == u'\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

} // namespace platform
