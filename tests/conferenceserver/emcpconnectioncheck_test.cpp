// The EMCP connection check against the conference-manager stand-in on
// loopback: one table row per kind of answer (with its result record), a
// refused connection, a silent manager whose time-out fires, and TLS with
// a certificate made by the openssl CLI (right name, wrong name).
#include "jex/conferenceserver/emcp/jexcsemcpconnectioncheck.h"

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/loopbackport.h"
#include "common/tempfolder.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/os/jexmemory.h"

namespace {

// Carries the result from the callback to the waiting test; the mutex guards the fields because
// the two may run on different threads. A test that runs several checks has to set calls back to 0
// before each start.
struct CheckOutcome {
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  bool succeeded = false;
  JexCsEmcpConnectionCheckResult result{};
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a callback that came before the wait began, and spurious wake-ups.
    // After 20 seconds without a callback this returns false, so a hanging check fails the test
    // instead of blocking it.
    return done.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; });
  }
};

void OnCheck(JexCsEmcpConnectionCheck*, void* user, bool succeeded,
             const JexCsEmcpConnectionCheckResult* result) {
  // The user pointer is the one given to Construct, the fixture's outcome_.
  CheckOutcome* o = static_cast<CheckOutcome*>(user);
  std::lock_guard<std::mutex> lock(o->mutex);
  // Counted and not just flagged, so that tests can show that a check reports once and not twice.
  ++o->calls;
  o->succeeded = succeeded;
  o->result = *result;  // the strings are read only while the check lives
  o->done.notify_all();
}

// Owns a string for a scope, with operator& giving the inner JexString for the call. It is built
// from pointer and length, so the source needs no terminator.
struct CheckText {
  explicit CheckText(const std::string& s) {
    JexStringConstructCStrLen(&s_, s.data(), s.size(), JexMemoryGetAllocator());
  }
  ~CheckText() { JexStringDestruct(&s_); }
  const JexString* operator&() const { return &s_; }
  JexString s_;
};

class EmcpConnectionCheckTest : public ::testing::Test {
 protected:
  // The connection manager comes up before the EMCP layer and goes down after it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsConnMgrInitialize());
    ASSERT_TRUE(JexCsEmcpInitialize());
  }
  static void TearDownTestSuite() {
    JexCsEmcpUninitialize();
    JexCsConnMgrUninitialize();
  }
  // The flag is set only after the assertion. If constructing fails, the assertion leaves this
  // method alone, the test goes on, and TearDown leaves the check untouched.
  void Construct(bool tls = false) {
    CheckText ep("ep-1");
    ASSERT_NE(JexCsEmcpConnectionCheckConstruct(&check_, &ep, nullptr, -1, tls, &OnCheck, &outcome_),
              nullptr);
    constructed_ = true;
  }
  void TearDown() override {
    if (constructed_) JexCsEmcpConnectionCheckDestruct(&check_);
  }
  // A null remoteId is passed on as a null pointer, not as an empty string. The strings made here
  // end with this method while the check may still be running, so the check cannot count on them
  // later.
  bool Start(const std::string& address, const char* remoteId = "zm-1") {
    CheckText dest(address), remote(remoteId != nullptr ? remoteId : "");
    return JexCsEmcpConnectionCheckStart(&check_, remoteId != nullptr ? &remote : nullptr, &dest,
                                         false, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                         false);
  }
  // The state, read under the check's lock (the socket thread writes it).
  int32_t State() {
    JexCriticalSectionEnter(&check_.lock);
    int32_t state = check_.state;
    JexCriticalSectionLeave(&check_.lock);
    return state;
  }
  // Holds nothing usable until Construct has run; constructed_ tells whether it may be destructed.
  JexCsEmcpConnectionCheck check_;
  bool constructed_ = false;
  CheckOutcome outcome_;
};

