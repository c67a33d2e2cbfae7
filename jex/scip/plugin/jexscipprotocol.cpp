#include "jex/scip/plugin/jexscipprotocol.h"

#include "jex/protocolstack/jexpacketprotocol.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// ---------------------------------------------------------------------------
// The SCIP packet format

struct Request_ {
  typedef JexScipRequestMessage Message;
  typedef JexScipRequestElement Element;
  typedef JexScipRequestAttrs Attrs;
  static constexpr JexSharedPtr Message::*field = &Message::request;
  static constexpr const char* name = "request";
  static constexpr const char* nsContext = JEX_SCIP_NAMESPACE;
  static constexpr auto write = &JexScipRequestWriteElement;
  static constexpr auto setTransactionId = &JexScipRequestSetTransactionId;
  static constexpr auto copy = &JexScipRequestConstructCopy;
  static constexpr auto destruct = &JexScipRequestDestruct;
};
struct Response_ {
  typedef JexScipResponseMessage Message;
  typedef JexScipResponseElement Element;
  typedef JexScipResponseAttrs Attrs;
  static constexpr JexSharedPtr Message::*field = &Message::response;
  static constexpr const char* name = "response";
  static constexpr const char* nsContext = JEX_SCIP_NAMESPACE;
  static constexpr auto write = &JexScipResponseWriteElement;
  static constexpr auto setTransactionId = &JexScipResponseSetTransactionId;
  static constexpr auto copy = &JexScipResponseConstructCopy;
  static constexpr auto destruct = &JexScipResponseDestruct;
};
struct Format_ {
  typedef JexScipPacketElement PacketElement;
  typedef JexScipPacketAttrs PacketAttrs;
  typedef JexScipPacketChoiceRecord Item;
  typedef Request_ Request;
  typedef Response_ Response;
  static constexpr uint32_t kVersion = JEX_SCIP_PACKET_VERSION;
  static constexpr uint32_t kRequestKind = JEX_SCIPPACKETCHOICEKIND_Request;
  static constexpr uint32_t kResponseKind = JEX_SCIPPACKETCHOICEKIND_Response;
  static constexpr JexScipPacket* (*construct)(JexScipPacket*, const JexString*, const JexString*,
                                               uint32_t, JexAllocator*) = &JexScipPacketConstruct;
  static constexpr auto destruct = &JexScipPacketDestruct;
  static constexpr auto writeDocument = &JexScipPacketWriteDocument;
  static constexpr auto parse = &JexScipPacketParse;
  static constexpr auto free = &JexScipPacketDelete;
  static constexpr auto schema = &JexScipGetRootElement;
  static constexpr auto log = &JexSignalingGetLogCategory;
};
typedef JexPacketProtocol<Format_> Protocol_;

const JexZelkaProtocolMessageOps kOps = Protocol_::Ops(&JexScipProtocolProcessMessage);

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
  Protocol_::Dispatch(remote, remote->localName, message);
}

JexStackMessage** JexScipRequestMessageConstruct(JexScipRequestMessage* m,
                                                 const JexScipRequest* request) {
  return Protocol_::Requests::Construct(m, request);
}
void JexScipRequestMessageDestruct(JexScipRequestMessage* m) { Protocol_::Requests::Destruct(m); }
JexStackMessage** JexScipResponseMessageConstruct(JexScipResponseMessage* m,
                                                  const JexScipResponse* response) {
  return Protocol_::Responses::Construct(m, response);
}
void JexScipResponseMessageDestruct(JexScipResponseMessage* m) {
  Protocol_::Responses::Destruct(m);
}
const JexScipRequest* JexScipRequestMessageGet(JexStackMessage** m) {
  return Protocol_::Requests::Get(m);
}
const JexScipResponse* JexScipResponseMessageGet(JexStackMessage** m) {
  return Protocol_::Responses::Get(m);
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
