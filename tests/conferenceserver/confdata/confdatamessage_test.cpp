/*
 * Checks the layer on top of the parser, which builds ConfData messages from lists of items and
 * reads them back. A test fills a list with the ListAdd functions, adds it to a message as a
 * table, encodes the message and compares the XML; for the way back it creates a message from XML
 * and reads items with the GetInfo functions. Other tests cover erasing from a list and adding
 * tables while allocations fail. The fixture initializes the module once and gives each test a
 * fresh empty list.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

#define NS "http://xml.zelkaclient.invalid/JexCsConfDataParser.xsd"
const std::string kSchema = std::string(JEX_TEST_GENERATED_DIR) + "/jex/conferenceserver/confdata/jexcsconfdataparser.xsd";

// The module is set up once for the suite, while items_ is constructed and destructed around each
// test, so no items carry over.
class ConfDataMessage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsConfDataInitialize()); }
  static void TearDownTestSuite() { JexCsConfDataUninitialize(); }
  void SetUp() override { JexVectorSharedVoidPtrConstructDefault(&items_, JexAllocatorGetDefault()); }
  void TearDown() override { JexVectorSharedVoidPtrDestruct(&items_); }
  JexVector<JexSharedPtr> items_;
};

// Lets a call pass a JexString pointer made from a literal, as in &Str("a"). The temporary lives
// until the end of the full expression, so the pointer must not be kept after the call.
struct Str {
  explicit Str(const char* s) { JexStringConstructCStr(&s_, s, JexAllocatorGetDefault()); }
  ~Str() { JexStringDestruct(&s_); }
  // The built-in operator cannot take the address of a temporary; this overload can be called on
  // one and yields the inner string.
  const JexString* operator&() const { return &s_; }
  JexString s_;
};

std::string Encode(const JexCsConfDataMessage* m) {
  JexString out;
  // On failure the output string is left alone, neither read nor destructed. The marker text makes
  // the comparison in the calling test fail with a readable message.
  if (JexCsConfDataMessageEncodeToXml(&out, m) == nullptr) return "<encode failed>";
  std::string s(JexStringGetCStr(&out), JexStringGetLength(&out));
  JexStringDestruct(&out);
  return s;
}

// Cuts out the tables, which stand between the message type and the end of the root. 14 is the
// length of "</MessageType>". A text without that tag, such as the marker from Encode, is returned
// whole so that the failure shows it.
std::string Body(const std::string& doc) {
  size_t start = doc.find("</MessageType>");
  size_t end = doc.rfind("</ConfDataMessage>");
  return start == std::string::npos ? doc : doc.substr(start + 14, end - start - 14);
}

TEST_F(ConfDataMessage, ConstructWritesVersionIdAndTypeOnly) {
  JexCsConfDataMessage m;
  ASSERT_NE(JexCsConfDataMessageConstruct(&m, 5, JEX_CSCONFDATAPARSERMESSAGETYPES_Pub), nullptr);
  EXPECT_EQ(Encode(&m), "<ConfDataMessage xmlns=\"" NS "\"><Version>1.0.1.0</Version><MessageId>5</MessageId>"
                        "<MessageType>Pub</MessageType></ConfDataMessage>");
  EXPECT_EQ(JexCsConfDataMessageGetMessageType(&m), JEX_CSCONFDATAPARSERMESSAGETYPES_Pub);
  // A null message has the type Other, and a null text or a length of zero gives no message.
  EXPECT_EQ(JexCsConfDataMessageGetMessageType(nullptr), JEX_CSCONFDATAPARSERMESSAGETYPES_Other);
  EXPECT_EQ(JexCsConfDataMessageCreateFromXml(nullptr, 3), nullptr);
  EXPECT_EQ(JexCsConfDataMessageCreateFromXml("<a/>", 0), nullptr);
  JexSharedVoidPtrRelease(&m);
}

TEST_F(ConfDataMessage, OneTableOfEachKindAndItsFullFlag) {
  JexCsConfDataMessage m;
  ASSERT_NE(JexCsConfDataMessageConstruct(&m, 1, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify), nullptr);
  bool full = false;
  EXPECT_FALSE(JexCsConfDataMessageHasCameraTable(&m, &full));
  // The table is added while items_ is still empty. The camera added to items_ afterwards must not
  // show up in the message, which is why the size read back below is 0: the table keeps its own
  // list.
  ASSERT_TRUE(JexCsConfDataMessageAddCameraTable(&m, true, &items_));
  ASSERT_TRUE(JexCsConfDataMessageCameraListAdd(&items_, 0, &Str("a"), &Str("c"), nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr));
  // A second camera table is refused and the first stays as it was, so Full still reads true
  // below. A recorder table is another kind and is accepted.
  EXPECT_FALSE(JexCsConfDataMessageAddCameraTable(&m, false, &items_));
  EXPECT_TRUE(JexCsConfDataMessageAddRecorderTable(&m, false, &items_ /* any list of items */));
  EXPECT_TRUE(JexCsConfDataMessageHasCameraTable(&m, &full));
  EXPECT_TRUE(full);
  EXPECT_TRUE(JexCsConfDataMessageHasRecorderTable(&m, &full));
  EXPECT_FALSE(full);
  const JexVector<JexSharedPtr>* list = nullptr;
  ASSERT_TRUE(JexCsConfDataMessageGetCameraTable(&m, &list));
  EXPECT_EQ(JexCsConfDataMessageListGetSize(list), 0u);
  // No router table was added, so the getter reports false.
  EXPECT_FALSE(JexCsConfDataMessageGetRouterTable(&m, &list));
  // 51 characters reach just past "</Updates></", enough to show an empty Updates element.
  EXPECT_EQ(Body(Encode(&m)).substr(0, 51), "<CameraTable><Full>true</Full><Updates></Updates></");
  JexSharedVoidPtrRelease(&m);
}

