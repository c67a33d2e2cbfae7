// The user service's bindings: the log-in answer, a room search answer and a
// participant list read, written back unchanged and validated against the
// service's schema; requests built from nothing; enumeration texts compared
// whole; a CAC answer in a Body kept apart from the user service's answer of
// the same name; allocation failure during the parse of a large answer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "portal/portaltestutil.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalcacprotocol_gen.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"

// Feeds XML text through the user service's generated bindings and checks the values the getters
// return, then mostly writes the value back and compares it with the expected text byte by byte. A
// parsed document is held by a shared handle whose object is null when the parse failed, so tests
// check that before they use a getter, and they destruct the handle at the end. Parse and Lint
// bind the shared portal helpers to this service's element table and schema, and the samples are
// already in the writer's own form, so that plain string comparison works. The allocation failure
// cases pass their own allocator through the same calls.
#define NS JEX_PORTALUSERPROTOCOL_NAMESPACE
// Both macros must stay string literals, because the samples below join them to neighbouring
// literals at compile time.
#define SOAP JEX_PORTALSOAP_NAMESPACE

namespace portaluser_test {

namespace {

// The default for tests that do not exercise allocation failure; a value must be released with the
// allocator it was made with, so the places that pass one explicitly use A() on both sides.
JexAllocator* A() { return JexMemoryGetAllocator(); }

using portaltest::Out;

// The value of the global element named root, or an empty handle.
JexSharedPtr Parse(const std::string& text, const char* root, JexAllocator* a = A()) {
  // root must name an element of the service's table, since the search for it stops at nothing but
  // a match.
  return portaltest::ParseGlobal(JexPortalUserProtocolGetRootElement(), text, root, a);
}

// The schema is a second judge beside the text comparison: a sample and the bindings could agree
// with each other and still both depart from the service's schema.
bool Lint(const std::string& xml) { return portaltest::Lint(xml, "jexportaluserprotocol.xsd"); }

// Written exactly as the writer gives it back: no white space between elements, members in schema
// order, and "&" as "&amp;". A change here must keep that form or the comparison fails although
// the parse is right. registrationService and windowSizeWidth are left out on purpose of the null
// checks in the test, and the last element, from a foreign namespace, stands for a member the
// bindings do not know.
const char kLogInAnswer[] =
    "<LogInResponse xmlns=\"" NS
    "\"><pak>p-1</pak><zmaddress>cm.example.net:17992</zmaddress><proxyaddress>proxy.example.net"
    "</proxyaddress><loctag>eu</loctag><pak2>p-2</pak2><endpointExternalIPAddress>203.0.113.9"
    "</endpointExternalIPAddress><minimumPINLength>3</minimumPINLength><maximumPINLength>12"
    "</maximumPINLength><minMediaPort>50000</minMediaPort><maxMediaPort>50100</maxMediaPort>"
    "<zrProxyConfig>tls:proxy.example.net:443</zrProxyConfig><endpointBehavior><windowSizeHeight>600"
    "</windowSizeHeight><welcomePage>1</welcomePage><beautyScreen>0</beautyScreen><loginModule>1"
    "</loginModule><publicChat>1</publicChat><leftPanel>1</leftPanel><inCallSearch>0</inCallSearch>"
    "<inviteParticipants>1</inviteParticipants><contentSharing>1</contentSharing><shareDialogOnJoin>0"
    "</shareDialogOnJoin><displayLabels>1</displayLabels><remoteContentAccess>0</remoteContentAccess>"
    "<cameraMuteControl>1</cameraMuteControl><muteCameraOnEntry>0</muteCameraOnEntry>"
    "<audioMuteControl>1</audioMuteControl><muteAudioOnEntry>1</muteAudioOnEntry><deviceSettings>1"
    "</deviceSettings><pinnedParticipant>0</pinnedParticipant><recordConference>0</recordConference>"
    "<exitOnUserHangup>0</exitOnUserHangup><automaticallyUpdate>1</automaticallyUpdate><lockUserName>0"
    "</lockUserName><enableAutoAnswer>0</enableAutoAnswer><participantNotification>1"
    "</participantNotification><fullScreenVideo>0</fullScreenVideo><logoutOnUserHangup>0"
    "</logoutOnUserHangup><endpointBehaviorKey>k1</endpointBehaviorKey></endpointBehavior>"
    "<authToken>tok&amp;1</authToken><portalVersion>21.4.0</portalVersion><pairingService>"
    "https://pair.example.net</pairingService><quvRoomPermanentPairingDeviceUser>false"
    "</quvRoomPermanentPairingDeviceUser><jwtToken>eyJ0</jwtToken><refreshToken>r-1</refreshToken>"
    "<futureMember xmlns=\"urn:future\">kept</futureMember></LogInResponse>";

// rooms sets the number of Room elements as well as limit and total, so the three agree. The
// display names hold "&gt;", which the writer does not produce, so a comparison with written text
// has to go through Unescaped.
std::string RoomSearchAnswer(int rooms) {
  std::string s = "<SearchRoomsResponse xmlns=\"" NS
                  "\"><query>team</query><queryField>name</queryField><roomType>public</roomType>"
                  "<start>0</start><limit>" +
                  std::to_string(rooms) +
                  "</limit><sortBy>name</sortBy><sortDir>DESC</sortDir><total>" +
                  std::to_string(rooms) + "</total>";
  for (int i = 0; i < rooms; ++i) {
    const std::string n = std::to_string(i);
    // The values follow from the index, so that a test can tell the rooms apart: i = 2 gives
    // entityID 2, extension 1002, ownerEntityID 92 and pinned false, while i = 1 gives pinned
    // true.
    s += "<Room><entityID>" + n + "</entityID><name>team" + n + "</name><displayName>Team " + n +
         " &lt;eu&gt;</displayName><extension>100" + n + "</extension><description>Room " + n +
         "</description><ownerEntityID>9" + n + "</ownerEntityID><ownerName>Ann</ownerName><type>"
         "public</type><pinned>" + (i % 2 ? "true" : "false") +
         "</pinned><locked>false</locked><enabled>true</enabled><isInMyContacts>false"
         "</isInMyContacts></Room>";
  }
  return s + "</SearchRoomsResponse>";
}

// The text as the writer gives it back: "&gt;" is written as ">".
std::string Unescaped(std::string s) {
  // Each replacement removes one "&gt;" and the ">" put in its place cannot form another, so
  // searching from the start again still ends. "&lt;" is left alone, as the writer keeps that
  // escape.
  for (size_t at; (at = s.find("&gt;")) != std::string::npos;) s.replace(at, 4, ">");
  return s;
}

TEST(PortalUser, NamespaceIsFormedFromThePortalBase) {
  // Fixes the service's path and version behind the base; a new base passes here as long as the
  // service's namespace is still formed from it.
  EXPECT_STREQ(NS, JEX_XSD_NAMESPACE_PORTAL "/user/v1_1");
}

TEST(PortalUser, LogInAnswerRoundTrips) {
  JexPortalUserProtocolLogInResponse r = Parse(kLogInAnswer, "LogInResponse");
  ASSERT_NE(r.object, nullptr);
  EXPECT_STREQ(JexPortalUserProtocolLogInResponseGetPak(&r)->text, "p-1");
  EXPECT_STREQ(JexPortalUserProtocolLogInResponseGetZmaddress(&r)->text, "cm.example.net:17992");
  // The getter returns the decoded text; the writer has to escape the "&" again for the comparison
  // below to hold.
  EXPECT_STREQ(JexPortalUserProtocolLogInResponseGetAuthToken(&r)->text, "tok&1");
  EXPECT_EQ(*JexPortalUserProtocolLogInResponseGetMaxMediaPort(&r), 50100);
  EXPECT_EQ(*JexPortalUserProtocolLogInResponseGetQuvRoomPermanentPairingDeviceUser(&r), false);
  // A member the document lacks reads as a null pointer, which keeps it apart from one that is
  // there with a zero or empty value. Callers must therefore check before they dereference.
  EXPECT_EQ(JexPortalUserProtocolLogInResponseGetRegistrationService(&r), nullptr);
  const JexPortalUserProtocolEndpointBehavior* behaviour =
      JexPortalUserProtocolLogInResponseGetEndpointBehavior(&r);
  ASSERT_NE(behaviour, nullptr);
  EXPECT_EQ(*JexPortalUserProtocolEndpointBehaviorGetWindowSizeHeight(behaviour), 600);
  // The same rule inside the nested record: the height is present and the width is not.
  EXPECT_EQ(JexPortalUserProtocolEndpointBehaviorGetWindowSizeWidth(behaviour), nullptr);
  Out o;
  // The element's name and namespace come from the caller and appear in the start tag, so they
  // must match the sample's for the texts to be equal.
  ASSERT_TRUE(JexPortalUserProtocolLogInResponseWriteWithNamespace(&r, "LogInResponse", "", NS, 0, &o.s));
  // Equality of the whole text also covers what no getter above looks at: the order of the
  // members, and the urn:future element kept with its own namespace declaration.
  EXPECT_EQ(o.str(), kLogInAnswer);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
}

TEST(PortalUser, RoomSearchAnswerRoundTrips) {
  const std::string text = RoomSearchAnswer(3);
  JexPortalUserProtocolSearchRoomsResponse r = Parse(text, "SearchRoomsResponse");
  ASSERT_NE(r.object, nullptr);
  EXPECT_EQ(*JexPortalUserProtocolSearchRoomsResponseGetSortDir(&r), JEX_PORTALUSERPROTOCOLSORTDIR_DESC);
  EXPECT_EQ(*JexPortalUserProtocolSearchRoomsResponseGetLimit(&r), 3u);
  const JexVector<JexSharedPtr>* rooms = JexPortalUserProtocolSearchRoomsResponseGetRoom(&r);
  ASSERT_NE(rooms, nullptr);
  // The vector is a pair of pointers, so their difference is the number of rooms.
  ASSERT_EQ(rooms->end - rooms->begin, 3);
  // Index 2 is the last of three rooms; its "Team 2 &lt;eu&gt;" comes back with both entities
  // decoded.
  EXPECT_STREQ(JexPortalUserProtocolRoomGetDisplayName(&rooms->begin[2])->text, "Team 2 <eu>");
  EXPECT_EQ(*JexPortalUserProtocolRoomGetPinned(&rooms->begin[1]), true);
  Out o;
  ASSERT_TRUE(JexPortalUserProtocolSearchRoomsResponseWriteWithNamespace(&r, "SearchRoomsResponse", "",
                                                                         NS, 0, &o.s));
  // The input has "&gt;" where the writer puts ">", so the input is brought to the writer's form
  // before the comparison.
  EXPECT_EQ(o.str(), Unescaped(text));
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
}

// "start" and "limit" are signed 64-bit numbers.
TEST(PortalUser, PagingNumbersAreSigned64Bit) {
  // The two numbers each rule out a narrower reading: -1 needs a sign, and 8589934592 is 2 to the
  // power of 33, whose low 32 bits are all zero, so a value cut to 32 bits would read as 0.
  const std::string text = "<SearchMembersRequest xmlns=\"" NS "\"><query>ann</query><start>-1</start><limit>"
                           "8589934592</limit></SearchMembersRequest>";
  JexPortalUserProtocolSearchMembersRequest r = Parse(text, "SearchMembersRequest");
  ASSERT_NE(r.object, nullptr);
  EXPECT_EQ(*JexPortalUserProtocolSearchMembersRequestGetStart(&r), -1);
  EXPECT_EQ(*JexPortalUserProtocolSearchMembersRequestGetLimit(&r), 8589934592LL);
  Out o;
  ASSERT_TRUE(JexPortalUserProtocolSearchMembersRequestWriteWithNamespace(&r, "SearchMembersRequest", "", NS, 0,
                                                                          &o.s));
  EXPECT_EQ(o.str(), text);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
}

// Requests as the portal session builds them, written and validated.
TEST(PortalUser, RequestsBuiltFromNothing) {
  JexPortalUserProtocolLogInRequest login;
  ASSERT_NE(JexPortalUserProtocolLogInRequestConstructDefault(&login, A()), nullptr);
  Out bare;
  ASSERT_TRUE(JexPortalUserProtocolLogInRequestWriteWithNamespace(&login, "LogInRequest", "", NS, 0, &bare.s));
  // Members that were never set are left out altogether rather than written as empty elements.
  EXPECT_EQ(bare.str(), "<LogInRequest xmlns=\"" NS "\"></LogInRequest>");
  // The setters return null when they fail, so each result is checked before the request is
  // written.
  ASSERT_NE(JexPortalUserProtocolLogInRequestSetClientType(&login, JEX_PORTALUSERPROTOCOLCLIENTTYPE_D), nullptr);
  ASSERT_NE(JexPortalUserProtocolLogInRequestSetReturnJwtTokens(&login, true), nullptr);
  ASSERT_NE(JexPortalUserProtocolLogInRequestSetEndpointGuidCStr(&login, "guid<1>"), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalUserProtocolLogInRequestWriteWithNamespace(&login, "LogInRequest", "", NS, 0, &o.s));
  // Of the two brackets in "guid<1>" the "<" alone is escaped; a bare ">" is allowed in XML text
  // here.
  EXPECT_EQ(o.str(), "<LogInRequest xmlns=\"" NS "\"><ClientType>D</ClientType><returnJwtTokens>true"
                     "</returnJwtTokens><endpointGuid>guid&lt;1></endpointGuid></LogInRequest>");
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&login);

