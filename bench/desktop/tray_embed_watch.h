#pragma once
// Tells the moment a program's notification-area icon is embedded in the tray host: the host
// takes an icon by reparenting the program's icon window from the root into one of its own, and
// the X server reports that to every client watching the root's children. Woken by the server's
// event, not by looking at the window tree again and again.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

struct xcb_connection_t;

class TrayEmbedWatch {
  public:
    using Clock = std::chrono::steady_clock;

    TrayEmbedWatch() = default;
    ~TrayEmbedWatch();
    TrayEmbedWatch(const TrayEmbedWatch&) = delete;
    TrayEmbedWatch& operator=(const TrayEmbedWatch&) = delete;

    // Connects to `display` and starts watching; false (and `error`) when it cannot.
    bool Open(const std::string& display, std::string* error);
    // Forgets what was reported so far.
    void Drain();
    // The time a window of process `pid` was taken into a window other than the root; nothing
    // when that did not happen within `limit`.
    std::optional<Clock::time_point> WaitEmbedded(pid_t pid, std::chrono::milliseconds limit);

  private:
    // The owner process of `window` as its _NET_WM_PID property names it (0: none).
    pid_t WindowPid(unsigned window);

    xcb_connection_t* m_connection = nullptr;
    unsigned m_root = 0;
    unsigned m_pidAtom = 0;
};
