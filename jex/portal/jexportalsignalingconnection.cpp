// The portal's signalling connection: log in and log out as session
// commands, the session's answers mapped onto the client layer's values.
#include "jex/portal/jexportalsignalingconnection.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalservice.h"
#include "jex/signaling/jexsignaling.h"

namespace {

JexLogCategory ConnLog_() { return JexSignalingGetLogCategory(); }

// Every table function gets only the address of the head member, so this steps back by the
// member's offset to reach the connection around it. With head at offset 16, say, 0x1010 becomes
// 0x1000. The pointer must be the head of a JexPortalSignalingConnection; the head of another kind
// of connection would give a wrong address. Null stays null.
JexPortalSignalingConnection* ConnOf_(JexUserConnection* c) {
  return c == nullptr ? nullptr
                      : reinterpret_cast<JexPortalSignalingConnection*>(
                            reinterpret_cast<char*>(c) - offsetof(JexPortalSignalingConnection, head));
}

// The callbacks below rely on one convention: the user data is the service, never the connection,
// which they reach as the service's member. Whoever posts a command with one of these callbacks
// must pass c->service.
JexPortalService* ConnService_(void* userData) { return static_cast<JexPortalService*>(userData); }

const char* ConnText_(const JexString* s) { return JexStringGetCStr(s); }

// The session's view of a valid network interface.
bool HasValidInterface_(JexPortalSessionImpl* s) {
  // No session counts as no interface, which steers a send failure to the codes 19 (log-in) and 10
  // (log-in type query).
  if (s == nullptr) return false;
  // A lock that was not built must not be entered, so the flag is then read without it.
  if (!s->interfaceLockBuilt) return s->hasValidInterfaces;
  JexCriticalSectionEnter(&s->interfaceLock);
  const bool valid = s->hasValidInterfaces;
  JexCriticalSectionLeave(&s->interfaceLock);
  return valid;
}

// A listener call; F gets the listener, read under the listener lock and
// called after it is released: the listener takes its owner's locks, and
// the owner sets the listener while holding them (the user's framework
// waits for calls under way before it goes). The listener may let go of
// the service: it stays until the call is done.
template <typename F>
void ConnTell_(JexPortalSignalingConnection* c, F call) {
  // A service being destroyed tells nobody.
  if (c->service != nullptr && !JexPortalServiceAddRefIfLive(&c->service->ref)) return;
  JexCriticalSectionEnter(&c->listenerLock);
  JexUserConnectionListenerPtr* l = c->listener;
  JexCriticalSectionLeave(&c->listenerLock);
  if (l != nullptr) call(l);
  // The connection is a member of the service, so if this drops the last reference c goes with it.
  // Nothing after this line may touch c.
  JexPortalServiceRelease(c->service);
}

// LoginCompleted_ calls this while it holds listenerLock, so the order is listenerLock first, then
// connectionLock. Code that holds connectionLock must not take listenerLock or call ConnTell_, or
// two threads could block each other.
void SetState_(JexPortalSignalingConnection* c, int32_t state) {
  JexCriticalSectionEnter(&c->connectionLock);
  c->state = state;
  JexCriticalSectionLeave(&c->connectionLock);
}

// The caller's trust for the portal: the authority list, else the CA text.
const char* Trust_(JexPortalSignalingConnection* c) {
  // The text returned still belongs to the connection's own strings, so it must not be freed or
  // kept beyond them. When both strings are set the authority list wins; when both are empty the
  // session gets null.
  if (!JexStringIsEmpty(&c->caList)) return ConnText_(&c->caList);
  if (!JexStringIsEmpty(&c->caCertificate)) return ConnText_(&c->caCertificate);
  return nullptr;
}

// Empties the credentials and sets the type to Guest, a type Login_ has no case for. The stored
// credentials therefore serve one log-in attempt.
void ResetCredentials_(JexPortalSignalingConnection* c) {
  // The secret is overwritten before the string is emptied: the wipe takes its size from the
  // current length, which would be 0 after the assignment.
  if (c->credentials.secret.text != nullptr)
    memset(c->credentials.secret.text, 0, JexStringGetLength(&c->credentials.secret));
  JexStringAssignCStr(&c->credentials.secret, "");
  JexStringAssignCStr(&c->credentials.userName, "");
  JexStringAssignCStr(&c->credentials.endpointId, "");
  c->credentials.type = JEX_LOGINTYPE_Guest;
}

// Posts the log-in that fits the credentials' type. Started means only that the session took the
// command; the outcome arrives later in LoginCompleted_. Busy leaves state and credentials
// untouched, while NotPosted has already used the credentials up.
int32_t Login_(JexUserConnection* uc) {
  JexPortalSignalingConnection* c = ConnOf_(uc);
  JexCriticalSectionEnter(&c->connectionLock);
  // The test and the change to LoggingIn share one hold of the lock, so of two threads calling at
  // once one posts and the other gets Busy.
  if (c->state != JEX_PORTALCONNECTION_STATE_LoggedOut) {
    JexCriticalSectionLeave(&c->connectionLock);
    return JEX_PORTALCONNECTION_LOGIN_Busy;
  }
  // Set before the post, because the session may answer on its own thread before the post returns.
  // Setting it afterwards could overwrite the LoggedIn state of a quick answer.
  c->state = JEX_PORTALCONNECTION_STATE_LoggingIn;
  JexCriticalSectionLeave(&c->connectionLock);
  JexPortalSession* s = &c->session;
  // These pointers lead into the connection's own strings; first and second must not be read once
  // ResetCredentials_ has run below.
  const char* address = ConnText_(&c->portalAddress);
  const char* first = ConnText_(&c->credentials.userName);
  const char* second = ConnText_(&c->credentials.secret);
  const char* trust = Trust_(c);
  // Starts as an error so that a type without a case can't pass for a posted command.
  uint32_t posted = JEX_PORTALRESULT_MiscellaneousError;
  bool known = true;
  switch (c->credentials.type) {
    case JEX_LOGINTYPE_Password:
      posted = JexPortalSessionLogIn(s, address, c->portalPort, first, second, trust);
      break;
    case JEX_LOGINTYPE_AccessToken:
      // The token text is the second one; the first names the user.
      posted = JexPortalSessionLogInWithToken(s, address, c->portalPort, second, trust);
      break;
    case JEX_LOGINTYPE_GuestWithRoomKey:
      posted = JexPortalSessionLogInAsGuest(s, address, c->portalPort, first, second, trust);
      break;
    case JEX_LOGINTYPE_SAML:
      posted = JexPortalSessionLogInWithSAML(s, address, c->portalPort, second, trust);
      break;
    case JEX_LOGINTYPE_CAC:
      posted = JexPortalSessionLogInWithCAC(s, address, c->portalPort, trust);
      break;
    case JEX_LOGINTYPE_ExtData:
      posted = JexPortalSessionLogInWithExtData(s, address, c->portalPort, second, trust);
      break;
    default:
      known = false;
      JEX_LOG_WARNING(ConnLog_(), "Login type %s has no portal login",
                      JexLoginTypeGetName(c->credentials.type));
      break;
  }
  JexCriticalSectionEnter(&c->connectionLock);
  ResetCredentials_(c);
  const bool started = known && posted == JEX_PORTALRESULT_OK;
  // The lock was free during the post, so Logout_ may have moved the state to
  // LoggingOutWhileLoggingIn meanwhile. Only a state that is still LoggingIn is taken back.
  if (!started && c->state == JEX_PORTALCONNECTION_STATE_LoggingIn)
    c->state = JEX_PORTALCONNECTION_STATE_LoggedOut;
  JexCriticalSectionLeave(&c->connectionLock);
  return started ? JEX_PORTALCONNECTION_LOGIN_Started : JEX_PORTALCONNECTION_LOGIN_NotPosted;
}

// The command's result is not looked at: the listener hears of the log-out whether or not the
// portal accepted it. The reason 0 is kept for the user's own log-out, since
// LogoutReasonFromSession never returns 0. Memberships end first, so the listener finds them
// ended.
void JexPortalSignalingConnectionLogoutCompleted_(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t,
                      void* userData) {
  JexPortalService* service = ConnService_(userData);
  // The user's own log-out ends the memberships as the portal's does.
  JexPortalServiceEndMembershipsAtLogout_(service);
  ConnTell_(&service->connection, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->LoggedOut != nullptr) (*l)->LoggedOut(l, 0);
  });
}

