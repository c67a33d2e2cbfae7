/*
 * Talks to the portal's SOAP services over HTTP and keeps what the answers say in one session
 * record. An operation first has GeneratePortalUrl_ write requestUrl, then builds a request with a
 * SOAP body, sends it and copies the wanted values out of the parsed envelope before deleting it.
 * The version, log-in and log-in-type queries go through the scheme probe, which settles whether
 * the client uses TLS and on which port; the banner and user-name queries send once over what that
 * left. So httpClient.secure and portalPort are shared state on which the URL and the credential
 * rule depend. A log-in stores the tokens and addresses that later requests use.
 */
#include "jex/portal/jexportalsession.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalgeneralprotocol_gen.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// The texts of the record, in record order.
JexString JexPortalSessionImpl::*const kSessionTexts[] = {
    &JexPortalSessionImpl::portalAddress,   &JexPortalSessionImpl::requestUrl,
    &JexPortalSessionImpl::portalScheme,    &JexPortalSessionImpl::endpointId,
    &JexPortalSessionImpl::userName,        &JexPortalSessionImpl::password,
    &JexPortalSessionImpl::authToken,       &JexPortalSessionImpl::pak2,
    &JexPortalSessionImpl::portalVersion,   &JexPortalSessionImpl::pak,
    &JexPortalSessionImpl::zmAddress,       &JexPortalSessionImpl::proxyAddress,
    &JexPortalSessionImpl::locationTag,     &JexPortalSessionImpl::externalAddress,
    &JexPortalSessionImpl::roomKey,         &JexPortalSessionImpl::roomName,
    &JexPortalSessionImpl::roomDisplayName, &JexPortalSessionImpl::jwtToken,
    &JexPortalSessionImpl::refreshToken,    &JexPortalSessionImpl::routerProxyAddress,
    &JexPortalSessionImpl::zmUserPart,
};
// The constructor walks the table forwards and the destructor backwards, so a new text of the
// record needs an entry here: without one it would stay zeroed storage that is neither constructed
// nor released.
constexpr size_t kSessionTextCount = sizeof(kSessionTexts) / sizeof(kSessionTexts[0]);

// Overwrites the characters and leaves the length alone, so it has to run before the string is
// destructed or reassigned, while the buffer is still the one that holds the secret.
void Wipe(JexString* s) {
  if (s->length != 0) memset(s->text, 0, s->length);
}

// Ignores case, so "HTTPS" matches the prefix "https"; an empty text matches no prefix but the
// empty one.
bool StartsWithCase(const JexString* s, const char* prefix) {
  return strncasecmp(s->text, prefix, strlen(prefix)) == 0;
}

// Credentials and tokens go over TLS only (the HTTP client refuses Basic
// credentials on a plain connection in any case).
bool CredentialsAllowed(const JexPortalSessionImpl*, bool secure) { return secure; }

// Changes the client's TLS switch and the port together, because the send takes the port from
// portalPort: with the default ports, true gives 443 and false gives 80. When the client refuses,
// the port keeps its old value, so the two still agree.
bool SetSecure(JexPortalSessionImpl* s, bool secure) {
  if (!JexPortalHttpClientSetSecure(&s->httpClient, secure)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionSetPortalSecure returned error!");
    return false;
  }
  s->portalPort = secure ? s->securePort : s->plainPort;
  return true;
}

// Empties a response for another send by destructing and constructing it again. The allocator is
// read first because the destructed record can no longer be asked for it.
void ClearResponse(JexHttpResponse* response) {
  JexAllocator* a = response->allocator;
  JexHttpResponseDestruct(response);
  JexHttpResponseConstruct(response, a);
}

// Tells whether the Authorization header of this action is to be made of the user name and pak2.
// That needs both a single-sign-on session and one of the listed actions, compared exactly and
// with case; "getUserNameRequest", for example, is not among them and gets the token or password
// form.
bool AccessKeyForm(const JexPortalSessionImpl* s, const char* action) {
  if (action == nullptr) return false;
  // The bind (event worker) writes the kind under the session lock.
  auto* writable = const_cast<JexPortalSessionImpl*>(s);
  // Only the read of the kind needs the lock; the name comparison works on a local copy and on
  // constants, so the lock is not held through it.
  JexCriticalSectionEnter(&writable->sessionLock);
  const int32_t kind = s->loginKind;
  JexCriticalSectionLeave(&writable->sessionLock);
  if (kind != JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON) return false;
  static const char* const kActions[] = {"linkEndpoint", "getPortalFeatures",
                                         "getLoginAndWelcomeBanner", "generateAuthToken",
                                         "myAccount"};
  for (const char* a : kActions) {
    if (strcmp(a, action) == 0) return true;
  }
  return false;
}

// A request to requestUrl with element as its body; false (logged) with
// nothing left when anything cannot be built.
bool MakeRequest(JexPortalSessionImpl* s, JexHttpRequest* request, JexHttpResponse* response,
                 uint32_t selector, const JexXsdHandle* element, uint32_t* result) {
  *result = JexPortalSessionConstructExchange_(s, request, response);
  // A failed construction has already released whatever it built, so there is nothing to destruct
  // here.
  if (*result != JEX_PORTALRESULT_OK) return false;
  // From here both records exist, so a body that cannot be generated must take both down again;
  // callers do not destruct them after a false.
  if (!JexPortalGenerateAndSetHttpRequestBody(request, selector, element)) {
    JexHttpResponseDestruct(response);
    JexHttpRequestDestruct(request);
    return false;  // the builder names the result
  }
  return true;
}

