// Feeds arbitrary bytes into the receive entries of two started RTP
// sessions over an in-memory transport: datagrams on the RTP socket (with
// RTCP multiplexing allowed, so the demultiplexing rule, RTP parsing and
// the RTCP session's reception all run) and on the RTCP socket, and a byte
// stream on a framed connection (RFC 4571 reassembly). The sessions live
// across inputs, so their member tables and reassembly state carry over.
// The first input byte chooses the entry.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexrtpsession.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

namespace rtpsession_fuzz {

namespace {

JexTransportSocketPlugIn g_socketTable;
JexTransportConnectionPlugIn g_connectionTable;
JexTransportPlugIn g_datagramTable, g_streamTable;
JexTransportPlugIn* g_datagram = &g_datagramTable;
JexTransportPlugIn* g_stream = &g_streamTable;
JexTransportSocket g_sockets[4];
int g_nextSocket = 0;
struct FakeConnection {
  JexTransportConnectionPlugIn* table;
} g_connections[8];
int g_nextConnection = 0;

bool Yes(JexTransportPlugIn**) { return true; }
bool No(JexTransportPlugIn**) { return false; }
JexTransportSocket* CreateSocket(JexTransportPlugIn**, const JexTransportAddress*,
                                 JexSocketStatus*) {
  JexTransportSocket* s = &g_sockets[g_nextSocket++ % 4];
  memset(s, 0, sizeof(*s));
  s->plugIn = &g_socketTable;
  return s;
}
void DestroySocket(JexTransportPlugIn**, JexTransportSocket*) {}
bool Start(JexTransportSocket*, JexTransportReceiver, JexSocketStatus*) { return true; }
void Stop(JexTransportSocket*) {}
JexTransportConnection CreateConnection(JexTransportSocket*, const JexTransportAddress*, void*,
                                        int32_t* state, JexSocketStatus*) {
  FakeConnection* c = &g_connections[g_nextConnection++ % 8];
  c->table = &g_connectionTable;
  *state = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
  return &c->table;
}
void DestroyConnection(JexTransportSocket*, JexTransportConnection) {}
int32_t State(JexTransportConnection) { return JEX_TRANSPORTCONNECTIONSTATE_CONNECTED; }
bool Send(JexTransportConnection, const void*, JexSizeT) { return true; }
bool SendMsg(JexTransportConnection, const JexSocketBuffer*, JexSizeT) { return true; }

struct World {
  JexTimerManager timers;  // never driven: RTCP timers stay due
  JexRtpSession datagram, stream;
  JexConnection description;  // multiplexing allowed
  JexConnection separate;     // a remote without multiplexing
  bool ok = false;

  // The datagram session keeps a separate RTCP socket (its remote does not
  // multiplex) while its own description allows multiplexing; the stream
  // session multiplexes on its one connection.
  bool MakeSession(JexRtpSession* s, JexTransportPlugIn** plugIn, const JexConnection* remote) {
    JexAllocator* heap = JexMemoryGetAllocator();
    JexSocketAddress sa = {};
    sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    sa.address[0] = 127;
    sa.address[3] = 1;
    sa.port = 5004;
    JexTransportAddress a;
    JexTransportAddressConstructFromSocketAddress(&a, plugIn, &sa);
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, heap);
    JexTransportAddressVectorPushBack(&v, &a);
    JexString name;
    JexStringConstructCStr(&name, "fuzz", heap);
    bool made = JexRtpSessionConstructFull(s, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, &timers, 100000000, 0, nullptr, &name,
                                           25000, &v, nullptr, nullptr, &description, remote,
                                           nullptr, nullptr, heap) != nullptr;
    bool ok = made && JexRtpSessionStart(s, nullptr, remote, nullptr, nullptr, nullptr) &&
              JexRtpSessionSetDestinations(s, &v, &v, remote, 0, nullptr, nullptr, nullptr);
    JexStringDestruct(&name);
    JexTransportAddressVectorDestruct(&v);
    JexTransportAddressDestruct(&a);
    return ok;
  }

  World() {
    JexAllocator* heap = JexMemoryGetAllocator();
    g_socketTable.start = &Start;
    g_socketTable.stop = &Stop;
    g_socketTable.createConnection = &CreateConnection;
    g_socketTable.destroyConnection = &DestroyConnection;
    g_connectionTable.getState = &State;
    g_connectionTable.send = &Send;
    g_connectionTable.sendMsg = &SendMsg;
    for (JexTransportPlugIn* t : {&g_datagramTable, &g_streamTable}) {
      t->createSocket = &CreateSocket;
      t->destroySocket = &DestroySocket;
    }
    g_datagramTable.isDatagram = g_datagramTable.isMessageOriented = &Yes;
    g_streamTable.isDatagram = g_streamTable.isMessageOriented = &No;
    if (JexTimerManagerConstructExternal(&timers, 16, 1, heap) == nullptr) return;
    if (JexConnectionConstruct(&description, 1, 1, 2, heap) == nullptr) return;
    if (JexConnectionConstruct(&separate, 1, 1, 2, heap) == nullptr) return;
    description.rtcpMux = true;
    ok = MakeSession(&datagram, &g_datagram, &separate) &&
         MakeSession(&stream, &g_stream, &description);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexRtpInitialize();
  static World world;
  static unsigned inputs = 0;
  if (!started || !world.ok || size == 0) return 0;
  // The RTCP session keeps every remote source it hears of until RTCP
  // stops; a stop and start now and then keeps a long run's memory flat.
  if (++inputs % 4096 == 0)
    for (JexRtpSession* s : {&world.datagram, &world.stream}) {
      JexRtcpSessionStopRtcp(&s->rtcp);
      JexRtcpSessionStartRtcp(&s->rtcp);
    }
  uint8_t entry = data[0] % 3;
  ++data;
  --size;
  if (entry == 0)
    JexRtpSessionProcessPacket(&world.datagram.listener, world.datagram.rtpSocket, data, size,
                               nullptr, nullptr, nullptr);
  else if (entry == 1)
    JexRtpSessionProcessPacket(&world.datagram.listener, world.datagram.rtcpSocket, data, size,
                               nullptr, nullptr, nullptr);
  else
    JexRtpSessionProcessData(&world.stream.listener, world.stream.rtpPath.connection,
                             world.stream.rtpPath.buffer, data, size, false, nullptr);
  return 0;
}

}  // namespace rtpsession_fuzz
