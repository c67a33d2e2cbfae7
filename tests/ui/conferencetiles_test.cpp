// The conference tiles: options, participants and streams, the layout pass
// over views and strips, the layout state on a driven clock, and the change
// batches delivered on the "TilesUpdate" thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexconferenceui.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/failingallocator.h"

namespace {

// Undoes a JexUiInitialize that succeeded.
struct UiModule {
  // The tests declare this right after the ASSERT_TRUE on JexUiInitialize. A failing ASSERT
  // returns from the test body, so the object exists only once initialization succeeded, and its
  // destructor then balances it on every later way out.
  ~UiModule() { JexUiUninitialize(); }
};

// Plain values copied out of one stream change while the callback runs, so the test thread can
// examine them afterwards without touching the stream, which may be released by then.
struct Delivered {
  void* stream;  // the owner's stream object
  int32_t display;
  int32_t width, height;
};

// Passes itself as the owner of the tiles, so the static callback finds its way back to the
// running test. The test thread drives layouts and steps, while change batches arrive on the
// tiles' own thread and meet the test only in delivered_, under deliveredLock_.
class ConferenceTiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    ASSERT_TRUE(JexConferenceTilesConstruct(&tiles_, nullptr, nullptr, this, JexAllocatorGetDefault()));
    tiles_.onStreamChanges = &ConferenceTiles::OnChanges;
  }
  // Streams go before their participants, participants before the tiles, and the module last. The
  // reference held in each vector entry is given up here, so a test must not release an object
  // that it took from Participant() or Stream().
  void TearDown() override {
    for (JexConferenceTilesStream* s : streams_) s->vtable->release(s);
    for (JexConferenceTilesParticipant* p : participants_) p->vtable->release(p);
    JexConferenceTilesDestruct(&tiles_);
    JexUiUninitialize();
  }

  // Runs on the tiles' update thread. It reads userData through the stream pointer, so the stream
  // has to be alive during the call. Dynamic and participant changes are ignored.
  static void OnChanges(JexConferenceTiles*, const JexConferenceTilesStreamChange* streams,
                        uint32_t streamCount, const JexConferenceTilesDynamicChange*, uint32_t,
                        const JexConferenceTilesParticipantChange*, uint32_t, void* owner) {
    auto* self = static_cast<ConferenceTiles*>(owner);
    std::lock_guard<std::mutex> guard(self->deliveredLock_);
    for (uint32_t i = 0; i < streamCount; i++) {
      self->delivered_.push_back({streams[i].stream->userData, streams[i].display,
                                  streams[i].width, streams[i].height});
    }
  }

  // Hands the reference to TearDown. A test that releases a participant itself calls
  // vtable.addParticipant directly, otherwise the participant would be released twice.
  JexConferenceTilesParticipant* Participant(const char* name, bool remote) {
    JexConferenceTilesParticipant* p = tiles_.vtable.addParticipant(&tiles_, name, remote, nullptr);
    participants_.push_back(p);
    return p;
  }
  // As with Participant(), TearDown releases the result. Tests that release a stream midway call
  // addStream on the participant instead and keep it out of streams_.
  JexConferenceTilesStream* Stream(JexConferenceTilesParticipant* p, int32_t type, void* user) {
    JexConferenceTilesStream* s = p->vtable->addStream(p, "cam", type, user);
    streams_.push_back(s);
    return s;
  }
  JexConferenceTilesView* View(int32_t width, int32_t height) {
    JexConferenceTilesView* view = JexConferenceTilesAddView(&tiles_);
    const JexRectangle rect = {0, 0, width, height};
    JexConferenceTilesViewSetRect(view, &rect, nullptr, false);
    return view;
  }
  // Runs one layout pass at once, without the clock-driven states of JexConferenceTilesStep. The
  // lock is free again on return, so the update thread may take the resulting batch immediately;
  // tests that need the batch to stay queued enter the lock themselves.
  void Layout() {
    JexCriticalSectionEnter(&tiles_.lock);
    JexConferenceTilesDoLayout(&tiles_);
    JexCriticalSectionLeave(&tiles_.lock);
  }
  // Waits (bounded) until the thread has handed back every queued batch.
  void Drain() {
    // At most 2000 waits of a millisecond, so about two seconds. Running out of time is not
    // reported here; the caller's check of the delivered changes has to show it.
    for (int i = 0; i < 2000; i++) {
      JexCriticalSectionEnter(&tiles_.lock);
      const bool idle = tiles_.filled.count == 0 && tiles_.wake.count == 0;
      JexCriticalSectionLeave(&tiles_.lock);
      if (idle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Empty queues do not by themselves show that the callback has returned, so this pause gives a
    // delivery still under way time to append to delivered_.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<Delivered> TakeDelivered() {
    std::lock_guard<std::mutex> guard(deliveredLock_);
    // The returned vector is move-constructed before the guard is destroyed, so the move happens
    // under the lock. It leaves delivered_ empty, and the next call therefore returns only changes
    // that arrived since this one.
    return std::move(delivered_);
  }

  JexConferenceTiles tiles_;
  // References that TearDown releases, in the order the tests created them; streams_ works the
  // same way.
  std::vector<JexConferenceTilesParticipant*> participants_;
  std::vector<JexConferenceTilesStream*> streams_;
  std::mutex deliveredLock_;
  std::vector<Delivered> delivered_;
};

// Arguments follow the field order left, top, right, bottom. Since y grows upwards in the layout,
// top holds the smaller y and bottom the larger one. EXPECT rather than ASSERT lets all wrong
// edges of a rectangle be reported together.
void ExpectRect(const JexRectangle& r, int32_t l, int32_t t, int32_t rr, int32_t b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rr);
  EXPECT_EQ(r.bottom, b);
}

}  // namespace

