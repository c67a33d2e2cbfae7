// Remote participants and remote sources: the other parties of a room or the
// peer of a call, and each party's sources (cameras, microphones, shares).
//
// Model. Both objects are reference counted through JexSharedPtr handles;
// the owner (room or call), every token and every API object holds its own.
// A source holds a strong handle of its participant and the participant
// strong handles of its current sources; the owner breaks that cycle by
// releasing a participant's sources (a merge with an empty set, or
// JexRemoteParticipantReleaseSources) before it lets go of the participant.
// A token holds its object too, so the owner ends a participant it lets go
// of for good (JexRemoteParticipantEnd) before it releases the sources and
// tokens: a merge or registration that runs meanwhile on another thread
// (the owner's end may come inside one of their events) then adds no
// source and builds no token, where one built after the release would keep
// the participant, its source and their tokens alive for good.
// The owner merges the source sets its signalling reports and registers
// participants and sources for events with event tokens (jexeventtoken.h):
// a participant's event token is the parent of its sources' tokens in a
// call, its media token in a room; so every source's removed event comes
// before its participant's, and that before the owner's.
//
// Locks. Each object's lock guards its own fields. A merge takes each
// matched source's lock inside the participant's (participant first, then
// source); no lock is held while a handler runs, the media session is called
// or another object's lock is taken otherwise. Token state words move only
// under the object's lock, so two threads cannot both build or release one.
//
// Threads. Merges and registrations come from signalling threads, token
// look-ups from media threads, accessors from application threads.
#ifndef JEX_CLIENT_JEXREMOTEPARTICIPANT_H
#define JEX_CLIENT_JEXREMOTEPARTICIPANT_H

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexeventtoken.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexcontact.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

#include <atomic>
#include <vector>

struct JexRemoteSourceController;

// The owner's operations for its remote sources. The owner embeds the table
// by value; participants and sources keep a pointer to it, and every entry
// is called with that pointer first (the owner finds itself from it).
struct JexRemoteSourceController {
  bool (*show)(JexRemoteSourceController* controller, const JexSharedPtr* source,
               const JexShowParameters* params);
  bool (*hide)(JexRemoteSourceController* controller, const JexSharedPtr* source);
  bool (*cameraControl)(JexRemoteSourceController* controller, const JexSharedPtr* source,
                        int32_t action);
  bool (*requestPhoto)(JexRemoteSourceController* controller, const JexSharedPtr* source,
                       int32_t value);
  // Called by a source's destruct with its participant handle and user data.
  void (*sourceDestroyed)(JexRemoteSourceController* controller, const JexSharedPtr* participant,
                          void* userData);
};

// Token states.
#define JEX_REMOTETOKEN_None 0u
#define JEX_REMOTETOKEN_Creating 1u
#define JEX_REMOTETOKEN_Exists 2u
#define JEX_REMOTETOKEN_Released 3u
// A release came while the token was being built (its start step may run
// the application, which may end the room): the token is released as soon
// as it is built, and the state goes on to released, or back to none.
#define JEX_REMOTETOKEN_CreatingReleased 4u
#define JEX_REMOTETOKEN_CreatingDropped 5u

// The participant's trust kinds (the API reports any other value as 2).
#define JEX_REMOTEPARTICIPANT_GENERATION_NONE 24

typedef struct JexRemoteParticipant {
  JexCriticalSection lock;  // guards sources, the three media flags and the token states
  JexString id;             // never empty
  JexString name;           // the given name, else the contact's display name, else id
  JexString botInfo;        // the member's bot-information text; empty when new
  JexString scipId;         // empty when none
  JexContact contact;       // valid only with hasContact
  JexVector<JexSharedPtr> sources;  // current JexRemoteSource handles, in merged order
  std::atomic<int32_t> generation;  // selection slot 0..23; 24 when not selected
  bool isLocal;                     // the local user's own member entry
  bool hasContact;
  int32_t trust;  // 0, 1 or 2; a call peer has 0
  bool recording, hidden, selectable;  // media flags (lock); false, false, true when new
  JexClientMediaSession* mediaSession;  // the owner's, not owned; null for none
  JexRemoteSourceController* controller;  // the owner's table; not owned
  uint32_t eventTokenState;  // JEX_REMOTETOKEN_*; none -> creating -> exists -> released
  JexSharedPtr eventToken;
  uint32_t mediaTokenState;  // none -> creating -> exists -> none (repeatable)
  JexSharedPtr mediaToken;
  bool ended;  // the owner let go of it: no fresh source, no token any more
  std::atomic<int32_t> applicationType;  // the API's application type; 0 when new
  int32_t clearanceType;                 // the API's clearance type; 0 when new
  std::atomic<void*> userData;           // the API participant's back-pointer
  std::atomic<bool> announced;   // the room reports joining and leaving while set
  std::atomic<bool> renderable;  // the renderer lays out a tile while set
  JexAllocator* allocator;
} JexRemoteParticipant;

