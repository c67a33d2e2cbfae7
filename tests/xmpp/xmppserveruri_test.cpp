// XMPP server addresses as "xmpp:" URIs.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppserveruri.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"

namespace {

TEST(XmppServerUriTest, Parse) {
  struct Case {
    const char* text;
    bool ok;
    const char* user;
    const char* host;
    uint32_t port;
    const char* resource;
  } cases[] = {
      {"xmpp:alice@h:5223/desk", true, "alice", "h", 5223, "desk"},
      {"xmpp:h", true, "", "h", 5222, ""},
      {"xmpp:h/a/b?x=1", true, "", "h", 5222, "a/b?x=1"},
      {"XMPP:h", false, "", "", 0, ""},
      {"http:h", false, "", "", 0, ""},
      {"xmpp:h:port", false, "", "", 0, ""},
      {"xmpp:h:70000", false, "", "", 0, ""},
      {"xmpp:h:", false, "", "", 0, ""},
      {"xmpp:", false, "", "", 0, ""},
      {"xmpp:u@", false, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    JexXmppServerUri u;
    const bool ok = JexXmppServerUriConstructStr(&u, c.text, Heap()) != nullptr;
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok) continue;
    EXPECT_STREQ(u.user.text, c.user) << c.text;
    EXPECT_STREQ(u.host.text, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_STREQ(u.resource.text, c.resource) << c.text;
    JexXmppServerUriDestruct(&u);
  }
}

TEST(XmppServerUriTest, BuildFromParts) {
  JexXmppServerUri u;
  ASSERT_NE(JexXmppServerUriConstruct(&u, nullptr, "h", 0, nullptr, Heap()), nullptr);
  EXPECT_STREQ(u.uri.text.text, "xmpp:h");
  EXPECT_EQ(u.port, 5222u);
  JexXmppServerUriDestruct(&u);
  ASSERT_NE(JexXmppServerUriConstruct(&u, "bob", "xmpp.example.com", 5223, "/phone", Heap()),
            nullptr);
  EXPECT_STREQ(u.uri.text.text, "xmpp:bob@xmpp.example.com:5223/phone");
  EXPECT_STREQ(u.user.text, "bob");
  EXPECT_EQ(u.port, 5223u);
  EXPECT_STREQ(u.resource.text, "phone");  // the URI writer gives no leading "/"
  JexXmppServerUriDestruct(&u);
  EXPECT_EQ(JexXmppServerUriConstruct(&u, nullptr, nullptr, 0, nullptr, Heap()), nullptr);
}

TEST(XmppServerUriTest, ConstructorsUnderFailingAllocations) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppServerUri u;
    if (JexXmppServerUriConstruct(&u, "u", "h", 1, "/r?q=1", a) == nullptr) return false;
    JexXmppServerUriDestruct(&u);
    return true;
  });
}

}  // namespace
