// Test driver of the video codec plug-ins: a sender that records the RTP
// payloads its encoder delivers (and numbers them as an RTP stream would)
// and a receiver that records the frames, FIRs and NACKs its decoder
// hands over, both plugged in through the owner operations the client
// engine's senders and receivers serve; helpers for codecs, frames and
// packets.
#ifndef TESTS_VIDEOPLUGINS_VIDEOPLUGINHARNESS_H
#define TESTS_VIDEOPLUGINS_VIDEOPLUGINHARNESS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframeproperties.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace videoplugintest {

struct Codec {
  JexSharedPtr handle;
  explicit Codec(const char* name = "VP8", uint32_t rate = 90000) {
    JexMediaCodecConstruct(&handle, JEX_MEDIATYPE_Video, name, JexAllocatorGetDefault());
    JexMediaCodecGet(&handle)->clockRate = rate;
  }
  ~Codec() { JexSharedPtrDestruct(&handle); }
};

// One payload an encoder delivered, with the RTP fields a sender gives it.
struct Sent {
  std::vector<uint8_t> payload;
  uint16_t seq;
  uint32_t timestamp;
  bool marker;
  uint32_t runnel;
  bool intra;
  uint8_t spatialLayers = 0, temporalLayers = 0;  // as the encoder named them
  bool cache = false;  // the encoder asked for it to go into the send history
};

struct FakeSender {
  JexClientSender base;
  std::vector<Sent> sent;
  uint16_t nextSeq = 1000;
  uint32_t timestamp = 12345;
  std::vector<JexCodecStreamStats> measured;  // per runnel; none: nothing measured

  static uint32_t Send_(JexClientSender* s, const JexDataBuffer* payload, JexEncodedFrameInfo* info,
                        bool, uint32_t runnel) {
    auto* self = reinterpret_cast<FakeSender*>(s);
    self->timestamp += info->timestampIncrement;
    self->sent.push_back({std::vector<uint8_t>(payload->data, payload->data + payload->length),
                          self->nextSeq++, self->timestamp, info->marker != 0, runnel,
                          info->intra != 0, info->spatialLayers, info->temporalLayers,
                          info->cache != 0});
    return (uint32_t)payload->length;
  }
  static uint8_t PayloadType_(JexClientSender*, const JexSharedPtr*) { return 96; }
  static bool RunnelStats_(JexClientSender* s, uint32_t runnel, JexCodecStreamStats* out) {
    auto* self = reinterpret_cast<FakeSender*>(s);
    if (runnel >= self->measured.size()) return false;
    *out = self->measured[runnel];
    return true;
  }
  FakeSender() {
    static const JexClientSenderOps ops = {
        .sendEncodedFrame = Send_, .getPayloadType = PayloadType_, .getRunnelStats = RunnelStats_};
    memset((void*)&base, 0, sizeof base);  // zeroed whole, its atomic flag too
    base.ops = &ops;
  }
};
// The library casts the owner record to the fake: it must come first. The
// fake holds standard containers, so offsetof is only conditionally
// supported for it; GCC gives the right answer and says so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(FakeSender, base) == 0, "the owner record comes first");
#pragma GCC diagnostic pop

struct Shown {
  uint32_t width;
  uint32_t height;
  uint8_t firstLuma;
  std::string mime;
  std::vector<uint8_t> luma;  // visible rows, packed
  // The frame's spatial layer figures (0 when it carries none).
  JexSizeT activeSpatialLayers = 0, maxSpatialLayers = 0;
  // The layers the decoder named to its receiver after showing it.
  uint32_t decodedSpatial = 0, decodedTemporal = 0;
  int64_t at = 0;       // ns, the clock when the receiver got it
  int64_t elapsed = 0;  // ns, its media time
};

// The first width x height luma samples of frame, rows packed.
inline std::vector<uint8_t> Luma(const JexSharedPtr* frame, uint32_t width, uint32_t height) {
  const JexVideoPlane* y = JexVideoFrameGetPlane(frame, 0);
  std::vector<uint8_t> luma;
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* p = y->buffer + y->offset + row * y->pitch;
    luma.insert(luma.end(), p, p + width);
  }
  return luma;
}

