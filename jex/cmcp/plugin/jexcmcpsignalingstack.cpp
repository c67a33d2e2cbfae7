/*
 * Carries CMCP messages as text packets through an owner object that sends them inside another
 * signalling protocol. An outgoing request passes from a connection to its remote entity, whose
 * flush calls the tunnel sender, and the sender hands the packet to the owner; an incoming packet
 * goes to the protocol stack, which calls the request handler here, and the manager's replies
 * return as the response. The lifetime rests on one count of holds: connections, packets in flight
 * and the owner each have one, and the last to go destroys the manager and then the protocol
 * stack. Construct, add the listener and start before traffic, and stop before destruction.
 */
#include "jex/cmcp/plugin/jexcmcpsignalingstack.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// ---------------------------------------------------------------------------
// The stack's holds

// Set while the owner's hold is released (the owner's Destruct).
thread_local bool t_ownerLetsGo = false;

void Hold_(JexCmcpSignalingStack* s) { JexRefCountAddRef(&s->holds); }
void LetGo_(JexCmcpSignalingStack* s) { JexRefCountRelease(&s->holds); }

// The CMCP stack whose protocol stack made the remote entity.
JexCmcpSignalingStack* StackOf_(JexRemoteEntity* remote) {
  // The protocol stack is embedded by value, so subtracting its offset gives the enclosing object.
  // This is valid only for entities made by such an embedded stack.
  return reinterpret_cast<JexCmcpSignalingStack*>(reinterpret_cast<char*>(remote->stack) -
                                                  offsetof(JexCmcpSignalingStack, stack));
}

// The manager goes before the protocol stack, the reverse of their construction. The free function
// is called last because it may release the memory that s itself lives in.
void FreeStack_(void* data) {
  JexCmcpSignalingStack* s = static_cast<JexCmcpSignalingStack*>(data);
  JexCmcpManagerDestruct(&s->manager);
  JexProtocolStackDestruct(&s->stack);
  if (s->freeMemory != nullptr) s->freeMemory(s);
}

// The last connection, or the owner when none is left, let go of the
// stack. The owner's release frees it in place, where it always went,
// unless that is the protocol stack's own delete thread, which its
// destruction joins. A connection's last release may come on any of the
// library's threads (a socket-loop or timer callback, a delete thread, a
// session's thread) once the owner is gone: there a clean-up thread frees
// it, as the destruction may wait for the very thread or free what its
// caller returns into; on any other thread (the application's own) it goes
// in place.
void LastHold_(JexRefCount* record) {
  // The count is embedded in the stack object, so the address of the record leads back to it
  // without a separate context pointer.
  JexCmcpSignalingStack* s = reinterpret_cast<JexCmcpSignalingStack*>(
      reinterpret_cast<char*>(record) - offsetof(JexCmcpSignalingStack, holds));
  // The flag tells the protocol stack whether this last release comes from the owner's Destruct on
  // this thread. The flag is per thread, so a connection released elsewhere at the same moment
  // still reads false.
  JexProtocolStackFreeAtLastHold(&s->stack, t_ownerLetsGo, &FreeStack_, s, "CMCP");
}

// ---------------------------------------------------------------------------
// Tunnel senders

struct JexCmcpTunnelSender {
  // Must stay the first member: the protocol stack knows a sender only by the address of this
  // pointer, and TunnelSend_ and TunnelDestruct_ cast that address back to the whole struct.
  JexStackTunnel* table;
  JexCmcpMemberOwner* owner;  // one reference
  // Not counted, since MakeTunnel_ adds no reference for it; TunnelSend_ takes one for each packet
  // instead.
  JexRemoteEntity* remote;
  JexAllocator* allocator;
};

// The state of one packet between TunnelSend_ and Completed_. It belongs to the owner's completion
// once sendTunnelled has returned true, and to TunnelSend_ until then.
struct InFlight_ {
  JexRemoteEntity* remote;  // one reference while the packet is out
  JexCmcpSignalingStack* stack;  // held: the completion reaches its protocol stack
  // Kept only to be handed back to the entity with the outcome of the packet.
  JexVector<JexVoidPtr>* transactions;
  JexAllocator* allocator;
};

