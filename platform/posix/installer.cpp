// The installer on a Debian system: products are Debian packages, a product code is a package
// name, and removal is `dpkg --remove` run as a child process with a time-out.
//
// dpkg-query tells first whether the package is installed (dpkg itself takes a request to remove
// an unknown package as done). Both run in a process group of their own with standard input on
// /dev/null; at the time-out the whole group (dpkg with the maintainer scripts it runs) is ended.
// The interface level decides where dpkg's progress lines go (None: nowhere; otherwise this
// process's standard output and error) and whether maintainer scripts may ask questions (only at
// Full; below it DEBIAN_FRONTEND=noninteractive). dpkg offers no cancel, so hiding it changes
// nothing here.
//
// ORVIX_DPKG_ROOT names another root for both tools (dpkg --root: files and package database
// below that folder). Maintainer scripts then run without changing into that root, as a private
// root is no system of its own (they find it in DPKG_ROOT), and changing it needs no
// administrator.
#include "errno_internal.h"
#include "installer_internal.h"
#include "spawn_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// Removing a package may run maintainer scripts of any length; a dpkg that has not finished by
// then is stuck (its lock would otherwise stay held for ever).
constexpr Milliseconds kRemoveTimeout{10 * 60 * 1000};

std::atomic<InstallUi> g_ui_level{InstallUi::Basic};

// A Debian package name: lower-case letters, digits, '+', '-' and '.', at least two characters,
// beginning with a letter or digit (so it is never taken for an option).
bool is_package_name(const std::string& name) {
    if (name.size() < 2)
        return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::vector<std::string> root_options(bool scripts) {
    std::vector<std::string> options;
    const char* root = std::getenv("ORVIX_DPKG_ROOT");
    if (root && *root) {
        options.push_back(std::string("--root=") + root);
        if (scripts) {
            options.push_back("--force-script-chrootless");
            options.push_back("--force-not-root");
        }
    }
    return options;
}

enum class Output { Capture, Inherit, Discard };

struct ToolRun {
    std::uint32_t error = ERROR_SUCCESS; // the tool did not start, or did not end in time
    int status = -1;                     // its exit code (-1: ended by a signal)
    std::string output;                  // standard output, with Output::Capture
};

int open_pidfd(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The caller's environment with DEBIAN_FRONTEND set as the interface level asks.
std::vector<std::string> tool_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "DEBIAN_FRONTEND=", 16) != 0)
            env.emplace_back(*e);
    }
    if (g_ui_level.load() != InstallUi::Full)
        env.emplace_back("DEBIAN_FRONTEND=noninteractive");
    return env;
}

Milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
    return std::max(Milliseconds::zero(), std::chrono::duration_cast<Milliseconds>(
                                              deadline - std::chrono::steady_clock::now()));
}

