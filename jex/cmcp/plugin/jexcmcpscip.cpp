#include "jex/cmcp/plugin/jexcmcpscip.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "jex/signaling/jexsignaling.h"

namespace {

// The CMCP stack as a SCIP signalling stack's tunnel stack.
struct ScipTunnel_ {
  JexScipTunnelStack base;  // first
  JexCmcpSignalingStack stack;
  JexAllocator* allocator;
};

ScipTunnel_* TunnelOf_(JexScipTunnelStack* t) { return reinterpret_cast<ScipTunnel_*>(t); }

bool AddListener_(JexScipTunnelStack* t, const char* uri) {
  return JexCmcpSignalingStackAddListener(&TunnelOf_(t)->stack, uri);
}
bool Start_(JexScipTunnelStack* t) { return JexCmcpSignalingStackStart(&TunnelOf_(t)->stack); }
void Stop_(JexScipTunnelStack* t) { JexCmcpSignalingStackStop(&TunnelOf_(t)->stack); }
// The SCIP stack's last reference: the CMCP stack, and the memory with it,
// goes once the CMCP objects that outlive it are gone too.
void DestroyTunnel_(JexScipTunnelStack* t) { JexCmcpSignalingStackDestruct(&TunnelOf_(t)->stack); }
void FreeTunnel_(JexCmcpSignalingStack* stack) {
  ScipTunnel_* tunnel = reinterpret_cast<ScipTunnel_*>(reinterpret_cast<char*>(stack) -
                                                       offsetof(ScipTunnel_, stack));
  JexAllocatorDeallocate(tunnel->allocator, tunnel, sizeof *tunnel);
}
const JexScipTunnelStackOps kTunnelOps = {
    .addListener = &AddListener_, .start = &Start_, .stop = &Stop_, .destroy = &DestroyTunnel_};

JexScipTunnelStack* Factory_(JexTimerManager* timerManager, JexAllocator* allocator) {
  ScipTunnel_* tunnel =
      static_cast<ScipTunnel_*>(JexAllocatorAllocate(allocator, sizeof(ScipTunnel_)));
  if (tunnel == nullptr) return nullptr;
  memset(static_cast<void*>(tunnel), 0, sizeof *tunnel);
  tunnel->base.ops = &kTunnelOps;
  tunnel->allocator = allocator;
  if (JexCmcpSignalingStackConstruct(&tunnel->stack, timerManager, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, tunnel, sizeof *tunnel);
    return nullptr;
  }
  JexCmcpSignalingStackSetFree(&tunnel->stack, &FreeTunnel_);
  return &tunnel->base;
}

// The session owner.

JexCmcpScipSessionOwner* FromBase_(JexCmcpMemberOwner* o) {
  return reinterpret_cast<JexCmcpScipSessionOwner*>(o);
}
JexCmcpScipSessionOwner* FromTunnel_(JexScipTunnelHandler* t) {
  return reinterpret_cast<JexCmcpScipSessionOwner*>(reinterpret_cast<char*>(t) -
                                                    offsetof(JexCmcpScipSessionOwner, tunnel));
}

bool WritePeer_(JexCmcpMemberOwner* o, JexString* out) {
  return JexStringAssign(out, &FromBase_(o)->peer) != nullptr;
}
bool WriteLocal_(JexCmcpMemberOwner* o, JexString* out) {
  return JexStringAssign(out, &FromBase_(o)->self) != nullptr;
}

// One packet in flight: its completion, and the owner kept until it ends.
struct PendingPacket_ {
  JexCmcpScipSessionOwner* owner;
  JexCmcpTunnelCompletion completion;
  void* context;
};

void Answered_(JexScipSession*, void* data, bool success, JexTransaction*) {
  PendingPacket_* p = static_cast<PendingPacket_*>(data);
  JexCmcpScipSessionOwner* owner = p->owner;
  p->completion(p->context, success);
  JexAllocatorDeallocate(owner->allocator, p, sizeof *p);
  JexRefCountRelease(&owner->base.ref);
}

bool SendTunnelled_(JexCmcpMemberOwner* o, const char* protocol, const char* data,
                    JexSizeT length, JexCmcpTunnelCompletion completion, void* context) {
  JexCmcpScipSessionOwner* owner = FromBase_(o);
  JexCriticalSectionEnter(&owner->lock);
  JexScipSession* session = owner->session;
  if (session != nullptr) JexScipSessionAddReference(session);
  JexCriticalSectionLeave(&owner->lock);
  if (session == nullptr) {
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "CMCP packet not sent: the session is gone");
    return false;
  }
  bool sent = false;
  JexString text;  // the genericCommand takes text up to its NUL
  PendingPacket_* p =
      static_cast<PendingPacket_*>(JexAllocatorAllocate(owner->allocator, sizeof(PendingPacket_)));
  if (p != nullptr && JexStringConstructCStrLen(&text, data, length, owner->allocator) != nullptr) {
    *p = {owner, completion, context};
    JexRefCountAddRef(&owner->base.ref);
    sent = session->ops->sendGenericCommandWithResult(session, protocol, JexStringGetCStr(&text),
                                                      nullptr, &Answered_, p);
    JexStringDestruct(&text);
    if (!sent) JexRefCountRelease(&owner->base.ref);
  }
  if (!sent && p != nullptr) JexAllocatorDeallocate(owner->allocator, p, sizeof *p);
  JexScipSessionRelease(session);
  return sent;
}

