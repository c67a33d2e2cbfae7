// The user's login state, callbacks and time-out.
#include "jex/zelkaclient/user/zelkauserlogin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"

namespace zelkauserlogin_test {

namespace {

constexpr JexTime kStart = 1000000000000LL;
constexpr JexTime kSecond = 1000000000LL;

void OnComplete(JexSharedVoidPtr*, ZelkaUserLoginResult, bool, const ZelkaTenantCapabilities*) {}
void OnOtherComplete(JexSharedVoidPtr*, ZelkaUserLoginResult, bool,
                     const ZelkaTenantCapabilities*) {}
void OnLoggedOut(JexSharedVoidPtr*, ZelkaUserLogoutReason) {}
void OnStatus(JexSharedVoidPtr*, ZelkaUserConnectionStatusChangedReason) {}

class ZelkaUserLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexTimerManagerInitialize());
    JexTimeTestClockStart(kStart);
    ASSERT_NE(JexTimerManagerConstructExternal(&manager_, 8, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(ZelkaUserLoginConstruct(&login_, &manager_, &TimedOut, this), nullptr);
  }
  void TearDown() override {
    ZelkaUserLoginDestruct(&login_);
    JexTimerManagerDestructExternal(&manager_);
    JexTimeTestClockStop();
    JexTimerManagerUninitialize();
  }
  // The owner's time-out: the normal completion with ConnectionTimeout.
  static void TimedOut(void* owner) {
    auto* self = static_cast<ZelkaUserLoginTest*>(owner);
    ZelkaUserOnLoginComplete cb = nullptr;
    if (ZelkaUserLoginComplete(&self->login_, ZELKA_USERLOGINRESULT_ConnectionTimeout, &cb)) {
      ++self->timeouts_;
      self->timeoutCallback_ = cb;
    }
  }
  void Elapse(JexTime t) {
    JexTimeTestClockAdvance(t);
    JexTimerManagerExecute(&manager_, 0);
  }
  ZelkaUserLoginCallbacks Callbacks(ZelkaUserOnLoginComplete complete = &OnComplete) {
    return ZelkaUserLoginCallbacks{complete, &OnLoggedOut, &OnStatus, nullptr, nullptr};
  }
  int32_t State() { return ZelkaUserLoginGetState(&login_); }

  JexTimerManager manager_;
  ZelkaUserLogin login_;
  int timeouts_ = 0;
  ZelkaUserOnLoginComplete timeoutCallback_ = nullptr;
};

TEST_F(ZelkaUserLoginTest, ASecondLoginIsRefusedAndLeavesTheFirst) {
  ZelkaUserLoginCallbacks first = Callbacks(&OnComplete);
  ZelkaUserLoginCallbacks second = Callbacks(&OnOtherComplete);
  ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &first));
  EXPECT_FALSE(ZelkaUserLoginBegin(&login_, &second));
  EXPECT_FALSE(ZelkaUserLoginBeginAuthTypes(&login_));
  EXPECT_EQ(State(), ZELKA_USERSTATE_LoggingIn);
  ZelkaUserOnLoginComplete cb = nullptr;
  ASSERT_TRUE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_OK, &cb));
  EXPECT_EQ(cb, &OnComplete);
  EXPECT_EQ(State(), ZELKA_USERSTATE_LoggedIn);
  // Logged in: still refused.
  EXPECT_FALSE(ZelkaUserLoginBegin(&login_, &second));
  EXPECT_EQ(login_.onLoggedOut.Load(), &OnLoggedOut);
}

TEST_F(ZelkaUserLoginTest, CompletionIsReportedOnce) {
  ZelkaUserLoginCallbacks c = Callbacks();
  ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &c));
  ASSERT_TRUE(ZelkaUserLoginArmTimeout(&login_));
  ZelkaUserOnLoginComplete cb = nullptr;
  ASSERT_TRUE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_InvalidPassword, &cb));
  EXPECT_EQ(cb, &OnComplete);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  // A failed login leaves no callbacks behind.
  EXPECT_EQ(login_.onLoggedOut.Load(), nullptr);
  EXPECT_EQ(login_.onConnectionStatusChanged.Load(), nullptr);
  EXPECT_FALSE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_OK, &cb));
  EXPECT_EQ(cb, nullptr);
  // The time-out was stopped with the completion.
  Elapse(60 * kSecond);
  EXPECT_EQ(timeouts_, 0);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
}

