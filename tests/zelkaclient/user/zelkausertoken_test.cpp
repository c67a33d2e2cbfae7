// Token accounts and login targets.
#include "jex/zelkaclient/user/zelkausertoken.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexbase64.h"

namespace {

// The base64 text of bytes that may hold NULs.
std::string Token(const std::string& bytes) {
  // The macro sizes the buffer before the real length is known. The encoder returns how many
  // characters it wrote, and the resize drops the rest so that no padding NULs stay in the token.
  std::string out(JEX_BASE64_ENCODED_SIZE(bytes.size()), '\0');
  JexSizeT n = JexBase64Encode(bytes.data(), bytes.size(), out.data(), false);
  out.resize(n);
  return out;
}

// Owns a JexString for the length of a scope, so a test that returns early through a failed
// assertion still releases it.
struct Text {
  Text() { JexStringConstructDefault(&s, JexMemoryGetAllocator()); }
  ~Text() { JexStringDestruct(&s); }
  std::string str() const { return JexStringGetCStr(&s); }
  JexString s;
};

TEST(ZelkaUserTokenTest, TenantTokenUserNames) {
  using namespace std::string_literals;
  struct Case {
    std::string token;
    const char* host;
    bool ok;
    const char* userName;
  };
  // The literals are split before digits on purpose: "\0" followed directly by "1" would be read
  // as one octal escape. The s suffix covers the joined literal and keeps its embedded NULs. In
  // the first row the second text, node@domain, becomes node_domain and then gets "@" and the
  // host.
  const Case cases[] = {
      {Token("tenant\0node@domain\0" "12345\0"s), "chat.example.test", true,
       "node_domain@chat.example.test"},
      // Two "@": the last one becomes "_".
      {Token("t\0a@b@c\0" "1\0"s), "h", true, "a@b_c@h"},
      // The third text is not needed.
      {Token("t\0n@d\0"s), "h", true, "n_d@h"},
      // No "@" in the account.
      {Token("t\0nodomain\0" "1\0"s), "h", false, ""},
      // The account is not terminated inside the decoded bytes.
      {Token("t\0n@d"s), "h", false, ""},
      // One text only, or none.
      {Token("n@d\0"s), "h", false, ""},
      {Token("n@d"s), "h", false, ""},
      {"", "h", false, ""},
      {"not base64!", "h", false, ""},
      {"abc", "h", false, ""},
      // A host that would change the address.
      {Token("t\0n@d\0"s), "", false, ""},
      {Token("t\0n@d\0"s), "h/x", false, ""},
      {Token("t\0n@d\0"s), "h x", false, ""},
  };
  for (const Case& c : cases) {
    Text name;
    // A refused token must also leave the name empty, which the next check relies on.
    EXPECT_EQ(ZelkaUserTenantTokenUserName(c.token.c_str(), c.host, &name.s), c.ok) << c.token;
    EXPECT_EQ(name.str(), c.userName) << c.token;
  }
  Text name;
  EXPECT_FALSE(ZelkaUserTenantTokenUserName(nullptr, "h", &name.s));
}

TEST(ZelkaUserTokenTest, AccountOfAToken) {
  using namespace std::string_literals;
  Text account;
  EXPECT_TRUE(ZelkaUserTokenGetAccount(Token("x\0user@d\0" "9\0"s).c_str(), &account.s));
  EXPECT_EQ(account.str(), "user@d");
  // Two terminators make two empty texts, so the account exists and is empty. With a single
  // terminator there is no second text, and the call fails.
  EXPECT_TRUE(ZelkaUserTokenGetAccount(Token("\0\0"s).c_str(), &account.s));
  EXPECT_EQ(account.str(), "");
  EXPECT_FALSE(ZelkaUserTokenGetAccount(Token("\0"s).c_str(), &account.s));
  EXPECT_EQ(account.str(), "");
}

TEST(ZelkaUserTokenTest, SchemesAndPorts) {
  struct Case {
    const char* scheme;
    uint32_t port;
    ZelkaUserLoginPath path;
    uint32_t used;
    const char* uri;
    const char* latency;
  };
  // Port 0 selects the default of the scheme: 443 for wss and https, 5280 for ws, 5222 for xmpp;
  // "v" has none and keeps 0. A null or empty scheme means wss, and letter case is ignored. Only
  // wss rows carry a latency address.
  const Case cases[] = {
      {nullptr, 0, ZELKA_USERLOGINPATH_XmppWss, 443, "wss://h.test:443/ws-xmpp",
       "https://h.test:443/static/poolreflectors.json"},
      {"", 8443, ZELKA_USERLOGINPATH_XmppWss, 8443, "wss://h.test:8443/ws-xmpp",
       "https://h.test:8443/static/poolreflectors.json"},
      {"WsS", 0, ZELKA_USERLOGINPATH_XmppWss, 443, "wss://h.test:443/ws-xmpp",
       "https://h.test:443/static/poolreflectors.json"},
      {"ws", 0, ZELKA_USERLOGINPATH_XmppWs, 5280, "ws://h.test:5280/ws-xmpp", ""},
      {"WS", 1, ZELKA_USERLOGINPATH_XmppWs, 1, "ws://h.test:1/ws-xmpp", ""},
      {"xmpp", 0, ZELKA_USERLOGINPATH_Xmpp, 5222, "xmpp:h.test:5222", ""},
      {"XMPP", 65535, ZELKA_USERLOGINPATH_Xmpp, 65535, "xmpp:h.test:65535", ""},
      {"v", 0, ZELKA_USERLOGINPATH_Portal, 0, "", ""},
      {"V", 443, ZELKA_USERLOGINPATH_Portal, 443, "", ""},
      {"https", 0, ZELKA_USERLOGINPATH_XmppHostMeta, 443,
       "https://h.test:443/.well-known/host-meta", ""},
      {"HTTPS", 8443, ZELKA_USERLOGINPATH_XmppHostMeta, 8443,
       "https://h.test:8443/.well-known/host-meta", ""},
      {"http", 0, ZELKA_USERLOGINPATH_None, 0, "", ""},
      {"wss ", 0, ZELKA_USERLOGINPATH_None, 0, "", ""},
      // A port above 65535 is refused, never truncated.
      {"wss", 65536, ZELKA_USERLOGINPATH_None, 0, "", ""},
      {"v", 70000, ZELKA_USERLOGINPATH_None, 0, "", ""},
  };
  for (const Case& c : cases) {
    ZelkaUserLoginTarget t;
    ZelkaUserLoginTargetConstruct(&t, JexMemoryGetAllocator());
    EXPECT_EQ(ZelkaUserLoginTargetBuild(&t, c.scheme, "h.test", c.port),
              c.path != ZELKA_USERLOGINPATH_None)
        << (c.scheme ? c.scheme : "(null)") << " " << c.port;
    // On refusal the path is None, the port 0 and both texts empty, so nothing half-built is left
    // in the target.
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.port, c.used);
    EXPECT_STREQ(JexStringGetCStr(&t.uri), c.uri);
    EXPECT_STREQ(JexStringGetCStr(&t.latencyUrl), c.latency);
    ZelkaUserLoginTargetDestruct(&t);
  }
}

