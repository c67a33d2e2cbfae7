// The library's counted start and stop: the modules it runs, rollback of a
// failing module at every position, the apartment of the starting thread,
// the versions and the shared transport's threads.
#include "jex/zelkaclient/core/zelkaclient.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelkaClient.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/client/jexclient.h"
#include "jex/os/jexcom.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexhost.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkatransport.h"

namespace {

// The names of the process's threads.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) continue;
    char buffer[64] = {};
    if (fgets(buffer, sizeof(buffer), f) != nullptr) {
      std::string name(buffer);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.insert(name);
    }
    fclose(f);
  }
  closedir(d);
  return names;
}

class ZelkaClientTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", temp_.Path().c_str(), 1); }
  void TearDown() override {
    ZelkaClientSetFailingModule_(-1);
    while (ZelkaClientGetStartCount() > 0) ZelkaClientUninitialize();
  }
  JexTestTempFolder temp_{"zelkaclient"};
};

// Whether every thread now running bears a name that ran before (a
// sanitizer's own helper thread takes the program's name).
bool OnlyThreadsOf(const std::multiset<std::string>& before) {
  for (const std::string& name : ThreadNames())
    if (before.count(name) == 0) {
      ADD_FAILURE() << "thread left: " << name;
      return false;
    }
  return true;
}

TEST_F(ZelkaClientTest, TwoStartsNeedTwoStops) {
  const auto before = ThreadNames();
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  ASSERT_TRUE(ZelkaClientInitialize((temp_.Path() + "/ignored.log").c_str()));
  EXPECT_EQ(ZelkaClientGetStartCount(), 2);
  EXPECT_STREQ(ZelkaClientGetVersion(), "26.1.3.2");
  EXPECT_STREQ(ZelkaClientGetVersionWithoutBuildNumber(), "26.1.3");
  EXPECT_STREQ(ZelkaClientGetBuildTag(), "HEAD");
  EXPECT_NE(ZelkaClientGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(ZelkaClientGetApplicationLogCategory(), JEX_LOGCATEGORY_INVALID);
  ASSERT_NE(ZelkaClientGetSharedTransport(), nullptr);
  // one socket loop and one timer lane, each with the index 0
  const auto names = ThreadNames();
  EXPECT_EQ(names.count("Sockets-0"), 1u);
  EXPECT_EQ(names.count("Sockets-1"), 0u);
  EXPECT_EQ(names.count("ZelkaTransportTi"), 0u);  // names are cut to 15 bytes by the kernel
  size_t timers = 0;
  for (const auto& n : names) timers += n.rfind("ZelkaTransportT", 0) == 0 ? 1 : 0;
  EXPECT_EQ(timers, 1u);
  // the second start's file name is ignored
  EXPECT_EQ(temp_.Names().count("ignored.log"), 0u);
  ZelkaClientUninitialize();
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  EXPECT_NE(ZelkaClientGetSharedTransport(), nullptr);
  ZelkaClientUninitialize();
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  EXPECT_EQ(ZelkaClientGetSharedTransport(), nullptr);
  EXPECT_STREQ(ZelkaClientGetVersion(), "");
  // no library thread outlives the last stop
  EXPECT_TRUE(OnlyThreadsOf(before));
  EXPECT_EQ(ThreadNames().count("Sockets-0"), 0u);
}

TEST_F(ZelkaClientTest, StopWithoutStartIsHarmless) {
  ZelkaClientUninitialize();
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
}

TEST_F(ZelkaClientTest, FileNameOfTheFirstStartIsUsed) {
  const std::string path = temp_.Path() + "/first.log";
  ASSERT_TRUE(ZelkaClientInitialize(path.c_str()));
  ZelkaClientUninitialize();
  EXPECT_EQ(temp_.Names().count("first.log"), 1u);
}

TEST_F(ZelkaClientTest, FailingModuleAtEachPositionRollsBack) {
  JexSizeT count = 0;
  const JexInitTableEntry* table = ZelkaClientGetModuleTable(&count);
  ASSERT_EQ(count, (JexSizeT)ZELKA_CLIENT_MODULE_COUNT);
  EXPECT_STREQ(table[0].name, "Win32Com");
  const auto before = ThreadNames();
  for (JexSizeT i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].name);
    ZelkaClientSetFailingModule_((int32_t)i);
    EXPECT_FALSE(ZelkaClientInitialize(nullptr));
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);
    EXPECT_EQ(ZelkaClientGetSharedTransport(), nullptr);
    EXPECT_FALSE(ZelkaOptionsIsStarted());
    EXPECT_FALSE(JexComIsInitialized());
    EXPECT_TRUE(OnlyThreadsOf(before));
  }
  // a later start runs everything again
  ZelkaClientSetFailingModule_(-1);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  EXPECT_TRUE(ZelkaOptionsIsStarted());
  ZelkaClientUninitialize();
}

