// An in-memory transport plug-in for the STUN tests: sockets named by port
// on 127.0.0.1, datagrams or byte streams delivered by one pump thread (so
// that receiver callbacks never run inside a sender's call), stream bytes
// cut into pieces of a chosen size, and taps that record what reaches a
// port without a socket.
#ifndef TESTS_STUN_FAKENET_H
#define TESTS_STUN_FAKENET_H

#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

// One mutex guards the state shared between test threads and the pump. Sending only queues a
// packet; Pump_ later looks up the target socket and calls its receiver with the mutex released.
// Sockets and connections belong to the net and live until it is destroyed, so a test must stop
// using them before then.
class FakeNet {
 public:
  struct Socket;
  struct Connection {
    // Must stay the first member: a connection handle is the address of this field, and the
    // callbacks cast it back to Connection. Null marks a destroyed connection.
    JexTransportConnectionPlugIn* table;
    Socket* from;
    uint32_t toPort;
    void* userData;
    Connection* peer;  // streams: the accepted end on the other socket
    bool accepted;
  };
  struct Socket {
    // Must stay first, because the plug-in functions cast a JexTransportSocket pointer back to
    // Socket.
    JexTransportSocket base;
    FakeNet* net;
    uint32_t port;
    // Null before Start_ and after Stop_. Packets that arrive meanwhile are discarded and not
    // tapped.
    JexTransportReceiver receiver = nullptr;
  };

  // A chunk of 0 delivers each send as one piece. The size matters only for streams, since
  // datagrams always arrive whole.
  FakeNet(bool datagram, size_t chunk = 0) : datagram_(datagram), chunk_(chunk) {
    JexTransportPlugInConstruct(&transport_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &AddressType_, &AddressType_,
                                datagram ? &No_ : &Yes_, datagram ? &Yes_ : &No_, &No_, &No_);
    self_.table = &transport_;
    self_.net = this;
    JexTransportSocketPlugInConstruct(&socketTable_, &Start_, nullptr, &Stop_, &CreateConnection_,
                                      &DestroyConnection_, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
    JexTransportConnectionPlugInConstruct(
        &connectionTable_, nullptr, nullptr, &Send_, &SendMsg_, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Started last, as the thread may use the tables and self_ as soon as it runs.
    pump_ = std::thread([this] { Pump_(); });
  }
  ~FakeNet() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that the pump cannot miss it between testing its condition and
      // going to sleep. Packets still queued are dropped, so call Flush first if they matter.
      done_ = true;
    }
    wake_.notify_all();
    pump_.join();
    for (Socket* s : owned_) {
      JexTransportSocketDestructBase(&s->base);
      delete s;
    }
    for (Connection* c : connections_) delete c;
  }

