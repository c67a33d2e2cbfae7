// The renderer plug-in's relays as a C plug-in sees them (relayplugin.c):
// participants, dynamic lists, audio levels, streams, frame descriptions,
// capabilities; the stream-request store; construction, tables and frames
// freed through the allocator they came from.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"
#include "jex/zelkaclient/renderers/zelkavirtualrendererplugin.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/zelkaclient/relayplugin.h"
#include "tests/common/lentblocks.h"

namespace zelkavirtualrendererpluginrelays_test {

namespace {

// An allocator over malloc that counts the blocks it holds and can refuse
// its n-th request: a block freed through another allocator shows as a
// block still held (or as a bad free under ASan).
struct TestHeap {
  // Blocks handed out and not yet given back. Atomic, since frame references are freed on a second
  // thread in one of the tests.
  std::atomic<long> live{0};
  // Counts requests, refused ones too. The first request is number 1, which is what failAt is
  // compared with.
  std::atomic<long> calls{0};
  // Number of the one request to refuse; 0 refuses none. With 3, the first two requests succeed,
  // the third gets null and the fourth succeeds again.
  long failAt = 0;
  JexAllocator allocator;
  // The allocator's context is this object's own address, so a heap must stay where it was built:
  // a copy would still count in the original.
  TestHeap() : allocator{&Allocate, &Deallocate, (JexSizeT)-1, this} {}
  static void* Allocate(JexAllocator* a, JexSizeT size) {
    auto* h = static_cast<TestHeap*>(a->context);
    long n = ++h->calls;
    if (h->failAt != 0 && n == h->failAt) return nullptr;
    // A request for 0 bytes takes one byte, so null can mean nothing but failure. Memory comes
    // zeroed.
    void* p = calloc(1, size != 0 ? size : 1);
    if (p != nullptr) ++h->live;
    return p;
  }
  static void Deallocate(JexAllocator* a, void* p, JexSizeT) {
    // Null was never counted as live, so it must return before the decrement or the balance would
    // drop below the blocks really held.
    if (p == nullptr) return;
    --static_cast<TestHeap*>(a->context)->live;
    free(p);
  }
};

// Reads the count atomically, as other threads may be changing it. A handle without a count block,
// such as an empty one, gives 0.
int32_t UseCount(const JexSharedVoidPtr* p) {
  return p->refCount != nullptr ? __atomic_load_n(&p->refCount->useCount, __ATOMIC_SEQ_CST) : 0;
}

// A local stream of a virtual video source drawn by the plug-in's virtual
// renderer: the sink the source feeds raises the renderer's hooks.
struct SourceStream {
  // Points into the renderer object and holds no reference, so the sink must be released while
  // that renderer still exists.
  const JexWeakVoidPtr* hooks;
  uint64_t id;
};

// Announces the stream to the renderer and then ties the sink to it. Returns false, with the sink
// untouched and nothing left allocated, when the renderer gives no id.
bool MakeSourceStream(const JexSharedVoidPtr* renderer, ZelkaVirtualVideoSink* sink) {
  auto* vr = static_cast<ZelkaVirtualRenderer*>(renderer->object);
  // Allocated before the stream is announced, because its address is the local stream named in the
  // info. The id is filled in from the answer.
  auto* s = new SourceStream{&vr->head.weakSelf, 0};
  ZelkaVirtualRendererStreamInfo info = {nullptr, false, ZELKA_VIRTUALRENDERERDEVICE_VirtualVideoSource,
                                         1, 0, "Slides", "vs-1", s};
  s->id = ZelkaVirtualRendererOnStreamAdded_(s->hooks, &info);
  if (s->id == 0) {
    delete s;
    return false;
  }
  // From here the sink owns the stream record, and its release callback is the one place that
  // deletes it.
  sink->stream = s;
  // The callback has no captures, so the hooks and the id come from the stream pointer. The cast
  // is there because the hook takes a frame that is not const.
  sink->deliver = [](void* stream, const JexVideoFrame* frame) {
    auto* st = static_cast<SourceStream*>(stream);
    ZelkaVirtualRendererOnFrame_(st->hooks, st->id, const_cast<JexVideoFrame*>(frame));
  };
  sink->wantsFrames = [](void*) { return true; };
  sink->minFrameInterval = [](void*) { return (int64_t)INT64_MAX; };
  sink->release = [](void* stream) {
    auto* st = static_cast<SourceStream*>(stream);
    // The removal needs the hooks and the id from the record, so it comes before the delete.
    ZelkaVirtualRendererOnStreamRemoved_(st->hooks, st->id);
    delete st;
  };
  return true;
}

// Operations for local streams only: a remote stream is always refused. The source is given them
// before it is added to a renderer.
const ZelkaVirtualVideoSinkOps kSourceSinkOps = {
    .rendererObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .rendererName = [](const JexSharedVoidPtr*) { return "VirtualRendererPlugin"; },
    .makeLocalStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, const JexWeakVoidPtr*,
                          ZelkaVirtualVideoSink* sink) { return MakeSourceStream(r, sink); },
    .makeRemoteStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t, const char*,
                           const JexWeakVoidPtr*, ZelkaVirtualVideoSink*) { return false; },
};

