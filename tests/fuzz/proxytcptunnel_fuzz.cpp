// Feeds arbitrary bytes, as they would come from the media proxy, to the
// tunnel of a proxy-TCP connection that waits for the proxy's answer. The
// owner hears at most one connect result, data only after a successful
// one, and nothing after the tunnel ends.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/transport/zelkaproxy/jexcszelkaproxytcptransport.h"
#include "jex/os/jexmemory.h"

namespace proxytcptunnel_fuzz {

namespace {

// The table pointer must stay the first member: the socket is given the address of that field, and
// O() casts the same address back to the whole Owner.
struct Owner {
  JexTransportReceiverPlugIn* table;
  int connects = 0;
  bool success = false;
  int closes = 0;
  bool dataOutOfState = false;
};
Owner* O(JexTransportReceiver r) { return reinterpret_cast<Owner*>(r); }
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus) {
  ++O(r)->connects;
  O(r)->success = success;
}
void OnClosed(JexTransportReceiver r, JexTransportConnection, void*, JexSocketStatus) {
  ++O(r)->closes;
}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t*, JexSizeT length,
            bool, const JexSocketPacketInfo*) {
  // The flag is sticky, so one early, late or empty delivery fails the run even if later ones are
  // in order.
  if (!O(r)->success || O(r)->closes != 0 || length == 0) O(r)->dataOutOfState = true;
}
JexTransportReceiverPlugIn g_table = {
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  Owner owner;
  owner.table = &g_table;
  JexCsZelkaProxyTcpTransport transport;
  // Zeroing leaves every field not set below null or zero; the socket and connection get the same
  // treatment.
  memset(&transport, 0, sizeof transport);
  transport.allocator = allocator;
  JexCsZelkaProxyTcpSocket socket;
  memset(&socket, 0, sizeof socket);
  socket.transport = &transport;
  socket.owner = &owner.table;
  JexCsZelkaProxyTcpConnection c;
  memset(&c, 0, sizeof c);
  c.transport = &transport;
  c.socket = &socket;
  c.tunnelled = true;
  c.state = JEX_CSZELKAPROXYTCP_STATE_REQUESTED;
  JexCriticalSectionConstruct(&c.lock);
  JexPacketStreamFramerConstruct(&c.framer, true, allocator);
  JexCriticalSectionEnter(&c.lock);
  size_t at = 0;
  while (at < size) {
    // The first byte of each piece also sets its length, from 1 to 190 bytes: 65 gives 1 + 1 * 3 =
    // 4. It is never zero, so the loop advances, and answers get split at varying points.
    size_t n = 1 + (data[at] % 64) * 3;
    if (n > size - at) n = size - at;
    // A refused piece ends the feeding, but the checks below still run.
    if (!JexStreamFramerParse(&c.framer.framer, data + at, n, nullptr,
                              &JexCsZelkaProxyTcpTransportFramerRecv, &c))
      break;
    at += n;
  }
  JexCriticalSectionLeave(&c.lock);
  JexPacketStreamFramerDestruct(&c.framer);
  JexCriticalSectionDestruct(&c.lock);
  if (owner.connects > 1 || owner.closes > 1 || owner.dataOutOfState) abort();
  // A close may only follow a successful connect; a failed attempt is reported through
  // connectComplete alone, leaving closes at 0.
  if (owner.closes == 1 && !owner.success) abort();
  return 0;
}

}  // namespace proxytcptunnel_fuzz
