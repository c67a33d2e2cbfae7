// zelka-demo-endpoint: one participant of the demo, written as an
// application of libZelkaClient.so that sees nothing but ZelkaClient.h.
//
//   zelka-demo-endpoint --name A --server HOST:PORT --token-file FILE
//       --room ROOM --ca FILE --out DIR [--seconds 20] [--width 640]
//       [--height 360] [--fps 30] [--video FILE] [--audio FILE] [--tone HZ]
//       [--turn FILE] [--codec vp8|vp9] [--show WIDTHxHEIGHT] [--peers LETTERS]
//       [--reconnect ATTEMPTS:BACKOFF] [--chat-each-second]
//
// It builds a connector and a virtual renderer, makes a virtual camera and
// a virtual microphone on the connector's endpoint and selects them,
// registers the participant, message, energy and remote camera and
// microphone listeners, connects with the token to ROOM, waits (bounded)
// for the peers' cameras, sends three chat lines, and feeds the sources at
// real time for the run's seconds: I420 frames of WIDTHxHEIGHT
// read from --video (ffmpeg's testsrc2 through a pipe; a moving gradient
// without it) and 16-bit mono samples at 48 kHz from --audio (a sox sine;
// a sine of --tone Hz without it). Every frame sent carries a strip of
// blocks in its luma with the sender's name and its frame counter, so that
// a receiver reads the counter back from the pixels it decodes.
//
// Each remote microphone gets a frame listener too, where the library
// takes one (before it does, registering is refused and the summary says
// so): the samples it delivers are checked for the peer's tone by a
// Goertzel filter over every second of them, at 440 and 880 Hz. Once a
// second the audio sent carries a marker, 10 ms of one of four tones, fed
// with the frame whose counter is a multiple of the rate; the receiver
// notes when each marker it hears plays, so that the table sets audio's
// capture-to-play time beside that frame's.
//
// Once a second it prints one line ("t=4s A: video from B 30 fps, frame
// 118, level B -18 dBFS, chat 'hello from B'"), keeps the last received
// frame (as DIR/frame-NNN.png once the run's seconds are over: written
// during the run, its compression would count in the endpoint's CPU) and
// reads the statistics JSON. At the end it
// stays until the peers leave (bounded), disconnects and writes DIR/summary.json: what was sent and
// received, with CLOCK_MONOTONIC times in milliseconds (shared by every process of the machine),
// chat lines, levels, the last statistics and the most spatial layers any
// read named for the video sent and received. Exit status 0 after a connect and a clean disconnect,
// 1 otherwise, 2 for bad options.
//
// --turn FILE names a TURN server over UDP for the media: one line
// "ADDRESS PORT USER PASSWORD" in a file only its owner may read (mode
// 0600); the password is handed to the connector and wiped, never printed.
//
// Remote video is drawn through a virtual renderer, the connector's
// renderer: each remote stream is started at the size it is shown at, and
// summary.json counts what the renderer drew, by stream and by size.
// --show WIDTHxHEIGHT shows remote video as a tile of that size (the
// renderer asks for it, and the conference hears it with the show): a
// router that forwards layers by show size sends the smaller layers only.
// summary.json counts the decoded remote frames by size.
//
// --reconnect ATTEMPTS:BACKOFF turns the connector's automatic
// reconnection on with that many attempts and the first wait in seconds.
// Every callback of the connect, the disconnect and the reconnection is
// printed as it comes ("A: callback reconnecting 1 5 1") and kept with its
// time in summary.json ("callbacks"). --chat-each-second sends a chat line
// every second of the run, not only the first three; each send is kept
// with its time and whether the library took it ("chatSends"), each
// line received with its time, and the time of each line the library
// reported as not delivered ("chatFailed", through the error listener).
//
// --peers LETTERS names the other endpoints of the conference by the
// first letters of their names (B for a lone A, A for anyone else by
// default): the run starts once this endpoint decodes every one of them
// and every one of them shows that it decodes this endpoint, and after it
// the endpoint stays until all of them left (bounded). Every participant
// the roster adds is logged with its time ("B: participant 3 of 7 added
// at 2.1 s"), and the summary holds those times, the process's CPU over
// the run and its resident memory (at the run's end and its peak).
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelkaClient.h"
#include "zelkademojson.h"

