// The Jingle session: the XMPP client's media negotiation with one peer JID
// (on the connect road, the service's media router). Every step is an iq of
// type "set" carrying a Jingle element with an action and the session id;
// the media inside is written and read by the Jingle translation.
//
// Lifecycle. The owning service creates a session (outgoing: with a sid of
// its own; incoming: with the sid of the peer's session-initiate), keeps it
// under its sid and hands every received Jingle request of that sid to
// JexJingleSessionProcessRequest. States: idle -> wait remote accept
// (Initiate) -> active (session-accept received); idle -> authorizing
// (session-initiate received) -> active (Accept); wait remote accept,
// authorizing or active -> terminating (Terminate) -> terminated (any answer
// to the session-terminate); any -> terminated (the peer's terminate, a
// failed send, a nack, or Stop). In active, SetLocalCapabilities sends the
// difference as content-add, content-modify or content-remove (one at a
// time; what comes meanwhile is deferred) and a received content update
// waits for the engine's capabilities and AcceptUpdate.
//
// Ownership. Reference counted: Create returns one reference, the service's
// map holds one, every iq in flight holds one until its answer callback has
// run; the last release destructs. The signalling connection must outlive
// the session.
//
// Threads. Requests and answers arrive on the connection's socket thread,
// the ping timer on the service's timer manager, the interface calls on the
// engine's threads. The session lock guards states, flags, capabilities,
// the name map, names and properties; it is never held while the listener
// or the owner is called. Listener calls pass the callback guard that Stop
// closes: after Stop returns no listener slot is called.
//
// Safety: a request is taken only from the session's remote JID; a request
// of this sid from anyone else is refused with item-not-found and logged.
#ifndef JEX_XMPP_PLUGIN_JEXJINGLESESSION_H
#define JEX_XMPP_PLUGIN_JEXJINGLESESSION_H

#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexstringpair.h"
#include "jex/xmpp/plugin/jexjingletranslation.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

struct JexJingleSession;

// Session states (as logged: "idle", "wait remote accept", "authorizing",
// "active", "terminating", "terminated").
#define JEX_JINGLESESSION_Idle 0
#define JEX_JINGLESESSION_WaitRemoteAccept 1
#define JEX_JINGLESESSION_Authorizing 2
#define JEX_JINGLESESSION_Active 3
#define JEX_JINGLESESSION_Terminating 4
#define JEX_JINGLESESSION_Terminated 5
// An update received from the peer: "idle", "wait local answer", "wait
// local accept".
#define JEX_JINGLEINUPDATE_Idle 0
#define JEX_JINGLEINUPDATE_WaitLocalAnswer 1
#define JEX_JINGLEINUPDATE_WaitLocalAccept 2
// The ping cycle: off, armed, a ping in flight, activity seen since the
// last tick.
#define JEX_JINGLEPING_Off 0
#define JEX_JINGLEPING_Armed 1
#define JEX_JINGLEPING_InFlight 2
#define JEX_JINGLEPING_ActivitySeen 3

// The ping period: 7.5 s.
#define JEX_JINGLESESSION_PING_NS 7500000000ll

// The engine's listener: eleven slots in this order (7 and 9 unused here,
// 8 and 11 may be null). Called on the thread of the event, never under the session
// lock; a slot may call back into the session.
struct JexJingleSessionListener;
struct JexJingleSessionListenerOps {
  void (*accepted)(JexJingleSessionListener* l, JexJingleSession* s);
  void (*terminated)(JexJingleSessionListener* l, JexJingleSession* s,
                     JexSessionDialogEndReason reason);
  void (*terminateCompleted)(JexJingleSessionListener* l, JexJingleSession* s);
  void (*remoteUpdated)(JexJingleSessionListener* l, JexJingleSession* s, bool offer);
  void (*updateAnswered)(JexJingleSessionListener* l, JexJingleSession* s, bool accepted);
  void (*show)(JexJingleSessionListener* l, JexJingleSession* s, const JexString* source,
               const JexShowParameters* params);
  void (*hide)(JexJingleSessionListener* l, JexJingleSession* s, const JexString* source);
  void (*unused7)(void);
  void (*activity)(JexJingleSessionListener* l, JexJingleSession* s);
  void (*unused9)(void);
  // A transport-info from the peer: the contents it named, each a media
  // description with at least an ICE username fragment: new credentials
  // (fragment and password) for an ICE restart on its side, else the
  // fragment of the generation its candidates are added to (trickled
  // candidates, or none at the end of its gathering); candidates and
  // payload types only where it sent them. The remote capabilities are
  // left as they were. False refuses the request (bad-request: a content
  // or a transport the listener cannot take). May be null.
  bool (*transportInfo)(JexJingleSessionListener* l, JexJingleSession* s,
                        const JexVector<JexMediaDescription>* transports);
  // A transport-replace from the peer (XEP-0166): the contents it names,
  // each with the transport it would replace its own with, read as for a
  // transport-info. True: the listener answers it itself, with
  // SendTransportAccept or SendTransportReject; false refuses the request
  // (bad-request). Null: every replace is answered with a transport-reject.
  bool (*transportReplace)(JexJingleSessionListener* l, JexJingleSession* s,
                           const JexVector<JexMediaDescription>* transports);
};
struct JexJingleSessionListener {
  const JexJingleSessionListenerOps* ops;
};

