#pragma once
// Internal to the POSIX backend: what its child processes are started with (posix_spawn).
// Whatever signals this process blocks or ignores, a child starts with an empty signal mask and
// the default handling of every signal.
#include <csignal>
#include <spawn.h>
#include <string>
#include <vector>

namespace platform {

// `strings` as the NULL-terminated list exec takes; it points into `strings`, which must outlive
// it unchanged.
inline std::vector<char*> exec_list(std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (auto& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// The file actions and attributes of one posix_spawn call, released at the end of the scope.
class SpawnSetup {
  public:
    // `flags`: the attribute flags beyond the signal ones (POSIX_SPAWN_SETPGROUP,
    // POSIX_SPAWN_SETSID, ...).
    explicit SpawnSetup(short flags) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&attributes_, &mask);
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK |
                                                                  POSIX_SPAWN_SETSIGDEF));
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

} // namespace platform
