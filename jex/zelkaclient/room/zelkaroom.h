// The conference room as the application sees it: one framework room
// (jex/client) with the application's state, callbacks and glue to the user
// and the endpoint.
//
// Life. The user builds a room (ZelkaRoomImplConstruct...) and hands out a
// strong handle; the record lives until the last strong handle goes. The
// framework room's user data is the address of the record's weak self, and
// every framework event promotes it first: an event for a room already gone
// is logged and dropped. When the last handle is released on a framework
// thread (an application dropping its handle inside onExited, say), the
// record is destroyed on the endpoint's "Execute Async" worker instead, so
// that the framework room is never terminated inside its own callback.
//
// States (ZelkaRoomState). Creating at the end of construction; Enter:
// any but Entering/Entered -> Entering (the framework refusing: back, false);
// entered -> Entered; exited -> Exited; Leave: any but Exiting/Exited ->
// Exiting (from MediaEnabled through MediaDisabling; the framework refusing:
// back, false). Acquire media route: any but 4/5 -> MediaRouteAcquiring
// (set before the framework is asked, so that a fast answer finds it;
// restored when the framework refuses); reflector acquired in 4 -> 5;
// EnableMedia 5 -> 6 (refused by the framework: back to 5); media enabled
// -> 7 from any state (a room that left is revived); failed in 4..6 -> 9;
// disabled in 7/8 -> 9; DisableMedia any but 8/9 -> 8; watchdog in 6/7 -> 9.
// Every change goes through ZelkaRoomSetState_, logged once.
//
// Locks, in this order (a lock is never taken while a later one is held):
// state lock (recursive: state, callbacks, the local-device lists and the
// senders' attach and detach), then
// participants lock, then generation lock, then show-throttle lock. No
// application callback runs while any of them is held.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOM_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOM_H

#include <atomic>

#include "jex/zelkaclient/room/zelkaroomlowbwmonitor.h"
#include "jex/client/jexclientroom.h"
#include "jex/client/jexclientroomuser.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexlist.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaroomsenders.h"
#include "jex/zelkaclient/user/zelkauserroomcalls.h"
#include "zelkaapi_room.h"

struct ZelkaUser;
struct ZelkaEndpoint;
struct ZelkaRoomParticipantSet;  // the participants map (zelkaroomparticipants.cpp)
struct ZelkaRoomShowThrottle;    // the show throttle (zelkaroomthrottle.cpp)
struct ZelkaRoomGenerations;     // the dynamic sources (zelkaroomdynamic.cpp)
struct ZelkaRoomModeration;      // moderation's state (zelkaroommoderation.cpp)
struct JexShowParameters;
struct JexVideoSinkConstraints;

// Low-bandwidth states: 0 none, 1 video off for low bandwidth, 2 low
// bandwidth ended, 3 handling stopped (the monitor's events are ignored
// until handling is enabled again).
#define ZELKA_ROOMLOWBANDWIDTH_None 0
#define ZELKA_ROOMLOWBANDWIDTH_VideoOff 1
#define ZELKA_ROOMLOWBANDWIDTH_Ended 2
#define ZELKA_ROOMLOWBANDWIDTH_Stopped 3
// The endpoint's answer to a low-bandwidth event (1 started, 2 ended): how
// many remote videos to show.
typedef uint32_t (*ZelkaRoomLowBandwidthHandler)(const JexSharedVoidPtr* endpoint, int32_t event);

// The message family.
struct ZelkaRoomMessageListener {
  ZelkaRoomOnMessageReceived received;
  ZelkaRoomOnMessageSecond second;
  ZelkaRoomOnMessageAcknowledged acknowledged;
  ZelkaRoomOnChatState chatState;
};

// The participant family.
struct ZelkaRoomParticipantListener {
  ZelkaRoomOnParticipantJoined joined;
  ZelkaRoomOnParticipantLeft left;
  ZelkaRoomOnDynamicParticipantChanged dynamicChanged;
  ZelkaRoomOnLoudestParticipantChanged loudestChanged;
};

// The room's framework-room type numbering: 0 other, 1 conversation, 2
// topic, 3 scheduled, 4 personal, 5 test call.
#define ZELKA_ROOM_TYPE_Personal 4
#define ZELKA_ROOM_TYPE_TestCall 5

// The eight local-device lists (ZELKA_ROOMDEVICE_*) and the sender kinds'
// operations are declared in zelkaroomsenders.h.

// The room's conference mode (ZelkaRoomConferenceMode) before the room's
// properties told it: the first notification always reports a change.
#define ZELKA_ROOMCONFERENCEMODE_Unknown 0x7FFFFFFF

// The statistics window: none until media is first enabled, then hidden
// or shown.
#define ZELKA_ROOMSTATISTICSWINDOW_None 0
#define ZELKA_ROOMSTATISTICSWINDOW_Hidden 1
#define ZELKA_ROOMSTATISTICSWINDOW_Shown 2

struct JexCsZelkaProxyUdpTransport;

struct ZelkaRoomImpl {
  uint8_t constructed;  // set once the common construct built what destruct undoes
  JexWeakVoidPtr self;  // the framework room's user data points here
  JexSharedVoidPtr user;       // strong: the user that built the room
  JexWeakVoidPtr endpoint;     // the user's endpoint; promoted for each use
  JexAllocator* allocator;
  std::atomic<void*> userData;  // the application's

  // The application's callbacks (read and written under the state lock).
  ZelkaRoomOnEntered onEntered;
  ZelkaRoomOnExited onExited;
  ZelkaRoomOnMediaRouteAcquired onMediaRouteAcquired;
  ZelkaRoomOnMediaFailed onMediaRouteAcquireFailed;
  ZelkaRoomOnMediaEnabled onMediaEnabled;
  ZelkaRoomOnMediaFailed onMediaFailed;
  ZelkaRoomOnMediaDisabled onMediaDisabled;
  // While the endpoint's automatic reconnection runs for this room, the
  // application's onMediaDisabled waits here with the loss's reason.
  ZelkaRoomOnMediaDisabled savedOnMediaDisabled;
  int32_t savedDisableReason;
  std::atomic<bool> reportLocalParticipant;  // joined/left also for the local participant

  JexString createToken;      // of the request that built the room
  JexString id;               // filled on first read (under the state lock)
  JexString mediaSessionId;   // 20 URL-safe characters while media is enabled
  JexSharedPtr jexRoom;       // the framework room
  // The last reflector's media proxy and TURN servers (under stateLock):
  // the proxy transport the room's candidates add, null without one, and the
  // reflector's "turn" texts (constructed on first use).
  JexCsZelkaProxyUdpTransport* proxyUdpTransport = nullptr;
  JexVector<JexString> turnServers{};
  bool turnServersBuilt = false;

  // Recursive; first in the lock order of the room's own locks. The
  // framework's members call into the room holding locks of their own
  // (media enabled arrives under the conference-control member's), so the
  // room lets go of the state lock before any call that may end the media
  // session and close those members: stopping media, and detaching the
  // senders of a disable (ZelkaRoomTakeSenders_, ZelkaRoomDetachSenders_).
  JexCriticalSection stateLock;
  std::atomic<int32_t> state;    // ZelkaRoomState; 11 at allocation
  int32_t type;                  // ZELKA_ROOM_TYPE numbering above
  JexVector<JexString> invitees;  // member ids of a conversation room
  std::atomic<uint32_t> maxAudioSources;  // 3; set by the application, read by low bandwidth
  std::atomic<int32_t> maxVideoSources;             // 16
  std::atomic<int32_t> maxVideoSourcesConstrained;  // the engine's sink count; 16
  std::atomic<int32_t> staticVideoStreams;          // static remote video attached; 0
  std::atomic<bool> living;       // false once destruction began: timers do not restart
  std::atomic<int32_t> conferenceMode;  // ZELKA_ROOMCONFERENCEMODE_*
  std::atomic<bool> localIsPresenter;  // the designated presenter is the local participant

  // Local devices (under the state lock): one list of strong device
  // handles (JexListNode<JexSharedVoidPtr>) per ZELKA_ROOMDEVICE_ kind.
  JexList devices[ZELKA_ROOMDEVICE_COUNT];
  // The sinks that carry local video and audio into the conference, built
  // with the room; announced to the endpoint while media runs.
  JexSharedVoidPtr remoteRenderer;
  JexSharedVoidPtr remoteSpeaker;
  std::atomic<bool> remoteSinksAnnounced;