  JexPortalUserProtocolSetThumbnailPhotoResponse ok;
  ASSERT_NE(JexPortalUserProtocolSetThumbnailPhotoResponseConstructDefault(&ok, A()), nullptr);
  Out okText;
  ASSERT_TRUE(JexPortalUserProtocolSetThumbnailPhotoResponseWriteWithNamespace(
      &ok, "SetThumbnailPhotoResponse", "", NS, 0, &okText.s));
  // Unlike the log-in request above, this answer is complete right after default construction: its
  // OK element is written with the text "OK" though nothing was set.
  EXPECT_EQ(okText.str(), "<SetThumbnailPhotoResponse xmlns=\"" NS "\"><OK>OK</OK></SetThumbnailPhotoResponse>");
  EXPECT_TRUE(Lint(okText.str())) << okText.str();
  JexSharedPtrDestruct(&ok);

  // The element with a hyphen in its name.
  JexPortalUserProtocolJoinIPCConferenceRequest ipc;
  // The members are given at construction, local part first. The C name has no hyphen, so the
  // written text below shows that the document still gets "local-part", and parsing it again shows
  // that the reader knows that name too.
  ASSERT_NE(JexPortalUserProtocolJoinIPCConferenceRequestConstruct(&ipc, "ann", "example.net", A()), nullptr);
  Out ipcText;
  ASSERT_TRUE(JexPortalUserProtocolJoinIPCConferenceRequestWriteWithNamespace(
      &ipc, "JoinIPCConferenceRequest", "", NS, 0, &ipcText.s));
  EXPECT_EQ(ipcText.str(), "<JoinIPCConferenceRequest xmlns=\"" NS
                           "\"><local-part>ann</local-part><domain>example.net</domain></JoinIPCConferenceRequest>");
  EXPECT_TRUE(Lint(ipcText.str())) << ipcText.str();
  JexPortalUserProtocolJoinIPCConferenceRequest back = Parse(ipcText.str(), "JoinIPCConferenceRequest");
  ASSERT_NE(back.object, nullptr);
  EXPECT_STREQ(JexPortalUserProtocolJoinIPCConferenceRequestGetLocalPart(&back)->text, "ann");
  JexSharedPtrDestruct(&back);
  JexSharedPtrDestruct(&ipc);
}

// A choice of two texts inside a request: either alternative read, written in
// place and validated; the constructor of each alternative.
TEST(PortalUser, ChoiceInsideARequest) {
  struct Case {
    const char* element;
    uint32_t selector;
  };
  // The numbers are written out rather than taken from the bindings' names, so a renumbering of
  // the alternatives shows here.
  const Case cases[] = {{"conferenceID", 1u}, {"extension", 2u}};
  for (const Case& c : cases) {
    // Both cases carry the same content, 42, so the element's name is all that can decide the
    // selector.
    const std::string text = std::string("<JoinConferenceRequest xmlns=\"" NS "\"><") + c.element + ">42</" +
                             c.element + "><PIN>1234</PIN><extDataType>2</extDataType></JoinConferenceRequest>";
    JexPortalUserProtocolJoinConferenceRequest r = Parse(text, "JoinConferenceRequest");
    ASSERT_NE(r.object, nullptr) << text;
    const JexPortalUserProtocolJoinConferenceRequestChoice* choice =
        JexPortalUserProtocolJoinConferenceRequestGetChoice(&r);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(JexPortalUserProtocolJoinConferenceRequestChoiceGetSelector(choice), c.selector);
    Out o;
    ASSERT_TRUE(JexPortalUserProtocolJoinConferenceRequestWriteWithNamespace(&r, "JoinConferenceRequest", "", NS,
                                                                            0, &o.s));
    EXPECT_EQ(o.str(), text);
    EXPECT_TRUE(Lint(o.str())) << o.str();
    JexSharedPtrDestruct(&r);
  }
  // Both alternatives at once is no document of the service.
  JexSharedPtr both = Parse("<JoinConferenceRequest xmlns=\"" NS "\"><conferenceID>1</conferenceID><extension>2"
                            "</extension></JoinConferenceRequest>",
                            "JoinConferenceRequest");
  // A second alternative makes the whole parse fail; the first one is not kept as a partial
  // result.
  EXPECT_EQ(both.object, nullptr);
  // An empty handle is destructed like a full one.
  JexSharedPtrDestruct(&both);

  JexPortalUserProtocolInviteToConferenceRequest invite;
  // This constructor picks the invite alternative of the choice; the text below shows it between
  // conferenceID and moderatorPIN, the place the choice has in the request.
  ASSERT_NE(JexPortalUserProtocolInviteToConferenceRequestConstructInvite(&invite, "42", "ann@example.net", A()),
            nullptr);
  ASSERT_NE(JexPortalUserProtocolInviteToConferenceRequestSetModeratorPIN(&invite, "9"), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalUserProtocolInviteToConferenceRequestWriteWithNamespace(&invite, "InviteToConferenceRequest",
                                                                              "", NS, 0, &o.s));
  EXPECT_EQ(o.str(), "<InviteToConferenceRequest xmlns=\"" NS "\"><conferenceID>42</conferenceID><invite>"
                     "ann@example.net</invite><moderatorPIN>9</moderatorPIN></InviteToConferenceRequest>");
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&invite);