// Finishes a packet the owner accepted: reports the outcome to the entity, then gives back what
// TunnelSend_ took. The stack's hold goes last because releasing the entity still reaches the
// protocol stack inside it, and the pointer is copied first because f is freed before that.
void Completed_(void* data, bool delivered) {
  InFlight_* f = static_cast<InFlight_*>(data);
  JexCmcpSignalingStack* stack = f->stack;
  JexRemoteEntityTunnelSendComplete(f->remote, delivered, f->transactions);
  JexRemoteEntityRelease(f->remote);
  JexAllocatorDeallocate(f->allocator, f, sizeof *f);
  LetGo_(stack);
}

// Passes one packet to the owner. True means that Completed_ will report the outcome later; false
// means that nothing was kept and no completion follows.
bool TunnelSend_(JexStackTunnel** t, const char* text, JexSizeT length,
                 JexVector<JexVoidPtr>* transactions) {
  JexCmcpTunnelSender* s = reinterpret_cast<JexCmcpTunnelSender*>(t);
  InFlight_* f = static_cast<InFlight_*>(JexAllocatorAllocate(s->allocator, sizeof(InFlight_)));
  // Nothing has been taken yet at this point, so there is nothing to give back.
  if (f == nullptr) return false;
  *f = {s->remote, StackOf_(s->remote), transactions, s->allocator};
  // The entity's lock is held here (its flush calls us) and the sender
  // holds a reference: the stack's lock, which comes first, is not taken.
  JexRemoteEntityAddReferenceHeld_(s->remote);
  // Both counts are taken before the packet is handed over, because the completion may run on
  // another thread before sendTunnelled returns. For the same reason f is not touched after a true
  // result.
  Hold_(f->stack);
  if (s->owner->ops->sendTunnelled(s->owner, "CMCP", text, length, &Completed_, f)) return true;
  // Refused: the reference goes back the way it came, without the stack's
  // lock (taking it under the entity's lock would invert their order). The
  // hold is not the last: the sending connection holds the stack too.
  JexRemoteEntityReleaseHeld_(s->remote);
  // Reads the stack out of f, so it has to come before f is deallocated.
  LetGo_(f->stack);
  JexAllocatorDeallocate(s->allocator, f, sizeof *f);
  return false;
}

