/* The relay plug-in: C99, only ZelkaClient.h. */
#include "ZelkaClient.h"

#include <string.h>

#include "relayplugin.h"

/* Records what the library calls back with in one static state, which tests read through
   RelayPluginGetState. Register fetches the two interface tables, the Listen functions hook the
   callbacks up through them with the state itself as context, and the callbacks fill the next free
   event or frame slot. Register has to succeed before the Listen functions and RelayPluginFinish,
   since these go through the tables. Frame references outlive RelayPluginFinish: they stay held
   until RelayPluginReleaseFrames or the next Register gives them back. */
static RelayPluginState state;
/* Its address is the plug-in's identity: Register hands it out and Unregister compares against it.
   The value is not read. */
static int instance;
/* Kept from the table: frames may go back after the table is released. */
static void (*releaseFrame)(void* userData, JexSharedVoidPtr** frame);

RelayPluginState* RelayPluginGetState(void) { return &state; }

/* The slot comes back zeroed, so fields a callback does not set read as 0, false or NULL. Once 64
   events are stored it returns NULL and the event is dropped, which is why the callers test the
   result. */
static RelayPluginEvent* NextEvent(int kind, void* context) {
  RelayPluginEvent* e;
  if (state.eventCount >= RELAYPLUGIN_MAX_EVENTS) return NULL;
  e = &state.events[state.eventCount++];
  memset(e, 0, sizeof *e);
  e->kind = kind;
  e->context = context;
  return e;
}

static void OnAdded(int64_t participant, void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_Added, context);
  if (e != NULL) e->participant = participant;
}

static void OnRemoved(int64_t participant, void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_Removed, context);
  if (e != NULL) e->participant = participant;
}

static void OnLoudest(int64_t participant, bool audioOnly, void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_Loudest, context);
  if (e == NULL) return;
  e->participant = participant;
  e->flag = audioOnly;
}

/* Keeps the full count but at most the first four ids: with 6 participants, count is 6 and ids
   holds the first 4. */
static void OnDynamic(const int64_t* participants, size_t count, void* context) {
  size_t i;
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_Dynamic, context);
  if (e == NULL) return;
  e->count = count;
  for (i = 0; i < count && i < 4; i++) e->ids[i] = participants[i];
}

static void OnAudioLevel(int64_t participant, uint32_t level, bool speaking, void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_AudioLevel, context);
  if (e == NULL) return;
  e->participant = participant;
  e->level = level;
  e->flag = speaking;
}

static void OnStreamAdded(ZelkaPluginRendererHandle renderer, uint64_t stream, void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_StreamAdded, context);
  if (e == NULL) return;
  /* Stream ids share the field of the participant ids, hence the cast; casting back to uint64_t
     restores the id. */
  e->participant = (int64_t)stream;
  e->renderer = renderer;
}

static void OnStreamRemoved(ZelkaPluginRendererHandle renderer, uint64_t stream, void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_StreamRemoved, context);
  if (e == NULL) return;
  e->participant = (int64_t)stream;
  e->renderer = renderer;
}

/* Keeps the description and its reference; a full list gives the frame
 * back at once. */
static void OnFrame(ZelkaPluginRendererHandle renderer, uint64_t stream,
                    const ZelkaVirtualRendererPluginFrame* frame, void* context) {
  /* releaseFrame takes the address of the pointer and the description is const, so a local copy is
     passed. */
  JexSharedVoidPtr* reference = frame->frame;
  (void)renderer;
  (void)context;
  if (state.frameCount >= RELAYPLUGIN_MAX_FRAMES) {
    releaseFrame(NULL, &reference);
    return;
  }
  state.frames[state.frameCount] = *frame;
  state.frameStreams[state.frameCount] = stream;
  /* Read while the reference is held, so the width can still be checked after the frame went back. */
  state.frameWidths[state.frameCount] = ZelkaVideoFrameGetWidthNative(frame->frame);
  state.frameCount++;
}

static void OnCapabilities(ZelkaPluginRendererHandle renderer, uint64_t stream,
                           const ZelkaVirtualRendererPluginFeccCapabilities* capabilities,
                           void* context) {
  RelayPluginEvent* e = NextEvent(RELAYPLUGIN_Capabilities, context);
  if (e == NULL) return;
  e->participant = (int64_t)stream;
  e->renderer = renderer;
  e->flag = capabilities->panTilt;
  e->zoom = capabilities->zoom;
}