TEST_F(ZelkaUserLoginTest, TimeOutCompletesOnceAndALateAnswerFindsNothing) {
  ZelkaUserLoginCallbacks c = Callbacks();
  ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &c));
  ASSERT_TRUE(ZelkaUserLoginArmTimeout(&login_));
  Elapse(44 * kSecond);
  EXPECT_EQ(timeouts_, 0);
  Elapse(1 * kSecond);
  EXPECT_EQ(timeouts_, 1);
  EXPECT_EQ(timeoutCallback_, &OnComplete);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  ZelkaUserOnLoginComplete cb = nullptr;
  EXPECT_FALSE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_OK, &cb));
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  Elapse(60 * kSecond);
  EXPECT_EQ(timeouts_, 1);
  // The user can log in again.
  EXPECT_TRUE(ZelkaUserLoginBegin(&login_, &c));
}

TEST_F(ZelkaUserLoginTest, ALoginThatCannotStartIsAbandonedSilently) {
  ZelkaUserLoginCallbacks c = Callbacks();
  ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &c));
  ZelkaUserLoginAbandon(&login_);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  EXPECT_EQ(login_.onLoginComplete.Load(), nullptr);
  ZelkaUserOnLoginComplete cb = nullptr;
  EXPECT_FALSE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_OK, &cb));
}

TEST_F(ZelkaUserLoginTest, LogoutDuringALoginEndsIt) {
  ZelkaUserLoginCallbacks c = Callbacks();
  ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &c));
  ASSERT_TRUE(ZelkaUserLoginArmTimeout(&login_));
  EXPECT_EQ(ZelkaUserLoginLoggedOut(&login_), &OnLoggedOut);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  ZelkaUserOnLoginComplete cb = nullptr;
  EXPECT_FALSE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_OK, &cb));
  Elapse(60 * kSecond);
  EXPECT_EQ(timeouts_, 0);
  // A second logout completes silently.
  EXPECT_EQ(ZelkaUserLoginLoggedOut(&login_), nullptr);
}

TEST_F(ZelkaUserLoginTest, ConnectionStatusMovesBetweenLoggedInAndReconnecting) {
  struct Step {
    int32_t status;
    int32_t state;  // after the event
    bool tryNow;
  };
  // Idle: nothing moves.
  bool changed = true;
  EXPECT_FALSE(ZelkaUserLoginOnConnectionStatus(&login_, 2, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  ZelkaUserLoginCallbacks c = Callbacks();
  ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &c));
  ZelkaUserOnLoginComplete cb = nullptr;
  ASSERT_TRUE(ZelkaUserLoginComplete(&login_, ZELKA_USERLOGINRESULT_OK, &cb));
  const Step steps[] = {
      {0, ZELKA_USERSTATE_LoggedIn, false},      {2, ZELKA_USERSTATE_Reconnecting, false},
      {3, ZELKA_USERSTATE_Reconnecting, false},  {0, ZELKA_USERSTATE_LoggedIn, true},
      {0, ZELKA_USERSTATE_LoggedIn, false},      {7, ZELKA_USERSTATE_Reconnecting, false},
      {0, ZELKA_USERSTATE_LoggedIn, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ZelkaUserLoginOnConnectionStatus(&login_, s.status, nullptr), s.tryNow) << s.status;
    EXPECT_EQ(State(), s.state) << s.status;
  }
}

TEST_F(ZelkaUserLoginTest, AuthenticationTypesQueryHoldsTheUser) {
  ASSERT_TRUE(ZelkaUserLoginBeginAuthTypes(&login_));
  EXPECT_EQ(State(), ZELKA_USERSTATE_GettingAuthTypes);
  ZelkaUserLoginCallbacks c = Callbacks();
  EXPECT_FALSE(ZelkaUserLoginBegin(&login_, &c));
  EXPECT_FALSE(ZelkaUserLoginBeginAuthTypes(&login_));
  ZelkaUserLoginEndAuthTypes(&login_);
  EXPECT_EQ(State(), ZELKA_USERSTATE_Idle);
  EXPECT_TRUE(ZelkaUserLoginBegin(&login_, &c));
}

// The service's answer and the time-out race: one of them reports.
TEST_F(ZelkaUserLoginTest, AnswerAgainstTimeOutReportsOnce) {
  for (int round = 0; round < 200; ++round) {
    ZelkaUserLoginCallbacks c = Callbacks();
    ASSERT_TRUE(ZelkaUserLoginBegin(&login_, &c));
    std::atomic<int> reports{0};
    std::atomic<int> callbacks{0};
    auto complete = [&](ZelkaUserLoginResult r) {
      ZelkaUserOnLoginComplete cb = nullptr;
      if (ZelkaUserLoginComplete(&login_, r, &cb)) ++reports;
      if (cb != nullptr) ++callbacks;
    };
    std::thread a(complete, ZELKA_USERLOGINRESULT_OK);
    std::thread b(complete, ZELKA_USERLOGINRESULT_ConnectionTimeout);
    a.join();
    b.join();
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(callbacks.load(), 1);
    ZelkaUserLoginLoggedOut(&login_);
  }
}

}  // namespace

}  // namespace zelkauserlogin_test
