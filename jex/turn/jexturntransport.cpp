// TURN transports: default lower local addresses.
#include "jex/turn/jexturntransport.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/turn/jexturnclient.h"

namespace {

const char* LowerName_(JexTransportPlugIn** lower) {
  return lower != nullptr && *lower != nullptr && (*lower)->getName != nullptr
             ? (*lower)->getName(lower)
             : "";
}

}  // namespace

JexTransportAddress* JexTransportAddressConstructTurnDefaultLocalAddr(
    JexTransportAddress* address, JexTransportPlugIn** lower,
    const JexTransportAddress* serverAddress) {
  bool datagram = lower != nullptr && *lower != nullptr && (*lower)->isDatagram != nullptr &&
                  (*lower)->isDatagram(lower);
  if (!datagram) {
    if (JexTransportAddressConstructDefault(address, lower) == nullptr) {
      JEX_LOG_ERROR(JexTurnGetLogCategory(),
                    "Unable to construct TURN default local address for transport %s",
                    LowerName_(lower));
      return nullptr;
    }
    JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
    return address;
  }
  const JexSocketAddress* server = JexTransportAddressGetSocketAddress(serverAddress);
  if (server == nullptr) {
    JEX_LOG_ERROR(
        JexTurnGetLogCategory(),
        "Unable to construct TURN default local address for connectionless transport %s: dest address does "
        "not have socket address",
        LowerName_(lower));
    return nullptr;
  }
  if (server->family != JEX_SOCKETADDRESS_FAMILY_IPV4 &&
      server->family != JEX_SOCKETADDRESS_FAMILY_IPV6) {
    JEX_LOG_ERROR(
        JexTurnGetLogCategory(),
        "Unable to construct TURN default local address for connectionless transport %s: dest address's "
        "socket address has unknown address family %d",
        LowerName_(lower), (int)server->family);
    return nullptr;
  }
  JexSocketAddress wildcard;
  memset(&wildcard, 0, sizeof wildcard);
  wildcard.family = server->family;
  if (JexTransportAddressConstructFromSocketAddress(address, lower, &wildcard) == nullptr) {
    JEX_LOG_ERROR(JexTurnGetLogCategory(),
                  "Unable to construct TURN default local address for transport %s",
                  LowerName_(lower));
    return nullptr;
  }
  return address;
}
