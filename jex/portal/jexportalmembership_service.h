// What the membership uses of the portal service and of the other
// membership files.
#ifndef JEX_PORTAL_JEXPORTALMEMBERSHIP_SERVICE_H
#define JEX_PORTAL_JEXPORTALMEMBERSHIP_SERVICE_H

#include "jex/portal/jexportalmembership.h"

#include "jex/portal/jexportalservice.h"

// The membership's functions that live in the other membership files
// (requests, participants, invitations, camera, moderation). Until a file is
// in the build its functions are missing; the references below are weak so
// that the core links without them, and every call goes through
// JEX_PM_CALL, which skips a function that is not there.
#pragma weak JexPortalMembershipReportAllLeft
#pragma weak JexPortalMembershipApplyFullRoster
#pragma weak JexPortalMembershipUpdateRoomClearance
#pragma weak JexPortalMembershipRelayAppMessage_
#pragma weak JexPortalMembershipParticipantListChanged_
#pragma weak JexPortalMembershipMemberModifyRoster
#pragma weak JexPortalMembershipMemberSelectedParticipantsChanged
#pragma weak JexPortalMembershipConfClientRecvdText
#pragma weak JexPortalMembershipRecorderListChanged_
#pragma weak JexPortalMembershipCameraListReceived
#pragma weak JexPortalMembershipCameraDefaultControlStart_
#pragma weak JexPortalMembershipCamera2DefaultControlNudge_
#pragma weak JexPortalMembershipCamera2DefaultControlStart_
#pragma weak JexPortalMembershipCamera2DefaultControlStop_
#pragma weak JexPortalMembershipSetRemoteControlCapabilities
#pragma weak LectureModeHandRaisedParticipantsTimeOut_
#define JEX_PM_PRESENT(f) (&(f) != nullptr)
#define JEX_PM_CALL(f, ...)              \
  do {                                   \
    if (JEX_PM_PRESENT(f)) f(__VA_ARGS__); \
  } while (0)

#endif  // JEX_PORTAL_JEXPORTALMEMBERSHIP_SERVICE_H