// Returns the owner's reference taken in MakeTunnel_ and frees the sender. The entity is left
// alone, as the sender has no reference to it.
void TunnelDestruct_(JexStackTunnel** t) {
  JexCmcpTunnelSender* s = reinterpret_cast<JexCmcpTunnelSender*>(t);
  JexRefCountRelease(&s->owner->ref);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// The one table that all senders share. Its address doubles as their type mark, which TunnelOwner_
// compares before it casts.
JexStackTunnel g_tunnelTable = {.send = &TunnelSend_, .destruct = &TunnelDestruct_};

// Makes the sender for an entity. The context is the owner that was passed to
// JexProtocolStackGetRemoteByTunnel or JexProtocolStackProcessPacketFromTunnel, which is how an
// entity becomes tied to the side that carries its packets.
JexStackTunnel** MakeTunnel_(JexRemoteEntity* remote, void* context, JexAllocator* allocator) {
  JexCmcpMemberOwner* owner = static_cast<JexCmcpMemberOwner*>(context);
  if (owner == nullptr) return nullptr;  // a tunnel needs a side that carries it
  JexCmcpTunnelSender* s =
      static_cast<JexCmcpTunnelSender*>(JexAllocatorAllocate(allocator, sizeof(JexCmcpTunnelSender)));
  if (s == nullptr) return nullptr;
  *s = {&g_tunnelTable, owner, remote, allocator};
  // Counted only after the allocation succeeded, so the failing paths above leave the owner's
  // count unchanged.
  JexRefCountAddRef(&owner->ref);
  return &s->table;
}

// The owner behind an entity's tunnel, or null when there is no tunnel or it was not made here.
// The result is borrowed: it stays valid through the sender's reference, and callers must not
// release it.
JexCmcpMemberOwner* TunnelOwner_(JexRemoteEntity* remote) {
  if (remote->tunnel == nullptr || *remote->tunnel != &g_tunnelTable) return nullptr;
  return reinterpret_cast<JexCmcpTunnelSender*>(remote->tunnel)->owner;
}

// ---------------------------------------------------------------------------
// Stack connections

struct JexCmcpStackConnection {
  // Must stay first: Of_ casts a JexCmcpConnection pointer straight to this struct.
  JexCmcpConnection base;
  JexString localUri;  // copies taken at creation
  JexString peerUri;
  JexString userName;  // may be empty
  JexRemoteEntity* remote;  // one reference
  JexCmcpSignalingStack* stack;  // held until the connection is destructed
  JexAllocator* allocator;
};

JexCmcpStackConnection* Of_(JexCmcpConnection* c) { return reinterpret_cast<JexCmcpStackConnection*>(c); }
const char* Local_(JexCmcpConnection* c) { return JexStringGetCStr(&Of_(c)->localUri); }
const char* Peer_(JexCmcpConnection* c) { return JexStringGetCStr(&Of_(c)->peerUri); }
// Turns an empty name into null, so callers can tell that no user name is known without looking at
// the text.
const char* User_(JexCmcpConnection* c) {
  return JexStringIsEmpty(&Of_(c)->userName) ? nullptr : JexStringGetCStr(&Of_(c)->userName);
}

// What a request needs when its response arrives. The kind is copied here because the commands
// belong to Send_'s caller and are not kept.
struct ReplyContext_ {
  JexCmcpConnection* connection;
  JexCmcpConnectionReplyFunc onReply;
  void* context;
  uint32_t kind;
};

// The kind of the first command, or 0 for missing content or an empty list. It labels all replies
// of a request in the log, so a request with a subscribe followed by another command shows both
// replies under the subscribe's name.
uint32_t FirstKind_(const JexCmcpCommands* commands) {
  JexCmcpCommandsContent* c = JexCmcpCommandsGetContent(commands);
  if (c == nullptr || c->command.begin == c->command.end) return 0;
  return JexCmcpCommandGetKind(c->command.begin);
}

// Relays the outcome of a request to the caller's reply function, once, and frees the context. The
// fourth argument of onReply is true just when no message came at all; a message without replies
// passes null replies and false, so the caller can tell the two apart.
void JexCmcpStackStreamProcessResponse(JexTransaction* transaction, void* message, void* data) {
  ReplyContext_* r = static_cast<ReplyContext_*>(data);
  JexCmcpStackConnection* c = Of_(r->connection);
  uint32_t id = JexTransactionGetId(transaction);
  const JexCmcpResponse* response =
      message == nullptr ? nullptr
                         : JexCmcpResponseMessageGet(static_cast<JexStackMessage**>(message));
  const JexSharedPtr* replies = response == nullptr ? nullptr : JexCmcpResponseGetReplies(response);
  if (replies != nullptr) {
    JexCmcpSignalingStackLogReplies_(replies, id, r->kind, JexStringGetCStr(&c->peerUri), false);
    r->onReply(r->connection, replies, transaction, false, r->context);
  } else {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "%s: No response received for %s. (Request %u)",
                  JexStringGetCStr(&c->peerUri), JexCmcpCommandChoiceGetName(r->kind), id);
    r->onReply(r->connection, nullptr, transaction, message == nullptr, r->context);
  }
  // Copied because the release on the next line may destroy the connection, while r still has to
  // go back to its allocator.
  JexAllocator* a = c->allocator;
  JexCmcpConnectionRelease(r->connection);
  JexAllocatorDeallocate(a, r, sizeof *r);
}

// Sends the commands as one request. True means that onReply will be called through the response
// handler, possibly before this function returns; on false it is not called and the context stays
// with the caller.
bool Send_(JexCmcpConnection* connection, const JexCmcpCommands* commands,
           JexCmcpConnectionReplyFunc onReply, void* context) {
  JexCmcpStackConnection* c = Of_(connection);
  JexCmcpRequest request;
  if (JexCmcpRequestConstruct(&request, commands, 0, c->allocator) == nullptr) return false;
  ReplyContext_* r =
      static_cast<ReplyContext_*>(JexAllocatorAllocate(c->allocator, sizeof(ReplyContext_)));
  JexTransaction* t = nullptr;
  if (r != nullptr) {
    *r = {connection, onReply, context, FirstKind_(commands)};
    // Taken before the send, since the response may be processed on another thread while
    // JexRemoteEntitySendRequest is still returning.
    JexCmcpConnectionAddRef(connection);  // until the response is relayed
    JexCmcpRequestMessage m;
    JexStackMessage** message = JexCmcpRequestMessageConstruct(&m, &request);
    t = JexRemoteEntitySendRequest(c->remote, message, &JexCmcpStackStreamProcessResponse, r);
    // The id from the message the transaction layer stamped: the answer may
    // have completed and freed the transaction on another thread already.
    if (t != nullptr)
      JexCmcpSignalingStackLogCommands_(commands, (*message)->getTransactionId(message),
                                        JexStringGetCStr(&c->peerUri), true);
    // Destructed only after the logging above, which reads the transaction id out of the message.
    JexCmcpRequestMessageDestruct(&m);
    // No transaction means that the response handler will not run, so the reference and the
    // context it would have released are given back here.
    if (t == nullptr) {
      JexCmcpConnectionRelease(connection);
      JexAllocatorDeallocate(c->allocator, r, sizeof *r);
    }
  }
  JexCmcpRequestDestruct(&request);
  return t != nullptr;
}