// The request of a builder: a default element of the operation (made with
// construct, released with destruct) as the body of a request to
// requestUrl. False with *result set (1001, logged with message) when
// anything cannot be built.
bool PrepareImpl(JexPortalSessionImpl* s, uint32_t selector,
             JexXsdHandle* (*construct)(JexXsdHandle*, JexAllocator*),
             void (*destruct)(JexXsdHandle*), const char* message, JexHttpRequest* request,
             JexHttpResponse* response, uint32_t* result) {
  JexXsdHandle element;
  *result = JEX_PORTALRESULT_MiscConstructFailure;
  // Nothing has been built yet when the element fails, so this path returns without any release.
  if (construct(&element, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", message);
    return false;
  }
  const bool made = MakeRequest(s, request, response, selector, &element, result);
  // The element is released whether or not the request was made, and before anything is sent: the
  // request carries the generated body and must not refer back to the element.
  destruct(&element);
  if (!made) JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", message);
  return made;
}

// Sends and, when the transport failed, logs it: the transport's result.
uint32_t Send(JexPortalSessionImpl* s, JexHttpRequest* request, JexHttpResponse* response) {
  // A good result means only that an HTTP answer arrived. Its status may still be 401 or 503, and
  // judging it is left to the caller.
  const uint32_t result = JexPortalHttpClientSendRequestSync(s, request, response);
  if (result != JEX_PORTALRESULT_OK)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "JexPortalHttpClientSendRequestSync returned error, code : %s",
                  JexPortalSessionResultCodeGetName(result));
  return result;
}

// The standard exchange up to the status: 200 with the answer in response,
// else the transport's result or the fault's code (failure logged with
// action). The caller parses a 200 answer.
uint32_t ExchangeImpl(JexPortalSessionImpl* s, JexHttpRequest* request, JexHttpResponse* response,
                      const char* action, bool withCredentials) {
  // Credentials are dropped when the client is on a plain connection, even if the caller asked for
  // them. The test reads the switch as the last scheme probe left it, so the headers must be set
  // after the probe's outcome is known and not before.
  JexPortalHttpRequestSetHeaders_(request, s, action,
                                  JexPortalSessionGetApplicationName(&s->applicationProperties),
                                  withCredentials && CredentialsAllowed(s, s->httpClient.secure));
  // One send without any scheme change, redirect or second try; an operation that may have to find
  // the scheme first uses SchemeProbe instead.
  const uint32_t result = Send(s, request, response);
  if (result != JEX_PORTALRESULT_OK) return result;
  if (response->status == 200) return JEX_PORTALRESULT_OK;
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s failed, result code %u", action,
                response->status);
  // Any status but 200 is turned into a result by reading the fault in the body, with the status
  // handed along. The response stays the caller's to destruct here too.
  return JexPortalSessionParseFaultResponse_(response, response->status, s->allocator);
}

// The element of an answer's Body through getter, or null; *envelope is
// the parsed answer to delete.
const JexXsdHandle* AnswerImpl(const JexHttpResponse* response, JexAllocator* a,
                           const JexXsdHandle* (*getter)(const JexPortalSoapBodyType*),
                           JexPortalSoapEnvelopeType** envelope) {
  *envelope = JexPortalSessionParseResponse_((const char*)response->body.data,
                                             response->body.length, a);
  // The out parameter is set before any of the checks below, so a null return can still leave an
  // envelope that the caller has to delete. The returned element points into that envelope, so its
  // texts must be copied before the delete.
  if (*envelope == nullptr) return nullptr;
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)(*envelope)->object;
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object;
  // An answer can parse as an envelope and still lack content or a Body; the getter is only called
  // with a Body that is there.
  if (content == nullptr || content->Body.object == nullptr) return nullptr;
  const JexXsdHandle* element = getter(&content->Body);
  // A handle without an object behind it counts as an absent element, so callers can use the
  // getters on whatever is returned.
  return element != nullptr && element->object != nullptr ? element : nullptr;
}

// The scheme probe: finds whether the portal answers over TLS, never
// moving from TLS down to plain HTTP unless the session allows it. The
// transport's result, with the final answer in response.
uint32_t SchemeProbe(JexPortalSessionImpl* s, JexHttpRequest* request, JexHttpResponse* response,
                     bool withCredentials) {
  // An address given without a scheme starts on TLS like one given with "https"; only another
  // scheme, such as "http", starts on the plain port.
  const bool schemeSecure = s->portalScheme.length == 0 || StartsWithCase(&s->portalScheme, "https");
  JexHttpRequest copy;
  // The copy is taken before any credentials are added. It is what a switch to plain HTTP goes
  // back to, so the caller must hand in a request without an Authorization header and let the
  // probe add it.
  if (JexHttpRequestConstructCopy(&copy, request) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalHttpRequestConstructCopy() returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  // The result starts as the construct failure so that a failing first SetSecure can leave at once
  // with the right code. It and the lambdas are declared ahead of the first goto, since C++ does
  // not allow a jump over an initialised variable into its scope.
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  bool credentialsSent = false;
  // Adds the header at most once per copy of the request, and not at all on a plain connection.
  // The false passed on means the token or password form, not the access-key form.
  auto addCredentials = [&](bool secure) {
    if (!withCredentials || credentialsSent || !CredentialsAllowed(s, secure)) return;
    JexPortalHttpRequestSetAuthHeader(s, request, false);
    credentialsSent = true;
  };
  // Undoes the credentials by putting the copy back, and clears the flag so that a later move to
  // TLS could add them again. Every switch from TLS to plain in this function calls it before
  // sending; leaving it out would send the Authorization header in clear text.
  auto restore = [&]() {
    JexHttpRequestAssign(request, &copy);
    credentialsSent = false;
  };
  // Clears the earlier answer first, so that the status, headers and body seen afterwards belong
  // to the new send alone.
  auto resend = [&]() {
    ClearResponse(response);
    return Send(s, request, response);
  };
  if (!SetSecure(s, schemeSecure)) goto done;
  addCredentials(schemeSecure);
  result = Send(s, request, response);
  // Plain HTTP is considered here only when the address named no scheme: with an explicit "https"
  // a failed send is final. A time-out is a different result and is handled with the statuses
  // below.
  if (result == JEX_PORTALRESULT_HTTPSendFailure && s->portalScheme.length == 0 &&
      s->httpClient.secure) {
    // The send failure stays in the result, so the caller sees a portal that could not be reached
    // and not a different error.
    if (!s->allowPlainHttp) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "The portal does not answer over TLS; plain HTTP is not tried");
      goto done;
    }
    if (!SetSecure(s, false)) goto failedSwitch;
    restore();
    result = Send(s, request, response);
  }
  // Goes on only with an answer or a time-out; other transport results are returned as they are.
  if (result != JEX_PORTALRESULT_OK && result != JEX_PORTALRESULT_HTTPRequestTimedOut) goto done;
  {
    // A time-out is treated as status 0 and shares the 503 path, which tries the other scheme. The
    // enclosing braces keep this initialised variable out of the scope of the labels below, as the
    // gotos above would otherwise not compile.
    uint32_t status = result == JEX_PORTALRESULT_OK ? response->status : 0;
    if (status == 503 || status == 0) {
      // On a plain connection the other scheme is TLS, which needs no permission, and credentials
      // may now be added. For example, "http" answered with 503 is sent again over the secure port
      // with the Authorization header.
      if (!s->httpClient.secure) {
        if (!SetSecure(s, true)) goto failedSwitch;
        addCredentials(true);
      } else if (s->allowPlainHttp) {
        // The move down happens only with allowPlainHttp, and the request goes back to its form
        // without credentials before it is sent again.
        if (!SetSecure(s, false)) goto failedSwitch;
        restore();
      } else {
        goto done;  // TLS stays: the status (or the time-out) is the answer
      }
      result = resend();
      if (result != JEX_PORTALRESULT_OK) goto done;
      // Taken again from the second answer, so that the 401 check further down does not judge the
      // first one.
      status = response->status;
    } else if (status == 301 || status == 302) {
      // A redirect that names no target is not followed; its 301 or 302 stays in the response as
      // the final status.
      const char* location = JexHttpResponseGetHeader(response, "Location");
      if (location != nullptr) {
        // The target's scheme is judged by its first five letters, without regard to case.
        // Whatever does not begin with "https" counts as plain and is refused on TLS unless plain
        // HTTP is allowed; the redirect answer then stays in the response.
        const bool toSecure = strncasecmp(location, "https", 5) == 0;
        if (!toSecure && s->httpClient.secure && !s->allowPlainHttp) {
          JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                        "redirect from https to plain http refused: %s", location);
          goto done;
        }
        JexStringAssignCStr(&s->requestUrl, location);
        if (toSecure && !SetSecure(s, true)) goto failedSwitch;
        // Does nothing when the credentials already went out with the first send; it matters when
        // the probe began on plain HTTP and the redirect led to TLS.
        addCredentials(s->httpClient.secure);
        result = resend();
        if (result != JEX_PORTALRESULT_OK) goto done;
        // Only one redirect is followed: a second 301 or 302 is not looked at again and becomes
        // the answer.
        status = response->status;
      }
    }
    // A 401 to a request that already carried credentials is final, since sending the same ones
    // again would not change the answer.
    if (status == 401 && !credentialsSent && withCredentials &&
        CredentialsAllowed(s, s->httpClient.secure)) {
      addCredentials(s->httpClient.secure);
      result = resend();
    }
  }
  goto done;
