#pragma once
// Processes: the process list with each program's path, waiting with a time-out, termination,
// starting a program detached (optionally hidden), and the shell's "open".
#include "platform/export.h"
#include "platform/result.h"
#include "platform/sync.h"
#include "platform/text.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

using ProcessId = std::uint32_t;

struct ProcessEntry {
    ProcessId pid = 0;
    // Full path of the program file; empty when the system does not tell (another user's
    // process, a kernel thread).
    std::filesystem::path program;
    // File name of the program (from the path, else from the command line or the process name).
    Text name;
};

// The id of the calling process.
ORVIX_PLATFORM_API ProcessId current_process_id();

// Whether the calling process runs as the system's all-powerful account (root; LocalSystem on
// Windows).
ORVIX_PLATFORM_API bool runs_as_system_account();

// Lists the running processes. Returns S_OK or the failure.
[[nodiscard]] ORVIX_PLATFORM_API HRESULT list_processes(std::vector<ProcessEntry>& out);

// A process this process started or opened by id. Closing the object does not end the process.
class ORVIX_PLATFORM_API Process {
  public:
    Process();
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Opens a running process by id. On failure the object is empty and `error` (when given)
    // holds ERROR_INVALID_PARAMETER (no such process) or ERROR_ACCESS_DENIED (S_OK on success).
    [[nodiscard]] static Process open(ProcessId pid, HRESULT* error = nullptr);

    bool valid() const;
    ProcessId id() const;

    // True when the process has ended within `timeout` (kInfinite waits without limit).
    bool wait(Milliseconds timeout);
    // The exit code once a started process has ended (and was waited for); std::nullopt while it
    // runs, and for processes that were opened by id. A process ended by a signal reports
    // 128 + the signal number, as shells do.
    std::optional<int> exit_code() const;
    // Ends the process at once (TerminateProcess). Returns S_OK or the failure; a process that
    // has already ended is not a failure.
    [[nodiscard]] HRESULT terminate();

    // The backend's own construction (Impl is known to the backend alone).
    struct Impl;
    explicit Process(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_; // empty: no process
};

struct StartOptions {
    std::filesystem::path program{};           // a path, or a bare name looked up in PATH
    std::vector<Text> arguments{};             // without the program itself
    std::filesystem::path working_directory{}; // empty: the caller's
    // Hidden: no console; standard input, output and error go to /dev/null. Otherwise the
    // standard handles are inherited.
    bool hidden = false;
};

// Starts a program detached from the caller (its own session, so it outlives the caller and is
// not hit by the caller's terminal signals). Returns S_OK or the failure: ERROR_FILE_NOT_FOUND
// when the program does not exist, ERROR_ACCESS_DENIED when it cannot be executed. `process`
// (when given) receives the started process.
[[nodiscard]] ORVIX_PLATFORM_API HRESULT start_process(const StartOptions& options,
                                                       Process* process = nullptr);

// Looks `name` up in the program search path (PATH) as the system does when a program is started
// by name: the first folder holding a program file of that name (on Windows also `name` with
// ".exe"). Returns its absolute path; empty when none holds it or when `name` is empty or names
// a folder part (a path is no name to search for).
ORVIX_PLATFORM_API std::filesystem::path search_path(TextView name);

// Splits a Windows-style command line text into arguments: white space separates, double quotes
// group (a quote inside quotes is written as two quotes or as \"), backslashes are literal unless
// they precede a quote.
ORVIX_PLATFORM_API std::vector<Text> split_command_line(TextView command_line);

// The shell's "open" verb (ShellExecute with the default verb). An executable file is started
// with `parameters` (a command line text, see split_command_line) in `directory` (empty: the
// file's own folder). Anything else (a URL, a document) is handed to the desktop's opener,
// xdg-open, or the program named by the environment variable ORVIX_OPEN_COMMAND when set.
// `show` false starts it hidden. Returns S_OK or the failure: ERROR_FILE_NOT_FOUND for a missing
// file or a missing opener.
[[nodiscard]] ORVIX_PLATFORM_API HRESULT shell_open(TextView file, TextView parameters = {},
                                                    TextView directory = {}, bool show = true);

} // namespace platform
