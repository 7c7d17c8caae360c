// The console on POSIX.
//
// Hidden line input: when standard input is a terminal its ECHO flag is cleared for the read and
// the saved settings put back afterwards (also when the read fails). Input is read a byte at a
// time straight from descriptor 0, so nothing past the line end is taken from the input.
//
// Console control: SIGINT (Interrupt), SIGHUP (Close) and SIGTERM (Shutdown) get a handler that
// does the one thing safe in a signal handler: it writes the signal number to a non-blocking
// self-pipe. A dispatch thread reads the pipe and calls the registered handlers, newest first,
// under one lock, so a handler runs in an ordinary thread context. When no handler takes the
// event, the signal's earlier disposition is put back and the signal raised again: the process
// ends as it would have without us (or ignores it, when it was ignored before). The handlers are
// installed with the first registration and the earlier dispositions restored with the last. The
// self-pipe stays open for the life of the process: a signal that arrives while the last
// registration goes away may still write to it, and must never write to a reused descriptor.
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <string>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

// ---- Hidden line input ------------------------------------------------------------------------

std::optional<Text> read_console_line_hidden(TextView prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    if (terminal && !prompt.empty()) {
        const std::string text = utf16_to_utf8(prompt);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    std::string line;
    bool any = false;
    bool failed = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line += c;
    }
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (terminal) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    if (failed || !any)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (terminal)
        return utf8_to_utf16(line); // a terminal speaks the locale's UTF-8
    auto wide = ansi_to_utf16(line);
    if (!wide)
        return std::nullopt;
    return std::move(wide->text);
}

// ---- Console control ----------------------------------------------------------------------------

namespace {

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

std::atomic<int> g_signal_write{-1};

extern "C" void on_console_signal(int signal) {
    const int saved_errno = errno;
    const int fd = g_signal_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1); // full pipe: one is pending
    }
    errno = saved_errno;
}

ConsoleEvent event_of(int signal) {
    switch (signal) {
    case SIGHUP:
        return ConsoleEvent::Close;
    case SIGTERM:
        return ConsoleEvent::Shutdown;
    default:
        return ConsoleEvent::Interrupt;
    }
}

class ConsoleControl {
  public:
    static ConsoleControl& instance() {
        static ConsoleControl* control = new ConsoleControl; // outlives every static destructor
        return *control;
    }

    unsigned long long add(ConsoleControlHandler::Handler handler) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!open_pipe())
            return 0;
        if (handlers_.empty() && !start())
            return 0;
        const unsigned long long id = ++last_id_;
        handlers_.emplace_back(id, std::move(handler));
        return id;
    }

    void remove(unsigned long long id) {
        std::thread ending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
            if (!handlers_.empty() || !thread_.joinable())
                return;
            restore();
            const unsigned char stop = 0;
            while (::write(stop_write_, &stop, 1) < 0 && errno == EINTR) {
            }
            ending = std::move(thread_);
        }
        // The lock is let go first: the thread may be waiting for it to call a handler.
        ending.join();
        std::lock_guard<std::mutex> guard(lock_);
        drain(stop_read_);
    }

  private:
    bool open_pipe() {
        if (signal_read_ >= 0)
            return true;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        int stops[2];
        if (::pipe2(stops, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        signal_read_ = fds[0];
        g_signal_write.store(fds[1]);
        stop_read_ = stops[0];
        stop_write_ = stops[1];
        return true;
    }

    bool start() {
        drain(signal_read_);
        drain(stop_read_);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        struct sigaction action = {};
        action.sa_handler = on_console_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &saved_[i]);
        return true;
    }

    void restore() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &saved_[i], nullptr);
    }

    static void drain(int fd) {
        unsigned char buf[64];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{signal_read_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            // The minute is only a bound on the wait; nothing happens when it passes.
            const int n = ::poll(fds, 2, 60000);
            if (n < 0 && errno != EINTR)
                return;
            if (n <= 0)
                continue;
            if (fds[1].revents != 0)
                return;
            unsigned char signal = 0;
            if (::read(signal_read_, &signal, 1) == 1)
                dispatch(signal);
        }
    }

    void dispatch(int signal) {
        std::unique_lock<std::mutex> guard(lock_);
        const ConsoleEvent event = event_of(signal);
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
            if (it->second && it->second(event))
                return;
        }
        // Nobody took it: the effect it would have had without us.
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            if (kSignals[i] != signal)
                continue;
            struct sigaction ours = {};
            ::sigaction(signal, &saved_[i], &ours);
            ::raise(signal); // delivered to this thread before raise returns
            ::sigaction(signal, &ours, nullptr);
        }
    }

    std::mutex lock_;
    std::vector<std::pair<unsigned long long, ConsoleControlHandler::Handler>> handlers_;
    unsigned long long last_id_ = 0;
    std::thread thread_;
    int signal_read_ = -1;
    int stop_read_ = -1;
    int stop_write_ = -1;
    struct sigaction saved_[std::size(kSignals)] = {};
};

} // namespace

ConsoleControlHandler::ConsoleControlHandler(Handler handler)
    : id_(ConsoleControl::instance().add(std::move(handler))) {}

ConsoleControlHandler::~ConsoleControlHandler() {
    if (id_ != 0)
        ConsoleControl::instance().remove(id_);
}

void report_closed_output_as_error() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