struct FakeReceiver {
  JexClientReceiver base;
  std::vector<Shown> frames;
  std::vector<uint16_t> nacks;
  std::vector<uint16_t> clearedNacks;
  uint32_t firs = 0;  // sendFir calls
  uint32_t clearedFirs = 0;
  // Key-frame requests as the client's receiver makes them: one stands
  // from a sendFir until a key frame starts arriving (clearFir), and its
  // repeats are the RTCP session's, paced by the round trip.
  uint32_t firRequests = 0;
  bool firStanding = false;
  uint32_t notDisplayed = 0;
  uint32_t layerReports = 0;  // setDecodedLayers calls
  JexThreadPool* decodePool = nullptr;  // offered to the decoders when set
  bool hold = false;                    // keep every frame shown, as an application may
  std::vector<JexSharedPtr> held;
  bool hasMeasured = false;             // whether measured is offered
  JexCodecStreamStats measured = {};
  int64_t roundTrip = INT64_MAX;  // offered with jitter when set
  int64_t jitter = 0;
  // Offered to the decoders' wake-ups when set (a driven manager the test
  // runs on its clock).
  JexTimerManager* timerManager = nullptr;
  bool takesNacks = true;  // whether the sender takes requests for lost packets
  int64_t pathRoundTrip = INT64_MAX;  // the round trip to the next hop, offered when set
  // With the test clock running, each frame shown moves it on by this
  // (ns), as showing a frame takes time.
  int64_t showTime = 0;
  // Called as each frame arrives, before it is recorded (a listener that
  // takes its time, say).
  std::function<void()> onShow;

  static void Audio_(JexClientReceiver*, JexSharedPtr*) {}
  static void Count_(JexClientReceiver*, uint32_t) {}
  static int64_t WallClock_(JexClientReceiver*, uint32_t) { return INT64_MAX; }
  static uint32_t Rate_(JexClientReceiver*) { return 1000000; }
  static void Fir_(JexClientReceiver* r) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    ++self->firs;
    if (!self->firStanding) ++self->firRequests;
    self->firStanding = true;
  }
  static void ClearFir_(JexClientReceiver* r) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    ++self->clearedFirs;
    self->firStanding = false;
  }
  static void Nack_(JexClientReceiver* r, uint16_t s) {
    reinterpret_cast<FakeReceiver*>(r)->nacks.push_back(s);
  }
  static void ClearNack_(JexClientReceiver* r, uint16_t s) {
    reinterpret_cast<FakeReceiver*>(r)->clearedNacks.push_back(s);
  }
  static void Video_(JexClientReceiver* r, JexSharedPtr* frame) {
    if (reinterpret_cast<FakeReceiver*>(r)->onShow) reinterpret_cast<FakeReceiver*>(r)->onShow();
    Shown got;
    got.width = (uint32_t)JexVideoFrameGetWidth(frame);
    got.height = (uint32_t)JexVideoFrameGetHeight(frame);
    const JexVideoPlane* y = JexVideoFrameGetPlane(frame, 0);
    got.firstLuma = y->buffer[y->offset];
    got.luma = Luma(frame, got.width, got.height);
    JexString mime;
    JexStringConstructCStr(&mime, "", JexAllocatorGetDefault());
    if (JexMediaFrameGetCodecMimeType(frame, &mime)) got.mime = JexStringGetCStr(&mime);
    JexStringDestruct(&mime);
    (void)JexVideoFrameGetSpatialLayerInfo(frame, &got.activeSpatialLayers, &got.maxSpatialLayers,
                                           nullptr);
    got.at = JexTimeGetCurrentMonotonicTime();
    got.elapsed = JexMediaFrameGetElapsedTime(frame);
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    self->frames.push_back(std::move(got));
    if (self->showTime > 0) JexTimeTestClockSet(JexTimeGetCurrentMonotonicTime() + self->showTime);
    if (self->hold) {
      JexSharedPtr copy;
      JexVideoFrameConstructCopy(&copy, frame);
      self->held.push_back(copy);
    }
  }
  static void NotDisplayed_(JexClientReceiver* r, bool) {
    ++reinterpret_cast<FakeReceiver*>(r)->notDisplayed;
  }
  static void Layers_(JexClientReceiver* r, uint32_t spatial, uint32_t temporal) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    ++self->layerReports;
    if (self->frames.empty()) return;
    self->frames.back().decodedSpatial = spatial;
    self->frames.back().decodedTemporal = temporal;
  }
  static JexThreadPool* Pool_(JexClientReceiver* r) {
    return reinterpret_cast<FakeReceiver*>(r)->decodePool;
  }
  static bool StreamStats_(JexClientReceiver* r, JexCodecStreamStats* out) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    *out = self->measured;
    return self->hasMeasured;
  }
  static JexTimerManager* Timers_(JexClientReceiver* r) {
    return reinterpret_cast<FakeReceiver*>(r)->timerManager;
  }
  static bool TakesNacks_(JexClientReceiver* r) {
    return reinterpret_cast<FakeReceiver*>(r)->takesNacks;
  }
  static int64_t PathRoundTrip_(JexClientReceiver* r) {
    return reinterpret_cast<FakeReceiver*>(r)->pathRoundTrip;
  }
  static bool RoundTrip_(JexClientReceiver* r, int64_t* roundTrip, int64_t* jitter) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    if (self->roundTrip == INT64_MAX) return false;
    *roundTrip = self->roundTrip;
    *jitter = self->jitter;
    return true;
  }
  FakeReceiver() {
    static const JexDecoderHost ops = {.deliverAudioFrame = Audio_,
                                       .addLostPackets = Count_,
                                       .addConcealedPackets = Count_,
                                       .getWallClockTime = WallClock_,
                                       .getReceiveBitRate = Rate_,
                                       .sendFir = Fir_,
                                       .clearFir = ClearFir_,
                                       .sendNack = Nack_,
                                       .clearNack = ClearNack_,
                                       .processVideoFrame = Video_,
                                       .addFrameNotDisplayed = NotDisplayed_,
                                       .getDecodePool = Pool_,
                                       .getStreamStats = StreamStats_,
                                       .setDecodedLayers = Layers_,
                                       .getRoundTrip = RoundTrip_,
                                       .getTimerManager = Timers_,
                                       .canAskForPackets = TakesNacks_,
                                       .getPathRoundTrip = PathRoundTrip_};
    memset(&base, 0, sizeof base);
    base.ops = &ops;
    base.ssrc = 0x1234;
  }
  ~FakeReceiver() { ReleaseHeld(); }
  // Each held frame still reads as it was shown; then all are let go.
  void ExpectHeldAsShownAndRelease() {
    for (size_t p = 0; p < held.size() && p < frames.size(); ++p)
      EXPECT_EQ(Luma(&held[p], frames[p].width, frames[p].height), frames[p].luma) << p;
    ReleaseHeld();
  }
  void ReleaseHeld() {
    for (JexSharedPtr& f : held) JexVideoFrameDestruct(&f);
    held.clear();
  }
};
// As for the sender.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(FakeReceiver, base) == 0, "the owner record comes first");
#pragma GCC diagnostic pop

