// A NAT between two agents on 127.0.0.1, in user space: agent A talks to
// the A-facing socket as if it were B, and B talks to the B-facing socket
// as if it were A; every datagram is passed on from the other socket. So
// each agent sees the other at a relay address that is none of its own
// candidates, as behind a symmetric NAT. The relay can delay each datagram,
// give A a new mapping (a new B-facing socket; the old one is closed, as a
// NAT forgets a mapping), or drop everything. Only the relay thread
// touches the sockets while it runs; a remap stops and joins it first, so
// that no socket is closed under its poll.
#ifndef TESTS_ICE_NATRELAY_H
#define TESTS_ICE_NATRELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class NatRelay {
 public:
  // b: B's real port on 127.0.0.1; delay: added to every datagram.
  NatRelay(uint16_t b, std::chrono::milliseconds delay) : delay_(delay) {
    b_ = Loopback_(b);
    facingA_ = Open_(&facingAPort_);
    facingB_ = Open_(&facingBPort_);
    thread_ = std::thread([this] { Run_(); });
  }
  ~NatRelay() {
    Stop_();
    close(facingA_);
    close(facingB_);
  }
  bool Ready() const { return facingA_ >= 0 && facingB_ >= 0; }
  // Where A reaches B, and where B sees A (A's mapping).
  uint16_t FacingA() const { return facingAPort_; }
  uint16_t FacingB() {
    std::lock_guard<std::mutex> lock(mutex_);
    return facingBPort_;
  }
  // A new mapping for A: a new B-facing socket, the old one gone.
  void Remap() {
    uint16_t port = 0;
    int fresh = Open_(&port);
    Stop_();
    close(facingB_);
    facingB_ = fresh;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      facingBPort_ = port;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run_(); });
  }
  void Block(bool block) { blocked_ = block; }
  // Drops the Binding requests B sends towards A (answers still pass).
  void DropRequestsTowardsA(bool drop) { dropRequestsTowardsA_ = drop; }
  // Drops the Binding requests A sends towards B that carry USE-CANDIDATE
  // (A's nominations; its checks and keep-alives still pass).
  void DropNominationsTowardsB(bool drop) { dropNominationsTowardsB_ = drop; }
  int Passed() const { return passed_; }
  // Datagrams that reached the relay from A, the blocked ones included.
  int SeenFromA() const { return seenFromA_; }

 private:
  struct Held {
    std::chrono::steady_clock::time_point due;
    bool towardsB;
    std::string bytes;
  };
  static sockaddr_in Loopback_(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  static int Open_(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback_(0);
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
  }
  // A STUN Binding request with a USE-CANDIDATE attribute (0x0025).
  static bool IsNomination_(const char* bytes, ssize_t length) {
    if (length < 20 || bytes[0] != 0 || bytes[1] != 1) return false;
    for (ssize_t at = 20; at + 4 <= length;) {
      unsigned type = (unsigned char)bytes[at] << 8 | (unsigned char)bytes[at + 1];
      unsigned size = (unsigned char)bytes[at + 2] << 8 | (unsigned char)bytes[at + 3];
      if (type == 0x0025) return true;
      at += 4 + ((size + 3) & ~3u);
    }
    return false;
  }
  void Stop_() {
    stop_ = true;
    thread_.join();
  }
  void Send_(const Held& h) {
    if (h.towardsB)
      sendto(facingB_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&b_),
             sizeof b_);
    else if (aKnown_)
      sendto(facingA_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a_),
             sizeof a_);
    ++passed_;
  }
  void Run_() {
    char buffer[2048];
    while (!stop_) {
      pollfd p[2] = {{facingA_, POLLIN, 0}, {facingB_, POLLIN, 0}};
      int ready = poll(p, 2, 5);
      auto now = std::chrono::steady_clock::now();
      for (int i = 0; ready > 0 && i < 2; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got =
            recvfrom(p[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got > 0 && i == 0) ++seenFromA_;
        if (got <= 0 || blocked_) continue;
        if (i == 1 && dropRequestsTowardsA_ && got >= 2 && buffer[0] == 0 && buffer[1] == 1)
          continue;
        if (i == 0) {
          a_ = from;
          aKnown_ = true;
        }
        if (i == 0 && dropNominationsTowardsB_ && IsNomination_(buffer, got)) continue;
        held_.push_back({now + delay_, i == 0, std::string(buffer, (size_t)got)});
      }
      while (!held_.empty() && held_.front().due <= std::chrono::steady_clock::now()) {
        if (!blocked_) Send_(held_.front());
        held_.pop_front();
      }
    }
  }

  std::chrono::milliseconds delay_;
  // Touched by the relay thread only while it runs (and by a remap while
  // it is stopped); what is held survives a remap, as in a real NAT.
  sockaddr_in a_{}, b_{};
  bool aKnown_ = false;
  int facingA_ = -1, facingB_ = -1;
  std::deque<Held> held_;
  uint16_t facingAPort_ = 0;
  // Guards the B-facing port, which the test reads while the relay runs.
  std::mutex mutex_;
  uint16_t facingBPort_ = 0;
  std::atomic<bool> stop_{false}, blocked_{false}, dropRequestsTowardsA_{false},
      dropNominationsTowardsB_{false};
  std::atomic<int> passed_{0}, seenFromA_{0};
  std::thread thread_;
};

#endif