failedSwitch:
  // Overwrites the result because it can hold the success of an earlier send. After a 503, for
  // instance, it is OK, and without this line a failed switch would look like a completed
  // exchange.
  result = JEX_PORTALRESULT_MiscConstructFailure;
done:
  // Only the copy belongs to the probe; the request and response remain the caller's on every way
  // out.
  JexHttpRequestDestruct(&copy);
  return result;
}

}  // namespace

// Builds both records or neither, so a caller destructs both after OK and none after a failure.
// The URL is taken from requestUrl at this moment, so GeneratePortalUrl_ has to run first.
uint32_t JexPortalSessionConstructExchange_(JexPortalSessionImpl* s, JexHttpRequest* request,
                                           JexHttpResponse* response) {
  if (JexHttpRequestConstruct(request, s->requestUrl.text, "POST", s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "HttpRequestConstruct returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  if (JexHttpResponseConstruct(response, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "HttpResponseConstruct returned error!");
    JexHttpRequestDestruct(request);
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  return JEX_PORTALRESULT_OK;
}

// After true the caller owns the request and the response and must destruct both; after false
// there is nothing to release, which is why the operations below return directly.
bool JexPortalSessionPrepareRequest_(JexPortalSessionImpl* s, uint32_t selector,
                                     JexXsdHandle* (*construct)(JexXsdHandle*, JexAllocator*),
                                     void (*destruct)(JexXsdHandle*), const char* message,
                                     JexHttpRequest* request, JexHttpResponse* response,
                                     uint32_t* result) {
  return PrepareImpl(s, selector, construct, destruct, message, request, response, result);
}

// The request must come from a successful prepare. Whatever the result, request and response still
// exist afterwards and are the caller's to destruct.
uint32_t JexPortalSessionExchange_(JexPortalSessionImpl* s, JexHttpRequest* request,
                                   JexHttpResponse* response, const char* action,
                                   bool withCredentials) {
  return ExchangeImpl(s, request, response, action, withCredentials);
}

// The getter chooses which element of the Body is wanted, for example the user-name response. The
// caller deletes the envelope after it has copied the texts, also when null is returned.
const JexXsdHandle* JexPortalSessionAnswer_(const JexHttpResponse* response, JexAllocator* a,
                                            const JexXsdHandle* (*getter)(const JexPortalSoapBodyType*),
                                            JexPortalSoapEnvelopeType** envelope) {
  return AnswerImpl(response, a, getter, envelope);
}

// Builds the record in the caller's storage and gives null with everything unwound if any part
// fails; the storage itself is not freed. Timer manager and allocator are required, while a null
// address or endpoint id becomes the empty text.
JexPortalSessionImpl* JexPortalSessionImplConstruct_(JexPortalSessionImpl* session,
                                                     JexTimerManager* timerManager,
                                                     const char* portalAddress,
                                                     const char* endpointId,
                                                     JexAllocator* allocator) {
  if (session == nullptr || timerManager == nullptr || allocator == nullptr) return nullptr;
  // Zeroing sets every flag to false, joinEntityBuilt among them, which the unwinding below relies
  // on when the construction stops before the entity.
  memset((void*)session, 0, sizeof(*session));
  session->allocator = allocator;
  session->securePort = 443;
  session->plainPort = 80;
  session->portalPort = 443;
  // Counts the texts that were really constructed. If the fifth fails, the count stays at 4 and
  // the unwinding destructs those four and nothing else.
  size_t built = 0;
  for (; built < kSessionTextCount; ++built) {
    if (JexStringConstructDefault(&(session->*kSessionTexts[built]), allocator) == nullptr) break;
  }
  bool ok =
      built == kSessionTextCount &&
      JexStringAssignCStr(&session->portalAddress, portalAddress != nullptr ? portalAddress : "") &&
      JexStringAssignCStr(&session->endpointId, endpointId != nullptr ? endpointId : "");
  // Each flag is assigned inside the short-circuit chain, so once a step fails the later ones are
  // not run and their flags stay false. Together they record exactly what has to be taken back.
  bool properties = false, capabilities = false, prefix = false;
  ok = ok && (properties = JexVectorStringPairConstructDefault(&session->applicationProperties,
                                                               allocator) != nullptr);
  ok = ok && (capabilities = JexVectorStringPairConstructDefault(&session->tenantCapabilities,
                                                                 allocator) != nullptr);
  ok = ok && (prefix = JexStringConstructDefault(&session->responseState.recorderPrefix,
                                                 allocator) != nullptr);
  ok = ok && (session->joinEntityBuilt = JexPortalEntityConstructDefault(&session->joinEntity,
                                                                         allocator) != nullptr);
  // The HTTP client comes last, so the unwinding below has no case for it: either it was built and
  // the whole construction succeeded, or it does not exist. A step added after it would need such
  // a case.
  ok = ok && JexPortalHttpClientConstruct(&session->httpClient, timerManager, nullptr, nullptr,
                                          false, allocator) != nullptr;
  if (ok) return session;
  // Releases in reverse order of construction, each part only if its flag says it was built.
  if (session->joinEntityBuilt) JexPortalEntityDestruct(&session->joinEntity);
  session->joinEntityBuilt = false;
  if (prefix) JexStringDestruct(&session->responseState.recorderPrefix);
  if (capabilities) JexVectorStringPairDestruct(&session->tenantCapabilities);
  if (properties) JexVectorStringPairDestruct(&session->applicationProperties);
  while (built > 0) JexStringDestruct(&(session->*kSessionTexts[--built]));
  return nullptr;
}

// Takes down a fully constructed record in the reverse order of the constructor, and accepts null.
// It does not free the record's own storage.
void JexPortalSessionImplDestruct_(JexPortalSessionImpl* session) {
  if (session == nullptr) return;
  JexPortalHttpClientDestruct(&session->httpClient);
  if (session->joinEntityBuilt) JexPortalEntityDestruct(&session->joinEntity);
  session->joinEntityBuilt = false;
  JexStringDestruct(&session->responseState.recorderPrefix);
  JexVectorStringPairDestruct(&session->tenantCapabilities);
  JexVectorStringPairDestruct(&session->applicationProperties);
  // The wiping has to stand before the loop below, which gives the buffers back; afterwards the
  // secrets could no longer be reached.
  Wipe(&session->password);
  Wipe(&session->authToken);
  Wipe(&session->pak2);
  Wipe(&session->pak);
  Wipe(&session->jwtToken);
  Wipe(&session->refreshToken);
  for (size_t i = kSessionTextCount; i > 0; --i)
    JexStringDestruct(&(session->*kSessionTexts[i - 1]));
}

// Keeps at most one entry per name: a known name gets its value replaced, a new one is appended.
// Setting "LoginBannerData" twice therefore leaves one entry with the second text. False means
// that memory ran out.
bool JexPortalSessionSetTenantCapability_(JexPortalSessionImpl* session, const char* name,
                                          const char* value) {
  for (JexStringPair* p = session->tenantCapabilities.begin; p != session->tenantCapabilities.end;
       ++p) {
    if (JexStringEqualCStr(&p->first, name)) return JexStringAssignCStr(&p->second, value) != nullptr;
  }
  // The pair is a local one and is destructed below whether or not the push succeeds, so the
  // vector has to hold texts of its own.
  JexStringPair pair;
  if (JexStringConstructCStr(&pair.first, name, session->allocator) == nullptr) return false;
  if (JexStringConstructCStr(&pair.second, value, session->allocator) == nullptr) {
    JexStringDestruct(&pair.first);
    return false;
  }
  const bool ok = JexVectorStringPairPushBack(&session->tenantCapabilities, &pair);
  JexStringDestruct(&pair.second);
  JexStringDestruct(&pair.first);
  return ok;
}

// Null means that the name was not set, which differs from a name set to the empty text. The
// returned characters belong to the session's vector, so copy them before setting capabilities
// again.
const char* JexPortalSessionGetTenantCapability_(const JexPortalSessionImpl* session,
                                                 const char* name) {
  for (const JexStringPair* p = session->tenantCapabilities.begin;
       p != session->tenantCapabilities.end; ++p) {
    if (JexStringEqualCStr(&p->first, name)) return p->second.text;
  }
  return nullptr;
}

// For callers that need no null check: an unset name and an empty value both come back as "".
const char* JexPortalSessionGetTenantCapabilityValue(const JexPortalSessionImpl* session,
                                                     const char* name) {
  const char* value = JexPortalSessionGetTenantCapability_(session, name);
  return value != nullptr ? value : "";
}

// Rebuilds requestUrl from the client's current TLS switch, the port, the address and the service.
// It reads this state only when called, so an operation calls it before it constructs its request,
// and a URL written earlier does not follow a later change of scheme.
bool GeneratePortalUrl_(JexPortalSessionImpl* session, const char* service) {
  const char* scheme = session->httpClient.secure ? "https://" : "http://";
  const JexString* address = &session->portalAddress;
  // Avoids a doubled slash: the address "host/" gets no separator and "host" gets one.
  const char* separator =
      address->length != 0 && address->text[address->length - 1] == '/' ? "" : "/";
  const char* name = "v1_1/ZelkaPortalUserService";
  const char* text = service != nullptr ? service : "";
  // The order decides. The general and CAC services are chosen by name even for a guest, while any
  // other service becomes the guest one once the session's guest flag is set. A guest asking for
  // "v1_1/ZelkaPortalUserService" thus gets "ZelkaPortalGuestService"; only the user service
  // carries the version prefix.
  if (strstr(text, "ZelkaPortalGeneralService") != nullptr) name = "ZelkaPortalGeneralService";
  else if (strstr(text, "ZelkaPortalCACService") != nullptr) name = "ZelkaPortalCACService";
  else if (strstr(text, "ZelkaPortalGuestService") != nullptr || session->guest)
    name = "ZelkaPortalGuestService";
  // A port other than the scheme's own is written into the URL.
  const bool ownPort = session->portalPort == (session->httpClient.secure ? 443u : 80u);
  if (ownPort)
    JexStringAssignFormatted(&session->requestUrl, "%s%s%sservices/%s", scheme, address->text,
                             separator, name);
  else
    JexStringAssignFormatted(&session->requestUrl, "%s%.*s:%u/services/%s", scheme,
                             (int)(address->length - (separator[0] == '\0' ? 1 : 0)),
                             address->text, session->portalPort, name);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Portal url : %s", session->requestUrl.text);
  return true;
}

// Adds a Basic header made from the strongest form the session has, and leaves a header that is
// already there alone. It answers true on every path, so the result does not tell whether a header
// was added.
bool JexPortalHttpRequestSetAuthHeader(JexPortalSessionImpl* session, JexHttpRequest* request,
                                       bool accessKeyForm) {
  if (JexHttpRequestGetHeader(request, "Authorization") != nullptr) return true;
  JexString credentials, coded;
  if (JexStringConstructDefault(&credentials, session->allocator) == nullptr) return true;
  // The order is a precedence. The access-key form comes first when asked for; then a reusable
  // token, which stands alone; then a token that is not reusable, joined to the endpoint id; and
  // the user name with the password only when no token is held.
  if (accessKeyForm)
    JexStringAssignFormatted(&credentials, "%s:%s", session->userName.text, session->pak2.text);
  else if (session->authToken.length != 0 && session->authTokenReusable)
    JexStringAssignFormatted(&credentials, "%s", session->authToken.text);
  else if (session->authToken.length != 0)
    JexStringAssignFormatted(&credentials, "%s:%s", session->endpointId.text,
                             session->authToken.text);
  else
    JexStringAssignFormatted(&credentials, "%s:%s", session->userName.text,
                             session->password.text);
  // The scheme word is followed by the Base64 text of the credentials: user "a" with password "b"
  // makes "a:b" and then "Basic YTpi".
  if (JexStringConstructCStr(&coded, "Basic ", session->allocator) != nullptr) {
    JexString encoded;
    if (JexStringConstructDefault(&encoded, session->allocator) != nullptr) {
      if (JexBase64EncodeToString(credentials.text, credentials.length, &encoded, false) &&
          JexStringAppend(&coded, &encoded) != nullptr)
        JexHttpRequestAddHeader(request, "Authorization", coded.text);
      // Base64 can be read back by anyone, so the encoded copies are wiped like the plain text
      // before their buffers are released.
      Wipe(&encoded);
      JexStringDestruct(&encoded);
    }
    Wipe(&coded);
    JexStringDestruct(&coded);
  }
  Wipe(&credentials);
  JexStringDestruct(&credentials);
  return true;
}

// Gives the request its credentials, agent, SOAP action and endpoint id. Operations that go
// through the scheme probe pass false for withCredentials, because the probe's copy of the request
// must be free of them; the others let this function add them.
bool JexPortalHttpRequestSetHeaders_(JexHttpRequest* request, JexPortalSessionImpl* session,
                                     const char* action, const char* userAgent,
                                     bool withCredentials) {
  // The action matters here as well as for the SOAPAction header: it decides between the
  // access-key form and the token or password form.
  if (withCredentials)
    JexPortalHttpRequestSetAuthHeader(session, request, AccessKeyForm(session, action));
  if (userAgent != nullptr) {
    JexHttpRequestAddHeader(request, "User-Agent", userAgent);
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Setting User-Agent to: %s", userAgent);
  }
  if (action != nullptr) JexHttpRequestAddHeader(request, "SOAPAction", action);
  // Left out when the endpoint id is empty, so the portal is not sent a blank identifier.
  if (session->endpointId.length != 0)
    JexHttpRequestAddHeader(request, "QGUID", session->endpointId.text);
  return true;
}

uint32_t JexPortalHttpClientSendRequestSync(JexPortalSessionImpl* session,
                                            JexHttpRequest* request, JexHttpResponse* response) {
  // The address may carry a path after the host: the host is what precedes it.
  const JexString* address = &session->portalAddress;
  // Stops at the first slash or colon: "host:8443/path" gives "host". A port written in the
  // address is not used here; the connection goes to portalPort.
  JexSizeT hostLength = 0;
  while (hostLength < address->length && address->text[hostLength] != '/' &&
         address->text[hostLength] != ':')
    ++hostLength;
  JexString host;
  if (JexStringConstructCStrLen(&host, address->text, hostLength, session->allocator) == nullptr)
    return JEX_PORTALRESULT_MiscConstructFailure;
  // The port is read at each send, which is how a SetSecure between two sends moves the same
  // request to the other port.
  const uint32_t result = JexPortalHttpClientSendRequestSyncWithoutSession(
      &session->httpClient, host.text, session->portalPort, request, response, session->allocator);
  JexStringDestruct(&host);
  return result;
}

// Asks for the portal's version and doing so settles the scheme that later plain exchanges use. On
// a 200 answer portalVersion is replaced only if the answer holds a version; otherwise the old
// text stays and the result is a parse failure.
uint32_t JexPortalSessionDoGetPortalVersion_(JexPortalSessionImpl* session) {
  GeneratePortalUrl_(session, "v1_1/ZelkaPortalUserService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(session, JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLGETPORTALVERSIONREQUEST,
               &JexPortalUserProtocolGetPortalVersionRequestConstructDefault,
               &JexPortalUserProtocolGetPortalVersionRequestDestruct,
               "GenerateGetPortalVersionRequest() returned error!", &request, &response, &result))
    return result;
  JexPortalHttpRequestSetHeaders_(&request, session, "getPortalVersion",
                                  JexPortalSessionGetApplicationName(&session->applicationProperties),
                                  false);
  // The web proxy is dealt with before the first send. The request and response already exist at
  // this point, so a failure has to release them before returning.
  result = JexPortalSessionUseWebProxyForPortal_(session);
  if (result != JEX_PORTALRESULT_OK) {
    JexHttpResponseDestruct(&response);
    JexHttpRequestDestruct(&request);
    return result;
  }
  result = SchemeProbe(session, &request, &response, true);
  if (result == JEX_PORTALRESULT_OK || result == JEX_PORTALRESULT_HTTPRequestTimedOut) {
    // A time-out has no status to read, so 0 stands in for it and cannot be mistaken for the 200
    // below.
    const uint32_t status = result == JEX_PORTALRESULT_OK ? response.status : 0;
    if (status == 200) {
      JexPortalSoapEnvelopeType* envelope = nullptr;
      const JexXsdHandle* answer =
          JexPortalSessionAnswer_(&response, session->allocator,
                 JexPortalSoapBodyTypeGetJexPortalUserProtocolGetPortalVersionResponseConst,
                 &envelope);
      // The version text lies inside the envelope and is copied into the session before the
      // envelope is deleted.
      const JexString* version =
          answer != nullptr ? JexPortalUserProtocolGetPortalVersionResponseGetPortalVersion(answer)
                            : nullptr;
      if (version != nullptr && JexStringAssign(&session->portalVersion, version) != nullptr) {
        JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Portal Version: %s",
                        session->portalVersion.text);
        result = JEX_PORTALRESULT_OK;
      } else {
        // An answer that does not read is a failure, not a version.
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "GetPortalVersion: the answer does not read");
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      }
      JexPortalSoapEnvelopeDelete(envelope);
    } else if (result != JEX_PORTALRESULT_HTTPRequestTimedOut || status != 0) {
      // A time-out does not come in here and keeps its own result code; only a status that the
      // portal really sent is translated.
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetPortalVerison failed, result code %u",
                    status);
      // Wrong credentials and an unavailable service have codes of their own; any other status,
      // such as 500, is reported as an answer that could not be read.
      result = status == 401   ? JEX_PORTALRESULT_IncorrectUserNamePassword
               : status == 503 ? JEX_PORTALRESULT_ServiceUnavailable
                               : JEX_PORTALRESULT_ParseFailureForResponse;
    }
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "GetPortalVerison failed, JexPortalHttpClientSendRequestSync returned error, "
                  "code : %s",
                  JexPortalSessionResultCodeGetName(result));
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

