// Result codes of the portal session: 200 for success, a few HTTP-like
// codes and the session's own codes from 1000 up, their names, and the
// mapping of a portal SOAP fault onto a code.
#ifndef JEX_PORTAL_JEXPORTALRESULT_H
#define JEX_PORTAL_JEXPORTALRESULT_H

#include "jex/os/jexlog.h"
#include "jex/portal/jexportalsoap.h"

#define JEX_PORTALRESULT_OK 200u
#define JEX_PORTALRESULT_RedirectedByPortal 300u
#define JEX_PORTALRESULT_Unauthorized 401u
#define JEX_PORTALRESULT_CalledPartyBusy 600u
#define JEX_PORTALRESULT_EMCPSessionStartFailure 1000u
#define JEX_PORTALRESULT_MiscConstructFailure 1001u
#define JEX_PORTALRESULT_HTTPSendFailure 1002u
#define JEX_PORTALRESULT_HTTPRequestTimedOut 1003u
#define JEX_PORTALRESULT_ParseFailureForResponse 1004u
#define JEX_PORTALRESULT_EMCPClientStartFailure 1005u
#define JEX_PORTALRESULT_IncorrectUserNamePassword 1006u
#define JEX_PORTALRESULT_DuplicateNameOrExtension 1007u
#define JEX_PORTALRESULT_NoSuchEntity 1008u
#define JEX_PORTALRESULT_NotSupported 1009u
#define JEX_PORTALRESULT_MiscellaneousError 1010u
#define JEX_PORTALRESULT_RejectedByPortal 1011u
#define JEX_PORTALRESULT_PasswordsDoNotMatch 1012u
#define JEX_PORTALRESULT_FaultNone 1013u
#define JEX_PORTALRESULT_WrongPINFault 1015u
#define JEX_PORTALRESULT_ConferenceLockedFault 1016u
#define JEX_PORTALRESULT_ResourceNotAvailableFault 1018u
#define JEX_PORTALRESULT_AccessRestrictedFault 1019u
#define JEX_PORTALRESULT_InvalidModeratorPINFormatFault 1020u
#define JEX_PORTALRESULT_ControlMeetingFault 1021u
#define JEX_PORTALRESULT_ScheduledRoomCreationFault 1022u
#define JEX_PORTALRESULT_EndpointNotBoundFault 1023u
#define JEX_PORTALRESULT_InPointToPointCallFault 1024u
#define JEX_PORTALRESULT_PrefixNotConfiguredException 1025u
#define JEX_PORTALRESULT_FeatureNotAvailableFault 1026u
#define JEX_PORTALRESULT_ZelkaReplayNotAvailableFault 1027u
#define JEX_PORTALRESULT_PrefixNotConfiguredFault 1028u
#define JEX_PORTALRESULT_GeneralFault 1029u
#define JEX_PORTALRESULT_InvalidArgumentFault 1030u
#define JEX_PORTALRESULT_ServiceNotImplemented 1031u
#define JEX_PORTALRESULT_InvalidExtension 1032u
#define JEX_PORTALRESULT_UnexpectedSubelement 1033u
#define JEX_PORTALRESULT_RoomDisabledFault 1034u
#define JEX_PORTALRESULT_EPRNotFound 1035u
#define JEX_PORTALRESULT_FailedToPlaceDirectCall 1036u
#define JEX_PORTALRESULT_UserNotFound 1037u
#define JEX_PORTALRESULT_JoinIPCFailed 1038u
#define JEX_PORTALRESULT_AllLinesInUse 1039u
#define JEX_PORTALRESULT_UserNotBound 1040u
#define JEX_PORTALRESULT_RoomFull 1041u
#define JEX_PORTALRESULT_InvalidRoom 1042u
#define JEX_PORTALRESULT_NotOwnerOfRoom 1043u
#define JEX_PORTALRESULT_ConnectionError 1044u
#define JEX_PORTALRESULT_InvalidRoomKey 1045u
#define JEX_PORTALRESULT_ZmConnectionFailure 1046u
#define JEX_PORTALRESULT_WebProxyAuthenticationRequired 1047u
#define JEX_PORTALRESULT_LimitReached 1048u
#define JEX_PORTALRESULT_CreatePublicRoomNotSupported 1049u
#define JEX_PORTALRESULT_ServiceUnavailable 1050u
#define JEX_PORTALRESULT_NotSupportedWebProxyAuthMethod 1051u
#define JEX_PORTALRESULT_MiscWebProxyError 1052u
#define JEX_PORTALRESULT_FailedToInvite 1053u
#define JEX_PORTALRESULT_UnableToInviteAsUserIsOffline 1054u
#define JEX_PORTALRESULT_TlsFailure 1055u
#define JEX_PORTALRESULT_CertificateVerificationError 1056u
#define JEX_PORTALRESULT_PortalVersionNotSupported 1057u

// The code's name ("OK", "RejectedByPortal", ...); "UnknownErrorCode" for a
// code outside the table. Never null.
const char* JexPortalSessionResultCodeGetName(uint32_t code);

// Refines *code (the caller starts it at 1011) for a parsed SOAP fault:
// the detail element decides, some of them leaving the choice to the fault
// string; a fault without a detail is looked at by its string only when
// *code is 1013, 1029 or 1030. A null fault leaves *code as it was.
void JexPortalSessionGetErrorCodeFromFault_(const JexPortalSoapFaultType* fault, uint32_t* code);
// Sets *code from the first row of the fault-string table whose text occurs
// in faultString (exact case); leaves it, with an error line, when none does.
// Returns whether a row matched.
bool JexPortalSessionGetErrorcodeFromFromFaultString_(const char* faultString, uint32_t* code);

// The log category of the portal session ("JexPortalSession").
JexLogCategory JexPortalSessionGetLogCategory(void);

#endif  // JEX_PORTAL_JEXPORTALRESULT_H
