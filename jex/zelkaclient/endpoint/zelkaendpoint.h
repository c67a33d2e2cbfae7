// The endpoint: the object behind every conference client instance.
//
// Lifecycle. ZelkaEndpointConstruct starts the library for the endpoint
// (the counted start), builds its members in one ladder (a failing step
// undoes the earlier ones in reverse and gives the start back) and hands
// out a shared handle. The object lives until its last strong reference is
// released; the handle's deleter then destructs it on the releasing thread.
// A release on the endpoint's own executor worker does not join that
// worker: the executor hands its stop to a clean-up thread.
// Built -> (optionally) Disabled -> Destructed. Disable stops the delivery
// of application events: from then on only jobs that carry
// "portalService" are posted to the application-event executor, and the
// microphone-energy executor is released.
//
// Users and rooms are known only through the user registry (weak
// references the user fills by ZelkaEndpointOnUserAdded); the endpoint
// never holds them strongly. Settings pushed into users (location, pool,
// TURN server, product information, message classes) and the local
// devices (un)selected for their calls go through the user operations the
// user module registers (ZelkaEndpointSetUserOps); every push copies the
// registry under the endpoint lock and calls the users outside it.
//
// Locks: the endpoint lock guards the user registry, the identity values
// and the settings pushed into users; the executor lock guards the
// executor-stopped flag and the energy executor. The executor lock is never
// held while a post waits for a free slot, and no lock of the endpoint is
// held while it calls out (users, application callbacks).
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINT_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINT_H

#include <atomic>

#include "jex/client/jexcpuutilization.h"
#include "jex/devicemanager/jexlocationmanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexlist.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevicecalls.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointmode.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlogging.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaevents.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

#define ZELKA_ENDPOINTRENDERERTYPE_Composite 0
#define ZELKA_ENDPOINTRENDERERTYPE_Standalone 1
#define ZELKA_ENDPOINTRENDERERTYPE_Custom 2
#define ZELKA_ENDPOINTRENDERERTYPE_RawFrames 3
#define ZELKA_ENDPOINTRENDERERTYPE_Virtual 4
#define ZELKA_ENDPOINTRENDERERTYPE_None 5

// Milestones, in the order they are kept.
enum ZelkaEndpointMilestone {
  ZELKA_ENDPOINTMILESTONE_ConnectStart = 0,
  ZELKA_ENDPOINTMILESTONE_LoginStart,
  ZELKA_ENDPOINTMILESTONE_LoginEnd,
  ZELKA_ENDPOINTMILESTONE_RoomEnterStart,
  ZELKA_ENDPOINTMILESTONE_RoomEntered,
  ZELKA_ENDPOINTMILESTONE_MediaRouteRequest,
  ZELKA_ENDPOINTMILESTONE_MediaRouteAcquired,
  ZELKA_ENDPOINTMILESTONE_EnableMediaStart,
  ZELKA_ENDPOINTMILESTONE_MediaEnabled,
  ZELKA_ENDPOINTMILESTONE_COUNT
};

// What the endpoint pushes into a user; registered by the user module.
// Each function is called outside every endpoint lock with a strong
// reference to a live user; null entries are skipped.
struct ZelkaEndpointUserOps {
  void (*setLocation)(const JexSharedVoidPtr* user, double latitudeMinutes,
                      double longitudeMinutes);
  void (*setPool)(const JexSharedVoidPtr* user, const JexString* pool);
  void (*setTurnServer)(const JexSharedVoidPtr* user, const JexString* uri,
                        bool certificateRequired);
  void (*setProductInfo)(const JexSharedVoidPtr* user, const JexVector<JexStringPair>* info,
                         const JexVector<JexStringPair>* features);
  // Handed on to every room of the user.
  void (*setMessageClasses)(const JexSharedVoidPtr* user, const JexVector<JexString>* classes,
                            bool rawMessages);
  // Fills the user's statistics (rooms and latency test); false leaves it
  // out of the snapshot.
  bool (*getStats)(const JexSharedVoidPtr* user, ZelkaUserStats* stats);
  // The resource manager's factors of the CPU trade-off profile (a
  // JexResourceManagerParameters record).
  void (*setFactors)(const JexSharedVoidPtr* user, const void* factors);
  // A local device (a device handle) the endpoint selected or, with
  // unselected, unselected: handed to every call of the user, over a copy
  // of its calls, with no lock of the user held while a call takes it.
  void (*announceLocalDevice)(const JexSharedVoidPtr* user, const JexSharedVoidPtr* device,
                              bool unselected);
};
void ZelkaEndpointSetUserOps(const ZelkaEndpointUserOps* ops);

