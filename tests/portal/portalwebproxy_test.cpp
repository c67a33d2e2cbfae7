// Web-proxy data per destination: the application's own proxy (manual
// configuration), the copy of a discovered list into an entry, and
// discovery through the resolver with a scripted settings source, answered
// or timed out, continuing the waiting login on the session's event thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/logcapture.h"
#include "jex/portal/jexportalsession.h"
#include "portal/portalstandin.h"

namespace {

// A settings source whose answer the test scripts; it can hold the
// resolver's worker until released.
struct ScriptedSource {
  // Must stay the first member, because ReadScripted casts the source pointer it is handed
  // straight to ScriptedSource.
  JexWebProxySource base;
  std::mutex lock;
  std::condition_variable changed;
  std::string proxyList;
  // Guarded by lock. Clearing it needs a notify on changed as well, or a reader already waiting
  // stays asleep.
  bool hold = false;
  int asked = 0;
};

// The call is counted before the wait, so a held read already shows in asked. proxyList is read
// only after the release, still under the lock, and a string assignment that yields null is
// reported as a failed read.
bool ReadScripted(JexWebProxySource* source, const JexUri*, JexWebProxySettings* settings) {
  auto* s = (ScriptedSource*)source;
  std::unique_lock<std::mutex> l(s->lock);
  ++s->asked;
  s->changed.notify_all();
  // The wait gives up the lock while it blocks, which is what lets the test take it and clear
  // hold.
  s->changed.wait(l, [&] { return !s->hold; });
  return JexStringAssignCStr(&settings->proxyList, s->proxyList.c_str()) != nullptr;
}

struct Continued {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
};
// The continuation is handed only the session, so it reaches the running test's counter through
// this pointer. SetUp points it at the fixture's member.
Continued* g_continued = nullptr;

void OnContinue(JexPortalSessionImpl*) {
  std::lock_guard<std::mutex> l(g_continued->lock);
  ++g_continued->count;
  g_continued->changed.notify_all();
}

class PortalWebProxyTest : public PortalStandInTest {
 protected:
  void SetUp() override {
    PortalStandInTest::SetUp();
    g_continued = &continued_;
    source_.base.readSettings = &ReadScripted;
    source_.base.autoConfigure = nullptr;
    ASSERT_TRUE(JexWebProxyResolverInitialize());
  }
  // The order matters: OnContinue uses g_continued without a null check, so the session is stopped
  // and the resolver shut down before the pointer is cleared. session_ is still null if a test
  // never got as far as constructing one.
  void TearDown() override {
    if (session_ != nullptr) JexPortalSessionStop(&session_);
    JexWebProxyResolverUninitialize();
    g_continued = nullptr;
    PortalStandInTest::TearDown();
  }
  // A session whose configured proxy is proxy.corp:8080 with credentials.
  void Make(bool autoDiscover, const char* host = "proxy.corp") {
    JexWebProxy configured;
    ASSERT_NE(JexWebProxyConstruct(&configured, host, 8080, "pu", "pp", allocator_.Get()), nullptr);
    ASSERT_NE(
        JexPortalSessionConstruct(&session_, &timers_, "portal.test", "EP-1", nullptr, &configured,
                                  autoDiscover, nullptr, nullptr, allocator_.Get()),
        nullptr);
    JexWebProxyDestruct(&configured);
    // The scripted source and the continuation go in before any test starts a discovery, so no
    // request reaches another source and no continuation is missed.
    JexWebProxyResolverSetSource(&session_->webProxyData.resolver, &source_.base);
    session_->loginContinuation = &OnContinue;
  }
  struct Answer {
    bool definitive;
    int32_t state;
    std::string host;
    int port;
    std::string user, password;
  };
  // The texts are copied into std::string members because info, which holds them, is destructed
  // before the return.
  Answer Get(JexPortalDestination d, const char* url) {
    JexPortalWebProxyInfo info;
    JexPortalWebProxyInfoConstruct(&info, allocator_.Get());
    Answer a;
    a.definitive = JexPortalGetWebProxyFor(d, url, session_, &info);
    a.state = info.state;
    a.host = info.host.text;
    a.port = info.port;
    a.user = info.userName.text;
    a.password = info.password.text;
    JexPortalWebProxyInfoDestruct(&info);
    return a;
  }
  // The count is kept and compared with >=, so a continuation that ran before this call is still
  // seen at once. False means that ten seconds passed without enough of them.
  bool WaitContinued(int count) {
    std::unique_lock<std::mutex> l(continued_.lock);
    return continued_.changed.wait_for(l, std::chrono::seconds(10),
                                       [&] { return continued_.count >= count; });
  }
  ScriptedSource source_;
  Continued continued_;
  JexPortalSession session_ = nullptr;
};

TEST_F(PortalWebProxyTest, ManualConfigurationAnswersEveryDestination) {
  Make(false);
  for (JexPortalDestination d = 0; d < JEX_PORTAL_DESTINATION_ZelkaMax; ++d) {
    // 0 means that no discovery was started; a started one returns 1, as the discovery tests below
    // show.
    EXPECT_EQ(JexPortalDiscoverWebProxyFor(d, "anything", session_), 0);
    const Answer a = Get(d, "whatever");
    EXPECT_TRUE(a.definitive);
    EXPECT_EQ(a.state, 1);
    EXPECT_EQ(a.host, "proxy.corp");
    EXPECT_EQ(a.port, 8080);
    EXPECT_EQ(a.user, "pu");  // the application's proxy gets its credentials
    EXPECT_EQ(a.password, "pp");
  }
  // With a manual configuration the settings source is not consulted, even after a discovery was
  // requested for each destination.
  EXPECT_EQ(source_.asked, 0);
  // Destination 4 is refused: the discovery returns 2 and the lookup gives no definitive answer.
  EXPECT_EQ(JexPortalDiscoverWebProxyFor(4, "x", session_), 2);
  EXPECT_FALSE(Get(4, "x").definitive);
}

TEST_F(PortalWebProxyTest, ManualConfigurationWithoutHostIsDirect) {
  // The empty host makes each answer direct, state 0, and the user name "pu" that Make still
  // passes is not handed out.
  Make(false, "");
  for (JexPortalDestination d = 0; d < JEX_PORTAL_DESTINATION_ZelkaMax; ++d) {
    const Answer a = Get(d, "x");
    EXPECT_TRUE(a.definitive);
    EXPECT_EQ(a.state, 0);
    EXPECT_EQ(a.host, "");
    EXPECT_EQ(a.user, "");
  }
}

TEST_F(PortalWebProxyTest, CopyOfADiscoveredList) {
  // A scheme or port within the host text is dropped and the element's own port counts:
  // "proxy.example.net:9999" with port 3128 gives proxy.example.net and 3128. IPv6 brackets stay.
  // Text with blanks and line breaks, with a user part, or with nothing in it ends as state 0 with
  // an empty host, just like an empty list.
  const struct {
    const char* text;  // the first element's host text; null: an empty list
    uint32_t port;
    int32_t state;
    const char* host;
  } cases[] = {
      {"http://proxy.example.net:3128", 3128, 1, "proxy.example.net"},
      {"proxy.example.net:9999", 3128, 1, "proxy.example.net"},
      {"[2001:db8::1]:3128", 3128, 1, "[2001:db8::1]"},
      {nullptr, 0, 0, ""},
      {"evil host\r\nX-Injected: 1", 3128, 0, ""},
      {"user@proxy.example.net", 3128, 0, ""},
      {"", 3128, 0, ""},
  };
  for (const auto& c : cases) {
    JexPortalWebProxy entry{};
    JexStringConstructCStr(&entry.url, "portal.test", allocator_.Get());
    // The entry starts with values that differ from each expected result, so the first copy has to
    // report a change and anything left over would show.
    JexStringConstructCStr(&entry.host, "old", allocator_.Get());
    entry.state = 1;
    entry.port = 1;
    entry.configured = true;
    JexVector<JexWebProxy> list;
    JexWebProxyVectorConstructDefault(&list, allocator_.Get());
    if (c.text != nullptr) {
      JexWebProxy proxy;
      JexWebProxyConstruct(&proxy, c.text, c.port, nullptr, nullptr, allocator_.Get());
      JexWebProxyVectorPushBack(&list, &proxy);
      JexWebProxyDestruct(&proxy);
    }
    EXPECT_TRUE(JexPortalWebProxyCopyInto_(&entry, 3, &list, allocator_.Get()))
        << (c.text ? c.text : "(empty)");
    EXPECT_EQ(entry.state, c.state) << (c.text ? c.text : "(empty)");
    EXPECT_STREQ(entry.host.text, c.host) << (c.text ? c.text : "(empty)");
    // The port is compared only where a proxy was accepted; a direct entry's port is left open.
    if (c.state == 1) {
      EXPECT_EQ(entry.port, c.port);
    }
    EXPECT_FALSE(entry.configured);
    // The same answer again changes nothing.
    EXPECT_FALSE(JexPortalWebProxyCopyInto_(&entry, 3, &list, allocator_.Get()));
    JexWebProxyVectorDestruct(&list);
    JexStringDestruct(&entry.host);
    JexStringDestruct(&entry.url);
  }
}

TEST_F(PortalWebProxyTest, DiscoveryAnswersAndTheLoginContinues) {
  Make(true);
  source_.proxyList = "found.example.net:3128";
  EXPECT_FALSE(Get(0, "portal.test").definitive);
  ASSERT_EQ(JexPortalDiscoverWebProxyFor(0, "portal.test", session_), 1);
  // Asked again while it runs: nothing more to start.
  EXPECT_EQ(JexPortalDiscoverWebProxyFor(0, "portal.test", session_), 0);
  // The continuation is the signal that the entry has been filled in, so the answer is read only
  // after it.
  ASSERT_TRUE(WaitContinued(1));
  const Answer a = Get(0, "portal.test");
  EXPECT_TRUE(a.definitive);
  EXPECT_EQ(a.state, 1);
  EXPECT_EQ(a.host, "found.example.net");
  EXPECT_EQ(a.port, 3128);
  // A discovered proxy never gets the application's proxy credentials.
  EXPECT_EQ(a.user, "");
  EXPECT_EQ(a.password, "");
  // Another text for the destination is not known yet.
  EXPECT_FALSE(Get(0, "other.test").definitive);
  // The manager and proxy entries can be forgotten; the portal's stays.
  JexPortalWebProxyDataResetManagerAndProxy(&session_->webProxyData);
  // State 3 marks an entry with no known answer, unlike 0 for direct and 1 for a proxy.
  EXPECT_EQ(session_->webProxyData.entries[1].state, 3);
  EXPECT_EQ(session_->webProxyData.entries[0].state, 1);
}

TEST_F(PortalWebProxyTest, DiscoveryTimeOutContinuesDirect) {
  Make(true);
  // 50 ms, far below the ten seconds WaitContinued allows. It has to be set before the discovery
  // starts.
  session_->webProxyData.waitTime = 50 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  source_.proxyList = "late.example.net:3128";
  // Holds the worker inside ReadScripted, so the continuation awaited below can come only from the
  // time-out.
  source_.hold = true;
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  ASSERT_EQ(JexPortalDiscoverWebProxyFor(0, "portal.test", session_), 1);
  ASSERT_TRUE(WaitContinued(1));
  Answer a = Get(0, "portal.test");
  EXPECT_TRUE(a.definitive);
  EXPECT_EQ(a.state, 0);
  // The late answer is not awaited and changes nothing.
  {
    std::lock_guard<std::mutex> l(source_.lock);
    source_.hold = false;
  }
  source_.changed.notify_all();
  bool late = false;
  // A late answer causes no continuation to wait for, so the log is polled for its message
  // instead: up to 1000 rounds of 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !late; ++i) {
    for (const std::string& m : log.Messages())
      late = late || m.find("received when not waiting for it") != std::string::npos;
    if (!late) JexThreadSleep(10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  }
  EXPECT_TRUE(late);
  a = Get(0, "portal.test");
  EXPECT_EQ(a.state, 0);
  // Still one: the late answer must not continue the login a second time.
  EXPECT_EQ(continued_.count, 1);
}

}  // namespace
