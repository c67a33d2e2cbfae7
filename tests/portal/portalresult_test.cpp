// Result codes of the portal session: their names and the fault-string
// table.
#include <gtest/gtest.h>

#include "common/logcapture.h"
#include "jex/portal/jexportalresult.h"

namespace {

TEST(PortalResult, NamesOfCodes) {
  // The fallback is checked inside and just past the named range: 1014 lies between 1011 and 1057,
  // 1058 right after 1057. Both give the text UnknownErrorCode and no null pointer.
  EXPECT_STREQ(JexPortalSessionResultCodeGetName(200), "OK");
  EXPECT_STREQ(JexPortalSessionResultCodeGetName(1011), "RejectedByPortal");
  EXPECT_STREQ(JexPortalSessionResultCodeGetName(1047), "WebProxyAuthenticationRequired");
  EXPECT_STREQ(JexPortalSessionResultCodeGetName(1057), "PortalVersionNotSupported");
  EXPECT_STREQ(JexPortalSessionResultCodeGetName(1014), "UnknownErrorCode");
  EXPECT_STREQ(JexPortalSessionResultCodeGetName(1058), "UnknownErrorCode");
}

TEST(PortalResult, FaultStringTable) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"Wrong PIN given", 1015},
      {"Conference is Locked", 1016},
      {"Operation not found: x", 1031},
      {"Room for the roomKey abc is disabled", 1034},
      // Only half of the pair: the later rows decide.
      {"Room for the roomKey abc: Room is full", 1041},
      {"EndpointNotBoundFault", 1040},
      {"Invalid User", 1037},
      {"All Ports in use, please try later", 1039},
      {"Room exist for name = r", 1007},
      {"Room not found for roomKey = k", 1045},
      {"invited member is not Online", 1054},
  };
  for (const auto& c : cases) {
    // No row expects the start value 1011, so a lookup that returns true without writing the code
    // fails the comparison two lines down.
    uint32_t code = 1011;
    EXPECT_TRUE(JexPortalSessionGetErrorcodeFromFromFaultString_(c.text, &code)) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  uint32_t code = 1013;
  // Without a match the function returns false, leaves the caller's 1013 in place and logs that
  // same value. A caller therefore has to preset the code it wants to keep for an unknown fault
  // text.
  EXPECT_FALSE(JexPortalSessionGetErrorcodeFromFromFaultString_("wrong pin", &code));
  EXPECT_EQ(code, 1013u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "FaultString from portal: 'wrong pin' and error: 1013"),
            1)
      << log.Dump();
}

}  // namespace