class ZelkaVirtualRendererPluginRelaysTest : public ZelkaEndpointFixture {
 public:
  ZelkaVirtualRendererPluginRelaysTest() : ZelkaEndpointFixture("zelkapluginrelays") {}

 protected:
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    // The registry is built over the counting heap, which lets TearDown prove that what the
    // plug-in took from it has come back.
    ASSERT_NE(ZelkaPluginConstruct(&registry_, nullptr, &heap_.allocator), nullptr);
    ZelkaPlugin* r = ZelkaPluginGet(&registry_, "test");
    ASSERT_NE(ZelkaPluginRegister(r, RelayPluginDescriptor()), nullptr);
    plugin_ = ZelkaPluginGetVirtualRendererPlugin(r);
    vrHandle_ = ZelkaVirtualRendererPluginGetVirtualRenderer(plugin_);
    ASSERT_NE(vrHandle_, nullptr);
    vr_ = static_cast<ZelkaVirtualRenderer*>(vrHandle_->object);
    // The hooks are the renderer's weak reference to itself, stored inside the renderer, so this
    // pointer ends with the registry.
    hooks_ = &vr_->head.weakSelf;
    st_ = RelayPluginGetState();
  }
  void TearDown() override {
    // st_ is null if SetUp stopped early, and a test may have finished the plug-in itself; the
    // plug-in is finished here only while it holds its participant table.
    if (st_ != nullptr && st_->participants != nullptr) RelayPluginFinish();
    // Frames the plug-in still keeps are blocks of the heap too, so they go back before the
    // balance is taken.
    RelayPluginReleaseFrames();
    JexSharedVoidPtrDestruct(&registry_);
    EXPECT_EQ(heap_.live.load(), 0) << "blocks of the plug-in's allocator still held";
    ZelkaEndpointFixture::TearDown();
  }
  // Returns the renderer's id for the participant, which the tests compare with the plain number
  // the plug-in receives.
  uint64_t AddParticipant(const char* id, const char* name) {
    ZelkaVirtualRendererParticipantInfo who = {false, id, name, "X", nullptr};
    return ZelkaVirtualRendererOnParticipantAdded_(hooks_, &who);
  }
  // The address localStream identifies the stream below the renderer. The participant is named by
  // its string id, not by the number AddParticipant returns.
  uint64_t AddCamera(const char* participant, void* localStream) {
    ZelkaVirtualRendererStreamInfo camera = {participant, false,
                                             ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera, 0, 0,
                                             "Camera", "cam", localStream};
    return ZelkaVirtualRendererOnStreamAdded_(hooks_, &camera);
  }
  // The relay plug-in listening to streams, and a remote camera's stream.
  uint64_t ListenToACamera() {
    // A refused listener gives 0, the same value as a refused stream, so callers need a single
    // check for both.
    if (!RelayPluginListenStreams()) return 0;
    AddParticipant("a", "Ann");
    return AddCamera("a", &localStream_);
  }
  // Copies the recorded events of one kind in the order they arrived. The copies stay as they are
  // when later hooks add more events, so a fresh call is needed to see those.
  std::vector<RelayPluginEvent> Events(int kind) {
    std::vector<RelayPluginEvent> out;
    for (int i = 0; i < st_->eventCount; i++)
      if (st_->events[i].kind == kind) out.push_back(st_->events[i]);
    return out;
  }

  // Everything built through the registry points back at this allocator, so TearDown destructs the
  // registry while this member is still alive.
  TestHeap heap_;
  JexSharedVoidPtr registry_;
  JexTestLent lentRegistry_{&registry_};  // handed to exports as a callback would
  const JexSharedVoidPtr* plugin_ = nullptr;
  const JexSharedVoidPtr* vrHandle_ = nullptr;
  ZelkaVirtualRenderer* vr_ = nullptr;
  const JexWeakVoidPtr* hooks_ = nullptr;
  RelayPluginState* st_ = nullptr;
  // Only its address matters: it is the local stream of the camera made by ListenToACamera.
  int localStream_ = 0;
};

