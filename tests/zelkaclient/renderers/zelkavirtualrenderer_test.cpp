/*
 * Drives a virtual renderer from both of its ends: the hooks on a fake local renderer feed it
 * participants, streams, selections and frames, while the functions an application would use
 * register listeners and start or stop streams. The callbacks write what they are told into a
 * context owned by the test, and the fake records the calls that come down to it, so a test
 * compares both lists with what it expects. The first fixture holds the renderer by a handle of
 * its own and checks selection, stream states, replay and camera commands. The second makes it
 * through the native exports and checks callbacks that call back in, release the renderer or wait
 * for another thread. The fake and its ops must be in place before a renderer is constructed and
 * stay until its last handle is gone.
 */
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelkaClient.h"
#include "jex/os/jexmemory.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/zelkaclient/fakelocalrenderer.h"

namespace zelkavirtualrenderer_test {

namespace {

// What the application's callbacks saw.
struct Seen {
  // Guards events, which may be added from an executor thread while the test waits for them.
  std::mutex mutex;
  std::vector<std::string> events;
  // Atomic, as frames are handed over on a decoder thread while the test's own thread adds and
  // removes streams.
  std::atomic<int> frames{0};
  std::thread::id replayThread;
  std::condition_variable changed;
  void Add(const std::string& e) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
    }
    // Notified after the inner block has let go of the mutex, so a woken waiter does not run
    // straight into it.
    changed.notify_all();
  }
  // At most ten seconds.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is looked at before waiting, so events that came before the call count too.
    // False means that fewer than n events were there when the time ran out.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
};

std::string ParticipantText(const JexSharedVoidPtr* p) {
  return static_cast<ZelkaVirtualRendererParticipant*>(p->object)->participantId.text;
}

// The callbacks become plain function pointers and can capture nothing, so the Seen travels as the
// registration's context and must outlive it. Returns the token, 0 on failure.
uint64_t Register(ZelkaVirtualRenderer* r, Seen* seen) {
  return ZelkaVirtualRendererRegisterParticipantsEventListener(
      r, seen,
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* p, void* c) {
        static_cast<Seen*>(c)->Add("added " + ParticipantText(p));
        // Written after Add and outside the mutex. The reader waits for a later event, and that
        // event's Add makes this value visible to it.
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
        // Ids are joined in the order handed over, so the text also pins the order of the
        // selection: "selected alice bob carol".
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
        // Frames are counted and leave no event, so a test can compare the number of stream events
        // exactly however many frames get through.
        static_cast<Seen*>(c)->frames++;
      },
      nullptr);
}

