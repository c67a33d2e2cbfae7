// The endpoint mode over two virtual renderers, fake rooms (each the
// dynamic room of one renderer, given the room's own slot table) and fake
// users; the layout engine's completion relay.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointmode.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointmode_test {

// A room: its two video-source limits, its dynamic renderer, and what the
// renderer asked of its slots.
struct ModeRoom {
  // SetUp replaces both defaults, with 4 of 9 for room 0 and 20 of 20 for room 1. GiveTable reads
  // them anew at each call, so a changed limit shows up at the next mode change.
  int32_t constrained = 16;
  int32_t limit = 16;
  JexSharedVoidPtr renderer{};  // the dynamic renderer's handle (not owned)
  std::vector<std::string> slots;
  std::vector<std::string> modes;
};
// The cast is unchecked, so it holds only for handles built over a ModeRoom, as SetUp builds
// roomHandles_.
ModeRoom* ModeRoomOf(void* object) { return static_cast<ModeRoom*>(object); }

// Records one line per slot call in the order the renderer makes them, so a comparison with
// Expected checks the slot numbers, their order and that no slot is called twice.
const ZelkaLocalRendererDynamicRoomOps kSlotSink = {
    .hideSlot =
        [](void* room, uint32_t slot) {
          ModeRoomOf(room)->slots.push_back("hide " + std::to_string(slot));
        },
    .showSelected =
        [](void* room, uint32_t slot) {
          ModeRoomOf(room)->slots.push_back("show " + std::to_string(slot));
        },
};

// The room's operation: its own slot table to its dynamic renderer.
void GiveTable(const JexSharedVoidPtr* handle, bool show) {
  // The endpoint hands back a room handle, and its object is the ModeRoom itself. The mode is
  // noted before the renderer is touched, so modes counts the requests even when the table turns
  // out empty.
  ModeRoom* room = ModeRoomOf(handle->object);
  room->modes.push_back(show ? "show all" : "hide all");
  ZelkaLocalRendererDynamicEntry entries[ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS];
  // For show, the count is the smaller limit held between 0 and 16: 4 and 9 give 4 entries, 20 and
  // 20 give 16. For hide it is 16 whatever the limits are, so slots that were not shown are hidden
  // too. The array has the maximum size, so the count fits in it.
  const JexSizeT count = ZelkaRoomGenerationTable_(show, room->constrained, room->limit, entries);
  ZelkaLocalRendererSetRemoteSlots(static_cast<ZelkaLocalRenderer*>(room->renderer.object), entries,
                                   count);
}
// The endpoint has no knowledge of ModeRoom; it reaches the fake rooms through these two
// functions. The lambdas capture nothing, which lets them convert to plain function pointers, so
// the room has to come in through the handle.
const ZelkaEndpointModeRoomOps kModeRoomOps = {
    .showAllGenerations = [](const JexSharedVoidPtr* room) { GiveTable(room, true); },
    .hideAllGenerations = [](const JexSharedVoidPtr* room) { GiveTable(room, false); },
};

// A user: whether its conference answers, and what it was told.
struct ModeUser {
  // Returned by TellModeUser. One false here is enough to turn the result of ZelkaEndpointSetMode
  // to false.
  bool answers = true;
  std::vector<bool> told;
};
// The flag is recorded before the answer is given, so a user that refuses still shows that it was
// told.
bool TellModeUser(const JexSharedVoidPtr* user, bool background) {
  auto* u = static_cast<ModeUser*>(user->object);
  u->told.push_back(background);
  return u->answers;
}

// The range is half open: Expected("show", 0, 4) gives "show 0" to "show 3". When from is not
// below to, the list is empty.
std::vector<std::string> Expected(const char* what, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(std::string(what) + " " + std::to_string(i));
  return out;
}

// T has to be the type the object was created with, because the void pointer no longer carries it.
// The allocator is ignored since the objects come from new, not from the allocator passed to the
// handle.
template <typename T>
void DeleteAs(void* object, JexAllocator*) {
  delete static_cast<T*>(object);
}

class ZelkaEndpointModeTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointModeTest() : ZelkaEndpointFixture("zelkaendpointmode") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ASSERT_NE(e_, nullptr);
    // These setters take no endpoint, so they are not tied to the one under test. The rooms and
    // users added below are fakes, and a hook that expects real ones must not be left in place
    // when they are added.
    ZelkaEndpointSetRoomOps(nullptr);
    ZelkaEndpointSetDeviceAnnouncer(nullptr);
    ZelkaEndpointSetUserOps(nullptr);
    ZelkaEndpointSetModeRoomOps(&kModeRoomOps);
    ZelkaEndpointSetUserBackgroundHook(&TellModeUser);
    const ZelkaLocalRendererVirtualHooks none{};
    for (int i = 0; i < 2; ++i) {
      const std::string id = "mode-" + std::to_string(i);
      ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderers_[i], id.c_str(), id.c_str(), &none,
                                                   nullptr, "", JexMemoryGetAllocator()),
                nullptr);
      ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e_, &renderers_[i], i == 0));
      ZelkaEndpointApplyModeToRenderer_(e_, &renderers_[i]);  // as the views do: Default resumes
      rooms_[i] = new ModeRoom();
      // From here the handle owns the ModeRoom, and rooms_[i] is a plain alias for looking inside
      // it. It must not be deleted by hand, nor used once the last reference is gone; the same
      // goes for users_[i] below.
      JexSharedVoidPtrConstruct(&roomHandles_[i], rooms_[i], JexMemoryGetAllocator(),
                                &DeleteAs<ModeRoom>);
      rooms_[i]->renderer = renderers_[i];
      // This closes the loop that the tests watch: the endpoint asks the room, GiveTable passes
      // the table to the renderer, and the renderer calls back into kSlotSink. Without the link
      // the slots lists would stay empty.
      ZelkaLocalRendererSetDynamicRoom(R(i), &roomHandles_[i], &kSlotSink);
      // The room is registered through a weak handle, which does not keep it alive by itself. The
      // temporary is destructed straight after the call, while roomHandles_ goes on holding the
      // room.
      JexWeakVoidPtr weak;
      JexWeakVoidPtrConstructFromShared(&weak, &roomHandles_[i]);
      ZelkaEndpointOnRoomAdded(e_, &weak);
      JexWeakVoidPtrDestruct(&weak);
      users_[i] = new ModeUser();
      JexSharedVoidPtrConstruct(&userHandles_[i], users_[i], JexMemoryGetAllocator(),
                                &DeleteAs<ModeUser>);
      ZelkaEndpointOnUserAdded(e_, &userHandles_[i]);
    }
    rooms_[0]->constrained = 4;  // the conference allows 4 of the room's 9
    rooms_[0]->limit = 9;
    // Both limits lie above the 16 slots, so this room exercises the cap where room 0 exercises
    // the smaller limit.
    rooms_[1]->constrained = 20;
    rooms_[1]->limit = 20;
    // Mode changes pause and resume the listed renderers under the Virtual type; with the other
    // types tried in OtherRendererModelsKeepTheirRenderers they are left running.
    ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      // A test may already have emptied these handles, so a user handle can be a default one here.
      ZelkaEndpointOnUserRemoved(e_, &userHandles_[i]);
      JexSharedVoidPtrDestruct(&userHandles_[i]);
      // The renderer's link to the room is cut before the room's handle is released further down;
      // otherwise the renderer would be left with a sink whose room is gone.
      ZelkaLocalRendererSetDynamicRoom(R(i), nullptr, nullptr);
      ZelkaEndpointDropLocalRenderer_(e_, &renderers_[i]);
      JexSharedVoidPtrDestruct(&roomHandles_[i]);
      JexSharedVoidPtrDestruct(&renderers_[i]);
    }
    // Both hooks point at functions of this test file and are not tied to e_, so they are taken
    // out before the base class tears down.
    ZelkaEndpointSetModeRoomOps(nullptr);
    ZelkaEndpointSetUserBackgroundHook(nullptr);
    ZelkaEndpointFixture::TearDown();
  }
  ZelkaLocalRenderer* R(int i) { return static_cast<ZelkaLocalRenderer*>(renderers_[i].object); }
  // The records accumulate over mode changes, so a test calls this before the step whose calls it
  // compares exactly. A user pointer may be null after a test has destroyed the users; the rooms
  // live until TearDown.
  void ClearSeen() {
    for (int i = 0; i < 2; ++i) {
      rooms_[i]->slots.clear();
      rooms_[i]->modes.clear();
      if (users_[i] != nullptr) users_[i]->told.clear();
    }
  }

  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr renderers_[2]{};
  JexSharedVoidPtr roomHandles_[2]{};
  JexSharedVoidPtr userHandles_[2]{};
  ModeRoom* rooms_[2]{};
  ModeUser* users_[2]{};
};