TEST(ConferenceTilesOptions, DefaultsAndRefusals) {
  ASSERT_TRUE(JexUiInitialize());
  UiModule ui;
  JexConferenceTilesOptions o;
  // Without a property tree the read succeeds and leaves the defaults checked below.
  ASSERT_TRUE(JexConferenceTilesOptionsRead(&o, nullptr));
  EXPECT_EQ(o.aspectW, 4u);
  EXPECT_EQ(o.aspectH, 3u);
  EXPECT_EQ(o.maxCropPctW, 25u);
  EXPECT_EQ(o.maxCropPctH, 0u);
  EXPECT_TRUE(o.fill);
  EXPECT_FALSE(o.equalSizes);
  EXPECT_EQ(o.borderStyle, 2);
  EXPECT_EQ(o.pipX, 2);
  EXPECT_EQ(o.pipY, 0);
  EXPECT_EQ(o.toolbarsOpacity, 192u);
  EXPECT_EQ(o.photoStyle, 2);
  EXPECT_TRUE(o.delayStreamTransitions);

  // One property tree and whether the options reader accepts it. What a case does not set keeps
  // its default, so a refusal comes from the values written in fill. For example, "aspect w 0"
  // pairs the zero with the valid height 3.
  struct Case {
    const char* name;
    std::function<void(JexProperties*)> fill;
    bool accepted;
  } cases[] = {
      {"aspect 16:9", [](JexProperties* t) {
         JexPropertiesSetUint(t, "aspect.w", 16, true);
         JexPropertiesSetUint(t, "aspect.h", 9, true);
       }, true},
      {"aspect w 0", [](JexProperties* t) {
         JexPropertiesSetUint(t, "aspect.w", 0, true);
         JexPropertiesSetUint(t, "aspect.h", 3, true);
       }, false},
      {"pip centred twice", [](JexProperties* t) {
         JexPropertiesSetStringCStr(t, "pip.x", "center", true);
         JexPropertiesSetStringCStr(t, "pip.y", "center", true);
       }, false},
      {"pip min max", [](JexProperties* t) {
         JexPropertiesSetStringCStr(t, "pip.x", "min", true);
         JexPropertiesSetStringCStr(t, "pip.y", "max", true);
       }, true},
      {"opacity 256", [](JexProperties* t) { JexPropertiesSetUint(t, "toolbars.opacity", 256, true); },
       false},
      {"opacity 255", [](JexProperties* t) { JexPropertiesSetUint(t, "toolbars.opacity", 255, true); },
       true},
      {"crop 101", [](JexProperties* t) { JexPropertiesSetUint(t, "maxCropPct.w", 101, true); },
       false},
      {"negative crop", [](JexProperties* t) { JexPropertiesSetInt(t, "maxCropPct.h", -1, true); },
       false},
      {"unknown border", [](JexProperties* t) {
         JexPropertiesSetStringCStr(t, "borderStyle", "dotted", true);
       }, false},
      {"border flash", [](JexProperties* t) {
         JexPropertiesSetStringCStr(t, "borderStyle", "flash", true);
       }, true},
      {"fill as text", [](JexProperties* t) {
         JexPropertiesSetStringCStr(t, "layout.fill", "yes", true);
       }, false},
      {"scale 0", [](JexProperties* t) { JexPropertiesSetFloat64(t, "maxScaleFactor", 0, true); },
       false},
      {"scale 2", [](JexProperties* t) { JexPropertiesSetFloat64(t, "maxScaleFactor", 2, true); },
       true},
  };
  // A new tree for each case keeps properties of one case from reaching the next. The options in o
  // are shared, since only the return value is compared here.
  for (const Case& c : cases) {
    JexProperties tree;
    ASSERT_TRUE(JexPropertiesConstruct(&tree, JexAllocatorGetDefault()));
    c.fill(&tree);
    EXPECT_EQ(JexConferenceTilesOptionsRead(&o, &tree), c.accepted) << c.name;
    JexPropertiesDestruct(&tree);
  }
}