// The raw r_ is taken from handle_ and is good for as long as that handle holds the renderer.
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
    // The handle goes first, because the end of the renderer still reaches the fake through the
    // ops; both are taken away after it.
    JexSharedVoidPtrDestruct(&handle_);
    ZelkaVirtualRendererSetLocalRendererOps(nullptr);
    gLocal = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  uint64_t AddRemote(const char* id) {
    // The id is given as the name too, so the name read back for "carol" is again "carol". The
    // result is the participant's key, or 0 when the id is already known.
    ZelkaVirtualRendererParticipantInfo info = {false, id, id, "X", nullptr};
    return ZelkaVirtualRendererOnParticipantAdded_(&local_.hooks, &info);
  }
  uint64_t AddCamera(const char* participant, void* localStream) {
    // localStream serves as an identity: the tests pass the address of a local int, and the fake
    // writes that address into the calls it records.
    ZelkaVirtualRendererStreamInfo info = {participant, false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera,
                                           0, 0, "Camera", "cam-id", localStream};
    return ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &info);
  }
  // The order of the ids matters: a selected participant's place, counted over the known ones,
  // becomes the generation of its camera.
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
  // The result is the length, and the text is compared by that length, so nothing here relies on a
  // terminating zero.
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantName(r_, c, text, sizeof text), 5u);
  EXPECT_EQ(std::string(text, 5), "carol");
  // A null buffer of size 0 asks for the length alone.
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantId(r_, c, nullptr, 0), 5u);
  // No participant has this key, so the length is 0.
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantInitial(r_, 12345, text, sizeof text), 0u);

  // Streams of the three cameras, started automatically: each follows its
  // participant's generation.
  int streams[3];
  uint64_t ids[3] = {AddCamera("alice", &streams[0]), AddCamera("bob", &streams[1]),
                     AddCamera("carol", &streams[2])};
  for (uint64_t id : ids) ASSERT_NE(id, 0u);
  // Take hands over the recorded calls and empties the record, so the next Take shows what the
  // starts below caused and nothing earlier.
  local_.Take();
  for (uint64_t id : ids) EXPECT_TRUE(ZelkaVirtualRendererStreamStart(r_, id, 640, 360, 33333333, false));
  // The interval of 33333333 ns shows up as 30 fps. "nobody" took no place in the selection, so
  // bob is generation 1 and not 2.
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
  // Carol moves from generation 2 to 0. Generation 0 already runs at 640x360@30, the size she
  // asked for, so no call is made for it, and the two places nobody fills any more are set to
  // 0x0@0.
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
  // Carol is the one participant selected, so her place is 0.
  EXPECT_EQ(p.generation, 0);
  // Alice left the selection: her stopped stream has no generation and is
  // held On at size 0.
  EXPECT_TRUE(ZelkaVirtualRendererStreamStop(r_, ids[0]));
  ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, ids[0], &p));
  EXPECT_EQ(p.state, ZELKA_VIRTUALRENDERERSTREAMSTATE_On);
  EXPECT_EQ(p.width, 0u);

  // 2 is the answer for an id that no stream has.
  EXPECT_EQ(ZelkaVirtualRendererGetStreamType(r_, 999), 2);
  EXPECT_FALSE(ZelkaVirtualRendererStreamStart(r_, 999, 1, 1, 1, false));
  EXPECT_EQ(ZelkaVirtualRendererGetStreamParticipantKey(r_, ids[2]), c);
  // The removal takes the entry away at once: the key b, still held by the test, finds nothing
  // afterwards.
  ZelkaVirtualRendererOnParticipantRemoved_(&local_.hooks, "bob");
  EXPECT_EQ(seen.events.back(), "removed bob");
  EXPECT_EQ(ZelkaVirtualRendererCopyParticipantId(r_, b, nullptr, 0), 0u);
  // A key is never handed out again.
  EXPECT_GT(AddRemote("bob"), c);
}

TEST_F(ZelkaVirtualRendererTest, StartAndStopStateTable) {
  // Only the addresses of these are used, as identities of the three local streams.
  int local, content, remote;
  ZelkaVirtualRendererStreamInfo camera = {nullptr, false, ZELKA_VIRTUALRENDERERDEVICE_LocalCamera,
                                           0, 1, "Me", "cam", &local};
  ZelkaVirtualRendererStreamInfo share = {nullptr, false, 3, 0, 0, "Screen", "mon", &content};
  uint64_t cam = ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &camera);
  uint64_t shr = ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &share);
  AddRemote("dave");
  // Dave is the whole selection, so his camera has generation 0 whenever it is in Auto.
  Select({"dave"});
  uint64_t rem = AddCamera("dave", &remote);
  EXPECT_TRUE(ZelkaVirtualRendererIsStreamMirrored(r_, cam));
  EXPECT_EQ(ZelkaVirtualRendererGetStreamType(r_, shr), ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare);
  // The rows run in order on the same three streams, so each starts from what the rows before it
  // left behind. The local camera and the share have no generation (-1) and stay On even when
  // stopped. The remote camera leaves Auto just for a start with the flag set and a usable size:
  // 320x180 with the flag gives On and -1, while 0x180 with the flag gives Auto and generation 0.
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
    // A start with a zero width is accepted as well; it changes the state that is stored, not the
    // result.
    EXPECT_TRUE(ok);
    ZelkaVirtualRendererStreamParameters p;
    ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, c.id, &p));
    EXPECT_EQ(p.state, c.state) << c.id << " " << c.w << " " << c.flag;
    EXPECT_EQ(p.generation, c.generation) << c.id << " " << c.w << " " << c.flag;
  }
  std::vector<std::string> calls = local_.Take();
  // Guards the index below.
  ASSERT_GE(calls.size(), 2u);
  // The call of the second row: the zero width goes down together with the height of 360, and with
  // state 1 (On) rather than an Off state.
  EXPECT_EQ(calls[1], "stream " + std::to_string((uintptr_t)&local) + " 0x360@30 state 1");
}