// Background hides all 16 slots of every room, pauses both renderers and
// tells both users; Foreground shows what each room's limits allow (the
// smaller of the two, at most 16) and resumes.
TEST_F(ZelkaEndpointModeTest, BackgroundAndForegroundOverRoomsRenderersAndUsers) {
  // No mode has been set yet, so this is the mode a new endpoint starts with.
  EXPECT_EQ(ZelkaEndpointGetMode_(e_), ZELKA_ENDPOINTMODE_Default);
  JexTestLogCapture log("info@ZelkaEndpoint");
  ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Background));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaEndpointSetMode ZELKA_ENDPOINTMODE_Background"), 1);
  EXPECT_EQ(ZelkaEndpointGetMode_(e_), ZELKA_ENDPOINTMODE_Background);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // A single entry shows that the endpoint asked the room once, not once per renderer or per
    // user.
    EXPECT_EQ(rooms_[i]->modes, std::vector<std::string>{"hide all"});
    EXPECT_EQ(rooms_[i]->slots, Expected("hide", 0, 16));
    EXPECT_TRUE(ZelkaLocalRendererIsPaused(R(i)));
    EXPECT_EQ(users_[i]->told, std::vector<bool>{true});
  }
  ClearSeen();
  ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Foreground));
  EXPECT_EQ(rooms_[0]->modes, std::vector<std::string>{"show all"});
  // The smaller of 4 and 9 is 4, so slots 0 to 3 are shown. Slots 4 to 15 get no call at all:
  // showing a room does not hide the slots beyond its limit.
  EXPECT_EQ(rooms_[0]->slots, Expected("show", 0, 4));
  EXPECT_EQ(rooms_[1]->slots, Expected("show", 0, 16));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(i)));
    EXPECT_EQ(users_[i]->told, std::vector<bool>{false});
  }
}

// Default logs its own line and the Foreground one, and acts as Foreground.
TEST_F(ZelkaEndpointModeTest, DefaultActsAsForeground) {
  // Starting from Background makes the resume visible; renderers that were already running would
  // pass the checks below without any work being done.
  ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Background));
  ClearSeen();
  JexTestLogCapture log("info@ZelkaEndpoint");
  ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Default));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaEndpointSetMode ZELKA_ENDPOINTMODE_Default"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaEndpointSetMode ZELKA_ENDPOINTMODE_Foreground"), 1);
  EXPECT_EQ(rooms_[0]->slots, Expected("show", 0, 4));
  EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(0)));
  EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(1)));
}

// A value outside the table is stored, changes no room or renderer, still
// reaches the users as "not in the background", and answers false; a
// renderer made afterwards is left as built.
TEST_F(ZelkaEndpointModeTest, AnUnknownModeIsStoredAndChangesNoRendererOrRoom) {
  ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Background));
  ClearSeen();
  EXPECT_FALSE(ZelkaEndpointSetMode(e_, 7));
  EXPECT_EQ(ZelkaEndpointGetMode_(e_), 7);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(rooms_[i]->modes.empty());
    // The pause is left over from Background, so the unknown mode has not resumed the renderer,
    // although its user was told it is no longer in the background.
    EXPECT_TRUE(ZelkaLocalRendererIsPaused(R(i)));
    EXPECT_EQ(users_[i]->told, std::vector<bool>{false});
  }
  // Leaves one renderer paused and one running. With both in the same state, a call that forced
  // that state would look the same as a call that did nothing.
  ZelkaLocalRendererResume(R(1));
  ZelkaEndpointApplyModeToRenderer_(e_, &renderers_[0]);
  ZelkaEndpointApplyModeToRenderer_(e_, &renderers_[1]);
  EXPECT_TRUE(ZelkaLocalRendererIsPaused(R(0)));
  EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(1)));
}