  // Participants (second in the lock order).
  JexCriticalSection participantsLock;
  ZelkaRoomParticipantSet* participants;  // id -> strong participant handle
  int32_t recorderCount;                  // recording participants present
  bool hasLocalParticipant;
  // The listener families' records, each under its own lock, taken alone
  // (never while another lock of the room is held) and only to copy.
  JexCriticalSection listenerLock;
  ZelkaRoomParticipantListener participantListener;
  ZelkaRoomOnRecorderInCall onRecorderInCall;
  ZelkaRoomMessageListener messageListener;
  ZelkaRoomOnUnprocessedAudio unprocessedAudio[2];
  std::atomic<bool> unprocessedAudioActive;  // a local unprocessed microphone source is shown
  std::atomic<ZelkaRoomOnPipEvent> onPipEvent;  // stored for the renderers; never called here
  std::atomic<ZelkaRoomOnInCallEvent> onInCallEvent;
  std::atomic<ZelkaRoomOnGetHistoryResult> onGetHistoryResult;  // the latest request's
  std::atomic<ZelkaRoomOnMessageSearchResult> onMessageSearchResult;  // the latest search's
  // Families under listenerLock (copied out before a call).
  ZelkaRoomOnSubjectChanged onSubjectChanged;
  ZelkaRoomOnRoomPropertiesChanged onRoomPropertiesChanged;
  ZelkaRoomOnAvailableResourcesChanged onAvailableResourcesChanged;
  ZelkaRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged;
  ZelkaRoomConnectionProperties connectionProperties;  // the room's, under listenerLock
  // Families stored as plain pointers.
  std::atomic<ZelkaRoomOnBotEvent> onBotJoined, onBotLeft;
  std::atomic<ZelkaRoomOnHostEvent> onHostEvent;
  std::atomic<ZelkaRoomOnConferenceModeChanged> onConferenceModeChanged;
  std::atomic<ZelkaRoomOnConnectionPropertiesChanged> onConnectionPropertiesChanged;
  std::atomic<ZelkaRoomOnPresenterChanged> onPresenterChanged;
  std::atomic<ZelkaRoomOnHandsRaised> onHandsRaised;
  std::atomic<ZelkaRoomOnModerationCommand> onModerationCommand;
  std::atomic<ZelkaRoomOnModerationResult> onModerationResult;
  // Moderation's own state (zelkaroommoderation.cpp); its lock is a leaf.
  ZelkaRoomModeration* moderation;
  // The latest request's callbacks of invitations, favourite and deletion
  // (zelkaroominvite.cpp).
  std::atomic<ZelkaRoomOnInviteResult> onInviteResult;
  std::atomic<ZelkaRoomOnSetFavoriteResult> onSetFavoriteResult;
  std::atomic<ZelkaRoomOnDeleteResult> onDeleteResult;
  // The latest request's callbacks of the properties requests
  // (zelkaroompropertiesio.cpp); a profile request is pending until its
  // answer.
  std::atomic<ZelkaRoomOnGetRoomPropertiesResult> onGetRoomPropertiesResult;
  std::atomic<ZelkaRoomOnSetPropertiesResult> onSetRoomPropertiesResult;
  std::atomic<ZelkaRoomOnSetPropertiesResult> onSetPropertyResult;
  std::atomic<bool> profileRequestPending;
  // The last codec analytics action reported (27, 28 video; 29 audio);
  // 31 (none) when built and whenever the room is entered.
  std::atomic<int32_t> lastVideoCodecAction;
  std::atomic<int32_t> lastAudioCodecAction;
  // A media path loss was reported to the application and its return not
  // yet (zelkaroommediapath.cpp); false again with each media enable.
  std::atomic<bool> mediaPathLost;

  ZelkaRoomGenerations* generations;    // dynamic sources; its lock is third in the order
  std::atomic<int32_t> maxRemoteSources;  // the effective maximum last given; 0
  ZelkaRoomShowThrottle* showThrottle;  // its lock is last in the lock order
  JexTimer* roomInformationTimer;       // 30 s while the local participant is in; null when none
  JexTimer* statisticsTimer;            // one run per statistics interval while media runs
  std::atomic<int32_t> statisticsWindow;  // ZELKA_ROOMSTATISTICSWINDOW_*
  // The statistics window's size as the application last set it while
  // shown (0 until then).
  std::atomic<double> statisticsWidth, statisticsHeight;
  // The statistics window's model, bound to the framework room, and its
  // render window while shown (zelkaroomstatistics.cpp; null when none).
  struct ZelkaRoomStatisticsDialog* statisticsDialog;

  // Settings the endpoint pushes (messageClasses under the state lock).
  JexVector<JexString> messageClasses;
  bool rawMessages;
  std::atomic<bool> dropWhiteboardMessages;
  // Low-bandwidth handling (ZELKA_ROOMLOWBANDWIDTH_*).
  std::atomic<int32_t> lowBandwidthState;
  std::atomic<uint32_t> lowBandwidthAudioSources;  // 3
  std::atomic<ZelkaRoomLowBandwidthHandler> lowBandwidthHandler;
  std::atomic<uint32_t> remoteVideosAllowed;  // the handler's last answer; 15 when new
  std::atomic<uint32_t> lowBandwidthRemoteSources;  // remote videos the endpoint counted
  // The low-bandwidth monitor (built at construction when its timer can be).
  ZelkaRoomLowBwMonitor lowBwMonitor;
  bool lowBwMonitorBuilt;
  std::atomic<int32_t> lowBwRemoteVideos;  // remote camera and window-share devices
};

// The record behind a room handle; null for a null handle or a record not
// constructed.
ZelkaRoomImpl* ZelkaRoomGetImpl_(const JexSharedVoidPtr* room);

// ---- Construction (each returns handle, or null with the handle empty and
// nothing left behind). The user must be logged in: the framework room is
// built over its service.

// A new room of that id (visitors allowed).
JexSharedVoidPtr* ZelkaRoomImplConstructWithIdAfterSharedPtr(JexSharedVoidPtr* handle,
                                                             const JexSharedVoidPtr* user,
                                                             const char* roomId,
                                                             const char* createToken,
                                                             JexAllocator* allocator);
// The existing room of that id.
JexSharedVoidPtr* ZelkaRoomImplConstructExistingAfterSharedPtr(JexSharedVoidPtr* handle,
                                                               const JexSharedVoidPtr* user,
                                                               const char* roomId,
                                                               const char* createToken,
                                                               JexAllocator* allocator);
// A new public test-call room.
JexSharedVoidPtr* ZelkaRoomImplConstructTestCallAfterSharedPtr(JexSharedVoidPtr* handle,
                                                               const JexSharedVoidPtr* user,
                                                               const char* createToken,
                                                               JexAllocator* allocator);
// A new public scheduled room, with the event's schedule when one is given.
JexSharedVoidPtr* ZelkaRoomImplConstructScheduledAfterSharedPtr(JexSharedVoidPtr* handle,
                                                                const JexSharedVoidPtr* user,
                                                                const ZelkaEventSchedule* schedule,
                                                                const char* createToken,
                                                                JexAllocator* allocator);
// A new public topic room with a name and subject.
JexSharedVoidPtr* ZelkaRoomImplConstructTopicAfterSharedPtr(JexSharedVoidPtr* handle,
                                                            const JexSharedVoidPtr* user,
                                                            const char* name,
                                                            const char* subject,
                                                            const char* createToken,
                                                            JexAllocator* allocator);
// A members-only conversation of the given member ids (count of them).
JexSharedVoidPtr* ZelkaRoomImplConstructConversationAfterSharedPtr(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* user, const char* const* memberIds,
    JexSizeT count, const char* createToken, JexAllocator* allocator);

