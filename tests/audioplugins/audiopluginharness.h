// Test driver of the audio codec plug-ins: a sender that records what its
// encoders deliver and a receiver that records what its decoders hand
// over, both plugged into the plug-ins through the owner operations the
// client engine's senders and receivers serve; helpers to make codecs,
// frames and packets.
#ifndef TESTS_AUDIOPLUGINS_AUDIOPLUGINHARNESS_H
#define TESTS_AUDIOPLUGINS_AUDIOPLUGINHARNESS_H

#include <gtest/gtest.h>
#include <math.h>

#include <map>
#include <string>
#include <vector>

#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediatype.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"

namespace audioplugintest {

// One payload an encoder delivered.
struct Sent {
  std::vector<uint8_t> payload;
  uint32_t increment;
  uint8_t marker;
  int64_t captureTime;
  uint32_t layerPriority;
  size_t extensionRoom;
};

// A codec record; released by the destructor.
struct Codec {
  JexSharedPtr handle;
  Codec(const char* name, uint32_t rate, uint32_t channels) {
    JexMediaCodecConstruct(&handle, JEX_MEDIATYPE_Audio, name, JexAllocatorGetDefault());
    JexMediaCodecGet(&handle)->clockRate = rate;
    JexMediaCodecGet(&handle)->channels = channels;
  }
  // A "red" codec carrying binding twice.
  static Codec Red(const Codec& binding, int copies = 2) {
    Codec red("red", JexMediaCodecGet(&binding.handle)->clockRate,
              JexMediaCodecGet(&binding.handle)->channels);
    for (int i = 0; i < copies; ++i)
      JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&red.handle)->associatedCodecs,
                                     &binding.handle);
    return red;
  }
  Codec(const Codec& other) { JexSharedPtrConstructCopy(&handle, &other.handle); }
  ~Codec() { JexSharedPtrDestruct(&handle); }
};

struct FakeSender {
  JexClientSender base;
  JexCodecRegistry registry;
  std::vector<Sent> sent;
  std::map<std::string, uint8_t> payloadTypes;  // codec name -> payload type

  static uint32_t Send_(JexClientSender* s, const JexDataBuffer* payload,
                        JexEncodedFrameInfo* info, bool, uint32_t) {
    auto* self = reinterpret_cast<FakeSender*>(s);
    self->sent.push_back({std::vector<uint8_t>(payload->data, payload->data + payload->length),
                          info->timestampIncrement, info->marker, info->captureTime,
                          info->layerPriority, JexDataBufferGetRoom(&info->extension)});
    return (uint32_t)payload->length;
  }
  static uint8_t PayloadType_(JexClientSender* s, const JexSharedPtr* codec) {
    auto* self = reinterpret_cast<FakeSender*>(s);
    auto it = self->payloadTypes.find(JexStringGetCStr(&JexMediaCodecGet(codec)->name));
    return it == self->payloadTypes.end() ? 255 : it->second;
  }
  FakeSender() {
    static const JexClientSenderOps ops = {
        .sendEncodedFrame = Send_,
        .getPayloadType = PayloadType_,
    };
    base.ops = &ops;
    JexCodecRegistryConstruct(&registry, JexAllocatorGetDefault());
    base.registry = &registry;
    const JexAudioCodecDeclaration* declarations = nullptr;
    JexSizeT n = JexAudioCodecGetDefaultDeclarations(&declarations);
    JexAudioCodecRegisterDeclarations(&registry, declarations, n);
  }
  ~FakeSender() { JexCodecRegistryDestruct(&registry); }
};
// The library casts the owner record to the fake: it must come first. The
// fake holds standard containers, so offsetof is only conditionally
// supported for it; GCC gives the right answer and says so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(FakeSender, base) == 0, "the owner record comes first");
#pragma GCC diagnostic pop

// One frame a decoder handed over.
struct Received {
  std::vector<float> samples;  // converted from "in16" when needed
  uint32_t rate;
  uint32_t channels;
  JexMediaFormat format;
  int64_t elapsed;
  bool discontinuous;  // false when absent
  bool stretched;      // "syncStretch": audio added for the video's sake
  std::string mime;
};

struct FakeReceiver {
  JexClientReceiver base;
  JexCodecRegistry registry;
  JexString name;
  std::vector<Received> frames;
  uint32_t lost = 0;
  uint32_t concealed = 0;
  std::map<uint8_t, JexSharedPtr> codecs;  // payload type -> codec
  int64_t stretch = 0;  // ns of audio a decoder is asked to add after each packet

