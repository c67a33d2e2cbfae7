#include "jex/cmcp/plugin/jexcmcpprotocol.h"

#include <string.h>

#include "jex/protocolstack/jexpacketdispatch.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/signaling/jexsignaling.h"

namespace {

JexLogCategory Log_() { return JexSignalingGetLogCategory(); }

// ---------------------------------------------------------------------------
// Message adapters

bool RequestSerialize_(JexStackMessage** m, JexString* out) {
  return JexCmcpRequestWrite(&reinterpret_cast<JexCmcpRequestMessage*>(m)->request, "request",
                             nullptr, nullptr, 1, out);
}
void RequestSetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
  JexCmcpRequestSetTransactionId(&reinterpret_cast<JexCmcpRequestMessage*>(m)->request, id);
}
uint32_t RequestGetId_(JexStackMessage** m) {
  JexCmcpRequestAttrs* a = JexCmcpBodyAttrs<JexCmcpRequestAttrs>(
      &reinterpret_cast<JexCmcpRequestMessage*>(m)->request);
  return a == nullptr ? 0 : a->transactionId;
}
bool ResponseSerialize_(JexStackMessage** m, JexString* out) {
  return JexCmcpResponseWrite(&reinterpret_cast<JexCmcpResponseMessage*>(m)->response,
                              "response", nullptr, nullptr, 1, out);
}
void ResponseSetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
  JexCmcpResponseSetTransactionId(&reinterpret_cast<JexCmcpResponseMessage*>(m)->response, id);
}
uint32_t ResponseGetId_(JexStackMessage** m) {
  JexCmcpResponseAttrs* a = JexCmcpBodyAttrs<JexCmcpResponseAttrs>(
      &reinterpret_cast<JexCmcpResponseMessage*>(m)->response);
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
  JexCmcpPacket packet;
  if (JexCmcpPacketConstruct(&packet, localUri, remoteUri, JEX_CMCP_PACKET_VERSION,
                             protocol->allocator) == nullptr)
    return false;
  JexSizeT start = JexStringGetLength(prefix);
  bool ok = JexCmcpPacketDocumentConvC2Xml(&packet, 1, prefix);
  JexCmcpPacketDestruct(&packet);
  if (!ok) return false;
  // The end tag starts at the last "<": it becomes the suffix.
  const char* text = JexStringGetCStr(prefix);
  JexSizeT length = JexStringGetLength(prefix);
  JexSizeT last = length;
  while (last > start && text[last - 1] != '<') --last;
  if (last == start) return false;
  --last;
  if (JexStringAppendCStrLen(suffix, text + last, length - last) == nullptr) return false;
  JexStringErase(prefix, last, length - last);
  return true;
}

const JexXsdParticle* const* GetSchema_(JexZelkaProtocol*) { return JexCmcpGetRootElement(); }

void* ParsePacket_(JexZelkaProtocol* protocol, const char* bytes, JexSizeT length,
                   JexProtocolStack*) {
  if (bytes == nullptr) return nullptr;
  return JexCmcpPacketParseText(bytes, length != 0 ? length : strlen(bytes), 0,
                                protocol->allocator);
}

JexCmcpPacketAttrs* PacketAttrs_(void* message) {
  JexCmcpPacketElement* e =
      JexCmcpRecord<JexCmcpPacketElement>(static_cast<JexCmcpPacket*>(message));
  return e == nullptr ? nullptr : JexCmcpRecord<JexCmcpPacketAttrs>(&e->attributes);
}

const char* GetSourceUri_(JexZelkaProtocol*, void* message) {
  JexCmcpPacketAttrs* a = PacketAttrs_(message);
  return a == nullptr ? nullptr : JexStringGetCStr(&a->srcUri);
}

void FreeMessage_(JexZelkaProtocol*, void* message) {
  JexCmcpPacketDelete(static_cast<JexCmcpPacket*>(message));
}

const JexZelkaProtocolMessageOps kOps = {.buildEnvelope = &BuildEnvelope_,
                                         .getSchema = &GetSchema_,
                                         .parsePacket = &ParsePacket_,
                                         .getSourceUri = &GetSourceUri_,
                                         .processMessage = &JexCmcpProtocolProcessMessage,
                                         .freeMessage = &FreeMessage_};

JexCmcpCommandContent* CommandContent_(const JexSharedPtr* command) {
  return JexCmcpBodyContent<JexCmcpCommandContent>(command);
}
JexCmcpReplyContent* ReplyContent_(const JexSharedPtr* reply) {
  return JexCmcpBodyContent<JexCmcpReplyContent>(reply);
}

