// Source and media type names.
#include <gtest/gtest.h>

#include "jex/utils/jexmediatype.h"

TEST(NameTables, LookupsBothWays) {
  for (int i = 0; i < JEX_SOURCETYPE_COUNT; ++i) {
    JexSourceType t;
    ASSERT_TRUE(JexSourceTypeFromName(JexSourceTypeGetName((JexSourceType)i), &t));
    EXPECT_EQ(t, i);
  }
  JexSourceType t;
  ASSERT_TRUE(JexSourceTypeFromName("Interactive Video", &t));
  EXPECT_EQ(t, JEX_SOURCETYPE_InteractiveVideo);
  EXPECT_STREQ(JexSourceTypeGetName(JEX_SOURCETYPE_NoninteractiveOther), "non-interactive other");
  EXPECT_FALSE(JexSourceTypeFromName("interactive", &t));
  EXPECT_FALSE(JexSourceTypeFromName(nullptr, &t));

  JexProtocolSourceType p;
  ASSERT_TRUE(JexProtocolSourceTypeFromName("STREAMING AUDIO", &p));
  EXPECT_EQ(p, JEX_PROTOCOLSOURCETYPE_StreamingAudio);
  EXPECT_STREQ(JexProtocolSourceTypeGetName(JEX_PROTOCOLSOURCETYPE_Other2), "other2");
  EXPECT_FALSE(JexProtocolSourceTypeFromName("other3", &p));

  JexMediaType m;
  ASSERT_TRUE(JexMediaTypeFromName("Text", &m));
  EXPECT_EQ(m, JEX_MEDIATYPE_Text);
  EXPECT_STREQ(JexMediaTypeGetName(JEX_MEDIATYPE_Application), "application");
  EXPECT_FALSE(JexMediaTypeFromName("", &m));

  const int expected[] = {-1, 0, 0, 1, 1, -1, -1};
  for (int code = -1; code <= 5; ++code) {
    JexMediaType mt = (JexMediaType)99;
    bool ok = JexSourceTypeGetMediaType(code, &mt);
    EXPECT_EQ(ok, expected[code + 1] >= 0) << code;
    if (ok) {
      EXPECT_EQ(mt, expected[code + 1]) << code;
    }
  }
}

TEST(NameTables, TrafficClassNamesIncludingOutOfRange) {
  const char* const expected[] = {"unknown",
                                  "interactive audio",
                                  "non-interactive audio",
                                  "interactive video",
                                  "non-interactive video",
                                  "interactive other",
                                  "non-interactive other",
                                  "audio",
                                  "streaming audio",
                                  "video",
                                  "application",
                                  "unknown"};
  for (int32_t c = -1; c <= JEX_TRAFFICCLASS_COUNT; ++c)
    EXPECT_STREQ(JexTrafficClassGetName(c), expected[c + 1]) << c;
  EXPECT_STREQ(JexTrafficClassGetName(INT32_MIN), "unknown");
}
