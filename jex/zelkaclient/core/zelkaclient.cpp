// The library's counted start and stop, the Win32Com and
// ZelkaClientDependent modules and the process-wide values they keep.
#include "jex/zelkaclient/core/zelkaclient.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string.h>

#include <thread>

#include "jex/analytics/jexanalytics.h"
#include "jex/client/jexclient.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexcom.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexhost.h"
#include "jex/ui/jexconferenceui.h"
#include "jex/ui/jexui.h"
#include "jex/utils/jexutils.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaapihandles.h"
#include "jex/zelkaclient/core/zelkacameraeffectcategory.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "jex/zelkaclient/core/zelkanetworkservice.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkaportalsearch.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

// The framework's build-tag text; the tag keeps its first 256 bytes.
const char kBuildTag[] = "HEAD";
const JexSizeT kBuildTagMax = 256;

struct Client_ {
  std::mutex lock;  // serialises the first start and the last stop
  std::condition_variable stopped;  // a clean-up thread finished the last stop
  bool stopping = false;            // a clean-up thread runs the last stop
  std::atomic<int32_t> count{0};
  int32_t applicationStarts = 0;  // under lock: the part of count the exports hold
  std::atomic<JexLogCategory> category{JEX_LOGCATEGORY_INVALID};
  std::atomic<JexLogCategory> application{JEX_LOGCATEGORY_INVALID};
  JexAllocator* allocator = nullptr;
  JexString version, versionShort, buildTag;
  bool versions = false;
  uint8_t deviceFlags[4] = {};
  JexSharedVoidPtr transport = {};
  std::atomic<bool> transportBuilt{false};
  // the apartment the start entered, so that the stop leaves only that one
  bool comEntered = false;
  uint64_t comStart = 0;   // the number of the start that entered it
  uint64_t comStarts = 0;  // starts that entered an apartment so far
  std::atomic<int32_t> failingModule{-1};
  const char* logFileName = nullptr;  // during the first start only
};

Client_& State_() {
  static Client_* client = new Client_;  // modules may still stop from exit handlers
  return *client;
}

// The number of the start whose apartment the calling thread holds (0: none).
thread_local uint64_t t_apartment = 0;

// An apartment the library entered on this thread in a run whose last
// stop was made on another thread (a stop here forgets it) is left before
// a new start; under the client's lock.
void LeaveApartmentOfAnEndedRun_(Client_& c) {
  if (t_apartment == 0 || (c.comEntered && c.comStart == t_apartment)) return;
  t_apartment = 0;
  if (JexComIsInitialized()) JexComLeave();
}

// Destructions handed to library threads (their own lock: a worker ends one
// while a stop may hold the client's).
struct ExitHolds_ {
  std::mutex lock;
  std::condition_variable idle;
  int32_t count = 0;
};

ExitHolds_& ExitHolds() {
  static ExitHolds_* holds = new ExitHolds_;  // read by the exit handler
  return *holds;
}

// ---------------------------------------------------------------------------
// Dependent module steps, each with its undo.

bool Categories_(void) {
  Client_& c = State_();
  c.category.store(JexLogRegisterCategory("ZelkaClient", "Application Client library"));
  c.application.store(JexLogRegisterCategory("Application", "User Application"));
  return c.category.load() != JEX_LOGCATEGORY_INVALID &&
         c.application.load() != JEX_LOGCATEGORY_INVALID;
}
void NoCategories_(void) {
  State_().category.store(JEX_LOGCATEGORY_INVALID);
  State_().application.store(JEX_LOGCATEGORY_INVALID);
}

bool Allocator_(void) {
  State_().allocator = JexAllocatorGetDefault();
  return State_().allocator != nullptr;
}
void NoAllocator_(void) { State_().allocator = nullptr; }

