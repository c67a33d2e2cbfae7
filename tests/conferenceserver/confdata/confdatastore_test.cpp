/*
 * Feeds XML Notify messages to a conference data store and checks both the tables it then holds
 * and the result message that reports the change. Small builder functions compose the XML of items
 * and tables; the fixture's Apply wraps that XML in a message, hands it to the store and returns
 * the body of the result as text, so a test can compare strings. Tests that need a focus, a
 * failing allocator or the result's items call JexCsConfDataRecvdNotify directly and release the
 * message and the result themselves. The steps within a test build on one store, so an expectation
 * can depend on the notifies before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// A macro rather than a constant, because the literal has to join its neighbours at compile time
// when a document header is composed.
#define NS "http://xml.zelkaclient.invalid/JexCsConfDataParser.xsd"

// The library is initialized once for the suite, before any store is built, and uninitialized
// after the last one is gone. Each test gets a newly constructed store, but cases looped over
// within one test share it and have to clear it themselves.
class ConfDataStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsConfDataInitialize()); }
  static void TearDownTestSuite() { JexCsConfDataUninitialize(); }
  void SetUp() override { ASSERT_NE(JexCsConfDataConstruct(&store_), nullptr); }
  void TearDown() override { JexCsConfDataDestruct(&store_); }

  // Applies a Notify (without focus); the result message's body ("" when
  // nothing changed) and whether *changed was set.
  std::string Apply(const std::string& tables, bool* changedOut = nullptr) {
    // The default namespace on the root also covers the elements in tables, so the builders write
    // plain element names. The text is inserted unescaped and must be well-formed XML.
    std::string doc = "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0.1.0</Version><MessageId>1</MessageId>"
                      "<MessageType>Notify</MessageType>" + tables + "</ConfDataMessage>";
    JexCsConfDataMessage* m = JexCsConfDataMessageCreateFromXml(doc.data(), doc.size());
    EXPECT_NE(m, nullptr) << doc;
    // A text that no expected body equals, so a broken document isn't mistaken for the empty body
    // of a notify that changed nothing.
    if (m == nullptr) return "<parse failed>";
    JexCsConfDataMessage result;
    EXPECT_NE(JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify), nullptr);
    // Starts as true so that a notify without effect has to write false itself; left alone, it
    // would fail the comparison with the empty body below.
    bool changed = true;
    EXPECT_TRUE(JexCsConfDataRecvdNotify(&store_, m, nullptr, nullptr, &result, &changed));
    // The message goes before the result is encoded. Result items may be the very objects of the
    // update, so this also checks that the result holds references of its own.
    JexXsdHandleDelete(m);
    JexString out;
    std::string body;
    // The encoder constructs the string only when it succeeds, hence the destruct inside the
    // branch. A failure leaves the body empty and shows up in the comparison of changed with the
    // body.
    if (JexCsConfDataMessageEncodeToXml(&out, &result) != nullptr) {
      body = JexStringGetCStr(&out);
      JexStringDestruct(&out);
      // 14 is the length of the closing MessageType tag, so the body starts right behind the
      // header and runs up to the closing root tag. Version and MessageId of the result are
      // thereby left out of the comparison.
      size_t start = body.find("</MessageType>") + 14;
      body = body.substr(start, body.rfind("</ConfDataMessage>") - start);
    }
    JexSharedVoidPtrRelease(&result);
    // Holds for each notify sent through here: the flag is set exactly when the result has at
    // least one table to report.
    EXPECT_EQ(changed, !body.empty());
    if (changedOut != nullptr) *changedOut = changed;
    return body;
  }

  // "AltId/CameraId:status" of every stored camera, sorted.
  std::string Cameras() {
    // The list holds references to the stored items and is destructed once the names are copied
    // out.
    JexVector<JexSharedPtr> list;
    JexVectorSharedVoidPtrConstructDefault(&list, JexAllocatorGetDefault());
    JexSizeT n = JexCsConfDataCameraDataListAll(&store_.cameras, &list);
    std::vector<std::string> names;
    for (JexSizeT i = 0; i < n; ++i) {
      JexCsConfDataParserItemType type;
      // Filled with pointers to strings that belong to the item, so they are copied into names and
      // not destructed. The members passed as nullptr are not asked for.
      const JexString *altId, *cameraId, *status;
      EXPECT_TRUE(JexCsConfDataMessageCameraListGetInfo(&list, i, &type, &altId, &cameraId, nullptr, nullptr,
                                                        nullptr, nullptr, &status, nullptr, nullptr));
      names.push_back(std::string(JexStringGetCStr(altId)) + "/" + JexStringGetCStr(cameraId) + ":" +
                      JexStringGetCStr(status));
    }
    JexVectorSharedVoidPtrDestruct(&list);
    // Sorting makes the text independent of the order in which the table lists its cameras.
    std::sort(names.begin(), names.end());
    std::string s;
    for (const auto& name : names) s += (s.empty() ? "" : " ") + name;
    return s;
  }

  // Plain storage until SetUp constructs it; TearDown destructs it even when a test has cleared
  // it.
  JexCsConfData store_;
};

// A camera item with every member a camera needs.
std::string Cam(const char* info, const char* alt, const char* id, const char* status = "Ready") {
  // The ParticipantUri follows from the AltId: cameras 1 and 2 of p1 both carry u-p1. The members
  // stand in the order in which the store writes them, so the same text serves as input and as
  // expected result.
  return std::string("<Cameras><InfoType>") + info + "</InfoType><AltId>" + alt + "</AltId><CameraId>" + id +
         "</CameraId><CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>Camera</CameraControl>"
         "<CameraSource>s</CameraSource><CameraStatus>" + status + "</CameraStatus><ParticipantUri>u-" + alt +
         "</ParticipantUri></Cameras>";
}
// An empty items string still gives an Updates element. With full set to true that is the notify
// that empties the table, which is different from sending no table at all.
std::string CamTable(bool full, const std::string& items) {
  return std::string("<CameraTable><Full>") + (full ? "true" : "false") + "</Full><Updates>" + items +
         "</Updates></CameraTable>";
}
// The result item the store writes for an Add of Cam().
std::string Added(const char* alt, const char* id, const char* status = "Ready") {
  return Cam("Add", alt, id, status);
}

TEST_F(ConfDataStore, CameraNotifiesChangeTheTableAndReportExactlyWhatChanged) {
  struct Case {
    const char* name;
    std::string before;  // applied first
    std::string notify;
    std::string result;
    const char* cameras;
  };
  // A camera's key is AltId, hyphen, CameraId. So a-b with c and a with b-c both give a-b-c, and
  // the second Add replaces the first camera, though neither of its ids is the same. A replacement
  // is reported as an Add alone, without a Remove for the old camera, and items that are skipped
  // or find no camera leave no trace in the result.
  const Case cases[] = {
      {"item add", "", CamTable(false, Cam("Add", "p1", "1")), CamTable(false, Added("p1", "1")), "p1/1:Ready"},
      {"full table replaces without Remove items", CamTable(false, Cam("Add", "p1", "1") + Cam("Add", "p2", "1")),
       CamTable(true, Cam("Add", "p3", "1")), CamTable(true, Added("p3", "1")), "p3/1:Ready"},
      {"full empty table", CamTable(false, Cam("Add", "p1", "1")), CamTable(true, ""),
       "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>", ""},
      {"change of the status only", CamTable(false, Cam("Add", "p1", "1")),
       CamTable(false, "<Cameras><InfoType>Change</InfoType><AltId>p1</AltId><CameraId>1</CameraId>"
                       "<CameraStatus>Privacy</CameraStatus></Cameras>"),
       CamTable(false, "<Cameras><InfoType>Change</InfoType><AltId>p1</AltId><CameraId>1</CameraId>"
                       "<CameraStatus>Privacy</CameraStatus></Cameras>"),
       "p1/1:Privacy"},
      {"remove", CamTable(false, Cam("Add", "p1", "1") + Cam("Add", "p1", "2")),
       CamTable(false, "<Cameras><InfoType>Remove</InfoType><AltId>p1</AltId><CameraId>1</CameraId></Cameras>"),
       CamTable(false, "<Cameras><InfoType>Remove</InfoType><AltId>p1</AltId><CameraId>1</CameraId></Cameras>"),
       "p1/2:Ready"},
      {"remove and change of unknown cameras change nothing", CamTable(false, Cam("Add", "p1", "1")),
       CamTable(false, "<Cameras><InfoType>Remove</InfoType><AltId>p9</AltId><CameraId>1</CameraId></Cameras>"
                       "<Cameras><InfoType>Change</InfoType><AltId>p9</AltId><CameraId>1</CameraId></Cameras>"),
       "", "p1/1:Ready"},
      {"an Add without a status is skipped, Other is unknown", "",
       CamTable(false, "<Cameras><InfoType>Add</InfoType><AltId>p1</AltId><CameraId>1</CameraId></Cameras>"
                       "<Cameras><InfoType>Other</InfoType><AltId>p1</AltId><CameraId>2</CameraId></Cameras>"),
       "", ""},
      {"same key twice: the later stays, both reported", "",
       CamTable(false, Cam("Add", "p1", "1") + Cam("Add", "p1", "1", "Locked")),
       CamTable(false, Added("p1", "1") + Added("p1", "1", "Locked")), "p1/1:Locked"},
      {"keys are joined with a hyphen", CamTable(false, Cam("Add", "a-b", "c")), CamTable(false, Cam("Add", "a", "b-c")),
       CamTable(false, Added("a", "b-c")), "a/b-c:Ready"},
      {"no camera table", CamTable(false, Cam("Add", "p1", "1")), "", "", "p1/1:Ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture builds the store once for the whole loop, so without this a case would start
    // with the cameras of the one before.
    JexCsConfDataClear(&store_);
    if (!c.before.empty()) Apply(c.before);
    // An empty notify text, as in the last case, makes a message without a camera table, which
    // must leave the cameras as they are.
    EXPECT_EQ(Apply(c.notify), c.result);
    EXPECT_EQ(Cameras(), c.cameras);
  }
}

TEST_F(ConfDataStore, NotifyLogsWhatItSkips) {
  // The capture has to exist before the notify is applied, since it counts what is logged from
  // here on.
  JexTestLogCapture log({.filter = "all@JexCsConfData", .category = "JexCsConfData", .onlyCategory = true});
  // Positions in the log count from 0. Item 0 lacks its status and logs twice, first that the
  // camera can't be created and then that it is skipped; item 1 has a type that isn't handled;
  // item 2 is stored, and item 3 has the same key and replaces it. The total of 4 includes the
  // skipped items.
  Apply(CamTable(false, "<Cameras><InfoType>Add</InfoType><AltId>p1</AltId><CameraId>1</CameraId></Cameras>"
                        "<Cameras><InfoType>Other</InfoType><AltId>p1</AltId><CameraId>2</CameraId></Cameras>" +
                        Cam("Add", "p1", "3") + Cam("Add", "p1", "3")));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error creating camera object for: p1, 1."), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Could not add camera 0 to table, skipping."), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unknown item type in camera 1 information, skipping."), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Camera already exists, replacing: p1, 3."), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Updating 4 cameras in table (fullUpdate = 0)."), 1) << log.Dump();
}

TEST_F(ConfDataStore, FocusScopedFullUpdateReplacesOnlyThatFocus) {
  JexString focus;
  JexStringConstructCStr(&focus, "f1", JexAllocatorGetDefault());
  std::string doc = "<ConfDataMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>1</MessageId>"
                    "<MessageType>Notify</MessageType>";
  // Applies tables on behalf of the focus and returns the number of camera items in the result. It
  // expects a camera table there, so it is of no use for a notify that changes nothing.
  auto applyFocused = [&](const std::string& tables) {
    std::string text = doc + tables + "</ConfDataMessage>";
    JexCsConfDataMessage* m = JexCsConfDataMessageCreateFromXml(text.data(), text.size());
    JexCsConfDataMessage result;
    JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify);
    bool changed = false;
    EXPECT_TRUE(JexCsConfDataRecvdNotify(&store_, m, &focus, nullptr, &result, &changed));
    const JexVector<JexSharedPtr>* items = nullptr;
    // Starts as true, so the check below passes only if the call has written the value.
    bool full = true;
    EXPECT_TRUE(JexCsConfDataMessageHasCameraTable(&result, &full));
    // The result isn't full even when the update was. A full table stands for all cameras, while
    // this one speaks for a single focus; a receiver that took it as full would drop the direct
    // camera as well.
    EXPECT_FALSE(full);
    EXPECT_TRUE(JexCsConfDataMessageGetCameraTable(&result, &items));
    // The items belong to the result, so they are counted before it is released.
    JexSizeT n = JexCsConfDataMessageListGetSize(items);
    JexXsdHandleDelete(m);
    JexSharedVoidPtrRelease(&result);
    return n;
  };
  // Applied without a focus, so this camera is outside the scope of the full update further down
  // and must outlive it.
  Apply(CamTable(false, Cam("Add", "direct", "1")));
  EXPECT_EQ(applyFocused(CamTable(false, Cam("Add", "f", "1") + Cam("Add", "f", "2"))), 2u);
  // Two Remove items for the focus's cameras, then the new Add.
  EXPECT_EQ(applyFocused(CamTable(true, Cam("Add", "f", "3"))), 3u);
  // f/1 and f/2 are gone and f/3 has come, which accounts for the 3 items: two Removes and one
  // Add.
  EXPECT_EQ(Cameras(), "direct/1:Ready f/3:Ready");
  JexStringDestruct(&focus);
}

TEST_F(ConfDataStore, ANotifyFailingPartWayKeepsWhatTookEffect) {
  Apply(CamTable(false, Cam("Add", "p1", "1")));
  // Every allocation after the first few fails: the Notify is logged and
  // the store keeps each camera whole, either as it was or as changed.
  for (JexSizeT n = 1; n < 200; ++n) {
    JexTestFailingAllocator fa;
    std::string doc = "<ConfDataMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>1</MessageId>"
                      "<MessageType>Notify</MessageType>" +
                      CamTable(false, Cam("Add", "p2", "1") + Cam("Change", "p1", "1", "Error")) +
                      "</ConfDataMessage>";
    // The message and the result are made before the failing allocator is installed, so that a
    // failure can only strike while the store applies the update.
    JexCsConfDataMessage* m = JexCsConfDataMessageCreateFromXml(doc.data(), doc.size());
    ASSERT_NE(m, nullptr);
    JexCsConfDataMessage result;
    ASSERT_NE(JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify), nullptr);
    JexCsConfDataSetAllocator_(fa.Get());
    // The camera table keeps an allocator of its own, so it has to be switched along with the one
    // for the module.
    store_.cameras.allocator = fa.Get();
    // Armed last, so that n counts from the start of the notify.
    fa.FailAt(n);
    bool changed = false;
    // The notify returns true even when an allocation fails inside it; what was lost shows only in
    // the stored cameras.
    EXPECT_TRUE(JexCsConfDataRecvdNotify(&store_, m, nullptr, nullptr, &result, &changed));
    JexCsConfDataSetAllocator_(nullptr);
    // Tells whether this round got as far as its failure. It is read before the allocator is
    // disarmed, so that the clean-up below can't affect it.
    bool hit = fa.FailureHit();
    fa.FailAt(0);
    std::string cameras = Cameras();
    // A camera added under the failing allocator must be freed by it.
    JexCsConfDataClear(&store_);
    // Set back only after the clear has returned the cameras to the failing allocator, and before
    // that allocator goes out of scope at the end of the round.
    store_.cameras.allocator = JexMemoryGetAllocator();
    JexXsdHandleDelete(m);
    JexSharedVoidPtrRelease(&result);
    // Checked after the store, the message and the result have let go of their memory, so a block
    // still held would count as a problem.
    EXPECT_EQ(fa.Problems(), "") << n;
    // The Add of p2 and the Change of p1 can each take effect or not, which gives four states. A
    // camera with only some members changed, or p1 missing, would be a fault.
    EXPECT_TRUE(cameras == "p1/1:Ready" || cameras == "p1/1:Error" || cameras == "p1/1:Ready p2/1:Ready" ||
                cameras == "p1/1:Error p2/1:Ready")
        << n << ": " << cameras;
    // No failure was met, so the notify ran to its end and both items must have taken effect.
    if (!hit) {
      EXPECT_EQ(cameras, "p1/1:Error p2/1:Ready") << n;
      break;
    }
    // The clear took p1 away; the next round needs it again for the Change to find.
    Apply(CamTable(false, Cam("Add", "p1", "1")));
  }
}

std::string Rec(const char* info, const char* alt, const char* id, const char* status) {
  return std::string("<Recorders><InfoType>") + info + "</InfoType><AltId>" + alt + "</AltId><RecorderId>" + id +
         "</RecorderId><RecorderName>n</RecorderName><RecorderType>t</RecorderType><RecorderControl>c"
         "</RecorderControl><RecorderSource>s</RecorderSource><RecorderStatus>" + status +
         "</RecorderStatus><ParticipantUri>u</ParticipantUri></Recorders>";
}
std::string RecTable(bool full, const std::string& items) {
  return std::string("<RecorderTable><Full>") + (full ? "true" : "false") + "</Full><Updates>" + items +
         "</Updates></RecorderTable>";
}

TEST_F(ConfDataStore, RecorderCountersFollowTheStatusWords) {
  // A reference into the store, so each check reads the counters as the latest notify left them.
  const JexCsConfDataRecorderTable& t = store_.recorders;
  // A status can hold several words, and one recorder then counts in both counters.
  Apply(RecTable(false, Rec("Add", "a", "1", "Recording WebCasting")));
  EXPECT_EQ(t.recordingCount, 1u);
  EXPECT_EQ(t.webcastingCount, 1u);
  // The new status replaces the old words as a whole: Paused doesn't add to Recording and
  // WebCasting but drops both, so the counters go from 1 to 0.
  EXPECT_EQ(Apply(RecTable(false, "<Recorders><InfoType>Change</InfoType><AltId>a</AltId><RecorderId>1</RecorderId>"
                                  "<RecorderStatus>Paused</RecorderStatus></Recorders>")),
            RecTable(false, "<Recorders><InfoType>Change</InfoType><AltId>a</AltId><RecorderId>1</RecorderId>"
                            "<RecorderStatus>Paused</RecorderStatus></Recorders>"));
  EXPECT_EQ(t.recordingCount, 0u);
  EXPECT_EQ(t.webcastingCount, 0u);
  // Rec counts as recording just as the long word does, while Bogus is stored without being
  // counted.
  Apply(RecTable(false, Rec("Add", "b", "1", "Rec") + Rec("Add", "c", "1", "Bogus")));
  EXPECT_EQ(t.recordingCount, 1u);
  // Replacing a recorder counts the new status only.
  Apply(RecTable(false, Rec("Add", "b", "1", "  WebCasting ")));
  // Recorder b moves from one counter to the other, recording 1 to 0 and webcasting 0 to 1. The
  // spaces around the word don't keep it from being recognized.
  EXPECT_EQ(t.recordingCount, 0u);
  EXPECT_EQ(t.webcastingCount, 1u);
  Apply(RecTable(false, Rec("Add", "d", "1", "Recording")));
  EXPECT_EQ(Apply(RecTable(false, "<Recorders><InfoType>Remove</InfoType><AltId>d</AltId><RecorderId>1</RecorderId>"
                                  "</Recorders>")),
            RecTable(false, "<Recorders><InfoType>Remove</InfoType><AltId>d</AltId><RecorderId>1</RecorderId>"
                            "</Recorders>"));
  EXPECT_EQ(t.recordingCount, 0u);
  Apply(RecTable(false, Rec("Add", "d", "1", "Recording")));
  // Before this, d counts as recording and b as webcasting. An empty full table removes them
  // without an item for either, and the counters must still come down to 0.
  EXPECT_EQ(Apply(RecTable(true, "")), RecTable(true, ""));
  EXPECT_EQ(t.recordingCount, 0u);
  EXPECT_EQ(t.webcastingCount, 0u);

  // Words combine by their bits, and the flags of the known words here lie in the low four. The
  // value for unknown text has those four bits clear, so a test for a known word never matches it.
  // Words are compared whole: Recordings is unknown although it begins with Recording.
  const struct {
    const char* text;
    uint32_t flags;
  } words[] = {{"", 0}, {"Rec", 2}, {"Error Paused", 9}, {"Other", 0xFFFFFFF0u}, {"Recordings", 0xFFFFFFF0u}};
  for (const auto& w : words) {
    JexString text;
    JexStringConstructCStr(&text, w.text, JexMemoryGetAllocator());
    EXPECT_EQ(JexCsConfDataRecorderStatusFromString(&text), w.flags) << w.text;
    JexStringDestruct(&text);
  }
}

// The age says how long the indication has already held when the message arrives; the router test
// shows how it goes into the heap key.
std::string OnJoin(const char* name, const char* indication, const char* age = "0") {
  return std::string("<") + name + "><Indication>" + indication + "</Indication><Age>" + age + "</Age></" + name +
         ">";
}
// An Add needs all five on-join members, a Change only those that change, and a Remove none, so
// its members string is empty.
std::string Router(const char* info, const char* id, const std::string& members) {
  return std::string("<Routers><InfoType>") + info + "</InfoType><RouterId>" + id + "</RouterId>" + members +
         "</Routers>";
}
// One indication for all five members puts a router into each of the heaps, or with DC into none.
std::string AllOnJoin(const char* indication) {
  return OnJoin("VideoBlockOnJoin", indication) + OnJoin("AudioBlockOnJoin", indication) +
         OnJoin("ShareBlockOnJoin", indication) + OnJoin("VideoOffOnJoin", indication) +
         OnJoin("AudioOffOnJoin", indication);
}
std::string RouterTable(const std::string& items) {
  return "<RouterTable><Full>false</Full><Updates>" + items + "</Updates></RouterTable>";
}

TEST_F(ConfDataStore, RoutersAreFiledInTheHeapsOfTheirIndications) {
  JexCsConfDataRouterTable& t = store_.routers;
  // An Add lacking one member is skipped.
  EXPECT_EQ(Apply(RouterTable(Router("Add", "r0", OnJoin("VideoBlockOnJoin", "Active")))), "");
  EXPECT_EQ(Apply(RouterTable(Router("Add", "r1", AllOnJoin("DC")))),
            RouterTable(Router("Add", "r1", AllOnJoin("DC"))));
  // DC means that there is nothing to file: the router is stored, but none of the heaps has a node
  // for it.
  for (const auto& heap : t.heaps) EXPECT_EQ(JexVectorGetSize(&heap), 0u);
  // Taken before the notify, as a lower bound for the time that the store records on receipt.
  int64_t before = JexTimeGetCurrentMonotonicTime();
  EXPECT_EQ(Apply(RouterTable(Router("Change", "r1", OnJoin("AudioOffOnJoin", "Active", "1000")))),
            RouterTable(Router("Change", "r1", OnJoin("AudioOffOnJoin", "Active", "1000"))));
  // Has to be an assertion that ends the test, because the next line reads the first element.
  ASSERT_EQ(JexVectorGetSize(&t.heaps[JEX_CSCONFDATA_AUDIOOFFONJOIN]), 1u);
  auto* node = static_cast<JexCsConfDataRouterHeapNode*>(t.heaps[JEX_CSCONFDATA_AUDIOOFFONJOIN].begin[0]);
  const JexCsConfDataRouterOnJoin& record = node->router->onJoin[JEX_CSCONFDATA_AUDIOOFFONJOIN];
  EXPECT_GE(record.time, before);
  // The key is the time of receipt less the age, thus the moment the indication began. Received at
  // 50000 with an age of 1000, it gives 49000.
  EXPECT_EQ(node->key, record.time - 1000);
  EXPECT_EQ(record.since, node->key);
  // More routers: the heap keeps its order and positions through removals.
  Apply(RouterTable(Router("Add", "r2", AllOnJoin("Active")) + Router("Add", "r3", AllOnJoin("Cleared")) +
                    Router("Add", "r4", AllOnJoin("Active"))));
  // Checks the whole heap and returns its size. The node at i has its parent at (i - 1) / 2, so 1
  // and 2 hang under 0, and 3 under 1. A parent's key is never less than its child's, which puts
  // the latest start in front. The position stored in a node must equal its index, or a removal
  // would take out the wrong node.
  auto check = [&](const JexVector<JexVoidPtr>& heap) {
    JexSizeT n = JexVectorGetSize(&heap);
    for (JexSizeT i = 0; i < n; ++i) {
      auto* x = static_cast<JexCsConfDataRouterHeapNode*>(heap.begin[i]);
      EXPECT_EQ(x->position, i);
      if (i > 0) {
        EXPECT_GE(static_cast<JexCsConfDataRouterHeapNode*>(heap.begin[(i - 1) / 2])->key, x->key);
      }
    }
    return n;
  };
  // r1 is here through its Change, along with r2, r3 and r4; Cleared is filed just as Active is.
  EXPECT_EQ(check(t.heaps[JEX_CSCONFDATA_AUDIOOFFONJOIN]), 4u);
  // One less than above, as r1 still has DC for this member.
  EXPECT_EQ(check(t.heaps[JEX_CSCONFDATA_VIDEOBLOCKONJOIN]), 3u);
  Apply(RouterTable(Router("Remove", "r2", "") + Router("Change", "r4", OnJoin("VideoBlockOnJoin", "DC"))));
  // Only r2 has left this heap. The Change of r4 names another member and must not touch its node
  // here.
  EXPECT_EQ(check(t.heaps[JEX_CSCONFDATA_AUDIOOFFONJOIN]), 3u);
  // r2 was removed and r4 went to DC, so r3 alone is left.
  EXPECT_EQ(check(t.heaps[JEX_CSCONFDATA_VIDEOBLOCKONJOIN]), 1u);
}

// The extra text goes between ParticipantUri and ClientType, the place where the store writes the
// UserId, so that the expected results can be composed with the same function.
std::string Part(const char* info, const char* alt, const char* endpoint, const char* uri, const char* extra = "") {
  return std::string("<Participants><InfoType>") + info + "</InfoType><AltId>" + alt + "</AltId><EndpointId>" +
         endpoint + "</EndpointId><ParticipantUri>" + uri + "</ParticipantUri>" + extra +
         "<ClientType>Guest</ClientType><Clearance>Owner</Clearance><Job>None</Job><VideoBlocked>false"
         "</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants>";
}
std::string PartTable(const std::string& items) {
  return "<ParticipantTable><Full>false</Full><Updates>" + items + "</Updates></ParticipantTable>";
}

TEST_F(ConfDataStore, ParticipantsAreUniqueByAltIdEndpointAndDirectUri) {
  // The result item carries the stored UserId, empty when the item had none.
  EXPECT_EQ(Apply(PartTable(Part("Add", "a", "e1", "u1"))),
            PartTable(Part("Add", "a", "e1", "u1", "<UserId></UserId>")));
  EXPECT_EQ(Apply(PartTable(Part("Add", "b", "e1", "u2"))), "");  // EndpointId of a
  EXPECT_EQ(Apply(PartTable(Part("Add", "b", "e2", "u1"))), "");  // ParticipantUri of a
  // An Add with a known AltId replaces the participant, even with a new endpoint and URI. The
  // result has just the Add, with no Remove for the old entry.
  EXPECT_EQ(Apply(PartTable(Part("Add", "a", "e3", "u3", "<UserId>me</UserId>"))),
            PartTable(Part("Add", "a", "e3", "u3", "<UserId>me</UserId>")));  // replaces a
  EXPECT_EQ(store_.participants.altIdMap.size, 1u);
  // Still 1 because the replacement took e1 out of this map as well; a leftover entry would go on
  // blocking e1 for others.
  EXPECT_EQ(store_.participants.endpointIdMap.size, 1u);
  const std::string change = "<Participants><InfoType>Change</InfoType><AltId>a</AltId><VideoBlocked>true"
                             "</VideoBlocked></Participants>";
  EXPECT_EQ(Apply(PartTable(change)), PartTable(change));
  // With one entry in the map, the first is the participant a.
  auto* p = static_cast<JexCsConfDataParticipant*>(JexUnorderedMapStringBegin(&store_.participants.altIdMap)->value);
  EXPECT_TRUE(p->VideoBlocked);
  // The Change carried only VideoBlocked, so members it doesn't name keep the values from the Add.
  EXPECT_EQ(p->Clearance, JEX_CSCONFDATA_CLEARANCE_OWNER);

  // Indirect participants (applied with a focusId) may share a ParticipantUri.
  JexString focus;
  JexStringConstructCStr(&focus, "f", JexMemoryGetAllocator());
  std::string doc = "<ConfDataMessage xmlns=\"" NS "\"><Version>1</Version><MessageId>1</MessageId>"
                    "<MessageType>Notify</MessageType>" +
                    PartTable(Part("Add", "x", "ex", "shared") + Part("Add", "y", "ey", "shared")) +
                    "</ConfDataMessage>";
  JexCsConfDataMessage* m = JexCsConfDataMessageCreateFromXml(doc.data(), doc.size());
  JexCsConfDataMessage result;
  JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify);
  bool changed = false;
  EXPECT_TRUE(JexCsConfDataRecvdNotify(&store_, m, &focus, nullptr, &result, &changed));
  EXPECT_TRUE(changed);
  // The direct participant a plus x and y. A focus exempts x and y from the rule that refused b
  // for its ParticipantUri above.
  EXPECT_EQ(store_.participants.altIdMap.size, 3u);
  // A direct-only removal refuses an indirect participant.
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, JexMemoryGetAllocator());
  JexString x;
  JexStringConstructCStr(&x, "x", JexMemoryGetAllocator());
  // Without a focus the participant x counts as not found, so the call returns false and puts
  // nothing on the list.
  EXPECT_FALSE(JexCsConfDataParticipantDataRemoveWithResultList(&store_.participants, &x, nullptr, true, &list));
  // With the focus that x was applied under, the same call succeeds, though the direct-only flag
  // is still set.
  EXPECT_TRUE(JexCsConfDataParticipantDataRemoveWithResultList(&store_.participants, &x, &focus, true, &list));
  // One item from the two calls: the refused removal left none behind.
  EXPECT_EQ(JexVectorGetSize(&list), 1u);
  JexStringDestruct(&x);
  JexVectorSharedVoidPtrDestruct(&list);
  JexXsdHandleDelete(m);
  JexSharedVoidPtrRelease(&result);
  JexStringDestruct(&focus);
}

// One message may change several tables, and the result lists them as cameras, recorders,
// participants. The AltId a appears in all three without a clash, since each table has its own
// keys.
TEST_F(ConfDataStore, TablesAreReportedInTheirOrder) {
  EXPECT_EQ(Apply(CamTable(false, Cam("Add", "a", "1")) + RecTable(false, Rec("Add", "a", "1", "Error")) +
                  PartTable(Part("Add", "a", "e1", "u1"))),
            CamTable(false, Added("a", "1")) + RecTable(false, Rec("Add", "a", "1", "Error")) +
                PartTable(Part("Add", "a", "e1", "u1", "<UserId></UserId>")));
}

TEST_F(ConfDataStore, ConstructionUndoesWhatItBuiltWhenAnAllocationFails) {
  // The helper calls this with an allocator that fails at differing points, and the return value
  // tells it whether the construction went through.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexCsConfDataSetAllocator_(a);
    JexCsConfData store;
    bool made = JexCsConfDataConstruct(&store) != nullptr;
    // Restored before the destruct, so a store that was made has to give its memory back through
    // the allocator it was built with, not the one now in force.
    JexCsConfDataSetAllocator_(nullptr);
    // A store that failed to construct is not destructed; whatever it had allocated must already
    // have been released by the constructor function.
    if (made) JexCsConfDataDestruct(&store);
    return made;
  });
}

TEST(ConfDataSmall, VersionStatusAndWords) {
  // Reading stops at the first part without a number, and the parts not reached become 0: 2..3
  // gives 2, 0, 0, 0 and never gets to the 3. Parts after the fourth are ignored. Only a missing
  // first part makes the call fail.
  struct V {
    const char* text;
    bool ok;
    unsigned n[4];
  } versions[] = {{"1.0.1.0", true, {1, 0, 1, 0}}, {"1.6.2", true, {1, 6, 2, 0}}, {"7", true, {7, 0, 0, 0}},
                  {"", false, {0, 0, 0, 0}},       {".1", false, {0, 0, 0, 0}},  {"2..3", true, {2, 0, 0, 0}},
                  {"1.2.3.4.5", true, {1, 2, 3, 4}}, {"3.x1", true, {3, 0, 0, 0}}};
  for (const V& v : versions) {
    JexString t;
    JexStringConstructCStr(&t, v.text, JexMemoryGetAllocator());
    // Filled with 9 to show that all four outputs are written, also on failure, where zeros are
    // expected.
    unsigned n[4] = {9, 9, 9, 9};
    EXPECT_EQ(JexCsConfDataParseVersion(&t, &n[0], &n[1], &n[2], &n[3]), v.ok) << v.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(n[i], v.n[i]) << v.text << " part " << i;
    JexStringDestruct(&t);
  }
  EXPECT_FALSE(JexCsConfDataParseVersion(nullptr, nullptr, nullptr, nullptr, nullptr));

  // The comparison respects case: Ready is 1, but ready is text that isn't recognized and gives 5.
  // An empty status is 0, apart from the unrecognized.
  const struct {
    const char* text;
    int status;
  } statuses[] = {{"Ready", 1}, {"ready", 5}, {"", 0}, {"Error", 4}};
  for (const auto& s : statuses) {
    JexString t;
    JexStringConstructCStr(&t, s.text, JexMemoryGetAllocator());
    EXPECT_EQ(JexCsConfDataCameraStatusFromString(&t), s.status) << s.text;
    JexStringDestruct(&t);
  }
  JexString out;
  // A number without a word of its own still yields a string, so the caller has something to
  // destruct in this case too.
  ASSERT_NE(JexCsConfDataCameraStatusConstructString(&out, 7, JexMemoryGetAllocator()), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&out), "Unknown");
  JexStringDestruct(&out);
  // The string was destructed just before, so the same variable can be constructed anew. Status 0
  // gives an empty string, which the appends below start from.
  ASSERT_NE(JexCsConfDataCameraStatusConstructString(&out, 0, JexMemoryGetAllocator()), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&out), "");
  // No space goes in front of the first word, only between it and the next.
  EXPECT_TRUE(JexCsConfDataAppendWord(&out, "Camera"));
  EXPECT_TRUE(JexCsConfDataAppendWord(&out, "Visca"));
  EXPECT_STREQ(JexStringGetCStr(&out), "Camera Visca");
  JexStringDestruct(&out);
}

// The Add's result item: the update item itself when it already reads as
// the item the store would build, a new one otherwise; either way equal to
// the built one, and a change to the result leaves the update as it was.
TEST_F(ConfDataStore, AddResultSharesOnlyItemsThatReadAsBuilt) {
  // The same for all cases, so that each unshared one departs from the built form in a single
  // point: a spelling, a missing member, an empty member or an additional element.
  const std::string tail =
      "<Clearance>None</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked>"
      "<AudioBlocked>true</AudioBlocked><ShareBlocked>false</ShareBlocked>";
  const struct {
    const char* name;
    std::string item;
    bool shared;
  } cases[] = {
      {"every member as built", "<EndpointId>e</EndpointId><ParticipantUri>u</ParticipantUri><UserId>id</UserId>"
                                "<ClientType>Guest</ClientType>" + tail, true},
      {"client type spelt otherwise", "<EndpointId>e</EndpointId><ParticipantUri>u</ParticipantUri><UserId>id"
                                      "</UserId><ClientType>guest</ClientType>" + tail, false},
      {"no user id", "<EndpointId>e</EndpointId><ParticipantUri>u</ParticipantUri><ClientType>Guest</ClientType>" +
                         tail, false},
      {"empty endpoint id", "<EndpointId></EndpointId><ParticipantUri>u</ParticipantUri><UserId>id</UserId>"
                            "<ClientType>Guest</ClientType>" + tail, false},
      {"an element of another namespace", "<EndpointId>e</EndpointId><ParticipantUri>u</ParticipantUri><UserId>id"
                                          "</UserId><ClientType>Guest</ClientType>" + tail +
                                          "<x:extra xmlns:x=\"urn:other\">1</x:extra>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases all add AltId a; clearing lets each Add meet an empty store instead of replacing
    // the participant of the case before.
    JexCsConfDataClear(&store_);
    std::string doc = "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0.1.0</Version><MessageId>1</MessageId>"
                      "<MessageType>Notify</MessageType><ParticipantTable><Full>false</Full><Updates><Participants>"
                      "<InfoType>Add</InfoType><AltId>a</AltId>" + c.item +
                      "</Participants></Updates></ParticipantTable></ConfDataMessage>";
    JexCsConfDataMessage* m = JexCsConfDataMessageCreateFromXml(doc.data(), doc.size());
    ASSERT_NE(m, nullptr);
    // Points into the message, which therefore has to live until the end of the round, when the
    // update is read again.
    const JexVector<JexSharedPtr>* updates = nullptr;
    ASSERT_TRUE(JexCsConfDataMessageGetParticipantTable(m, &updates));
    ASSERT_EQ(JexVectorGetSize(updates), 1u);
    JexCsConfDataMessage result;
    ASSERT_NE(JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify), nullptr);
    bool changed = false;
    EXPECT_TRUE(JexCsConfDataRecvdNotify(&store_, m, nullptr, nullptr, &result, &changed));
    const JexVector<JexSharedPtr>* items = nullptr;
    ASSERT_TRUE(JexCsConfDataMessageGetParticipantTable(&result, &items));
    ASSERT_EQ(JexVectorGetSize(items), 1u);
    // Compares the objects, not their content: true means that the result refers to the update's
    // own item.
    EXPECT_EQ(items->begin[0].object == updates->begin[0].object, c.shared);

    // The item the store builds from what it read.
    JexCsConfDataParserItemType type;
    const JexString *altId, *endpointId, *userId, *uri;
    const JexCsConfDataClientType* clientType;
    const JexCsConfDataClearance* clearance;
    const JexCsConfDataJob* job;
    const bool *video, *audio, *share;
    ASSERT_TRUE(JexCsConfDataMessageParticipantListGetInfo(updates, 0, &type, &altId, &endpointId, &userId,
                                                           &clientType, &clearance, &job, &video, &audio, &share,
                                                           &uri));
    // Stands in for a UserId that the update lacks, because the store writes an empty element in
    // that case.
    JexString noUser;
    JexStringConstructDefault(&noUser, JexAllocatorGetDefault());
    JexVector<JexSharedPtr> built;
    JexVectorSharedVoidPtrConstructDefault(&built, JexAllocatorGetDefault());
    ASSERT_TRUE(JexCsConfDataMessageParticipantListAdd(&built, 0, altId, endpointId,
                                                       userId != nullptr ? userId : &noUser, clientType, clearance,
                                                       job, video, audio, share, uri));
    // Writes a single item as XML, so that two items can be compared by what a receiver would
    // read.
    auto text = [](const JexSharedPtr* item) {
      JexString out;
      JexStringConstructDefault(&out, JexAllocatorGetDefault());
      EXPECT_TRUE(JexCsConfDataParserParticipantTypeWrite(item, "Participants", "", NS, NS, 0, &out));
      std::string s = JexStringGetCStr(&out);
      JexStringDestruct(&out);
      return s;
    };
    // Must hold for shared and unshared items alike; sharing may save building an item but never
    // show in the text.
    EXPECT_EQ(text(&items->begin[0]), text(&built.begin[0]));

    // A change to the result item is its own.
    JexSharedPtr item;
    // The copy is a second reference to the same object, so for a shared case it now stands for
    // the update's item too. Setting a member through it must make a separate object first.
    JexSharedVoidPtrConstructCopy(&item, &items->begin[0]);
    JexString other;
    JexStringWrapCStrLen(&other, "changed", 7, JexAllocatorGetDefault());
    EXPECT_NE(JexCsConfDataParserParticipantTypeSetEndpointId(&item, other), nullptr);
    const JexString* before = nullptr;
    // Reads the update afresh into before, since the pointers fetched earlier wouldn't prove what
    // the item holds after the change.
    ASSERT_TRUE(JexCsConfDataMessageParticipantListGetInfo(updates, 0, &type, &altId, &before, &userId,
                                                           &clientType, &clearance, &job, &video, &audio, &share,
                                                           &uri));
    // Only a shared item could have been altered through the result. The check is also limited to
    // it because one of the other cases has an empty EndpointId, not e.
    if (c.shared) {
      EXPECT_STREQ(JexStringGetCStr(before), "e");
    }
    JexSharedVoidPtrDestruct(&item);
    JexVectorSharedVoidPtrDestruct(&built);
    JexStringDestruct(&noUser);
    JexSharedVoidPtrRelease(&result);
    JexXsdHandleDelete(m);
  }
}

}  // namespace
