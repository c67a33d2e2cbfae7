// The CAC service's bindings: the smart-card log-in built as the portal
// session builds it, its answer read back (an extension of the plain log-in
// answer), a member entity, and allocation failure during the parse.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "portal/portaltestutil.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalcacprotocol_gen.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"

#define NS JEX_PORTALCACPROTOCOL_NAMESPACE
#define SOAP JEX_PORTALSOAP_NAMESPACE

namespace {

JexAllocator* A() { return JexMemoryGetAllocator(); }

using portaltest::Out;

JexSharedPtr Parse(const std::string& text, const char* root, JexAllocator* a = A()) {
  return portaltest::ParseGlobal(JexPortalCACProtocolGetRootElement(), text, root, a);
}

bool Lint(const std::string& xml) { return portaltest::Lint(xml, "jexportalcacprotocol.xsd"); }

const char kAnswer[] =
    "<CACLoginResponse xmlns=\"" NS
    "\"><LogInResponse><pak>p-1</pak><zmaddress>cm.example.net:17992</zmaddress><loctag>eu"
    "</loctag><pak2>p-2</pak2><minimumPINLength>4</minimumPINLength><maxMediaPort>50100"
    "</maxMediaPort><zrProxyConfig>tls:proxy.example.net:443</zrProxyConfig></LogInResponse>"
    "<realUsername>ann</realUsername><authToken>t-1</authToken><portalVersion>21.4.0"
    "</portalVersion><future xmlns=\"urn:future\">kept</future></CACLoginResponse>";

TEST(PortalCAC, NamespaceIsFormedFromTheWebServiceBase) {
  EXPECT_STREQ(NS, JEX_XSD_NAMESPACE_WEBSERVICE "/cac");
}

// The session's order: the plain log-in request with its client type, the
// base value around it, the CAC request around that.
TEST(PortalCAC, LogInRequestAsTheSessionBuildsIt) {
  JexXsdHandle login, base, request, c0, body, env;
  ASSERT_NE(JexXsdValueOptListChildHandleConstructDefault(&login, A()), nullptr);
  ASSERT_NE(JexXsdValueOptListChildHandleSetValue(&login, JEX_PORTALCACPROTOCOLCLIENTTYPE_W), nullptr);
  ASSERT_NE(JexPortalCACProtocolLoginRequestTypeConstruct(&base, &login, A()), nullptr);
  ASSERT_NE(JexPortalCACProtocolCacLogInRequestTypeConstruct(&request, &base, "ep-1", A()), nullptr);
  ASSERT_NE(JexPortalSoapBodyTypeC0ConstructCACLoginRequest(&c0, &request, A()), nullptr);
  ASSERT_NE(JexPortalSoapBodyTypeConstructDefault(&body, A()), nullptr);
  ASSERT_NE(JexXsdChildHandleSetChild(&body, &c0), nullptr);
  ASSERT_NE(JexPortalSoapEnvelopeConstruct(&env, &body, A()), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalSoapEnvelopeEncodeRoot(&env, 0, &o.s));
  const std::string element = "<CACLoginRequest xmlns=\"" NS
                              "\"><LogInRequest><ClientType>W</ClientType></LogInRequest>"
                              "<endpointId>ep-1</endpointId></CACLoginRequest>";
  EXPECT_EQ(o.str(), "<Envelope xmlns=\"" SOAP "\"><Body>" + element + "</Body></Envelope>");
  EXPECT_TRUE(Lint(element)) << element;
  // And back: the CAC request is alternative 5.
  JexPortalSoapEnvelopeType* back = JexPortalSoapEnvelopeCreateFromXml(&o.s, 1, A());
  ASSERT_NE(back, nullptr);
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)((const JexPortalSoapEnvelopeTypeRecord*)
                                                                      back->object)
                      ->content.object;
  EXPECT_EQ(JexPortalSoapBodyTypeGetSelector(&content->Body), 5u);
  const JexXsdHandle* parsed = JexPortalSoapBodyTypeGetCACLoginRequestConst(&content->Body);
  ASSERT_NE(parsed, nullptr);
  EXPECT_STREQ(JexPortalCACProtocolCacLogInRequestTypeGetEndpointId(parsed)->text, "ep-1");
  JexPortalSoapEnvelopeDelete(back);
  for (JexXsdHandle* h : {&env, &body, &c0, &request, &base, &login}) JexSharedPtrDestruct(h);
}

