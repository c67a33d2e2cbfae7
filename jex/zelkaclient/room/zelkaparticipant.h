// A participant of a conference room as the application sees it: one
// framework participant (jex/client) with its identity and flags.
//
// The room builds a participant when the framework reports it added and
// keeps it in its participants map until the framework reports it
// removed; the framework participant's user data is the address of the
// participant's weak self while it is in the room. The application holds
// strong handles, copies of the one the room reported.
//
// Remote sources. While the participant is in the room, the engine reports
// its media sources added, updated and removed. Each interactive video
// source becomes a remote camera, each non-interactive video source a
// remote window share, each interactive audio source a remote microphone,
// wrapped in a device handle; the engine source's user data is the
// participant's entry for it while the device exists. Every device added or
// removed (and a camera's control or a microphone's pause changing) is
// reported to the room, which places it in its local renderers and speakers
// and relays it to the endpoint. The local participant's sources get no
// devices. The devices go when the engine removes their source, when the
// participant leaves and when the room's media ends (DisableDevices_).
//
// Locks: creationLock binds a source's user data to its entry (taken per
// received frame, only to copy the device handle); devicesLock guards the
// entry list and is taken inside creationLock where an entry is bound and
// listed, or unbound and unlisted, at once (never the other way round).
// Neither is held while the room or the endpoint is called; the only
// device called under them is one being thrown away unannounced.
//
// Lip sync. Every received frame asks for a source synchronisation, which
// runs at most once every 3 s per participant (lastSyncTime, monotonic
// clock): the cameras get the window of stream delays in which their video
// is held back to meet the participant's audio, and the timing of the
// microphone last heard, from which they report the audio/video delta.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAPARTICIPANT_H
#define JEX_ZELKACLIENT_ROOM_ZELKAPARTICIPANT_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/renderers/zelkaparticipantidentity.h"

struct JexTimerManager;
struct ZelkaParticipantSource;  // one remote source with its device (zelkaparticipantremote.cpp)

struct ZelkaParticipantImpl {
  uint8_t constructed;
  JexWeakVoidPtr self;       // the framework participant's user data points here
  JexSharedPtr participant;  // the framework participant (strong)
  JexWeakVoidPtr room;       // the room it belongs to
  JexWeakVoidPtr call;       // the call whose peer it is; empty for room participants
  JexString id;        // the framework's, rewritten for tenant-token logins
  JexString name;
  JexString userId;    // id after the rewrite
  JexString initials;  // at most two characters of name
  bool idRewritten;    // the tenant-token rewrite changed id
  bool isLocal;
  std::atomic<void*> userData;
  std::atomic<int32_t> selectionOrder;  // -1 while not selected
  JexAllocator* allocator;
  // Remote sources (zelkaparticipantremote.cpp).
  JexWeakVoidPtr endpoint;        // the room's endpoint; promoted for each report
  JexCriticalSection creationLock;  // a source's user data and its entry's device
  JexCriticalSection devicesLock;   // the entry list
  ZelkaParticipantSource* sources;  // under devicesLock; in arrival order
  std::atomic<int64_t> lastSyncTime;  // monotonic ns of the last synchronisation; 0 never
};

// What the application's contact request hears on the endpoint's worker:
// a copy of the contact, or null with noContact set.
typedef void (*ZelkaParticipantOnGetContactComplete)(const JexSharedVoidPtr* participant,
                                                     const ZelkaContact* contact, bool noContact);

// The record behind a handle; null (logged) for a null or empty handle, the
// handle of another object or one not constructed.
ZelkaParticipantImpl* ZelkaParticipantGetImpl_(const JexSharedVoidPtr* participant);
// A participant of the framework participant in the room (room may be null:
// a participant without an owner); null (handle empty, nothing kept) on
// failure.
JexSharedVoidPtr* ZelkaParticipantConstructFromRoom_(JexSharedVoidPtr* handle,
                                                     const JexSharedPtr* participant,
                                                     const JexSharedVoidPtr* room,
                                                     JexAllocator* allocator);
// Fills a record already inside its handle: identity (with the tenant-token
// rewrite of the id), owner references, locks and lists. False (everything
// undone) on failure; logs "Constructed participant" on success.
bool ZelkaParticipantImplConstructAfterSharedPtr(ZelkaParticipantImpl* p,
                                                 const JexSharedVoidPtr* handle,
                                                 const JexSharedVoidPtr* room,
                                                 const JexSharedPtr* participant,
                                                 JexAllocator* allocator);
