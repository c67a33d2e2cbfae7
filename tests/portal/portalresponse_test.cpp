// Reading the portal's answers: the fault reader of non-200 answers (SOAP
// faults mapped to codes by detail and by text), and the body reader of the
// generic requests, a table row per operation.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalcommandtable.h"
#include "jex/portal/jexportalresponse.h"
#include "jex/portal/jexportalresult.h"

// These must expand to string literals: Envelope and User paste them between other literals, which
// the preprocessor output joins only when all of them are literals.
#define SOAP JEX_PORTALSOAP_NAMESPACE
#define USER JEX_PORTALUSERPROTOCOL_NAMESPACE

namespace portalresponse_test {

namespace {

// The default allocator, shared by the fixtures and the readers. The allocation-failure test below
// passes its own allocator instead.
JexAllocator* A() { return JexMemoryGetAllocator(); }

// The SOAP namespace is set as the default one, so unprefixed elements in body belong to it unless
// they declare another, as those from User do. The body is inserted as it stands, without
// escaping.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Envelope xmlns=\"" SOAP "\"><Body>" + body +
         "</Body></Envelope>";
}

// The xmlns on the element replaces the envelope's default namespace for the element and its
// children. The name is used for both the start and the end tag, so it must be a bare name without
// attributes.
std::string User(const char* element, const std::string& content) {
  return std::string("<") + element + " xmlns=\"" USER "\">" + content + "</" + element + ">";
}

// The fault kind travels as the name of the element inside detail, while faultstring carries free
// text. A null detail leaves the whole detail element out, which differs from an empty one.
std::string Fault(const std::string& faultString, const char* detail) {
  std::string text = "<Fault><faultcode>s:Server</faultcode><faultstring>" + faultString +
                     "</faultstring>";
  if (detail != nullptr)
    text += "<detail>" + User(detail, "<ErrorMessage>m</ErrorMessage>") + "</detail>";
  return Envelope(text + "</Fault>");
}

// The code of an HTTP answer with status and body text.
uint32_t FaultCode(uint32_t status, const std::string& body) {
  JexHttpResponse response;
  // EXPECT rather than ASSERT, because googletest's fatal assertions only compile in functions
  // that return void.
  EXPECT_NE(JexHttpResponseConstruct(&response, A()), nullptr);
  // An empty body leaves the buffer as constructed, so the row {500, ""} covers an answer that has
  // no body at all.
  if (!body.empty()) {
    EXPECT_TRUE(JexDataBufferReserve(&response.body, body.size(), A()));
    memcpy(response.body.data, body.data(), body.size());
    // Copying the bytes does not set the length, so it is set by hand; the reader gets the text by
    // length, without a terminator.
    response.body.length = body.size();
  }
  uint32_t code = JexPortalSessionParseFaultResponse_(&response, status, A());
  JexHttpResponseDestruct(&response);
  return code;
}

// Each row of the command table is sent under action words that name its
// own kind, appears once, and either is sent or checks an answer.
TEST(PortalResponse, CommandRowsNameTheirOwnKind) {
  for (const JexPortalSessionCommandRow& row : kJexPortalSessionCommands) {
    // Comparing addresses also proves uniqueness: if two rows had the same kind, the lookup could
    // return only one of them and the other would fail here.
    EXPECT_EQ(JexPortalSessionCommandRowFor(row.kind), &row) << row.kind;
    EXPECT_TRUE(row.action != nullptr || row.reply.get != nullptr) << row.kind;
    // Either word may be null and is then skipped. Where both are present they must lead back to
    // the same kind.
    for (const char* word : {row.action, row.flagAction}) {
      if (word != nullptr) {
        EXPECT_EQ(JexPortalSessionCommandTypeFromSoapAction(word), row.kind) << word;
      }
    }
    for (const JexPortalSessionCommandReply& reply : {row.reply, row.flagReply}) {
      // The getter and the message of a reply are set together or not at all; half a pair fails
      // for the normal and the flag reply alike.
      EXPECT_EQ(reply.get == nullptr, reply.message == nullptr) << row.kind;
    }
    // A flag reply is an alternative to the normal one, so a row may not have it alone.
    EXPECT_TRUE(row.flagReply.get == nullptr || row.reply.get != nullptr) << row.kind;
  }
  EXPECT_EQ(JexPortalSessionCommandRowFor(JEX_PORTALSESSION_COMMANDTYPE_None), nullptr);
}

// The words of kinds without a row find their kind as well; any other word
// none.
TEST(PortalResponse, ActionWordsOutsideTheTableFindTheirKind) {
  // Several words may share a kind, as the two contact words do with 29. The lower-case
  // "getlogintype" finds nothing, so matching is case-sensitive; empty and null words give None
  // instead of failing.
  const struct {
    const char* word;
    JexPortalSessionCommandType kind;
  } cases[] = {{"getLoginType", 68},     {"loginAsGuest", 62}, {"getEntityByEntityID", 21},
               {"muteAudioLocal", 30},   {"addToMyContacts", 29}, {"removeFromMyContacts", 29},
               {"getlogintype", JEX_PORTALSESSION_COMMANDTYPE_None},
               {"", JEX_PORTALSESSION_COMMANDTYPE_None},
               {nullptr, JEX_PORTALSESSION_COMMANDTYPE_None}};
  for (const auto& c : cases)
    EXPECT_EQ(JexPortalSessionCommandTypeFromSoapAction(c.word), c.kind) << (c.word ? c.word : "null");
}

// Some details decide the code alone: WrongPINFault gives 1015 even with the text "x". Others
// leave it to the text: WrongPinFault, spelled with a different case, gives 1015 with "Wrong PIN"
// but 1013 with "nothing known". A body that is empty, is not XML or holds no fault keeps 1011.
TEST(PortalResponse, FaultAnswersMapToCodes) {
  const struct {
    uint32_t status;
    std::string body;
    uint32_t code;
  } cases[] = {
      {401, Fault("Wrong PIN", "WrongPINFault"), 1006},  // 401 never reads the body
      {500, "", 1011},
      {500, "not xml", 1011},
      {500, Envelope(User("LockRoomResponse", "<OK>OK</OK>")), 1011},
      {500, Fault("x", "WrongPINFault"), 1015},
      {500, Fault("Wrong PIN", "WrongPinFault"), 1015},
      {500, Fault("nothing known", "WrongPinFault"), 1013},
      {500, Fault("Room is full", "GeneralFault"), 1041},
      {500, Fault("EndpointNotBoundFault", "EndpointNotBoundFault"), 1023},
      {500, Fault("x", "ConferenceLockedFault"), 1016},
      {500, Fault("x", "PrefixNotConfiguredFault"), 1028},
      {500, Fault("Room capacity has been reached", "RoomIsFullFault"), 1041},  // other detail
      {500, Fault("Wrong PIN", nullptr), 1011},  // no detail keeps the start code
      {503, Fault("EndpointNotBoundFault", nullptr), 1011},
  };
  for (const auto& c : cases) EXPECT_EQ(FaultCode(c.status, c.body), c.code) << c.body;
}

// A command of kind for the body reader.
struct Command {
  // Owned by this struct. The tests reach into its arguments both to set inputs and to check what
  // the reader wrote.
  JexPortalSessionCommand* c;
  explicit Command(JexPortalSessionCommandType kind)
      : c(JexPortalSessionCommandCreate_(kind, A())) {}
  // The destructor releases the command, so an instance stays a local of its test; a copy would
  // release the same command twice.
  ~Command() { JexPortalSessionCommandDestroy_(c); }
};

// The action word is passed separately from the command, so a test can pair a command with an
// action of another kind. State may be null and is supplied only for the recording profiles.
// Results stay in the command, so a second Read on it starts from what the first one left.
bool Read(JexPortalSessionCommand* c, const char* action, const std::string& text,
          JexPortalSessionResponseState* state = nullptr) {
  return JexPortalSessionParseSoapResponseBody(state, c, action, text.data(), text.size(), A());
}

// These answers carry no data to read: the expected response element being present is the whole
// result. The element is listed beside the action because it cannot always be derived from it:
// dismissAllRaisedHands is answered by DismissAllRaisedHandResponse, without the last "s".
TEST(PortalResponse, PresenceOnlyOperations) {
  const struct {
    JexPortalSessionCommandType kind;
    const char* action;
    const char* element;
  } cases[] = {
      {12, "startLectureMode", "StartLectureModeResponse"},
      {16, "raiseHand", "RaiseHandResponse"},
      {19, "dismissAllRaisedHands", "DismissAllRaisedHandResponse"},
      {24, "deleteRoom", "DeleteRoomResponse"},
      {31, "unmuteAudio", "UnmuteAudioResponse"},
      {39, "leaveConference", "LeaveConferenceResponse"},
      {45, "createModeratorPIN", "CreateModeratorPINResponse"},
      {53, "lockRoom", "LockRoomResponse"},
      {54, "unlockRoom", "UnlockRoomResponse"},
      {56, "cancelOutboundCall", "CancelOutboundCallResponse"},
      {60, "logoutAllOtherSessions", "LogoutAllOtherSessionsResponse"},
  };
  for (const auto& c : cases) {
    Command command(c.kind);
    ASSERT_NE(command.c, nullptr);
    EXPECT_TRUE(Read(command.c, c.action, Envelope(User(c.element, "<OK>OK</OK>")))) << c.action;
    // A fault, or another answer, where this one was expected.
    EXPECT_FALSE(Read(command.c, c.action, Fault("x", nullptr))) << c.action;
    // MuteAudioResponse is well formed and in the right namespace but is no row's element, so
    // accepting it would mean the reader checks only that some answer arrived.
    EXPECT_FALSE(Read(command.c, c.action, Envelope(User("MuteAudioResponse", "<OK>OK</OK>"))))
        << c.action;
  }
}

TEST(PortalResponse, UnsupportedActionAndBadTextAreRefused) {
  // The capture must exist before the first Read, since the counts below are taken from what was
  // logged while it was active.
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  Command command(JEX_PORTALSESSION_COMMANDTYPE_LockRoom);
  // The body would suit this LockRoom command, yet the read fails: the action word, not the
  // command's kind, selects the reader. It is logged as a warning, apart from the errors counted
  // below.
  EXPECT_FALSE(Read(command.c, "logIn", Envelope(User("LockRoomResponse", "<OK>OK</OK>"))));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Parsing of response unsupported for the SOAP request : logIn"),
            1)
      << log.Dump();
  // The action is supported here, so both texts reach the parser. The empty one and the truncated
  // one each log one error, which makes the two counted below.
  EXPECT_FALSE(Read(command.c, "lockRoom", ""));
  EXPECT_FALSE(Read(command.c, "lockRoom", "<Envelope"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Parsing of response for the SOAP request : lockRoom failed"),
            2)
      << log.Dump();
  // A reader that writes results needs the block of its own kind.
  EXPECT_FALSE(Read(command.c, "getUserAccountType",
                    Envelope(User("getUserAccountTypeResponse",
                                  "<userAccountType>Admin</userAccountType>"))));
}

TEST(PortalResponse, MuteWithRemoteOverrideWantsParticipantStatus) {
  // One command serves all four reads, so changing remoteCanOverride is what changes the expected
  // answer.
  Command mute(JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest);
  const std::string status = Envelope(User(
      "ParticipantStatusResponse",
      "<ParticipantStatus><conferenceID>c</conferenceID><participantID>p</participantID>"
      "</ParticipantStatus>"));
  const std::string plain = Envelope(User("MuteAudioResponse", "<OK>OK</OK>"));
  // With the flag set, muteAudio accepts only the participant status, and the plain
  // MuteAudioResponse is refused.
  mute.c->arguments.mute.remoteCanOverride = 1;
  EXPECT_TRUE(Read(mute.c, "muteAudio", status));
  EXPECT_FALSE(Read(mute.c, "muteAudio", plain));
  // With the flag cleared the expectation turns round: the plain answer passes under
  // muteAudioLocal, and the status that muteAudio took before is now refused.
  mute.c->arguments.mute.remoteCanOverride = 0;
  EXPECT_TRUE(Read(mute.c, "muteAudioLocal", plain));
  EXPECT_FALSE(Read(mute.c, "muteAudio", status));
}

TEST(PortalResponse, AccountTypeByName) {
  // "ADMIN" and "admin" both give 2, so the name is compared without regard to case.
  const struct {
    const char* text;
    JexPortalSessionUserAccountType type;
  } cases[] = {{"ADMIN", 2}, {"admin", 2}, {"Operator", 1}, {"Guest", 0}};
  for (const auto& c : cases) {
    Command command(JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType);
    // 7 is none of the expected types, so a reader that returns true without writing the field is
    // caught. This matters most for "Guest", whose 0 could pass for a field that was merely
    // zeroed.
    command.c->arguments.account.type = 7;
    EXPECT_TRUE(Read(command.c, "getUserAccountType",
                     Envelope(User("getUserAccountTypeResponse",
                                   std::string("<userAccountType>") + c.text +
                                       "</userAccountType>"))));
    EXPECT_EQ(command.c->arguments.account.type, c.type) << c.text;
  }
  // An element that is present but empty names no type and fails the read, rather than falling
  // back to one.
  Command empty(JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType);
  EXPECT_FALSE(Read(empty.c, "getUserAccountType",
                    Envelope(User("getUserAccountTypeResponse", "<userAccountType/>"))));
}

TEST(PortalResponse, ReplayLibraryTokenAndUrl) {
  Command command(JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary);
  EXPECT_TRUE(Read(command.c, "getZelkaReplayLibrary",
                   Envelope(User("GetZelkaReplayLibraryResponse",
                                 "<authToken>t1</authToken><zelkaReplayLibraryUrl/>"))));
  // The token goes to the first result and the URL to the second. An empty URL is accepted and
  // stored as empty text, while an empty token, as in the next read, fails the whole answer.
  EXPECT_STREQ(command.c->arguments.tokens.results[0].text, "t1");
  EXPECT_STREQ(command.c->arguments.tokens.results[1].text, "");
  EXPECT_FALSE(Read(command.c, "getZelkaReplayLibrary",
                    Envelope(User("GetZelkaReplayLibraryResponse",
                                  "<authToken/><zelkaReplayLibraryUrl>u</zelkaReplayLibraryUrl>"))));
}

TEST(PortalResponse, RecordingProfilesChooseThePrefix) {
  // The total is given separately from the recorders, so an answer can claim more or fewer than it
  // lists.
  auto answer = [](std::initializer_list<const char*> prefixes, int total) {
    std::string content = "<total>" + std::to_string(total) + "</total>";
    for (const char* p : prefixes)
      content += std::string("<recorder><recorderPrefix>") + p +
                 "</recorderPrefix><description>d" + p + "</description></recorder>";
    return Envelope(User("GetRecordingProfilesResponse", content));
  };
  JexPortalSessionResponseState state;
  // The state is a plain local, and recorderPrefix is the one member constructed here, so it must
  // be destructed by hand after the last Read that uses it.
  ASSERT_NE(JexStringConstructDefault(&state.recorderPrefix, A()), nullptr);
  Command command(JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles);
  // 999 is chosen although it stands second; without it, as in the next answer, the first prefix
  // 100 is taken.
  EXPECT_TRUE(Read(command.c, "getRecordingProfiles", answer({"100", "999", "200"}, 3), &state));
  EXPECT_STREQ(state.recorderPrefix.text, "999");
  EXPECT_EQ(JexVectorGetSize(&command.c->arguments.profiles.prefixes), 3u);
  // Prefixes and descriptions are parallel lists in the order of the answer: index 2 is the
  // recorder with prefix 200.
  EXPECT_STREQ(command.c->arguments.profiles.descriptions.begin[2].text, "d200");
  EXPECT_TRUE(Read(command.c, "getRecordingProfiles", answer({"100", "200"}, 2), &state));
  EXPECT_STREQ(state.recorderPrefix.text, "100");
  // Total 0 keeps the lists; a total above the list reads only the list.
  EXPECT_TRUE(Read(command.c, "getRecordingProfiles", answer({}, 0), &state));
  // Still the two prefixes of the previous answer. That also shows a non-zero answer replaces the
  // lists: three entries followed by two would otherwise have made five.
  EXPECT_EQ(JexVectorGetSize(&command.c->arguments.profiles.prefixes), 2u);
  EXPECT_TRUE(Read(command.c, "getRecordingProfiles", answer({"300"}, 5), &state));
  // The total said 5, but one recorder was listed, so one entry is kept and the read succeeds.
  EXPECT_EQ(JexVectorGetSize(&command.c->arguments.profiles.prefixes), 1u);
  JexStringDestruct(&state.recorderPrefix);
}

// No namespace of its own: the entity takes the one of the response element User wraps around it.
// It deliberately holds no room mode element, which the isLocked check relies on.
const char kRoomEntity[] =
    "<Entity><entityID>42</entityID><EntityType>Room</EntityType><displayName>Blue</displayName>"
    "<extension>1042</extension></Entity>";

TEST(PortalResponse, EntityByRoomKeyAppendsTheRoom) {
  Command command(JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey);
  EXPECT_TRUE(Read(command.c, "getEntityByRoomKey",
                   Envelope(User("GetEntityByRoomKeyResponse", kRoomEntity))));
  // ASSERT, because the next line dereferences the first entry and an empty list has none.
  ASSERT_EQ(JexVectorGetSize(&command.c->arguments.roomKey.entities), 1u);
  const JexPortalEntity* room = command.c->arguments.roomKey.entities.begin;
  EXPECT_STREQ(room->entityId.text, "42");
  EXPECT_EQ(room->entityType, JEX_PORTALENTITY_TYPE_ROOM);
  EXPECT_TRUE(room->isLocked);  // no room mode
}

// A room that cannot be kept in the list fails the lookup.
TEST(PortalResponse, EntityByRoomKeyFailsWhenTheAppendFails) {
  const std::string text = Envelope(User("GetEntityByRoomKeyResponse", kRoomEntity));
  // The same allocator serves the command and the reader, so a failure can hit either. The text is
  // built outside with std::string and takes no part. The callback returns whether the whole
  // lookup succeeded.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexPortalSessionCommand* c =
        JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey, a);
    // Nothing was created, so there is nothing to check or destroy in this round.
    if (c == nullptr) return false;
    bool ok = JexPortalSessionParseSoapResponseBody(nullptr, c, "getEntityByRoomKey", text.data(),
                                                    text.size(), a);
    // Holds in both directions: success needs exactly one room in the list, and a failed read must
    // not leave one there.
    EXPECT_EQ(ok, JexVectorGetSize(&c->arguments.roomKey.entities) == 1u);
    // Runs for failed reads as well, so a command with partly read results is released too. The
    // list has to be checked before this.
    JexPortalSessionCommandDestroy_(c);
    return ok;
  });
}