// ---- Accessors (no logging)
const char* ZelkaRoomGetIdText(const JexSharedVoidPtr* room);    // "" while unknown
int32_t ZelkaRoomGetTypeOf(const JexSharedVoidPtr* room);         // 0 for no room
const JexSharedVoidPtr* ZelkaRoomGetUser(const JexSharedVoidPtr* room);
void* ZelkaRoomGetUserData(const JexSharedVoidPtr* room);
void ZelkaRoomSetUserData(const JexSharedVoidPtr* room, void* userData);
int32_t ZelkaRoomGetState_(const JexSharedVoidPtr* room);  // 11 for a null handle
bool ZelkaRoomIsInConference_(const JexSharedVoidPtr* room);  // Entering..MediaDisabled
const JexString* ZelkaRoomGetCreateToken_(const JexSharedVoidPtr* room);
const JexWeakVoidPtr* ZelkaRoomGetEndpoint_(const JexSharedVoidPtr* room);
const JexWeakVoidPtr* ZelkaRoomGetSelf_(const JexSharedVoidPtr* room);
// A room reference as participants and the reconnection keep it: a weak
// self-reference, promoted for each use. Copy: null (out empty) for a null
// or empty reference.
JexWeakVoidPtr* ZelkaRoomRefConstructCopy_(JexWeakVoidPtr* out, const JexWeakVoidPtr* reference);
void ZelkaRoomRefDestruct_(JexWeakVoidPtr* reference);
const JexSharedPtr* ZelkaRoomGetJexRoom_(const JexSharedVoidPtr* room);
// The user's own weak self-reference, reached through the room's user.
const JexWeakVoidPtr* ZelkaRoomGetUserSelf_(const JexSharedVoidPtr* room);
// Replaces the invitees with copies; false (unchanged) when a copy fails.
bool ZelkaRoomSetInvitees_(const JexSharedVoidPtr* room, const JexVector<JexString>* ids);
void ZelkaRoomReportLocalParticipantOnJoined(const JexSharedVoidPtr* room, bool report);

// ---- State
// Stores the new state under the state lock (logged); false, nothing
// changed, when the endpoint is gone.
bool ZelkaRoomSetState_(const JexSharedVoidPtr* room, int32_t state);
// Names for the log.
const char* ZelkaRoomStateToString(int32_t state);
const char* ZelkaRoomEnterResultToString(int32_t result);
const char* ZelkaRoomExitReasonToString(int32_t reason);
const char* ZelkaRoomMediaFailReasonToString(int32_t reason);
const char* ZelkaRoomMediaDisableReasonToString(int32_t reason);
// The framework's codes in the room's numbering.
int32_t ZelkaRoomEnterResultFromFramework(int32_t code);
int32_t ZelkaRoomExitReasonFromFramework(int32_t code);
int32_t ZelkaRoomMediaFailReasonFromFramework(int32_t code);
int32_t ZelkaRoomMediaDisableReasonFromFramework(int32_t code);
// The analytics action a failure or end of media reports.
const char* ZelkaRoomMediaFailAnalyticsAction(int32_t reason);
const char* ZelkaRoomMediaDisableAnalyticsAction(int32_t reason);

// ---- Entering and leaving
// True when the framework took the request; false in Entering or Entered,
// or when the framework refused it (the state then is what it was).
// password null: none.
bool ZelkaRoomEnter(const JexSharedVoidPtr* room, const char* password, ZelkaRoomOnEntered entered,
                    ZelkaRoomOnExited exited);
// An incoming call's room: Accept registers the room with its user under
// its id and enters it (the callbacks as Enter's; the framework refusing:
// the state as it was, false). Reject ends it in Exited; the framework's
// answer.
bool ZelkaRoomAcceptIncoming(const JexSharedVoidPtr* room, ZelkaRoomOnEntered entered,
                             ZelkaRoomOnExited exited);
bool ZelkaRoomRejectIncoming(const JexSharedVoidPtr* room);
// True when the framework took the leave; false in Exiting or Exited, or
// when the framework refused it (the state then is what it was).
bool ZelkaRoomLeave(const JexSharedVoidPtr* room);

// ---- Media route and media
bool ZelkaRoomAcquireMediaRoute(const JexSharedVoidPtr* room,
                                ZelkaRoomOnMediaRouteAcquired acquired,
                                ZelkaRoomOnMediaFailed failed);
bool ZelkaRoomEnableMedia(const JexSharedVoidPtr* room, ZelkaRoomOnMediaEnabled enabled,
                          ZelkaRoomOnMediaFailed failed, ZelkaRoomOnMediaDisabled disabled);
bool ZelkaRoomDisableMedia(const JexSharedVoidPtr* room);
// Replaces onMediaFailed (the connector's failure relay).
void ZelkaRoomSetMediaFailedCallback_(const JexSharedVoidPtr* room, ZelkaRoomOnMediaFailed failed);
// The common end of a failed route or media.
void ZelkaRoomOnMediaFailed_(const JexSharedVoidPtr* room, int32_t reason);
// The media port range the last reflector gave ("MEDIA_LOW_PORT",
// "MEDIA_HIGH_PORT"): true with both stored; false, outputs unchanged (the
// default range stays), when either is missing, not an integer, outside 1
// to 65535, or the low port is above the high one.
bool ZelkaRoomGetMediaPortRange(const JexSharedVoidPtr* room, uint16_t* low, uint16_t* high);
// The media proxy the last reflector named ("PROXY_ADDR", "PROXY_PORT",
// "PROXY_ONTLS", "PROXY_ONTLS12"), null without one. It lives until the
// next reflector replaces it or the room is destroyed; read it on the thread
// that acquires routes (the socket loop).
JexCsZelkaProxyUdpTransport* ZelkaRoomGetProxyUdpTransport_(const JexSharedVoidPtr* room);
// The last reflector's TURN server texts ("turn"), copied into out
// (constructed); false when there is no room or the copy fails. The texts
// may carry credentials: clear them before they are freed and never log them.
bool ZelkaRoomGetTurnServers_(const JexSharedVoidPtr* room, JexVector<JexString>* out);
// Takes the reflector's media proxy and TURN servers into the room (on a
// route acquired); frees them on destruction.
void ZelkaRoomApplyReflectorMedia_(ZelkaRoomImpl* room);
void ZelkaRoomReflectorMediaDestruct_(ZelkaRoomImpl* room);
// The media session id while media runs ("" otherwise), copied into out.
bool ZelkaRoomGetMediaSessionId_(const JexSharedVoidPtr* room, JexString* out);

// ---- Automatic reconnection
// The endpoint's reconnection as the room sees it
// (ZelkaRoomReconnectOps) is declared with the reconnection
// (zelkareconnect.h).
// Whether the endpoint's reconnection runs for this room (another room's
// does not count).
bool ZelkaRoomIsReconnecting_(ZelkaRoomImpl* room);
// DisableMedia's check: true when the reconnection of this room was
// cancelled, or the reconnection is terminating (the room is left alone).
bool ZelkaRoomCancelOwnReconnection_(ZelkaRoomImpl* room);
// Offers a loss in MediaEnabled to the reconnection; when it starts, the
// application's media callbacks are parked (onMediaDisabled kept aside
// with the reason). Whether it started.
bool ZelkaRoomTryReconnect_(const JexSharedVoidPtr* room, int32_t disableReason);
// Reconnected: onMediaDisabled comes back.
void ZelkaRoomRestoreMediaDisabledCallback_(const JexSharedVoidPtr* room);
// The reconnection gave up: senders detached, sinks withdrawn, pauses
// reset; reason 0 also ends media (MediaDisabled); onMediaDisabled (back
// from aside) hears the saved reason.
void ZelkaRoomReportConferenceLost_(const JexSharedVoidPtr* room, int32_t reconnectReason);

// ---- Local devices
// Adds a strong copy at the end of the kind's list. replace: every device
// of the kind goes first (a sender detached from its sink when media is
// enabling or enabled). A sender added in MediaEnabled is attached at once.
// A microphone gets echo cancellation against every speaker of the room
// (linkSpeakers), a speaker against every microphone (linkMicrophones).
void ZelkaRoomAddLocalCamera(const JexSharedVoidPtr* room, const JexSharedVoidPtr* camera,
                             bool replace);
// True when the microphone was attached to the remote speaker (media
// enabled and the attach took).
bool ZelkaRoomAddLocalMicrophone(const JexSharedVoidPtr* room, const JexSharedVoidPtr* microphone,
                                 bool replace, bool linkSpeakers);
