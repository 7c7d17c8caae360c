#include "orvix_testing/net_namespace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvix_testing {

PrivateNetNamespace::PrivateNetNamespace() {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
        reason_ = std::string("no network namespace to come back to: ") + std::strerror(errno);
        return;
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
        reason_ = std::string("no TUN device: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        reason_ = std::string("the kernel refuses a network namespace: ") + std::strerror(errno);
        return;
    }
    entered_ = true;
}

PrivateNetNamespace::~PrivateNetNamespace() {
    if (entered_ && ::setns(original_, CLONE_NEWNET) != 0) {
        // Nothing sensible is left to do for the rest of the test program.
        std::abort();
    }
    if (original_ >= 0)
        ::close(original_);
}

std::vector<std::string> link_names() {
    std::vector<std::string> names;
    struct if_nameindex* links = ::if_nameindex();
    if (links == nullptr)
        return names;
    for (const struct if_nameindex* l = links; l->if_index != 0 && l->if_name != nullptr; ++l)
        names.emplace_back(l->if_name);
    ::if_freenameindex(links);
    return names;
}

std::optional<unsigned> link_flags(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ)
        return std::nullopt;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return std::nullopt;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    const bool ok = ::ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    ::close(sock);
    if (!ok)
        return std::nullopt;
    return static_cast<unsigned short>(request.ifr_flags);
}

bool link_up(const std::string& name) {
    const auto flags = link_flags(name);
    return flags && (*flags & IFF_UP) != 0;
}

std::vector<std::string> adapter_links() {
    auto links = link_names();
    std::erase_if(links, [](const std::string& l) { return !l.starts_with("orvix"); });
    return links;
}

LinkMonitor::LinkMonitor() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LinkMonitor::~LinkMonitor() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<bool> LinkMonitor::up_changes(const std::string& name) {
    std::vector<bool> changes;
    if (fd_ < 0)
        return changes;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        // The notifications of a change are queued before the call that made it returns.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            int attributes = static_cast<int>(IFLA_PAYLOAD(h));
            std::string link;
            for (auto* a = IFLA_RTA(info); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
                if (a->rta_type == IFLA_IFNAME)
                    link = static_cast<const char*>(RTA_DATA(a));
            }
            if (link != name)
                continue;
            const bool up = (info->ifi_flags & IFF_UP) != 0;
            if (!last_up_ || *last_up_ != up)
                changes.push_back(up);
            last_up_ = up;
        }
    }
    return changes;
}

} // namespace orvix_testing
