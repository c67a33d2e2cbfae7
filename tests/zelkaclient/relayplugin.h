/* A second C plug-in, for the renderer relays: it registers every
 * participant and stream callback through the two tables and records what
 * reaches it, keeping frame references until it is told to give them
 * back. */
#ifndef TESTS_ZELKACLIENT_RELAYPLUGIN_H
#define TESTS_ZELKACLIENT_RELAYPLUGIN_H

#include "zelkaapi_plugin.h"

ZELKA_EXTERN_C_BEGIN

#define RELAYPLUGIN_MAX_EVENTS 64
#define RELAYPLUGIN_MAX_FRAMES 8

enum {
  RELAYPLUGIN_Added = 1,
  RELAYPLUGIN_Removed,
  RELAYPLUGIN_Loudest,
  RELAYPLUGIN_Dynamic,
  RELAYPLUGIN_AudioLevel,
  RELAYPLUGIN_StreamAdded,
  RELAYPLUGIN_StreamRemoved,
  RELAYPLUGIN_Capabilities
};

typedef struct RelayPluginEvent {
  int kind;
  int64_t participant; /* or the stream id */
  uint32_t level;
  bool flag;  /* loudest audio-only, speaking, or pan/tilt */
  bool zoom;  /* capabilities */
  size_t count;
  int64_t ids[4];
  ZelkaPluginRendererHandle renderer;
  void* context;
} RelayPluginEvent;

typedef struct RelayPluginState {
  const ZelkaParticipantInterface* participants;
  const ZelkaVirtualRendererInterface* renderers;
  ZelkaPluginRendererHandle renderer;
  uint64_t participantToken;
  uint64_t streamToken;
  int eventCount;
  RelayPluginEvent events[RELAYPLUGIN_MAX_EVENTS];
  /* Frames, kept as they came (the references are held). */
  int frameCount;
  ZelkaVirtualRendererPluginFrame frames[RELAYPLUGIN_MAX_FRAMES];
  uint64_t frameStreams[RELAYPLUGIN_MAX_FRAMES];
  uint32_t frameWidths[RELAYPLUGIN_MAX_FRAMES]; /* read through the frame's own export */
  int framesReleased;
} RelayPluginState;

RelayPluginState* RelayPluginGetState(void);
const ZelkaPluginDescriptor* RelayPluginDescriptor(void);
/* Participant callbacks: all five, or only onParticipantAdded. */
bool RelayPluginListenParticipants(bool onlyAdded);
/* A renderer with every stream callback. */
bool RelayPluginListenStreams(void);
/* Gives every frame reference back; how many went back. */
int RelayPluginReleaseFrames(void);
/* Unregisters, destructs the renderer, releases both tables; frames still
 * held stay held. */
void RelayPluginFinish(void);

ZELKA_EXTERN_C_END

#endif
