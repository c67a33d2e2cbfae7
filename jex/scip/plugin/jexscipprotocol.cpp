#include "jex/scip/plugin/jexscipprotocol.h"

#include <string.h>

#include "jex/protocolstack/jexpacketdispatch.h"
#include "jex/signaling/jexsignaling.h"

namespace {

JexLogCategory Log_() { return JexSignalingGetLogCategory(); }

// ---------------------------------------------------------------------------
// Message adapters

bool RequestSerialize_(JexStackMessage** m, JexString* out) {
  JexScipRequestMessage* self = reinterpret_cast<JexScipRequestMessage*>(m);
  return JexScipRequestWriteElement(&self->request, "request", nullptr, nullptr, JEX_SCIP_NAMESPACE,
                                    1, out);
}
void RequestSetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
  JexScipRequestSetTransactionId(&reinterpret_cast<JexScipRequestMessage*>(m)->request, id);
}
uint32_t RequestGetId_(JexStackMessage** m) {
  JexScipRequestElement* e =
      JexScipRecord<JexScipRequestElement>(&reinterpret_cast<JexScipRequestMessage*>(m)->request);
  JexScipRequestAttrs* a = e == nullptr ? nullptr
                                        : JexScipRecord<JexScipRequestAttrs>(&e->attributes);
  return a == nullptr ? 0 : a->transactionId;
}
bool ResponseSerialize_(JexStackMessage** m, JexString* out) {
  JexScipResponseMessage* self = reinterpret_cast<JexScipResponseMessage*>(m);
  return JexScipResponseWriteElement(&self->response, "response", nullptr, nullptr,
                                     JEX_SCIP_NAMESPACE, 1, out);
}
void ResponseSetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
  JexScipResponseSetTransactionId(&reinterpret_cast<JexScipResponseMessage*>(m)->response, id);
}
uint32_t ResponseGetId_(JexStackMessage** m) {
  JexScipResponseElement* e = JexScipRecord<JexScipResponseElement>(
      &reinterpret_cast<JexScipResponseMessage*>(m)->response);
  JexScipResponseAttrs* a = e == nullptr ? nullptr
                                         : JexScipRecord<JexScipResponseAttrs>(&e->attributes);
  return a == nullptr ? 0 : a->transactionId;
}

JexStackMessage g_requestTable = {.serialize = &RequestSerialize_,
                                  .setTransactionId = &RequestSetId_,
                                  .getTransactionId = &RequestGetId_};
JexStackMessage g_responseTable = {.serialize = &ResponseSerialize_,
                                   .setTransactionId = &ResponseSetId_,
                                   .getTransactionId = &ResponseGetId_};

// ---------------------------------------------------------------------------
// Message operations

bool BuildEnvelope_(JexZelkaProtocol* protocol, const JexString* localUri,
                    const JexString* remoteUri, JexString* prefix, JexString* suffix) {
  JexScipPacket packet;
  if (JexScipPacketConstruct(&packet, localUri, remoteUri, JEX_SCIP_PACKET_VERSION,
                             protocol->allocator) == nullptr)
    return false;
  JexSizeT start = JexStringGetLength(prefix);
  bool ok = JexScipPacketWriteDocument(&packet, 1, prefix);
  JexScipPacketDestruct(&packet);
  if (!ok) return false;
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

const JexXsdParticle* const* GetSchema_(JexZelkaProtocol*) { return JexScipGetRootElement(); }

void* ParsePacket_(JexZelkaProtocol* protocol, const char* bytes, JexSizeT length,
                   JexProtocolStack*) {
  if (bytes == nullptr) return nullptr;
  return JexScipPacketParse(bytes, length != 0 ? length : strlen(bytes), 0, protocol->allocator);
}

JexScipPacketAttrs* PacketAttrs_(void* message) {
  JexScipPacketElement* e =
      JexScipRecord<JexScipPacketElement>(static_cast<JexScipPacket*>(message));
  return e == nullptr ? nullptr : JexScipRecord<JexScipPacketAttrs>(&e->attributes);
}

const char* GetSourceUri_(JexZelkaProtocol*, void* message) {
  JexScipPacketAttrs* a = PacketAttrs_(message);
  return a == nullptr ? nullptr : JexStringGetCStr(&a->srcUri);
}

void FreeMessage_(JexZelkaProtocol*, void* message) {
  // The parser's own packets are freed by it; only ParsePacket's come here.
  JexScipPacketDelete(static_cast<JexScipPacket*>(message));
}

const JexZelkaProtocolMessageOps kOps = {.buildEnvelope = &BuildEnvelope_,
                                         .getSchema = &GetSchema_,
                                         .parsePacket = &ParsePacket_,
                                         .getSourceUri = &GetSourceUri_,
                                         .processMessage = &JexScipProtocolProcessMessage,
                                         .freeMessage = &FreeMessage_};

// ---------------------------------------------------------------------------
// Packet dispatch

typedef JexScipPacketChoiceRecord Item_;
const JexPacketRoute kRoutes[] = {
    {JEX_SCIPPACKETCHOICEKIND_Request,
     &JexPacketHandOn<Item_, &Item_::request, JexScipRequestMessage,
                      &JexScipRequestMessageConstruct, &JexScipRequestMessageDestruct,
                      &JexRemoteEntityProcessRequest>},
    {JEX_SCIPPACKETCHOICEKIND_Response,
     &JexPacketHandOn<Item_, &Item_::response, JexScipResponseMessage,
                      &JexScipResponseMessageConstruct, &JexScipResponseMessageDestruct,
                      &JexRemoteEntityProcessResponse>}};
const JexPacketDispatcher kDispatcher = {JEX_SCIP_PACKET_VERSION, &JexPacketReadChoice<Item_>,
                                         kRoutes, sizeof kRoutes / sizeof kRoutes[0], &Log_};

const char* const kKindNames[] = {"none",          "sessionInitiate", "sessionAnswer",
                                  "sessionAccept", "sessionReject",   "sessionTerminate",
                                  "sessionUpdate", "register",        "unregister",
                                  "terminate",     "subscribe",       "unsubscribe",
                                  "notify",        "genericCommand"};

}  // namespace

