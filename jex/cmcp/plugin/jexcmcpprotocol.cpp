/*
 * Binds the CMCP packet format to the generic packet protocol, gives read access to the nested
 * CMCP records, builds commands and replies, and runs the sending side of a dialog. A received
 * packet goes through the operation table to Dispatch, which passes its content to the remote
 * entity. An outgoing command is wrapped in a header, a command and a commands record, then handed
 * to the dialog's connection; RelayReply_ later brings the answer back. The builders share one
 * rule: on null the output handle holds nothing, so the caller must not destruct it.
 */
#include "jex/cmcp/plugin/jexcmcpprotocol.h"

#include "jex/protocolstack/jexpacketprotocol.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// ---------------------------------------------------------------------------
// The CMCP packet format: requests and responses are written with no
// namespace context.

struct Request_ {
  typedef JexCmcpRequestMessage Message;
  typedef JexCmcpRequestElement Element;
  typedef JexCmcpRequestAttrs Attrs;
  // Pointer to the member that keeps the handle, so the template can reach it although the two
  // message types name it differently.
  static constexpr JexSharedPtr Message::*field = &Message::request;
  static constexpr const char* name = "request";
  static constexpr const char* nsContext = nullptr;
  static constexpr auto write = &JexCmcpRequestWriteElement;
  static constexpr auto setTransactionId = &JexCmcpRequestSetTransactionId;
  static constexpr auto copy = &JexCmcpRequestConstructCopy;
  static constexpr auto destruct = &JexCmcpRequestDestruct;
};
struct Response_ {
  typedef JexCmcpResponseMessage Message;
  typedef JexCmcpResponseElement Element;
  typedef JexCmcpResponseAttrs Attrs;
  static constexpr JexSharedPtr Message::*field = &Message::response;
  static constexpr const char* name = "response";
  static constexpr const char* nsContext = nullptr;
  static constexpr auto write = &JexCmcpResponseWriteElement;
  static constexpr auto setTransactionId = &JexCmcpResponseSetTransactionId;
  static constexpr auto copy = &JexCmcpResponseConstructCopy;
  static constexpr auto destruct = &JexCmcpResponseDestruct;
};
// Gathers what the template needs for a whole packet: the record types, the version, the choice
// kinds that tell requests from responses, and the functions that build, write, parse and free a
// packet.
struct Format_ {
  typedef JexCmcpPacketElement PacketElement;
  typedef JexCmcpPacketAttrs PacketAttrs;
  typedef JexCmcpPacketChoiceRecord Item;
  typedef Request_ Request;
  typedef Response_ Response;
  static constexpr uint32_t kVersion = JEX_CMCP_PACKET_VERSION;
  static constexpr uint32_t kRequestKind = JEX_CMCPPACKETCHOICEKIND_Request;
  static constexpr uint32_t kResponseKind = JEX_CMCPPACKETCHOICEKIND_Response;
  static constexpr JexCmcpPacket* (*construct)(JexCmcpPacket*, const JexString*, const JexString*,
                                               uint32_t, JexAllocator*) = &JexCmcpPacketConstruct;
  static constexpr auto destruct = &JexCmcpPacketDestruct;
  static constexpr auto writeDocument = &JexCmcpPacketDocumentConvC2Xml;
  static constexpr auto parse = &JexCmcpPacketParseText;
  static constexpr auto free = &JexCmcpPacketDelete;
  static constexpr auto schema = &JexCmcpGetRootElement;
  static constexpr auto log = &JexSignalingGetLogCategory;
};
typedef JexPacketProtocol<Format_> Protocol_;

// One constant table serves every JexCmcpProtocol, so the table itself keeps no state of a single
// protocol.
const JexZelkaProtocolMessageOps kOps = Protocol_::Ops(&JexCmcpProtocolProcessMessage);

