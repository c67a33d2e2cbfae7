/*
 * Maps what the portal says about a failure to a numeric result code, and result codes to names
 * for display or logging. A fault is judged first by the kind of its detail element, looked up in
 * one table, and then, where that kind is too general or unknown, by searching the fault string
 * for known phrases in a second table. The code is passed by pointer and acts as both default and
 * result: a step that finds nothing better leaves it alone.
 */
#include "jex/portal/jexportalresult.h"

#include <string.h>

namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};

// Searched from the top by value, so gaps do no harm: 1014 and 1017 have no row and get the name
// for unknown codes.
const CodeName kCodeNames[] = {
    {200, "OK"},
    {300, "RedirectedByPortal"},
    {401, "Unauthorized"},
    {600, "CalledPartyBusy"},
    {1000, "EMCPSessionStartFailure"},
    {1001, "MiscConstructFailure"},
    {1002, "HTTPSendFailure"},
    {1003, "HTTPRequestTimedOut"},
    {1004, "ParseFailureForResponse"},
    {1005, "EMCPClientStartFailure"},
    {1006, "IncorrectUserNamePassword"},
    {1007, "DuplicateNameOrExtension"},
    {1008, "NoSuchEntity"},
    {1009, "NotSupported"},
    {1010, "MiscellaneousError"},
    {1011, "RejectedByPortal"},
    {1012, "PasswordsDoNotMatch"},
    {1013, "FaultNone"},
    {1015, "WrongPINFault"},
    {1016, "ConferenceLockedFault"},
    {1018, "ResourceNotAvailableFault"},
    {1019, "AccessRestrictedFault"},
    {1020, "InvalidModeratorPINFormatFault"},
    {1021, "ControlMeetingFault"},
    {1022, "ScheduledRoomCreationFault"},
    {1023, "EndpointNotBoundFault"},
    {1024, "InPointToPointCallFault"},
    {1025, "PrefixNotConfiguredException"},
    {1026, "FeatureNotAvailableFault"},
    {1027, "ZelkaReplayNotAvailableFault"},
    {1028, "PrefixNotConfiguredFault"},
    {1029, "GeneralFault"},
    {1030, "InvalidArgumentFault"},
    {1031, "ServiceNotImplemented"},
    {1032, "InvalidExtension"},
    {1033, "UnexpectedSubelement"},
    {1034, "RoomDisabledFault"},
    {1035, "EPRNotFound"},
    {1036, "FailedToPlaceDirectCall"},
    {1037, "UserNotFound"},
    {1038, "JoinIPCFailed"},
    {1039, "AllLinesInUse"},
    {1040, "UserNotBound"},
    {1041, "RoomFull"},
    {1042, "InvalidRoom"},
    {1043, "NotOwnerOfRoom"},
    {1044, "ConnectionError"},
    {1045, "InvalidRoomKey"},
    {1046, "ZmConnectionFailure"},
    {1047, "WebProxyAuthenticationRequired"},
    {1048, "LimitReached"},
    {1049, "CreatePublicRoomNotSupported"},
    {1050, "ServiceUnavailable"},
    {1051, "NotSupportedWebProxyAuthMethod"},
    {1052, "MiscWebProxyError"},
    {1053, "FailedToInvite"},
    {1054, "UnableToInviteAsUserIsOffline"},
    {1055, "TlsFailure"},
    {1056, "CertificateVerificationError"},
    {1057, "PortalVersionNotSupported"},
};

// A detail element's code, and whether the fault string may then refine it.
struct DetailCode {
  uint32_t selector;
  uint32_t code;
  // False makes the detail's code final; true makes it a default that a phrase in the fault string
  // may replace.
  bool askString;
};

// A selector without a row here is treated like a vague one: code 1013, with the fault string
// asked. The row for WrongPinFault does the same, and the phrase table can then turn it into 1015.
const DetailCode kDetailCodes[] = {
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_GeneralFault, 1029, true},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_InvalidArgumentFault, 1030, true},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_WrongPINFault, 1015, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_WrongPinFault, 1013, true},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_ConferenceLockedFault, 1016, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_ResourceNotAvailableFault, 1018, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_AccessRestrictedFault, 1019, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_InvalidModeratorPINFormatFault, 1020, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_ControlMeetingFault, 1021, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_ScheduledRoomCreationFault, 1022, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_EndpointNotBoundFault, 1023, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_InPointToPointCallFault, 1024, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_PrefixNotConfiguredException, 1025, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_FeatureNotAvailableFault, 1026, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_ZelkaReplayNotAvailableFault, 1027, false},
    {JEX_PORTALUSERPROTOCOLERRORMESSAGEDETAIL_PrefixNotConfiguredFault, 1028, false},
};

// The fault-string table, tried in order; a row matches when any of its
// texts occurs, or (allOf) when all of them occur.
struct StringRow {
  // Unused places are null and end the list, so texts must be filled from the front without gaps.
  const char* texts[4];
  uint32_t code;
  bool allOf;
};

