// The local renderer and its streams. This unit holds the renderer's
// virtual form: no window, scene or tiles; every change of the picture is
// handed to the application's hooks. Every local and remote video source
// shown in a renderer is one ZelkaLocalRendererStream, which carries the
// source's frames to the renderer and keeps the size, rate and state the
// layout asks of the source.
//
// States of a stream: 0 OFF, 1 ON (static placement), 2 AUTO (the room's
// dynamic selection). A source combines its streams' wishes
// (ZelkaLocalRendererStreamsGetBestFormat) whenever the activity callback
// says one changed.
//
// Threads: the hooks run on the caller's thread (the application's, the
// room's, or the source's delivery thread for frames) without the
// renderer's locks. sceneLock guards paused and stopped; participantsLock
// the pin state. Flags read across threads are atomics.
#ifndef JEX_ZELKACLIENT_ZELKALOCALRENDERER_H
#define JEX_ZELKACLIENT_ZELKALOCALRENDERER_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/zelkaapi.h"
#include "jex/zelkaclient/zelkaremotesource.h"
#include "zelkaapi_mediacallbacks.h"

#define ZELKA_LOCALRENDERERSTREAM_OFF 0
#define ZELKA_LOCALRENDERERSTREAM_ON 1
#define ZELKA_LOCALRENDERERSTREAM_AUTO 2

struct ZelkaLocalRendererVirtualHooks {
  ZelkaLocalRendererOnReserved onReserved1;
  ZelkaLocalRendererOnReserved onReserved2;
  ZelkaLocalRendererOnSetPosition onSetPosition;
  ZelkaLocalRendererOnLoudestParticipant onLoudestParticipant;
  ZelkaLocalRendererOnSelectedParticipants onSelectedParticipants;
  ZelkaLocalRendererOnAddParticipant onAddParticipant;
  ZelkaLocalRendererOnRemoveParticipant onRemoveParticipant;
  ZelkaLocalRendererOnAddStream onAddStream;
  ZelkaLocalRendererOnRemoveStream onRemoveStream;
  ZelkaLocalRendererOnFrame onFrame;
  ZelkaLocalRendererOnLabel onLabel;
  ZelkaLocalRendererOnAudioLevel onAudioLevel;
  ZelkaLocalRendererOnCameraControl onCameraControl;
};

// The room whose dynamic sources a renderer shows: its slots ("SLOT:<n>")
// are shown with a size and rate, or hidden.
struct ZelkaLocalRendererDynamicRoomOperations {
  // Drops the slot's source request, then its selection.
  void (*hideSlot)(void* room, uint32_t slot);
  // Shows the slot's selected participant at the size and rate.
  void (*showSlot)(void* room, uint32_t slot, uint32_t width, uint32_t height,
                   int64_t frameInterval);
  // Shows the slot's selected participant without a size.
  void (*showSelected)(void* room, uint32_t slot);
  void (*updateGenerationStats)(void* room, uint32_t slot, bool show);
  // The client engine's resource manager re-divides the room's resources.
  void (*refreshResources)(void* room);
};

struct ZelkaLocalRenderer {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString id, name;
  std::atomic<bool> selected;
  JexCriticalSection sceneLock;  // guards paused and stopped
  std::atomic<bool> paused;
  bool stopped;
  uint32_t maxRemoteVideos;
  std::atomic<uint64_t> width, height;
  JexCriticalSection participantsLock;  // guards the pin state
  bool isVirtual;
  void* hookContext;
  ZelkaLocalRendererVirtualHooks hooks;
  std::atomic<ZelkaLocalRendererOnPip> pipListener;
  bool remoteWindowSharePinMode;
  bool pinned;
  JexSharedVoidPtr pinnedStream;
  bool showAudioTiles;
  bool previewMirroring;
  bool multiScreen;  // tiles run at 60 fps
  JexCriticalSection roomLock;  // guards dynamicRoom
  JexWeakVoidPtr dynamicRoom;
  const ZelkaLocalRendererDynamicRoomOperations* roomOperations;
};

// What the tiles decide after a layout change.
struct ZelkaLocalRendererStaticEntry {
  const JexSharedVoidPtr* stream;  // the ZelkaLocalRendererStream shown
  int32_t state;                   // 1 ON, 2 AUTO, other OFF
  bool hasSize;
  uint32_t width, height;
};
struct ZelkaLocalRendererDynamicEntry {
  uint32_t slot;
  bool show;
  bool hasParameters;
  uint32_t width, height;
};

