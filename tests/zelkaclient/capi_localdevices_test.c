/* A plain C99 application of the local camera, microphone and monitor exports: it
 * compiles against ZelkaClient.h alone, refuses what an application must
 * not pass (no handle, no text), and walks a capability vector from
 * allocation to release. Run under AddressSanitizer: any leak, double free
 * or overread fails it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

/* A failed check only adds to this count, so the checks after it still run; main turns the total
   into the exit status at its end. */
static int failures;

/* The do/while (0) makes CHECK(x); one statement, so it also fits under an if without braces. The
   condition is evaluated once and, unlike with assert, NDEBUG does not remove it, so calls whose
   effect later lines need may stand inside. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* How often each monitor callback ran. The callbacks are handed over along with a null monitor, so
   both counts must still be 0 once those calls were refused. */
static int capabilityAnswers, previewAnswers;

static void OnCapabilities(const JexSharedVoidPtr* monitor, uint32_t width, uint32_t height,
                           int64_t frameInterval) {
  (void)monitor;
  (void)width;
  (void)height;
  (void)frameInterval;
  ++capabilityAnswers;
}

static void OnPreview(const JexSharedVoidPtr* monitor, const char* videoFrame, int32_t result) {
  (void)monitor;
  (void)videoFrame;
  (void)result;
  ++previewAnswers;
}