// ---------------------------------------------------------------------------
// Packet dispatch

typedef JexCmcpPacketChoiceRecord Item_;
const JexPacketRoute kRoutes[] = {
    {JEX_CMCPPACKETCHOICEKIND_Request,
     &JexPacketHandOn<Item_, &Item_::request, JexCmcpRequestMessage,
                      &JexCmcpRequestMessageConstruct, &JexCmcpRequestMessageDestruct,
                      &JexRemoteEntityProcessRequest>},
    {JEX_CMCPPACKETCHOICEKIND_Response,
     &JexPacketHandOn<Item_, &Item_::response, JexCmcpResponseMessage,
                      &JexCmcpResponseMessageConstruct, &JexCmcpResponseMessageDestruct,
                      &JexRemoteEntityProcessResponse>}};
const JexPacketDispatcher kDispatcher = {JEX_CMCP_PACKET_VERSION, &JexPacketReadChoice<Item_>,
                                         kRoutes, sizeof kRoutes / sizeof kRoutes[0], &Log_};

}  // namespace

JexCmcpProtocol* JexCmcpProtocolConstruct(JexCmcpProtocol* protocol, JexAllocator* allocator) {
  JexZelkaProtocolConstruct(&protocol->zelka, &kOps, allocator);
  protocol->allocator = allocator;
  return protocol;
}

void JexCmcpProtocolProcessMessage(JexZelkaProtocol*, JexRemoteEntity* remote, void* message) {
  JexPacketView view;
  JexPacketDispatch(
      &kDispatcher, remote, JexStringGetCStr(&remote->localUri),
      JexPacketViewOf(JexCmcpRecord<JexCmcpPacketElement>(static_cast<JexCmcpPacket*>(message)),
                      PacketAttrs_(message), &view));
}

JexStackMessage** JexCmcpRequestMessageConstruct(JexCmcpRequestMessage* m,
                                                 const JexCmcpRequest* request) {
  m->table = &g_requestTable;
  if (JexCmcpRequestConstructCopy(&m->request, request) == nullptr)
    memset(&m->request, 0, sizeof m->request);
  return &m->table;
}
void JexCmcpRequestMessageDestruct(JexCmcpRequestMessage* m) {
  JexCmcpRequestDestruct(&m->request);
}
JexStackMessage** JexCmcpResponseMessageConstruct(JexCmcpResponseMessage* m,
                                                  const JexCmcpResponse* response) {
  m->table = &g_responseTable;
  if (JexCmcpResponseConstructCopy(&m->response, response) == nullptr)
    memset(&m->response, 0, sizeof m->response);
  return &m->table;
}
void JexCmcpResponseMessageDestruct(JexCmcpResponseMessage* m) {
  JexCmcpResponseDestruct(&m->response);
}
const JexCmcpRequest* JexCmcpRequestMessageGet(JexStackMessage** m) {
  return &reinterpret_cast<JexCmcpRequestMessage*>(m)->request;
}
const JexCmcpResponse* JexCmcpResponseMessageGet(JexStackMessage** m) {
  return &reinterpret_cast<JexCmcpResponseMessage*>(m)->response;
}

// ---------------------------------------------------------------------------
// Views

const JexSharedPtr* JexCmcpRequestGetCommands(const JexCmcpRequest* request) {
  JexCmcpRequestContent* c = JexCmcpBodyContent<JexCmcpRequestContent>(request);
  return c == nullptr ? nullptr : &c->commands;
}
const JexSharedPtr* JexCmcpResponseGetReplies(const JexCmcpResponse* response) {
  JexCmcpResponseContent* c = JexCmcpBodyContent<JexCmcpResponseContent>(response);
  return c == nullptr ? nullptr : &c->replies;
}
JexCmcpCommandsContent* JexCmcpCommandsGetContent(const JexSharedPtr* commands) {
  return JexCmcpBodyContent<JexCmcpCommandsContent>(commands);
}
JexCmcpCommandsAttrs* JexCmcpCommandsGetAttrs(const JexSharedPtr* commands) {
  return JexCmcpBodyAttrs<JexCmcpCommandsAttrs>(commands);
}
JexCmcpRepliesContent* JexCmcpRepliesGetContent(const JexSharedPtr* replies) {
  return JexCmcpBodyContent<JexCmcpRepliesContent>(replies);
}
JexCmcpRepliesAttrs* JexCmcpRepliesGetAttrs(const JexSharedPtr* replies) {
  return JexCmcpBodyAttrs<JexCmcpRepliesAttrs>(replies);
}