static ZelkaPluginInstance Register(const ZelkaPluginDescriptor* descriptor,
                                    const ZelkaPluginRegistrar* registrar,
                                    const char** errorText) {
  (void)descriptor;
  (void)errorText;
  /* Must come before the memset, which would wipe the record of the frames still held. On the
     first registration frameCount is 0, so releaseFrame is not called while it is still NULL. */
  RelayPluginReleaseFrames(); /* of an earlier registration */
  memset(&state, 0, sizeof state);
  state.participants = (const ZelkaParticipantInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_Participant);
  state.renderers = (const ZelkaVirtualRendererInterface*)registrar->getInterface(
      registrar->handle, ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER);
  /* The handle is freed once both tables are fetched; the tables stay in use until
     RelayPluginFinish releases them. */
  registrar->freeHandle(registrar->handle);
  if (state.renderers != NULL) releaseFrame = state.renderers->releaseFrame;
  return state.participants != NULL && state.renderers != NULL ? &instance : NULL;
}

/* Releases nothing itself: listeners, renderer and tables are left to RelayPluginFinish. */
static bool Unregister(ZelkaPluginInstance plugin) { return plugin == &instance; }

static const ZelkaPluginDescriptor descriptor = {"relay plug-in", Register, Unregister};

const ZelkaPluginDescriptor* RelayPluginDescriptor(void) { return &descriptor; }

bool RelayPluginListenParticipants(bool onlyAdded) {
  const ZelkaParticipantInterface* t = state.participants;
  if (onlyAdded)
    state.participantToken =
        t->registerParticipantListener(t->userData, &state, OnAdded, NULL, NULL, NULL, NULL);
  else
    state.participantToken = t->registerParticipantListener(t->userData, &state, OnAdded, OnRemoved,
                                                            OnLoudest, OnDynamic, OnAudioLevel);
  /* A token of 0 means not registered; RelayPluginFinish then skips the unregistering. */
  return state.participantToken != 0;
}

bool RelayPluginListenStreams(void) {
  const ZelkaVirtualRendererInterface* t = state.renderers;
  /* The listener is registered on a renderer, so that is built first. If the registration then
     gives 0, the renderer stays in the state for RelayPluginFinish to destruct. */
  state.renderer = t->constructRenderer(t->userData);
  if (state.renderer == NULL) return false;
  state.streamToken = t->registerStreamListener(state.renderer, &state, OnStreamAdded,
                                                OnStreamRemoved, OnFrame, OnCapabilities);
  return state.streamToken != 0;
}

/* Counts a frame as released when releaseFrame set the pointer to NULL. Such slots are skipped by
   later calls, the others are tried again. frameCount stays as it is, so slots are not reused
   before Register clears the state. */
int RelayPluginReleaseFrames(void) {
  int i, released = 0;
  for (i = 0; i < state.frameCount; i++) {
    JexSharedVoidPtr* reference = state.frames[i].frame;
    if (reference == NULL) continue;
    releaseFrame(NULL, &reference);
    if (reference == NULL) {
      state.frames[i].frame = NULL;
      released++;
    }
  }
  state.framesReleased += released;
  return released;
}

void RelayPluginFinish(void) {
  /* The stream listener goes before the renderer it is registered on, and the tables go last
     because the calls above run through them. */
  if (state.participantToken != 0)
    (void)state.participants->unregisterListener(state.participants->userData,
                                                 state.participantToken);
  if (state.streamToken != 0)
    (void)state.renderers->unregisterStreamListener(state.renderer, state.streamToken);
  if (state.renderer != NULL) state.renderers->destructRenderer(state.renderer);
  state.participants->release(state.participants->userData);
  state.renderers->release(state.renderers->userData);
  state.participants = NULL;
  state.renderers = NULL;
  state.participantToken = state.streamToken = 0;
  state.renderer = NULL;
}

/* The request record's size is part of the interface. */
typedef char RelayPluginRequestIs24Bytes[sizeof(ZelkaVirtualRendererPluginStreamRequest) == 24 ? 1
                                                                                             : -1];