// Returns 0 when a logged-in user's log-out was posted, 1 when it was posted while the log-in was
// still under way, and 2 when none was posted. Two calls in a row from LoggedIn give 0 and then 2:
// the second finds LoggingOut and posts no further command.
int32_t Logout_(JexUserConnection* uc) {
  JexPortalSignalingConnection* c = ConnOf_(uc);
  int32_t answer;
  JexCriticalSectionEnter(&c->connectionLock);
  if (c->state == JEX_PORTALCONNECTION_STATE_LoggingIn) {
    c->state = JEX_PORTALCONNECTION_STATE_LoggingOutWhileLoggingIn;
    answer = 1;
  } else if (c->state == JEX_PORTALCONNECTION_STATE_LoggedIn) {
    c->state = JEX_PORTALCONNECTION_STATE_LoggingOut;
    answer = 0;
  } else {
    answer = 2;
  }
  JexCriticalSectionLeave(&c->connectionLock);
  if (answer == 2 || c->session == nullptr) return 2;
  JexPortalSessionCommand* command =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Logout, c->allocator);
  if (command == nullptr) return 2;
  // Posted outside connectionLock. The service goes along as user data because the completion
  // function casts it back to a service.
  if (JexPortalSessionPostFilledRequest_(c->session, command, &JexPortalSignalingConnectionLogoutCompleted_, c->service) !=
      JEX_PORTALRESULT_OK)
    return 2;
  return answer;
}