namespace {
JexCmcpRepliesChoiceRecord* RepliesChoice_(const JexSharedPtr* replies) {
  JexCmcpRepliesContent* c = JexCmcpRepliesGetContent(replies);
  if (c == nullptr || (c->presence & JEX_CMCPREPLIESCONTENT_CHOICE) == 0) return nullptr;
  return JexCmcpRecord<JexCmcpRepliesChoiceRecord>(&c->choice);
}
}  // namespace

const JexVector<JexSharedPtr>* JexCmcpRepliesGetReplyList(const JexSharedPtr* replies) {
  JexCmcpRepliesChoiceRecord* choice = RepliesChoice_(replies);
  if (choice == nullptr || choice->kind != JEX_CMCPREPLIESCHOICEKIND_Reply) return nullptr;
  return &choice->reply;
}

bool JexCmcpRepliesGetMismatchVersion(const JexSharedPtr* replies, uint32_t* version) {
  JexCmcpRepliesChoiceRecord* choice = RepliesChoice_(replies);
  if (choice == nullptr || choice->kind != JEX_CMCPREPLIESCHOICEKIND_VersionMismatch)
    return false;
  JexProtocolVersionMismatchAttributes* a =
      JexCmcpBodyAttrs<JexProtocolVersionMismatchAttributes>(&choice->versionMismatch);
  *version = a == nullptr ? 0 : a->currentVersion;
  return true;
}

uint32_t JexCmcpCommandGetKind(const JexSharedPtr* command) {
  JexCmcpCommandContent* c = CommandContent_(command);
  if (c == nullptr || (c->presence & JEX_CMCPCOMMANDCONTENT_CHOICE) == 0) return 0;
  JexCmcpCommandChoiceRecord* choice = JexCmcpRecord<JexCmcpCommandChoiceRecord>(&c->choice);
  return choice == nullptr ? 0 : choice->kind;
}
const JexSharedPtr* JexCmcpCommandGetBody(const JexSharedPtr* command) {
  JexCmcpCommandContent* c = CommandContent_(command);
  if (c == nullptr || (c->presence & JEX_CMCPCOMMANDCONTENT_CHOICE) == 0) return nullptr;
  JexCmcpCommandChoiceRecord* choice = JexCmcpRecord<JexCmcpCommandChoiceRecord>(&c->choice);
  if (choice == nullptr || choice->kind == JEX_CMCPCOMMANDCHOICEKIND_None ||
      choice->kind == JEX_CMCPCOMMANDCHOICEKIND_Unparsed)
    return nullptr;
  return &choice->conferenceCreate;  // every alternative is a handle at the same place
}
const JexSharedPtr* JexCmcpCommandGetHeader(const JexSharedPtr* command) {
  JexCmcpCommandContent* c = CommandContent_(command);
  return c == nullptr ? nullptr : &c->headerInfo;
}
const JexSharedPtr* JexCmcpReplyGetHeader(const JexSharedPtr* reply) {
  JexCmcpReplyContent* c = ReplyContent_(reply);
  return c == nullptr ? nullptr : &c->headerInfo;
}
uint32_t JexCmcpReplyGetResult(const JexSharedPtr* reply) {
  JexCmcpReplyAttrs* a = JexCmcpBodyAttrs<JexCmcpReplyAttrs>(reply);
  return a == nullptr ? 0 : a->result;
}

JexSharedPtr* JexCmcpCommandConstructFrom(JexSharedPtr* command, const JexSharedPtr* header,
                                          uint32_t kind, const JexSharedPtr* body,
                                          JexAllocator* allocator) {
  JexCmcpCommandChoice choice;
  JexCmcpCommandChoice* made = nullptr;
  switch (kind) {
#define KIND_(K)                                                       \
  case JEX_CMCPCOMMANDCHOICEKIND_##K:                                  \
    made = JexCmcpCommandChoiceConstruct##K(&choice, body, allocator); \
    break;
    KIND_(ConferenceCreate)
    KIND_(ConferenceModify)
    KIND_(ConferenceDestroy)
    KIND_(Mesh)
    KIND_(Unmesh)
    KIND_(Meshed)
    KIND_(Unmeshed)
    KIND_(AddUsers)
    KIND_(Joined)
    KIND_(Left)
    KIND_(ConferenceJoin)
    KIND_(ConferenceAccept)
    KIND_(ConferenceReject)
    KIND_(ConferenceLeave)
    KIND_(ConferenceUpdate)
    KIND_(ConferenceShow)
    KIND_(ConferenceShowSelected)
    KIND_(Subscribe)
    KIND_(Unsubscribe)
    KIND_(Notify)
    KIND_(GenericCommand)
#undef KIND_
    default:
      return nullptr;
  }
  if (made == nullptr) return nullptr;
  bool ok = JexCmcpCommandConstructDefault(command, allocator) != nullptr;
  if (ok && (JexCmcpCommandSetHeaderInfo(command, header) == nullptr ||
             JexCmcpCommandSetChoice(command, &choice) == nullptr)) {
    JexCmcpCommandDestruct(command);
    ok = false;
  }
  JexCmcpCommandChoiceDestruct(&choice);
  return ok ? command : nullptr;
}

