// The guest service's bindings: the guest log-in request and its answer as
// the portal session builds and reads them, client types, copy-on-write of
// both levels, the namespace check and allocation failure during the parse
// of a full log-in answer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "portal/portaltestutil.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"

// NS and SOAP expand to string literals, so the compiler joins them with the XML pieces around
// them. A const char* variable in their place would not compile there.
#define NS JEX_PORTALGUESTPROTOCOL_NAMESPACE
#define SOAP JEX_PORTALSOAP_NAMESPACE

namespace portalguest_test {

namespace {

// Serves the tests that run with the ordinary allocator. The allocation-failure test hands its own
// allocator to Parse instead.
JexAllocator* A() { return JexMemoryGetAllocator(); }

using portaltest::Out;

// The value of the global element named root, or an empty handle.
JexSharedPtr Parse(const std::string& text, const char* root, JexAllocator* a = A()) {
  // The name is looked up among the guest protocol's global elements. The tests destruct the
  // returned handle even where its object is null.
  return portaltest::ParseGlobal(JexPortalGuestProtocolGetRootElement(), text, root, a);
}

bool Lint(const std::string& xml) { return portaltest::Lint(xml, "jexportalguestprotocol.xsd"); }

// Written exactly as the writer puts it out: schema order, no white space between elements, one
// default namespace at the root. The round-trip test compares its output with this text byte for
// byte, so a change of layout or order here breaks it. The last member comes from a foreign
// namespace and has to survive reading and writing.
const char kLogInAnswer[] =
    "<LogInAsGuestResponse xmlns=\"" NS
    "\"><guestID>4711</guestID><isLocked>false</isLocked><hasPin>true</hasPin>"
    "<zmaddress>cm.example.net:17992</zmaddress><proxyaddress>proxy.example.net</proxyaddress>"
    "<loctag>eu</loctag><un>guest4711</un><pak>p-1</pak><portal>https://portal.example.net</portal>"
    "<portalVersion>21.4.0</portalVersion><pak2>p-2</pak2><endpointExternalIPAddress>203.0.113.9"
    "</endpointExternalIPAddress><roomName>team</roomName><roomDisplayName>Team &amp; friends"
    "</roomDisplayName><minMediaPort>50000</minMediaPort><maxMediaPort>50100</maxMediaPort>"
    "<zrProxyConfig>tls:proxy.example.net:443</zrProxyConfig><endpointBehavior><welcomePage>1"
    "</welcomePage><beautyScreen>0</beautyScreen><loginModule>1</loginModule><publicChat>1"
    "</publicChat><leftPanel>1</leftPanel><inCallSearch>0</inCallSearch><inviteParticipants>1"
    "</inviteParticipants><contentSharing>1</contentSharing><shareDialogOnJoin>0"
    "</shareDialogOnJoin><displayLabels>1</displayLabels><remoteContentAccess>0"
    "</remoteContentAccess><cameraMuteControl>1</cameraMuteControl><muteCameraOnEntry>0"
    "</muteCameraOnEntry><audioMuteControl>1</audioMuteControl><muteAudioOnEntry>1"
    "</muteAudioOnEntry><deviceSettings>1</deviceSettings><pinnedParticipant>0"
    "</pinnedParticipant><recordConference>0</recordConference><recordingRole>owner"
    "</recordingRole><exitOnUserHangup>0</exitOnUserHangup><automaticallyUpdate>1"
    "</automaticallyUpdate><lockUserName>0</lockUserName><enableAutoAnswer>0</enableAutoAnswer>"
    "<participantNotification>1</participantNotification><fullScreenVideo>0</fullScreenVideo>"
    "<logoutOnUserHangup>0</logoutOnUserHangup><topIframeUrl>https://x.example/t</topIframeUrl>"
    "<topIframeSize>80</topIframeSize><endpointBehaviorKey>k1</endpointBehaviorKey>"
    "</endpointBehavior><jwtToken>eyJ0</jwtToken><refreshToken>r-1</refreshToken>"
    "<futureMember xmlns=\"urn:future\">kept</futureMember></LogInAsGuestResponse>";

TEST(PortalGuest, NamespaceIsFormedFromThePortalBase) {
  // Both sides are literals formed by macros, so this fails if the base namespace and the
  // generated guest namespace drift apart.
  EXPECT_STREQ(NS, JEX_XSD_NAMESPACE_PORTAL "/guest");
}

// The message is built from the inside out: request, body alternative, body, envelope. Each handle
// has to exist before the next one can take it in.
TEST(PortalGuest, LogInRequestInItsEnvelope) {
  JexPortalGuestProtocolLogInAsGuestRequest request;
  // The guest name contains markup characters on purpose. The expected text below has &lt; for the
  // opening bracket, while the closing one stays as it is.
  ASSERT_NE(JexPortalGuestProtocolLogInAsGuestRequestConstruct(&request, "R00mKey", "Ann <A>", A()),
            nullptr);
  // This flag and the two members after it are not arguments of the constructor, so they go in
  // through setters. A setter gives null when it fails, hence the assertion on its result.
  ASSERT_NE(JexPortalGuestProtocolLogInAsGuestRequestSetReturnEndpointBehavior(&request, true),
            nullptr);
  ASSERT_NE(JexPortalGuestProtocolLogInAsGuestRequestSetReturnJwtTokens(&request, true), nullptr);
  ASSERT_NE(JexPortalGuestProtocolLogInAsGuestRequestSetEndpointGuid(&request, "guid-1"), nullptr);
  JexXsdHandle c0, body, env;
  ASSERT_NE(JexPortalSoapBodyTypeC0ConstructLogInAsGuestRequest(&c0, &request, A()), nullptr);
  ASSERT_NE(JexPortalSoapBodyTypeConstructDefault(&body, A()), nullptr);
  // The body starts out without an alternative and takes c0 through the general child call, before
  // the envelope is built around it.
  ASSERT_NE(JexXsdChildHandleSetChild(&body, &c0), nullptr);
  ASSERT_NE(JexPortalSoapEnvelopeConstruct(&env, &body, A()), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(&env, 0, &o.s));
  // The request element declares a default namespace of its own because it differs from the
  // envelope's. Its members inherit that one and carry no declaration.
  EXPECT_EQ(o.str(), "<Envelope xmlns=\"" SOAP "\"><Body><LogInAsGuestRequest xmlns=\"" NS
                     "\"><roomKey>R00mKey</roomKey><guestName>Ann &lt;A></guestName>"
                     "<returnEndpointBehavior>true</returnEndpointBehavior><returnJwtTokens>true"
                     "</returnJwtTokens><endpointGuid>guid-1</endpointGuid></LogInAsGuestRequest>"
                     "</Body></Envelope>");
  // The request is written once more without its envelope, since the schema checked here is the
  // guest protocol's and the envelope belongs to another namespace.
  Out element;
  ASSERT_TRUE(JexPortalGuestProtocolLogInAsGuestRequestWriteWithNamespace(
      &request, "LogInAsGuestRequest", "", NS, 0, &element.s));
  EXPECT_TRUE(Lint(element.str())) << element.str();
  // Putting a handle into the next one does not give it up, so the four are destructed one by one.
  for (JexXsdHandle* h : {&env, &body, &c0, &request}) JexSharedPtrDestruct(h);
}

TEST(PortalGuest, LogInAnswerRoundTripsWithItsBehaviour) {
  JexPortalGuestProtocolLogInAsGuestResponse r = Parse(kLogInAnswer, "LogInAsGuestResponse");
  ASSERT_NE(r.object, nullptr);
  EXPECT_EQ(*JexPortalGuestProtocolLogInAsGuestResponseGetGuestID(&r), 4711);
  EXPECT_STREQ(JexPortalGuestProtocolLogInAsGuestResponseGetZmaddress(&r)->text,
               "cm.example.net:17992");
  EXPECT_STREQ(JexPortalGuestProtocolLogInAsGuestResponseGetZrProxyConfig(&r)->text,
               "tls:proxy.example.net:443");
  // The text has &amp;amp; in its source form; reading decodes it to a plain ampersand, and
  // writing has to escape it again for the comparison below to hold.
  EXPECT_STREQ(JexPortalGuestProtocolLogInAsGuestResponseGetRoomDisplayName(&r)->text,
               "Team & friends");
  const JexPortalGuestProtocolEndpointBehavior* behaviour =
      JexPortalGuestProtocolLogInAsGuestResponseGetEndpointBehavior(&r);
  ASSERT_NE(behaviour, nullptr);
  EXPECT_EQ(*JexPortalGuestProtocolEndpointBehaviorGetTopIframeSize(behaviour), 80);
  // preIframeUrl does not occur in the text. An absent member shows as a null pointer, not as an
  // empty string.
  EXPECT_EQ(JexPortalGuestProtocolEndpointBehaviorGetPreIframeUrl(behaviour), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalGuestProtocolLogInAsGuestResponseWriteWithNamespace(
      &r, "LogInAsGuestResponse", "", NS, 0, &o.s));
  // Comparing the whole text also covers the members that no getter above looks at, futureMember
  // among them.
  EXPECT_EQ(o.str(), kLogInAnswer);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
}

TEST(PortalGuest, ClientTypesAreComparedWhole) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // W is a prefix of W32 and W64, so a comparison that stopped early would mix them up. The
  // lower-case w and the unfinished W3 are not known types: the parse still succeeds and the value
  // is 0, the same as for W.
  const Case cases[] = {{"W", 0}, {"W32", 20}, {"W64", 21}, {"D", 19}, {"w", 0}, {"W3", 0}};
  for (const Case& c : cases) {
    JexSharedPtr r = Parse(std::string("<ClientVersionRequest xmlns=\"" NS "\"><ClientType>") +
                               c.text + "</ClientType></ClientVersionRequest>",
                           "ClientVersionRequest");
    ASSERT_NE(r.object, nullptr) << c.text;
    EXPECT_EQ(*JexPortalGuestProtocolClientVersionRequestGetClientType(&r), c.value) << c.text;
    JexSharedPtrDestruct(&r);
  }
  JexPortalGuestProtocolClientVersionRequest r;
  // The value 30 is accepted by the constructor, but no text is written for it: the element
  // appears with empty content instead of being left out.
  ASSERT_NE(JexPortalGuestProtocolClientVersionRequestConstruct(&r, 30, A()), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalGuestProtocolClientVersionRequestWriteWithNamespace(&r, "ClientVersionRequest",
                                                                           "", NS, 0, &o.s));
  EXPECT_EQ(o.str(), "<ClientVersionRequest xmlns=\"" NS "\"><ClientType></ClientType></ClientVersionRequest>");
  JexSharedPtrDestruct(&r);
}

TEST(PortalGuest, CopiesAreIndependentAtBothLevels) {
  JexPortalGuestProtocolLinkEndpointToGuestRequest a, b;
  ASSERT_NE(JexPortalGuestProtocolLinkEndpointToGuestRequestConstruct(&a, 7, "EID-1", A()), nullptr);
  // After this line a and b share one object. The first setter on b has to give b an object of its
  // own, otherwise the address would show up in a as well.
  JexSharedPtrConstructCopy(&b, &a);
  ASSERT_NE(JexPortalGuestProtocolLinkEndpointToGuestRequestSetZrIP(&b, "198.51.100.4"), nullptr);
  ASSERT_NE(JexPortalGuestProtocolLinkEndpointToGuestRequestSetPak2(&b, true), nullptr);
  EXPECT_EQ(JexPortalGuestProtocolLinkEndpointToGuestRequestGetZrIP(&a), nullptr);
  EXPECT_STREQ(JexPortalGuestProtocolLinkEndpointToGuestRequestGetZrIP(&b)->text, "198.51.100.4");
  EXPECT_STREQ(JexPortalGuestProtocolLinkEndpointToGuestRequestGetEID(&a)->text, "EID-1");
  // An empty value: setters change nothing and give null.
  JexPortalGuestProtocolLinkEndpointToGuestRequest empty;
  JexSharedPtrConstructDefault(&empty);
  EXPECT_EQ(JexPortalGuestProtocolLinkEndpointToGuestRequestSetZrIP(&empty, "x"), nullptr);
  EXPECT_EQ(JexPortalGuestProtocolLinkEndpointToGuestRequestGetEID(&empty), nullptr);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

TEST(PortalGuest, GuestNamesOutsideTheGuestNamespaceDoNotMatch) {
  const std::string ok = "<RaiseHandResponse xmlns=\"" NS "\"><OK>OK</OK></RaiseHandResponse>";
  JexSharedPtr r = Parse(ok, "RaiseHandResponse");
  ASSERT_NE(r.object, nullptr);
  EXPECT_EQ(*JexPortalGuestProtocolRaiseHandResponseGetOK(&r), JEX_PORTALGUESTPROTOCOLOK_OK);
  JexSharedPtrDestruct(&r);
  // The local name OK is right but its namespace is not. The child is not taken for the member,
  // and the parse as a whole gives an empty handle.
  JexSharedPtr other = Parse(
      "<RaiseHandResponse xmlns=\"" NS "\"><OK xmlns=\"urn:user\">OK</OK></RaiseHandResponse>",
      "RaiseHandResponse");
  EXPECT_EQ(other.object, nullptr);
  JexSharedPtrDestruct(&other);
  // In a Body, the guest element is the guest alternative.
  JexString text;
  JexStringConstructCStr(&text, ("<Envelope xmlns=\"" SOAP "\"><Body>" + ok + "</Body></Envelope>").c_str(),
                         A());
  JexPortalSoapEnvelopeType* env = JexPortalSoapEnvelopeCreateFromXml(&text, 1, A());
  ASSERT_NE(env, nullptr);
  // Reads the parsed tree in place: the handle's object is the envelope record, whose content
  // handle leads to the record with the Body. The pointer is borrowed from env and must not be
  // used after the delete below.
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)((const JexPortalSoapEnvelopeTypeRecord*)
                                                                      env->object)
                      ->content.object;
  EXPECT_EQ(JexPortalSoapBodyTypeGetSelector(&content->Body), JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLRAISEHANDRESPONSE);
  // Pins the number itself. If regenerated bindings shift the alternatives, the line above still
  // passes and this one fails.
  EXPECT_EQ(JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLRAISEHANDRESPONSE, 124u);
  JexPortalSoapEnvelopeDelete(env);
  JexStringDestruct(&text);
}

TEST(PortalGuest, LogInAnswerParseUnderAllocationFailure) {
  // The callback tells the helper whether the parse got through. The handle is destructed after a
  // failed parse too, so a parse cut short must leave it in a state that permits this. The full
  // answer is used because its many strings and nested record give many places to fail.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedPtr r = Parse(kLogInAnswer, "LogInAsGuestResponse", a);
    bool ok = r.object != nullptr;
    JexSharedPtrDestruct(&r);
    return ok;
  });
}

}  // namespace

}  // namespace portalguest_test