TEST(PortalCAC, LogInAnswerRoundTrips) {
  JexPortalCACProtocolCacLoginResponseType r = Parse(kAnswer, "CACLoginResponse");
  ASSERT_NE(r.object, nullptr);
  EXPECT_STREQ(JexPortalCACProtocolCacLoginResponseTypeGetRealUsername(&r)->text, "ann");
  EXPECT_STREQ(JexPortalCACProtocolCacLoginResponseTypeGetAuthToken(&r)->text, "t-1");
  const auto* record = (const JexPortalCACProtocolCacLoginResponseTypeRecord*)r.object;
  const JexPortalCACProtocolLogInResponse* inner =
      JexPortalCACProtocolLoginResponseTypeGetLogInResponse(&record->base);
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(JexPortalCACProtocolLogInResponseGetZmaddress(inner)->text, "cm.example.net:17992");
  EXPECT_EQ(*JexPortalCACProtocolLogInResponseGetMinimumPINLength(inner), 4);
  EXPECT_EQ(JexPortalCACProtocolLogInResponseGetProxyaddress(inner), nullptr);
  Out o;
  ASSERT_TRUE(JexPortalCACProtocolCacLoginResponseTypeWriteWithNamespace(&r, "CACLoginResponse", "",
                                                                        NS, 0, &o.s));
  EXPECT_EQ(o.str(), kAnswer);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
}

TEST(PortalCAC, EntityOfALinkAnswer) {
  const std::string text =
      "<LinkEndpointResponse xmlns=\"" NS
      "\"><Entity><entityID>42</entityID><EntityType>Room</EntityType><displayName>Team</displayName>"
      "<extension>1042</extension><Language>zh_TW</Language><MemberStatus>BusyInOwnRoom</MemberStatus>"
      "<RoomStatus>Occupied</RoomStatus><RoomMode><isLocked>true</isLocked><hasPIN>false</hasPIN>"
      "</RoomMode><audio>true</audio></Entity></LinkEndpointResponse>";
  JexSharedPtr r = Parse(text, "LinkEndpointResponse");
  ASSERT_NE(r.object, nullptr);
  const JexPortalCACProtocolEntity* e = JexPortalCACProtocolLinkEndpointResponseGetEntity(&r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*JexPortalCACProtocolEntityGetEntityType(e), JEX_PORTALCACPROTOCOLENTITYTYPE_Room);
  EXPECT_EQ(*JexPortalCACProtocolEntityGetLanguage(e), JEX_PORTALCACPROTOCOLLANGUAGE_Zh_TW);
  EXPECT_EQ(*JexPortalCACProtocolEntityGetMemberStatus(e), 3u);
  EXPECT_TRUE(*JexPortalCACProtocolRoomModeGetIsLocked(JexPortalCACProtocolEntityGetRoomMode(e)));
  Out o;
  ASSERT_TRUE(JexPortalCACProtocolLinkEndpointResponseWriteWithNamespace(&r, "LinkEndpointResponse",
                                                                        "", NS, 0, &o.s));
  EXPECT_EQ(o.str(), text);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
  // Enumeration texts are case-sensitive: another text reads as the first value.
  JexSharedPtr lower = Parse("<Entity xmlns=\"" NS "\"><entityID>1</entityID><EntityType>room"
                             "</EntityType><displayName/><extension/></Entity>",
                             "Entity");
  ASSERT_NE(lower.object, nullptr);
  EXPECT_EQ(*JexPortalCACProtocolEntityGetEntityType(&lower), JEX_PORTALCACPROTOCOLENTITYTYPE_Member);
  JexSharedPtrDestruct(&lower);
}

TEST(PortalCAC, AnswerParseUnderAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedPtr r = Parse(kAnswer, "CACLoginResponse", a);
    bool ok = r.object != nullptr;
    JexSharedPtrDestruct(&r);
    return ok;
  });
}

TEST(PortalCAC, BuildersUnderAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXsdHandle login, base, request;
    if (JexXsdValueOptListChildHandleConstructDefault(&login, a) == nullptr) return false;
    bool ok = JexXsdValueOptListChildHandleSetValue(&login, 0) != nullptr &&
              JexPortalCACProtocolLoginRequestTypeConstruct(&base, &login, a) != nullptr;
    if (ok) {
      ok = JexPortalCACProtocolCacLogInRequestTypeConstruct(&request, &base, "ep", a) != nullptr;
      if (ok) JexSharedPtrDestruct(&request);
      JexSharedPtrDestruct(&base);
    }
    JexSharedPtrDestruct(&login);
    return ok;
  });
}

}  // namespace