JexSharedPtr* JexCmcpReplyConstructFrom(JexSharedPtr* reply, const JexSharedPtr* header,
                                        uint32_t result, JexAllocator* allocator) {
  return JexCmcpReplyConstruct(reply, header, result, allocator);
}

JexSharedPtr* JexCmcpEmptyBodyConstruct(JexSharedPtr* body, uint32_t kind,
                                        JexAllocator* allocator) {
  switch (kind) {
    case JEX_CMCPCOMMANDCHOICEKIND_ConferenceAccept:
      return JexCmcpConferenceAcceptConstructDefault(body, allocator);
    case JEX_CMCPCOMMANDCHOICEKIND_ConferenceReject:
      return JexCmcpConferenceRejectConstructDefault(body, allocator);
    case JEX_CMCPCOMMANDCHOICEKIND_ConferenceUpdate:
      return JexCmcpConferenceUpdateConstructDefault(body, allocator);
    default:
      return nullptr;
  }
}

JexSharedPtr* JexCmcpGenericCommandBuild(JexSharedPtr* body, const char* source,
                                         const char* destination, const char* protocol,
                                         const char* content, JexAllocator* allocator) {
  if (JexCmcpGenericCommandConstruct(body, allocator) == nullptr) return nullptr;
  bool ok = JexCmcpGenericCommandSetProtocolCStr(body, protocol != nullptr ? protocol : "") !=
                nullptr &&
            JexCmcpGenericCommandSetContentCStr(body, content != nullptr ? content : "") != nullptr;
  if (ok && source != nullptr) ok = JexCmcpGenericCommandSetSourceCStr(body, source) != nullptr;
  if (ok && destination != nullptr)
    ok = JexCmcpGenericCommandSetDestinationCStr(body, destination) != nullptr;
  if (!ok) {
    JexCmcpGenericCommandDestruct(body);
    return nullptr;
  }
  return body;
}

JexSharedPtr* JexCmcpConferenceLeaveBuild(JexSharedPtr* body, const char* conference,
                                          uint32_t reason, JexAllocator* allocator) {
  if (JexCmcpConferenceLeaveConstruct(body, allocator) == nullptr) return nullptr;
  bool ok = JexCmcpConferenceLeaveSetConferenceCStr(body, conference) != nullptr;
  if (ok && reason != 0) ok = JexCmcpConferenceLeaveSetReason(body, reason) != nullptr;
  if (!ok) {
    JexCmcpConferenceLeaveDestruct(body);
    return nullptr;
  }
  return body;
}

// ---------------------------------------------------------------------------
// The dialog

namespace {

// A command in flight; it holds a reference on the dialog's owner.
struct SendContext_ {
  JexCmcpDialog* dialog;
  JexCmcpDialogReplyFunc onReply;
  void* context;
};

void RelayReply_(JexCmcpConnection*, const JexCmcpReplies* replies, JexTransaction* transaction,
                 bool timedOut, void* data) {
  SendContext_* context = static_cast<SendContext_*>(data);
  JexCmcpDialog* d = context->dialog;
  if (replies != nullptr) {
    const JexVector<JexSharedPtr>* list = JexCmcpRepliesGetReplyList(replies);
    if (list != nullptr && list->begin != list->end && context->onReply != nullptr)
      context->onReply(d, list->begin, transaction, false, context->context);
  } else if (context->onReply != nullptr) {
    context->onReply(d, nullptr, transaction, timedOut, context->context);
  }
  JexRefCount* owner = d->owner;
  JexAllocatorDeallocate(d->allocator, context, sizeof *context);
  JexRefCountRelease(owner);
}

bool OpensDialog_(uint32_t kind) {
  return kind == JEX_CMCPCOMMANDCHOICEKIND_ConferenceCreate ||
         kind == JEX_CMCPCOMMANDCHOICEKIND_ConferenceJoin ||
         kind == JEX_CMCPCOMMANDCHOICEKIND_Subscribe;
}

}  // namespace

