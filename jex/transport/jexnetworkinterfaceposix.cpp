// The system side of network interfaces: getifaddrs for the snapshot, the
// kernel's IPv6 address states for duplicate-address detection, and a
// netlink route socket for change notification.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "jex/os/jexlog.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jextransport.h"

namespace {

// One adapter of the snapshot, gathered from getifaddrs' entries.
struct Adapter_ {
  const char* name;
  unsigned int flags;
  int hardwareType;
  uint8_t hardware[JEX_NETWORKINTERFACE_HARDWARE_SIZE];
  JexSizeT hardwareLength;
  std::vector<JexSocketAddress> addresses;
};

// IPv6 addresses whose duplicate-address detection has not made them
// preferred: tentative, deprecated or failed. The per-thread view, so that
// a thread in another network namespace sees its own.
struct UnpreferredAddress_ {
  uint8_t address[16];
  char name[IFNAMSIZ + 1];
};

std::vector<UnpreferredAddress_> ReadUnpreferred_() {
  std::vector<UnpreferredAddress_> out;
  FILE* file = fopen("/proc/thread-self/net/if_inet6", "r");
  if (file == nullptr) return out;
  char hex[33];
  unsigned index, prefix, scope, flags;
  char name[IFNAMSIZ + 1];
  while (fscanf(file, "%32s %x %x %x %x %16s", hex, &index, &prefix, &scope, &flags, name) == 6) {
    // IFA_F_TENTATIVE, IFA_F_DEPRECATED, IFA_F_DADFAILED
    if ((flags & (0x40u | 0x20u | 0x08u)) == 0) continue;
    UnpreferredAddress_ u;
    for (int i = 0; i < 16; ++i) {
      unsigned byte = 0;
      sscanf(hex + 2 * i, "%2x", &byte);
      u.address[i] = (uint8_t)byte;
    }
    snprintf(u.name, sizeof(u.name), "%s", name);
    out.push_back(u);
  }
  fclose(file);
  return out;
}

bool IsUnpreferred_(const std::vector<UnpreferredAddress_>& list, const char* name,
                    const JexSocketAddress* a) {
  if (a->family != JEX_SOCKETADDRESS_FAMILY_IPV6) return false;
  for (const UnpreferredAddress_& u : list)
    if (strcmp(u.name, name) == 0 && memcmp(u.address, a->address, 16) == 0) return true;
  return false;
}

bool IsWireless_(const char* name) {
  char path[IFNAMSIZ + 32];
  snprintf(path, sizeof(path), "/sys/class/net/%s/wireless", name);
  struct stat st;
  return stat(path, &st) == 0;
}

JexNetworkInterfaceType TypeOf_(const Adapter_& adapter) {
  int hardwareType = adapter.hardwareType;
  if (hardwareType < 0 && (adapter.flags & IFF_LOOPBACK) != 0) hardwareType = ARPHRD_LOOPBACK;
  switch (hardwareType) {
    case ARPHRD_ETHER:
      return IsWireless_(adapter.name) ? JEX_NETWORKINTERFACETYPE_WIFI
                                       : JEX_NETWORKINTERFACETYPE_ETHERNET;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP:
      return JEX_NETWORKINTERFACETYPE_WIFI;
#ifdef ARPHRD_RAWIP
    case ARPHRD_RAWIP:
#endif
    case ARPHRD_PPP:
      return JEX_NETWORKINTERFACETYPE_CELLULAR;
    case ARPHRD_LOOPBACK:
      return JEX_NETWORKINTERFACETYPE_LOOPBACK;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
#ifdef ARPHRD_IP6GRE
    case ARPHRD_IP6GRE:
#endif
    case ARPHRD_NONE:  // tun devices and wireguard
      return JEX_NETWORKINTERFACETYPE_TUNNELED;
    default:
      JEX_LOG_DEBUG(JexTransportGetNetworkInterfaceLogCategory(),
                    "Unhandled network interface type %d for interface %s", hardwareType,
                    adapter.name);
      return JEX_NETWORKINTERFACETYPE_UNKNOWN;
  }
}

bool AppendAdapter_(JexVector<JexNetworkInterface>* out, const Adapter_& adapter,
                    JexNetworkInterfaceType type, const JexSocketAddress* address, bool up,
                    JexAllocator* allocator) {
  JexNetworkInterface entry;
  memset(&entry, 0, sizeof(entry));
  if (JexStringConstructCStr(&entry.name, adapter.name, allocator) == nullptr) return false;
  entry.type = type;
  if (up) {
    entry.up = JEX_NETWORKINTERFACE_UP;
    entry.address = *address;
    entry.address.port = 0;
  } else {
    entry.address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  }
  memcpy(entry.hardwareAddress, adapter.hardware, adapter.hardwareLength);
  entry.hardwareLength = adapter.hardwareLength;
  bool ok = JexNetworkInterfaceVectorPushBack(out, &entry);
  JexStringDestruct(&entry.name);
  return ok;
}

}  // namespace

