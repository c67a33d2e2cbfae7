// The client user over a scripted signalling service: login and logout in
// every state, connection loss, the requests that need a login, the
// contact relay, memberships that carry the user's identity, incoming rooms
// and calls, media sessions named by their identity, rollback.
#include "jex/client/jexclientuser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/scriptedsignalling.h"
#include "jex/utils/jexutils.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace clientuser_test {

namespace {

struct ClientModule {
  bool ok = JexClientInitialize();
  ~ClientModule() {
    if (ok) JexClientUninitialize();
  }
};

// What the user raised, in order.
struct Events {
  std::vector<std::string> log;
  static Events* Of(void* userData) { return (Events*)userData; }
};

class ClientUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok);
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, JexMemoryAllocator()), nullptr);
    ASSERT_NE(JexUserConstruct(&user_, &timers_, nullptr, nullptr, &events_, JexMemoryAllocator()),
              nullptr);
    built_ = true;
    auto& c = user_.callbacks;
    c.LoginCompleted = [](JexUser*, int32_t result, uint8_t state, const JexString* value,
                          void* d) {
      Events::Of(d)->log.push_back("LoginCompleted " + std::to_string(result) + " " +
                                   std::to_string(state) + " " + JexStringGetCStr(value));
    };
    c.LogoutCompleted = [](JexUser*, int32_t reason, void* d) {
      Events::Of(d)->log.push_back("LogoutCompleted " + std::to_string(reason));
    };
    c.ConnectionStatusChanged = [](JexUser*, int32_t value, void* d) {
      Events::Of(d)->log.push_back("ConnectionStatusChanged " + std::to_string(value));
    };
    c.AuthTypesResult = [](JexUser*, int32_t a, int32_t b, void* d) {
      Events::Of(d)->log.push_back("AuthTypesResult " + std::to_string(a) + " " + std::to_string(b));
    };
    c.RosterContactUpdated = [](JexUser*, const JexContact* contact, void* d) {
      Events::Of(d)->log.push_back(std::string("RosterContactUpdated ") +
                                   JexStringGetCStr(&contact->id));
    };
    c.RosterContactRemoved = [](JexUser*, const JexString* id, void* d) {
      Events::Of(d)->log.push_back(std::string("RosterContactRemoved ") + JexStringGetCStr(id));
    };
    c.ServiceEvent3 = [](JexUser*, int32_t first, void* d, int32_t second) {
      Events::Of(d)->log.push_back("ServiceEvent3 " + std::to_string(first) + " " +
                                   std::to_string(second));
    };
    c.InviteToRoom = [](JexUser*, const JexSharedPtr*, int32_t a, int32_t b, int32_t c3, void* d) {
      Events::Of(d)->log.push_back("InviteToRoom " + std::to_string(a) + std::to_string(b) +
                                   std::to_string(c3));
    };
    c.InviteToRoomCancelled = [](JexUser*, int32_t a, int32_t b, void* d) {
      Events::Of(d)->log.push_back("InviteToRoomCancelled " + std::to_string(a) + std::to_string(b));
    };
  }
  void TearDown() override {
    if (built_) JexUserDestruct(&user_);
    JexTimerManagerDestructExternal(&timers_);
    EXPECT_EQ(service_.RefCount(), 1) << "the user kept a service reference";
    EXPECT_FALSE(service_.HasListeners()) << "a listener still points at the user";
  }
  static JexAllocator* JexMemoryAllocator() { return JexAllocatorGetDefault(); }

  void LogIn() {
    ASSERT_EQ(JexUserLogin(&user_, service_.Service()), 0);
    service_.LoginResult(0, "alice");
    ASSERT_EQ(JexUserGetState(&user_), JEX_USERSTATE_LoggedIn);
    events_.log.clear();
    service_.ClearCalls();
  }

  ClientModule module_;
  JexTimerManager timers_;  // driven: nothing runs unless the test executes it
  JexUser user_;
  bool built_ = false;
  Events events_;
  JexTestScriptedService service_;
};