void AuthTypeDone_(JexPortalSessionImpl* session, const JexPortalSessionCommand* command,
                   uint32_t result, void* userData) {
  JexPortalSignalingConnectionAuthTypeReceived_(session, command, result, userData);
}

// Answers GetPasswordResetUrl through the listener's general ServiceResponse call. A failed
// request is reported too, with an empty Result.URL, so the listener tells failure by the empty
// text. Nothing is reported when the properties can't be built.
void JexPortalSignalingConnectionPasswordResetUrlReceived_(JexPortalSessionImpl*, const JexPortalSessionCommand* command,
                               uint32_t result, void* userData) {
  JexPortalSignalingConnection* c = &ConnService_(userData)->connection;
  JexProperties response;
  if (JexPropertiesConstruct(&response, c->allocator) == nullptr) return;
  // The text arm of the argument union is the one that belongs to the ChangePasswordUrl kind;
  // reading it from a command of another kind would misread the memory. The pointer is good only
  // while the command record is, that is, during this callback.
  const char* url = result == JEX_PORTALRESULT_OK && command != nullptr
                        ? ConnText_(&command->arguments.text.result)
                        : "";
  if (JexPropertiesSetStringCStr(&response, "Response", "GetPasswordResetURL", false) &&
      JexPropertiesSetStringCStr(&response, "Result.URL", url, false)) {
    ConnTell_(c, [&](JexUserConnectionListenerPtr* l) {
      if ((*l)->ServiceResponse != nullptr) (*l)->ServiceResponse(l, &response);
    });
  }
  // The response lives on this stack frame, so the listener has to take what it wants from it
  // during the call.
  JexPropertiesDestruct(&response);
}

// Narrows the session's results to the listener's recording codes. Anything without its own case
// becomes 2; UserNotFound, for instance, gives 2.
int32_t RecordingResult_(uint32_t result) {
  switch (result) {
    case JEX_PORTALRESULT_OK:
      return 0;
    case JEX_PORTALRESULT_ResourceNotAvailableFault:
      return 5;
    case JEX_PORTALRESULT_ControlMeetingFault:
      return 6;
    case JEX_PORTALRESULT_InvalidArgumentFault:
      return 1;
    default:
      return 2;
  }
}

