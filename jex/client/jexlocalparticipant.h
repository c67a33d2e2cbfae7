// The local participant: the local end of one point-to-point or conference
// call driven by a signalling call manager. It answers an incoming call
// through its owner, follows the call through its call states, owns the
// call's media session and, when the remote side is a conference, the
// client conference that tracks its participants and selected list; it
// keeps the point-to-point remote participant and the local sources the
// call publishes.
//
// Call states: IDLE -incoming call-> AUTHORIZING -> WAITLOCALANSWER (the
// owner did not answer inside its incoming-call callback) or DELAYANSWER
// (it did); either -> CONNECTED when the answer completes; CONNECTING ->
// CONNECTED (established); any state but DISCONNECTING and TERMINATED ->
// DISCONNECTING (end) -> TERMINATED (the last busy share left) -> IDLE
// (finished). CREATINGSESSION, WAITGATHERING and CONNECTING exist for the
// log. Every change is logged as INFO "state = <name>".
//
// Busy shares. Every listener entry that works on a live call takes a share
// and leaves it at its end; an end takes one for its caller, one for the
// conference's leave and one for the call's hang-up. The call is finished
// only when the last share is left, so no listener still works on it.
// Finishing waits for the previous finish (the callEnded semaphore starts
// at 1 and every finish releases it), never for its own.
//
// Tables. The signalling call and the call manager are the signalling
// plug-in's objects (counted; their tables below). The local participant
// hands the call its 24-entry call listener and the manager its 5-entry
// manager listener: the record's first two fields point at them, and the
// plug-in calls an entry with the address of that field.
//
// Threads. Listener entries run on signalling threads, the owner's calls on
// its own. The recursive lock guards every field; owner callbacks, the
// call, the manager and the conference are called without it.
#ifndef JEX_CLIENT_JEXLOCALPARTICIPANT_H
#define JEX_CLIENT_JEXLOCALPARTICIPANT_H

#include <map>
#include <set>
#include <string>

#include "jex/client/jexclientconference.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jextimer.h"
#include "jex/signaling/jexsessiondialog.h"

typedef int32_t JexLocalParticipantCallState;
#define JEX_LOCALPARTICIPANT_IDLE 0
#define JEX_LOCALPARTICIPANT_AUTHORIZING 1
#define JEX_LOCALPARTICIPANT_WAITLOCALANSWER 2
#define JEX_LOCALPARTICIPANT_DELAYANSWER 3
#define JEX_LOCALPARTICIPANT_CREATINGSESSION 4
#define JEX_LOCALPARTICIPANT_WAITGATHERING 5
#define JEX_LOCALPARTICIPANT_CONNECTING 6
#define JEX_LOCALPARTICIPANT_CONNECTED 7
#define JEX_LOCALPARTICIPANT_DISCONNECTING 8
#define JEX_LOCALPARTICIPANT_TERMINATED 9

// End reasons handed to the owner; 11 is the generic failure.
#define JEX_LOCALPARTICIPANTEND_Failure 11

struct JexLocalParticipant;

// ---- The signalling plug-in's objects

struct JexSignallingCall;
struct JexSignallingCallOps {
  bool (*GetRemoteIdentity)(JexSignallingCall* c, JexString* identity, JexString* address);
  bool (*GetRemoteCapabilities)(JexSignallingCall* c, JexSessionCapabilities* out);
  // Hands the call the local description (sent when the call's state asks).
  bool (*SetLocalCapabilities)(JexSignallingCall* c, const JexSessionCapabilities* local);
  bool (*Accept)(JexSignallingCall* c);
  bool (*HangUp)(JexSignallingCall* c);  // false: refused, no release follows
  // The conference id of the remote description; false without one.
  bool (*GetConferenceId)(JexSignallingCall* c, JexString* out);
};
struct JexSignallingCall {
  JexRefCount* refCount;
  const JexSignallingCallOps* table;
};

struct JexLocalParticipantManagerListener;
typedef const JexLocalParticipantManagerListener* JexLocalParticipantManagerListenerPtr;

