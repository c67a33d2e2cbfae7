/*
 * Walks the items of one packet and calls the handler routed for each kind, counting what was
 * handled, unknown or refused. One bad item does not stop the rest, and the two summary lines come
 * after the loop.
 */
#include "jex/protocolstack/jexpacketdispatch.h"

#include "jex/protocolstack/jexprotocolstack.h"

namespace {

// A linear search, so the first route of a kind wins; null means no route.
JexPacketHandler HandlerOf_(const JexPacketDispatcher* d, uint32_t kind) {
  for (JexSizeT i = 0; i < d->routeCount; ++i)
    if (d->routes[i].kind == kind) return d->routes[i].handler;
  return nullptr;
}

}  // namespace

JexSizeT JexPacketDispatch(const JexPacketDispatcher* d, JexRemoteEntity* remote,
                           const char* localName, const JexPacketView* packet) {
  JEX_LOG_RECEIVED(JexProtocolStackGetLogCategory(), "%s<-%s",
                   localName != nullptr ? localName : "", JexRemoteEntityGetUri(remote));
  if (packet == nullptr) return 0;
  if (packet->version != d->version) {
    JEX_LOG_ERROR(d->log(),
                  "Received packet with incompatible version %d from %s. Version %d required.",
                  (int)packet->version, JexRemoteEntityGetUri(remote), (int)d->version);
    return 0;
  }
  // An empty packet returns before the remote entity learns the URI.
  if (packet->begin == packet->end) return 0;
  JexRemoteEntityUpdateSourceUri(remote, packet->dstUri);
  JexSizeT handled = 0;
  uint32_t unknown = 0, refused = 0, unknownKind = 0;
  for (const JexSharedPtr* item = packet->begin; item != packet->end; ++item) {
    // An item whose record is null is left out of all three counts.
    uint32_t kind = 0;
    void* record = d->readItem(item, &kind);
    if (record == nullptr) continue;
    JexPacketHandler handler = HandlerOf_(d, kind);
    if (handler == nullptr) {
      // The count is still 0 only at the first unknown item, so kinds 7, 9, 7 are logged as three
      // items, the first of kind 7.
      if (unknown++ == 0) unknownKind = kind;
    } else if (handler(remote, record)) {
      ++handled;
    } else {
      ++refused;
    }
  }
  if (unknown != 0)
    JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(),
                  "%u item(s) of no known kind (the first of kind %u) skipped in a packet from %s",
                  unknown, unknownKind, JexRemoteEntityGetUri(remote));
  if (refused != 0)
    JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                    "%u item(s) of a packet from %s could not be taken", refused,
                    JexRemoteEntityGetUri(remote));
  return handled;
}
