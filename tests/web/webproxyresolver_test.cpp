// Proxy strings, bypass lists, the environment source and the order in
// which a discovery tries its sources, with a scripted source.
#include "common/heap.h"
#include "jex/web/jexwebproxyresolver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexutils.h"

namespace {

class WebProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexUtilsInitialize());
    ASSERT_TRUE(JexOsInitialize());
  }
  static void TearDownTestSuite() {
    JexOsUninitialize();
    JexUtilsUninitialize();
  }
  void TearDown() override { EXPECT_EQ(allocator_.Problems(), ""); }
  JexTestFailingAllocator allocator_;
};

std::string Parse(const char* text, bool* ok) {
  JexVector<JexWebProxy> v;
  JexWebProxyVectorConstructDefault(&v, Heap());
  *ok = JexWebProxyParseList(text, strlen(text), &v);
  std::string out;
  for (const JexWebProxy* p = v.begin; p != v.end; ++p) {
    out += std::string(p->host.text) + "|" + std::to_string(JexWebProxyGetPort(p)) + " ";
    EXPECT_FALSE(p->hasUserName || p->hasPassword);
  }
  JexWebProxyVectorDestruct(&v);
  return out;
}

TEST_F(WebProxyTest, ProxyStrings) {
  struct Case {
    const char* text;
    bool ok;
    const char* proxies;
  } cases[] = {
      {"proxy1:8080;proxy2:3128", true, "proxy1|8080 proxy2|3128 "},
      {"http=proxy:80 https=proxy:443", true, "http://proxy|80 https://proxy|443 "},
      {"[fe80::1]:8080", true, "[fe80::1]|8080 "},
      {"http://proxy.example:3128", true, "http://proxy.example|3128 "},
      {"https=http://p:1", true, "http://p|1 "},
      {"proxy", true, "proxy|0 "},
      {"  a:1 ;\tb:2;\n", true, "a|1 b|2 "},
      {"", true, ""},
      {"  \t\n", true, ""},
      {"proxy_1:80", false, ""},
      {"proxy:", false, ""},
      {"proxy:x", false, ""},
      {"proxy:80x", false, ""},
      {"proxy:65536", false, ""},
      {"[fe80::1:80", false, ""},
      {"a:1;;b:2", false, ""},
      {"p:1,q:2", false, ""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    EXPECT_EQ(Parse(c.text, &ok), c.proxies) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST_F(WebProxyTest, BypassList) {
  struct Case {
    const char* bypass;
    const char* uri;
    bool match;
  } cases[] = {
      {"*.corp", "https://a.B.Corp/x", true},
      {"*.corp:443", "https://a.B.Corp/x", true},
      {"*.corp:443", "https://a.B.Corp:8443/x", false},
      {"*.corp:8443", "https://a.b.corp:8443/", true},
      {"*.corp:443", "http://a.b.corp/", false},
      {"HTTPS://*.corp", "https://a.b.corp/", true},
      {"http://*.corp", "https://a.b.corp/", false},
      {"other.org; *.corp", "https://a.b.corp/", true},
      {"other.org\t*.net", "https://a.b.corp/", false},
      {"a?b.corp", "https://axb.corp/", false},
      {"<local>", "https://intranet/", false},
      {"", "https://a.b.corp/", false},
      {"*.corp:", "https://a.b.corp/", false},
  };
  for (const Case& c : cases) {
    JexUri uri;
    ASSERT_NE(JexUriConstructStr(&uri, c.uri, Heap()), nullptr) << c.uri;
    EXPECT_EQ(JexWebProxyBypassMatches(c.bypass, strlen(c.bypass), &uri), c.match)
        << c.bypass << " " << c.uri;
    JexUriDestruct(&uri);
  }
}

TEST_F(WebProxyTest, EnvironmentValues) {
  JexString s;
  JexStringConstructDefault(&s, Heap());
  ASSERT_TRUE(JexWebProxyFromEnvironmentValue("http://user:pw@proxy.example:3128/", &s));
  EXPECT_STREQ(s.text, "proxy.example:3128");
  ASSERT_TRUE(JexWebProxyFromEnvironmentValue("10.0.0.1:8080", &s));
  EXPECT_STREQ(s.text, "10.0.0.1:8080");
  ASSERT_TRUE(JexWebProxyBypassFromNoProxy("a.com, .b.org,*", &s));
  EXPECT_STREQ(s.text, "a.com;*.a.com;*.b.org;*");
  ASSERT_TRUE(JexWebProxyBypassFromNoProxy("", &s));
  EXPECT_STREQ(s.text, "");
  JexStringDestruct(&s);
}

TEST_F(WebProxyTest, ProxyRecordsUnderFailingAllocations) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexWebProxy p, q, r;
    if (JexWebProxyConstruct(&p, "proxy", 8080, "user", nullptr, a) == nullptr) return false;
    if (JexWebProxyConstructCopy(&q, &p) == nullptr) {
      JexWebProxyDestruct(&p);
      return false;
    }
    EXPECT_TRUE(q.hasUserName && !q.hasPassword);
    if (JexWebProxyConstructDefault(&r, a) == nullptr) {
      JexWebProxyDestruct(&q);
      JexWebProxyDestruct(&p);
      return false;
    }
    EXPECT_TRUE(r.hasUserName && r.hasPassword && r.port == 0);
    const bool ok = JexWebProxyAssign(&r, &p);
    if (ok) {
      EXPECT_STREQ(r.host.text, "proxy");
      EXPECT_FALSE(r.hasPassword);
    }
    JexWebProxyDestruct(&r);
    JexWebProxyDestruct(&q);
    JexWebProxyDestruct(&p);
    return ok;
  });
}