  JexTransportPlugIn** PlugIn() { return &self_.table; }
  JexTransportSocket* NewSocket(uint32_t port) {
    auto* s = new Socket;
    JexTransportSocketConstructBase(&s->base, &socketTable_);
    s->net = this;
    s->port = port;
    std::lock_guard<std::mutex> lock(mutex_);
    owned_.push_back(s);
    // A later socket on the same port takes over its packets. The earlier one stays in owned_ and
    // is still freed by the destructor.
    sockets_[port] = s;
    return &s->base;
  }
  // The caller has to destruct the result, as Pump_ does with the source address it builds for
  // each datagram.
  JexTransportAddress Address(uint32_t port) {
    JexSocketAddress sa{};
    sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    sa.address[0] = 127;
    sa.address[3] = 1;
    sa.port = port;
    JexTransportAddress a;
    JexTransportAddressConstructFromSocketAddress(&a, PlugIn(), &sa);
    return a;
  }
  // Bytes to a port as if sent from another.
  void Inject(uint32_t fromPort, uint32_t toPort, const std::string& bytes) {
    // The packet carries no connection, which DeliverStream_ needs, so this is for datagram nets.
    Enqueue_({fromPort, toPort, bytes, nullptr});
  }
  // Datagrams that reached a port without a socket.
  std::vector<std::string> Tapped(uint32_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return taps_[port];
  }
  // Counts the datagrams sent to a port (with or without a socket).
  int SentTo(uint32_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_[port];
  }
  // Drops everything sent to the port from now on when true.
  void Drop(uint32_t port, bool drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested when a packet is queued, so packets already waiting are still delivered.
    drop_[port] = drop;
  }
  // Waits until the pump has delivered everything queued.
  void Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough, since the last packet may still be in a receiver. That also
    // means a receiver must not call this: busy_ stays true until it returns, and the wait would
    // never end.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  struct Packet {
    uint32_t from, to;
    std::string bytes;
    Connection* connection;  // streams: the sending connection
  };
  struct Self {
    JexTransportPlugIn* table;
    FakeNet* net;
  };

  static FakeNet* Net_(JexTransportPlugIn** p) { return reinterpret_cast<Self*>(p)->net; }
  static const char* AddressType_(JexTransportPlugIn**) { return "FAKE"; }
  static bool Yes_(JexTransportPlugIn**) { return true; }
  static bool No_(JexTransportPlugIn**) { return false; }
  static bool Start_(JexTransportSocket* socket, JexTransportReceiver receiver,
                     JexSocketStatus* status) {
    auto* s = reinterpret_cast<Socket*>(socket);
    std::lock_guard<std::mutex> lock(s->net->mutex_);
    s->receiver = receiver;
    *status = JEX_SOCKETSTATUS_OK;
    return true;
  }
  static void Stop_(JexTransportSocket* socket) {
    auto* s = reinterpret_cast<Socket*>(socket);
    std::lock_guard<std::mutex> lock(s->net->mutex_);
    s->receiver = nullptr;
  }
  static JexTransportConnection CreateConnection_(JexTransportSocket* socket,
                                                  const JexTransportAddress* remote, void* userData,
                                                  int32_t* state, JexSocketStatus* status) {
    auto* s = reinterpret_cast<Socket*>(socket);
    // The connection counts as connected at once. The other side learns of it only when the first
    // bytes arrive.
    auto* c = new Connection{
        &s->net->connectionTable_, s, remote->socketAddress.port, userData, nullptr, false};
    std::lock_guard<std::mutex> lock(s->net->mutex_);
    s->net->connections_.push_back(c);
    *state = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    *status = JEX_SOCKETSTATUS_OK;
    return &c->table;
  }
  static void DestroyConnection_(JexTransportSocket*, JexTransportConnection connection) {
    auto* c = reinterpret_cast<Connection*>(connection);
    std::lock_guard<std::mutex> lock(c->from->net->mutex_);
    c->table = nullptr;  // kept until the net goes, so late packets find it dead
  }
  static bool SendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                       JexSizeT count) {
    auto* c = reinterpret_cast<Connection*>(connection);
    std::string bytes;
    // Joins all buffers into one packet, so a message sent in parts arrives as a single datagram.
    for (JexSizeT i = 0; i < count; ++i)
      bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
    c->from->net->Enqueue_({c->from->port, c->toPort, bytes, c});
    return true;
  }
  static bool Send_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
    JexSocketBuffer b = {bytes, length};
    return SendMsg_(connection, &b, 1);
  }

  void Enqueue_(Packet p) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the drop test, so SentTo includes dropped packets. The sender gets true in
      // either case.
      ++sent_[p.to];
      if (drop_[p.to]) return;
      queue_.push_back(std::move(p));
    }
    wake_.notify_all();
  }

  void Pump_() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (done_) return;
      Packet p = std::move(queue_.front());
      queue_.pop_front();
      // Set while the mutex is still held, so Flush never sees the queue empty and the pump idle
      // with this packet undelivered.
      busy_ = true;
      auto it = sockets_.find(p.to);
      Socket* s = it == sockets_.end() ? nullptr : it->second;
      if (s == nullptr || s->receiver == nullptr) {
        if (s == nullptr) taps_[p.to].push_back(p.bytes);
      } else if (datagram_) {
        JexTransportReceiver r = s->receiver;
        // A receiver may send from its callback, and Enqueue_ locks this same non-recursive mutex,
        // so holding it here would deadlock.
        lock.unlock();
        JexTransportAddress source = Address(p.from);
        (*r)->processPacket(r, &s->base, reinterpret_cast<const uint8_t*>(p.bytes.data()),
                            p.bytes.size(), PlugIn(), &source, nullptr);
        JexTransportAddressDestruct(&source);
        lock.lock();
      } else {
        DeliverStream_(lock, s, p);
      }
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  // Enters and leaves with the lock held, and releases it around each call into the receiver.
  void DeliverStream_(std::unique_lock<std::mutex>& lock, Socket* s, Packet& p) {
    Connection* from = p.connection;
    Connection* to = from->peer;
    JexTransportReceiver r = s->receiver;
    if (to == nullptr) {  // first bytes: the other side accepts
      // The new end already has the sender as its peer, so a reply goes straight to the original
      // connection and is not accepted a second time.
      to = new Connection{&connectionTable_, s, p.from, nullptr, from, true};
      connections_.push_back(to);
      from->peer = to;
      lock.unlock();
      void* data = (*r)->newConnection(r, &s->base, &to->table, PlugIn());
      lock.lock();
      if (data == nullptr) return;
      to->userData = data;
    }
    if (to->table == nullptr) return;
    // With a chunk of 4, ten bytes arrive as 4, 4 and 2, because substr shortens the last piece.
    size_t step = chunk_ == 0 ? p.bytes.size() : chunk_;
    for (size_t at = 0; at < p.bytes.size(); at += step) {
      // Tested again for each piece, since the receiver may have destroyed the connection while
      // the lock was released.
      if (to->table == nullptr) return;
      std::string piece = p.bytes.substr(at, step);
      lock.unlock();
      (*r)->processData(r, &to->table, to->userData, reinterpret_cast<const uint8_t*>(piece.data()),
                        piece.size(), false, nullptr);
      lock.lock();
    }
  }

  bool datagram_;
  size_t chunk_;
  JexTransportPlugIn transport_;
  Self self_;
  JexTransportSocketPlugIn socketTable_;
  JexTransportConnectionPlugIn connectionTable_;
  std::mutex mutex_;
  // The pump sleeps on wake_ until there is a packet or the end; Flush sleeps on idle_ until the
  // pump has run dry.
  std::condition_variable wake_, idle_;
  std::deque<Packet> queue_;
  bool done_ = false, busy_ = false;
  std::map<uint32_t, Socket*> sockets_;
  std::map<uint32_t, std::vector<std::string>> taps_;
  std::map<uint32_t, int> sent_;
  std::map<uint32_t, bool> drop_;
  std::vector<Socket*> owned_;
  std::vector<Connection*> connections_;
  std::thread pump_;
};

#endif
