// CMCP connections over XMPP peers.
#include "demo/host/zelkademocmcp.h"

#include <map>
#include <mutex>
#include <string>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/xml/jexxsd.h"

namespace {

// Carries conference-control commands and replies between a JexCmcpManager and its XMPP peers.
// Outgoing commands start at a Carrier, whose Send_ hands them to its JexXmppPeer and gets the
// outcome back in Answered_. Incoming ones enter at Process, which finds or makes the sender's
// Carrier and gives it to the manager with the commands. Both directions report to the endpoint's
// single Tracer.
JexLogCategory Log_() {
  static const JexLogCategory category =
      JexLogRegisterCategory("DemoCmcp", "The demo's conference control over XMPP");
  return category;
}

struct Tracer {
  ZelkaDemoCmcpTrace trace = nullptr;
  void* context = nullptr;
  void Commands(bool outgoing, const std::string& peer, const JexSharedPtr* commands) const {
    Write(true, outgoing, peer, commands);
  }
  void Replies(bool outgoing, const std::string& peer, const JexSharedPtr* replies) const {
    Write(false, outgoing, peer, replies);
  }
  void Write(bool request, bool outgoing, const std::string& peer, const JexSharedPtr* h) const {
    // Answered_ passes null replies for a failed transaction, so a failure leaves no trace entry.
    if (trace == nullptr || h == nullptr || h->object == nullptr) return;
    JexString xml;
    JexStringConstructDefault(&xml, JexMemoryGetAllocator());
    const char* ns = JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd";
    const bool ok = request ? JexCmcpCommandsWriteElementInNamespace(h, "commands", nullptr, ns, 1, &xml)
                            : JexCmcpRepliesWriteElementInNamespace(h, "replies", nullptr, ns, 1, &xml);
    // The XML text is destructed right after this call, so a trace callback that needs it later
    // must copy it.
    if (ok) trace(context, request, outgoing, peer.c_str(), JexStringGetCStr(&xml));
    JexStringDestruct(&xml);
  }
};

struct Carrier {
  // Must stay the first member: Of_ casts a connection pointer straight to its Carrier.
  JexCmcpConnection base;
  // Points into the endpoint, so the endpoint must outlive any use of the carrier.
  const Tracer* tracer;
  // Holds a reference that Destroy_ releases.
  JexXmppPeer* peer;
  std::string localUri;
  std::string peerUri;
};

Carrier* Of_(JexCmcpConnection* c) { return reinterpret_cast<Carrier*>(c); }

// One command transaction in flight: the carrier is kept until its answer.
struct Pending {
  Carrier* carrier;
  JexCmcpConnectionReplyFunc onReply;
  void* context;
};

void Answered_(JexXmppPeer*, const JexSharedPtr* replies, JexTransaction* transaction, bool failed,
               void* data) {
  Pending* p = static_cast<Pending*>(data);
  // A null answer counts as a failure even when failed is false, since onReply's flag is computed
  // from got.
  const JexCmcpReplies* got = failed ? nullptr : replies;
  p->carrier->tracer->Replies(false, p->carrier->peerUri, got);
  p->onReply(&p->carrier->base, got, transaction, got == nullptr, p->context);
  // Released only after onReply, which is handed this connection; this may be the last reference.
  JexCmcpConnectionRelease(&p->carrier->base);
  delete p;
}

const char* LocalUri_(JexCmcpConnection* c) { return Of_(c)->localUri.c_str(); }
const char* PeerUri_(JexCmcpConnection* c) { return Of_(c)->peerUri.c_str(); }
const char* UserName_(JexCmcpConnection*) { return nullptr; }

bool Send_(JexCmcpConnection* c, const JexCmcpCommands* commands, JexCmcpConnectionReplyFunc onReply,
           void* context) {
  Carrier* carrier = Of_(c);
  // Traced before the send, so commands that then fail to go out still appear in the trace.
  carrier->tracer->Commands(true, carrier->peerUri, commands);
  Pending* p = new Pending{carrier, onReply, context};
  // Taken before the send, because the answer may arrive on another thread and release it before
  // the send returns.
  JexCmcpConnectionAddRef(c);
  if (JexXmppPeerSendCommands(carrier->peer, commands, &Answered_, p) == nullptr) {
    JEX_LOG_WARNING(Log_(), "Commands to %s not sent", carrier->peerUri.c_str());
    // No transaction was started, so Answered_ will not clean up: the reference and the Pending
    // are undone here.
    JexCmcpConnectionRelease(c);
    delete p;
    return false;
  }
  return true;
}

const JexCmcpConnectionOps kOps = {&LocalUri_, &PeerUri_, &UserName_, &Send_};

void Destroy_(JexRefCount* ref) {
  // The count sits inside base, so its offset is subtracted to get back to the Carrier.
  Carrier* c = reinterpret_cast<Carrier*>(reinterpret_cast<char*>(ref) - offsetof(Carrier, base.ref));
  JexRefCountRelease(&c->peer->ref);
  delete c;
}

}  // namespace