void ZelkaRoomAddLocalMonitor(const JexSharedVoidPtr* room, const JexSharedVoidPtr* monitor,
                              bool replace);
void ZelkaRoomAddLocalRenderer(const JexSharedVoidPtr* room, const JexSharedVoidPtr* renderer,
                               bool replace);
void ZelkaRoomAddLocalSpeaker(const JexSharedVoidPtr* room, const JexSharedVoidPtr* speaker,
                              bool replace, bool linkMicrophones);
void ZelkaRoomAddLocalWindowShare(const JexSharedVoidPtr* room,
                                  const JexSharedVoidPtr* windowShare, bool replace);
void ZelkaRoomAddVirtualAudioSource(const JexSharedVoidPtr* room, const JexSharedVoidPtr* source,
                                    bool replace);
void ZelkaRoomAddVirtualVideoSource(const JexSharedVoidPtr* room, const JexSharedVoidPtr* source,
                                    bool replace);
// The first entry of the same device record goes (a sender detached first
// while media is enabling or enabled); a device not listed changes nothing.
// A renderer stays listed in Lobby mode (only its participants go).
void ZelkaRoomRemoveLocalCamera(const JexSharedVoidPtr* room, const JexSharedVoidPtr* camera);
void ZelkaRoomRemoveLocalMicrophone(const JexSharedVoidPtr* room,
                                    const JexSharedVoidPtr* microphone);
void ZelkaRoomRemoveLocalMonitor(const JexSharedVoidPtr* room, const JexSharedVoidPtr* monitor);
void ZelkaRoomRemoveLocalRenderer(const JexSharedVoidPtr* room, const JexSharedVoidPtr* renderer);
void ZelkaRoomRemoveLocalSpeaker(const JexSharedVoidPtr* room, const JexSharedVoidPtr* speaker);
void ZelkaRoomRemoveLocalWindowShare(const JexSharedVoidPtr* room,
                                     const JexSharedVoidPtr* windowShare);
void ZelkaRoomRemoveVirtualAudioSource(const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* source);
void ZelkaRoomRemoveVirtualVideoSource(const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* source);
// Called at once, on the caller's thread and without a lock, with strong
// copies of the kind's list (empty when none); the vector is destructed
// after the call.
typedef void (*ZelkaRoomOnSelectedLocalDevices)(const JexSharedVoidPtr* room,
                                                const JexVector<JexSharedPtr>* devices);
bool ZelkaRoomGetSelectedLocalCameras(const JexSharedVoidPtr* room,
                                      ZelkaRoomOnSelectedLocalDevices callback);
bool ZelkaRoomGetSelectedLocalMicrophones(const JexSharedVoidPtr* room,
                                          ZelkaRoomOnSelectedLocalDevices callback);
bool ZelkaRoomGetSelectedLocalMonitors(const JexSharedVoidPtr* room,
                                       ZelkaRoomOnSelectedLocalDevices callback);
bool ZelkaRoomGetSelectedLocalRenderers(const JexSharedVoidPtr* room,
                                        ZelkaRoomOnSelectedLocalDevices callback);
bool ZelkaRoomGetSelectedLocalSpeakers(const JexSharedVoidPtr* room,
                                       ZelkaRoomOnSelectedLocalDevices callback);
bool ZelkaRoomGetSelectedLocalWindowShares(const JexSharedVoidPtr* room,
                                           ZelkaRoomOnSelectedLocalDevices callback);
// Under the state lock, in the list order (cameras, monitors, window
// shares, virtual video to the remote renderer; microphones, virtual
// audio to the remote speaker).
void ZelkaRoomAttachLocalDevices_(ZelkaRoomImpl* room);
// The local cameras alone, attached to or detached from the remote renderer
// while media runs (the lobby takes them out of the conference).
void ZelkaRoomAttachLocalCameras_(ZelkaRoomImpl* room, bool attach);
void ZelkaRoomDetachLocalDevices_(ZelkaRoomImpl* room);
// The senders a disable detaches, taken in two steps so that the detach can
// run with the state lock let go (it may end the media session, whose
// members call into the room under locks of their own): the take copies
// the sender kinds' lists as strong handles under the state lock, together
// with the state change; the detach detaches each of them once, in the
// attach order, and lets go of the copies. Only the sender kinds' entries
// are filled, and a take is always followed by its detach.
struct ZelkaRoomSenders {
  JexVector<JexSharedPtr> handles[ZELKA_ROOMDEVICE_COUNT];
};
void ZelkaRoomTakeSenders_(ZelkaRoomImpl* room, ZelkaRoomSenders* out);
void ZelkaRoomDetachSenders_(ZelkaRoomImpl* room, ZelkaRoomSenders* senders);
// How a microphone and a speaker cancel each other's echo (a sender kind's
// operations: zelkaroomsenders.h).
typedef void (*ZelkaRoomEchoCancellation)(const JexSharedVoidPtr* microphone,
                                          const JexSharedVoidPtr* speaker, bool on);
void ZelkaRoomSetEchoCancellation_(ZelkaRoomEchoCancellation f);
bool ZelkaRoomDevicesConstruct_(ZelkaRoomImpl* room);
void ZelkaRoomDevicesDestruct_(ZelkaRoomImpl* room);
JexSizeT ZelkaRoomGetLocalDeviceCount_(const JexSharedVoidPtr* room, int32_t kind);
// Strong copies of a local-device list (ZELKA_ROOMDEVICE_ kind), taken
// under the state lock; stops early when out of memory.
void ZelkaRoomCopyLocalDevices_(ZelkaRoomImpl* room, int32_t kind, JexVector<JexSharedPtr>* out);
// A device the endpoint selected (or, with remove, unselected) for every
// room: listed by its kind beside the application's own, its sender
// attached while media runs; other kinds are logged and left. Registered
// with the endpoint when a room is built.
void ZelkaRoomAddRemoveDevice_(const JexSharedVoidPtr* room, const JexSharedVoidPtr* device,
                                bool remove);

// ---- Remote sinks
// Builds the room's remote renderer and remote speaker (their local
// sources are the framework room's); false with neither built.
bool ZelkaRoomRemoteSinksConstruct_(ZelkaRoomImpl* room, const JexSharedVoidPtr* handle);
void ZelkaRoomRemoteSinksDestruct_(ZelkaRoomImpl* room);
// Marks the sinks announced (on) or withdrawn for the endpoint; a second
// announcement or withdrawal does nothing.
void ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomImpl* room, bool on);
// False unless the sinks are announced and media is enabled; a paused sink
// is resumed (its answer), one not paused gives true.
bool ZelkaRoomResumeRemoteRenderer_(const JexSharedVoidPtr* room);
bool ZelkaRoomResumeRemoteSpeaker_(const JexSharedVoidPtr* room);
// Not paused and the client may resume, for both sinks.
void ZelkaRoomResetRemoteSinksPause_(ZelkaRoomImpl* room);

// ---- Participants
// Stores the family and reports every reportable participant already in
// the room through joined (a participant is reportable when it is not
// local, or the local one is reported; not hidden; not recording; and
// selectable). Always true.
bool ZelkaRoomRegisterParticipantEventListener(const JexSharedVoidPtr* room,
                                               ZelkaRoomOnParticipantJoined joined,
                                               ZelkaRoomOnParticipantLeft left,
                                               ZelkaRoomOnDynamicParticipantChanged dynamicChanged,
                                               ZelkaRoomOnLoudestParticipantChanged loudestChanged);
bool ZelkaRoomUnregisterParticipantEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterRecorderInCallEventListener(const JexSharedVoidPtr* room,
                                                  ZelkaRoomOnRecorderInCall onRecorderInCall);
bool ZelkaRoomUnregisterRecorderInCallEventListener(const JexSharedVoidPtr* room);
// Two slots stored as given: the second is called when an unprocessed
// microphone source is shown or hidden in the conference. Always true.
bool ZelkaRoomRegisterUnprocessedAudioEventListener(const JexSharedVoidPtr* room,
                                                    ZelkaRoomOnUnprocessedAudio first,
                                                    ZelkaRoomOnUnprocessedAudio changed);
