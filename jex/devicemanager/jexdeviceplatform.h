// The platform operations of the device objects and managers: one table of
// functions that a back end fills, and the shared records of the managers
// that the back end works on.
//
// The neutral objects never call a back end directly: each operation named
// with a trailing underscore (JexAudioCapturerManagerGetDeviceList_, ...)
// forwards to the installed table. The virtual back end
// (jexdevicevirtual.h) is installed by default; a platform back end installs
// its own table before the device-manager module starts.
//
// Lock order: a manager's startLock, then its listLock, then the back end's
// own lock, which the back end takes while it copies its device list and
// never holds while it calls a manager update.
#ifndef JEX_DEVICEMANAGER_JEXDEVICEPLATFORM_H
#define JEX_DEVICEMANAGER_JEXDEVICEPLATFORM_H

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexmutex.h"

struct JexAudioCapturer;
struct JexAudioPlaybackDevice;
struct JexVideoCapturer;

// Which audio manager a shared record belongs to.
typedef enum JexAudioManagerKind {
  JEX_AUDIOMANAGER_Capturer = 0,
  JEX_AUDIOMANAGER_Playback = 1
} JexAudioManagerKind;

// Process-wide state of one audio manager kind (one for capturers, one for
// playback devices), built at module start.
typedef struct JexAudioManagerShared {
  JexAudioManagerKind kind;
  JexCriticalSection listLock;      // instances, devices, defaults
  JexCriticalSection startLock;     // serialises Start and Stop
  JexAllocator* allocator;          // the default allocator at module start
  JexVector<JexVoidPtr> instances;  // attached manager instances, in attach order
  JexVector<JexVoidPtr> devices;    // device objects, in the order they were added
  JexVector<JexString> blacklist;   // name prefixes the back end leaves out (none)
  void* defaultDevice;              // device object of the system default, or null
  void* defaultLoopbackDevice;      // playback: device object of the loopback endpoint
  uint32_t instanceCount;           // attached instances
  uint32_t startedCount;            // instances started and not yet stopped
  void* platform;                   // the back end's pointer
  bool built;                       // the record's locks and vectors exist
} JexAudioManagerShared;

// Process-wide state of the video capturer manager.
typedef struct JexVideoCapturerManagerShared {
  JexCriticalSection listLock;
  JexCriticalSection startLock;
  // The cameras' own events go to the instances under this lock, not
  // listLock; the instance list changes under both (listLock first).
  JexCriticalSection relayLock;
  JexAllocator* allocator;
  JexVector<JexVoidPtr> instances;  // started manager instances, in start order
  JexVector<JexVoidPtr> devices;    // JexVideoCapturer pointers
  void* platform;                   // the back end's pointer (its detector)
  uint32_t instanceCount;
  bool built;
} JexVideoCapturerManagerShared;

