// JSON parse and write: an application option document and a larger
// statistics report, against nlohmann::json as the yardstick.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/web/jexjson.h"

namespace {

// Times parsing and writing of two JSON documents, a small literal one and a generated report,
// with the library's parser and with nlohmann::json. Four helpers hold the loops and take the text
// as an argument; the small BM_ functions bind each helper to a document, so both libraries work
// from identical input. Parse throughput is counted in input bytes and write throughput in the
// bytes each library itself produced. The escapes in the raw literal reach the parsers undecoded,
// so decoding them is part of the parse.
const char kOptions[] = R"({
  "enableAutoReconnect": true,
  "reconnectBackoff": 5,
  "maxReconnectAttempts": 10,
  "preferredAudioCodec": "OPUS",
  "preferredVideoCodec": "VP9",
  "maxSendBitRate": 2500000,
  "maxReceiveBitRate": 8000000,
  "cpuTradeOffProfile": "Medium",
  "enableStaticShareSvc": false,
  "enableCameraBackgroundBlur": true,
  "backgroundBlurIntensity": 0.65,
  "logLevel": "info",
  "logFilter": "+debug@JexInit warning@JexJson",
  "microphoneMaxBoostLevel": 12.5,
  "disableStats": false,
  "statsIntervalMs": 10000,
  "proxy": {"type": "auto", "host": "", "port": 0, "excludes": ["localhost", "127.0.0.1", "*.corp.example"]},
  "experimental": {"useNewRenderer": true, "tileLimit": 16, "layout": "grid", "label": "Caf\u00e9 \ud83d\ude00"},
  "iceServers": [
    {"urls": "turns:turn.example.com:443?transport=tcp", "credentialType": "token"},
    {"urls": "stun:stun.example.com:3478"}
  ]
})";

// A report in the shape of the room statistics: per participant a set of
// counters and per stream a few dozen numbers.
std::string MakeStatistics() {
  std::string s =
      "{\"endpoint\":{\"id\":\"endpoint-0001\",\"cpuUsage\":37.5,\"sendBandwidth\":2300000,"
      "\"receiveBandwidth\":6200000,\"state\":\"InConference\"},\"rooms\":[";
  // 2 rooms of 40 participants with 3 streams each make 240 stream objects. At every level a comma
  // goes before each element but the first, because JSON allows none after the last.
  for (int room = 0; room < 2; ++room) {
    if (room > 0) s += ",";
    // snprintf cuts off what does not fit in 256 bytes, which would leave broken JSON, so a longer
    // format string needs a larger buffer or another piece.
    char buffer[256];
    snprintf(buffer, sizeof buffer,
             "{\"id\":\"room-%d\",\"name\":\"Weekly review %d\",\"participants\":[", room, room);
    s += buffer;
    for (int p = 0; p < 40; ++p) {
      if (p > 0) s += ",";
      // The doubled backslash leaves a JSON escape in the text, so each name makes the parser
      // decode one. The values follow from p alone and repeat from run to run: p = 3 gives level
      // 111 % 100 = 11 and isSpeaking true.
      snprintf(
          buffer, sizeof buffer,
          "{\"id\":\"participant-%d-%d\",\"name\":\"Participant \\u00e9 %d\",\"audioLevel\":%d,"
          "\"isSpeaking\":%s,\"streams\":[",
          room, p, p, (p * 37) % 100, p % 3 == 0 ? "true" : "false");
      s += buffer;
      for (int k = 0; k < 3; ++k) {
        if (k > 0) s += ",";
        // Stream 0 is audio with no size, stream 1 is 1280x720 and stream 2, shifted by one,
        // 640x360. The jitter's fraction is padded to two digits: p = 5, k = 1 gives 5.07, not
        // 5.7. This piece ends in a comma and leaves the object open for the next one to close.
        snprintf(buffer, sizeof buffer,
                 "{\"kind\":\"%s\",\"codec\":\"%s\",\"width\":%d,\"height\":%d,\"frameRate\":%d.%d,"
                 "\"bitRate\":%d,\"packetsLost\":%d,\"jitterMs\":%d.%02d,\"roundTripMs\":%d,",
                 k == 0 ? "audio" : "video", k == 0 ? "OPUS" : "VP9", k == 0 ? 0 : 1280 >> (k - 1),
                 k == 0 ? 0 : 720 >> (k - 1), 30 - k, p % 10, 100000 * (k + 1) + p * 17, p * k,
                 p % 50, k * 7, 40 + p);
        s += buffer;
        // The byte count needs 64 bits: for p = 39 it starts at 123456789 * 40 = 4938271560, above
        // the range of a 32-bit integer, hence the LL constant and %lld.
        snprintf(
            buffer, sizeof buffer,
            "\"bytesReceived\":%lld,\"framesDecoded\":%d,\"keyFrames\":%d,\"nacks\":%d,\"firs\":%d,"
            "\"decodeTimeMs\":%d.%d,\"qualityLimited\":%s}",
            123456789LL * (p + 1) + k, 9000 + p * 13, 12 + k, p % 7, k, 3 + k, p % 9,
            k == 2 ? "true" : "false");
        s += buffer;
      }
      s += "]}";
    }
    s += "]}";
  }
  return s + "]}";
}