bool ZelkaRoomUnregisterUnprocessedAudioEventListener(const JexSharedVoidPtr* room);
// The picture-in-picture family's one callback, stored as given. Always
// true for a room.
bool ZelkaRoomRegisterPipEventListener(const JexSharedVoidPtr* room, ZelkaRoomOnPipEvent callback);
bool ZelkaRoomUnregisterPipEventListener(const JexSharedVoidPtr* room);
// Appends strong copies of every participant; always true for a room.
bool ZelkaRoomGetParticipants_(const JexSharedVoidPtr* room, JexVector<JexSharedPtr>* out);
// Tells the endpoint whether the local side presents (the conference mode
// is Group, or the local participant is the designated presenter): the
// endpoint lets it share only then.
void ZelkaRoomUpdateLocalPresenting_(const JexSharedVoidPtr* room);
// The framework's presenter changed (only in MediaEnabled): the first
// participant whose SCIP id holds the designated presenter's id is the
// presenter; the lecture-mode listener hears it (or null).
void ZelkaRoomOnPresenterChanged_(const JexSharedVoidPtr* room);
void ZelkaRoomInstallPresenterRelay_(ZelkaRoomImpl* room);
// A strong handle of the local participant; false while it is not in the room.
bool ZelkaRoomGetLocalParticipant_(const JexSharedVoidPtr* room, JexSharedVoidPtr* out);
bool ZelkaRoomIsParticipantReportable_(ZelkaRoomImpl* room, const JexSharedVoidPtr* participant);
// Built and undone with the room.
bool ZelkaRoomParticipantsConstruct_(ZelkaRoomImpl* room);
void ZelkaRoomParticipantsDestruct_(ZelkaRoomImpl* room);
// The framework's participant events.
void ZelkaRoomOnParticipantAdded_(const JexSharedVoidPtr* room, const JexSharedPtr* participant);
void ZelkaRoomOnParticipantRemoved_(const JexSharedVoidPtr* room, const JexSharedPtr* participant);

// ---- Remote sources (zelkaroomremote.cpp)
// The engine's remote-source events: which 0 added, 1 removed, 2 updated.
// A source of a participant the room does not know is logged and dropped;
// added and removed only for a media participant (not a bot).
void ZelkaRoomOnRemoteSource_(const JexSharedVoidPtr* room, const JexSharedPtr* participant,
                              const JexSharedPtr* source, int32_t which);
// Media of a remote source: handed to its participant's device.
void ZelkaRoomOnMediaReceived_(const JexSharedVoidPtr* room, const JexSharedPtr* source,
                               const JexSharedPtr* frame);
// A participant's remote device (device handle of type 6, 7 or 8) changed:
// Added and Removed place it in or take it out of every local renderer
// (cameras, window shares) or local speaker (microphones) of the room,
// outside the state lock (the lists are copied under it); every event is
// relayed to the endpoint's remote-device families.
void ZelkaRoomOnRemoteDeviceEvent_(const JexSharedVoidPtr* room, const JexSharedVoidPtr* device,
                                   const JexSharedVoidPtr* participant, int32_t event);
// A local renderer (kind ZELKA_ROOMDEVICE_Renderer: every remote camera
// and window share) or speaker (every remote microphone) linked with the
// participants' devices or unlinked from them; outside every room lock.
void ZelkaRoomLinkRemoteDevices_(const JexSharedVoidPtr* room, const JexSharedVoidPtr* sink,
                                 int32_t kind, bool link);
// The same unlinking for every renderer or speaker listed (a replace).
void ZelkaRoomUnlinkRemoteDevicesFromAll_(const JexSharedVoidPtr* room, int32_t kind);
// The engine showed or hid one of the room's local sources: an
// interactive audio source whose signal is "unprocessed" switches the
// room's unprocessed-audio flag, and a change is told to the second
// callback of the unprocessed-audio family.
void ZelkaRoomShowLocalSourceCallback(const JexSharedVoidPtr* room, const JexSharedPtr* source);
void ZelkaRoomHideLocalSourceCallback(const JexSharedVoidPtr* room, const JexSharedPtr* source);
// The engine's loudest participant: the participant family's loudest
// callback hears it (a bot is not told), audio only when it has no remote
// camera, static unless one of its cameras is shown dynamically.
void ZelkaRoomOnLoudestParticipantChanged_(const JexSharedVoidPtr* room,
                                           const JexSharedPtr* participant);
// The participant of a framework participant, promoted under the
// participants lock (its binding is cleared under it before the room lets
// the participant go, so a media thread never promotes freed memory);
// false when it has none.
bool ZelkaRoomParticipantOf_(ZelkaRoomImpl* room, const JexSharedPtr* participant,
                             JexSharedVoidPtr* out);
// Every participant's devices withdrawn (media ended).
void ZelkaRoomWithdrawRemoteDevices_(ZelkaRoomImpl* room);
// A static show of a remote source: its sink constraints (largest size,
// shortest frame interval, 0: none) go to the engine's resource manager,
// which grants a configuration (ZelkaRoomShowStaticSource_). A camera's
// request keeps at least 15 frames a second. False when the room has no
// resource manager (media not enabled) or it refuses.
bool ZelkaRoomAddVideoSinkRequest_(const JexSharedVoidPtr* room, const char* sourceId,
                                   uint32_t width, uint32_t height, int64_t frameInterval,
                                   bool cameraSource);
// A sink request in the engine's form: largest and smallest width (half,
// at most 320) and height (half, at most 180), the longest frame interval
// (half the interval, at least 1/15 s with atLeast15Fps, else 1 s) and the
// shortest (the interval). Slot requests (kind 2, "SLOT:<slot>") ask for
// at least 15 frames a second; named requests (kind 1) carry the name.
// owner: the resource manager the constraints belong to (may be null).
// False, out destructed, when out of memory.
bool ZelkaRoomBuildSinkRequest_(JexVideoSinkConstraints* out, void* owner, int32_t idKind,
                                const char* name, int32_t slot, uint32_t width, uint32_t height,
                                int64_t frameInterval, bool atLeast15Fps, JexAllocator* allocator);
bool ZelkaRoomBuildSlotSinkRequest(JexVideoSinkConstraints* out, uint32_t width, uint32_t height,
                                   int64_t frameInterval, uint32_t slot, void* owner,
                                   JexAllocator* allocator);
bool ZelkaRoomBuildNamedSinkRequest(JexVideoSinkConstraints* out, uint32_t width, uint32_t height,
                                    int64_t frameInterval, void* owner, bool atLeast15Fps,
                                    const char* name, JexAllocator* allocator);
// The remote audio sources the room asks for: stored, and passed to the
// framework room unless video is off for low bandwidth (then kept for its
// end); true in that case, else the framework's answer.
bool ZelkaRoomSetMaxAudioSources(const JexSharedVoidPtr* room, uint32_t count);
// Replace the create token and the id (room creation); false when the copy
// fails (unchanged).
bool ZelkaRoomSetCreateToken_(const JexSharedVoidPtr* room, const char* text);
bool ZelkaRoomSetId_(const JexSharedVoidPtr* room, const char* text);
// The static source's sink is withdrawn; always true.
bool ZelkaRoomRemoveVideoSinkConstraints_(const JexSharedVoidPtr* room, const char* sourceId);
// The resource manager lays out its sinks again (a renderer's tile moved).
void ZelkaRoomRecomputeResources_(const JexSharedVoidPtr* room);
// ---- Dynamic sources (zelkaroomdynamic.cpp)
// The engine's selected participants take the generations (slots) of the
// dynamic renderer: the participant at selection position n, while n is
// below the number of dynamic sources, shows its first camera shown
// dynamically (one camera per participant; shares never). The choice runs
// again whenever the selection, a camera's show state or the limits
// change. Each generation keeps the size, interval and pixel rate the
// engine granted it, and what the renderer last asked of it.
//
// Rechooses the dynamic cameras: the cameras of the last choice are asked
// for nothing, the new ones for their generation's granted size; the
// engine hears the source count and the chosen camera ids; when the
// participants changed (or force), the participant family's dynamic
// callback and the dynamic renderer hear the selection. Outside every
// room lock but the generation lock's short copies.
void ZelkaRoomUpdateDynamicSources_(const JexSharedVoidPtr* room, int32_t force);
// The effective maximum of remote videos: min(sink count, maxVideoSources),
// lowered to what the endpoint allows; a change reaches the dynamic
// renderer unless video is off for low bandwidth. True for a room.
bool ZelkaRoomUpdateMaxRemoteSources_(const JexSharedVoidPtr* room);
bool ZelkaRoomSetMaxVideoSources(const JexSharedVoidPtr* room, int32_t count);
// The renderer whose slots show the generations (its handle's object is a
// ZelkaLocalRenderer), or null: the previous one gets no remote videos and
// loses the room. A room that is disabling media or leaving keeps the
// renderer but does not become its target. True for a room.
bool ZelkaRoomSetDynamicLocalRenderer(const JexSharedVoidPtr* room,
                                      const JexSharedVoidPtr* renderer);
