#include "jex/devicemanager/jexdevicepulse.h"

#include <alsa/asoundlib.h>
#include <math.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexaudioboost.h"
#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexdevicev4l2.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jextime.h"

#define PALOG(level, ...) JEX_DEVICE_LOG((level), JEX_DEVICELOG_DeviceManager, __VA_ARGS__)

namespace {

constexpr uint32_t kPeriodMs = 10;        // of a stream's fragments and requests
constexpr uint32_t kRequestTimeoutMs = 3000;
constexpr uint32_t kNotifierStopMs = 2000;  // the wait for the notifier to end

// The one connection: a threaded main loop and its context. Every call on
// the context or a stream holds the main loop's lock.
struct Connection {
  std::mutex setup;  // connect and disconnect
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  int openStreams = 0;  // streams on the context (under the main loop's lock)
};

Connection& C() {
  static Connection connection;
  return connection;
}

struct LoopLock {
  LoopLock() { pa_threaded_mainloop_lock(C().loop); }
  ~LoopLock() { pa_threaded_mainloop_unlock(C().loop); }
};

void OnContextLost();

void OnContextState(pa_context* context, void*) {
  pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) OnContextLost();
  pa_threaded_mainloop_signal(C().loop, 0);
}

void DisconnectLocked() {
  Connection& c = C();
  if (c.loop == nullptr) return;
  pa_threaded_mainloop_stop(c.loop);
  if (c.context != nullptr) {
    pa_context_set_state_callback(c.context, nullptr, nullptr);  // no loss reported
    pa_context_disconnect(c.context);
    pa_context_unref(c.context);
  }
  pa_threaded_mainloop_free(c.loop);
  c.loop = nullptr;
  c.context = nullptr;
}

// Waits (the main loop locked) until pending says done or the time runs
// out; false on time-out.
template <typename Pending>
bool WaitLocked(Pending pending, uint32_t timeoutMs) {
  auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pending()) {
    if (std::chrono::steady_clock::now() >= due) return false;
    // A bounded sleep instead of an unbounded wait: the loop's signal may
    // come before the wait begins.
    pa_threaded_mainloop_unlock(C().loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pa_threaded_mainloop_lock(C().loop);
  }
  return true;
}

bool Connect(uint32_t timeoutMs) {
  Connection& c = C();
  std::lock_guard<std::mutex> guard(c.setup);
  if (c.loop != nullptr) {
    LoopLock l;
    if (pa_context_get_state(c.context) == PA_CONTEXT_READY) return true;
    // A lost server: the open streams are bound to this loop, which stays
    // until they are closed.
    if (c.openStreams != 0) {
      PALOG(JEX_LOGLEVEL_WARNING, "The sound server was lost; %d streams still open.",
            c.openStreams);
      return false;
    }
  }
  DisconnectLocked();
  c.loop = pa_threaded_mainloop_new();
  if (c.loop == nullptr) return false;
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), "ZelkaClient");
  if (c.context == nullptr) {
    DisconnectLocked();
    return false;
  }
  pa_context_set_state_callback(c.context, &OnContextState, nullptr);
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(c.loop) < 0) {
    PALOG(JEX_LOGLEVEL_INFO, "No sound server: %s", pa_strerror(pa_context_errno(c.context)));
    DisconnectLocked();
    return false;
  }
  bool ready;
  {
    LoopLock l;
    WaitLocked(
        [&] {
          pa_context_state_t s = pa_context_get_state(c.context);
          return PA_CONTEXT_IS_GOOD(s) && s != PA_CONTEXT_READY;
        },
        timeoutMs);
    ready = pa_context_get_state(c.context) == PA_CONTEXT_READY;
  }
  if (!ready) {
    PALOG(JEX_LOGLEVEL_INFO, "The sound server did not answer within %u ms.", timeoutMs);
    DisconnectLocked();
  }
  return ready;
}

