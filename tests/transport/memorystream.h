// Test support: an in-memory stream plug-in (a stand-in for TCP or TLS)
// for the layers above the transports (TURN over TCP, HTTP, ICE-TCP).
//
//   JexTestMemoryStream net("TCP");
//   JexTransportPlugIn** tcp = net.PlugIn();
//   ... a server socket is made and started; a client socket makes a
//   connection to the server's address ...
//   net.Pump();   // connect completions, accepted connections, data, closes
//
// Model. Sockets bind virtual addresses (port 0: the next free port from
// 50000 up). A started socket accepts: a connection made towards its
// address is offered to its receiver's NewConnection (a null user data
// refuses it). CreateConnection answers "connecting"; ConnectComplete
// follows exactly once, on Pump: success when a started socket holds the
// address and accepted, otherwise failure with status 14 ("Connection
// refused"). Bytes sent on one side arrive on the other as ProcessData
// (complete false, no packet info) on Pump, in order; ShutDown or
// DestroyConnection of one side reports ConnectionClosed (status 0) to the
// other. Nothing is ever delivered inside a call of the code under test,
// so callbacks may call back into the plug-in. One thread: the test's.
#ifndef TESTS_TRANSPORT_MEMORYSTREAM_H
#define TESTS_TRANSPORT_MEMORYSTREAM_H

#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

class JexTestMemoryStream {
 public:
  explicit JexTestMemoryStream(const char* type = "TCP") : table_(&transportTable_), type_(type) {}
  ~JexTestMemoryStream() {
    for (auto& c : connections_) delete c.second;
    for (Socket* s : sockets_) {
      JexTransportSocketDestructBase(&s->base);
      delete s;
    }
  }
  JexTestMemoryStream(const JexTestMemoryStream&) = delete;
  JexTestMemoryStream& operator=(const JexTestMemoryStream&) = delete;

  JexTransportPlugIn** PlugIn() { return &table_; }
  // Runs every queued event (and those they queue); returns how many ran.
  size_t Pump() {
    size_t n = 0;
    while (!events_.empty()) {
      std::function<void()> e = std::move(events_.front());
      events_.pop_front();
      e();
      ++n;
    }
    return n;
  }
  size_t OpenConnections() const { return connections_.size(); }
  // Sends (and lists sent) accepted so far, on every connection.
  size_t Sends() const { return sends_; }
  // While set, every send is refused, as by a connection that failed.
  void RefuseSends(bool refuse) { refuseSends_ = refuse; }

 private:
  struct Socket {
    JexTransportSocket base;
    JexTestMemoryStream* net;
    JexSocketAddress local;
    JexTransportReceiver receiver = nullptr;
  };
  struct Connection {
    JexTransportConnectionPlugIn* table;
    uint64_t id;
    uint64_t peer;  // 0: none
    Socket* socket;
    JexSocketAddress local;
    JexSocketAddress remote;
    void* userData;
    bool connected;
  };

  static JexTestMemoryStream* Net_(JexTransportPlugIn** p) {
    return reinterpret_cast<JexTestMemoryStream*>(p);
  }
  static Socket* Sock_(JexTransportSocket* s) { return reinterpret_cast<Socket*>(s); }
  static Connection* Conn_(JexTransportConnection c) { return reinterpret_cast<Connection*>(c); }
  static bool Same_(const JexSocketAddress& a, const JexSocketAddress& b) {
    return a.family == b.family && memcmp(a.address, b.address, 16) == 0 && a.port == b.port;
  }
  Socket* Find_(const JexSocketAddress& a) {
    for (Socket* s : sockets_)
      if (Same_(s->local, a)) return s;
    return nullptr;
  }
  Connection* Live_(uint64_t id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second;
  }
  Connection* NewConnection_(Socket* s, const JexSocketAddress& remote, void* userData) {
    Connection* c =
        new Connection{&connectionTable_, ++nextId_, 0, s, s->local, remote, userData, false};
    connections_[c->id] = c;
    return c;
  }
  // Reports the close to the peer of a connection that goes away.
  void ClosePeer_(Connection* c) {
    uint64_t peer = c->peer;
    c->peer = 0;
    if (peer == 0) return;
    events_.push_back([this, peer] {
      Connection* p = Live_(peer);
      if (p == nullptr || p->socket->receiver == nullptr) return;
      p->peer = 0;
      JexTransportReceiver r = p->socket->receiver;
      if ((*r)->connectionClosed != nullptr)
        (*r)->connectionClosed(r, &p->table, p->userData, JEX_SOCKETSTATUS_OK);
    });
  }