// What the session asks of the service that owns it (any slot may be null).
struct JexJingleSessionOwnerOps {
  // The session has ended: drop it from the map (and its reference).
  void (*remove)(void* owner, JexJingleSession* s);
  // A session-initiate was taken: 0 when the engine took the session; 1
  // refuses with not-authorized, 2 or 4 recipient-unavailable, 5
  // resource-constraint (the answerer's own resources, never a fault of the
  // offer), 7 feature-not-implemented (the offer asks for what the engine
  // does not do), anything else bad-request (an offer it cannot use).
  int32_t (*incoming)(void* owner, JexJingleSession* s, bool isFocus);
  // The service's generic interface, handed out by GetService.
  void* (*service)(void* owner);
};

// The signalling-session interface, slot order of the generic table.
struct JexJingleSessionOps;

struct JexJingleSession {
  const JexJingleSessionOps* ops;  // first: the interface handed out
  JexCriticalSection lock;
  int32_t references;  // atomic
  JexCallbackGuard guard;
  JexString sid;
  JexString localJid;  // the "to" of a received initiate; empty otherwise
  JexSessionCapabilities local, remote, deferred;
  JexJingleNameMap names;
  JexString name;        // written as the "name" child
  JexString remoteName;  // the peer's "name", else the "from" of its initiate or accept
  JexString remoteJid;   // the "to" of every iq sent; the only sender taken
  JexVector<JexStringPair> localProperties, remoteProperties;
  JexString logTag;  // "[sid, remote JID]"
  JexTimer pingTimer;
  int32_t state, inUpdate, ping;
  bool outUpdatePending, deferredPending;
  bool responder;  // the session came from the peer's initiate
  JexJingleSessionListener* listener;
  JexXmppSignalingConnection* connection;  // not owned
  const JexJingleSessionOwnerOps* ownerOps;
  void* owner;  // not counted
  JexAllocator* allocator;
};