TEST(ConferenceTilesConstruct, UndoesEveryStepOnAllocationFailure) {
  ASSERT_TRUE(JexUiInitialize());
  UiModule ui;
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexConferenceTiles tiles;
    // On a refused construct the tiles are not destructed, so the construct has to have undone its
    // finished steps itself. The result tells the helper whether this run went all the way
    // through.
    if (!JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, a)) return false;
    JexConferenceTilesDestruct(&tiles);
    return true;
  });
}

TEST(ConferenceTilesConstruct, ParticipantsAndStreamsUndoOnAllocationFailure) {
  ASSERT_TRUE(JexUiInitialize());
  UiModule ui;
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexConferenceTiles tiles;
    if (!JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, a)) return false;
    // Becomes true only when the view, the participant and the stream were all created. Past the
    // construct nothing returns early: whatever was created is released, stream before
    // participant, and the tiles are destructed even if one of the additions failed.
    bool ok = false;
    JexConferenceTilesView* view = JexConferenceTilesAddView(&tiles);
    JexConferenceTilesParticipant* p = tiles.vtable.addParticipant(&tiles, "A", true, nullptr);
    if (view && p) {
      JexConferenceTilesStream* s =
          p->vtable->addStream(p, "cam", JEX_CONFERENCETILES_CONTENT, nullptr);
      if (s) {
        s->vtable->release(s);
        ok = true;
      }
    }
    if (p) p->vtable->release(p);
    JexConferenceTilesDestruct(&tiles);
    return ok;
  });
}

TEST_F(ConferenceTiles, SettingsAndLimits) {
  EXPECT_EQ(tiles_.letterbox, 0);  // crop, as camera tiles start
  JexConferenceTilesSetCropped(&tiles_, 1);
  EXPECT_EQ(tiles_.letterbox, 1);
  // A request above the limit is cut to 96 instead of being refused.
  tiles_.vtable.setMaxRemoteVideos(&tiles_, 200);
  EXPECT_EQ(tiles_.maxRemoteVideos, 96u);
  // The layout stores the percentage to keep, not the one to crop: 10 gives 100 - 10 = 90, and 150
  // counts as 100 and leaves 0. The setters also leave the next layout without a settle pause and
  // with the short animation, as the last two checks show.
  JexConferenceTilesSetMaxCropping(&tiles_, 10, 150);
  EXPECT_EQ(tiles_.layout.keepW, 90u);
  EXPECT_EQ(tiles_.layout.keepH, 0u);
  EXPECT_TRUE(tiles_.noSettlePause);
  EXPECT_TRUE(tiles_.shortAnimation);
}

TEST_F(ConferenceTiles, RemoteFillsTheViewAndTheLocalCameraFloats) {
  View(1280, 720);
  JexConferenceTilesParticipant* remote = Participant("Remote", true);
  JexConferenceTilesParticipant* local = Participant("Me", false);
  Stream(remote, JEX_CONFERENCETILES_CAMERA, nullptr);
  Stream(local, JEX_CONFERENCETILES_CAMERA, nullptr);
  Layout();
  ExpectRect(remote->mainTile->target, 0, 0, 1280, 720);
  // A quarter of the width by half the height, shrunk to 4:3, at the lower
  // right corner 5 pixels in (y grows upwards).
  JexConferenceTile* preview = streams_[1]->tile;
  // A quarter of 1280 is 320 and half of 720 is 360. At 4:3 the width of 320 allows a height of
  // 240, so the tile spans 1275 - 320 = 955 to 1280 - 5 = 1275 across and 5 to 245 upwards.
  ExpectRect(preview->target, 955, 5, 1275, 245);
  EXPECT_EQ(tiles_.floatingTile, preview);
  EXPECT_TRUE(tiles_.pipActive);
}

TEST_F(ConferenceTiles, ViewsOfSmallCapacityFillFirst) {
  JexConferenceTilesView* a = View(640, 480);
  JexConferenceTilesView* b = View(640, 480);
  JexConferenceTilesView* c = View(1280, 960);
  JexConferenceTilesSetViewCapacity(a, 1);
  JexConferenceTilesSetViewCapacity(b, 1);
  // Participants without any stream have tiles too. Of the five, one goes to each view of capacity
  // 1 and the other three go to the view without a set capacity, whatever the order in which the
  // views were added.
  for (const char* name : {"A", "B", "C", "D", "E"}) Participant(name, true);
  Layout();
  EXPECT_EQ(a->list.count, 1u);
  EXPECT_EQ(b->list.count, 1u);
  EXPECT_EQ(c->list.count, 3u);
  // Each tile inside its view and apart from the others.
  for (JexConferenceTilesView* view : {a, b, c}) {
    for (uint32_t i = 0; i < view->list.count; i++) {
      const JexConferenceTile* tile = static_cast<JexConferenceTile*>(view->list.items[i]);
      EXPECT_EQ(tile->view, view);
      // 1 is the placement of a tile that a view holds; a tile on its way out has 3, as
      // LeavingTilesGoWhenTheAnimationEnds shows.
      EXPECT_EQ(tile->placement, 1);
      EXPECT_GE(tile->target.left, view->rect.left);
      EXPECT_LE(tile->target.right, view->rect.right);
      EXPECT_GE(tile->target.top, view->rect.top);
      EXPECT_LE(tile->target.bottom, view->rect.bottom);
    }
  }
}

