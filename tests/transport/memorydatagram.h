// Test support for the layers above the transports (STUN, TURN, ICE, RTP):
// an in-memory datagram plug-in, and timers driven by the test clock, so
// that their tests need no real socket and no real time.
//
//   JexTestMemoryDatagram net("UDP");              // a plug-in of that type
//   JexTransportPlugIn** udp = net.PlugIn();       // hand it to the code under test
//   ... sockets are made, started and sent through as usual ...
//   net.Pump();                                    // delivers what was sent, in order
//
//   JexTestClockTimers clock;                      // installs the test clock
//   JexTimerConstruct(&timer, cb, data, clock.Manager());
//   clock.Advance(500 * 1000000);                  // runs every timer due on the way
//
// Model. Sockets bind virtual addresses (no system socket); a local
// address with port 0 gets the next free port from 40000 up, pairs get an
// even port and the next one. Sends are queued, never delivered inside the
// send, so a receiver may send from its callback; Pump delivers the queue
// (and what the deliveries queue) to the started socket bound to each
// destination, with the sender's address as source; datagrams to an
// address nobody holds are dropped and counted. DropNext(n) loses the next
// n datagrams sent. One thread at a time: the test's.
#ifndef TESTS_TRANSPORT_MEMORYDATAGRAM_H
#define TESTS_TRANSPORT_MEMORYDATAGRAM_H

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

class JexTestMemoryDatagram {
 public:
  explicit JexTestMemoryDatagram(const char* type = "UDP")
      : table_(&transportTable_), type_(type) {}
  ~JexTestMemoryDatagram() {
    for (Socket* s : sockets_) delete s;
  }
  JexTestMemoryDatagram(const JexTestMemoryDatagram&) = delete;
  JexTestMemoryDatagram& operator=(const JexTestMemoryDatagram&) = delete;

  JexTransportPlugIn** PlugIn() { return &table_; }

  // Delivers every queued datagram; returns how many reached a socket.
  size_t Pump() {
    size_t delivered = 0;
    while (!queue_.empty()) {
      Datagram d = queue_.front();
      queue_.pop_front();
      Socket* to = Find_(d.to);
      if (to == nullptr || to->receiver == nullptr) {
        ++dropped_;
        continue;
      }
      JexTransportAddress source;
      JexTransportAddressConstructFromSocketAddress(&source, &table_, &d.from);
      JexTransportReceiver r = to->receiver;
      ++delivered;
      if ((*r)->processPacket != nullptr)
        (*r)->processPacket(r, &to->base, reinterpret_cast<const uint8_t*>(d.bytes.data()),
                            d.bytes.size(), &table_, &source, nullptr);
      JexTransportAddressDestruct(&source);
    }
    return delivered;
  }
  void DropNext(size_t count) { dropNext_ = count; }
  size_t Dropped() const { return dropped_; }
  size_t Queued() const { return queue_.size(); }
  // Reports the loss of a socket's address to its receiver (SocketClosed, 9).
  void RemoveAddress(const JexSocketAddress* address) {
    for (Socket* s : sockets_) {
      if (s->receiver != nullptr && SameIp_(&s->local, address) &&
          (*s->receiver)->socketClosed != nullptr)
        (*s->receiver)->socketClosed(s->receiver, &s->base, JEX_SOCKETSTATUS_NETWORK_DOWN);
    }
  }

 private:
  struct Socket {
    JexTransportSocket base;
    JexTestMemoryDatagram* net;
    JexSocketAddress local;
    JexTransportReceiver receiver = nullptr;
  };
  struct Connection {
    JexTransportConnectionPlugIn* table;
    JexSocketAddress remote;
    Socket* socket;
  };
  struct Datagram {
    JexSocketAddress from;
    JexSocketAddress to;
    std::string bytes;
  };

