#pragma once
// Collects what the process writes to standard error (the debugger output channel) while it
// lives.
#include <string>

namespace orvix_testing {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written so far.
    std::string text() const;

  private:
    int saved_ = -1;
    int file_ = -1;
};

} // namespace orvix_testing
