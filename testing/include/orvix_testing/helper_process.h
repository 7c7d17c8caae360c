#pragma once
// A helper program for tests that cross processes, started through the platform's process
// interface and reporting its lines back on a named pipe of its own, so the same test reads what
// it says (each read with a time-out) on every backend.
#include "platform/pipe.h"
#include "platform/process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvix_testing {

// The argument that names the report pipe; the helper finds it first on its command line.
inline constexpr char kReportPipeArgument[] = "--report-pipe";

// The test's side. args[0] is the program; it is started with kReportPipeArgument and the pipe's
// name in front of the other arguments. Terminated and waited for when the object goes unless it
// has already ended.
class HelperProcess {
  public:
    explicit HelperProcess(const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool started() const { return process_.valid(); }
    // The next line the helper reported; std::nullopt once it has gone or on time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The exit code once the helper has ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Runs the helper to its end (20 s at most for its lines and 20 s for its end) and returns
    // its exit code (-1 when it did not end) and its lines, each ended by "\n".
    static std::pair<int, std::string> run(const std::vector<std::string>& args);

  private:
    platform::PipeEnd server_;
    platform::Process process_;
    bool connected_ = false;
    bool gone_ = false;
};

// The helper's side: takes kReportPipeArgument and the name from the front of the command line
// (argc and argv then hold the rest, argv[0] kept) and connects to the test.
class HelperReport {
  public:
    HelperReport(int& argc, char**& argv);
    HelperReport(const HelperReport&) = delete;
    HelperReport& operator=(const HelperReport&) = delete;

    bool connected() const { return end_.is_open(); }
    // Sends one line (without its newline); false when the test is gone.
    bool line(const std::string& text);

  private:
    platform::PipeEnd end_;
    std::vector<char*> rest_;
};

} // namespace orvix_testing