TEST_F(ZelkaVirtualRendererTest, ReplayGoesToTheLateRegistrantOnlyOnTheExecutor) {
  Seen early, late;
  ASSERT_NE(Register(r_, &early), 0u);
  AddRemote("erin");
  AddRemote("frank");
  Select({"frank"});
  // The events so far came from hooks called on this thread. Cleared, the list shows whether the
  // replay for a later registrant also reaches this one.
  early.events.clear();
  // Without a selecting endpoint nothing is replayed.
  Seen none;
  // Participants and a selection exist already, so an empty list at the end is due to the endpoint
  // not being set yet.
  uint64_t t0 = Register(r_, &none);
  EXPECT_NE(t0, 0u);
  ZelkaVirtualRendererSetEndpoint(r_, &endpoint_);
  uint64_t t1 = Register(r_, &late);
  EXPECT_GT(t1, t0);
  // Three events are due: two participants added and one selection.
  ASSERT_TRUE(late.WaitForCount(3));
  std::vector<std::string> got = late.events;
  // Just the first two are sorted. The order in which known participants are replayed is left
  // open, but the selection has to come after them, so that a listener knows the participants it
  // names.
  std::sort(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, (std::vector<std::string>{"added erin", "added frank", "selected frank"}));
  EXPECT_NE(late.replayThread, std::this_thread::get_id());
  EXPECT_TRUE(early.events.empty());
  EXPECT_TRUE(none.events.empty());
  // Unregistering hands back the context, which lets the caller free it. The token is then spent,
  // and a second try gives null.
  EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListener(r_, t1), &late);
  EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListener(r_, t1), nullptr);
}

TEST_F(ZelkaVirtualRendererTest, CameraCommandsConvertOrFailWhole) {
  int stream;
  AddRemote("gina");
  uint64_t id = AddCamera("gina", &stream);
  JexVector<ZelkaCameraControlCommand> commands;
  ZelkaVectorCameraControlCommandConstructDefault(&commands, JexMemoryGetAllocator());
  // Commands pile up in the one vector over the whole test, so each send below also carries those
  // added earlier.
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
  // The vector holds four commands: the unknown one gives 0, the pan 1, the stop 2 and the zoom 1,
  // which makes 4.
  EXPECT_EQ(local_.lastCommandCount, 4u);
  // No stream has this id, so even a vector that converts is refused.
  EXPECT_FALSE(ZelkaVirtualRendererSendFECCCommands(r_, id + 100, &commands));
  add(2, 7);  // nudge direction 7: the whole vector fails
  local_.Take();
  EXPECT_FALSE(ZelkaVirtualRendererSendFECCCommands(r_, id, &commands));
  // The good commands ahead of the bad one are not sent either: conversion has to succeed as a
  // whole before the local renderer is called.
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
  // 0 until the first camera is added; no stream has that id.
  std::atomic<uint64_t> current{0};
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    while (!done.load()) {
      uint64_t id = current.load();
      // Aims at the newest stream, which the other thread may be removing at this moment.
      ZelkaVirtualRendererOnFrame_(&local_.hooks, id, &frame);
      // Aims at an id below the newest, whose stream has been removed already. The test for 1
      // keeps an id of 0 from wrapping round to the largest value.
      ZelkaVirtualRendererOnFrame_(&local_.hooks, id > 1 ? id - 1 : 0, &frame);
    }
  });
  int stream;
  for (int i = 0; i < 300; i++) {
    uint64_t id = AddCamera("hal", &stream);
    current.store(id);
    // Removed straight after its id is published, so that frames meet the removal at different
    // points over the 300 rounds.
    ZelkaVirtualRendererOnStreamRemoved_(&local_.hooks, id);
  }
  done.store(true);
  decoder.join();
  // 300 additions and 300 removals. The number of frames is not checked, since it depends on how
  // the threads happen to run.
  EXPECT_EQ(seen.events.size(), 600u);
  EXPECT_EQ(ZelkaVirtualRendererGetStreamType(r_, current.load()), 2);
  JexSharedPtrDestruct(&frame);
}