TEST_F(ZelkaVirtualRendererPluginRelaysTest, ParticipantEventsArriveAsPlainIds) {
  // False asks for the full set of participant callbacks; the next test passes true for the
  // reduced set.
  ASSERT_TRUE(RelayPluginListenParticipants(false));
  uint64_t a = AddParticipant("a", "Ann"), b = AddParticipant("b", "Bea"),
           c = AddParticipant("c", "Cy");
  ASSERT_TRUE(a != 0 && b != 0 && c != 0);
  auto added = Events(RELAYPLUGIN_Added);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].participant, (int64_t)a);
  EXPECT_EQ(added[2].participant, (int64_t)c);
  EXPECT_EQ(added[0].context, (void*)st_);
  char name[8] = {};
  EXPECT_EQ(st_->participants->copyParticipantName(st_->participants->userData, (int64_t)b, name,
                                                    sizeof name),
            3u);
  EXPECT_STREQ(name, "Bea");

  // The dynamic list in its order; an empty one calls nothing and leaves
  // the renderer's use count as it was.
  const char* selection[] = {"c", "a", "b"};
  // The order differs from the order of adding (a, b, c), so a relay that walked the renderer's
  // own participants instead of the list would be caught.
  ZelkaVirtualRendererOnSelectedParticipants_(hooks_, selection, 3);
  auto dynamic = Events(RELAYPLUGIN_Dynamic);
  ASSERT_EQ(dynamic.size(), 1u);
  EXPECT_EQ(dynamic[0].count, 3u);
  EXPECT_EQ(std::vector<int64_t>(dynamic[0].ids, dynamic[0].ids + 3),
            (std::vector<int64_t>{(int64_t)c, (int64_t)a, (int64_t)b}));
  // Taken just before the empty selection, so an extra reference left behind by that call would
  // show as a difference of one.
  int32_t before = UseCount(vrHandle_);
  ZelkaVirtualRendererOnSelectedParticipants_(hooks_, nullptr, 0);
  EXPECT_EQ(Events(RELAYPLUGIN_Dynamic).size(), 1u);
  EXPECT_EQ(UseCount(vrHandle_), before);

  ZelkaVirtualRendererOnLoudestParticipant_(hooks_, "b");
  auto loudest = Events(RELAYPLUGIN_Loudest);
  ASSERT_EQ(loudest.size(), 1u);
  EXPECT_EQ(loudest[0].participant, (int64_t)b);
  EXPECT_FALSE(loudest[0].flag);

  // The local participant's level comes with -1 (all bits set).
  ZelkaVirtualRendererOnAudioLevel_(hooks_, "LOCALPARTICIPANT", 7, 1);
  ZelkaVirtualRendererOnAudioLevel_(hooks_, "a", 3, 0);
  auto levels = Events(RELAYPLUGIN_AudioLevel);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].participant, -1);
  EXPECT_EQ((uint64_t)levels[0].participant, UINT64_MAX);
  EXPECT_EQ(levels[0].level, 7u);
  EXPECT_TRUE(levels[0].flag);
  EXPECT_EQ(levels[1].participant, (int64_t)a);
  EXPECT_EQ(levels[1].level, 3u);
  EXPECT_FALSE(levels[1].flag);

  ZelkaVirtualRendererOnParticipantRemoved_(hooks_, "a");
  auto removed = Events(RELAYPLUGIN_Removed);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].participant, (int64_t)a);
}

TEST_F(ZelkaVirtualRendererPluginRelaysTest, OnlyTheCallbacksGivenAreCalled) {
  ASSERT_TRUE(RelayPluginListenParticipants(true));
  AddParticipant("a", "Ann");
  AddParticipant("b", "Bea");
  const char* selection[] = {"b", "a"};
  ZelkaVirtualRendererOnSelectedParticipants_(hooks_, selection, 2);
  ZelkaVirtualRendererOnLoudestParticipant_(hooks_, "b");
  ZelkaVirtualRendererOnAudioLevel_(hooks_, "LOCALPARTICIPANT", 7, 1);
  ZelkaVirtualRendererOnParticipantRemoved_(hooks_, "a");
  // Six hooks were raised: two adds, a selection, a loudest speaker, a level and a removal. Only
  // the two adds may be recorded, and the other four must pass over callbacks that were not given.
  EXPECT_EQ(st_->eventCount, 2);
  EXPECT_EQ(Events(RELAYPLUGIN_Added).size(), 2u);
}