// The start runs the user module and with it the client engine, whose log
// categories carry the senders' and the bandwidth logging: without them
// every message of a client sender (NACKs received, packets resent) was
// dropped. The stop forgets them again.
TEST_F(ZelkaClientTest, TheClientEnginesLogCategoriesLiveWhileTheLibraryRuns) {
  JexSizeT count = 0;
  const JexInitTableEntry* table = ZelkaClientGetModuleTable(&count);
  bool user = false;
  for (JexSizeT i = 0; i < count; ++i) user = user || strcmp(table[i].name, "ZelkaUser") == 0;
  EXPECT_TRUE(user);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  for (const char* name : {"JexClient", "JexClientSender", "JexClientReceiver", "JexClientBw",
                           "JexClientBitRate", "JexCodecNegotiation"})
    EXPECT_NE(JexLogFindCategory(name), JEX_LOGCATEGORY_INVALID) << name;
  EXPECT_NE(JexClientSenderCategory, JEX_LOGCATEGORY_INVALID);
  ZelkaClientUninitialize();
  EXPECT_EQ(JexClientSenderCategory, JEX_LOGCATEGORY_INVALID);
}

TEST_F(ZelkaClientTest, ApartmentOfTheStartingThread) {
  // a thread without an apartment gets one for the running time
  std::thread([] {
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    EXPECT_TRUE(JexComIsInitialized());
    ZelkaClientUninitialize();
    EXPECT_FALSE(JexComIsInitialized());
  }).join();
  // the application's own apartment is kept by the last stop
  std::thread([] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Single));
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    ZelkaClientUninitialize();
    EXPECT_TRUE(JexComIsInitialized());
    JexComLeave();
  }).join();
}

// The last stop made on another thread (an endpoint's last release on one
// of the library's threads) cannot leave the starting thread's apartment;
// that thread's next start leaves it, where it was taken for the
// application's own and kept for good. An apartment the application
// entered meanwhile stays its own.
TEST_F(ZelkaClientTest, AnApartmentALastStopElsewhereLeftGoesAtItsThreadsNextStart) {
  const struct {
    const char* what;
    bool own;      // the application enters an apartment after the stop
    bool between;  // a run on other threads ends the same way meanwhile
  } cases[] = {{"the library's apartment", false, false},
               {"with the application's own", true, false},
               {"after another thread's run", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::thread([&c] {
      ASSERT_TRUE(ZelkaClientInitialize(nullptr));
      ASSERT_TRUE(JexComIsInitialized());
      std::thread([] { ASSERT_TRUE(ZelkaClientInitialize(nullptr)); }).join();
      ZelkaClientUninitialize();
      std::thread([] { ZelkaClientUninitialize(); }).join();  // the last stop
      ASSERT_EQ(ZelkaClientGetStartCount(), 0);
      if (c.own) {
        ASSERT_TRUE(JexComEnter(JEX_COMMODE_Multi));
      }
      if (c.between) {
        std::thread([] {
          ASSERT_TRUE(ZelkaClientInitialize(nullptr));
          std::thread([] { ASSERT_TRUE(ZelkaClientInitialize(nullptr)); }).join();
          ZelkaClientUninitialize();
          std::thread([] { ZelkaClientUninitialize(); }).join();
        }).join();
      }
      // the start takes nothing of the run before for the application's
      ASSERT_TRUE(ZelkaClientInitialize(nullptr));
      EXPECT_TRUE(JexComIsInitialized());
      ZelkaClientUninitialize();
      EXPECT_EQ(JexComIsInitialized(), c.own);
      if (c.own) JexComLeave();
      EXPECT_FALSE(JexComIsInitialized());
      // a start that fails at its first module leaves no apartment either
      ZelkaClientSetFailingModule_(0);
      EXPECT_FALSE(ZelkaClientInitialize(nullptr));
      ZelkaClientSetFailingModule_(-1);
      EXPECT_FALSE(JexComIsInitialized());
    }).join();
  }
}

TEST_F(ZelkaClientTest, ComModeSetByTheApplicationStays) {
  setenv(ZELKA_COM_MODE, "single", 1);
  std::thread([] {
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    ZelkaClientUninitialize();
  }).join();
  EXPECT_STREQ(getenv(ZELKA_COM_MODE), "single");
  unsetenv(ZELKA_COM_MODE);
  std::thread([] {
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    ZelkaClientUninitialize();
  }).join();
  EXPECT_STREQ(getenv(ZELKA_COM_MODE), "any");
}

TEST_F(ZelkaClientTest, ConcurrentStartsAndStopsCount) {
  // endpoints start and stop the library from their own threads
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 20; ++j) {
        ASSERT_TRUE(ZelkaClientInitialize(nullptr));
        ZelkaClientUninitialize();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  ZelkaClientUninitialize();
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  // and a full start and stop from several threads at once leaves nothing
  threads.clear();
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 3; ++j) {
        ASSERT_TRUE(ZelkaClientInitialize(nullptr));
        ZelkaClientUninitialize();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  EXPECT_EQ(ZelkaClientGetSharedTransport(), nullptr);
}

void* LastStopOnALibraryThread(JexThread*, void*) {
  ZelkaClientUninitialize();  // would join this thread's peers: handed off
  return nullptr;
}

TEST_F(ZelkaClientTest, LastStopOnALibraryThreadIsHandedOff) {
  const auto before = ThreadNames();
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "LibraryJob", 0, nullptr, &LastStopOnALibraryThread,
                               nullptr),
            nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  JexThreadJoin(&thread);
  JexThreadDestruct(&thread);
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  // the count reads 0 at once; the stop itself ends on the clean-up thread,
  // which the process's exit (and a test's teardown) can wait for
  ASSERT_TRUE(ZelkaClientAwaitStop_(10000));
  EXPECT_EQ(ZelkaClientGetSharedTransport(), nullptr);
  // the next start runs everything again
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  EXPECT_NE(ZelkaClientGetSharedTransport(), nullptr);
  ZelkaClientUninitialize();
  EXPECT_EQ(ZelkaClientGetSharedTransport(), nullptr);
  EXPECT_TRUE(OnlyThreadsOf(before));
}

