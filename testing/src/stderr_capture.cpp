#include "orvix_testing/stderr_capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace orvix_testing {

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/orvix-stderr-XXXXXX";
    file_ = ::mkstemp(tmpl);
    if (file_ < 0)
        return;
    ::unlink(tmpl);
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    if (file_ >= 0)
        ::close(file_);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::string out;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        const ssize_t n = ::pread(file_, buf, sizeof buf, off);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    return out;
}

} // namespace orvix_testing
