// The general service's bindings: the log-in type query and answer read and
// written, unknown texts and children, the namespace check, validation of
// written documents against the generated schema, and allocation failure
// during a parse.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "portal/portaltestutil.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalgeneralprotocol_gen.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdhandle.h"
#include "jex/xml/jexxsdparser.h"

#define NS JEX_PORTALGENERALPROTOCOL_NAMESPACE

namespace portalgeneral_test {

namespace {

using portaltest::Out;

// The root particles of the schema's global elements, in table order.
enum Root { kRequest = 0, kResponse = 1, kWebRtcRequest = 2, kWebRtcResponse = 3 };

// The parsed value, or an empty handle when the parse failed.
JexSharedPtr Parse(const std::string& text, Root root, JexAllocator* a = JexMemoryGetAllocator()) {
  return portaltest::ParseRoot(JexPortalGeneralProtocolGetRootElement() + root, text, a);
}

std::string WriteResponse(const JexPortalGeneralProtocolLogInTypeResponse* h) {
  Out o;
  EXPECT_TRUE(
      JexPortalGeneralProtocolLogInTypeResponseWriteWithNamespace(h, "LogInTypeResponse", "", NS, 0, &o.s));
  return o.str();
}

bool Lint(const std::string& xml) { return portaltest::Lint(xml, "jexportalgeneralprotocol.xsd"); }

TEST(PortalGeneral, NamespaceIsFormedFromThePortalBase) {
  EXPECT_STREQ(NS, JEX_XSD_NAMESPACE_PORTAL "/general");
}

TEST(PortalGeneral, RequestIsOneEmptyElement) {
  JexPortalGeneralProtocolLogInTypeRequest r;
  ASSERT_NE(JexPortalGeneralProtocolLogInTypeRequestConstructDefault(&r, JexMemoryGetAllocator()),
            nullptr);
  Out o;
  ASSERT_TRUE(JexPortalGeneralProtocolLogInTypeRequestWriteWithNamespace(&r, "LogInTypeRequest", "",
                                                                         NS, 0, &o.s));
  EXPECT_EQ(o.str(), "<LogInTypeRequest xmlns=\"" NS "\"></LogInTypeRequest>");
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtr back = Parse(o.str(), kRequest);
  EXPECT_NE(back.object, nullptr);
  JexSharedPtrDestruct(&back);
  JexPortalGeneralProtocolLogInTypeRequestDestruct(&r);
}

TEST(PortalGeneral, ResponseRoundTripsAndKeepsUnknownChildren) {
  const std::string text = "<LogInTypeResponse xmlns=\"" NS
                           "\"><LogInType>SAML_BROWSER</LogInType><url>https://idp.example/s?a=1&amp;b=2"
                           "</url><extra xmlns=\"urn:other\">kept</extra></LogInTypeResponse>";
  JexPortalGeneralProtocolLogInTypeResponse r = Parse(text, kResponse);
  ASSERT_NE(r.object, nullptr);
  const JexPortalGeneralProtocolLogInType* type = JexPortalGeneralProtocolLogInTypeResponseGetLogInType(&r);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*type, JEX_PORTALGENERALPROTOCOLLOGINTYPE_SAML_BROWSER);
  const JexString* url = JexPortalGeneralProtocolLogInTypeResponseGetUrl(&r);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url->text, "https://idp.example/s?a=1&b=2");
  Out text2;
  ASSERT_NE(JexPortalGeneralProtocolLogInTypeAppendText(type, &text2.s), nullptr);
  EXPECT_EQ(text2.str(), "SAML_BROWSER");
  const std::string back = WriteResponse(&r);
  EXPECT_EQ(back, text);
  EXPECT_TRUE(Lint(back)) << back;
  JexPortalGeneralProtocolLogInTypeResponseDestruct(&r);
}

