// The kernel readiness poll on Linux native AIO: an IOCB_CMD_POLL request with IOCB_FLAG_RESFD,
// so that the kernel signals the eventfd when the socket becomes readable. Each poll needs an AIO
// context; contexts are cheap to use but slow to destroy (the kernel waits for a grace period),
// so the contexts of closed ends are kept in a small process-wide pool for the next ones.
#include "readiness_poll.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform::posix {

namespace {

std::mutex g_pool_lock;
std::vector<aio_context_t>& pool() {
    static std::vector<aio_context_t> contexts;
    return contexts;
}
// A context goes back only when no request of it is in flight or unreaped (drop), so the next
// poll finds it empty.
constexpr std::size_t kPoolLimit = 64;

bool take_context(aio_context_t& out) {
    {
        std::lock_guard<std::mutex> guard(g_pool_lock);
        if (!pool().empty()) {
            out = pool().back();
            pool().pop_back();
            return true;
        }
    }
    out = 0;
    if (::syscall(SYS_io_setup, 1, &out) == 0)
        return true;
    out = 0;
    return false;
}

// `context` has no request in flight.
void give_back(aio_context_t context) {
    {
        std::lock_guard<std::mutex> guard(g_pool_lock);
        if (pool().size() < kPoolLimit) {
            pool().push_back(context);
            return;
        }
    }
    ::syscall(SYS_io_destroy, context);
}

} // namespace

ReadinessPoll::ReadinessPoll() : available_(std::getenv("ORVIX_PIPE_THREADED") == nullptr) {}

ReadinessPoll::~ReadinessPoll() {
    drop();
}

bool ReadinessPoll::arm(int socket, int event_fd) {
    if (!available_)
        return false;
    if (context_ == 0 && !take_context(context_)) {
        available_ = false;
        return false;
    }
    request_ = iocb{};
    request_.aio_lio_opcode = IOCB_CMD_POLL;
    request_.aio_fildes = static_cast<std::uint32_t>(socket);
    request_.aio_buf = POLLIN;
    request_.aio_flags = IOCB_FLAG_RESFD;
    request_.aio_resfd = static_cast<std::uint32_t>(event_fd);
    iocb* list[1] = {&request_};
    if (::syscall(SYS_io_submit, context_, 1, list) != 1) {
        drop();
        available_ = false;
        return false;
    }
    armed_ = true;
    return true;
}

bool ReadinessPoll::collect() {
    io_event event{};
    timespec zero{};
    if (::syscall(SYS_io_getevents, context_, 1, 1, &event, &zero) != 1)
        return false;
    armed_ = false;
    return true;
}

// The kernel's cancellation signals the event once (as a cancelled overlapped read does); the
// kernel holds its own reference to the event.
void ReadinessPoll::drop() {
    if (context_ != 0 && armed_) {
        io_event event{};
        ::syscall(SYS_io_cancel, context_, &request_, &event);
        timespec limit{1, 0};
        if (::syscall(SYS_io_getevents, context_, 1, 1, &event, &limit) != 1) {
            ::syscall(SYS_io_destroy, context_); // waits for the request itself
            context_ = 0;
        }
    }
    if (context_ != 0)
        give_back(context_);
    context_ = 0;
    armed_ = false;
}

} // namespace platform::posix
