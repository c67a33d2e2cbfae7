/* The C test plug-in's controls and what it saw. */
#ifndef TESTS_ZELKACLIENT_TESTPLUGIN_H
#define TESTS_ZELKACLIENT_TESTPLUGIN_H

#include "ZelkaClient.h"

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
  const ZelkaPluginParticipantInterface* participantTable;
  const ZelkaPluginVirtualRendererInterface* rendererTable;
} TestPluginState;

TestPluginState* TestPluginGetState(void);
const ZelkaPluginDescriptor* TestPluginDescriptor(void);
const ZelkaPluginDescriptor* TestPluginDescriptorWithoutRegister(void);

ZELKA_EXTERN_C_END

#endif
