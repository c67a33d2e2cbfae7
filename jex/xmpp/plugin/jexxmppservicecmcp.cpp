// Conference control over the XMPP stream: the CMCP connection that rides
// on a peer handle of the signalling connection (commands out in set iqs,
// replies back in their results), the manager the service owns, and the
// service slots that make members, subscribers and controllers towards a
// peer JID or set the manager's listeners.
//
// A connection is made per object (and per received iq): its URIs are the
// two JIDs, which is all the manager needs to find the dialogs and server
// members of a peer again.
#include <stddef.h>
#include <string.h>

#include "jex/cmcp/plugin/jexcmcpconference.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpsubscriber.h"
#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"

namespace {

JexXmppService* CmcpServiceOf_(JexUserService* s) {
  return reinterpret_cast<JexXmppService*>(reinterpret_cast<char*>(s) -
                                           offsetof(JexXmppService, iface));
}

struct XmppCmcpConnection_ {
  JexCmcpConnection base;  // first: the manager sees only this
  JexXmppPeer* peer;       // one reference
  JexAllocator* allocator;
};

XmppCmcpConnection_* ConnectionOf_(JexCmcpConnection* c) {
  return reinterpret_cast<XmppCmcpConnection_*>(c);
}

void DestroyConnection_(JexRefCount* ref) {
  XmppCmcpConnection_* c = reinterpret_cast<XmppCmcpConnection_*>(
      reinterpret_cast<char*>(ref) - offsetof(XmppCmcpConnection_, base.ref));
  JexRefCountRelease(&c->peer->ref);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

const char* LocalUri_(JexCmcpConnection* c) {
  JexXmppPeer* p = ConnectionOf_(c)->peer;
  return p->ops->getLocalJid(p);
}

const char* PeerUri_(JexCmcpConnection* c) {
  JexXmppPeer* p = ConnectionOf_(c)->peer;
  return p->ops->getPeerJid(p);
}

// The commands in flight: the connection is held until the answer.
struct PendingCommands_ {
  XmppCmcpConnection_* connection;  // one reference
  JexCmcpConnectionReplyFunc onReply;
  void* context;
};

void OnAnswer_(JexXmppPeer*, const JexSharedPtr* replies, JexTransaction* transaction, bool failed,
               const JexXmppIqAnswer* answer, void* data) {
  PendingCommands_* pending = static_cast<PendingCommands_*>(data);
  XmppCmcpConnection_* c = pending->connection;
  // No replies either way: silence is a timeout, an error answer (the JID
  // offline, the commands refused) a failure the requester sees at once.
  const bool timedOut = answer == nullptr;
  if (failed && !timedOut)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Conference-control commands to %s answered with error %u", PeerUri_(&c->base),
                    JexXmppIqAnswerGetCondition(answer));
  pending->onReply(&c->base, replies, transaction, timedOut, pending->context);
  JexAllocatorDeallocate(c->allocator, pending, sizeof *pending);
  JexCmcpConnectionRelease(&c->base);
}

bool SendCommands_(JexCmcpConnection* connection, const JexCmcpCommands* commands,
                   JexCmcpConnectionReplyFunc onReply, void* context) {
  XmppCmcpConnection_* c = ConnectionOf_(connection);
  if (onReply == nullptr) return false;
  PendingCommands_* pending =
      static_cast<PendingCommands_*>(JexAllocatorAllocate(c->allocator, sizeof(PendingCommands_)));
  if (pending == nullptr) return false;
  *pending = PendingCommands_{c, onReply, context};
  JexCmcpConnectionAddRef(&c->base);
  if (JexXmppPeerSendCommands(c->peer, commands, &OnAnswer_, pending) == nullptr) {
    JexAllocatorDeallocate(c->allocator, pending, sizeof *pending);
    JexCmcpConnectionRelease(&c->base);
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Could not send conference-control commands to %s", PeerUri_(connection));
    return false;
  }
  return true;
}

const JexCmcpConnectionOps kConnectionOps = {
    .getLocalUri = &LocalUri_,
    .getPeerUri = &PeerUri_,
    .getUserName = [](JexCmcpConnection*) -> const char* { return nullptr; },
    .sendCommands = &SendCommands_};

// Whether the JID's domain is the component's (its bound JID, a bare
// domain): only such a JID may be the sender of what the component sends.
bool InOurDomain_(const char* jid, const char* domain) {
  const char* slash = strchr(jid, '/');
  const char* end = slash != nullptr ? slash : jid + strlen(jid);
  const char* at = static_cast<const char*>(memchr(jid, '@', (size_t)(end - jid)));
  const char* start = at != nullptr ? at + 1 : jid;
  const size_t length = strlen(domain);
  if ((size_t)(end - start) == length && strncmp(start, domain, length) == 0) return true;
  JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                  "Conference control answers %s as %s: not a JID of ours", jid, domain);
  return false;
}