JexZelkaProtocol* JexScipProtocolConstruct(JexZelkaProtocol* protocol, JexAllocator* allocator) {
  return JexZelkaProtocolConstruct(protocol, &kOps, allocator);
}

void JexScipProtocolProcessMessage(JexZelkaProtocol*, JexRemoteEntity* remote, void* message) {
  JexPacketView view;
  JexPacketDispatch(
      &kDispatcher, remote, remote->localName,
      JexPacketViewOf(JexScipRecord<JexScipPacketElement>(static_cast<JexScipPacket*>(message)),
                      PacketAttrs_(message), &view));
}

// The adapters share the record: a bytewise copy of the handle without a
// count of its own is enough while the caller's handle lives, but setting
// the transaction id copies on write, so each adapter holds a counted copy.
JexStackMessage** JexScipRequestMessageConstruct(JexScipRequestMessage* m,
                                                 const JexScipRequest* request) {
  m->table = &g_requestTable;
  if (JexScipRequestConstructCopy(&m->request, request) == nullptr)
    memset(&m->request, 0, sizeof m->request);
  return &m->table;
}
void JexScipRequestMessageDestruct(JexScipRequestMessage* m) {
  JexScipRequestDestruct(&m->request);
}
JexStackMessage** JexScipResponseMessageConstruct(JexScipResponseMessage* m,
                                                  const JexScipResponse* response) {
  m->table = &g_responseTable;
  if (JexScipResponseConstructCopy(&m->response, response) == nullptr)
    memset(&m->response, 0, sizeof m->response);
  return &m->table;
}
void JexScipResponseMessageDestruct(JexScipResponseMessage* m) {
  JexScipResponseDestruct(&m->response);
}
const JexScipRequest* JexScipRequestMessageGet(JexStackMessage** m) {
  return &reinterpret_cast<JexScipRequestMessage*>(m)->request;
}
const JexScipResponse* JexScipResponseMessageGet(JexStackMessage** m) {
  return &reinterpret_cast<JexScipResponseMessage*>(m)->response;
}

// ---------------------------------------------------------------------------
// Views

