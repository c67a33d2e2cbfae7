// The audio codec plug-ins beside the codec libraries called directly, in
// the same run: Opus and Speex encode and decode of 20 ms of audio, and RED
// over Opus beside Opus alone. Each plug-in benchmark reports the
// allocations it made per frame once running ("allocs/frame").
#include <benchmark/benchmark.h>
#include <math.h>
#include <opus/opus.h>
#include <speex/speex.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "countingallocator.h"
#include "jex/audio/common/jexaudiocommon.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexmediatype.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"

namespace {

using jexbench::g_allocations;

// The static's initialiser runs once per process, on the first call, and threads that arrive
// meanwhile wait for it. The plug-in benchmarks call this before they build a codec; the direct
// ones use the codec libraries alone and do without.
void Start() {
  static bool started = [] {
    JexMediaTransportInitialize();
    JexMediaPayloadInitialize();
    JexAudioCommonInitialize();
    JexOpusPlugInInitialize();
    JexSpeexPlugInInitialize();
    JexRedPlugInInitialize();
    return true;
  }();
  (void)started;
}

// The caller owns the returned reference and ends it with JexSharedPtrDestruct.
JexSharedPtr Codec(const char* name, uint32_t rate, uint32_t channels) {
  JexSharedPtr h;
  JexMediaCodecConstruct(&h, JEX_MEDIATYPE_Audio, name, JexAllocatorGetDefault());
  JexMediaCodecGet(&h)->clockRate = rate;
  JexMediaCodecGet(&h)->channels = channels;
  return h;
}

// A 220 Hz tone that swells between 0.2 and 1.0 of its level three times a second, plus a steady
// 1370 Hz one. The sum stays within 6000 + 2000 = 8000, so the cast to int16_t cannot overflow.
// first is the frame's position in the whole signal, so that frames join without a jump: at 48000
// Hz frame 1 starts at sample 960, t = 0.02 s. The frequencies are whole numbers of hertz, so 50
// frames of 20 ms, one second, also loop without a jump.
std::vector<int16_t> Speechlike(uint32_t rate, uint32_t samples, uint64_t first) {
  std::vector<int16_t> s(samples);
  for (uint32_t i = 0; i < samples; ++i) {
    double t = (double)(first + i) / rate;
    s[i] = (int16_t)(6000 * sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * sin(2 * M_PI * 3 * t)) +
                     2000 * sin(2 * M_PI * 1370 * t));
  }
  return s;
}

// A sender that takes the payloads and keeps nothing.
struct Sink {
  // Must stay the first member: Send receives a pointer to base and casts it to Sink.
  JexClientSender base;
  JexCodecRegistry registry;
  uint64_t bytes = 0;
  static uint32_t Send(JexClientSender* s, const JexDataBuffer* p, JexEncodedFrameInfo*, bool,
                       uint32_t) {
    reinterpret_cast<Sink*>(s)->bytes += p->length;
    return (uint32_t)p->length;
  }
  // The answer is the same whatever codec is asked about; 111 lies in RTP's dynamic range, 96 to
  // 127.
  static uint8_t Type(JexClientSender*, const JexSharedPtr*) { return 111; }
  Sink() {
    static const JexClientSenderOps ops = {
        .sendEncodedFrame = Send,
        .getPayloadType = Type,
    };
    base.ops = &ops;
    JexCodecRegistryConstruct(&registry, JexAllocatorGetDefault());
    // From here base points into its own object, so a Sink must not be copied or moved.
    base.registry = &registry;
    const JexAudioCodecDeclaration* d = nullptr;
    JexSizeT count = JexAudioCodecGetDefaultDeclarations(&d);
    JexAudioCodecRegisterDeclarations(&registry, d, count);
  }
  ~Sink() { JexCodecRegistryDestruct(&registry); }
};