// A virtual video source's frames reach the plug-in over the frame's own
// buffer; the plug-in's reference keeps the frame until it gives it back,
// even after the plug-in itself is gone.
TEST_F(ZelkaVirtualRendererPluginRelaysTest, AVirtualVideoSourcesFramesReachThePlugin) {
  ASSERT_TRUE(RelayPluginListenStreams());
  // Must come before the source is added to the renderer, as that step makes the stream through
  // these operations.
  ZelkaVirtualVideoSourceSetSinkOps(&kSourceSinkOps);
  JexSharedVoidPtr source;
  JexTestLent lentSource_{&source};  // handed to exports as a callback would
  ASSERT_NE(ZelkaVirtualVideoSourceConstruct(&source, &endpoint_, 1, "vs-1", "Slides",
                                             JexMemoryGetAllocator()),
            nullptr);
  // Making the sink's stream raises the renderer's stream hook at once, so the event can be read
  // straight after this call.
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToLocalRenderer(&source, vrHandle_));
  auto added = Events(RELAYPLUGIN_StreamAdded);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].renderer, st_->renderer);
  // Stream events carry the stream's id in the field that participant events use for the
  // participant.
  uint64_t stream = (uint64_t)added[0].participant;
  EXPECT_EQ(st_->renderers->streamType(st_->renderer, stream), ZELKA_VIRTUALRENDERERSTREAMTYPE_Video);

  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 64, 48, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  // The baseline is the creator's own reference. The counts below build on it: 2 with one frame
  // held by the plug-in, 3 with two.
  ASSERT_EQ(UseCount(&frame), 1);
  ZelkaVirtualVideoSourceOnFrame(&source, &frame);
  ASSERT_EQ(st_->frameCount, 1);
  const ZelkaVirtualRendererPluginFrame& seen = st_->frames[0];
  EXPECT_EQ(st_->frameStreams[0], stream);
  EXPECT_EQ(seen.width, 64u);
  EXPECT_EQ(seen.height, 48u);
  EXPECT_EQ(st_->frameWidths[0], 64u);  // the reference is a video frame handle
  // The planes are the frame's own: nothing was copied.
  auto* impl = static_cast<JexVideoFrameImpl*>(frame.object);
  // The size given to the plug-in is what remains after the offset, since its data pointer already
  // starts there.
  for (int i = 0; i < 3; i++) {
    const JexVideoPlane& plane = impl->planes[i];
    EXPECT_EQ(seen.planes[i].data, plane.buffer + plane.offset) << i;
    EXPECT_EQ(seen.planes[i].size, (uint32_t)(plane.size - plane.offset)) << i;
    EXPECT_EQ(seen.planes[i].pitch, (uint32_t)plane.pitch) << i;
  }
  EXPECT_EQ(UseCount(&frame), 2);  // held by the plug-in's reference

  ZelkaVirtualVideoSourceOnFrame(&source, &frame);
  ASSERT_EQ(st_->frameCount, 2);
  EXPECT_EQ(UseCount(&frame), 3);
  // Returns how many references went back, here the two taken above.
  EXPECT_EQ(RelayPluginReleaseFrames(), 2);
  EXPECT_EQ(UseCount(&frame), 1);

  // A frame kept past the plug-in's life goes back through the allocator
  // it came from.
  ZelkaVirtualVideoSourceOnFrame(&source, &frame);
  // frameCount is a running total that giving frames back does not reset, so this frame has index
  // 2.
  ASSERT_EQ(st_->frameCount, 3);
  // Removing the source runs the sink's release, which still uses the renderer's hooks, so it has
  // to come before the registry is destructed.
  ASSERT_TRUE(ZelkaVirtualVideoSourceRemoveFromLocalRenderer(&source, vrHandle_));
  EXPECT_EQ(Events(RELAYPLUGIN_StreamRemoved).size(), 1u);
  JexSharedVoidPtrDestruct(&source);
  ZelkaVirtualVideoSourceSetSinkOps(nullptr);
  RelayPluginFinish();  // unregisters and releases the tables; the frame stays
  ASSERT_NE(st_->frames[2].frame, nullptr);
  JexSharedVoidPtrDestruct(&registry_);
  // Leaves an empty handle for TearDown, which destructs the registry a second time.
  JexSharedVoidPtrConstructDefault(&registry_);
  // One use for the creator and one for the frame the plug-in kept, although the plug-in and its
  // registry are gone.
  EXPECT_EQ(UseCount(&frame), 2);
  EXPECT_GT(heap_.live.load(), 0);  // the frame's reference
  EXPECT_EQ(RelayPluginReleaseFrames(), 1);
  EXPECT_EQ(UseCount(&frame), 1);
  JexVideoFrameDestruct(&frame);
}