// An I420 frame whose picture moves with index: a gradient and a square.
// The gradient's row y is its first row shifted by y, so the rows are
// copied from one ramp and the square set over them: the test code is
// unoptimised, and a loop over every sample took a few per cent of the
// encoders' suites.
inline JexVideoFrame Picture(uint32_t width, uint32_t height, uint32_t index, int64_t elapsed) {
  std::vector<uint8_t> bytes(width * height * 3 / 2);
  std::vector<uint8_t> ramp(width + height);
  uint8_t* r = ramp.data();
  for (uint32_t k = 0; k < width + height; ++k) r[k] = (uint8_t)(16 + k % 200);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bytes.data() + (size_t)y * width;
    memcpy(row, r + y, width);
    if (width > 0 && y >= 40 && y < 72) {
      const uint32_t left = index * 4 % width;
      memset(row + left, 235, std::min(left + 32, width) - left);
    }
  }
  memset(bytes.data() + width * height, 128, width * height / 2);
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, width, height, bytes.data(),
                                        bytes.size(), nullptr, JexAllocatorGetDefault(),
                                        JexAllocatorGetDefault());
  JexMediaFrameSetTimes(&f, elapsed, elapsed);
  return f;
}

// A received packet: its header and the payload map holding bytes.
struct Packet {
  JexRtpPacket header;
  JexRtpExtensionHeaderMap map;
  Packet(uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& bytes, bool marker,
         bool withPayload = true) {
    JexRtpPacketConstruct(&header, JexAllocatorGetDefault());
    header.sequenceNumber = sequence;
    header.timestamp = timestamp;
    header.marker = marker;
    header.payloadType = 96;
    JexMediaPayloadConstruct(&map, JexAllocatorGetDefault());
    if (withPayload) {
      JexMediaPayloadDescription d;
      JexMediaPayloadDescriptionConstructSized(&d, JEX_CODECPLUGIN_PAYLOAD_KEY, bytes.size(),
                                               JexAllocatorGetDefault());
      if (!bytes.empty()) memcpy(d.data.data, bytes.data(), bytes.size());
      d.data.length = bytes.size();
      JexMediaPayloadInsert(&map, JEX_CODECPLUGIN_PAYLOAD_KEY, &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
  }
  explicit Packet(const Sent& s) : Packet(s.seq, s.timestamp, s.payload, s.marker) {}
  ~Packet() {
    JexMediaPayloadDestruct(&map);
    JexRtpPacketDestruct(&header);
  }
};

// Hands a packet to a decoder and waits until its decode pool has handled
// it, so that what the receiver got can be looked at.
inline bool Decode(void* decoder, const Packet& p) {
  auto* record = (const JexDecoderRecord*)((JexCodecPlugInObject*)decoder)->record;
  JexCodecPlugInAcquire(decoder);
  bool ok = record->decode(decoder, &p.header, &p.map);
  JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)decoder);
  JexCodecPlugInRelease(decoder);
  return ok;
}