bool Versions_(void) {
  Client_& c = State_();
  if (JexStringConstructCStr(&c.version, ZELKA_CLIENT_VERSION, c.allocator) == nullptr)
    return false;
  if (JexStringConstructCStr(&c.versionShort, ZELKA_CLIENT_VERSION_SHORT, c.allocator) == nullptr) {
    JexStringDestruct(&c.version);
    return false;
  }
  const JexSizeT n = strlen(kBuildTag) < kBuildTagMax ? strlen(kBuildTag) : kBuildTagMax;
  if (JexStringConstructCStrLen(&c.buildTag, kBuildTag, n, c.allocator) == nullptr) {
    JexStringDestruct(&c.versionShort);
    JexStringDestruct(&c.version);
    return false;
  }
  c.versions = true;
  return true;
}
void NoVersions_(void) {
  Client_& c = State_();
  if (!c.versions) return;
  c.versions = false;
  JexStringDestruct(&c.buildTag);
  JexStringDestruct(&c.versionShort);
  JexStringDestruct(&c.version);
}

bool DeviceFlags_(void) {
  memset(State_().deviceFlags, 0, sizeof(State_().deviceFlags));
  return true;
}

bool Transport_(void) {
  Client_& c = State_();
  if (ZelkaTransportConstruct(&c.transport, 1, 1, c.allocator) == nullptr) return false;
  c.transportBuilt.store(true);
  return true;
}
void NoTransport_(void) {
  Client_& c = State_();
  if (!c.transportBuilt.exchange(false)) return;
  JexSharedVoidPtrDestruct(&c.transport);
  JexSharedVoidPtrConstructDefault(&c.transport);
}

bool Options_(void) { return ZelkaOptionsStart(State_().allocator); }

bool Hashing_(void) {
  JexLogSetHashing(true);
  return true;
}

const JexInitTableEntry kDependentTable[] = {
    {&Categories_, &NoCategories_, nullptr}, {&Allocator_, &NoAllocator_, nullptr},
    {&Versions_, &NoVersions_, nullptr},     {&DeviceFlags_, nullptr, nullptr},
    {&Transport_, &NoTransport_, nullptr},   {&Options_, &ZelkaOptionsStop, nullptr},
    {&Hashing_, nullptr, nullptr},
};

// The user module: the client engine, which registers the engine's log
// categories (its senders, bandwidth and bit-rate logging) and starts the
// framework modules the engine needs. The signalling plug-ins start where
// their services are built; the portal's searches learn here how their rows
// become the records the user's searches read.
int32_t g_userModuleCount = 0;
const JexInitTableEntry kUserTable[] = {
    {&JexClientInitialize, &JexClientUninitialize, "JexClient"},
    {&ZelkaPortalSearchRegister_, &ZelkaPortalSearchUnregister_, "ZelkaPortalSearch"},
};
bool ZelkaUserModuleInitialize_(void) {
  return JexInitTableInitializeCounted(kUserTable, JEX_INITTABLE_COUNT(kUserTable),
                                       &g_userModuleCount);
}
void ZelkaUserModuleUninitialize_(void) {
  JexInitTableUninitializeCounted(kUserTable, JEX_INITTABLE_COUNT(kUserTable), &g_userModuleCount);
}

// ---------------------------------------------------------------------------
// The tables of the start.

const JexInitTableEntry kBaseTable[] = {
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexLogInitialize, &JexLogUninitialize, "JexLog"},
    {&JexInitLogInitialize, &JexInitLogUninitialize, "JexInitLog"},
};