// --- discovery with a scripted source ----------------------------------------

struct Script {
  JexWebProxySource source;  // first
  bool readOk = true;
  bool autoDetect = false;
  std::string script;
  std::string manual;
  std::string bypass;
  bool autoOk = false;
  std::string autoAnswer;
  std::vector<std::string> calls;
};

bool ReadSettings(JexWebProxySource* s, const JexUri*, JexWebProxySettings* settings) {
  Script* x = (Script*)s;
  x->calls.push_back("read");
  settings->autoDetect = x->autoDetect;
  JexStringAssignCStr(&settings->autoConfigUrl, x->script.c_str());
  JexStringAssignCStr(&settings->proxyList, x->manual.c_str());
  JexStringAssignCStr(&settings->bypassList, x->bypass.c_str());
  return x->readOk;
}
bool AutoConfigure(JexWebProxySource* s, const JexUri*, const char* scriptUrl, JexString* proxies,
                   JexString* reason) {
  Script* x = (Script*)s;
  x->calls.push_back(scriptUrl == nullptr ? "detect" : std::string("script ") + scriptUrl);
  if (!x->autoOk) {
    JexStringAssignCStr(reason, "no answer");
    return false;
  }
  JexStringAssignCStr(proxies, x->autoAnswer.c_str());
  return true;
}

struct Result {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::string proxies;
};
void OnDiscovered(JexWebProxyResolver*, const JexUri* target, const JexVector<JexWebProxy>* v,
                  void* user) {
  Result* r = (Result*)user;
  std::lock_guard<std::mutex> lock(r->mutex);
  EXPECT_STREQ(target->host.text, "xmpp.example.com");
  for (const JexWebProxy* p = v->begin; p != v->end; ++p)
    r->proxies += std::string(p->host.text) + ":" + std::to_string(p->port) + " ";
  r->done = true;
  r->changed.notify_all();
}

std::string Discover(JexWebProxyResolver* resolver, bool* called = nullptr) {
  Result result;
  JexUri uri;
  EXPECT_NE(JexUriConstructStr(&uri, "https://xmpp.example.com/ws-xmpp", Heap()), nullptr);
  EXPECT_TRUE(JexWebProxyResolverDiscoverProxies(resolver, &uri, &OnDiscovered, &result));
  JexUriDestruct(&uri);
  std::unique_lock<std::mutex> lock(result.mutex);
  const bool done =
      result.changed.wait_for(lock, std::chrono::seconds(20), [&] { return result.done; });
  if (called != nullptr) *called = done;
  EXPECT_TRUE(done);
  return result.proxies;
}