// Renderers made later start as the mode says.
TEST_F(ZelkaEndpointModeTest, NewRenderersFollowTheMode) {
  const struct {
    int32_t mode;
    bool paused;
  } cases[] = {{ZELKA_ENDPOINTMODE_Background, true},
               {ZELKA_ENDPOINTMODE_Foreground, false},
               {ZELKA_ENDPOINTMODE_Background, true},
               {ZELKA_ENDPOINTMODE_Default, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ZelkaEndpointSetMode(e_, c.mode);
    JexSharedVoidPtr later;
    const ZelkaLocalRendererVirtualHooks none{};
    ASSERT_NE(ZelkaLocalRendererConstructVirtual(&later, "later", "later", &none, nullptr, "",
                                                 JexMemoryGetAllocator()),
              nullptr);
    // Where a running renderer is expected it is paused first, so that it can only be running
    // afterwards because applying the mode resumed it.
    if (!c.paused) ZelkaLocalRendererPause(static_cast<ZelkaLocalRenderer*>(later.object));
    // This renderer is not added to the endpoint, so ZelkaEndpointSetMode does not reach it. The
    // mode is read from the endpoint and applied to the handle given here.
    ZelkaEndpointApplyModeToRenderer_(e_, &later);
    EXPECT_EQ(ZelkaLocalRendererIsPaused(static_cast<ZelkaLocalRenderer*>(later.object)), c.paused);
    JexSharedVoidPtrDestruct(&later);
  }
}

// With the raw-frames model (or none) the mode reaches rooms and users but
// no renderer.
TEST_F(ZelkaEndpointModeTest, OtherRendererModelsKeepTheirRenderers) {
  for (int32_t type : {ZELKA_ENDPOINTRENDERERTYPE_RawFrames, ZELKA_ENDPOINTRENDERERTYPE_None,
                       ZELKA_ENDPOINTRENDERERTYPE_Standalone}) {
    SCOPED_TRACE(type);
    ZelkaEndpointSetRendererType_(e_, type);
    // Drops what the previous round's Foreground recorded, since the slot and user lists are
    // compared whole.
    ClearSeen();
    ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Background));
    EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(0)));
    EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(1)));
    EXPECT_EQ(rooms_[1]->slots, Expected("hide", 0, 16));
    EXPECT_EQ(users_[0]->told, std::vector<bool>{true});
    // Returns to Foreground so that the next type starts from a visible mode and its Background is
    // a real change.
    ASSERT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Foreground));
  }
}

// One user whose conference refuses (or who has none) makes the answer
// false; the other users, rooms and renderers are handled all the same.
TEST_F(ZelkaEndpointModeTest, AUserWhoseConferenceRefusesMakesTheAnswerFalse) {
  users_[0]->answers = false;
  EXPECT_FALSE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Background));
  EXPECT_EQ(users_[1]->told, std::vector<bool>{true});
  EXPECT_TRUE(ZelkaLocalRendererIsPaused(R(1)));
  EXPECT_EQ(rooms_[0]->slots, Expected("hide", 0, 16));
  // Without the user module's hook no user can be told.
  users_[0]->answers = true;
  // Unlike a refusal, this affects both users, yet the renderers are still resumed: the false
  // answer reports a failure and does not stop the rest of the mode change.
  ZelkaEndpointSetUserBackgroundHook(nullptr);
  EXPECT_FALSE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Foreground));
  EXPECT_FALSE(ZelkaLocalRendererIsPaused(R(1)));
  // Users that are gone are skipped.
  for (int i = 0; i < 2; ++i) {
    // The hook is still null here, and with a live user that alone made the previous answer false.
    // The true answer below therefore shows that a gone user is not counted as one who could not
    // be told.
    JexSharedVoidPtrDestruct(&userHandles_[i]);
    // An empty but valid handle is needed because TearDown passes it on and destructs it again.
    // The null in users_ keeps ClearSeen away from the freed object.
    JexSharedVoidPtrConstructDefault(&userHandles_[i]);
    users_[i] = nullptr;
  }
  EXPECT_TRUE(ZelkaEndpointSetMode(e_, ZELKA_ENDPOINTMODE_Background));
}

