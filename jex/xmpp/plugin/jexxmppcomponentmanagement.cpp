/*
 * Sends requests and notifies to other components as iq stanzas, pairs each later answer with its
 * send, and passes incoming ones to a single listener. An outgoing call goes through Send_, which
 * gives the connection a Pending_ record as callback data; the reply or acknowledgement callback
 * reads the answer, tells the listener and frees that record. Incoming iqs enter at HandleIq,
 * which unpacks topic and text, asks the listener through ReceiveRequest or ReceiveNotify, and
 * fills the prepared reply. Records of remote components are looked up by JID under the registry
 * lock, while listener calls go through Tell_ under the listener lock. A component has to be
 * registered before its requests are accepted or its monitoring can start.
 */
#include "jex/xmpp/plugin/jexxmppcomponentmanagement.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppcomponent_gen.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"

namespace {

const JexSizeT kComponentBuckets = 2;

// One request or notify waiting for its answer.
struct Pending_ {
  // Gives the completion callback its listener, and FreePending_ the allocator the record came
  // from.
  JexXmppComponentManagement2* m;
  JexString target;
  JexString topic;
  // The caller's own value, handed back unchanged with the outcome; nothing here reads or frees
  // it.
  void* context;
};

// Needs both strings constructed, which is why the early failures in Send_ release the record by
// hand instead of calling this. The allocator is fetched first because it is reached through the
// record being freed.
void FreePending_(Pending_* p) {
  JexAllocator* a = p->m->allocator;
  JexStringDestruct(&p->target);
  JexStringDestruct(&p->topic);
  JexAllocatorDeallocate(a, p, sizeof *p);
}

// Runs call with the current listener, or skips it when there is none. The lock stays held for the
// whole call, so a SetListener on another thread returns only after a running callback has ended,
// and a slow listener holds up the other threads' callbacks. Callers that need a result preset it
// to false, so a missing listener counts as a refusal.
template <typename Call>
void Tell_(JexXmppComponentManagement2* m, Call call) {
  JexCriticalSectionEnter(&m->listenerLock);
  if (m->listener != nullptr && m->listener->ops != nullptr) call(m->listener);
  JexCriticalSectionLeave(&m->listenerLock);
}

// The registered component of a JID, or null (records live until the
// management is destructed).
JexXmppRemoteComponent* Find_(JexXmppComponentManagement2* m, const char* jid) {
  // The length is taken with strlen, so jid must not be null here; Lookup_ is the variant that
  // accepts null.
  JexString key;
  JexStringWrapCStrLen(&key, jid, strlen(jid), m->allocator);
  JexCriticalSectionEnter(&m->registryLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&m->registry, &key);
  JexXmppRemoteComponent* c = n != JexUnorderedMapStringEnd(&m->registry)
                                  ? static_cast<JexXmppRemoteComponent*>(n->value)
                                  : nullptr;
  JexCriticalSectionLeave(&m->registryLock);
  return c;
}

// Callback given to each monitor at registration, with the management as data. It receives the
// monitor rather than the component, so the record is looked up again by the monitor's JID. The
// registry lock is released inside Find_ before Tell_ takes the listener lock, so the two are not
// nested. A nonzero status means unavailable.
void OnConnectivityChange_(JexXmppConnectivityMonitor* monitor, void* data, int32_t status) {
  JexXmppComponentManagement2* m = static_cast<JexXmppComponentManagement2*>(data);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Connectivity change on %s: %s",
                  JexStringGetCStr(&monitor->jid), status != 0 ? "unavailable" : "available");
  JexXmppRemoteComponent* c = Find_(m, JexStringGetCStr(&monitor->jid));
  if (c == nullptr) return;
  Tell_(m, [&](JexXmppComponentListener* l) {
    if (l->ops->connectivityChanged) l->ops->connectivityChanged(l, c, status != 0);
  });
}

