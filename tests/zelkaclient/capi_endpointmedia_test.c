/* A plain C99 application of the endpoint's virtual sources, as a new user
 * writes one: an endpoint, a virtual camera and microphone made, met in
 * their families' Added callbacks, selected and released, with the energy
 * families registered. Run under AddressSanitizer: any leak, double free or
 * overread fails it. */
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

static JexSharedVoidPtr* camera;
static JexSharedVoidPtr* microphone;
static int added, removed, selected;

static void OnVideoAdded(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  (void)endpoint;
  ++added;
  if (camera == NULL) camera = ZelkaVirtualVideoSourceConstructCopyNative(source);
}
static void OnAudioAdded(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  (void)endpoint;
  ++added;
  if (microphone == NULL) microphone = ZelkaVirtualAudioSourceConstructCopyNative(source);
}
static void OnRemoved(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  (void)endpoint;
  (void)source;
  ++removed;
}
static void OnSelected(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  (void)endpoint;
  selected = source != NULL ? 1 : 0;
}
static void OnLocalEnergy(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source,
                          int32_t energy) {
  (void)endpoint;
  (void)source;
  (void)energy;
}
static void OnRemoteEnergy(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source,
                           const JexSharedVoidPtr* participant, int32_t energy) {
  (void)endpoint;
  (void)source;
  (void)participant;
  (void)energy;
}

/* A plug-in of the application's own: remembers what the library told it. */
static int pluginInstance, pluginRegisters, pluginUnregisters;
static void* PluginRegister(const ZelkaPluginDescriptor* descriptor,
                            const ZelkaPluginRegistrar* registrar, const char** errorText) {
  (void)descriptor;
  (void)errorText;
  ++pluginRegisters;
  registrar->freeHandle(registrar->handle);
  return &pluginInstance;
}
static bool PluginUnregister(ZelkaPluginInstance instance) {
  if (instance == &pluginInstance) ++pluginUnregisters;
  return true;
}
static const ZelkaPluginDescriptor plugin = {"capi plug-in", PluginRegister, PluginUnregister};

static int renderersAdded;
static void OnRendererAdded(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* renderer) {
  (void)endpoint;
  (void)renderer;
  ++renderersAdded;
}
static void OnCameraFrame(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device,
                          const JexSharedVoidPtr* frame) {
  (void)endpoint;
  (void)device;
  (void)frame;
}

static void OnVideoArrived(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device) {
  (void)endpoint;
  (void)device;
}