// An application's renderer, made and released through the exports, whose
// callbacks call the renderer back: the hooks call them after the
// renderer's lock, so a callback may use the renderer from another thread
// it waits for, unregister any listener and let go of the renderer.
class ZelkaVirtualRendererReentryTest : public ZelkaEndpointFixture {
 public:
  ZelkaVirtualRendererReentryTest() : ZelkaEndpointFixture("zelkavirtualreentry") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    gLocal = &local_;
    ZelkaVirtualRendererSetLocalRendererOps(&kFakeOps);
    app_ = ZelkaVirtualRendererConstructNative("vr-reentry", "Re-entry");
    ASSERT_NE(app_, nullptr);
    r_ = ZelkaVirtualRendererGet(app_, "test");
    ASSERT_NE(r_, nullptr);
  }
  void TearDown() override {
    // Does nothing when the test has already let go of the handle in a callback.
    Release();
    ZelkaVirtualRendererSetLocalRendererOps(nullptr);
    gLocal = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  // Lets go of the application's only handle (once).
  void Release() {
    // The exchange gives the pointer to one caller alone, so the handle is released once even if
    // Release is called again. app_ is already null while the renderer is being released.
    JexSharedVoidPtr* handle = app_.exchange(nullptr);
    if (handle != nullptr) ZelkaVirtualRendererDestructNative(handle);
  }
  void AddRemote(const char* id) {
    ZelkaVirtualRendererParticipantInfo info = {false, id, id, "X", nullptr};
    ZelkaVirtualRendererOnParticipantAdded_(&local_.hooks, &info);
  }
  uint64_t AddCamera(const char* participant, void* localStream) {
    ZelkaVirtualRendererStreamInfo info = {participant, false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera,
                                           0, 0, "Camera", "cam-id", localStream};
    return ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &info);
  }
  FakeLocalRenderer local_;
  std::atomic<JexSharedVoidPtr*> app_{nullptr};
  // Holds no reference: the renderer goes with the application's handle, so this must not be used
  // after Release.
  ZelkaVirtualRenderer* r_ = nullptr;
};