// Called after every change of a stream's requested size, rate or state.
typedef void (*ZelkaLocalRendererStreamOnActivity)(const JexSharedVoidPtr* stream, void* data);

struct ZelkaLocalRendererStream {
  ZelkaApiObject head;
  JexAllocator* allocator;
  ZelkaRemoteParticipantLink participant;  // empty for a local source
  bool hasParticipant;
  JexSharedVoidPtr device;                 // the source's ZelkaDevice handle
  ZelkaLocalRendererStreamOnActivity onActivity;
  void* activityData;
  JexString label;  // "<participant> - <device>" or "LOCAL - <device>"
  std::atomic<uint64_t> width, height;
  std::atomic<int64_t> frameInterval;  // INT64_MAX: none
  std::atomic<int32_t> state;
  JexSharedVoidPtr renderer;
  std::atomic<uint64_t> token;  // from onAddStream
  std::atomic<bool> isVirtual;  // added to a virtual renderer
};

// The virtual renderer; null (handle empty) on failure.
JexSharedVoidPtr* ZelkaLocalRendererConstructVirtual(JexSharedVoidPtr* handle, const char* id,
                                                     const char* name,
                                                     const ZelkaLocalRendererVirtualHooks* hooks,
                                                     void* hookContext, const char* fontPath,
                                                     JexAllocator* allocator);

void ZelkaLocalRendererPause(ZelkaLocalRenderer* r);
void ZelkaLocalRendererResume(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererIsPaused(const ZelkaLocalRenderer* r);
bool ZelkaLocalRendererSetPosition(ZelkaLocalRenderer* r, int32_t x, int32_t y, uint32_t width,
                                   uint32_t height);
void ZelkaLocalRendererShow(ZelkaLocalRenderer* r);
bool ZelkaLocalRendererCheckIfViewId(ZelkaLocalRenderer* r, const char* viewId);
bool ZelkaLocalRendererRegisterPipEventListener(ZelkaLocalRenderer* r,
                                                ZelkaLocalRendererOnPip listener);
bool ZelkaLocalRendererUnregisterPipEventListener(ZelkaLocalRenderer* r);
void ZelkaLocalRendererSetSelected(ZelkaLocalRenderer* r, bool selected);
bool ZelkaLocalRendererIsVirtual(const ZelkaLocalRenderer* r);
float ZelkaLocalRendererGetPixelScale(const ZelkaLocalRenderer* r);

// The conference UI's six process-wide animation durations (ms): as loaded
// (1000, 1000, 500, 500, 1000, 3000) times the last percentage set, at most
// 100. Setting 50 twice leaves half, not a quarter. Refused (false) for a
// virtual renderer.
bool ZelkaLocalRendererSetAnimationSpeed(ZelkaLocalRenderer* r, uint32_t percent);
uint32_t ZelkaLocalRendererGetAnimationDuration(int index);
// The same for the whole process, as every window renderer's construct
// applies it.
void ZelkaLocalRendererApplyAnimationSpeed_(uint32_t percent);

// Participants and room events.
void* ZelkaLocalRendererAddParticipant(ZelkaLocalRenderer* r,
                                       const ZelkaRemoteParticipantLink* participant);
void ZelkaLocalRendererRemoveParticipant(ZelkaLocalRenderer* r, const char* participantId);
bool ZelkaLocalRendererSetAudioLevel(ZelkaLocalRenderer* r, const char* participantId,
                                     int32_t level, bool flag);
void ZelkaLocalRendererSelectedParticipantsChanged(ZelkaLocalRenderer* r,
                                                   const JexSharedVoidPtr* participants,
                                                   JexSizeT count, uint32_t value);
void ZelkaLocalRendererLoudestParticipantChanged(ZelkaLocalRenderer* r,
                                                 const JexSharedVoidPtr* participant, bool value);
bool ZelkaLocalRendererPinParticipant(ZelkaLocalRenderer* r, const JexSharedVoidPtr* participant,
                                      bool pin);
bool ZelkaLocalRendererSetRemoteWindowSharePinMode(ZelkaLocalRenderer* r, bool pin);

// Streams.
JexSharedVoidPtr* ZelkaLocalRendererStreamConstruct(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer,
    const ZelkaRemoteParticipantLink* participant, const JexSharedVoidPtr* device, int32_t state,
    ZelkaLocalRendererStreamOnActivity onActivity, void* data, JexAllocator* allocator);
// Shows the stream: a bot's stream is accepted and not shown.
bool ZelkaLocalRendererAddStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream);
bool ZelkaLocalRendererRemoveStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream);
bool ZelkaLocalRendererStreamStop(const JexSharedVoidPtr* stream);
// Hands a frame to the renderer; dropped while the stream is not active.
void ZelkaLocalRendererStreamDeliverFrame(ZelkaLocalRendererStream* s, const JexVideoFrame* frame);
bool ZelkaLocalRendererStreamIsActive(const ZelkaLocalRendererStream* s);
bool ZelkaLocalRendererHasActiveStream(const JexSharedVoidPtr* streams, JexSizeT count);
// Over the streams not OFF: the largest width, then height, then the
// shortest interval into the three outputs; 1 when any such stream is ON,
// else the state of the last one, 0 when none.
int32_t ZelkaLocalRendererStreamsGetBestFormat(const JexSharedVoidPtr* streams, JexSizeT count,
                                               uint32_t* width, uint32_t* height,
                                               int64_t* frameInterval);
