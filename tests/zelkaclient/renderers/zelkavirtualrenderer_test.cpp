#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/zelkaclient/fakelocalrenderer.h"

namespace zelkavirtualrenderer_test {

namespace {

// What the application's callbacks saw.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> frames{0};
  std::thread::id replayThread;
  std::condition_variable changed;
  void Add(const std::string& e) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
    }
    changed.notify_all();
  }
  // At most ten seconds.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
};

std::string ParticipantText(const JexSharedVoidPtr* p) {
  return static_cast<ZelkaVirtualRendererParticipant*>(p->object)->participantId.text;
}

uint64_t Register(ZelkaVirtualRenderer* r, Seen* seen) {
  return ZelkaVirtualRendererRegisterParticipantsEventListener(
      r, seen,
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* p, void* c) {
        static_cast<Seen*>(c)->Add("added " + ParticipantText(p));
        static_cast<Seen*>(c)->replayThread = std::this_thread::get_id();
      },
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* p, void* c) {
        static_cast<Seen*>(c)->Add("removed " + ParticipantText(p));
      },
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* p, bool, void* c) {
        static_cast<Seen*>(c)->Add("loudest " + ParticipantText(p));
      },
      [](const JexSharedVoidPtr*, const JexVector<JexSharedVoidPtr>* selected, void* c) {
        std::string text = "selected";
        for (const JexSharedVoidPtr* p = selected->begin; p != selected->end; ++p)
          text += " " + ParticipantText(p);
        static_cast<Seen*>(c)->Add(text);
      },
      nullptr);
}

uint64_t RegisterStreams(ZelkaVirtualRenderer* r, Seen* seen) {
  return ZelkaVirtualRendererRegisterStreamsEventListener(
      r, seen,
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* s, void* c) {
        static_cast<Seen*>(c)->Add(
            "stream added " +
            std::to_string(static_cast<ZelkaVirtualRendererStream*>(s->object)->id));
      },
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* s, void* c) {
        static_cast<Seen*>(c)->Add(
            "stream removed " +
            std::to_string(static_cast<ZelkaVirtualRendererStream*>(s->object)->id));
      },
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* c) {
        static_cast<Seen*>(c)->frames++;
      },
      nullptr);
}

class ZelkaVirtualRendererTest : public ZelkaEndpointFixture {
 public:
  ZelkaVirtualRendererTest() : ZelkaEndpointFixture("zelkavirtualrenderer") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    gLocal = &local_;
    ZelkaVirtualRendererSetLocalRendererOps(&kFakeOps);
    ASSERT_NE(ZelkaVirtualRendererConstruct(&handle_, "vr-1", "Virtual", JexMemoryGetAllocator()),
              nullptr);
    r_ = ZelkaVirtualRendererGet(&handle_, "test");
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&handle_);
    ZelkaVirtualRendererSetLocalRendererOps(nullptr);
    gLocal = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  uint64_t AddRemote(const char* id) {
    ZelkaVirtualRendererParticipantInfo info = {false, id, id, "X", nullptr};
    return ZelkaVirtualRendererOnParticipantAdded_(&local_.hooks, &info);
  }
  uint64_t AddCamera(const char* participant, void* localStream) {
    ZelkaVirtualRendererStreamInfo info = {participant, false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera,
                                           0, 0, "Camera", "cam-id", localStream};
    return ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &info);
  }
  void Select(std::vector<const char*> ids) {
    ZelkaVirtualRendererOnSelectedParticipants_(&local_.hooks, ids.data(), ids.size());
  }
  FakeLocalRenderer local_;
  JexSharedVoidPtr handle_;
  ZelkaVirtualRenderer* r_ = nullptr;
};

