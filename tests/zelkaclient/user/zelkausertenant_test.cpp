// Tenant capabilities from the tenant properties of a login.
#include "jex/zelkaclient/user/zelkausertenant.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "ZelkaClient.h"

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// A default record and settings filled from the properties.
struct Filled {
  // The order matters: both records take their defaults first, then the fill overwrites only what
  // the properties name, so a test can tell a kept default from a value that was read.
  explicit Filled(const Properties& properties) {
    JexAllocator* a = JexMemoryGetAllocator();
    ZelkaTenantCapabilitiesConstructDefault(&caps, a);
    ZelkaUserTenantSettingsConstructDefault(&settings);
    JexVector<JexStringPair> list;
    JexVectorStringPairConstructDefault(&list, a);
    // Pairs go in exactly as the test lists them, duplicates and order included, because some
    // tests compare the order of what comes out.
    for (const auto& [name, value] : properties)
      EXPECT_TRUE(JexVectorStringPairPushBackCStr(&list, name.c_str(), value.c_str(), a));
    // The result is stored rather than checked here; only the test without properties looks at it,
    // the others judge the filled fields.
    ok = ZelkaUserTenantFill(&caps, &settings, &list);
    // The source pairs are gone before a test reads anything. A text that the record merely
    // pointed to would be dangling by then, so the string comparisons below also depend on real
    // copies having been made.
    JexVectorStringPairDestruct(&list);
  }
  // The destructor releases caps by hand, so a member-wise copy could release the same storage
  // twice. Temporaries such as those in the flag test still work, as they are built in place.
  Filled(const Filled&) = delete;
  ~Filled() { ZelkaTenantCapabilitiesDestruct(&caps); }
  // Each row is result, source address, time. The expected rows in the login attempt test must use
  // the same order.
  std::vector<std::vector<std::string>> Attempts() const {
    std::vector<std::vector<std::string>> out;
    for (const ZelkaUserLoginInfo* i = caps.LoginAttemptInfo.begin; i != caps.LoginAttemptInfo.end;
         ++i)
      out.push_back({JexStringGetCStr(&i->result), JexStringGetCStr(&i->sourceIp),
                     JexStringGetCStr(&i->timestamp)});
    return out;
  }
  // Keeps the order of the record, so comparing with a list checks the order of the pairs as well
  // as their contents.
  Properties Behavior() const {
    Properties out;
    for (const JexStringPair* p = caps.endpointBehavior.begin; p != caps.endpointBehavior.end; ++p)
      out.emplace_back(JexStringGetCStr(&p->first), JexStringGetCStr(&p->second));
    return out;
  }
  ZelkaTenantCapabilities caps;
  ZelkaUserTenantSettings settings;
  bool ok = false;
};

TEST(ZelkaUserTenantTest, NoPropertiesLeavesTheDefaults) {
  Filled f(Properties{});
  EXPECT_TRUE(f.ok);
  // 4294967295 is the largest unsigned 32-bit value. It is also what an unreadable bandwidth falls
  // back to in the number test.
  EXPECT_EQ(f.caps.maxSendBandWidth, 4294967295u);
  EXPECT_EQ(f.caps.maxReceiveBandWidth, 4294967295u);
  EXPECT_FALSE(f.caps.isVP9Enabled);
  EXPECT_TRUE(f.Attempts().empty());
  // Two of these settings start true and one false. UserSettingsFollowTheirFlags therefore turns
  // the first two off and the third on, so that each of them has to change.
  EXPECT_TRUE(f.settings.opusEnabled);
  EXPECT_TRUE(f.settings.sdk220Enabled);
  EXPECT_FALSE(f.settings.sdk240Enabled);
  EXPECT_EQ(f.settings.mediaAudio, -1);
  EXPECT_EQ(f.settings.mediaVideo, -1);
  EXPECT_EQ(f.settings.mediaData, -1);
}

