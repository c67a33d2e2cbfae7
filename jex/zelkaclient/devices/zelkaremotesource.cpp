/*
 * Walks a caller-owned list of stream handles under the caller's lock and passes the work on to
 * the renderer function table. Removing, placing, delivering and stopping first secure their own
 * references inside the lock and make the main renderer call after leaving it, so a handle erased
 * meanwhile by another thread stays alive. Setting the static position instead calls out with the
 * lock held. Reading the reception applies the same copy-then-call order to a source link and its
 * state lock.
 */
#include "jex/zelkaclient/devices/zelkaremotesource.h"

#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"

// The helpers are named after the file: this source shares a translation
// unit with the library's others.
namespace zelkaremotesource {

// Holds a lock for the enclosing block, early exits included. Copying is deleted because a second
// destructor would leave the lock twice.
struct StreamsHold {
  explicit StreamsHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~StreamsHold() { JexCriticalSectionLeave(l); }
  StreamsHold(const StreamsHold&) = delete;
  StreamsHold& operator=(const StreamsHold&) = delete;
  JexCriticalSection* l;
};

// Runs with the list lock held, since p points into the list.
bool IsOf(const JexSharedVoidPtr* p, ZelkaLocalRenderer* r) {
  return ZelkaRendererStreams_()->streamIsOfRenderer(
      static_cast<ZelkaLocalRendererStream*>(p->object), r);
}

const char* RendererName(const ZelkaLocalRenderer* r) {
  return r != nullptr ? ZelkaRendererStreams_()->getName(r) : "";
}

}  // namespace zelkaremotesource

void ZelkaRemoteSourceStreamsDropRefused(const ZelkaRemoteSourceStreams* s,
                                         JexSharedVoidPtr* stream) {
  {
    // The lock ends with this block, so the caller's reference, possibly the last one, is released
    // outside it.
    zelkaremotesource::StreamsHold hold(s->lock);
    for (JexSharedVoidPtr* p = s->streams->begin; p != s->streams->end; ++p) {
      if (p->object == stream->object) {
        zelkaapi::HandleVector::Erase(s->streams, p);
        break;
      }
    }
  }
  JexSharedVoidPtrDestruct(stream);
  // Leaves a valid empty handle, so the caller can still test or destruct it.
  JexSharedVoidPtrConstructDefault(stream);
}

bool ZelkaRemoteSourceStreamsRemove(const ZelkaRemoteSourceStreams* s, ZelkaLocalRenderer* r,
                                    const ZelkaRemoteSourceStreamsLog* log, const char* arrow) {
  JexSharedVoidPtr removed;
  JexSharedVoidPtrConstructDefault(&removed);
  bool empty;
  {
    zelkaremotesource::StreamsHold hold(s->lock);
    for (JexSharedVoidPtr* p = s->streams->begin; p != s->streams->end; ++p) {
      if (zelkaremotesource::IsOf(p, r)) {
        JEX_LOG_INFO(log->category, "%s %s %s %s", log->kind, log->name, arrow,
                     zelkaremotesource::RendererName(r));
        // The reference is taken before Erase drops the list's own; p is not used after the erase,
        // hence the break.
        JexSharedVoidPtrAssign(&removed, p);
        zelkaapi::HandleVector::Erase(s->streams, p);
        break;
      }
    }
    // Read in the same locked section as the erase, so the answer fits this removal. It is also
    // true when the renderer had no stream and the list was already empty.
    empty = JexVectorIsEmpty(s->streams);
  }
  if (!JexSharedPtrIsNull(&removed)) {
    ZelkaRendererStreams_()->removeStream(r, &removed);
    JexSharedVoidPtrDestruct(&removed);
  }
  return empty;
}