// The back end's operations. Every entry must be set.
typedef struct JexDevicePlatform {
  const char* name;
  // Module start and stop of each manager kind.
  bool (*audioManagerInitialize)(JexAudioManagerKind kind);
  void (*audioManagerUninitialize)(JexAudioManagerKind kind);
  bool (*videoManagerInitialize)(void);
  void (*videoManagerUninitialize)(void);
  // Manager binding (may fail) and release.
  bool (*audioManagerConstruct)(JexAudioManagerShared* shared);
  void (*audioManagerDestruct)(JexAudioManagerShared* shared);
  bool (*videoManagerConstruct)(JexVideoCapturerManagerShared* shared);
  void (*videoManagerDestruct)(JexVideoCapturerManagerShared* shared);
  // Fills an empty vector with the current endpoints; false when the list
  // cannot be had.
  bool (*audioManagerGetDeviceList)(JexAudioManagerShared* shared,
                                    JexVector<JexAudioDeviceInfo>* list);
  bool (*videoManagerGetDeviceList)(JexVideoCapturerManagerShared* shared,
                                    JexVector<JexString>* ids);
  // The listed device object of the default (or loopback) endpoint, or null.
  void* (*audioManagerGetDefaultDevice)(JexAudioManagerShared* shared);
  void* (*audioManagerGetDefaultLoopbackDevice)(JexAudioManagerShared* shared);
  // Fills a default-constructed record with the loopback endpoint.
  bool (*audioManagerGetLoopbackDevice)(JexAudioManagerShared* shared, JexAudioDeviceInfo* info);
  // Change detection: while it runs, every change calls the managers'
  // updates (playback first, then capturers; cameras on their own).
  bool (*audioManagerStartDeviceDetector)(JexAudioManagerShared* shared, uint32_t value);
  void (*audioManagerStopDeviceDetector)(JexAudioManagerShared* shared);
  bool (*videoManagerStartDeviceDetector)(JexVideoCapturerManagerShared* shared);
  void (*videoManagerStopDeviceDetector)(JexVideoCapturerManagerShared* shared);

  // Audio capturer: binding to its endpoint, start (sets the device rate,
  // channels and format, then pushes samples from its own thread through
  // JexAudioCapturerAddSamples until stop returns), mode and volume.
  bool (*audioCapturerConstruct)(JexAudioCapturer* capturer);
  void (*audioCapturerDestruct)(JexAudioCapturer* capturer);
  bool (*audioCapturerStart)(JexAudioCapturer* capturer);
  void (*audioCapturerStop)(JexAudioCapturer* capturer);
  bool (*audioCapturerSetMode)(JexAudioCapturer* capturer, uint32_t mode);
  bool (*audioCapturerHasVolumeControl)(JexAudioCapturer* capturer);
  bool (*audioCapturerGetVolume)(JexAudioCapturer* capturer, uint32_t* percent);
  bool (*audioCapturerSetVolume)(JexAudioCapturer* capturer, uint32_t percent);
  bool (*audioCapturerGetBoost)(JexAudioCapturer* capturer, float* decibels);
  bool (*audioCapturerSetBoost)(JexAudioCapturer* capturer, float decibels);

  // Audio playback device: binding, start (sets the endpoint's rate,
  // channels and format, then asks JexAudioPlaybackDeviceGetSamples for
  // each buffer from its own thread until stop returns) and mode.
  bool (*audioPlaybackConstruct)(JexAudioPlaybackDevice* device);
  void (*audioPlaybackDestruct)(JexAudioPlaybackDevice* device);
  bool (*audioPlaybackStart)(JexAudioPlaybackDevice* device);
  void (*audioPlaybackStop)(JexAudioPlaybackDevice* device);
  bool (*audioPlaybackSetMode)(JexAudioPlaybackDevice* device, uint32_t mode);
  bool (*audioPlaybackIsModeSwitchSupported)(JexAudioPlaybackDevice* device);

  // Video capturer: binding (fills the name and the capabilities), start
  // with the capturer's configuration (then frames arrive through
  // JexVideoCapturerOnFrame from the back end's thread until stop returns).
  bool (*videoCapturerConstruct)(JexVideoCapturer* capturer);
  void (*videoCapturerDestruct)(JexVideoCapturer* capturer);
  bool (*videoCapturerStart)(JexVideoCapturer* capturer);
  void (*videoCapturerStop)(JexVideoCapturer* capturer);
  // Camera controls: what the camera can do, its ranges (degrees,
  // magnification; relative ranges in its native speed units), its
  // position, absolute moves and relative moves (speed 0 stops).
  bool (*videoCapturerCanPanTiltAbsolute)(JexVideoCapturer* capturer);
  bool (*videoCapturerCanZoomAbsolute)(JexVideoCapturer* capturer);
  bool (*videoCapturerCanPanTiltRelative)(JexVideoCapturer* capturer);
  bool (*videoCapturerCanZoomRelative)(JexVideoCapturer* capturer);
  bool (*videoCapturerGetAbsolutePanTiltRange)(JexVideoCapturer* capturer, double range[4]);
  bool (*videoCapturerGetAbsoluteZoomRange)(JexVideoCapturer* capturer, double range[2]);
  bool (*videoCapturerGetRelativePanTiltRange)(JexVideoCapturer* capturer, int32_t range[4]);
  bool (*videoCapturerGetRelativeZoomRange)(JexVideoCapturer* capturer, int32_t range[2]);
  bool (*videoCapturerGetAbsolutePanTilt)(JexVideoCapturer* capturer, double* pan, double* tilt);
  bool (*videoCapturerSetAbsolutePanTilt)(JexVideoCapturer* capturer, double pan, double tilt);
  bool (*videoCapturerGetAbsoluteZoom)(JexVideoCapturer* capturer, double* zoom);
  bool (*videoCapturerSetAbsoluteZoom)(JexVideoCapturer* capturer, double zoom);
  bool (*videoCapturerSetRelativePanTilt)(JexVideoCapturer* capturer, double pan, double tilt);
  bool (*videoCapturerSetRelativeZoom)(JexVideoCapturer* capturer, double zoom);
  bool (*videoCapturerGetPrivacyMode)(JexVideoCapturer* capturer);
} JexDevicePlatform;