TEST_F(WebProxyTest, DiscoveryTriesDetectionScriptAndManualListInOrder) {
  struct Case {
    const char* name;
    bool autoDetect;
    const char* script;
    bool autoOk;
    const char* autoAnswer;
    const char* manual;
    const char* bypass;
    bool readOk;
    const char* proxies;
    const char* calls;
    bool failed;
  } cases[] = {
      {"nothing set", false, "", false, "", "", "", true, "", "read ", false},
      {"detection", true, "", true, "wpad:8080", "m:1", "", true, "wpad:8080 ", "read detect ",
       false},
      {"detection direct", true, "", true, "", "m:1", "", true, "", "read detect ", false},
      {"detection fails, manual", true, "", false, "", "m:1", "", true, "m:1 ", "read detect ",
       false},
      {"detection and script fail", true, "http://pac/x.pac", false, "", "", "", true, "",
       "read detect script http://pac/x.pac ", true},
      {"script", false, "http://pac/x.pac", true, "PROXY-1:3128", "", "", true, "PROXY-1:3128 ",
       "read script http://pac/x.pac ", false},
      {"unparsable answer, manual", false, "http://pac/x.pac", true, "p_1:1", "m:2", "", true,
       "m:2 ", "read script http://pac/x.pac ", false},
      {"bypassed", false, "", false, "", "m:1", "*.example.com", true, "", "read ", false},
      {"not bypassed", false, "", false, "", "m:1", "*.example.org", true, "m:1 ", "read ", false},
      {"bad manual list", false, "", false, "", "m_1:1", "", true, "", "read ", true},
      {"settings unreadable", false, "", false, "", "m:1", "", false, "", "read ", true},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log(
        {.filter = "all@all", .category = "JexWebProxyResolver", .onlyCategory = true});
    JexWebProxyResolver resolver;
    ASSERT_NE(JexWebProxyResolverConstruct(&resolver, allocator_.Get()), nullptr);
    Script script;
    script.source = {&ReadSettings, &AutoConfigure};
    script.autoDetect = c.autoDetect;
    script.script = c.script;
    script.autoOk = c.autoOk;
    script.autoAnswer = c.autoAnswer;
    script.manual = c.manual;
    script.bypass = c.bypass;
    script.readOk = c.readOk;
    JexWebProxyResolverSetSource(&resolver, &script.source);
    EXPECT_EQ(Discover(&resolver), c.proxies) << c.name;
    JexWebProxyResolverDestruct(&resolver);
    std::string calls;
    for (const std::string& s : script.calls) calls += s + " ";
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(
        log.Count(JEX_LOGLEVEL_ERROR,
                  "Web proxy resolver for target URL https://xmpp.example.com/ws-xmpp failed"),
        c.failed ? 1 : 0)
        << c.name << log.Dump();
    if (strcmp(c.name, "nothing set") == 0) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                          "Web proxy resolver discovered 0 proxies for target URL "
                          "https://xmpp.example.com/ws-xmpp: \"\""),
                1)
          << log.Dump();
    }
    if (strcmp(c.name, "detection") == 0) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                          "discovered 1 proxies for target URL "
                          "https://xmpp.example.com/ws-xmpp: \"wpad:8080; \""),
                1)
          << log.Dump();
    }
  }
}

TEST_F(WebProxyTest, OverlongListsEndWithoutProxies) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexWebProxyResolver", .onlyCategory = true});
  JexWebProxyResolver resolver;
  ASSERT_NE(JexWebProxyResolverConstruct(&resolver, allocator_.Get()), nullptr);
  Script script;
  script.source = {&ReadSettings, &AutoConfigure};
  script.manual = "m:1";
  script.bypass = std::string(JEX_WEBPROXY_MAX_STRING + 1, 'a');
  JexWebProxyResolverSetSource(&resolver, &script.source);
  EXPECT_EQ(Discover(&resolver), "");
  script.bypass = "";
  script.manual = std::string(JEX_WEBPROXY_MAX_STRING - 1, 'a') + ":1";
  EXPECT_EQ(Discover(&resolver), "");
  JexWebProxyResolverDestruct(&resolver);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Proxy bypass string too long (max string size is 65536 characters)."),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Proxy addresses string too long (max string size is 65536 characters)."),
            1);
}

TEST_F(WebProxyTest, EnvironmentSource) {
  const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                         "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};
  for (const char* n : names) unsetenv(n);
  JexWebProxyResolver resolver;
  ASSERT_NE(JexWebProxyResolverConstruct(&resolver, allocator_.Get()), nullptr);
  EXPECT_EQ(Discover(&resolver), "");
  setenv("http_proxy", "http://plain.example:3128", 1);
  setenv("https_proxy", "http://user:secret@secure.example:8443/", 1);
  EXPECT_EQ(Discover(&resolver), "secure.example:8443 ");
  setenv("no_proxy", "localhost,.example.com", 1);
  EXPECT_EQ(Discover(&resolver), "");
  setenv("no_proxy", "xmpp.example.org", 1);
  EXPECT_EQ(Discover(&resolver), "secure.example:8443 ");
  JexWebProxyResolverDestruct(&resolver);
  for (const char* n : names) unsetenv(n);
}

}  // namespace