  // The callback tells whether the construction went through with the allocator it was given.
  // After a null result it returns without a destruct, as there is no request to release.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexPortalUserProtocolDirectCallRequest call;
    if (JexPortalUserProtocolDirectCallRequestConstructEntityID(&call, "e-1", a) == nullptr) return false;
    JexSharedPtrDestruct(&call);
    return true;
  });
}

// A fault element of a gap-numbered selector read into the fault detail; the
// detail's store refuses a particle that is none of its fault elements.
TEST(PortalUser, FaultDetailUnderItsSelectorNumber) {
  const std::string text = "<FaultResponse xmlns=\"" NS "\"><faultcode>c</faultcode><faultstring>s</faultstring>"
                           "<detail><RoomIsFullFault><ErrorMessage>full</ErrorMessage></RoomIsFullFault></detail>"
                           "</FaultResponse>";
  JexPortalUserProtocolFaultResponse r = Parse(text, "FaultResponse");
  ASSERT_NE(r.object, nullptr);
  const JexPortalUserProtocolErrorMessageDetail* detail = JexPortalUserProtocolFaultResponseGetDetail(&r);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(JexPortalUserProtocolErrorMessageDetailGetSelector(detail), JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_RoomIsFullFault);
  // The check above would still pass if the constant changed along with the parser, so the number
  // itself is fixed here too.
  EXPECT_EQ(JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_RoomIsFullFault, 27u);
  Out o;
  ASSERT_TRUE(JexPortalUserProtocolFaultResponseWriteWithNamespace(&r, "FaultResponse", "", NS, 0, &o.s));
  EXPECT_EQ(o.str(), text);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);

  JexXsdHandle choice, param;
  ASSERT_NE(JexXsdSelectorHandleConstructDefault(&choice, A()), nullptr);
  ASSERT_NE(JexPortalUserProtocolErrorMessageParamConstructDefault(&param, A()), nullptr);
  // The parameter is a properly constructed one, so the refusal can come only from the particle:
  // the first global element of the service is not a fault element of the detail.
  EXPECT_FALSE(JexPortalUserProtocolErrorMessageDetailSetMember(&choice, &param, JexPortalUserProtocolGetRootElement()[0]));
  // A refused store leaves the choice as it was constructed, with selector 0 and so no alternative
  // chosen.
  EXPECT_EQ(JexXsdHandleGetSelector(&choice), 0u);
  // The parameter is still the test's to release after the refusal, apart from the choice.
  JexSharedPtrDestruct(&param);
  JexSharedPtrDestruct(&choice);
}

