// A point-to-point call of the signed-in user: the framework call beneath
// it (jex/client/jexcall.h), the other party's participant once connected,
// the two sinks that carry the local sources to the other party (a remote
// renderer and a remote speaker), and eight lists of the local devices the
// endpoint selected.
//
// Made by ZelkaUserCreateCall (the framework call dials at once) or built
// around a framework call the service offered (an invitation). Initiate
// and Accept store the application's callbacks; the framework's connected
// report applies state Entered (sinks made, local sources attached), its
// end report the state Ended (sources detached, sinks released). The
// framework's events find the call through a process-wide table keyed by
// the framework call, holding weak references, so that an event that
// arrives while the call goes finds nothing instead of a freed record.
//
// On the portal road a call is a conference of two that the portal sets
// up: the portal form (zelkacallportal.cpp) keeps no framework call and
// rides on the direct call's room instead, with the same operations and
// callbacks.
//
// onEnded is called once per call, outside lock: the media-failure path,
// the hang-up and the framework's end report race for one call. Locks:
// lock guards the peer, the sinks, mediaEnabled, sinkState and the device
// lists; staticSourceLock the static source count alone. Neither is held
// while the application or the endpoint is called.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKACALL_H
#define JEX_ZELKACLIENT_ROOM_ZELKACALL_H

#include <atomic>
#include <vector>

#include "ZelkaClient.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/user/zelkauserroomcalls.h"

struct JexVideoSinkConstraints;

// The eight device lists, in order.
#define ZELKA_CALLDEVICE_Camera 0
#define ZELKA_CALLDEVICE_Microphone 1
#define ZELKA_CALLDEVICE_Speaker 2
#define ZELKA_CALLDEVICE_Renderer 3
#define ZELKA_CALLDEVICE_WindowShare 4
#define ZELKA_CALLDEVICE_VirtualVideoSource 5
#define ZELKA_CALLDEVICE_VirtualAudioSource 6
#define ZELKA_CALLDEVICE_Monitor 7
#define ZELKA_CALLDEVICE_COUNT 8

// States applied by ZelkaCallSetState_.
#define ZELKA_CALL_Entered 1
#define ZELKA_CALL_Ended 2

struct ZelkaCallImpl {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexSharedVoidPtr user;      // strong
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  JexString id;  // the other party's
  std::atomic<ZelkaCallOnPeerJoined> onPeerJoined;
  std::atomic<ZelkaCallOnEnded> onEnded;
  std::atomic<ZelkaCallOnSubjectChanged> onSubjectChanged;  // stored, never called
  std::atomic<ZelkaCallOnMessage> onMessage[4];              // stored, never called
  JexString createToken;  // empty for invited calls
  JexSharedPtr jexCall;   // strong
  JexCriticalSection lock;
  JexCriticalSection staticSourceLock;
  bool hasPeer;           // (lock)
  JexSharedVoidPtr peer;  // (lock) the other party's participant
  int32_t sinkState;      // (lock) 0 none yet, 1 made, 2 released
  bool mediaEnabled;      // (lock)
  JexString subject;      // always empty
  int32_t staticSourceCount;  // (staticSourceLock)
  JexSharedVoidPtr remoteRenderer;  // (lock)
  JexSharedVoidPtr remoteSpeaker;   // (lock)
  std::vector<JexSharedVoidPtr> devices[ZELKA_CALLDEVICE_COUNT];  // (lock) typed objects
  std::atomic<bool> endReported;  // onEnded called
  // State Ended applied: the peer's relays (static sources, sinks, layout)
  // are refused from then on. Read without a lock by relays that come from
  // the renderers' and the devices' threads.
  std::atomic<bool> ended;
  // The portal form (a call of the portal road, which is a conference of
  // two): jexCall stays null and the call rides on room, the direct call's
  // room (null while the caller's dial is answered by nobody yet).
  bool portal;
  // strong; set once: at construction, or (under lock) when the callee
  // answers a dial
  JexSharedVoidPtr room;
  std::atomic<int32_t> portalStage;   // ZELKA_CALLPORTAL_*
  uint32_t dialToken;                 // the caller's pending dial, 0 for none
  // The reason of an end that came before the application gave onEnded
  // (-1 for none): reported when Initiate or Accept stores it.
  std::atomic<int32_t> pendingEnd;
};

// The stages of a portal call.
#define ZELKA_CALLPORTAL_Ringing 0   // dialled, or rung and not answered
#define ZELKA_CALLPORTAL_Accepted 1  // the callee accepted: the room enters
#define ZELKA_CALLPORTAL_Ended 2

// The record behind a handle; null (logged under api) for a null handle or
// a call not constructed.
ZelkaCallImpl* ZelkaCallGet_(const JexSharedVoidPtr* call, const char* api);

