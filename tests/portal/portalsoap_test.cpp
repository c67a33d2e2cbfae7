// The SOAP envelope, Body and fault of the portal services: requests built
// and written, answers parsed, every bound alternative of the Body round
// tripped, namespaces matched per service, copy-on-write of the Body, and
// allocation failure during one large parse.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "portal/portaltestutil.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalcacprotocol_gen.h"
#include "jex/portal/jexportalgeneralprotocol_gen.h"
#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/utils/jexcontainers_gen.h"

// Drives the portal SOAP code from both ends: elements are wrapped into a Body and an Envelope and
// written as text, and texts are parsed back into an Envelope whose Body is then inspected. The
// helper Request covers the writing path, Parse and BodyOf the reading path, and most tests chain
// them so that what was written is parsed and written again. Handles are reference counted, so a
// test destroys its own handles after use even when another object still shares the content, while
// a parsed envelope is released through its delete function. The thread test has to be the first
// in the process to parse, because the search index it exercises is made once.
#define SOAP JEX_PORTALSOAP_NAMESPACE
#define GENERAL JEX_PORTALGENERALPROTOCOL_NAMESPACE
#define USER JEX_PORTALUSERPROTOCOL_NAMESPACE
// The encoder writes no XML declaration itself, as the expected texts without DECL show. Tests
// that want one append this first and encode behind it into the same string.
#define DECL "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"