namespace {

// ---------------------------------------------------------------------------
// Options.

struct Options {
  std::string name, server, tokenFile, room, ca, out, video, audio, turn;
  std::string codec = "vp8";  // vp8, or vp9 (layered: spatial and temporal layers)
  int seconds = 20, width = 640, height = 360, fps = 30, tone = 440;
  int showWidth = 0, showHeight = 0;  // the size remote video is shown at; 0: as sent
  int reconnectAttempts = -1, reconnectBackOff = 0;  // -1: automatic reconnection off
  bool chatEachSecond = false;
  std::string peers;  // the first letters of the other endpoints' names
};

bool Number(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *out = (int)v;
  return true;
}

// Names are short and plain: they end up in file names and chat lines.
bool PlainName(const std::string& s) {
  if (s.empty() || s.size() > 16) return false;
  for (char ch : s)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')))
      return false;
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--chat-each-second") {
      o->chatEachSecond = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "zelka-demo-endpoint: %s wants a value\n", key.c_str());
      return false;
    }
    const char* v = argv[++i];
    bool ok = true;
    if (key == "--name") o->name = v;
    else if (key == "--server") o->server = v;
    else if (key == "--token-file") o->tokenFile = v;
    else if (key == "--room") o->room = v;
    else if (key == "--ca") o->ca = v;
    else if (key == "--out") o->out = v;
    else if (key == "--video") o->video = v;
    else if (key == "--audio") o->audio = v;
    else if (key == "--turn") o->turn = v;
    else if (key == "--codec") {
      o->codec = v;
      ok = o->codec == "vp8" || o->codec == "vp9";
    }
    else if (key == "--seconds") ok = Number(v, 1, 3600, &o->seconds);
    else if (key == "--width") ok = Number(v, 64, 1920, &o->width) && o->width % 2 == 0;
    else if (key == "--height") ok = Number(v, 64, 1080, &o->height) && o->height % 2 == 0;
    else if (key == "--fps") ok = Number(v, 1, 60, &o->fps);
    else if (key == "--show") {
      // WIDTHxHEIGHT: remote video shown as a tile of that size.
      const std::string text = v;
      const size_t x = text.find('x');
      ok = x != std::string::npos && Number(text.substr(0, x).c_str(), 16, 1920, &o->showWidth) &&
           Number(text.substr(x + 1).c_str(), 16, 1080, &o->showHeight);
    }
    else if (key == "--tone") ok = Number(v, 20, 20000, &o->tone);
    else if (key == "--reconnect") {
      const char* colon = strchr(v, ':');
      const std::string attempts = colon != nullptr ? std::string(v, colon - v) : "";
      ok = colon != nullptr && Number(attempts.c_str(), 0, 100, &o->reconnectAttempts) &&
           Number(colon + 1, 0, 3600, &o->reconnectBackOff);
    }
    else if (key == "--peers") {
      o->peers = v;
      ok = PlainName(o->peers);
    }
    else {
      fprintf(stderr, "zelka-demo-endpoint: unknown option %s\n", key.c_str());
      return false;
    }
    if (!ok) {
      fprintf(stderr, "zelka-demo-endpoint: %s: bad value '%s'\n", key.c_str(), v);
      return false;
    }
  }
  if (!PlainName(o->name) || !PlainName(o->room) || o->server.empty() || o->tokenFile.empty() ||
      o->ca.empty() || o->out.empty()) {
    fprintf(stderr,
            "zelka-demo-endpoint: --name and --room (letters and digits, at most 16), --server, "
            "--token-file, --ca and --out are needed\n");
    return false;
  }
  if (o->peers.empty()) o->peers = o->name[0] == 'A' ? "B" : "A";
  if (o->peers.find(o->name[0]) != std::string::npos) {
    fprintf(stderr, "zelka-demo-endpoint: --peers names this endpoint itself\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Clock, text and JSON helpers.

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

void SleepUntilMs(double ms) {
  timespec t;
  t.tv_sec = (time_t)(ms / 1000.0);
  t.tv_nsec = (long)((ms - t.tv_sec * 1000.0) * 1e6);
  if (t.tv_nsec >= 1000000000L) t.tv_nsec = 999999999L;
  if (t.tv_nsec < 0) t.tv_nsec = 0;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

std::string Json(const std::string& s) { return ZelkaDemoJsonText(s); }

std::string Fixed(double v, int digits = 1) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// The most codec layers (the spatial layers of layered VP9) any entry of
// the arrays named key ("remoteRendererStreams": the streams sent,
// "remoteCameraStats": those received) of a statistics JSON names, 0 for
// none. Strings are skipped whole, so that a bracket in a name or an id
// cannot end an array early.
long MostCodecLayers(const std::string& json, const std::string& key) {
  const std::string opening = "\"" + key + "\":[";
  const std::string field = "\"codecLayers\":";
  long most = 0;
  for (size_t at = json.find(opening); at != std::string::npos; at = json.find(opening, at)) {
    size_t i = at + opening.size();
    int depth = 1;
    while (i < json.size() && depth > 0) {
      const char c = json[i];
      if (c == '"') {
        if (json.compare(i, field.size(), field) == 0) {
          i += field.size();
          long v = 0;
          while (i < json.size() && json[i] >= '0' && json[i] <= '9' && v < 1000)
            v = 10 * v + (json[i++] - '0');
          most = v > most ? v : most;
          continue;
        }
        for (++i; i < json.size() && json[i] != '"'; ++i)
          if (json[i] == '\\') ++i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        --depth;
      }
      ++i;
    }
    at = i;
  }
  return most;
}

// ---------------------------------------------------------------------------
// The block strip: 4 sync bits (1010), 8 bits of the sender's first
// letter, 24 bits of frame counter, most significant first, as squares of
// full and no luma on grey chroma, one block width below the top edge.

constexpr int kSyncBits = 4, kNameBits = 8, kCounterBits = 24;
constexpr int kStripBits = kSyncBits + kNameBits + kCounterBits;

int BlockSize(int width) { return std::max(4, (width / 40) & ~1); }

void DrawStrip(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, char name,
               uint32_t counter) {
  const int b = BlockSize(width);
  if (b * (kStripBits + 2) > width || 2 * b > height) return;
  uint64_t bits = 0xAull;
  bits = (bits << kNameBits) | (uint8_t)name;
  bits = (bits << kCounterBits) | (counter & 0xFFFFFFu);
  for (int i = 0; i < kStripBits; ++i) {
    const bool one = (bits >> (kStripBits - 1 - i)) & 1;
    const int x0 = b * (i + 1), y0 = b;
    for (int row = y0; row < y0 + b; ++row) memset(y + (size_t)row * width + x0, one ? 235 : 16, b);
    for (int row = y0 / 2; row < (y0 + b) / 2; ++row) {
      memset(u + (size_t)row * (width / 2) + x0 / 2, 128, b / 2);
      memset(v + (size_t)row * (width / 2) + x0 / 2, 128, b / 2);
    }
  }
}

// Reads the strip back; false without the sync bits.
bool ReadStrip(const uint8_t* y, int pitch, int width, int height, char* name,
               uint32_t* counter) {
  const int b = BlockSize(width);
  if (b * (kStripBits + 2) > width || 2 * b > height) return false;
  uint64_t bits = 0;
  for (int i = 0; i < kStripBits; ++i) {
    const int x0 = b * (i + 1) + b / 4, y0 = b + b / 4;
    unsigned sum = 0, count = 0;
    for (int row = y0; row < y0 + b / 2; ++row)
      for (int col = x0; col < x0 + b / 2; ++col, ++count) sum += y[(size_t)row * pitch + col];
    bits = (bits << 1) | (count > 0 && sum / count > 128 ? 1u : 0u);
  }
  if ((bits >> (kNameBits + kCounterBits)) != 0xA) return false;
  *name = (char)((bits >> kCounterBits) & 0xFF);
  *counter = (uint32_t)(bits & 0xFFFFFF);
  return true;
}

// ---------------------------------------------------------------------------
// PNG (8-bit RGB, zlib), from an I420 frame (BT.601, limited range).

void PutBig32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back((char)((v >> shift) & 0xFF));
}

void Chunk(std::string* png, const char* type, const std::string& data) {
  PutBig32(png, (uint32_t)data.size());
  std::string body = std::string(type, 4) + data;
  png->append(body);
  PutBig32(png, (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
}

uint8_t Clamp(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Picture {  // an I420 copy
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
};

bool WritePng(const Picture& p, const std::string& path) {
  std::vector<uint8_t> raw((size_t)p.height * (1 + 3 * (size_t)p.width));
  uint8_t* out = raw.data();
  for (int row = 0; row < p.height; ++row) {
    *out++ = 0;  // filter: none
    for (int col = 0; col < p.width; ++col) {
      const int c = p.y[(size_t)row * p.width + col] - 16;
      const size_t ci = (size_t)(row / 2) * (p.width / 2) + col / 2;
      const int d = p.u[ci] - 128, e = p.v[ci] - 128;
      *out++ = Clamp((298 * c + 409 * e + 128) >> 8);
      *out++ = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      *out++ = Clamp((298 * c + 516 * d + 128) >> 8);
    }
  }
  // The fastest level: the pictures are written after the run, but a
  // run's end waits for them.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, raw.data(), raw.size(),
                Z_BEST_SPEED) != Z_OK)
    return false;
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8), header;
  PutBig32(&header, (uint32_t)p.width);
  PutBig32(&header, (uint32_t)p.height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  Chunk(&png, "IHDR", header);
  Chunk(&png, "IDAT", packed);
  Chunk(&png, "IEND", std::string());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  return fclose(f) == 0 && ok;
}

// A picture kept as it is until the run is over ("W H\n" and the planes),
// and read back; false when the file cannot be written or read whole.
bool SavePicture(const Picture& p, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fprintf(f, "%d %d\n", p.width, p.height) > 0 &&
            fwrite(p.y.data(), 1, p.y.size(), f) == p.y.size() &&
            fwrite(p.u.data(), 1, p.u.size(), f) == p.u.size() &&
            fwrite(p.v.data(), 1, p.v.size(), f) == p.v.size();
  return fclose(f) == 0 && ok;
}

bool LoadPicture(const std::string& path, Picture* p) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = fscanf(f, "%d %d", &p->width, &p->height) == 2 && fgetc(f) == '\n' &&
            p->width > 0 && p->height > 0 && p->width <= 8192 && p->height <= 8192;
  if (ok) {
    p->y.resize((size_t)p->width * p->height);
    p->u.resize((size_t)(p->width / 2) * (p->height / 2));
    p->v.resize(p->u.size());
    ok = fread(p->y.data(), 1, p->y.size(), f) == p->y.size() &&
         fread(p->u.data(), 1, p->u.size(), f) == p->u.size() &&
         fread(p->v.data(), 1, p->v.size(), f) == p->v.size();
  }
  fclose(f);
  return ok;
}

// ---------------------------------------------------------------------------
// Buffers lent to the library: a fixed pool, each slot back when the
// library releases it (on any thread). A send that finds no free slot is
// skipped and counted.

class Pool {
 public:
  Pool(size_t slots, size_t bytes) : data_(slots, std::vector<uint8_t>(bytes)), busy_(slots) {
    for (auto& b : busy_) b.store(false);
  }
  uint8_t* Take() {
    for (size_t i = 0; i < busy_.size(); ++i) {
      bool expected = false;
      if (busy_[i].compare_exchange_strong(expected, true)) return data_[i].data();
    }
    return nullptr;
  }
  bool Give(const void* buffer) {
    for (size_t i = 0; i < data_.size(); ++i)
      if (data_[i].data() == buffer) {
        busy_[i].store(false);
        return true;
      }
    return false;
  }

 private:
  std::vector<std::vector<uint8_t>> data_;
  std::vector<std::atomic<bool>> busy_;
};

// ---------------------------------------------------------------------------
// What the library tells, under one lock (callbacks come on library threads).

struct Received {
  uint32_t counter;
  double ms;
  char name;
};

// The first counters of the frames fed while waiting for the peers (never
// a run's): before and after this endpoint decoded a frame of every peer.
constexpr uint32_t kWarmUpCounter = 0x800000, kSeenCounter = 0xC00000;

struct State {
  std::mutex lock;
  // Connect road.
  int successes = 0, failures = 0, disconnects = 0;
  int failReason = -1, disconnectReason = -1;
  int furthestState = ZELKA_CONNECTORSTATE_Idle;  // of the connect road, polled
  // Sources.
  JexSharedVoidPtr* videoSource = nullptr;
  JexSharedVoidPtr* audioSource = nullptr;
  int audioSelected = 0;
  // Remote side.
  // Remote cameras heard of (copies): the virtual renderer draws them.
  std::vector<JexSharedVoidPtr*> pendingCameras, cameras;
  std::vector<JexSharedVoidPtr*> pendingMicrophones, microphones;  // the same for audio
  int microphoneListenersTaken = 0, microphoneListenersRefused = 0;
  int remoteCameras = 0, remoteMicrophones = 0, participantsAdded = 0, participantsRemoved = 0;
  std::vector<double> participantsAddedMs;  // when the roster added each (monotonic ms)
  int rendererParticipants = 0, rendererStreams = 0, rendererFrames = 0;
  // The time this application's frame listener took (ms, all and the
  // longest): the renderer calls it for every stream under one lock, so
  // that is what each stream's delivery waits for beside its own.
  double rendererListenerMs = 0, rendererListenerLongestMs = 0;
  // What the virtual renderer drew, by stream: its label, the size asked
  // for, frames drawn and the sizes they came at.
  struct Drawn {
    std::string label;
    uint32_t askedWidth = 0, askedHeight = 0;
    long frames = 0;
    std::map<std::pair<int, int>, long> sizes;
  };
  std::map<uint64_t, Drawn> drawn;
  std::vector<Received> frames;
  // The first letters of the senders decoded, and of those whose frames
  // show that they decode this endpoint (a run's counter or a seen one).
  std::string namesSeen, namesSeeingUs;
  std::map<std::pair<int, int>, long> frameSizes;  // decoded remote frames by size
  long undecodedFrames = 0;
  Picture latest;
  bool latestNew = false;
  // The reporter wants a picture: the next decoded frame is copied into
  // latest (one shortly before each second of the run, not every frame).
  bool pictureWanted = false;
  // Remote audio delivered to the application: counts and one Goertzel
  // block a second (monotonic ms at its end, dB at 440 and 880 Hz, dB of
  // the whole signal).
  long audioFramesReceived = 0, audioSamplesReceived = 0, audioFramesUnread = 0;
  // Samples received (per channel) by tenth of a second of arrival
  // (monotonic ms at its start), so that the table counts those of the
  // peer's run.
  std::vector<std::pair<long, long>> audioArrivals;
  uint32_t audioRate = 0;
  std::string audioFormat;
  std::string firstUnread;  // how the first frame that could not be read described itself
  struct ToneBlock {
    double ms, at440, at880, level;
  };
  std::vector<ToneBlock> toneBlocks;
  double goertzel440[2] = {0, 0}, goertzel880[2] = {0, 0}, energy = 0;
  uint32_t blockSamples = 0;
  // The filters' coefficients 2 cos(2 pi f / rate) at the rate they were
  // taken for (audioRate): the tones', then the markers'.
  double k440 = 0, k880 = 0, kMarker[4] = {};
  // The peer's A/V markers heard (the marker's tone index, monotonic ms
  // at which its first sample plays) and the detector's state: one
  // Goertzel filter per marker tone over 5 ms blocks. With several peers
  // their markers mix and say nothing.
  struct Marker {
    int tone;
    double ms;
  };
  std::vector<Marker> markers;
  double markerState[4][2] = {};
  uint32_t markerSamples = 0;
  double markerBlockMs = 0, lastMarkerMs = -1e9;
  // Levels and chat.
  std::vector<std::pair<double, int>> localLevels, remoteLevels;
  std::vector<std::pair<std::string, std::string>> chat;  // sender, body
  std::vector<double> chatMs;                             // when each was received
  std::vector<double> chatFailedMs;  // when the library said a line was not delivered
  std::vector<std::pair<double, std::string>> callbacks;  // ms, "reconnecting 1 5 1" ...
};

State g;
int g_drawWidth = 640, g_drawHeight = 360, g_drawFps = 30;  // remote video asked for
std::atomic<Pool*> g_videoPool{nullptr};  // read by releases on library threads
std::atomic<Pool*> g_audioPool{nullptr};

std::string g_name;  // printed before each callback line

// Under g.lock: a callback printed and kept with its time.
void Callback(const std::string& what) {
  g.callbacks.emplace_back(NowMs(), what);
  printf("%s: callback %s\n", g_name.c_str(), what.c_str());
}
void OnSuccess(const JexSharedVoidPtr*) {
  std::lock_guard<std::mutex> l(g.lock);
  ++g.successes;
  Callback("success");
}
void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  std::lock_guard<std::mutex> l(g.lock);
  ++g.failures;
  g.failReason = reason;
  Callback("failure " + std::to_string(reason));
}
void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  std::lock_guard<std::mutex> l(g.lock);
  ++g.disconnects;
  g.disconnectReason = reason;
  Callback("disconnected " + std::to_string(reason));
}
void OnReconnecting(const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout, int32_t reason) {
  std::lock_guard<std::mutex> l(g.lock);
  Callback("reconnecting " + std::to_string(attempt) + " " + std::to_string(timeout) + " " +
           std::to_string(reason));
}
void OnReconnected(const JexSharedVoidPtr*) {
  std::lock_guard<std::mutex> l(g.lock);
  Callback("reconnected");
}
void OnConferenceLost(const JexSharedVoidPtr*, int32_t reason) {
  std::lock_guard<std::mutex> l(g.lock);
  Callback("conference lost " + std::to_string(reason));
}
// A request the library took and refused later: a chat line it could not
// deliver is kept with its time ("chatFailed").
void OnError(const JexSharedVoidPtr*, int32_t error, const JexString* apiName) {
  const char* name = ZelkaConnectorOnErrorGetapiNameCStr(apiName);
  const std::string what = name != nullptr ? name : "";
  std::lock_guard<std::mutex> l(g.lock);
  if (what == "ZelkaConnectorSendChatMessage") g.chatFailedMs.push_back(NowMs());
  Callback("error " + std::to_string(error) + " " + what);
}

void OnVideoSourceAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(g.lock);
  if (g.videoSource == nullptr) g.videoSource = ZelkaVirtualVideoSourceConstructCopyNative(source);
}
void OnAudioSourceAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(g.lock);
  if (g.audioSource == nullptr) g.audioSource = ZelkaVirtualAudioSourceConstructCopyNative(source);
}
void OnAudioSourceSelected(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(g.lock);
  if (source != nullptr) ++g.audioSelected;
}
void OnAudioBufferReleased(const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* buffer,
                           JexSizeT) {
  if (Pool* pool = g_audioPool.load()) pool->Give(buffer);
}
void OnVideoFrameReleased(void* buffer, JexSizeT, void*) {
  if (Pool* pool = g_videoPool.load()) pool->Give(buffer);
}

void OnParticipantAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  const double now = NowMs();
  std::lock_guard<std::mutex> l(g.lock);
  ++g.participantsAdded;
  g.participantsAddedMs.push_back(now);
}
void OnParticipantRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  std::lock_guard<std::mutex> l(g.lock);
  ++g.participantsRemoved;
}
void OnMessage(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
               const struct ZelkaChatMessage* message) {
  if (message == nullptr) return;
  const char* from = ZelkaChatMessageGetuserNameNative(message);
  const char* body = ZelkaChatMessageGetbodyNative(message);
  std::lock_guard<std::mutex> l(g.lock);
  g.chat.emplace_back(from != nullptr ? from : "", body != nullptr ? body : "");
  g.chatMs.push_back(NowMs());
}
void OnLocalEnergy(const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t energy) {
  std::lock_guard<std::mutex> l(g.lock);
  g.localLevels.emplace_back(NowMs(), energy);
}
void OnRemoteEnergy(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                    int32_t energy) {
  std::lock_guard<std::mutex> l(g.lock);
  g.remoteLevels.emplace_back(NowMs(), energy);
}
void OnRemoteCameraAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* camera,
                         const JexSharedVoidPtr*) {
  JexSharedVoidPtr* copy = ZelkaDeviceConstructCopyNative(camera);
  std::lock_guard<std::mutex> l(g.lock);
  ++g.remoteCameras;
  if (copy != nullptr) g.pendingCameras.push_back(copy);
}
void OnRemoteDeviceRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                           const JexSharedVoidPtr*) {}
void OnRemoteDeviceState(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                         int32_t) {}
void OnRemoteMicrophoneAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* microphone,
                             const JexSharedVoidPtr*) {
  JexSharedVoidPtr* copy = ZelkaDeviceConstructCopyNative(microphone);
  std::lock_guard<std::mutex> l(g.lock);
  ++g.remoteMicrophones;
  if (copy != nullptr) g.pendingMicrophones.push_back(copy);
}

// One Goertzel step at both tones (under the lock); a block closes after a
// second of samples at the stream's rate.
double GoertzelDb(const double* state, double k, uint32_t n) {
  const double power = state[0] * state[0] + state[1] * state[1] - k * state[0] * state[1];
  return 10 * log10(std::max(power, 1e-12) / ((double)n * n));
}
void ToneSample(double x, uint32_t rate, double now) {
  const double k440 = g.k440, k880 = g.k880;
  double s0 = x + k440 * g.goertzel440[0] - g.goertzel440[1];
  g.goertzel440[1] = g.goertzel440[0];
  g.goertzel440[0] = s0;
  s0 = x + k880 * g.goertzel880[0] - g.goertzel880[1];
  g.goertzel880[1] = g.goertzel880[0];
  g.goertzel880[0] = s0;
  g.energy += x * x;
  if (++g.blockSamples < rate) return;
  const uint32_t n = g.blockSamples;
  g.toneBlocks.push_back({now, GoertzelDb(g.goertzel440, k440, n), GoertzelDb(g.goertzel880, k880, n),
                          10 * log10(std::max(g.energy / n, 1e-12))});
  g.goertzel440[0] = g.goertzel440[1] = g.goertzel880[0] = g.goertzel880[1] = g.energy = 0;
  g.blockSamples = 0;
}

// A/V markers: once a second (on the video frame whose counter is a
// multiple of the frame rate) the sender replaces the next 10 ms of its
// audio by a tone of one of four frequencies, the counter / rate modulo 4
// choosing it, so that a receiver tells which second it heard and, from
// the time the tone's first sample plays against the time that frame is
// drawn, how far audio and video are apart.
constexpr double kMarkerHz[4] = {2000, 2600, 3200, 3800};
constexpr double kMarkerAmplitude = 0.6;  // of full scale
constexpr double kMarkerDb = -22;         // a block at or above this at a marker tone ...
constexpr double kMarkerMarginDb = 10;    // ... and this far above the other three is one
constexpr double kMarkerGapMs = 500;      // one marker a second: a second onset sooner is not one

void MarkChunk(int16_t* out, int n, int rate, uint32_t counter, int fps) {
  const double hz = kMarkerHz[(counter / (uint32_t)fps) % 4];
  for (int i = 0; i < n; ++i) {
    const double ramp = std::min(1.0, std::min(i, n - 1 - i) * 1000.0 / rate);  // 1 ms each end
    out[i] = (int16_t)(32767 * kMarkerAmplitude * ramp * sin(2 * M_PI * hz * i / rate));
  }
}

// One sample of the marker detector (under the lock); ms: when it plays.
void MarkerSample(double x, uint32_t rate, double ms) {
  const uint32_t block = rate / 200;
  if (g.markerSamples == 0) g.markerBlockMs = ms;
  for (int k = 0; k < 4; ++k) {
    const double c = g.kMarker[k];
    const double s0 = x + c * g.markerState[k][0] - g.markerState[k][1];
    g.markerState[k][1] = g.markerState[k][0];
    g.markerState[k][0] = s0;
  }
  if (++g.markerSamples < block) return;
  double db[4];
  int best = 0;
  for (int k = 0; k < 4; ++k) {
    db[k] = GoertzelDb(g.markerState[k], g.kMarker[k], block);
    if (db[k] > db[best]) best = k;
    g.markerState[k][0] = g.markerState[k][1] = 0;
  }
  g.markerSamples = 0;
  bool clear = db[best] >= kMarkerDb;
  for (int k = 0; k < 4; ++k)
    if (k != best && db[best] - db[k] < kMarkerMarginDb) clear = false;
  if (!clear || g.markerBlockMs - g.lastMarkerMs < kMarkerGapMs) return;
  g.lastMarkerMs = g.markerBlockMs;
  g.markers.push_back({best, g.markerBlockMs});
}