// Shared path of requests (iq get) and notifies (iq set). True means only that the stanza was
// handed to the connection; the outcome reaches the listener later through the matching callback.
// On false the pending record is released here and the caller keeps responsibility for context. A
// null target or topic is refused, while null content is sent as an empty text.
bool Send_(JexXmppComponentManagement2* m, bool request, const char* target, const char* topic,
           const char* content, void* context) {
  if (target == nullptr || topic == nullptr) return false;
  Pending_* p = (Pending_*)JexAllocatorAllocate(m->allocator, sizeof(Pending_));
  if (p == nullptr) return false;
  p->m = m;
  p->context = context;
  // Until both strings exist, each failure undoes just what was built so far: the record alone
  // here, the record and target in the next step.
  if (JexStringConstructCStr(&p->target, target, m->allocator) == nullptr) {
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
    return false;
  }
  if (JexStringConstructCStr(&p->topic, topic, m->allocator) == nullptr) {
    JexStringDestruct(&p->target);
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
    return false;
  }
  const char* text = content != nullptr ? content : "";
  JexSharedPtr message, payload;
  bool sent = false;
  // The nesting mirrors construction: the payload is built from the message, and each is
  // destructed only if its own construction succeeded. Both local handles are dropped whether or
  // not the send worked.
  if ((request ? JexXmppComponentMessageRequestConstructCStr(&message, topic, text, m->allocator)
               : JexXmppComponentMessageNotifyConstructCStr(&message, topic, text, m->allocator)) !=
      nullptr) {
    if ((request ? JexXmppIqPayloadConstructRequest(&payload, &message, m->allocator)
                 : JexXmppIqPayloadConstructNotify(&payload, &message, m->allocator)) != nullptr) {
      // Passing p as callback data hands it over once the send succeeds. The callback runs on
      // another thread and may have freed p before this call returns, so p must not be touched
      // afterwards unless sent is false.
      sent = JexXmppSignalingConnectionSendIqPayload(
                 m->connection, request ? JEX_XMPPIQATTRSTYPE_Get : JEX_XMPPIQATTRSTYPE_Set, target,
                 &payload,
                 request ? &JexXmppComponentManagement2ReplyCallback
                         : &JexXmppComponentManagement2NotifyAckCallback,
                 p) != nullptr;
      JexXmppIqPayloadDestruct(&payload);
    }
    JexSharedPtrDestruct(&message);
  }
  if (!sent) FreePending_(p);
  return sent;
}

bool SendComponentRequest_(JexXmppComponentManagement2* m, const char* target, const char* topic,
                           const char* content, void* context) {
  return Send_(m, true, target, topic, content, context);
}
bool SendNotify_(JexXmppComponentManagement2* m, const char* target, const char* topic,
                 const char* content, void* context) {
  return Send_(m, false, target, topic, content, context);
}

// Whether the answer failed, logging why with the exchange's name.
bool Failed_(const JexXmppIqAnswer* a, bool answered, const char* exchange, const Pending_* p) {
  const char* target = JexStringGetCStr(&p->target);
  const char* topic = JexStringGetCStr(&p->topic);
  if (!answered) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Component management %s timed out. componentIdFrom = %s, topic = %s", exchange,
                    target, topic);
    return true;
  }
  if (a->error != nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Component management %s failed. error code: %d, componentIdFrom = %s, "
                    "topic = %s",
                    exchange, (int)JexXmppIqAnswerGetCondition(a), target, topic);
    return true;
  }
  if (a->attributes == nullptr || a->attributes->type != JEX_XMPPIQATTRSTYPE_Result) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Component management %s failed. Expected to get a Result iq attribute type. "
                    "componentIdFrom = %s, topic = %s",
                    exchange, target, topic);
    return true;
  }
  return false;
}

// A reply element without content yields an empty text, so the listener gets a non-null string for
// a successful reply.
const char* MessageText_(const JexSharedPtr* content) {
  const JexXmppComponentMessageReplyContent* c =
      (const JexXmppComponentMessageReplyContent*)content->object;
  return c != nullptr ? JexStringGetCStr(&c->message) : "";
}

// Used by the monitoring calls, which accept a JID that may be null or unknown; both cases are
// logged and give null.
JexXmppRemoteComponent* Lookup_(JexXmppComponentManagement2* m, const char* jid) {
  JexXmppRemoteComponent* c = jid != nullptr ? Find_(m, jid) : nullptr;
  if (c == nullptr)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Cannot find remote component %s",
                    jid ? jid : "");
  return c;
}