// Places a generation in the dynamic renderer; false (logged) for a
// generation not below the number of dynamic sources, or without a
// dynamic renderer.
bool ZelkaRoomSetDynamicGenerationPosition(const JexSharedVoidPtr* room, uint32_t generation,
                                           int32_t x, int32_t y, uint32_t width, uint32_t height,
                                           int64_t frameInterval);
// What the renderer last asked of a generation (logged when there is no
// such generation). True for a room.
bool ZelkaRoomUpdateGenerationStats_(const JexSharedVoidPtr* room, uint32_t generation,
                                     bool shown);
// A granted configuration of a generation: kept in its record and heard by
// its camera; false when there is no such generation.
bool ZelkaRoomStoreGeneration_(const JexSharedVoidPtr* room, uint32_t generation, uint32_t width,
                               uint32_t height, int64_t frameInterval, uint64_t pixelRate);
// Copies of the generation records and (sources not null) of the source
// records of the last choice (statistics, tests).
bool ZelkaRoomGetGenerations_(const JexSharedVoidPtr* room,
                              JexVector<ZelkaParticipantGenerationStats>* generations,
                              JexVector<ZelkaParticipantGenerationStats>* sources);
// The engine's selection changed: each entry with a position puts its
// participant there (a participant the room does not know ends the walk,
// logged); the list is cut to selectedCount; then the choice runs again.
void ZelkaRoomOnSelectedParticipantsChanged_(const JexSharedVoidPtr* room,
                                             const JexRoomGenerationDiff* diff, JexSizeT count,
                                             JexSizeT selectedCount);
// The endpoint's modes: foreground shows every generation the sinks allow
// (up to 16) in the dynamic renderer, background hides all 16. Nothing
// without a dynamic renderer.
void ZelkaRoomShowAllGenerations_(const JexSharedVoidPtr* room);
struct ZelkaLocalRendererDynamicEntry;
// Their table: 16 entries, entry k for generation k, shown (or not) without
// a size; the answer is how many of them apply: min(constrained, limit,
// 16) when shown, 16 when hidden.
JexSizeT ZelkaRoomGenerationTable_(bool show, int32_t constrained, int32_t limit,
                                   ZelkaLocalRendererDynamicEntry* entries);
void ZelkaRoomHideAllGenerations_(const JexSharedVoidPtr* room);
// The handler's number of remote videos for the room's renderers (low
// bandwidth): at most the endpoint's number of remote participants to
// show; each local renderer of the room takes it as its maximum of remote
// videos.
void ZelkaRoomApplyRemoteVideos_(const JexSharedVoidPtr* room, uint32_t count);
// The number of remote video sources the endpoint's remote-device events
// counted, kept for the low-bandwidth monitor.
void ZelkaRoomLowBwRemoteSources_(const JexSharedVoidPtr* room, uint32_t count);
// The engine's media of a participant started or ended: the dynamic
// renderer gains its tile (not in Lobby mode) or loses it.
void ZelkaRoomOnParticipantMedia_(const JexSharedVoidPtr* room, const JexSharedPtr* participant,
                                  bool enabled);
// The loudest participant, told to the dynamic renderer (with whether one
// of its cameras is shown dynamically); nothing without one.
void ZelkaRoomTellDynamicRendererLoudest_(const JexSharedVoidPtr* room,
                                          const JexSharedVoidPtr* participant,
                                          bool hasDynamicCamera);
bool ZelkaRoomGenerationsConstruct_(ZelkaRoomImpl* room);
void ZelkaRoomGenerationsDestruct_(ZelkaRoomImpl* room);
// A granted configuration of a static source: the engine is asked to show
// the source (so that its receiver runs) and its device hears the
// parameters; false when no participant has that source.
bool ZelkaRoomShowStaticSource_(const JexSharedVoidPtr* room, const char* sourceId,
                                const JexShowParameters* parameters);

// ---- Listener families (each register stores, each unregister clears;
// both true for a room)
// Bot joined is called at once for every bot participant already present.
bool ZelkaRoomRegisterBotEventListener(const JexSharedVoidPtr* room, ZelkaRoomOnBotEvent joined,
                                       ZelkaRoomOnBotEvent left);
bool ZelkaRoomUnregisterBotEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterHostEventListener(const JexSharedVoidPtr* room, ZelkaRoomOnHostEvent host);
bool ZelkaRoomUnregisterHostEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterConferenceModeEventListener(const JexSharedVoidPtr* room,
                                                  ZelkaRoomOnConferenceModeChanged changed);
bool ZelkaRoomUnregisterConferenceModeEventListener(const JexSharedVoidPtr* room);
// Called at once with the room's current connection properties.
bool ZelkaRoomRegisterConnectionPropertiesEventListener(
    const JexSharedVoidPtr* room, ZelkaRoomOnConnectionPropertiesChanged changed);
bool ZelkaRoomUnregisterConnectionPropertiesEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterRoomPropertiesEventListener(const JexSharedVoidPtr* room,
                                                  ZelkaRoomOnRoomPropertiesChanged changed);
bool ZelkaRoomUnregisterRoomPropertiesEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterSubjectEventListener(const JexSharedVoidPtr* room,
                                           ZelkaRoomOnSubjectChanged changed);
bool ZelkaRoomUnregisterSubjectEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterLectureModeEventListener(const JexSharedVoidPtr* room,
                                               ZelkaRoomOnPresenterChanged presenterChanged,
                                               ZelkaRoomOnHandsRaised handsRaised);
bool ZelkaRoomUnregisterLectureModeEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterModerationCommandEventListener(const JexSharedVoidPtr* room,
                                                     ZelkaRoomOnModerationCommand command);
bool ZelkaRoomUnregisterModerationCommandEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterModerationResultEventListener(const JexSharedVoidPtr* room,
                                                    ZelkaRoomOnModerationResult result);
bool ZelkaRoomUnregisterModerationResultEventListener(const JexSharedVoidPtr* room);
bool ZelkaRoomRegisterResourceManagerEventListener(
    const JexSharedVoidPtr* room, ZelkaRoomOnAvailableResourcesChanged availableResources,
    ZelkaRoomOnMaxRemoteSourcesChanged maxRemoteSources);
bool ZelkaRoomUnregisterResourceManagerEventListener(const JexSharedVoidPtr* room);
// A bot participant's info (name, user id, bot data); false, logged, when
// a copy fails (out left default-constructed).
bool ZelkaRoomBotInfoFromParticipant_(const JexSharedVoidPtr* participant,
                                      ZelkaRoomBotInfo* out, JexAllocator* allocator);
// The events, raised by the parts that learn of them: each calls its
// family's callback when set (a locked family's copy taken under its lock).
void ZelkaRoomReportBot_(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                         bool joined);
void ZelkaRoomReportConferenceMode_(const JexSharedVoidPtr* room, int32_t mode);
void ZelkaRoomReportSubject_(const JexSharedVoidPtr* room, const char* subject);

// ---- In-call events
// Stores the listener and registers the framework room's transport-error,
// encoder-pause and DTLS-error callbacks; false (nothing registered) for a
// null listener.
bool ZelkaRoomRegisterInCallEventListener(const JexSharedVoidPtr* room,
                                          ZelkaRoomOnInCallEvent onInCallEvent);