// Fetches the banner texts and leaves them as tenant capabilities, where
// JexPortalSessionGetTenantCapabilityValue finds them. One enabled banner is enough for the
// request to be made.
uint32_t JexPortalSessionDoGetLoginAndWelcomeBanner_(JexPortalSessionImpl* session) {
  if (!session->loginBannerEnabled && !session->welcomeBannerEnabled) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Login And Welcome banners are disabled for this portal, so we will not attempt "
                 "to get banners.");
    // Nothing to fetch counts as success, so a caller need not test the two flags itself.
    return JEX_PORTALRESULT_OK;
  }
  GeneratePortalUrl_(session, "v1_1/ZelkaPortalUserService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(session, JEX_PORTALSOAPBODYTYPE_GETLOGINANDWELCOMEBANNERREQUEST,
               &JexPortalUserProtocolGetLoginAndWelcomeBannerRequestConstructDefault,
               &JexPortalUserProtocolGetLoginAndWelcomeBannerRequestDestruct,
               "GenerateAndSetHttpRequestBody returned error!", &request, &response, &result))
    return result;
  // For a single-sign-on session this action uses the access-key form, so userName and pak2 must
  // have been set by then.
  result = JexPortalSessionExchange_(session, &request, &response, "getLoginAndWelcomeBanner", true);
  if (result == JEX_PORTALRESULT_OK) {
    JexPortalSoapEnvelopeType* envelope = nullptr;
    const JexXsdHandle* answer =
        JexPortalSessionAnswer_(&response, session->allocator,
               JexPortalSoapBodyTypeGetGetLoginAndWelcomeBannerResponseConst, &envelope);
    if (answer == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "Error parsing GetLoginAndWelcomeBanner response");
      result = JEX_PORTALRESULT_ParseFailureForResponse;
    } else {
      const JexString* login = JexPortalUserProtocolGetLoginAndWelcomeBannerResponseGetLoginBannerText(answer);
      const JexPortalUserProtocolWelcomeBannerContent* welcome =
          JexPortalUserProtocolGetLoginAndWelcomeBannerResponseGetWelcomeBannerContent(answer);
      // The welcome part is optional in the answer, so the handle and its object are checked
      // before its texts are read.
      const JexString* welcomeText =
          welcome != nullptr && welcome->object != nullptr
              ? JexPortalUserProtocolWelcomeBannerContentGetWelcomeBannerText(welcome)
              : nullptr;
      const JexString* expiry =
          welcome != nullptr && welcome->object != nullptr
              ? JexPortalUserProtocolWelcomeBannerContentGetWelcomeBannerPasswordExpiryDate(welcome)
              : nullptr;
      // A missing text is stored as "", which replaces a banner kept from an earlier answer. The
      // expiry date below is stored only when the answer has one.
      bool ok = JexPortalSessionSetTenantCapability_(session, "LoginBannerData",
                                                     login != nullptr ? login->text : "") &&
                JexPortalSessionSetTenantCapability_(session, "WelcomeBannerData",
                                                     welcomeText != nullptr ? welcomeText->text : "");
      if (ok && expiry != nullptr)
        ok = JexPortalSessionSetTenantCapability_(session, "WelcomeBannerPasswordExpiryDate",
                                                  expiry->text);
      if (!ok) result = JEX_PORTALRESULT_MiscConstructFailure;
    }
    JexPortalSoapEnvelopeDelete(envelope);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

