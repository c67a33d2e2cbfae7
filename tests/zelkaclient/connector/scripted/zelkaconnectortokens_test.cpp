// The tokens the user receives at login reach the token-received family
// once the connect succeeds; the user's web-proxy requests reach the
// web-proxy family.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "tests/common/connectorfakes.h"

namespace {

using namespace connectorfakes;

// Filled by listeners that are plain functions and so cannot reach the fixture. These globals
// outlive each test, which is why SetUp empties them.
std::vector<std::pair<std::string, int32_t>> g_tokensSeen;
// Counted apart from the tokens, to tell one call carrying two tokens from two calls with one
// each.
int g_tokenCalls = 0;
void TokensOnReceived(const JexSharedVoidPtr*, const ZelkaConnectorTokenInfo* const* tokens,
                      uint32_t count) {
  g_tokenCalls++;
  for (uint32_t i = 0; i < count; ++i)
    g_tokensSeen.emplace_back(tokens[i]->token.text, tokens[i]->tokenType);
}
std::vector<std::string> g_proxiesSeen;
void TokensOnProxy(const JexSharedVoidPtr*, const JexString* address) {
  g_proxiesSeen.push_back(address->text);
}

class ZelkaConnectorTokensTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_tokensSeen.clear();
    g_tokenCalls = 0;
    g_proxiesSeen.clear();
  }
  // Logs in, gives the user's tokens (text, type), then connects fully.
  void ConnectWithTokens(const std::vector<std::pair<const char*, int32_t>>& given) {
    // A failed ASSERT leaves only this helper, and the calling test goes on with its own checks.
    ASSERT_TRUE(ConnectWithToken());
    std::vector<ZelkaUserTokenInfo> tokens(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
      ZelkaUserTokenInfoConstructDefault(&tokens[i], JexMemoryGetAllocator());
      JexStringAssignCStr(&tokens[i].token, given[i].first);
      tokens[i].tokenType = given[i].second;
    }
    ASSERT_NE(user_->callbacks.tokensReceived, nullptr);
    user_->callbacks.tokensReceived(&handle_user(), tokens.data(), tokens.size());
    // Destroyed before the login completes, while the listener is told only after the connect
    // succeeds. The connector must therefore have copied the texts, or it would report freed ones.
    for (auto& t : tokens) ZelkaUserTokenInfoDestruct(&t);
    // From here the fake reports each stage of the connect in turn: login, room created, entered,
    // acquired, enabled. Result 0 means success.
    user_->callbacks.loginComplete(&handle_user(), 0);
    user_->created(&handle_user(), &room_, 0);
    room()->entered(&room_, 0);
    room()->acquired(&room_);
    room()->enabled(&room_);
    ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Connected);
  }
};

TEST_F(ZelkaConnectorTokensTest, RefreshTokensAndJwtsReachTheApplicationAfterSuccess) {
  ASSERT_TRUE(ZelkaConnectorRegisterTokenReceivedEventListener(c_, &TokensOnReceived));
  ConnectWithTokens({{"refresh-1", 0}, {"access-1", 1}, {"jwt-1", 2}, {"other", 3}});
  EXPECT_EQ(g_tokenCalls, 1);
  // The user's types are filtered and renumbered: 0 stays 0, 2 becomes 1, and types 1 and 3 are
  // dropped. Four tokens go in and two come out, in their original order.
  EXPECT_EQ(g_tokensSeen, (std::vector<std::pair<std::string, int32_t>>{{"refresh-1", 0},
                                                                         {"jwt-1", 1}}));
  EXPECT_EQ(c_->tokenCount, 0u);  // handed over once
}

TEST_F(ZelkaConnectorTokensTest, NothingIsReportedWithoutTokensOrListener) {
  ConnectWithTokens({{"refresh-1", 0}, {"jwt-1", 2}});
  EXPECT_EQ(g_tokenCalls, 0);
  // With no listener registered the tokens are dropped at the connect, not kept for one that
  // registers later.
  EXPECT_EQ(c_->tokenCount, 0u);
}

TEST_F(ZelkaConnectorTokensTest, ALaterDeliveryReplacesTheList) {
  ASSERT_TRUE(ConnectWithToken());
  ZelkaUserTokenInfo token;
  ZelkaUserTokenInfoConstructDefault(&token, JexMemoryGetAllocator());
  JexStringAssignCStr(&token.token, "jwt-a");
  token.tokenType = 2;
  // The login is left unfinished, so the list is still waiting and can be counted. Five deliveries
  // of one token must leave 1, not 5.
  for (int i = 0; i < 5; ++i) user_->callbacks.tokensReceived(&handle_user(), &token, 1);
  EXPECT_EQ(c_->tokenCount, 1u);
  token.tokenType = 1;  // access tokens are not kept
  user_->callbacks.tokensReceived(&handle_user(), &token, 1);
  // A delivery with nothing worth keeping still replaces the list, so the earlier token goes too.
  EXPECT_EQ(c_->tokenCount, 0u);
  ZelkaUserTokenInfoDestruct(&token);
}

TEST_F(ZelkaConnectorTokensTest, WebProxyRequestsReachTheFamily) {
  ASSERT_TRUE(ZelkaConnectorRegisterWebProxyEventListener(c_, &TokensOnProxy));
  ASSERT_TRUE(ConnectWithToken());
  JexString address;
  JexStringConstructCStr(&address, "proxy.test:3128", JexMemoryGetAllocator());
  ASSERT_NE(user_->callbacks.webProxyRequest, nullptr);
  user_->callbacks.webProxyRequest(&handle_user(), &address);
  ASSERT_TRUE(ZelkaConnectorUnregisterWebProxyEventListener(c_));
  // The user still calls the connector after the listener is gone. This request must be ignored,
  // so two requests leave one address recorded.
  user_->callbacks.webProxyRequest(&handle_user(), &address);
  EXPECT_EQ(g_proxiesSeen, std::vector<std::string>{"proxy.test:3128"});
  JexStringDestruct(&address);
}

}  // namespace
