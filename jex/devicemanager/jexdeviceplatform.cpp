/*
 * Routes the platform calls of the audio and video managers and the video capturer to one
 * installable table of functions. The forwarders look the table up anew on each call, fall back to
 * the virtual platform while none is installed, and pass arguments and results through unchanged.
 * A platform therefore belongs in place before the managers start: one swapped in later receives
 * the remaining calls, including the stop or destruct of what the earlier one began.
 */
#include "jex/devicemanager/jexdeviceplatform.h"

#include <atomic>

#include "jex/devicemanager/jexdevicevirtual.h"

namespace {

// Null stands for the virtual platform. Only the pointer is kept, so an installed table must stay
// alive for as long as calls may reach it.
std::atomic<const JexDevicePlatform*> g_platform{nullptr};

const JexDevicePlatform* Platform() {
  // Pairs with the release store of the install: a thread that sees the new pointer also sees the
  // entries written to the table before it was installed.
  const JexDevicePlatform* p = g_platform.load(std::memory_order_acquire);
  return p != nullptr ? p : JexDeviceVirtualGetPlatform();
}

}  // namespace

// The result is the platform in effect until now, which is the virtual one when nothing was
// installed, so a caller can install it again later to put things back. Passing null returns to
// the virtual platform.
const JexDevicePlatform* JexDevicePlatformInstall(const JexDevicePlatform* platform) {
  const JexDevicePlatform* old = Platform();
  g_platform.store(platform, std::memory_order_release);
  return old;
}

const JexDevicePlatform* JexDevicePlatformGet(void) { return Platform(); }