// Replaces userName with the name the portal knows the user by. Later Authorization headers in the
// access-key or password form are built from that new name.
uint32_t JexPortalSessionDoGetUserName_(JexPortalSessionImpl* session) {
  GeneratePortalUrl_(session, "v1_1/ZelkaPortalUserService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(session, JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLGETUSERNAMEREQUEST,
               &JexPortalUserProtocolGetUserNameRequestConstructDefault,
               &JexPortalUserProtocolGetUserNameRequestDestruct,
               "Failed to generate GetUserName request.", &request, &response, &result))
    return result;
  result = JexPortalSessionExchange_(session, &request, &response, "getUserNameRequest", true);
  if (result == JEX_PORTALRESULT_OK) {
    JexPortalSoapEnvelopeType* envelope = nullptr;
    const JexXsdHandle* answer =
        JexPortalSessionAnswer_(&response, session->allocator,
               JexPortalSoapBodyTypeGetJexPortalUserProtocolGetUserNameResponseConst, &envelope);
    const JexString* name =
        answer != nullptr ? JexPortalUserProtocolGetUserNameResponseGetRealUserName(answer) : nullptr;
    // An empty name is refused like a missing one, so that a poor answer cannot blank the name the
    // session already has.
    if (name == nullptr || name->length == 0) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "GetUserName: the answer names no user");
      result = JEX_PORTALRESULT_ParseFailureForResponse;
    } else if (JexStringAssign(&session->userName, name) == nullptr) {
      result = JEX_PORTALRESULT_MiscConstructFailure;
    }
    JexPortalSoapEnvelopeDelete(envelope);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