void JexPortalSignalingConnectionRecordingProfilesReceived_(JexPortalSessionImpl*, const JexPortalSessionCommand* command,
                                uint32_t result, void* userData) {
  JexPortalSignalingConnection* c = &ConnService_(userData)->connection;
  // The listener gets the command's own argument block as an untyped pointer: two vectors,
  // prefixes and descriptions. It is valid during the call only and must not be freed by the
  // listener. The block is passed on failure as well, so the code has to be checked first.
  const void* profiles = command != nullptr ? &command->arguments.profiles : nullptr;
  // The count is taken from the prefixes alone.
  const int32_t count =
      command != nullptr ? (int32_t)JexVectorGetSize(&command->arguments.profiles.prefixes) : 0;
  ConnTell_(c, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->RecordingProfiles != nullptr)
      (*l)->RecordingProfiles(l, RecordingResult_(result), profiles, count);
  });
}

void JexPortalSignalingConnectionTokenRefreshed_(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t result,
                     void* userData) {
  JexPortalSignalingConnection* c = &ConnService_(userData)->connection;
  // These are the numbers LoginResultFromSession uses for the same failures: 1 send failure, 4
  // timeout, 11 anything else. The network interface is not consulted here, so a send failure is 1
  // even with no interface, where a log-in would report 19.
  const int32_t code = result == JEX_PORTALRESULT_OK                ? 0
                       : result == JEX_PORTALRESULT_HTTPSendFailure ? 1
                       : result == JEX_PORTALRESULT_HTTPRequestTimedOut ? 4
                                                                       : 11;
  ConnTell_(c, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->TokenRefreshed != nullptr) (*l)->TokenRefreshed(l, code);
  });
}

// One constant table serves all connections and holds no state of its own; entries that need the
// object find it through ConnOf_.
const JexUserConnectionOps kConnectionTable = {
    .SetListener =
        [](JexUserConnection* uc, JexUserConnectionListenerPtr* listener) {
          JexPortalSignalingConnection* c = ConnOf_(uc);
          // This does not wait for a listener call under way. A ConnTell_ that read the old
          // pointer just before may still be using it after this returns, so the old listener has
          // to outlive such a call.
          JexCriticalSectionEnter(&c->listenerLock);
          c->listener = listener;
          JexCriticalSectionLeave(&c->listenerLock);
        },
    .Login = &Login_,
    .Logout = &Logout_,
    // Whether the session's Logout also logs out of the portal
    .InvalidateToken =
        [](JexUserConnection* uc, bool flag) {
          JexPortalSignalingConnection* c = ConnOf_(uc);
          if (c->session != nullptr) JexPortalSessionSetLogOutFromPortal(&c->session, flag);
        },
    .PauseUpdateNotification = [](JexUserConnection*, void*, bool) { return false; },
    // Whether the portal is reached over TLS
    .GetConnectionState = [](JexUserConnection* uc) -> uint8_t {
      JexPortalSignalingConnection* c = ConnOf_(uc);
      return c->session != nullptr && c->session->httpClient.secure ? 1 : 0;
    },
    .QueryAuthTypes =
        [](JexUserConnection* uc) {
          JexPortalSignalingConnection* c = ConnOf_(uc);
          // True means only that the request was posted; the answer comes later through the
          // listener's AuthTypes. The recording profiles and token refresh entries below work
          // alike, answering through RecordingProfiles and TokenRefreshed. False means that no
          // answer will follow.
          return c->session != nullptr &&
                 JexPortalSessionGetAuthType(&c->session, ConnText_(&c->portalAddress),
                                             c->portalPort, &AuthTypeDone_,
                                             c->service) == JEX_PORTALRESULT_OK;
        },
    .GetPasswordResetUrl =
        [](JexUserConnection* uc, const JexString*) {
          JexPortalSignalingConnection* c = ConnOf_(uc);
          // The text argument is not used, and the address arrives later through ServiceResponse.
          // Without a session nothing is posted and the listener hears nothing.
          if (c->session != nullptr)
            JexPortalSessionGetChangePasswordUrl(
                &c->session, &JexPortalSignalingConnectionPasswordResetUrlReceived_, c->service);
        },
    .GetRecordingServiceProfiles =
        [](JexUserConnection* uc) {
          JexPortalSignalingConnection* c = ConnOf_(uc);
          return c->session != nullptr &&
                 JexPortalSessionGetRecordingServiceProfiles(
                     &c->session, &JexPortalSignalingConnectionRecordingProfilesReceived_,
                     c->service);
        },
    .RefreshAccessToken =
        [](JexUserConnection* uc) {
          JexPortalSignalingConnection* c = ConnOf_(uc);
          return c->session != nullptr &&
                 JexPortalSessionRefreshAccessToken(
                     &c->session, &JexPortalSignalingConnectionTokenRefreshed_, c->service);
        },
};

}  // namespace