static void OnMicFrame(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone,
                       const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
  (void)endpoint;
  (void)microphone;
  (void)participant;
  (void)frame;
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  int16_t samples[320];
  memset(samples, 0, sizeof samples);
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return 1;
  CHECK(ZelkaEndpointRegisterVirtualVideoSourceEventListenerNative(endpoint, OnVideoAdded,
                                                                   OnRemoved, NULL, NULL));
  CHECK(ZelkaEndpointRegisterVirtualAudioSourceEventListenerNative(endpoint, OnAudioAdded,
                                                                   OnRemoved, NULL, OnSelected,
                                                                   NULL));
  CHECK(ZelkaEndpointRegisterLocalMicrophoneEnergyListenerNative(endpoint, OnLocalEnergy));
  CHECK(ZelkaEndpointRegisterRemoteMicrophoneEnergyListenerNative(endpoint, OnRemoteEnergy));

  CHECK(ZelkaEndpointCreateVirtualVideoSourceNative(endpoint, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                    "camera-1", "Test pattern"));
  CHECK(ZelkaEndpointCreateVirtualAudioSourceNative(endpoint, "Tone", "microphone-1",
                                                    "{\"format\":\"in16\",\"sampleRate\":16000}"));
  CHECK(!ZelkaEndpointCreateVirtualAudioSourceNative(endpoint, "Tone", NULL, "{}"));
  CHECK(added == 2 && camera != NULL && microphone != NULL);
  if (camera == NULL || microphone == NULL) return 1;

  /* Not selected yet: frames are refused. */
  CHECK(!ZelkaEndpointSendVirtualAudioSourceFrameWithExternalDataNative(endpoint, microphone,
                                                                        samples, 320, 0));
  CHECK(ZelkaEndpointSelectVirtualCameraNative(endpoint, camera));
  CHECK(!ZelkaEndpointSelectVirtualCameraNative(endpoint, camera)); /* already selected */
  CHECK(!ZelkaEndpointSelectVirtualSourceWindowShareNative(endpoint, camera)); /* a camera */
  CHECK(ZelkaEndpointSelectVirtualMicrophoneNative(endpoint, microphone));
  CHECK(selected == 1);
  CHECK(ZelkaVirtualAudioSourceIsSelectedNative(microphone));
  CHECK(strcmp(ZelkaVirtualVideoSourceGetIdNative(camera), "camera-1") == 0);
  CHECK(ZelkaEndpointGetStatsJsonNative(endpoint) != NULL);

  CHECK(ZelkaEndpointSelectVirtualCameraNative(endpoint, NULL));
  CHECK(ZelkaEndpointDestroyVirtualAudioSourceNative(endpoint, microphone));
  CHECK(selected == 0);
  CHECK(ZelkaEndpointDestroyVirtualVideoSourceNative(endpoint, camera));
  CHECK(removed == 2);
  CHECK(!ZelkaEndpointDestroyVirtualVideoSourceNative(endpoint, NULL));

  /* Plug-ins: one registration, a second of the same instance refused;
   * the one still registered leaves with the endpoint. */
  CHECK(ZelkaEndpointRegisterPluginNative(endpoint, &plugin) == &pluginInstance);
  CHECK(ZelkaEndpointRegisterPluginNative(endpoint, &plugin) == NULL);
  CHECK(ZelkaEndpointUnregisterPluginNative(endpoint, &pluginInstance));
  CHECK(!ZelkaEndpointUnregisterPluginNative(endpoint, &pluginInstance));
  CHECK(ZelkaEndpointRegisterPluginNative(endpoint, &plugin) == &pluginInstance);
  CHECK(pluginRegisters == 3 && pluginUnregisters == 2);

  /* No renderer is shown yet; frame listeners need a device. */
  CHECK(ZelkaEndpointRegisterLocalRendererEventListenerNative(endpoint, OnRendererAdded, NULL,
                                                              NULL, NULL));
  CHECK(renderersAdded == 0);
  CHECK(ZelkaEndpointUnregisterLocalRendererEventListenerNative(endpoint));
  CHECK(!ZelkaEndpointRegisterLocalCameraFrameListenerNative(endpoint, NULL, OnCameraFrame, 640,
                                                             360, 33333333u));
  CHECK(!ZelkaEndpointUnregisterLocalMonitorFrameListenerNative(endpoint, NULL));
  CHECK(!ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(endpoint, NULL, OnMicFrame));
  CHECK(ZelkaEndpointUnregisterLocalMicrophoneFrameListenerNative(endpoint, NULL));
  /* Remote video needs a remote source the endpoint lists. */
  CHECK(!ZelkaEndpointRequestVideoForRemoteCameraNative(endpoint, NULL, 640, 360, 33333333,
                                                        OnVideoArrived));
  CHECK(!ZelkaEndpointRequestVideoForRemoteWindowShareNative(endpoint, camera, 0, 0, 0, NULL));

  CHECK(ZelkaEndpointUnregisterVirtualVideoSourceEventListenerNative(endpoint));
  CHECK(ZelkaEndpointUnregisterVirtualAudioSourceEventListenerNative(endpoint));
  CHECK(ZelkaEndpointUnregisterLocalMicrophoneEnergyListenerNative(endpoint));
  CHECK(ZelkaEndpointUnregisterRemoteMicrophoneEnergyListenerNative(endpoint));
  ZelkaVirtualAudioSourceDestructNative(microphone);
  ZelkaVirtualVideoSourceDestructNative(camera);
  ZelkaEndpointDestructNative(endpoint);
  CHECK(pluginUnregisters == 3);
  if (failures == 0) printf("capi_endpointmedia: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
