/* A plug-in as an outside module writes it: C99, only ZelkaClient.h. The
 * registry tests drive it through the descriptors below. */
#include "ZelkaClient.h"

#include <stdio.h>
#include <string.h>

#include "testplugin.h"

static TestPluginState state;

TestPluginState* TestPluginGetState(void) { return &state; }

/* Gives back the tables of an earlier registration. */
void TestPluginReleaseTables(void) {
  if (state.rendererTable != NULL) state.rendererTable->release(state.rendererTable->userData);
  if (state.secondRendererTable != NULL)
    state.secondRendererTable->release(state.secondRendererTable->userData);
  if (state.participantTable != NULL)
    state.participantTable->release(state.participantTable->userData);
  state.rendererTable = state.secondRendererTable = NULL;
  state.participantTable = NULL;
}

static ZelkaPluginInstance Register(const ZelkaPluginDescriptor* descriptor,
                                    const ZelkaPluginRegistrar* registrar,
                                    const char** errorText) {
  const ZelkaPluginLoggerTable* logger;
  (void)descriptor;
  state.registers++;
  if (state.failRegister) {
    if (state.errorText != NULL) *errorText = state.errorText;
    return NULL;
  }
  logger = (const ZelkaPluginLoggerTable*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_Logger);
  if (logger != NULL) logger->log(3, "test plug-in registering");
  state.androidTable = registrar->getInterface(registrar->handle, ZELKA_PLUGININTERFACEKIND_Android);
  state.kind3Table = registrar->getInterface(registrar->handle, 3);
  TestPluginReleaseTables();
  state.participantTable = (const ZelkaParticipantInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_Participant);
  state.rendererTable = (const ZelkaVirtualRendererInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER);
  /* Each renderer of the drawing side comes from a table of its own. */
  state.secondRendererTable = (const ZelkaVirtualRendererInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER);
  state.loggerTable = logger;
  state.renderers[0] = state.renderers[1] = NULL;
  /* The handle is kept only as long as the plug-in needs it. */
  registrar->freeHandle(registrar->handle);
  return state.instance;
}

static bool Unregister(ZelkaPluginInstance instance) {
  state.unregisters++;
  state.lastUnregistered = instance;
  return !state.failUnregister;
}

static const ZelkaPluginDescriptor descriptor = {"test plug-in", Register, Unregister};
static const ZelkaPluginDescriptor noRegister = {"no register", NULL, Unregister};

const ZelkaPluginDescriptor* TestPluginDescriptor(void) { return &descriptor; }
const ZelkaPluginDescriptor* TestPluginDescriptorWithoutRegister(void) { return &noRegister; }

/* The drawing side: two renderers over the virtual-renderer table; the
 * first listens to streams and gives every frame back at once. */
static void OnStreamAdded(ZelkaPluginRendererHandle renderer, uint64_t stream, void* context) {
  (void)renderer;
  (void)context;
  state.lastStream = stream;
  state.streamsAdded++;
}

static void OnStreamRemoved(ZelkaPluginRendererHandle renderer, uint64_t stream, void* context) {
  (void)renderer;
  (void)stream;
  (void)context;
  state.streamsRemoved++;
}

static void OnFrame(ZelkaPluginRendererHandle renderer, uint64_t stream,
                    const ZelkaVirtualRendererPluginFrame* frame, void* context) {
  JexSharedVoidPtr* reference = frame->frame;
  (void)renderer;
  (void)stream;
  (void)context;
  state.frames++;
  state.lastWidth = frame->width;
  state.lastHeight = frame->height;
  state.lastPlanes = (frame->planes[0].data != NULL) + (frame->planes[1].data != NULL) +
                     (frame->planes[2].data != NULL);
  state.rendererTable->releaseFrame(state.rendererTable->userData, &reference);
  if (reference == NULL) state.framesReturned++;
}

bool TestPluginConstructRenderers(void) {
  const ZelkaVirtualRendererInterface* t = state.rendererTable;
  if (t == NULL) return false;
  state.renderers[0] = t->constructRenderer(t->userData);
  state.renderers[1] = state.secondRendererTable->constructRenderer(
      state.secondRendererTable->userData);
  state.listenerToken = t->registerStreamListener(state.renderers[0], &state, OnStreamAdded,
                                                  OnStreamRemoved, OnFrame, NULL);
  return state.renderers[0] != NULL && state.renderers[1] != NULL && state.listenerToken != 0;
}

bool TestPluginRequest(int renderer, uint64_t stream, uint32_t width, uint32_t height,
                       uint64_t interval) {
  ZelkaVirtualRendererPluginStreamRequest request;
  memset(&request, 0, sizeof request);
  request.width = width;
  request.height = height;
  request.frameInterval = interval;
  return state.rendererTable->requestStream(state.renderers[renderer], stream, &request);
}

bool TestPluginRelease(int renderer, uint64_t stream) {
  return state.rendererTable->releaseStream(state.renderers[renderer], stream);
}

bool TestPluginSendCommands(uint64_t stream) {
  const ZelkaPluginCameraCommand commands[2] = {{1, 3}, {9, 7}};
  return state.rendererTable->sendCameraCommands(state.renderers[0], stream, commands, 2);
}

bool TestPluginSendUnknownFirstCommand(uint64_t stream) {
  const ZelkaPluginCameraCommand commands[1] = {{9, 1}};
  return state.rendererTable->sendCameraCommands(state.renderers[0], stream, commands, 1);
}

void TestPluginFinish(void) {
  const ZelkaVirtualRendererInterface* t = state.rendererTable;
  state.unregisteredContext = t->unregisterStreamListener(state.renderers[0], state.listenerToken);
  t->destructRenderer(state.renderers[0]);
  t->destructRenderer(state.renderers[1]);
  t->destructRenderer(state.renderers[1]); /* one too many: refused */
  TestPluginReleaseTables();
}