// Plane descriptions of frames laid out by hand over one buffer.
TEST_F(ZelkaVirtualRendererPluginRelaysTest, PlaneDescriptions) {
  uint64_t id = ListenToACamera();
  ASSERT_NE(id, 0u);
  // Only addresses inside the buffer are compared, so its contents do not matter. It has room for
  // four planes of 1000 bytes.
  static uint8_t buffer[4000];
  // Start is where the plane's memory begins in the buffer, while offset is where its data begins
  // within that memory; the expected data position is their sum.
  auto plane = [](size_t start, size_t size, size_t offset, size_t pitch) {
    return JexVideoPlane{buffer + start, size, 16, 16, pitch, 1, offset};
  };
  // Size is the plane's size less its offset: 1000 with offset 8, starting at 1000, gives data at
  // 1008 and size 992. An offset of exactly 1000 gives a pointer to the end and size 0, while 1200
  // gives null and size 0. Both keep their pitch, which an absent plane does not.
  struct Case {
    const char* what;
    std::vector<JexVideoPlane> planes;
    // Expected {data offset into buffer or -1 for null, size, pitch} of three entries.
    long expected[3][3];
  } cases[] = {
      {"two planes: the third entry is zero",
       {plane(0, 1000, 0, 32), plane(1000, 500, 0, 32)},
       {{0, 1000, 32}, {1000, 500, 32}, {-1, 0, 0}}},
      {"offset 16 in 1000 bytes",
       {plane(0, 1000, 16, 32)},
       {{16, 984, 32}, {-1, 0, 0}, {-1, 0, 0}}},
      {"an offset past its buffer is empty, never a wrapped size",
       {plane(0, 1000, 1200, 32), plane(1000, 1000, 1000, 16)},
       {{-1, 0, 32}, {2000, 0, 16}, {-1, 0, 0}}},
      {"four planes show the first three",
       {plane(0, 1000, 0, 32), plane(1000, 1000, 8, 16), plane(2000, 1000, 0, 16),
        plane(3000, 1000, 0, 32)},
       {{0, 1000, 32}, {1008, 992, 16}, {2000, 1000, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JexVideoFrame frame;
    ASSERT_NE(JexVideoFrameConstructWithExternalBuffer(
                  &frame, JexVideoFourcc("I420"), buffer, sizeof buffer, nullptr, nullptr, 16, 16,
                  c.planes.data(), c.planes.size(), nullptr, JexMemoryGetAllocator()),
              nullptr);
    // The count runs on from case to case, so the new frame is found at the count read before
    // delivery.
    int before = st_->frameCount;
    ZelkaVirtualRendererOnFrame_(hooks_, id, &frame);
    ASSERT_EQ(st_->frameCount, before + 1);
    const ZelkaVirtualRendererPluginFrame& seen = st_->frames[before];
    for (int i = 0; i < 3; i++) {
      const uint8_t* data = c.expected[i][0] < 0 ? nullptr : buffer + c.expected[i][0];
      EXPECT_EQ(seen.planes[i].data, data) << i;
      EXPECT_EQ(seen.planes[i].size, (uint32_t)c.expected[i][1]) << i;
      EXPECT_EQ(seen.planes[i].pitch, (uint32_t)c.expected[i][2]) << i;
    }
    // The plug-in's single reference goes back before the frame is destructed, and the next case
    // starts with nothing held.
    EXPECT_EQ(RelayPluginReleaseFrames(), 1);
    JexVideoFrameDestruct(&frame);
  }
}

TEST_F(ZelkaVirtualRendererPluginRelaysTest, CapabilitiesAsTwoFlags) {
  uint64_t id = ListenToACamera();
  ASSERT_NE(id, 0u);
  // Either the second or the third capability alone turns on pan/tilt, and either the fifth or the
  // sixth turns on zoom. The last case sets all the others together and must give neither.
  struct Case {
    ZelkaCameraControlCapabilities in;
    bool panTilt, zoom;
  } cases[] = {
      {{false, false, true, false, false, false, false, false, false}, true, false},
      {{false, true, false, false, false, false, false, false, false}, true, false},
      {{false, false, false, false, true, false, false, false, false}, false, true},
      {{false, false, false, false, false, true, false, false, false}, false, true},
      {{true, false, false, true, false, false, true, true, true}, false, false},
  };
  // All the hooks are raised before anything is compared, so matching by index also checks that
  // events arrive one for each call and in order.
  for (const Case& c : cases) {
    ZelkaVirtualRendererOnCameraControl_(hooks_, id, &c.in);
  }
  auto seen = Events(RELAYPLUGIN_Capabilities);
  ASSERT_EQ(seen.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].flag, cases[i].panTilt) << i;
    EXPECT_EQ(seen[i].zoom, cases[i].zoom) << i;
    EXPECT_EQ((uint64_t)seen[i].participant, id);
    EXPECT_EQ(seen[i].renderer, st_->renderer);
  }
}

// Relays given no record, or a record whose plug-in is gone, call nothing.
TEST_F(ZelkaVirtualRendererPluginRelaysTest, EventsWithoutALivePluginCallNothing) {
  // Static, because the callbacks below are plain function pointers and cannot capture a local. It
  // is reset on entry so that a repeated run starts from zero.
  static int calls;
  calls = 0;
  ZelkaVirtualRendererPluginListener gone = {};
  // An empty weak reference cannot be turned into a live plug-in, which puts this record in the
  // state of one whose plug-in has ended.
  JexWeakVoidPtrConstructDefault(&gone.plugin);
  gone.onParticipantAdded = [](int64_t, void*) { calls++; };
  gone.onDynamicParticipantChanged = [](const int64_t*, size_t, void*) { calls++; };
  gone.onStreamsFrame = [](ZelkaPluginRendererHandle, uint64_t,
                           const ZelkaVirtualRendererPluginFrame*, void*) { calls++; };
  gone.onFECCCapabilitiesChanged = [](ZelkaPluginRendererHandle, uint64_t,
                                      const ZelkaVirtualRendererPluginFeccCapabilities*,
                                      void*) { calls++; };
  int localStream;
  AddParticipant("a", "Ann");
  uint64_t id = AddCamera("a", &localStream);
  JexSharedVoidPtr* stream = nullptr;
  // The relays take handles, so the stream's handle is borrowed from the renderer's map. The
  // camera just added is the only stream, hence the first node.
  auto* n = JexUnorderedMapBeginNode(&vr_->streams);
  ASSERT_NE(n, JexUnorderedMapEndNode(&vr_->streams));
  stream = &n->value;
  ASSERT_EQ(ZelkaVirtualRendererStreamGetId(static_cast<ZelkaVirtualRendererStream*>(stream->object)),
            id);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 16, 16, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  JexSharedVoidPtr wrapper;
  JexTestLent lentWrapper_{&wrapper};  // handed to exports as a callback would
  ASSERT_NE(ZelkaVideoFrameConstructFromFrame_(&wrapper, &frame, JexMemoryGetAllocator()), nullptr);
  // Read after the wrapper is built, so that a reference the wrapper itself may hold is not
  // mistaken for one left by a relay.
  int32_t uses = UseCount(&frame);
  JexVector<JexSharedVoidPtr> none = {};
  ZelkaCameraControlCapabilities caps = {};
  // A capability that would be reported to a live plug-in, so the silence below comes from the
  // record and not from an empty set.
  caps.panTiltHasNudge = true;
  for (void* record : {(void*)nullptr, (void*)&gone}) {
    ZelkaVirtualRendererPluginOnStreamsFrame_(vrHandle_, stream, &wrapper, record);
    ZelkaVirtualRendererPluginOnFECCCapabilitiesChanged_(vrHandle_, stream, &caps, record);
    ZelkaVirtualRendererPluginOnDynamicParticipantChanged_(vrHandle_, &none, record);
  }
  // These relays get a null handle as well as a dead or null record, and must return without
  // touching either.
  ZelkaVirtualRendererPluginOnParticipantAdded_(vrHandle_, nullptr, &gone);  // no participant
  ZelkaVirtualRendererPluginOnParticipantAdded_(vrHandle_, nullptr, nullptr);
  ZelkaVirtualRendererPluginOnAudioLevelChanged_(vrHandle_, nullptr, 1, 1, nullptr);
  ZelkaVirtualRendererPluginOnStreamAdded_(vrHandle_, nullptr, &gone);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(UseCount(&frame), uses);
  JexSharedVoidPtrDestruct(&wrapper);
  JexVideoFrameDestruct(&frame);
  JexWeakVoidPtrDestruct(&gone.plugin);
}

TEST_F(ZelkaVirtualRendererPluginRelaysTest, TheRequestStoreKeepsFirstRequests) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(plugin_->object);
  int r1 = 0, r2 = 0;  // only their addresses name the requesters
  ZelkaVirtualRendererPluginStreamRequest small = {640, 360, 66666666, false, {}};
  ZelkaVirtualRendererPluginStreamRequest large = {1280, 720, 33333333, true, {}};
  // True means this call created the stream's list. The second requester gets false and its
  // request is not stored, as the single entry below shows.
  EXPECT_TRUE(ZelkaVirtualRendererPluginRegisterStream_(p, &r1, 7, &small));
  EXPECT_FALSE(ZelkaVirtualRendererPluginRegisterStream_(p, &r2, 7, &large));
  ASSERT_EQ(p->streamRequests.size, 1u);
  uint64_t seven = 7;
  // The lock is held while the map and its list are walked and while entries are added directly,
  // as the list belongs to state the plug-in guards.
  JexCriticalSectionEnter(&p->lock);
  auto* n = JexUnorderedMapBeginNode(&p->streamRequests);
  ASSERT_EQ(n->key, seven);
  ZelkaVirtualRendererPluginRequests* list = n->value;
  ASSERT_EQ(list->end - list->begin, 1);
  EXPECT_EQ(list->begin->requester, &r1);
  EXPECT_EQ(list->begin->request.width, 640u);
  // Asking again succeeds but changes nothing for a requester already in the list: the width stays
  // 640, not 1280.
  EXPECT_TRUE(ZelkaVirtualRendererPluginAddStreamRequest_(p, list, &r1, &large));
  ASSERT_EQ(list->end - list->begin, 1);
  EXPECT_EQ(list->begin->request.width, 640u);  // the first request stays
  EXPECT_TRUE(ZelkaVirtualRendererPluginAddStreamRequest_(p, list, &r2, &large));
  // A different requester is appended, so the list keeps the order of first asking. Entries are
  // read through begin again after each add, not through a kept pointer.
  ASSERT_EQ(list->end - list->begin, 2);
  EXPECT_EQ(list->begin[1].requester, &r2);
  EXPECT_TRUE(list->begin[1].request.automaticOff);
  JexCriticalSectionLeave(&p->lock);
  // A null request is refused before a list is made for stream 8, so the map still has its one
  // entry.
  EXPECT_FALSE(ZelkaVirtualRendererPluginRegisterStream_(p, &r1, 8, nullptr));
  EXPECT_EQ(p->streamRequests.size, 1u);
}