// Texts are compared whole and case by case; an unknown text reads as value 0.
TEST(PortalUser, EnumerationTextsAreComparedWhole) {
  struct Case {
    const char* element;
    const char* text;
    int32_t value;
  };
  // The rows expecting 0 are near misses: "zh" is the beginning of two known texts, and "w" and
  // "occupied" are in lower case. A comparison by prefix or without regard to case would give them
  // another value.
  const Case cases[] = {
      {"Language", "zh_CN", JEX_PORTALUSERPROTOCOLLANGUAGE_Zh_CN},
      {"Language", "zh_TW", JEX_PORTALUSERPROTOCOLLANGUAGE_Zh_TW},
      {"Language", "zh", 0},
      {"Language", "tr", JEX_PORTALUSERPROTOCOLLANGUAGE_Tr},
      {"ClientType", "D", JEX_PORTALUSERPROTOCOLCLIENTTYPE_D},
      {"ClientType", "w", 0},
      {"MemberStatus", "AlertCancelled", JEX_PORTALUSERPROTOCOLMEMBERSTATUS_AlertCancelled},
      {"RoomStatus", "occupied", 0},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("<") + c.element + " xmlns=\"" NS "\">" + c.text + "</" + c.element + ">";
    JexXsdParser parser;
    const JexXsdParticle* const* roots = JexPortalUserProtocolGetRootElement();
    // The index is kept, instead of calling Parse, because an enumeration's value is a bare number
    // and not a shared handle, and because the same particle is needed again to destroy it.
    size_t i = 0;
    while (strcmp(roots[i]->element->name, c.element) != 0) ++i;
    ASSERT_NE(JexXsdParserConstruct(&parser, roots + i, 0, A()), nullptr);
    void* value = JexXsdParserParse(&parser, text.data(), text.size());
    // An unknown text is not a parse failure: a value comes back in those rows too, and it holds
    // 0.
    ASSERT_NE(value, nullptr) << text;
    EXPECT_EQ(*(const int32_t*)value, c.value) << text;
    // The value is released by the function of the particle that describes it, with the allocator
    // the parser was given.
    roots[i]->destroy(value, A());
    JexXsdParserDestruct(&parser);
  }
}