TEST_F(ConferenceTiles, OverflowGoesToTheStripAndAPinnedTileTakesAPlace) {
  JexConferenceTilesView* view = View(1280, 720);
  JexConferenceTilesSetViewCapacity(view, 3);
  std::vector<JexConferenceTilesStream*> cams;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    cams.push_back(Stream(Participant(name, true), JEX_CONFERENCETILES_CAMERA, nullptr));
  }
  Layout();
  EXPECT_EQ(view->list.count, 3u);
  EXPECT_EQ(tiles_.cameraStrip.list.count, 2u);
  // The strip's two tiles are centred under the view (the strip is
  // collapsed, below the view) and cannot scroll.
  EXPECT_FALSE(tiles_.cameraStrip.canScrollLeft);
  EXPECT_FALSE(tiles_.cameraStrip.canScrollRight);
  // The fifth camera sat outside the view's three places or at their end. Pinning puts it first in
  // the view's list, and since the capacity stays 3, another tile has to give way and the counts
  // remain 3 and 2.
  cams[4]->vtable->setPinned(cams[4], true);
  Layout();
  ASSERT_EQ(view->list.count, 3u);
  EXPECT_EQ(static_cast<JexConferenceTile*>(view->list.items[0]), cams[4]->tile);
  EXPECT_EQ(cams[4]->tile->placement, 1);
  EXPECT_EQ(tiles_.cameraStrip.list.count, 2u);
}

TEST_F(ConferenceTiles, SecondVideoStreamWaitsForTheFirst) {
  JexConferenceTilesParticipant* p = Participant("Remote", true);
  // Added directly because the test releases it below. The second stream comes from Stream() and
  // is left to TearDown.
  JexConferenceTilesStream* first = p->vtable->addStream(p, "one", JEX_CONFERENCETILES_CAMERA, nullptr);
  JexConferenceTilesStream* second = Stream(p, JEX_CONFERENCETILES_CAMERA, nullptr);
  EXPECT_EQ(p->mainTile->stream, first);
  EXPECT_EQ(second->tile, nullptr);
  EXPECT_FALSE(p->mainTile->placeholder);
  // The participant has one main tile for its camera streams. The release passes it on to the
  // waiting stream at once, without a layout pass in between.
  first->vtable->release(first);
  EXPECT_EQ(p->mainTile->stream, second);
  EXPECT_EQ(second->tile, p->mainTile);
}

TEST_F(ConferenceTiles, ReleasingTheOnlyVideoOfAnExpandedTileCollapsesIt) {
  View(1280, 720);
  JexConferenceTilesParticipant* p = Participant("Remote", true);
  Participant("Other", true);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "one", JEX_CONFERENCETILES_CAMERA, nullptr);
  tiles_.vtable.expandStream(&tiles_, s);
  Layout();
  EXPECT_EQ(tiles_.floatingTile, p->mainTile);
  // An expanded tile floats over the others, 20 pixels in from each edge of the view: 1280 - 20 =
  // 1260 and 720 - 20 = 700.
  ExpectRect(p->mainTile->target, 20, 20, 1260, 700);
  // The expansion ends within the release itself, before any further layout. With no other video
  // to take over, the participant's tile stays and turns into a placeholder.
  s->vtable->release(s);
  EXPECT_EQ(tiles_.expandedTile, nullptr);
  EXPECT_TRUE(p->mainTile->placeholder);
}