  static JexTestMemoryDatagram* Net_(JexTransportPlugIn** p) {
    return reinterpret_cast<JexTestMemoryDatagram*>(p);
  }
  static Socket* Sock_(JexTransportSocket* s) { return reinterpret_cast<Socket*>(s); }
  static Connection* Conn_(JexTransportConnection c) { return reinterpret_cast<Connection*>(c); }
  static bool SameIp_(const JexSocketAddress* a, const JexSocketAddress* b) {
    return a->family == b->family && memcmp(a->address, b->address, 16) == 0;
  }
  Socket* Find_(const JexSocketAddress& a) {
    for (Socket* s : sockets_)
      if (SameIp_(&s->local, &a) && s->local.port == a.port) return s;
    return nullptr;
  }
  bool Taken_(const JexSocketAddress& a, uint32_t port) {
    JexSocketAddress probe = a;
    probe.port = port;
    return Find_(probe) != nullptr;
  }
  Socket* Bind_(const JexSocketAddress& a, uint32_t port, JexSocketStatus* status) {
    if (port == 0 || port > 65535 || Taken_(a, port)) {
      *status = JEX_SOCKETSTATUS_ADDRESS_IN_USE;
      return nullptr;
    }
    Socket* s = new Socket;
    JexTransportSocketConstructBase(&s->base, &socketTable_);
    s->net = this;
    s->local = a;
    s->local.port = port;
    sockets_.push_back(s);
    *status = JEX_SOCKETSTATUS_OK;
    return s;
  }
  uint32_t NextPort_(const JexSocketAddress& a, bool even) {
    for (uint32_t p = nextPort_;; ++p) {
      if (p + 1 > 65535) p = 40000;
      if (even && (p & 1u) != 0) continue;
      if (!Taken_(a, p) && (!even || !Taken_(a, p + 1))) {
        nextPort_ = p + (even ? 2 : 1);
        return p;
      }
    }
  }

  static JexTransportSocket* CreateSocket_(JexTransportPlugIn** p, const JexTransportAddress* local,
                                           JexSocketStatus* status) {
    if ((local->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
      *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
      return nullptr;
    }
    JexTestMemoryDatagram* net = Net_(p);
    const JexSocketAddress& a = local->socketAddress;
    Socket* s = net->Bind_(a, a.port != 0 ? a.port : net->NextPort_(a, false), status);
    return s != nullptr ? &s->base : nullptr;
  }
  static bool CreateSocketPair_(JexTransportPlugIn** p, const JexTransportAddress* first,
                                const JexTransportAddress*, JexTransportSocket** s1,
                                JexTransportSocket** s2, JexSocketStatus* st1,
                                JexSocketStatus* st2) {
    JexTestMemoryDatagram* net = Net_(p);
    const JexSocketAddress& a = first->socketAddress;
    uint32_t port = a.port != 0 ? a.port : net->NextPort_(a, true);
    Socket* one = net->Bind_(a, port, st1);
    Socket* two = one != nullptr ? net->Bind_(a, port + 1, st2) : nullptr;
    if (two == nullptr) {
      if (one != nullptr) DestroySocket_(p, &one->base);
      *s1 = *s2 = nullptr;
      return false;
    }
    *s1 = &one->base;
    *s2 = &two->base;
    return true;
  }
  static void DestroySocket_(JexTransportPlugIn** p, JexTransportSocket* socket) {
    JexTestMemoryDatagram* net = Net_(p);
    Socket* s = Sock_(socket);
    for (size_t i = 0; i < net->sockets_.size(); ++i)
      if (net->sockets_[i] == s) net->sockets_.erase(net->sockets_.begin() + (long)i);
    JexTransportSocketDestructBase(&s->base);
    delete s;
  }
  static JexTransportAddress* FromSocketAddress_(JexTransportPlugIn**, JexTransportAddress* address,
                                                 const JexSocketAddress* s) {
    JexTransportAddressSetSocketAddress(address, s);
    return address;
  }
  static const char* Type_(JexTransportPlugIn** p) { return Net_(p)->type_.c_str(); }
  static bool No_(JexTransportPlugIn**) { return false; }
  static bool Yes_(JexTransportPlugIn**) { return true; }

  static bool StartAsync_(JexTransportSocket* socket, JexTransportReceiver receiver, int32_t* state,
                          JexSocketStatus* status) {
    Sock_(socket)->receiver = receiver;
    if (state != nullptr) *state = JEX_TRANSPORT_STARTSTATE_STARTED;
    if (status != nullptr) *status = JEX_SOCKETSTATUS_OK;
    return true;
  }
  static void Stop_(JexTransportSocket* socket) { Sock_(socket)->receiver = nullptr; }
  static JexTransportConnection CreateConnection_(JexTransportSocket* socket,
                                                  const JexTransportAddress* remote, void*,
                                                  int32_t* connectState, JexSocketStatus* status) {
    if ((remote->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
      if (status != nullptr) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
      return nullptr;
    }
    Connection* c = new Connection{&connectionTable_, remote->socketAddress, Sock_(socket)};
    if (connectState != nullptr) *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    if (status != nullptr) *status = JEX_SOCKETSTATUS_OK;
    return &c->table;
  }
  static void DestroyConnection_(JexTransportSocket*, JexTransportConnection c) { delete Conn_(c); }
  static bool SocketLocalAddress_(JexTransportSocket* socket, JexTransportAddress* address) {
    Socket* s = Sock_(socket);
    return JexTransportAddressConstructFromSocketAddress(address, &s->net->table_, &s->local) !=
           nullptr;
  }

  static bool Send_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
    JexSocketBuffer b = {bytes, length};
    return SendMsg_(connection, &b, 1);
  }
  static bool SendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                       JexSizeT count) {
    Connection* c = Conn_(connection);
    JexTestMemoryDatagram* net = c->socket->net;
    if (net->dropNext_ > 0) {
      --net->dropNext_;
      ++net->dropped_;
      return true;
    }
    Datagram d{c->socket->local, c->remote, std::string()};
    for (JexSizeT i = 0; i < count; ++i)
      d.bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
    net->queue_.push_back(d);
    return true;
  }
  static bool ConnectionLocalAddress_(JexTransportConnection c, JexTransportAddress* address) {
    return SocketLocalAddress_(&Conn_(c)->socket->base, address);
  }
  static bool ConnectionRemoteAddress_(JexTransportConnection connection,
                                       JexTransportAddress* address) {
    Connection* c = Conn_(connection);
    return JexTransportAddressConstructFromSocketAddress(address, &c->socket->net->table_,
                                                         &c->remote) != nullptr;
  }
  static JexSizeT RemoteText_(JexTransportConnection c, char* buffer, JexSizeT size) {
    return JexSocketAddressToString(&Conn_(c)->remote, buffer, size);
  }