// The application's own starts are counted apart from the objects': the
// exit's wait for objects still ending (a library thread holds one the
// application let go of) passes once only the application's remain, and
// the last object's stop on a library thread is what it waits for.
TEST_F(ZelkaClientTest, TheExitWaitsForObjectsButNotForTheApplicationsOwnStarts) {
  ASSERT_TRUE(ZelkaClientApplicationInitialize(nullptr));
  EXPECT_TRUE(ZelkaClientAwaitObjects_(0));
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));  // an object's start
  EXPECT_FALSE(ZelkaClientAwaitObjects_(50));
  // The object ends on a library thread while the exit waits.
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(
                &thread, "LibraryJob", 0, nullptr,
                [](JexThread*, void*) -> void* {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  ZelkaClientUninitialize();
                  return nullptr;
                },
                nullptr),
            nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  EXPECT_TRUE(ZelkaClientAwaitObjects_(10000));
  JexThreadJoin(&thread);
  JexThreadDestruct(&thread);
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  // The application's last stop: nothing is left to wait for.
  ZelkaClientApplicationUninitialize();
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  EXPECT_TRUE(ZelkaClientAwaitObjects_(0));
  EXPECT_TRUE(ZelkaClientAwaitStop_(10000));
}

TEST_F(ZelkaClientTest, DefaultOptionsAfterStart) {
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  EXPECT_TRUE(ZelkaOptionsGetBool("audioSharedModeBoth"));
  EXPECT_FALSE(ZelkaOptionsGetBool("audioExclusiveModeBoth"));
  EXPECT_EQ(ZelkaOptionsGetUint64("AudioPacketInterval"), 40u);
  EXPECT_EQ(ZelkaOptionsGetUint64("AudioPacketLossPercentage"), 10u);
  EXPECT_EQ(ZelkaOptionsGetUint64("AudioBitrateMultiplier"), 2u);
  EXPECT_EQ(ZelkaOptionsGetUint64("minMicrophoneVolume"), 50u);
  EXPECT_DOUBLE_EQ(ZelkaOptionsGetFloat64("microphoneMaxBoostLevel"), 12.0);
  EXPECT_EQ(ZelkaOptionsGetAudioMode(), 0);
  EXPECT_TRUE(JexLogIsHashing());
  ZelkaClientUninitialize();
}

// A name lookup whose answer is held by the test: once let go, the answer's
// callback reads the process-wide transport (its UDP plug-in's name), as an
// address discovery's answer does when it drops the last reference to a
// media stream, whose local addresses go back to their transports.
struct HeldAnswer {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  JexTransportPlugIn** udp = nullptr;
  std::string name;

  static JexHostResult Resolve(const char*, uint16_t, int32_t, JexHost*, char*, JexSizeT) {
    return JEX_HOSTRESULT_OK;
  }
  static void Answer(JexHostRequest* request, void* data, JexHostResult, const JexHost*, bool) {
    auto* self = static_cast<HeldAnswer*>(data);
    std::unique_lock<std::mutex> l(self->lock);
    self->entered = true;
    self->changed.notify_all();
    // Bounded: only ends a test that would otherwise hang.
    self->changed.wait_for(l, std::chrono::seconds(20), [self] { return self->released; });
    self->name = (*self->udp)->getName(self->udp);
    l.unlock();
    JexHostRequestDestroy(request);  // the creator's reference, handed over
  }
};

