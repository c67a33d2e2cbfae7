// The client conference: one conference the local participant has joined.
// It opens a conference-control session through the local participant,
// receives the conference's roster and its list of selected participants
// (the ones whose video the conference shows, at most 24, each in a
// numbered slot), keeps a map of the participants, and turns every change
// into an event delivered in order to the local participant's callbacks and
// to its own slots.
//
// States: new (0) -Join-> joining (1) -session started-> join requested (2)
// -join result 0-> joined (3) (another result: ended, 5); join requested or
// joined -Leave-> leaving (4) -leave result-> ended; joined -conference
// ended-> ended; any -Destruct-> ended. Roster and selection reports count
// only while joined.
//
// Participants are remote participant handles (jexremoteparticipant.h):
// their generation is the selection slot (0..23, 24 for none).
//
// Threads. Listener entries come from signalling threads, the local
// participant's calls from its owner's. The lock guards the map, the
// vectors, the state and the event queue; the dispatch lock serialises
// delivery. An event never waits for another thread's delivery: it is
// queued and delivered, in order, by the thread already delivering.
// Callbacks run with no conference lock held but the dispatch lock.
#ifndef JEX_CLIENT_JEXCLIENTCONFERENCE_H
#define JEX_CLIENT_JEXCLIENTCONFERENCE_H

#include <deque>
#include <string>
#include <unordered_map>

#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexLocalParticipant;
struct JexClientConference;

// The most participants the selected list holds, and the slot of none.
#define JEX_CLIENTCONFERENCE_MAX_SELECTED 24
#define JEX_CLIENTCONFERENCE_NO_SLOT 24

// Conference states.
#define JEX_CLIENTCONFERENCE_New 0
#define JEX_CLIENTCONFERENCE_Joining 1
#define JEX_CLIENTCONFERENCE_JoinRequested 2
#define JEX_CLIENTCONFERENCE_Joined 3
#define JEX_CLIENTCONFERENCE_Leaving 4
#define JEX_CLIENTCONFERENCE_Ended 5

// Selection modes: 0 selects every candidate; 2 (the default) selects none
// of the excluded kind (the local user's own entry) unless it is the only
// candidate; any other mode never selects the excluded kind.
#define JEX_CLIENTCONFERENCE_MODE_All 0
#define JEX_CLIENTCONFERENCE_MODE_Default 2

// ---- The conference-control listener and session

struct JexClientConferenceListener;
typedef const JexClientConferenceListener* JexClientConferenceListenerPtr;
// Six entries; the session calls them with the address of the conference's
// first field.
struct JexClientConferenceListener {
  void (*JoinResult)(JexClientConferenceListenerPtr* l, int32_t value);
  void (*LeaveResult)(JexClientConferenceListenerPtr* l, int32_t value);
  void (*ConferenceEnded)(JexClientConferenceListenerPtr* l, int32_t value);
  // The full roster.
  void (*Roster)(JexClientConferenceListenerPtr* l, const JexVector<JexRoomMember>* participants);
  // Changes; any may be null.
  void (*RosterChanges)(JexClientConferenceListenerPtr* l, const JexVector<JexRoomMember>* added,
                        const JexVector<JexRoomMember>* updated,
                        const JexVector<JexString>* removed);
  // Selected participant ids, in the conference's order.
  void (*SelectedParticipants)(JexClientConferenceListenerPtr* l, const JexString* ids,
                               JexSizeT count);
};

struct JexConferenceSession;
struct JexConferenceSessionOps {
  void (*SetMode)(JexConferenceSession* s, int32_t mode);
  void (*SetIdentity)(JexConferenceSession* s, const JexString* identity);
  void (*SetRole)(JexConferenceSession* s, uint32_t role);
  bool (*Start)(JexConferenceSession* s, JexClientConferenceListenerPtr* listener);
  bool (*Leave)(JexConferenceSession* s);
  void (*Stop)(JexConferenceSession* s);
  // The two pass-through requests (which 0 or 1).
  bool (*Request)(JexConferenceSession* s, int32_t which, const void* request);
};
// Counted: the conference holds one reference while it keeps the session.
struct JexConferenceSession {
  JexRefCount* refCount;
  const JexConferenceSessionOps* table;
};

// ---- Events

#define JEX_CLIENTCONFERENCEENTRY_Added 0
#define JEX_CLIENTCONFERENCEENTRY_Removed 1
#define JEX_CLIENTCONFERENCEENTRY_Updated 2

#define JEX_CLIENTCONFERENCEEVENT_Roster 0
#define JEX_CLIENTCONFERENCEEVENT_JoinResult 1
#define JEX_CLIENTCONFERENCEEVENT_LeaveResult 2
#define JEX_CLIENTCONFERENCEEVENT_Ended 3

typedef struct JexClientConferenceParticipantEntry {
  JexSharedPtr participant;
  int32_t kind;  // JEX_CLIENTCONFERENCEENTRY_*
  JexVector<JexSharedPtr> sourcesAdded, sourcesRemoved, sourcesUpdated;
} JexClientConferenceParticipantEntry;