struct JexCallManager;
struct JexCallManagerOps {
  void (*SetListener)(JexCallManager* m, JexLocalParticipantManagerListenerPtr* listener);
  // A conference-control session for the call's conference, with one
  // reference for the caller; null when none can be opened.
  JexConferenceSession* (*OpenConferenceSession)(JexCallManager* m, const JexString* conferenceId,
                                                 JexSignallingCall* call);
  bool (*Request)(JexCallManager* m, int32_t which, const void* request);
  void (*UpdateApplied)(JexCallManager* m);
};
struct JexCallManager {
  JexRefCount* refCount;
  const JexCallManagerOps* table;
};

// ---- The two listener tables the local participant hands out

struct JexLocalParticipantCallListener;
typedef const JexLocalParticipantCallListener* JexLocalParticipantCallListenerPtr;
typedef JexLocalParticipantCallListenerPtr LPL;  // the first argument of every entry

// 24 entries; 12 and 13 do nothing, 21 and 22 answer false.
struct JexLocalParticipantCallListener {
  int32_t (*IncomingCall)(LPL* l, JexSignallingCall* call, bool media);                     // 0
  void (*Established)(LPL* l, JexSignallingCall* call);                                     // 1
  void (*RemoteEnded)(LPL* l, JexSignallingCall* call, int32_t code);                       // 2
  void (*Released)(LPL* l, JexSignallingCall* call);                                        // 3
  void (*SessionUpdate)(LPL* l, JexSignallingCall* call, const JexSessionCapabilities* d,
                        bool notify);                                                       // 4
  void (*SessionUpdateQuiet)(LPL* l, JexSignallingCall* call, const JexSessionCapabilities* d);  // 5
  void (*SourceShow)(LPL* l, const char* sourceId, const JexShowParameters* params);       // 6
  void (*SourceHide)(LPL* l, const char* sourceId);                                         // 7
  bool (*Message)(LPL* l, const char* name, const void* data, JexSizeT length);             // 8
  bool (*RestartKeepAlive)(LPL* l);                                                         // 9
  int64_t (*KeepAlivePeriod)(LPL* l);                                                       // 10
  void (*XmlMessage)(LPL* l, const char* text, JexSizeT length);                            // 11
  void (*unused12)(LPL* l);
  void (*unused13)(LPL* l);
  uint32_t (*NextSequence)(LPL* l);                                                         // 14
  bool (*AddLocalSource)(LPL* l, const JexSharedPtr* source);                               // 15
  bool (*RemoveLocalSource)(LPL* l, const JexSharedPtr* source);                            // 16
  bool (*UpdateLocalSource)(LPL* l, const JexSharedPtr* source);                            // 17
  JexSizeT (*GenericQuery)(LPL* l, const JexVector<JexString>* list);                       // 18
  bool (*ConferenceRequest0)(LPL* l, const void* request);                                  // 19
  bool (*ConferenceRequest1)(LPL* l, const void* request);                                  // 20
  bool (*Reserved21)(LPL* l);
  bool (*Reserved22)(LPL* l);
  void (*OwnerNotification)(LPL* l, int32_t value);                                         // 23
};
static_assert(sizeof(JexLocalParticipantCallListener) == 24 * sizeof(void*), "24 entries");

// 5 entries; 2 to 4 do nothing.
struct JexLocalParticipantManagerListener {
  void (*Result)(JexLocalParticipantManagerListenerPtr* l, bool failed, int32_t value);
  void (*Stopped)(JexLocalParticipantManagerListenerPtr* l, int32_t value);
  void (*unused2)(JexLocalParticipantManagerListenerPtr* l);
  void (*unused3)(JexLocalParticipantManagerListenerPtr* l);
  void (*unused4)(JexLocalParticipantManagerListenerPtr* l);
};

// ---- The owner's callbacks (each may be null; userData last)