// Two listeners that each unregister the other when they are called, one
// that unregisters itself, one that starts each stream it is told of and registers one listener
// more, and the last handle let go of inside a callback: every listener
// still registered is called once per event, one unregistered meanwhile
// is not called any more, and the renderer goes once the hook is done.
TEST_F(ZelkaVirtualRendererReentryTest, CallbacksCallTheExportsUnregisterAndRelease) {
  struct Pair {
    JexSharedVoidPtr* renderer;
    uint64_t tokens[3] = {0, 0, 0};
    int calls[3] = {0, 0, 0};
    uint64_t late = 0;
    std::vector<std::string> started;
  };
  // The nested callbacks cannot capture, so they reach the test's state through this pointer. It
  // has to be set before the first hook runs.
  static Pair* pair;
  Pair seen;
  seen.renderer = app_.load();
  pair = &seen;
  // The two lambdas have different types; naming the callback type in both arms gives the
  // conditional one common type to return.
  auto onAdded = [](int which) {
    return which == 0
               ? ZelkaVirtualRendererOnParticipantAdded(
                     [](const JexSharedVoidPtr* r, const JexSharedVoidPtr*, void*) {
                       pair->calls[0]++;
                       // The token is read when the callback runs, not when it is registered. By
                       // then both are known, although the first listener was registered before
                       // the second had a token.
                       ZelkaVirtualRendererUnregisterEventListenerNative(
                           const_cast<JexSharedVoidPtr*>(r), pair->tokens[1]);
                     })
               : ZelkaVirtualRendererOnParticipantAdded(
                     [](const JexSharedVoidPtr* r, const JexSharedVoidPtr*, void*) {
                       pair->calls[1]++;
                       ZelkaVirtualRendererUnregisterEventListenerNative(
                           const_cast<JexSharedVoidPtr*>(r), pair->tokens[0]);
                     });
  };
  for (int i = 0; i < 2; i++) {
    seen.tokens[i] = ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
        app_.load(), &seen, onAdded(i), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(seen.tokens[i], 0u);
  }
  // And one that unregisters itself when it is first called.
  seen.tokens[2] = ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
      app_.load(), &seen,
      [](const JexSharedVoidPtr* r, const JexSharedVoidPtr*, void*) {
        pair->calls[2]++;
        // Unregistering from inside its own callback must return at once with the context; waiting
        // for the running callback to end would be waiting for itself.
        EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListenerNative(
                      const_cast<JexSharedVoidPtr*>(r), pair->tokens[2]),
                  pair);
      },
      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(seen.tokens[2], 0u);
  uint64_t streams = ZelkaVirtualRendererRegisterStreamsEventListenerNative(
      app_.load(), &seen,
      [](const JexSharedVoidPtr* r, const JexSharedVoidPtr* stream, void*) {
        // The start runs inside the hook that adds the stream, so the stream must already be found
        // by the exports at this point.
        pair->started.push_back(std::string(ZelkaVirtualRendererStreamGetLabelNative(stream)) +
                                (ZelkaVirtualRendererStreamStartNative(
                                     const_cast<JexSharedVoidPtr*>(stream), 640, 360, 33333333,
                                     true)
                                     ? " started"
                                     : " refused"));
        // Registers on the first call only, so the set of listeners grows while an event is being
        // handed out. The new listener has no callbacks at all, and later events have to pass over
        // it.
        if (pair->late == 0)
          pair->late = ZelkaVirtualRendererRegisterStreamsEventListenerNative(
              const_cast<JexSharedVoidPtr*>(r), pair, nullptr, nullptr, nullptr);
      },
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr* stream, void*) {
        pair->started.push_back("removed " +
                                std::to_string(ZelkaVirtualRendererStreamGetIdNative(stream)));
      },
      nullptr);
  ASSERT_NE(streams, 0u);
  AddRemote("ivy");
  // Whichever of the two is called first removes the other before its turn, so the sum is 1 in
  // either order, and the order itself is left open.
  EXPECT_EQ(seen.calls[0] + seen.calls[1], 1) << seen.calls[0] << " " << seen.calls[1];
  EXPECT_EQ(seen.calls[2], 1);
  AddRemote("jon");  // the one left is called again
  EXPECT_EQ(seen.calls[0] + seen.calls[1], 2);
  EXPECT_EQ(seen.calls[2], 1);
  int local;
  uint64_t id = AddCamera("ivy", &local);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(seen.started, std::vector<std::string>{"Camera started"});
  EXPECT_NE(seen.late, 0u);
  ZelkaVirtualRendererStreamParameters p;
  ASSERT_TRUE(ZelkaVirtualRendererGetStreamParameters_(r_, id, &p));
  // The size given inside the callback is the one stored for the stream.
  EXPECT_EQ(p.width, 640u);
  // The last handle goes inside the stream-removed callback; the renderer
  // lives until the hook returns.
  ASSERT_NE(ZelkaVirtualRendererRegisterStreamsEventListenerNative(
                app_.load(), this, nullptr,
                [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* test) {
                  // The context is the test itself, as the handle to release is its member.
                  static_cast<ZelkaVirtualRendererReentryTest*>(test)->Release();
                },
                nullptr),
            0u);
  // From here on r_ may not be used: the callback has let go of the last handle by the time the
  // hook returns.
  ZelkaVirtualRendererOnStreamRemoved_(&local_.hooks, id);
  EXPECT_EQ(app_.load(), nullptr);
  EXPECT_EQ(seen.started.back(), "removed " + std::to_string(id));
  // Gone with its last handle: the hooks reach nothing any more.
  EXPECT_TRUE(local_.released);
  // The hooks live in local_ and can still be called; with the renderer gone, the counters stay as
  // they were.
  AddRemote("kim");
  EXPECT_EQ(seen.calls[0] + seen.calls[1], 2);
}