// ---- Construction
bool ZelkaCallImplConstructFromJexCallAfterSharedPtr(ZelkaCallImpl* call,
                                                     const JexSharedVoidPtr* self,
                                                     const JexSharedVoidPtr* user,
                                                     const JexSharedPtr* jexCall,
                                                     const char* createToken,
                                                     JexAllocator* allocator);
void ZelkaCallImplDestruct(ZelkaCallImpl* call);

// ---- The application's operations
bool ZelkaUserCreateCall(const JexSharedVoidPtr* user, const char* calleeId,
                         const char* createToken, ZelkaUserOnCallCreated onCallCreated);
bool ZelkaCallInitiate(const JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                       ZelkaCallOnEnded onEnded);
bool ZelkaCallAccept(const JexSharedVoidPtr* call, ZelkaCallOnPeerJoined onPeerJoined,
                     ZelkaCallOnEnded onEnded);
bool ZelkaCallReject(const JexSharedVoidPtr* call);
bool ZelkaCallHangUp(const JexSharedVoidPtr* call);
const char* ZelkaCallGetId(const JexSharedVoidPtr* call);
const JexSharedVoidPtr* ZelkaCallGetUser(const JexSharedVoidPtr* call);
void* ZelkaCallGetUserData(const JexSharedVoidPtr* call);
void ZelkaCallSetUserData(const JexSharedVoidPtr* call, void* userData);
const char* ZelkaCallGetSubject(const JexSharedVoidPtr* call);
bool ZelkaCallSetSubject(const JexSharedVoidPtr* call, const char* subject);
bool ZelkaCallSendMessage(const JexSharedVoidPtr* call, const char* message);
bool ZelkaCallRegisterSubjectEventListener(const JexSharedVoidPtr* call,
                                           ZelkaCallOnSubjectChanged onSubjectChanged);
bool ZelkaCallRegisterMessageEventListener(const JexSharedVoidPtr* call,
                                           ZelkaCallOnMessage onReceived,
                                           ZelkaCallOnMessage onAcknowledged,
                                           ZelkaCallOnMessage onRead, ZelkaCallOnMessage onTyping);

// ---- Media and state
// Attaches the local sources once; false when already enabled (also after
// the call ended) or the endpoint is gone.
bool ZelkaCallEnableMedia(const JexSharedVoidPtr* call);
// ZELKA_CALL_Entered or ZELKA_CALL_Ended; false when the endpoint is gone or
// the sinks cannot be made.
bool ZelkaCallSetState_(const JexSharedVoidPtr* call, int32_t state);
// Ends the call for a reason found outside the framework (a media failure):
// onEnded once, then state Ended.
void ZelkaCallEnd_(const JexSharedVoidPtr* call, ZelkaCallEndReason reason);

// ---- Framework events: the framework call's events and a call's
// construction over it are in jex/zelkaclient/user/zelkauserroomcalls.h.
// The peer of a call: a participant that belongs to no room.
JexSharedVoidPtr* ZelkaParticipantConstructFromCall_(JexSharedVoidPtr* handle,
                                                     const JexSharedPtr* participant,
                                                     JexAllocator* allocator);

// ---- Devices
// The devices the endpoint has selected so far, each as by
// ZelkaCallOnLocalDeviceEvent_ (a call the user's registry took).
void ZelkaCallTakeSelectedDevices_(const JexSharedVoidPtr* call);
// A remote device of the peer changed (state 0 added, 1 removed, others
// relayed only).
void ZelkaCallOnRemoteDeviceEvent_(const JexSharedVoidPtr* call, const JexSharedVoidPtr* device,
                                   const JexSharedVoidPtr* participant, int32_t state);
JexSizeT ZelkaCallGetLocalDeviceCount_(const JexSharedVoidPtr* call, int32_t list);

// ---- Relays from the peer participant
// The peer's remote cameras and window shares shown statically: the count
// goes up, or down while above zero (a decrement at zero is logged and
// keeps zero). The sink constraints and the layout go to the framework
// call's resource manager; false when the call has none (the portal form,
// whose peer relays to the call's room) or refused it. Once the call ended
// every relay is refused (false; the count stays).
void ZelkaCallUpdateStaticSourceCount_(const JexSharedVoidPtr* call, bool increment);
int32_t ZelkaCallGetStaticSourceCount_(const JexSharedVoidPtr* call);
bool ZelkaCallRecomputeResources_(const JexSharedVoidPtr* call);
bool ZelkaCallUpdateVideoSinkConstraints_(const JexSharedVoidPtr* call,
                                          const JexVideoSinkConstraints* constraint);
bool ZelkaCallRemoveVideoSinkConstraints_(const JexSharedVoidPtr* call,
                                          const JexVideoSinkConstraints* constraint);