typedef struct JexLocalParticipantCallbacks {
  void (*IncomingCall)(JexLocalParticipant* lp, const JexString* identity,
                       const JexString* address, bool media, void* userData);
  void (*CallConnected)(JexLocalParticipant* lp, void* userData);
  void (*CallEnded)(JexLocalParticipant* lp, uint8_t reason, void* userData);
  void (*RemoteParticipantAdded)(JexLocalParticipant* lp, const JexSharedPtr* p, void* userData);
  void (*RemoteParticipantUpdated)(JexLocalParticipant* lp, const JexSharedPtr* p,
                                   void* userData);
  void (*RemoteParticipantRemoved)(JexLocalParticipant* lp, const JexSharedPtr* p,
                                   void* userData);
  void (*SourceAdded)(JexLocalParticipant* lp, const JexSharedPtr* p, const JexSharedPtr* s,
                      void* userData);
  void (*SourceRemoved)(JexLocalParticipant* lp, const JexSharedPtr* p, const JexSharedPtr* s,
                        void* userData);
  void (*SourceUpdated)(JexLocalParticipant* lp, const JexSharedPtr* p, const JexSharedPtr* s,
                        void* userData);
  void (*LocalSource)(JexLocalParticipant* lp, const JexSharedPtr* source, void* userData);
  void (*ParticipantJoined)(JexLocalParticipant* lp, const JexSharedPtr* p, void* userData);
  void (*ParticipantLeft)(JexLocalParticipant* lp, const JexSharedPtr* p, void* userData);
  void (*ParticipantUpdated)(JexLocalParticipant* lp, const JexSharedPtr* p, void* userData);
  void (*SourceShow)(JexLocalParticipant* lp, const JexSharedPtr* source,
                     const JexShowParameters* params, void* userData);
  void (*SourceHide)(JexLocalParticipant* lp, const JexSharedPtr* source, void* userData);
  void (*Message)(JexLocalParticipant* lp, const JexString* value, void* userData);
  // Unset: the element count of the list.
  JexSizeT (*GenericQuery)(JexLocalParticipant* lp, const JexVector<JexString>* list,
                           void* userData);
  void (*ManagerResult)(JexLocalParticipant* lp, bool failed, int32_t value, void* userData);
  void (*ManagerStopped)(JexLocalParticipant* lp, int32_t value, void* userData);
  void (*Notification)(JexLocalParticipant* lp, int32_t value, void* userData);
} JexLocalParticipantCallbacks;

// A message handler: true when the message was taken.
typedef bool (*JexLocalParticipantMessageHandler)(const void* data, JexSizeT length,
                                                  JexLocalParticipant* lp, void* handlerData);

typedef struct JexLocalParticipant {
  JexLocalParticipantCallListenerPtr callListener;        // first two: the plug-in's pointers
  JexLocalParticipantManagerListenerPtr managerListener;
  JexAllocator* allocator;
  JexCriticalSection lock;  // recursive; guards every field below
  bool joinFlag;            // an incoming call marks the call-setup word
  uint16_t setupWord;       // 256 once an incoming call came with joinFlag set
  JexClientMediaSession mediaSession;
  JexRemoteSourceController remoteSourceController;  // the remote participant's (no requests)
  JexVector<JexSharedPtr> localSources;  // JexLocalSource handles the call publishes
  JexVector<JexString> stringList;       // names sent with the local description
  std::set<std::string>* nameSet;        // names gathered from the remote descriptions
  std::map<std::string, std::pair<JexLocalParticipantMessageHandler, void*>>* handlers;
  int32_t managerState;  // 0 none, 2 registered
  JexLocalParticipantCallState callState;
  JexCallManager* callManager;  // one reference, or null
  JexSignallingCall* call;      // one reference while a call runs, or null
  JexClientConference* conference;
  JexClientConference* previousConference;
  JexSharedPtr remoteParticipant;  // the point-to-point peer, or empty
  JexVector<JexTransportAddress> savedAddresses;  // held back for the media session
  bool addressesPending;
  int32_t mediaEnabled;  // -1 unknown
  bool mediaFlag;        // the incoming call's media flag
  bool conferenceMode;
  int32_t busyCount;
  bool conferencePending, callPending;  // shares of a running end
  bool endRequested;
  uint8_t endReason;
  JexSemaphore callEnded;  // count 1 when no finish is running
  JexTimeoutTimer keepAliveTimer;
  uint32_t sequence;
  uint32_t role;           // the conference role (1..4, else 0)
  JexString identity;      // the conference identity
  JexLocalParticipantCallbacks callbacks;
  void* userData;
} JexLocalParticipant;