JexCmcpDialog* JexCmcpDialogConstruct(JexCmcpDialog* d, const char* name, uint32_t localId,
                                      JexRefCount* owner, JexCmcpConnection* connection,
                                      JexCmcpManager* manager, JexCmcpCommandHandler handler,
                                      JexAllocator* allocator) {
  if (JexStringConstructCStr(&d->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  d->localId = localId;
  d->remoteId = 0;
  d->owner = owner;
  d->connection = connection;
  JexCmcpConnectionAddRef(connection);
  d->manager = manager;
  d->handler = handler;
  d->allocator = allocator;
  return d;
}

void JexCmcpDialogDestruct(JexCmcpDialog* d) {
  JexCmcpConnectionRelease(d->connection);
  JexStringDestruct(&d->name);
}

uint32_t JexCmcpDialogGetRemoteId(const JexCmcpDialog* d) {
  return __atomic_load_n(&d->remoteId, __ATOMIC_ACQUIRE);
}

void JexCmcpDialogSetRemoteId(JexCmcpDialog* d, uint32_t id) {
  __atomic_store_n(&d->remoteId, id, __ATOMIC_RELEASE);
}

bool JexCmcpDialogMatchRemoteId(JexCmcpDialog* d, uint32_t id) {
  uint32_t expected = 0;
  if (__atomic_compare_exchange_n(&d->remoteId, &expected, id, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return true;
  return expected == id;
}

bool JexCmcpDialogSendCommand(JexCmcpDialog* d, uint32_t kind, const JexSharedPtr* body,
                              JexCmcpDialogReplyFunc onReply, void* userContext) {
  uint32_t remoteId = JexCmcpDialogGetRemoteId(d);
  if (remoteId == 0 && !OpensDialog_(kind)) {
    JEX_LOG_ERROR(Log_(), "%s missing remote dialog ID", JexCmcpCommandChoiceGetName(kind));
    return false;
  }
  JexSharedPtr header, command;
  if (JexScipHeaderConstruct(&header, d->localId, remoteId, remoteId != 0, d->allocator) ==
      nullptr)
    return false;
  bool made = JexCmcpCommandConstructFrom(&command, &header, kind, body, d->allocator) != nullptr;
  JexProtocolHeaderInfoDestruct(&header);
  if (!made) return false;
  JexCmcpCommands commands;
  bool ok = JexCmcpCommandsConstructCStr(&commands, d->connection->ops->getLocalUri(d->connection),
                                         JEX_CMCP_COMMANDS_VERSION, d->allocator) != nullptr;
  if (ok) {
    JexVector<JexSharedPtr> list;
    ok = JexVectorSharedVoidPtrConstructN(&list, 1, &command, d->allocator) != nullptr;
    if (ok) {
      ok = JexCmcpCommandsSetCommand(&commands, &list) != nullptr;
      JexVectorSharedVoidPtrDestruct(&list);
    }
    if (ok && !JexStringIsEmpty(&d->name))
      ok = JexCmcpCommandsSetFromAttribute(&commands, &d->name) != nullptr;
    if (ok) {
      SendContext_* context =
          static_cast<SendContext_*>(JexAllocatorAllocate(d->allocator, sizeof(SendContext_)));
      ok = context != nullptr;
      if (ok) {
        *context = {d, onReply, userContext};
        JexRefCountAddRef(d->owner);
        ok = d->connection->ops->sendCommands(d->connection, &commands, &RelayReply_, context);
        if (!ok) {
          JexAllocatorDeallocate(d->allocator, context, sizeof *context);
          JexRefCountRelease(d->owner);
        }
      }
    }
    JexCmcpCommandsDestruct(&commands);
  }
  JexCmcpCommandDestruct(&command);
  return ok;
}

bool JexCmcpReplyGetPeerDialogId(const JexSharedPtr* reply, uint32_t* id) {
  uint32_t local = 0, remote = 0;
  bool hasRemote = false;
  if (!JexScipHeaderGetDialogIds(JexCmcpReplyGetHeader(reply), &local, &remote, &hasRemote) ||
      !hasRemote || remote == 0)
    return false;
  *id = remote;
  return true;
}