// A remote microphone's frame: 16-bit integer or 32-bit float samples,
// interleaved, the first channel taken. A frame's sample count is over all
// its channels (a 40 ms stereo frame at 48 kHz holds 3,840).
void OnRemoteAudioFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                        const JexSharedVoidPtr* frame) {
  const double now = NowMs();
  const void* data = ZelkaAudioFrameGetDataNative(frame);
  const uint64_t size = ZelkaAudioFrameGetSizeNative(frame);
  const uint64_t rate = ZelkaAudioFrameGetSampleRateNative(frame);
  const uint64_t channels = ZelkaAudioFrameGetNumberOfChannelsNative(frame);
  const uint64_t total = ZelkaAudioFrameGetNumberOfSamplesNative(frame);
  const uint32_t bits = ZelkaAudioFrameGetBitsPerSampleNative(frame);
  const char* format = ZelkaAudioFrameGetFormatNative(frame);
  std::lock_guard<std::mutex> l(g.lock);
  const bool usable = data != nullptr && rate >= 8000 && rate <= 192000 && channels >= 1 &&
                      channels <= 8 && (bits == 16 || bits == 32) && total % channels == 0 &&
                      total <= size / (bits / 8);
  const uint64_t samples = usable ? total / channels : 0;  // per channel
  if (!usable) {
    if (g.audioFramesUnread++ == 0) {
      char text[160];
      snprintf(text, sizeof text, "data %s, %llu bytes, %llu Hz, %llu channels, %llu samples, %u bits",
               data != nullptr ? "set" : "null", (unsigned long long)size,
               (unsigned long long)rate, (unsigned long long)channels,
               (unsigned long long)total, bits);
      g.firstUnread = text;
    }
    return;
  }
  if (g.audioRate != rate) {  // a new rate starts the block again
    g.goertzel440[0] = g.goertzel440[1] = g.goertzel880[0] = g.goertzel880[1] = g.energy = 0;
    g.blockSamples = 0;
    g.audioRate = (uint32_t)rate;
    // Taken once per rate, not for every sample.
    g.k440 = 2 * cos(2 * M_PI * 440 / (uint32_t)rate);
    g.k880 = 2 * cos(2 * M_PI * 880 / (uint32_t)rate);
    for (int k = 0; k < 4; ++k) g.kMarker[k] = 2 * cos(2 * M_PI * kMarkerHz[k] / (uint32_t)rate);
  }
  if (format != nullptr) g.audioFormat = format;
  ++g.audioFramesReceived;
  g.audioSamplesReceived += (long)samples;
  const long tenth = (long)(NowMs() / 100) * 100;
  if (g.audioArrivals.empty() || g.audioArrivals.back().first != tenth)
    g.audioArrivals.emplace_back(tenth, 0);
  g.audioArrivals.back().second += (long)samples;
  // 32-bit samples are floats unless the format names integers ("in32").
  const bool int32 = bits == 32 && format != nullptr && strncmp(format, "in", 2) == 0;
  for (uint64_t i = 0; i < samples; ++i) {
    double x;
    if (bits == 16) {
      x = static_cast<const int16_t*>(data)[i * channels] / 32768.0;
    } else if (int32) {
      int32_t v;
      memcpy(&v, static_cast<const uint8_t*>(data) + 4 * i * channels, 4);
      x = v / 2147483648.0;
    } else {
      float f;
      memcpy(&f, static_cast<const uint8_t*>(data) + 4 * i * channels, 4);
      x = std::isfinite(f) ? f : 0.0;
    }
    ToneSample(x, (uint32_t)rate, now);
    // The frame's first sample plays now, the others after it.
    MarkerSample(x, (uint32_t)rate, now + 1000.0 * (double)i / (double)rate);
  }
}

// A decoded remote frame: its counter read back, and a copy for the PNG.
void TakeFrame(const JexSharedVoidPtr* frame) {
  const double now = NowMs();
  const int width = (int)ZelkaVideoFrameGetWidthNative(frame);
  const int height = (int)ZelkaVideoFrameGetHeightNative(frame);
  // Each plane's picture starts its offset into the plane's data (a
  // decoder's frame keeps a border around the picture).
  const uint8_t* y = ZelkaVideoFrameGetDataYNative(frame);
  const uint8_t* u = ZelkaVideoFrameGetDataCbNative(frame);
  const uint8_t* v = ZelkaVideoFrameGetDataCrNative(frame);
  if (y != nullptr) y += ZelkaVideoFrameGetOffsetYNative(frame);
  if (u != nullptr) u += ZelkaVideoFrameGetOffsetCbNative(frame);
  if (v != nullptr) v += ZelkaVideoFrameGetOffsetCrNative(frame);
  const int py = (int)ZelkaVideoFrameGetPitchYNative(frame);
  const int pu = (int)ZelkaVideoFrameGetPitchCbNative(frame);
  const int pv = (int)ZelkaVideoFrameGetPitchCrNative(frame);
  const bool planes = y != nullptr && u != nullptr && v != nullptr && width >= 2 && height >= 2 &&
                      py >= width && pu >= width / 2 && pv >= width / 2;
  char name = 0;
  uint32_t counter = 0;
  const bool read = planes && ReadStrip(y, py, width, height, &name, &counter);
  std::lock_guard<std::mutex> l(g.lock);
  ++g.frameSizes[{width, height}];
  if (read) {
    g.frames.push_back({counter, now, name});
    if (g.namesSeen.find(name) == std::string::npos) g.namesSeen += name;
    if ((counter < kWarmUpCounter || counter >= kSeenCounter) &&
        g.namesSeeingUs.find(name) == std::string::npos)
      g.namesSeeingUs += name;
  } else
    ++g.undecodedFrames;
  if (!planes || !g.pictureWanted) return;
  g.pictureWanted = false;
  Picture& p = g.latest;
  p.width = width & ~1;
  p.height = height & ~1;
  p.y.resize((size_t)p.width * p.height);
  p.u.resize((size_t)(p.width / 2) * (p.height / 2));
  p.v.resize(p.u.size());
  for (int row = 0; row < p.height; ++row)
    memcpy(&p.y[(size_t)row * p.width], y + (size_t)row * py, p.width);
  for (int row = 0; row < p.height / 2; ++row) {
    memcpy(&p.u[(size_t)row * (p.width / 2)], u + (size_t)row * pu, p.width / 2);
    memcpy(&p.v[(size_t)row * (p.width / 2)], v + (size_t)row * pv, p.width / 2);
  }
  g.latestNew = true;
}

// The virtual renderer: participants, streams and their frames.
void OnRendererParticipantAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) {
  std::lock_guard<std::mutex> l(g.lock);
  ++g.rendererParticipants;
}
void OnRendererParticipantRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) {}
void OnRendererStreamAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* stream, void*) {
  {
    std::lock_guard<std::mutex> l(g.lock);
    ++g.rendererStreams;
  }
  // Remote video at its sent size; the renderer's lock allows the call.
  JexSharedVoidPtr* s = ZelkaVirtualRendererStreamConstructCopyNative(stream);
  if (s == nullptr) return;
  if (!ZelkaVirtualRendererStreamIsLocalNative(s) &&
      ZelkaVirtualRendererStreamStartNative(s, (uint32_t)g_drawWidth, (uint32_t)g_drawHeight,
                                            1000000000LL / g_drawFps, false)) {
    const char* label = ZelkaVirtualRendererStreamGetLabelNative(s);
    std::lock_guard<std::mutex> l(g.lock);
    State::Drawn& d = g.drawn[ZelkaVirtualRendererStreamGetIdNative(s)];
    d.label = label != nullptr ? label : "";
    d.askedWidth = (uint32_t)g_drawWidth;
    d.askedHeight = (uint32_t)g_drawHeight;
  }
  ZelkaVirtualRendererStreamDestructNative(s);
}
void OnRendererStreamRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) {}
void OnRendererFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr* stream,
                     const JexSharedVoidPtr* frame, void*) {
  if (ZelkaVirtualRendererStreamIsLocalNative(stream)) return;
  const double started = NowMs();
  const int width = (int)ZelkaVideoFrameGetWidthNative(frame);
  const int height = (int)ZelkaVideoFrameGetHeightNative(frame);
  {
    std::lock_guard<std::mutex> l(g.lock);
    ++g.rendererFrames;
    auto found = g.drawn.find(ZelkaVirtualRendererStreamGetIdNative(stream));
    if (found != g.drawn.end()) {
      ++found->second.frames;
      ++found->second.sizes[{width, height}];
    }
  }
  TakeFrame(frame);
  const double took = NowMs() - started;
  std::lock_guard<std::mutex> l(g.lock);
  g.rendererListenerMs += took;
  g.rendererListenerLongestMs = std::max(g.rendererListenerLongestMs, took);
}

// ---------------------------------------------------------------------------
// Media input.

class VideoInput {
 public:
  VideoInput(const Options& o) : o_(o), size_((size_t)o.width * o.height * 3 / 2) {
    if (!o.video.empty()) {
      file_ = fopen(o.video.c_str(), "rb");
      if (file_ == nullptr) fprintf(stderr, "%s: cannot open %s; a gradient instead\n",
                                    o.name.c_str(), o.video.c_str());
    }
  }
  ~VideoInput() {
    if (file_ != nullptr) fclose(file_);
  }
  // Fills one frame (I420) and draws the strip.
  void Next(uint8_t* out, uint32_t counter) {
    if (file_ != nullptr && fread(out, 1, size_, file_) != size_) {
      fclose(file_);
      file_ = nullptr;
    }
    uint8_t* y = out;
    uint8_t* u = out + (size_t)o_.width * o_.height;
    uint8_t* v = u + (size_t)(o_.width / 2) * (o_.height / 2);
    if (file_ == nullptr) {
      for (int row = 0; row < o_.height; ++row)
        for (int col = 0; col < o_.width; ++col)
          y[(size_t)row * o_.width + col] = (uint8_t)(col + row + counter * 4);
      memset(u, o_.name[0] == 'A' ? 96 : 160, (size_t)(o_.width / 2) * (o_.height / 2));
      memset(v, 128, (size_t)(o_.width / 2) * (o_.height / 2));
    }
    DrawStrip(y, u, v, o_.width, o_.height, o_.name[0], counter);
  }
  size_t Size() const { return size_; }

 private:
  const Options& o_;
  size_t size_;
  FILE* file_ = nullptr;
};

constexpr int kRate = 48000, kChunk = 480;  // 10 ms of 48 kHz mono

class AudioInput {
 public:
  explicit AudioInput(const Options& o) : tone_(o.tone) {
    if (!o.audio.empty()) {
      file_ = fopen(o.audio.c_str(), "rb");
      if (file_ == nullptr) fprintf(stderr, "%s: cannot open %s; a sine instead\n",
                                    o.name.c_str(), o.audio.c_str());
    }
  }
  ~AudioInput() {
    if (file_ != nullptr) fclose(file_);
  }
  void Next(int16_t* out) {
    if (file_ != nullptr && fread(out, sizeof(int16_t), kChunk, file_) != (size_t)kChunk) {
      fclose(file_);
      file_ = nullptr;
    }
    if (file_ == nullptr)
      for (int i = 0; i < kChunk; ++i, ++n_)
        out[i] = (int16_t)(8000 * sin(2 * M_PI * tone_ * (double)n_ / kRate));
  }

 private:
  int tone_;
  uint64_t n_ = 0;
  FILE* file_ = nullptr;
};

// ---------------------------------------------------------------------------