namespace {

// An element missing from the answer is no failure and leaves the session's old text in place;
// false means only that the copy failed.
bool TakeText(JexString* to, const JexString* from) {
  return from == nullptr || JexStringAssign(to, from) != nullptr;
}

// A missing number leaves the capability as it was. The longest value, "-2147483648", needs 12
// bytes with its terminator and so fits the buffer.
void TakeNumberCapability(JexPortalSessionImpl* s, const char* name, const int32_t* value) {
  if (value == nullptr) return;
  char text[16];
  snprintf(text, sizeof(text), "%d", (int)*value);
  JexPortalSessionSetTenantCapability_(s, name, text);
}

}  // namespace

// Copies a log-in answer into the session. It works in steps that stop at the first failure, and
// what was taken before that stays: false does not mean an unchanged session.
bool ParseLogInResponse_(JexPortalSessionImpl* s, const char* text, JexSizeT length) {
  JexPortalSoapEnvelopeType* envelope = JexPortalSessionParseResponse_(text, length, s->allocator);
  if (envelope == nullptr) return false;
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)envelope->object;
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object;
  const JexXsdHandle* a =
      content != nullptr && content->Body.object != nullptr
          ? JexPortalSoapBodyTypeGetJexPortalUserProtocolLogInResponseConst(&content->Body)
          : nullptr;
  bool ok = a != nullptr && a->object != nullptr;
  if (!ok) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "The log-in answer holds no LogInResponse");
  } else {
    // These pointers lead into the envelope, so everything that uses them must stay above its
    // delete at the end.
    const JexString* token = JexPortalUserProtocolLogInResponseGetAuthToken(a);
    const JexString* zm = JexPortalUserProtocolLogInResponseGetZmaddress(a);
    const JexString* proxy = JexPortalUserProtocolLogInResponseGetProxyaddress(a);
    const JexString* tag = JexPortalUserProtocolLogInResponseGetLoctag(a);
    ok = TakeText(&s->pak, JexPortalUserProtocolLogInResponseGetPak(a)) &&
         TakeText(&s->pak2, JexPortalUserProtocolLogInResponseGetPak2(a)) &&
         TakeText(&s->externalAddress,
                  JexPortalUserProtocolLogInResponseGetEndpointExternalIPAddress(a)) &&
         TakeText(&s->jwtToken, JexPortalUserProtocolLogInResponseGetJwtToken(a)) &&
         TakeText(&s->refreshToken, JexPortalUserProtocolLogInResponseGetRefreshToken(a));
    if (ok && token != nullptr && token->length != 0) {
      // A token the portal hands out with a log-in can be used again.
      ok = JexStringAssign(&s->authToken, token) != nullptr;
      // Changes how the token is sent: from now on the Authorization header carries it alone
      // instead of after the endpoint id. An answer without a token leaves both the old token and
      // this flag as they were.
      s->authTokenReusable = true;
    }
    // The address is stored first and the session's own copy is then passed on, so the text that
    // is worked with does not depend on the envelope.
    if (ok && zm != nullptr) {
      ok = JexStringAssign(&s->zmAddress, zm) != nullptr &&
           JexPortalSessionTakeZmAddress_(s, s->zmAddress.text, true);
    }
    if (ok && proxy != nullptr) {
      ok = JexStringAssign(&s->proxyAddress, proxy) != nullptr &&
           JexPortalSessionTakeZelkaProxyAddress_(s, s->proxyAddress.text);
    }
    if (ok && tag != nullptr) JexPortalSessionSetLocationTag(s, tag->text, false);
    // This version is only logged; portalVersion keeps what the version query stored.
    const JexString* version = JexPortalUserProtocolLogInResponseGetPortalVersion(a);
    if (ok && version != nullptr)
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Portal Version from LoginResponse is %s",
                   version->text);
    if (ok) {
      TakeNumberCapability(s, "MaximumPinLength",
                           JexPortalUserProtocolLogInResponseGetMaximumPINLength(a));
      TakeNumberCapability(s, "MinimumPinLength",
                           JexPortalUserProtocolLogInResponseGetMinimumPINLength(a));
      TakeNumberCapability(s, "MinMediaPort", JexPortalUserProtocolLogInResponseGetMinMediaPort(a));
      TakeNumberCapability(s, "MaxMediaPort", JexPortalUserProtocolLogInResponseGetMaxMediaPort(a));
      const JexString* zr = JexPortalUserProtocolLogInResponseGetZrProxyConfig(a);
      if (zr != nullptr) JexPortalSessionSetTenantCapability_(s, "ZelkaRouterProxyConfig", zr->text);
    }
    // Tests the session's text and not the answer's element, so it runs after the address was
    // taken. A log-in that leaves the session without a conference manager counts as failed even
    // though the portal accepted it.
    if (ok && s->zmAddress.length == 0) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "The log-in answer names no conference manager");
      ok = false;
    }
  }
  JexPortalSoapEnvelopeDelete(envelope);
  return ok;
}