JexCmcpCommandContent* CommandContent_(const JexSharedPtr* command) {
  return JexCmcpBodyContent<JexCmcpCommandContent>(command);
}
JexCmcpReplyContent* ReplyContent_(const JexSharedPtr* reply) {
  return JexCmcpBodyContent<JexCmcpReplyContent>(reply);
}

}  // namespace

JexCmcpProtocol* JexCmcpProtocolConstruct(JexCmcpProtocol* protocol, JexAllocator* allocator) {
  JexZelkaProtocolConstruct(&protocol->zelka, &kOps, allocator);
  protocol->allocator = allocator;
  return protocol;
}

void JexCmcpProtocolProcessMessage(JexZelkaProtocol*, JexRemoteEntity* remote, void* message) {
  // The remote entity's own local URI goes along with the packet; the protocol argument is not
  // needed, as the format is fixed at compile time.
  Protocol_::Dispatch(remote, JexStringGetCStr(&remote->localUri), message);
}

JexStackMessage** JexCmcpRequestMessageConstruct(JexCmcpRequestMessage* m,
                                                 const JexCmcpRequest* request) {
  return Protocol_::Requests::Construct(m, request);
}
void JexCmcpRequestMessageDestruct(JexCmcpRequestMessage* m) { Protocol_::Requests::Destruct(m); }
JexStackMessage** JexCmcpResponseMessageConstruct(JexCmcpResponseMessage* m,
                                                  const JexCmcpResponse* response) {
  return Protocol_::Responses::Construct(m, response);
}
void JexCmcpResponseMessageDestruct(JexCmcpResponseMessage* m) {
  Protocol_::Responses::Destruct(m);
}
const JexCmcpRequest* JexCmcpRequestMessageGet(JexStackMessage** m) {
  return Protocol_::Requests::Get(m);
}
const JexCmcpResponse* JexCmcpResponseMessageGet(JexStackMessage** m) {
  return Protocol_::Responses::Get(m);
}

// ---------------------------------------------------------------------------
// Views

const JexSharedPtr* JexCmcpRequestGetCommands(const JexCmcpRequest* request) {
  // The result points into the request's record and takes no reference, so it is valid only while
  // the caller keeps the request. The same holds for the other views below that return a pointer.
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
  // The presence bit is tested before the choice handle is used; without the bit the replies count
  // as having no choice at all.
  if (c == nullptr || (c->presence & JEX_CMCPREPLIESCONTENT_CHOICE) == 0) return nullptr;
  return JexCmcpRecord<JexCmcpRepliesChoiceRecord>(&c->choice);
}
}  // namespace

const JexVector<JexSharedPtr>* JexCmcpRepliesGetReplyList(const JexSharedPtr* replies) {
  JexCmcpRepliesChoiceRecord* choice = RepliesChoice_(replies);
  // The kind must be checked first: the record holds either a reply list or a version mismatch,
  // and reading the wrong alternative would misinterpret its memory.
  if (choice == nullptr || choice->kind != JEX_CMCPREPLIESCHOICEKIND_Reply) return nullptr;
  return &choice->reply;
}

bool JexCmcpRepliesGetMismatchVersion(const JexSharedPtr* replies, uint32_t* version) {
  JexCmcpRepliesChoiceRecord* choice = RepliesChoice_(replies);
  if (choice == nullptr || choice->kind != JEX_CMCPREPLIESCHOICEKIND_VersionMismatch) return false;
  // A mismatch without attributes still returns true, with version 0, so callers must take 0 as
  // "version not given". When the result is false, *version is left untouched.
  JexProtocolVersionMismatchAttributes* a =
      JexCmcpBodyAttrs<JexProtocolVersionMismatchAttributes>(&choice->versionMismatch);
  *version = a == nullptr ? 0 : a->currentVersion;
  return true;
}