TEST(PortalResponse, AuthTokensAndModeratorUrl) {
  Command tokens(JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken);
  EXPECT_TRUE(Read(tokens.c, "generateAuthToken",
                   Envelope(User("GenerateAuthTokenResponse",
                                 "<authToken>a</authToken><jwtToken>j</jwtToken>"))));
  EXPECT_STREQ(tokens.c->arguments.tokens.results[0].text, "a");
  EXPECT_STREQ(tokens.c->arguments.tokens.results[1].text, "j");
  // This answer has only two tokens, so the third slot stays empty.
  EXPECT_STREQ(tokens.c->arguments.tokens.results[2].text, "");
  Command url(JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken);
  EXPECT_TRUE(Read(url.c, "getModeratorUrlWithToken",
                   Envelope(User("GetModeratorURLWithTokenResponse",
                                 "<moderatorURL>https://p/m</moderatorURL>"))));
  EXPECT_STREQ(url.c->arguments.text.result.text, "https://p/m");
  // The URL is the only content of this answer, so an empty one is a failure, unlike the empty
  // replay library URL above.
  EXPECT_FALSE(Read(url.c, "getModeratorUrlWithToken",
                    Envelope(User("GetModeratorURLWithTokenResponse", "<moderatorURL/>"))));
}