bool ZelkaRemoteSourceStreamsSetPosition(const ZelkaRemoteSourceStreams* s, ZelkaLocalRenderer* r,
                                         const ZelkaRemoteSourceStreamsLog* log,
                                         const char* missingPrefix, int32_t x, int32_t y,
                                         uint32_t width, uint32_t height, int64_t frameInterval) {
  JexSharedVoidPtr found;
  JexSharedVoidPtrConstructDefault(&found);
  {
    zelkaremotesource::StreamsHold hold(s->lock);
    // There is no break: if several streams match, the last one is placed.
    for (JexSharedVoidPtr* p = s->streams->begin; p != s->streams->end; ++p)
      if (zelkaremotesource::IsOf(p, r)) JexSharedVoidPtrAssign(&found, p);
  }
  const char* rendererName = zelkaremotesource::RendererName(r);
  if (JexSharedPtrIsNull(&found)) {
    JEX_LOG_WARNING(log->category, "Unable to find stream for %s%s > %s", missingPrefix, log->name,
                    rendererName);
    return false;
  }
  JEX_LOG_INFO(log->category, "%s %s > %s", log->kind, log->name, rendererName);
  const bool ok = ZelkaRendererStreams_()->setStreamPosition(
      static_cast<ZelkaLocalRendererStream*>(found.object), x, y, width, height, frameInterval);
  JexSharedVoidPtrDestruct(&found);
  return ok;
}

void ZelkaRemoteSourceStreamsDeliverFrame(const ZelkaRemoteSourceStreams* s,
                                          const JexSharedPtr* frame) {
  JexVector<JexSharedVoidPtr> streams;
  zelkaapi::VectorConstructDefault(&streams, s->allocator);
  {
    zelkaremotesource::StreamsHold hold(s->lock);
    zelkaapi::HandleVector::InsertRange(&streams, nullptr, s->streams->begin, s->streams->end);
  }
  for (JexSharedVoidPtr* p = streams.begin; p != streams.end; ++p)
    ZelkaRendererStreams_()->streamDeliverFrame(static_cast<ZelkaLocalRendererStream*>(p->object),
                                                frame);
  zelkaapi::HandleVector::Destruct(&streams);
}

void ZelkaRemoteSourceStreamsStopAll(const ZelkaRemoteSourceStreams* s) {
  JexVector<JexSharedVoidPtr> streams;
  zelkaapi::VectorConstructDefault(&streams, s->allocator);
  {
    // Exchanges the two vectors, so the handles change owner without being copied one by one. The
    // local vector uses the same allocator because it later frees the storage taken from the list.
    zelkaremotesource::StreamsHold hold(s->lock);
    const JexVector<JexSharedVoidPtr> held = *s->streams;
    *s->streams = streams;
    streams = held;
  }
  for (JexSharedVoidPtr* p = streams.begin; p != streams.end; ++p)
    ZelkaRendererStreams_()->streamStop(p);
  zelkaapi::HandleVector::Destruct(&streams);
}

void ZelkaRemoteSourceStreamsSetStaticPosition(const ZelkaRemoteSourceStreams* s, uint32_t width,
                                               uint32_t height, uint32_t frameRate, int32_t state) {
  // The lock stays held across the renderer calls, so they must not change this list while p walks
  // it.
  zelkaremotesource::StreamsHold hold(s->lock);
  for (JexSharedVoidPtr* p = s->streams->begin; p != s->streams->end; ++p) {
    // The rate becomes nanoseconds per frame: 30 gives 33333333. Rate 0 passes 0 and avoids
    // dividing by zero.
    ZelkaRendererStreams_()->streamSetStaticPosition(
        static_cast<ZelkaLocalRendererStream*>(p->object), width, height,
        frameRate != 0 ? 1000000000 / frameRate : 0, state);
  }
}

// The result of the read is dropped, so callers should initialise figures beforehand.
void ZelkaRemoteSourceLinkReadReceiveStats(JexCriticalSection* stateLock,
                                           const ZelkaRemoteSourceLink* link,
                                           ZelkaRemoteSourceReceiveStats* figures) {
  ZelkaRemoteSourceLink held;
  {
    zelkaremotesource::StreamsHold hold(stateLock);
    // The own reference keeps the source alive if the link is dropped during the read.
    JexSharedVoidPtrConstructCopy(&held.source, &link->source);
    held.operations = link->operations;
  }
  (void)ZelkaRemoteSourceLinkGetReceiveStats(&held, figures);
  JexSharedVoidPtrDestruct(&held.source);
}
