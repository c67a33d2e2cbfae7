// The endpoint's local devices: the lists of detected cameras, microphones
// and speakers, their detection over the device layer's managers, the
// system defaults, the simple and advanced selection, the privacy switches
// and the audio-device whitelist.
//
// Model. Each kind is Stopped or Running. While a kind runs, its device
// manager reports devices coming and going; every report becomes a device
// event (Added, Removed or a state), which updates the list, the default
// and the selection and calls the application's family of the kind
// (zelkaendpointlocal.h). Simple selection keeps one selected device per
// kind (cameras chosen automatically, front first; microphones and
// speakers follow the system default until the application picks one) and
// switches by advanced-unselecting the old device and advanced-selecting
// the new one; the advanced sets are what rooms are told about.
//
// Threads. Camera reports arrive on the video manager's threads. Audio
// reports are handed to the "EndpointAudioManager" thread while microphone
// detection runs (before, they run on the notifying thread), so that the
// audio managers' threads never run endpoint code. Its queue grows as
// needed: an event is lost only when its item cannot be allocated (logged).
// The thread holds the endpoint weakly and promotes it for each item.
//
// Locks, in this order: the virtual-microphone lock (the microphone
// selection), the endpoint lock (lists, the camera and speaker selection,
// the whitelist), the renderer lock (only to copy the selected renderers).
// Rooms, renderers and the application's selection callbacks are called
// after every one of these locks is released, in the order the changes
// were made. The kind's Added, Removed and state callbacks run on the
// thread that reports the device: a camera manager's (which holds the
// manager's own locks meanwhile) or the audio thread. Such a callback may
// call into the endpoint, also to start or stop detection: a stop there
// (unregistering the family) would wait for the very thread that reports,
// so the family hears nothing more once it returns and the detection
// itself stops on a clean-up thread right after, unless a start came
// meanwhile; a start there finds the detection running and keeps it
// (camera detection that does not run cannot start inside a camera
// report: refused with a warning; microphone or speaker detection that
// does not run starts on a clean-up thread right after, since a stop on
// another thread may hold the detection lock while it joins the audio
// thread). Detection locks: cameraDetectionLock
// (cameras) and detectionLock (microphones and speakers), never one inside
// the other; each is taken before the managers' locks, and neither is
// taken on a thread inside its kind's reports.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTDEVICES_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTDEVICES_H

#include <atomic>

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexvideocapturermanager.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "zelkaapi_endpointdevices.h"  // the application's whitelist callback

struct JexJson;
struct ZelkaEndpoint;
struct ZelkaEndpointAudioItem;
struct ZelkaEndpointCameraEffectInfo;

// The media modes.
#define ZELKA_ENDPOINTMEDIAMODE_None 0
#define ZELKA_ENDPOINTMEDIAMODE_GreenRoom 1
#define ZELKA_ENDPOINTMEDIAMODE_Live 2

struct ZelkaEndpointDevices {
  // Under the endpoint lock. Device handles (ZelkaLocalCamera,
  // ZelkaLocalMicrophone, ZelkaLocalSpeaker), in order of arrival.
  JexVector<JexSharedPtr> cameras, microphones, speakers;
  // The advanced sets, in selection order.
  JexVector<JexSharedPtr> selectedCameras, selectedMicrophones, selectedSpeakers;
  JexSharedVoidPtr selectedCamera, defaultCamera;  // empty: none
  bool automaticCameraSelection;                   // true at start
  bool cameraPrivacy;
  bool previewInGreenRoom, previewWhenLive;  // true at start
  JexSharedVoidPtr selectedSpeaker, defaultSpeaker;
  bool speakerFollowsDefault;  // true at start
  bool speakerPrivacy;
  bool cameraModerationMute, microphoneModerationMute;
  // The privacy is on because a moderator's mute switched it on (it was
  // off): the moderator's unmute switches it off again. Any other change
  // of that privacy clears the flag. Camera under the endpoint lock,
  // microphone under the virtual-microphone lock.
  bool cameraPrivacyByModeration, microphonePrivacyByModeration;
  JexJson* nudgeConfiguration;  // null until set
  // The camera background effect (a ZelkaCameraEffect handle), built on
  // first use; null until then.
  JexSharedVoidPtr* cameraEffect;
  // Names of devices that cancel echo themselves, kept in byte order.
  JexVector<JexString> whitelist;
  // Under the virtual-microphone lock.
  JexSharedVoidPtr selectedMicrophone, defaultMicrophone;
  bool microphoneFollowsDefault;  // true at start
  bool microphonePrivacy;