bool Start_(JexXmppComponentManagement2* m, const char* jid, JexTime retry, JexTime normal) {
  return JexXmppComponentManagement2StartMonitoring(m, jid, retry, normal);
}

// The slot named unused is not listed and is therefore null, so code going through this table must
// not call it.
const JexXmppComponentManagement2Ops kComponentOps = {
    .sendRequest = &SendComponentRequest_,
    .sendNotify = &SendNotify_,
    .startMonitoring = &Start_,
    .stopMonitoring = &JexXmppComponentManagement2StopMonitoring,
    .connectivityUpdate = &JexXmppComponentManagement2ConnectivityUpdate};

// Takes a fully built record, monitor included. The monitor is stopped and destructed before the
// strings and the record go, because it is embedded in the record and its callback would otherwise
// still be able to look the component up.
void FreeComponent_(JexXmppComponentManagement2* m, JexXmppRemoteComponent* c) {
  JexXmppConnectivityMonitorStop(&c->monitor);
  JexXmppConnectivityMonitorDestruct(&c->monitor);
  JexVectorStringDestruct(&c->features);
  JexStringDestruct(&c->jid);
  JexAllocatorDeallocate(m->allocator, c, sizeof *c);
}

// Compares position by position, so order matters: "a","b" against "b","a" has equal sizes but
// differs at index 0 and counts as a change.
bool SameFeatures_(const JexVector<JexString>* a, const JexVector<JexString>* b) {
  if (JexVectorGetSize(a) != JexVectorGetSize(b)) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(a); ++i)
    if (JexStringCompare(&a->begin[i], &b->begin[i]) != 0) return false;
  return true;
}

}  // namespace

// Failures unwind in reverse order through the labels: if the registry fails, noRegistry destructs
// the listener lock and falls through to destruct the registry lock. The plain fields are set only
// once everything that can fail has succeeded, so after a null return the object must not be
// passed to Destruct. A null connection is refused; the timer manager is stored unchecked.
JexXmppComponentManagement2* JexXmppComponentManagement2Construct(
    JexXmppComponentManagement2* m, JexXmppSignalingConnection* connection,
    JexTimerManager* timerManager, JexAllocator* allocator) {
  if (m == nullptr || connection == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&m->registryLock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&m->listenerLock) == nullptr) goto noListenerLock;
  if (JexUnorderedMapStringConstruct(&m->registry, &JexStringHash, kComponentBuckets, allocator,
                                     allocator) == nullptr)
    goto noRegistry;
  m->ops = &kComponentOps;
  m->listener = nullptr;
  m->connection = connection;
  m->timerManager = timerManager;
  m->allocator = allocator;
  return m;
noRegistry:
  JexCriticalSectionDestruct(&m->listenerLock);
noListenerLock:
  JexCriticalSectionDestruct(&m->registryLock);
  return nullptr;
}

void JexXmppComponentManagement2Destruct(JexXmppComponentManagement2* m) {
  // Clearing the listener first waits for a callback in progress and turns later ones into no-ops,
  // so no listener is handed a record that the loop below is freeing.
  JexXmppComponentManagement2SetListener(m, nullptr);
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->registry);
       n != JexUnorderedMapStringEnd(&m->registry); n = JexUnorderedMapNextNode(n))
    FreeComponent_(m, static_cast<JexXmppRemoteComponent*>(n->value));
  // The map goes after the loop, which still walks its nodes, and the locks go last because
  // monitor callbacks and Find_ use them.
  JexUnorderedMapStringDestruct(&m->registry);
  JexCriticalSectionDestruct(&m->listenerLock);
  JexCriticalSectionDestruct(&m->registryLock);
}

void JexXmppComponentManagement2SetListener(JexXmppComponentManagement2* m,
                                            JexXmppComponentListener* listener) {
  JexCriticalSectionEnter(&m->listenerLock);
  m->listener = listener;
  JexCriticalSectionLeave(&m->listenerLock);
}