TEST(ZelkaUserTenantTest, EveryFlagIsTrueExactlyForEnabled) {
  struct Case {
    const char* name;
    // A pointer to a bool member lets one loop check every flag. A new flag needs only a row with
    // its property name and its field.
    bool ZelkaTenantCapabilities::*field;
  };
  const Case cases[] = {
      {"ScheduledRoom2", &ZelkaTenantCapabilities::isScheduledRoomEnabled},
      {"Guest", &ZelkaTenantCapabilities::isGuestEnabled},
      {"ModeratorURL", &ZelkaTenantCapabilities::isRoomModerationEnabled},
      {"LoginBanner", &ZelkaTenantCapabilities::isLoginBannerEnabled},
      {"WelcomeBanner", &ZelkaTenantCapabilities::isWelcomeBannerEnabled},
      {"EndpointPublicChat", &ZelkaTenantCapabilities::isPublicChatEnabled},
      {"EndpointPrivateChat", &ZelkaTenantCapabilities::isPrivateChatEnabled},
      {"CreatePublicRoom", &ZelkaTenantCapabilities::isCreatePublicRoomEnabled},
      {"OpusAudio", &ZelkaTenantCapabilities::isOpusAudioEnabled},
      {"SDK220", &ZelkaTenantCapabilities::isSdk220Enabled},
      {"SDK240", &ZelkaTenantCapabilities::isSdk240Enabled},
      {"TytoCare", &ZelkaTenantCapabilities::isTytoCareEnabled},
      {"TestCall", &ZelkaTenantCapabilities::isTestCallEnabled},
      {"PersonalRoom", &ZelkaTenantCapabilities::isPersonalRoomEnabled},
      {"ZelkaWebsocketGatewayMicroservice", &ZelkaTenantCapabilities::isWSGMicroserviceEnabled},
      {"VP9", &ZelkaTenantCapabilities::isVP9Enabled},
      {"SoftMuteUserAPI", &ZelkaTenantCapabilities::isClientSideRoomModerationEnabled},
      {"CcEnabled", &ZelkaTenantCapabilities::isCcEnabled},
      {"BrEnabled", &ZelkaTenantCapabilities::brEnabled},
  };
  for (const Case& c : cases) {
    // The temporary lives until the end of the full expression, so the flag is read before the
    // destructor releases the record.
    EXPECT_TRUE(Filled(Properties{{c.name, "enabled"}}).caps.*c.field) << c.name;
    // Neither a capital letter nor a trailing space is forgiven: the value is not case-folded or
    // trimmed before it is compared.
    EXPECT_FALSE(Filled(Properties{{c.name, "Enabled"}}).caps.*c.field) << c.name;
    EXPECT_FALSE(Filled(Properties{{c.name, "enabled "}}).caps.*c.field) << c.name;
    // The names are exact and case-sensitive.
    EXPECT_FALSE(Filled(Properties{{std::string(c.name) + "x", "enabled"}}).caps.*c.field) << c.name;
  }
}

TEST(ZelkaUserTenantTest, UserSettingsFollowTheirFlags) {
  // "disabled" and "no" have the same effect, since anything but "enabled" turns a flag off.
  // SDK240 reaches both the settings and the capabilities, which is why both are checked.
  Filled f(Properties{{"OpusAudio", "disabled"}, {"SDK220", "no"}, {"SDK240", "enabled"}});
  EXPECT_FALSE(f.settings.opusEnabled);
  EXPECT_FALSE(f.settings.sdk220Enabled);
  EXPECT_TRUE(f.settings.sdk240Enabled);
  EXPECT_TRUE(f.caps.isSdk240Enabled);
}

TEST(ZelkaUserTenantTest, NumbersReadTheirLeadingDigitsAndKeepTheDefaultOutside32Bits) {
  // One text is read into three kinds of field whose defaults differ: 0 for the pin length,
  // 4294967295 for the bandwidth and -1 for the media value. The last three rows of the table show
  // these defaults.
  struct Case {
    const char* value;
    uint32_t pin;        // MinimumPinLength
    uint32_t bandwidth;  // maxSendBandWidth
    int32_t media;       // mediaAudio
  };
  // Text without digits counts as 0, not as unreadable, so "abc" lowers the bandwidth from its
  // default to 0. For "-1" the bandwidth and media results equal their defaults; only the pin
  // column, 4294967295 instead of 0, proves that the number was read and wrapped.
  const Case cases[] = {
      {"6", 6, 6, 6},
      {"12abc", 12, 12, 12},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"-1", 4294967295u, 4294967295u, -1},
      {" +7", 7, 7, 7},
      {"2147483647", 2147483647u, 2147483647u, 2147483647},
      // Above INT32_MAX: an unsigned field holds it, the signed media value
      // keeps its default.
      {"4294967295", 4294967295u, 4294967295u, -1},
      {"4294967296", 0, 4294967295u, -1},
      {"-2147483649", 0, 4294967295u, -1},
      {"99999999999999999999999", 0, 4294967295u, -1},
  };
  for (const Case& c : cases) {
    Filled f(Properties{{"MinimumPinLength", c.value},
              {"maxSendBandWidth", c.value},
              {"mediaAudio", c.value},
              {"mediaVideo", c.value},
              {"mediaData", c.value}});
    EXPECT_EQ(f.caps.minimumRoomPinLength, c.pin) << c.value;
    EXPECT_EQ(f.caps.maxSendBandWidth, c.bandwidth) << c.value;
    EXPECT_EQ(f.settings.mediaAudio, c.media) << c.value;
    EXPECT_EQ(f.settings.mediaVideo, c.media) << c.value;
    EXPECT_EQ(f.settings.mediaData, c.media) << c.value;
  }
  // The property is spelled maxRecvBandWidth although the field is maxReceiveBandWidth. Setting it
  // must leave the send limit at its default.
  Filled f(Properties{{"MaximumPinLength", "10"}, {"maxRecvBandWidth", "2000"}});
  EXPECT_EQ(f.caps.maximumRoomPinLength, 10u);
  EXPECT_EQ(f.caps.maxReceiveBandWidth, 2000u);
  EXPECT_EQ(f.caps.maxSendBandWidth, 4294967295u);
}