extern "C" {

// ---- Creation (the service's)
// A new session in state idle with one reference for the caller; null
// (nothing left) when out of memory.
JexJingleSession* JexJingleSessionCreate(const char* sid, const char* remoteJid,
                                         JexXmppSignalingConnection* connection,
                                         const JexJingleSessionOwnerOps* ownerOps, void* owner,
                                         JexTimerManager* timers, JexAllocator* allocator);
JexJingleSession* JexJingleSessionConstruct(JexJingleSession* s, const char* sid,
                                            const char* remoteJid,
                                            JexXmppSignalingConnection* connection,
                                            const JexJingleSessionOwnerOps* ownerOps, void* owner,
                                            JexTimerManager* timers, JexAllocator* allocator);
void JexJingleSessionDestruct(JexJingleSession* s);
void JexJingleSessionAddRef(JexJingleSession* s);
// The last release destructs and frees.
void JexJingleSessionRelease(JexJingleSession* s);

// ---- The interface (slots 0 to 21)
bool JexJingleSessionGetId(JexJingleSession* s, JexString* id);
void JexJingleSessionSetLocalCapabilities(JexJingleSession* s, const JexSessionCapabilities* c);
void JexJingleSessionSetName(JexJingleSession* s, const char* name);
void JexJingleSessionSetProperties(JexJingleSession* s, const JexVector<JexStringPair>* properties);
// No contact record is kept: null.
const void* JexJingleSessionGetContact(JexJingleSession* s);
bool JexJingleSessionGetPeer(JexJingleSession* s, JexString* jid);
// From authorizing (remote capabilities: while authorizing, active or
// terminating); false before.
bool JexJingleSessionGetRemoteCapabilities(JexJingleSession* s, JexSessionCapabilities* c);
bool JexJingleSessionGetRemoteName(JexJingleSession* s, JexString* name);
bool JexJingleSessionGetRemoteProperties(JexJingleSession* s, JexVector<JexStringPair>* properties);
bool JexJingleSessionHasRemoteProperty(JexJingleSession* s, const char* name, const char* value);
// Sends session-initiate (idle only); false, session terminated without a
// report, when it cannot be sent.
bool JexJingleSessionInitiate_(JexJingleSession* s, JexJingleSessionListener* listener);
bool JexJingleSessionSetListener(JexJingleSession* s, JexJingleSessionListener* listener);
// Sends session-accept (authorizing only).
bool JexJingleSessionAccept(JexJingleSession* s);
bool JexJingleSessionTerminate_(JexJingleSession* s);
void JexJingleSessionStop(JexJingleSession* s);
bool JexJingleSessionAcceptUpdate(JexJingleSession* s, bool accept);
bool JexJingleSessionShowSource(JexJingleSession* s, const JexString* source,
                                const JexShowParameters* params);
bool JexJingleSessionHideSource(JexJingleSession* s, const JexString* source);
// Sends a transport-info (active only) with one content per description:
// the connection's new ICE credentials and candidates after an ICE restart,
// with its description as it stands. False (logged) in another state or
// when nothing could be written or sent; the session goes on either way.
bool JexJingleSessionSendTransportInfo(JexJingleSession* s,
                                       const JexVector<JexMediaDescription>* connections);
// The answer to the peer's transport-replace, sent as a transport-info is:
// a transport-accept with this side's new transport of each content, or a
// transport-reject naming the contents whose transports stay as they were.
bool JexJingleSessionSendTransportAccept(JexJingleSession* s,
                                         const JexVector<JexMediaDescription>* connections);
bool JexJingleSessionSendTransportReject(JexJingleSession* s,
                                         const JexVector<JexMediaDescription>* connections);
void* JexJingleSessionGetService(JexJingleSession* s);

// ---- Requests (the service's)
// A received Jingle iq of this sid: the reply is the prepared empty result;
// an error is set on it where the request is refused.
void JexJingleSessionProcessRequest(JexJingleSession* s, const JexSharedPtr* request,
                                    JexSharedPtr* reply);

// ---- The steps behind the interface and the requests (the session's
// own; declared for the tests that drive them one by one)
bool JexJingleSessionSendInitiate(JexJingleSession* s);
bool JexJingleSessionSendAccept(JexJingleSession* s);
bool JexJingleSessionSendTerminate(JexJingleSession* s);
bool JexJingleSessionSendContentAddRemoveModify(JexJingleSession* s, JexJingleAttrsAction action,
                                                const JexVector<JexSource>* sources,
                                                const JexVector<JexMediaDescription>* connections,
                                                const JexSessionCapabilities* fallback);
bool JexJingleSessionSendContentAcceptReject(JexJingleSession* s, bool accept);
bool JexJingleSessionSendShow(JexJingleSession* s, const JexString* source,
                              const JexShowParameters* params, bool enable);
// Answer callbacks of the iqs sent (data: the session).
void JexJingleSessionOnInitiateAck(JexTransaction* t, void* response, void* data);
void JexJingleSessionOnAcceptAck(JexTransaction* t, void* response, void* data);
void JexJingleSessionContentAddRemoveModifyAck(JexTransaction* t, void* response, void* data);
// A content-remove's answer: its result also ends the update (a removal
// is never accepted).
void JexJingleSessionContentRemoveAck(JexTransaction* t, void* response, void* data);
void JexJingleSessionOnTerminateAck(JexTransaction* t, void* response, void* data);
// The received actions; those that answer return the stanza error
// condition to set on the reply (0: none).
uint32_t JexJingleSessionProcessInitiate(JexJingleSession* s, const JexString* from,
                                         const JexString* to, const JexSharedPtr* jingle);
// An accept whose capabilities do not translate ends the session (reported
// as a protocol violation, no accepted call) and answers bad-request.
uint32_t JexJingleSessionProcessAccept(JexJingleSession* s, const JexString* from,
                                       const JexSharedPtr* jingle);
uint32_t JexJingleSessionProcessContentAddModifyRemove(JexJingleSession* s,
                                                       JexJingleAttrsAction action,
                                                       const JexSharedPtr* jingle);
uint32_t JexJingleSessionProcessContentAcceptReject(JexJingleSession* s, bool accept,
                                                    const JexSharedPtr* jingle);
void JexJingleSessionProcessTerminate(JexJingleSession* s);
// Ends the session: terminated, logged, reported (listener slot 2 after a
// Terminate, else slot 1 with the reason) when asked, removed from the
// owner; nothing when it already had ended.
void JexJingleSessionDoTerminate(JexJingleSession* s, JexSessionDialogEndReason reason, bool report);
// A request or a result of the peer: re-arms the ping, listener slot 8.
void JexJingleSessionOnActivity(JexJingleSession* s);

// "idle", "wait remote accept", ...; "?" for another value.
const char* JexJingleSessionStateName(int32_t state);

}  // extern "C"

#endif