  static inline JexTransportPlugIn transportTable_ = {
      .createSocket = &CreateSocket_,
      .createSocketPair = &CreateSocketPair_,
      .destroySocket = &DestroySocket_,
      .constructAddressFromSocketAddress = &FromSocketAddress_,
      .getAddressType = &Type_,
      .getName = &Type_,
      .isReliable = &No_,
      .isDatagram = &Yes_,
      .isMessageOriented = &Yes_,
      .isRelayed = &No_};
  static inline JexTransportSocketPlugIn socketTable_ = {
      .startAsync = &StartAsync_,
      .stop = &Stop_,
      .createConnection = &CreateConnection_,
      .destroyConnection = &DestroyConnection_,
      .getLocalAddress = &SocketLocalAddress_,
  };
  static inline JexTransportConnectionPlugIn connectionTable_ = {
      .send = &Send_,
      .sendMsg = &SendMsg_,
      .getLocalAddress = &ConnectionLocalAddress_,
      .getRemoteAddress = &ConnectionRemoteAddress_,
      .getRemoteAddressText = &RemoteText_,
  };

  JexTransportPlugIn* table_;  // first: the object is the plug-in
  std::string type_;
  std::vector<Socket*> sockets_;
  std::deque<Datagram> queue_;
  uint32_t nextPort_ = 40000;
  size_t dropNext_ = 0;
  size_t dropped_ = 0;
};

// A driven timer manager (one lane) on the test clock: Advance moves the
// clock to each expiry on the way and runs the timers due there, so timer
// code runs in order, on the test's thread, without waiting.
class JexTestClockTimers {
 public:
  explicit JexTestClockTimers(JexTime start = 1000000000) {
    JexTimeTestClockStart(start);
    built_ = JexTimerManagerConstructExternal(&manager_, 64, 1, JexMemoryGetAllocator()) != nullptr;
  }
  ~JexTestClockTimers() {
    if (built_) JexTimerManagerDestructExternal(&manager_);
    JexTimeTestClockStop();
  }
  JexTestClockTimers(const JexTestClockTimers&) = delete;
  JexTestClockTimers& operator=(const JexTestClockTimers&) = delete;

  bool Built() const { return built_; }
  JexTimerManager* Manager() { return &manager_; }
  JexTime Now() const { return JexTimeGetCurrentMonotonicTime(); }
  // Runs what is due now.
  void RunDue() { JexTimerManagerExecute(&manager_, 0); }
  // Moves the clock forward by delta, running every timer due on the way
  // at its own time.
  void Advance(JexTime delta) {
    JexTime target = Now() + delta;
    for (;;) {
      JexTime next = JexTimerManagerExecute(&manager_, 0);
      if (next == JEX_TIME_INFINITE || next > target) break;
      if (next > Now()) JexTimeTestClockSet(next);
    }
    JexTimeTestClockSet(target);
    JexTimerManagerExecute(&manager_, 0);
  }

 private:
  JexTimerManager manager_;
  bool built_ = false;
};

#endif
