// The user's settings under one lock.
#include "jex/zelkaclient/user/zelkausersettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "jex/os/jexmemory.h"

namespace {

// Exercises the setters, defaults and copying of a ZelkaUserSettings directly, without a user or
// an endpoint. The single-threaded tests read s_.values in place, as nothing else touches the
// object then. The threaded test looks only at copies made by ZelkaUserSettingsCopy, and each copy
// is destroyed by its reader.
std::string Str(const JexString& s) { return JexStringGetCStr(&s); }

class ZelkaUserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(ZelkaUserSettingsConstruct(&s_, JexMemoryGetAllocator()), nullptr); }
  void TearDown() override { ZelkaUserSettingsDestruct(&s_); }
  ZelkaUserSettings s_;
};

TEST_F(ZelkaUserSettingsTest, Defaults) {
  const ZelkaUserSettingsValues& v = s_.values;
  EXPECT_EQ(Str(v.applicationName), "Default App Name v1");
  EXPECT_TRUE(v.useUdp);
  EXPECT_TRUE(v.useTcp);
  EXPECT_TRUE(v.useWebProxyTransport);
  EXPECT_TRUE(v.webProxyAutoDetect);
  EXPECT_EQ(v.webProxyPort, 0u);
  // Both TLS records start with both checks on: TURN servers' certificates
  // are checked until the application says otherwise.
  EXPECT_EQ(v.signallingTls.remoteCertificateRequired, 1);
  EXPECT_EQ(v.signallingTls.verifyHostName, 1);
  EXPECT_EQ(v.turnTls.remoteCertificateRequired, 1);
  EXPECT_EQ(v.turnTls.verifyHostName, 1);
  EXPECT_TRUE(v.turnCertificateRequired);
}

// One flag drives both fields of the TURN record, and the signalling record must keep its own
// value.
TEST_F(ZelkaUserSettingsTest, TurnCertificateSettingTurnsBothChecks) {
  ZelkaUserSettingsSetTurnCertificateRequired(&s_, false);
  EXPECT_EQ(s_.values.turnTls.remoteCertificateRequired, 0);
  EXPECT_EQ(s_.values.turnTls.verifyHostName, 0);
  EXPECT_EQ(s_.values.signallingTls.remoteCertificateRequired, 1);
  ZelkaUserSettingsSetTurnCertificateRequired(&s_, true);
  EXPECT_EQ(s_.values.turnTls.remoteCertificateRequired, 1);
  EXPECT_EQ(s_.values.turnTls.verifyHostName, 1);
}

// The steps build on each other's state, so their order matters: each expectation includes what
// earlier calls left behind.
TEST_F(ZelkaUserSettingsTest, WebProxy) {
  EXPECT_TRUE(ZelkaUserSettingsSetWebProxyAddress(&s_, "proxy.test", 3128));
  EXPECT_FALSE(s_.values.webProxyAutoDetect);
  EXPECT_EQ(s_.values.webProxyPort, 3128u);
  // Turning the transport on turns automatic detection back on.
  ZelkaUserSettingsSetWebProxyTransport(&s_, true);
  // Detection is on again although "proxy.test" is still stored as the address.
  EXPECT_TRUE(s_.values.webProxyAutoDetect);
  ZelkaUserSettingsSetWebProxyTransport(&s_, false);
  EXPECT_FALSE(s_.values.useWebProxyTransport);
  EXPECT_FALSE(s_.values.webProxyAutoDetect);
  // A port above 16 bits is refused, never truncated.
  EXPECT_FALSE(ZelkaUserSettingsSetWebProxyAddress(&s_, "other.test", 65536));
  // Cut to 16 bits, 65536 would become 0. The refused call must leave both the old port and the
  // old address in place.
  EXPECT_EQ(s_.values.webProxyPort, 3128u);
  EXPECT_EQ(Str(s_.values.webProxyAddress), "proxy.test");
  EXPECT_TRUE(ZelkaUserSettingsSetWebProxyCredentials(&s_, "p2.test", "alice", "s3cret"));
  EXPECT_EQ(Str(s_.values.webProxyUserName), "alice");
  EXPECT_EQ(Str(s_.values.webProxyPassword), "s3cret");
  // A null argument keeps the stored value: the address stays "p2.test" while the password changes
  // to "other".
  EXPECT_TRUE(ZelkaUserSettingsSetWebProxyCredentials(&s_, nullptr, nullptr, "other"));
  EXPECT_EQ(Str(s_.values.webProxyAddress), "p2.test");
  EXPECT_EQ(Str(s_.values.webProxyPassword), "other");
  // The getter writes into a string that the caller has constructed and must destroy.
  JexString address;
  JexStringConstructDefault(&address, JexMemoryGetAllocator());
  EXPECT_TRUE(ZelkaUserSettingsGetWebProxyAddress(&s_, &address));
  EXPECT_EQ(Str(address), "p2.test");
  JexStringDestruct(&address);
}

