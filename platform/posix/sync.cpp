// Events on eventfd, waits with poll(), the millisecond tick and the named system-wide mutex
// as a robust process-shared pthread mutex in shared memory, private to its user.
#include "platform/sync.h"
#include "backend_exports.h"
#include "errno_internal.h"

#include "event_impl.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define ORVIX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIX_TSAN 1
#endif
#endif
#ifdef ORVIX_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// ---- Tick -------------------------------------------------------------------------------------

std::uint32_t tick_count() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

// ---- Deadline ---------------------------------------------------------------------------------

namespace posix {

Deadline::Deadline(Milliseconds timeout) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (timeout < Milliseconds::zero())
        timeout = Milliseconds::zero();
    // Anything that would overflow the clock's representation is as good as no limit.
    const auto room = duration_cast<Milliseconds>(steady_clock::time_point::max() - now);
    if (timeout == kInfinite || timeout >= room) {
        infinite_ = true;
        return;
    }
    when_ = now + timeout;
}

bool Deadline::expired() const {
    return !infinite_ && std::chrono::steady_clock::now() >= when_;
}

int Deadline::poll_timeout() const {
    using namespace std::chrono;
    if (infinite_)
        return -1;
    const auto left = when_ - steady_clock::now();
    if (left <= steady_clock::duration::zero())
        return 0;
    // Round up so a poll never returns just before the deadline and spins.
    const auto ms = duration_cast<Milliseconds>(left + Milliseconds(1) - nanoseconds(1)).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace posix

// ---- Event ------------------------------------------------------------------------------------

namespace {

// Reads the counter to zero. True when it was non-zero.
bool drain(int fd) {
    for (;;) {
        eventfd_t value = 0;
        if (eventfd_read(fd, &value) == 0)
            return true;
        if (errno == EINTR)
            continue;
        return false; // EAGAIN: not set
    }
}

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & POLLIN) != 0;
    }
}

} // namespace

Event::Event(Reset reset, bool initially_set) : reset_(reset), impl_(std::make_unique<Impl>()) {
    impl_->fd = eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Event::~Event() {
    if (impl_ && impl_->fd >= 0)
        close(impl_->fd);
}

bool Event::valid() const {
    return impl_ && impl_->fd >= 0;
}

void Event::set() {
    if (!valid())
        return;
    for (;;) {
        if (eventfd_write(impl_->fd, 1) == 0 || errno != EINTR)
            return; // EAGAIN only when the counter is at its limit: it is set anyway
    }
}

void Event::reset() {
    if (valid())
        drain(impl_->fd);
}

bool Event::wait(Milliseconds timeout) {
    Event* const self = this;
    return wait_any(std::span<Event* const>(&self, 1), timeout).has_value();
}

namespace posix {

int event_fd(Event& event) {
    return EventBackend::impl(event).fd;
}

bool try_consume(Event& event) {
    const int fd = EventBackend::impl(event).fd;
    if (fd < 0)
        return false;
    return event.is_manual() ? readable_now(fd) : drain(fd);
}

bool is_set(Event& event) {
    const int fd = EventBackend::impl(event).fd;
    return fd >= 0 && readable_now(fd);
}

} // namespace posix

std::optional<std::size_t> wait_any(std::span<Event* const> events, Milliseconds timeout) {
    const posix::Deadline deadline(timeout);
    pollfd small[8];
    std::vector<pollfd> large;
    pollfd* fds = small;
    if (events.size() > std::size(small)) {
        large.resize(events.size());
        fds = large.data();
    }
    bool any_valid = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const int fd = events[i] && events[i]->valid() ? EventBackend::impl(*events[i]).fd : -1;
        fds[i] = pollfd{fd, POLLIN, 0}; // poll() ignores negative descriptors
        any_valid = any_valid || fd >= 0;
    }
    if (!any_valid)
        return std::nullopt; // nothing could ever fire: do not sleep out the time-out
    for (;;) {
        const int n = poll(fds, static_cast<nfds_t>(events.size()), deadline.poll_timeout());
        if (n < 0 && errno != EINTR)
            return std::nullopt; // the system cannot wait (out of memory)
        if (n > 0) {
            for (std::size_t i = 0; i < events.size(); ++i) {
                if ((fds[i].revents & POLLIN) && posix::try_consume(*events[i]))
                    return i;
            }
            // Every auto-reset signal seen was taken by another waiter: keep waiting.
        }
        if (deadline.expired())
            return std::nullopt;
    }
}

// ---- SystemMutex ------------------------------------------------------------------------------