TEST_F(ConferenceTiles, LayoutStateWaitsForAnimationAndSettlePause) {
  View(1280, 720);
  Participant("A", true);
  JexConferenceTilesStep(&tiles_, 0);  // the view's request: layout at 0
  EXPECT_EQ(tiles_.layoutState, JEX_CONFERENCETILES_LAYOUT_ANIMATING);
  Participant("B", true);  // delayed transitions: waits for the settle pause
  // The layout begun at 0 animates for 1000 ms and then settles for 3000 ms, with 4000 still
  // inside the pause. One step moves the state on by one stage here: 4001 only reaches idle, and
  // the layout for B starts with the step at 4002.
  const struct {
    int64_t at;
    int32_t state;
  } steps[] = {{999, JEX_CONFERENCETILES_LAYOUT_ANIMATING},
               {1000, JEX_CONFERENCETILES_LAYOUT_SETTLING},
               {4000, JEX_CONFERENCETILES_LAYOUT_SETTLING},
               {4001, JEX_CONFERENCETILES_LAYOUT_IDLE},
               {4002, JEX_CONFERENCETILES_LAYOUT_ANIMATING}};
  for (const auto& s : steps) {
    JexConferenceTilesStep(&tiles_, s.at);
    EXPECT_EQ(tiles_.layoutState, s.state) << s.at;
  }
  EXPECT_EQ(tiles_.layoutStart, 4002);
  // A request without settle pause during the animation cuts the pause.
  tiles_.vtable.setNumPreferred(&tiles_, 1);
  // The animation begun at 4002 ends at 5002. With the full pause the state would still be
  // settling until 8002; the request made meanwhile lets the very next step reach idle.
  JexConferenceTilesStep(&tiles_, 5002);
  JexConferenceTilesStep(&tiles_, 5003);
  EXPECT_EQ(tiles_.layoutState, JEX_CONFERENCETILES_LAYOUT_IDLE);
}

TEST_F(ConferenceTiles, LeavingTilesGoWhenTheAnimationEnds) {
  View(1280, 720);
  JexConferenceTilesParticipant* p = tiles_.vtable.addParticipant(&tiles_, "Gone", true, nullptr);
  JexConferenceTilesStep(&tiles_, 0);
  JexConferenceTilesStep(&tiles_, 5000);
  ASSERT_EQ(tiles_.tileList.count, 1u);
  // Releasing the participant does not take its tile off the list. The next layout, at 6000, gives
  // the tile a target wholly below y = 0, and it stays listed while it moves there. The step at
  // 7000, a second later, removes it, so the tile pointer is not used after that.
  p->vtable->release(p);
  JexConferenceTilesStep(&tiles_, 6000);
  const JexConferenceTile* tile = static_cast<JexConferenceTile*>(tiles_.tileList.items[0]);
  EXPECT_EQ(tile->state, JEX_CONFERENCETILESTATE_REMOVING);
  EXPECT_EQ(tile->placement, 3);
  EXPECT_LT(tile->target.bottom, 0);  // below the views
  JexConferenceTilesStep(&tiles_, 7000);
  EXPECT_EQ(tiles_.tileList.count, 0u);
}

TEST_F(ConferenceTiles, ChangesReachTheOwnerOnTheUpdateThread) {
  View(1280, 720);
  // Only the addresses matter: they are the user data that comes back in Delivered::stream.
  int cameraA = 0, cameraB = 0;
  Stream(Participant("A", true), JEX_CONFERENCETILES_CAMERA, &cameraA);
  Stream(Participant("B", true), JEX_CONFERENCETILES_CAMERA, &cameraB);
  Layout();
  Drain();
  std::vector<Delivered> got = TakeDelivered();
  ASSERT_EQ(got.size(), 2u);
  for (const Delivered& d : got) {
    EXPECT_EQ(d.display, 1);  // no remote videos left to the owner: sizes given
    EXPECT_GT(d.width, 0);
    EXPECT_GT(d.height, 0);
  }
  // Automatic display once the owner chooses the remote videos.
  tiles_.vtable.setMaxRemoteVideos(&tiles_, 16);
  Layout();
  Drain();
  got = TakeDelivered();
  // Exactly two again, because TakeDelivered emptied the list after the first layout. The size is
  // asserted since the next lines index the vector.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].display, 2);
  EXPECT_EQ(got[1].display, 2);
}

TEST_F(ConferenceTiles, AStreamReleasedAfterItsChangeWasQueuedIsNotDelivered) {
  View(1280, 720);
  int camera = 0;
  JexConferenceTilesParticipant* p = Participant("A", true);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "cam", JEX_CONFERENCETILES_CAMERA, &camera);
  // Holding the main lock keeps the thread from taking the batch.
  JexCriticalSectionEnter(&tiles_.lock);
  JexConferenceTilesDoLayout(&tiles_);
  EXPECT_EQ(tiles_.filled.count, 1u);
  // The release has to come before the lock is left. Once the lock is free the thread may take the
  // batch, and the callback reads the stream's user data.
  s->vtable->release(s);
  JexCriticalSectionLeave(&tiles_.lock);
  Drain();
  EXPECT_TRUE(TakeDelivered().empty());
}