// A known JID keeps its record, so pointers returned earlier stay valid. For example, registering
// a JID with "a", then again with "a", tells the listener once; a third call with "a","b" replaces
// the list and tells it again. Null features leave a known component's list alone and give a new
// component an empty one. A null or empty JID returns null.
JexXmppRemoteComponent* JexXmppComponentManagement2RegisterComponent(
    JexXmppComponentManagement2* m, const char* jid, const JexVector<JexString>* features) {
  if (jid == nullptr || jid[0] == '\0') return nullptr;
  JexXmppRemoteComponent* known = Find_(m, jid);
  if (known != nullptr) {
    JexCriticalSectionEnter(&m->registryLock);
    // Comparing and replacing happen under one hold of the lock, so two registrations of the same
    // JID cannot interleave between the check and the assignment. The listener is told after the
    // lock is released.
    const bool changed = features != nullptr && !SameFeatures_(&known->features, features);
    if (changed) JexVectorStringAssign(&known->features, features);
    JexCriticalSectionLeave(&m->registryLock);
    if (changed)
      Tell_(m, [&](JexXmppComponentListener* l) {
        if (l->ops->componentChanged) l->ops->componentChanged(l, known);
      });
    return known;
  }
  JexXmppRemoteComponent* c =
      (JexXmppRemoteComponent*)JexAllocatorAllocate(m->allocator, sizeof(JexXmppRemoteComponent));
  if (c == nullptr) return nullptr;
  c->owner = m;
  if (JexStringConstructCStr(&c->jid, jid, m->allocator) == nullptr) {
    JexAllocatorDeallocate(m->allocator, c, sizeof *c);
    return nullptr;
  }
  JexVectorStringConstructDefault(&c->features, m->allocator);
  // The monitor is built last and only if the features were stored, so whichever half fails there
  // is no monitor to destruct. That is why this branch cleans up by hand instead of calling
  // FreeComponent_.
  if ((features != nullptr && JexVectorStringAssign(&c->features, features) == nullptr) ||
      JexXmppConnectivityMonitorConstruct(&c->monitor, jid, m->connection, m->timerManager,
                                          &OnConnectivityChange_, m, m->allocator) == nullptr) {
    JexVectorStringDestruct(&c->features);
    JexStringDestruct(&c->jid);
    JexAllocatorDeallocate(m->allocator, c, sizeof *c);
    return nullptr;
  }
  JexVoidPtr value = c;
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  JexCriticalSectionEnter(&m->registryLock);
  JexUnorderedMapStringInsert(&r, &m->registry, &c->jid, &value);
  JexCriticalSectionLeave(&m->registryLock);
  // The lock was not held between Find_ and the insert, so another thread may have registered the
  // same JID meanwhile. The new record is then discarded and the one already in the map returned,
  // without telling the listener. A null node means the insert itself failed, and the result is
  // null.
  if (r.node == nullptr || !r.inserted) {
    FreeComponent_(m, c);
    return r.node != nullptr ? static_cast<JexXmppRemoteComponent*>(r.node->value) : nullptr;
  }
  Tell_(m, [&](JexXmppComponentListener* l) {
    if (l->ops->componentChanged) l->ops->componentChanged(l, c);
  });
  return c;
}

bool JexXmppComponentManagement2SendRequest(JexXmppComponentManagement2* m, const char* target,
                                            const char* topic, const char* content, void* context) {
  return Send_(m, true, target, topic, content, context);
}

bool JexXmppComponentManagement2SendNotify(JexXmppComponentManagement2* m, const char* target,
                                           const char* topic, const char* content, void* context) {
  return Send_(m, false, target, topic, content, context);
}

