// Processes on Linux: the list from /proc (each program's path from its exe link), waits and
// termination through process descriptors (pidfd) so that a recycled id is never hit, starting
// with posix_spawn in a session of its own, and the shell's "open" through xdg-open or
// ORVIX_OPEN_COMMAND.
#include "platform/process.h"
#include "backend_exports.h"
#include "errno_internal.h"
#include "spawn_internal.h"

#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int exit_code_from_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Children whose Process object went away before they ended. Their exit status is collected
// here, on the next call into this module, so they do not linger as zombies.
std::mutex g_orphan_lock;
std::vector<pid_t> g_orphans;

void reap_orphans() {
    std::lock_guard<std::mutex> guard(g_orphan_lock);
    std::erase_if(g_orphans, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

void adopt_orphan(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD))
        return;
    std::lock_guard<std::mutex> guard(g_orphan_lock);
    g_orphans.push_back(pid);
}

std::string read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data;
    if (!in)
        return data;
    char buffer[4096];
    in.read(buffer, sizeof(buffer));
    data.assign(buffer, static_cast<std::size_t>(in.gcount()));
    return data;
}

bool is_url(TextView file) {
    const auto colon = file.find(u':');
    if (colon == TextView::npos || colon < 2)
        return false; // "C:" style drive letters and plain paths are files
    for (std::size_t i = 0; i < colon; ++i) {
        const char16_t c = file[i];
        const bool ok =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
            (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// ---- Process list -----------------------------------------------------------------------------

HRESULT list_processes(std::vector<ProcessEntry>& out) {
    reap_orphans();
    out.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec)
        return hresult_from_system(system_error_from_errno(ec.value()));
    // Stepped with an error code: a listing that breaks off is a failure, not an exception.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        ProcessEntry process;
        process.pid = static_cast<ProcessId>(std::strtoul(name.c_str(), nullptr, 10));
        const std::string base = "/proc/" + name;
        char target[4096];
        const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            std::string program(target, static_cast<std::size_t>(n));
            // A program file replaced or removed while running is reported with this suffix.
            constexpr std::string_view deleted = " (deleted)";
            if (program.size() > deleted.size() && program.ends_with(deleted))
                program.resize(program.size() - deleted.size());
            process.program = program;
            process.name = from_path(process.program.filename());
        } else {
            const std::string cmdline = read_small_file(base + "/cmdline");
            const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
            if (!argv0.empty()) {
                process.name = last_path_component(utf8_to_utf16(argv0));
            } else {
                std::string comm = read_small_file(base + "/comm");
                while (!comm.empty() && comm.back() == '\n')
                    comm.pop_back();
                if (comm.empty())
                    continue; // the process went away while we looked
                process.name = utf8_to_utf16(comm);
            }
        }
        out.push_back(std::move(process));
    }
    if (ec) {
        out.clear();
        return hresult_from_system(system_error_from_errno(ec.value()));
    }
    return S_OK;
}

// ---- Process ----------------------------------------------------------------------------------