TEST_F(ConferenceTiles, DestructionDropsQueuedBatches) {
  View(1280, 720);
  JexConferenceTilesParticipant* p = Participant("A", true);
  Stream(p, JEX_CONFERENCETILES_CAMERA, nullptr);
  JexCriticalSectionEnter(&tiles_.lock);
  JexConferenceTilesDoLayout(&tiles_);
  // Set while the lock is still held, so that the thread finds the flag when it can next look at
  // the queue. Set after leaving, the batch might already have been delivered and nothing would be
  // left for the destruct to drop.
  tiles_.stop.store(true);  // the thread stops at its next wake-up
  JexCriticalSectionLeave(&tiles_.lock);
  // TearDown releases the owner's references and destructs; the sanitizer
  // build reports any reference the queued batch kept.
}

TEST_F(ConferenceTiles, TilesAnimateFromBelowToTheirPlaces) {
  View(1280, 720);
  JexConferenceTilesParticipant* a = Participant("A", true);
  Participant("B", true);
  JexConferenceTile* tile = a->mainTile;
  // A copy, because the steps below overwrite drawn. The order is left, top, right, bottom with y
  // upwards, so a negative start[3] means that even the tile's upper edge lies below the view.
  const double start[4] = {tile->drawn[0], tile->drawn[1], tile->drawn[2], tile->drawn[3]};
  EXPECT_LT(start[3], 0);  // below the view
  JexConferenceTilesStep(&tiles_, 1000);  // the layout starts
  JexConferenceTilesStep(&tiles_, 1000);  // the motion starts
  JexConferenceTilesStep(&tiles_, 1500);
  EXPECT_GT(tile->drawn[3], start[3]);
  EXPECT_LT(tile->drawn[3], tile->target.bottom);
  JexConferenceTilesStep(&tiles_, 2000);
  JexConferenceTilesStep(&tiles_, 2100);
  // Two tiles side by side: each drawn 1 % (at most 3 pixels) inside its place.
  const JexRectangle& t = tile->target;
  const double w = t.right - t.left, h = t.bottom - t.top;
  // The 3-pixel cap takes over once the longer side exceeds 300: a side of 640 gives f = 3 / 640,
  // about 0.0047, and so 3 pixels, while a side of 200 keeps 1 % and so 2 pixels.
  const double f = std::min(0.01, 3.0 / std::max(w, h));
  EXPECT_DOUBLE_EQ(tile->drawn[0], t.left + f * w);
  EXPECT_DOUBLE_EQ(tile->drawn[1], t.top + f * h);
  EXPECT_DOUBLE_EQ(tile->drawn[2], t.right - f * w);
  EXPECT_DOUBLE_EQ(tile->drawn[3], t.bottom - f * h);
}

TEST(ConferenceTilesAnimation, RestartsFromThePreviousTargetAndJumps) {
  ASSERT_TRUE(JexUiInitialize());
  UiModule ui;
  double target[1] = {0}, values[1] = {0};
  int applied = 0;
  // State for the two callbacks. The first writes next into target when a run begins, the second
  // counts how often values were applied.
  struct Context {
    double* target;
    double next;
    int* applied;
  } context = {target, 100, &applied};
  JexConferenceTilesAnimation animation;
  const double initial[1] = {0};
  ASSERT_TRUE(JexConferenceTilesAnimationConstruct(
      &animation, 1, initial, target, values,
      [](void* c) {
        auto* x = static_cast<Context*>(c);
        x->target[0] = x->next;
      },
      [](void* c) { (*static_cast<Context*>(c)->applied)++; }, &context, JexAllocatorGetDefault()));
  EXPECT_FALSE(JexConferenceTilesAnimationStep(&animation, 0));  // nothing asked
  JexConferenceTilesAnimationRequest(&animation, 1000, false);
  EXPECT_FALSE(JexConferenceTilesAnimationStep(&animation, 0));
  EXPECT_FALSE(JexConferenceTilesAnimationStep(&animation, 500));
  EXPECT_GT(values[0], 0);
  EXPECT_LT(values[0], 100);
  // A request while running waits for the run to complete.
  context.next = 50;
  // The first callback is not run for this request yet. The current run therefore still ends at
  // 100, although next is already 50.
  JexConferenceTilesAnimationRequest(&animation, 1000, false);
  // The run is complete and the value has arrived, yet the step returns false because another
  // request is waiting. It returns true at 2000, when nothing is left to do.
  EXPECT_FALSE(JexConferenceTilesAnimationStep(&animation, 1000));
  EXPECT_DOUBLE_EQ(values[0], 100);
  EXPECT_FALSE(JexConferenceTilesAnimationStep(&animation, 1000));  // starts from 100
  JexConferenceTilesAnimationStep(&animation, 1500);
  EXPECT_LT(values[0], 100);
  EXPECT_GT(values[0], 50);
  EXPECT_TRUE(JexConferenceTilesAnimationStep(&animation, 2000));
  EXPECT_DOUBLE_EQ(values[0], 50);
  context.next = 7;
  // The last argument asks for a jump: the following step reaches 7 at once, although the duration
  // says 1000 ms.
  JexConferenceTilesAnimationRequest(&animation, 1000, true);
  EXPECT_TRUE(JexConferenceTilesAnimationStep(&animation, 2100));
  EXPECT_DOUBLE_EQ(values[0], 7);
  EXPECT_GT(applied, 3);
  JexConferenceTilesAnimationDestruct(&animation);
}

