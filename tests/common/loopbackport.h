// Loopback TCP ports for tests that start a server of their own: a port
// that was free a moment ago (bound on 127.0.0.1, read back, released),
// whether something accepts connections on a port yet, and whether that
// something is the server the test started (another process may take the
// port between the test's look and the server's bind).
#ifndef TESTS_COMMON_LOOPBACKPORT_H
#define TESTS_COMMON_LOOPBACKPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <string>

namespace jextest {

// 0 when no port could be had. A port this process was given before is
// not given again: the kernel may hand out a released port at once, and a
// server asked for two ports (its client port and its HTTP port, say) then
// got the same one twice and served neither.
inline uint16_t FreeLoopbackPort() {
  static std::mutex mutex;
  static std::set<uint16_t> given;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    if (port == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (given.insert(port).second) return port;
  }
  return port;
}

inline bool LoopbackAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits until a loopback TCP port accepts, polling every 10 ms for at
// most seconds; whether it does. Generous: a server started on a loaded
// machine may take seconds to open a port after its first.
inline bool WaitForLoopback(int port, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (LoopbackAccepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return LoopbackAccepts(port);
}

// Whether process pid holds a socket listening on TCP port (IPv4 or IPv6):
// the listening sockets' inodes from /proc/net/tcp{,6} against the
// process's open descriptors.
inline bool ProcessListensOn(pid_t pid, uint16_t port) {
  std::set<unsigned long> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = fopen(table, "r");
    if (f == nullptr) continue;
    char line[512];
    if (fgets(line, sizeof line, f) == nullptr) {  // the heading
      fclose(f);
      continue;
    }
    while (fgets(line, sizeof line, f) != nullptr) {
      char local[64];
      unsigned state = 0;
      unsigned long inode = 0;
      if (sscanf(line, "%*d: %63s %*s %x %*s %*s %*s %*d %*d %lu", local, &state, &inode) != 3)
        continue;
      const char* colon = strrchr(local, ':');
      if (colon != nullptr && state == 0x0A && strtoul(colon + 1, nullptr, 16) == port)
        listening.insert(inode);
    }
    fclose(f);
  }
  if (listening.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[64];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    unsigned long inode = 0;
    if (sscanf(target, "socket:[%lu]", &inode) == 1 && listening.count(inode) != 0) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace jextest

#endif