TEST_F(ClientUserTest, LoginBindsTheListenersAndReportsTheResult) {
  EXPECT_EQ(JexUserLogin(&user_, nullptr), JEX_USERLOGIN_NoService);
  ASSERT_EQ(JexUserLogin(&user_, service_.Service()), JEX_USERLOGIN_Started);
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_LoggingIn);
  EXPECT_EQ(service_.Calls(),
            (std::vector<std::string>{"SetListener", "SetContactListener", "SetServiceListener",
                                      "SetCallListener", "SetRoomListener", "Login"}));
  // A second login while the first runs is refused and changes nothing.
  EXPECT_EQ(JexUserLogin(&user_, service_.Service()), JEX_USERLOGIN_Busy);
  EXPECT_EQ(service_.Calls().size(), 6u);
  EXPECT_EQ(service_.RefCount(), 2);
  service_.LoginResult(0, "alice");
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_LoggedIn);
  EXPECT_EQ(events_.log, std::vector<std::string>{"LoginCompleted 0 7 alice"});
  EXPECT_EQ(JexUserLogin(&user_, service_.Service()), JEX_USERLOGIN_Busy);
}

TEST_F(ClientUserTest, RefusedLoginsLeaveTheUserUnbound) {
  // Refused at once: the connection's code, no event.
  service_.loginResult = 3;
  EXPECT_EQ(JexUserLogin(&user_, service_.Service()), 3);
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_None);
  EXPECT_EQ(service_.RefCount(), 1);
  EXPECT_FALSE(service_.HasListeners());
  EXPECT_TRUE(events_.log.empty());
  // Refused later: the result reaches the record, the service is let go.
  service_.loginResult = 0;
  ASSERT_EQ(JexUserLogin(&user_, service_.Service()), 0);
  service_.LoginResult(5, "");
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_None);
  EXPECT_EQ(service_.RefCount(), 1);
  EXPECT_FALSE(service_.HasListeners());
  EXPECT_EQ(events_.log, std::vector<std::string>{"LoginCompleted 5 0 "});
}

TEST_F(ClientUserTest, LogoutInEveryState) {
  EXPECT_EQ(JexUserLogout(&user_), JEX_USERLOGOUT_NotLoggedIn);
  LogIn();
  ASSERT_EQ(JexUserLogout(&user_), 0);
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_LoggingOut);
  EXPECT_EQ(JexUserLogout(&user_), JEX_USERLOGOUT_NotLoggedIn);
  service_.LoggedOut(0);
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_None);
  EXPECT_EQ(events_.log, std::vector<std::string>{"LogoutCompleted 0"});
  EXPECT_EQ(service_.RefCount(), 1);
  // A logout the connection refuses unbinds at once.
  LogIn();
  service_.logoutResult = 9;
  EXPECT_EQ(JexUserLogout(&user_), 9);
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_None);
  EXPECT_EQ(service_.RefCount(), 1);
}

TEST_F(ClientUserTest, ConnectionLossEndsTheLogin) {
  LogIn();
  service_.ConnectionLost();
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_None);
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"ConnectionStatusChanged 0", "LogoutCompleted 2"}));
  EXPECT_EQ(service_.RefCount(), 1);
  // Requests are refused again.
  EXPECT_FALSE(JexUserRefreshAccessToken(&user_, nullptr));
}