namespace {

// Lives at the start of the shared-memory object.
struct SharedMutexBlock {
    std::atomic<std::uint32_t> initialised; // kInitialised once the mutex is usable
    pthread_mutex_t mutex;
};
constexpr std::uint32_t kInitialised = 0x4f524d58; // "ORMX"

// Bytes outside [A-Za-z0-9._-] become %XX, which keeps distinct names distinct.
std::string sanitise(std::string_view raw) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "/orvix-<session>-u<user id>-<name>": every user has a namespace of their own (as every
// logon session has on Windows), so one user's mutex can be private to that user and never
// stands in another user's way. A name stays the same from run to run: it is reused, not
// multiplied.
std::string shm_name_for(const std::u16string& name) {
    const char* env = std::getenv("ORVIX_SESSION");
    const std::string session = env && *env ? sanitise(env) : std::string("default");
    std::string full = "/orvix-" + session + "-u" + std::to_string(::geteuid()) + "-" +
                       sanitise(utf16_to_utf8(name));
    // A shared-memory name is one file name: keep it under NAME_MAX, distinct by a hash.
    constexpr std::size_t kLimit = 200;
    if (full.size() > kLimit) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "~%016llx",
                      static_cast<unsigned long long>(fnv1a(full)));
        full.resize(kLimit - std::strlen(suffix));
        full += suffix;
    }
    return full;
}

int init_mutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0)
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

// A lock with a time limit on the monotonic clock. The race detector watches the other lock
// calls but not this one, so it is told of the lock itself; otherwise the release that follows
// would look to it like the release of a mutex nobody holds.
int clock_lock(pthread_mutex_t* m, const timespec& until) {
#ifdef ORVIX_TSAN
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
#endif
    int rc;
    do {
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
    } while (rc == EINTR);
#ifdef ORVIX_TSAN
    const bool acquired = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (acquired ? 0 : __tsan_mutex_try_lock_failed),
                           0);
#endif
    return rc;
}

// How long opening a mutex waits for another process that is setting it up or removing it
// (each of which takes a few system calls only).
constexpr auto kOpenWait = std::chrono::milliseconds(2000);
constexpr auto kOpenRetry = std::chrono::milliseconds(1);

// Tries `attempt` (which answers 0, or an errno value) until it works, fails otherwise than
// with EWOULDBLOCK, or the deadline passes (ETIMEDOUT).
template <typename F> int retry_until(const posix::Deadline& deadline, F attempt) {
    for (;;) {
        const int rc = attempt();
        if (rc != EWOULDBLOCK && rc != EINTR)
            return rc;
        if (deadline.expired())
            return ETIMEDOUT;
        std::this_thread::sleep_for(kOpenRetry);
    }
}

int flock_nb(int fd, int op) {
    return ::flock(fd, op | LOCK_NB) == 0 ? 0 : errno;
}

// The set-up lock: a write lock of the open file description on the object's first byte. It
// is independent of the flock locks below (which mark the users) and, like them, let go by the
// system when its holder ends, so a process that dies while setting up leaves the block to the
// next opener.
int setup_lock(int fd, short type) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lk) == 0)
        return 0;
    return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

} // namespace

// The shared-memory object lives as long as someone uses it: every user holds a shared flock
// on it while it has it open, and whoever closes it last (its exclusive flock can be had) removes
// its name. An opener that finds the name removed under its feet (no links left) opens again.
struct ORVIX_BACKEND_HIDDEN SystemMutex::Impl {
    SharedMutexBlock* block = nullptr;
    int fd = -1;
    std::string name;
    // The process that opened it. A child forked from it shares its open file description, and
    // with it the lock that marks the user: only the opener may take it for the last user.
    pid_t opener = 0;
    // Acquisitions not yet released through this object. The mapping must outlive them: a
    // robust mutex that is held is linked into its owner thread's robust list through its own
    // memory.
    std::atomic<long> held{0};
};