namespace portalsoap_test {

namespace {

// Shorthand for the process allocator, used wherever a test does not inject failures. The
// allocation failure tests pass the allocator they are handed instead, and mixing the two there
// would hide allocations from the test.
JexAllocator* A() { return JexMemoryGetAllocator(); }

using portaltest::Out;

// The request text of an element wrapped as alternative value.
std::string Request(const JexXsdHandle* element, uint32_t value) {
  // The three handles are nested from the inside out: c0 holds the element together with its
  // selector value, the body takes c0 as its child, and the envelope takes the body. They start
  // uninitialised, so the construct calls must come before any other use.
  JexXsdHandle c0;
  JexPortalSoapBodyType body;
  JexPortalSoapEnvelopeType env;
  // The value decides which alternative the element is stored as, so it must match the element's
  // real type. C0 shares the element by raising its reference count, which leaves the caller still
  // owning its own handle. The checks are EXPECT and not ASSERT because a gtest ASSERT can only
  // stand in a function returning void.
  EXPECT_NE(JexPortalSoapBodyTypeC0Construct(&c0, value, element, A()), nullptr);
  EXPECT_NE(JexPortalSoapBodyTypeConstructDefault(&body, A()), nullptr);
  EXPECT_NE(JexXsdChildHandleSetChild(&body, &c0), nullptr);
  EXPECT_NE(JexPortalSoapEnvelopeConstruct(&env, &body, A()), nullptr);
  Out o;
  // The declaration goes in before the encoder runs, since encoding appends to whatever the string
  // already holds.
  JexStringAppendCStr(&o.s, DECL);
  EXPECT_TRUE(JexPortalSoapEnvelopeEncodeRoot(&env, 0, &o.s));
  // These calls drop the references held by this function. The element passed in is not destroyed
  // here; the caller does that after it has the text.
  JexSharedPtrDestruct(&env);
  JexSharedPtrDestruct(&body);
  JexSharedPtrDestruct(&c0);
  return o.str();
}

// Returns null when the text is refused or memory runs out, otherwise an envelope that the caller
// must hand to JexPortalSoapEnvelopeDelete. The allocator is a parameter so that the failure test
// can route both the input string and the parse through its own.
JexPortalSoapEnvelopeType* Parse(const std::string& text, JexAllocator* a = A()) {
  JexString s;
  JexStringConstructCStrLen(&s, text.data(), text.size(), a);
  JexPortalSoapEnvelopeType* env = JexPortalSoapEnvelopeCreateFromXml(&s, 1, a);
  // The input string is gone before the envelope is returned, so nothing a test later reads from
  // the envelope may depend on that string still being alive.
  JexStringDestruct(&s);
  return env;
}

// Steps from the envelope's record to its content record and returns the address of the Body
// inside it. Neither object pointer is checked, so the envelope must be non-null and its content
// built. The result is borrowed: it must not be destroyed, and it dangles once the envelope is
// deleted.
const JexPortalSoapBodyType* BodyOf(const JexPortalSoapEnvelopeType* env) {
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)env->object;
  return &((const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object)->Body;
}

// Fixes the schema to the SOAP one, so callers pass just the text to be validated.
bool Lint(const std::string& xml) { return portaltest::Lint(xml, "jexportalsoap.xsd"); }

// The Body's choice of every answer is searched through an index made at
// its first use in the process (this suite runs first in its own process):
// threads that parse at once, each making or finding the index, all read
// every answer whole.
TEST(PortalSoapThreads, BodiesParsedAtOnceOnSeveralThreads) {
  // Three answers that lead the search to different alternatives: a general service response, a
  // Fault written with a namespace prefix, and a user service response with a nested Room. Threads
  // looking up different names at once put more strain on the shared index than one repeated text
  // would.
  const std::string texts[] = {
      "<Envelope xmlns=\"" SOAP "\"><Body><LogInTypeResponse xmlns=\"" GENERAL
      "\"><LogInType>CAC</LogInType><url>u</url></LogInTypeResponse></Body></Envelope>",
      "<s:Envelope xmlns:s=\"" SOAP "\"><s:Body><s:Fault><faultcode>s:Server</faultcode>"
      "<faultstring>Room is full</faultstring></s:Fault></s:Body></s:Envelope>",
      "<Envelope xmlns=\"" SOAP "\"><Body><SearchRoomsResponse xmlns=\"" USER
      "\"><query>team</query><total>1</total><Room><entityID>1</entityID><name>team1</name>"
      "<pinned>false</pinned></Room></SearchRoomsResponse></Body></Envelope>",
  };
  // Parses and writes a text back, turning a failure into a marker word instead of an assertion.
  // The worker threads can then simply collect strings, and the checking is left to the main
  // thread.
  auto written = [](const std::string& text) {
    JexPortalSoapEnvelopeType* env = Parse(text);
    if (env == nullptr) return std::string("null");
    Out o;
    bool ok = JexPortalSoapEnvelopeEncodeRoot(env, 0, &o.s);
    JexPortalSoapEnvelopeDelete(env);
    return ok ? o.str() : std::string("unwritten");
  };
  // One vector for each thread, in a fixed array, so the workers append without a lock and no
  // vector is moved while another thread is writing.
  std::vector<std::string> results[4];
  std::vector<std::thread> threads;
  // The loop variable is a reference, so the lambda's capture leads to the array element itself
  // and remains valid after the loop has moved on. The texts and the written lambda are captured
  // the same way and are only read by the threads.
  for (auto& result : results)
    threads.emplace_back([&] {
      // Twenty rounds of three texts give 60 strings per thread. The contest over making the index
      // can only happen at the start; the later rounds read an index that already exists.
      for (int round = 0; round < 20; ++round)
        for (const std::string& text : texts) result.push_back(written(text));
    });
  // All threads must have ended before results is read below, and before the locals they refer to
  // go out of scope.
  for (std::thread& t : threads) t.join();
  // The reference results are made after the join on purpose. Parsing on the main thread any
  // earlier would make the index before the workers start, and the test would no longer cover its
  // concurrent creation.
  std::vector<std::string> expected;
  for (int round = 0; round < 20; ++round)
    for (const std::string& text : texts) expected.push_back(written(text));
  // Comparing with the workers is not enough, because a text refused everywhere would give equal
  // strings on both sides. This check makes sure that the single-threaded parse itself succeeded.
  for (const std::string& e : expected) EXPECT_EQ(e.find("null"), std::string::npos) << e;
  // Vector equality also compares length and order, so an answer that was lost, cut short or
  // swapped with another one shows up here.
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(PortalSoap, RequestTextIsExact) {
  JexPortalGeneralProtocolLogInTypeRequest request;
  ASSERT_NE(JexPortalGeneralProtocolLogInTypeRequestConstructDefault(&request, A()), nullptr);
  // The request has no children, so the text shows just the wrapping: the declaration, the two
  // SOAP elements and the service element.
  const std::string text = Request(&request, JEX_PORTALSOAPBODYTYPE_LOGINTYPEREQUEST);
  // Pins the exact form of the output. Namespaces are declared as defaults on the element where
  // they change, without prefixes, and an empty element is written as a start and an end tag
  // instead of the short form.
  EXPECT_EQ(text, DECL "<Envelope xmlns=\"" SOAP "\"><Body><LogInTypeRequest xmlns=\"" GENERAL
                       "\"></LogInTypeRequest></Body></Envelope>");
  EXPECT_TRUE(Lint(text)) << text;
  JexPortalSoapEnvelopeType* env = Parse(text);
  ASSERT_NE(env, nullptr);
  // The plain number 7 is compared here although the request was built with the named constant, so
  // a shift in the numbering of the alternatives is noticed. The table in the next test lists the
  // same value.
  EXPECT_EQ(JexPortalSoapBodyTypeGetSelector(BodyOf(env)), 7u);
  EXPECT_NE(JexPortalSoapBodyTypeGetLogInTypeRequestConst(BodyOf(env)), nullptr);
  // Asking for an alternative that the Body does not hold gives null, and never the stored element
  // under a wrong type. Callers can therefore use the getter itself as the test for the kind of
  // answer.
  EXPECT_EQ(JexPortalSoapBodyTypeGetLogInTypeResponseConst(BodyOf(env)), nullptr);
  JexPortalSoapEnvelopeDelete(env);
  JexPortalGeneralProtocolLogInTypeRequestDestruct(&request);
}

// Every bound alternative: built, written, read back under its own value.
TEST(PortalSoap, EveryBoundAlternativeRoundTrips) {
  // One row of the table. The numbers run from 1 to 232, with 6 and 117 having no row. A new
  // alternative needs a row of its own here, since nothing in the test derives the rows from the
  // Body.
  struct Case {
    // The selector under which the element is wrapped, and which the parser must arrive at again
    // from the text alone.
    uint32_t value;
    // The tag name as it appears in the XML. It is not unique: GetUserNameRequest stands at 1 for
    // the CAC service and at 55 for the user service, and the two differ in text by their
    // namespace.
    const char* element;
    // Builds the element with default values in the handle it is given and returns null on
    // failure. Since all these constructors share one signature, a single loop can drive every
    // type.
    JexXsdHandle* (*make)(JexXsdHandle*, JexAllocator*);
  };
  // Every alternative, in selector order (the Body's table).
  const Case cases[] = {
      {1u, "GetUserNameRequest", &JexPortalCACProtocolGetUserNameRequestConstructDefault},
      {2u, "LogInRequest", &JexPortalCACProtocolLogInRequestConstructDefault},
      {3u, "GenerateAuthTokenRequest", &JexPortalCACProtocolGenerateAuthTokenRequestConstructDefault},
      {4u, "LinkEndpointRequest", &JexPortalCACProtocolLinkEndpointRequestConstructDefault},
      {5u, "CACLoginRequest", &JexPortalCACProtocolCacLogInRequestTypeConstructDefault},
      {7u, "LogInTypeRequest", &JexPortalGeneralProtocolLogInTypeRequestConstructDefault},
      {8u, "ClientVersionRequest", &JexPortalGuestProtocolClientVersionRequestConstructDefault},
      {9u, "GetPortalFeaturesRequest", &JexPortalGuestProtocolGetPortalFeaturesRequestConstructDefault},
      {10u, "GetPortalVersionRequest", &JexPortalGuestProtocolGetPortalVersionRequestConstructDefault},
      {11u, "GuestJoinConferenceRequest", &JexPortalGuestProtocolGuestJoinConferenceRequestConstructDefault},
      {12u, "LinkEndpointToGuestRequest", &JexPortalGuestProtocolLinkEndpointToGuestRequestConstructDefault},
      {13u, "LogInAsGuestRequest", &JexPortalGuestProtocolLogInAsGuestRequestConstructDefault},
      {14u, "RaiseHandRequest", &JexPortalGuestProtocolRaiseHandRequestConstructDefault},
      {15u, "RecoverPasswordRequest", &JexPortalGuestProtocolRecoverPasswordRequestConstructDefault},
      {16u, "SetEndpointDetailsRequest", &JexPortalGuestProtocolSetEndpointDetailsRequestConstructDefault},
      {17u, "UnraiseHandRequest", &JexPortalGuestProtocolUnraiseHandRequestConstructDefault},
      {18u, "WhatIsMyIPAddressRequest", &JexPortalGuestProtocolWhatIsMyIPAddressRequestConstructDefault},
      {19u, "CreateTestcallRoomRequest", &JexPortalGuestProtocolCreateTestcallRoomRequestConstructDefault},
      {20u, "GetRoomDetailsByRoomKeyRequest", &JexPortalGuestProtocolGetRoomDetailsByRoomKeyRequestConstructDefault},
      {21u, "AddToMyContactsRequest", &JexPortalUserProtocolAddToMyContactsRequestConstructDefault},
      {22u, "CancelOutboundCallRequest", &JexPortalUserProtocolCancelOutboundCallRequestConstructDefault},
      {23u, "CreateModeratorPINRequest", &JexPortalUserProtocolCreateModeratorPINRequestConstructDefault},
      {24u, "CreateModeratorURLRequest", &JexPortalUserProtocolCreateModeratorURLRequestConstructDefault},
      {25u, "CreateRoomRequest", &JexPortalUserProtocolCreateRoomRequestConstructDefault},
      {26u, "CreateRoomPINRequest", &JexPortalUserProtocolCreateRoomPINRequestConstructDefault},
      {27u, "CreateRoomURLRequest", &JexPortalUserProtocolCreateRoomURLRequestConstructDefault},
      {28u, "CreateScheduledRoomRequest", &JexPortalUserProtocolCreateScheduledRoomRequestConstructDefault},
      {29u, "CreateWebcastPINRequest", &JexPortalUserProtocolCreateWebcastPINRequestConstructDefault},
      {30u, "CreateWebcastURLRequest", &JexPortalUserProtocolCreateWebcastURLRequestConstructDefault},
      {31u, "DeleteRoomRequest", &JexPortalUserProtocolDeleteRoomRequestConstructDefault},
      {32u, "DirectCallRequest", &JexPortalUserProtocolDirectCallRequestConstructDefault},
      {33u, "disconnectConferenceAllRequest", &JexPortalUserProtocolDisconnectConferenceAllRequestConstructDefault},
      {34u, "DismissAllRaisedHandRequest", &JexPortalUserProtocolDismissAllRaisedHandRequestConstructDefault},
      {35u, "DismissRaisedHandRequest", &JexPortalUserProtocolDismissRaisedHandRequestConstructDefault},
      {36u, "GenerateAuthTokenRequest", &JexPortalUserProtocolGenerateAuthTokenRequestConstructDefault},
      {37u, "GetActiveSessionsRequest", &JexPortalUserProtocolGetActiveSessionsRequestConstructDefault},
      {38u, "GetConferenceIDRequest", &JexPortalUserProtocolGetConferenceIDRequestConstructDefault},
      {39u, "GetEntityByEntityIDRequest", &JexPortalUserProtocolGetEntityByEntityIDRequestConstructDefault},
      {40u, "GetEntityDetailsByEntityIDRequest", &JexPortalUserProtocolGetEntityDetailsByEntityIDRequestConstructDefault},
      {41u, "SetThumbnailPhotoRequest", &JexPortalUserProtocolSetThumbnailPhotoRequestConstructDefault},
      {42u, "GetEntityByRoomKeyRequest", &JexPortalUserProtocolGetEntityByRoomKeyRequestConstructDefault},
      {43u, "GetInviteContentRequest", &JexPortalUserProtocolGetInviteContentRequestConstructDefault},
      {44u, "GetLectureModeParticipantsRequest", &JexPortalUserProtocolGetLectureModeParticipantsRequestConstructDefault},
      {45u, "getLoginAndWelcomeBannerRequest", &JexPortalUserProtocolGetLoginAndWelcomeBannerRequestConstructDefault},
      {46u, "GetModeratorURLRequest", &JexPortalUserProtocolGetModeratorURLRequestConstructDefault},
      {47u, "GetModeratorURLWithTokenRequest", &JexPortalUserProtocolGetModeratorURLWithTokenRequestConstructDefault},
      {48u, "GetParticipantsRequest", &JexPortalUserProtocolGetParticipantsRequestConstructDefault},
      {49u, "GetPortalFeaturesRequest", &JexPortalUserProtocolGetPortalFeaturesRequestConstructDefault},
      {50u, "GetPortalVersionRequest", &JexPortalUserProtocolGetPortalVersionRequestConstructDefault},
      {51u, "GetRecordingProfilesRequest", &JexPortalUserProtocolGetRecordingProfilesRequestConstructDefault},
      {52u, "GetRoomProfileRequest", &JexPortalUserProtocolGetRoomProfileRequestConstructDefault},
      {53u, "GetRoomProfilesRequest", &JexPortalUserProtocolGetRoomProfilesRequestConstructDefault},
      {54u, "getUserAccountTypeRequest", &JexPortalUserProtocolGetUserAccountTypeRequestConstructDefault},
      {55u, "GetUserNameRequest", &JexPortalUserProtocolGetUserNameRequestConstructDefault},
      {56u, "GetZelkaReplayLibraryRequest", &JexPortalUserProtocolGetZelkaReplayLibraryRequestConstructDefault},
      {57u, "GetWebcastURLRequest", &JexPortalUserProtocolGetWebcastURLRequestConstructDefault},
      {58u, "InviteToConferenceRequest", &JexPortalUserProtocolInviteToConferenceRequestConstructDefault},
      {59u, "JoinConferenceRequest", &JexPortalUserProtocolJoinConferenceRequestConstructDefault},
      {60u, "JoinIPCConferenceRequest", &JexPortalUserProtocolJoinIPCConferenceRequestConstructDefault},
      {61u, "LeaveConferenceRequest", &JexPortalUserProtocolLeaveConferenceRequestConstructDefault},
      {62u, "LinkEndpointRequest", &JexPortalUserProtocolLinkEndpointRequestConstructDefault},
      {63u, "LockRoomRequest", &JexPortalUserProtocolLockRoomRequestConstructDefault},
      {64u, "LogInRequest", &JexPortalUserProtocolLogInRequestConstructDefault},
      {65u, "LogOutRequest", &JexPortalUserProtocolLogOutRequestConstructDefault},
      {66u, "LogoutAllOtherSessionsRequest", &JexPortalUserProtocolLogoutAllOtherSessionsRequestConstructDefault},
      {67u, "MuteAudioLocalRequest", &JexPortalUserProtocolMuteAudioLocalRequestConstructDefault},
      {68u, "MuteVideoLocalRequest", &JexPortalUserProtocolMuteVideoLocalRequestConstructDefault},
      {69u, "MuteAudioRequest", &JexPortalUserProtocolMuteAudioRequestConstructDefault},
      {70u, "muteAudioClientAllRequest", &JexPortalUserProtocolMuteAudioClientAllRequestConstructDefault},
      {71u, "muteAudioServerAllRequest", &JexPortalUserProtocolMuteAudioServerAllRequestConstructDefault},
      {72u, "muteVideoClientAllRequest", &JexPortalUserProtocolMuteVideoClientAllRequestConstructDefault},
      {73u, "muteVideoServerAllRequest", &JexPortalUserProtocolMuteVideoServerAllRequestConstructDefault},
      {74u, "MyAccountRequest", &JexPortalUserProtocolMyAccountRequestConstructDefault},
      {75u, "MyEndpointStatusRequest", &JexPortalUserProtocolMyEndpointStatusRequestConstructDefault},
      {76u, "PauseRecordingRequest", &JexPortalUserProtocolPauseRecordingRequestConstructDefault},
      {77u, "OnetimeAccessRequest", &JexPortalUserProtocolOnetimeAccessRequestConstructDefault},
      {78u, "PortalPrefixRequest", &JexPortalUserProtocolPortalPrefixRequestConstructDefault},
      {79u, "RaiseHandRequest", &JexPortalUserProtocolRaiseHandRequestConstructDefault},
      {80u, "RoomAccessOptionsRequest", &JexPortalUserProtocolRoomAccessOptionsRequestConstructDefault},
      {81u, "RemoveFromMyContactsRequest", &JexPortalUserProtocolRemoveFromMyContactsRequestConstructDefault},
      {82u, "RemoveModeratorPINRequest", &JexPortalUserProtocolRemoveModeratorPINRequestConstructDefault},
      {83u, "RemoveModeratorURLRequest", &JexPortalUserProtocolRemoveModeratorURLRequestConstructDefault},
      {84u, "RemovePresenterRequest", &JexPortalUserProtocolRemovePresenterRequestConstructDefault},
      {85u, "RemoveRoomPINRequest", &JexPortalUserProtocolRemoveRoomPINRequestConstructDefault},
      {86u, "RemoveRoomProfileRequest", &JexPortalUserProtocolRemoveRoomProfileRequestConstructDefault},
      {87u, "RemoveRoomURLRequest", &JexPortalUserProtocolRemoveRoomURLRequestConstructDefault},
      {88u, "RemoveWebcastPINRequest", &JexPortalUserProtocolRemoveWebcastPINRequestConstructDefault},
      {89u, "RemoveWebcastURLRequest", &JexPortalUserProtocolRemoveWebcastURLRequestConstructDefault},
      {90u, "ResumeRecordingRequest", &JexPortalUserProtocolResumeRecordingRequestConstructDefault},
      {91u, "SearchRequest", &JexPortalUserProtocolSearchRequestConstructDefault},
      {92u, "SearchByEmailRequest", &JexPortalUserProtocolSearchByEmailRequestConstructDefault},
      {93u, "SearchByEntityIDRequest", &JexPortalUserProtocolSearchByEntityIDRequestConstructDefault},
      {94u, "SearchMyContactsRequest", &JexPortalUserProtocolSearchMyContactsRequestConstructDefault},
      {95u, "SetEndpointDetailsRequest", &JexPortalUserProtocolSetEndpointDetailsRequestConstructDefault},
      {96u, "SetMemberModeRequest", &JexPortalUserProtocolSetMemberModeRequestConstructDefault},
      {97u, "SetPresenterRequest", &JexPortalUserProtocolSetPresenterRequestConstructDefault},
      {98u, "SetRoomProfileRequest", &JexPortalUserProtocolSetRoomProfileRequestConstructDefault},
      {99u, "StartLectureModeRequest", &JexPortalUserProtocolStartLectureModeRequestConstructDefault},
      {100u, "StartRecordingRequest", &JexPortalUserProtocolStartRecordingRequestConstructDefault},
      {101u, "StartVideoRequest", &JexPortalUserProtocolStartVideoRequestConstructDefault},
      {102u, "StopLectureModeRequest", &JexPortalUserProtocolStopLectureModeRequestConstructDefault},
      {103u, "StopRecordingRequest", &JexPortalUserProtocolStopRecordingRequestConstructDefault},
      {104u, "StopVideoRequest", &JexPortalUserProtocolStopVideoRequestConstructDefault},
      {105u, "UnlockRoomRequest", &JexPortalUserProtocolUnlockRoomRequestConstructDefault},
      {106u, "UnmuteAudioRequest", &JexPortalUserProtocolUnmuteAudioRequestConstructDefault},
      {107u, "UnraiseHandRequest", &JexPortalUserProtocolUnraiseHandRequestConstructDefault},
      {108u, "UpdateLanguageRequest", &JexPortalUserProtocolUpdateLanguageRequestConstructDefault},
      {109u, "UpdatePasswordRequest", &JexPortalUserProtocolUpdatePasswordRequestConstructDefault},
      {110u, "WhatIsMyIPAddressRequest", &JexPortalUserProtocolWhatIsMyIPAddressRequestConstructDefault},
      {111u, "SearchMembersRequest", &JexPortalUserProtocolSearchMembersRequestConstructDefault},
      {112u, "SearchRoomsRequest", &JexPortalUserProtocolSearchRoomsRequestConstructDefault},
      {113u, "CreatePublicRoomRequest", &JexPortalUserProtocolCreatePublicRoomRequestConstructDefault},
      {114u, "DeleteScheduledRoomRequest", &JexPortalUserProtocolDeleteScheduledRoomRequestConstructDefault},
      {115u, "GetChangePasswordHtmlUrlWithTokenRequest", &JexPortalUserProtocolGetChangePasswordHtmlUrlWithTokenRequestConstructDefault},
      {116u, "CreateTestcallRoomRequest", &JexPortalUserProtocolCreateTestcallRoomRequestConstructDefault},
      {118u, "ClientVersionResponse", &JexPortalGuestProtocolClientVersionResponseConstructDefault},
      {119u, "GetPortalFeaturesResponse", &JexPortalGuestProtocolGetPortalFeaturesResponseConstructDefault},
      {120u, "GetPortalVersionResponse", &JexPortalGuestProtocolGetPortalVersionResponseConstructDefault},
      {121u, "GuestJoinConferenceResponse", &JexPortalGuestProtocolGuestJoinConferenceResponseConstructDefault},
      {122u, "LinkEndpointToGuestResponse", &JexPortalGuestProtocolLinkEndpointToGuestResponseConstructDefault},
      {123u, "LogInAsGuestResponse", &JexPortalGuestProtocolLogInAsGuestResponseConstructDefault},
      {124u, "RaiseHandResponse", &JexPortalGuestProtocolRaiseHandResponseConstructDefault},
      {125u, "RecoverPasswordResponse", &JexPortalGuestProtocolRecoverPasswordResponseConstructDefault},
      {126u, "SetEndpointDetailsResponse", &JexPortalGuestProtocolSetEndpointDetailsResponseConstructDefault},
      {127u, "UnraiseHandResponse", &JexPortalGuestProtocolUnraiseHandResponseConstructDefault},
      {128u, "WhatIsMyIPAddressResponse", &JexPortalGuestProtocolWhatIsMyIPAddressResponseConstructDefault},
      {129u, "CreateTestcallRoomResponse", &JexPortalGuestProtocolCreateTestcallRoomResponseConstructDefault},
      {130u, "GetRoomDetailsByRoomKeyResponse", &JexPortalGuestProtocolGetRoomDetailsByRoomKeyResponseConstructDefault},
      {131u, "AddToMyContactsResponse", &JexPortalUserProtocolAddToMyContactsResponseConstructDefault},
      {132u, "CancelOutboundCallResponse", &JexPortalUserProtocolCancelOutboundCallResponseConstructDefault},
      {133u, "CreateModeratorPINResponse", &JexPortalUserProtocolCreateModeratorPINResponseConstructDefault},
      {134u, "CreateModeratorURLResponse", &JexPortalUserProtocolCreateModeratorURLResponseConstructDefault},
      {135u, "CreateRoomResponse", &JexPortalUserProtocolCreateRoomResponseConstructDefault},
      {136u, "CreateRoomPINResponse", &JexPortalUserProtocolCreateRoomPINResponseConstructDefault},
      {137u, "CreateRoomURLResponse", &JexPortalUserProtocolCreateRoomURLResponseConstructDefault},
      {138u, "CreateScheduledRoomResponse", &JexPortalUserProtocolCreateScheduledRoomResponseConstructDefault},
      {139u, "CreateWebcastPINResponse", &JexPortalUserProtocolCreateWebcastPINResponseConstructDefault},
      {140u, "CreateWebcastURLResponse", &JexPortalUserProtocolCreateWebcastURLResponseConstructDefault},
      {141u, "DeleteRoomResponse", &JexPortalUserProtocolDeleteRoomResponseConstructDefault},
      {142u, "DirectCallResponse", &JexPortalUserProtocolDirectCallResponseConstructDefault},
      {143u, "disconnectConferenceAllResponse", &JexPortalUserProtocolDisconnectConferenceAllResponseConstructDefault},
      {144u, "DismissAllRaisedHandResponse", &JexPortalUserProtocolDismissAllRaisedHandResponseConstructDefault},
      {145u, "DismissRaisedHandResponse", &JexPortalUserProtocolDismissRaisedHandResponseConstructDefault},
      {146u, "GenerateAuthTokenResponse", &JexPortalUserProtocolGenerateAuthTokenResponseConstructDefault},
      {147u, "GetActiveSessionsResponse", &JexPortalUserProtocolGetActiveSessionsResponseConstructDefault},
      {148u, "GetConferenceIDResponse", &JexPortalUserProtocolGetConferenceIDResponseConstructDefault},
      {149u, "GetEntityByEntityIDResponse", &JexPortalUserProtocolGetEntityByEntityIDResponseConstructDefault},
      {150u, "GetEntityByRoomKeyResponse", &JexPortalUserProtocolGetEntityByRoomKeyResponseConstructDefault},
      {151u, "GetEntityDetailsByEntityIDResponse", &JexPortalUserProtocolGetEntityDetailsByEntityIDResponseConstructDefault},
      {152u, "SetThumbnailPhotoResponse", &JexPortalUserProtocolSetThumbnailPhotoResponseConstructDefault},
      {153u, "GetInviteContentResponse", &JexPortalUserProtocolGetInviteContentResponseConstructDefault},
      {154u, "GetLectureModeParticipantsResponse", &JexPortalUserProtocolGetLectureModeParticipantsResponseConstructDefault},
      {155u, "getLoginAndWelcomeBannerResponse", &JexPortalUserProtocolGetLoginAndWelcomeBannerResponseConstructDefault},
      {156u, "GetModeratorURLResponse", &JexPortalUserProtocolGetModeratorURLResponseConstructDefault},
      {157u, "GetModeratorURLWithTokenResponse", &JexPortalUserProtocolGetModeratorURLWithTokenResponseConstructDefault},
      {158u, "GetParticipantsResponse", &JexPortalUserProtocolGetParticipantsResponseConstructDefault},
      {159u, "GetPortalFeaturesResponse", &JexPortalUserProtocolGetPortalFeaturesResponseConstructDefault},
      {160u, "GetPortalVersionResponse", &JexPortalUserProtocolGetPortalVersionResponseConstructDefault},
      {161u, "GetRecordingProfilesResponse", &JexPortalUserProtocolGetRecordingProfilesResponseConstructDefault},
      {162u, "GetRoomProfileResponse", &JexPortalUserProtocolGetRoomProfileResponseConstructDefault},
      {163u, "GetRoomProfilesResponse", &JexPortalUserProtocolGetRoomProfilesResponseConstructDefault},
      {164u, "getUserAccountTypeResponse", &JexPortalUserProtocolGetUserAccountTypeResponseConstructDefault},
      {165u, "GetUserNameResponse", &JexPortalUserProtocolGetUserNameResponseConstructDefault},
      {166u, "GetZelkaReplayLibraryResponse", &JexPortalUserProtocolGetZelkaReplayLibraryResponseConstructDefault},
      {167u, "GetWebcastURLResponse", &JexPortalUserProtocolGetWebcastURLResponseConstructDefault},
      {168u, "InviteToConferenceResponse", &JexPortalUserProtocolInviteToConferenceResponseConstructDefault},
      {169u, "JoinConferenceResponse", &JexPortalUserProtocolJoinConferenceResponseConstructDefault},
      {170u, "JoinIPCConferenceResponse", &JexPortalUserProtocolJoinIPCConferenceResponseConstructDefault},
      {171u, "LeaveConferenceResponse", &JexPortalUserProtocolLeaveConferenceResponseConstructDefault},
      {172u, "LinkEndpointResponse", &JexPortalUserProtocolLinkEndpointResponseConstructDefault},
      {173u, "LockRoomResponse", &JexPortalUserProtocolLockRoomResponseConstructDefault},
      {174u, "LogInResponse", &JexPortalUserProtocolLogInResponseConstructDefault},
      {175u, "LogOutResponse", &JexPortalUserProtocolLogOutResponseConstructDefault},
      {176u, "LogoutAllOtherSessionsResponse", &JexPortalUserProtocolLogoutAllOtherSessionsResponseConstructDefault},
      {177u, "ParticipantStatusResponse", &JexPortalUserProtocolParticipantStatusResponseConstructDefault},
      {178u, "MuteAudioResponse", &JexPortalUserProtocolMuteAudioResponseConstructDefault},
      {179u, "muteAudioClientAllResponse", &JexPortalUserProtocolMuteAudioClientAllResponseConstructDefault},
      {180u, "muteAudioServerAllResponse", &JexPortalUserProtocolMuteAudioServerAllResponseConstructDefault},
      {181u, "muteVideoClientAllResponse", &JexPortalUserProtocolMuteVideoClientAllResponseConstructDefault},
      {182u, "muteVideoServerAllResponse", &JexPortalUserProtocolMuteVideoServerAllResponseConstructDefault},
      {183u, "MyAccountResponse", &JexPortalUserProtocolMyAccountResponseConstructDefault},
      {184u, "MyEndpointStatusResponse", &JexPortalUserProtocolMyEndpointStatusResponseConstructDefault},
      {185u, "PauseRecordingResponse", &JexPortalUserProtocolPauseRecordingResponseConstructDefault},
      {186u, "OnetimeAccessResponse", &JexPortalUserProtocolOnetimeAccessResponseConstructDefault},
      {187u, "PortalPrefixResponse", &JexPortalUserProtocolPortalPrefixResponseConstructDefault},
      {188u, "RaiseHandResponse", &JexPortalUserProtocolRaiseHandResponseConstructDefault},
      {189u, "RoomAccessOptionsResponse", &JexPortalUserProtocolRoomAccessOptionsResponseConstructDefault},
      {190u, "RemoveFromMyContactsResponse", &JexPortalUserProtocolRemoveFromMyContactsResponseConstructDefault},
      {191u, "RemoveModeratorPINResponse", &JexPortalUserProtocolRemoveModeratorPINResponseConstructDefault},
      {192u, "RemoveModeratorURLResponse", &JexPortalUserProtocolRemoveModeratorURLResponseConstructDefault},
      {193u, "RemovePresenterResponse", &JexPortalUserProtocolRemovePresenterResponseConstructDefault},
      {194u, "RemoveRoomPINResponse", &JexPortalUserProtocolRemoveRoomPINResponseConstructDefault},
      {195u, "RemoveRoomProfileResponse", &JexPortalUserProtocolRemoveRoomProfileResponseConstructDefault},
      {196u, "RemoveRoomURLResponse", &JexPortalUserProtocolRemoveRoomURLResponseConstructDefault},
      {197u, "RemoveWebcastPINResponse", &JexPortalUserProtocolRemoveWebcastPINResponseConstructDefault},
      {198u, "RemoveWebcastURLResponse", &JexPortalUserProtocolRemoveWebcastURLResponseConstructDefault},
      {199u, "ResumeRecordingResponse", &JexPortalUserProtocolResumeRecordingResponseConstructDefault},
      {200u, "SearchResponse", &JexPortalUserProtocolSearchResponseConstructDefault},
      {201u, "SearchByEmailResponse", &JexPortalUserProtocolSearchByEmailResponseConstructDefault},
      {202u, "SearchByEntityIDResponse", &JexPortalUserProtocolSearchByEntityIDResponseConstructDefault},
      {203u, "SearchMyContactsResponse", &JexPortalUserProtocolSearchMyContactsResponseConstructDefault},
      {204u, "SetEndpointDetailsResponse", &JexPortalUserProtocolSetEndpointDetailsResponseConstructDefault},
      {205u, "SetMemberModeResponse", &JexPortalUserProtocolSetMemberModeResponseConstructDefault},
      {206u, "SetPresenterResponse", &JexPortalUserProtocolSetPresenterResponseConstructDefault},
      {207u, "SetRoomProfileResponse", &JexPortalUserProtocolSetRoomProfileResponseConstructDefault},
      {208u, "StartLectureModeResponse", &JexPortalUserProtocolStartLectureModeResponseConstructDefault},
      {209u, "StartRecordingResponse", &JexPortalUserProtocolStartRecordingResponseConstructDefault},
      {210u, "StartVideoResponse", &JexPortalUserProtocolStartVideoResponseConstructDefault},
      {211u, "StopLectureModeResponse", &JexPortalUserProtocolStopLectureModeResponseConstructDefault},
      {212u, "StopRecordingResponse", &JexPortalUserProtocolStopRecordingResponseConstructDefault},
      {213u, "StopVideoResponse", &JexPortalUserProtocolStopVideoResponseConstructDefault},
      {214u, "UnlockRoomResponse", &JexPortalUserProtocolUnlockRoomResponseConstructDefault},
      {215u, "UnmuteAudioResponse", &JexPortalUserProtocolUnmuteAudioResponseConstructDefault},
      {216u, "UnraiseHandResponse", &JexPortalUserProtocolUnraiseHandResponseConstructDefault},
      {217u, "UpdateLanguageResponse", &JexPortalUserProtocolUpdateLanguageResponseConstructDefault},
      {218u, "UpdatePasswordResponse", &JexPortalUserProtocolUpdatePasswordResponseConstructDefault},
      {219u, "WhatIsMyIPAddressResponse", &JexPortalUserProtocolWhatIsMyIPAddressResponseConstructDefault},
      {220u, "SearchMembersResponse", &JexPortalUserProtocolSearchMembersResponseConstructDefault},
      {221u, "SearchRoomsResponse", &JexPortalUserProtocolSearchRoomsResponseConstructDefault},
      {222u, "CreatePublicRoomResponse", &JexPortalUserProtocolCreatePublicRoomResponseConstructDefault},
      {223u, "DeleteScheduledRoomResponse", &JexPortalUserProtocolDeleteScheduledRoomResponseConstructDefault},
      {224u, "LogInTypeResponse", &JexPortalGeneralProtocolLogInTypeResponseConstructDefault},
      {225u, "GetUserNameResponse", &JexPortalCACProtocolGetUserNameResponseConstructDefault},
      {226u, "LogInResponse", &JexPortalCACProtocolLogInResponseConstructDefault},
      {227u, "GenerateAuthTokenResponse", &JexPortalCACProtocolGenerateAuthTokenResponseConstructDefault},
      {228u, "LinkEndpointResponse", &JexPortalCACProtocolLinkEndpointResponseConstructDefault},
      {229u, "CACLoginResponse", &JexPortalCACProtocolCacLoginResponseTypeConstructDefault},
      {230u, "GetChangePasswordHtmlUrlWithTokenResponse", &JexPortalUserProtocolGetChangePasswordHtmlUrlWithTokenResponseConstructDefault},
      {231u, "CreateTestcallRoomResponse", &JexPortalUserProtocolCreateTestcallRoomResponseConstructDefault},
      {232u, "Fault", &JexPortalSoapFaultConstructDefault},
  };
  // Rows are independent of each other. A failed ASSERT ends the whole test at that row, while a
  // failed EXPECT lets the remaining rows run; the streamed name or text tells which row it was.
  for (const Case& c : cases) {
    JexXsdHandle element;
    ASSERT_NE(c.make(&element, A()), nullptr) << c.element;
    // Value 119 is the guest service's GetPortalFeaturesResponse. The user service's element of
    // the same name, 159, goes through with its default value like the other rows.
    if (c.value == 119u) {
      // At least one feature: the element requires one.
      JexXsdHandle feature;
      // The setter takes a whole list, so the single feature is first put in a vector of shared
      // pointers. The vector and the feature handle are separate holders, and both have to be
      // released below.
      JexVector<JexSharedPtr> list;
      ASSERT_NE(JexPortalGuestProtocolPortalFeatureConstruct(&feature, "chat", true, A()), nullptr);
      JexVectorSharedVoidPtrConstructDefault(&list, A());
      JexVectorSharedVoidPtrPushBack(&list, &feature);
      ASSERT_NE(JexPortalGuestProtocolGetPortalFeaturesResponseSetPortalFeature(&element, &list), nullptr);
      // List and feature are released before the element is encoded, so the setter must have left
      // the element with its own hold on the content. The written text would be wrong otherwise.
      JexVectorSharedVoidPtrDestruct(&list);
      JexSharedPtrDestruct(&feature);
    }
    // Request shares the element and gives its reference back, so the handle is still valid
    // afterwards and is destroyed at the end of the row.
    const std::string text = Request(&element, c.value);
    // Looks for the name straight after an opening bracket, so that a match inside a closing tag
    // or a text value does not count.
    EXPECT_NE(text.find(std::string("<") + c.element), std::string::npos) << text;
    // Schema validation covers what a round trip cannot: an encoder and a parser that share the
    // same mistake would agree with each other, but not with the schema.
    EXPECT_TRUE(Lint(text)) << text;
    JexPortalSoapEnvelopeType* env = Parse(text);
    ASSERT_NE(env, nullptr) << text;
    // This is the check that tells equal names apart. LogInRequest, for example, is 2 for the CAC
    // service and 64 for the user service, and only a lookup that includes the namespace gives the
    // right one of the two.
    EXPECT_EQ(JexPortalSoapBodyTypeGetSelector(BodyOf(env)), c.value) << text;
    Out again;
    // The text being compared against begins with the declaration, so the second writing needs it
    // as well.
    JexStringAppendCStr(&again.s, DECL);
    ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(env, 0, &again.s));
    // Equal texts show that the parser dropped and added nothing, including for elements whose
    // children all have default values.
    EXPECT_EQ(again.str(), text);
    JexPortalSoapEnvelopeDelete(env);
    JexSharedPtrDestruct(&element);
  }
}

TEST(PortalSoap, FaultWithPrefixesParsesAndKeepsUnknownChildren) {
  // Mixes known and foreign content at several levels: a prefixed attribute on the envelope, an
  // unknown trace element inside the Fault, and an unknown element after the Body. The Fault's
  // children carry no prefix, and the detail holds a fault of the user service in that service's
  // namespace.
  const std::string text =
      "<s:Envelope xmlns:s=\"" SOAP "\" xmlns:x=\"urn:x\" x:a=\"1\"><s:Body><s:Fault>"
      "<faultcode>s:Server</faultcode><faultstring>Room is full</faultstring>"
      "<detail><RoomIsFullFault xmlns=\"" USER "\"><ErrorMessage>full</ErrorMessage></RoomIsFullFault>"
      "</detail>"
      "<trace xmlns=\"urn:x\">t</trace></s:Fault></s:Body><after xmlns=\"urn:x\">a</after></s:Envelope>";
  JexPortalSoapEnvelopeType* env = Parse(text);
  ASSERT_NE(env, nullptr);
  // The handle is borrowed from the Body, so it is not destroyed here and is valid until the
  // envelope is deleted.
  const JexXsdHandle* fault = JexPortalSoapBodyTypeGetFaultConst(BodyOf(env));
  ASSERT_NE(fault, nullptr);
  // The Fault has the same two layers as the envelope: the handle's object is a record, and that
  // record's content member points to the record with the actual fields.
  auto* content = (const JexPortalSoapFaultTypeContentRecord*)((const JexPortalSoapFaultTypeRecord*)
                                                                   fault->object)
                      ->content.object;
  // The fault code is kept as the literal text, prefix included. Code that compares it must expect
  // the form s:Server and not a bare Server.
  EXPECT_STREQ(content->faultcode.text, "s:Server");
  EXPECT_STREQ(content->faultstring.text, "Room is full");
  // Optional members are tracked as bits in presence. The text has no faultactor, so its bit is
  // clear, and a reader has to look at the bit first instead of judging by the member's value.
  EXPECT_EQ(content->presence & JEX_PORTALSOAPFAULTTYPECONTENT_FAULTACTOR, 0u);
  // An ASSERT, because the lines below read the detail member, which has meaning only when its bit
  // is set.
  ASSERT_NE(content->presence & JEX_PORTALSOAPFAULTTYPECONTENT_DETAIL, 0u);
  EXPECT_EQ(JexPortalUserProtocolErrorMessageDetailGetSelector(&content->detail),
            JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_RoomIsFullFault);
  // The choice names start with a lower-case letter, unlike the XML element RoomIsFullFault, so
  // they cannot be used to look up a tag. A number without a name, such as 3, gives a fixed text
  // instead of null, which makes the result usable in a message without a check.
  EXPECT_STREQ(JexPortalUserProtocolErrorMessageDetailChoiceGetName(27), "roomIsFullFault");
  EXPECT_STREQ(JexPortalUserProtocolErrorMessageDetailChoiceGetName(3), "Unknown enum");
  ASSERT_NE(content->presence & JEX_PORTALSOAPFAULTTYPECONTENT_UNPARSED, 0u);
  // The difference of the two ends is the number of unknown children kept with the Fault. It is 1,
  // for trace; the after element belongs to the envelope and is not counted here.
  EXPECT_EQ(content->unparsed.end - content->unparsed.begin, 1);
  Out o;
  ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(env, 0, &o.s));
  // The output has the same meaning but not the same bytes. The s prefix has given way to default
  // namespaces, and the foreign x:a attribute is gone. The unknown elements survive, each written
  // at its own level behind the known children: trace after detail, after behind the Body.
  EXPECT_EQ(o.str(), "<Envelope xmlns=\"" SOAP "\"><Body><Fault><faultcode>s:Server</faultcode>"
                     "<faultstring>Room is full</faultstring><detail><RoomIsFullFault xmlns=\"" USER
                     "\"><ErrorMessage>full</ErrorMessage></RoomIsFullFault></detail><trace xmlns=\"urn:x\">t</trace>"
                     "</Fault></Body><after xmlns=\"urn:x\">a</after></Envelope>");
  JexPortalSoapEnvelopeDelete(env);
}

// Guest, general and CAC elements match only in their own namespace.
TEST(PortalSoap, ServiceElementsMatchInTheirNamespaceOnly) {
  const std::string in = "<Envelope xmlns=\"" SOAP "\"><Body><LogInTypeResponse xmlns=\"" GENERAL
                         "\"><LogInType>CAC</LogInType><url>u</url></LogInTypeResponse></Body>"
                         "</Envelope>";
  JexPortalSoapEnvelopeType* env = Parse(in);
  ASSERT_NE(env, nullptr);
  // The response is borrowed from the Body, so deleting the envelope ends its life too.
  const JexXsdHandle* r = JexPortalSoapBodyTypeGetLogInTypeResponseConst(BodyOf(env));
  ASSERT_NE(r, nullptr);
  // The getter returns a pointer to the enum value, which is why it is dereferenced. The text CAC
  // has been turned into the constant by the parser.
  EXPECT_EQ(*JexPortalGeneralProtocolLogInTypeResponseGetLogInType(r),
            JEX_PORTALGENERALPROTOCOLLOGINTYPE_CAC);
  JexPortalSoapEnvelopeDelete(env);
  std::string other = in;
  // Only the namespace changes; names, children and structure stay as they were, so a refusal can
  // have no other cause. An unknown element inside a Fault is kept, but an unknown element in the
  // Body makes the whole document fail.
  other.replace(other.find(GENERAL), strlen(GENERAL), "urn:elsewhere");
  EXPECT_EQ(Parse(other), nullptr);
  // A Body with two elements is refused; one with none holds no alternative.
  EXPECT_EQ(Parse("<Envelope xmlns=\"" SOAP "\"><Body><Fault><faultcode/><faultstring/></Fault>"
                  "<Fault><faultcode/><faultstring/></Fault></Body></Envelope>"),
            nullptr);
  // An empty Body is valid input and not an error. Selector 0 stands for no alternative, and the
  // typed getter then gives null, so callers must be ready for an envelope that parsed but holds
  // no answer.
  JexPortalSoapEnvelopeType* empty = Parse("<Envelope xmlns=\"" SOAP "\"><Body></Body></Envelope>");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(JexPortalSoapBodyTypeGetSelector(BodyOf(empty)), 0u);
  EXPECT_EQ(JexPortalSoapBodyTypeGetFaultConst(BodyOf(empty)), nullptr);
  JexPortalSoapEnvelopeDelete(empty);
  // A properly constructed empty string, so that in the second call below the null allocator is
  // the only invalid argument.
  JexString none;
  JexStringConstructDefault(&none, A());
  // A null text and a null allocator are both answered with null, the same result as for refused
  // input.
  EXPECT_EQ(JexPortalSoapEnvelopeCreateFromXml(nullptr, 1, A()), nullptr);
  EXPECT_EQ(JexPortalSoapEnvelopeCreateFromXml(&none, 1, nullptr), nullptr);
  JexStringDestruct(&none);
}

TEST(PortalSoap, BodyIsCopiedBeforeItIsHandedOutForChange) {
  JexPortalGeneralProtocolLogInTypeResponse response;
  ASSERT_NE(JexPortalGeneralProtocolLogInTypeResponseConstructDefault(&response, A()), nullptr);
  JexXsdHandle c0;
  // The second handle, copy, plays the other holder of the same Body. Without it there would be no
  // sharing for the change below to break.
  JexPortalSoapBodyType body, copy;
  ASSERT_NE(JexPortalSoapBodyTypeC0Construct(&c0, JEX_PORTALSOAPBODYTYPE_LOGINTYPERESPONSE,
                                             &response, A()),
            nullptr);
  // Two holders at this point, the local response handle and c0. This proves that wrapping shares
  // the element and does not clone it.
  EXPECT_EQ(response.refCount->useCount, 2u);
  ASSERT_NE(JexPortalSoapBodyTypeConstructDefault(&body, A()), nullptr);
  ASSERT_NE(JexXsdChildHandleSetChild(&body, &c0), nullptr);
  // Copying a Body just adds a holder of the same record, as the comparison of the two object
  // pointers below confirms.
  JexPortalSoapBodyTypeConstructCopy(&copy, &body);
  // Reading changes nothing; asking for change gives the Body its own C0.
  EXPECT_NE(JexPortalSoapBodyTypeGetLogInTypeResponseConst(&body), nullptr);
  // Still the same record after a const read. Had the const getter separated the two, plain
  // reading would cost a copy.
  EXPECT_EQ(body.object, copy.object);
  // The generic getter takes the selector as a number and gives null when the Body holds something
  // else, in line with the typed getters.
  EXPECT_EQ(JexPortalSoapBodyTypeGetConst(&body, 183), nullptr);  // MyAccountResponse
  // The getter without Const hands out a handle that may be changed, so it first separates this
  // Body from its other holders. It has to do so at two levels: the Body record is shared with
  // copy, and the C0 inside it is shared with the local c0 as well.
  JexXsdHandle* mine = JexPortalSoapBodyTypeGetLogInTypeResponse(&body);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(body.object, copy.object);
  EXPECT_NE(((JexPortalSoapBodyTypeRecord*)body.object)->c0.object, c0.object);
  // The other holder must not notice anything: copy still leads to the very C0 that the test
  // built.
  EXPECT_EQ(((JexPortalSoapBodyTypeRecord*)copy.object)->c0.object, c0.object);
  // The separation stops at the C0. The two C0 objects are distinct, yet both point to the same
  // response element, so changing data inside the element is not covered by what has been copied
  // so far.
  EXPECT_EQ(mine->object, response.object);  // the element itself stays shared
  // A setter on a C0 holding another alternative releases the old element.
  JexSharedPtrDestruct(&copy);
  JexXsdHandle fault;
  ASSERT_NE(JexPortalSoapFaultConstructDefault(&fault, A()), nullptr);
  // Taken immediately before the setter so that the check measures the effect of that one call,
  // whatever the number of holders has become by now.
  uint32_t before = response.refCount->useCount;
  ASSERT_NE(JexPortalSoapBodyTypeC0SetFault(&c0, &fault), nullptr);
  // The setter replaces the element and the selector together. If only one of them changed, the
  // typed getters would treat the Fault as a login type response.
  EXPECT_EQ(JexXsdSelectorHandleGetSelector(&c0), JEX_PORTALSOAPBODYTYPE_FAULT);
  // Only c0 gives up its hold. The Body's own C0, made by the separation above, keeps the response
  // alive along with the local handle.
  EXPECT_EQ(response.refCount->useCount, before - 1);
  // Each handle owns one reference, so they may go in any order. The pointer mine leads into the
  // Body's C0 and must not be used from here on.
  for (JexXsdHandle* h : {&fault, &body, &c0, &response}) JexSharedPtrDestruct(h);
}

TEST(PortalSoap, EmptyBodyWritesNothingBetweenItsTags) {
  // The default envelope comes with an empty Body, which is written even though nothing was set.
  // The Header is optional and does not appear until it has a value.
  JexPortalSoapEnvelopeType env;
  ASSERT_NE(JexPortalSoapEnvelopeConstructDefault(&env, A()), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(&env, 0, &o.s));
  EXPECT_EQ(o.str(), "<Envelope xmlns=\"" SOAP "\"><Body></Body></Envelope>");
  JexString header;
  // The header contains an ampersand, a less-than sign and a double quote, so the second writing
  // also tests the escaping of text.
  JexStringConstructCStr(&header, "a&b<c\"", A());
  EXPECT_NE(JexPortalSoapEnvelopeTypeSetHeader(&env, header), nullptr);
  // The local string is destroyed before the envelope is written again, so the envelope must have
  // kept its own hold on the header's text.
  JexStringDestruct(&header);
  // A fresh buffer is needed, because encoding into the first one would append the second envelope
  // to it.
  Out o2;
  ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(&env, 0, &o2.s));
  // The Header comes before the Body in the output although it was set last: the order follows the
  // type and not the order of the calls.
  EXPECT_EQ(o2.str(), "<Envelope xmlns=\"" SOAP "\"><Header>a&amp;b&lt;c&quot;</Header><Body></Body></Envelope>");
  JexSharedPtrDestruct(&env);
}