// For failures only: OK has no case and would come out as 11, which is why LoginCompleted_ handles
// success before it calls this.
int32_t JexPortalSignalingConnectionLoginResultFromSession(uint32_t result, bool valid) {
  switch (result) {
    case JEX_PORTALRESULT_HTTPSendFailure:
    case JEX_PORTALRESULT_EMCPClientStartFailure:
      // The same send failure has two meanings: with a valid interface the portal could not be
      // reached (1), without one the machine has no network to use (19).
      return valid ? 1 : 19;
    case JEX_PORTALRESULT_HTTPRequestTimedOut:
      return 4;
    case JEX_PORTALRESULT_IncorrectUserNamePassword:
      return 7;
    case JEX_PORTALRESULT_RoomDisabledFault:
      return 15;
    case JEX_PORTALRESULT_UserNotFound:
      return 6;
    case JEX_PORTALRESULT_RoomFull:
      return 14;
    case JEX_PORTALRESULT_WebProxyAuthenticationRequired:
      return 12;
    case JEX_PORTALRESULT_ServiceUnavailable:
      return 13;
    case JEX_PORTALRESULT_TlsFailure:
      return 16;
    case JEX_PORTALRESULT_CertificateVerificationError:
      return 17;
    case JEX_PORTALRESULT_PortalVersionNotSupported:
      return 18;
    default:
      return 11;
  }
}

// The two numberings don't differ by a fixed amount, so each reason needs its own case. Reasons 4
// to 10 map to 9 to 15, but 12 to 14 map to 16 to 18, because 11 (EpClientClearRequested) has no
// case and falls to 5 along with MiscError, WebProxyAuthFailed and EpClientStartFailure.
int32_t JexPortalSignalingConnectionLogoutReasonFromSession(uint32_t reason) {
  switch (reason) {
    case JEX_PORTALSESSION_ERRORREASON_LoggedInElsewhere:
      return 6;
    case JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged:
      return 7;
    case JEX_PORTALSESSION_ERRORREASON_EpClientBadConnection:
      return 9;
    case JEX_PORTALSESSION_ERRORREASON_EpClientBadVersion:
      return 10;
    case JEX_PORTALSESSION_ERRORREASON_EpClientBadSessionId:
      return 11;
    case JEX_PORTALSESSION_ERRORREASON_EpClientBadComms:
      return 12;
    case JEX_PORTALSESSION_ERRORREASON_EpClientRebootRequested:
      return 13;
    case JEX_PORTALSESSION_ERRORREASON_EpClientShutdownRequested:
      return 14;
    case JEX_PORTALSESSION_ERRORREASON_EpClientRestartRequested:
      return 15;
    case JEX_PORTALSESSION_ERRORREASON_EpClientInternalError:
      return 16;
    case JEX_PORTALSESSION_ERRORREASON_EndpointNotBound:
      return 17;
    case JEX_PORTALSESSION_ERRORREASON_InvalidPassword:
      return 18;
    default:
      return 5;
  }
}