std::string ReadToken(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return std::string();
  char buf[4096];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string t(buf, n);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

// The TURN server of --turn given to the connector; false (with the reason,
// never the password) for a file that others may read or that is not one
// line of address, port, user and password.
bool SetTurn(JexSharedVoidPtr* connector, const Options& o) {
  struct stat st;
  FILE* f = fopen(o.turn.c_str(), "r");
  if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
    fprintf(stderr, "%s: %s is not a file of mode 0600 of this user\n", o.name.c_str(),
            o.turn.c_str());
    if (f != nullptr) fclose(f);
    return false;
  }
  char address[64] = {0}, user[128] = {0}, password[256] = {0};
  unsigned port = 0;
  const int fields = fscanf(f, "%63s %u %127s %255s", address, &port, user, password);
  fclose(f);
  bool ok = fields == 4 && port > 0 && port < 65536 &&
            ZelkaConnectorSetTURNAddressCredentialsNative(connector, address, port, user, password,
                                                          2);
  explicit_bzero(password, sizeof password);
  if (!ok) fprintf(stderr, "%s: the TURN server of %s was refused\n", o.name.c_str(), o.turn.c_str());
  return ok;
}

template <typename Pred>
bool WaitFor(Pred done, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    {
      std::lock_guard<std::mutex> l(g.lock);
      if (done()) return true;
    }
    SleepUntilMs(NowMs() + 10);
  }
  std::lock_guard<std::mutex> l(g.lock);
  return done();
}

struct Sent {
  long videoFrames = 0, videoRefused = 0, videoNoBuffer = 0;
  long videoLate = 0;  // frames fed more than an interval late, the times started again
  long audioFrames = 0, audioRefused = 0, audioNoBuffer = 0;
  std::vector<std::pair<uint32_t, double>> frames;  // counter, ms
  std::vector<std::pair<uint32_t, double>> audioMarkers;  // the marked frame's counter, ms
  std::vector<std::string> chat;
  std::vector<std::pair<double, bool>> chatSends;  // ms, taken by the library
  std::vector<std::string> pngs;
  std::vector<std::string> pictures;  // the seconds' pictures not yet made PNGs (DIR/frame-NNN.yuv)
  long statsReads = 0, statsNonEmpty = 0;
  std::string firstStats, lastStats;  // the statistics JSON of the run's first and last read
  // The most spatial layers the statistics named over every read, of the
  // video sent and of the video received: the last read alone says what a
  // low send target left at the end.
  long mostLayersSent = 0, mostLayersReceived = 0;
  double firstStatsMs = 0, lastStatsMs = 0;
  double connectedMs = 0, startMs = 0, endMs = 0;  // startMs: the peer's first frame decoded
  double cpuUserMs = 0, cpuSystemMs = 0;  // the process's CPU time over the run (startMs to endMs)
  double connectCalledMs = 0;             // when the connect was asked for
  long residentKb = 0, peakResidentKb = 0;  // at the run's end, and the process's peak
};

// The process's resident memory now in kB (/proc/self/statm), 0 unread.
long ResidentKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const bool read = fscanf(f, "%lu %lu", &size, &resident) == 2;
  fclose(f);
  return read ? (long)(resident * (unsigned long)sysconf(_SC_PAGESIZE) / 1024) : 0;
}

long PeakResidentKb() {
  rusage u;
  return getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_maxrss : 0;
}

// The process's CPU time so far, user and system, in ms.
void CpuMs(double* user, double* system) {
  rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) {
    *user = *system = 0;
    return;
  }
  *user = u.ru_utime.tv_sec * 1000.0 + u.ru_utime.tv_usec / 1000.0;
  *system = u.ru_stime.tv_sec * 1000.0 + u.ru_stime.tv_usec / 1000.0;
}

// Bounds of the wait for the peers before the run and for their leaving
// after.
// Each peer beyond the first adds to both: they join one after another,
// and a room of many takes longer to leave.
constexpr int kPeerWaitSeconds = 30, kPeerWaitPerPeer = 3;
constexpr int kPeerLingerSeconds = 3, kPeerLingerPerPeer = 1;

// One line a second, from what arrived in the last second.
std::string StatusLine(const Options& o, int second, size_t* framesSeen, size_t* chatSeen) {
  std::lock_guard<std::mutex> l(g.lock);
  std::string line = "t=" + std::to_string(second) + "s " + o.name + ": ";
  const size_t now = g.frames.size();
  if (now > *framesSeen) {
    const Received& last = g.frames.back();
    line += std::string("video from ") + last.name + " " + std::to_string(now - *framesSeen) +
            " fps, frame " + std::to_string(last.counter);
  } else {
    line += "no video";
  }
  *framesSeen = now;
  if (!g.remoteLevels.empty())
    line += ", level remote " + std::to_string(g.remoteLevels.back().second) + " dBFS";
  else
    line += ", no remote level";
  std::string last;
  for (size_t i = *chatSeen; i < g.chat.size(); ++i) last = g.chat[i].second;
  *chatSeen = g.chat.size();
  line += last.empty() ? ", chat -" : ", chat '" + last + "'";
  return line;
}

// Written (whole, by a rename) once the connect is answered and again at
// the end, so that a run cut short still leaves a well-formed summary.
bool WriteSummary(const Options& o, const Sent& s, bool clean, const char* phase) {
  std::lock_guard<std::mutex> l(g.lock);
  std::string j = "{\n";
  j += "  \"name\": " + Json(o.name) + ",\n  \"room\": " + Json(o.room) + ",\n";
  j += "  \"phase\": " + Json(phase) + ",\n";
  j += "  \"clock\": \"CLOCK_MONOTONIC milliseconds\",\n";
  j += "  \"video\": {\"width\": " + std::to_string(o.width) + ", \"height\": " +
       std::to_string(o.height) + ", \"fps\": " + std::to_string(o.fps) + "},\n";
  j += "  \"toneHz\": " + std::to_string(o.tone) + ",\n";
  j += "  \"connect\": {\"success\": " + std::string(g.successes > 0 ? "true" : "false") +
       ", \"failureReason\": " + std::to_string(g.failReason) +
       ", \"disconnected\": " + std::string(g.disconnects > 0 ? "true" : "false") +
       ", \"disconnectReason\": " + std::to_string(g.disconnectReason) +
       ", \"clean\": " + std::string(clean ? "true" : "false") +
       ", \"furthestState\": " + std::to_string(g.furthestState) +
       ", \"connectCalledMs\": " + Fixed(s.connectCalledMs) +
       ", \"connectedMs\": " + Fixed(s.connectedMs) + ", \"startMs\": " + Fixed(s.startMs) +
       ", \"endMs\": " + Fixed(s.endMs) + "},\n";
  j += "  \"sent\": {\"videoFrames\": " + std::to_string(s.videoFrames) +
       ", \"videoRefused\": " + std::to_string(s.videoRefused) +
       ", \"videoNoBuffer\": " + std::to_string(s.videoNoBuffer) +
       ", \"videoLate\": " + std::to_string(s.videoLate) +
       ", \"audioFrames\": " + std::to_string(s.audioFrames) +
       ", \"audioFrameMs\": " + std::to_string(kChunk * 1000 / kRate) +
       ", \"audioRefused\": " + std::to_string(s.audioRefused) +
       ", \"audioNoBuffer\": " + std::to_string(s.audioNoBuffer) + ",\n    \"audioMarkers\": [";
  for (size_t i = 0; i < s.audioMarkers.size(); ++i)
    j += (i ? ", [" : "[") + std::to_string(s.audioMarkers[i].first) + ", " +
         Fixed(s.audioMarkers[i].second) + "]";
  j += "],\n    \"frames\": [";
  for (size_t i = 0; i < s.frames.size(); ++i)
    j += (i ? ", [" : "[") + std::to_string(s.frames[i].first) + ", " + Fixed(s.frames[i].second) +
         "]";
  j += "]},\n  \"received\": {\"videoFrames\": " + std::to_string(g.frames.size()) +
       ", \"undecodedFrames\": " + std::to_string(g.undecodedFrames) +
       ", \"remoteCameras\": " + std::to_string(g.remoteCameras) +
       ", \"remoteMicrophones\": " + std::to_string(g.remoteMicrophones) +
       ", \"rendererParticipants\": " + std::to_string(g.rendererParticipants) +
       ", \"rendererStreams\": " + std::to_string(g.rendererStreams) +
       ", \"rendererFrames\": " + std::to_string(g.rendererFrames) +
       ", \"rendererListenerMs\": " + Fixed(g.rendererListenerMs) +
       ", \"rendererListenerLongestMs\": " + Fixed(g.rendererListenerLongestMs) +
       ",\n    \"drawn\": [";
  for (auto it = g.drawn.begin(); it != g.drawn.end(); ++it) {
    const State::Drawn& d = it->second;
    j += std::string(it == g.drawn.begin() ? "" : ", ") + "{\"stream\": " +
         std::to_string(it->first) + ", \"label\": " + Json(d.label) +
         ", \"asked\": [" + std::to_string(d.askedWidth) + ", " +
         std::to_string(d.askedHeight) + "], \"frames\": " + std::to_string(d.frames) +
         ", \"sizes\": [";
    for (auto sz = d.sizes.begin(); sz != d.sizes.end(); ++sz)
      j += (sz == d.sizes.begin() ? "[" : ", [") + std::to_string(sz->first.first) + ", " +
           std::to_string(sz->first.second) + ", " + std::to_string(sz->second) + "]";
    j += "]}";
  }
  j += "], \"sizes\": [";
  for (auto it = g.frameSizes.begin(); it != g.frameSizes.end(); ++it)
    j += (it == g.frameSizes.begin() ? "[" : ", [") + std::to_string(it->first.first) + ", " +
         std::to_string(it->first.second) + ", " + std::to_string(it->second) + "]";
  j += "],\n    \"frames\": [";
  for (size_t i = 0; i < g.frames.size(); ++i)
    j += (i ? ", [" : "[") + std::to_string(g.frames[i].counter) + ", " + Fixed(g.frames[i].ms) +
         ", " + Json(std::string(1, g.frames[i].name)) + "]";
  j += "]},\n  \"audioReceived\": {\"listener\": " +
       Json(g.microphoneListenersTaken > 0     ? "accepted"
            : g.microphoneListenersRefused > 0 ? "refused"
                                               : "none") +
       ", \"frames\": " + std::to_string(g.audioFramesReceived) +
       ", \"samples\": " + std::to_string(g.audioSamplesReceived) +
       ", \"unread\": " + std::to_string(g.audioFramesUnread) +
       ", \"firstUnread\": " + Json(g.firstUnread) +
       ", \"rate\": " + std::to_string(g.audioRate) + ", \"format\": " + Json(g.audioFormat) +
       ",\n    \"arrivals\": [";
  for (size_t i = 0; i < g.audioArrivals.size(); ++i)
    j += (i ? ", [" : "[") + std::to_string(g.audioArrivals[i].first) + ", " +
         std::to_string(g.audioArrivals[i].second) + "]";
  j += "],\n    \"markers\": [";
  for (size_t i = 0; i < g.markers.size(); ++i)
    j += (i ? ", [" : "[") + std::to_string(g.markers[i].tone) + ", " + Fixed(g.markers[i].ms) + "]";
  j += "],\n    \"blocks\": [";
  for (size_t i = 0; i < g.toneBlocks.size(); ++i)
    j += (i ? ", [" : "[") + Fixed(g.toneBlocks[i].ms) + ", " + Fixed(g.toneBlocks[i].at440) +
         ", " + Fixed(g.toneBlocks[i].at880) + ", " + Fixed(g.toneBlocks[i].level) + "]";
  j += "]},\n  \"cpu\": {\"runUserMs\": " + Fixed(s.cpuUserMs) +
       ", \"runSystemMs\": " + Fixed(s.cpuSystemMs) + "},\n";
  j += "  \"memory\": {\"residentKb\": " + std::to_string(s.residentKb) +
       ", \"peakResidentKb\": " + std::to_string(s.peakResidentKb) + "},\n";
  j += "  \"peers\": " + Json(o.peers) + ",\n";
  j += "  \"participants\": {\"added\": " + std::to_string(g.participantsAdded) +
       ", \"removed\": " + std::to_string(g.participantsRemoved) + ", \"addedMs\": [";
  for (size_t i = 0; i < g.participantsAddedMs.size(); ++i)
    j += (i ? ", " : "") + Fixed(g.participantsAddedMs[i]);
  j += "]},\n";
  j += "  \"chat\": {\"sent\": [";
  for (size_t i = 0; i < s.chat.size(); ++i) j += (i ? ", " : "") + Json(s.chat[i]);
  j += "], \"received\": [";
  for (size_t i = 0; i < g.chat.size(); ++i)
    j += std::string(i ? ", " : "") + "{\"from\": " + Json(g.chat[i].first) +
         ", \"body\": " + Json(g.chat[i].second) + ", \"ms\": " + Fixed(g.chatMs[i]) + "}";
  j += "]},\n  \"chatSends\": [";
  for (size_t i = 0; i < s.chatSends.size(); ++i)
    j += (i ? ", [" : "[") + Fixed(s.chatSends[i].first) + ", " +
         (s.chatSends[i].second ? "true" : "false") + "]";
  j += "],\n  \"chatFailed\": [";
  for (size_t i = 0; i < g.chatFailedMs.size(); ++i)
    j += (i ? ", [" : "[") + Fixed(g.chatFailedMs[i]) + "]";
  j += "],\n  \"callbacks\": [";
  for (size_t i = 0; i < g.callbacks.size(); ++i)
    j += (i ? ", [" : "[") + Fixed(g.callbacks[i].first) + ", " + Json(g.callbacks[i].second) + "]";
  j += "],\n  \"levels\": {\"local\": [";
  for (size_t i = 0; i < g.localLevels.size(); ++i)
    j += (i ? ", [" : "[") + Fixed(g.localLevels[i].first) + ", " +
         std::to_string(g.localLevels[i].second) + "]";
  j += "], \"remote\": [";
  for (size_t i = 0; i < g.remoteLevels.size(); ++i)
    j += (i ? ", [" : "[") + Fixed(g.remoteLevels[i].first) + ", " +
         std::to_string(g.remoteLevels[i].second) + "]";
  j += "]},\n  \"pngs\": [";
  for (size_t i = 0; i < s.pngs.size(); ++i) j += (i ? ", " : "") + Json(s.pngs[i]);
  j += "],\n  \"stats\": {\"reads\": " + std::to_string(s.statsReads) +
       ", \"nonEmpty\": " + std::to_string(s.statsNonEmpty) +
       ", \"firstMs\": " + Fixed(s.firstStatsMs) + ", \"first\": " + Json(s.firstStats) +
       ", \"lastMs\": " + Fixed(s.lastStatsMs) + ", \"last\": " + Json(s.lastStats) +
       ", \"mostLayersSent\": " + std::to_string(s.mostLayersSent) +
       ", \"mostLayersReceived\": " + std::to_string(s.mostLayersReceived) + "}\n}\n";
  const std::string path = o.out + "/summary.json";
  return ZelkaDemoWriteFileWhole(path, j);
}

