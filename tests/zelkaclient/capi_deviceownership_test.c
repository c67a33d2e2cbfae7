/* A plain C99 application with two connectors and a virtual camera or two
 * on each: a source is selected and destroyed only through the connector
 * that made it, and destroying one source leaves the selection of another
 * alone. A source still selected is found by selecting it again: that is
 * refused as already selected. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"
#include "capi_check.h"

/* Where the next Added of either connector is kept. */
static JexSharedVoidPtr** slot;

static void OnVideoAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  if (slot != NULL && *slot == NULL) *slot = ZelkaVirtualVideoSourceConstructCopyNative(source);
}

static void OnAudioAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  if (slot != NULL && *slot == NULL) *slot = ZelkaVirtualAudioSourceConstructCopyNative(source);
}

static JexSharedVoidPtr* Camera(JexSharedVoidPtr* connector, const char* id) {
  JexSharedVoidPtr* made = NULL;
  slot = &made;
  CHECK(ZelkaConnectorCreateVirtualVideoSourceNative(connector, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                     id, id));
  slot = NULL;
  CHECK(made != NULL);
  return made;
}

static JexSharedVoidPtr* Microphone(JexSharedVoidPtr* connector, const char* id) {
  JexSharedVoidPtr* made = NULL;
  slot = &made;
  CHECK(ZelkaConnectorCreateVirtualAudioSourceNative(connector, id, id, "{}"));
  slot = NULL;
  CHECK(made != NULL);
  return made;
}

/* One row: what is asked of which connector, and its answer. */
struct Row {
  const char* what;
  int connector; /* 1 or 2 */
  enum { kSelectCamera, kDestroyCamera, kSelectMicrophone, kDestroyMicrophone } op;
  int source; /* index into the sources below */
  bool answer;
};

int main(void) {
  JexSharedVoidPtr* connectors[3] = {NULL, NULL, NULL};
  JexSharedVoidPtr* sources[5];
  size_t i;
  connectors[1] = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  connectors[2] = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  CHECK(connectors[1] != NULL && connectors[2] != NULL);
  if (connectors[1] == NULL || connectors[2] == NULL) return 1;
  for (i = 1; i <= 2; ++i) {
    CHECK(ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(connectors[i], OnVideoAdded,
                                                                      NULL, NULL, NULL));
    CHECK(ZelkaConnectorRegisterVirtualAudioSourceEventListenerNative(connectors[i], OnAudioAdded,
                                                                      NULL, NULL, NULL, NULL));
  }
  sources[0] = Camera(connectors[1], "camera A"); /* connector 1's */
  sources[1] = Camera(connectors[1], "camera B"); /* connector 1's */
  sources[2] = Camera(connectors[2], "camera C"); /* connector 2's */
  sources[3] = Microphone(connectors[1], "microphone A");
  sources[4] = Microphone(connectors[2], "microphone C");
  if (failures != 0) return 1;
  {
    const struct Row rows[] = {
        {"connector 1 selects its camera A", 1, kSelectCamera, 0, true},
        {"connector 2 selects its camera C", 2, kSelectCamera, 2, true},
        {"connector 2 refuses connector 1's camera A", 2, kSelectCamera, 0, false},
        {"connector 2 keeps its camera C selected", 2, kSelectCamera, 2, false},
        {"connector 2 refuses to destroy connector 1's camera B", 2, kDestroyCamera, 1, false},
        {"connector 1 destroys its camera B", 1, kDestroyCamera, 1, true},
        {"connector 1 keeps camera A selected", 1, kSelectCamera, 0, false},
        {"connector 1 refuses to destroy camera B twice", 1, kDestroyCamera, 1, false},
        {"connector 2 refuses to destroy connector 1's camera A", 2, kDestroyCamera, 0, false},
        {"connector 1 still keeps camera A selected", 1, kSelectCamera, 0, false},
        {"connector 1 selects its microphone A", 1, kSelectMicrophone, 3, true},
        {"connector 2 refuses connector 1's microphone A", 2, kSelectMicrophone, 3, false},
        {"connector 2 selects its microphone C", 2, kSelectMicrophone, 4, true},
        {"connector 2 refuses to destroy connector 1's microphone A", 2, kDestroyMicrophone, 3,
         false},
        {"connector 1 destroys its camera A", 1, kDestroyCamera, 0, true},
        {"connector 1 has no camera A to select", 1, kSelectCamera, 0, false},
        {"connector 2 destroys its microphone C", 2, kDestroyMicrophone, 4, true},
        {"connector 1 destroys its microphone A", 1, kDestroyMicrophone, 3, true},
        {"connector 2 destroys its camera C", 2, kDestroyCamera, 2, true},
    };
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      const struct Row* r = &rows[i];
      JexSharedVoidPtr* c = connectors[r->connector];
      bool got = false;
      switch (r->op) {
        case kSelectCamera:
          got = ZelkaConnectorSelectVirtualCameraNative(c, sources[r->source]);
          break;
        case kDestroyCamera:
          got = ZelkaConnectorDestroyVirtualVideoSourceNative(c, sources[r->source]);
          break;
        case kSelectMicrophone:
          got = ZelkaConnectorSelectVirtualMicrophoneNative(c, sources[r->source]);
          break;
        case kDestroyMicrophone:
          got = ZelkaConnectorDestroyVirtualAudioSourceNative(c, sources[r->source]);
          break;
      }
      if (got != r->answer) {
        fprintf(stderr, "row %u: %s: answered %s\n", (unsigned)i, r->what,
                got ? "true" : "false");
        ++failures;
      }
    }
  }
  for (i = 0; i < 3; ++i) ZelkaVirtualVideoSourceDestructNative(sources[i]);
  for (i = 3; i < 5; ++i) ZelkaVirtualAudioSourceDestructNative(sources[i]);
  ZelkaConnectorDestructNative(connectors[2]);
  ZelkaConnectorDestructNative(connectors[1]);
  return failures == 0 ? 0 : 1;
}