bool JexNetworkInterfaceGetInterfaces(JexVector<JexNetworkInterface>* interfaces,
                                      JexAllocator* allocator) {
  JexNetworkInterfaceVectorClear(interfaces);
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    JEX_LOG_ERROR(JexTransportGetNetworkInterfaceLogCategory(), "getifaddrs failed: error #%d",
                  errno);
    return false;
  }
  std::vector<Adapter_> adapters;
  auto adapterOf = [&](const struct ifaddrs* p) -> Adapter_& {
    for (Adapter_& a : adapters)
      if (strcmp(a.name, p->ifa_name) == 0) return a;
    Adapter_ a{};
    a.name = p->ifa_name;
    a.flags = p->ifa_flags;
    a.hardwareType = -1;
    a.hardwareLength = 0;
    adapters.push_back(a);
    return adapters.back();
  };
  for (struct ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    Adapter_& adapter = adapterOf(p);
    if (p->ifa_addr == nullptr) continue;
    if (p->ifa_addr->sa_family == AF_PACKET) {
      const struct sockaddr_ll* link = reinterpret_cast<const struct sockaddr_ll*>(p->ifa_addr);
      adapter.hardwareType = link->sll_hatype;
      JexSizeT n = link->sll_halen;
      if (n > JEX_NETWORKINTERFACE_HARDWARE_SIZE) n = JEX_NETWORKINTERFACE_HARDWARE_SIZE;
      memcpy(adapter.hardware, link->sll_addr, n);
      adapter.hardwareLength = n;
    } else if (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6) {
      JexSocketAddress address;
      if (JexSocketAddressConstructFromSockaddr(&address, p->ifa_addr) != nullptr)
        adapter.addresses.push_back(address);
    }
  }
  std::vector<UnpreferredAddress_> unpreferred = ReadUnpreferred_();
  bool ok = true;
  for (const Adapter_& adapter : adapters) {
    JexNetworkInterfaceType type = TypeOf_(adapter);
    bool operational = (adapter.flags & IFF_UP) != 0 && (adapter.flags & IFF_RUNNING) != 0;
    if (operational && !adapter.addresses.empty()) {
      for (const JexSocketAddress& address : adapter.addresses) {
        if (IsUnpreferred_(unpreferred, adapter.name, &address)) continue;
        bool up = true;
        if (JexSocketAddressIsUnspecified(&address)) {
          char text[64];
          JexSocketAddressHostToString(&address, text, sizeof(text));
          JEX_LOG_INFO(JexTransportGetNetworkInterfaceLogCategory(),
                       "Interface %s reported being up, but had unspecified address %s",
                       adapter.name, text);
          up = false;
        }
        if (!(ok = AppendAdapter_(interfaces, adapter, type, &address, up, allocator))) break;
      }
    } else {
      ok = AppendAdapter_(interfaces, adapter, type, nullptr, false, allocator);
    }
    if (!ok) break;
  }
  freeifaddrs(list);
  if (!ok) {
    JexNetworkInterfaceVectorClear(interfaces);
    JEX_LOG_ERROR(JexTransportGetNetworkInterfaceLogCategory(),
                  "Network interface snapshot failed: out of memory");
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Change notification

bool JexNetworkInterfaceWatchOpen(JexNetworkInterfaceWatch* watch) {
  watch->notifications = -1;
  watch->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->wake < 0) {
    JEX_LOG_ERROR(JexTransportGetNetworkInterfaceLogCategory(), "eventfd failed: error #%d", errno);
    return false;
  }
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd >= 0) {
    struct sockaddr_nl local;
    memset(&local, 0, sizeof(local));
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0) {
      watch->notifications = fd;
    } else {
      JEX_LOG_DEBUG(JexTransportGetNetworkInterfaceLogCategory(),
                    "No netlink change notification (error #%d); polling only", errno);
      close(fd);
    }
  }
  return true;
}

void JexNetworkInterfaceWatchClose(JexNetworkInterfaceWatch* watch) {
  if (watch->notifications >= 0) close(watch->notifications);
  if (watch->wake >= 0) close(watch->wake);
  watch->notifications = watch->wake = -1;
}

void JexNetworkInterfaceWatchWake(JexNetworkInterfaceWatch* watch) {
  uint64_t one = 1;
  ssize_t n = write(watch->wake, &one, sizeof(one));
  (void)n;  // a full counter already wakes the next wait
}

void JexNetworkInterfaceWatchWait(JexNetworkInterfaceWatch* watch, int64_t nanoseconds) {
  struct pollfd fds[2];
  int count = 0;
  fds[count].fd = watch->wake;
  fds[count++].events = POLLIN;
  if (watch->notifications >= 0) {
    fds[count].fd = watch->notifications;
    fds[count++].events = POLLIN;
  }
  int timeout;
  if (nanoseconds == INT64_MAX) {
    timeout = -1;
  } else {
    int64_t ms = (nanoseconds + 999999) / 1000000;  // rounded up
    timeout = ms < 0 ? 0 : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : (int)ms);
  }
  int ready = poll(fds, (nfds_t)count, timeout);
  if (ready <= 0) return;
  uint64_t value;
  while (read(watch->wake, &value, sizeof(value)) > 0) {
  }
  if (watch->notifications >= 0) {
    char buffer[8192];
    // The messages only say that something changed; the rescan reads it.
    while (recv(watch->notifications, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
  }
}
