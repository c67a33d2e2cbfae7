// What a video source does with the streams through which it is shown on a
// local renderer: it makes a stream per renderer, delivers its frames into
// it, places it, and reads the size, rate and state the layout asks of it.
// The local renderer defines these and owns the stream records; a source
// holds a stream only through its handle and pointer.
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

const char* ZelkaLocalRendererGetName(const ZelkaLocalRenderer* r);
// The local renderer behind a handle; null (logged under api) for a null or
// empty handle, another object's handle or one not constructed.
ZelkaLocalRenderer* ZelkaLocalRendererGet(const JexSharedVoidPtr* handle, const char* api);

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
// Over the streams not OFF: the largest width, then height, then the
// shortest interval into the three outputs; 1 when any such stream is ON,
// else the state of the last one, 0 when none.
int32_t ZelkaLocalRendererStreamsGetBestFormat(const JexSharedVoidPtr* streams, JexSizeT count,
                                               uint32_t* width, uint32_t* height,
                                               int64_t* frameInterval);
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
// Shows (or hides) the camera controls of the stream: a virtual renderer's
// onCameraControl hears the camera's capabilities (empty when hidden or not
// a camera); a tile allows or refuses its controls. The callback then hears
// the commands given through the stream.
void ZelkaLocalRendererStreamSetCameraControl(const JexSharedVoidPtr* stream, bool show,
                                              ZelkaLocalRendererStreamOnCameraControl callback,
                                              void* data);
bool ZelkaLocalRendererStreamIsOfRenderer(const ZelkaLocalRendererStream* s,
                                          const ZelkaLocalRenderer* r);
// The stream's label ("<participant> - <device>" or "LOCAL - <device>").
const JexString* ZelkaLocalRendererStreamGetLabel(const ZelkaLocalRendererStream* s);

// The sinks of a source (made by the renderer's stream makers).
struct ZelkaVirtualVideoSink;
// The local renderer stream behind a sink these makers made; null for any
// other sink.
ZelkaLocalRendererStream* ZelkaLocalRendererSinkStream_(const ZelkaVirtualVideoSink* sink);
// Places the stream a local camera's, monitor's or window share's device
// shows on the renderer (a virtual renderer's stream position); false when
// it shows none there or the renderer is not virtual.
struct ZelkaDevice;
bool ZelkaLocalRendererPlaceSourceStream_(const ZelkaDevice* device,
                                          const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
                                          uint32_t width, uint32_t height, int64_t frameInterval);
struct ZelkaLocalVideoSourceStats;
// Appends one entry per stream of a source's sink lists that has figures:
// local renderer streams these makers made to localRendererStreams, remote
// streams with a statistics operation to remoteRendererStreams. Under the
// source's lock of the lists; false when an entry cannot be appended.
bool ZelkaLocalRendererAppendSinkStats_(const ZelkaVirtualVideoSink* localStreams,
                                        const ZelkaVirtualVideoSink* remoteStreams,
                                        ZelkaLocalVideoSourceStats* stats,
                                        JexAllocator* allocator);

#endif