TEST(ZelkaUserTokenTest, HostsThatWouldChangeTheAddressAreRefused) {
  // These characters would end the host part or start another part of an address, or are blanks, a
  // backslash or a control character (0x7f is DEL).
  for (const char* host : {"", "a/b", "a?b", "a#b", "u@h", "a b", "a\tb", "a\\b", "a\x7f"}) {
    ZelkaUserLoginTarget t;
    ZelkaUserLoginTargetConstruct(&t, JexMemoryGetAllocator());
    EXPECT_FALSE(ZelkaUserLoginTargetBuild(&t, "wss", host, 0)) << host;
    EXPECT_EQ(t.path, ZELKA_USERLOGINPATH_None);
    ZelkaUserLoginTargetDestruct(&t);
  }
  ZelkaUserLoginTarget t;
  ZelkaUserLoginTargetConstruct(&t, JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaUserLoginTargetBuild(&t, "wss", nullptr, 0));
  // The same target builds after a refusal. Colons are accepted inside the brackets of an IPv6
  // address, and the default port 5222 follows the closing one.
  EXPECT_TRUE(ZelkaUserLoginTargetBuild(&t, "xmpp", "[::1]", 0));
  EXPECT_STREQ(JexStringGetCStr(&t.uri), "xmpp:[::1]:5222");
  ZelkaUserLoginTargetDestruct(&t);
}

}  // namespace