// Undoes a completed construct (nothing for one that did not complete).
void ZelkaParticipantImplDestruct(ZelkaParticipantImpl* p);
// The identity rules, for the construct and its tests: at most two
// characters of a name (its first, and the first that follows a space),
// and the tenant-token form of an id ("local_domain@host" becomes
// "local@domain"; anything else stays: false, out untouched).
bool ZelkaParticipantMakeInitials_(const char* name, JexString* out);
bool ZelkaParticipantRewriteTenantId_(const char* id, JexString* out);

// Accessors ("" and false for a null handle). The renderers and the
// endpoint read the id, the name and IsLocal through
// ZelkaParticipantIdentityOps (zelkaparticipantidentity.h).
const char* ZelkaParticipantGetId(const JexSharedVoidPtr* participant);
const char* ZelkaParticipantGetName(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsLocal(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsHidden(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsRecording(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsSelectable(const JexSharedVoidPtr* participant);
// 0 none, 1 recorder, 2 gateway, 3 bot.
int32_t ZelkaParticipantGetApplicationType(const JexSharedVoidPtr* participant);
int32_t ZelkaParticipantGetClearanceType(const JexSharedVoidPtr* participant);
const char* ZelkaParticipantGetUserId(const JexSharedVoidPtr* participant);
const char* ZelkaParticipantGetInitials_(const JexSharedVoidPtr* participant);
// The id the conference knows the participant by (its roster id), which
// requests about it must name: the id itself unless the tenant-token
// rewrite changed it (that form may be shared by every occupant of a room).
const char* ZelkaParticipantGetConferenceId_(const JexSharedVoidPtr* participant);
// Copies the framework participant's contact into contact and returns it;
// null (contact untouched) when it has none.
ZelkaContact* ZelkaParticipantGetContact(const JexSharedVoidPtr* participant,
                                         ZelkaContact* contact);
// Posts the contact request to the endpoint's worker; false when the
// endpoint is gone or the job could not be queued (nothing will be heard).
bool ZelkaParticipantGetContactAsync(const JexSharedVoidPtr* participant,
                                     ZelkaParticipantOnGetContactComplete onComplete);
// The owning room, promoted into out; null (out empty) when the participant
// has none or it is gone.
JexSharedVoidPtr* ZelkaParticipantGetRoom_(const JexSharedVoidPtr* participant,
                                           JexSharedVoidPtr* out);
// The call whose peer the participant is, promoted into out; null (out
// empty) for a room's participant or once the call is gone.
JexSharedVoidPtr* ZelkaParticipantGetCall_(const JexSharedVoidPtr* participant,
                                           JexSharedVoidPtr* out);
// The timers the remote devices run on; null once the endpoint is gone.
JexTimerManager* ZelkaParticipantGetTimerManager_(const JexSharedVoidPtr* participant);
// The framework's two presentation flags: arrival and departure are
// reported only while the first is set; a renderer gives a tile only while
// the second is.
bool ZelkaParticipantIsReportable_(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsDrawable_(const JexSharedVoidPtr* participant);
// The statistics: loggable name, ids, then each device's own record (a
// device with nothing to report is left out); false when a copy fails.
bool ZelkaParticipantGetStats(const JexSharedVoidPtr* participant, ZelkaParticipantStats* stats);
// False only for a bot (it sends and receives no media).
bool ZelkaParticipantIsMediaParticipant_(const JexSharedVoidPtr* participant);
// The bot's data text ("" for none).
const char* ZelkaParticipantGetBotData_(const JexSharedVoidPtr* participant);
void* ZelkaParticipantGetUserData(const JexSharedVoidPtr* participant);
void ZelkaParticipantSetUserData(const JexSharedVoidPtr* participant, void* userData);
void ZelkaParticipantSetSelectionOrder_(const JexSharedVoidPtr* participant, int32_t order);
// The participant behind a framework participant, promoted into out; false
// when it has none (left the room, or never announced).
bool ZelkaParticipantFromFramework_(const JexSharedPtr* participant, JexSharedVoidPtr* out);

// ---- Remote sources
// The engine's reports (source: a JexRemoteSource handle). Adding a source
// of a media kind builds its device and reports it Added; the local
// participant's sources and other kinds only log. True unless the device
// could not be built.
bool ZelkaParticipantAddRemoteSource(const JexSharedVoidPtr* participant,
                                     const JexSharedPtr* source);
// Disables the source's device, reports it Removed and lets it go; a source
// without a device only logs.
bool ZelkaParticipantRemoveRemoteSource(const JexSharedVoidPtr* participant,
                                        const JexSharedPtr* source);
// A microphone's pause ("paused" or "mute") and a camera's control
// capabilities are taken again; a change is reported (Paused, Resumed,
// Controllable, NotControllable).
bool ZelkaParticipantUpdateRemoteSource(const JexSharedVoidPtr* participant,
                                        const JexSharedPtr* source);
// Media of a source arrived (frame: the engine's media frame): handed to
// its device; nothing for a source without one. Allocates nothing.
void ZelkaParticipantAddFrame_(const JexSharedVoidPtr* participant, const JexSharedPtr* source,
                               const JexSharedPtr* frame);
// The decoder made for a source (its codec name), a granted show for it.
void ZelkaParticipantOnDecoderCreated_(const JexSharedVoidPtr* participant,
                                       const JexSharedPtr* source, const char* codecName);
void ZelkaParticipantUpdateShowParams_(const JexSharedVoidPtr* participant,
                                       const JexSharedPtr* source, uint32_t width,
                                       uint32_t height, uint32_t frameRate, uint64_t flags);
// Withdraws every device: disabled, reported Removed (to the endpoint
// directly when the room is gone, so that it never keeps a device of a
// room that no longer exists), released; the sources' user data cleared.
void ZelkaParticipantDisableDevices_(const JexSharedVoidPtr* participant);
// Append device handles of the kind (ZELKA_DEVICETYPE_RemoteCamera,
// RemoteMicrophone, RemoteWindowShare) in arrival order; false when out of
// memory (the copies made stay).
bool ZelkaParticipantGetRemoteCameras_(const JexSharedVoidPtr* participant,
                                       JexVector<JexSharedPtr>* out);
bool ZelkaParticipantGetRemoteMicrophones_(const JexSharedVoidPtr* participant,
                                           JexVector<JexSharedPtr>* out);
bool ZelkaParticipantGetRemoteWindowShares_(const JexSharedVoidPtr* participant,
                                            JexVector<JexSharedPtr>* out);
// The device of a source whose id is sourceId, into out; false when none.
bool ZelkaParticipantFindDeviceBySourceId_(const JexSharedVoidPtr* participant,
                                           const char* sourceId, JexSharedVoidPtr* out);
// The engine source behind a device of this participant, into out; false
// when the device is not one of its.
bool ZelkaParticipantGetSourceOfDevice_(const JexSharedVoidPtr* participant, const void* device,
                                        JexSharedPtr* out);
// 0 or 1 as the engine reports; any other value 2.
uint8_t ZelkaParticipantGetTrust(const JexSharedVoidPtr* participant);
// "" when the participant has none.
const char* ZelkaParticipantGetScipId(const JexSharedVoidPtr* participant);

// ---- Relays from the remote devices up to the owning room (nothing, false,
// when the room is gone)
void ZelkaParticipantUpdateStaticSourceCount_(const JexSharedVoidPtr* participant, int32_t delta);
// A static sink request for the source (a JexRemoteSource handle).
bool ZelkaParticipantUpdateVideoSinkConstraints_(const JexSharedVoidPtr* participant,
                                                 uint32_t width, uint32_t height,
                                                 int64_t frameInterval,
                                                 const JexSharedPtr* source);
void ZelkaParticipantRemoveVideoSinkConstraints_(const JexSharedVoidPtr* participant,
                                                 const char* sourceId);
void ZelkaParticipantUpdateDynamicSources_(const JexSharedVoidPtr* participant);
// An in-call event of class MediaTransport: code 0 send RTCP, 1 receive
// RTCP, 2 send RTP, 3 receive RTP. The room's answer.
bool ZelkaParticipantReportInCallEvent_(const JexSharedVoidPtr* participant, bool isRtcp,
                                        bool isSend, const char* description);
void ZelkaParticipantRecomputeResources_(const JexSharedVoidPtr* participant);

// ---- Lip sync
// The window of stream delays (ns) for an average audio delay: without one
// (average 0) 0 to 75 ms; else the average less 150 ms, kept within 0 to
// 500 ms, and 150 ms above that.
void ZelkaParticipantSyncWindow_(int64_t averageDelay, int64_t* minimum, int64_t* maximum);
// The synchronisation a received frame asks for: nothing (not even a lock)
// when the last ran under 3 s ago.
void ZelkaParticipantSyncSources_(const JexSharedVoidPtr* participant);

// The participant as a renderer's tile holds it: the handle (borrowed, the
// renderer copies it) with the participant's operations.
struct ZelkaRemoteParticipantLink;
bool ZelkaParticipantGetLink_(const JexSharedVoidPtr* participant, ZelkaRemoteParticipantLink* out);

// Builds and undoes the remote-source part of the record.
bool ZelkaParticipantRemoteConstruct_(ZelkaParticipantImpl* p, const JexSharedVoidPtr* room);
void ZelkaParticipantRemoteDestruct_(ZelkaParticipantImpl* p);

// The "ZelkaParticipant" log category, which the participant's sources share.
JexLogCategory ZelkaParticipantLogCategory_(void);

#endif