bool ZelkaRoomUnregisterInCallEventListener(const JexSharedVoidPtr* room);
// Raises one event (description null: empty details); false without a
// listener or when the event cannot be built.
bool ZelkaRoomReportInCallEvent_(const JexSharedVoidPtr* room, int32_t type, int32_t code,
                                 const char* description);
// A codec the user chose for the conference (kind 0 audio, 1 video): the
// first use of H.264, H.264 SVC or Speex with redundancy in a row is sent
// as an analytics action and raised as an event.
void ZelkaRoomReportCodecUse_(const JexSharedVoidPtr* room, int32_t kind, const char* codecName);
// Forgets the codecs reported (construction, entering).
void ZelkaRoomResetCodecActions_(ZelkaRoomImpl* room);
const char* ZelkaRoomInCallEventClassToString(int32_t type);
const char* ZelkaRoomInCallEventCodeToString(int32_t code);

// ---- Media path
// Registers the framework room's media-path callback (construction).
void ZelkaRoomWatchMediaPath_(ZelkaRoomImpl* room);
// A media path lost (lost true) or media flowing again on every connection:
// the first of each in a row is reported through the endpoint's
// reconnection record as OnReconnecting (1, 0, MediaConnectionLost) or
// OnReconnected, unless the endpoint's automatic reconnection has this room
// (then that reconnection speaks). False when nothing was queued.
bool ZelkaRoomReportMediaPath_(const JexSharedVoidPtr* room, bool lost);

// ---- Show throttle
// 0 none (nothing is sent), 1 timed (the newest parameters of each
// generation once per interval), 2 sized (a request only when the tile's
// height changed by the threshold). Sized, 1 s and 40 % at construction.
#define ZELKA_ROOMSHOWTHROTTLE_None 0
#define ZELKA_ROOMSHOWTHROTTLE_Timed 1
#define ZELKA_ROOMSHOWTHROTTLE_Sized 2
// False (logged, nothing changed) for a type outside 0 to 2 or the type
// already set; switching empties the pending parameters.
bool ZelkaRoomSetShowThrottle(const JexSharedVoidPtr* room, int32_t type);
int32_t ZelkaRoomGetShowThrottle(const JexSharedVoidPtr* room);
bool ZelkaRoomSetShowThrottleTimerInterval(const JexSharedVoidPtr* room, uint32_t seconds);
bool ZelkaRoomSetShowThrottleWindowSizeChangeThreshold(const JexSharedVoidPtr* room,
                                                       uint32_t percent);
uint32_t ZelkaRoomGetShowThrottleTimerInterval(const JexSharedVoidPtr* room);
uint32_t ZelkaRoomGetShowThrottleWindowSizeChangeThreshold(const JexSharedVoidPtr* room);
// Shows a generation through the throttle: the engine's answer, or true
// when the request was kept or dropped.
bool ZelkaRoomShowSelected_(const JexSharedVoidPtr* room, uint32_t generation,
                            const JexShowParameters* parameters);
// Whether a height change passes the threshold; an old height of 0 passes.
bool ZelkaRoomShowThrottleCheckWindowSize_(uint64_t oldHeight, uint64_t newHeight,
                                           uint32_t thresholdPercent);
void ZelkaRoomShowThrottleTimerCallback(ZelkaRoomImpl* room);
// Empties what the throttle kept (a renderer left the room).
void ZelkaRoomShowThrottleReset_(ZelkaRoomImpl* room);
bool ZelkaRoomShowThrottleConstruct_(ZelkaRoomImpl* room);
void ZelkaRoomShowThrottleDestruct_(ZelkaRoomImpl* room);
// Where show requests go: the framework room's show of a selected
// generation. Until the framework room offers it, whoever links one in
// sets it (tests, a recorder); without one a request is refused.
typedef bool (*ZelkaRoomShowSelectedFunction)(const JexSharedPtr* jexRoom, uint32_t generation,
                                              const JexShowParameters* parameters);
void ZelkaRoomSetShowSelectedFunction_(ZelkaRoomShowSelectedFunction f);
// The framework room's hide of a selected generation, set the same way.
typedef bool (*ZelkaRoomHideSelectedFunction)(const JexSharedPtr* jexRoom, uint32_t generation);
void ZelkaRoomSetHideSelectedFunction_(ZelkaRoomHideSelectedFunction f);
// Drops the generation's pending parameters and asks the framework room to
// hide it; its answer, false without a hide function.
bool ZelkaRoomHideSelected_(const JexSharedVoidPtr* room, uint32_t generation);
// Keeps the newest parameters of a generation (null: an empty record);
// under the timed throttle an older pending one is dropped (logged). Called
// with the show-throttle lock held.
void ZelkaRoomShowThrottleUpdateParams_(ZelkaRoomImpl* room, uint32_t generation,
                                        const JexShowParameters* parameters);
// Asks the framework room to show one generation with the parameters
// (past the throttle); its answer, false without a show function.
bool ZelkaRoomShowGeneration_(ZelkaRoomImpl* room, uint32_t generation,
                              const JexShowParameters* parameters);

// ---- Video sinks
// min(sink count, maxVideoSources) - static streams; 0 when the static
// streams use up the limit (never negative).
int32_t ZelkaRoomGetNumDynamicSources_(const JexSharedVoidPtr* room);
void ZelkaRoomUpdateStaticSourceCount_(const JexSharedVoidPtr* room, bool added);
// Frames per second of a frame interval in nanoseconds; 0 for an interval
// of 0 or less.
uint32_t ZelkaRoomFrameRateFromInterval_(int64_t frameIntervalNs);
// The show parameters of a granted sink configuration: the size, the frame
// rate (unless pixel rates are used), the pixel rate and the bit rate
// (bitRate -1: none) when they fit 32 bits.
bool ZelkaRoomBuildShowParameters_(uint32_t width, uint32_t height, int64_t frameInterval,
                                   uint64_t pixelRate, int64_t bitRate, bool pixelRateFlag,
                                   JexShowParameters* out);
// The engine's sink events (relayed by the framework room).
void ZelkaRoomVideoSinkCountChangedCallback(const JexSharedVoidPtr* room, uint32_t count);
// kind 1 static source, 2 dynamic generation (slot).
void ZelkaRoomVideoSinkConfigChangedCallback(const JexSharedVoidPtr* room, int32_t kind,
                                             int32_t slot, uint32_t width, uint32_t height,
                                             int64_t frameInterval, uint64_t pixelRate,
                                             int64_t bitRate);
void ZelkaRoomInstallSinkRelays_(ZelkaRoomImpl* room);

// ---- Endpoint settings and low bandwidth
// What the endpoint pushes into every room: message classes (the list
// taken as given) with the raw-messages flag, the drop-whiteboard flag,
// and the framework room's send and receive bit-rate limits.
void ZelkaRoomSetMessageClasses_(const JexSharedVoidPtr* room, const JexVector<JexString>* classes,
                                 bool raw);
void ZelkaRoomSetDropWhiteboardMessages_(const JexSharedVoidPtr* room, bool drop);
void ZelkaRoomSetMaxSendBitRate(const JexSharedVoidPtr* room, uint32_t bitsPerSecond);
void ZelkaRoomSetMaxReceiveBitRate(const JexSharedVoidPtr* room, uint32_t bitsPerSecond);
// Hands the endpoint's CPU monitor to the framework room's resource
// manager; false while the room has none.
struct JexCpuUtilization;
bool ZelkaRoomSetCpuUtilizationObject_(const JexSharedVoidPtr* room, JexCpuUtilization* monitor);
// The process-wide statistics interval: 2, 5, 10, 20 or 30 seconds; any
// other value is refused (false, unchanged).
bool ZelkaRoomSetStatisticRate_(uint32_t seconds);
uint32_t ZelkaRoomGetStatisticRate_(void);
// Fills the room's part of the statistics in MediaEnabled (false, stats
// untouched, otherwise) and tells the resource-manager family the
// available resources.
bool ZelkaRoomCalculateAvailableResourcesChanged(const JexSharedVoidPtr* room,
                                                 ZelkaRoomStats* stats);