// A CAC answer and the user service's answer of the same name each read as
// their own service's alternative.
TEST(PortalUser, SameNamedAnswersOfTwoServicesStayApart) {
  struct Case {
    const char* ns;
    uint32_t value;
  };
  // The two documents differ in the namespace of LogInResponse alone; name and content are the
  // same.
  const Case cases[] = {{JEX_PORTALCACPROTOCOL_NAMESPACE, JEX_PORTALSOAPBODYTYPE_JEXPORTALCACPROTOCOLLOGINRESPONSE},
                        {NS, JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLLOGINRESPONSE}};
  // If the two selectors were equal, the loop below would pass without telling the services apart.
  EXPECT_NE(cases[0].value, cases[1].value);
  for (const Case& c : cases) {
    JexString text;
    JexStringConstructCStr(&text,
                           (std::string("<Envelope xmlns=\"" SOAP "\"><Body><LogInResponse xmlns=\"") + c.ns +
                            "\"><pak>p</pak></LogInResponse></Body></Envelope>")
                               .c_str(),
                           A());
    JexPortalSoapEnvelopeType* env = JexPortalSoapEnvelopeCreateFromXml(&text, 1, A());
    ASSERT_NE(env, nullptr) << c.ns;
    // The body lies two handles deep: the envelope's object is a record whose content handle leads
    // to the record that holds Body. content points into the envelope, so it must not be used
    // after the delete below.
    auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)((const JexPortalSoapEnvelopeTypeRecord*)
                                                                        env->object)
                        ->content.object;
    EXPECT_EQ(JexPortalSoapBodyTypeGetSelector(&content->Body), c.value) << c.ns;
    JexPortalSoapEnvelopeDelete(env);
    JexStringDestruct(&text);
  }
}

TEST(PortalUser, RoomSearchParseUnderAllocationFailure) {
  // Six rooms make a larger answer than the round trip's three, with more members to read before
  // the parse is complete.
  const std::string text = RoomSearchAnswer(6);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedPtr r = Parse(text, "SearchRoomsResponse", a);
    // A failed allocation must show as an empty handle, never as an answer with rooms missing.
    // Parse returns a constructed handle in either case, so it is destructed on both paths, unlike
    // the failed construction of the direct call request above.
    bool ok = r.object != nullptr;
    JexSharedPtrDestruct(&r);
    return ok;
  });
}

}  // namespace

}  // namespace portaluser_test