TEST_F(ClientUserTest, RequestsNeedTheLogin) {
  JexContact contact;
  JexString id;
  JexStringConstructCStr(&id, "bob@example.com", JexMemoryAllocator());
  ASSERT_NE(JexContactConstruct(&contact, &id, JexMemoryAllocator()), nullptr);
  struct Case {
    const char* call;
    std::function<bool()> run;
  };
  const std::vector<Case> cases = {
      {"AddRosterContact bob@example.com", [&] { return JexUserAddRosterContact(&user_, &contact); }},
      {"RemoveRosterContact bob@example.com",
       [&] { return JexUserRemoveRosterContact(&user_, &contact); }},
      {"UpdatePresence", [&] { return JexUserUpdatePresence(&user_, &contact.presence); }},
      {"AllowSubscriber", [&] { return JexUserAllowSubscriber(&user_, &contact); }},
      {"BlockSubscriber", [&] { return JexUserBlockSubscriber(&user_, &contact); }},
      {"SearchUsers", [&] { return JexUserSearchUsers(&user_, nullptr, 0, 10); }},
      {"Search", [&] { return JexUserSearch(&user_, nullptr, 0, 10); }},
      {"GetRecordingServiceProfiles", [&] { return JexUserGetRecordingServiceProfiles(&user_, nullptr); }},
      {"RefreshAccessToken", [&] { return JexUserRefreshAccessToken(&user_, nullptr); }},
      {"PauseUpdateNotification 1", [&] { return JexUserPauseUpdateNotification(&user_, nullptr, true); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.run()) << c.call;
  EXPECT_TRUE(service_.Calls().empty());
  LogIn();
  for (const Case& c : cases) {
    service_.ClearCalls();
    EXPECT_TRUE(c.run()) << c.call;
    EXPECT_EQ(service_.Calls(), std::vector<std::string>{c.call});
  }
  service_.requestResult = false;
  for (const Case& c : cases) EXPECT_FALSE(c.run()) << c.call;
  JexContactDestruct(&contact);
  JexStringDestruct(&id);
}

TEST_F(ClientUserTest, PendingCompletionsRunOnceAndOnlyWhenTheRequestWentOut) {
  static int profiles = 0, tokens = 0;
  profiles = tokens = 0;
  auto onProfiles = [](JexUser*, int32_t, const void*, int32_t, void*) { ++profiles; };
  auto onToken = [](JexUser*, int32_t, void*) { ++tokens; };
  LogIn();
  service_.requestResult = false;
  EXPECT_FALSE(JexUserGetRecordingServiceProfiles(&user_, onProfiles));
  EXPECT_FALSE(JexUserRefreshAccessToken(&user_, onToken));
  service_.RecordingProfiles(0);
  service_.TokenRefreshed(0);
  EXPECT_EQ(profiles + tokens, 0);
  service_.requestResult = true;
  EXPECT_TRUE(JexUserGetRecordingServiceProfiles(&user_, onProfiles));
  EXPECT_TRUE(JexUserRefreshAccessToken(&user_, onToken));
  service_.RecordingProfiles(0);
  service_.RecordingProfiles(0);
  service_.TokenRefreshed(0);
  EXPECT_EQ(profiles, 1);
  EXPECT_EQ(tokens, 1);
}

TEST_F(ClientUserTest, GetContactRelaysTheMappedResult) {
  LogIn();
  static std::vector<int32_t> results;
  results.clear();
  JexString id;
  JexStringConstructCStr(&id, "carol", JexMemoryAllocator());
  const int32_t given[] = {0, 1, 2, 3, 4, 5, -1};
  const int32_t expected[] = {0, 1, 2, 3, 4, 3, 3};
  for (int32_t g : given) {
    service_.contactResult = g;
    EXPECT_TRUE(JexUserGetContact(&user_, &id,
                                  [](JexUser*, const JexContact*, int32_t r, void*) {
                                    results.push_back(r);
                                  },
                                  nullptr));
  }
  EXPECT_EQ(results, std::vector<int32_t>(std::begin(expected), std::end(expected)));
  // Refused by the service: nothing comes back and nothing leaks.
  service_.requestResult = false;
  EXPECT_FALSE(JexUserGetContact(&user_, &id, nullptr, nullptr));
  JexStringDestruct(&id);
}

TEST_F(ClientUserTest, MembershipsCarryTheIdentityBeforeTheRoomIsBuilt) {
  JexTestIdentityMembership membership;
  service_.membership = &membership.handle;
  JexString room;
  JexStringConstructCStr(&room, "room-1", JexMemoryAllocator());
  EXPECT_EQ(JexUserCreateMembership(&user_, &room, 1), nullptr);  // not logged in
  ASSERT_TRUE(JexUserSetDisplayName(&user_, "Alice"));
  LogIn();
  JexRoomMembershipHandle* m = JexUserCreateMembership(&user_, &room, 1);
  ASSERT_EQ(m, &membership.handle);
  EXPECT_EQ(membership.displayName, "Alice");
  ASSERT_EQ(membership.features.size(), 1u);
  EXPECT_EQ(membership.features[0].first, "ZelkaTechnology");
  EXPECT_EQ(membership.features[0].second, JexUtilsGetVersionText());
  EXPECT_EQ(membership.RefCount(), 2);
  JexRoomMembershipRelease(m);
  membership.displayName.clear();
  m = JexUserOpenMembership(&user_, &room);
  EXPECT_EQ(membership.displayName, "Alice");
  JexRoomMembershipRelease(m);
  EXPECT_EQ(service_.Calls(),
            (std::vector<std::string>{"CreateMembership room-1 1", "OpenMembership room-1"}));
  JexStringDestruct(&room);
}

TEST_F(ClientUserTest, IncomingRoomsNeedARoomBuilder) {
  LogIn();
  JexTestIdentityMembership membership;
  service_.IncomingRoom(&membership.handle, 1, 2, 3);
  EXPECT_TRUE(events_.log.empty());
  JexUserSetRoomBuilder(&user_, [](JexUser*, JexRoomMembershipHandle*, int32_t flag,
                                   const JexResourceManagerParameters*, JexSharedPtr* room) {
    static int object;
    return flag == 1 && JexSharedPtrConstruct(room, &object, JexAllocatorGetDefault(),
                                              [](void*, JexAllocator*) {}) != nullptr;
  });
  ASSERT_TRUE(JexUserSetDisplayName(&user_, "Alice"));
  service_.IncomingRoom(&membership.handle, 1, 2, 3);
  service_.InviteCancelled(4, 5);
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"InviteToRoom 123", "InviteToRoomCancelled 45"}));
  EXPECT_EQ(membership.displayName, "Alice");
}