// Encodes 20-ms frames through an encoder record.
void PlugInEncode(benchmark::State& state, const JexEncoderRecord* record, const char* name,
                  uint32_t rate, uint32_t channels, bool red) {
  Start();
  Sink sink;
  JexSharedPtr codec = Codec(name, rate, channels);
  JexSharedPtr binding = Codec("OPUS", 48000, 2);
  if (red) {
    // The same Opus codec goes in twice, as an SDP line for RED lists 111/111: one format for the
    // primary data and one for the redundant copy.
    JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&codec)->associatedCodecs, &binding);
    JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&codec)->associatedCodecs, &binding);
  }
  // Just the encoder gets the counting allocator; the codecs, the sink's registry and the frames
  // use the default one, which keeps their allocations out of allocs/frame.
  void* encoder = record->construct(nullptr, &codec, &sink.base, nullptr, jexbench::Counting());
  if (encoder == nullptr) {
    state.SkipWithError("construct failed");
    return;
  }
  if (record->setPacketInterval != nullptr) record->setPacketInterval(encoder, 20);
  uint32_t samples = rate / 50;
  // One second of audio, built ahead so that making the signal is not timed.
  std::vector<JexAudioFrame> frames(50);
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<int16_t> pcm = Speechlike(rate, samples, i * samples);
    // The frames are mono even where the codec is declared with two channels. The size is in
    // bytes: 960 samples make 1920.
    JexAudioFrameImplConstruct(&frames[i], JEX_AUDIO_FORMAT_IN16, pcm.data(), pcm.size() * 2,
                               samples, rate, 1, nullptr, JexAllocatorGetDefault());
    // Times as the capture path stamps them (20 ms frames).
    JexMediaFrameSetTimes(&frames[i], (JexTime)i * 20000000, (JexTime)i * 20000000);
  }
  // Ten frames go through before the counter is read, so what the encoder allocates while starting
  // up is not charged to the timed frames.
  for (int i = 0; i < 10; ++i) record->sendFrame(encoder, &frames[i % frames.size()]);
  uint64_t before = g_allocations.load();
  size_t n = 0;
  for (auto _ : state) record->sendFrame(encoder, &frames[n++ % frames.size()]);
  state.counters["allocs/frame"] = (double)(g_allocations.load() - before) / (double)n;
  state.SetItemsProcessed((int64_t)n);
  for (JexAudioFrame& f : frames) JexAudioFrameDestruct(&f);
  // The encoder was given the codec and the sink, so it goes before the codec reference here and
  // the sink at the end of the scope.
  JexCodecPlugInRelease(encoder);
  JexSharedPtrDestruct(&binding);
  JexSharedPtrDestruct(&codec);
}

void BM_OpusEncodePlugIn(benchmark::State& s) {
  PlugInEncode(s, JexOpusEncoderPlugInGetRecord(), "OPUS", 48000, 2, false);
}
void BM_RedOverOpusEncodePlugIn(benchmark::State& s) {
  PlugInEncode(s, JexRedEncoderPlugInGetRecord(), "red", 48000, 2, true);
}
void BM_SpeexEncodePlugIn(benchmark::State& s) {
  PlugInEncode(s, JexSpeexEncoderPlugInGetRecord(), "SPEEX", 32000, 1, false);
}

// libopus called directly with the plug-in's settings: mono VoIP, float
// input, complexity 5, 34 kbit/s, DTX.
void BM_OpusEncodeDirect(benchmark::State& state) {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(e, OPUS_SET_BITRATE(34000));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(e, OPUS_SET_DTX(1));
  std::vector<std::vector<float>> frames(50);
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<int16_t> pcm = Speechlike(48000, 960, i * 960);
    // opus_encode_float takes samples in the range -1 to 1, so 8000 becomes about 0.244.
    // Converting here keeps it out of the timing.
    for (int16_t v : pcm) frames[i].push_back(v / 32768.0f);
  }
  // Ample room: at 34 kbit/s a 20 ms packet averages 85 bytes.
  uint8_t out[4000];
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opus_encode_float(e, frames[n++ % frames.size()].data(), 960, out, 4000));
  }
  state.SetItemsProcessed((int64_t)n);
  opus_encoder_destroy(e);
}

void BM_SpeexEncodeDirect(benchmark::State& state) {
  void* e = speex_encoder_init(&speex_uwb_mode);
  // speex_encoder_ctl reads its settings through pointers, hence the variables.
  int quality = 8, tuning = 20;
  speex_encoder_ctl(e, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(e, SPEEX_SET_PLC_TUNING, &tuning);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::vector<int16_t>> frames(50);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = Speechlike(32000, 640, i * 640);
  char out[4000];
  size_t n = 0;
  for (auto _ : state) {
    // speex_encode_int appends to the bits, so without the reset each packet would also carry the
    // frames before it.
    speex_bits_reset(&bits);
    speex_encode_int(e, frames[n++ % frames.size()].data(), &bits);
    benchmark::DoNotOptimize(speex_bits_write(&bits, out, 4000));
  }
  state.SetItemsProcessed((int64_t)n);
  speex_bits_destroy(&bits);
  speex_encoder_destroy(e);
}

// A receiver that drops what it gets.
struct Drain {
  JexClientReceiver base;
  static void Deliver(JexClientReceiver*, JexSharedPtr*) {}
  static void Count(JexClientReceiver*, uint32_t) {}
  static int64_t Wall(JexClientReceiver*, uint32_t) { return INT64_MAX; }
  static uint32_t Rate(JexClientReceiver*) { return 0; }
  Drain() {
    static const JexDecoderHost ops = {
        .deliverAudioFrame = Deliver,
        .addLostPackets = Count,
        .addConcealedPackets = Count,
        .getWallClockTime = Wall,
        .getReceiveBitRate = Rate,
    };
    // Has to come before ops is set, or it would wipe the pointer.
    memset(&base, 0, sizeof base);
    base.ops = &ops;
  }
};

std::vector<std::vector<uint8_t>> OpusPackets() {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < 50; ++p) {
    std::vector<int16_t> mono = Speechlike(48000, 960, (uint64_t)p * 960), pcm;
    // Interleaved stereo with both channels alike: samples a, b become a, a, b, b.
    for (int16_t v : mono) pcm.push_back(v), pcm.push_back(v);
    std::vector<uint8_t> out(4000);
    out.resize(opus_encode(e, pcm.data(), 960, out.data(), 4000));
    packets.push_back(out);
  }
  opus_encoder_destroy(e);
  return packets;
}