// The last stop frees the process-wide transport only after a lookup answer
// still running on the resolver's pool has returned.
TEST_F(ZelkaClientTest, TheLastStopWaitsForARunningLookupAnswerBeforeTheTransportGoes) {
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  HeldAnswer held;
  held.udp = ZelkaTransportGetUdpTransport(ZelkaClientGetSharedTransport());
  ASSERT_NE(held.udp, nullptr);
  const std::string udpName = (*held.udp)->getName(held.udp);
  JexHostResolveFunc previous = JexHostSetResolver(&HeldAnswer::Resolve);
  const JexHost* immediate = nullptr;
  JexHostRequest* request =
      JexHostServiceCreateRequest(JexHostServiceGetDefault(), "ipv4only.arpa.", 0,
                                  JEX_SOCKETADDRESS_FAMILY_IPV6, &HeldAnswer::Answer, &held,
                                  &immediate);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(immediate, nullptr);
  ASSERT_TRUE(JexHostRequestInitiate(request));
  {
    std::unique_lock<std::mutex> l(held.lock);
    ASSERT_TRUE(held.changed.wait_for(l, std::chrono::seconds(20), [&] { return held.entered; }));
  }
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    ZelkaClientUninitialize();
    stopped = true;
  });
  // Long enough for a stop that did not wait to have freed the transport.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(stopped.load());
  {
    std::lock_guard<std::mutex> l(held.lock);
    held.released = true;
    held.changed.notify_all();
  }
  stop.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(held.name, udpName);
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  JexHostSetResolver(previous);
}

// Exports an application can call before anything has started the library
// (they need no handle, or take one the application cannot have yet): each
// works, starting what it needs, or gives its refusal value with a logged
// reason; none reads the empty default allocator.
void ReleaseNothing(void*, JexSizeT, void*) {}

TEST_F(ZelkaClientTest, ExportsCalledBeforeTheStartWorkOrRefuseWithAReason) {
  ASSERT_TRUE(ZelkaClientAwaitStop_(30000));
  if (ZelkaClientGetStartCount() != 0) GTEST_SKIP() << "the library runs in this process";
  ASSERT_EQ(JexAllocatorGetDefault()->allocate, nullptr);
  static uint8_t pixels[16 * 16 * 3 / 2];
  struct Row {
    const char* name;
    bool works;  // false: null, with an ERROR line saying why
    JexSharedVoidPtr* (*call)(void);
    void (*release)(JexSharedVoidPtr*);
  } const rows[] = {
      {"network service", true, [] { return ZelkaNetworkServiceConstructNative(nullptr); },
       &ZelkaNetworkServiceDestructNative},
      {"calendar manager", true, [] { return ZelkaCalendarManagerConstructNative(nullptr); },
       &ZelkaCalendarManagerDestructNative},
      {"virtual renderer", true, [] { return ZelkaVirtualRendererConstructNative("r1", "R"); },
       &ZelkaVirtualRendererDestructNative},
      {"video frame over a buffer", true,
       [] {
         return ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
             ZELKA_MEDIAFORMAT_I420, pixels, sizeof pixels, &ReleaseNothing, 16, 16);
       },
       &ZelkaVideoFrameDestructNative},
      {"user without an endpoint", false, [] { return ZelkaUserConstructNative(nullptr); },
       &ZelkaUserDestructNative},
      {"application without an endpoint", false,
       [] { return ZelkaApplicationConstructNative(nullptr); }, &ZelkaApplicationDestructNative},
      {"virtual video source without an endpoint", true,
       [] { return ZelkaVirtualVideoSourceConstructNative(nullptr, 0, "v1", "V"); },
       &ZelkaVirtualVideoSourceDestructNative},
      {"virtual audio source without an endpoint", false,
       [] { return ZelkaVirtualAudioSourceConstructNative(nullptr, "a1", "A", ""); },
       &ZelkaVirtualAudioSourceDestructNative},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JexTestLogCapture log("all@all");
    JexSharedVoidPtr* handle = r.call();
    EXPECT_EQ(handle != nullptr, r.works) << log.Dump();
    if (handle != nullptr) r.release(handle);
    if (!r.works) {
      EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, ""), 1) << log.Dump();
    }
    ASSERT_TRUE(ZelkaClientAwaitStop_(30000));
    EXPECT_EQ(ZelkaClientGetStartCount(), 0);  // what a row started, its release stopped
  }
  // Records need no start: they live on the heap.
  ZelkaNetworkServiceCAInfo* info = ZelkaNetworkServiceCAInfoConstructDefaultNative();
  ASSERT_NE(info, nullptr);
  ZelkaNetworkServiceCAInfoDestructNative(info);
}

}  // namespace