TEST_F(ConfDataMessage, ItemsWriteTheirMembersAndReadBack) {
  // Empty and null are told apart only for some members. An empty CameraName is written as an
  // empty element, while an empty EndpointId or ParticipantUri is left out just like a null one.
  Str empty("");
  // A value outside the enumeration: it is written as "Unknown" and reads back as
  // JEX_CSCONFDATA_CLIENTTYPE_NONE.
  JexCsConfDataClientType nine = (JexCsConfDataClientType)9;
  JexCsConfDataClearance owner = JEX_CSCONFDATA_CLEARANCE_OWNER;
  bool yes = true;
  JexCsConfDataParserOnJoinType cleared = 1;
  ASSERT_TRUE(JexCsConfDataMessageCameraListAdd(&items_, 0, &Str("a"), &Str("c"), &empty, nullptr, nullptr,
                                                nullptr, nullptr, &empty, nullptr));
  JexVector<JexSharedPtr> participants, routers;
  JexVectorSharedVoidPtrConstructDefault(&participants, JexAllocatorGetDefault());
  JexVectorSharedVoidPtrConstructDefault(&routers, JexAllocatorGetDefault());
  ASSERT_TRUE(JexCsConfDataMessageParticipantListAdd(&participants, 0, &Str("p"), &empty, nullptr, &nine, &owner,
                                                     nullptr, &yes, nullptr, nullptr, nullptr));
  // The item type 2 is written as Change, where 0 gives Add. The indication has no age pointer
  // next to it, so its Age is written as 0.
  ASSERT_TRUE(JexCsConfDataMessageRouterListAdd(&routers, 2, &Str("r"), nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, &cleared, nullptr));
  JexCsConfDataMessage m;
  ASSERT_NE(JexCsConfDataMessageConstruct(&m, 1, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify), nullptr);
  ASSERT_TRUE(JexCsConfDataMessageAddCameraTable(&m, false, &items_));
  ASSERT_TRUE(JexCsConfDataMessageAddParticipantTable(&m, false, &participants));
  ASSERT_TRUE(JexCsConfDataMessageAddRouterTable(&m, false, &routers));
  // The lists go away before the message is encoded, so the tables must hold what they need
  // themselves.
  JexVectorSharedVoidPtrDestruct(&participants);
  JexVectorSharedVoidPtrDestruct(&routers);
  std::string doc = Encode(&m);
  EXPECT_EQ(Body(doc),
            "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>a</AltId>"
            "<CameraId>c</CameraId><CameraName></CameraName></Cameras></Updates></CameraTable>"
            "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType>"
            "<AltId>p</AltId><ClientType>Unknown</ClientType><Clearance>Owner</Clearance>"
            "<VideoBlocked>true</VideoBlocked></Participants></Updates></ParticipantTable>"
            "<RouterTable><Full>false</Full><Updates><Routers><InfoType>Change</InfoType><RouterId>r</RouterId>"
            "<AudioOffOnJoin><Indication>Cleared</Indication><Age>0</Age></AudioOffOnJoin></Routers></Updates>"
            "</RouterTable>");
  JexTestTempFolder temp;
  jextest::Xmllint(temp, doc, kSchema.c_str());
  JexSharedVoidPtrRelease(&m);

  // What a receiver reads of it, the Clearance text in another case too.
  doc.replace(doc.find("Owner"), 5, "owner");
  JexCsConfDataMessage* got = JexCsConfDataMessageCreateFromXml(doc.data(), doc.size());
  ASSERT_NE(got, nullptr);
  const JexVector<JexSharedPtr>* list = nullptr;
  ASSERT_TRUE(JexCsConfDataMessageGetParticipantTable(got, &list));
  JexCsConfDataParserItemType type;
  const JexString *altId, *endpointId, *uri;
  // Optional members come back as pointers, null when the element is absent. That separates a flag
  // that was not sent, as audio here, from one sent as false.
  const JexCsConfDataClientType* clientType;
  const JexCsConfDataClearance* clearance;
  const JexCsConfDataJob* job;
  const bool *video, *audio;
  ASSERT_TRUE(JexCsConfDataMessageParticipantListGetInfo(list, 0, &type, &altId, &endpointId, nullptr, &clientType,
                                                         &clearance, &job, &video, &audio, nullptr, &uri));
  EXPECT_EQ(endpointId, nullptr);
  ASSERT_NE(clientType, nullptr);
  EXPECT_EQ(*clientType, JEX_CSCONFDATA_CLIENTTYPE_NONE);
  EXPECT_EQ(*clearance, JEX_CSCONFDATA_CLEARANCE_NONE);
  EXPECT_EQ(job, nullptr);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(*video);
  EXPECT_EQ(audio, nullptr);
  // The list has one participant, so index 1 is past the end and the call reports false.
  EXPECT_FALSE(JexCsConfDataMessageParticipantListGetInfo(list, 1, &type, &altId, nullptr, nullptr, &clientType,
                                                          &clearance, &job, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(JexCsConfDataMessageGetRouterTable(got, &list));
  const JexCsConfDataParserOnJoinType *vb, *ao;
  // Both ages start at 7 so that the zeros checked below prove the call wrote them. That includes
  // vbAge, whose element is absent and whose indication comes back null.
  int64_t vbAge = 7, aoAge = 7;
  const JexString* routerId;
  ASSERT_TRUE(JexCsConfDataMessageRouterListGetInfo(list, 0, &type, &routerId, &vb, &vbAge, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, &ao, &aoAge));
  EXPECT_EQ(vb, nullptr);
  EXPECT_EQ(vbAge, 0);
  ASSERT_NE(ao, nullptr);
  EXPECT_EQ(*ao, 1u);
  EXPECT_EQ(aoAge, 0);
  // A message created from XML is deleted through its handle, unlike the ones on the stack, which
  // are released. The pointers read above are not used after this.
  JexXsdHandleDelete(got);

  EXPECT_STREQ(JexCsConfDataClearanceGetName(owner), "Owner");
  // 2 is not a job with a name, and the lookup answers "Unknown" instead of null.
  EXPECT_STREQ(JexCsConfDataJobGetName((JexCsConfDataJob)2), "Unknown");
  EXPECT_STREQ(JexCsConfDataClientTypeGetName(JEX_CSCONFDATA_CLIENTTYPE_CONTROL), "Control");
}

// Three cameras with the ids 0, 1 and 2. Erasing index 3 is refused, as it equals the size;
// erasing index 0 leaves the ids 1 and 2 at the indexes 0 and 1, hence i + 1 in the comparison.
TEST_F(ConfDataMessage, EraseMovesTheFollowingItemsDown) {
  for (const char* id : {"0", "1", "2"}) {
    ASSERT_TRUE(JexCsConfDataMessageCameraListAdd(&items_, 0, &Str("a"), &Str(id), nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
  }
  EXPECT_FALSE(JexCsConfDataMessageListErase(&items_, 3));
  EXPECT_TRUE(JexCsConfDataMessageListErase(&items_, 0));
  ASSERT_EQ(JexCsConfDataMessageListGetSize(&items_), 2u);
  for (JexSizeT i = 0; i < 2; ++i) {
    JexCsConfDataParserItemType type;
    const JexString *altId, *cameraId;
    ASSERT_TRUE(JexCsConfDataMessageCameraListGetInfo(&items_, i, &type, &altId, &cameraId, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(JexStringGetCStr(cameraId)), std::to_string(i + 1));
  }
  EXPECT_EQ(JexCsConfDataMessageListGetSize(nullptr), 0u);
}

TEST_F(ConfDataMessage, AFailedTableAddLeavesTheMessageAsItWas) {
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    // Sends the module's allocations to the failing allocator for this round. items_ was
    // constructed with the default one and is not affected.
    JexCsConfDataSetAllocator_(a);
    JexCsConfDataMessage m;
    bool ok = JexCsConfDataMessageConstruct(&m, 1, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify) != nullptr;
    if (ok) {
      ok = JexCsConfDataMessageAddCameraTable(&m, true, &items_);
      // The table must be there exactly when the add reported success, so a failure halfway may
      // not leave a partial table in the message.
      EXPECT_EQ(JexCsConfDataMessageHasCameraTable(&m, nullptr), ok);
      JexString out;
      // The output exists only after a successful encode and is destructed only then. A failed
      // encode makes the round count as failed, since ok is what the callback returns.
      if (ok && JexCsConfDataMessageEncodeToXml(&out, &m) != nullptr) {
        JexStringDestruct(&out);
      } else {
        ok = false;
      }
      // Released only if the construction succeeded, and while the failing allocator is still the
      // module's current one.
      JexSharedVoidPtrRelease(&m);
    }
    // Taken back before the callback returns, so later tests and the teardown do not allocate
    // through an allocator that belongs to this round.
    JexCsConfDataSetAllocator_(nullptr);
    return ok;
  });
}

}  // namespace