TEST_F(ZelkaVirtualRendererTest, ParticipantsSelectionsAndGenerations) {
  Seen seen;
  ASSERT_NE(Register(r_, &seen), 0u);
  uint64_t a = AddRemote("alice"), b = AddRemote("bob"), c = AddRemote("carol");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(AddRemote("alice"), 0u);  // known: keeps its entry, no event
  Select({"alice", "nobody", "bob", "carol"});  // the unknown one is skipped
  ZelkaVirtualRendererOnLoudestParticipant_(&local_.hooks, "bob");
  ZelkaVirtualRendererOnLoudestParticipant_(&local_.hooks, "nobody");
  EXPECT_EQ(seen.events, (std::vector<std::string>{"added alice", "added bob", "added carol",
                                                   "selected alice bob carol", "loudest bob"}));
  char text[8];
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantName(r_, c, text, sizeof text), 5u);
  EXPECT_EQ(std::string(text, 5), "carol");
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantId(r_, c, nullptr, 0), 5u);
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantInitial(r_, 12345, text, sizeof text), 0u);

  // Streams of the three cameras, started automatically: each follows its
  // participant's generation.
  int streams[3];
  uint64_t ids[3] = {AddCamera("alice", &streams[0]), AddCamera("bob", &streams[1]),
                     AddCamera("carol", &streams[2])};
  for (uint64_t id : ids) ASSERT_NE(id, 0u);
  local_.Take();
  for (uint64_t id : ids) EXPECT_TRUE(ZelkaVirtualRendererStreamStart(r_, id, 640, 360, 33333333, false));
  EXPECT_EQ(local_.Take(), (std::vector<std::string>{"generation 0 640x360@30", "generation 1 640x360@30",
                                                     "generation 2 640x360@30"}));
  ZelkaVirtualRendererStreamParameters p;
  ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, ids[1], &p));
  EXPECT_EQ(p.state, ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto);
  EXPECT_EQ(p.generation, 1);
  // The same parameters again change nothing.
  EXPECT_TRUE(ZelkaVirtualRendererStreamStart(r_, ids[1], 640, 360, 33333333, false));
  EXPECT_TRUE(local_.Take().empty());

  // Three to one: generations 1 and 2 are released.
  seen.events.clear();
  Select({"carol"});
  EXPECT_EQ(local_.Take(), (std::vector<std::string>{"generation 1 0x0@0", "generation 2 0x0@0"}));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"selected carol"}));

  // With the flag set a remote camera is On at its size; a stop goes back
  // to Auto.
  EXPECT_TRUE(ZelkaVirtualRendererStreamStart(r_, ids[0], 1280, 720, 33333333, true));
  std::string stream0 = "stream " + std::to_string((uintptr_t)&streams[0]);
  EXPECT_EQ(local_.Take(), (std::vector<std::string>{stream0 + " 1280x720@30 state 1"}));
  EXPECT_TRUE(ZelkaVirtualRendererStreamStop(r_, ids[2]));
  ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, ids[2], &p));
  EXPECT_EQ(p.state, ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto);
  EXPECT_EQ(p.generation, 0);
  // Alice left the selection: her stopped stream has no generation and is
  // held On at size 0.
  EXPECT_TRUE(ZelkaVirtualRendererStreamStop(r_, ids[0]));
  ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, ids[0], &p));
  EXPECT_EQ(p.state, ZELKA_VIRTUALRENDERERSTREAMSTATE_On);
  EXPECT_EQ(p.width, 0u);

  EXPECT_EQ(ZelkaVirtualRendererGetStreamType(r_, 999), 2);
  EXPECT_FALSE(ZelkaVirtualRendererStreamStart(r_, 999, 1, 1, 1, false));
  EXPECT_EQ(ZelkaVirtualRendererGetStreamParticipantKey(r_, ids[2]), c);
  ZelkaVirtualRendererOnParticipantRemoved_(&local_.hooks, "bob");
  EXPECT_EQ(seen.events.back(), "removed bob");
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantId(r_, b, nullptr, 0), 0u);
  // A key is never handed out again.
  EXPECT_GT(AddRemote("bob"), c);
}

TEST_F(ZelkaVirtualRendererTest, StartAndStopStateTable) {
  int local, content, remote;
  ZelkaVirtualRendererStreamInfo camera = {nullptr, false, ZELKA_VIRTUALRENDERERDEVICE_LocalCamera,
                                           0, 1, "Me", "cam", &local};
  ZelkaVirtualRendererStreamInfo share = {nullptr, false, 3, 0, 0, "Screen", "mon", &content};
  uint64_t cam = ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &camera);
  uint64_t shr = ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &share);
  AddRemote("dave");
  Select({"dave"});
  uint64_t rem = AddCamera("dave", &remote);
  EXPECT_TRUE(ZelkaVirtualRendererIsStreamMirrored(r_, cam));
  EXPECT_EQ(ZelkaVirtualRendererGetStreamType(r_, shr), ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare);
  struct Case {
    uint64_t id;
    bool start;
    uint32_t w, h;
    bool flag;
    int32_t state;       // stored afterwards
    int32_t generation;  // stored afterwards
  } const kCases[] = {
      {cam, true, 640, 360, false, ZELKA_VIRTUALRENDERERSTREAMSTATE_On, -1},
      {cam, true, 0, 360, false, ZELKA_VIRTUALRENDERERSTREAMSTATE_On, -1},  // Off sent as On 0x..
      {cam, false, 0, 0, false, ZELKA_VIRTUALRENDERERSTREAMSTATE_On, -1},
      {shr, true, 1920, 1080, true, ZELKA_VIRTUALRENDERERSTREAMSTATE_On, -1},
      {shr, false, 0, 0, false, ZELKA_VIRTUALRENDERERSTREAMSTATE_On, -1},
      {rem, true, 320, 180, false, ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto, 0},
      {rem, true, 320, 180, true, ZELKA_VIRTUALRENDERERSTREAMSTATE_On, -1},
      {rem, true, 0, 180, true, ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto, 0},  // invalid: Auto
      {rem, false, 0, 0, false, ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto, 0},
  };
  for (const Case& c : kCases) {
    bool ok = c.start ? ZelkaVirtualRendererStreamStart(r_, c.id, c.w, c.h, 33333333, c.flag)
                      : ZelkaVirtualRendererStreamStop(r_, c.id);
    EXPECT_TRUE(ok);
    ZelkaVirtualRendererStreamParameters p;
    ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, c.id, &p));
    EXPECT_EQ(p.state, c.state) << c.id << " " << c.w << " " << c.flag;
    EXPECT_EQ(p.generation, c.generation) << c.id << " " << c.w << " " << c.flag;
  }
  std::vector<std::string> calls = local_.Take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1], "stream " + std::to_string((uintptr_t)&local) + " 0x360@30 state 1");
}