// A connection with one reference to the peer JID (normalised); null,
// logged, for an empty JID, one that does not normalise, or out of memory.
// localJid, when not empty, is the JID of ours the peer addressed: a
// component's commands on the connection go from it.
JexCmcpConnection* NewConnection_(JexXmppService* s, const char* peerJid,
                                  const char* localJid = nullptr) {
  if (peerJid == nullptr || peerJid[0] == '\0') {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Conference control needs a peer JID");
    return nullptr;
  }
  JexString jid;
  if (JexStringConstructCStr(&jid, peerJid, s->allocator) == nullptr) return nullptr;
  JexCmcpConnection* result = nullptr;
  const char* at = strchr(peerJid, '@');
  const char* slash = strchr(peerJid, '/');
  // A node, when there is one, is not empty ("@domain" names nobody).
  const bool emptyNode = at == peerJid && (slash == nullptr || at < slash);
  if (emptyNode || !JexXmppJidNormalize(&jid)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Conference control refuses the peer JID %s",
                  peerJid);
  } else if (JexXmppPeer* peer =
                 JexXmppSignalingConnectionGetPeer(&s->connection, JexStringGetCStr(&jid))) {
    XmppCmcpConnection_* c = static_cast<XmppCmcpConnection_*>(
        JexAllocatorAllocate(s->allocator, sizeof(XmppCmcpConnection_)));
    if (c == nullptr) {
      JexRefCountRelease(&peer->ref);
    } else {
      c->base.ops = &kConnectionOps;
      JexRefCountConstruct(&c->base.ref, &DestroyConnection_);
      c->peer = peer;
      c->allocator = s->allocator;
      result = &c->base;
      if (localJid != nullptr && localJid[0] != '\0' && s->connection.component &&
          InOurDomain_(localJid, JexStringGetCStr(&peer->localJid)) &&
          JexStringAssignCStr(&peer->localJid, localJid) == nullptr) {
        JexCmcpConnectionRelease(result);
        result = nullptr;
      }
    }
  }
  JexStringDestruct(&jid);
  return result;
}

// The stack's conference-control exchange: the commands a peer sent, the
// replies of the manager.
bool ProcessCommands_(void* cmcp, const char* peerJid, const char* localJid,
                      const JexSharedPtr* commands, JexSharedPtr* replies) {
  JexXmppService* s = static_cast<JexXmppService*>(cmcp);
  JexCmcpConnection* c = NewConnection_(s, peerJid, localJid);
  if (c == nullptr) return false;
  const bool answered = JexCmcpManagerProcessCommands(&s->cmcp, c, commands, replies) != nullptr;
  JexCmcpConnectionRelease(c);
  return answered;
}

}  // namespace