const JexSharedPtr* JexScipRequestGetCommands(const JexScipRequest* request) {
  JexScipRequestElement* e = JexScipRecord<JexScipRequestElement>(request);
  JexScipRequestContent* c = e == nullptr ? nullptr
                                          : JexScipRecord<JexScipRequestContent>(&e->content);
  return c == nullptr ? nullptr : &c->commands;
}
JexScipCommandsContent* JexScipCommandsGetContent(const JexSharedPtr* commands) {
  JexScipCommandsElement* e = JexScipRecord<JexScipCommandsElement>(commands);
  return e == nullptr ? nullptr : JexScipRecord<JexScipCommandsContent>(&e->content);
}
JexScipCommandsAttrs* JexScipCommandsGetAttrs(const JexSharedPtr* commands) {
  JexScipCommandsElement* e = JexScipRecord<JexScipCommandsElement>(commands);
  return e == nullptr ? nullptr : JexScipRecord<JexScipCommandsAttrs>(&e->attributes);
}
const JexSharedPtr* JexScipResponseGetReplies(const JexScipResponse* response) {
  JexScipResponseElement* e = JexScipRecord<JexScipResponseElement>(response);
  JexScipResponseContent* c = e == nullptr ? nullptr
                                           : JexScipRecord<JexScipResponseContent>(&e->content);
  return c == nullptr ? nullptr : &c->replies;
}
JexScipRepliesContent* JexScipRepliesGetContent(const JexSharedPtr* replies) {
  JexScipRepliesElement* e = JexScipRecord<JexScipRepliesElement>(replies);
  return e == nullptr ? nullptr : JexScipRecord<JexScipRepliesContent>(&e->content);
}
JexScipRepliesAttrs* JexScipRepliesGetAttrs(const JexSharedPtr* replies) {
  JexScipRepliesElement* e = JexScipRecord<JexScipRepliesElement>(replies);
  return e == nullptr ? nullptr : JexScipRecord<JexScipRepliesAttrs>(&e->attributes);
}
const JexVector<JexSharedPtr>* JexScipRepliesGetReplyList(const JexSharedPtr* replies) {
  JexScipRepliesContent* c = JexScipRepliesGetContent(replies);
  if (c == nullptr || (c->presence & JEX_SCIPREPLIESCONTENT_CHOICE) == 0) return nullptr;
  JexScipRepliesChoiceRecord* choice = JexScipRecord<JexScipRepliesChoiceRecord>(&c->choice);
  if (choice == nullptr || choice->kind != JEX_SCIPREPLIESCHOICEKIND_Reply) return nullptr;
  return &choice->reply;
}

namespace {
JexScipCommandContent* CommandContent_(const JexSharedPtr* command) {
  JexScipCommandElement* e = JexScipRecord<JexScipCommandElement>(command);
  return e == nullptr ? nullptr : JexScipRecord<JexScipCommandContent>(&e->content);
}
JexScipReplyElement* ReplyElement_(const JexSharedPtr* reply) {
  return JexScipRecord<JexScipReplyElement>(reply);
}
JexScipReplyContent* ReplyContent_(const JexSharedPtr* reply) {
  JexScipReplyElement* e = ReplyElement_(reply);
  return e == nullptr ? nullptr : JexScipRecord<JexScipReplyContent>(&e->content);
}
}  // namespace

uint32_t JexScipCommandGetKind(const JexSharedPtr* command) {
  JexScipCommandContent* c = CommandContent_(command);
  if (c == nullptr || (c->presence & JEX_SCIPCOMMANDCONTENT_CHOICE) == 0) return 0;
  JexScipCommandChoiceRecord* choice = JexScipRecord<JexScipCommandChoiceRecord>(&c->choice);
  return choice == nullptr ? 0 : choice->kind;
}
const JexSharedPtr* JexScipCommandGetBody(const JexSharedPtr* command) {
  JexScipCommandContent* c = CommandContent_(command);
  if (c == nullptr || (c->presence & JEX_SCIPCOMMANDCONTENT_CHOICE) == 0) return nullptr;
  JexScipCommandChoiceRecord* choice = JexScipRecord<JexScipCommandChoiceRecord>(&c->choice);
  if (choice == nullptr || choice->kind == JEX_SCIPCOMMANDCHOICEKIND_None ||
      choice->kind == JEX_SCIPCOMMANDCHOICEKIND_Unparsed)
    return nullptr;
  return &choice->sessionInitiate;  // every alternative is a handle at the same place
}
const JexSharedPtr* JexScipCommandGetHeader(const JexSharedPtr* command) {
  JexScipCommandContent* c = CommandContent_(command);
  return c == nullptr ? nullptr : &c->headerInfo;
}
const JexSharedPtr* JexScipReplyGetHeader(const JexSharedPtr* reply) {
  JexScipReplyContent* c = ReplyContent_(reply);
  return c == nullptr ? nullptr : &c->headerInfo;
}
uint32_t JexScipReplyGetResult(const JexSharedPtr* reply) {
  JexScipReplyElement* e = ReplyElement_(reply);
  JexScipReplyAttrs* a = e == nullptr ? nullptr : JexScipRecord<JexScipReplyAttrs>(&e->attributes);
  return a == nullptr ? 0 : a->result;
}
uint32_t JexScipReplyGetKind(const JexSharedPtr* reply) {
  JexScipReplyContent* c = ReplyContent_(reply);
  if (c == nullptr || (c->presence & JEX_SCIPREPLYCONTENT_CHOICE) == 0) return 0;
  JexScipReplyChoiceRecord* choice = JexScipRecord<JexScipReplyChoiceRecord>(&c->choice);
  return choice == nullptr ? 0 : choice->kind;
}
const JexSharedPtr* JexScipReplyGetBody(const JexSharedPtr* reply) {
  JexScipReplyContent* c = ReplyContent_(reply);
  if (c == nullptr || (c->presence & JEX_SCIPREPLYCONTENT_CHOICE) == 0) return nullptr;
  JexScipReplyChoiceRecord* choice = JexScipRecord<JexScipReplyChoiceRecord>(&c->choice);
  if (choice == nullptr || choice->kind == JEX_SCIPREPLYCHOICEKIND_None) return nullptr;
  return &choice->sessionUpdateAck;
}

