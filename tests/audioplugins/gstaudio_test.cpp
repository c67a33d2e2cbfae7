// GStreamer as the independent peer of the audio plug-ins, both ways: its
// encoders and RTP payloaders make the streams our decoders play, and its
// depayloaders and decoders play the streams our encoders make. The RTP
// packets travel in files framed as RFC 4571 (rtpstreampay and
// rtpstreamdepay), so that nothing is lost on a loaded machine; what
// crosses is compared with the source tone (delay-aligned SNR and the
// share of the energy at the tone's frequency).
#include <math.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audioplugins/audiopluginharness.h"
#include "samples/audiopluginsamples/redplugin/jexredplugin.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"

using namespace audioplugintest;

namespace {

const double kHertz = 440;
const double kAmplitude = 8000;

struct Row {
  const char* name;
  uint32_t rate;
  uint32_t channels;
  const char* gstEncode;  // raw audio -> RTP
  const char* gstDecode;  // RTP -> raw audio
  double minimumSnr;      // dB, our encoder through GStreamer's decoder
  double minimumSnrIn;    // dB, GStreamer's encoder through our decoder
  const JexEncoderRecord* (*encoder)(void);
  const JexDecoderRecord* (*decoder)(void);
};

const Row kRows[] = {
    {"OPUS", 48000, 2, "opusenc bitrate=48000 ! rtpopuspay pt=96", "rtpopusdepay ! opusdec", 20, 12,
     JexOpusEncoderPlugInGetRecord, JexOpusDecoderPlugInGetRecord},
    {"SPEEX", 16000, 1, "speexenc ! rtpspeexpay pt=96", "rtpspeexdepay ! speexdec", 12, 15,
     JexSpeexEncoderPlugInGetRecord, JexSpeexDecoderPlugInGetRecord},
    {"PCMU", 8000, 1, "mulawenc ! rtppcmupay pt=96", "rtppcmudepay ! mulawdec", 33, 20,
     JexPcmuEncoderRecord, JexPcmuDecoderPlugInGetRecord},
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Splits an RFC 4571 stream into its packets.
std::vector<std::vector<uint8_t>> Unframe(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 0;
  while (at + 2 <= stream.size()) {
    size_t n = (size_t)stream[at] << 8 | stream[at + 1];
    if (at + 2 + n > stream.size()) break;
    packets.emplace_back(stream.begin() + at + 2, stream.begin() + at + 2 + n);
    at += 2 + n;
  }
  return packets;
}

// The share of a signal's energy at the tone's frequency (Goertzel over
// windows of 20 ms).
double ToneShare(const std::vector<float>& x, uint32_t rate) {
  size_t window = rate / 50;
  double tone = 0, total = 0;
  for (size_t start = 0; start + window <= x.size(); start += window) {
    double k = kHertz * window / rate, w = 2 * M_PI * k / window, c = 2 * cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < window; ++i) {
      double s = x[start + i] + c * s1 - s2;
      s2 = s1, s1 = s;
      energy += (double)x[start + i] * x[start + i];
    }
    tone += (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / window;
    total += energy;
  }
  return total > 0 ? tone / total : 0;
}

// SNR of decoded against the source tone at the lag that fits best (a
// tone repeats every period, so one period of lags covers every delay).
double AlignedSnr(const std::vector<float>& decoded, uint32_t rate) {
  double best = -100;
  size_t skip = rate / 5;  // past the codecs' start-up
  if (decoded.size() < skip + rate / 5) return best;
  for (size_t lag = 0; lag < (size_t)(rate / kHertz) + 2; ++lag) {
    double signal = 0, noise = 0;
    for (size_t i = skip; i < decoded.size(); ++i) {
      double s = kAmplitude / 32768.0 * sin(2 * M_PI * kHertz * (double)(i - lag) / rate);
      signal += s * s;
      noise += (s - decoded[i]) * (s - decoded[i]);
    }
    double snr = 10 * log10(signal / (noise + 1e-12));
    if (snr > best) best = snr;
  }
  return best;
}

class GstAudio : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (system("gst-inspect-1.0 rtpstreampay >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "GStreamer's RTP plug-ins are missing (scripts/packages.txt)";
  }
  JexTestTempFolder folder_;
};

// Hands every RTP packet of an RFC 4571 file to a decoder object, leaving
// out the sequence numbers in drop; *count is the number of packets in it.
void PlayFile(const std::string& path, void* decoder, const std::vector<uint16_t>& drop = {},
              size_t* count = nullptr) {
  std::vector<std::vector<uint8_t>> packets = Unframe(ReadFile(path));
  if (count != nullptr) *count = packets.size();
  ASSERT_GE(packets.size(), 20u);
  for (const std::vector<uint8_t>& bytes : packets) {
    JexDataBuffer whole, payload;
    JexDataBufferConstructDefault(&whole);
    JexDataBufferConstructDefault(&payload);
    ASSERT_TRUE(JexDataBufferReserveDiscard(&whole, bytes.size(), JexAllocatorGetDefault()));
    memcpy(whole.data, bytes.data(), bytes.size());
    whole.length = bytes.size();
    JexRtpPacket header;
    JexRtpPacketConstruct(&header, JexAllocatorGetDefault());
    ASSERT_TRUE(JexRtpPacketParse(&header, &whole, 0, &payload));
    bool dropped = false;
    for (uint16_t d : drop) dropped = dropped || d == header.sequenceNumber;
    if (!dropped) {
      Packet p(header.sequenceNumber, header.timestamp,
               std::vector<uint8_t>(payload.data, payload.data + payload.length), header.marker,
               header.payloadType);
      EXPECT_TRUE(Decode(decoder, p));
    }
    JexRtpPacketDestruct(&header);
    JexDataBufferDestruct(&payload);
    JexDataBufferDestruct(&whole);
  }
}

TEST_P(GstAudio, GstreamerStreamsPlayThroughOurDecoders) {
  const Row& row = GetParam();
  std::string rtp = folder_.Path() + "/in.rtp";
  JexTestPeerRun run = JexTestRunPeer(
      "gst-launch-1.0 -q audiotestsrc wave=sine freq=440 volume=0.244 num-buffers=50 "
      "samplesperbuffer=" + std::to_string(row.rate / 50) + " ! audio/x-raw,rate=" +
      std::to_string(row.rate) + ",channels=1 ! audioconvert ! " + row.gstEncode +
      " ! rtpstreampay ! filesink location=" + rtp);
  ASSERT_EQ(run.status, 0) << run.log;
  FakeReceiver receiver;
  Codec codec(row.name, row.rate, row.channels);
  void* d = row.decoder()->construct(nullptr, &codec.handle, &receiver.base, nullptr,
                                     JexAllocatorGetDefault());
  ASSERT_NE(d, nullptr);
  PlayFile(rtp, d);
  JexCodecPlugInRelease(d);
  EXPECT_EQ(receiver.lost, 0u);
  std::vector<float> mono;
  for (const Received& f : receiver.frames)
    for (size_t i = 0; i < f.samples.size(); i += f.channels) mono.push_back(f.samples[i]);
  EXPECT_GE(mono.size(), (size_t)row.rate * 9 / 10);
  EXPECT_GT(ToneShare(mono, row.rate), 0.8);
  // audiotestsrc's volume 0.244 is our tone's amplitude of 8000.
  double snr = AlignedSnr(mono, row.rate);
  EXPECT_GT(snr, row.minimumSnrIn);
  RecordProperty("aligned_snr_db", std::to_string(snr));
}

TEST_P(GstAudio, OurStreamsPlayThroughGstreamer) {
  const Row& row = GetParam();
  FakeSender sender;
  Codec codec(row.name, row.rate, row.channels);
  void* e = row.encoder()->construct(nullptr, &codec.handle, &sender.base, nullptr,
                                     JexAllocatorGetDefault());
  ASSERT_NE(e, nullptr);
  // GStreamer's Speex decoder reads one frame per RTP packet: the stream it
  // is given has 20-ms packets (ours default to 40 ms of two frames).
  if (row.encoder()->setPacketInterval != nullptr) row.encoder()->setPacketInterval(e, 20);
  uint32_t step = row.rate / 100;
  for (int i = 0; i < 100; ++i) {
    JexAudioFrame f = Tone(row.rate, 1, 10, (uint64_t)i * step, kAmplitude, kHertz);
    EXPECT_TRUE(Send(e, f));
    JexAudioFrameDestruct(&f);
  }
  JexCodecPlugInRelease(e);
  ASSERT_GE(sender.sent.size(), 20u);
  // RTP packets of the sent payloads, framed for rtpstreamdepay.
  std::vector<uint8_t> stream;
  uint32_t timestamp = 1000;
  for (size_t i = 0; i < sender.sent.size(); ++i) {
    const Sent& s = sender.sent[i];
    timestamp += s.increment;
    uint16_t sequence = (uint16_t)(7000 + i);
    uint8_t header[12] = {0x80, (uint8_t)((s.marker ? 0x80 : 0) | 96), (uint8_t)(sequence >> 8),
                          (uint8_t)sequence, (uint8_t)(timestamp >> 24), (uint8_t)(timestamp >> 16),
                          (uint8_t)(timestamp >> 8), (uint8_t)timestamp, 0x12, 0x34, 0x56, 0x78};
    size_t n = sizeof header + s.payload.size();
    stream.push_back((uint8_t)(n >> 8));
    stream.push_back((uint8_t)n);
    stream.insert(stream.end(), header, header + sizeof header);
    stream.insert(stream.end(), s.payload.begin(), s.payload.end());
  }
  std::string rtp = folder_.Path() + "/out.rtp", raw = folder_.Path() + "/out.raw";
  {
    std::ofstream f(rtp, std::ios::binary);
    f.write((const char*)stream.data(), (std::streamsize)stream.size());
  }
  std::string caps = "application/x-rtp-stream,media=audio,clock-rate=" + std::to_string(row.rate) +
                     ",encoding-name=" + row.name + ",payload=96";
  JexTestPeerRun run = JexTestRunPeer("gst-launch-1.0 -q filesrc location=" + rtp + " ! '" + caps +
                                      "' ! rtpstreamdepay ! " + row.gstDecode +
                                      " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,"
                                      "channels=1,rate=" + std::to_string(row.rate) +
                                      " ! filesink location=" + raw);
  ASSERT_EQ(run.status, 0) << run.log;
  std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<float> decoded;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    decoded.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8) / 32768.0f);
  EXPECT_GE(decoded.size(), (size_t)row.rate * 8 / 10);
  EXPECT_GT(ToneShare(decoded, row.rate), 0.8);
  double snr = AlignedSnr(decoded, row.rate);
  EXPECT_GT(snr, row.minimumSnr);
  RecordProperty("aligned_snr_db", std::to_string(snr));
}