// This numbering is separate from the log-in results and the two must not be mixed: a missing
// interface is 10 here and 19 there, a TLS failure 8 against 16, an unsupported portal version 9
// against 18. A certificate verification error has no case here and becomes 5.
int32_t JexPortalSignalingConnectionAuthResultFromSession(uint32_t result, bool valid) {
  switch (result) {
    case JEX_PORTALRESULT_OK:
      return 0;
    case JEX_PORTALRESULT_HTTPSendFailure:
    case JEX_PORTALRESULT_EMCPClientStartFailure:
      return valid ? 1 : 10;
    case JEX_PORTALRESULT_HTTPRequestTimedOut:
      return 4;
    case JEX_PORTALRESULT_WebProxyAuthenticationRequired:
      return 6;
    case JEX_PORTALRESULT_ServiceUnavailable:
      return 7;
    case JEX_PORTALRESULT_TlsFailure:
      return 8;
    case JEX_PORTALRESULT_PortalVersionNotSupported:
      return 9;
    default:
      return 5;
  }
}

// Builds the connection in storage the caller provides and returns null, with nothing left built,
// when a member can't be made. The service may be null, and null credentials give default ones.
// The owner, service and timer manager are kept as plain pointers with no reference added, so they
// must outlive the connection.
JexPortalSignalingConnection* JexPortalSignalingConnectionConstruct(
    JexPortalSignalingConnection* c, JexPortalService* service,
    const JexPortalServiceConnectionOwner* owner, JexPortalSession* session,
    const char* portalAddress, uint32_t portalPort, const JexLoginCredentials* credentials,
    const char* caList, const char* caCertificate, JexTimerManager* timerManager,
    JexAllocator* allocator) {
  if (c == nullptr || session == nullptr || *session == nullptr || allocator == nullptr)
    return nullptr;
  // Taken before any step that can fail, so the failure path can release it without asking how far
  // the building got.
  JexPortalSessionAddRef_(*session);
  c->session = *session;
  c->head.refCount = service != nullptr ? &service->ref : nullptr;
  c->head.table = &kConnectionTable;
  c->service = service;
  c->owner = owner;
  c->portalPort = portalPort;
  c->state = JEX_PORTALCONNECTION_STATE_LoggedOut;
  c->listener = nullptr;
  c->timerManager = timerManager;
  c->allocator = allocator;
  // Counts the members built so far, so that a failure undoes just those, in reverse order. If
  // caList can't be built, built is still 2, and the switch enters at case 2 and falls through to
  // 1: credentials and portalAddress are destroyed and nothing else.
  int built = 0;
  bool ok = JexStringConstructCStr(&c->portalAddress, portalAddress, allocator) != nullptr;
  if (ok) built = 1;
  ok = ok && (credentials != nullptr
                  ? JexLoginCredentialsConstructCopy(&c->credentials, credentials) != nullptr
                  : JexLoginCredentialsConstructDefault(&c->credentials, allocator) != nullptr);
  if (ok) built = 2;
  ok = ok && JexStringConstructCStr(&c->caList, caList, allocator) != nullptr;
  if (ok) built = 3;
  ok = ok && JexStringConstructCStr(&c->caCertificate, caCertificate, allocator) != nullptr;
  if (ok) built = 4;
  ok = ok && JexPropertiesConstruct(&c->loginProperties, allocator) != nullptr;
  if (!ok) {
    switch (built) {
      case 4:
        JexStringDestruct(&c->caCertificate);
        [[fallthrough]];
      case 3:
        JexStringDestruct(&c->caList);
        [[fallthrough]];
      case 2:
        ResetCredentials_(c);
        JexLoginCredentialsDestruct(&c->credentials);
        [[fallthrough]];
      case 1:
        JexStringDestruct(&c->portalAddress);
        [[fallthrough]];
      default:
        break;
    }
    JexPortalSessionRelease_(c->session);
    c->session = nullptr;
    return nullptr;
  }
  // The locks come last, after all the steps that can fail, so the failure path has none to
  // destroy.
  JexCriticalSectionConstruct(&c->connectionLock);
  JexCriticalSectionConstruct(&c->listenerLock);
  return c;
}