bool JexScipHeaderGetDialogIds(const JexSharedPtr* header, uint32_t* local, uint32_t* remote,
                               bool* hasRemote) {
  JexProtocolHeaderInfoElement* e = JexScipRecord<JexProtocolHeaderInfoElement>(header);
  JexProtocolHeaderInfoContent* c =
      e == nullptr ? nullptr : JexScipRecord<JexProtocolHeaderInfoContent>(&e->content);
  JexProtocolDialogIdElement* d =
      c == nullptr ? nullptr : JexScipRecord<JexProtocolDialogIdElement>(&c->dialogId);
  JexProtocolDialogIdContent* ids =
      d == nullptr ? nullptr : JexScipRecord<JexProtocolDialogIdContent>(&d->content);
  if (ids == nullptr) return false;
  *local = ids->local;
  *hasRemote = (ids->presence & JEX_PROTOCOLDIALOGIDCONTENT_REMOTE) != 0;
  *remote = *hasRemote ? ids->remote : 0;
  return true;
}

JexSharedPtr* JexScipHeaderConstruct(JexSharedPtr* header, uint32_t local, uint32_t remote,
                                     bool withRemote, JexAllocator* allocator) {
  JexProtocolDialogId id;
  if (JexProtocolDialogIdConstruct(&id, local, allocator) == nullptr) return nullptr;
  bool ok = !withRemote || JexProtocolDialogIdSetRemote(&id, remote) != nullptr;
  if (ok) ok = JexProtocolHeaderInfoConstructDefault(header, allocator) != nullptr;
  if (ok && JexProtocolHeaderInfoSetDialogId(header, &id) == nullptr) {
    JexProtocolHeaderInfoDestruct(header);
    ok = false;
  }
  JexProtocolDialogIdDestruct(&id);
  return ok ? header : nullptr;
}

JexSharedPtr* JexScipCommandConstructFrom(JexSharedPtr* command, const JexSharedPtr* header,
                                          uint32_t kind, const JexSharedPtr* body,
                                          JexAllocator* allocator) {
  JexScipCommandChoice choice;
  JexScipCommandChoice* made = nullptr;
  switch (kind) {
#define KIND_(K, F)                                                    \
  case JEX_SCIPCOMMANDCHOICEKIND_##K:                                  \
    made = JexScipCommandChoiceConstruct##F(&choice, body, allocator); \
    break;
    KIND_(SessionInitiate, SessionInitiate)
    KIND_(SessionAnswer, SessionAnswer)
    KIND_(SessionAccept, SessionAccept)
    KIND_(SessionReject, SessionReject)
    KIND_(SessionTerminate, SessionTerminate)
    KIND_(SessionUpdate, SessionUpdate)
    KIND_(Register, Register)
    KIND_(Unregister, Unregister)
    KIND_(Terminate, Terminate)
    KIND_(Subscribe, Subscribe)
    KIND_(Unsubscribe, Unsubscribe)
    KIND_(Notify, Notify)
    KIND_(GenericCommand, GenericCommand)
#undef KIND_
    default:
      return nullptr;
  }
  if (made == nullptr) return nullptr;
  bool ok = JexScipCommandConstructDefault(command, allocator) != nullptr;
  if (ok && (JexScipCommandSetHeaderInfo(command, header) == nullptr ||
             JexScipCommandSetChoice(command, &choice) == nullptr)) {
    JexScipCommandDestruct(command);
    ok = false;
  }
  JexScipCommandChoiceDestruct(&choice);
  return ok ? command : nullptr;
}

const char* JexScipCommandKindGetName(uint32_t kind) {
  return kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind] : "unparsed";
}