  // Detection: the managers and their started flags, changed under
  // cameraDetectionLock (cameras) and detectionLock (the audio kinds); the
  // flags are read without it inside the kind's reports. Each start of a
  // kind counts a round, so that a stop handed to a clean-up thread knows
  // whether a start came after it.
  JexCriticalSection cameraDetectionLock;
  JexCriticalSection detectionLock;
  JexVideoCapturerManager videoManager;
  bool videoManagerMade;
  std::atomic<bool> cameraDetection;
  JexAudioCapturerManager captureManager;
  bool captureManagerMade;
  std::atomic<bool> microphoneDetection;
  JexAudioPlaybackManager playbackManager;
  bool playbackManagerMade;
  std::atomic<bool> speakerDetection;
  std::atomic<uint64_t> cameraRound, microphoneRound, speakerRound;
  std::atomic<bool> useQueue;  // audio reports go to the thread

  // The "EndpointAudioManager" thread and its unbounded queue.
  JexCriticalSection threadLock;  // start and stop
  bool threadStarted;
  JexThread thread;
  JexCriticalSection queueLock;
  JexCondition queueChanged;
  ZelkaEndpointAudioItem* queueHead;
  ZelkaEndpointAudioItem* queueTail;
  bool queueStopped;
  std::atomic<bool> queueBusy;  // tests: an item is being handled

  uint64_t speakerToken;  // the speakers' way back to this endpoint
};

// Construction step and its undo: the undo disables every device, stops
// every detection and releases every handle (nothing is announced).
bool ZelkaEndpointDevicesBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointDevicesUndo(ZelkaEndpoint* endpoint);

// Every local device the endpoint has selected, each wrapped as a device
// handle: the selected cameras, monitors, window shares, virtual video
// sources, microphones, virtual audio sources, local renderers and
// speakers. Each list is copied under its lock; visit runs outside every
// lock of the endpoint. A call that arrives takes them this way.
typedef void (*ZelkaEndpointSelectedDeviceVisitor)(const JexSharedVoidPtr* device, void* context);
void ZelkaEndpointForEachSelectedDevice_(ZelkaEndpoint* endpoint,
                                         ZelkaEndpointSelectedDeviceVisitor visit, void* context);

// ---- Device events (each false only for a missing endpoint)
bool ZelkaEndpointDeviceManagerLocalCameraEvent(ZelkaEndpoint* endpoint,
                                                const JexSharedVoidPtr* camera, int32_t state);
bool ZelkaEndpointDeviceManagerLocalMicrophoneEvent(ZelkaEndpoint* endpoint,
                                                    const JexSharedVoidPtr* microphone,
                                                    int32_t state);
bool ZelkaEndpointDeviceManagerLocalSpeakerEvent(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* speaker, int32_t state);

// ---- Detection. Start is true when the kind runs afterwards (the
// microphone start: true); microphones and speakers start and stop
// together.
bool ZelkaEndpointStartLocalCameraDetection(ZelkaEndpoint* endpoint);
bool ZelkaEndpointStartLocalMicrophoneDetection(ZelkaEndpoint* endpoint);
bool ZelkaEndpointStartLocalSpeakerDetection(ZelkaEndpoint* endpoint);
void ZelkaEndpointStopLocalCameraDetection(ZelkaEndpoint* endpoint);
void ZelkaEndpointStopLocalMicrophoneDetection(ZelkaEndpoint* endpoint);
void ZelkaEndpointStopLocalSpeakerDetection(ZelkaEndpoint* endpoint);
// Tests: the number of audio reports waiting for the thread, and whether it
// is handling one.
JexSizeT ZelkaEndpointGetAudioQueueLength_(ZelkaEndpoint* endpoint);