// Logs in with a request that asks only for what the portal supports, and stores the answer
// through ParseLogInResponse_. The support flags must therefore be set before the call.
// responseText may be null; it is written only when a 200 answer cannot be taken in, and then gets
// the raw body.
uint32_t JexPortalSessionDoLogIn_(JexPortalSessionImpl* session, JexString* responseText) {
  GeneratePortalUrl_(session, "v1_1/ZelkaPortalUserService");
  JexPortalUserProtocolLogInRequest element;
  // Kept apart from ok because a later setter may fail after the element was constructed; this
  // flag alone decides whether it is destructed.
  bool built = JexPortalUserProtocolLogInRequestConstruct(&element, session->allocator) != nullptr;
  bool ok = built &&
            JexPortalUserProtocolLogInRequestSetClientType(&element,
                                                           JEX_PORTALUSERPROTOCOLCLIENTTYPE_W) !=
                nullptr;
  if (ok && session->portalSupportsEndpointBehavior)
    ok = JexPortalUserProtocolLogInRequestSetReturnEndpointBehavior(&element, true) != nullptr;
  // A token is asked for only while the session holds none, so one that is already there is used
  // and not exchanged.
  if (ok && session->portalSupportsAuthToken && session->authToken.length == 0)
    ok = JexPortalUserProtocolLogInRequestSetReturnAuthToken(&element, true) != nullptr;
  // The two settings go together: when the tokens are asked for, the endpoint they are for is
  // named in the same request.
  if (ok && session->portalSupportsJwt)
    ok = JexPortalUserProtocolLogInRequestSetReturnJwtTokens(&element, true) != nullptr &&
         JexPortalUserProtocolLogInRequestSetEndpointGuid(&element, session->endpointId.text) !=
             nullptr;
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  // Says whether request and response were constructed. When it is false, the return below leaves
  // before the destruct calls, which would otherwise run on raw storage.
  bool made = false;
  if (ok) made = MakeRequest(session, &request, &response,
                             JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLLOGINREQUEST, &element,
                             &result);
  if (built) JexPortalUserProtocolLogInRequestDestruct(&element);
  if (!made) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInRequestHC() returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  // No credentials yet: the probe adds them to the request after it has taken its copy, and only
  // once the connection is secure.
  JexPortalHttpRequestSetHeaders_(&request, session, "logIn",
                                  JexPortalSessionGetApplicationName(&session->applicationProperties),
                                  false);
  result = SchemeProbe(session, &request, &response, true);
  if (result == JEX_PORTALRESULT_OK || result == JEX_PORTALRESULT_HTTPRequestTimedOut) {
    const uint32_t status = result == JEX_PORTALRESULT_OK ? response.status : 0;
    if (status == 200) {
      result = JEX_PORTALRESULT_OK;
      // A 200 status alone is not a log-in; the answer must also parse and leave a conference
      // manager address.
      if (!ParseLogInResponse_(session, (const char*)response.body.data, response.body.length)) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "ParseLogInResponse() returned error!");
        if (responseText != nullptr)
          JexStringAssignCStrLen(responseText, (const char*)response.body.data,
                                 response.body.length);
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      }
    } else {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Login failed, result code %u", status);
      result = status == 401   ? JEX_PORTALRESULT_IncorrectUserNamePassword
               : status == 503 ? JEX_PORTALRESULT_ServiceUnavailable
                               : JEX_PORTALRESULT_ParseFailureForResponse;
    }
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Login failed, code : %s",
                  JexPortalSessionResultCodeGetName(result));
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

