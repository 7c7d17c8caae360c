#pragma once
// A network namespace of the test's own, so that the network interfaces a test makes (TUN
// devices, link changes) are nobody else's business and go when it ends; and what the kernel
// itself says of the links in it, to check the system's work against.
#include "orvix_testing/temp_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvix_testing {

// Moves the calling thread, and the processes it starts afterwards, into a new network
// namespace (only a loopback interface, down) for the object's life.
class PrivateNetNamespace {
  public:
    PrivateNetNamespace();
    // Back to the namespace the thread came from; the private one ends with its interfaces.
    ~PrivateNetNamespace();
    PrivateNetNamespace(const PrivateNetNamespace&) = delete;
    PrivateNetNamespace& operator=(const PrivateNetNamespace&) = delete;

    // False when the kernel refused (no privilege, no namespaces, no TUN device); reason() says
    // why.
    bool entered() const { return entered_; }
    const std::string& reason() const { return reason_; }

  private:
    int original_ = -1;
    bool entered_ = false;
    std::string reason_;
};

// The links of the calling thread's namespace, in the kernel's order.
std::vector<std::string> link_names();
// The interface flags (IFF_UP, ...) of a link; std::nullopt when there is no such link.
std::optional<unsigned> link_flags(const std::string& name);
// The link is there and up.
bool link_up(const std::string& name);
// The links of the system's own adapters ("orvix<n>"), in the kernel's order.
std::vector<std::string> adapter_links();

// A test of device setup: it runs in a network namespace of its own (skipped where the kernel
// gives none) with a registry of its own, ORVIX_REGISTRY_DIR in a fresh tree named after
// `stem`. What a fixture adds to that goes in SetUpInNamespace().
class DeviceSetupTest : public ::testing::Test {
  protected:
    explicit DeviceSetupTest(const std::string& stem)
        : tree_(stem, {{"ORVIX_REGISTRY_DIR", "registry"}}) {}
    void SetUp() final {
        if (!namespace_.entered())
            GTEST_SKIP() << namespace_.reason();
        ASSERT_TRUE(tree_.valid());
        SetUpInNamespace();
    }
    virtual void SetUpInNamespace() {}

    PrivateNetNamespace namespace_;
    TempTree tree_;
};

// The kernel's link notifications (rtnetlink) of the calling thread's namespace, from the
// object's making on.
class LinkMonitor {
  public:
    LinkMonitor();
    ~LinkMonitor();
    LinkMonitor(const LinkMonitor&) = delete;
    LinkMonitor& operator=(const LinkMonitor&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Takes the notifications queued so far and returns the up (true) and down (false) states
    // they announced for `name`, in order, one entry per change of that state.
    std::vector<bool> up_changes(const std::string& name);

  private:
    int fd_ = -1;
    std::optional<bool> last_up_;
};

} // namespace orvix_testing