struct ZelkaEndpoint {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  // Readers of the user data between ZelkaEndpointEnterUserData and
  // ZelkaEndpointLeaveUserData.
  std::atomic<int32_t> userDataReaders;
  JexAllocator* allocator;
  int32_t rendererType;    // ZELKA_ENDPOINTRENDERERTYPE_..., None at start; renderer lock
  uint64_t smallestWindowSize;  // of views showing remote cameras; endpoint lock
  bool haveLargerWindows;       // endpoint lock
  int32_t viewStyle;       // as given to the constructor
  uint32_t remoteParticipants;  // to show
  int32_t mediaMode;       // 0 before any conference mode
  int64_t milestones[ZELKA_ENDPOINTMILESTONE_COUNT];  // nanoseconds, 0 when not reached

  // Under the endpoint lock.
  JexCriticalSection lock;
  JexList users;  // weak references to users
  JexList rooms;  // weak references to rooms (zelkaendpointrooms.h)
  JexString endpointId;  // made once, on first use
  JexString applicationTag;
  JexString conferenceNumber;  // empty when not set
  double latitudeMinutes;
  double longitudeMinutes;
  bool locationSet;
  JexString pool;
  bool poolSet;
  JexString turnServer;  // the TURN URI; carries a password: never logged
  bool turnCertificateRequired;  // starts required
  JexVector<JexStringPair> productInfo;
  JexVector<JexStringPair> productFeatures;
  JexVector<JexString> messageClasses;
  bool rawMessages;
  bool dropWhiteboardMessages;  // the "DropWhiteboardMessages" option, for rooms
  int32_t maxSendBitRate;     // -1: not set
  int32_t maxReceiveBitRate;  // -1: not set
  int32_t cpuTradeOffProfile;  // Medium (1) at start
  uint64_t maxEncodePixelRateInitial;
  bool disableVideoOnLowBandwidth;
  uint32_t lowBandwidth[5];  // response 30, sample 5, threshold 200, recovery 0, audio streams 3
  bool lowBandwidthVideoOff;  // a room's monitor turned video off (zelkaendpointlowbandwidth.h)
  JexSharedVoidPtr overlayImage;  // a video frame; empty when none
  JexVector<JexSharedPtr> offeredVideo;  // codec descriptions the rooms offer
  JexVector<JexSharedPtr> offeredAudio;

  // Executors and their gate.
  JexCriticalSection executorLock;
  bool executorStopped;           // set by Disable, under executorLock
  JexSharedPtr energyExecutor;    // released by Disable
  JexSharedPtr executor;          // application events

  // Network interfaces (the list under the endpoint lock).
  ZelkaEndpointInterfaces interfaces;

  // Statistics and events.
  JexCriticalSection statsLock;  // the stored snapshot and its text
  ZelkaEndpointStats stats;
  JexString statsText;
  ZelkaEndpointEvents events;

  // Usage analytics (locks itself); nuvarisUrl is the text last returned
  // by ZelkaEndpointGetNuvarisServiceUrl, under the endpoint lock.
  JexSharedPtr analytics;
  JexString nuvarisUrl;

  // Location detection: the manager and its started flag under their own
  // lock (a start may report a location at once, which takes the endpoint
  // lock).
  JexCriticalSection locationLock;
  JexLocationManager locationManager;
  bool locationDetection;

  // The log and error listener families.
  ZelkaEndpointListeners listeners;

  // The plug-in registry (ZelkaPlugin), made with the endpoint.
  JexSharedVoidPtr plugin;

  // The CPU monitor, sampling from construction to destruction; its
  // factors follow the CPU trade-off profile (zelkacpuprofile.h).
  JexCpuUtilization cpuMonitor;

  // Virtual sources on the endpoint (zelkaendpointvirtual.h).
  ZelkaEndpointVirtualSources virtualSources;

  // Energy levels: the renderer lists and the energy families
  // (zelkaendpointenergy.h).
  ZelkaEndpointEnergy energy;

  // Remote devices and their families (zelkaendpointremote.h).
  ZelkaEndpointRemoteDevices remoteDevices;

  // The local device families (zelkaendpointlocal.h).
  ZelkaEndpointLocalDevices localDevices;

  // Detected local devices, their detection and selection
  // (zelkaendpointdevices.h).
  ZelkaEndpointDevices devices;

  // Monitor, window and content shares (zelkaendpointshare.h).
  ZelkaEndpointShares shares;
  // Views and the renderers made for them (zelkaendpointviews.h).
  ZelkaEndpointViews views;
  // Automatic reconnection's settings (zelkareconnect.h).
  ZelkaReconnect reconnect;
  // The endpoint mode and the layout engine's result listener
  // (zelkaendpointmode.h).
  ZelkaEndpointModeState modeState;
  // Debug mode and the label font (zelkaendpointlogging.h).
  ZelkaEndpointLogging logging;
};