// One line for each participant the roster added since the last call
// ("C: participant 2 of 3 added at 1.4 s", from the connect's call); with
// `seen` null only the count of all, once at the end.
void JoinLines(const Options& o, double fromMs, size_t* seen) {
  std::lock_guard<std::mutex> l(g.lock);
  const size_t expected = o.peers.size();
  if (seen == nullptr) {
    printf("%s: the roster added %zu participants of %zu\n", o.name.c_str(),
           g.participantsAddedMs.size(), expected);
    return;
  }
  for (; *seen < g.participantsAddedMs.size(); ++*seen)
    printf("%s: participant %zu of %zu added at %.1f s\n", o.name.c_str(), *seen + 1, expected,
           (g.participantsAddedMs[*seen] - fromMs) / 1000);
}

// The frame listener of every remote microphone heard of; a refusal (the
// library does not deliver remote audio yet) is counted, and the tone is
// then checked on the router's dumps instead.
void RegisterMicrophones(JexSharedVoidPtr* connector) {
  std::vector<JexSharedVoidPtr*> pending;
  {
    std::lock_guard<std::mutex> l(g.lock);
    pending.swap(g.pendingMicrophones);
  }
  for (JexSharedVoidPtr* microphone : pending) {
    const bool taken = ZelkaConnectorRegisterRemoteMicrophoneFrameListenerNative(
        connector, &OnRemoteAudioFrame, microphone);
    std::lock_guard<std::mutex> l(g.lock);
    if (taken) {
      g.microphones.push_back(microphone);
      ++g.microphoneListenersTaken;
    } else {
      ++g.microphoneListenersRefused;
      ZelkaDeviceDestructNative(microphone);
    }
  }
}

// ---------------------------------------------------------------------------
// The run's phases, in the order main takes them: options, set-up,
// connect, run, leave, tear-down, report.

// What the phases share: the options, the token, what was sent, and the
// library's objects.
struct Endpoint {
  Options o;
  std::string token;
  Sent s;
  JexSharedVoidPtr* connector = nullptr;
  JexSharedVoidPtr* renderer = nullptr;
  JexSharedVoidPtr* video = nullptr;  // the virtual camera
  JexSharedVoidPtr* audio = nullptr;  // the virtual microphone
  bool connected = false, clean = false;
};

// The options and the token; false (with the reason) for bad options or
// a token file without a token.
bool ParseOptions(int argc, char** argv, Endpoint* e) {
  Options& o = e->o;
  if (!Parse(argc, argv, &o)) return false;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  g_drawWidth = o.showWidth > 0 ? o.showWidth : o.width;
  g_drawHeight = o.showHeight > 0 ? o.showHeight : o.height;
  g_drawFps = o.fps;
  e->token = ReadToken(o.tokenFile);
  if (e->token.empty()) {
    fprintf(stderr, "%s: no token in %s\n", o.name.c_str(), o.tokenFile.c_str());
    return false;
  }
  g_name = o.name;
  return true;
}