constexpr JexInitTableEntry kModules[ZELKA_CLIENT_MODULE_COUNT] = {
    {&Win32ComInitialize, &Win32ComUninitialize, "Win32Com"},
    // The rendering modules: their last stop ends the window loop thread
    // that the first renderer starts, so an application exits.
    {&JexUiInitialize, &JexUiUninitialize, "JexUi"},
    {&JexConferenceUiInitialize, &JexConferenceUiUninitialize, "JexConferenceUi"},
    {&JexDeviceManagerInitialize, &JexDeviceManagerUninitialize, "JexDeviceManager"},
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&ZelkaUserModuleInitialize_, &ZelkaUserModuleUninitialize_, "ZelkaUser"},
    {&JexOpusPlugInInitialize, &JexOpusPlugInUninitialize, "JexOpusPlugIn"},
    {&JexSpeexPlugInInitialize, &JexSpeexPlugInUninitialize, "JexSpeexPlugIn"},
    {&JexRedPlugInInitialize, &JexRedPlugInUninitialize, "JexRedPlugIn"},
    {&JexL16PlugInInitialize, &JexL16PlugInUninitialize, "JexL16PlugIn"},
    {&JexVp8ClientPlugInInitialize, &JexVp8ClientPlugInUninitialize, "JexVp8ClientPlugIn"},
    {&JexVp9ClientPlugInInitialize, &JexVp9ClientPlugInUninitialize, "JexVp9ClientPlugIn"},
    {&ZelkaTransportInitialize, &ZelkaTransportUninitialize, "ZelkaTransport"},
    {&ZelkaClientDependentInitialize, &ZelkaClientDependentUninitialize, "ZelkaClientDependent"},
    {&ZelkaNetworkServiceInitialize, &ZelkaNetworkServiceUninitialize, "ZelkaNetworkService"},
    {&JexAnalyticsInitialize, &JexAnalyticsUninitialize, "JexAnalytics"},
    {&ZelkaCameraEffectInitialize, &ZelkaCameraEffectUninitialize, "ZelkaCameraEffect"},
};

// Each entry runs through a wrapper that a test can make fail.
template <int I>
bool Module_(void) {
  if (State_().failingModule.load() == I) return false;
  return kModules[I].initialize();
}

template <int... I>
struct Table_ {
  static constexpr JexInitTableEntry entries[sizeof...(I)] = {
      {&Module_<I>, kModules[I].uninitialize, kModules[I].name}...};
};

using MainTable_ = Table_<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>;
static_assert(JEX_INITTABLE_COUNT(MainTable_::entries) == ZELKA_CLIENT_MODULE_COUNT,
              "every module has its wrapper");

bool LogSinks_(void) {
  if (!ZelkaLogInitialize("info", State_().logFileName, JexAllocatorGetDefault())) return false;
  // the start-up of every module is logged in full whatever the level
  ZelkaLogger* console = ZelkaLogGetConsoleLogger();
  ZelkaLogger* file = ZelkaLogGetFileLogger();
  if (console != nullptr) JexLogSinkSetFilter(console->sink, "+debug@JexInit", true);
  if (file != nullptr) JexLogSinkSetFilter(file->sink, "+debug@JexInit", true);
  return true;
}

bool Main_(void) {
  return JexInitTableInitialize(MainTable_::entries, JEX_INITTABLE_COUNT(MainTable_::entries));
}
void NoMain_(void) {
  JexInitTableUninitialize(MainTable_::entries, JEX_INITTABLE_COUNT(MainTable_::entries));
}

void ReleaseLastAway_(JexSharedPtr* handle) { ZelkaExecutorReleaseHeld(handle); }

