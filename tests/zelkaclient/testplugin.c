/* A plug-in as an outside module writes it: C99, only ZelkaClient.h. The
 * registry tests drive it through the descriptors below. */
#include "ZelkaClient.h"

#include <stdio.h>

#include "testplugin.h"

static TestPluginState state;

TestPluginState* TestPluginGetState(void) { return &state; }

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
  state.participantTable = (const ZelkaPluginParticipantInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_Participant);
  state.rendererTable = (const ZelkaPluginVirtualRendererInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER);
  state.loggerTable = logger;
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