typedef struct JexRemoteSource {
  JexCriticalSection lock;  // guards source and the token state
  JexSource source;         // the description; replaced in place on an update
  JexSharedPtr participant;  // strong
  JexClientMediaSession* mediaSession;  // copies of the participant's
  JexRemoteSourceController* controller;
  uint32_t eventTokenState;  // none -> creating -> exists -> released
  JexSharedPtr eventToken;
  std::atomic<void*> userData;
  JexAllocator* allocator;
} JexRemoteSource;

extern "C" {

// ---- Construction

// Null before anything is built for an empty id; null (undone) when a copy
// fails. Logs "Created remote participant: <name>".
JexRemoteParticipant* JexRemoteParticipantImplConstruct(
    JexRemoteParticipant* participant, int32_t trust, const JexString* id, const JexString* name,
    const JexString* scipId, const JexContact* contact, bool isLocal,
    JexClientMediaSession* mediaSession, JexRemoteSourceController* controller,
    JexAllocator* allocator);
void JexRemoteParticipantImplDestruct(JexRemoteParticipant* participant);

// The participant with one source per element of sources (may be null), in
// order; null (the handle released) when any part fails.
JexSharedPtr* JexRemoteParticipantConstruct(JexSharedPtr* handle, int32_t trust,
                                            const JexString* id, const JexString* name,
                                            const JexString* scipId, const JexContact* contact,
                                            bool isLocal, const JexVector<JexSource>* sources,
                                            JexClientMediaSession* mediaSession,
                                            JexRemoteSourceController* controller,
                                            JexAllocator* allocator);
// The same with the sources of a capabilities record (may be null), in the
// set's order.
JexSharedPtr* JexRemoteParticipantConstructFromCapabilities(
    JexSharedPtr* handle, int32_t trust, const JexString* id, const JexString* name,
    const JexString* scipId, const JexContact* contact, bool isLocal,
    const JexSessionCapabilities* capabilities, JexClientMediaSession* mediaSession,
    JexRemoteSourceController* controller, JexAllocator* allocator);
// The participant of a room member: trust, ids, name, contact, local flag,
// application and clearance types, bot information and the two participant
// flags come from the member.
JexSharedPtr* JexRemoteParticipantConstructFromMember(JexSharedPtr* handle,
                                                      const JexRoomMember* member,
                                                      const JexVector<JexSource>* sources,
                                                      JexClientMediaSession* mediaSession,
                                                      JexRemoteSourceController* controller,
                                                      JexAllocator* allocator);

// Copies the description, keeps a strong participant handle and registers
// the source with the media session (which keeps its own handle copy). Null
// (all undone) when a copy fails or the media session refuses.
JexSharedPtr* JexRemoteSourceImplConstruct(JexSharedPtr* handle, const JexSource* source,
                                           const JexSharedPtr* participant,
                                           JexAllocator* allocator);
void JexRemoteSourceImplDestruct(JexRemoteSource* source);

// ---- Participant accessors (h: the participant handle)

void* JexRemoteParticipantGetUserData(const JexSharedPtr* h);
void JexRemoteParticipantSetUserData(const JexSharedPtr* h, void* userData);
int32_t JexRemoteParticipantGetGeneration(const JexSharedPtr* h);
void JexRemoteParticipantSetGeneration(const JexSharedPtr* h, int32_t generation);
const JexString* JexRemoteParticipantGetId(const JexSharedPtr* h);
const JexString* JexRemoteParticipantGetName(const JexSharedPtr* h);
bool JexRemoteParticipantIsLocal(const JexSharedPtr* h);
int32_t JexRemoteParticipantGetTrust(const JexSharedPtr* h);
int32_t JexRemoteParticipantGetApplicationType(const JexSharedPtr* h);
void JexRemoteParticipantSetApplicationType(const JexSharedPtr* h, int32_t value);
int32_t JexRemoteParticipantGetClearanceType(const JexSharedPtr* h);
bool JexRemoteParticipantIsAnnounced(const JexSharedPtr* h);
bool JexRemoteParticipantIsRenderable(const JexSharedPtr* h);
// Null without a contact.
const JexContact* JexRemoteParticipantGetContact(const JexSharedPtr* h);
// The text is read without the lock: set it only before the participant is
// shared. The setter leaves the text as it was when the copy fails (false).
const JexString* JexRemoteParticipantGetBotInfo(const JexSharedPtr* h);
bool JexRemoteParticipantSetBotInfo(const JexSharedPtr* h, const JexString* text);
// Null, not an empty string, without a SCIP id.
const JexString* JexRemoteParticipantGetScipId(const JexSharedPtr* h);
bool JexRemoteParticipantIsRecording(const JexSharedPtr* h);
bool JexRemoteParticipantIsHidden(const JexSharedPtr* h);
bool JexRemoteParticipantIsSelectable(const JexSharedPtr* h);
// Stores all three; true when any changed.
bool JexRemoteParticipantSetMediaFlags(const JexSharedPtr* h, bool recording, bool hidden,
                                       bool selectable);
// Appends strong copies of the current sources; false when out of memory
// (the copies made so far stay).
bool JexRemoteParticipantGetSources(const JexSharedPtr* h, JexVector<JexSharedPtr>* out);
// A strong copy of the token while it exists, else null (out left empty).
JexSharedPtr* JexRemoteParticipantGetEventToken(const JexSharedPtr* h, JexSharedPtr* out);
JexSharedPtr* JexRemoteParticipantGetMediaToken(const JexSharedPtr* h, JexSharedPtr* out);

// ---- Source accessors (h: the source handle)

void* JexRemoteSourceGetUserData(const JexSharedPtr* h);
void JexRemoteSourceSetUserData(const JexSharedPtr* h, void* userData);
// The description; read it under the source's lock, or copy it with
// JexRemoteSourceCopyDescription, while merges may run.
const JexSource* JexRemoteSourceGetDescription(const JexSharedPtr* h);
// A copy made under the lock; false when out of memory.
bool JexRemoteSourceCopyDescription(const JexSharedPtr* h, JexSource* out);
const JexSharedPtr* JexRemoteSourceGetParticipant(const JexSharedPtr* h);
JexSharedPtr* JexRemoteSourceGetEventToken(const JexSharedPtr* h, JexSharedPtr* out);
// The owner's Show, Hide and CameraControl; false without a controller.
bool JexRemoteSourceShow(const JexSharedPtr* h, const JexShowParameters* params);
bool JexRemoteSourceHide(const JexSharedPtr* h);
bool JexRemoteSourceControlCamera(const JexSharedPtr* h, int32_t action);
// The media session's receive statistics for this source: its first
// stream's, or one record per stream (the caller destructs the records).
// False when the source is not received.
bool JexRemoteSourceGetReceiveStats(const JexSharedPtr* h, JexClientStreamStats* out);
bool JexRemoteSourceGetReceiveStreamStats(const JexSharedPtr* h,
                                          std::vector<JexClientStreamStats>* out);
// The first "paused" or "mute" property decides: out := its value is
// exactly "true", result true. None: false, out untouched.
bool JexRemoteSourceGetPausedOrMuted(const JexSharedPtr* h, bool* out);

// ---- Event registration

// Each acts only in the state named and does nothing otherwise.
// None: builds the participant event token under parent (start runs);
// nothing once the participant is ended.
void JexRemoteParticipantRegisterEvents(const JexSharedPtr* h, const JexSharedPtr* parent,
                                        JexEventTokenStartHandler start,
                                        JexEventTokenEndHandler end, JexAllocator* allocator);
// Exists: released (final); drops the participant's reference. None:
// released too, so that no token is built afterwards.
void JexRemoteParticipantUnregisterEvents(const JexSharedPtr* h);
// The owner lets go of the participant for good: from now on merges add no
// source and no event or media token is built. Call it first, before the
// sources are released and the tokens unregistered.
void JexRemoteParticipantEnd(const JexSharedPtr* h);
// Whether the owner has ended the participant.
bool JexRemoteParticipantIsEnded(const JexSharedPtr* h);
// None: stores the flags, builds the media token. Repeatable after
// disable, until the participant is ended.
void JexRemoteParticipantEnableMedia(const JexSharedPtr* h, const JexSharedPtr* parent,
                                     JexEventTokenStartHandler start, JexEventTokenEndHandler end,
                                     bool recording, bool hidden, bool selectable,
                                     JexAllocator* allocator);
// Exists: back to none; drops the reference.
void JexRemoteParticipantDisableMedia(const JexSharedPtr* h);
// As for the participant's event token: a source unregistered before its
// token was built never gets one.
void JexRemoteSourceRegisterEvents(const JexSharedPtr* h, const JexSharedPtr* parent,
                                   const JexSharedPtr* third, JexEventTokenStartHandler start,
                                   JexEventTokenEndHandler end, JexAllocator* allocator);
void JexRemoteSourceUnregisterEvents(const JexSharedPtr* h);

// ---- Source sets

// Replaces the participant's sources by the new set: a source whose id
// matches an old one (first match) takes the new description and is
// reported updated; the others are built and reported added (a failed build
// is skipped); old sources left over are reported removed and unregistered
// from the media session. The caller releases the removed sources' tokens
// and registers the added ones. The out vectors receive strong handles. An
// ended participant builds no source: the new ones are left out.
void JexRemoteParticipantMergeSources(const JexSharedPtr* h, const JexVector<JexSource>* sources,
                                      JexVector<JexSharedPtr>* added,
                                      JexVector<JexSharedPtr>* removed,
                                      JexVector<JexSharedPtr>* updated);
void JexRemoteParticipantMergeCapabilities(const JexSharedPtr* h,
                                           const JexSessionCapabilities* capabilities,
                                           JexVector<JexSharedPtr>* added,
                                           JexVector<JexSharedPtr>* removed,
                                           JexVector<JexSharedPtr>* updated);
// Moves every source into removed and unregisters them from the media
// session; a source removed cannot take (no memory) has its events
// unregistered here instead.
void JexRemoteParticipantReleaseSources(const JexSharedPtr* h, JexVector<JexSharedPtr>* removed);

}  // extern "C"

#endif  // JEX_CLIENT_JEXREMOTEPARTICIPANT_H