const JexCmcpConnectionOps kConnectionOps = {
    .getLocalUri = &Local_, .getPeerUri = &Peer_, .getUserName = &User_, .sendCommands = &Send_};

// Runs at the last release of a connection. The stack pointer is copied out first, because it is
// needed after the connection's memory has been freed.
void DestroyConnection_(JexRefCount* ref) {
  JexCmcpStackConnection* c = reinterpret_cast<JexCmcpStackConnection*>(
      reinterpret_cast<char*>(ref) - offsetof(JexCmcpStackConnection, base.ref));
  JexCmcpSignalingStack* stack = c->stack;
  JexRemoteEntityRelease(c->remote);
  JexStringDestruct(&c->userName);
  JexStringDestruct(&c->peerUri);
  JexStringDestruct(&c->localUri);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
  // The entity reached the stack's protocol stack: the stack goes after it.
  LetGo_(stack);
}

// A connection of the stack over the entity (one reference added to it,
// the stack held); null when memory runs out.
JexCmcpConnection* MakeConnection_(JexCmcpSignalingStack* s, JexRemoteEntity* remote) {
  JexAllocator* a = s->allocator;
  JexCmcpStackConnection* c =
      static_cast<JexCmcpStackConnection*>(JexAllocatorAllocate(a, sizeof(JexCmcpStackConnection)));
  if (c == nullptr) return nullptr;
  c->base.ops = &kConnectionOps;
  // The new count is the reference that MakeConnection_ hands to its caller. DestroyConnection_
  // may run only once all fields are filled, so the failing path below does not go through it.
  JexRefCountConstruct(&c->base.ref, &DestroyConnection_);
  c->allocator = a;
  c->remote = remote;
  c->stack = s;
  // The local URI can be extended by JexRemoteEntityAppendToLocalUri, so it is copied under the
  // entity's lock. The connection keeps the text as it was at this moment.
  JexCriticalSectionEnter(&remote->lock);
  bool ok = JexStringConstructCopy(&c->localUri, &remote->localUri) != nullptr;
  JexCriticalSectionLeave(&remote->lock);
  // Each step destructs the strings built before it when it fails and clears ok, which skips the
  // steps that follow.
  if (ok && JexStringConstructCStr(&c->peerUri, JexRemoteEntityGetUri(remote), a) == nullptr) {
    JexStringDestruct(&c->localUri);
    ok = false;
  }
  if (ok && JexStringConstructDefault(&c->userName, a) == nullptr) {
    JexStringDestruct(&c->peerUri);
    JexStringDestruct(&c->localUri);
    ok = false;
  }
  if (!ok) {
    // Freed directly and not through the count: DestroyConnection_ would release an entity
    // reference and a stack hold that have not been taken yet.
    JexAllocatorDeallocate(a, c, sizeof *c);
    return nullptr;
  }
  JexRemoteEntityAddReference(remote);
  Hold_(s);
  return &c->base;
}

// ";tag=" and 16 upper-case hexadecimal digits of fresh random bytes.
bool AppendTag_(JexString* out) {
  uint8_t bytes[8];
  if (!JexRandomGetBytes(bytes, sizeof bytes)) return false;
  char text[6 + 16 + 1] = ";tag=";
  // Each call writes two digits and a NUL at offset 5 + 2i, and the next call overwrites that NUL.
  // The last one, i = 7, fills offsets 19 and 20 and ends the text at 21, within the 23 bytes. A
  // byte of 10 becomes "0A", so the length is the same for all values.
  for (int i = 0; i < 8; ++i) snprintf(text + 5 + 2 * i, 3, "%02X", bytes[i]);
  return JexStringAppendCStr(out, text) != nullptr;
}