// Runs `args` (args[0] looked up in PATH) and waits at most `timeout` for its end.
ToolRun run_tool(const std::vector<std::string>& args, Output output, Milliseconds timeout) {
    ToolRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int out[2] = {-1, -1};
    if (output == Output::Capture && ::pipe2(out, O_CLOEXEC) != 0) {
        run.error = system_error_from_errno(errno);
        return run;
    }

    std::vector<std::string> arg_text = args;
    const std::vector<char*> argv = exec_list(arg_text);
    std::vector<std::string> env_text = tool_environment();
    const std::vector<char*> envp = exec_list(env_text);

    // A group of its own, so that a time-out ends the scripts it runs as well.
    SpawnSetup spawn(POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(spawn.attributes(), 0);
    posix_spawn_file_actions_t* actions = spawn.actions();
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == Output::Capture) {
        posix_spawn_file_actions_adddup2(actions, out[1], 1);
        posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
    } else if (output == Output::Discard) {
        posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(actions, 3);

    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, argv[0], actions, spawn.attributes(), argv.data(), envp.data());
    if (out[1] >= 0)
        ::close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0)
            ::close(out[0]);
        run.error = rc == ENOENT ? ERROR_FILE_NOT_FOUND : system_error_from_errno(rc);
        return run;
    }

    const int pidfd = open_pidfd(pid);
    int read_end = out[0];
    const auto read_some = [&] {
        char buffer[4096];
        const ssize_t n = ::read(read_end, buffer, sizeof(buffer));
        if (n > 0) {
            // A status word is all that is read; more is not kept.
            if (run.output.size() < 65536)
                run.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(read_end);
            read_end = -1;
        }
    };
    std::optional<int> wait_status;
    for (;;) {
        int ws = 0;
        pid_t done;
        do {
            done = ::waitpid(pid, &ws, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == pid) {
            wait_status = ws;
            break;
        }
        if (done < 0) { // collected by someone else (SIGCHLD ignored): its result is lost
            wait_status = -1;
            break;
        }
        const Milliseconds left = left_until(deadline);
        if (left <= Milliseconds::zero())
            break;
        // Without a process descriptor the end is looked for every 50 ms.
        const Milliseconds step =
            std::min(left, pidfd >= 0 ? Milliseconds(60000) : Milliseconds(50));
        pollfd fds[2];
        nfds_t count = 0;
        if (read_end >= 0)
            fds[count++] = {read_end, POLLIN, 0};
        if (pidfd >= 0)
            fds[count++] = {pidfd, POLLIN, 0};
        if (count == 0) {
            std::this_thread::sleep_for(step);
            continue;
        }
        const int ready = ::poll(fds, count, static_cast<int>(step.count()));
        if (ready > 0 && read_end >= 0 && fds[0].revents != 0)
            read_some();
    }
    // What it wrote before its end.
    while (read_end >= 0) {
        pollfd pending{read_end, POLLIN, 0};
        if (::poll(&pending, 1, 0) <= 0) {
            ::close(read_end);
            read_end = -1;
            break;
        }
        read_some();
    }
    if (!wait_status) {
        // Still running at the time-out: the tool and what it started end now.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        run.error = ERROR_TIMEOUT;
    } else {
        run.status = WIFEXITED(*wait_status) ? WEXITSTATUS(*wait_status) : -1;
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return run;
}

} // namespace

void set_install_ui(InstallUi level, bool hide_cancel) {
    static_cast<void>(hide_cancel); // dpkg offers no cancel to hide
    g_ui_level.store(level);
}

HRESULT remove_product(TextView product_code) {
    return remove_product_within(product_code, kRemoveTimeout);
}

HRESULT remove_product_within(TextView product_code, Milliseconds timeout) {
    const std::string name = utf16_to_utf8(product_code);
    if (!is_package_name(name))
        return hresult_from_system(ERROR_INVALID_PARAMETER);
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    std::vector<std::string> query = {"dpkg-query"};
    for (auto& option : root_options(false))
        query.push_back(std::move(option));
    query.insert(query.end(), {"--show", "--showformat=${db:Status-Status}", name});
    const ToolRun known = run_tool(query, Output::Capture, left_until(deadline));
    if (known.error != ERROR_SUCCESS)
        return hresult_from_system(known.error);
    // Exit code 1: no package of that name in the database.
    if (known.status == 1)
        return hresult_from_system(ERROR_UNKNOWN_PRODUCT);
    if (known.status != 0)
        return hresult_from_system(ERROR_INSTALL_FAILURE);
    // What is left of a removed package (its configuration files) is no installed product.
    const std::string state = known.output.substr(0, known.output.find_first_of(" \n"));
    if (state.empty() || state == "not-installed" || state == "config-files")
        return hresult_from_system(ERROR_UNKNOWN_PRODUCT);

    std::vector<std::string> remove = {"dpkg"};
    for (auto& option : root_options(true))
        remove.push_back(std::move(option));
    remove.insert(remove.end(), {"--remove", name});
    const Output output = g_ui_level.load() == InstallUi::None ? Output::Discard : Output::Inherit;
    const ToolRun removed = run_tool(remove, output, left_until(deadline));
    if (removed.error != ERROR_SUCCESS)
        return hresult_from_system(removed.error);
    return removed.status == 0 ? S_OK : hresult_from_system(ERROR_INSTALL_FAILURE);
}

} // namespace platform