void BM_OpusDecodePlugIn(benchmark::State& state) {
  Start();
  Drain drain;
  JexSharedPtr codec = Codec("OPUS", 48000, 2);
  const JexDecoderRecord* record = JexOpusDecoderPlugInGetRecord();
  void* d = record->construct(nullptr, &codec, &drain.base, nullptr, jexbench::Counting());
  auto packets = OpusPackets();
  std::vector<JexMediaPayload> maps(packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    JexMediaPayloadConstruct(&maps[i], JexAllocatorGetDefault());
    JexMediaPayloadDescription e;
    JexMediaPayloadDescriptionConstructSized(&e, JEX_CODECPLUGIN_PAYLOAD_KEY, packets[i].size(),
                                             JexAllocatorGetDefault());
    memcpy(e.data.data, packets[i].data(), packets[i].size());
    // memcpy fills the buffer but does not touch the description, so the length is set by hand.
    e.data.length = packets[i].size();
    JexMediaPayloadInsert(&maps[i], JEX_CODECPLUGIN_PAYLOAD_KEY, &e);
    JexMediaPayloadDescriptionDestruct(&e);
  }
  JexRtpPacket header;
  JexRtpPacketConstruct(&header, JexAllocatorGetDefault());
  uint64_t before = 0;
  size_t n = 0;
  for (auto _ : state) {
    // The warm-up lies inside the timed loop here: the first ten decodes are timed, but their
    // allocations are not counted.
    if (n == 10) before = g_allocations.load();
    // The header runs on while the 50 payloads repeat, so the decoder sees a stream without gaps:
    // packet 50 has sequence number 50 and timestamp 48000, with payload 0 again. The casts wrap
    // as RTP's 16 and 32 bit fields do.
    header.sequenceNumber = (uint16_t)n;
    header.timestamp = (uint32_t)(n * 960);
    record->decode(d, &header, &maps[n % maps.size()]);
    ++n;
  }
  // With n = 110 the count is divided by 100. A run of ten iterations or fewer has no baseline and
  // reports 0.
  state.counters["allocs/frame"] = n > 10 ? (double)(g_allocations.load() - before) / (n - 10) : 0;
  state.SetItemsProcessed((int64_t)n);
  JexRtpPacketDestruct(&header);
  for (JexMediaPayload& m : maps) JexMediaPayloadDestruct(&m);
  JexCodecPlugInRelease(d);
  JexSharedPtrDestruct(&codec);
}

void BM_OpusDecodeDirect(benchmark::State& state) {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 2, &error);
  auto packets = OpusPackets();
  // 960 samples for each of two channels; the decode call's 960 counts samples per channel.
  std::vector<float> out(960 * 2);
  size_t n = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& p = packets[n++ % packets.size()];
    benchmark::DoNotOptimize(opus_decode_float(d, p.data(), (opus_int32)p.size(), out.data(), 960, 0));
  }
  state.SetItemsProcessed((int64_t)n);
  opus_decoder_destroy(d);
}

}  // namespace

// Rows run in the order registered, which puts each plug-in next to its direct counterpart.
BENCHMARK(BM_OpusEncodeDirect);
BENCHMARK(BM_OpusEncodePlugIn);
BENCHMARK(BM_RedOverOpusEncodePlugIn);
BENCHMARK(BM_SpeexEncodeDirect);
BENCHMARK(BM_SpeexEncodePlugIn);
BENCHMARK(BM_OpusDecodeDirect);
BENCHMARK(BM_OpusDecodePlugIn);
BENCHMARK_MAIN();