// Writes one line for a command or a reply. A null code drops the parenthesised part, which is how
// successful replies and all commands are logged.
void LogDialog_(JexLogLevel level, const char* what, uint32_t transaction, const char* kind,
                const char* code, bool outgoing, const char* remoteUri, uint32_t ours,
                uint32_t theirs) {
  if (code != nullptr)
    JEX_LOG(level, JexSignalingGetLogCategory(), "%s %u <%s> (%s) %s %s. (Dialog %u/%u)", what,
            transaction, kind, code, outgoing ? "--->" : "<---", remoteUri, ours, theirs);
  else
    JEX_LOG(level, JexSignalingGetLogCategory(), "%s %u <%s> %s %s. (Dialog %u/%u)", what,
            transaction, kind, outgoing ? "--->" : "<---", remoteUri, ours, theirs);
}

}  // namespace

// Prints our dialog id before the peer's in both directions. With our dialog 5 and the peer's 9,
// an outgoing command has sender 5 and receiver 9, an incoming one sender 9 and receiver 5, and
// both lines end in "Dialog 5/9".
void JexCmcpSignalingStackLogCommands_(const JexCmcpCommands* commands, uint32_t transaction,
                                       const char* remoteUri, bool outgoing) {
  JexCmcpCommandsContent* c = JexCmcpCommandsGetContent(commands);
  if (c == nullptr) return;
  for (JexSharedPtr* command = c->command.begin; command != c->command.end; ++command) {
    uint32_t sender = 0, receiver = 0;
    bool hasReceiver = false;
    JexScipHeaderGetDialogIds(JexCmcpCommandGetHeader(command), &sender, &receiver, &hasReceiver);
    // The sender's id comes first: ours when we send.
    LogDialog_(JEX_LOGLEVEL_DEBUG, "Request", transaction,
               JexCmcpCommandChoiceGetName(JexCmcpCommandGetKind(command)), nullptr, outgoing,
               remoteUri, outgoing ? sender : receiver, outgoing ? receiver : sender);
  }
}

void JexCmcpSignalingStackLogReplies_(const JexCmcpReplies* replies, uint32_t transaction,
                                      uint32_t kind, const char* remoteUri, bool outgoing) {
  uint32_t version = 0;
  // A version mismatch stands in place of the reply list, so there are no single replies to log
  // after it.
  if (JexCmcpRepliesGetMismatchVersion(replies, &version)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Version mismatch: Local = %u, %s = %u",
                  JEX_CMCP_COMMANDS_VERSION, remoteUri, version);
    return;
  }
  const JexVector<JexSharedPtr>* list = JexCmcpRepliesGetReplyList(replies);
  if (list == nullptr) return;
  for (const JexSharedPtr* reply = list->begin; reply != list->end; ++reply) {
    uint32_t requester = 0, replier = 0;
    bool hasReplier = false;
    // The header of a reply still names the requester first, unlike the view of the side that
    // sends it. That is why the ids are swapped below when the reply is outgoing: there we are the
    // replier.
    JexScipHeaderGetDialogIds(JexCmcpReplyGetHeader(reply), &requester, &replier, &hasReplier);
    uint32_t result = JexCmcpReplyGetResult(reply);
    // 200 gives a DEBUG line without a code; 470 gives an ERROR line with the code's name.
    bool fine = result >= 200 && result <= 299;
    LogDialog_(fine ? JEX_LOGLEVEL_DEBUG : JEX_LOGLEVEL_ERROR, "Response", transaction,
               JexCmcpCommandChoiceGetName(kind),
               fine ? nullptr : JexCmcpResponseCodeGetName(result), outgoing, remoteUri,
               outgoing ? replier : requester, outgoing ? requester : replier);
  }
}

// Builds the parts in the order they depend on each other: the protocol stack uses the protocol,
// and the manager comes after both. On failure the parts are undone by hand and the holds are not
// released, so LastHold_ does not run and the memory stays with the caller.
JexCmcpSignalingStack* JexCmcpSignalingStackConstruct(JexCmcpSignalingStack* s,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* a) {
  s->allocator = a;
  s->freeMemory = nullptr;
  JexRefCountConstruct(&s->holds, &LastHold_);
  JexCmcpProtocolConstruct(&s->protocol, a);
  JexTransactionTimeoutsConstructDefault(&s->timeouts);
  // The s passed here comes back as the data argument of JexCmcpSignalingStackOnRequest_.
  if (JexProtocolStackConstruct(&s->stack, JexZelkaProtocolGetStackProtocol(&s->protocol.zelka),
                                timerManager, s, a) == nullptr)
    return nullptr;
  JexProtocolStackSetRequestHandler(&s->stack, &JexCmcpSignalingStackOnRequest_);
  if (JexCmcpManagerConstruct(&s->manager, a) == nullptr) {
    JexProtocolStackDestruct(&s->stack);
    return nullptr;
  }
  JexCmcpManagerSetTimerManager(&s->manager, timerManager);
  return s;
}