extern "C" {

// Installs a table (null: the virtual back end's) and returns the one it
// replaces. Only while the device-manager module is stopped.
const JexDevicePlatform* JexDevicePlatformInstall(const JexDevicePlatform* platform);
const JexDevicePlatform* JexDevicePlatformGet(void);

// The operations by the names the neutral objects call.
bool JexAudioCapturerManagerInitialize_(void);
void JexAudioCapturerManagerUninitialize_(void);
bool JexAudioPlaybackManagerInitialize_(void);
void JexAudioPlaybackManagerUninitialize_(void);
bool JexVideoCapturerManagerInitialize_(void);
void JexVideoCapturerManagerUninitialize_(void);
bool JexAudioCapturerManagerConstruct_(JexAudioManagerShared* shared);
void JexAudioCapturerManagerDestruct_(JexAudioManagerShared* shared);
bool JexAudioPlaybackManagerConstruct_(JexAudioManagerShared* shared);
void JexAudioPlaybackManagerDestruct_(JexAudioManagerShared* shared);
bool JexVideoCapturerManagerConstruct_(JexVideoCapturerManagerShared* shared);
void JexVideoCapturerManagerDestruct_(JexVideoCapturerManagerShared* shared);
bool JexAudioCapturerManagerGetDeviceList_(JexAudioManagerShared* shared,
                                           JexVector<JexAudioDeviceInfo>* list);
bool JexAudioPlaybackManagerGetDeviceList_(JexAudioManagerShared* shared,
                                           JexVector<JexAudioDeviceInfo>* list);
bool JexVideoCapturerManagerGetDeviceList_(JexVideoCapturerManagerShared* shared,
                                           JexVector<JexString>* ids);
void* JexAudioCapturerManagerGetDefaultDevice_(JexAudioManagerShared* shared);
void* JexAudioPlaybackManagerGetDefaultDevice_(JexAudioManagerShared* shared);
void* JexAudioPlaybackManagerGetDefaultLoopbackDevice_(JexAudioManagerShared* shared);
bool JexAudioCapturerManagerGetLoopbackDevice_(JexAudioManagerShared* shared,
                                               JexAudioDeviceInfo* info);
bool JexAudioCapturerManagerStartDeviceDetector_(JexAudioManagerShared* shared, uint32_t value);
void JexAudioCapturerManagerStopDeviceDetector_(JexAudioManagerShared* shared);
bool JexVideoCapturerManagerStartDeviceDetector_(JexVideoCapturerManagerShared* shared);
void JexVideoCapturerManagerStopDeviceDetector_(JexVideoCapturerManagerShared* shared);
bool JexVideoCapturerConstruct_(JexVideoCapturer* capturer);
void JexVideoCapturerDestruct_(JexVideoCapturer* capturer);
bool JexVideoCapturerStart_(JexVideoCapturer* capturer);
void JexVideoCapturerStop_(JexVideoCapturer* capturer);
bool JexVideoCapturerCanPanTiltAbsolute_(JexVideoCapturer* capturer);
bool JexVideoCapturerCanZoomAbsolute_(JexVideoCapturer* capturer);
bool JexVideoCapturerCanPanTiltRelative_(JexVideoCapturer* capturer);
bool JexVideoCapturerCanZoomRelative_(JexVideoCapturer* capturer);
bool JexVideoCapturerGetAbsolutePanTiltRange_(JexVideoCapturer* capturer, double range[4]);
bool JexVideoCapturerGetAbsoluteZoomRange_(JexVideoCapturer* capturer, double range[2]);
bool JexVideoCapturerGetRelativePanTiltRange_(JexVideoCapturer* capturer, int32_t range[4]);
bool JexVideoCapturerGetRelativeZoomRange_(JexVideoCapturer* capturer, int32_t range[2]);
bool JexVideoCapturerSetRelativePanTilt_(JexVideoCapturer* capturer, double pan, double tilt);
bool JexVideoCapturerSetRelativeZoom_(JexVideoCapturer* capturer, double zoom);
bool JexVideoCapturerGetPrivacyMode_(JexVideoCapturer* capturer);
bool JexVideoCapturerGetAbsolutePanTilt_(JexVideoCapturer* capturer, double* pan, double* tilt);
bool JexVideoCapturerSetAbsolutePanTilt_(JexVideoCapturer* capturer, double pan, double tilt);
bool JexVideoCapturerGetAbsoluteZoom_(JexVideoCapturer* capturer, double* zoom);
bool JexVideoCapturerSetAbsoluteZoom_(JexVideoCapturer* capturer, double zoom);

}  // extern "C"

#endif