// Runs an operation to its end (the main loop locked); false when it could
// not start or did not end in time (it is then cancelled).
bool RunLocked(pa_operation* op) {
  if (op == nullptr) {
    PALOG(JEX_LOGLEVEL_WARNING, "Sound server request refused: %s",
          pa_strerror(pa_context_errno(C().context)));
    return false;
  }
  bool ended = WaitLocked([&] { return pa_operation_get_state(op) == PA_OPERATION_RUNNING; },
                          kRequestTimeoutMs);
  if (!ended) {
    pa_operation_cancel(op);
    PALOG(JEX_LOGLEVEL_WARNING, "Sound server request timed out.");
  }
  // A request the lost connection cancelled has no answer: a list it was
  // filling is no list of the server's.
  const bool done = ended && pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

// --- endpoints ------------------------------------------------------------

struct EndpointRecord {
  std::string id, name, type;
  uint32_t rate = 0, channels = 0;
  pa_cvolume volume;
  std::string monitor;  // a sink's monitor source
  int card = -1;        // the endpoint's ALSA card, or -1
  int pcm = -1;         // the endpoint's PCM device on that card, or -1
};

// A small number from a device record's properties, or -1.
int PropertyNumber(pa_proplist* props, const char* key) {
  const char* text = props != nullptr ? pa_proplist_gets(props, key) : nullptr;
  if (text == nullptr) return -1;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  return end != text && *end == '\0' && n >= 0 && n < 256 ? (int)n : -1;
}

// The form factor as the device records name it.
const char* FormFactor(pa_proplist* props, bool capture) {
  const char* f = props != nullptr ? pa_proplist_gets(props, PA_PROP_DEVICE_FORM_FACTOR) : nullptr;
  static const struct {
    const char* key;
    const char* text;
  } kFactors[] = {{"internal", nullptr},           {"speaker", "Speakers"},
                  {"handset", "Handset"},          {"tv", "Digital Display"},
                  {"webcam", "Microphone"},        {"microphone", "Microphone"},
                  {"headset", "Headset"},          {"headphone", "Headphones"},
                  {"hands-free", "Headset"},       {"car", "Speakers"},
                  {"hifi", "Speakers"},            {"computer", nullptr},
                  {"portable", nullptr}};
  if (f != nullptr)
    for (const auto& k : kFactors)
      if (strcmp(f, k.key) == 0 && k.text != nullptr) return k.text;
  return capture ? "Microphone" : "Speakers";
}

struct ListQuery {
  std::vector<EndpointRecord> records;
  bool monitors = false;  // sources: keep monitors too
  bool failed = false;    // the server answered with an error
};

void OnSink(pa_context*, const pa_sink_info* i, int eol, void* data) {
  if (eol < 0) ((ListQuery*)data)->failed = true;
  if (eol != 0 || i == nullptr) return;
  EndpointRecord r;
  r.id = i->name != nullptr ? i->name : "";
  r.name = i->description != nullptr ? i->description : r.id;
  r.type = FormFactor(i->proplist, false);
  r.rate = i->sample_spec.rate;
  r.channels = i->sample_spec.channels;
  r.volume = i->volume;
  r.monitor = i->monitor_source_name != nullptr ? i->monitor_source_name : "";
  r.card = PropertyNumber(i->proplist, "alsa.card");
  r.pcm = PropertyNumber(i->proplist, "alsa.device");
  ((ListQuery*)data)->records.push_back(r);
}

void OnSource(pa_context*, const pa_source_info* i, int eol, void* data) {
  ListQuery* q = (ListQuery*)data;
  if (eol < 0) q->failed = true;
  if (eol != 0 || i == nullptr) return;
  if (i->monitor_of_sink != PA_INVALID_INDEX && !q->monitors) return;
  EndpointRecord r;
  r.id = i->name != nullptr ? i->name : "";
  r.name = i->description != nullptr ? i->description : r.id;
  r.type = FormFactor(i->proplist, true);
  r.rate = i->sample_spec.rate;
  r.channels = i->sample_spec.channels;
  r.volume = i->volume;
  r.card = PropertyNumber(i->proplist, "alsa.card");
  r.pcm = PropertyNumber(i->proplist, "alsa.device");
  q->records.push_back(r);
}

// The endpoints of a kind (sources without the monitors), or of one name.
bool Endpoints(JexAudioManagerKind kind, const char* name, std::vector<EndpointRecord>* out) {
  if (!Connect(kRequestTimeoutMs)) return false;
  ListQuery q;
  q.monitors = name != nullptr;
  LoopLock l;
  pa_context* ctx = C().context;
  pa_operation* op;
  if (kind == JEX_AUDIOMANAGER_Playback)
    op = name != nullptr ? pa_context_get_sink_info_by_name(ctx, name, &OnSink, &q)
                         : pa_context_get_sink_info_list(ctx, &OnSink, &q);
  else
    op = name != nullptr ? pa_context_get_source_info_by_name(ctx, name, &OnSource, &q)
                         : pa_context_get_source_info_list(ctx, &OnSource, &q);
  if (!RunLocked(op) || q.failed) return false;
  out->swap(q.records);
  return true;
}

bool OneEndpoint(JexAudioManagerKind kind, const char* name, EndpointRecord* out) {
  std::vector<EndpointRecord> list;
  if (!Endpoints(kind, name, &list) || list.empty()) return false;
  *out = list[0];
  return true;
}

void OnServer(pa_context*, const pa_server_info* i, void* data) {
  std::string* names = (std::string*)data;
  if (i == nullptr) return;
  names[0] = i->default_source_name != nullptr ? i->default_source_name : "";
  names[1] = i->default_sink_name != nullptr ? i->default_sink_name : "";
}

// The default endpoint's name of a kind ("" when none).
std::string DefaultName(JexAudioManagerKind kind) {
  std::string names[2];
  if (!Connect(kRequestTimeoutMs)) return "";
  LoopLock l;
  if (!RunLocked(pa_context_get_server_info(C().context, &OnServer, names))) return "";
  return names[kind == JEX_AUDIOMANAGER_Playback ? 1 : 0];
}

// --- change detection -----------------------------------------------------

struct Detector {
  std::mutex mutex;
  std::condition_variable wake;
  JexAudioManagerShared* detecting[2] = {nullptr, nullptr};
  std::thread thread;
  bool running = false, stop = false, ended = false;
  uint32_t changes = 0;  // events not yet delivered
  bool subscribed = false;
  bool lost = false;  // the connection failed: the notifier reconnects
  // While the server is away its endpoints are listed as none.
  std::atomic<bool> serverDown{false};
};

Detector& D() {
  static Detector detector;
  return detector;
}

void OnSubscription(pa_context*, pa_subscription_event_type_t, uint32_t, void*) {
  Detector& d = D();
  std::lock_guard<std::mutex> guard(d.mutex);
  ++d.changes;
  d.wake.notify_all();
}

// A manager's update, unless its last instance has stopped: the stop
// empties the list before detection ends, and devices listed again after
// that would have no owner. The update runs under the manager's start lock
// (the first in the lock order); the stop holds it while it waits for this
// thread, so the lock is only tried, and given up when the stop has come.
void UpdateStarted(JexAudioManagerShared* shared, bool (*update)(JexAudioManagerShared*)) {
  if (shared == nullptr) return;
  while (!JexCriticalSectionTryEnter(&shared->startLock)) {
    {
      std::lock_guard<std::mutex> guard(D().mutex);
      if (D().stop) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (shared->startedCount != 0) update(shared);
  JexCriticalSectionLeave(&shared->startLock);
}

void OnContextLost() {
  Detector& d = D();
  std::lock_guard<std::mutex> guard(d.mutex);
  if (!d.running) return;
  d.lost = true;
  d.wake.notify_all();
}

bool ContextReady() {
  Connection& c = C();
  std::lock_guard<std::mutex> guard(c.setup);
  if (c.loop == nullptr) return false;
  LoopLock l;
  return pa_context_get_state(c.context) == PA_CONTEXT_READY;
}

bool Subscribe(bool on);

// The managers' updates, the playback manager's first (the lock held on
// entry and on return).
void UpdateManagers(std::unique_lock<std::mutex>& lock) {
  Detector& d = D();
  JexAudioManagerShared* playback = d.detecting[JEX_AUDIOMANAGER_Playback];
  JexAudioManagerShared* capture = d.detecting[JEX_AUDIOMANAGER_Capturer];
  lock.unlock();
  UpdateStarted(playback, &JexAudioPlaybackManagerInternalUpdateDevices);
  UpdateStarted(capture, &JexAudioCapturerManagerInternalUpdateDevices);
  lock.lock();
}

constexpr uint32_t kReconnectFirstMs = 100, kReconnectMostMs = 2000, kReconnectTryMs = 500;

// The server went away: its endpoints are reported removed (a running
// stream's device goes with its removal), then the connection is tried
// again, waiting twice as long after each failure up to 2 s, until a server
// answers or detection stops; the endpoints of the new server are then
// listed and reported. The lock is held on entry and on return.
void Reconnect(std::unique_lock<std::mutex>& lock) {
  Detector& d = D();
  d.lost = false;
  lock.unlock();
  bool ready = ContextReady();
  lock.lock();
  if (ready) return;  // a failed attempt of someone else's, not this connection
  PALOG(JEX_LOGLEVEL_WARNING, "The sound server went away: its devices are reported removed.");
  d.serverDown.store(true);
  UpdateManagers(lock);
  uint32_t wait = kReconnectFirstMs;
  for (;;) {
    if (d.stop) return;
    lock.unlock();
    bool back = Connect(kReconnectTryMs) && Subscribe(true);
    lock.lock();
    if (back) break;
    d.wake.wait_for(lock, std::chrono::milliseconds(wait), [&] { return d.stop; });
    wait = std::min(wait * 2, kReconnectMostMs);
  }
  d.lost = false;  // the failed attempts' own reports
  d.serverDown.store(false);
  PALOG(JEX_LOGLEVEL_INFO, "The sound server is back: its devices are listed again.");
  UpdateManagers(lock);
}

void NotifierRun() {
  Detector& d = D();
  std::unique_lock<std::mutex> lock(d.mutex);
  for (;;) {
    d.wake.wait(lock, [&] { return d.stop || d.changes != 0 || d.lost; });
    if (d.stop) break;
    d.changes = 0;
    if (d.lost) {
      Reconnect(lock);
      if (d.stop) break;
      continue;
    }
    UpdateManagers(lock);
  }
  d.ended = true;
  d.wake.notify_all();
}

bool Subscribe(bool on) {
  if (!Connect(kRequestTimeoutMs)) return false;
  LoopLock l;
  pa_context_set_subscribe_callback(C().context, on ? &OnSubscription : nullptr, nullptr);
  pa_subscription_mask_t mask =
      on ? (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                    PA_SUBSCRIPTION_MASK_SERVER)
         : PA_SUBSCRIPTION_MASK_NULL;
  return RunLocked(pa_context_subscribe(C().context, mask, nullptr, nullptr));
}

// --- the table: managers --------------------------------------------------

bool ModuleStart(JexAudioManagerKind) { return true; }
void ModuleStop(JexAudioManagerKind) {}

bool Bind(JexAudioManagerShared* shared) {
  if (!Connect(kRequestTimeoutMs)) return false;
  shared->platform = &C();
  return true;
}

void Unbind(JexAudioManagerShared* shared) { shared->platform = nullptr; }

bool GetDeviceList(JexAudioManagerShared* shared, JexVector<JexAudioDeviceInfo>* list) {
  if (D().serverDown.load()) return true;  // none while the server is away
  std::vector<EndpointRecord> records;
  if (!Endpoints(shared->kind, nullptr, &records)) return false;
  for (const EndpointRecord& r : records) {
    JexAudioDeviceInfo info;
    if (JexAudioDeviceInfoConstruct(&info, r.type.c_str(), r.name.c_str(), "PulseAudio",
                                    r.id.c_str(), nullptr, nullptr, shared->allocator) == nullptr)
      return false;
    bool ok = JexVectorAudioDeviceInfoPushBack(list, &info);
    JexAudioDeviceInfoDestruct(&info);
    if (!ok) return false;
  }
  return true;
}

const char* DeviceId(JexAudioManagerShared* shared, void* device) {
  return shared->kind == JEX_AUDIOMANAGER_Capturer
             ? JexAudioCapturerGetId((JexAudioCapturer*)device)
             : JexAudioPlaybackDeviceGetId((JexAudioPlaybackDevice*)device);
}

void* ListedDevice(JexAudioManagerShared* shared, const std::string& id) {
  if (id.empty()) return nullptr;
  for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
    if (id == DeviceId(shared, *p)) return *p;
  return nullptr;
}

void* GetDefault(JexAudioManagerShared* shared) {
  if (D().serverDown.load()) return nullptr;
  return ListedDevice(shared, DefaultName(shared->kind));
}

// The loopback endpoint is the default sink (recorded through its monitor).
void* GetDefaultLoopback(JexAudioManagerShared* shared) {
  if (D().serverDown.load()) return nullptr;
  return ListedDevice(shared, DefaultName(JEX_AUDIOMANAGER_Playback));
}

bool GetLoopback(JexAudioManagerShared*, JexAudioDeviceInfo* info) {
  std::string name = DefaultName(JEX_AUDIOMANAGER_Playback);
  EndpointRecord r;
  if (name.empty() || !OneEndpoint(JEX_AUDIOMANAGER_Playback, name.c_str(), &r)) return false;
  return JexStringAssignCStr(&info->id, r.id.c_str()) != nullptr &&
         JexStringAssignCStr(&info->name, r.name.c_str()) != nullptr &&
         JexStringAssignCStr(&info->type, r.type.c_str()) != nullptr;
}

bool StartDetector(JexAudioManagerShared* shared, uint32_t) {
  Detector& d = D();
  bool first;
  {
    std::lock_guard<std::mutex> guard(d.mutex);
    if (d.running && d.ended) {
      PALOG(JEX_LOGLEVEL_ERROR, "The device notifier of an earlier run is still stuck.");
      return false;
    }
    d.detecting[shared->kind] = shared;
    first = !d.running;
    if (first) {
      d.stop = d.ended = d.lost = false;
      d.serverDown.store(false);
      d.changes = 0;
      d.running = true;
      d.thread = std::thread(&NotifierRun);
    }
  }
  if (first && !Subscribe(true)) {
    PALOG(JEX_LOGLEVEL_ERROR, "Cannot subscribe to the sound server's device changes.");
    std::lock_guard<std::mutex> guard(d.mutex);
    d.detecting[shared->kind] = nullptr;
    return false;
  }
  return true;
}

// Stops the notifier when no manager detects any more; the wait for it is
// bounded, and a notifier that does not end in time is logged and left.
void StopDetector(JexAudioManagerShared* shared) {
  Detector& d = D();
  std::unique_lock<std::mutex> lock(d.mutex);
  d.detecting[shared->kind] = nullptr;
  if (!d.running || d.detecting[0] != nullptr || d.detecting[1] != nullptr) return;
  d.stop = true;
  d.wake.notify_all();
  bool ended = d.wake.wait_for(lock, std::chrono::milliseconds(kNotifierStopMs),
                               [&] { return d.ended; });
  if (!ended) {
    PALOG(JEX_LOGLEVEL_ERROR, "The device notifier did not end within %u ms; left running.",
          kNotifierStopMs);
    d.thread.detach();
    return;
  }
  lock.unlock();
  d.thread.join();
  d.serverDown.store(false);  // listed on request again, as before detection
  Subscribe(false);
  lock.lock();
  d.running = false;
}

void OnRead(pa_stream* s, size_t, void* data);
void OnWrite(pa_stream* s, size_t bytes, void* data);
void EndRender(struct Stream* st);
void RenderRun(JexAudioPlaybackDevice* d);
void AskRealTime();

// --- streams --------------------------------------------------------------

struct Stream {
  pa_stream* stream = nullptr;
  std::vector<float> buffer;  // playback: one request's samples
  // Playback: the render thread asks the device for samples without the
  // main loop's lock (the device's lock comes first in the lock order) and
  // writes them with it; ending (under the main loop's lock) ends it.
  std::thread render;
  bool ending = false;
  // Exclusive mode: the endpoint's ALSA PCM opened directly, with a thread
  // of its own that reads or writes it period by period.
  bool exclusive = false;  // asked for: the next start tries the PCM first
  snd_pcm_t* pcm = nullptr;
  uint32_t pcmRate = 0, pcmChannels = 0, pcmPeriod = 0;  // as negotiated
  std::thread pcmThread;
  std::atomic<bool> pcmEnding{false};
};

pa_buffer_attr Attributes(uint32_t rate, uint32_t channels) {
  pa_buffer_attr a;
  uint32_t period = (uint32_t)(rate * channels * sizeof(float) * kPeriodMs / 1000);
  a.maxlength = (uint32_t)-1;
  a.tlength = period * 4;
  a.prebuf = (uint32_t)-1;
  a.minreq = period;
  a.fragsize = period;
  return a;
}

// A stream that fails stands for its endpoint going away: the managers
// reconcile their lists as on a device event.
void OnStreamState(pa_stream* s, void* data) {
  pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    PALOG(JEX_LOGLEVEL_WARNING, "Audio stream of %s ended (%s): the endpoint went away.",
          (const char*)data, pa_strerror(pa_context_errno(C().context)));
    // When the whole server went away its streams fail after the
    // connection does: the connection's loss reports every endpoint
    // removed, in order (playback first), so the stream adds nothing.
    const pa_context_state_t context = pa_context_get_state(C().context);
    if (context != PA_CONTEXT_FAILED && context != PA_CONTEXT_TERMINATED)
      OnSubscription(nullptr, (pa_subscription_event_type_t)0, 0, nullptr);
  }
  pa_threaded_mainloop_signal(C().loop, 0);
}

// Connects a record or playback stream at the endpoint's format; false
// (logged) when it fails or does not become ready in time.
bool OpenStream(Stream* s, const char* device, const EndpointRecord& r, bool record, void* user,
                const char* label) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = r.rate;
  spec.channels = (uint8_t)r.channels;
  if (!pa_sample_spec_valid(&spec)) {
    PALOG(JEX_LOGLEVEL_ERROR, "Endpoint %s has no usable format.", device);
    return false;
  }
  LoopLock l;
  s->stream = pa_stream_new(C().context, label, &spec, nullptr);
  if (s->stream == nullptr) return false;
  pa_stream_set_state_callback(s->stream, &OnStreamState, (void*)label);
  pa_buffer_attr attr = Attributes(r.rate, r.channels);
  pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
  int rc;
  if (record) {
    pa_stream_set_read_callback(s->stream, &OnRead, user);
    rc = pa_stream_connect_record(s->stream, device, &attr, flags);
  } else {
    pa_stream_set_write_callback(s->stream, &OnWrite, user);
    rc = pa_stream_connect_playback(s->stream, device, &attr, flags, nullptr, nullptr);
  }
  bool ok = rc == 0 && WaitLocked([&] {
              return pa_stream_get_state(s->stream) == PA_STREAM_CREATING ||
                     pa_stream_get_state(s->stream) == PA_STREAM_UNCONNECTED;
            }, kRequestTimeoutMs) &&
            pa_stream_get_state(s->stream) == PA_STREAM_READY;
  if (!ok) {
    PALOG(JEX_LOGLEVEL_ERROR, "Cannot open a stream on %s: %s", device,
          pa_strerror(pa_context_errno(C().context)));
    pa_stream_set_state_callback(s->stream, nullptr, nullptr);
    pa_stream_set_read_callback(s->stream, nullptr, nullptr);
    pa_stream_set_write_callback(s->stream, nullptr, nullptr);
    pa_stream_disconnect(s->stream);
    pa_stream_unref(s->stream);
    s->stream = nullptr;
  } else {
    ++C().openStreams;
  }
  return ok;
}

// After it returns no callback of the stream runs any more.
void CloseStream(Stream* s) {
  if (s->stream == nullptr || C().loop == nullptr) return;
  LoopLock l;
  pa_stream_set_state_callback(s->stream, nullptr, nullptr);
  pa_stream_set_read_callback(s->stream, nullptr, nullptr);
  pa_stream_set_write_callback(s->stream, nullptr, nullptr);
  pa_stream_disconnect(s->stream);
  pa_stream_unref(s->stream);
  s->stream = nullptr;
  --C().openStreams;
}


// --- exclusive mode: the endpoint's ALSA PCM without the sound server ------

// Endpoint names mapped to ALSA PCM names by the application; an endpoint
// not mapped uses "hw:CARD,DEVICE" from its record, where it has both.
struct AlsaNames {
  std::mutex mutex;
  std::map<std::string, std::string> byEndpoint;
};

AlsaNames& A() {
  static AlsaNames names;
  return names;
}

bool IsIn(char ch, const char* set) { return ch != '\0' && strchr(set, ch) != nullptr; }

// The endpoint's PCM name ("" when it has none).
std::string AlsaPcmOf(const EndpointRecord& r) {
  {
    std::lock_guard<std::mutex> guard(A().mutex);
    auto it = A().byEndpoint.find(r.id);
    if (it != A().byEndpoint.end()) return it->second;
  }
  if (r.card < 0 || r.pcm < 0) return "";
  char name[32];
  snprintf(name, sizeof name, "hw:%d,%d", r.card, r.pcm);
  return name;
}

constexpr uint32_t kExclusiveRate = 48000;
constexpr int kPcmWaitMs = 100;  // a pass of a PCM thread, so that stop is quick

// Opens and configures a PCM for 16-bit interleaved samples at 48 kHz, the
// channel count nearest to channels, a period near 10 ms and four periods
// of buffer; null (logged) when the device refuses.
snd_pcm_t* OpenPcm(const std::string& name, bool record, uint32_t channels, Stream* st) {
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, name.c_str(), record ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                        SND_PCM_NONBLOCK);
  if (rc < 0) {
    PALOG(JEX_LOGLEVEL_WARNING, "Cannot open ALSA PCM %s: %s", name.c_str(), snd_strerror(rc));
    return nullptr;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned int rate = kExclusiveRate, count = channels != 0 ? channels : 1;
  snd_pcm_uframes_t period = kExclusiveRate * kPeriodMs / 1000, buffer = period * 4;
  const char* step = "hardware parameters";
  if ((rc = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (step = "16-bit samples", rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (step = "channels", rc = snd_pcm_hw_params_set_channels_near(pcm, hw, &count)) < 0 ||
      (step = "rate", rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0 ||
      (step = "period", rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
      (step = "buffer", rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
      (step = "hardware parameters", rc = snd_pcm_hw_params(pcm, hw)) < 0 ||
      (rc = snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0 ||
      (step = "preparation", rc = snd_pcm_prepare(pcm)) < 0) {
    PALOG(JEX_LOGLEVEL_WARNING, "ALSA PCM %s refuses its %s: %s", name.c_str(), step,
          snd_strerror(rc));
    snd_pcm_close(pcm);
    return nullptr;
  }
  st->pcmRate = rate;
  st->pcmChannels = count;
  st->pcmPeriod = (uint32_t)period;
  PALOG(JEX_LOGLEVEL_INFO, "Using exclusive mode on ALSA PCM %s: 16-bit at %u x %u, %lu frames a period",
        name.c_str(), rate, count, (unsigned long)period);
  return pcm;
}

// Whether the endpoint's PCM opens at all (the mode's check); logged.
bool PcmOpens(const EndpointRecord& r, bool record, const char* what) {
  std::string name = AlsaPcmOf(r);
  if (name.empty()) {
    PALOG(JEX_LOGLEVEL_WARNING, "Exclusive %s mode refused: %s has no ALSA PCM device.", what,
          r.id.c_str());
    return false;
  }
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, name.c_str(), record ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                        SND_PCM_NONBLOCK);
  if (rc < 0) {
    PALOG(JEX_LOGLEVEL_WARNING, "Exclusive %s mode refused: ALSA PCM %s of %s does not open: %s",
          what, name.c_str(), r.id.c_str(), snd_strerror(rc));
    return false;
  }
  snd_pcm_close(pcm);
  return true;
}

// A PCM that failed for good stands for its endpoint going away, as a
// failed stream does.
void PcmLost(const char* what, int rc) {
  PALOG(JEX_LOGLEVEL_WARNING, "Exclusive %s on ALSA ended (%s): the endpoint went away.", what,
        snd_strerror(rc));
  OnSubscription(nullptr, (pa_subscription_event_type_t)0, 0, nullptr);
}

// Recovers from an overrun or underrun; false when the PCM is lost.
bool PcmRecover(snd_pcm_t* pcm, int rc, bool record) {
  if (rc == -EAGAIN) return true;
  if (snd_pcm_recover(pcm, rc, 1) < 0) return false;
  return !record || snd_pcm_start(pcm) >= 0;
}

void PcmCaptureRun(JexAudioCapturer* c) {
  AskRealTime();
  Stream* st = (Stream*)c->platform;
  std::vector<int16_t> block((size_t)st->pcmPeriod * st->pcmChannels);
  while (!st->pcmEnding.load()) {
    snd_pcm_wait(st->pcm, kPcmWaitMs);
    snd_pcm_sframes_t n = snd_pcm_readi(st->pcm, block.data(), st->pcmPeriod);
    if (n < 0) {
      if (PcmRecover(st->pcm, (int)n, true)) continue;
      PcmLost("capture", (int)n);
      return;
    }
    if (n == 0) continue;
    // The first sample was taken as long ago as it and what still waits last.
    snd_pcm_sframes_t waiting = 0;
    if (snd_pcm_delay(st->pcm, &waiting) < 0 || waiting < 0) waiting = 0;
    int64_t taken = JexTimeGetCurrentMonotonicTime() -
                    (int64_t)((uint64_t)(n + waiting) * 1000000000u / st->pcmRate);
    JexAudioCapturerAddSamples(c, block.data(), (uint64_t)n * st->pcmChannels,
                               JEX_AUDIO_FORMAT_IN16, taken);
  }
}

int16_t ToSixteenBits(float x) {
  float v = x * 32767.0f;
  if (!(v > -32768.0f)) return v < 0 ? -32768 : 0;  // NaN gives silence
  if (v >= 32767.0f) return 32767;
  return (int16_t)v;  // truncated toward zero
}

void PcmPlaybackRun(JexAudioPlaybackDevice* d) {
  AskRealTime();
  Stream* st = (Stream*)d->platform;
  uint32_t channels = st->pcmChannels;
  std::vector<float> mixed((size_t)st->pcmPeriod * channels);
  std::vector<int16_t> block(mixed.size());
  while (!st->pcmEnding.load()) {
    if (!JexAudioPlaybackDeviceGetSamples(d, mixed.data(), (uint32_t)mixed.size()))
      memset(mixed.data(), 0, mixed.size() * sizeof(float));
    for (size_t i = 0; i < mixed.size(); ++i) block[i] = ToSixteenBits(mixed[i]);
    snd_pcm_uframes_t done = 0;
    while (done < st->pcmPeriod && !st->pcmEnding.load()) {
      snd_pcm_sframes_t n =
          snd_pcm_writei(st->pcm, block.data() + done * channels, st->pcmPeriod - done);
      if (n == -EAGAIN) {
        snd_pcm_wait(st->pcm, kPcmWaitMs);
      } else if (n < 0) {
        if (!PcmRecover(st->pcm, (int)n, false)) {
          PcmLost("playback", (int)n);
          return;
        }
      } else {
        done += (snd_pcm_uframes_t)n;
      }
    }
  }
}

// Opens the endpoint's PCM, tells the device its format (configured) and
// starts the PCM's thread; false (logged) when the PCM cannot be had, and
// the caller then uses the sound server.
template <typename Device, typename Configured>
bool StartPcm(Device* device, Stream* st, const EndpointRecord& r, bool record,
              void (*run)(Device*), Configured configured) {
  std::string name = AlsaPcmOf(r);
  if (name.empty()) return false;
  st->pcm = OpenPcm(name, record, r.channels, st);
  if (st->pcm == nullptr) return false;
  if (record && snd_pcm_start(st->pcm) < 0) {
    PALOG(JEX_LOGLEVEL_WARNING, "ALSA PCM %s does not start.", name.c_str());
    snd_pcm_close(st->pcm);
    st->pcm = nullptr;
    return false;
  }
  configured();
  st->pcmEnding.store(false);
  st->pcmThread = std::thread(run, device);
  return true;
}

void StopPcm(Stream* st) {
  if (st->pcm == nullptr) return;
  st->pcmEnding.store(true);
  if (st->pcmThread.joinable()) st->pcmThread.join();
  snd_pcm_drop(st->pcm);
  snd_pcm_close(st->pcm);
  st->pcm = nullptr;
  st->pcmRate = st->pcmChannels = st->pcmPeriod = 0;
}

// --- the table: capturer --------------------------------------------------

Stream* Of(JexAudioCapturer* c) { return (Stream*)c->platform; }
Stream* Of(JexAudioPlaybackDevice* d) { return (Stream*)d->platform; }

bool CapturerConstruct(JexAudioCapturer* c) {
  c->platform = new (std::nothrow) Stream();
  c->platformVoiceProcessingSupported = false;
  return c->platform != nullptr;
}

void CapturerDestruct(JexAudioCapturer* c) {
  if (Of(c) != nullptr) {
    StopPcm(Of(c));
    CloseStream(Of(c));
  }
  delete Of(c);
  c->platform = nullptr;
}

bool CapturerStart(JexAudioCapturer* c) {
  const char* id = JexAudioCapturerGetId(c);
  EndpointRecord r;
  // A loopback capturer records its sink's monitor.
  if (!OneEndpoint(c->loopback ? JEX_AUDIOMANAGER_Playback : JEX_AUDIOMANAGER_Capturer, id, &r)) {
    PALOG(JEX_LOGLEVEL_ERROR, "Capture endpoint %s is not known to the sound server.", id);
    return false;
  }
  if (Of(c)->exclusive && !c->loopback) {
    Stream* st = Of(c);
    if (StartPcm(c, st, r, true, &PcmCaptureRun, [&] {
          c->deviceSampleRate = st->pcmRate;
          c->deviceChannels = st->pcmChannels;
          c->deviceFormat = JEX_AUDIO_FORMAT_IN16;
        }))
      return true;
    PALOG(JEX_LOGLEVEL_WARNING, "Exclusive capture on %s not available; using shared mode.", id);
  }
  std::string source = c->loopback ? r.monitor : r.id;
  c->deviceSampleRate = r.rate;
  c->deviceChannels = r.channels;
  c->deviceFormat = JEX_AUDIO_FORMAT_FL32;
  return OpenStream(Of(c), source.c_str(), r, true, c, "capture");
}

void CapturerStop(JexAudioCapturer* c) {
  StopPcm(Of(c));
  CloseStream(Of(c));
}

// 0 exclusive (the endpoint's ALSA PCM, which must open), 1 mixed (the
// sound server); taken at the next start.
bool CapturerSetMode(JexAudioCapturer* c, uint32_t mode) {
  if (mode == 1) {
    Of(c)->exclusive = false;
    return true;
  }
  if (mode != 0) return false;
  EndpointRecord r;
  if (c->loopback) {
    PALOG(JEX_LOGLEVEL_WARNING, "Exclusive capture mode refused: a loopback capturer has no ALSA PCM device.");
    return false;
  }
  if (!OneEndpoint(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c), &r) ||
      !PcmOpens(r, true, "capture"))
    return false;
  Of(c)->exclusive = true;
  return true;
}

bool CapturerHasVolume(JexAudioCapturer* c) { return !c->loopback; }

bool CapturerGetVolume(JexAudioCapturer* c, uint32_t* percent) {
  EndpointRecord r;
  if (c->loopback || !OneEndpoint(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c), &r))
    return false;
  uint64_t v = pa_cvolume_avg(&r.volume);
  *percent = (uint32_t)((v * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
  return true;
}

bool CapturerSetVolume(JexAudioCapturer* c, uint32_t percent) {
  EndpointRecord r;
  if (percent > 100 || c->loopback ||
      !OneEndpoint(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c), &r))
    return false;
  pa_cvolume volume;
  pa_cvolume_set(&volume, r.channels, (pa_volume_t)((uint64_t)percent * PA_VOLUME_NORM / 100));
  LoopLock l;
  return RunLocked(pa_context_set_source_volume_by_name(C().context, r.id.c_str(), &volume,
                                                        nullptr, nullptr));
}

// The "Mic Boost" element of a source's ALSA card, on a mixer of its own.
struct BoostControl {
  snd_mixer_t* mixer = nullptr;
  snd_mixer_elem_t* element = nullptr;
  bool capture = false;  // a capture volume (else a playback one)
  ~BoostControl() {
    if (mixer != nullptr) snd_mixer_close(mixer);
  }
};

bool OpenBoost(JexAudioCapturer* c, BoostControl* b) {
  EndpointRecord r;
  if (c->loopback || !OneEndpoint(JEX_AUDIOMANAGER_Capturer, JexAudioCapturerGetId(c), &r) ||
      r.card < 0) {
    PALOG(JEX_LOGLEVEL_DEBUG, "No microphone boost control: %s is no ALSA card's source.",
          JexAudioCapturerGetId(c));
    return false;
  }
  char name[32];
  snprintf(name, sizeof name, "hw:%d", r.card);
  if (snd_mixer_open(&b->mixer, 0) < 0) {
    b->mixer = nullptr;
    return false;
  }
  if (snd_mixer_attach(b->mixer, name) < 0 ||
      snd_mixer_selem_register(b->mixer, nullptr, nullptr) < 0 || snd_mixer_load(b->mixer) < 0)
    return false;
  snd_mixer_selem_id_t* id;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, "Mic Boost");
  b->element = snd_mixer_find_selem(b->mixer, id);
  if (b->element == nullptr) {
    PALOG(JEX_LOGLEVEL_DEBUG, "Card %s has no microphone boost control.", name);
    return false;
  }
  b->capture = snd_mixer_selem_has_capture_volume(b->element) != 0;
  return b->capture || snd_mixer_selem_has_playback_volume(b->element) != 0;
}

bool CapturerGetBoost(JexAudioCapturer* c, float* decibels) {
  BoostControl b;
  if (!OpenBoost(c, &b)) return false;
  long centi = 0;
  int rc = b.capture
               ? snd_mixer_selem_get_capture_dB(b.element, SND_MIXER_SCHN_FRONT_LEFT, &centi)
               : snd_mixer_selem_get_playback_dB(b.element, SND_MIXER_SCHN_FRONT_LEFT, &centi);
  if (rc < 0) return false;
  *decibels = (float)centi / 100.0f;
  return true;
}

// Sets the supported level nearest to the wanted one; the element's steps
// are its volume steps spread evenly over its decibel range.
bool CapturerSetBoost(JexAudioCapturer* c, float decibels) {
  BoostControl b;
  if (!OpenBoost(c, &b)) return false;
  long low = 0, high = 0, minimum = 0, maximum = 0;
  int rc = b.capture ? snd_mixer_selem_get_capture_dB_range(b.element, &minimum, &maximum)
                     : snd_mixer_selem_get_playback_dB_range(b.element, &minimum, &maximum);
  int rv = b.capture ? snd_mixer_selem_get_capture_volume_range(b.element, &low, &high)
                     : snd_mixer_selem_get_playback_volume_range(b.element, &low, &high);
  if (rc < 0 || rv < 0) return false;
  float step = high > low ? (float)(maximum - minimum) / 100.0f / (float)(high - low) : 0.0f;
  float chosen = 0;
  if (!JexAudioBoostNearestLevel((float)minimum / 100.0f, (float)maximum / 100.0f, step, decibels,
                                 &chosen)) {
    PALOG(JEX_LOGLEVEL_WARNING, "could not find a reasonable mic boost setting for %f", decibels);
    return false;
  }
  long centi = lroundf(chosen * 100.0f);
  int set = b.capture ? snd_mixer_selem_set_capture_dB_all(b.element, centi, 0)
                      : snd_mixer_selem_set_playback_dB_all(b.element, centi, 0);
  PALOG(JEX_LOGLEVEL_INFO, "setting mic boost to %f %s: %d", chosen,
        set >= 0 ? "succeeded" : "failed", set);
  return set >= 0;
}

// --- the table: playback --------------------------------------------------

bool PlaybackConstruct(JexAudioPlaybackDevice* d) {
  d->platform = new (std::nothrow) Stream();
  return d->platform != nullptr;
}

void PlaybackDestruct(JexAudioPlaybackDevice* d) {
  if (Of(d) != nullptr) {
    StopPcm(Of(d));
    EndRender(Of(d));
    CloseStream(Of(d));
  }
  delete Of(d);
  d->platform = nullptr;
}

bool PlaybackStart(JexAudioPlaybackDevice* d) {
  const char* id = JexAudioPlaybackDeviceGetId(d);
  EndpointRecord r;
  if (!OneEndpoint(JEX_AUDIOMANAGER_Playback, id, &r)) {
    PALOG(JEX_LOGLEVEL_ERROR, "Playback endpoint %s is not known to the sound server.", id);
    return false;
  }
  d->format = JEX_AUDIO_FORMAT_FL32;  // converted to the PCM's 16 bits here
  if (Of(d)->exclusive) {
    Stream* st = Of(d);
    if (StartPcm(d, st, r, false, &PcmPlaybackRun, [&] {
          d->sampleRate = st->pcmRate;
          d->numChannels = st->pcmChannels;
        }))
      return true;
    PALOG(JEX_LOGLEVEL_WARNING, "Exclusive playback on %s not available; using shared mode.", id);
  }
  d->sampleRate = r.rate;
  d->numChannels = r.channels;
  if (!OpenStream(Of(d), r.id.c_str(), r, false, d, "playback")) return false;
  Of(d)->ending = false;
  Of(d)->render = std::thread(&RenderRun, d);
  return true;
}

void PlaybackStop(JexAudioPlaybackDevice* d) {
  StopPcm(Of(d));
  EndRender(Of(d));
  CloseStream(Of(d));
}

// 0 exclusive (the endpoint's ALSA PCM, which must open), 1 mixed; the
// ducked mode (2) is not the back end's.
bool PlaybackSetMode(JexAudioPlaybackDevice* d, uint32_t mode) {
  if (mode == 1) {
    Of(d)->exclusive = false;
    return true;
  }
  EndpointRecord r;
  if (mode != 0 || !OneEndpoint(JEX_AUDIOMANAGER_Playback, JexAudioPlaybackDeviceGetId(d), &r) ||
      !PcmOpens(r, false, "playback"))
    return false;
  Of(d)->exclusive = true;
  return true;
}

bool PlaybackModeSwitch(JexAudioPlaybackDevice*) { return false; }

JexDevicePlatform MakeTable() {
  JexDevicePlatform t = *JexDeviceVirtualGetPlatform();  // cameras stay virtual
  t.name = "pulseaudio";
  t.audioManagerInitialize = &ModuleStart;
  t.audioManagerUninitialize = &ModuleStop;
  t.audioManagerConstruct = &Bind;
  t.audioManagerDestruct = &Unbind;
  t.audioManagerGetDeviceList = &GetDeviceList;
  t.audioManagerGetDefaultDevice = &GetDefault;
  t.audioManagerGetDefaultLoopbackDevice = &GetDefaultLoopback;
  t.audioManagerGetLoopbackDevice = &GetLoopback;
  t.audioManagerStartDeviceDetector = &StartDetector;
  t.audioManagerStopDeviceDetector = &StopDetector;
  t.audioCapturerConstruct = &CapturerConstruct;
  t.audioCapturerDestruct = &CapturerDestruct;
  t.audioCapturerStart = &CapturerStart;
  t.audioCapturerStop = &CapturerStop;
  t.audioCapturerSetMode = &CapturerSetMode;
  t.audioCapturerHasVolumeControl = &CapturerHasVolume;
  t.audioCapturerGetVolume = &CapturerGetVolume;
  t.audioCapturerSetVolume = &CapturerSetVolume;
  t.audioCapturerGetBoost = &CapturerGetBoost;
  t.audioCapturerSetBoost = &CapturerSetBoost;
  t.audioPlaybackConstruct = &PlaybackConstruct;
  t.audioPlaybackDestruct = &PlaybackDestruct;
  t.audioPlaybackStart = &PlaybackStart;
  t.audioPlaybackStop = &PlaybackStop;
  t.audioPlaybackSetMode = &PlaybackSetMode;
  t.audioPlaybackIsModeSwitchSupported = &PlaybackModeSwitch;
  return t;
}

// Samples recorded: handed to the capturer as they come, stamped with the
// time the first of them was taken, which is as long ago as what is still
// waiting to be read lasts.
void OnRead(pa_stream* s, size_t, void* data) {
  JexAudioCapturer* c = (JexAudioCapturer*)data;
  const void* samples = nullptr;
  size_t bytes = 0;
  uint64_t bytesPerSecond = (uint64_t)c->deviceSampleRate * c->deviceChannels * sizeof(float);
  for (;;) {
    size_t waiting = pa_stream_readable_size(s);
    if (waiting == 0 || waiting == (size_t)-1 || pa_stream_peek(s, &samples, &bytes) != 0 ||
        bytes == 0)
      break;
    if (samples != nullptr && bytesPerSecond != 0) {
      int64_t taken = JexTimeGetCurrentMonotonicTime() -
                      (int64_t)((uint64_t)waiting * 1000000000u / bytesPerSecond);
      JexAudioCapturerAddSamples(c, samples, bytes / sizeof(float), JEX_AUDIO_FORMAT_FL32, taken);
    }
    pa_stream_drop(s);
  }
}

// The server asks for bytes: the render thread is woken.
void OnWrite(pa_stream*, size_t, void*) { pa_threaded_mainloop_signal(C().loop, 0); }

// Fills what the server can take, in requests of at most the device's
// largest size, until the stream ends.
// The render thread asks for the real-time class at its lowest priority,
// as far as the process may have it; otherwise it stays as it is.
void AskRealTime() {
  sched_param p;
  memset(&p, 0, sizeof p);
  p.sched_priority = sched_get_priority_min(SCHED_RR);
  int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
  if (rc != 0)
    PALOG(JEX_LOGLEVEL_DEBUG, "The render thread keeps its ordinary class: %s", strerror(rc));
}

void RenderRun(JexAudioPlaybackDevice* d) {
  AskRealTime();
  Stream* st = (Stream*)d->platform;
  uint32_t channels = d->numChannels != 0 ? d->numChannels : 1;
  size_t period = (size_t)d->sampleRate * channels * kPeriodMs / 1000;
  uint32_t most = JEX_AUDIOPLAYBACK_MAXREQUEST - JEX_AUDIOPLAYBACK_MAXREQUEST % channels;
  for (;;) {
    size_t values = 0;
    {
      LoopLock l;
      for (;;) {
        if (st->ending || st->stream == nullptr) return;
        size_t bytes = pa_stream_writable_size(st->stream);
        if (bytes != (size_t)-1 && bytes / sizeof(float) >= period) {
          values = bytes / sizeof(float);
          break;
        }
        pa_threaded_mainloop_wait(C().loop);
      }
    }
    uint32_t n = (uint32_t)(values < most ? values - values % channels : most);
    st->buffer.resize(n);
    if (!JexAudioPlaybackDeviceGetSamples(d, st->buffer.data(), n))
      memset(st->buffer.data(), 0, n * sizeof(float));
    LoopLock l;
    if (st->ending || st->stream == nullptr) return;
    pa_stream_write(st->stream, st->buffer.data(), n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }
}

void EndRender(Stream* st) {
  if (!st->render.joinable()) return;
  {
    LoopLock l;
    st->ending = true;
    pa_threaded_mainloop_signal(C().loop, 0);
  }
  st->render.join();
}

}  // namespace

const JexDevicePlatform* JexDevicePulseGetPlatform(void) {
  static const JexDevicePlatform table = MakeTable();
  return &table;
}

bool JexDevicePulseIsReachable(uint32_t timeoutMs) { return Connect(timeoutMs); }

// The PulseAudio audio with the kernel's cameras.
const JexDevicePlatform* PulseWithCameras() {
  static const JexDevicePlatform table = [] {
    JexDevicePlatform t = *JexDevicePulseGetPlatform();
    t.name = "pulseaudio+v4l2";
    JexDeviceV4l2FillCameraOperations(&t);
    return t;
  }();
  return &table;
}

const JexDevicePlatform* JexDevicePlatformSelect(uint32_t timeoutMs) {
  bool sound = Connect(timeoutMs);
  // Cameras through the kernel where it has capture nodes at all; the
  // virtual ones otherwise.
  bool cameras = JexDeviceV4l2IsAvailable();
  const JexDevicePlatform* table =
      sound ? (cameras ? PulseWithCameras() : JexDevicePulseGetPlatform())
            : (cameras ? JexDeviceV4l2GetPlatform() : JexDeviceVirtualGetPlatform());
  JexDevicePlatformInstall(table);
  PALOG(JEX_LOGLEVEL_INFO, "Devices through the %s back end.", table->name);
  return table;
}

void JexDevicePulseDisconnect(void) {
  std::lock_guard<std::mutex> guard(C().setup);
  DisconnectLocked();
}

// The application's map from endpoints to ALSA PCM names. A name is a PCM
// the ALSA configuration defines (letters, digits, '_', '.', '-'), or a
// card's device as "hw:" or "plughw:" with letters, digits, ',' and '='
// after it: no quotes, spaces, slashes or pipes, so that no name can carry
// a file or a command into ALSA's argument syntax.
bool JexDevicePulseAlsaPcmNameIsValid(const char* name) {
  if (name == nullptr) return false;
  size_t length = strlen(name);
  if (length == 0 || length > 63) return false;
  const char* rest = nullptr;
  if (strncmp(name, "hw:", 3) == 0)
    rest = name + 3;
  else if (strncmp(name, "plughw:", 7) == 0)
    rest = name + 7;
  const char* kWord = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (rest != nullptr) {
    if (*rest == '\0') return false;
    for (const char* p = rest; *p != '\0'; ++p)
      if (!IsIn(*p, kWord) && *p != ',' && *p != '=' && *p != '_') return false;
    return true;
  }
  if (!IsIn(name[0], kWord)) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!IsIn(*p, kWord) && *p != '_' && *p != '.' && *p != '-') return false;
  return true;
}

bool JexDevicePulseSetAlsaPcm(const char* endpointId, const char* pcmName) {
  if (endpointId == nullptr || *endpointId == '\0') return false;
  std::lock_guard<std::mutex> guard(A().mutex);
  if (pcmName == nullptr) {
    A().byEndpoint.erase(endpointId);
    return true;
  }
  if (!JexDevicePulseAlsaPcmNameIsValid(pcmName)) {
    PALOG(JEX_LOGLEVEL_WARNING, "ALSA PCM name refused for %s: not a plain PCM or card name.",
          endpointId);
    return false;
  }
  A().byEndpoint[endpointId] = pcmName;
  return true;
}

uint32_t JexDevicePulseCapturerAlsaPeriod(JexAudioCapturer* capturer) {
  Stream* st = capturer != nullptr ? (Stream*)capturer->platform : nullptr;
  return st != nullptr && st->pcm != nullptr ? st->pcmPeriod : 0;
}

uint32_t JexDevicePulsePlaybackAlsaPeriod(JexAudioPlaybackDevice* device) {
  Stream* st = device != nullptr ? (Stream*)device->platform : nullptr;
  return st != nullptr && st->pcm != nullptr ? st->pcmPeriod : 0;
}

#undef PALOG