struct ZelkaDemoCmcpEndpoint {
  JexCmcpManager* manager;
  JexXmppSignalingConnection* connection;
  // Null while detached.
  JexXmppSignalingStack* stack = nullptr;
  std::string localUri;
  std::mutex lock;
  // Keyed by the exact JID text: a@x/1 and a@x/2 get separate carriers. Each entry owns one
  // reference.
  std::map<std::string, Carrier*> carriers;
  Tracer tracer;

  static bool Process(void* cmcp, const char* peerJid, const JexSharedPtr* commands,
                      JexSharedPtr* replies) {
    ZelkaDemoCmcpEndpoint* e = static_cast<ZelkaDemoCmcpEndpoint*>(cmcp);
    JexCmcpConnection* c = ZelkaDemoCmcpEndpointGetConnection(e, peerJid);
    e->tracer.Commands(false, peerJid, commands);
    const bool ok =
        c != nullptr && JexCmcpManagerProcessCommands(e->manager, c, commands, replies) != nullptr;
    if (ok) e->tracer.Replies(true, peerJid, replies);
    return ok;
  }
};

ZelkaDemoCmcpEndpoint* ZelkaDemoCmcpEndpointCreate(JexCmcpManager* manager,
                                                   JexXmppSignalingConnection* connection,
                                                   const char* localUri) {
  ZelkaDemoCmcpEndpoint* e = new ZelkaDemoCmcpEndpoint;
  e->manager = manager;
  e->connection = connection;
  e->localUri = localUri != nullptr ? localUri : "";
  return e;
}

void ZelkaDemoCmcpEndpointDestroy(ZelkaDemoCmcpEndpoint* e) {
  if (e == nullptr) return;
  // Comes first so that the stack drops its pointer to the endpoint before the endpoint is freed.
  ZelkaDemoCmcpEndpointDetach(e);
  for (auto& entry : e->carriers) JexCmcpConnectionRelease(&entry.second->base);
  delete e;
}

void ZelkaDemoCmcpEndpointAttach(ZelkaDemoCmcpEndpoint* e, JexXmppSignalingStack* stack) {
  e->stack = stack;
  JexXmppSignalingStackSetCmcp(stack, e, &ZelkaDemoCmcpEndpoint::Process);
}

void ZelkaDemoCmcpEndpointDetach(ZelkaDemoCmcpEndpoint* e) {
  // Makes a repeated detach harmless, such as Destroy after an explicit Detach.
  if (e->stack == nullptr) return;
  JexXmppSignalingStackSetCmcp(e->stack, nullptr, nullptr);
  e->stack = nullptr;
}

JexCmcpConnection* ZelkaDemoCmcpEndpointGetConnection(ZelkaDemoCmcpEndpoint* e,
                                                      const char* peerJid) {
  if (peerJid == nullptr || *peerJid == '\0') return nullptr;
  // Held from lookup to insertion, so two threads asking for the same new JID get one carrier.
  std::lock_guard<std::mutex> g(e->lock);
  auto it = e->carriers.find(peerJid);
  if (it != e->carriers.end()) return &it->second->base;
  JexXmppPeer* peer = JexXmppSignalingConnectionGetPeer(e->connection, peerJid);
  // Nothing is stored on failure, so a later call for this JID tries again.
  if (peer == nullptr) return nullptr;
  Carrier* c = new Carrier;
  c->base.ops = &kOps;
  JexRefCountConstruct(&c->base.ref, &Destroy_);
  c->peer = peer;
  c->tracer = &e->tracer;
  c->localUri = e->localUri;
  c->peerUri = peerJid;
  e->carriers[peerJid] = c;
  return &c->base;
}

void ZelkaDemoCmcpEndpointSetTrace(ZelkaDemoCmcpEndpoint* e, ZelkaDemoCmcpTrace trace,
                                   void* context) {
  // Written without the lock, so no exchange may be running meanwhile.
  e->tracer.trace = trace;
  e->tracer.context = context;
}

// The cast is unchecked: pass only connections made by an endpoint here. The text lives as long as
// the connection.
const char* ZelkaDemoCmcpConnectionGetPeer(JexCmcpConnection* c) { return Of_(c)->peerUri.c_str(); }