TEST_F(ZelkaUserSettingsTest, CertificateAuthorities) {
  // Each call fills both TLS records, and a null argument keeps what the call before it stored, so
  // the two calls add up to three values.
  EXPECT_TRUE(ZelkaUserSettingsSetCA(&s_, "-----PEM-----", nullptr, nullptr));
  EXPECT_TRUE(ZelkaUserSettingsSetCA(&s_, nullptr, "/etc/ca.pem", "third"));
  for (const ZelkaTransportTlsInfo* t : {&s_.values.signallingTls, &s_.values.turnTls}) {
    EXPECT_EQ(Str(t->caFileContent), "-----PEM-----");
    EXPECT_EQ(Str(t->caFilePath), "/etc/ca.pem");
    EXPECT_EQ(Str(t->caExtra), "third");
  }
  uint32_t count = 0;
  const char* roots = ZelkaTransportGetBuiltInCaCertificates(&count);
  // Only the "DEFAULT" part needs the system's bundle; the checks above have already run.
  if (roots == nullptr) GTEST_SKIP() << "no system certificate bundle";
  EXPECT_TRUE(ZelkaUserSettingsSetCA(&s_, "DEFAULT", nullptr, nullptr));
  for (const ZelkaTransportTlsInfo* t : {&s_.values.signallingTls, &s_.values.turnTls}) {
    // The word "DEFAULT" is not stored itself: the built-in certificates and a newline take its
    // place.
    EXPECT_EQ(Str(t->caFileContent), std::string(roots) + "\n");
    EXPECT_EQ(Str(t->caFilePath), "/etc/ca.pem");
  }
}

TEST_F(ZelkaUserSettingsTest, ACopyIsTheReadersOwn) {
  ASSERT_TRUE(ZelkaUserSettingsSetTurnAddress(&s_, "turns:turn.test:443?transport=tcp&usr=u&pwd=p"));
  ASSERT_TRUE(ZelkaUserSettingsSetApplicationName(&s_, "App"));
  ZelkaUserSettingsSetUdp(&s_, false);
  // Left unconstructed, because ZelkaUserSettingsCopy fills it; ZelkaUserSettingsValuesDestruct is
  // the counterpart.
  ZelkaUserSettingsValues copy;
  ASSERT_TRUE(ZelkaUserSettingsCopy(&s_, &copy));
  // One string is emptied and one replaced after the copy, so a copy that shared text with the
  // settings would show it.
  ZelkaUserSettingsSetTurnAddress(&s_, "");
  ZelkaUserSettingsSetApplicationName(&s_, "Other");
  EXPECT_EQ(Str(copy.turnAddress), "turns:turn.test:443?transport=tcp&usr=u&pwd=p");
  EXPECT_EQ(Str(copy.applicationName), "App");
  EXPECT_FALSE(copy.useUdp);
  EXPECT_TRUE(copy.useTcp);
  ZelkaUserSettingsValuesDestruct(&copy);
}

// Setters and readers on their own threads: every copy is whole.
TEST_F(ZelkaUserSettingsTest, CopiesWhileSettersRun) {
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) {
      std::string name = "proxy" + std::to_string(i) + ".test";
      // The same name goes into address and password in one call. A copy taken halfway through
      // would pair, say, "proxy8.test" with "proxy7.test".
      ZelkaUserSettingsSetWebProxyCredentials(&s_, name.c_str(), "user", name.c_str());
      ZelkaUserSettingsSetCA(&s_, name.c_str(), name.c_str(), nullptr);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ZelkaUserSettingsValues copy;
    ASSERT_TRUE(ZelkaUserSettingsCopy(&s_, &copy));
    // The address and the password were set together.
    EXPECT_EQ(Str(copy.webProxyAddress), Str(copy.webProxyPassword));
    // Path from one record and content from the other: a single comparison spans both fields and
    // both records. The proxy and the certificate values are not compared with each other, since
    // separate calls set them and a copy may fall between the two.
    EXPECT_EQ(Str(copy.signallingTls.caFilePath), Str(copy.turnTls.caFileContent));
    ZelkaUserSettingsValuesDestruct(&copy);
  }
  // The setter loops until it sees this flag, so it has to be set before the join.
  stop = true;
  setter.join();
}

}  // namespace