// The connector with its virtual renderer, listeners and virtual sources;
// false when any part of it is refused (e->connector stays null when the
// connector itself could not be made).
bool SetUp(Endpoint* e) {
  const Options& o = e->o;
  JexSharedVoidPtr* connector =
      ZelkaConnectorConstructNative(nullptr, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 0);
  if (connector == nullptr) {
    fprintf(stderr, "%s: no connector\n", o.name.c_str());
    return false;
  }
  e->connector = connector;
  // ZELKA_DEMO_LOG_FILTER: the console log filter ("warning info@ZelkaRoom ...").
  if (const char* filter = getenv("ZELKA_DEMO_LOG_FILTER"))
    ZelkaConnectorSetAdvancedLogOptionsNative(connector, 0, filter);
  // A call carries on over the interfaces left when one goes away.
  if (!ZelkaConnectorSetAdvancedOptionsNative(
          connector, "{\"RemainInConfUponNetworkInterfaceInterruption\": true}"))
    fprintf(stderr, "%s: the connector refused to remain in calls through network changes\n",
            o.name.c_str());
  const std::string rendererName = o.name + " renderer";
  JexSharedVoidPtr* renderer =
      ZelkaVirtualRendererConstructNative("demo-renderer", rendererName.c_str());
  e->renderer = renderer;
  if (renderer != nullptr) {
    ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
        renderer, nullptr, &OnRendererParticipantAdded, &OnRendererParticipantRemoved, nullptr,
        nullptr, nullptr);
    ZelkaVirtualRendererRegisterStreamsEventListenerNative(
        renderer, nullptr, &OnRendererStreamAdded, &OnRendererStreamRemoved, &OnRendererFrame);
  }
  // The application draws remote video itself: the virtual renderer is
  // the connector's renderer.
  bool ready =
      renderer != nullptr && ZelkaConnectorSelectVirtualRendererNative(connector, renderer) &&
      ZelkaConnectorSetCertificateAuthorityFileNative(connector, o.ca.c_str()) &&
      (o.turn.empty() || SetTurn(connector, o)) &&
      (o.codec != "vp9" ||
       ZelkaConnectorSetAdvancedOptionsNative(connector, "{\"enableLayeredVideoSend\": true}")) &&
      ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(connector, &OnVideoSourceAdded,
                                                                  nullptr, nullptr, nullptr) &&
      ZelkaConnectorRegisterVirtualAudioSourceEventListenerNative(
          connector, &OnAudioSourceAdded, nullptr, nullptr, &OnAudioSourceSelected,
          &OnAudioBufferReleased) &&
      ZelkaConnectorRegisterParticipantEventListenerNative(connector, &OnParticipantAdded,
                                                           &OnParticipantRemoved) &&
      ZelkaConnectorRegisterMessageEventListenerNative(connector, &OnMessage) &&
      ZelkaConnectorRegisterLocalMicrophoneEnergyListenerNative(connector, &OnLocalEnergy) &&
      ZelkaConnectorRegisterRemoteMicrophoneEnergyListenerNative(connector, &OnRemoteEnergy) &&
      ZelkaConnectorRegisterRemoteCameraEventListenerNative(
          connector, &OnRemoteCameraAdded, &OnRemoteDeviceRemoved, &OnRemoteDeviceState) &&
      ZelkaConnectorRegisterRemoteMicrophoneEventListenerNative(
          connector, &OnRemoteMicrophoneAdded, &OnRemoteDeviceRemoved, &OnRemoteDeviceState) &&
      ZelkaConnectorRegisterReconnectEventListenerNative(connector, &OnReconnecting, &OnReconnected,
                                                         &OnConferenceLost) &&
      ZelkaConnectorRegisterErrorEventListenerNative(connector, &OnError) &&
      (o.reconnectAttempts < 0 ||
       (ZelkaConnectorSetAutoReconnectNative(connector, true) &&
        ZelkaConnectorSetAutoReconnectMaxAttemptsNative(connector, (uint32_t)o.reconnectAttempts) &&
        ZelkaConnectorSetAutoReconnectAttemptBackOffNative(connector,
                                                           (uint32_t)o.reconnectBackOff)));
  const std::string videoName = o.name + " camera", audioName = o.name + " microphone";
  const std::string audioConfig =
      "{\"format\": \"in16\", \"sampleRate\": 48000, \"numberOfChannels\": 1, \"frameInterval\": 10}";
  ready = ready &&
          ZelkaConnectorCreateVirtualVideoSourceNative(
              connector, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera, "demo-camera", videoName.c_str()) &&
          ZelkaConnectorCreateVirtualAudioSourceNative(connector, audioName.c_str(),
                                                       "demo-microphone", audioConfig.c_str());
  {
    std::lock_guard<std::mutex> l(g.lock);
    e->video = g.videoSource;
    e->audio = g.audioSource;
  }
  ready = ready && e->video != nullptr && e->audio != nullptr &&
          ZelkaConnectorSelectVirtualCameraNative(connector, e->video) &&
          ZelkaConnectorSelectVirtualMicrophoneNative(connector, e->audio);
  printf("%s: %s\n", o.name.c_str(), ready ? "ready" : "set-up refused");
  return ready;
}

// Connects to the room when the set-up was ready and waits (bounded) for
// the answer; true once connected.
bool Connect(Endpoint* e, bool ready) {
  const Options& o = e->o;
  JexSharedVoidPtr* connector = e->connector;
  bool connected = false;
  e->s.connectCalledMs = NowMs();
  if (ready &&
      ZelkaConnectorConnectNative(connector, o.server.c_str(), e->token.c_str(), o.name.c_str(),
                                  o.room.c_str(), &OnSuccess, &OnFailure, &OnDisconnected)) {
    for (int i = 0; i < 6000; ++i) {
      const int state = ZelkaConnectorGetStateNative(connector);
      {
        std::lock_guard<std::mutex> l(g.lock);
        // The road's states come in order up to Connected.
        if (state <= ZELKA_CONNECTORSTATE_Connected)
          g.furthestState = std::max(g.furthestState, state);
        if (g.successes + g.failures > 0) break;
      }
      SleepUntilMs(NowMs() + 10);
    }
    std::lock_guard<std::mutex> l(g.lock);
    connected = g.successes > 0;
    if (connected)
      printf("%s: connected\n", o.name.c_str());
    else
      printf("%s: connect %s (reason %d)\n", o.name.c_str(),
             g.failures > 0 ? "failed" : "timed out", g.failReason);
  } else if (ready) {
    printf("%s: connect refused\n", o.name.c_str());
  }
  return connected;
}

// Feeds the virtual sources at real time from the media inputs, which stay
// open as long as the feeder lives.
class Feeder {
 public:
  Feeder(Endpoint* e, Pool& videoPool, Pool& audioPool)
      : e_(e), videoPool_(videoPool), audioPool_(audioPool), videoIn_(e->o), audioIn_(e->o) {}

  // Feeds the sources until `until` or until `stop` holds; frames carry
  // counters from `counter` on and are recorded as sent when `record`.
  // False when the conference ended under us.
  // Each feed's first frame comes an interval after the last one the feed
  // before gave, as the camera's pictures do: the sending drops a frame
  // that comes too soon after the one before, and the run's first frame
  // would be the one dropped.
  template <typename Stop>
  bool Feed(double from, double until, uint32_t counter, bool record, Stop stop) {
    const Options& o = e_->o;
    Sent& s = e_->s;
    double nextFrame = std::max(from, lastFrameFed_ + frameMs_), nextChunk = from;
    int64_t marker = -1;  // the counter of a marked frame whose audio marker is due
    while (true) {
      const double due = std::min(nextFrame, nextChunk);
      if (due >= until) return true;
      SleepUntilMs(due);
      {
        std::lock_guard<std::mutex> l(g.lock);
        if (g.disconnects > 0 || g.failures > 0) return false;
        if (stop()) return true;
      }
      if (due == nextFrame) {
        // A frame more than an interval late (the process was not run in
        // time) starts the frames' times again from now, as a camera's
        // next picture comes an interval after the last it gave: the
        // frames due meanwhile would reach the library at once, and its
        // sending drops a frame that comes too soon after the one before.
        const double late = NowMs() - nextFrame;
        nextFrame = late > frameMs_ ? NowMs() + frameMs_ : nextFrame + frameMs_;
        if (late > frameMs_ && record) ++s.videoLate;
        uint8_t* buffer = videoPool_.Take();
        if (buffer == nullptr) {
          if (record) ++s.videoNoBuffer;
          continue;
        }
        videoIn_.Next(buffer, counter);
        JexSharedVoidPtr* frame = ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
            ZELKA_MEDIAFORMAT_I420, buffer, (uint32_t)videoIn_.Size(), &OnVideoFrameReleased,
            (uint32_t)o.width, (uint32_t)o.height);
        if (frame == nullptr) {
          videoPool_.Give(buffer);  // not built: the release does not come
          if (record) ++s.videoRefused;
          continue;
        }
        lastFrameFed_ = NowMs();
        if (record) s.frames.emplace_back(counter, lastFrameFed_);
        if (record && counter % (uint32_t)o.fps == 0) marker = counter;
        ZelkaVirtualVideoSourceOnFrameNative(e_->video, frame);
        ZelkaVideoFrameDestructNative(frame);
        if (record) ++s.videoFrames;
        ++counter;
      } else {
        nextChunk += chunkMs_;
        auto* buffer = reinterpret_cast<int16_t*>(audioPool_.Take());
        if (buffer == nullptr) {
          if (record) ++s.audioNoBuffer;
          continue;
        }
        audioIn_.Next(buffer);
        const bool marked = marker >= 0;
        if (marked) MarkChunk(buffer, kChunk, kRate, (uint32_t)marker, o.fps);
        const double fedMs = NowMs();
        // A refused send holds no frame of the buffer any more: either
        // none was built, or it was released before the call returned.
        if (ZelkaConnectorSendVirtualAudioSourceFrameWithExternalDataNative(
                e_->connector, e_->audio, buffer, kChunk, (int64_t)fedMs)) {
          if (record) ++s.audioFrames;
          if (marked) s.audioMarkers.emplace_back((uint32_t)marker, fedMs);
          marker = -1;
        } else {
          audioPool_.Give(buffer);
          if (record) ++s.audioRefused;
        }
      }
    }
  }

 private:
  Endpoint* e_;
  Pool& videoPool_;
  Pool& audioPool_;
  VideoInput videoIn_;
  AudioInput audioIn_;
  const double frameMs_ = 1000.0 / e_->o.fps, chunkMs_ = 10.0;
  double lastFrameFed_ = 0;
};

// The once-a-second work of the run, on a thread of its own until
// `reporting` ends: remote microphones taken up as soon as they are heard
// of, and from `runStart` on chat, statistics, the PNG and the status line.
void ReportEachSecond(Endpoint* e, const std::atomic<bool>& reporting,
                      const std::atomic<double>& runStart) {
  const Options& o = e->o;
  Sent& s = e->s;
  JexSharedVoidPtr* connector = e->connector;
  double nextSecond = 0;
  int second = 0, chatSent = 0;
  size_t framesSeen = 0, chatSeen = 0, joinsSeen = 0;
  while (reporting.load()) {
    RegisterMicrophones(connector);
    JoinLines(o, s.connectCalledMs, &joinsSeen);
    const double started = runStart.load();
    if (started != 0 && nextSecond != 0 && NowMs() >= nextSecond - 200) {
      // The second's picture: a frame of its last fifth.
      std::lock_guard<std::mutex> l(g.lock);
      if (!g.latestNew) g.pictureWanted = true;
    }
    if (started == 0 || NowMs() < nextSecond) {
      SleepUntilMs(NowMs() + 100);
      continue;
    }
    if (nextSecond == 0) {
      nextSecond = started + 1000.0;
      continue;
    }
    nextSecond += 1000.0;
    ++second;
    if (chatSent < 3 || o.chatEachSecond) {
      const std::string line = chatSent == 0 ? "hello from " + o.name
                                             : o.name + " line " + std::to_string(chatSent + 1);
      const bool taken = ZelkaConnectorSendChatMessageNative(connector, line.c_str());
      if (taken) s.chat.push_back(line);
      s.chatSends.emplace_back(NowMs(), taken);
      ++chatSent;
    }
    const char* stats = ZelkaConnectorGetStatsJsonNative(connector);
    const double statsMs = NowMs();
    ++s.statsReads;
    if (stats != nullptr && *stats != '\0') {
      ++s.statsNonEmpty;
      if (s.firstStats.empty()) {
        s.firstStats = stats;
        s.firstStatsMs = statsMs;
      }
      s.lastStats = stats;
      s.lastStatsMs = statsMs;
      s.mostLayersSent =
          std::max(s.mostLayersSent, MostCodecLayers(stats, "remoteRendererStreams"));
      s.mostLayersReceived =
          std::max(s.mostLayersReceived, MostCodecLayers(stats, "remoteCameraStats"));
    }
    Picture picture;
    {
      std::lock_guard<std::mutex> l(g.lock);
      // With no frame in the second's last fifth the next one is taken.
      if (g.latestNew) {
        picture = g.latest;
        g.latestNew = false;
      }
    }
    if (picture.width > 0) {
      char file[32];
      snprintf(file, sizeof file, "frame-%03d", second);
      if (SavePicture(picture, o.out + "/" + file + ".yuv")) s.pictures.push_back(file);
    }
    printf("%s\n", StatusLine(o, second, &framesSeen, &chatSeen).c_str());
  }
}