  static void Deliver_(JexClientReceiver* r, JexSharedPtr* frame) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    Received got;
    got.rate = JexAudioFrameGetSampleRate(frame);
    got.channels = JexAudioFrameGetNumChannels(frame);
    got.format = JexAudioFrameGetFormat(frame);
    uint64_t n = JexAudioFrameGetNumSamples(frame);
    if (got.format == JEX_AUDIO_FORMAT_FL32) {
      auto* p = (const float*)JexAudioFrameGetData(frame);
      got.samples.assign(p, p + n);
    } else {
      auto* p = (const int16_t*)JexAudioFrameGetData(frame);
      for (uint64_t i = 0; i < n; ++i) got.samples.push_back(p[i] / 32768.0f);
    }
    got.elapsed = JexMediaFrameGetElapsedTime(frame);
    bool d = false;
    got.discontinuous = JexAudioFrameGetDiscontinuityBit(frame, &d) && d;
    auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(frame);
    bool* stretched = JexPropertiesGetBool(&impl->media.properties, "syncStretch");
    got.stretched = stretched != nullptr && *stretched;
    JexString mime;
    JexStringConstructCStr(&mime, "", JexAllocatorGetDefault());
    if (JexMediaFrameGetCodecMimeType(frame, &mime)) got.mime = JexStringGetCStr(&mime);
    JexStringDestruct(&mime);
    self->frames.push_back(got);
  }
  static void Lost_(JexClientReceiver* r, uint32_t n) { reinterpret_cast<FakeReceiver*>(r)->lost += n; }
  static void Concealed_(JexClientReceiver* r, uint32_t n) {
    reinterpret_cast<FakeReceiver*>(r)->concealed += n;
  }
  static int64_t WallClock_(JexClientReceiver*, uint32_t) { return INT64_MAX; }
  static uint32_t Rate_(JexClientReceiver*) { return 64224; }
  static bool Find_(JexClientReceiver* r, uint8_t pt, JexSharedPtr* out) {
    auto* self = reinterpret_cast<FakeReceiver*>(r);
    auto it = self->codecs.find(pt);
    if (it == self->codecs.end()) return false;
    JexSharedPtrAssign(out, &it->second);
    return true;
  }
  static int64_t Stretch_(JexClientReceiver* r) { return reinterpret_cast<FakeReceiver*>(r)->stretch; }
  FakeReceiver() {
    static const JexDecoderHost ops = {.deliverAudioFrame = Deliver_,
                                       .addLostPackets = Lost_,
                                       .addConcealedPackets = Concealed_,
                                       .getWallClockTime = WallClock_,
                                       .getReceiveBitRate = Rate_,
                                       .findCodec = Find_,
                                       .getAudioStretch = Stretch_};
    memset(&base, 0, sizeof base);
    base.ops = &ops;
    JexCodecRegistryConstruct(&registry, JexAllocatorGetDefault());
    base.registry = &registry;
    JexStringConstructCStr(&name, "remote audio", JexAllocatorGetDefault());
    base.name = &name;
    const JexAudioCodecDeclaration* declarations = nullptr;
    JexSizeT n = JexAudioCodecGetDefaultDeclarations(&declarations);
    JexAudioCodecRegisterDeclarations(&registry, declarations, n);
  }
  void MapPayloadType(uint8_t pt, const Codec& codec) {
    JexSharedPtrConstructCopy(&codecs[pt], &codec.handle);
  }
  ~FakeReceiver() {
    for (auto& c : codecs) JexSharedPtrDestruct(&c.second);
    JexStringDestruct(&name);
    JexCodecRegistryDestruct(&registry);
  }
};
// As for the sender.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(FakeReceiver, base) == 0, "the owner record comes first");
#pragma GCC diagnostic pop

// A mono or stereo "in16" frame of a sine tone (silence when amplitude 0),
// continuing at sample offset first.
inline JexAudioFrame Tone(uint32_t rate, uint32_t channels, uint32_t ms, uint64_t first,
                          double amplitude = 8000, double hertz = 440, int64_t timestamp = 0) {
  uint64_t perChannel = (uint64_t)rate * ms / 1000;
  std::vector<int16_t> samples(perChannel * channels);
  for (uint64_t i = 0; i < perChannel; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      samples[i * channels + c] =
          (int16_t)(amplitude * sin(2 * M_PI * hertz * (double)(first + i) / rate));
  JexAudioFrame f;
  JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_IN16, samples.data(), samples.size() * 2,
                             samples.size(), rate, channels, nullptr, JexAllocatorGetDefault());
  JexMediaFrameSetTimes(&f, 0, timestamp);
  return f;
}

// A received packet: its header and the payload map holding bytes.
struct Packet {
  JexRtpPacket header;
  JexRtpExtensionHeaderMap map;
  Packet(uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& bytes,
         bool marker = false, uint8_t payloadType = 96, bool withPayload = true) {
    JexRtpPacketConstruct(&header, JexAllocatorGetDefault());
    header.sequenceNumber = sequence;
    header.timestamp = timestamp;
    header.marker = marker;
    header.payloadType = payloadType;
    JexMediaPayloadConstruct(&map, JexAllocatorGetDefault());
    if (withPayload) {
      JexMediaPayloadDescription d;
      JexMediaPayloadDescriptionConstructSized(&d, JEX_CODECPLUGIN_PAYLOAD_KEY,
                                               bytes.empty() ? 0 : bytes.size(),
                                               JexAllocatorGetDefault());
      if (!bytes.empty()) memcpy(d.data.data, bytes.data(), bytes.size());
      d.data.length = bytes.size();
      JexMediaPayloadInsert(&map, JEX_CODECPLUGIN_PAYLOAD_KEY, &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
  }
  ~Packet() {
    JexMediaPayloadDestruct(&map);
    JexRtpPacketDestruct(&header);
  }
};

// Calls a decoder object's Decode slot under a reference.
inline bool Decode(void* decoder, const Packet& p) {
  auto* record = (const JexDecoderRecord*)((JexCodecPlugInObject*)decoder)->record;
  JexCodecPlugInAcquire(decoder);
  bool ok = record->decode(decoder, &p.header, &p.map);
  JexCodecPlugInRelease(decoder);
  return ok;
}

// Calls an encoder object's SendFrame slot under a reference.
inline bool Send(void* encoder, const JexAudioFrame& frame) {
  auto* record = (const JexEncoderRecord*)((JexCodecPlugInObject*)encoder)->record;
  JexCodecPlugInAcquire(encoder);
  bool ok = record->sendFrame(encoder, &frame);
  JexCodecPlugInRelease(encoder);
  return ok;
}

inline const JexEncoderRecord* EncoderRecordOf(void* object) {
  return (const JexEncoderRecord*)((JexCodecPlugInObject*)object)->record;
}

}  // namespace audioplugintest

#endif