void JexCmcpSignalingStackDestruct(JexCmcpSignalingStack* s) {
  // Stopped before the tables are cleared, so the protocol stack is no longer at work while the
  // manager lets its objects go.
  JexProtocolStackStop(&s->stack);
  // The tables' objects go now; the ones held elsewhere keep the stack
  // through their connections, and the owner's hold goes last.
  JexCmcpManagerClear(&s->manager);
  // Set only around the owner's own release. If connections or packets still hold the stack, this
  // release is not the last and s lives on; if it is the last, s is gone after LetGo_, and only
  // the thread's flag may be touched.
  t_ownerLetsGo = true;
  LetGo_(s);
  t_ownerLetsGo = false;
}

void JexCmcpSignalingStackSetFree(JexCmcpSignalingStack* s,
                                  void (*freeMemory)(JexCmcpSignalingStack* stack)) {
  // Read when the last hold goes, so it has to be set before the owner's Destruct.
  s->freeMemory = freeMemory;
}

bool JexCmcpSignalingStackAddListener(JexCmcpSignalingStack* s, const char* uri) {
  // Registers MakeTunnel_ as the factory for the senders of this binding. The timeouts are passed
  // by address and live inside the stack object.
  return JexProtocolStackAddTunnel(&s->stack, uri, &s->timeouts, &MakeTunnel_);
}

bool JexCmcpSignalingStackStart(JexCmcpSignalingStack* s) {
  return JexProtocolStackStart(&s->stack);
}

void JexCmcpSignalingStackStop(JexCmcpSignalingStack* s) { JexProtocolStackStop(&s->stack); }

// Collects the texts from the owner, gets a remote entity tunnelled through that owner, wraps it
// in a connection and lets the manager make the member. Each string is destructed only in the
// scope where its construction succeeded, so any step may fail and the result is then null.
JexCmcpMember* JexCmcpSignalingStackCreateMember(JexCmcpSignalingStack* s,
                                                 const char* conferenceId,
                                                 JexCmcpMemberOwner* owner, const char* meshId,
                                                 uint32_t meshVersion) {
  JexString uri, name, session;
  JexCmcpMember* member = nullptr;
  if (JexStringConstructDefault(&uri, s->allocator) == nullptr) return nullptr;
  // The remote URI is the peer's identity plus a random tag, such as ";tag=" and 16 digits. The
  // tag sets this member's entity apart from those of other members joined to the same peer.
  bool ok = owner->ops->writePeerIdentity(owner, &uri) && AppendTag_(&uri);
  if (ok) ok = JexStringConstructDefault(&name, s->allocator) != nullptr;
  if (ok) {
    if (JexStringConstructDefault(&session, s->allocator) != nullptr) {
      bool named = owner->ops->writeLocalIdentity(owner, &name);
      // The session is optional in two ways: the operation may be absent, or it may return false.
      // In both cases the manager receives null instead of an empty text.
      bool hasSession = owner->ops->writeSession != nullptr && owner->ops->writeSession(owner, &session);
      JexRemoteEntity* remote =
          named ? JexProtocolStackGetRemoteByTunnel(&s->stack, JexStringGetCStr(&uri), owner)
                : nullptr;
      if (remote != nullptr) {
        JexString tag;
        if (JexStringConstructDefault(&tag, s->allocator) != nullptr) {
          // Has to happen before MakeConnection_, which copies the local URI. A failure here does
          // not stop the member: it goes on with the local URI unchanged.
          if (AppendTag_(&tag)) JexRemoteEntityAppendToLocalUri(remote, JexStringGetCStr(&tag));
          JexStringDestruct(&tag);
        }
        JexCmcpConnection* connection = MakeConnection_(s, remote);
        if (connection != nullptr) {
          member = JexCmcpManagerCreateMember(&s->manager, JexStringGetCStr(&name), conferenceId,
                                              meshId, meshVersion,
                                              hasSession ? JexStringGetCStr(&session) : nullptr,
                                              connection);
          // The reference from MakeConnection_ is given back whether or not a member was made; the
          // entity's reference below goes the same way.
          JexCmcpConnectionRelease(connection);
        }
        JexRemoteEntityRelease(remote);
      }
      JexStringDestruct(&session);
    }
    JexStringDestruct(&name);
  }
  JexStringDestruct(&uri);
  return member;
}

