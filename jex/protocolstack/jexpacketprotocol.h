// The packet protocol core: what a packet protocol (SCIP, conference
// control) needs beyond its own schema bindings to ride on the protocol
// stack's XML stream. It makes the protocol's message operations (the
// envelope, the schema, parsing and freeing a packet, the sender's URI, the
// dispatch of a packet's items) and its two message adapters (request and
// response) from a description of the protocol's records.
//
// A protocol describes itself in a struct (its "format"):
//   PacketElement, PacketAttrs  the packet's element and attributes records;
//   Item                        the packet's choice record {kind, request,
//                               response, ...};
//   Request, Response           one struct each (a "kind", below);
//   kVersion                    the packet version written and accepted;
//   kRequestKind, kResponseKind the item kinds of requests and responses;
//   construct, destruct, writeDocument, parse, free, schema
//                               the packet bindings: a packet {srcUri,
//                               dstUri, version}, its end, its document,
//                               parsing a text into a new packet, deleting
//                               a parsed packet, the schema's root element;
//   log                         the category of the version error.
// A kind describes a message adapter {JexStackMessage* table; JexSharedPtr
// record} of one item:
//   Message, field              the adapter and the member that holds the
//                               record;
//   Element, Attrs              the item's element and attributes records
//                               (the attributes hold the transaction id);
//   name, nsContext             the element name the transaction layer
//                               writes and the namespace context (or null);
//   write, setTransactionId, copy, destruct
//                               the item's bindings.
//
// Threads. Everything here is stateless but for the adapters' tables,
// which are filled at compile time and only read.
#ifndef JEX_PROTOCOLSTACK_JEXPACKETPROTOCOL_H
#define JEX_PROTOCOLSTACK_JEXPACKETPROTOCOL_H

#include <string.h>

#include "jex/protocolstack/jexpacketdispatch.h"
#include "jex/protocolstack/jexzelkaprotocol.h"

// The record behind a handle, or null for an empty handle; never copies.
template <typename T>
inline T* JexPacketRecord(const JexSharedPtr* handle) {
  return handle == nullptr ? nullptr : static_cast<T*>(handle->object);
}

// The attributes record of an element handle, or null when either is
// missing.
template <typename Element, typename Attrs>
inline Attrs* JexPacketAttrsOf(const JexSharedPtr* handle) {
  Element* e = JexPacketRecord<Element>(handle);
  return e == nullptr ? nullptr : JexPacketRecord<Attrs>(&e->attributes);
}

// Moves the end tag of a document written into prefix from start on (the
// text from its last "<") to the end of suffix. False, prefix perhaps
// unchanged and suffix as it was, when there is no "<" past start or memory
// runs out.
inline bool JexPacketSplitEnvelope(JexString* prefix, JexSizeT start, JexString* suffix) {
  const char* text = JexStringGetCStr(prefix);
  JexSizeT length = JexStringGetLength(prefix);
  JexSizeT last = length;
  while (last > start && text[last - 1] != '<') --last;
  if (last == start) return false;
  --last;  // at the "<" of the end tag
  if (JexStringAppendCStrLen(suffix, text + last, length - last) == nullptr) return false;
  JexStringErase(prefix, last, length - last);
  return true;
}

// ---------------------------------------------------------------------------
// Message adapters

// The adapter of one kind of item. The record is a counted copy of the
// caller's handle (setting the transaction id copies on write, so a
// bytewise copy would not do); the adapter lives while its send or receive
// call runs. A copy that fails leaves an empty record, which writes
// nothing and has transaction id 0.
template <typename Kind>
struct JexPacketAdapter {
  typedef typename Kind::Message Message;

  static JexSharedPtr* RecordOf(JexStackMessage** m) {
    return &(reinterpret_cast<Message*>(m)->*Kind::field);
  }
  static bool Serialize(JexStackMessage** m, JexString* out) {
    return Kind::write(RecordOf(m), Kind::name, nullptr, nullptr, Kind::nsContext, 1, out);
  }
  static void SetTransactionId(JexStackMessage** m, uint32_t id, JexTransaction*) {
    Kind::setTransactionId(RecordOf(m), id);
  }
  static uint32_t GetTransactionId(JexStackMessage** m) {
    typename Kind::Attrs* a =
        JexPacketAttrsOf<typename Kind::Element, typename Kind::Attrs>(RecordOf(m));
    return a == nullptr ? 0 : a->transactionId;
  }

  static inline JexStackMessage table = {.serialize = &Serialize,
                                         .setTransactionId = &SetTransactionId,
                                         .getTransactionId = &GetTransactionId};