// The remote slot table takes at most 16 entries.
TEST_F(ZelkaEndpointModeTest, TheSlotTableTakesAtMostSixteenEntries) {
  ZelkaLocalRendererDynamicEntry entries[20];
  // Each entry asks for its slot to be hidden. Entries 16 to 19 lie beyond the cap, so the sink
  // hears "hide 0" to "hide 15" and the warning names the 20 that were given.
  for (uint32_t k = 0; k < 20; ++k) entries[k] = {k, false, false, 0, 0};
  JexTestLogCapture log("warning@ZelkaLocalRenderer");
  ZelkaLocalRendererSetRemoteSlots(R(0), entries, 20);
  EXPECT_EQ(rooms_[0]->slots, Expected("hide", 0, 16));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "20 remote slots given"), 1) << log.Dump();
  // The room's table: limits below 0 show nothing, above 16 show 16.
  const struct {
    bool show;
    int32_t constrained, limit;
    JexSizeT count;
  } cases[] = {
      {true, 4, 9, 4}, {true, 9, 4, 4}, {true, -1, 5, 0}, {true, 40, 20, 16}, {false, 4, 9, 16}};
  // Swapping 4 and 9 gives the same count, so neither limit takes precedence. The pair -1 and 5 is
  // raised to 0, and 40 and 20 gives 20, cut to 16.
  for (const auto& c : cases) {
    ZelkaLocalRendererDynamicEntry table[ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS];
    EXPECT_EQ(ZelkaRoomGenerationTable_(c.show, c.constrained, c.limit, table), c.count);
    // The whole table is filled even when the count is smaller: limits 4 and 9 return 4, yet entry
    // 15 still has slot 15 and show set. A caller has to pass on the count, as GiveTable does, and
    // not the array size.
    for (uint32_t k = 0; k < ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS; ++k) {
      EXPECT_EQ(table[k].slot, k);
      EXPECT_EQ(table[k].show, c.show);
      EXPECT_FALSE(table[k].hasParameters);
    }
  }
}

// ---- The layout engine's completion relay

struct NgrSeen {
  // Kept as a bare address for comparison with the endpoint under test; it is not dereferenced.
  void* endpoint = nullptr;
  int32_t action = -1;
  bool success = false;
  std::string error;
  int calls = 0;
};
// The listener has no context argument, so it finds the running test's record through this
// pointer. It is set between SetUp and TearDown, and OnNgr must not be called outside that time.
NgrSeen* g_ngr = nullptr;

void OnNgr(const JexSharedVoidPtr* endpoint, int32_t action, bool success, const char* error) {
  g_ngr->endpoint = JexSharedVoidPtrGet(endpoint);
  g_ngr->action = action;
  g_ngr->success = success;
  // Assigning a null pointer to a std::string is undefined, so this relies on the relay turning a
  // null error into an empty string, which the table of cases below checks.
  g_ngr->error = error;
  g_ngr->calls++;
}

class ZelkaEndpointNgrTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointNgrTest() : ZelkaEndpointFixture("zelkaendpointngr") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_ngr = &seen_;
    // The relay receives the endpoint as a weak handle, so a result that is still on its way does
    // not keep the endpoint alive.
    JexWeakVoidPtrConstructFromShared(&weak_, &endpoint_);
  }
  void TearDown() override {
    JexWeakVoidPtrDestruct(&weak_);
    g_ngr = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  NgrSeen seen_;
  JexWeakVoidPtr weak_;
};