// Hands a frame to an encoder and waits until its encoder thread has
// handled it, so that what it delivered can be looked at.
inline bool Send(void* encoder, const JexVideoFrame& frame) {
  auto* record = (const JexEncoderRecord*)((JexCodecPlugInObject*)encoder)->record;
  JexCodecPlugInAcquire(encoder);
  bool ok = record->sendFrame(encoder, &frame);
  JexVideoEncoderPlugInWaitIdle((JexVideoEncoderPlugIn*)encoder);
  JexCodecPlugInRelease(encoder);
  return ok;
}

// A VP8 payload descriptor of the fields given, in front of body.
inline std::vector<uint8_t> Vp8Payload(bool start, uint8_t tid, uint8_t tl0, bool sync,
                                       const std::vector<uint8_t>& body, uint16_t pictureId = 1) {
  JexVp8PayloadDescriptor pd;
  memset(&pd, 0, sizeof pd);
  pd.start = start;
  pd.hasPictureId = 1;
  pd.longPictureId = 1;
  pd.pictureId = pictureId;
  pd.hasTl0PicIdx = 1;
  pd.tl0PicIdx = tl0;
  pd.hasTid = 1;
  pd.hasKeyIdx = 1;
  pd.tid = tid;
  pd.layerSync = sync;
  uint8_t header[JEX_VP8_PD_MAX_LENGTH];
  JexVp8BitWriter w;
  JexVp8BitWriterConstruct(&w, header, sizeof header);
  JexVp8PayloadDescriptorWrite(&pd, &w);
  std::vector<uint8_t> out(header, header + w.position / 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) { return JexTestReadBytes(path); }

// The RTP packets of an RFC 4571 stream.
inline std::vector<Sent> Unframe(const Bytes& bytes) {
  std::vector<Sent> out;
  for (size_t at = 0; at + 2 <= bytes.size();) {
    size_t n = (size_t)(bytes[at] << 8 | bytes[at + 1]);
    at += 2;
    if (n > bytes.size() - at || n < 12) {
      ADD_FAILURE() << "stream cut inside a packet";
      break;
    }
    const uint8_t* p = &bytes[at];
    size_t header = 12 + 4 * (p[0] & 15);
    if (p[0] & 0x10) header += 4 + 4 * (size_t)((p[header + 2] << 8) | p[header + 3]);
    Sent s;
    s.marker = p[1] & 0x80;
    s.seq = (uint16_t)((p[2] << 8) | p[3]);
    s.timestamp = (uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7];
    s.payload.assign(p + header, p + n);
    s.runnel = 0;
    s.intra = false;
    out.push_back(s);
    at += n;
  }
  return out;
}

// count I420 pictures of ffmpeg's testsrc2 at width x height and rate a
// second, drawn at drawnWidth x drawnHeight and scaled when those are
// given; empty when ffmpeg cannot be run.
inline std::vector<std::vector<uint8_t>> Testsrc2Pictures(uint32_t width, uint32_t height,
                                                          uint32_t rate, uint32_t count,
                                                          uint32_t drawnWidth = 0,
                                                          uint32_t drawnHeight = 0) {
  std::vector<std::vector<uint8_t>> pictures;
  if (drawnWidth == 0) drawnWidth = width;
  if (drawnHeight == 0) drawnHeight = height;
  char scale[64] = "";
  if (drawnWidth != width || drawnHeight != height)
    snprintf(scale, sizeof scale, "-vf scale=%u:%u ", width, height);
  char command[320];
  snprintf(command, sizeof command,
           "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=%ux%u:rate=%u %s-frames:v %u "
           "-pix_fmt yuv420p -f rawvideo - 2>/dev/null",
           drawnWidth, drawnHeight, rate, scale, count);
  FILE* in = popen(command, "r");
  if (in == nullptr) return pictures;
  std::vector<uint8_t> bytes((size_t)width * height * 3 / 2);
  while (pictures.size() < count && fread(bytes.data(), 1, bytes.size(), in) == bytes.size())
    pictures.push_back(bytes);
  pclose(in);
  return pictures;
}

// ffmpeg's testsrc2 at 640x360 (the demo's picture), count I420 pictures
// read once for the whole program; empty when ffmpeg cannot be run.
inline const std::vector<std::vector<uint8_t>>& Testsrc2At640x360(uint32_t count) {
  static std::vector<std::vector<uint8_t>> pictures;
  if (pictures.size() >= count) return pictures;
  pictures = Testsrc2Pictures(640, 360, 30, count);
  return pictures;
}

}  // namespace videoplugintest

#endif