// ---- Simple selection (a null or empty handle selects none)
bool ZelkaEndpointSelectLocalCamera(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* camera);
bool ZelkaEndpointSelectDefaultCamera(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSelectLocalMicrophone(ZelkaEndpoint* endpoint,
                                        const JexSharedVoidPtr* microphone);
bool ZelkaEndpointSelectDefaultMicrophone(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSelectLocalSpeaker(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker);
bool ZelkaEndpointSelectDefaultSpeaker(ZelkaEndpoint* endpoint);
// True when a device of the kind is selected afterwards.
bool ZelkaEndpointCycleCamera(ZelkaEndpoint* endpoint);
bool ZelkaEndpointCycleMicrophone(ZelkaEndpoint* endpoint);
bool ZelkaEndpointCycleSpeaker(ZelkaEndpoint* endpoint);
// The selected device of a kind as a new reference in out (empty: none).
void ZelkaEndpointGetSelectedCamera_(ZelkaEndpoint* endpoint, JexSharedVoidPtr* out);
void ZelkaEndpointGetSelectedMicrophone_(ZelkaEndpoint* endpoint, JexSharedVoidPtr* out);
void ZelkaEndpointGetSelectedSpeaker_(ZelkaEndpoint* endpoint, JexSharedVoidPtr* out);

// ---- Advanced selection
void ZelkaEndpointLocalCameraSelectAdvanced(ZelkaEndpoint* endpoint,
                                            const JexSharedVoidPtr* camera);
void ZelkaEndpointLocalCameraUnselectAdvanced(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* camera);
void ZelkaEndpointLocalMicrophoneSelectAdvanced(ZelkaEndpoint* endpoint,
                                                const JexSharedVoidPtr* microphone,
                                                bool localPlayback);
void ZelkaEndpointLocalMicrophoneUnselectAdvanced(ZelkaEndpoint* endpoint,
                                                  const JexSharedVoidPtr* microphone);
void ZelkaEndpointLocalSpeakerSelectAdvanced(ZelkaEndpoint* endpoint,
                                             const JexSharedVoidPtr* speaker);
void ZelkaEndpointLocalSpeakerUnselectAdvanced(ZelkaEndpoint* endpoint,
                                               const JexSharedVoidPtr* speaker);

// ---- Internal switches and choices (true)
bool ZelkaEndpointSwitchCameraSimple_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* camera,
                                      bool privacy);
bool ZelkaEndpointSwitchMicrophoneSimple_(ZelkaEndpoint* endpoint,
                                          const JexSharedVoidPtr* microphone, bool privacy,
                                          bool deviceGone);
bool ZelkaEndpointSwitchSpeakerSimple_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker,
                                       bool privacy, bool deviceGone);
void ZelkaEndpointChooseDefaultCamera(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* candidate);
void ZelkaEndpointDropLocalMicrophone(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* microphone);

// ---- Privacy. The camera and microphone: false when the switch fails;
// the speaker: false without a selected speaker (the value is stored and
// recorded all the same).
bool ZelkaEndpointSetCameraPrivacy(ZelkaEndpoint* endpoint, bool privacy);
bool ZelkaEndpointSetMicrophonePrivacy(ZelkaEndpoint* endpoint, bool privacy);
bool ZelkaEndpointSetSpeakerPrivacy(ZelkaEndpoint* endpoint, bool privacy);