// Whether every peer's first letter is in `names`.
bool EveryPeer(const std::string& peers, const std::string& names) {
  for (char peer : peers)
    if (names.find(peer) == std::string::npos) return false;
  return true;
}

// Warm-up: the sources run, their frames counted apart (never recorded
// as sent), until both sides decode each other: frames fed before the
// peers could take them would otherwise count as lost. The counters say
// how far each side is: from kWarmUpCounter while this endpoint has not
// decoded a frame of every peer, from kSeenCounter once it has, so that
// the run starts here when every peer's frames show that it sees this
// endpoint's video too. Peers that do not come within the bound leave
// the run to go on without them. False when the conference ended under us.
bool WarmUp(Endpoint* e, Feeder* feeder) {
  const Options& o = e->o;
  const Sent& s = e->s;
  const std::string& peers = o.peers;
  auto peerFrame = [&peers] { return EveryPeer(peers, g.namesSeen); };
  auto peerSeesUs = [&peers] { return EveryPeer(peers, g.namesSeeingUs); };
  const int extra = (int)peers.size() - 1;
  const double bound = s.connectedMs + (kPeerWaitSeconds + kPeerWaitPerPeer * extra) * 1000.0;
  bool going = feeder->Feed(s.connectedMs, bound, kWarmUpCounter, false, peerFrame) &&
               feeder->Feed(NowMs(), bound, kSeenCounter, false, peerSeesUs);
  if (!going) return false;
  bool seen;
  {
    std::lock_guard<std::mutex> l(g.lock);
    seen = peerSeesUs();
  }
  if (seen && peers.size() == 1)
    printf("%s: %s and %s see each other's video after %.1f s\n", o.name.c_str(), peers.c_str(),
           o.name.c_str(), (NowMs() - s.connectedMs) / 1000);
  else if (seen)
    printf("%s: %s and every one of %s see each other's video after %.1f s\n", o.name.c_str(),
           o.name.c_str(), peers.c_str(), (NowMs() - s.connectedMs) / 1000);
  else {
    std::lock_guard<std::mutex> l(g.lock);
    printf(
        "%s: not every one of %s seen within %.0f s (decoded %s, seeing us %s), "
        "running so\n",
        o.name.c_str(), peers.c_str(), (bound - s.connectedMs) / 1000,
        g.namesSeen.empty() ? "none" : g.namesSeen.c_str(),
        g.namesSeeingUs.empty() ? "none" : g.namesSeeingUs.c_str());
  }
  return true;
}

// The run once connected: the warm-up, then the run's seconds of media
// recorded as sent with the process's CPU over them, while the reporter
// does the once-a-second work. Remote cameras are taken up as soon as they
// are heard of, on the reporter's thread, so that the feeding keeps its
// times: a frame fed late and the next at once would reach the peer's
// renderer together, and the first be passed over.
void Run(Endpoint* e, Feeder* feeder) {
  const Options& o = e->o;
  Sent& s = e->s;
  std::atomic<bool> reporting{true};
  std::atomic<double> runStart{0.0};
  std::thread reporter([&] { ReportEachSecond(e, reporting, runStart); });
  if (WarmUp(e, feeder)) {
    double user0, system0, user1, system1;
    CpuMs(&user0, &system0);
    s.startMs = NowMs();
    runStart = s.startMs;
    feeder->Feed(s.startMs, s.startMs + o.seconds * 1000.0, 0, true, [] { return false; });
    CpuMs(&user1, &system1);
    s.cpuUserMs = user1 - user0;
    s.cpuSystemMs = system1 - system0;
    s.residentKb = ResidentKb();
  }
  reporting = false;
  reporter.join();
  JoinLines(o, s.connectCalledMs, nullptr);
  s.endMs = NowMs();
  // The seconds' pictures as PNGs, now that the run's CPU and end are read.
  for (const std::string& name : s.pictures) {
    const std::string kept = o.out + "/" + name + ".yuv";
    Picture picture;
    if (LoadPicture(kept, &picture) && WritePng(picture, o.out + "/" + name + ".png"))
      s.pngs.push_back(name + ".png");
    unlink(kept.c_str());
  }
  s.pictures.clear();
}

// The peers' last frames are still on their way, and their runs may end a
// moment after this one: stays until they left (bounded), then disconnects
// unless the conference already ended. The media goes on meanwhile, past
// what the run recorded as sent, as a call goes on: a receiver repairs the
// run's last frames from what follows them (one that asks again for a
// lost packet only when a later loss shows it, or that hands on one held
// frame per packet it gets, would keep them otherwise).
void Leave(Endpoint* e, Feeder* feeder) {
  const Options& o = e->o;
  const int peerCount = (int)o.peers.size(), extra = peerCount - 1;
  auto gone = [peerCount] {
    return g.participantsRemoved >= peerCount || g.disconnects > 0 || g.failures > 0;
  };
  const double linger = (kPeerLingerSeconds + kPeerLingerPerPeer * extra) * 1000.0;
  feeder->Feed(NowMs(), NowMs() + linger, kSeenCounter, false, gone);
  bool ended;
  {
    std::lock_guard<std::mutex> l(g.lock);
    ended = g.disconnects > 0 || g.failures > 0;
  }
  if (!ended && ZelkaConnectorDisconnectNative(e->connector) &&
      WaitFor([] { return g.disconnects > 0; }, 20)) {
    std::lock_guard<std::mutex> l(g.lock);
    e->clean = g.disconnectReason == ZELKA_CONNECTORDISCONNECTREASON_Disconnected;
  }
  printf("%s: %s\n", o.name.c_str(), e->clean ? "disconnected" : "did not disconnect cleanly");
}

// Gives back every handle the run kept and destroys the connector.
void TearDown(Endpoint* e) {
  JexSharedVoidPtr* connector = e->connector;
  std::vector<JexSharedVoidPtr*> microphones;
  {
    std::lock_guard<std::mutex> l(g.lock);
    microphones.swap(g.microphones);
    microphones.insert(microphones.end(), g.pendingMicrophones.begin(), g.pendingMicrophones.end());
    g.pendingMicrophones.clear();
  }
  for (JexSharedVoidPtr* microphone : microphones) {
    ZelkaConnectorUnregisterRemoteMicrophoneFrameListenerNative(connector, microphone);
    ZelkaDeviceDestructNative(microphone);
  }
  if (e->renderer != nullptr) ZelkaConnectorSelectVirtualRendererNative(connector, nullptr);
  ZelkaConnectorDisableNative(connector);
  std::vector<JexSharedVoidPtr*> cameras;
  {
    std::lock_guard<std::mutex> l(g.lock);
    cameras.swap(g.cameras);
    cameras.insert(cameras.end(), g.pendingCameras.begin(), g.pendingCameras.end());
    g.pendingCameras.clear();
    e->video = g.videoSource;
    e->audio = g.audioSource;
    g.videoSource = g.audioSource = nullptr;
  }
  for (JexSharedVoidPtr* camera : cameras) ZelkaDeviceDestructNative(camera);
  if (e->video != nullptr) ZelkaVirtualVideoSourceDestructNative(e->video);
  if (e->audio != nullptr) ZelkaVirtualAudioSourceDestructNative(e->audio);
  if (e->renderer != nullptr) ZelkaVirtualRendererDestructNative(e->renderer);
  ZelkaConnectorDestructNative(connector);
  e->video = e->audio = e->renderer = e->connector = nullptr;
}

// The summary's last version; the exit status: 0 after a connect, a clean
// disconnect and a written summary, 1 otherwise.
int Report(Endpoint* e) {
  const Options& o = e->o;
  Sent& s = e->s;
  s.peakResidentKb = std::max(PeakResidentKb(), s.residentKb);
  const bool written = WriteSummary(o, s, e->clean, "done");
  if (!written)
    fprintf(stderr, "%s: summary.json not written in %s\n", o.name.c_str(), o.out.c_str());
  return e->connected && e->clean && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Endpoint e;
  if (!ParseOptions(argc, argv, &e)) return 2;
  // The library's default log set (ZelkaClient.log in the temporary folder)
  // and any other temporary file of this endpoint go to its output folder,
  // beside its summary, not into a /tmp that every run on the machine shares.
  setenv("TMPDIR", e.o.out.c_str(), 1);
  Pool videoPool(6, (size_t)e.o.width * e.o.height * 3 / 2),
      audioPool(32, kChunk * sizeof(int16_t));
  g_videoPool = &videoPool;
  g_audioPool = &audioPool;
  const bool ready = SetUp(&e);
  if (e.connector == nullptr) return 1;
  e.connected = Connect(&e, ready);
  WriteSummary(e.o, e.s, false, "connect");
  if (e.connected) {
    e.s.connectedMs = NowMs();
    Feeder feeder(&e, videoPool, audioPool);  // the media inputs, open until the endpoint left
    Run(&e, &feeder);
    Leave(&e, &feeder);
  }
  TearDown(&e);
  const int status = Report(&e);
  // Buffers the library still holds are not returned to a pool that is
  // about to go: the pools are left to the process's end.
  g_videoPool = nullptr;
  g_audioPool = nullptr;
  return status;
}