// Tables come from the plug-in's allocator and go back to it; two asks
// give two tables.
TEST_F(ZelkaVirtualRendererPluginRelaysTest, ReleaseFreesThroughTheTablesAllocator) {
  long before = heap_.live.load();
  const ZelkaParticipantInterface* one = ZelkaVirtualRendererPluginGetParticipantInterface(plugin_);
  const ZelkaParticipantInterface* two = ZelkaVirtualRendererPluginGetParticipantInterface(plugin_);
  const ZelkaVirtualRendererInterface* three = ZelkaVirtualRendererPluginGetPluginInterface(plugin_);
  ASSERT_TRUE(one != nullptr && two != nullptr && three != nullptr);
  EXPECT_NE(one->userData, two->userData);
  EXPECT_EQ(one->release, &ZelkaParticipantInterfaceRelease);
  EXPECT_GT(heap_.live.load(), before);
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(plugin_->object);
  // Each table holds a weak reference to its plug-in, so releasing one must lower this count by
  // exactly one.
  int32_t weak = p->head.weakSelf.refCount->weakCount;
  one->release(one->userData);
  EXPECT_EQ(p->head.weakSelf.refCount->weakCount, weak - 1);
  ZelkaParticipantInterfaceRelease(nullptr);  // nothing
  // Released while the plug-in lives; the table named two is kept back for the case below.
  three->release(three->userData);
  // A table outliving its plug-in is still freed through its allocator.
  JexSharedVoidPtrDestruct(&registry_);
  JexSharedVoidPtrConstructDefault(&registry_);
  // With its plug-in gone the table finds no participant and answers 0, without needing a buffer.
  EXPECT_EQ(two->copyParticipantName(two->userData, 1, nullptr, 0), 0u);
  two->release(two->userData);
}