extern "C" {

// The name logged for a state; "?" outside the table.
const char* JexLocalParticipantCallStateGetName(JexLocalParticipantCallState state);

// Null (everything undone) when a part cannot be built. The media session
// is named by participantId and displayName; the keep-alive timer (period
// ns) runs on timerManager.
JexLocalParticipant* JexLocalParticipantConstruct(JexLocalParticipant* lp,
                                                  const char* participantId,
                                                  const char* displayName,
                                                  JexTimerManager* timerManager,
                                                  int64_t keepAlivePeriod, void* userData,
                                                  JexAllocator* allocator);
void JexLocalParticipantDestruct(JexLocalParticipant* lp);

// Registers with a call manager (a reference kept, its listener set).
void JexLocalParticipantSetCallManager(JexLocalParticipant* lp, JexCallManager* manager);
void JexLocalParticipantSetMessageHandler(JexLocalParticipant* lp, const char* name,
                                          JexLocalParticipantMessageHandler handler, void* data);
// The conference mode and role/identity used when a conference call connects.
bool JexLocalParticipantSetConferenceMode(JexLocalParticipant* lp, bool on, uint32_t role,
                                          const char* identity);

JexLocalParticipantCallState JexLocalParticipantCallState_(JexLocalParticipant* lp);
// Logs "state = <name>" and stores it; the lock must be held.
void JexLocalParticipantSetCallState(JexLocalParticipant* lp, JexLocalParticipantCallState state);
// The owner's answer: inside its incoming-call callback it delays the
// answer to the end of that step; later it completes it at once. False
// when there is nothing to answer or the answer failed (the call ends).
bool JexLocalParticipantAnswer(JexLocalParticipant* lp);
// Ends the current call with the reason (once). False when it is ending
// already or idle.
bool JexLocalParticipantEnd(JexLocalParticipant* lp, uint8_t reason);

// A conference-control session for the current call (CONNECTED only), in
// mode 2; null otherwise. Used by the client conference.
JexConferenceSession* JexLocalParticipantOpenConferenceSession(JexLocalParticipant* lp,
                                                               const JexString* conferenceId);
// The conference's deliveries to the owner (the conference calls them).
void JexLocalParticipantParticipantJoined(JexLocalParticipant* lp, const JexSharedPtr* p);
void JexLocalParticipantParticipantLeft(JexLocalParticipant* lp, const JexSharedPtr* p);
void JexLocalParticipantParticipantUpdated(JexLocalParticipant* lp, const JexSharedPtr* p);
void JexLocalParticipantSourceEvent(JexLocalParticipant* lp, int32_t kind, const JexSharedPtr* p,
                                    const JexSharedPtr* s);
// The conference's join result, leave result and end (event types 1 to 3):
// a failed join or an end ends the call; a leave result releases the
// share of an ending call.
void JexLocalParticipantConferenceResult(JexLocalParticipant* lp, int32_t type, int32_t value);

// End-reason mappings: the remote end code, a conference join result and a
// conference leave code.
uint8_t JexLocalParticipantMapRemoteEnd(int32_t code);
uint8_t JexLocalParticipantMapConferenceResult(int32_t value);
uint8_t JexLocalParticipantMapConferenceLeave(int32_t code);

// Reads the value of the call's message document ("<message><value>text
// </value></message>"; the first value element of the root counts). False
// for a document that is not well formed or has no value.
bool JexLocalParticipantReadMessageValue(const char* text, JexSizeT length, JexString* value);

}  // extern "C"

#endif  // JEX_CLIENT_JEXLOCALPARTICIPANT_H