TEST_F(EmcpConnectionCheckTest, EachAnswerGivesItsResult) {
  // An answer can be a valid acknowledgement and still fail the check: a wrong version or a wrong
  // sender leaves checkResult at Acknowledged and sets its own flag, with succeeded false.
  struct Row {
    const char* how;
    int checkResult;
    bool succeeded, versionIncompatible, remoteIdMismatch;
  } rows[] = {
      {"ack", JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged, true, false, false},
      {"wrongid", JEXCSEMCPCONNECTIONCHECK_Result_WrongMessageId, false, false, false},
      {"kind:Heartbeat", JEXCSEMCPCONNECTIONCHECK_Result_WrongAcknowledgement, false, false, false},
      {"error", JEXCSEMCPCONNECTIONCHECK_Result_NotAcknowledgement, false, false, false},
      {"version:1.5", JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged, false, true, false},
      {"version:2.6", JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged, false, true, false},
      {"sender:zm-2", JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged, false, false, true},
      {"close", JEXCSEMCPCONNECTIONCHECK_Result_ConnectionClosed, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    JexTestEmcpManager zm;
    zm.Answer("ConnCheck", row.how);
    // Without the reset, Wait would return at once on the count left by the row before.
    outcome_.calls = 0;
    Construct();
    ASSERT_TRUE(Start(zm.Address()));
    // The number is the message id: the first message of a new check has id 1.
    ASSERT_TRUE(zm.Expect("got Notification ConnCheck 1"));
    ASSERT_TRUE(outcome_.Wait());
    EXPECT_EQ(outcome_.succeeded, row.succeeded);
    EXPECT_EQ(outcome_.result.checkResult, row.checkResult);
    EXPECT_EQ(outcome_.result.versionIncompatible, row.versionIncompatible);
    EXPECT_EQ(outcome_.result.remoteIdMismatch, row.remoteIdMismatch);
    // Holds for the close row too: there the connection was made and then lost, which is reported
    // through checkResult and not as a failed connect.
    EXPECT_FALSE(outcome_.result.connectFailed);
    EXPECT_EQ(check_.state, JEXCSEMCPCONNECTIONCHECK_State_Complete);
    // The sender is recorded even when the message id is wrong, so the result still says who
    // answered.
    if (row.checkResult == JEXCSEMCPCONNECTIONCHECK_Result_WrongMessageId) {
      EXPECT_STREQ(JexStringGetCStr(&check_.result.remoteSenderId), "zm-1");
    }
    EXPECT_FALSE(JexStringIsEmpty(&check_.result.localAddress));
    JexCsEmcpConnectionCheckDestruct(&check_);
    constructed_ = false;
    // Looked at after the destruct, so that a second callback made while the check is taken down
    // would be counted as well.
    EXPECT_EQ(outcome_.calls, 1);
  }
}

// With a null remote id the sender is not compared. The same kind of answer fails in the table
// above, where zm-1 is expected and zm-2 answers.
TEST_F(EmcpConnectionCheckTest, NoRemoteIdAcceptsAnySender) {
  JexTestEmcpManager zm;
  zm.Answer("ConnCheck", "sender:somebody");
  Construct();
  ASSERT_TRUE(Start(zm.Address(), nullptr));
  ASSERT_TRUE(outcome_.Wait());
  EXPECT_TRUE(outcome_.succeeded);
  EXPECT_EQ(zm.Invalid(), 0);  // the ConnCheck matched the schema
}

TEST_F(EmcpConnectionCheckTest, RefusedConnectionAndSilenceFailTheCheck) {
  Construct();
  // Nothing is expected to listen on a port that was just found free, so the connect is refused.
  int closedPort = jextest::FreeLoopbackPort();
  ASSERT_TRUE(Start("127.0.0.1:" + std::to_string(closedPort)));
  ASSERT_TRUE(outcome_.Wait());
  EXPECT_FALSE(outcome_.succeeded);
  EXPECT_TRUE(outcome_.result.connectFailed);
  // No message was exchanged, so there is no answer to judge and the result stays at None;
  // connectFailed alone tells what happened.
  EXPECT_EQ(outcome_.result.checkResult, JEXCSEMCPCONNECTIONCHECK_Result_None);
  JexCsEmcpConnectionCheckDestruct(&check_);
  constructed_ = false;

  // A silent manager: the time-out (here fired at once) ends the check,
  // and a second firing finds the check complete.
  JexTestEmcpManager zm;
  zm.Answer("ConnCheck", "silence");
  outcome_.calls = 0;
  Construct();
  ASSERT_TRUE(Start(zm.Address()));
  ASSERT_TRUE(zm.Expect("got Notification ConnCheck 1"));
  for (int i = 0; i < 2000 && State() != JEXCSEMCPCONNECTIONCHECK_State_WaitingForAck; ++i)
    JexThreadSleep(1000000);
  // Called directly, in place of the timer, so that the test need not sit out the real time-out.
  JexCsEmcpConnectionCheckMsgTimeout(nullptr, &check_);
  JexCsEmcpConnectionCheckMsgTimeout(nullptr, &check_);
  ASSERT_TRUE(outcome_.Wait());
  EXPECT_EQ(outcome_.calls, 1);
  EXPECT_EQ(outcome_.result.checkResult, JEXCSEMCPCONNECTIONCHECK_Result_Timeout);
}

// Covers what Start refuses, an empty destination and a check already under way, and that a
// stopped check stays silent.
TEST_F(EmcpConnectionCheckTest, StartRulesAndStopWithoutCallback) {
  Construct();
  CheckText empty("");
  // The refusal leaves the check startable: the same object is started with a proper address just
  // below.
  EXPECT_FALSE(JexCsEmcpConnectionCheckStart(&check_, nullptr, &empty, false, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, false, false));
  JexTestEmcpManager zm;
  zm.Answer("ConnCheck", "silence");
  ASSERT_TRUE(Start(zm.Address()));
  EXPECT_FALSE(Start(zm.Address()));  // already started
  JexCsEmcpConnectionCheckStop(&check_);
  EXPECT_EQ(check_.state, JEXCSEMCPCONNECTIONCHECK_State_Stopped);
  // A time-out that fires after Stop must find nothing to do; the count of 0 covers both this call
  // and the Stop itself.
  JexCsEmcpConnectionCheckMsgTimeout(nullptr, &check_);
  EXPECT_EQ(outcome_.calls, 0);
}

// The port is cut off and the brackets of an IPv6 address stay, so the colons inside them do not
// count as the separator. An address without a port comes back whole, and one with nothing before
// the colon gives an empty host, yet the call still succeeds.
TEST_F(EmcpConnectionCheckTest, HostNameOfAnAddress) {
  struct {
    const char* address;
    const char* host;
  } rows[] = {{"[::1]:443", "[::1]"}, {"zm.example:443", "zm.example"}, {"zm.example", "zm.example"},
              {":443", ""}};
  for (const auto& row : rows) {
    CheckText address(row.address);
    JexString host;
    JexStringConstructDefault(&host, JexMemoryGetAllocator());
    EXPECT_TRUE(JexCsEmcpHostNameFromAddress(&address, &host));
    EXPECT_STREQ(JexStringGetCStr(&host), row.host) << row.address;
    JexStringDestruct(&host);
  }
}

// TLS: the stand-in's certificate is made by the openssl CLI and trusted
// as the check's authority list. A certificate for the address passes; one
// for another name is refused by the transport's host-name check, one
// outside the authority list and an expired one by its verification.
TEST_F(EmcpConnectionCheckTest, TlsVerifiesTheManagersName) {
  JexTestTempFolder temp;
  const std::string dir = temp.Path();
  // Ends in the equals sign of subjectAltName, so the name of a row can be appended directly.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=zm -days 2 -addext subjectAltName=";
  ASSERT_EQ(std::system((make + "IP:127.0.0.1 -keyout " + dir + "/other.key -out " + dir +
                         "/other.pem >/dev/null 2>&1").c_str()),
            0);
  // In the second row only the name is wrong, in the third only the trust, so each refusal has a
  // single cause.
  struct Row {
    const char* name;
    bool trusted;
  } rows[] = {{"IP:127.0.0.1", true}, {"DNS:zm.invalid", true}, {"IP:127.0.0.1", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.trusted ? " trusted" : " outside the list"));
    ASSERT_EQ(std::system((make + row.name + " -keyout " + dir + "/zm.key -out " + dir +
                           "/zm.pem >/dev/null 2>&1").c_str()),
              0);
    JexTestEmcpManager zm({dir + "/zm.pem", dir + "/zm.key"});
    ASSERT_FALSE(zm.Port().empty());
    CheckText caList(dir + (row.trusted ? "/zm.pem" : "/other.pem")), dest(zm.Address()), remote("zm-1");
    outcome_.calls = 0;
    Construct(true);
    // Called directly because the fixture's Start passes no authority list and leaves the TLS
    // arguments off.
    ASSERT_TRUE(JexCsEmcpConnectionCheckStart(&check_, &remote, &dest, true, &caList, nullptr,
                                              nullptr, nullptr, nullptr, true, true));
    ASSERT_TRUE(outcome_.Wait());
    // The first letter tells an IP row from a DNS row. Only the first row is both trusted and made
    // for the address connected to.
    const bool right = row.trusted && row.name[0] == 'I';
    EXPECT_EQ(outcome_.succeeded, right);
    // A refused certificate counts as a failed connect, since the connection is not usable before
    // the handshake is done.
    EXPECT_EQ(outcome_.result.connectFailed, !right);
    if (right) {
      EXPECT_EQ(outcome_.result.certificateError, 0);
    }
    JexCsEmcpConnectionCheckDestruct(&check_);
    constructed_ = false;
  }
  // An expired certificate for the right address, trusted as its own
  // authority: self-signed by `openssl ca` for one day in 2020.
  std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndir = " << dir
                                 << "\ndatabase = " << dir << "/index.txt\nnew_certs_dir = " << dir
                                 << "\nserial = " << dir << "/serial\ndefault_md = sha256\n"
                                 << "policy = p\ncopy_extensions = copy\n[p]\n"
                                 << "commonName = supplied\n";
  // Creates an empty file: openssl ca wants its database to exist, even with no entries.
  std::ofstream(dir + "/index.txt");
  std::ofstream(dir + "/serial") << "01\n";
  // Makes a request first and then signs it with its own key, because the ca command accepts a
  // start and an end date. The copy_extensions setting in the configuration carries the address
  // from the request into the certificate; without it the name check could refuse the certificate
  // too.
  const std::string expired =
      "openssl req -new -newkey rsa:2048 -nodes -subj /CN=zm -addext subjectAltName=IP:127.0.0.1 -keyout " +
      dir + "/zm.key -out " + dir + "/zm.csr >/dev/null 2>&1 && openssl ca -batch -config " + dir +
      "/ca.cnf -selfsign -keyfile " + dir + "/zm.key -in " + dir +
      "/zm.csr -startdate 20200101000000Z -enddate 20200102000000Z -out " + dir + "/zm.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(expired.c_str()), 0);
  JexTestEmcpManager zm({dir + "/zm.pem", dir + "/zm.key"});
  ASSERT_FALSE(zm.Port().empty());
  // The certificate is its own authority again and is made for the right address, which leaves the
  // expiry as the reason for the refusal.
  CheckText caList(dir + "/zm.pem"), dest(zm.Address()), remote("zm-1");
  outcome_.calls = 0;
  Construct(true);
  ASSERT_TRUE(JexCsEmcpConnectionCheckStart(&check_, &remote, &dest, true, &caList, nullptr, nullptr,
                                            nullptr, nullptr, true, true));
  ASSERT_TRUE(outcome_.Wait());
  EXPECT_FALSE(outcome_.succeeded) << "expired";
  EXPECT_TRUE(outcome_.result.connectFailed);
}

}  // namespace