TEST(PortalGeneral, UnknownTypeTextReadsAsPortal) {
  for (const char* t : {"saml_browser", "OTHER", ""}) {
    JexPortalGeneralProtocolLogInTypeResponse r = Parse(
        std::string("<LogInTypeResponse xmlns=\"" NS "\"><LogInType>") + t +
            "</LogInType><url>u</url></LogInTypeResponse>",
        kResponse);
    ASSERT_NE(r.object, nullptr) << t;
    EXPECT_EQ(*JexPortalGeneralProtocolLogInTypeResponseGetLogInType(&r),
              JEX_PORTALGENERALPROTOCOLLOGINTYPE_PORTAL)
        << t;
    JexPortalGeneralProtocolLogInTypeResponseDestruct(&r);
  }
}

TEST(PortalGeneral, ValueOutsideTheEnumerationWritesAnEmptyElement) {
  JexPortalGeneralProtocolLogInTypeResponse r;
  ASSERT_NE(JexPortalGeneralProtocolLogInTypeResponseConstructDefault(&r, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(*JexPortalGeneralProtocolLogInTypeResponseGetLogInType(&r), 0u);
  ASSERT_NE(JexPortalGeneralProtocolLogInTypeResponseSetLogInType(&r, 7), nullptr);
  EXPECT_EQ(WriteResponse(&r), "<LogInTypeResponse xmlns=\"" NS
                               "\"><LogInType></LogInType><url></url></LogInTypeResponse>");
  Out o;
  JexPortalGeneralProtocolLogInType seven = 7;
  EXPECT_EQ(JexPortalGeneralProtocolLogInTypeAppendText(&seven, &o.s), nullptr);
  EXPECT_EQ(o.str(), "");
  JexPortalGeneralProtocolLogInTypeResponseDestruct(&r);
}

// Elements match by name and namespace: the same names in another
// namespace are not this service's.
TEST(PortalGeneral, ElementsOfAnotherNamespaceAreRefused) {
  JexSharedPtr r = Parse(
      "<LogInTypeResponse xmlns=\"urn:other\"><LogInType>CAC</LogInType><url>u</url>"
      "</LogInTypeResponse>",
      kResponse);
  EXPECT_EQ(r.object, nullptr);
  JexSharedPtr inner = Parse(
      "<LogInTypeResponse xmlns=\"" NS "\"><LogInType xmlns=\"urn:other\">CAC</LogInType><url>u</url>"
      "</LogInTypeResponse>",
      kResponse);
  EXPECT_EQ(inner.object, nullptr);
  JexSharedPtrDestruct(&r);
  JexSharedPtrDestruct(&inner);
}

TEST(PortalGeneral, WebRtcAnswerRoundTrips) {
  const std::string text = "<WebRTCLoginIsEnabledResponse xmlns=\"" NS
                           "\"><webRTCLoginEnabled>true</webRTCLoginEnabled>"
                           "</WebRTCLoginIsEnabledResponse>";
  JexPortalGeneralProtocolWebRTCLoginIsEnabledResponse r = Parse(text, kWebRtcResponse);
  ASSERT_NE(r.object, nullptr);
  EXPECT_TRUE(*JexPortalGeneralProtocolWebRTCLoginIsEnabledResponseGetWebRTCLoginEnabled(&r));
  Out o;
  ASSERT_TRUE(JexPortalGeneralProtocolWebRTCLoginIsEnabledResponseWriteWithNamespace(
      &r, "WebRTCLoginIsEnabledResponse", "", NS, 0, &o.s));
  EXPECT_EQ(o.str(), text);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexPortalGeneralProtocolWebRTCLoginIsEnabledResponseDestruct(&r);
}

TEST(PortalGeneral, ParseUnderAllocationFailure) {
  const std::string text = "<LogInTypeResponse xmlns=\"" NS
                           "\"><LogInType>CAC</LogInType><url>https://portal.example/cac</url>"
                           "<a xmlns=\"urn:x\">1</a><b xmlns=\"urn:x\">2</b></LogInTypeResponse>";
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedPtr r = Parse(text, kResponse, a);
    bool ok = r.object != nullptr;
    JexSharedPtrDestruct(&r);
    return ok;
  });
}

}  // namespace

