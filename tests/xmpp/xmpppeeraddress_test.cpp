// Peer addresses: texts read into their parts (a table of good and bad
// texts), addresses built from parts written as text, and the failing
// allocator.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmpppeeraddress.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"

namespace {

TEST(XmppPeerAddressTest, ReadsTexts) {
  const struct {
    const char* text;
    const char* parts;  // "user|host|port|resource", or null when refused
  } rows[] = {
      {"xmpp:alice@example.org:5223/desk", "alice|example.org|5223|/desk"},
      {"xmpp:example.org", "|example.org|5222|"},
      {"xmpp://svc.example.org:5275", "|svc.example.org|5275|"},
      {"xmpp:dummy", "|dummy|5222|"},
      {"sip:alice@example.org", nullptr},
      {"xmpp:alice@", nullptr},
      {"xmpp:host:", nullptr},
      {"xmpp:host:70000", nullptr},
      {"xmpp:host:52x2", nullptr},
      {"xmpp:", nullptr},
  };
  for (const auto& row : rows) {
    JexXmppPeerAddress a;
    JexXmppPeerAddress* got = JexXmppPeerAddressConstructFromText(&a, row.text, Heap());
    ASSERT_EQ(got != nullptr, row.parts != nullptr) << row.text;
    if (got == nullptr) continue;
    EXPECT_EQ(std::string(a.user.text) + "|" + a.host.text + "|" + std::to_string(a.port) + "|" +
                  a.resource.text,
              row.parts)
        << row.text;
    JexXmppPeerAddressDestruct(&a);
  }
}

TEST(XmppPeerAddressTest, WritesParts) {
  JexXmppPeerAddress a;
  ASSERT_NE(JexXmppPeerAddressConstruct(&a, nullptr, "dummy", 0, nullptr, Heap()), nullptr);
  EXPECT_STREQ(a.uri.text.text, "xmpp:dummy");
  JexXmppPeerAddressDestruct(&a);
  ASSERT_NE(JexXmppPeerAddressConstruct(&a, "bob", "example.org", 5222, "/phone", Heap()), nullptr);
  EXPECT_STREQ(a.uri.text.text, "xmpp:bob@example.org:5222/phone");
  JexXmppPeerAddressDestruct(&a);
  JexTestForEachAllocationFailure([](JexAllocator* al) {
    JexXmppPeerAddress b;
    if (JexXmppPeerAddressConstructFromText(&b, "xmpp:carol@example.org:5223/r", al) == nullptr)
      return false;
    JexXmppPeerAddressDestruct(&b);
    return true;
  });
}

}  // namespace