// The whole start: a failing step undoes the steps before it in reverse.
const JexInitTableEntry kStartTable[] = {
    {&JexOsInitialize, &JexOsUninitialize, nullptr},
    {&JexLogInitialize, &JexLogUninitialize, nullptr},
    {&JexInitLogInitialize, &JexInitLogUninitialize, nullptr},
    {&LogSinks_, &ZelkaLogUninitialize, nullptr},
    {&Main_, &NoMain_, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Start and stop

bool ZelkaClientInitialize(const char* logFileName) {
  Client_& c = State_();
  std::unique_lock<std::mutex> guard(c.lock);
  // a last stop handed to the clean-up thread finishes before anything starts
  c.stopped.wait(guard, [&c] { return !c.stopping; });
  LeaveApartmentOfAnEndedRun_(c);
  if (c.count.load() >= 1) {
    c.count.fetch_add(1);
    return true;
  }
  c.logFileName = logFileName != nullptr && logFileName[0] != 0 ? logFileName : nullptr;
  const bool ok = JexInitTableInitialize(kStartTable, JEX_INITTABLE_COUNT(kStartTable));
  c.logFileName = nullptr;
  if (ok) c.count.store(1);
  // A last reference the engine's callbacks held on one of the library's
  // threads (a room in an event of its media session) goes to a clean-up
  // thread, as the API objects' relays' does.
  if (ok) JexClientSetReleaseLast(&ReleaseLastAway_);
  // The process's exit waits for destructions the application's last
  // releases handed to library threads, and then for a last stop still
  // running on its clean-up thread: exit handlers registered during the
  // first start (OpenSSL's clean-up) and the library's statics go after
  // this one, so neither meets them half done.
  static std::once_flag exitWait;
  if (ok) {
    std::call_once(exitWait, [] {
      atexit([] {
        ZelkaClientAwaitReleases_(5000);
        // An application that holds no handle any more waits for the
        // objects that library threads still end (a relay held the last
        // reference when the application let go); one that keeps handles
        // exits at once, as before.
        if (ZelkaApiHandleTableLive(ZelkaApiHandles_()) == 0) ZelkaClientAwaitObjects_(5000);
        ZelkaClientAwaitStop_(5000);
      });
    });
  }
  return ok;
}

bool ZelkaClientApplicationInitialize(const char* logFileName) {
  if (!ZelkaClientInitialize(logFileName)) return false;
  Client_& c = State_();
  std::lock_guard<std::mutex> guard(c.lock);
  ++c.applicationStarts;
  return true;
}

void ZelkaClientApplicationUninitialize(void) {
  {
    Client_& c = State_();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.applicationStarts > 0) --c.applicationStarts;
  }
  ZelkaClientUninitialize();
}

bool ZelkaClientAwaitObjects_(int64_t milliseconds) {
  Client_& c = State_();
  std::unique_lock<std::mutex> guard(c.lock);
  return c.stopped.wait_for(guard, std::chrono::milliseconds(milliseconds),
                            [&c] { return c.count.load() <= c.applicationStarts; });
}

void ZelkaClientHoldExit_(void) {
  ExitHolds_& h = ExitHolds();
  std::lock_guard<std::mutex> guard(h.lock);
  ++h.count;
}

void ZelkaClientReleaseExit_(void) {
  ExitHolds_& h = ExitHolds();
  std::lock_guard<std::mutex> guard(h.lock);
  if (--h.count <= 0) h.idle.notify_all();
}

bool ZelkaClientAwaitReleases_(int64_t milliseconds) {
  ExitHolds_& h = ExitHolds();
  std::unique_lock<std::mutex> guard(h.lock);
  return h.idle.wait_for(guard, std::chrono::milliseconds(milliseconds),
                         [&h] { return h.count <= 0; });
}

bool ZelkaClientAwaitStop_(int64_t milliseconds) {
  // A destruction a library thread still finishes (a response's relay that
  // held the object's last reference, a clean-up thread) may be the one
  // that makes the last stop: it comes first.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!ZelkaClientAwaitReleases_(milliseconds)) return false;
  Client_& c = State_();
  std::unique_lock<std::mutex> guard(c.lock);
  return c.stopped.wait_until(guard, end, [&c] { return !c.stopping; });
}

void ZelkaClientUninitialize(void) {
  Client_& c = State_();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.count.load() <= 0) return;
  const int32_t before = c.count.fetch_sub(1);
  if (c.applicationStarts > before - 1) c.applicationStarts = before - 1;
  c.stopped.notify_all();  // an exit may wait for the objects' starts to go
  if (before > 1) return;
  if (JexThreadGetCurrent() == nullptr) {
    // Objects whose last reference went to a clean-up thread may still be
    // stopping there on the library's transport and timers: they finish
    // before those go. No endpoint is left, so none of them comes back here.
    ZelkaExecutorJoinCleanUps(true);
    JexInitTableUninitialize(kStartTable, JEX_INITTABLE_COUNT(kStartTable));
    return;
  }
  // The last stop on one of the library's own threads (an executor, a
  // socket loop, a timer lane) would join that thread: a clean-up thread
  // does the rest, and a start waits until it has finished.
  JEX_LOG_INFO(c.category.load(), "Last stop on a library thread; a clean-up thread completes it");
  c.stopping = true;
  std::thread([] {
    Client_& state = State_();
    ZelkaExecutorJoinCleanUps(true);
    JexInitTableUninitialize(kStartTable, JEX_INITTABLE_COUNT(kStartTable));
    {
      std::lock_guard<std::mutex> done(state.lock);
      state.stopping = false;
    }
    state.stopped.notify_all();
  }).detach();
}