// Completes a request exactly where Send_ gave up ownership: data is the pending record, freed at
// the end whatever the outcome and whether or not a listener is set. The listener hears of
// failures and timeouts too, with ok false and content null.
void JexXmppComponentManagement2ReplyCallback(JexTransaction*, void* response, void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  JexXmppComponentManagement2* m = p->m;
  JexXmppIqAnswer a;
  const bool answered = JexXmppIqAnswerRead(response, &a);
  bool ok = !Failed_(&a, answered, "SendRequest", p);
  const char* content = nullptr;
  // A result iq is not enough for success: it must also carry a payload, and that payload must be
  // of the reply kind. A reply element whose message is absent still succeeds, with ok true and an
  // empty content.
  if (ok && a.payload == nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Component management failed to parse the reply message: empty content. "
                    "componentIdFrom = %s, topic = %s",
                    JexStringGetCStr(&p->target), JexStringGetCStr(&p->topic));
    ok = false;
  } else if (ok && a.payload->kind != JEX_XMPPIQPAYLOAD_REPLY) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Component management failed to parse the reply message: empty reply. "
                    "componentIdFrom = %s, topic = %s",
                    JexStringGetCStr(&p->target), JexStringGetCStr(&p->topic));
    ok = false;
  } else if (ok) {
    const JexXmppComponentMessageReplyElement* e =
        (const JexXmppComponentMessageReplyElement*)a.payload->reply.object;
    content = e != nullptr ? MessageText_(&e->content) : "";
  }
  // The target and topic belong to the pending record and content points into the answer, so a
  // listener that needs them after its callback has to copy them.
  Tell_(m, [&](JexXmppComponentListener* l) {
    if (l->ops->reply)
      l->ops->reply(l, JexStringGetCStr(&p->target), JexStringGetCStr(&p->topic), ok, content,
                    p->context);
  });
  FreePending_(p);
}

// Unlike the reply callback it does not look at the payload: a result iq alone acknowledges the
// notify.
void JexXmppComponentManagement2NotifyAckCallback(JexTransaction*, void* response, void* data) {
  Pending_* p = static_cast<Pending_*>(data);
  JexXmppComponentManagement2* m = p->m;
  JexXmppIqAnswer a;
  const bool answered = JexXmppIqAnswerRead(response, &a);
  const bool ok = !Failed_(&a, answered, "SendNotify", p);
  Tell_(m, [&](JexXmppComponentListener* l) {
    if (l->ops->notifyAcknowledged)
      l->ops->notifyAcknowledged(l, JexStringGetCStr(&p->target), JexStringGetCStr(&p->topic), ok,
                                 p->context);
  });
  FreePending_(p);
}

// The sender must be registered before the listener is asked, and from must not be null because
// Find_ measures it. With no listener, or one without this entry, ok stays false and the request
// is refused.
bool JexXmppComponentManagement2ReceiveRequest(JexXmppComponentManagement2* m, const char* from,
                                               const char* topic, const char* content,
                                               JexString* reply) {
  if (Find_(m, from) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Received a request message from a remote component which is not registered in "
                  "the system. componentIdFrom = %s, topic = %s",
                  from, topic);
    return false;
  }
  bool ok = false;
  Tell_(m, [&](JexXmppComponentListener* l) {
    if (l->ops->receiveRequest) ok = l->ops->receiveRequest(l, from, topic, content, reply);
  });
  return ok;
}

bool JexXmppComponentManagement2ReceiveNotify(JexXmppComponentManagement2* m, const char* from,
                                              const char* topic, const char* content) {
  // A user's address (a node before any slash) needs no registration.
  const char* at = strchr(from, '@');
  const char* slash = strchr(from, '/');
  // The slash test keeps an @ inside a resource from counting as a user. In "user@host/res" the @
  // is at 4 and the slash at 9, so it is a user; in "host/a@b" the slash is at 4 and the @ at 6,
  // so the sender must be registered.
  const bool user = at != nullptr && (slash == nullptr || at < slash);
  if (!user && Find_(m, from) == nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Received a notify message from a remote component which is not registered in "
                    "the system. componentIdFrom = %s, topic = %s",
                    from, topic);
    return false;
  }
  bool ok = false;
  Tell_(m, [&](JexXmppComponentListener* l) {
    if (l->ops->receiveNotify) ok = l->ops->receiveNotify(l, from, topic, content);
  });
  return ok;
}