TEST_F(ZelkaVirtualRendererTest, ReplayGoesToTheLateRegistrantOnlyOnTheExecutor) {
  Seen early, late;
  ASSERT_NE(Register(r_, &early), 0u);
  AddRemote("erin");
  AddRemote("frank");
  Select({"frank"});
  early.events.clear();
  // Without a selecting endpoint nothing is replayed.
  Seen none;
  uint64_t t0 = Register(r_, &none);
  EXPECT_NE(t0, 0u);
  ZelkaVirtualRendererSetEndpoint(r_, &endpoint_);
  uint64_t t1 = Register(r_, &late);
  EXPECT_GT(t1, t0);
  ASSERT_TRUE(late.WaitForCount(3));
  std::vector<std::string> got = late.events;
  std::sort(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, (std::vector<std::string>{"added erin", "added frank", "selected frank"}));
  EXPECT_NE(late.replayThread, std::this_thread::get_id());
  EXPECT_TRUE(early.events.empty());
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListener(r_, t1), &late);
  EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListener(r_, t1), nullptr);
}

TEST_F(ZelkaVirtualRendererTest, CameraCommandsConvertOrFailWhole) {
  int stream;
  AddRemote("gina");
  uint64_t id = AddCamera("gina", &stream);
  JexVector<ZelkaCameraControlCommand> commands;
  ZelkaVectorCameraControlCommandConstructDefault(&commands, JexMemoryGetAllocator());
  auto add = [&](int32_t action, int32_t direction) {
    ZelkaCameraControlCommand c;
    ZelkaCameraControlCommandConstruct(&c, action, direction, nullptr, JexMemoryGetAllocator());
    ZelkaVectorCameraControlCommandPushBack(&commands, &c);
    ZelkaCameraControlCommandDestruct(&c);
  };
  EXPECT_FALSE(ZelkaVirtualRendererSendFECCCommands(r_, id, &commands));  // empty
  add(3, 0);  // unknown action: converts to nothing, still handed on
  local_.Take();
  EXPECT_TRUE(ZelkaVirtualRendererSendFECCCommands(r_, id, &commands));
  EXPECT_EQ(local_.lastCommandCount, 0u);
  add(0, ZELKA_CAMERACONTROLDIRECTION_PanLeft);
  add(1, 0);  // stop: pan/tilt and zoom
  add(2, ZELKA_CAMERACONTROLDIRECTION_ZoomOut);
  EXPECT_TRUE(ZelkaVirtualRendererSendFECCCommands(r_, id, &commands));
  EXPECT_EQ(local_.lastCommandCount, 4u);
  EXPECT_FALSE(ZelkaVirtualRendererSendFECCCommands(r_, id + 100, &commands));
  add(2, 7);  // nudge direction 7: the whole vector fails
  local_.Take();
  EXPECT_FALSE(ZelkaVirtualRendererSendFECCCommands(r_, id, &commands));
  EXPECT_TRUE(local_.Take().empty());
  ZelkaVectorCameraControlCommandDestruct(&commands);
}

// Frames keep arriving while their streams come and go: a frame for a
// removed stream reaches nobody (ASan watches the entries).
TEST_F(ZelkaVirtualRendererTest, RemovalRacingFrames) {
  Seen seen;
  ASSERT_NE(RegisterStreams(r_, &seen), 0u);
  AddRemote("hal");
  JexVideoFrame frame;
  JexSharedPtrConstructDefault(&frame);
  std::atomic<uint64_t> current{0};
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    while (!done.load()) {
      uint64_t id = current.load();
      ZelkaVirtualRendererOnFrame_(&local_.hooks, id, &frame);
      ZelkaVirtualRendererOnFrame_(&local_.hooks, id > 1 ? id - 1 : 0, &frame);
    }
  });
  int stream;
  for (int i = 0; i < 300; i++) {
    uint64_t id = AddCamera("hal", &stream);
    current.store(id);
    ZelkaVirtualRendererOnStreamRemoved_(&local_.hooks, id);
  }
  done.store(true);
  decoder.join();
  EXPECT_EQ(seen.events.size(), 600u);
  EXPECT_EQ(ZelkaVirtualRendererGetStreamType(r_, current.load()), 2);
  JexSharedPtrDestruct(&frame);
}

}  // namespace

}  // namespace zelkavirtualrenderer_test