namespace {

// One attempt at opening and mapping the block; 0, an errno value, or -1 when the object was
// removed meanwhile and the open is to be tried again.
int open_block(const std::string& shm_name, const posix::Deadline& deadline, int& out_fd,
               SharedMutexBlock*& out_block) {
    const int fd = shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    // The mutex memory is trusted by every process that maps it: only an object of this user
    // that no one else can open is taken.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return EACCES;
    }
    int err = retry_until(deadline, [fd] { return flock_nb(fd, LOCK_SH); });
    if (err == 0 && fstat(fd, &st) == 0 && st.st_nlink == 0)
        err = -1; // removed by its last user before this one came in
    if (err == 0)
        err = retry_until(deadline, [fd] { return setup_lock(fd, F_WRLCK); });
    if (err != 0) {
        close(fd);
        return err;
    }
    bool ok = fstat(fd, &st) == 0;
    if (ok && static_cast<std::size_t>(st.st_size) < sizeof(SharedMutexBlock))
        ok = ftruncate(fd, sizeof(SharedMutexBlock)) == 0;
    void* mem = MAP_FAILED;
    if (ok) {
        mem = mmap(nullptr, sizeof(SharedMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = mem != MAP_FAILED;
    }
    err = ok ? 0 : errno;
    SharedMutexBlock* block = ok ? static_cast<SharedMutexBlock*>(mem) : nullptr;
    if (ok && block->initialised.load(std::memory_order_acquire) != kInitialised) {
        err = init_mutex(&block->mutex);
        ok = err == 0;
        if (ok)
            block->initialised.store(kInitialised, std::memory_order_release);
    }
    setup_lock(fd, F_UNLCK);
    if (!ok) {
        if (mem != MAP_FAILED)
            munmap(mem, sizeof(SharedMutexBlock));
        close(fd);
        return err ? err : EINVAL;
    }
    out_fd = fd;
    out_block = block;
    return 0;
}

} // namespace

namespace {

// Removes the name of a mutex when the handle is its last user (its exclusive lock can be had).
// Nobody else can remove or replace the name while that lock is held, so a name still linked is
// this object's own.
void remove_name_if_last(SystemMutex::Impl& impl) {
    struct stat st {};
    if (impl.opener == ::getpid() && flock_nb(impl.fd, LOCK_EX) == 0 && fstat(impl.fd, &st) == 0 &&
        st.st_nlink > 0)
        shm_unlink(impl.name.c_str());
}

// The handles that are open in this process. Handles that live to the end of the process
// (kept by objects that are never destroyed) give up their names at its normal end; their
// memory stays mapped for whatever still runs then.
struct OpenHandles {
    std::mutex lock;
    std::vector<SystemMutex::Impl*> handles;
};

OpenHandles& open_handles() {
    static OpenHandles* handles = [] {
        auto* h = new OpenHandles; // used until the very end of the process
        std::atexit([] {
            OpenHandles& all = open_handles();
            std::lock_guard guard(all.lock);
            for (SystemMutex::Impl* impl : all.handles) {
                if (impl->held.load() == 0)
                    remove_name_if_last(*impl);
            }
        });
        return h;
    }();
    return *handles;
}

} // namespace

SystemMutex::SystemMutex(const std::u16string& name) {
    const std::string shm_name = shm_name_for(name);
    const posix::Deadline deadline(kOpenWait);
    int fd = -1;
    SharedMutexBlock* block = nullptr;
    int err = -1;
    while ((err = open_block(shm_name, deadline, fd, block)) == -1) {
        if (deadline.expired()) {
            err = ETIMEDOUT;
            break;
        }
    }
    if (err != 0) {
        open_result_ =
            hresult_from_system(err == ETIMEDOUT ? ERROR_TIMEOUT : system_error_from_errno(err));
        return;
    }
    impl_ = std::make_unique<Impl>();
    impl_->block = block;
    impl_->fd = fd;
    impl_->name = shm_name;
    impl_->opener = ::getpid();
    OpenHandles& all = open_handles();
    std::lock_guard guard(all.lock);
    all.handles.push_back(impl_.get());
}

SystemMutex::~SystemMutex() {
    if (!impl_)
        return;
    // A mapping still holding an acquisition is kept, and with it this user's mark (see
    // Impl::held): unmapping it would leave the owner's robust list pointing into nothing.
    if (impl_->held.load() != 0) {
        (void)impl_.release(); // stays listed as open, as it is
        return;
    }
    {
        OpenHandles& all = open_handles();
        std::lock_guard guard(all.lock);
        all.handles.erase(std::find(all.handles.begin(), all.handles.end(), impl_.get()));
    }
    munmap(impl_->block, sizeof(SharedMutexBlock));
    remove_name_if_last(*impl_);
    close(impl_->fd);
}

bool SystemMutex::valid() const {
    return impl_ != nullptr;
}

SystemMutex::WaitResult SystemMutex::wait(Milliseconds timeout, HRESULT* error) {
    if (error)
        *error = S_OK;
    if (!impl_) {
        if (error)
            *error = hresult_from_system(ERROR_INVALID_HANDLE);
        return WaitResult::Failed;
    }
    pthread_mutex_t* m = &impl_->block->mutex;
    const posix::Deadline deadline(timeout);
    int rc;
    if (deadline.infinite()) {
        rc = pthread_mutex_lock(m);
    } else if (timeout <= Milliseconds::zero()) {
        rc = pthread_mutex_trylock(m);
        if (rc == EBUSY)
            rc = ETIMEDOUT;
    } else {
        // The monotonic clock: a change of the wall clock neither stretches nor cuts the wait.
        const auto since = deadline.when().time_since_epoch();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec abs{};
        abs.tv_sec = static_cast<time_t>(secs.count());
        abs.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
        rc = clock_lock(m, abs);
    }
    switch (rc) {
    case 0:
        impl_->held.fetch_add(1);
        return WaitResult::Acquired;
    case EOWNERDEAD:
        // The previous owner died holding it. We own it now; mark it usable again.
        pthread_mutex_consistent(m);
        impl_->held.fetch_add(1);
        return WaitResult::Abandoned;
    case ETIMEDOUT:
        return WaitResult::Timeout;
    default:
        if (error)
            *error = hresult_from_system(rc == ENOTRECOVERABLE ? ERROR_INVALID_HANDLE
                                                               : system_error_from_errno(rc));
        return WaitResult::Failed;
    }
}

HRESULT SystemMutex::release() {
    if (!impl_)
        return hresult_from_system(ERROR_INVALID_HANDLE);
    const int rc = pthread_mutex_unlock(&impl_->block->mutex);
    if (rc != 0)
        return hresult_from_system(rc == EPERM ? ERROR_NOT_OWNER : system_error_from_errno(rc));
    impl_->held.fetch_sub(1);
    return S_OK;
}

} // namespace platform