  static JexTransportSocket* CreateSocket_(JexTransportPlugIn** p, const JexTransportAddress* local,
                                           JexSocketStatus* status) {
    JexTestMemoryStream* net = Net_(p);
    if ((local->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
      *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
      return nullptr;
    }
    JexSocketAddress a = local->socketAddress;
    if (a.port == 0) {
      do a.port = net->nextPort_++;
      while (net->Find_(a) != nullptr);
    } else if (net->Find_(a) != nullptr) {
      *status = JEX_SOCKETSTATUS_ADDRESS_IN_USE;
      return nullptr;
    }
    Socket* s = new Socket;
    JexTransportSocketConstructBase(&s->base, &socketTable_);
    s->net = net;
    s->local = a;
    net->sockets_.push_back(s);
    *status = JEX_SOCKETSTATUS_OK;
    return &s->base;
  }
  static void DestroySocket_(JexTransportPlugIn** p, JexTransportSocket* socket) {
    JexTestMemoryStream* net = Net_(p);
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
                                                  const JexTransportAddress* remote, void* userData,
                                                  int32_t* connectState, JexSocketStatus* status) {
    Socket* s = Sock_(socket);
    JexTestMemoryStream* net = s->net;
    if ((remote->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
      if (status != nullptr) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
      return nullptr;
    }
    Connection* c = net->NewConnection_(s, remote->socketAddress, userData);
    // Each connection gets its own local port number on the client side.
    c->local.port = net->nextPort_++;
    uint64_t id = c->id;
    net->events_.push_back([net, id] {
      Connection* client = net->Live_(id);
      if (client == nullptr) return;
      Socket* server = net->Find_(client->remote);
      bool accepted = false;
      if (server != nullptr && server->receiver != nullptr &&
          (*server->receiver)->newConnection != nullptr) {
        Connection* accept = net->NewConnection_(server, client->local, nullptr);
        accept->peer = client->id;
        accept->connected = true;
        JexTransportReceiver r = server->receiver;
        void* data = (*r)->newConnection(r, &server->base, &accept->table, &net->table_);
        if (data == nullptr) {
          net->connections_.erase(accept->id);
          delete accept;
        } else {
          accept->userData = data;
          client->peer = accept->id;
          client->connected = true;
          accepted = true;
        }
      }
      client = net->Live_(id);  // the server's callback may have run anything
      if (client == nullptr || client->socket->receiver == nullptr) return;
      JexTransportReceiver r = client->socket->receiver;
      if ((*r)->connectComplete != nullptr)
        (*r)->connectComplete(r, &client->table, client->userData, accepted,
                              accepted ? JEX_SOCKETSTATUS_OK : JEX_SOCKETSTATUS_CONNECTION_REFUSED);
    });
    if (connectState != nullptr) *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
    if (status != nullptr) *status = JEX_SOCKETSTATUS_OK;
    return &c->table;
  }
  static void DestroyConnection_(JexTransportSocket* socket, JexTransportConnection connection) {
    JexTestMemoryStream* net = Sock_(socket)->net;
    Connection* c = Conn_(connection);
    net->ClosePeer_(c);
    net->connections_.erase(c->id);
    delete c;
  }
  static bool SocketLocalAddress_(JexTransportSocket* socket, JexTransportAddress* address) {
    Socket* s = Sock_(socket);
    return JexTransportAddressConstructFromSocketAddress(address, &s->net->table_, &s->local) !=
           nullptr;
  }

  static int32_t GetState_(JexTransportConnection c) {
    return Conn_(c)->connected && Conn_(c)->peer != 0 ? JEX_TRANSPORTCONNECTIONSTATE_CONNECTED
                                                      : JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  }
  static void ShutDown_(JexTransportConnection connection) {
    Connection* c = Conn_(connection);
    c->socket->net->ClosePeer_(c);
  }
  static bool Send_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
    JexSocketBuffer b = {bytes, length};
    return SendMsg_(connection, &b, 1);
  }
  static bool SendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                       JexSizeT count) {
    Connection* c = Conn_(connection);
    if (c->peer == 0 || c->socket->net->refuseSends_) return false;
    std::string bytes;
    for (JexSizeT i = 0; i < count; ++i)
      bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
    JexTestMemoryStream* net = c->socket->net;
    ++net->sends_;
    uint64_t peer = c->peer;
    net->events_.push_back([net, peer, bytes] {
      Connection* p = net->Live_(peer);
      if (p == nullptr || p->socket->receiver == nullptr) return;
      JexTransportReceiver r = p->socket->receiver;
      if ((*r)->processData != nullptr)
        (*r)->processData(r, &p->table, p->userData, reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size(), false, nullptr);
    });
    return true;
  }
  static bool LocalAddress_(JexTransportConnection connection, JexTransportAddress* address) {
    Connection* c = Conn_(connection);
    return JexTransportAddressConstructFromSocketAddress(address, &c->socket->net->table_,
                                                         &c->local) != nullptr;
  }
  static bool RemoteAddress_(JexTransportConnection connection, JexTransportAddress* address) {
    Connection* c = Conn_(connection);
    return JexTransportAddressConstructFromSocketAddress(address, &c->socket->net->table_,
                                                         &c->remote) != nullptr;
  }
  static JexSizeT RemoteText_(JexTransportConnection c, char* buffer, JexSizeT size) {
    return JexSocketAddressToString(&Conn_(c)->remote, buffer, size);
  }

  static inline JexTransportPlugIn transportTable_ = {
      .createSocket = &CreateSocket_,
      .destroySocket = &DestroySocket_,
      .constructAddressFromSocketAddress = &FromSocketAddress_,
      .getAddressType = &Type_,
      .getName = &Type_,
      .isReliable = &Yes_,
      .isDatagram = &No_,
      .isMessageOriented = &No_,
      .isRelayed = &No_};
  static inline JexTransportSocketPlugIn socketTable_ = {
      .startAsync = &StartAsync_,
      .stop = &Stop_,
      .createConnection = &CreateConnection_,
      .destroyConnection = &DestroyConnection_,
      .getLocalAddress = &SocketLocalAddress_,
  };
  static inline JexTransportConnectionPlugIn connectionTable_ = {
      .getState = &GetState_,
      .shutDown = &ShutDown_,
      .send = &Send_,
      .sendMsg = &SendMsg_,
      .getLocalAddress = &LocalAddress_,
      .getRemoteAddress = &RemoteAddress_,
      .getRemoteAddressText = &RemoteText_,
  };

  JexTransportPlugIn* table_;  // first: the object is the plug-in
  std::string type_;
  std::vector<Socket*> sockets_;
  std::map<uint64_t, Connection*> connections_;
  std::deque<std::function<void()>> events_;
  uint64_t nextId_ = 0;
  uint32_t nextPort_ = 50000;
  size_t sends_ = 0;
  bool refuseSends_ = false;
};

#endif