// Every allocation of the construction failing in turn: null, and nothing
// left held.
TEST_F(ZelkaVirtualRendererPluginRelaysTest, AFailedConstructionFreesEverything) {
  JexWeakVoidPtr registry;
  JexWeakVoidPtrConstructDefault(&registry);
  bool built = false;
  // Each turn refuses a later request until construction needs fewer than failAt of them. If it
  // needed 12, turns 1 to 12 would fail and turn 13 would succeed. The bound of 200 only stops an
  // endless loop, and the check on built after it shows that success was reached.
  for (long failAt = 1; failAt < 200 && !built; failAt++) {
    // A new heap for each turn, so the request count starts again at zero and a block left by one
    // turn cannot hide in the next.
    TestHeap heap;
    heap.failAt = failAt;
    JexSharedVoidPtr handle;
    JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
    if (ZelkaVirtualRendererPluginConstruct(&handle, &registry, &heap.allocator) != nullptr) {
      built = true;
      EXPECT_NE(ZelkaVirtualRendererPluginGetVirtualRenderer(&handle), nullptr);
      JexSharedVoidPtrDestruct(&handle);
    } else {
      EXPECT_EQ(handle.object, nullptr) << failAt;
    }
    // Holds for both outcomes: a failed construction has undone its earlier steps, and a finished
    // one has been destructed just above.
    EXPECT_EQ(heap.live.load(), 0) << "allocation " << failAt << " refused";
  }
  EXPECT_TRUE(built);
  JexWeakVoidPtrDestruct(&registry);
}

