// What a video source does with the streams through which it is shown on a
// local renderer: it makes a stream per renderer, delivers its frames into
// it, places it, and reads the size, rate and state the layout asks of it.
// The local renderer owns the stream records and defines the functions
// (renderers/zelkalocalrenderer.h); a source holds a stream only through
// its handle and pointer, and calls them through the table below, which
// the renderers' module fills before the program starts.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKARENDERERSTREAMS_H
#define JEX_ZELKACLIENT_DEVICES_ZELKARENDERERSTREAMS_H

#include "jex/utils/jexvector.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"

#define ZELKA_LOCALRENDERERSTREAM_OFF 0
#define ZELKA_LOCALRENDERERSTREAM_ON 1
#define ZELKA_LOCALRENDERERSTREAM_AUTO 2

struct ZelkaLocalRenderer;
struct ZelkaLocalRendererStream;

// Called after every change of a stream's requested size, rate or state.
typedef void (*ZelkaLocalRendererStreamOnActivity)(const JexSharedVoidPtr* stream, void* data);

// Camera commands given through a stream (its tile, or the application
// through a virtual renderer).
typedef void (*ZelkaLocalRendererStreamOnCameraControl)(const JexSharedVoidPtr* stream, void* data,
                                                        const JexVector<JexCameraCommand>* commands);

// The sinks of a source (made by the renderer's stream makers).
struct ZelkaVirtualVideoSink;
struct ZelkaDevice;
struct ZelkaLocalVideoSourceStats;

// The local renderer's functions a source calls, each the renderer's
// function of the same name (ZelkaLocalRendererGetName is getName, and so
// on; zelkalocalrenderer.h says what each does).
struct ZelkaRendererStreamOps {
  const char* (*getName)(const ZelkaLocalRenderer* r);
  ZelkaLocalRenderer* (*get)(const JexSharedVoidPtr* handle, const char* api);
  JexSharedVoidPtr* (*streamConstruct)(JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer,
                                       const ZelkaRemoteParticipantLink* participant,
                                       const JexSharedVoidPtr* device, int32_t state,
                                       ZelkaLocalRendererStreamOnActivity onActivity, void* data,
                                       JexAllocator* allocator);
  bool (*addStream)(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream);
  bool (*removeStream)(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream);
  bool (*streamStop)(const JexSharedVoidPtr* stream);
  void (*streamDeliverFrame)(ZelkaLocalRendererStream* s, const JexVideoFrame* frame);
  int32_t (*streamsGetBestFormat)(const JexSharedVoidPtr* streams, JexSizeT count, uint32_t* width,
                                  uint32_t* height, int64_t* frameInterval);
  void (*streamSetStaticPosition)(ZelkaLocalRendererStream* s, uint32_t width, uint32_t height,
                                  int64_t frameInterval, int32_t state);
  bool (*setStreamPosition)(ZelkaLocalRendererStream* s, int32_t x, int32_t y, uint32_t width,
                            uint32_t height, int64_t frameInterval);
  void (*streamSetCameraControl)(const JexSharedVoidPtr* stream, bool show,
                                 ZelkaLocalRendererStreamOnCameraControl callback, void* data);
  bool (*streamIsOfRenderer)(const ZelkaLocalRendererStream* s, const ZelkaLocalRenderer* r);
  const JexString* (*streamGetLabel)(const ZelkaLocalRendererStream* s);
  ZelkaLocalRendererStream* (*sinkStream)(const ZelkaVirtualVideoSink* sink);
  bool (*placeSourceStream)(const ZelkaDevice* device, const JexSharedVoidPtr* renderer, int32_t x,
                            int32_t y, uint32_t width, uint32_t height, int64_t frameInterval);
  bool (*appendSinkStats)(const ZelkaVirtualVideoSink* localStreams,
                          const ZelkaVirtualVideoSink* remoteStreams,
                          ZelkaLocalVideoSourceStats* stats, JexAllocator* allocator);
};
// Set by the renderers' module (zelkalocalrenderer.cpp) before the program
// starts; the renderer's own table from then on.
void ZelkaRendererStreamSetOps_(const ZelkaRendererStreamOps* ops);
const ZelkaRendererStreamOps* ZelkaRendererStreams_(void);

#endif