namespace {

// The service's fault: its detail is an optional choice of fault elements.
TEST(PortalGeneral, FaultDetailHoldsOneAlternative) {
  const std::string text = "<FaultResponse xmlns=\"" NS
                           "\"><faultcode>Server</faultcode><faultstring>full</faultstring><detail>"
                           "<RoomIsFullFault>room &amp; all</RoomIsFullFault></detail></FaultResponse>";
  JexPortalGeneralProtocolFaultResponse r = Parse(text, (Root)4);
  ASSERT_NE(r.object, nullptr);
  const JexPortalGeneralProtocolErrorMessageDetail* detail =
      JexPortalGeneralProtocolFaultResponseGetDetail(&r);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(JexPortalGeneralProtocolErrorMessageDetailGetSelector(detail),
            JEX_PORTALGENERALPROTOCOLERRORMESSAGEDETAIL_ROOMISFULLFAULT);
  Out o;
  ASSERT_TRUE(JexPortalGeneralProtocolFaultResponseWriteWithNamespace(&r, "FaultResponse", "", NS, 0, &o.s));
  EXPECT_EQ(o.str(), text);
  EXPECT_TRUE(Lint(o.str())) << o.str();
  JexSharedPtrDestruct(&r);
  // An empty detail holds no choice.
  JexSharedPtr empty = Parse("<FaultResponse xmlns=\"" NS "\"><faultcode/><faultstring/><detail/></FaultResponse>",
                             (Root)4);
  ASSERT_NE(empty.object, nullptr);
  EXPECT_EQ(JexPortalGeneralProtocolErrorMessageDetailGetSelector(
                JexPortalGeneralProtocolFaultResponseGetDetail(&empty)),
            0u);
  JexSharedPtrDestruct(&empty);
}

TEST(PortalGeneral, FaultChoiceSetterReplacesTheAlternative) {
  JexTestFailingAllocator fa;
  JexPortalGeneralProtocolErrorMessageDetailChoice choice;
  ASSERT_NE(JexPortalGeneralProtocolErrorMessageDetailChoiceConstructDefault(&choice, fa), nullptr);
  ASSERT_NE(JexPortalGeneralProtocolErrorMessageDetailSetRoomIsFullFault(&choice, "full"), nullptr);
  ASSERT_NE(JexPortalGeneralProtocolErrorMessageDetailSetGeneralFault(&choice, "general"), nullptr);
  auto* r = (const JexXsdStringChoiceHandleRecord*)choice.object;
  EXPECT_EQ(r->selector, 1u);
  EXPECT_STREQ(r->value.text, "general");
  // A failed setter keeps the alternative it had.
  fa.FailAt(1);
  EXPECT_EQ(JexPortalGeneralProtocolErrorMessageDetailSetWrongPinFault(&choice, "pin"), nullptr);
  fa.NeverFail();
  EXPECT_EQ(r->selector, 1u);
  EXPECT_STREQ(r->value.text, "general");
  JexPortalGeneralProtocolErrorMessageDetail detail, copy;
  ASSERT_NE(JexPortalGeneralProtocolErrorMessageDetailConstructDefault(&detail, fa), nullptr);
  ASSERT_NE(JexPortalGeneralProtocolErrorMessageDetailSetChoice(&detail, &choice), nullptr);
  ASSERT_NE(JexPortalGeneralProtocolErrorMessageDetailClone(&copy, &detail), nullptr);
  EXPECT_EQ(JexPortalGeneralProtocolErrorMessageDetailGetSelector(&copy), 1u);
  EXPECT_NE(((const JexXsdOptRefHandleRecord*)copy.object)->ref.object, choice.object);
  for (JexSharedPtr* h : {&copy, &detail, &choice}) JexSharedPtrDestruct(h);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

}  // namespace portalgeneral_test
