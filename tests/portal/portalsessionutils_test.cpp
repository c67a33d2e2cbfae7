// The portal session's enumerations, their names, the SOAP action map, and
// the event and command records with their rollback.
#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalsessionutils.h"

namespace {

TEST(PortalSessionUtils, Names) {
  const struct {
    const char* (*name)(int32_t);
    int32_t value;
    const char* text;
  } cases[] = {
      {JexPortalSessionCommandTypeGetName, 0, "None"},
      {JexPortalSessionCommandTypeGetName, 28, "Unknown"},
      {JexPortalSessionCommandTypeGetName, 85, "Unknown"},
      {JexPortalSessionCommandTypeGetName, 86, "RefreshAccessToken"},
      {JexPortalSessionCommandTypeGetName, 87, "Unknown"},
      {JexPortalSessionCommandTypeGetName, -1, "Unknown"},
      {JexPortalSessionCommandTypeGetName, 62, "LoginAsGuest"},
      {JexPortalSessionEventTypeGetName, 16, "BindUserAck"},
      {JexPortalSessionEventTypeGetName, 17, "ManagerAddressResolved"},
      {JexPortalSessionEventTypeGetName, 18, "RingTimerExpired"},
      {JexPortalSessionEventTypeGetName, 19, "DirectCallRoute"},
      {JexPortalSessionEventTypeGetName, 20, "Unknown"},
      {JexPortalSessionErrorReasonGetName, 3, "Unknown"},
      {JexPortalSessionErrorReasonGetName, 16, "EpClientStartFailure"},
      {JexPortalSessionEpClientRestartReasonGetName, 103,
       "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_SystemWakeUp"},
      {JexPortalSessionEpClientRestartReasonGetName, 99,
       "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined"},
      {JexPortalSessionStateGetName, 2, "Connecting"},
      {JexPortalSessionStateGetName, 8, "Unknown"},
      {JexPortalSessionMediaControlActionGetName, 5, "Unpause"},
      {JexPortalSessionMediaTypeGetName, 4, "Recording"},
      {JexPortalSessionUserAccountTypeGetName, 2, "ADMIN"},
      {JexPortalSessionUserAccountTypeGetName, 3, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name(c.value), c.text) << c.value;
}

TEST(PortalSessionUtils, ActionsAndStatuses) {
  const struct {
    const char* action;
    JexPortalSessionCommandType kind;
  } actions[] = {{"muteAudioLocal", 30}, {"removeFromMyContacts", 29}, {"getLoginType", 68},
                 {"getZelkaReplayLibrary", 83}, {"LockRoom", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& a : actions)
    EXPECT_EQ(JexPortalSessionCommandTypeFromSoapAction(a.action), a.kind)
        << (a.action != nullptr ? a.action : "(null)");
  EXPECT_EQ(JexPortalSessionErrorReasonFromEpClientStatus(5),
            JEX_PORTALSESSION_ERRORREASON_EpClientBadConnection);
  EXPECT_EQ(JexPortalSessionErrorReasonFromEpClientStatus(15),
            JEX_PORTALSESSION_ERRORREASON_EpClientInternalError);
  EXPECT_EQ(JexPortalSessionErrorReasonFromEpClientStatus(8),
            JEX_PORTALSESSION_ERRORREASON_MiscError);
}

TEST(PortalSessionUtils, RecordsRollBack) {
  for (JexPortalSessionEventType type : {0, 1, 2, 5, 16}) {
    JexTestForEachAllocationFailure([type](JexAllocator* a) {
      JexPortalSessionEvent* e = JexPortalSessionEventCreate_(type, a);
      if (e == nullptr) return false;
      EXPECT_EQ(e->type, type);
      bool ok = type != JEX_PORTALSESSION_EVENTTYPE_Join ||
                JexStringAssignCStr(&e->data.join.texts[4], "router") != nullptr;
      JexPortalSessionEventDestroy_(e);
      return ok;
    });
  }
  for (JexPortalSessionCommandType kind : {29, 53, 57, 58, 66, 81, 83}) {
    JexTestForEachAllocationFailure([kind](JexAllocator* a) {
      JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, a);
      if (c == nullptr) return false;
      JexPortalSessionCommandDestroy_(c);
      return true;
    });
  }
}

TEST(PortalSessionUtils, DestroyOfAnUnknownKindFreesTheRecord) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true});
  JexTestFailingAllocator fa;
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(87, fa.Get());
  ASSERT_NE(c, nullptr);
  JexPortalSessionCommandDestroy_(c);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Commandtype 87 not supported in destroy"), 1)
      << log.Dump();
}

}  // namespace