TEST_F(ClientUserTest, ContactAndServiceEventsReachTheRecord) {
  LogIn();
  JexVector<JexContact> updated;
  updated = JexVector<JexContact>{JexMemoryAllocator(), nullptr, nullptr, nullptr};
  JexString id;
  JexStringConstructCStr(&id, "dave", JexMemoryAllocator());
  JexContact contact;
  ASSERT_NE(JexContactConstruct(&contact, &id, JexMemoryAllocator()), nullptr);
  ASSERT_TRUE(JexVectorContactPushBack(&updated, &contact));
  JexVector<JexString> removed;
  JexVectorStringConstructDefault(&removed, JexMemoryAllocator());
  JexString gone;
  JexStringConstructCStr(&gone, "erin", JexMemoryAllocator());
  ASSERT_TRUE(JexVectorStringPushBack(&removed, &gone));
  service_.ContactsChanged(&updated, &removed);
  service_.ServiceEvent3(7, 8);
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"RosterContactUpdated dave", "RosterContactRemoved erin",
                                      "ServiceEvent3 7 8"}));
  JexStringDestruct(&gone);
  JexVectorStringDestruct(&removed);
  JexContactDestruct(&contact);
  JexVectorContactDestruct(&updated);
  JexStringDestruct(&id);
}