  static JexStackMessage** Construct(Message* m, const JexSharedPtr* record) {
    m->table = &table;
    if (Kind::copy(&(m->*Kind::field), record) == nullptr)
      memset(&(m->*Kind::field), 0, sizeof(JexSharedPtr));
    return &m->table;
  }
  static void Destruct(Message* m) { Kind::destruct(&(m->*Kind::field)); }
  static const JexSharedPtr* Get(JexStackMessage** m) { return RecordOf(m); }
};

// ---------------------------------------------------------------------------
// Message operations and dispatch

template <typename Format>
struct JexPacketProtocol {
  typedef typename Format::Item Item;
  typedef JexPacketAdapter<typename Format::Request> Requests;
  typedef JexPacketAdapter<typename Format::Response> Responses;

  // The attributes of a packet (a JexSharedPtr handle), or null.
  static typename Format::PacketAttrs* AttrsOf(void* message) {
    return JexPacketAttrsOf<typename Format::PacketElement, typename Format::PacketAttrs>(
        static_cast<JexSharedPtr*>(message));
  }

  // The envelope of a remote entity: the start tag of a packet {localUri,
  // remoteUri, version} is appended to prefix, its end tag to suffix.
  static bool BuildEnvelope(JexZelkaProtocol* protocol, const JexString* localUri,
                            const JexString* remoteUri, JexString* prefix, JexString* suffix) {
    JexSharedPtr packet;
    if (Format::construct(&packet, localUri, remoteUri, Format::kVersion, protocol->allocator) ==
        nullptr)
      return false;
    JexSizeT start = JexStringGetLength(prefix);
    bool ok = Format::writeDocument(&packet, 1, prefix);
    Format::destruct(&packet);
    return ok && JexPacketSplitEnvelope(prefix, start, suffix);
  }
  static const JexXsdParticle* const* GetSchema(JexZelkaProtocol*) { return Format::schema(); }
  static void* ParsePacket(JexZelkaProtocol* protocol, const char* bytes, JexSizeT length,
                           JexProtocolStack*) {
    if (bytes == nullptr) return nullptr;
    return Format::parse(bytes, length != 0 ? length : strlen(bytes), 0, protocol->allocator);
  }
  static const char* GetSourceUri(JexZelkaProtocol*, void* message) {
    typename Format::PacketAttrs* a = AttrsOf(message);
    return a == nullptr ? nullptr : JexStringGetCStr(&a->srcUri);
  }
  // The parser's own packets are freed by it; only ParsePacket's come here.
  static void FreeMessage(JexZelkaProtocol*, void* message) {
    Format::free(static_cast<JexSharedPtr*>(message));
  }

  // The message operations, with the protocol's own processMessage (which
  // calls Dispatch).
  static constexpr JexZelkaProtocolMessageOps Ops(void (*processMessage)(JexZelkaProtocol*,
                                                                         JexRemoteEntity*, void*)) {
    return {.buildEnvelope = &BuildEnvelope,
            .getSchema = &GetSchema,
            .parsePacket = &ParsePacket,
            .getSourceUri = &GetSourceUri,
            .processMessage = processMessage,
            .freeMessage = &FreeMessage};
  }

  // Requests go to JexRemoteEntityProcessRequest and responses to
  // JexRemoteEntityProcessResponse, each in its adapter.
  static inline const JexPacketRoute routes[] = {
      {Format::kRequestKind,
       &JexPacketHandOn<Item, &Item::request, typename Requests::Message, &Requests::Construct,
                        &Requests::Destruct, &JexRemoteEntityProcessRequest>},
      {Format::kResponseKind,
       &JexPacketHandOn<Item, &Item::response, typename Responses::Message, &Responses::Construct,
                        &Responses::Destruct, &JexRemoteEntityProcessResponse>}};
  static inline const JexPacketDispatcher dispatcher = {
      Format::kVersion, &JexPacketReadChoice<Item>, routes, sizeof routes / sizeof routes[0],
      Format::log};

  // Hands each item of a received packet to the remote entity (localName:
  // the local name of the RECEIVED line); see JexPacketDispatch.
  static void Dispatch(JexRemoteEntity* remote, const char* localName, void* message) {
    JexPacketView view;
    JexPacketDispatch(&dispatcher, remote, localName,
                      JexPacketViewOf(JexPacketRecord<typename Format::PacketElement>(
                                          static_cast<JexSharedPtr*>(message)),
                                      AttrsOf(message), &view));
  }
};

#endif  // JEX_PROTOCOLSTACK_JEXPACKETPROTOCOL_H
