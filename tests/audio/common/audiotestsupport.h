// Shared helpers of the audio tests: the module started for the whole
// program, signals, and the outside tools (sox, espeak-ng, multimon-ng)
// that make reference audio and check the library's output.
#ifndef TESTS_AUDIO_COMMON_AUDIOTESTSUPPORT_H
#define TESTS_AUDIO_COMMON_AUDIOTESTSUPPORT_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/audio/common/jexaudiocommon.h"

// Starts the audio module once for the test program.
class JexAudioTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexAudioCommonInitialize()); }
  void TearDown() override { JexAudioCommonUninitialize(); }
};

// Runs a shell command; true on exit status 0. Output goes to `output` when
// given.
inline bool JexAudioTestRun(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status == 0;
}

inline std::vector<char> JexAudioTestReadBytes(const std::string& path) {
  return JexTestReadBytes<std::vector<char>>(path);
}

inline void JexAudioTestWriteBytes(const std::string& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char*)data, (std::streamsize)n);
}

// Raw little-endian 16-bit samples of a file.
inline std::vector<int16_t> JexAudioTestReadRaw16(const std::string& path) {
  std::vector<char> bytes = JexAudioTestReadBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

inline std::vector<float> JexAudioTestReadRawFloat(const std::string& path) {
  std::vector<char> bytes = JexAudioTestReadBytes(path);
  std::vector<float> samples(bytes.size() / 4);
  memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// A canonical WAVE header followed by the data bytes.
inline std::vector<uint8_t> JexAudioTestWave(uint16_t tag, uint16_t channels, uint32_t rate,
                                             uint16_t bits, const void* data, uint32_t bytes) {
  std::vector<uint8_t> out(44 + bytes);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = (uint8_t)v;
    out[at + 1] = (uint8_t)(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
  };
  memcpy(out.data(), "RIFF", 4);
  put32(4, 36 + bytes);
  memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, tag);
  put16(22, channels);
  put32(24, rate);
  put32(28, rate * channels * bits / 8);
  put16(32, channels * bits / 8);
  put16(34, bits);
  memcpy(out.data() + 36, "data", 4);
  put32(40, bytes);
  if (bytes != 0) memcpy(out.data() + 44, data, bytes);
  return out;
}

#endif