void Tunnelled_(JexScipTunnelHandler* t, JexScipSession*, const char* content, JexSizeT length) {
  JexCmcpScipSessionOwner* owner = FromTunnel_(t);
  JexString text;
  if (JexStringConstructCStrLen(&text, content, length, owner->allocator) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "CMCP packet dropped: out of memory");
    return;
  }
  JexCmcpSignalingStackProcessTunnelPacket(owner->stack, &owner->base, JexStringGetCStr(&text));
  JexStringDestruct(&text);
}

void DestroyOwner_(JexRefCount* r) {
  JexCmcpScipSessionOwner* owner = reinterpret_cast<JexCmcpScipSessionOwner*>(
      reinterpret_cast<char*>(r) - offsetof(JexCmcpScipSessionOwner, base.ref));
  JexCmcpScipSessionOwnerDetach(owner);
  JexStringDestruct(&owner->peer);
  JexStringDestruct(&owner->self);
  JexCriticalSectionDestruct(&owner->lock);
  JexAllocatorDeallocate(owner->allocator, owner, sizeof *owner);
}

const JexCmcpMemberOwnerOps kOwnerOps = {.writePeerIdentity = &WritePeer_,
                                         .writeLocalIdentity = &WriteLocal_,
                                         .sendTunnelled = &SendTunnelled_};
const JexScipTunnelHandlerOps kHandlerOps = {.onTunnelled = &Tunnelled_};

}  // namespace

JexCmcpSignalingStack* JexCmcpSignalingStackFromScip(JexScipSignalingStack* scip) {
  JexScipTunnelStack* t = scip == nullptr ? nullptr : JexScipSignalingStackGetTunnelStack(scip);
  return t != nullptr && t->ops == &kTunnelOps ? &TunnelOf_(t)->stack : nullptr;
}

JexCmcpScipSessionOwner* JexCmcpScipSessionOwnerCreate(JexCmcpSignalingStack* stack,
                                                       JexScipSession* session,
                                                       const char* localIdentity,
                                                       const char* peerIdentity,
                                                       JexAllocator* allocator) {
  if (stack == nullptr || session == nullptr) return nullptr;
  JexCmcpScipSessionOwner* owner = static_cast<JexCmcpScipSessionOwner*>(
      JexAllocatorAllocate(allocator, sizeof(JexCmcpScipSessionOwner)));
  if (owner == nullptr) return nullptr;
  memset(static_cast<void*>(owner), 0, sizeof *owner);
  owner->allocator = allocator;
  owner->stack = stack;
  if (JexCriticalSectionConstruct(&owner->lock) == nullptr) goto undoMemory;
  if (JexStringConstructCStr(&owner->self, localIdentity != nullptr ? localIdentity : "",
                             allocator) == nullptr)
    goto undoLock;
  if (JexStringConstructCStr(&owner->peer, peerIdentity != nullptr ? peerIdentity : "",
                             allocator) == nullptr)
    goto undoSelf;
  owner->base.ops = &kOwnerOps;
  JexRefCountConstruct(&owner->base.ref, &DestroyOwner_);
  owner->tunnel.ops = &kHandlerOps;
  JexScipSessionAddReference(session);
  owner->session = session;
  JexScipSessionSetTunnelHandler(session, &owner->tunnel);
  return owner;
undoSelf:
  JexStringDestruct(&owner->self);
undoLock:
  JexCriticalSectionDestruct(&owner->lock);
undoMemory:
  JexAllocatorDeallocate(allocator, owner, sizeof *owner);
  return nullptr;
}

void JexCmcpScipSessionOwnerDetach(JexCmcpScipSessionOwner* owner) {
  JexCriticalSectionEnter(&owner->lock);
  JexScipSession* session = owner->session;
  owner->session = nullptr;
  JexCriticalSectionLeave(&owner->lock);
  if (session == nullptr) return;
  // The session waits for a receiver call in progress before this returns.
  JexScipSessionSetTunnelHandler(session, nullptr);
  JexScipSessionRelease(session);
}

void JexCmcpScipSessionOwnerRelease(JexCmcpScipSessionOwner* owner) {
  if (owner != nullptr) JexRefCountRelease(&owner->base.ref);
}

void JexCmcpScipInitialize_(void) { JexScipSetTunnelStackFactory(&Factory_); }
void JexCmcpScipUninitialize_(void) { JexScipSetTunnelStackFactory(nullptr); }