// Parsed records start without the members of a type of their own, which
// the document usually fills; those it leaves out are built once the
// element ends, so every one reads and writes as a default value.
TEST(PortalSoap, ElementsLeftOutReadAsDefaults) {
  // The text is the full input, while written is only the part expected between the Envelope tags;
  // the check at the end of the loop adds the wrapper. The first two inputs differ just in the
  // short form of the empty element, which must make no difference.
  const struct {
    const char* text;
    const char* written;
  } kCases[] = {
      {"<Envelope xmlns=\"" SOAP "\"/>", "<Body></Body>"},
      {"<Envelope xmlns=\"" SOAP "\"></Envelope>", "<Body></Body>"},
      {"<Envelope xmlns=\"" SOAP "\"><Body/></Envelope>", "<Body></Body>"},
      {"<Envelope xmlns=\"" SOAP "\"><Header>h</Header><Body></Body></Envelope>",
       "<Header>h</Header><Body></Body>"},
      {"<Envelope xmlns=\"" SOAP "\"><Body><Fault/></Body></Envelope>",
       "<Body><Fault><faultcode></faultcode><faultstring></faultstring></Fault></Body>"},
  };
  for (const auto& c : kCases) {
    JexPortalSoapEnvelopeType* env = Parse(c.text);
    ASSERT_NE(env, nullptr) << c.text;
    auto* record = (const JexPortalSoapEnvelopeTypeRecord*)env->object;
    // Must come before BodyOf, which reads through this pointer without a check. For an Envelope
    // without children it is non-null only because the content is built when the element ends.
    ASSERT_NE(record->content.object, nullptr) << c.text;
    // The Body must have an object of its own even when the text has no Body element, so that
    // readers need no special case for a missing one.
    EXPECT_NE(BodyOf(env)->object, nullptr) << c.text;
    Out o;
    ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(env, 0, &o.s)) << c.text;
    // The last case shows the two kinds of member side by side. An empty Fault is written with
    // empty faultcode and faultstring elements, since these are required, while the absent
    // faultactor and detail leave no trace.
    EXPECT_EQ(o.str(), std::string("<Envelope xmlns=\"" SOAP "\">") + c.written + "</Envelope>");
    JexPortalSoapEnvelopeDelete(env);
  }
}