// Undoes Construct but leaves the storage to the caller. The locks go first, so no other thread
// may still be in a method or callback of this connection.
void JexPortalSignalingConnectionDestruct(JexPortalSignalingConnection* c) {
  if (c == nullptr) return;
  JexCriticalSectionDestruct(&c->listenerLock);
  JexCriticalSectionDestruct(&c->connectionLock);
  JexPropertiesDestruct(&c->loginProperties);
  JexStringDestruct(&c->caCertificate);
  JexStringDestruct(&c->caList);
  // Repeated here for a connection whose Login was never called and which still holds its secret.
  ResetCredentials_(c);
  JexLoginCredentialsDestruct(&c->credentials);
  JexStringDestruct(&c->portalAddress);
  if (c->session != nullptr) JexPortalSessionRelease_(c->session);
  c->session = nullptr;
}

// No reference is added: the pointer leads into c and is good only as long as c is.
JexUserConnection* JexPortalSignalingConnectionGetInterface(JexPortalSignalingConnection* c) {
  return c != nullptr ? &c->head : nullptr;
}

int32_t JexPortalSignalingConnectionGetState(JexPortalSignalingConnection* c) {
  JexCriticalSectionEnter(&c->connectionLock);
  // A snapshot that may be out of date once the lock is released. Code that acts on the state
  // should test and change it in one hold of the lock, as Login_ does.
  const int32_t state = c->state;
  JexCriticalSectionLeave(&c->connectionLock);
  return state;
}

// The two outcomes go to different places: success to the owner's LoggedIn handler, failure to the
// listener's LoginResult.
void JexPortalSignalingConnectionLoginCompleted_(JexPortalSession* session, uint32_t result,
                                                 JexProperties* properties, void* userData) {
  JexPortalService* service = ConnService_(userData);
  if (service == nullptr) return;
  JexPortalSignalingConnection* c = &service->connection;
  if (result == JEX_PORTALRESULT_OK) {
    // State and log-in properties change in one hold of listenerLock; SetState_ takes
    // connectionLock inside it.
    JexCriticalSectionEnter(&c->listenerLock);
    SetState_(c, JEX_PORTALCONNECTION_STATE_LoggedIn);
    if (properties != nullptr) {
      // The old set is destroyed before the new one is built in the same storage. If the copy
      // fails an empty set takes its place, because Destruct destroys loginProperties
      // unconditionally. Null properties leave the earlier set as it was.
      JexPropertiesDestruct(&c->loginProperties);
      if (JexPropertiesConstructCopy(&c->loginProperties, properties) == nullptr)
        JexPropertiesConstruct(&c->loginProperties, c->allocator);
    }
    JexCriticalSectionLeave(&c->listenerLock);
    // The service stays alive while its login handler runs.
    if (!JexPortalServiceAddRefIfLive(&service->ref)) return;
    // Called with neither lock held, so the handler may call back into the connection.
    if (c->owner != nullptr && c->owner->LoggedIn != nullptr)
      c->owner->LoggedIn(service, properties);
    JexPortalServiceRelease(service);
    return;
  }
  JexPortalSessionImpl* s = session != nullptr ? *session : c->session;
  // Worked out before listenerLock is taken, so the session's interface lock is never entered
  // inside it.
  const int32_t code = JexPortalSignalingConnectionLoginResultFromSession(result, HasValidInterface_(s));
  // The listener may let go of the service on a refused login: it stays
  // until this call is done with it (one being destroyed hears nothing).
  if (!JexPortalServiceAddRefIfLive(&service->ref)) return;
  JEX_LOG_INFO(ConnLog_(), "Login failed, session result %u, login result %d", (unsigned)result, (int)code);
  // Done here rather than through ConnTell_ so that the state change and the read of the listener
  // share one hold of the lock. The state is LoggedOut before the listener is called, so a
  // listener that asks for it sees the log-in as over.
  JexCriticalSectionEnter(&c->listenerLock);
  SetState_(c, JEX_PORTALCONNECTION_STATE_LoggedOut);
  JexUserConnectionListenerPtr* l = c->listener;
  JexCriticalSectionLeave(&c->listenerLock);
  if (l != nullptr && (*l)->LoginResult != nullptr) {
    // The listener gets an empty text that ends with this block, so it must not keep the pointer.
    JexString none;
    JexStringConstructDefault(&none, c->allocator);
    (*l)->LoginResult(l, code, &none);
    JexStringDestruct(&none);
  }
  JexPortalServiceRelease(service);
}