uint32_t JexCmcpCommandGetKind(const JexSharedPtr* command) {
  JexCmcpCommandContent* c = CommandContent_(command);
  // A command without content, without the presence bit or without a choice record yields 0, so
  // callers need no separate null check before they switch on the kind.
  if (c == nullptr || (c->presence & JEX_CMCPCOMMANDCONTENT_CHOICE) == 0) return 0;
  JexCmcpCommandChoiceRecord* choice = JexCmcpRecord<JexCmcpCommandChoiceRecord>(&c->choice);
  return choice == nullptr ? 0 : choice->kind;
}
const JexSharedPtr* JexCmcpCommandGetBody(const JexSharedPtr* command) {
  JexCmcpCommandContent* c = CommandContent_(command);
  if (c == nullptr || (c->presence & JEX_CMCPCOMMANDCONTENT_CHOICE) == 0) return nullptr;
  JexCmcpCommandChoiceRecord* choice = JexCmcpRecord<JexCmcpCommandChoiceRecord>(&c->choice);
  // These two kinds carry no body handle, so they must be ruled out before the shared place is
  // read as one.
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
  // 0 also stands for a reply without attributes, so the caller cannot tell that case from a
  // result that is really 0.
  return a == nullptr ? 0 : a->result;
}

JexSharedPtr* JexCmcpCommandConstructFrom(JexSharedPtr* command, const JexSharedPtr* header,
                                          uint32_t kind, const JexSharedPtr* body,
                                          JexAllocator* allocator) {
  // The choice is a temporary that is built first. An unknown kind or a failed choice therefore
  // returns before the command exists, and there is nothing to undo.
  JexCmcpCommandChoice choice;
  JexCmcpCommandChoice* made = nullptr;
  switch (kind) {
// Each use expands to a case that calls the constructor of the same name: KIND_(Mesh) handles
// JEX_CMCPCOMMANDCHOICEKIND_Mesh with JexCmcpCommandChoiceConstructMesh. A new kind needs a line
// here, or it ends in the default branch and cannot be sent.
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
  // Header and choice are set on a default command. If either fails, the half-filled command is
  // destructed here, because the caller only sees null.
  if (ok && (JexCmcpCommandSetHeaderInfo(command, header) == nullptr ||
             JexCmcpCommandSetChoice(command, &choice) == nullptr)) {
    JexCmcpCommandDestruct(command);
    ok = false;
  }
  // Runs on success and on failure alike, since the temporary choice was constructed in both
  // cases.
  JexCmcpCommandChoiceDestruct(&choice);
  return ok ? command : nullptr;
}

JexSharedPtr* JexCmcpReplyConstructFrom(JexSharedPtr* reply, const JexSharedPtr* header,
                                        uint32_t result, JexAllocator* allocator) {
  return JexCmcpReplyConstruct(reply, header, result, allocator);
}

JexSharedPtr* JexCmcpEmptyBodyConstruct(JexSharedPtr* body, uint32_t kind,
                                        JexAllocator* allocator) {
  // Only kinds that are valid with nothing filled in are listed; for the others null makes the
  // caller build a real body.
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
  // Protocol and content are always written, as empty strings when null is passed, while a null
  // source or destination is left out entirely. Each step runs only if the ones before it
  // succeeded, so a single cleanup below covers them all.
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
  // Reason 0 means "no reason given" and leaves the member out of the body instead of writing a
  // zero.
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
  // Replies that hold no list, such as a version mismatch, or an empty list end here without a
  // call to onReply; the cleanup below still runs. Only the first reply is relayed, because
  // JexCmcpDialogSendCommand puts exactly one command in a request.
  if (replies != nullptr) {
    const JexVector<JexSharedPtr>* list = JexCmcpRepliesGetReplyList(replies);
    if (list != nullptr && list->begin != list->end && context->onReply != nullptr)
      context->onReply(d, list->begin, transaction, false, context->context);
  } else if (context->onReply != nullptr) {
    context->onReply(d, nullptr, transaction, timedOut, context->context);
  }
  // The owner is read out before the release, and the context is freed first: dropping the last
  // reference may destroy the object that embeds the dialog, and with it d and its allocator
  // field.
  JexRefCount* owner = d->owner;
  JexAllocatorDeallocate(d->allocator, context, sizeof *context);
  JexRefCountRelease(owner);
}

// These kinds may go out while the peer's dialog id is still unknown. Any other kind needs the id
// in its header.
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
  // The name comes first because it is the only step that can fail; on null no connection
  // reference has been taken yet.
  if (JexStringConstructCStr(&d->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  d->localId = localId;
  d->remoteId = 0;
  // Stored without a reference. The owner embeds the dialog, so a reference held here would keep
  // the owner alive for good; only commands in flight take one.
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
  // One atomic step, so two threads cannot both set the id. With remoteId 0 and id 7 the exchange
  // stores 7 and returns true. A later call with 7 fails to exchange, finds 7 in expected and
  // returns true; a call with 9 also finds 7 and returns false, leaving the id as it was.
  uint32_t expected = 0;
  if (__atomic_compare_exchange_n(&d->remoteId, &expected, id, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return true;
  return expected == id;
}

bool JexCmcpDialogSendCommand(JexCmcpDialog* d, uint32_t kind, const JexSharedPtr* body,
                              JexCmcpDialogReplyFunc onReply, void* userContext) {
  // Loaded once, so the check and the header below work with the same value even if another thread
  // sets the id meanwhile.
  uint32_t remoteId = JexCmcpDialogGetRemoteId(d);
  if (remoteId == 0 && !OpensDialog_(kind)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "%s missing remote dialog ID",
                  JexCmcpCommandChoiceGetName(kind));
    return false;
  }
  JexSharedPtr header, command;
  // The header carries both ids and a flag for the second. Local id 5 with no known peer gives (5,
  // 0, false); once the peer's id is 9 it gives (5, 9, true).
  if (JexScipHeaderConstruct(&header, d->localId, remoteId, remoteId != 0, d->allocator) == nullptr)
    return false;
  bool made = JexCmcpCommandConstructFrom(&command, &header, kind, body, d->allocator) != nullptr;
  JexProtocolHeaderInfoDestruct(&header);
  if (!made) return false;
  JexCmcpCommands commands;
  bool ok = JexCmcpCommandsConstructCStr(&commands, d->connection->ops->getLocalUri(d->connection),
                                         JEX_CMCP_COMMANDS_VERSION, d->allocator) != nullptr;
  if (ok) {
    JexVector<JexSharedPtr> list;
    // A list of one command. It is destructed right after it has been set, whether or not setting
    // it worked.
    ok = JexVectorSharedVoidPtrConstructN(&list, 1, &command, d->allocator) != nullptr;
    if (ok) {
      ok = JexCmcpCommandsSetCommand(&commands, &list) != nullptr;
      JexVectorSharedVoidPtrDestruct(&list);
    }
    // An empty name leaves the "from" attribute out.
    if (ok && !JexStringIsEmpty(&d->name))
      ok = JexCmcpCommandsSetFromAttribute(&commands, &d->name) != nullptr;
    if (ok) {
      SendContext_* context =
          static_cast<SendContext_*>(JexAllocatorAllocate(d->allocator, sizeof(SendContext_)));
      ok = context != nullptr;
      if (ok) {
        *context = {d, onReply, userContext};
        // Taken before the send, because RelayReply_ gives it back and could run before
        // sendCommands returns.
        JexRefCountAddRef(d->owner);
        ok = d->connection->ops->sendCommands(d->connection, &commands, &RelayReply_, context);
        // A refused send brings no reply, so context and reference are undone here. After a
        // successful send both belong to RelayReply_ and must not be touched again.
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
  // An id of 0 is refused like a missing one, since 0 means "not known" in a dialog. *id is
  // written only on success.
  if (!JexScipHeaderGetDialogIds(JexCmcpReplyGetHeader(reply), &local, &remote, &hasRemote) ||
      !hasRemote || remote == 0)
    return false;
  *id = remote;
  return true;
}