// Registers the room's operations with the endpoint (idempotent).
void ZelkaRoomRegisterEndpointOps_(void);
// Enabled: a stopped handling (3) becomes 0 again. Disabled: video off is
// undone (the handler's count for event 2, maxAudioSources) and the state
// becomes 3. audioStreams 1 to 3 are taken.
void ZelkaRoomConfigureLowBandwidth_(const JexSharedVoidPtr* room, bool enabled,
                                     uint32_t audioStreams, ZelkaRoomLowBandwidthHandler handler);
// The monitor's event (1 started, 2 ended); ignored in state 3.
void ZelkaRoomOnLowBandwidth_(const JexSharedVoidPtr* room, int32_t event);

// ---- Room information
// The room-information timer's expiry: in MediaEnabled the room's
// properties are asked for; the timer starts again only while the room
// lives.
void ZelkaRoomGetRoomInformationTimeOut_(ZelkaRoomImpl* room);
// Starts (30 s) or stops the timer.
void ZelkaRoomRoomInformationTimer_(ZelkaRoomImpl* room, bool start);

// ---- Chat
// False (logged) for a null or empty text; else the framework's answer.
bool ZelkaRoomSendMessage(const JexSharedVoidPtr* room, const char* text);
// The participant's name is logged only hashed.
bool ZelkaRoomSendPrivateMessage(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                                 const char* text);
// States 0 to 4 are sent as given, any other as 5.
bool ZelkaRoomSendMessageTypingIndication(const JexSharedVoidPtr* room, int32_t chatState);
bool ZelkaRoomRegisterMessageEventListener(const JexSharedVoidPtr* room,
                                           ZelkaRoomOnMessageReceived received,
                                           ZelkaRoomOnMessageSecond second,
                                           ZelkaRoomOnMessageAcknowledged acknowledged,
                                           ZelkaRoomOnChatState chatState);
bool ZelkaRoomUnregisterMessageEventListener(const JexSharedVoidPtr* room);
// Whether an application's text can go out in a stanza: false, with one
// ERROR line under api naming what it refuses, when the text holds a
// character XML cannot carry (a control character other than tab, line
// feed and carriage return, or bytes that are no UTF-8), which would make
// the server end the stream. A null text passes: the caller's own check
// refuses it.
bool ZelkaRoomTextCanBeSent_(const char* text, const char* api, const char* what);
// Whether a framework body passes the whiteboard and message-class filters.
bool ZelkaRoomChatBodyPasses_(const char* body, bool dropWhiteboard,
                              const JexVector<JexString>* classes);
bool ZelkaRoomFindParticipantById_(const JexSharedVoidPtr* room, const char* id,
                                   JexSharedVoidPtr* out);
// The framework's chat events (kind 1: the second message callback).
// A chat line the room took and never delivered (the room was left or
// lost for good first): the endpoint's error listener hears of it as a
// refused "ZelkaEndpointSendChatMessage" (the connector's as
// "ZelkaConnectorSendChatMessage"), once per line.
void ZelkaRoomOnMessageNotDelivered_(const JexSharedVoidPtr* room, const JexString* text);
void ZelkaRoomOnMessageReceived_(const JexSharedVoidPtr* room, int32_t kind,
                                 const JexChatMessage* message);
void ZelkaRoomOnChatState_(const JexSharedVoidPtr* room, const JexString* from, int32_t state);

// ---- History (the latest request's callback answers every outstanding
// one). False, logged "Not supported", when the service keeps no history.
// The newest numMessages messages.
bool ZelkaRoomGetHistory(const JexSharedVoidPtr* room, int32_t numMessages,
                         ZelkaRoomOnGetHistoryResult callback);
bool ZelkaRoomGetHistoryById(const JexSharedVoidPtr* room, uint64_t messageId, int32_t before,
                             int32_t after, ZelkaRoomOnGetHistoryResult callback);
// time: nanoseconds since 1970.
bool ZelkaRoomGetHistoryByTime(const JexSharedVoidPtr* room, int64_t time, int32_t before,
                               int32_t after, ZelkaRoomOnGetHistoryResult callback);
int32_t ZelkaRoomHistoryResultFromFramework_(int32_t status);

// ---- Message search of the room's archive (the latest request's callback
// answers every outstanding one). first and second go to the service
// unchanged. False for a null or empty text, or when the framework room
// refuses (no room address, not logged in).
bool ZelkaRoomMessageSearch(const JexSharedVoidPtr* room, const char* searchText, int32_t first,
                            int32_t second, ZelkaRoomOnMessageSearchResult callback);
// The query of a search text: one clause "message" = the whole text unless
// a non-blank follows its first blank; otherwise one clause per word (split
// at every blank, trailing blanks dropped), all of them required. False for
// a null or empty text.
struct ZelkaUserFind;
bool ZelkaRoomMessageSearchFind_(const char* searchText, ZelkaUserFind* out);
// Appends a chat message per search record with a non-empty "message", in
// order; a field a record lacks keeps the previous record's value (before
// the first: empty texts, type Chat, time INT64_MAX). "type" 0 to 2 sets
// the type, other values keep it; an unparsable "time" gives INT64_MAX.
// Returns how many messages could not be stored.
struct JexSearchResult;
JexSizeT ZelkaRoomMessagesFromSearchResult_(const JexSearchResult* result,
                                            JexVector<ZelkaChatMessage>* out);
// The framework's search status in the room's numbering: 0 OK, 1
// NoRecords, 3 MiscRemoteError, 4 NoResponse, anything else MiscLocalError.
int32_t ZelkaRoomMessageSearchResultFromFramework_(int32_t status);
const char* ZelkaRoomSearchResultToString(int32_t result);
bool ZelkaRoomSendMessageAcknowledged(const JexSharedVoidPtr* room, uint64_t messageId);

// ---- Statistics runs
struct JexJson;
// The log-push report: {"streams": [{"stream": {"app": "zelka_client"},
// "values": [[now, line]]}]} where line is {"labels", "data"}; the local
// participant's id and name are labelled hashed. out on success, null.
JexString* ZelkaRoomBuildStatisticsReport(const JexSharedVoidPtr* room, JexString* out,
                                          const JexJson* stats, const JexJson* clientEvents,
                                          const JexJson* appEvents);
// The statistics snapshot to the room's conference through the user's
// session: compressed ("client_stats_compressed", zlib then base64) or,
// when compression fails, as its JSON text ("client_stats"). False when
// the user has no session or it was not taken.
bool ZelkaRoomSendConferenceStatistics_(const JexSharedVoidPtr* room, const JexJson* stats);
// Show or hide the statistics window when it exists (nothing otherwise).
void ZelkaRoomShowStatisticsDialog(const JexSharedVoidPtr* room);
void ZelkaRoomHideStatisticsDialog(const JexSharedVoidPtr* room);
// Resizes the statistics window while it is shown; nothing otherwise.
void ZelkaRoomResizeStatisticsDialog(const JexSharedVoidPtr* room, int32_t width, int32_t height);
// Posts one run to the endpoint's worker; false when it could not.
bool ZelkaRoomPostStatistics(ZelkaRoomImpl* room);
void ZelkaRoomStatisticsTimerCallback(ZelkaRoomImpl* room);
// Starts (one statistics interval, only while the room lives) or stops.
void ZelkaRoomStatisticsTimer_(ZelkaRoomImpl* room, bool start);
// Media ended: the timer stops and the window goes.
void ZelkaRoomEndStatistics_(ZelkaRoomImpl* room);
// Builds the statistics window's model (hidden) when media is first
// enabled; closes and frees it (media off, the room's end).
void ZelkaRoomBuildStatisticsDialog_(ZelkaRoomImpl* room);
void ZelkaRoomFreeStatisticsDialog_(ZelkaRoomImpl* room);
// The statistics window's model and its render window (tests); null when none.
struct JexStatisticsDialog* ZelkaRoomGetStatisticsDialog_(ZelkaRoomImpl* room);
struct JexDialogWindow* ZelkaRoomGetStatisticsWindow_(ZelkaRoomImpl* room);
// The run: skipped (false, logged) unless the room lives in MediaEnabled
// with its local participant; true when the report was pushed.
bool ZelkaRoomStatisticsAsyncRun(const JexWeakVoidPtr* room);

// The log category "ZelkaRoom".
JexLogCategory ZelkaRoomGetLogCategory(void);

#endif