TEST(PortalSoap, ConstructorsUnderAllocationFailure) {
  // The callback returns true only if every step succeeded and false as soon as one failed. On
  // both paths it must release exactly what it managed to build, otherwise a failed run would
  // leave memory behind.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // The handles are uninitialised, so one may be destroyed only after its constructor succeeded.
    // The nesting of the checks below follows that rule. If the very first constructor fails,
    // there is nothing to release.
    JexXsdHandle request, c0, body, env;
    if (JexPortalGeneralProtocolLogInTypeRequestConstructDefault(&request, a) == nullptr) return false;
    // This typed constructor needs no selector argument, unlike the general one used by Request,
    // and gets its own coverage here.
    bool ok = JexPortalSoapBodyTypeC0ConstructLogInTypeRequest(&c0, &request, a) != nullptr;
    if (ok) {
      ok = JexPortalSoapBodyTypeConstructDefault(&body, a) != nullptr;
      if (ok) {
        // The short-circuit keeps the envelope from being built around a Body whose child could
        // not be set. In that case env stays unconstructed, which is why its destruction depends
        // on ok.
        ok = JexXsdChildHandleSetChild(&body, &c0) != nullptr &&
             JexPortalSoapEnvelopeConstruct(&env, &body, a) != nullptr;
        if (ok) JexSharedPtrDestruct(&env);
        // Body and c0 were constructed by this point, so they are released whether or not the
        // later steps worked.
        JexSharedPtrDestruct(&body);
      }
      JexSharedPtrDestruct(&c0);
    }
    JexSharedPtrDestruct(&request);
    return ok;
  });
}