// The entity searches, a row per answer; a member not enabled is left out,
// another answer or a text that does not parse fails.
TEST(PortalResponse, SearchAnswers) {
  // Ids 1 to 4 differ between the samples, so the first id in a row tells which element was read.
  const std::string entity =
      "<Entity><entityID>1</entityID><EntityType>Member</EntityType><displayName>A</displayName>"
      "<extension>1</extension></Entity>";
  const std::string member =
      "<Member><entityID>2</entityID><name>B</name><description/><email/><enabled>true</enabled>"
      "<type>member</type><isInMyContacts>false</isInMyContacts><MemberStatus>Online"
      "</MemberStatus></Member>";
  // Same as the member above apart from its id, its name and enabled being false, so enabled is
  // what keeps it out of the list.
  const std::string disabled =
      "<Member><entityID>3</entityID><name>C</name><description/><email/><enabled>false"
      "</enabled><type>member</type><isInMyContacts>false</isInMyContacts><MemberStatus>Online"
      "</MemberStatus></Member>";
  const std::string room =
      "<Room><entityID>4</entityID><name>r</name><displayName>R</displayName><extension>4"
      "</extension><description/><ownerEntityID>o</ownerEntityID><ownerName>O</ownerName><type>"
      "public</type><pinned>false</pinned><locked>false</locked><enabled>true</enabled>"
      "<isInMyContacts>false</isInMyContacts></Room>";
  // Kept apart from order because the members answer has its memberType between the two, while the
  // rooms answer joins them directly.
  const std::string paging =
      "<query>q</query><queryField>name</queryField>";
  const std::string order = "<start>0</start><limit>10</limit><sortBy>name</sortBy><sortDir>ASC</sortDir>";
  // All the search readers share this signature, which lets one table drive them.
  typedef bool (*Parser)(const char*, JexSizeT, JexVector<JexPortalEntity>*, int64_t*,
                         JexAllocator*);
  // The total is the number the answer states, not the entries kept: the first row states 7 and
  // lists one, and the members row states 2 but keeps one because the other is disabled. A total
  // of 0 with no entries is still a success.
  const struct {
    Parser parse;
    std::string text;
    bool ok;
    int64_t total;
    size_t count;
    const char* firstId;
  } cases[] = {
      {ParseSearchResponse_, Envelope(User("SearchResponse", "<total>7</total>" + entity)), true, 7,
       1, "1"},
      {ParseSearchMyContactsResponse_,
       Envelope(User("SearchMyContactsResponse", "<total>1</total>" + entity)), true, 1, 1, "1"},
      {ParseGetEntityByEntityIdResponse,
       Envelope(User("GetEntityByEntityIDResponse", "<total>2</total>" + entity + entity)), true,
       2, 2, "1"},
      {ParseSearchByEntityIdResponse_,
       Envelope(User("SearchByEntityIDResponse", "<total>0</total>")), true, 0, 0, nullptr},
      {ParseSearchMembersResponse_,
       Envelope(User("SearchMembersResponse", paging + "<memberType>m</memberType>" + order +
                                                  "<total>2</total>" + member + disabled)),
       true, 2, 1, "2"},
      {ParseSearchRoomsResponse_,
       Envelope(User("SearchRoomsResponse", paging + order + "<total>1</total>" + room)), true, 1,
       1, "4"},
      {ParseSearchResponse_, Envelope(User("SearchRoomsResponse", "<total>1</total>")), false, -1,
       0, nullptr},
      {ParseSearchRoomsResponse_, "<broken", false, -1, 0, nullptr},
  };
  for (const auto& c : cases) {
    JexVector<JexPortalEntity> list;
    JexVectorPortalEntityConstruct(&list, A());
    // The failing rows expect -1 back, so a reader must leave the total alone when it fails; a
    // success with nothing found writes 0 instead.
    int64_t total = -1;
    EXPECT_EQ(c.parse(c.text.data(), c.text.size(), &list, &total, A()), c.ok) << c.text;
    EXPECT_EQ(total, c.total) << c.text;
    EXPECT_EQ(JexVectorGetSize(&list), c.count) << c.text;
    // The count check above does not stop the test, so the size is tested again before the first
    // entry is read.
    if (c.firstId != nullptr && JexVectorGetSize(&list) != 0) {
      EXPECT_STREQ(list.begin->entityId.text, c.firstId);
    }
    // Each row has its own list, released whether or not the reader succeeded, so entries never
    // carry over into the next row.
    JexVectorPortalEntityDestruct(&list);
  }
}

}  // namespace

}  // namespace portalresponse_test
