// The COM apartment guard over the per-thread apartment record. Every case
// runs on a fresh thread, which starts outside any apartment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexcom.h"
#include "jex/os/jexcom_impl.h"
#include "jex/os/jexthread.h"

namespace {

// The expected texts are compared whole with the captured messages, so spacing counts: this one
// has two spaces after its first sentence, while kNotInitializedAny has one.
const char kNotInitializedMulti[] =
    "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment "
    "mode must be initialized to COINIT_MULTITHREADED.  See CoInitializeEx in Microsoft's COM "
    "Reference Guide for details.";
const char kWrongModeSingle[] =
    "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM "
    "apartment mode to COINIT_APARTMENTTHREADED.  See CoInitializeEx in Microsoft's COM "
    "Reference Guide for details.";
const char kNotInitializedAny[] =
    "The current thread is not initialized to a COM apartment mode. See CoInitializeEx in "
    "Microsoft's COM Reference Guide for details.";
const char kOverDestruct[] =
    "The current thread called JexComGuardDestruct more times than "
    "JexComGuardConstruct[WithMode].";

// Numbers as JexComGetApartment_ reports them; ReportApartment below also relies on them being
// single digits.
enum Apartment { kNone = 0, kMulti = 1, kSingle = 2 };

// Gives each case a clean mode variable and a capture of the logged errors. The apartment record
// belongs to a thread, so the bodies run through OnFreshThread and do not inherit an apartment
// from an earlier case.
class ComGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JexThreadInitialize();  // registers the category the messages go to
    // Created anew for each case, so Messages() holds just the errors of that case, and an empty
    // list means that none were logged.
    capture = std::make_unique<JexTestLogCapture>("error@JexThread");
    // A value inherited from the environment would change which mode JexComGuardConstruct asks for
    // and break the cases that test the default.
    unsetenv(ZELKA_COM_MODE);
  }
  void TearDown() override { unsetenv(ZELKA_COM_MODE); }
  template <typename F>
  void OnFreshThread(F body) {
    // The join comes before the return because the bodies capture locals of the test by reference,
    // and because the messages are compared right after this call.
    std::thread t(body);
    t.join();
  }
  std::vector<std::string> Messages() { return capture->Messages(); }
  std::unique_ptr<JexTestLogCapture> capture;
};

// A guard adds one reference to the apartment the thread already entered: the entry count goes
// from 1 to 2 and back to 1. The thread's own reference goes only with its JexComLeave.
TEST_F(ComGuardTest, DefaultModeIsMultiAndKeepsTheThreadsOwnApartment) {
  OnFreshThread([&] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Multi));
    JexComGuard guard;
    ASSERT_NE(JexComGuardConstruct(&guard), nullptr);
    EXPECT_EQ(JexComGetEntryCount_(), 2);  // the guard holds one reference
    EXPECT_EQ(JexComGetGuardCount_(), 1);
    JexComGuardDestruct(&guard);
    EXPECT_TRUE(JexComIsInitialized());
    EXPECT_EQ(JexComGetApartment_(), kMulti);
    EXPECT_EQ(JexComGetEntryCount_(), 1);
    JexComLeave();
    EXPECT_FALSE(JexComIsInitialized());
  });
  EXPECT_TRUE(Messages().empty());
}

// A guard checks for an apartment but does not create one. The failed construct must leave both
// counts at 0, so no destruct follows it.
TEST_F(ComGuardTest, DefaultModeFailsOnAThreadWithoutApartmentAndLeavesItSo) {
  OnFreshThread([&] {
    JexComGuard guard;
    EXPECT_EQ(JexComGuardConstruct(&guard), nullptr);
    EXPECT_FALSE(JexComIsInitialized());
    EXPECT_EQ(JexComGetEntryCount_(), 0);
    EXPECT_EQ(JexComGetGuardCount_(), 0);
  });
  EXPECT_EQ(Messages(), std::vector<std::string>{kNotInitializedMulti});
}