TEST_F(ZelkaEndpointNgrTest, ResultsReachTheListenerWithTheirActionMapped) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_TRUE(ZelkaEndpointRegisterNGRResultEventListener(e, &OnNgr));
  // Codes 42 and -3 map to no action. They are still delivered, as Invalid, with their success
  // flag and error text unchanged.
  const struct {
    int32_t code;
    bool success;
    const char* error;
    int32_t action;
    const char* name;
    const char* errorSeen;
  } cases[] = {
      {0, true, nullptr, ZELKA_ENDPOINTNGRACTION_SetLayout, "SetLayout", ""},
      {7, false, "too many", ZELKA_ENDPOINTNGRACTION_SetMaxRemoteParticipants,
       "SetMaxRemoteParticipants", "too many"},
      {9, true, "", ZELKA_ENDPOINTNGRACTION_ShowAudioTiles, "ShowAudioTiles", ""},
      {42, false, "what", ZELKA_ENDPOINTNGRACTION_Invalid, "Invalid", "what"},
      {-3, true, nullptr, ZELKA_ENDPOINTNGRACTION_Invalid, "Invalid", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    JexTestLogCapture log("info@ZelkaEndpoint");
    // Resets the record in place, so g_ngr goes on pointing at it and the call count covers this
    // case alone.
    seen_ = NgrSeen();
    FromZelkaNGRManagerRequestCompleted_(nullptr, c.code, c.success, c.error, &weak_);
    ASSERT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.action, c.action);
    EXPECT_EQ(seen_.success, c.success);
    EXPECT_EQ(seen_.error, c.errorSeen);
    EXPECT_EQ(seen_.endpoint, e);
    // For code 7 the line ends in "action type : SetMaxRemoteParticipants, success : False, error
    // string : too many". A null error is logged as empty text.
    const std::string line = std::string("Received result from next generation library for, ") +
                             "action type : " + c.name +
                             ", success : " + (c.success ? "True" : "False") +
                             ", error string : " + c.errorSeen;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, line), 1) << log.Dump();
  }
  // Unregistered: logged, nobody called.
  ASSERT_TRUE(ZelkaEndpointUnregisterNGRResultEventListener(e));
  seen_ = NgrSeen();
  FromZelkaNGRManagerRequestCompleted_(nullptr, 1, true, nullptr, &weak_);
  EXPECT_EQ(seen_.calls, 0);
}

TEST_F(ZelkaEndpointNgrTest, AResultAfterTheEndpointIsGoneIsDropped) {
  ASSERT_TRUE(
      ZelkaEndpointRegisterNGRResultEventListener(ZelkaEndpointGet(&endpoint_, "test"), &OnNgr));
  // Releases the test's strong handle, so weak_ no longer leads to an endpoint. The listener is
  // still registered at this point, which means the silence comes from the relay finding no
  // endpoint. The second call covers a result without any handle.
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  FromZelkaNGRManagerRequestCompleted_(nullptr, 1, true, "late", &weak_);
  FromZelkaNGRManagerRequestCompleted_(nullptr, 1, true, "late", nullptr);
  EXPECT_EQ(seen_.calls, 0);
}

// The mode changing on one thread while a renderer is made and layout
// results arrive on others, and the listener comes and goes.
TEST_F(ZelkaEndpointNgrTest, ModeChangesAndResultsRunAtOnce) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  JexSharedVoidPtr renderer;
  const ZelkaLocalRendererVirtualHooks none{};
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "race", "race", &none, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(ZelkaEndpointOnLocalRendererAdded_(e, &renderer, false));
  ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  // The listener below must be a lambda without captures to become a function pointer, and a
  // static can be used without capturing it. It outlives one run of the test, hence the reset. The
  // total is not checked, because it depends on timing.
  static std::atomic<int> results{0};
  results = 0;
  std::atomic<bool> stop{false};
  // Even rounds set Background and odd ones Default, so round 199 ends on Default. The flag goes
  // up after the last change and ends the other two loops, either of which may not have run at all
  // by then.
  std::thread modes([&] {
    for (int i = 0; i < 200; ++i)
      ZelkaEndpointSetMode(e,
                           i % 2 == 0 ? ZELKA_ENDPOINTMODE_Background : ZELKA_ENDPOINTMODE_Default);
    stop = true;
  });
  std::thread engine([&] {
    while (!stop) {
      FromZelkaNGRManagerRequestCompleted_(nullptr, 3, true, "x", &weak_);
      ZelkaEndpointApplyModeToRenderer_(e, &renderer);
    }
  });
  while (!stop) {
    ZelkaEndpointRegisterNGRResultEventListener(
        e, [](const JexSharedVoidPtr*, int32_t, bool, const char*) { results++; });
    ZelkaEndpointUnregisterNGRResultEventListener(e);
  }
  modes.join();
  engine.join();
  // The threads have been joined, so the outcome no longer depends on timing: a paused renderer
  // shows that the mode still works after the contention.
  ZelkaEndpointSetMode(e, ZELKA_ENDPOINTMODE_Background);
  ZelkaEndpointApplyModeToRenderer_(e, &renderer);
  EXPECT_TRUE(ZelkaLocalRendererIsPaused(static_cast<ZelkaLocalRenderer*>(renderer.object)));
  ZelkaEndpointDropLocalRenderer_(e, &renderer);
  JexSharedVoidPtrDestruct(&renderer);
}

}  // namespace zelkaendpointmode_test
