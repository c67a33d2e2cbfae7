// What the video benchmarks share: moving I420 pictures (a pattern that
// shifts every picture, so that encoders find motion and texture in each),
// a sender that keeps what an encoder plug-in delivers, and a thread's CPU
// time.
#ifndef BENCH_BENCHVIDEO_H
#define BENCH_BENCHVIDEO_H

#include <string.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "jex/client/jexclientsender.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace jexbench {

// `count` pictures of width x height; with a frame period (ns), picture i
// carries the capture time i x period, else no time.
inline std::vector<JexVideoFrame> MovingPictures(uint32_t width, uint32_t height, uint32_t count,
                                                 int64_t periodNs = 0) {
  std::vector<JexVideoFrame> out;
  std::vector<uint8_t> bytes(width * height * 3 / 2);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        bytes[y * width + x] = (uint8_t)(16 + ((x + 3 * i) ^ (y + i)) % 200);
    memset(bytes.data() + width * height, 128, width * height / 2);
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, width, height, bytes.data(),
                                          bytes.size(), nullptr, JexAllocatorGetDefault(),
                                          JexAllocatorGetDefault());
    if (periodNs != 0) JexMediaFrameSetTimes(&f, (int64_t)i * periodNs, 0);
    out.push_back(f);
  }
  return out;
}

// The calling thread's CPU time, ns.
inline int64_t ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// One payload an encoder plug-in delivered, numbered as RTP would number it.
struct Payload {
  std::vector<uint8_t> bytes;
  uint16_t seq;
  uint32_t timestamp;
  bool marker;
};

// The encoder plug-ins' sender: numbers each payload and keeps it in `keep`
// when set. The last payload of a picture stamps the CPU time of the thread
// that delivers it (the plug-in's encoding thread) in `threadCpu` (ns).
struct PayloadSink {
  JexClientSender base;
  std::vector<Payload>* keep = nullptr;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  std::atomic<int64_t> threadCpu{0};
  static uint32_t Send(JexClientSender* s, const JexDataBuffer* p, JexEncodedFrameInfo* info, bool,
                       uint32_t) {
    auto* self = (PayloadSink*)s;
    if (info->marker != 0) self->threadCpu.store(ThreadCpuNs());
    self->timestamp += info->timestampIncrement;
    if (self->keep != nullptr)
      self->keep->push_back({std::vector<uint8_t>(p->data, p->data + p->length), self->seq,
                             self->timestamp, info->marker != 0});
    ++self->seq;
    return (uint32_t)p->length;
  }
  static uint8_t Type(JexClientSender*, const JexSharedPtr*) { return 96; }
  PayloadSink() {
    static const JexClientSenderOps ops = {
        .sendEncodedFrame = Send,
        .getPayloadType = Type,
    };
    memset((void*)&base, 0, sizeof base);
    base.ops = &ops;
  }
};

}  // namespace jexbench

#endif