// The room whose dynamic slots the renderer shows (null: none).
bool ZelkaLocalRendererSetDynamicRoom(ZelkaLocalRenderer* r, const JexSharedVoidPtr* room,
                                      const ZelkaLocalRendererDynamicRoomOperations* operations);
// The tiles' layout decisions: each static entry reaches its stream, each
// dynamic entry the room.
void ZelkaLocalRendererOnSinkConfigChanged_(ZelkaLocalRenderer* r,
                                            const ZelkaLocalRendererStaticEntry* statics,
                                            JexSizeT staticCount,
                                            const ZelkaLocalRendererDynamicEntry* dynamics,
                                            JexSizeT dynamicCount);
// A stream's new size, rate and state; the source hears of it unless only
// the interval changed.
void ZelkaLocalRendererImplProcessStaticChange(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s,
                                               uint32_t width, uint32_t height,
                                               int64_t frameInterval, int32_t state);
void ZelkaLocalRendererImplProcessDynamicChange(ZelkaLocalRenderer* r, uint32_t slot,
                                                uint32_t width, uint32_t height,
                                                int64_t frameInterval, bool show);
// The virtual renderer's own placements.
bool ZelkaLocalRendererSetDynamicGenerationPosition(ZelkaLocalRenderer* r, uint32_t slot, int32_t x,
                                                    int32_t y, uint32_t width, uint32_t height,
                                                    int64_t frameInterval);
bool ZelkaLocalRendererSetGenerationParameters(ZelkaLocalRenderer* r, uint32_t width,
                                               uint32_t height, uint32_t frameRate,
                                               uint32_t slot);
bool ZelkaLocalRendererSetStreamParameters(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s,
                                           uint32_t width, uint32_t height, uint32_t frameRate,
                                           int32_t state);
// Stores the four values (interval 0 is 30 fps) without calling anyone.
void ZelkaLocalRendererStreamSetStaticPosition(ZelkaLocalRendererStream* s, uint32_t width,
                                               uint32_t height, int64_t frameInterval,
                                               int32_t state);
// The application's placement of a stream of a virtual renderer: ON when
// width, height and interval are all set, else OFF. Only the size or the
// state changing reaches the source; an interval change alone is stored and
// not announced. False (logged) for a stream of a window renderer.
bool ZelkaLocalRendererSetStreamPosition(ZelkaLocalRendererStream* s, int32_t x, int32_t y,
                                         uint32_t width, uint32_t height, int64_t frameInterval);
bool ZelkaLocalRendererStreamSetLabel(ZelkaLocalRendererStream* s, const char* label,
                                      bool override);
uint64_t ZelkaLocalRendererStreamGetWidth(const ZelkaLocalRendererStream* s);
uint64_t ZelkaLocalRendererStreamGetHeight(const ZelkaLocalRendererStream* s);
int64_t ZelkaLocalRendererStreamGetFrameInterval(const ZelkaLocalRendererStream* s);
bool ZelkaLocalRendererStreamIsOfRenderer(const ZelkaLocalRendererStream* s,
                                          const ZelkaLocalRenderer* r);

#endif
