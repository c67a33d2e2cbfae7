/*
 * Tests the wave file reader, the recorder that writes such files, and the names and time stamps
 * that go with recordings. Most reader tests build a file in a temporary folder, open it with a
 * packet length in milliseconds and fill a frame of matching shape packet by packet. The recorder
 * is checked against its raw header bytes, against sox and by reading its file back. The thread's
 * unique id, when there is one, becomes part of a recording's file name.
 */
#include "jex/audio/common/jexaudiowavefilereader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "audio/common/audiotestsupport.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/audio/common/jexaudiorecording.h"

namespace {

// Makes a frame with no source samples given. The sample count covers all channels together, so 10
// ms of 48 kHz stereo is 960, and a sample takes 2 bytes for in16 and 4 for anything else. The
// caller must destruct the frame.
JexAudioFrame MakeFrame(JexMediaFormat format, uint64_t samples, uint32_t rate, uint32_t channels,
                        JexAllocator* a) {
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  EXPECT_NE(JexAudioFrameImplConstruct(&frame, format, nullptr,
                                       samples * (format == JEX_AUDIO_FORMAT_IN16 ? 2 : 4), samples,
                                       rate, channels, nullptr, a),
            nullptr);
  return frame;
}

TEST(AudioWaveFileReader, ReadsPacketsAndPadsTheLast) {
  // At 16 kHz a 20 ms packet holds 320 samples, so 1000 samples make three full packets and one of
  // 40.
  std::vector<int16_t> samples(1000);
  // Values start at 1, so a zero read back can only be padding.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)(i + 1);
  std::vector<uint8_t> wave = JexAudioTestWave(1, 1, 16000, 16, samples.data(), 2000);
  std::string path = JexTestTempPath("packets.wav");
  JexAudioTestWriteBytes(path, wave.data(), wave.size());
  JexTestFailingAllocator fa;
  JexAudioWaveFileReader reader;
  ASSERT_NE(JexAudioWaveFileReaderConstruct(&reader, path.c_str(), 20, fa), nullptr);
  EXPECT_EQ(JexAudioWaveFileReaderGetNumChannels(&reader), 1u);
  JexAudioFrame frame = MakeFrame(JEX_AUDIO_FORMAT_IN16, 320, 16000, 1, fa);
  bool more = true;
  for (int packet = 0; packet < 4; ++packet) {
    ASSERT_TRUE(JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more)) << packet;
    // The flag turns false together with the last packet, not after it, so a caller must still use
    // the frame it has just received.
    EXPECT_EQ(more, packet < 3);
    EXPECT_EQ(JexMediaFrameGetElapsedTime(&frame), packet * 20000000ll);
    auto* out = (int16_t*)JexAudioFrameGetData(&frame);
    EXPECT_EQ(out[0], (int16_t)(packet * 320 + 1));
    if (packet == 3) {
      // The last packet starts with sample value 961, so 1000 is at index 39 and padding begins at
      // index 40.
      EXPECT_EQ(out[39], 1000);
      EXPECT_EQ(out[40], 0);
      EXPECT_EQ(out[319], 0);
    }
  }
  // Once the last packet is out, a further read fails instead of delivering a frame of silence.
  EXPECT_FALSE(JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));
  ASSERT_TRUE(JexAudioWaveFileReaderRewind(&reader));
  ASSERT_TRUE(JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));
  EXPECT_EQ(((int16_t*)JexAudioFrameGetData(&frame))[0], 1);
  // Rewinding moves the read position but not the clock: four packets of 20 ms came before, so
  // this one is at 80 ms. The refused read in between added nothing.
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&frame), 80000000ll);  // keeps counting
  JexAudioFrameDestruct(&frame);
  JexAudioWaveFileReaderDestruct(&reader);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioWaveFileReader, RefusesFramesOfAnotherShape) {
  float samples[960] = {0.5f};
  std::vector<uint8_t> wave = JexAudioTestWave(3, 2, 48000, 32, samples, sizeof samples);
  std::string path = JexTestTempPath("shape.wav");
  JexAudioTestWriteBytes(path, wave.data(), wave.size());
  JexTestFailingAllocator fa;
  JexAudioWaveFileReader reader;
  ASSERT_NE(JexAudioWaveFileReaderConstruct(&reader, path.c_str(), 10, fa), nullptr);
  // The file needs fl32, 960 samples, 48000 Hz and 2 channels. Each row departs from that in one
  // property, so each check is reached on its own.
  struct Case {
    JexMediaFormat format;
    uint64_t samples;
    uint32_t rate, channels;
    const char* error;
  } cases[] = {
      {JEX_AUDIO_FORMAT_IN16, 960, 48000, 2, "wrong audio frame format expected fl32 got in16."},
      {JEX_AUDIO_FORMAT_FL32, 960, 48000, 1, "wrong number of channels in the audio frame."},
      {JEX_AUDIO_FORMAT_FL32, 960, 16000, 2, "wrong sampling rate in the audio frame."},
      {JEX_AUDIO_FORMAT_FL32, 480, 48000, 2, "audio frame holds less than a packet of 960 samples."},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the count of 1 from including messages of earlier cases.
    JexTestLogCapture log("error@JexAudioWaveFileReader");
    JexAudioFrame frame = MakeFrame(c.format, c.samples, c.rate, c.channels, fa);
    bool more;
    EXPECT_FALSE(JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
    JexAudioFrameDestruct(&frame);
  }
  JexAudioWaveFileReaderDestruct(&reader);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioWaveFileReader, RefusesBadFiles) {
  // Sixteen samples are 32 bytes; the 24 bit row uses 30 of them, which is ten whole 3 byte
  // samples.
  int16_t samples[16] = {};
  // Whole file contents and the error they must cause. Format 1 (PCM) is refused at 24 bits,
  // format 2 even at 16 bits, and zero channels, a zero rate or a header cut off after four bytes
  // fail already when the file is opened as a wave file.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {JexAudioTestWave(1, 1, 16000, 24, samples, 30), "unacceptable wav file format: 1"},
      {JexAudioTestWave(2, 1, 16000, 16, samples, 32), "unacceptable wav file format: 2"},
      {JexAudioTestWave(1, 0, 16000, 16, samples, 32), "Failed to construct Jex Wav File."},
      {JexAudioTestWave(1, 1, 0, 16, samples, 32), "Failed to construct Jex Wav File."},
      {std::vector<uint8_t>{'R', 'I', 'F', 'F'}, "Failed to construct Jex Wav File."},
  };
  JexTestFailingAllocator fa;
  int n = 0;
  for (const Case& c : cases) {
    std::string path = JexTestTempPath("bad" + std::to_string(n++) + ".wav");
    JexAudioTestWriteBytes(path, c.bytes.data(), c.bytes.size());
    JexTestLogCapture log("error@JexAudioWaveFileReader");
    JexAudioWaveFileReader reader;
    // A refused reader is not destructed, so the construct must itself release what it took before
    // failing.
    EXPECT_EQ(JexAudioWaveFileReaderConstruct(&reader, path.c_str(), 20, fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
  }
  JexTestLogCapture log("error@JexAudioWaveFileReader");
  JexAudioWaveFileReader reader;
  EXPECT_EQ(JexAudioWaveFileReaderConstruct(&reader, "x.wav", 0, fa), nullptr);
  EXPECT_EQ(JexAudioWaveFileReaderConstruct(&reader, JexTestTempPath("none.wav").c_str(), 20, fa),
            nullptr);
  // The capture spans both constructs above, so the missing file must not be reported as a bad
  // packet length.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Packetization should be greater than 0."), 1);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioWaveFileReader, ReadsWhatSoxWrites) {
  std::string path = JexTestTempPath("sox.wav");
  ASSERT_TRUE(JexAudioTestRun("sox -n -r 8000 -c 2 -b 16 -e signed-integer '" + path +
                              "' synth 0.1 sine 440 sine 1000 vol 0.5"));
  JexTestFailingAllocator fa;
  JexAudioWaveFileReader reader;
  ASSERT_NE(JexAudioWaveFileReaderConstruct(&reader, path.c_str(), 10, fa), nullptr);
  EXPECT_EQ(JexAudioWaveFileReaderGetSampleRate(&reader), 8000u);
  EXPECT_EQ(JexAudioWaveFileReaderGetNumChannels(&reader), 2u);
  JexAudioFrame frame = MakeFrame(JEX_AUDIO_FORMAT_IN16, 160, 8000, 2, fa);
  bool more = true;
  int packets = 0;
  while (more && JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more)) ++packets;
  // 0.1 s at 8000 Hz is 800 samples per channel, and 10 ms takes 80 of them, 160 over both
  // channels: exactly ten packets with no padding.
  EXPECT_EQ(packets, 10);
  JexAudioFrameDestruct(&frame);
  JexAudioWaveFileReaderDestruct(&reader);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioRecording, WritesAHeaderSoxAccepts) {
  JexTestFailingAllocator fa;
  std::string prefix = JexTestTempPath("rec");
  JexAudioRecording recording;
  ASSERT_NE(JexAudioRecordingConstruct(&recording, prefix.c_str(), "capture", 48000, 2,
                                       JEX_AUDIO_FORMAT_FL32, fa),
            nullptr);
  // Copied out because the path is still needed after the recording is destructed.
  std::string path = recording.path.text;
  std::string id = JexAudioRecordingGetUniqueID();  // other tests may have given this thread one
  EXPECT_EQ(path, prefix + (id.empty() ? "" : "_" + id) + "_capture.wav");
  JexAudioFrame frame = MakeFrame(JEX_AUDIO_FORMAT_FL32, 480, 48000, 2, fa);
  auto* samples = (float*)JexAudioFrameGetData(&frame);
  // Channels alternate, so the first channel is -0.25 throughout and the second 0.25.
  for (int i = 0; i < 480; ++i) samples[i] = 0.25f * (i % 2 ? 1 : -1);
  EXPECT_TRUE(JexAudioRecordingInsertAudioFrame(&recording, &frame));
  JexAudioFrame other = MakeFrame(JEX_AUDIO_FORMAT_FL32, 480, 16000, 2, fa);
  // A frame at another rate is refused and must leave no bytes behind; the file size checked below
  // would show them.
  EXPECT_FALSE(JexAudioRecordingInsertAudioFrame(&recording, &other));
  // The file is examined only after the destruct, when its contents and the sizes in its header
  // have to be final.
  JexAudioRecordingDestruct(&recording);
  std::vector<char> bytes = JexAudioTestReadBytes(path);
  // A 44 byte header and 480 samples of 4 bytes.
  ASSERT_EQ(bytes.size(), 44u + 1920u);
  // Copies the four bytes rather than casting the pointer, so alignment does not matter. The
  // result is in host byte order, which matches the file on a little-endian machine.
  auto le32 = [&](int at) {
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // The data size is at offset 40. The RIFF size at offset 4 leaves out its own first 8 bytes:
  // 1964 - 8 = 1956.
  EXPECT_EQ(le32(40), 1920u);
  EXPECT_EQ(le32(4), 1956u);
  // Bytes per second: 48000 * 2 channels * 4 bytes. The 8 at offset 32 is the size of one sample
  // for both channels.
  EXPECT_EQ(le32(28), 384000u);
  EXPECT_EQ(bytes[32], 8);
  std::string info;
  ASSERT_TRUE(JexAudioTestRun("soxi '" + path + "'", &info)) << info;
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
  // Sox counts samples per channel, so the 480 values show up as 240.
  EXPECT_NE(info.find("240 samples"), std::string::npos) << info;
  // The library's own reader takes it back.
  JexAudioWaveFileReader reader;
  // 5 ms of 48 kHz stereo is 480 values, which lets the frame from above be filled again.
  ASSERT_NE(JexAudioWaveFileReaderConstruct(&reader, path.c_str(), 5, fa), nullptr);
  bool more;
  ASSERT_TRUE(JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more));
  EXPECT_EQ(samples[1], 0.25f);
  JexAudioWaveFileReaderDestruct(&reader);
  JexAudioFrameDestruct(&other);
  JexAudioFrameDestruct(&frame);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioRecording, NamesCarryTheThreadsUniqueId) {
  std::string prefix = JexTestTempPath("mic");
  std::string mine = JexAudioRecordingGetUniqueID();
  // The id is set on a thread of its own, and the join makes sure that has happened before this
  // thread's id is compared. A failed ASSERT inside leaves only the lambda; the outer test goes
  // on.
  std::thread([&] {
    ASSERT_TRUE(JexAudioRecordingSetUniqueID());
    std::string id = JexAudioRecordingGetUniqueID();
    EXPECT_EQ(id.size() >= 15u, true) << id;
    JexAudioRecording recording;
    ASSERT_NE(JexAudioRecordingConstruct(&recording, prefix.c_str(), "capture", 16000, 1,
                                         JEX_AUDIO_FORMAT_IN16, JexAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(std::string(recording.path.text), prefix + "_" + id + "_capture.wav");
    JexAudioRecordingDestruct(&recording);
  }).join();
  EXPECT_EQ(JexAudioRecordingGetUniqueID(), mine);  // each thread sees its own
  JexTestLogCapture log("error@JexAudioRecording");
  JexAudioRecording recording;
  // Read from the lowest byte up, the value spells I420 in ASCII, the name that the error message
  // prints for this unsupported format.
  EXPECT_EQ(JexAudioRecordingConstruct(&recording, prefix.c_str(), "x", 16000, 1,
                                       (JexMediaFormat)0x30323449, JexAllocatorGetDefault()),
            nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "invalid media format I420."), 1) << log.Dump();
}

TEST(AudioRecording, SafeNames) {
  // Slashes, spaces and colons each become one underscore, while letters, digits, hyphens and
  // inner dots stay. A leading dot is replaced as well, so a name made of two dots cannot remain a
  // step to the parent folder.
  const char* cases[][2] = {{"remote/../../etc", "remote_.._.._etc"},
                            {"..", "_."},
                            {"", "_"},
                            {"Alice Smith:1", "Alice_Smith_1"},
                            {"mix-1.2", "mix-1.2"}};
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  for (auto& c : cases) {
    // The same string is used for each case, so the call must replace the old text and not append
    // to it.
    ASSERT_TRUE(JexAudioRecordingMakeSafeName(c[0], &out));
    EXPECT_STREQ(out.text, c[1]) << c[0];
  }
  JexStringDestruct(&out);
}

TEST(AudioTimeStamp, FormatsLocalTime) {
  JexAudioTimeStamp stamp;
  ASSERT_NE(JexAudioTimeStampConstruct(&stamp, JexAllocatorGetDefault()), nullptr);
  // The stamp is in local time, so the zone is fixed for the expected texts to hold on any
  // machine. The setting applies to the whole process and is not put back.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-12-15 09:30:07.042 UTC
  JexTime t = 1765791007ll * 1000000000ll + 42000000ll;
  // The milliseconds are written without leading zeros: 42 ms ends in _42, and 37 ms earlier the
  // text ends in _5.
  EXPECT_STREQ(JexAudioTimeStampFormat(&stamp, t), "251215_093007_42");
  EXPECT_STREQ(JexAudioTimeStampFormat(&stamp, t - 37000000ll), "251215_093007_5");
  // No time is passed in, so only the length can be checked: six digits, an underscore, six
  // digits, an underscore and at least one digit make 15.
  EXPECT_EQ(strlen(JexAudioTimeStampGetTimeStamp(&stamp)) >= 15u, true);
  JexAudioTimeStampDestruct(&stamp);
}

}  // namespace