// The caller's own reference to the entity is not consumed: the connection adds one of its own,
// and the local reference to the connection is dropped once the manager has had it.
JexCmcpConference* JexCmcpSignalingStackCreateConference(JexCmcpSignalingStack* s,
                                                         JexRemoteEntity* remote,
                                                         JexCmcpConferenceListener* listener) {
  JexCmcpConnection* connection = MakeConnection_(s, remote);
  if (connection == nullptr) return nullptr;
  JexCmcpConference* c = JexCmcpManagerCreateConference(&s->manager, nullptr, listener, connection);
  JexCmcpConnectionRelease(connection);
  return c;
}

void JexCmcpSignalingStackSetJoinListener(JexCmcpSignalingStack* s,
                                          JexCmcpJoinListener* listener) {
  JexCmcpManagerSetJoinListener(&s->manager, listener);
}

void JexCmcpSignalingStackSetSubscribeListener(JexCmcpSignalingStack* s,
                                               JexCmcpSubscribeListener* listener) {
  JexCmcpManagerSetSubscribeListener(&s->manager, listener);
}

void JexCmcpSignalingStackProcessTunnelPacket(JexCmcpSignalingStack* s, JexCmcpMemberOwner* owner,
                                              const char* text) {
  if (text == nullptr) return;
  // The owner travels along as the tunnel context, so an entity created for a new peer gets a
  // sender that answers through this same owner.
  JexProtocolStackProcessPacketFromTunnel(&s->stack, text, owner);
}

// Answers one incoming request. It wraps the entity in a connection made for this request, lets
// the manager turn the commands into replies and sends them on the same transaction. The
// transaction has to be answered on every path, with a null message when no response could be
// built.
void JexCmcpSignalingStackOnRequest_(JexProtocolStack*, JexRemoteEntity* remote,
                                     JexTransaction* transaction, void* message, void* data) {
  JexCmcpSignalingStack* s = static_cast<JexCmcpSignalingStack*>(data);
  const JexCmcpRequest* request = JexCmcpRequestMessageGet(static_cast<JexStackMessage**>(message));
  const JexSharedPtr* commands = JexCmcpRequestGetCommands(request);
  uint32_t id = JexTransactionGetId(transaction);
  JexCmcpConnection* connection = MakeConnection_(s, remote);
  bool answered = false;  // the transaction's reference went with an answer
  if (connection != nullptr) {
    JexCmcpMemberOwner* owner = TunnelOwner_(remote);
    // The connection's user name is filled in before the commands are processed, so that code
    // reached from the manager can already read it through getUserName.
    if (owner != nullptr)
      owner->ops->writePeerIdentity(owner, &Of_(connection)->userName);
    JexCmcpSignalingStackLogCommands_(commands, id, JexRemoteEntityGetUri(remote), false);
    JexCmcpReplies replies;
    if (JexCmcpManagerProcessCommands(&s->manager, connection, commands, &replies) != nullptr) {
      JexCmcpResponse response;
      if (JexCmcpResponseConstruct(&response, &replies, 0, s->allocator) != nullptr) {
        JexCmcpResponseMessage m;
        bool sent = JexRemoteEntitySendResponse(
            remote, JexCmcpResponseMessageConstruct(&m, &response), transaction);
        // Set whether or not the send succeeded, because the transaction was handed over either
        // way and a second answer below would use it again.
        answered = true;
        JexCmcpResponseMessageDestruct(&m);
        JexCmcpResponseDestruct(&response);
        if (sent)
          JexCmcpSignalingStackLogReplies_(&replies, id, FirstKind_(commands),
                                           JexRemoteEntityGetUri(remote), true);
      }
      JexCmcpRepliesDestruct(&replies);
    }
    // Drops the reference of this call only; an object that took its own reference while the
    // commands were processed keeps the connection beyond the request.
    JexCmcpConnectionRelease(connection);
  }
  if (!answered) JexRemoteEntitySendResponse(remote, nullptr, transaction);
}