void JexPortalSignalingConnectionTokenReceived_(JexPortalSession*, const JexLoginCredentials* tokens,
                                                JexSizeT count, void* userData) {
  JexPortalService* service = ConnService_(userData);
  if (service == nullptr || tokens == nullptr || count == 0) return;
  // The generic listener takes one token text: the access token when the
  // session gave one, else the first record's.
  const JexLoginCredentials* pick = &tokens[0];
  // The first access token wins. With three records and the access token second, tokens[1] is
  // picked; with no access token among them it stays tokens[0].
  for (JexSizeT i = 0; i < count; ++i)
    if (tokens[i].type == JEX_LOGINTYPE_AccessToken) {
      pick = &tokens[i];
      break;
    }
  // The log says only whether there is a token; its text must stay out of the log. An empty token
  // is still passed to the listener.
  JEX_LOG_DEBUG(ConnLog_(), "Token received: %s", JexStringIsEmpty(&pick->secret) ? "not available"
                                                                               : "available");
  ConnTell_(&service->connection, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->TokenReceived != nullptr) (*l)->TokenReceived(l, &pick->secret);
  });
}

void JexPortalSignalingConnectionAuthTypeReceived_(JexPortalSessionImpl* session,
                                                   const JexPortalSessionCommand* command,
                                                   uint32_t result, void* userData) {
  JexPortalService* service = ConnService_(userData);
  if (service == nullptr) return;
  JexPortalSignalingConnection* c = &service->connection;
  // -1 stands for no command record. The type is passed on even when the request failed, so the
  // listener must look at the code first and use the type only when it is 0.
  const int32_t type = command != nullptr ? command->arguments.login.authType : -1;
  if (result != JEX_PORTALRESULT_OK) SetState_(c, JEX_PORTALCONNECTION_STATE_LoggedOut);
  const int32_t code = JexPortalSignalingConnectionAuthResultFromSession(
      result, HasValidInterface_(session != nullptr ? session : c->session));
  ConnTell_(c, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->AuthTypes != nullptr) (*l)->AuthTypes(l, code, type);
  });
}

// Reports a log-out the user did not ask for. The check and the change share one hold of the lock,
// so a loss signalled twice is told once: from LoggedIn, reason 0 reaches the listener as 6, and a
// second call finds LoggingOut and is only logged. A log-out begun by Logout_ is ignored here too,
// because its own completion tells the listener.
void JexPortalSignalingConnectionLoggedOut(JexPortalSignalingConnection* c, uint32_t reason) {
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->connectionLock);
  const int32_t state = c->state;
  const bool pass = state == JEX_PORTALCONNECTION_STATE_LoggingIn ||
                    state == JEX_PORTALCONNECTION_STATE_LoggedIn;
  if (pass) c->state = JEX_PORTALCONNECTION_STATE_LoggingOut;
  JexCriticalSectionLeave(&c->connectionLock);
  if (!pass) {
    JEX_LOG_ERROR(ConnLog_(), "Ignoring invalid log out user callback in state: %d reason: %d",
                  (int)state, (int)reason);
    return;
  }
  JEX_LOG_WARNING(ConnLog_(), "Logging out user while in state: %d reason: %d", (int)state, (int)reason);
  const int32_t mapped = JexPortalSignalingConnectionLogoutReasonFromSession(reason);
  ConnTell_(c, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->LoggedOut != nullptr) (*l)->LoggedOut(l, mapped);
  });
}

void JexPortalSignalingConnectionStatus(JexPortalSignalingConnection* c, uint32_t status) {
  if (c == nullptr) return;
  // Values 0 to 4 and 6 pass unchanged and everything else becomes 5: 6 stays 6, 9 becomes 5. The
  // status is unsigned, so a negative number converted to it is very large and also ends as 5.
  const int32_t value = status <= 4 || status == 6 ? (int32_t)status : 5;
  ConnTell_(c, [&](JexUserConnectionListenerPtr* l) {
    if ((*l)->ConnectionStatus != nullptr) (*l)->ConnectionStatus(l, value);
  });
}
