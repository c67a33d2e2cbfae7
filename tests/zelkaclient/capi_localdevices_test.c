/* A plain C99 application of the local camera and microphone exports: it
 * compiles against ZelkaClient.h alone, refuses what an application must
 * not pass (no handle, no text), and walks a capability vector from
 * allocation to release. Run under AddressSanitizer: any leak, double free
 * or overread fails it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

int main(void) {
  ZELKA_VECTOR(ZelkaVideoCapability)* capabilities;
  const ZelkaVideoCapability** array;
  JexSizeT count = 7;

  /* No handle: every call answers false, 0 or null and nothing happens. */
  CHECK(ZelkaLocalCameraGetNameNative(NULL) == NULL);
  CHECK(!ZelkaLocalCameraSetPreviewLabelNative(NULL, "Me"));
  CHECK(!ZelkaLocalCameraAddToLocalRendererNative(NULL, NULL));
  CHECK(!ZelkaLocalCameraControlPTZStartNative(NULL, ZELKA_CAMERACONTROLDIRECTION_ZoomIn,
                                               500000000));
  CHECK(!ZelkaLocalCameraSetMaxConstraintNative(NULL, 1280, 720, 33333333));
  CHECK(ZelkaLocalCameraGetFramerateTradeOffProfileNative(NULL) ==
        ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium);
  CHECK(ZelkaLocalCameraConstructCopyNative(NULL) == NULL);
  ZelkaLocalCameraDestructNative(NULL);
  CHECK(!ZelkaLocalMicrophonePauseNative(NULL));
  CHECK(ZelkaLocalMicrophoneGetVolumeNative(NULL) == 0);
  CHECK(ZelkaLocalMicrophoneGetBoostNative(NULL) < 0.0f);
  CHECK(!ZelkaLocalMicrophoneSetEchoCancellationNative(NULL, NULL, true));
  CHECK(strcmp(ZelkaLocalMicrophoneGetNameNative(NULL), "") == 0);
  CHECK(ZelkaLocalMicrophoneConstructCopyNative(NULL) == NULL);
  ZelkaLocalMicrophoneDestructNative(NULL);

  /* A capability vector: filled by no camera, read as an empty array. */
  capabilities = ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative();
  CHECK(capabilities != NULL);
  CHECK(!ZelkaLocalCameraGetVideoCapabilitiesNative(NULL, capabilities));
  array = ZelkaLocalCameraGetVideoCapabilitiesGetcapabilitiesArrayNative(capabilities, &count);
  CHECK(count == 0);
  ZelkaLocalCameraGetVideoCapabilitiesFreecapabilitiesArrayNative(array, (int32_t)count);
  ZelkaLocalCameraVectorZelkaVideoCapabilityDeallocateNative(capabilities);

  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