TEST_F(ClientUserTest, AuthenticationTypesBindTheServiceUntilTheLogin) {
  ASSERT_TRUE(JexUserQueryAuthTypes(&user_, service_.Service()));
  EXPECT_EQ(JexUserGetState(&user_), JEX_USERSTATE_None);
  service_.AuthTypes(1, 2);
  EXPECT_EQ(events_.log, std::vector<std::string>{"AuthTypesResult 1 2"});
  // A bound service serves the two requests that need no login.
  JexUserInvalidateToken(&user_, true);
  JexString argument;
  JexStringConstructCStr(&argument, "alice", JexMemoryAllocator());
  EXPECT_TRUE(JexUserGetPasswordResetUrl(&user_, &argument));
  EXPECT_EQ(service_.Calls(), (std::vector<std::string>{"SetListener", "QueryAuthTypes",
                                                        "InvalidateToken 1",
                                                        "GetPasswordResetUrl alice"}));
  EXPECT_EQ(service_.RefCount(), 2);
  // The login replaces the binding (one reference, not two).
  LogIn();
  EXPECT_EQ(service_.RefCount(), 2);
  JexStringDestruct(&argument);
}

TEST_F(ClientUserTest, NoIncomingCallWithoutASession) {
  LogIn();
  EXPECT_EQ(service_.IncomingCall(nullptr), JEX_USERCALLANSWER_Refused);
}

TEST_F(ClientUserTest, MediaSessionsAreNamedByTheirIdentityWhenNoNameIsSet) {
  JexClientMediaSession session;
  ASSERT_NE(JexUserConstructMediaSession(&user_, &session, 1, nullptr, nullptr, this), nullptr);
  EXPECT_EQ(JexStringGetLength(&session.localParticipantId), 20u);
  EXPECT_TRUE(JexStringEqual(&session.localParticipantId, &session.localDisplayName));
  EXPECT_EQ(session.codecRegistry, &user_.codecRegistry);
  JexClientMediaSessionDestruct(&session);
  ASSERT_TRUE(JexUserSetDisplayName(&user_, "Alice"));
  ASSERT_NE(JexUserConstructMediaSession(&user_, &session, 1, nullptr, nullptr, this), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&session.localDisplayName), "Alice");
  JexClientMediaSessionDestruct(&session);
}

TEST_F(ClientUserTest, MediaSessionsRunIceWhenTheUserSaysSo) {
  for (bool ice : {true, false}) {
    JexUserSetIceEnabled(&user_, ice);
    JexClientMediaSession session;
    ASSERT_NE(JexUserConstructMediaSession(&user_, &session, 1, nullptr, nullptr, this), nullptr);
    EXPECT_EQ(session.useIce, ice);
    JexClientMediaSessionDestruct(&session);
  }
}

TEST_F(ClientUserTest, UsableInterfacesAreUpAndNotLoopback) {
  JexVector<JexNetworkInterface> interfaces;
  JexNetworkInterfaceVectorConstruct(&interfaces, JexMemoryAllocator());
  ASSERT_TRUE(JexUserGetNetworkInterfaces(&user_, &interfaces));
  for (const JexNetworkInterface* i = interfaces.begin; i != interfaces.end; ++i) {
    EXPECT_NE(i->type, JEX_NETWORKINTERFACETYPE_LOOPBACK);
    EXPECT_NE(i->up & JEX_NETWORKINTERFACE_UP, 0u);
  }
  JexNetworkInterfaceVectorDestruct(&interfaces);
}

TEST_F(ClientUserTest, DestructionWhileLoggedInLetsTheServiceGo) {
  LogIn();
  JexUserDestruct(&user_);
  built_ = false;
  EXPECT_EQ(service_.RefCount(), 1);
  EXPECT_FALSE(service_.HasListeners());
}

TEST(ClientUserConstruct, EveryFailureIsUndone) {
  ClientModule module;
  ASSERT_TRUE(module.ok);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexUser user;
    if (JexUserConstruct(&user, nullptr, nullptr, nullptr, nullptr, a) == nullptr) return false;
    JexUserDestruct(&user);
    return true;
  });
}

}  // namespace

}  // namespace clientuser_test