// True means the iq was a request or notify and reply now holds the outcome, even if that is an
// error; false leaves reply untouched so the caller can deal with the iq otherwise.
bool JexXmppComponentManagement2HandleIq(JexXmppComponentManagement2* m,
                                         const JexSharedPtr* request, JexSharedPtr* reply) {
  JexXmppResponse response;
  // The incoming iq is wrapped as a response so that the reader used for answers can also pick out
  // its attributes and payload.
  JexXmppResponseConstruct(&response, request);
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(&response, &a) || a.payload == nullptr || a.attributes == nullptr)
    return false;
  const char* from = JexStringGetCStr(&a.attributes->from);
  if (a.payload->kind == JEX_XMPPIQPAYLOAD_REQUEST) {
    const JexXmppComponentMessageRequestElement* e =
        (const JexXmppComponentMessageRequestElement*)a.payload->request.object;
    const JexXmppComponentMessageRequestContent* c =
        e != nullptr ? (const JexXmppComponentMessageRequestContent*)e->content.object : nullptr;
    // Missing content becomes an empty topic and text, which the listener then judges like any
    // others.
    const char* topic = c != nullptr ? JexStringGetCStr(&c->topic) : "";
    JexString text;
    JexStringConstructDefault(&text, m->allocator);
    bool ok = JexXmppComponentManagement2ReceiveRequest(
        m, from, topic, c != nullptr ? JexStringGetCStr(&c->message) : "", &text);
    // From here ok carries one chain: listener accepted, message built, payload built, payload
    // set. A break at any link ends in the single error branch below, so the sender gets
    // bad-request whether the listener refused or the reply could not be built.
    if (ok) {
      JexSharedPtr message, payload;
      ok = JexXmppComponentMessageReplyConstructCStr(&message, topic, JexStringGetCStr(&text),
                                                     m->allocator) != nullptr;
      if (ok) {
        ok = JexXmppIqPayloadConstructReply(&payload, &message, m->allocator) != nullptr;
        if (ok) {
          ok = JexXmppIqSetPayload(reply, &payload) != nullptr;
          JexXmppIqPayloadDestruct(&payload);
        }
        JexXmppComponentMessageReplyDestruct(&message);
      }
    }
    // Released only after the reply message has been built from it, and on the refused path as
    // well.
    JexStringDestruct(&text);
    if (!ok) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Failed to receive a request message from component %s.", from);
      JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST,
                        JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, m->allocator);
    }
    return true;
  }
  if (a.payload->kind == JEX_XMPPIQPAYLOAD_NOTIFY) {
    const JexXmppComponentMessageNotifyElement* e =
        (const JexXmppComponentMessageNotifyElement*)a.payload->notify.object;
    const JexXmppComponentMessageNotifyContent* c =
        e != nullptr ? (const JexXmppComponentMessageNotifyContent*)e->content.object : nullptr;
    // Only a refusal changes reply; an accepted notify leaves it as the caller prepared it, which
    // is the empty result the sender's acknowledgement callback expects.
    if (!JexXmppComponentManagement2ReceiveNotify(
            m, from, c != nullptr ? JexStringGetCStr(&c->topic) : "",
            c != nullptr ? JexStringGetCStr(&c->message) : "")) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Failed to receive a notify message from component %s.", from);
      JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST,
                        JEX_XMPPSTANZAERRORATTRSTYPE_Modify, m->allocator);
    }
    return true;
  }
  return false;
}

// An unknown JID gives false without reaching the monitor; otherwise the result is the monitor's
// own. The monitor was built at registration but is started only through this call.
bool JexXmppComponentManagement2StartMonitoring(JexXmppComponentManagement2* m, const char* jid,
                                                JexTime retryInterval, JexTime normalInterval) {
  JexXmppRemoteComponent* c = Lookup_(m, jid);
  return c != nullptr &&
         JexXmppConnectivityMonitorStart(&c->monitor, retryInterval, normalInterval);
}

void JexXmppComponentManagement2StopMonitoring(JexXmppComponentManagement2* m, const char* jid) {
  JexXmppRemoteComponent* c = Lookup_(m, jid);
  if (c != nullptr) JexXmppConnectivityMonitorStop(&c->monitor);
}

// Passes the update value on uninterpreted to the component's monitor; for an unknown JID it is
// logged and dropped.
void JexXmppComponentManagement2ConnectivityUpdate(JexXmppComponentManagement2* m, const char* jid,
                                                   int32_t update) {
  JexXmppRemoteComponent* c = Lookup_(m, jid);
  if (c != nullptr) JexXmppConnectivityMonitorUpdate(&c->monitor, update);
}
