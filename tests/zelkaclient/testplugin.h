/* The C test plug-in's controls and what it saw. */
#ifndef TESTS_ZELKACLIENT_TESTPLUGIN_H
#define TESTS_ZELKACLIENT_TESTPLUGIN_H

/* The plug-in interface alone, so that tests with the library's own
 * headers can include this one too. */
#include "zelkaapi_plugin.h"

ZELKA_EXTERN_C_BEGIN

typedef struct TestPluginState {
  /* Controls. */
  ZelkaPluginInstance instance; /* what register returns */
  bool failRegister;
  const char* errorText;
  bool failUnregister;
  /* Seen. */
  int registers;
  int unregisters;
  ZelkaPluginInstance lastUnregistered;
  const ZelkaPluginLoggerTable* loggerTable;
  const void* androidTable;
  const void* kind3Table;
  const ZelkaParticipantInterface* participantTable;
  const ZelkaVirtualRendererInterface* rendererTable;
  const ZelkaVirtualRendererInterface* secondRendererTable;
  /* The drawing side. */
  ZelkaPluginRendererHandle renderers[2];
  uint64_t listenerToken;
  uint64_t lastStream;
  int streamsAdded;
  int streamsRemoved;
  int frames;
  int framesReturned;
  uint32_t lastWidth, lastHeight;
  int lastPlanes;
  void* unregisteredContext;
} TestPluginState;

TestPluginState* TestPluginGetState(void);
const ZelkaPluginDescriptor* TestPluginDescriptor(void);
const ZelkaPluginDescriptor* TestPluginDescriptorWithoutRegister(void);
bool TestPluginConstructRenderers(void);
bool TestPluginRequest(int renderer, uint64_t stream, uint32_t width, uint32_t height,
                       uint64_t interval);
bool TestPluginRelease(int renderer, uint64_t stream);
bool TestPluginSendCommands(uint64_t stream);
bool TestPluginSendUnknownFirstCommand(uint64_t stream);
void TestPluginFinish(void);
void TestPluginReleaseTables(void);

ZELKA_EXTERN_C_END

#endif