// Frames delivered on one thread are given back on another, the last ones
// after the plug-in is gone; the video frame ends with its creator's
// reference only.
struct FrameQueue {
  // Guards frames and done. The delivered count is atomic instead, so it can be read without the
  // lock.
  std::mutex mutex;
  std::condition_variable changed;
  // References the plug-in side still owes back; whoever takes one out has to release it.
  std::deque<JexSharedVoidPtr*> frames;
  bool done = false;
  std::atomic<int> delivered{0};
};

TEST_F(ZelkaVirtualRendererPluginRelaysTest, FramesGoBackFromAnotherThread) {
  RelayPluginFinish();  // this test draws with C++ callbacks of its own
  const ZelkaVirtualRendererInterface* t = ZelkaVirtualRendererPluginGetPluginInterface(plugin_);
  ASSERT_NE(t, nullptr);
  ZelkaPluginRendererHandle renderer = t->constructRenderer(t->userData);
  // Static, so that the consumer's wait condition can name it without a capture. Its fields are
  // reset because they would survive into a repeated run.
  static FrameQueue queue;
  queue.frames.clear();
  queue.done = false;
  queue.delivered = 0;
  // Only the frame callback is given, and the queue travels as the context, which unregistering
  // hands back.
  uint64_t token = t->registerStreamListener(
      renderer, &queue, nullptr, nullptr,
      [](ZelkaPluginRendererHandle, uint64_t, const ZelkaVirtualRendererPluginFrame* frame,
         void* context) {
        auto* q = static_cast<FrameQueue*>(context);
        q->delivered++;
        {
          // The lock covers just the push, so a woken consumer does not run straight into a mutex
          // still held by the notifier.
          std::lock_guard<std::mutex> lock(q->mutex);
          q->frames.push_back(frame->frame);
        }
        q->changed.notify_one();
      },
      nullptr);
  ASSERT_NE(token, 0u);
  // Copied out of the table, since frames are still released after the table itself has gone back.
  void (*releaseFrame)(void*, JexSharedVoidPtr**) = t->releaseFrame;
  int localStream;
  AddParticipant("a", "Ann");
  uint64_t id = AddCamera("a", &localStream);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 32, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  std::thread consumer([&] {
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
      // Waiting for more than 8 leaves a remainder on purpose: with 9 queued one is taken and 8
      // stay. At least 8 frames are thus still held when the plug-in goes.
      queue.changed.wait(lock, [] { return queue.done || queue.frames.size() > 8; });
      // Tested before anything is popped, so frames left at the end stay in the queue for the main
      // thread.
      if (queue.done) break;
      JexSharedVoidPtr* reference = queue.frames.front();
      queue.frames.pop_front();
      // The release runs without the lock, so it overlaps with deliveries on the producer's
      // thread, which is what this test is after.
      lock.unlock();
      releaseFrame(nullptr, &reference);
      lock.lock();
    }
  });
  std::thread producer([&] {
    for (int i = 0; i < 500; i++) ZelkaVirtualRendererOnFrame_(hooks_, id, &frame);
  });
  // All deliveries end here, before the listener, the renderer and the table are taken down in
  // that order.
  producer.join();
  EXPECT_EQ(queue.delivered.load(), 500);
  EXPECT_EQ(t->unregisterStreamListener(renderer, token), (void*)&queue);
  t->destructRenderer(renderer);
  t->release(t->userData);
  JexSharedVoidPtrDestruct(&registry_);
  JexSharedVoidPtrConstructDefault(&registry_);
  {
    // Set under the mutex so that the change cannot slip between the consumer's check and its
    // sleep, which would lose the wake-up and hang the join.
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.done = true;
  }
  queue.changed.notify_one();
  consumer.join();
  // The consumer has been joined, so the queue is read without the lock. These releases happen
  // after the plug-in and its registry are gone.
  for (JexSharedVoidPtr* reference : queue.frames) releaseFrame(nullptr, &reference);
  queue.frames.clear();
  // All 500 references were given back, from two threads, and only the creator's remains.
  EXPECT_EQ(UseCount(&frame), 1);
  JexVideoFrameDestruct(&frame);
}

}  // namespace

}  // namespace zelkavirtualrendererpluginrelays_test
