/*
 * Drives a conference client through its C functions, with a recorder standing in as its owner.
 * The callbacks write what the client sends into Owner::sent and what it reports into
 * Owner::events, as short strings that the cases compare whole. Received documents enter through
 * Receive, built by Notify or ConfMsg. JexCsConfClientInitialize comes before the first client is
 * constructed and its counterpart after the last is destructed: the fixture does this once for its
 * suite, the construction case does it for itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/os/jexmemory.h"

namespace {

// Macros rather than constants, because the namespaces are joined with neighbouring string
// literals in the documents below.
#define DATA_NS "http://xml.zelkaclient.invalid/JexCsConfDataParser.xsd"
#define MSG_NS "http://xml.zelkaclient.invalid/JexCsConfMsgParser.xsd"

// One call of sendGenericData, copied into strings so that a case can compare it after the call
// has returned.
struct Sent {
  std::string destination;  // "(null)" for none
  std::string messageId;
  std::string document;
};

// The owner: records what the client sends and every event it reports.
struct Owner {
  std::vector<Sent> sent;
  std::vector<std::string> events;
  // What the send callback answers. With false the message is still recorded in sent, but the
  // client is told that it did not go out.
  bool sendResult = true;
};

// The callbacks are lambdas without captures, as plain function pointers require, so userData is
// their only way to the Owner.
Owner* O(void* userData) { return static_cast<Owner*>(userData); }
// Building a std::string from a null pointer is undefined, so null gets a text of its own. It also
// keeps a missing sender apart from an empty one in the expected events.
std::string S(const char* s) { return s == nullptr ? "(null)" : s; }
std::string S(const JexString* s) { return s == nullptr ? "(null)" : JexStringGetCStr(s); }
// One place per axis, in the order pan, tilt, zoom, focus: "-" for a null pointer, else the
// number. The two must differ because 0 is a real direction: a tilt of 0 alone gives "-0--", a
// zoom of 1 alone "--1-".
std::string Dirs(const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom, const uint32_t* focus) {
  std::string s;
  for (const uint32_t* d : {pan, tilt, zoom, focus}) s += d == nullptr ? "-" : std::to_string(*d);
  return s;
}

// The table starts zeroed, so a callback that is not set here stays null.
JexCsConfClientCallbacks Callbacks() {
  JexCsConfClientCallbacks cb = {};
  // Only the destination may be null here; id and document go straight into strings and must not
  // be.
  cb.sendGenericData = [](JexCsConfClient*, void* u, const char* destination, const char* id, const char* doc) {
    O(u)->sent.push_back({S(destination), id, doc});
    return O(u)->sendResult;
  };
  // Records sender and id but not the payload. The id is kept as it came, so a trailing blank
  // shows in the event.
  cb.genericDataReceived = [](JexCsConfClient*, void* u, const char* sender, const char* id, const char*, void*, void*) {
    O(u)->events.push_back("generic " + S(sender) + " " + id);
  };
  // The four list callbacks record the full flag as 0 or 1, then the number of items handed over:
  // "cameras 0 1" is a partial update with one camera.
  cb.cameraListChanged = [](JexCsConfClient*, void* u, bool full, const JexVector<JexSharedPtr>* items) {
    O(u)->events.push_back("cameras " + std::to_string(full) + " " + std::to_string(JexVectorGetSize(items)));
  };
  cb.recorderListChanged = [](JexCsConfClient*, void* u, bool full, const JexVector<JexSharedPtr>* items) {
    O(u)->events.push_back("recorders " + std::to_string(full) + " " + std::to_string(JexVectorGetSize(items)));
  };
  cb.routerListChanged = [](JexCsConfClient*, void* u, bool full, const JexVector<JexSharedPtr>* items) {
    O(u)->events.push_back("routers " + std::to_string(full) + " " + std::to_string(JexVectorGetSize(items)));
  };
  cb.participantListChanged = [](JexCsConfClient*, void* u, bool full, const JexVector<JexSharedPtr>* items) {
    O(u)->events.push_back("participants " + std::to_string(full) + " " + std::to_string(JexVectorGetSize(items)));
  };
  // Gives, for example, "start bob c -0-- 10": sender, camera, the four axes and the timeout.
  cb.cameraDefaultControlStart = [](JexCsConfClient*, void* u, const char* sender, const JexString* camera,
                                    const uint32_t* p, const uint32_t* t, const uint32_t* z, const uint32_t* f,
                                    uint32_t timeout) {
    O(u)->events.push_back("start " + S(sender) + " " + S(camera) + " " + Dirs(p, t, z, f) + " " +
                           std::to_string(timeout));
  };
  cb.cameraDefaultControlStop = [](JexCsConfClient*, void* u, const char* sender, const JexString* camera) {
    O(u)->events.push_back("stop " + S(sender) + " " + S(camera));
  };
  // The 2 in the event's name shows which callback fired; the dispatch case expects it for
  // versions 2.0.0 and 9, and no event for 1.0.2.
  cb.camera2DefaultControlNudge = [](JexCsConfClient*, void* u, const char* sender, const JexString* camera,
                                     const uint32_t* p, const uint32_t* t, const uint32_t* z, const uint32_t* f) {
    O(u)->events.push_back("nudge2 " + S(sender) + " " + S(camera) + " " + Dirs(p, t, z, f));
  };
  cb.cameraActivatePreset = [](JexCsConfClient*, void* u, const char* sender, const JexString* camera, uint32_t i) {
    O(u)->events.push_back("preset " + S(sender) + " " + S(camera) + " " + std::to_string(i));
  };
  // Records the length of the decoded bytes, not of the text: the message "8101" is four hex
  // digits and counts as 2.
  cb.cameraViscaControlCommand = [](JexCsConfClient*, void* u, const char* sender, const JexString* camera,
                                    const JexDataBuffer* bytes) {
    O(u)->events.push_back("visca " + S(sender) + " " + S(camera) + " " + std::to_string(bytes->length));
  };
  cb.textMessageRecvd = [](JexCsConfClient*, void* u, const char* sender, const JexString* text, bool broadcast) {
    O(u)->events.push_back("text " + S(sender) + " " + S(text) + " " + std::to_string(broadcast));
  };
  cb.mediaOffRecvd = [](JexCsConfClient*, void* u, const char* sender, uint32_t stream, bool off) {
    O(u)->events.push_back("mediaoff " + S(sender) + " " + std::to_string(stream) + " " + std::to_string(off));
  };
  return cb;
}

// Gives each case a fresh client and a fresh Owner, so message numbers and recorded events start
// anew.
class ConfClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsConfClientInitialize()); }
  static void TearDownTestSuite() { JexCsConfClientUninitialize(); }
  void SetUp() override {
    JexString id;
    // The publish case finds both parts of this id again: "alice" as AltId and the whole string as
    // ParticipantUri.
    JexStringConstructCStr(&id, "scip://conference.example/alice@example.com", JexMemoryGetAllocator());
    JexCsConfClientCallbacks cb = Callbacks();
    ASSERT_NE(JexCsConfClientConstruct(&client_, &id, &cb, &owner_), nullptr);
    JexStringDestruct(&id);
  }
  void TearDown() override { JexCsConfClientDestruct(&client_); }
  // Plays the transport delivering a message. A null sender stands for the server, a name for
  // another participant.
  void Receive(const char* sender, const char* id, const std::string& payload) {
    JexCsConfClientGenericDataReceived(&client_, nullptr, sender, id, payload.c_str(), nullptr);
  }
  JexCsConfClient client_;
  Owner owner_;
};

// Wraps one or more tables, simply joined in one string, in the envelope of a server notification.
std::string Notify(const std::string& tables) {
  return "<ConfDataMessage xmlns=\"" DATA_NS "\"><Version>1.0.1.0</Version><MessageId>3</MessageId>"
         "<MessageType>Notify</MessageType>" + tables + "</ConfDataMessage>";
}
// The version is a parameter because the client's choice of callback depends on it.
std::string ConfMsg(const char* version, const std::string& body) {
  return std::string("<ConfMsgMessage xmlns=\"" MSG_NS "\"><Version>") + version +
         "</Version><MessageId>1</MessageId>" + body + "</ConfMsgMessage>";
}
// An addition to the list, not a full one. Its control words come back as the flags 0x5 and its
// status Ready as 1 in the notification case.
const char kCamera[] =
    "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>1"
    "</CameraId><CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>Camera PanTiltNudge</CameraControl>"
    "<CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>bob-uri</ParticipantUri>"
    "</Cameras></Updates></CameraTable>";
// The status Recording is what turns the recording state true in the notification case.
const char kRecorder[] =
    "<RecorderTable><Full>true</Full><Updates><Recorders><InfoType>Add</InfoType><AltId>r</AltId><RecorderId>1"
    "</RecorderId><RecorderName>n</RecorderName><RecorderType>t</RecorderType><RecorderControl>c</RecorderControl>"
    "<RecorderSource>s</RecorderSource><RecorderStatus>Recording</RecorderStatus><ParticipantUri>u</ParticipantUri>"
    "</Recorders></Updates></RecorderTable>";
const char kParticipant[] =
    "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType><AltId>bob</AltId>"
    "<EndpointId>e</EndpointId><ParticipantUri>bob-uri</ParticipantUri><ClientType>Guest</ClientType>"
    "<Clearance>None</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
    "<ShareBlocked>false</ShareBlocked></Participants></Updates></ParticipantTable>";

TEST(ConfClientConstruct, AltIdComesFromTheScipUserPart) {
  ASSERT_TRUE(JexCsConfClientInitialize());
  const struct {
    const char* id;
    const char* altId;  // null: construction fails
  } cases[] = {{"scip://conference.example/alice@example.com", "alice"},
               {"SCIP://host/bob:5060", "bob"},
               {"sip:carol@example.com", "sip:carol@example.com"},
               {"no uri at all", "no uri at all"},
               {"scip://host/@example.com", nullptr},
               {"", nullptr}};
  for (const auto& c : cases) {
    JexString id;
    JexStringConstructCStr(&id, c.id, JexMemoryGetAllocator());
    JexCsConfClientCallbacks cb = Callbacks();
    Owner owner;
    JexCsConfClient client;
    JexCsConfClient* made = JexCsConfClientConstruct(&client, &id, &cb, &owner);
    // Checks both directions: a usable id must construct and an unusable one must not. Only a
    // client that was made is compared and destructed.
    EXPECT_EQ(made != nullptr, c.altId != nullptr) << c.id;
    if (made != nullptr) {
      EXPECT_EQ(S(&client.altId), c.altId) << c.id;
      JexCsConfClientDestruct(&client);
    }
    JexStringDestruct(&id);
  }
  // The id "x" is usable by itself, so the refusal here comes from the empty callback table or the
  // null user data.
  JexCsConfClientCallbacks none = {};
  JexString id;
  JexStringConstructCStr(&id, "x", JexMemoryGetAllocator());
  JexCsConfClient client;
  EXPECT_EQ(JexCsConfClientConstruct(&client, &id, &none, nullptr), nullptr);
  JexStringDestruct(&id);
  JexCsConfClientUninitialize();
}

TEST_F(ConfClient, MessagesAreNumberedPerKindAndANumberIsNeverReused) {
  JexString camera, text;
  JexStringConstructCStr(&camera, "cam", JexMemoryGetAllocator());
  JexStringConstructCStr(&text, "hi", JexMemoryGetAllocator());
  uint32_t left = 0;
  // The timeout of 900 is refused, so nothing is sent, yet the attempt uses up number 0 of the
  // ConfMsg kind.
  EXPECT_FALSE(JexCsConfClientCameraDefaultControlStart(&client_, "bob", &camera, &left, nullptr, nullptr, nullptr, 900));
  EXPECT_TRUE(JexCsConfClientTextMessageSend(&client_, nullptr, &text));
  EXPECT_TRUE(JexCsConfClientTextMessageSend(&client_, "bob", &text));
  EXPECT_TRUE(JexCsConfClientCameraPublish(&client_, true, &camera, &text, &text,
                                           JEX_CSCONFCLIENT_CAMERA | JEX_CSCONFCLIENT_PANTILTNUDGE, &text, 1, nullptr));
  // Four calls but three messages: the two texts and the publication.
  ASSERT_EQ(owner_.sent.size(), 3u);
  EXPECT_EQ(owner_.sent[0].destination, "(null)");
  EXPECT_EQ(owner_.sent[0].messageId, "ConfMsg");
  EXPECT_NE(owner_.sent[0].document.find("<MessageId>1</MessageId>"), std::string::npos);  // 0 went to the refused start
  EXPECT_NE(owner_.sent[0].document.find("<Broadcast>true</Broadcast>"), std::string::npos);
  EXPECT_EQ(owner_.sent[1].destination, "bob");
  // A text for one participant leaves the Broadcast element out altogether instead of writing
  // false.
  EXPECT_EQ(owner_.sent[1].document.find("Broadcast"), std::string::npos);
  EXPECT_EQ(owner_.sent[2].messageId, "ConfData");
  // Compared as a whole, which fixes the order of the elements too. The number is 0 although two
  // texts went before, since ConfData messages have a counter of their own.
  EXPECT_EQ(owner_.sent[2].document,
            "<ConfDataMessage xmlns=\"" DATA_NS "\"><Version>1.0.1.0</Version><MessageId>0</MessageId>"
            "<MessageType>Pub</MessageType><CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType>"
            "<AltId>alice</AltId><CameraId>cam</CameraId><CameraName>hi</CameraName><CameraType>hi</CameraType>"
            "<CameraControl>Camera PanTiltNudge</CameraControl><CameraSource>hi</CameraSource>"
            "<CameraStatus>Ready</CameraStatus><ParticipantUri>scip://conference.example/alice@example.com"
            "</ParticipantUri></Cameras></Updates></CameraTable></ConfDataMessage>");
  // The owner's refusal has to come back to the caller as the result of the send.
  owner_.sendResult = false;
  EXPECT_FALSE(JexCsConfClientTextMessageSend(&client_, "bob", &text));
  JexStringDestruct(&camera);
  JexStringDestruct(&text);
}

TEST_F(ConfClient, NotifiesFromTheServerReachTheOwnerTableByTable) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexCsConfClient"});
  Receive("bob", "ConfData", Notify(kCamera));  // a participant's document: ignored
  EXPECT_TRUE(owner_.events.empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, ""), 0) << log.Dump();
  // One document with three tables must give three callbacks, in the order of the tables.
  Receive(nullptr, "ConfData", Notify(std::string(kCamera) + kRecorder + kParticipant));
  EXPECT_EQ(owner_.events, (std::vector<std::string>{"cameras 0 1", "recorders 1 1", "participants 0 1"}));
  // Both start as the opposite of the expected answer, so a value the call does not write makes
  // the case fail.
  bool recording = false, webcasting = true;
  JexCsConfClientGetRecordingState(&client_, &recording, &webcasting);
  EXPECT_TRUE(recording);
  EXPECT_FALSE(webcasting);
  owner_.events.clear();
  // Nothing changes: no callback.
  Receive(nullptr, "ConfData",
          Notify("<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Remove</InfoType><AltId>x</AltId>"
                 "<CameraId>1</CameraId></Cameras></Updates></CameraTable>"));
  // A document cut off in its first tag must be dropped without an event.
  Receive(nullptr, "ConfData", "<ConfDataMessage");
  EXPECT_TRUE(owner_.events.empty());

  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, JexMemoryGetAllocator());
  // Bob's camera is still there: the removal above named the same CameraId 1 but the AltId "x", so
  // it matched nothing.
  ASSERT_EQ(JexCsConfClientGetCameraList(&client_, &list), 1u);
  JexCsConfDataParserItemType type;
  const JexString *altId, *cameraId, *name, *ctype, *source, *uri;
  const JexVector<JexSharedPtr>* presets;
  bool hasControl, hasStatus;
  JexCsConfClientCameraControl control;
  int status;
  ASSERT_TRUE(JexCsConfClientCameraListGetInfo(&list, 0, &type, &altId, &cameraId, &name, &ctype, &hasControl, &control,
                                               &source, &hasStatus, &status, &uri, &presets));
  EXPECT_TRUE(hasControl);
  // 0x1 for Camera and 0x4 for PanTiltNudge, the two words in kCamera.
  EXPECT_EQ(control, 0x5u);
  EXPECT_EQ(status, 1);
  JexVectorSharedVoidPtrDestruct(&list);
  JexCsConfClientClearConfData(&client_);
  // Clearing the data also ends the recording state. The null shows that a caller may ask for one
  // of the two values alone.
  JexCsConfClientGetRecordingState(&client_, &recording, nullptr);
  EXPECT_FALSE(recording);
}

TEST_F(ConfClient, ConfMsgsAreDispatchedByKindAndGeneration) {
  // The rows come in pairs around a rule: a start needs at least one direction and a timeout
  // within bounds (10 passes, 900 does not), and preset 3 passes where 16 is dropped.
  const struct {
    const char* sender;
    const char* version;
    std::string body;
    const char* event;  // "" for none
  } cases[] = {
      {"bob", "1.0.2", "<Camera><CameraId>c</CameraId><Command>Nudge</Command><Pan>Left</Pan></Camera>", ""},
      {"bob", "2.0.0", "<Camera><CameraId>c</CameraId><Command>Nudge</Command><Pan>Left</Pan></Camera>",
       "nudge2 bob c 0---"},
      {"bob", "9", "<Camera><CameraId>c</CameraId><Command>Nudge</Command><Zoom>Out</Zoom></Camera>", "nudge2 bob c --1-"},
      {"bob", "1.0.2", "<Camera><CameraId>c</CameraId><Command>Start</Command><Timeout>10</Timeout></Camera>", ""},
      {"bob", "1.0.2", "<Camera><CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>900</Timeout></Camera>",
       ""},
      {"bob", "1.0.2", "<Camera><CameraId>c</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>10</Timeout></Camera>",
       "start bob c -0-- 10"},
      {nullptr, "1.0.2", "<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>", "stop (null) c"},
      {"bob", "1.0.2", "<Camera><CameraId>c</CameraId><Command>ActivatePreset</Command><Val>16</Val></Camera>", ""},
      {"bob", "1.0.2", "<Camera><CameraId>c</CameraId><Command>ActivatePreset</Command><Val>3</Val></Camera>",
       "preset bob c 3"},
      {"bob", "1.0.2", "<Visca><CameraId>c</CameraId><MsgType>Command</MsgType><Msg>8101</Msg></Visca>", "visca bob c 2"},
      {"bob", "1.0.2", "<TextMsg><Text>yo</Text><Broadcast>true</Broadcast></TextMsg>", "text bob yo 1"},
      {"bob", "1.0.2", "<MediaOff><Stream>Video</Stream><Off>true</Off></MediaOff>", "mediaoff bob 0 1"},
      {"bob", "1.0.2", "<BlockMedia><Stream>Video</Stream><Block>true</Block></BlockMedia>", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that a row is judged by its own event alone; comparing the whole
    // list also catches a second, unexpected one.
    owner_.events.clear();
    Receive(c.sender, "ConfMsg", ConfMsg(c.version, c.body));
    std::vector<std::string> expected;
    if (*c.event != 0) expected.push_back(c.event);
    EXPECT_EQ(owner_.events, expected) << c.body;
  }
  owner_.events.clear();
  // Ids are matched exactly: another case of letters or a trailing blank makes the message
  // generic. A true ConfMsg that does not parse is dropped and is not passed on as generic.
  Receive("bob", "confdata", "x");
  Receive("bob", "ConfMsg ", "x");
  Receive("bob", "ConfMsg", "<not xml");
  EXPECT_EQ(owner_.events, (std::vector<std::string>{"generic bob confdata", "generic bob ConfMsg "}));
}

TEST(ConfClientControl, FlagsAndWords) {
  // 0x105 is 0x100 (PhotoCapture), 0x4 (PanTiltNudge) and 0x1 (Camera). Flags without 0x1 begin
  // with "Unknown" instead of "Camera", while 0 gives an empty text.
  const struct {
    uint32_t flags;
    const char* text;
  } cases[] = {{0x105, "Camera PanTiltNudge PhotoCapture"}, {0x4, "Unknown PanTiltNudge"}, {0x3, "Camera Visca"}, {0, ""}};
  for (const auto& c : cases) {
    JexString out;
    ASSERT_NE(JexCsConfClientCameraControlConstructString(&out, c.flags, JexMemoryGetAllocator()), nullptr);
    EXPECT_STREQ(JexStringGetCStr(&out), c.text);
    JexStringDestruct(&out);
  }
  // The way back: extra blanks between and around words do not matter, and "Cam" counts like
  // "Camera". "Unknown" sets every bit but the lowest two.
  const struct {
    const char* text;
    uint32_t flags;
  } back[] = {{"Cam Zoom", 0x21}, {"Unknown", 0xFFFFFFFC}, {"  Visca   PhotoCapture ", 0x102}, {"", 0}};
  for (const auto& b : back) {
    JexString text;
    JexStringConstructCStr(&text, b.text, JexMemoryGetAllocator());
    EXPECT_EQ(JexCsConfClientCameraControlFromString(&text), b.flags) << b.text;
    JexStringDestruct(&text);
  }
}

}  // namespace