const std::string& Statistics() {
  // Generated on the first call and kept, so the four statistics benchmarks share one text and
  // none of them times its making.
  static const std::string text = MakeStatistics();
  return text;
}

void JexParse(benchmark::State& state, const std::string& text) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  for (auto _ : state) {
    JexJson value;
    // Only a zero-terminated pointer is passed, with no length, so the text must not contain a
    // zero byte.
    if (JexJsonConstruct(&value, text.c_str(), allocator) == nullptr)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value.payload);
    JexJsonDestruct(&value);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void NlohmannParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The value is destroyed at the end of each iteration, so freeing the tree is timed here just
    // as JexJsonDestruct is in JexParse. Bad input throws instead of giving a null result.
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void JexWrite(benchmark::State& state, const std::string& text) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexJson value;
  // Parsed once before the loop, so only the writing is timed.
  if (JexJsonConstruct(&value, text.c_str(), allocator) == nullptr) {
    state.SkipWithError("parse failed");
    return;
  }
  JexSizeT bytes = 0;
  for (auto _ : state) {
    JexString out;
    JexStringConstructDefault(&out, allocator);
    JexJsonSerialize(&value, &out);
    // Each iteration writes the same value, so the last length stands for all of them in the
    // throughput.
    bytes = out.length;
    benchmark::DoNotOptimize(out.text);
    JexStringDestruct(&out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
  JexJsonDestruct(&value);
}

void NlohmannWrite(benchmark::State& state, const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

// The literal turns into a temporary std::string that lives until the call returns; the conversion
// happens before the timed loop starts.
void BM_JexParseOptions(benchmark::State& state) { JexParse(state, kOptions); }
void BM_NlohmannParseOptions(benchmark::State& state) { NlohmannParse(state, kOptions); }
void BM_JexWriteOptions(benchmark::State& state) { JexWrite(state, kOptions); }
void BM_NlohmannWriteOptions(benchmark::State& state) { NlohmannWrite(state, kOptions); }
void BM_JexParseStatistics(benchmark::State& state) { JexParse(state, Statistics()); }
void BM_NlohmannParseStatistics(benchmark::State& state) { NlohmannParse(state, Statistics()); }
void BM_JexWriteStatistics(benchmark::State& state) { JexWrite(state, Statistics()); }
void BM_NlohmannWriteStatistics(benchmark::State& state) { NlohmannWrite(state, Statistics()); }

BENCHMARK(BM_JexParseOptions);
BENCHMARK(BM_NlohmannParseOptions);
BENCHMARK(BM_JexWriteOptions);
BENCHMARK(BM_NlohmannWriteOptions);
BENCHMARK(BM_JexParseStatistics);
BENCHMARK(BM_NlohmannParseStatistics);
BENCHMARK(BM_JexWriteStatistics);
BENCHMARK(BM_NlohmannWriteStatistics);

}  // namespace

BENCHMARK_MAIN();