// Asks which kind of log-in the portal uses, which can be done before any credentials are known.
// The type is written only on success, so the caller must check the result before reading it.
uint32_t JexPortalSessionDoGetLogInType_(JexPortalSessionImpl* session, int32_t* type) {
  // The general service is chosen by name, so a guest session asks the same service as any other.
  GeneratePortalUrl_(session, "ZelkaPortalGeneralService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(session, JEX_PORTALSOAPBODYTYPE_LOGINTYPEREQUEST,
                                       &JexPortalGeneralProtocolLogInTypeRequestConstructDefault,
                                       &JexPortalGeneralProtocolLogInTypeRequestDestruct,
                                       "GenerateGetLogInTypeRequest() returned error!", &request,
                                       &response, &result))
    return result;
  JexPortalHttpRequestSetHeaders_(&request, session, "getLogInType",
                                  JexPortalSessionGetApplicationName(&session->applicationProperties),
                                  false);
  // The query carries no credentials at all.
  result = SchemeProbe(session, &request, &response, false);
  if (result == JEX_PORTALRESULT_OK) {
    if (response.status == 200) {
      JexPortalSoapEnvelopeType* envelope = nullptr;
      const JexXsdHandle* answer = JexPortalSessionAnswer_(
          &response, session->allocator, JexPortalSoapBodyTypeGetLogInTypeResponseConst, &envelope);
      const JexPortalGeneralProtocolLogInType* value =
          answer != nullptr ? JexPortalGeneralProtocolLogInTypeResponseGetLogInType(answer)
                            : nullptr;
      // Covers an answer that does not parse, one without the expected element and one without a
      // value. The value is read before the envelope holding it is deleted.
      if (value == nullptr) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "ParseLogInTypeResponse_() returned error!");
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      } else {
        *type = (int32_t)JexPortalGeneralProtocolLogInTypeGet(value);
      }
      JexPortalSoapEnvelopeDelete(envelope);
    } else {
      if (response.status == 401)
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                      "GetLogInType returned http status code %d JEX_HTTP_STATUS_NOTAUTHORIZED !",
                      (int)response.status);
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetLogInType failed, result code %u",
                    response.status);
      result = response.status == 401   ? JEX_PORTALRESULT_IncorrectUserNamePassword
               : response.status == 503 ? JEX_PORTALRESULT_ServiceUnavailable
                                        : JEX_PORTALRESULT_ParseFailureForResponse;
    }
  } else if (result != JEX_PORTALRESULT_WebProxyAuthenticationRequired) {
    // A time-out or another transport failure arrives here and keeps its own code. A web proxy
    // that wants authentication is left out of the error log, and the caller learns of it from the
    // result.
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetLogInType failed, code : %s",
                  JexPortalSessionResultCodeGetName(result));
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}