// ---- Media mode, moderation and bit-rate limits
// The two process-wide listeners the device units register (slot 0 or 1;
// null clears); each is told a new mode.
typedef void (*ZelkaEndpointMediaModeListener)(ZelkaEndpoint* endpoint, int32_t mode);
void ZelkaEndpointSetMediaModeListener_(int32_t slot, ZelkaEndpointMediaModeListener listener);
// What the room module offers for the resume requests: true when the room
// resumed its paused remote renderer (speaker) or had none paused, false
// when its media is not enabled. Without them no room is asked.
struct ZelkaEndpointRoomResumeOps {
  bool (*resumeRenderer)(const JexSharedVoidPtr* room);
  bool (*resumeSpeaker)(const JexSharedVoidPtr* room);
};
void ZelkaEndpointSetRoomResumeOps(const ZelkaEndpointRoomResumeOps* ops);
// The green room tells the listeners first, live last; both show and hide
// the selected cameras on the selected renderers as the mode wants, after
// the locks are released.
void ZelkaEndpointSetMediaGreenRoom(ZelkaEndpoint* endpoint, const char* reason,
                                    const char* roomId);
void ZelkaEndpointSetMediaLive(ZelkaEndpoint* endpoint);
int32_t ZelkaEndpointGetMediaMode_(ZelkaEndpoint* endpoint);
// The selected video sources the mode shows.
uint32_t ZelkaEndpointGetSelectedVideoSourceCount_(ZelkaEndpoint* endpoint);
// The requests: true when every room asked answered true (to speak:
// always); the public ones then switch privacy off.
bool ZelkaEndpointRequestToResumeVideo_(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRequestToSpeak_(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRequestToResumeVideo(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRequestToSpeak(ZelkaEndpoint* endpoint);
// A moderator's mute (hard: the participant may not unmute) through the
// room's remote renderer or speaker (handles; may be empty).
void ZelkaEndpointProcessModerationCameraMute(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* renderer,
                                              const JexSharedVoidPtr* user,
                                              const JexSharedVoidPtr* room, bool hard, bool mute);
void ZelkaEndpointProcessModerationMicrophoneMute(ZelkaEndpoint* endpoint,
                                                  const JexSharedVoidPtr* speaker,
                                                  const JexSharedVoidPtr* user,
                                                  const JexSharedVoidPtr* room, bool hard,
                                                  bool mute);
// Stored (-1: not set) and given to every room, now and when one arrives.
void ZelkaEndpointSetMaxSendBitRate(ZelkaEndpoint* endpoint, int32_t bitRate);
void ZelkaEndpointSetMaxReceiveBitRate(ZelkaEndpoint* endpoint, int32_t bitRate);
int32_t ZelkaEndpointGetMaxSendBitRate(ZelkaEndpoint* endpoint);
int32_t ZelkaEndpointGetMaxReceiveBitRate(ZelkaEndpoint* endpoint);
// Offers a far-end command to each local camera until one takes it
// (WARNING when none does); true.
bool ZelkaEndpointProcessRemoteFecc_(ZelkaEndpoint* endpoint, const char* cameraName,
                                     const char* senderName,
                                     const JexVector<JexCameraCommand>* commands);

// ---- Whitelist of audio devices that cancel echo themselves
// False for an empty name or one listed already (Add), or not listed
// (Remove).
bool ZelkaEndpointAddAudioDeviceToWhitelist(ZelkaEndpoint* endpoint, const char* name);
bool ZelkaEndpointRemoveAudioDeviceFromWhitelist(ZelkaEndpoint* endpoint, const char* name);
// The entries in order; onComplete later on the application-event worker
// (false when it cannot be posted). The vector is valid during the call.
typedef void (*ZelkaEndpointOnWhitelist)(const JexSharedVoidPtr* endpoint,
                                         const JexVector<JexString>* names);
bool ZelkaEndpointGetWhitelistedAudioDevices(ZelkaEndpoint* endpoint,
                                             ZelkaEndpointOnWhitelist onComplete);
void ZelkaEndpointGetWhitelistedAudioDevices_(JexProperties* properties);
// Runs job on the endpoint's executor with the endpoint ("pointer", held
// until the job has run) and callback ("onComplete") in its properties.
bool ZelkaEndpointPostWhitelistRequest_(ZelkaEndpoint* e, ZelkaExecutorFunction job,
                                        void* callback);
// A copy of the entries into a constructed vector; false when it fails.
bool ZelkaEndpointCopyWhitelist_(ZelkaEndpoint* endpoint, JexVector<JexString>* out);
// The application's whitelist request: onComplete (null: refused) gets the
// entries as C texts on the endpoint's executor.
bool ZelkaEndpointGetWhitelistedAudioDevicesTexts(
    ZelkaEndpoint* endpoint, ZelkaEndpointOnWhitelistedAudioDevicesNative onComplete);

// ---- Camera effect and nudges. The endpoint owns one camera background
// effect, built the first time an operation or a source needs it; the
// effect's errors reach the application's camera-effect error listener.
bool ZelkaEndpointSetCameraBackgroundEffect(ZelkaEndpoint* endpoint,
                                            const ZelkaEndpointCameraEffectInfo* info);
bool ZelkaEndpointGetCameraBackgroundEffect(
    ZelkaEndpoint* endpoint,
    void (*onGetEffectInfo)(const JexSharedVoidPtr* endpoint,
                            const ZelkaEndpointCameraEffectInfo* info));
bool ZelkaEndpointSetBlurIntensity(ZelkaEndpoint* endpoint, uint32_t intensity);
bool ZelkaEndpointSetVirtualBackgroundPicture(ZelkaEndpoint* endpoint, const char* path);
void* ZelkaEndpointGetCameraEffect(ZelkaEndpoint* endpoint);
// A new reference to the endpoint's effect in effect (built when there is
// none yet); false (effect empty) when it cannot be built.
bool ZelkaEndpointGetCameraEffect_(ZelkaEndpoint* endpoint, JexSharedVoidPtr* effect);
// The advanced option "enableCameraEffectDebugLog" for a built effect.
void ZelkaEndpointApplyCameraEffectDebugLog_(ZelkaEndpoint* endpoint, bool on);
// Stops the effect; false when the endpoint has none.
bool ZelkaEndpointStopCameraEffect_(ZelkaEndpoint* endpoint);
// Registers (attach) or unregisters the endpoint's relay as the effect's
// error listener; false when the effect refuses or cannot be built.
bool ZelkaEndpointRegisterCameraEffectRelay_(ZelkaEndpoint* endpoint, bool attach);
// Drops the endpoint's effect (its teardown); the effect stops.
void ZelkaEndpointReleaseCameraEffect_(ZelkaEndpoint* endpoint);
// A JSON array of {"OS", "Major Version", "Minor Version", "Camera Name",
// "Pan", "Tilt", "Zoom" (milliseconds)}: the first item for this system and
// a camera's name sets that camera's nudge times, now and when it is added.
// False (the old configuration kept) for text that is no JSON. Negative
// times and times past 64 bits of nanoseconds are refused (logged); the
// camera keeps its own.
bool ZelkaEndpointSetCameraNudgeConfiguration(ZelkaEndpoint* endpoint, const char* text);
void ZelkaEndpointApplyCameraNudgeConfiguration_(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* camera);
void ZelkaEndpointReleaseCameraNudgeConfiguration_(ZelkaEndpoint* endpoint);

// ---- Services for device objects
void ZelkaEndpointLock(ZelkaEndpoint* endpoint);
void ZelkaEndpointUnlock(ZelkaEndpoint* endpoint);
// Every detected microphone reconfigures (an encoder was made); true.
bool ZelkaEndpointReconfigureLocalMicrophones(ZelkaEndpoint* endpoint);
// One more (on) or one fewer (off) demand for the microphone's energy
// levels: it measures while any demand is left. The energy listener
// switches every detected microphone through
// ZelkaEndpointSetMicrophonesEnergyReporting.
void ZelkaLocalMicrophoneEnableEnergy(const JexSharedVoidPtr* microphone, bool on);

#endif