// The first matching row wins, so order matters when a string holds several phrases:
// "GeneralFault: Room is full" gives 1029, because that row stands before the one for 1041.
// Matching is by substring and respects case, which is why some phrases appear in more than one
// spelling.
const StringRow kStringRows[] = {
    {{"WrongPinFault", "Wrong PIN"}, 1015, false},
    {{"Conference is Locked"}, 1016, false},
    {{"GeneralFault"}, 1029, false},
    {{"Operation not found"}, 1031, false},
    {{"InvalidArgumentFault"}, 1030, false},
    {{"Extension is invalid"}, 1032, false},
    {{"You are not an owner of room"}, 1043, false},
    {{"Unexpected subelement"}, 1033, false},
    {{"RoomDisabledFault", "Room is disabled"}, 1034, false},
    {{"Room for the roomKey", "is disabled"}, 1034, true},
    {{"The endpoint reference (EPR) for the operation not found"}, 1035, false},
    {{"Failed to place Direct Call"}, 1036, false},
    {{"UserNotFoundFaultException", "User not found", "Invalid User"}, 1037, false},
    {{"Federation not allowed for this tenant"}, 1038, false},
    {{"All Lines in use", "All Ports in use, please try later"}, 1039, false},
    {{"EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation"}, 1040,
     false},
    {{"Room is full", "Room capacity has been reached"}, 1041, false},
    {{"invalid.room", "invalid room", "Invalid room", "Conference ID is invalid"}, 1042, false},
    {{"Room exist for name = ", "Display name already exists."}, 1007, false},
    {{"Room not found for roomKey = "}, 1045, false},
    {{"as per the limit"}, 1048, false},
    {{"not allowed to create"}, 1049, false},
    {{"Failed to Invite"}, 1053, false},
    {{"invited member is not Online", "Invalid Member"}, 1054, false},
};

// One loop serves both modes by leaving early on the first text that settles the answer: a hit for
// an any-row, a miss for an allOf row. For example, "Room for the roomKey 12 is disabled" holds
// both texts of the allOf row and gives 1034, while "Room for the roomKey 12" fails on the second
// text.
bool RowMatches(const StringRow& row, const char* text) {
  for (const char* t : row.texts) {
    if (t == nullptr) break;
    bool found = strstr(text, t) != nullptr;
    if (found && !row.allOf) return true;
    if (!found && row.allOf) return false;
  }
  // Getting here means nothing settled it: an any-row had no hit, so false, and an allOf row had
  // no miss, so true.
  return row.allOf;
}

}  // namespace

JexLogCategory JexPortalSessionGetLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexPortalSession", "Client Portal Session", "Portal");
}

const char* JexPortalSessionResultCodeGetName(uint32_t code) {
  for (const CodeName& c : kCodeNames) {
    if (c.code == code) return c.name;
  }
  return "UnknownErrorCode";
}

// The code must point to a value already set, because it is logged when no row matches and is then
// left unchanged. A null string is searched as an empty one, which matches no row.
bool JexPortalSessionGetErrorcodeFromFromFaultString_(const char* faultString, uint32_t* code) {
  const char* text = faultString != nullptr ? faultString : "";
  for (const StringRow& row : kStringRows) {
    if (RowMatches(row, text)) {
      *code = row.code;
      return true;
    }
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "FaultString from portal: '%s' and error: %u",
                text, *code);
  return false;
}

// Leaves the code untouched when the fault is null or has no content, so callers set a default
// first.
void JexPortalSessionGetErrorCodeFromFault_(const JexPortalSoapFaultType* fault, uint32_t* code) {
  if (fault == nullptr || fault->object == nullptr || code == nullptr) return;
  auto* record = (const JexPortalSoapFaultTypeRecord*)fault->object;
  auto* content = (const JexPortalSoapFaultTypeContentRecord*)record->content.object;
  if (content == nullptr) return;
  const char* faultString = content->faultstring.text != nullptr ? content->faultstring.text : "";
  uint32_t selector = 0;
  // The detail is looked at only when its presence bit is set. Selector 0 then stands both for no
  // detail and for a detail with no recognised choice, and both go on to the fault string part at
  // the end.
  if ((content->presence & JEX_PORTALSOAPFAULTTYPECONTENT_DETAIL) != 0)
    selector = JexPortalUserProtocolErrorMessageDetailGetSelector(&content->detail);
  if (selector != 0) {
    const char* name = JexPortalUserProtocolErrorMessageDetailChoiceGetName(selector);
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Error Message Detail: %s",
                    name != nullptr ? name : "");
    // These two values apply when the loop finds no row for the selector.
    uint32_t detailCode = JEX_PORTALRESULT_FaultNone;
    bool askString = true;
    for (const DetailCode& d : kDetailCodes) {
      if (d.selector == selector) {
        detailCode = d.code;
        askString = d.askString;
        break;
      }
    }
    *code = detailCode;
    // The detail's code is stored before this call, so it survives when no phrase matches. A
    // GeneralFault detail with the string "Room is full" goes from 1029 to 1041; with an unknown
    // phrase it stays 1029. The returned bool is not needed for that reason.
    if (askString) JexPortalSessionGetErrorcodeFromFromFaultString_(faultString, code);
    return;
  }
  if (faultString[0] != '\0')
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "faultString: %s", faultString);
  // Without a usable detail, the code passed in decides. The general codes 1013, 1029 and 1030 may
  // be refined by the fault string; a more specific code from the caller is kept.
  if (*code == JEX_PORTALRESULT_FaultNone || *code == JEX_PORTALRESULT_GeneralFault ||
      *code == JEX_PORTALRESULT_InvalidArgumentFault)
    JexPortalSessionGetErrorcodeFromFromFaultString_(faultString, code);
}