// The variable asks for the single-threaded mode while the thread is in the multi-threaded one.
// The guard neither switches the apartment nor takes a reference, so one JexComLeave still
// balances the one enter.
TEST_F(ComGuardTest, SingleOnAMultiThreadedThreadFailsWithWrongMode) {
  setenv(ZELKA_COM_MODE, "single", 1);
  OnFreshThread([&] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Multi));
    JexComGuard guard;
    EXPECT_EQ(JexComGuardConstruct(&guard), nullptr);
    EXPECT_EQ(JexComGetApartment_(), kMulti);
    EXPECT_EQ(JexComGetEntryCount_(), 1);
    JexComLeave();
  });
  EXPECT_EQ(Messages(), std::vector<std::string>{kWrongModeSingle});
}

// The first guard gets its mode from the variable, the second from its argument, and both add a
// reference: 1 from the enter + 2 guards = 3.
TEST_F(ComGuardTest, SingleOnASingleThreadedThreadSucceeds) {
  setenv(ZELKA_COM_MODE, "single", 1);
  OnFreshThread([&] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Single));
    JexComGuard outer, inner;
    ASSERT_NE(JexComGuardConstruct(&outer), nullptr);
    ASSERT_NE(JexComGuardConstructWithMode(&inner, JEX_COMMODE_Single), nullptr);  // nests
    EXPECT_EQ(JexComGetEntryCount_(), 3);
    JexComGuardDestruct(&inner);
    JexComGuardDestruct(&outer);
    EXPECT_EQ(JexComGetEntryCount_(), 1);
    EXPECT_EQ(JexComGetApartment_(), kSingle);
    JexComLeave();
  });
  EXPECT_TRUE(Messages().empty());
}

// With "any" the guard takes no reference, which noUninitialize records so that the destruct gives
// none back; the entry count stays at 1 throughout. An apartment is still required, so the last
// thread fails, and its message is the only one logged.
TEST_F(ComGuardTest, AnySucceedsOnEveryApartmentWithoutComCalls) {
  setenv(ZELKA_COM_MODE, "any", 1);
  for (JexComMode model : {JEX_COMMODE_Single, JEX_COMMODE_Multi}) {
    OnFreshThread([&] {
      ASSERT_TRUE(JexComEnter(model));
      JexComGuard guard;
      ASSERT_NE(JexComGuardConstruct(&guard), nullptr);
      EXPECT_TRUE(guard.noUninitialize);
      EXPECT_EQ(JexComGetEntryCount_(), 1);
      JexComGuardDestruct(&guard);
      EXPECT_EQ(JexComGetEntryCount_(), 1);
      EXPECT_TRUE(JexComIsInitialized());
      JexComLeave();
    });
  }
  OnFreshThread([&] {
    JexComGuard guard;
    EXPECT_EQ(JexComGuardConstruct(&guard), nullptr);
    EXPECT_FALSE(JexComIsInitialized());
  });
  EXPECT_EQ(Messages(), std::vector<std::string>{kNotInitializedAny});
}

// The word must match exactly: another case or a trailing blank is refused. So is "multi",
// although the multi-threaded mode is what an unset variable selects. A refused word does not fall
// back to that default, even though the thread's apartment would fit it.
TEST_F(ComGuardTest, UnknownModeWordsFailWithoutComCalls) {
  for (const char* value : {"ANY", "Any", "Single", "multi", "", "any "}) {
    setenv(ZELKA_COM_MODE, value, 1);
    OnFreshThread([&] {
      ASSERT_TRUE(JexComEnter(JEX_COMMODE_Multi));
      JexComGuard guard;
      EXPECT_EQ(JexComGuardConstruct(&guard), nullptr) << '"' << value << '"';
      EXPECT_EQ(JexComGetEntryCount_(), 1);
      EXPECT_EQ(JexComGetGuardCount_(), 0);
      JexComLeave();
    });
  }
  JexComGuard guard;
  // A mode passed as an argument is checked too, and a value outside the enumeration is refused.
  EXPECT_EQ(JexComGuardConstructWithMode(&guard, static_cast<JexComMode>(5)), nullptr);
}