// The framework call's resource manager; null for the portal form.
struct JexResourceManager* ZelkaCallGetResourceManager_(const JexSharedVoidPtr* call);
// The peer's static show of a source in the form the room's side builds
// (ZelkaRoomBuildNamedSinkRequest: a camera keeps at least 15 frames a
// second), then the layout recomputed; false when it cannot be built or
// is refused.
bool ZelkaCallAddVideoSinkRequest_(const JexSharedVoidPtr* call, const char* sourceId,
                                   uint32_t width, uint32_t height, int64_t frameInterval,
                                   bool cameraSource);
// The sink of a source withdrawn (kind 1, the source id, no slot).
bool ZelkaCallRemoveSourceSink_(const JexSharedVoidPtr* call, const char* sourceId);

// ---- Codecs made for a call's sources (the framework's events)
struct ZelkaUser;
// The layers a layered (VP9) encoder sends from its first picture.
constexpr uint32_t kZelkaLayeredSpatialLayers = 2;
constexpr uint32_t kZelkaLayeredTemporalLayers = 3;
// Sets a freshly built layered encoder (codec "preVP9") to those layers;
// false for another encoder, or (logged) when it refused them.
bool ZelkaUserStartLayeredEncoder_(void* encoder);
struct JexVideoSourceConfigUpdate;
// Applies the resource manager's operating mode of an update (its CPU
// budget as complexity and frame-rate levels) to a layered encoder (codec
// "preVP9"); false for another encoder, an update without a mode, or
// (logged) when the encoder refused the levels.
bool ZelkaUserApplyOperatingMode_(void* encoder, const JexVideoSourceConfigUpdate* update);
// The same for the encoder the session has for the update's source
// (nothing without one): how a room's and a call's resource manager hand
// their source configurations on.
struct JexClientMediaSession;
void ZelkaSessionApplyOperatingMode_(JexClientMediaSession* session,
                                     const JexVideoSourceConfigUpdate* update);

// ---- The shared parts of both forms (zelkacall.cpp)
// The record inside a fresh handle (nothing built but the handle).
ZelkaCallImpl* ZelkaCallAllocate_(JexSharedVoidPtr* handle, JexAllocator* allocator);
// The fields both forms share, from the user u (user's record) on: no
// callbacks, no peer, no subject, the create token ("" for none), and the
// framework call when jexCall is given (a default handle otherwise).
void ZelkaCallConstructFields_(ZelkaCallImpl* c, const JexSharedVoidPtr* user, ZelkaUser* u,
                               const JexSharedPtr* jexCall, const char* createToken,
                               JexAllocator* allocator);
// The events' table: key (a framework call's or a room's record) to the
// weak call; false when the key has a call already.
bool ZelkaCallTableAdd_(const void* key, const JexSharedVoidPtr* call);
void ZelkaCallTableRemove_(const void* key);
// A strong call of key into out (a default handle first); false when none.
bool ZelkaCallTablePromote_(const void* key, JexSharedVoidPtr* out);
// onEnded once per call, outside lock, with the peer when connected.
void ZelkaCallReportEnd_(const JexSharedVoidPtr* call, ZelkaCallImpl* c, int32_t reason);

// ---- The portal form (zelkacallportal.cpp)
// A call of user around room (the direct call's room of a ring; null for
// the caller's dial) with id, registered with the user; null (handle
// empty) on failure.
JexSharedVoidPtr* ZelkaCallConstructAroundRoom_(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* user,
                                                const JexSharedVoidPtr* room, const char* id,
                                                const char* createToken, JexAllocator* allocator);
// ZelkaUserCreateCall of a user on the portal road: the portal is asked
// to ring calleeId (a contact, or "User_" and an entity number); the
// call waits for the answer. False (logged, no callback) when the user is
// not signed in to a portal, the callee is unknown or the request cannot
// be posted.
bool ZelkaUserCreatePortalCall_(const JexSharedVoidPtr* user, const char* calleeId,
                                const char* createToken, ZelkaUserOnCallCreated onCallCreated);
// True when the user is on the portal road.
bool ZelkaUserIsOnPortal_(ZelkaUser* user);
// The portal form's operations (c->portal set).
bool ZelkaCallPortalAccept_(const JexSharedVoidPtr* call, ZelkaCallImpl* c);
// The application's callbacks are stored: an end that came before them is
// reported now.
void ZelkaCallPortalCallbacksStored_(const JexSharedVoidPtr* call, ZelkaCallImpl* c);
bool ZelkaCallPortalHangUp_(const JexSharedVoidPtr* call, ZelkaCallImpl* c, bool reject);
void ZelkaCallPortalDestruct_(ZelkaCallImpl* c);


#endif