int32_t ZelkaClientGetStartCount(void) { return State_().count.load(); }

const char* ZelkaClientGetVersion(void) {
  return State_().versions ? State_().version.text : "";
}

const char* ZelkaClientGetVersionWithoutBuildNumber(void) {
  return State_().versions ? State_().versionShort.text : "";
}

const char* ZelkaClientGetBuildTag(void) {
  return State_().versions ? State_().buildTag.text : "";
}

JexSharedVoidPtr* ZelkaClientGetSharedTransport(void) {
  Client_& c = State_();
  return c.transportBuilt.load() ? &c.transport : nullptr;
}

JexLogCategory ZelkaClientGetLogCategory(void) { return State_().category.load(); }
JexLogCategory ZelkaClientGetApplicationLogCategory(void) { return State_().application.load(); }
JexAllocator* ZelkaClientGetAllocator(void) { return State_().allocator; }
uint8_t* ZelkaClientGetDeviceFlags(void) { return State_().deviceFlags; }

const JexInitTableEntry* ZelkaClientGetModuleTable(JexSizeT* count) {
  if (count != nullptr) *count = ZELKA_CLIENT_MODULE_COUNT;
  return kModules;
}

void ZelkaClientSetFailingModule_(int32_t index) { State_().failingModule.store(index); }

// ---------------------------------------------------------------------------
// Modules

bool Win32ComInitialize(void) {
  // "any" lets the framework's guards accept whatever apartment a thread
  // already has; a value the application set stays
  if (!ZelkaClientHasEnvironment_(ZELKA_COM_MODE) &&
      !ZelkaClientSetEnvironment_(ZELKA_COM_MODE, "any", false))
    return false;
  Client_& c = State_();
  c.comEntered = false;
  if (JexComIsInitialized()) return true;
  if (!JexComEnter(JEX_COMMODE_Multi)) return false;
  c.comEntered = true;
  c.comStart = ++c.comStarts;
  t_apartment = c.comStart;
  return true;
}

void Win32ComUninitialize(void) {
  Client_& c = State_();
  // only what the start entered, and only on the thread it entered on: an
  // application's own apartment is never left for it. A last stop on
  // another thread (an endpoint's last release on a library thread) cannot
  // leave it; the thread that entered it leaves it at its next start, so
  // that the start does not take it for the application's own and keep it
  // for good.
  if (c.comEntered && t_apartment == c.comStart) {
    t_apartment = 0;
    if (JexComIsInitialized()) JexComLeave();
  }
  c.comEntered = false;
}

bool ZelkaClientDependentInitialize(void) {
  return JexInitTableInitialize(kDependentTable, JEX_INITTABLE_COUNT(kDependentTable));
}

void ZelkaClientDependentUninitialize(void) {
  // A name lookup's answer still running on the resolver's pool may hold the
  // last reference to a connection's media stream (its address discovery),
  // whose teardown closes sockets of the process-wide transport: the
  // transport goes only once no such answer is running.
  JexHostAwaitDefaultCallbacks();
  JexInitTableUninitialize(kDependentTable, JEX_INITTABLE_COUNT(kDependentTable));
}