TEST(PortalSoap, LargeParseUnderAllocationFailure) {
  // Brings many kinds of content into one document: a Header, the optional faultactor, a detail
  // with a nested fault, unknown children of the Fault and an unknown element after the Body. A
  // failure can thus strike while quite different parts are half built.
  std::string text = "<Envelope xmlns=\"" SOAP "\"><Header>h</Header><Body><Fault><faultcode>c</faultcode>"
                     "<faultstring>s</faultstring><faultactor>a</faultactor><detail><WrongPINFault>"
                     "<ErrorMessage>pin</ErrorMessage></WrongPINFault></detail>";
  // Adds the siblings d0 to d19, the first being d0 in namespace urn:d with the text v. Twenty
  // unknown children make their list grow far beyond the single entry of the earlier Fault test,
  // so growing the list falls under the failures too.
  for (int i = 0; i < 20; ++i) text += "<d" + std::to_string(i) + " xmlns=\"urn:d\">v</d" + std::to_string(i) + ">";
  text += "</Fault></Body><t xmlns=\"urn:t\">1</t></Envelope>";
  // The text is built once outside the callback with the ordinary C++ allocator, so it is the same
  // for every call and takes no part in the injected failures.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexPortalSoapEnvelopeType* env = Parse(text, a);
    // After a failed parse there is no envelope to delete, so whatever was built up to the failure
    // has to be released by the parser itself.
    if (env == nullptr) return false;
    JexPortalSoapEnvelopeDelete(env);
    return true;
  });
}

}  // namespace

}  // namespace portalsoap_test
