// The empty-content values of the namespaces (one value, the empty text)
// and the text readers of the enumerations under their converter names.
#include <gtest/gtest.h>

#include "jex/xmpp/plugin/jexjingle_gen.h"
#include "jex/xmpp/plugin/jexjingletransport_gen.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppconference_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppframing_gen.h"
#include "jex/xmpp/plugin/jexxmppmuc_gen.h"
#include "jex/xmpp/plugin/jexxmppmucadmin_gen.h"
#include "jex/xmpp/plugin/jexxmppmucuser_gen.h"
#include "jex/xmpp/plugin/jexxmpproster_gen.h"
#include "jex/xmpp/plugin/jexxmppsasl_gen.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamerrors_gen.h"
#include "jex/xmpp/plugin/jexxmpptls_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace {

// Two tables drive the tests here, and each row holds function pointers, so one loop body checks
// every entry alike. The first table pairs a text reader with its writer for each namespace and
// runs both against an empty and a non-empty text; the second gives attribute converters a text
// and the number it must produce. Readers report success by their return value and deliver the
// number through the first argument. The strings are built on the test heap and must be destructed
// by the test, while the names and texts in the tables are literals.
struct EmptyType {
  const char* name;
  bool (*fromString)(uint32_t*, const JexString*);
  const char* (*toString)(uint32_t);
};

TEST(XmppEmptyContentTest, OneValueWithTheEmptyText) {
  const EmptyType types[] = {
      {"session", &JexXmppSessionEmptyFromString, &JexXmppSessionEmptyToString},
      {"sasl", &JexXmppSaslEmptyFromString, &JexXmppSaslEmptyToString},
      {"tls", &JexXmppTlsEmptyFromString, &JexXmppTlsEmptyToString},
      {"stream errors", &JexXmppStreamErrorsEmptyFromString, &JexXmppStreamErrorsEmptyToString},
      {"framing", &JexXmppFramingEmptyFromString, &JexXmppFramingEmptyToString},
      {"muc", &JexXmppMucEmptyFromString, &JexXmppMucEmptyToString},
      {"muc user", &JexXmppMucUserEmptyFromString, &JexXmppMucUserEmptyToString},
      {"muc admin", &JexXmppMucAdminEmptyFromString, &JexXmppMucAdminEmptyToString},
      {"conference", &JexXmppConferenceEmptyFromString, &JexXmppConferenceEmptyToString},
      {"address", &JexXmppAddressEmptyFromString, &JexXmppAddressEmptyToString},
      {"jingle error", &JexJingleErrorEmptyFromString, &JexJingleErrorEmptyToString},
  };
  JexString empty, other;
  JexStringConstructCStr(&empty, "", Heap());
  JexStringConstructCStr(&other, "x", Heap());
  for (const EmptyType& t : types) {
    // The 7 is a marker that has to differ from JEX_XSD_EMPTY. Without it the equality below could
    // pass although the reader never wrote the value.
    uint32_t value = 7;
    EXPECT_TRUE(t.fromString(&value, &empty)) << t.name;
    EXPECT_EQ(value, JEX_XSD_EMPTY) << t.name;
    // The successful read replaced the marker, so it is set again before the refusal is checked.
    value = 7;
    EXPECT_FALSE(t.fromString(&value, &other)) << t.name;
    EXPECT_EQ(value, 7u) << t.name;  // another text leaves the value as it was
    EXPECT_STREQ(t.toString(JEX_XSD_EMPTY), "") << t.name;
  }
  JexStringDestruct(&empty);
  JexStringDestruct(&other);
}

TEST(XmppEmptyContentTest, ConvertersReadTheTexts) {
  // The text also labels a failed check, so a broken row is named by its input.
  struct Row {
    bool (*convert)(uint32_t*, const JexString*);
    const char* text;
    uint32_t value;
  } rows[] = {
      {&JexXmppMucUserItemAttrsAffiliationConvXml2C, "outcast", 3},
      {&JexXmppMucUserItemAttrsRoleConvXml2C, "visitor", 3},
      {&JexXmppRosterItemAttrsSubscriptionConvXml2C, "both", JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_Both},
      {&JexXmppAddressAttrsTypeConvXml2C, "ofrom", JEX_XMPPADDRESSATTRSTYPE_Ofrom},
      {&JexJingleCandidateAttrsTypeConvXml2C, "srflx", JEX_JINGLECANDIDATEATTRSTYPE_Srflx},
      {&JexJingleCandidateAttrsTcptypeConvXml2C, "so", JEX_JINGLECANDIDATEATTRSTCPTYPE_So},
  };
  for (const Row& r : rows) {
    JexString text;
    JexStringConstructCStr(&text, r.text, Heap());
    // No row with a literal number expects 99, so a converter that returns true without storing
    // anything is caught there.
    uint32_t value = 99;
    EXPECT_TRUE(r.convert(&value, &text)) << r.text;
    EXPECT_EQ(value, r.value) << r.text;
    JexStringDestruct(&text);
  }
}

}  // namespace