// Capturer and playback go through the same entry, and the kind argument is what tells them apart.
// The entry is called without a null test, so a platform has to fill it in.
bool JexAudioCapturerManagerInitialize_(void) {
  return Platform()->audioManagerInitialize(JEX_AUDIOMANAGER_Capturer);
}
void JexAudioCapturerManagerUninitialize_(void) {
  Platform()->audioManagerUninitialize(JEX_AUDIOMANAGER_Capturer);
}
bool JexAudioPlaybackManagerInitialize_(void) {
  return Platform()->audioManagerInitialize(JEX_AUDIOMANAGER_Playback);
}
void JexAudioPlaybackManagerUninitialize_(void) {
  Platform()->audioManagerUninitialize(JEX_AUDIOMANAGER_Playback);
}
bool JexVideoCapturerManagerInitialize_(void) { return Platform()->videoManagerInitialize(); }
void JexVideoCapturerManagerUninitialize_(void) { Platform()->videoManagerUninitialize(); }
// Unlike the start and stop above, the audio calls from here on carry no kind. A platform that
// treats capturer and playback differently has to tell them apart by shared.
bool JexAudioCapturerManagerConstruct_(JexAudioManagerShared* shared) {
  return Platform()->audioManagerConstruct(shared);
}
void JexAudioCapturerManagerDestruct_(JexAudioManagerShared* shared) {
  Platform()->audioManagerDestruct(shared);
}
bool JexAudioPlaybackManagerConstruct_(JexAudioManagerShared* shared) {
  return Platform()->audioManagerConstruct(shared);
}
void JexAudioPlaybackManagerDestruct_(JexAudioManagerShared* shared) {
  Platform()->audioManagerDestruct(shared);
}
bool JexVideoCapturerManagerConstruct_(JexVideoCapturerManagerShared* shared) {
  return Platform()->videoManagerConstruct(shared);
}
void JexVideoCapturerManagerDestruct_(JexVideoCapturerManagerShared* shared) {
  Platform()->videoManagerDestruct(shared);
}
bool JexAudioCapturerManagerGetDeviceList_(JexAudioManagerShared* shared,
                                           JexVector<JexAudioDeviceInfo>* list) {
  return Platform()->audioManagerGetDeviceList(shared, list);
}
bool JexAudioPlaybackManagerGetDeviceList_(JexAudioManagerShared* shared,
                                           JexVector<JexAudioDeviceInfo>* list) {
  return Platform()->audioManagerGetDeviceList(shared, list);
}
bool JexVideoCapturerManagerGetDeviceList_(JexVideoCapturerManagerShared* shared,
                                           JexVector<JexString>* ids) {
  return Platform()->videoManagerGetDeviceList(shared, ids);
}
void* JexAudioCapturerManagerGetDefaultDevice_(JexAudioManagerShared* shared) {
  return Platform()->audioManagerGetDefaultDevice(shared);
}
void* JexAudioPlaybackManagerGetDefaultDevice_(JexAudioManagerShared* shared) {
  return Platform()->audioManagerGetDefaultDevice(shared);
}
// Loopback is asked for in two forms: the playback side gets a pointer to the default loopback
// device, while the capturer side passes a record as info.
void* JexAudioPlaybackManagerGetDefaultLoopbackDevice_(JexAudioManagerShared* shared) {
  return Platform()->audioManagerGetDefaultLoopbackDevice(shared);
}
bool JexAudioCapturerManagerGetLoopbackDevice_(JexAudioManagerShared* shared,
                                               JexAudioDeviceInfo* info) {
  return Platform()->audioManagerGetLoopbackDevice(shared, info);
}
bool JexAudioCapturerManagerStartDeviceDetector_(JexAudioManagerShared* shared, uint32_t value) {
  return Platform()->audioManagerStartDeviceDetector(shared, value);
}
void JexAudioCapturerManagerStopDeviceDetector_(JexAudioManagerShared* shared) {
  Platform()->audioManagerStopDeviceDetector(shared);
}
bool JexVideoCapturerManagerStartDeviceDetector_(JexVideoCapturerManagerShared* shared) {
  return Platform()->videoManagerStartDeviceDetector(shared);
}
void JexVideoCapturerManagerStopDeviceDetector_(JexVideoCapturerManagerShared* shared) {
  Platform()->videoManagerStopDeviceDetector(shared);
}
bool JexVideoCapturerConstruct_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerConstruct(capturer);
}
void JexVideoCapturerDestruct_(JexVideoCapturer* capturer) {
  Platform()->videoCapturerDestruct(capturer);
}
bool JexVideoCapturerStart_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerStart(capturer);
}
void JexVideoCapturerStop_(JexVideoCapturer* capturer) { Platform()->videoCapturerStop(capturer); }
bool JexVideoCapturerCanPanTiltAbsolute_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerCanPanTiltAbsolute(capturer);
}
bool JexVideoCapturerCanZoomAbsolute_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerCanZoomAbsolute(capturer);
}
bool JexVideoCapturerCanPanTiltRelative_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerCanPanTiltRelative(capturer);
}
bool JexVideoCapturerCanZoomRelative_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerCanZoomRelative(capturer);
}
// An array parameter is a plain pointer, so the 4 is not enforced: the caller must supply room for
// four doubles here, and for two in the zoom range below.
bool JexVideoCapturerGetAbsolutePanTiltRange_(JexVideoCapturer* capturer, double range[4]) {
  return Platform()->videoCapturerGetAbsolutePanTiltRange(capturer, range);
}
bool JexVideoCapturerGetAbsoluteZoomRange_(JexVideoCapturer* capturer, double range[2]) {
  return Platform()->videoCapturerGetAbsoluteZoomRange(capturer, range);
}
// Relative ranges are 32-bit integers, while the relative setters below take doubles. Nothing is
// rounded or clamped on the way, so a pan of 1.5 reaches the platform as 1.5.
bool JexVideoCapturerGetRelativePanTiltRange_(JexVideoCapturer* capturer, int32_t range[4]) {
  return Platform()->videoCapturerGetRelativePanTiltRange(capturer, range);
}
bool JexVideoCapturerGetRelativeZoomRange_(JexVideoCapturer* capturer, int32_t range[2]) {
  return Platform()->videoCapturerGetRelativeZoomRange(capturer, range);
}
bool JexVideoCapturerSetRelativePanTilt_(JexVideoCapturer* capturer, double pan, double tilt) {
  return Platform()->videoCapturerSetRelativePanTilt(capturer, pan, tilt);
}
bool JexVideoCapturerSetRelativeZoom_(JexVideoCapturer* capturer, double zoom) {
  return Platform()->videoCapturerSetRelativeZoom(capturer, zoom);
}
bool JexVideoCapturerGetPrivacyMode_(JexVideoCapturer* capturer) {
  return Platform()->videoCapturerGetPrivacyMode(capturer);
}
bool JexVideoCapturerGetAbsolutePanTilt_(JexVideoCapturer* capturer, double* pan, double* tilt) {
  return Platform()->videoCapturerGetAbsolutePanTilt(capturer, pan, tilt);
}
// The setters consult neither the capability calls nor the ranges; a value outside the range is
// passed on as given, and the platform's answer is the only result.
bool JexVideoCapturerSetAbsolutePanTilt_(JexVideoCapturer* capturer, double pan, double tilt) {
  return Platform()->videoCapturerSetAbsolutePanTilt(capturer, pan, tilt);
}
bool JexVideoCapturerGetAbsoluteZoom_(JexVideoCapturer* capturer, double* zoom) {
  return Platform()->videoCapturerGetAbsoluteZoom(capturer, zoom);
}
bool JexVideoCapturerSetAbsoluteZoom_(JexVideoCapturer* capturer, double zoom) {
  return Platform()->videoCapturerSetAbsoluteZoom(capturer, zoom);
}