// One construct and three destructs make two extra calls, hence two messages. The guard count
// stops at 0, and an extra call must not release the reference that JexComEnter took, or the
// thread would lose its apartment early.
TEST_F(ComGuardTest, OverDestructionIsLoggedOncePerExtraCallAndDropsNothing) {
  OnFreshThread([&] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Multi));
    JexComGuard guard;
    ASSERT_NE(JexComGuardConstructWithMode(&guard, JEX_COMMODE_Multi), nullptr);
    JexComGuardDestruct(&guard);
    JexComGuardDestruct(&guard);
    JexComGuardDestruct(&guard);
    EXPECT_EQ(JexComGetGuardCount_(), 0);
    EXPECT_EQ(JexComGetEntryCount_(), 1);  // the thread's own reference survives
    EXPECT_TRUE(JexComIsInitialized());
    JexComLeave();
  });
  EXPECT_EQ(Messages(), (std::vector<std::string>{kOverDestruct, kOverDestruct}));
}

// A guard in "any" mode holds no reference but still counts as outstanding, so leaving before its
// destruct is reported. The late destruct matches its construct and adds no message.
TEST_F(ComGuardTest, LeaveWithAGuardOutstandingIsLogged) {
  OnFreshThread([&] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Multi));
    JexComGuard guard;
    ASSERT_NE(JexComGuardConstructWithMode(&guard, JEX_COMMODE_Any), nullptr);
    JexComLeave();
    JexComGuardDestruct(&guard);
  });
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"JexComLeave executed with 1 JexComGuard's still "
                                     "outstanding (missing JexComGuardDestruct calls?)."});
}

// Entering the same mode again nests, giving a count of 2. The two refused calls log one message
// each and add nothing, so two leaves bring the count back to 0.
TEST_F(ComGuardTest, EnterReportsTheOtherModelAndUnknownModels) {
  OnFreshThread([&] {
    ASSERT_TRUE(JexComEnter(JEX_COMMODE_Single));
    EXPECT_TRUE(JexComEnter(JEX_COMMODE_Single));
    EXPECT_FALSE(JexComEnter(JEX_COMMODE_Multi));
    EXPECT_FALSE(JexComEnter(static_cast<JexComMode>(7)));
    EXPECT_EQ(JexComGetEntryCount_(), 2);
    JexComLeave();
    JexComLeave();
    EXPECT_FALSE(JexComIsInitialized());
    JexComLeave();  // one leave too many changes nothing
    EXPECT_EQ(JexComGetEntryCount_(), 0);
  });
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "The current thread is already initialized to a different COM apartment mode.  "
                "See CoInitializeEx in Microsoft's COM Reference Guide for details.",
                "Failed to initialize the current thread's COM apartment mode "
                "(error=2147942487)."}));
}

// A thread function returns a single pointer, so both numbers are packed into it in decimal: the
// apartment in the tens, the entry count in the units. This reads back correctly while the count
// stays below 10.
void* ReportApartment(JexThread*, void*) {
  return reinterpret_cast<void*>(
      static_cast<intptr_t>(JexComGetApartment_() * 10 + JexComGetEntryCount_()));
}

// The thread function does not enter an apartment itself, so the expected 1 * 10 + 1 = 11 shows
// that the thread was already in the multi-threaded one, with one reference, when its function
// ran.
TEST_F(ComGuardTest, FrameworkThreadsRunInTheMultiThreadedApartment) {
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "com", 0, nullptr, ReportApartment, nullptr), nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  EXPECT_EQ(reinterpret_cast<intptr_t>(JexThreadJoin(&thread)), kMulti * 10 + 1);
  JexThreadDestruct(&thread);
}

}  // namespace