// A callback that waits for another thread using the renderer (its
// exports and the hooks' own paths) gets that thread's answer: the
// renderer's lock is not held across the call.
TEST_F(ZelkaVirtualRendererReentryTest, ACallbackWaitsForAnotherThreadThatUsesTheRenderer) {
  struct Shared {
    JexSharedVoidPtr* renderer;
    ZelkaVirtualRenderer* r;
    std::atomic<int> answered{0};
    // A plain bool will do: it is written by the callback, which the hook runs on the test's own
    // thread. answered is counted up by the other thread and so is atomic.
    bool done = false;
    // Kept here and not in the callback, so that it can be joined after the hook. Joined inside
    // the callback, a thread waiting for a lock held by the hook would never end.
    std::thread other;
  };
  static Shared* shared;
  Shared state;
  state.renderer = app_.load();
  state.r = r_;
  shared = &state;
  ASSERT_NE(ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
                app_.load(), &state,
                [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) {
                  shared->other = std::thread([] {
                    // A registration, a lookup and a participant's text from
                    // the other thread, each under the renderer's lock.
                    if (ZelkaVirtualRendererRegisterStreamsEventListenerNative(
                            shared->renderer, nullptr, nullptr, nullptr, nullptr) != 0)
                      shared->answered++;
                    if (ZelkaVirtualRendererGetStreamType(shared->r, 12345) == 2) shared->answered++;
                    // Key 1 belongs to "lea", the first participant added, which gives the length
                    // 3.
                    if (ZelkaVirtualRendererCopyParticipantId(shared->r, 1, nullptr, 0) == 3)
                      shared->answered++;
                  });
                  // Ten seconds at most: the other thread is not held up.
                  for (int i = 0; i < 1000 && shared->answered.load() < 3; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  // Settled before the callback returns. A thread that gets its answers only once
                  // the hook has finished leaves this false.
                  shared->done = shared->answered.load() == 3;
                },
                nullptr, nullptr, nullptr, nullptr),
            0u);
  AddRemote("lea");
  // Joined after the hook: a thread held up by the hook finishes then.
  ASSERT_TRUE(state.other.joinable());
  // The thread uses state, which lives on this stack, so it has to end before the test does.
  state.other.join();
  EXPECT_TRUE(state.done) << "the other thread was held up while the callback ran";
}

// An unregistration made while the token's callback runs on another thread
// returns only once that callback has returned, so that its context may be
// freed then (ASan watches the context).
TEST_F(ZelkaVirtualRendererReentryTest, AnUnregistrationWaitsForTheCallbackRunningElsewhere) {
  struct Frames {
    std::mutex mutex;
    std::condition_variable changed;
    // Both are guarded by the mutex and announced through changed; returned is read without the
    // mutex and is atomic for that reason.
    bool inside = false, unregistering = false;
    std::atomic<bool> returned{false};
  };
  // On the heap, so that a callback still using it after the delete is caught as a use of freed
  // memory.
  auto* frames = new Frames;  // freed once the unregistration returns
  uint64_t token = ZelkaVirtualRendererRegisterStreamsEventListenerNative(
      app_.load(), frames, nullptr, nullptr,
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* c) {
        auto* f = static_cast<Frames*>(c);
        {
          std::unique_lock<std::mutex> lock(f->mutex);
          f->inside = true;
          f->changed.notify_all();
          // Waiting lets go of the mutex, which the test needs in order to set the flag. It keeps
          // the callback running until the unregistration is about to begin.
          f->changed.wait_for(lock, std::chrono::seconds(10), [&] { return f->unregistering; });
        }
        // Long enough for an unregistration that does not wait to return.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The callback's last use of the context; once the unregistration has returned, it may be
        // gone.
        f->returned.store(true);
      });
  ASSERT_NE(token, 0u);
  AddRemote("mia");
  int local;
  uint64_t id = AddCamera("mia", &local);
  ASSERT_NE(id, 0u);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  // On a thread of its own, because the callback has to be still running while this thread
  // unregisters it.
  std::thread decoder([&] { ZelkaVirtualRendererOnFrame_(&local_.hooks, id, &frame); });
  {
    std::unique_lock<std::mutex> lock(frames->mutex);
    EXPECT_TRUE(frames->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return frames->inside; }));
    // Set and announced before the unregistration, not after: that call blocks until the callback
    // returns, and the callback is waiting for this flag.
    frames->unregistering = true;
  }
  frames->changed.notify_all();
  EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListenerNative(app_.load(), token), frames);
  EXPECT_TRUE(frames->returned.load()) << "the unregistration returned while its callback ran";
  // Deleted before the decoder is joined, so the wait inside the unregistration is all that keeps
  // the callback from using freed memory.
  delete frames;
  // The decoder refers to frame and id on this stack, so it is joined before the frame is
  // destructed.
  decoder.join();
  // Not called any more.
  ZelkaVirtualRendererOnFrame_(&local_.hooks, id, &frame);
  JexSharedPtrDestruct(&frame);
}

}  // namespace

}  // namespace zelkavirtualrenderer_test