TEST_F(ConferenceTiles, FramesSizeTheTileAndRelayoutOnlyWhenTheShapeChanges) {
  View(1280, 720);
  JexConferenceTilesParticipant* p = Participant("A", true);
  JexConferenceTilesStream* s = Stream(p, JEX_CONFERENCETILES_CAMERA, nullptr);
  Layout();
  ASSERT_TRUE(p->mainTile->fillsRegion);
  // Cleared by hand here and after each frame, so that the check in the loop sees only what that
  // one frame requested.
  tiles_.relayoutRequested = false;
  // What counts is the ratio, not the size. 640x360 is the first picture, 1280x720 is 16:9 as
  // well, 640x480 changes to 4:3, and 320x240 keeps that. The recorded frame size follows in all
  // four cases.
  const struct {
    uint32_t width, height;
    bool relayout;
  } frames[] = {{640, 360, true}, {1280, 720, false}, {640, 480, true}, {320, 240, false}};
  for (const auto& f : frames) {
    JexVideoFrame frame;
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), f.width,
                                                      f.height, nullptr, 0, nullptr,
                                                      JexAllocatorGetDefault(),
                                                      JexAllocatorGetDefault()));
    s->vtable->deliverFrame(s, &frame);
    JexVideoFrameDestruct(&frame);
    EXPECT_EQ(tiles_.relayoutRequested, f.relayout) << f.width << "x" << f.height;
    EXPECT_EQ(p->mainTile->frameWidth, f.width);
    EXPECT_EQ(p->mainTile->frameHeight, f.height);
    tiles_.relayoutRequested = false;
  }
  // The recorded size stays that of the last real frame, 320x240.
  s->vtable->deliverFrame(s, nullptr);  // refused, logged
  EXPECT_EQ(p->mainTile->frameWidth, 320u);
}

TEST(ConferenceUi, ModuleRegistersItsCategories) {
  ASSERT_TRUE(JexConferenceUiInitialize());
  EXPECT_NE(JexLogFindCategory("JexConferenceUi"), JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexLogFindCategory("JexConferenceTiles"), JEX_LOGCATEGORY_INVALID);
  EXPECT_TRUE(JexConferenceUiInitialize());  // counted
  // One call for each of the two initializations above.
  JexConferenceUiUninitialize();
  JexConferenceUiUninitialize();
}

TEST_F(ConferenceTiles, TheFirstSelectedParticipantsTilesAreHighlighted) {
  View(1280, 720);
  JexConferenceTilesParticipant* a = Participant("A", true);
  JexConferenceTilesParticipant* b = Participant("B", true);
  const int64_t t0 = JexTimeGetCurrentMonotonicTime() / 1000000;
  JexConferenceTilesParticipant* selection[] = {b, a};
  tiles_.vtable.setSelectedParticipants(&tiles_, selection, 2);
  // The flash is timed from the moment of selection on the real monotonic clock, in nanoseconds,
  // whereas the steps take milliseconds. Reading it back from the participant makes the offsets
  // below exact however long the test takes.
  const int64_t selected = b->selectedAt / 1000000;
  auto color = [](const JexConferenceTilesParticipant* p) {
    const uint8_t* c = p->mainTile->screen->borderColor;
    return (c[0] << 16) | (c[1] << 8) | c[2];
  };
  JexConferenceTilesStep(&tiles_, t0);
  EXPECT_EQ(color(b), 0xA00000);
  EXPECT_EQ(color(a), 0x808080);
  EXPECT_TRUE(b->mainTile->screen->borderEnabled);
  // Flash: bright in the even 200 ms steps of the first second.
  JexConferenceTilesSetBorderStyle(&tiles_, 3);
  // The step index is the elapsed time divided by 200: 50 gives 0, 450 gives 2 and 850 gives 4,
  // all even and bright, while 250 gives 1 and shows the steady highlight. 1100 is past the first
  // second, so the highlight stays steady.
  const struct {
    int64_t after;
    int32_t color;
  } steps[] = {{50, 0xFF0000}, {250, 0xA00000}, {450, 0xFF0000}, {850, 0xFF0000}, {1100, 0xA00000}};
  for (const auto& st : steps) {
    JexConferenceTilesStep(&tiles_, selected + st.after);
    EXPECT_EQ(color(b), st.color) << st.after;
    EXPECT_EQ(color(a), 0x808080);
  }
  // Style 1 draws the selected participant's border in the same grey as the others, and style 0
  // below switches borders off.
  JexConferenceTilesSetBorderStyle(&tiles_, 1);
  JexConferenceTilesStep(&tiles_, selected + 1200);
  EXPECT_EQ(color(b), 0x808080);
  JexConferenceTilesSetBorderStyle(&tiles_, 0);
  JexConferenceTilesStep(&tiles_, selected + 1300);
  EXPECT_FALSE(b->mainTile->screen->borderEnabled);
}