struct ORVIX_BACKEND_HIDDEN Process::Impl {
    Impl(pid_t id, int descriptor, bool started) : pid(id), pidfd(descriptor), child(started) {}
    ~Impl() {
        if (child && !exit_code)
            adopt_orphan(pid);
        if (pidfd >= 0)
            ::close(pidfd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    pid_t pid;
    int pidfd;  // -1 where the system has no process descriptors
    bool child; // started by us: its exit status is collected by wait()
    std::optional<int> exit_code;
};

namespace {

Process make_process(pid_t pid, int pidfd, bool child) {
    return Process(std::make_unique<Process::Impl>(pid, pidfd, child));
}

} // namespace

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;

bool Process::valid() const {
    return impl_ != nullptr;
}

ProcessId Process::id() const {
    return impl_ ? static_cast<ProcessId>(impl_->pid) : 0;
}

std::optional<int> Process::exit_code() const {
    return impl_ ? impl_->exit_code : std::nullopt;
}

Process Process::open(ProcessId pid, HRESULT* error) {
    reap_orphans();
    if (error)
        *error = S_OK;
    if (pid == 0) {
        if (error)
            *error = hresult_from_system(ERROR_INVALID_PARAMETER);
        return {};
    }
    const int fd = pidfd_open(static_cast<pid_t>(pid));
    if (fd < 0) {
        if (error)
            *error = hresult_from_system(errno == ESRCH ? ERROR_INVALID_PARAMETER
                                                        : system_error_from_errno(errno));
        return {};
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return make_process(static_cast<pid_t>(pid), fd, false);
}

bool Process::wait(Milliseconds timeout) {
    if (!impl_ || impl_->exit_code)
        return true;
    const auto deadline = timeout == kInfinite ? std::chrono::steady_clock::time_point::max()
                                               : std::chrono::steady_clock::now() + timeout;
    auto left_ms = [&]() -> int {
        if (timeout == kInfinite)
            return -1;
        const auto left =
            std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<Milliseconds::rep>(left.count(), 0, 1 << 30));
    };
    if (impl_->pidfd >= 0) {
        for (;;) {
            pollfd pfd{impl_->pidfd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, left_ms());
            if (r > 0)
                break;
            if (r == 0 || errno != EINTR)
                return false;
        }
    } else if (impl_->child) {
        // Without a process descriptor only the exit status tells; look at it now and then.
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
            if (r == impl_->pid) {
                impl_->exit_code = exit_code_from_status(status);
                return true;
            }
            if (r < 0 && errno != EINTR) {
                impl_->exit_code = -1;
                return true;
            }
            const int left = left_ms();
            if (left == 0)
                return false;
            ::poll(nullptr, 0, left < 0 ? 20 : std::min(left, 20));
        }
    }
    if (impl_->child) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(impl_->pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        impl_->exit_code = r == impl_->pid ? exit_code_from_status(status) : -1;
    }
    return true;
}

HRESULT Process::terminate() {
    if (!impl_)
        return hresult_from_system(ERROR_INVALID_HANDLE);
    if (impl_->exit_code)
        return S_OK;
    if (pidfd_send_signal(impl_->pidfd, SIGKILL) != 0 && errno != ESRCH)
        return hresult_from_system(system_error_from_errno(errno));
    return S_OK;
}

// ---- Starting programs ------------------------------------------------------------------------

HRESULT start_process(const StartOptions& options, Process* process) {
    reap_orphans();
    if (options.program.empty())
        return hresult_from_system(ERROR_INVALID_PARAMETER);

    const std::string program = options.program.string();
    std::vector<std::string> args;
    args.push_back(program);
    for (const auto& a : options.arguments)
        args.push_back(utf16_to_utf8(a));
    const std::vector<char*> argv = exec_list(args);

    // Its own session.
    SpawnSetup spawn(POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t* actions = spawn.actions();
    if (options.hidden) {
        posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const std::string dir = options.working_directory.string();
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(actions, dir.c_str());
    // Nothing of ours beyond the standard handles reaches the new program.
    posix_spawn_file_actions_addclosefrom_np(actions, 3);

    pid_t pid = 0;
    const bool search = program.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, program.c_str(), actions, spawn.attributes(),
                                           argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), actions, spawn.attributes(),
                                          argv.data(), environ);
    if (rc != 0)
        return hresult_from_system(rc == ENOENT ? ERROR_FILE_NOT_FOUND
                                                : system_error_from_errno(rc));

    const int fd = pidfd_open(pid);
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    Process started = make_process(pid, fd, true);
    if (process)
        *process = std::move(started);
    return S_OK;
}

HRESULT shell_open(TextView file, TextView parameters, TextView directory, bool show) {
    if (file.empty())
        return hresult_from_system(ERROR_FILE_NOT_FOUND);
    StartOptions options;
    options.hidden = !show;
    if (!directory.empty())
        options.working_directory = to_path(directory);

    if (!is_url(file)) {
        const std::filesystem::path path = to_path(file);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return hresult_from_system(system_error_from_errno(errno));
        if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
            std::error_code ec;
            options.program = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
            if (ec) // no working directory to resolve it against (removed meanwhile)
                return hresult_from_system(system_error_from_errno(ec.value()));
            options.arguments = split_command_line(parameters);
            if (options.working_directory.empty())
                options.working_directory = options.program.parent_path();
            return start_process(options);
        }
    }
    const char* opener = std::getenv("ORVIX_OPEN_COMMAND");
    options.program = opener && *opener ? opener : "xdg-open";
    options.arguments = {Text(file)};
    return start_process(options);
}

ProcessId current_process_id() {
    return static_cast<ProcessId>(::getpid());
}

bool runs_as_system_account() {
    return ::geteuid() == 0;
}

// The shell's own rules: PATH split at ':', an empty entry standing for the current folder, the
// C library's default search path without PATH, and only a regular file this process may execute
// counts.
std::filesystem::path search_path(TextView name) {
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != TextView::npos ||
        name.find(u'\0') != TextView::npos)
        return {};
    const std::string file = utf16_to_utf8(name);
    const char* path = std::getenv("PATH");
    std::string_view entries = path != nullptr ? path : "/bin:/usr/bin";
    std::error_code ec;
    for (;;) {
        const std::size_t colon = entries.find(':');
        const std::string_view entry = entries.substr(0, colon);
        std::filesystem::path candidate =
            (entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry)) / file;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            candidate = std::filesystem::absolute(candidate, ec);
            if (!ec)
                return candidate.lexically_normal();
        }
        if (colon == std::string_view::npos)
            return {};
        entries.remove_prefix(colon + 1);
    }
}

} // namespace platform