TEST(ZelkaUserTenantTest, TextsAreCopied) {
  Filled f(Properties{{"LoginBannerData", "Welcome, all"},
            {"WelcomeBannerData", "hi"},
            {"ZelkaWebsocketGatewayMicroserviceAddress", "wsg.example.test"},
            {"HTMLChangePswd", "https://example.test/pw"}});
  EXPECT_STREQ(JexStringGetCStr(&f.caps.loginBannerData), "Welcome, all");
  EXPECT_STREQ(JexStringGetCStr(&f.caps.welcomeBannerData), "hi");
  EXPECT_STREQ(JexStringGetCStr(&f.caps.WSGMicroserviceAddress), "wsg.example.test");
  EXPECT_STREQ(JexStringGetCStr(&f.caps.changePasswordUrl), "https://example.test/pw");
}

TEST(ZelkaUserTenantTest, EndpointBehaviorNeedsTheWholePrefix) {
  // In the source "\\." stands for a backslash and a dot, so the full prefix is EndpointBehavior
  // plus those two characters. The three ignored rows lack both, the backslash, or the dot. What
  // follows the prefix is the name, and it may be empty.
  Filled f(Properties{{"EndpointBehavior\\.autoJoin", "true"},
            {"EndpointBehaviorautoJoin", "ignored"},
            {"EndpointBehavior.autoJoin", "ignored"},
            {"EndpointBehavior\\autoJoin", "ignored"},
            {"EndpointBehavior\\.", "empty name"},
            {"EndpointBehavior\\.mute", "1"}});
  EXPECT_EQ(f.Behavior(),
            (Properties{{"autoJoin", "true"}, {"", "empty name"}, {"mute", "1"}}));
}

// The number of attempts is the count of recognised keys divided by three, rounded down: 4 / 3
// gives 1 and 2 / 3 gives 0. The suffix of a key then decides which attempt its value belongs to.
TEST(ZelkaUserTenantTest, LoginAttemptsAreKeysDividedByThree) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    Properties properties;
    Rows attempts;
  };
  const Case cases[] = {
      {{{"result1", "ok"}, {"ip1", "10.0.0.1"}, {"time1", "t1"}}, {{"ok", "10.0.0.1", "t1"}}},
      // Four keys give one attempt.
      {{{"result1", "ok"}, {"ip1", "a"}, {"time1", "t"}, {"result2", "bad"}}, {{"ok", "a", "t"}}},
      // Attempt 2's keys alone give attempt 1, empty.
      {{{"result2", "x"}, {"ip2", "y"}, {"time2", "z"}}, {{"", "", ""}}},
      {{{"result1", "a"}, {"ip1", "b"}}, {}},
      {{{"result1", "r1"}, {"ip1", "i1"}, {"time1", "t1"}, {"result2", "r2"}, {"ip2", "i2"},
        {"time2", "t2"}},
       {{"r1", "i1", "t1"}, {"r2", "i2", "t2"}}},
      // Six and beyond are not attempts; nor are other suffixes.
      {{{"result6", "a"}, {"ip6", "b"}, {"time6", "c"}, {"result10", "d"}, {"ip0", "e"}}, {}},
  };
  for (const Case& c : cases) {
    Filled f(c.properties);
    EXPECT_EQ(f.Attempts(), c.attempts);
  }
  // All fifteen names: five attempts in order.
  Properties all;
  // The names are pushed from 5 down to 1, with time before result, so the ascending attempts can
  // only come from the suffixes and not from the order of the list. Fifteen keys divided by three
  // give five.
  for (int i = 5; i >= 1; --i) {
    std::string n = std::to_string(i);
    all.push_back({"time" + n, "t" + n});
    all.push_back({"ip" + n, "i" + n});
    all.push_back({"result" + n, "r" + n});
  }
  Filled f(all);
  // Must stop the test on a mismatch, because the next line indexes the fifth row.
  ASSERT_EQ(f.Attempts().size(), 5u);
  EXPECT_EQ(f.Attempts()[4], (std::vector<std::string>{"r5", "i5", "t5"}));
}

TEST(ZelkaUserTenantTest, ACopyOfTheFilledRecordReadsTheSame) {
  Filled f(Properties{{"VP9", "enabled"},
            {"result1", "ok"},
            {"ip1", "i"},
            {"time1", "t"},
            {"EndpointBehavior\\.x", "y"}});
  // The copy is a record of its own: it is released by its own destruct call at the end, while f
  // still releases the original.
  ZelkaTenantCapabilities* copy = ZelkaTenantCapabilitiesConstructCopyNative(&f.caps);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(ZelkaTenantCapabilitiesGetisVP9EnabledNative(copy));
  JexSizeT count = 0;
  const ZelkaUserLoginInfo** attempts = ZelkaTenantCapabilitiesGetLoginAttemptInfoArrayNative(
      ZelkaTenantCapabilitiesGetLoginAttemptInfoNative(copy), &count);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(ZelkaUserLoginInfoGetsourceIpNative(attempts[0]), "i");
  // The array goes back with the count it was returned with, and before the copy it was read from
  // is destroyed.
  ZelkaTenantCapabilitiesFreeLoginAttemptInfoArrayNative(attempts, (int32_t)count);
  ZelkaTenantCapabilitiesDestructNative(copy);
}

}  // namespace