int main(void) {
  /* Starts as "x" so that a write shows: a refused preview call that stored even an empty text
     would turn uri[0] into '\0'. */
  char uri[16] = "x";
  ZELKA_VECTOR(ZelkaVideoCapability)* capabilities;
  const ZelkaVideoCapability** array;
  /* Starts at 7, a value the array getter must overwrite: count == 0 further down then proves that
     the getter wrote it, not that it was left alone. */
  JexSizeT count = 7;

  /* No handle: every call answers false, 0 or null and nothing happens. */
  CHECK(ZelkaLocalCameraGetNameNative(NULL) == NULL);
  CHECK(!ZelkaLocalCameraSetPreviewLabelNative(NULL, "Me"));
  CHECK(!ZelkaLocalCameraAddToLocalRendererNative(NULL, NULL));
  CHECK(!ZelkaLocalCameraControlPTZStartNative(NULL, ZELKA_CAMERACONTROLDIRECTION_ZoomIn,
                                               500000000));
  CHECK(!ZelkaLocalCameraSetMaxConstraintNative(NULL, 1280, 720, 33333333));
  /* This getter has no value for failure; without a camera it answers Medium, so a caller cannot
     tell a missing handle from a camera set to Medium. */
  CHECK(ZelkaLocalCameraGetFramerateTradeOffProfileNative(NULL) ==
        ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium);
  CHECK(ZelkaLocalCameraConstructCopyNative(NULL) == NULL);
  /* Releasing null is a no-op, as with free, so an application may release a handle it failed to
     get. The microphone, monitor and window share below keep the same rule. */
  ZelkaLocalCameraDestructNative(NULL);
  CHECK(!ZelkaLocalMicrophonePauseNative(NULL));
  CHECK(ZelkaLocalMicrophoneGetVolumeNative(NULL) == 0);
  /* No microphone gives a negative boost, whereas the volume above answers 0. */
  CHECK(ZelkaLocalMicrophoneGetBoostNative(NULL) < 0.0f);
  CHECK(!ZelkaLocalMicrophoneSetEchoCancellationNative(NULL, NULL, true));
  /* The microphone's name without a handle is an empty text, where the camera, monitor and window
     share answer null. strcmp needs a real string, so a change to null here would crash the test
     rather than fail the check. */
  CHECK(strcmp(ZelkaLocalMicrophoneGetNameNative(NULL), "") == 0);
  CHECK(ZelkaLocalMicrophoneConstructCopyNative(NULL) == NULL);
  ZelkaLocalMicrophoneDestructNative(NULL);

  /* The camera's constraint setters and the monitor refuse a missing handle. */
  CHECK(!ZelkaLocalCameraSetBoundsConstraintNative(NULL, 320, 180, 1280, 720, 100000000,
                                                   33333333, 16, 9, 0));
  CHECK(!ZelkaLocalCameraSetPositionInLocalRendererNative(NULL, NULL, 0, 0, 320, 180,
                                                          33333333));
  CHECK(ZelkaLocalMonitorGetNameNative(NULL) == NULL);
  CHECK(ZelkaLocalMonitorConstructCopyNative(NULL) == NULL);
  ZelkaLocalMonitorDestructNative(NULL);
  CHECK(!ZelkaLocalMonitorSetMaxConstraintsNative(NULL, 1920, 1080, 33333333));
  CHECK(!ZelkaLocalMonitorSetLowLatencyProfileNative(NULL, true));
  CHECK(!ZelkaLocalMonitoreGetCapabilitiesNative(NULL, OnCapabilities));
  /* The synchronous preview answers with a state instead of a bool, so its refusal is MiscError.
     sizeof uri passes the room in the buffer, 16 bytes. */
  CHECK(ZelkaLocalMonitorGetPreviewFrameDataUriNative(NULL, 160, 90, uri, sizeof uri) ==
        ZELKA_LOCALMONITORSTATE_MiscError);
  CHECK(uri[0] == 'x');
  CHECK(!ZelkaLocalMonitorGetPreviewFrameDataUriAsyncNative(NULL, 160, 90, OnPreview));
  /* A refusal is told by the return value alone: neither callback may have run for the two monitor
     calls above. */
  CHECK(capabilityAnswers == 0 && previewAnswers == 0);
  CHECK(ZelkaLocalWindowShareGetNameNative(NULL) == NULL);
  CHECK(ZelkaLocalWindowShareConstructCopyNative(NULL) == NULL);
  ZelkaLocalWindowShareDestructNative(NULL);
  CHECK(!ZelkaLocalWindowShareSetCapabilityNative(NULL, 33333333, true, false));
  CHECK(!ZelkaLocalWindowShareSetPreviewLabelNative(NULL, "Me"));
  CHECK(ZelkaLocalWindowShareGetWindowStateNative(NULL) == 3);
  CHECK(!ZelkaLocalWindowShareGetPreviewFrameDataUriAsyncNative(NULL, 160, 90, OnPreview));

  /* A capability vector: filled by no camera, read as an empty array. */
  capabilities = ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative();
  CHECK(capabilities != NULL);
  /* The vector is valid and the camera is not, so the call must fail and leave the vector empty,
     which the array read next relies on. */
  CHECK(!ZelkaLocalCameraGetVideoCapabilitiesNative(NULL, capabilities));
  array = ZelkaLocalCameraGetVideoCapabilitiesGetcapabilitiesArrayNative(capabilities, &count);
  CHECK(count == 0);
  /* The array is released with the count the getter wrote, cast because this call takes an
     int32_t. That does not release the vector, which has its own call at the end. */
  ZelkaLocalCameraGetVideoCapabilitiesFreecapabilitiesArrayNative(array, (int32_t)count);
  /* Copies appended through the constraint helpers, read back as an array. */
  {
    ZELKA_VECTOR(ZelkaVideoCapability)* source =
        ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative();
    const ZelkaVideoCapability** copied;
    JexSizeT copiedCount = 0;
    CHECK(source != NULL);
    /* A null array is refused when it claims one element but accepted with a count of 0, where
       there is nothing to read. Neither call may append, so the count read back next is 0. */
    CHECK(!ZelkaLocalCameraSetCapabilitiesConstraintSetcapabilitiesArrayNative(source, NULL, 1));
    CHECK(ZelkaLocalCameraSetCapabilitiesConstraintSetcapabilitiesArrayNative(source, NULL, 0));
    copied = ZelkaLocalCameraSetConstraintsGetcapabilitiesArrayNative(source, &copiedCount);
    CHECK(copiedCount == 0);
    ZelkaLocalCameraSetConstraintsFreecapabilitiesArrayNative(copied, (int32_t)copiedCount);
    /* The refused setter does not take the vector over: the caller still releases it on the next
       line, and a release inside the setter would show as a double free. */
    CHECK(!ZelkaLocalCameraSetCapabilitiesConstraintNative(NULL, source, 0));
    ZelkaLocalCameraVectorZelkaVideoCapabilityDeallocateNative(source);
  }
  ZelkaLocalCameraVectorZelkaVideoCapabilityDeallocateNative(capabilities);

  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
