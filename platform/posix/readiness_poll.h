#pragma once
// Internal to the POSIX pipe backend: a kernel readiness poll of one socket that signals an
// eventfd by itself when the socket becomes readable, so that a waiter on the event is woken by
// the kernel directly instead of by a thread of ours.
//
// Use: arm() once per wait; when the event fired, collect() takes the completion; drop() ends an
// armed poll (and may signal the event once). Not safe for concurrent use: the owner serialises.
#include <linux/aio_abi.h>

namespace platform::posix {

class ReadinessPoll {
  public:
    ReadinessPoll();
    ~ReadinessPoll();
    ReadinessPoll(const ReadinessPoll&) = delete;
    ReadinessPoll& operator=(const ReadinessPoll&) = delete;

    // False once the system refused such a poll (or ORVIX_PIPE_THREADED asks to do without).
    bool available() const { return available_; }
    // Submits a poll of `socket` for readability that signals `event_fd`. False when the system
    // cannot (then available() is false from now on).
    bool arm(int socket, int event_fd);
    // True when the armed poll has fired; its completion is taken.
    bool collect();
    // Ends the armed poll, if any, and lets go of the kernel context.
    void drop();

  private:
    aio_context_t context_ = 0; // taken from the pool with the first arm()
    bool armed_ = false;        // a poll is submitted and its completion not yet taken
    iocb request_{};
    bool available_;
};

} // namespace platform::posix