// GStreamer's RED over Opus: the redundant blocks rebuild a packet dropped
// on the way, so the sub-decoder sees no gap.
TEST(GstAudioRed, RedundantBlocksRebuildADroppedPacket) {
  if (system("gst-inspect-1.0 rtpredenc >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's RTP plug-ins are missing (scripts/packages.txt)";
  JexTestTempFolder folder;
  std::string rtp = folder.Path() + "/red.rtp";
  JexTestPeerRun run = JexTestRunPeer(
      "gst-launch-1.0 -q audiotestsrc wave=sine freq=440 volume=0.244 num-buffers=50 "
      "samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! opusenc ! "
      "rtpopuspay pt=96 seqnum-offset=100 ! rtpredenc pt=63 distance=1 ! rtpstreampay ! "
      "filesink location=" + rtp);
  ASSERT_EQ(run.status, 0) << run.log;
  FakeReceiver receiver;
  Codec opus("OPUS", 48000, 2);
  Codec red = Codec::Red(opus);
  receiver.MapPayloadType(96, opus);
  receiver.MapPayloadType(63, red);
  void* d = JexRedDecoderPlugInGetRecord()->construct(nullptr, &red.handle, &receiver.base,
                                                      nullptr, JexAllocatorGetDefault());
  ASSERT_NE(d, nullptr);
  size_t packets = 0;
  PlayFile(rtp, d, {110}, &packets);
  JexCodecPlugInRelease(d);
  EXPECT_EQ(receiver.lost, 1u);       // the dropped packet, found in the next one
  EXPECT_EQ(receiver.concealed, 0u);  // and decoded from it, not concealed
  EXPECT_EQ(receiver.frames.size(), packets);
  std::vector<float> mono;
  for (const Received& f : receiver.frames)
    for (size_t i = 0; i < f.samples.size(); i += f.channels) mono.push_back(f.samples[i]);
  EXPECT_GT(ToneShare(mono, 48000), 0.8);
}

INSTANTIATE_TEST_SUITE_P(Codecs, GstAudio, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