// Builds the endpoint. View styles 3 and 4 are refused. Null, with the
// library's start count as it was, on any failure.
JexSharedVoidPtr* ZelkaEndpointConstruct(JexSharedVoidPtr* handle, void* viewId, int32_t viewStyle,
                                         uint32_t remoteParticipants, const char* logFilter,
                                         JexAllocator* allocator);
// Tests: the construction fails at its step `step` (from 1); 0 turns it off.
void ZelkaEndpointSetFailingStep_(int32_t step);
int32_t ZelkaEndpointGetStepCount_(void);

// The first call releases the energy executor and sets the executor-stopped
// flag, and stops the camera effect; false when there is none to stop.
bool ZelkaEndpointDisable(ZelkaEndpoint* endpoint);
// A microphone energy event: queued only while not disabled and never
// waiting (a full queue drops the event).
bool ZelkaEndpointPostEnergy(ZelkaEndpoint* endpoint, ZelkaExecutorFunction function,
                             const JexProperties* properties);

// A change of the user data returns only when no reader counted by
// ZelkaEndpointEnterUserData is left, so that an owner may free what the
// earlier value pointed to as soon as it has set another (or null).
void ZelkaEndpointSetUserData(ZelkaEndpoint* endpoint, void* userData);
void* ZelkaEndpointGetUserData(ZelkaEndpoint* endpoint);
// The user data, for a caller that holds the endpoint and reads what it
// points to until ZelkaEndpointLeaveUserData; never blocks.
void* ZelkaEndpointEnterUserData(ZelkaEndpoint* endpoint);
void ZelkaEndpointLeaveUserData(ZelkaEndpoint* endpoint);

// Gives every registered user the factors (JexResourceManagerParameters).
void ZelkaEndpointPushFactors_(ZelkaEndpoint* endpoint, const void* factors);
// Hands a (un)selected local device (a device handle) to every registered
// user still alive, for its calls; the registry is copied under the
// endpoint lock and the users are called outside it.
void ZelkaEndpointAnnounceLocalDeviceToUsers_(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* device, bool unselected);

// The user registry.
void ZelkaEndpointOnUserAdded(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* user);
void ZelkaEndpointOnUserRemoved(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* user);
JexSizeT ZelkaEndpointGetUserCount(ZelkaEndpoint* endpoint);
// Calls visit for every registered user still alive, outside the lock.
void ZelkaEndpointForEachUser(ZelkaEndpoint* endpoint,
                              void (*visit)(const JexSharedVoidPtr* user, void* context),
                              void* context);

// Message classes rooms pass on ("MSGCLASS_TORVEN" at start).
bool ZelkaEndpointAddMessageClass(ZelkaEndpoint* endpoint, const char* name);
bool ZelkaEndpointSetReceiveRawMessage(ZelkaEndpoint* endpoint, bool on);

// Milestones.
void ZelkaEndpointSetMilestone(ZelkaEndpoint* endpoint, int32_t milestone, int64_t time);
void ZelkaEndpointSetConnectStartTime(ZelkaEndpoint* endpoint, int64_t time);
// Keeps a reference to the frame (a null frame drops it).
void ZelkaEndpointSetOverlayImage(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* frame);

