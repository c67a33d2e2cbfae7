// The packet dispatcher: hands the items of one received packet (requests,
// responses) to the handlers of their kinds, through a table the owner of
// a protocol fills once.
//
// A packet protocol (SCIP, conference control) reads its packet into a view
// (version, the URI by which the peer addresses us, the list of items) and
// calls JexPacketDispatch from its processMessage operation. The
// dispatcher logs the packet at RECEIVED, drops a packet of another version
// with one ERROR line, tells the remote entity the URI the peer knows us
// by, and calls each item's handler in order. Items whose kind has no route
// are skipped, and so are items the handler could not take; each of the two
// is logged once per packet, never once per item.
//
// Threads. The dispatcher table is read-only; JexPacketDispatch runs on the
// thread that delivers the packet, and the handlers run there too.
#ifndef JEX_PROTOCOLSTACK_JEXPACKETDISPATCH_H
#define JEX_PROTOCOLSTACK_JEXPACKETDISPATCH_H

#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/utils/jexstring.h"

// Hands one item (the protocol's record of it) to the remote entity; false
// when the item could not be taken.
typedef bool (*JexPacketHandler)(JexRemoteEntity* remote, void* record);

// One kind and its handler.
struct JexPacketRoute {
  uint32_t kind;
  JexPacketHandler handler;
};

struct JexPacketDispatcher {
  uint32_t version;  // the only packet version handled
  // The record of an item with its kind, or null for an item that holds
  // nothing (skipped without a word).
  void* (*readItem)(const JexSharedPtr* item, uint32_t* kind);
  const JexPacketRoute* routes;  // the first route of a kind is the one taken
  JexSizeT routeCount;
  JexLogCategory (*log)(void);  // where the version error goes
};

// A received packet as the dispatcher reads it; the items stay the
// packet's.
struct JexPacketView {
  uint32_t version;
  const JexString* dstUri;
  const JexSharedPtr* begin;
  const JexSharedPtr* end;
};

// Dispatches the packet from the remote entity (localName: the local name
// of the RECEIVED line). A null packet (one that could not be read) is
// logged and dropped. Returns the number of items handled.
JexSizeT JexPacketDispatch(const JexPacketDispatcher* dispatcher, JexRemoteEntity* remote,
                           const char* localName, const JexPacketView* packet);

// ---------------------------------------------------------------------------
// The pieces a packet protocol builds its table from

// The view of a packet element and its attributes (version, dstUri, the
// element's items), or null when either is missing.
template <typename Element, typename Attrs>
const JexPacketView* JexPacketViewOf(const Element* element, const Attrs* attributes,
                                     JexPacketView* view) {
  if (element == nullptr || attributes == nullptr) return nullptr;
  *view = {attributes->version, &attributes->dstUri, element->items.begin, element->items.end};
  return view;
}

// readItem for items whose handles hold a choice record {kind, ...}.
template <typename Record>
void* JexPacketReadChoice(const JexSharedPtr* item, uint32_t* kind) {
  Record* record = item == nullptr ? nullptr : static_cast<Record*>(item->object);
  if (record != nullptr) *kind = record->kind;
  return record;
}

// The handler of a kind whose message is the handle at Field of the choice
// record: it goes to Process (JexRemoteEntityProcessRequest or
// JexRemoteEntityProcessResponse) in its adapter, which Construct makes
// and Destruct ends. Always taken.
template <typename Record, JexSharedPtr Record::*Field, typename Message,
          JexStackMessage** (*Construct)(Message*, const JexSharedPtr*), void (*Destruct)(Message*),
          void (*Process)(JexRemoteEntity*, JexStackMessage**)>
bool JexPacketHandOn(JexRemoteEntity* remote, void* record) {
  Message message;
  Process(remote, Construct(&message, &(static_cast<Record*>(record)->*Field)));
  Destruct(&message);
  return true;
}

#endif  // JEX_PROTOCOLSTACK_JEXPACKETDISPATCH_H