TEST_F(ConferenceTiles, DefaultTileFrameIsKeptOrForgotten) {
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 64, 48, nullptr,
                                                    0, nullptr, JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  EXPECT_TRUE(JexConferenceTilesSetDefaultTileFrame(&tiles_, &frame));
  // The caller's frame can go right after the call; the size checked below is kept by the tiles.
  JexVideoFrameDestruct(&frame);
  EXPECT_TRUE(tiles_.hasCornerFrame);
  EXPECT_EQ(tiles_.cornerWidth, 64u);
  EXPECT_EQ(tiles_.cornerHeight, 48u);
  JexVideoFrame empty;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&empty, JexAllocatorGetDefault()));
  // A refused frame leaves the earlier one in place. Only a null frame forgets it.
  EXPECT_FALSE(JexConferenceTilesSetDefaultTileFrame(&tiles_, &empty));  // no picture in it
  JexVideoFrameDestruct(&empty);
  EXPECT_TRUE(tiles_.hasCornerFrame);
  EXPECT_TRUE(JexConferenceTilesSetDefaultTileFrame(&tiles_, nullptr));
  EXPECT_FALSE(tiles_.hasCornerFrame);
}

TEST(ConferenceTilesCallTimer, Formats) {
  // Hours appear only from 3600 seconds on and are not padded: 3725 is 1 hour, 2 minutes and 5
  // seconds, while 125 is shown as minutes and seconds with two digits each.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "00:00"}, {125, "02:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
  for (const auto& c : cases) {
    char text[16];
    JexConferenceTilesFormatCallTimer(c.seconds, text, sizeof(text));
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
}

TEST_F(ConferenceTiles, IndicatorsJoinTheirPanelsAndTheRecordingIndicatorFollowsRecorders) {
  int clicked = 0;
  // The click callback decides the panel: an indicator with one joins the toolbar, an indicator
  // without one joins the status panel.
  auto* toolbarItem = static_cast<JexConferenceTilesIndicator*>(tiles_.vtable.addIndicator(
      &tiles_, [](void* c) { ++*static_cast<int*>(c); }, &clicked));
  auto* statusItem =
      static_cast<JexConferenceTilesIndicator*>(tiles_.vtable.addIndicator(&tiles_, nullptr, nullptr));
  ASSERT_NE(toolbarItem, nullptr);
  ASSERT_NE(statusItem, nullptr);
  EXPECT_EQ(toolbarItem->panel, &tiles_.toolbarPanel);
  EXPECT_EQ(statusItem->panel, &tiles_.statusPanel);
  // Visible while the panels are hidden: they show, and hide after 5 s.
  ASSERT_FALSE(tiles_.panelsShown);
  toolbarItem->vtable->setVisible(toolbarItem, true);
  EXPECT_TRUE(tiles_.panelsShown);
  EXPECT_EQ(tiles_.toolbarPanel.visibleCount, 1u);
  EXPECT_TRUE(tiles_.toolbarPanel.needsArranging);
  // Steps to just past the stored hide time, so the test needs no real waiting.
  JexConferenceTilesStep(&tiles_, tiles_.panelsHideAt + 1);
  EXPECT_FALSE(tiles_.panelsShown);
  // The recording indicator shows while someone records.
  JexConferenceTilesParticipant* p = Participant("Recorder", true);
  EXPECT_FALSE(tiles_.recordingIndicator->visible);
  p->vtable->setRecorder(p, true);
  EXPECT_TRUE(tiles_.recordingIndicator->visible);
  p->vtable->setRecorder(p, false);
  EXPECT_FALSE(tiles_.recordingIndicator->visible);
  // Released while still visible, so the release also has to take the item out of the panel's
  // visible count, which is checked below.
  toolbarItem->vtable->release(toolbarItem);
  statusItem->vtable->release(statusItem);
  EXPECT_EQ(tiles_.toolbarPanel.visibleCount, 0u);
  // Only the strips' own toggle items are left.
  ASSERT_EQ(tiles_.toolbarPanel.items.count, 2u);
  EXPECT_EQ(tiles_.toolbarPanel.items.items[0], tiles_.cameraStrip.toggle);
  EXPECT_EQ(tiles_.toolbarPanel.items.items[1], tiles_.contentStrip.toggle);
}
