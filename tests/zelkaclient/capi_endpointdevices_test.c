/* A plain C99 application of the endpoint's local devices, as a new user
 * writes one: an endpoint, its device families registered (which starts
 * detection), the selection driven through the exports, privacy switched,
 * the whitelist read and changed, everything released. The machine may
 * have no devices at all, so only what holds without them is checked. Run
 * under AddressSanitizer: any leak, double free or overread fails it. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"
#include "capi_signal.h"

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Written by a library thread, read here: the whitelist's length. */
static CapiSignal listed = CAPI_SIGNAL_INITIALIZER;
static int firstIsBcc;

static void OnWhitelist(const JexSharedVoidPtr* endpoint, const char* const* names,
                        uint32_t count) {
  (void)endpoint;
  firstIsBcc = count > 0 && strcmp(names[0], "BCC950 ConferenceCam") == 0;
  CapiSignalRaise(&listed, (long)count);
}

static void OnDevice(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device) {
  (void)endpoint;
  (void)device;
}
static void OnState(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device,
                    int32_t state) {
  (void)endpoint;
  (void)device;
  (void)state;
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return 1;

  /* Detection through the families and the start calls. */
  CHECK(ZelkaEndpointRegisterLocalMicrophoneEventListenerNative(endpoint, OnDevice, OnDevice,
                                                                OnDevice, OnState));
  CHECK(ZelkaEndpointStartLocalMicrophoneDetectionNative(endpoint));
  (void)ZelkaEndpointStartLocalCameraDetectionNative(endpoint);
  (void)ZelkaEndpointCycleCameraNative(endpoint);
  CHECK(ZelkaEndpointSelectLocalCameraNative(endpoint, NULL));
  CHECK(ZelkaEndpointSelectLocalMicrophoneNative(endpoint, NULL));
  CHECK(ZelkaEndpointSelectLocalSpeakerNative(endpoint, NULL));
  CHECK(ZelkaEndpointSetCameraPrivacyNative(endpoint, true));
  CHECK(ZelkaEndpointSetCameraPrivacyNative(endpoint, false));
  CHECK(ZelkaEndpointSetMicrophonePrivacyNative(endpoint, true));
  CHECK(!ZelkaEndpointSetSpeakerPrivacyNative(endpoint, true)); /* no speaker selected */

  /* Shares: ending what is not shared is fine; a share with options. */
  {
    ZelkaEndpointShareOptions* options = ZelkaEndpointShareOptionsConstructDefaultNative();
    CHECK(options != NULL);
    ZelkaEndpointShareOptionsSetenableAudioNative(options, true);
    CHECK(ZelkaEndpointSelectLocalMonitorAdvancedNative(endpoint, NULL, options));
    CHECK(ZelkaEndpointSelectLocalWindowShareAdvancedNative(endpoint, NULL, NULL));
    CHECK(ZelkaEndpointSelectLocalMonitorNative(endpoint, NULL));
    CHECK(ZelkaEndpointSelectVideoContentShareNative(endpoint, NULL));
    CHECK(ZelkaEndpointSelectAudioContentShareNative(endpoint, NULL));
    CHECK(!ZelkaEndpointSelectLocalMonitorNative(NULL, NULL));
    ZelkaEndpointLocalMonitorUnselectAdvancedNative(endpoint, NULL);
    ZelkaEndpointShareOptionsDestructNative(options);
  }

  /* Bit-rate limits, kept for the rooms to come. */
  CHECK(ZelkaEndpointGetMaxSendBitRateNative(endpoint) == -1);
  ZelkaEndpointSetMaxSendBitRateNative(endpoint, 512000);
  ZelkaEndpointSetMaxReceiveBitRateNative(endpoint, 1000000);
  CHECK(ZelkaEndpointGetMaxSendBitRateNative(endpoint) == 512000);
  CHECK(ZelkaEndpointGetMaxReceiveBitRateNative(endpoint) == 1000000);
  CHECK(ZelkaEndpointRequestToSpeakNative(endpoint));
  CHECK(ZelkaEndpointRequestToResumeVideoNative(endpoint));

  /* No effect configured: intensity and picture refused; nudges are kept. */
  CHECK(!ZelkaEndpointSetBlurIntensityNative(endpoint, 4));
  CHECK(!ZelkaEndpointSetVirtualBackgroundPictureNative(endpoint, NULL));
  CHECK(ZelkaEndpointSetCameraNudgeConfigurationNative(
      endpoint, "[{\"OS\":\"Linux\",\"Camera Name\":\"Desk\",\"Pan\":150}]"));
  CHECK(!ZelkaEndpointSetCameraNudgeConfigurationNative(endpoint, "[{"));

  /* The whitelist. */
  CHECK(!ZelkaEndpointAddAudioDeviceToWhitelistNative(endpoint, "Voyager PRO"));
  CHECK(!ZelkaEndpointAddAudioDeviceToWhitelistNative(endpoint, ""));
  CHECK(!ZelkaEndpointAddAudioDeviceToWhitelistNative(endpoint, NULL));
  CHECK(ZelkaEndpointAddAudioDeviceToWhitelistNative(endpoint, "Desk Speakerphone"));
  CHECK(ZelkaEndpointRemoveAudioDeviceFromWhitelistNative(endpoint, "Desk Speakerphone"));
  CHECK(!ZelkaEndpointRemoveAudioDeviceFromWhitelistNative(endpoint, "Desk Speakerphone"));
  CHECK(ZelkaEndpointGetWhitelistedAudioDevicesNative(endpoint, OnWhitelist));
  CHECK(!ZelkaEndpointGetWhitelistedAudioDevicesNative(endpoint, NULL));
  CHECK(CapiSignalWait(&listed, 30) == 24);
  CHECK(firstIsBcc);

  (void)ZelkaEndpointStartLocalMonitorDetectionNative(endpoint);
  ZelkaEndpointStopLocalMonitorDetectionNative(endpoint);
  (void)ZelkaEndpointStartLocalWindowShareDetectionNative(endpoint);
  ZelkaEndpointStopLocalWindowShareDetectionNative(endpoint);
  ZelkaEndpointStopLocalCameraDetectionNative(endpoint);
  ZelkaEndpointStopLocalMicrophoneDetectionNative(endpoint);
  ZelkaEndpointStopLocalSpeakerDetectionNative(endpoint);
  CHECK(ZelkaEndpointUnregisterLocalMicrophoneEventListenerNative(endpoint));
  CHECK(!ZelkaEndpointStartLocalCameraDetectionNative(NULL));

  /* Views: no window named, nothing made; the display operations on a view
   * without a renderer succeed, the options and the swap do not. */
  {
    unsigned long noWindow = 0;
    CHECK(!ZelkaEndpointAssignViewToCompositeRendererNative(endpoint, &noWindow, 3, 4));
    CHECK(ZelkaEndpointAssignViewToCompositeRendererNative(endpoint, &noWindow, 0, 4));
    CHECK(ZelkaEndpointAssignViewToCompositeRendererNative(endpoint, NULL, 1, 4));
    CHECK(!ZelkaEndpointAssignViewToLocalCameraNative(endpoint, &noWindow, NULL, 0, 0));
    CHECK(!ZelkaEndpointCreateRendererFromViewIdNative(endpoint, "not a window", 0, 0, 10, 10));
    CHECK(ZelkaEndpointShowViewAtNative(endpoint, &noWindow, 0, 0, 640, 360));
    CHECK(ZelkaEndpointShowViewLabelNative(endpoint, &noWindow, 1));
    CHECK(ZelkaEndpointShowAudioMetersNative(endpoint, &noWindow, 1));
    CHECK(ZelkaEndpointShowAudioMetersNative(endpoint, &noWindow, 0));
    CHECK(!ZelkaEndpointSwapStreamsBetweenViewsNative(endpoint, &noWindow, &noWindow));
    CHECK(!ZelkaEndpointSetRendererOptionsForViewIdNative(endpoint, &noWindow, "{}"));
    CHECK(strcmp(ZelkaEndpointGetRendererOptionsForViewIdNative(endpoint, &noWindow), "") == 0);
    CHECK(ZelkaEndpointShowPreviewNative(endpoint, 1));
    CHECK(ZelkaEndpointShowWindowSharePreviewNative(endpoint, 0));
    CHECK(ZelkaEndpointHideViewNative(endpoint, &noWindow));
  }
  /* Renderers and remote devices refuse a null handle. */
  ZelkaLocalRendererPauseNative(NULL);
  ZelkaLocalRendererResumeNative(NULL);
  CHECK(!ZelkaRemoteRendererPauseNative(NULL));
  CHECK(!ZelkaRemoteRendererResumeNative(NULL));
  CHECK(!ZelkaRemoteCameraActivatePresetNative(NULL, 1));
  CHECK(!ZelkaRemoteWindowShareAddToLocalRendererNative(NULL, NULL));
  ZelkaEndpointDestructNative(endpoint);
  if (failures == 0) printf("capi_endpointdevices: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