// Identity, location, pool and TURN server.
// The endpoint id: the "endpointId" option when it is a string, else the
// installation's id, made once under the endpoint lock. Empty (logged) when
// none can be made.
const char* ZelkaEndpointGetId(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetApplicationTag(ZelkaEndpoint* endpoint, const char* tag);
void ZelkaEndpointSetConferenceNumber(ZelkaEndpoint* endpoint, const char* number);
// Null (logged) when none is set; valid until the next set.
const char* ZelkaEndpointGetConferenceNumber(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetLocation(ZelkaEndpoint* endpoint, double latitude, double longitude);
// Location detection: a detected location is set as by SetLocation (values
// 0 and 1 of the report: latitude and longitude in degrees) while the
// endpoint lives. Start is true at once when detection runs already; Stop
// (also the endpoint's destruction) ends it.
bool ZelkaEndpointStartLocationDetection(ZelkaEndpoint* endpoint);
void ZelkaEndpointStopLocationDetection(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetPool(ZelkaEndpoint* endpoint, const char* pool);
bool ZelkaEndpointSetTURNAddressCredentials(ZelkaEndpoint* endpoint, const char* address,
                                            uint32_t port, const char* user, const char* password,
                                            int32_t baseTransport);
bool ZelkaEndpointSetTURNServerCertificateRequired(ZelkaEndpoint* endpoint, bool required);
bool ZelkaEndpointSetProductInfo(ZelkaEndpoint* endpoint, const JexVector<JexStringPair>* info,
                                 const JexVector<JexStringPair>* features);
// Copies of both lists into constructed vectors; false when a copy fails.
bool ZelkaEndpointGetProductInfo(ZelkaEndpoint* endpoint, JexVector<JexStringPair>* info,
                                 JexVector<JexStringPair>* features);
typedef void (*ZelkaEndpointOnGetProductInfo)(const JexSharedVoidPtr* endpoint,
                                              const JexVector<JexStringPair>* info,
                                              const JexVector<JexStringPair>* features);
// Calls onComplete on the application-event worker; false when the request
// cannot be posted.
bool ZelkaEndpointGetProductInfoAsync(ZelkaEndpoint* endpoint, ZelkaEndpointOnGetProductInfo onComplete);

// The offered codecs (descriptions, see zelkacodecs.h): at start "preVP9"
// and "VP8", and the full audio list. Set replaces both lists by copies (an
// empty video list offers no video; a null list counts as empty); Get
// constructs video and audio as copies. False when a copy fails: Set then
// keeps the lists it had, Get gives two empty lists.
bool ZelkaEndpointSetAudioVideoCodecPreference(ZelkaEndpoint* endpoint,
                                               const JexVector<JexSharedPtr>* video,
                                               const JexVector<JexSharedPtr>* audio);
bool ZelkaEndpointGetAudioVideoCodecPreference(ZelkaEndpoint* endpoint,
                                               JexVector<JexSharedPtr>* video,
                                               JexVector<JexSharedPtr>* audio);

// Library events, recorded in the endpoint's events record.
// The name of the selected device of a kind (0 camera, 1 microphone, 4
// speaker), or null when none is selected; registered by the device
// module. Without one no device counts as selected.
typedef const char* (*ZelkaEndpointSelectedDeviceName)(ZelkaEndpoint* endpoint, int32_t deviceType,
                                                       JexString* scratch);
void ZelkaEndpointSetSelectedDeviceNameHook(ZelkaEndpointSelectedDeviceName hook);
bool ZelkaEndpointEventsComposeDeviceStatusParams(ZelkaEndpoint* endpoint,
                                                  JexVector<JexString>* params, int32_t deviceType,
                                                  bool on, int32_t muteType);
bool ZelkaEndpointEventsNotifyMute(ZelkaEndpoint* endpoint, int32_t deviceType, bool on,
                                   int32_t muteType);
bool ZelkaEndpointEventsNotifyDeviceChanged(ZelkaEndpoint* endpoint, const char* deviceType,
                                            const char* oldName, const char* newName);
bool ZelkaEndpointEventsNotifyJoinConferenceRequest(ZelkaEndpoint* endpoint, const char* roomId);
bool ZelkaEndpointEventsNotifyMediaRouteAcquired(ZelkaEndpoint* endpoint, const char* roomId);
bool ZelkaEndpointEventsNotifyMediaEnabled(ZelkaEndpoint* endpoint, const char* roomId);
bool ZelkaEndpointEventsNotifyMaxRemoteSourcesChanged(ZelkaEndpoint* endpoint, int32_t count);
// An application event (library flag false).
bool ZelkaEndpointNotifyApplicationEvent(ZelkaEndpoint* endpoint, const char* name,
                                         const char* const* params, JexSizeT count);

// Statistics. GetStats_ fills a default-constructed record (always true);
// GetStats and GetStatsJson store the snapshot (and its JSON text) in the
// endpoint and return them, valid until the next call; null on failure.
bool ZelkaEndpointGetStats_(ZelkaEndpoint* endpoint, ZelkaEndpointStats* stats);
const ZelkaEndpointStats* ZelkaEndpointGetStats(ZelkaEndpoint* endpoint);
const char* ZelkaEndpointGetStatsJson(ZelkaEndpoint* endpoint);
// One process-wide rate in seconds: 2, 5, 10, 20 or 30 (10 at start).
bool ZelkaEndpointSetStatisticRate(uint64_t seconds);
uint64_t ZelkaEndpointGetStatisticRate(void);
// A duration in whole milliseconds between two nanosecond times; 0 when
// the end precedes the start or either is missing.
uint64_t ZelkaEndpointDurationMs(int64_t start, int64_t end);
// "YYYY-MM-DD hh:mm:ss.mmm" in UTC; false when the time cannot be converted.
bool ZelkaEndpointFormatUtcTime(int64_t time, JexString* out);

#endif