typedef struct JexClientConferenceSlotChange {
  JexSharedPtr participant;
  int32_t oldSlot, newSlot;  // 24 = none
} JexClientConferenceSlotChange;

typedef struct JexClientConferenceEvent {
  std::deque<JexClientConferenceParticipantEntry> participants;
  std::deque<JexClientConferenceSlotChange> slotChanges;  // moves out of the list at the front
  uint64_t selectedCount;  // selected participants after the change
  int32_t type;            // JEX_CLIENTCONFERENCEEVENT_*
  int32_t value;           // the leave result uses its low byte
  JexAllocator* allocator;
} JexClientConferenceEvent;

// The conference's own callback slots; each may be null. Called with the
// conference first and userData last.
typedef struct JexClientConferenceCallbacks {
  void (*JoinResult)(JexClientConference* c, int32_t value, void* userData);
  void (*LeaveResult)(JexClientConference* c, uint8_t value, void* userData);
  void (*ConferenceEnded)(JexClientConference* c, int32_t value, void* userData);
  void (*ParticipantAdded)(JexClientConference* c, const JexSharedPtr* p, void* userData);
  void (*ParticipantRemoved)(JexClientConference* c, const JexSharedPtr* p, void* userData);
  void (*ParticipantUpdated)(JexClientConference* c, const JexSharedPtr* p, void* userData);
  void (*SourceAdded)(JexClientConference* c, const JexSharedPtr* p, const JexSharedPtr* s,
                      void* userData);
  void (*SourceRemoved)(JexClientConference* c, const JexSharedPtr* p, const JexSharedPtr* s,
                        void* userData);
  void (*SourceUpdated)(JexClientConference* c, const JexSharedPtr* p, const JexSharedPtr* s,
                        void* userData);
  // The changes' participants, old slots and new slots, their number and
  // the selected count.
  void (*SelectedListChanged)(JexClientConference* c, const JexSharedPtr* participants,
                              const int32_t* oldSlots, const int32_t* newSlots, JexSizeT count,
                              uint64_t selectedCount, void* userData);
  void (*PassThrough)(JexClientConference* c, int32_t value, void* userData);
} JexClientConferenceCallbacks;

typedef struct JexClientConference {
  JexClientConferenceListenerPtr listener;  // first: the session's listener pointer
  JexCriticalSection lock;
  JexString conferenceId;
  std::unordered_map<std::string, JexSharedPtr>* participantsById;
  JexVector<JexSharedPtr> candidates;  // reported selected, in the conference's order
  JexVector<JexSharedPtr> selected;    // selected after the last update
  std::deque<JexClientConferenceEvent*>* pendingEvents;
  bool dispatching;
  JexCriticalSection dispatchLock;
  bool closed;
  int32_t state;  // JEX_CLIENTCONFERENCE_*
  int32_t mode;   // 2 at construction
  uint64_t maxSelected;  // 0 at construction: nothing is selected until the owner sets it
  JexClientConferenceCallbacks callbacks;
  void* userData;
  JexLocalParticipant* localParticipant;
  JexAllocator* allocator;
  JexConferenceSession* session;  // one reference while kept
} JexClientConference;

extern "C" {

// Null (everything undone) when a part cannot be built.
JexClientConference* JexClientConferenceConstruct(JexClientConference* c, const char* conferenceId,
                                                  void* userData,
                                                  JexLocalParticipant* localParticipant,
                                                  JexAllocator* allocator);
// Unless ended: ended, and every participant removed (delivered); the
// session stopped and released; the dispatcher closed; everything freed.
void JexClientConferenceDestruct(JexClientConference* c);
// Only when new: opens the session through the local participant and
// starts it. True when it started (or the state changed meanwhile);
// false, ended, on any other failure.
bool JexClientConferenceJoin(JexClientConference* c, uint32_t role, const JexString* identity);
// Only when join requested or joined: leaving, every participant removed,
// the session asked to leave (refused: ended). The session's answer.
bool JexClientConferenceLeave(JexClientConference* c);
// Appends strong handles of every participant; false when out of memory.
bool JexClientConferenceGetParticipants(JexClientConference* c, JexVector<JexSharedPtr>* out);
// The owner's setting of the selected list's size (0 to 24).
void JexClientConferenceSetMaxSelected(JexClientConference* c, uint64_t maxSelected);
void JexClientConferenceSetMode(JexClientConference* c, int32_t mode);
int32_t JexClientConferenceGetState(JexClientConference* c);
// The pass-through requests; false without a session.
bool JexClientConferenceRequest(JexClientConference* c, int32_t which, const void* request);

// Assigns the slots from the candidates into the event's slot changes (see
// the module's model); the lock must be held.
void JexClientConferenceUpdateUserSelectedList(JexClientConference* c,
                                               JexClientConferenceEvent* event);

// Events: a new empty one of a type, freed by the dispatcher.
JexClientConferenceEvent* JexClientConferenceEventConstruct(JexAllocator* allocator, int32_t type,
                                                            int32_t value);
void JexClientConferenceEventDestruct(JexClientConferenceEvent* event);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTCONFERENCE_H
