// Component management: requests and notifies between the service's
// components (the "request"/"reply" and "notify" iq payloads of the
// component-message schema), a registry of the remote components that
// discovery found, and a connectivity monitor per registered component.
//
// A request is answered by a reply carrying the request's topic; a notify
// by an empty result. Incoming requests are taken only from registered
// components; incoming notifies also from user addresses (a JID with a
// node). Components stay registered until the management is destructed;
// a known component whose features change keeps its record and monitor.
//
// Threads: sends run on the caller's thread, answers and incoming requests
// on the connection's socket thread, connectivity changes on the timer
// thread. The registry lock guards the registry; the listener is set and
// called only under the listener lock (the callback guard), never with the
// registry lock held. The owner stops the connection's stack before it
// destructs the management.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPCOMPONENTMANAGEMENT_H
#define JEX_XMPP_PLUGIN_JEXXMPPCOMPONENTMANAGEMENT_H

#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppconnectivitymonitor.h"

struct JexXmppComponentManagement2;

struct JexXmppRemoteComponent {
  JexString jid;
  JexVector<JexString> features;
  JexXmppConnectivityMonitor monitor;
  JexXmppComponentManagement2* owner;
};

// The listener's entries, in slot order (slot 1 is unused).
struct JexXmppComponentListener;
struct JexXmppComponentListenerOps {
  void (*componentChanged)(JexXmppComponentListener* l, const JexXmppRemoteComponent* component);
  void* unused;
  void (*connectivityChanged)(JexXmppComponentListener* l, const JexXmppRemoteComponent* component,
                              bool unavailable);
  // Fills the reply text; false refuses the request.
  bool (*receiveRequest)(JexXmppComponentListener* l, const char* from, const char* topic,
                         const char* content, JexString* reply);
  bool (*receiveNotify)(JexXmppComponentListener* l, const char* from, const char* topic,
                        const char* content);
  // content null unless ok.
  void (*reply)(JexXmppComponentListener* l, const char* target, const char* topic, bool ok,
                const char* content, void* context);
  void (*notifyAcknowledged)(JexXmppComponentListener* l, const char* target, const char* topic,
                             bool ok, void* context);
};
struct JexXmppComponentListener {
  const JexXmppComponentListenerOps* ops;
};

// The operations table, in slot order (slot 0 is unused).
struct JexXmppComponentManagement2Ops {
  void* unused;
  bool (*sendRequest)(JexXmppComponentManagement2* m, const char* target, const char* topic,
                      const char* content, void* context);
  bool (*sendNotify)(JexXmppComponentManagement2* m, const char* target, const char* topic,
                     const char* content, void* context);
  bool (*startMonitoring)(JexXmppComponentManagement2* m, const char* jid, JexTime retryInterval,
                          JexTime normalInterval);
  void (*stopMonitoring)(JexXmppComponentManagement2* m, const char* jid);
  void (*connectivityUpdate)(JexXmppComponentManagement2* m, const char* jid, int32_t update);
};

struct JexXmppComponentManagement2 {
  const JexXmppComponentManagement2Ops* ops;
  JexCriticalSection registryLock;
  JexCriticalSection listenerLock;
  JexUnorderedMap<JexString, JexVoidPtr> registry;  // JID -> JexXmppRemoteComponent
  JexXmppComponentListener* listener;
  JexXmppSignalingConnection* connection;
  JexTimerManager* timerManager;
  JexAllocator* allocator;
};

extern "C" {

// Null, nothing left built, when a lock or the registry cannot be made.
JexXmppComponentManagement2* JexXmppComponentManagement2Construct(
    JexXmppComponentManagement2* m, JexXmppSignalingConnection* connection,
    JexTimerManager* timerManager, JexAllocator* allocator);
// Stops and destroys every component's monitor, then the registry.
void JexXmppComponentManagement2Destruct(JexXmppComponentManagement2* m);
void JexXmppComponentManagement2SetListener(JexXmppComponentManagement2* m,
                                            JexXmppComponentListener* listener);

// A component that discovery found: registered (listener entry 0) when new
// or when its features changed. The record, or null when it cannot be
// built.
JexXmppRemoteComponent* JexXmppComponentManagement2RegisterComponent(
    JexXmppComponentManagement2* m, const char* jid, const JexVector<JexString>* features);

bool JexXmppComponentManagement2SendRequest(JexXmppComponentManagement2* m, const char* target,
                                            const char* topic, const char* content, void* context);
bool JexXmppComponentManagement2SendNotify(JexXmppComponentManagement2* m, const char* target,
                                           const char* topic, const char* content, void* context);
// Completions of SendRequest and SendNotify (the transaction callbacks).
void JexXmppComponentManagement2ReplyCallback(JexTransaction* t, void* response, void* data);
void JexXmppComponentManagement2NotifyAckCallback(JexTransaction* t, void* response, void* data);

// An incoming request or notify: true when the listener took it (reply
// filled for a request).
bool JexXmppComponentManagement2ReceiveRequest(JexXmppComponentManagement2* m, const char* from,
                                               const char* topic, const char* content,
                                               JexString* reply);
bool JexXmppComponentManagement2ReceiveNotify(JexXmppComponentManagement2* m, const char* from,
                                              const char* topic, const char* content);
// The iq dispatch of a received request or notify: fills the prepared
// reply (a reply payload, an empty result, or error bad-request, cancel for
// a request and modify for a notify). False when the iq holds neither.
bool JexXmppComponentManagement2HandleIq(JexXmppComponentManagement2* m,
                                         const JexSharedPtr* request, JexSharedPtr* reply);

// Monitoring of a registered component; an unknown JID is logged (start
// then returns false).
bool JexXmppComponentManagement2StartMonitoring(JexXmppComponentManagement2* m, const char* jid,
                                                JexTime retryInterval, JexTime normalInterval);
void JexXmppComponentManagement2StopMonitoring(JexXmppComponentManagement2* m, const char* jid);
void JexXmppComponentManagement2ConnectivityUpdate(JexXmppComponentManagement2* m, const char* jid,
                                                   int32_t update);

}  // extern "C"

#endif