extern "C" {

bool JexXmppServiceConstructCmcp(JexXmppService* s) {
  if (JexCmcpManagerConstruct(&s->cmcp, s->allocator) == nullptr) return false;
  JexCmcpManagerSetTimerManager(&s->cmcp, s->timerManager);
  JexXmppSignalingStackSetCmcp(&s->stack, s, &ProcessCommands_);
  return true;
}

void JexXmppServiceDestructCmcp(JexXmppService* s) {
  JexXmppSignalingStackSetCmcp(&s->stack, nullptr, nullptr);
  JexCmcpManagerDestruct(&s->cmcp);
}

JexCmcpMember* JexXmppServiceCreateCmcpMember(JexUserService* service, const char* peer,
                                              const char* name, const char* conferenceId,
                                              const char* meshId, uint32_t meshVersion,
                                              const char* session) {
  JexXmppService* s = CmcpServiceOf_(service);
  JexCmcpConnection* c = NewConnection_(s, peer);
  if (c == nullptr) return nullptr;
  JexCmcpMember* m = JexCmcpManagerCreateMember(&s->cmcp, name, conferenceId, meshId, meshVersion,
                                                session, c);
  JexCmcpConnectionRelease(c);
  return m;
}

JexCmcpSubscriber* JexXmppServiceCreateCmcpSubscriber(JexUserService* service, const char* peer,
                                                      const char* name, const char* package,
                                                      const JexVector<JexString>* resources,
                                                      JexCmcpSubscriberSink* sink) {
  JexXmppService* s = CmcpServiceOf_(service);
  JexCmcpConnection* c = NewConnection_(s, peer);
  if (c == nullptr) return nullptr;
  JexCmcpSubscriber* sub =
      JexCmcpManagerCreateSubscriber(&s->cmcp, name, package, resources, sink, c);
  JexCmcpConnectionRelease(c);
  return sub;
}

JexCmcpConference* JexXmppServiceCreateCmcpConference(JexUserService* service, const char* peer,
                                                      const char* name,
                                                      JexCmcpConferenceListener* listener) {
  JexXmppService* s = CmcpServiceOf_(service);
  JexCmcpConnection* c = NewConnection_(s, peer);
  if (c == nullptr) return nullptr;
  JexCmcpConference* conference = JexCmcpManagerCreateConference(&s->cmcp, name, listener, c);
  JexCmcpConnectionRelease(c);
  return conference;
}

void JexXmppServiceSetCmcpJoinListener(JexUserService* service, JexCmcpJoinListener* listener) {
  JexCmcpManagerSetJoinListener(&CmcpServiceOf_(service)->cmcp, listener);
}

void JexXmppServiceSetCmcpSubscribeListener(JexUserService* service,
                                            JexCmcpSubscribeListener* listener) {
  JexCmcpManagerSetSubscribeListener(&CmcpServiceOf_(service)->cmcp, listener);
}

void JexXmppServiceSetCmcpCreateListener(JexUserService* service, JexCmcpCreateListener* listener) {
  JexXmppService* s = CmcpServiceOf_(service);
  JexCmcpManagerSetCreateListener(&s->cmcp, listener, s);
}

// The generic table leaves slots 8, 11 and 12 untyped; the casts pass the
// generic function type, so the round trip is exact.
JexXmppServiceCreateCmcpMemberSlot JexXmppServiceOpsGetCreateCmcpMember(
    const JexXmppServiceOps* table) {
  return reinterpret_cast<JexXmppServiceCreateCmcpMemberSlot>(
      reinterpret_cast<void (*)(void)>(table->generic.unused8));
}

JexXmppServiceCreateCmcpSubscriberSlot JexXmppServiceOpsGetCreateCmcpSubscriber(
    const JexXmppServiceOps* table) {
  return reinterpret_cast<JexXmppServiceCreateCmcpSubscriberSlot>(
      reinterpret_cast<void (*)(void)>(table->generic.unused11));
}

JexXmppServiceCreateCmcpConferenceSlot JexXmppServiceOpsGetCreateCmcpConference(
    const JexXmppServiceOps* table) {
  return reinterpret_cast<JexXmppServiceCreateCmcpConferenceSlot>(
      reinterpret_cast<void (*)(void)>(table->generic.unused12));
}

}  // extern "C"
