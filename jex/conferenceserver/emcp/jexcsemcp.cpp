/*
 * Builds the XML text of notifications, responses and errors that go out to a conference server,
 * and takes received messages apart into commands and acknowledgements. A builder makes an element
 * and wraps it in a choice; JexCsEmcpNotificationConstruct or JexCsEmcpResponseConstruct adds the
 * container and content, and Envelope adds version, sender and id and encodes the result into the
 * caller's string. On the receiving side JexCsEmcpMessageConstruct parses the document and records
 * its type and kind, which the getters check before they hand out pointers into that document.
 * Those pointers last until JexCsEmcpMessageDestruct. The version and log category come from the
 * counted module start, so JexCsEmcpInitialize has to succeed before messages are built or
 * versions compared.
 */
#include "jex/conferenceserver/emcp/jexcsemcp.h"

#include <stdlib.h>
#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

// Goes out as the version of each message that Envelope builds, and its first two numbers decide
// which peers JexCsEmcpVersionIsCompatible accepts. Changing 1.6 to 1.7 here therefore turns away
// 1.6 peers, while a change of the last number does not.
const char kLocalVersion[] = "1.6.2";

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
// Counts the users of the whole init table, whereas g_starts counts the starts of this module's
// own entry in it.
int32_t g_counter = 0;
int32_t g_starts = 0;
// Exists between the first ModuleStart_ and the matching last ModuleStop_. Envelope reads it for
// each outgoing message, so no builder may run outside that span.
JexString g_version;
// The numeric parts of the local version; the compatibility check reads entries 0 (major) and 1
// (minor).
unsigned g_numbers[4];
int32_t g_mode = 0;

// The level is pasted onto JEX_LOGLEVEL_, so DEBUG becomes JEX_LOGLEVEL_DEBUG. It logs under the
// enclosing function's name; helpers shared by several builders call JexLogPrintf directly and
// pass the builder's prefix instead, so that the log names the message and not the helper.
#define EMCP_LOG(level, ...) \
  JexLogPrintf(JEX_LOGLEVEL_##level, g_category, __FILE__, __LINE__, __func__, __VA_ARGS__)

bool ModuleStart_(void) {
  // The test sees the count from before the increment: the first start reads 0 and does the work,
  // while a second one reads 1 and returns at once. Building g_version again over a live string
  // would lose the first one.
  if (g_starts++ > 0) return true;
  g_category = JexLogRegisterCategory("JexCsEmcp", "Conference Server EMCP");
  if (!JexCsConfDataConstructVersion(&g_version, kLocalVersion, g_numbers)) {
    // Undoes the increment, so that ModuleStop_ does not destruct a version that was never built
    // and a later start tries again instead of reporting success.
    g_starts = 0;
    return false;
  }
  g_mode = 0;
  return true;
}

void ModuleStop_(void) {
  // A stop without a start does nothing; without this test the count would go below zero and
  // g_version would be destructed unbuilt.
  if (g_starts == 0) return;
  // With two starts the first stop brings the count to 1 and returns, and the second brings it to
  // 0 and releases the version.
  if (--g_starts > 0) return;
  JexStringDestruct(&g_version);
}

// The connection and contact managers the EMCP client stands on start with
// that client; these messages need only the transport and XML layers.
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&ModuleStart_, &ModuleStop_, "JexCsEmcp"},
};

// Parser objects, strings and parsed documents here are all made with this one allocator.
JexAllocator* Allocator() { return JexMemoryGetAllocator(); }

// Lets the debug lines print optional parameters, since a null string must not reach a %s format.
const char* Text(const JexString* s) { return s == nullptr ? "NULL" : JexStringGetCStr(s); }
// Null and empty count alike as not given, so an optional member is left out of the message rather
// than sent empty.
bool Given(const JexString* s) { return s != nullptr && !JexStringIsEmpty(s); }

// Handles of one builder, released when it returns.
struct Handles {
  // Starts zeroed because the destructor visits all four slots, also those a builder never reached
  // after an early failure or does not use. A builder that needs more than four handles has to
  // enlarge the array.
  JexSharedPtr h[4] = {};
  ~Handles() {
    for (JexSharedPtr& p : h) JexSharedPtrDestruct(&p);
  }
};

// Logs "<prefix> failed - <step> failed." and gives null.
JexString* Failed(const char* prefix, const char* step) {
  // The prefix doubles as the function name of the log record. Returning null typed as JexString*
  // lets a builder log and leave in one return statement. An outer builder passes on the null of
  // an inner one without logging again, so such a failure leaves one line, under the inner prefix.
  JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, prefix, "%s failed - %s failed.", prefix, step);
  return nullptr;
}
// Called before anything is built, so the caller's output string is still untouched at this point.
JexString* Missing(const char* prefix) {
  JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, prefix, "%s failed - required parameters missing.",
               prefix);
  return nullptr;
}

// Steps 3 to 6 of every message: the envelope around a content, encoded.
JexString* Envelope(const char* prefix, const char* constructName, JexString* out, uint32_t idNum,
                    const JexString* senderId, JexSharedPtr* content) {
  // Zeroed so that the destruct below is also valid when the construct step itself fails. The
  // content handle stays the caller's: its Handles object releases it after this function has
  // returned, so it lives through the encoding.
  JexSharedPtr message = {};
  if (JexCsEmcpParserMessageConstructWithString_(&message, &g_version, senderId, idNum, Allocator()) == nullptr ||
      JexCsEmcpParserMessageSetChoice(&message, content) == nullptr) {
    JexSharedPtrDestruct(&message);
    return Failed(prefix, constructName);
  }
  // The output string is constructed only once the message is complete. Together with the destruct
  // after a failed encoding this gives the rule for all builders: on null there is nothing in out
  // to destruct, and on success the caller owns a constructed string.
  if (JexStringConstructDefault(out, Allocator()) == nullptr) {
    JexSharedPtrDestruct(&message);
    return Failed(prefix, "StringConstructDefault");
  }
  // The result is kept in a variable so that the message handle can be released once, on the way
  // to both outcomes.
  bool written = JexCsEmcpParserEmcpMessageElementEncode(&message, 0, out);
  JexSharedPtrDestruct(&message);
  if (!written) {
    JexStringDestruct(out);
    return Failed(prefix, "JexCsEmcpParserEmcpMessageElementEncode");
  }
  return out;
}

// The base64 text of a byte string.
bool Base64(const JexDataBuffer* bytes, JexString* text) {
  // On true the caller owns text and must destruct it; on false text has already been cleaned up
  // or was never constructed, so the caller must leave it alone.
  if (JexStringConstructDefault(text, Allocator()) == nullptr) return false;
  // Null or zero-length input skips the encoder and succeeds with an empty string. Whether empty
  // data is acceptable is for the caller to decide: the application event sends it, the
  // application response leaves the member out.
  if (bytes != nullptr && bytes->length > 0 && !JexBase64EncodeToString(bytes->data, bytes->length, text, false)) {
    JexStringDestruct(text);
    return false;
  }
  return true;
}

// An EndpointStatusType from the shared parameters into h; the failing
// step's name, or null.
const char* EndpointStatus(JexSharedPtr* h, const JexString* conferenceId, const JexString* routerId, bool ringing,
                           int32_t lastRing, bool alerting, int32_t lastAlert) {
  // The two flags are part of the constructor and so are given for each status, while the ids and
  // times below are set only when they hold something. After a failing step h may hold a
  // half-filled element, which the caller's Handles object releases.
  if (JexCsEmcpParserEndpointStatusTypeConstructWithString_(h, ringing, alerting, Allocator()) == nullptr) {
    return "JexCsEmcpParserEndpointStatusTypeConstruct";
  }
  // Here and below the pointer is tested before the setter runs, so a missing value skips the step
  // and is not taken for a failure.
  if (Given(conferenceId) && JexCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_(h, conferenceId) == nullptr) {
    return "JexCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_";
  }
  if (Given(routerId) && JexCsEmcpParserEndpointStatusTypeSetRouterIdWithString_(h, routerId) == nullptr) {
    return "JexCsEmcpParserEndpointStatusTypeSetRouterIdWithString_";
  }
  // Zero stands for no value and is left out: lastRing 0 with lastAlert 7 yields a status that has
  // only the second of the two set.
  if (lastRing != 0 && JexCsEmcpParserEndpointStatusTypeSetLastRing(h, (uint32_t)lastRing) == nullptr) {
    return "JexCsEmcpParserEndpointStatusTypeSetLastRing";
  }
  if (lastAlert != 0 && JexCsEmcpParserEndpointStatusTypeSetLastAlert(h, (uint32_t)lastAlert) == nullptr) {
    return "JexCsEmcpParserEndpointStatusTypeSetLastAlert";
  }
  return nullptr;
}

// The common shapes of the generated constructors: one makes an element in an empty handle, the
// other wraps a finished element in a notification or response choice. They let one function build
// many kinds of message from a few pointers.
typedef JexSharedPtr* (*ElementConstruct)(JexSharedPtr*, JexAllocator*);
typedef JexSharedPtr* (*ChoiceConstruct)(JexSharedPtr*, const JexSharedPtr*, JexAllocator*);

// A notification of an element without members.
JexString* EmptyNotification(const char* prefix, const char* what, ElementConstruct construct,
                             const char* constructName, ChoiceConstruct choice, const char* choiceName, JexString* out,
                             uint32_t idNum, const JexString* senderId) {
  // senderId is tested before the log line because that line reads its text without going through
  // Text.
  if (out == nullptr || senderId == nullptr) return Missing(prefix);
  JexLogPrintf(JEX_LOGLEVEL_DEBUG, g_category, __FILE__, __LINE__, prefix,
               "Constructing %s Notification (idNum:%u, senderId:%s).", what, idNum, JexStringGetCStr(senderId));
  // Slot 0 takes the element and slot 1 the choice around it. Both stay alive until the outer
  // construct call has encoded the message, because the destructor runs after the return value has
  // been computed.
  Handles h;
  if (construct(&h.h[0], Allocator()) == nullptr) return Failed(prefix, constructName);
  if (choice(&h.h[1], &h.h[0], Allocator()) == nullptr) return Failed(prefix, choiceName);
  return JexCsEmcpNotificationConstruct(out, idNum, senderId, &h.h[1]);
}

// What distinguishes one result-code response from another: the names for the log and the three
// parser calls, in the order in which Respond makes them. The strings are literals, so an entry
// owns nothing.
struct ResultResponse {
  const char* prefix;
  const char* what;
  ElementConstruct construct;
  const char* constructName;
  JexSharedPtr* (*setResultCode)(JexSharedPtr*, uint32_t);
  const char* setName;
  ChoiceConstruct choice;
  const char* choiceName;
};

// Pastes Kind into names and functions alike: StopRing gives the prefix
// EmcpStopRingResponseConstruct and the functions JexCsEmcpParserStopRingRespConstruct and
// JexCsEmcpParserResponseConstructStopRing. The lambda turns the setter's own result pointer into
// the handle or null, which gives all kinds one function type; it captures nothing, as the
// conversion to a plain function pointer demands. A new kind works only if the parser's functions
// follow the same naming.
#define JEX_CSEMCP_RESULT_RESPONSE(Kind)                                                                        \
  ResultResponse {                                                                                              \
    "Emcp" #Kind "ResponseConstruct", #Kind, &JexCsEmcpParser##Kind##RespConstruct,                             \
        "JexCsEmcpParser" #Kind "RespConstruct",                                                                \
        [](JexSharedPtr* h, uint32_t v) -> JexSharedPtr* {                                                      \
          return JexCsEmcpParser##Kind##RespSetResultCode(h, v) == nullptr ? nullptr : h;                       \
        },                                                                                                      \
        "JexCsEmcpParser" #Kind "RespSetResultCode", &JexCsEmcpParserResponseConstruct##Kind,                   \
        "JexCsEmcpParserResponseConstruct" #Kind                                                                \
  }

// Follows the same path as EmptyNotification, with the result code as an extra step and the
// response container at the end.
JexString* Respond(const ResultResponse& r, JexString* out, uint32_t idNum, const JexString* senderId,
                   int32_t resultCode) {
  if (out == nullptr || senderId == nullptr) return Missing(r.prefix);
  JexLogPrintf(JEX_LOGLEVEL_DEBUG, g_category, __FILE__, __LINE__, r.prefix,
               "Constructing %s Response (idNum:%u, senderId:%s, resultCode:%d).", r.what, idNum,
               JexStringGetCStr(senderId), resultCode);
  Handles h;
  if (r.construct(&h.h[0], Allocator()) == nullptr) return Failed(r.prefix, r.constructName);
  // A code of 0 is not written, so the element then goes out without a result code; any other
  // value, 5 for instance, is set before the choice is made around the element.
  if (resultCode != 0 && r.setResultCode(&h.h[0], (uint32_t)resultCode) == nullptr) return Failed(r.prefix, r.setName);
  if (r.choice(&h.h[1], &h.h[0], Allocator()) == nullptr) return Failed(r.prefix, r.choiceName);
  return JexCsEmcpResponseConstruct(out, idNum, senderId, &h.h[1]);
}

}  // namespace

// Runs the table from the top, so the layers below are up before ModuleStart_ registers its
// category and builds the version. The shared counter lets several users initialize the module
// independently, each pairing its call with one JexCsEmcpUninitialize.
bool JexCsEmcpInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

void JexCsEmcpUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
  g_category = JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexCsEmcpGetLogCategory(void) { return g_category; }
// Hands out the module's own string: callers must not destruct it or keep it past the last
// uninitialize.
const JexString* JexCsEmcpGetVersion(void) { return &g_version; }
int32_t JexCsEmcpGetMode(void) { return g_mode; }

// Compares major and minor with the local version and ignores what follows. With 1.6.2 here,
// "1.6.9" and "1.6" are accepted and "1.7.2" is refused. A missing minor counts as 0, so "1" is
// read as 1.0 and refused.
bool JexCsEmcpVersionIsCompatible(const JexString* version) {
  if (version == nullptr) return false;
  const char* text = JexStringGetCStr(version);
  JexSizeT length = JexStringGetLength(version);
  const char* dot = static_cast<const char*>(memchr(text, '.', length));
  // The length of the major part. For "1.6.9" the first dot is at index 1, so p1 is 1; without a
  // dot the whole text is the major. An empty text or one that starts with a dot gives 0 and is
  // refused, as strtoul would otherwise read it as version 0.
  JexSizeT p1 = dot == nullptr ? length : (JexSizeT)(dot - text);
  if (p1 == 0) return false;
  // Needs no copy of the part, because strtoul stops at the first character that is not a digit,
  // here the dot or the end of the string.
  unsigned long major = strtoul(text, nullptr, 10);
  unsigned long minor = 0;
  if (dot != nullptr) {
    // Searches only what is left after the first dot: in "1.6.9" that is 5 - 1 - 1 = 3 characters,
    // and the second dot is found at index 3.
    const char* next = static_cast<const char*>(memchr(dot + 1, '.', length - p1 - 1));
    JexSizeT p2 = next == nullptr ? length : (JexSizeT)(next - text);
    // True when at least one character lies between the dots: "1.6.9" has p2 = 3 against p1 + 1 =
    // 2 and yields minor 6. "1." has p2 = 2 and keeps minor 0.
    if (p2 > p1 + 1) minor = strtoul(dot + 1, nullptr, 10);
  }
  return major == g_numbers[0] && minor == g_numbers[1];
}

// This and the next four functions forward unchanged to the parser's setters. Their addresses fill
// the table of optional members in JexCsEmcpJoinNotificationConstruct, so they have to keep the
// same signature.
JexString* JexCsEmcpParserJoinNotSetLocalAddressWithString_(JexCsEmcpParserJoinNot* h, const JexString* value) {
  return JexCsEmcpParserJoinNotSetLocalAddress(h, value);
}
JexString* JexCsEmcpParserJoinNotSetSessionIdWithString_(JexCsEmcpParserJoinNot* h, const JexString* value) {
  return JexCsEmcpParserJoinNotSetSessionId(h, value);
}
JexString* JexCsEmcpParserJoinNotSetEndpointNameWithString_(JexCsEmcpParserJoinNot* h, const JexString* value) {
  return JexCsEmcpParserJoinNotSetEndpointName(h, value);
}
JexString* JexCsEmcpParserJoinNotSetLocationTagWithString_(JexCsEmcpParserJoinNot* h, const JexString* value) {
  return JexCsEmcpParserJoinNotSetLocationTag(h, value);
}
JexString* JexCsEmcpParserJoinNotSetExternalAddressWithString_(JexCsEmcpParserJoinNot* h, const JexString* value) {
  return JexCsEmcpParserJoinNotSetExternalAddress(h, value);
}
// This and the next function forward unchanged as well; EndpointStatus calls them for both the
// changed notification and the status response.
JexString* JexCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_(JexCsEmcpParserEndpointStatusType* h,
                                                                     const JexString* value) {
  return JexCsEmcpParserEndpointStatusTypeSetConferenceId(h, value);
}
JexString* JexCsEmcpParserEndpointStatusTypeSetRouterIdWithString_(JexCsEmcpParserEndpointStatusType* h,
                                                                 const JexString* value) {
  return JexCsEmcpParserEndpointStatusTypeSetRouterId(h, value);
}

// Requires out, senderId and sysVersion. The other strings may be null or empty and are then left
// out, and a heartbeatTimeout of 0 is left out too.
JexString* JexCsEmcpJoinNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                              const JexString* sysVersion, const JexString* localAddress,
                                              const JexString* sessionId, const JexString* endpointName,
                                              const JexString* locationTag, const JexString* externalAddress,
                                              uint32_t heartbeatTimeout) {
  const char* prefix = "EmcpJoinNotificationConstruct";
  if (out == nullptr || senderId == nullptr || sysVersion == nullptr) return Missing(prefix);
  // Raises short time-outs to the minimum of 20: 5 becomes 20, while 0 stays 0 and 20 or more is
  // unchanged. It comes before the log line, so the log shows the value that is sent.
  if (heartbeatTimeout >= 1 && heartbeatTimeout <= 19) heartbeatTimeout = 20;
  EMCP_LOG(DEBUG,
           "Constructing Join Notification (idNum:%u, senderId:%s, sysVersion:%s, localAddress:%s, sessionId:%s, "
           "endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
           idNum, Text(senderId), Text(sysVersion), Text(localAddress), Text(sessionId), Text(endpointName),
           Text(locationTag), Text(externalAddress), heartbeatTimeout);
  Handles h;
  JexSharedPtr* join = &h.h[0];
  if (JexCsEmcpParserJoinNotConstructWithString_(join, sysVersion, Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserJoinNotConstructWithString_");
  }
  // Pairs each optional string with its setter and the name to log if that setter fails. A further
  // optional string needs one more row here and a forward with the same signature.
  const struct {
    const JexString* value;
    JexString* (*set)(JexSharedPtr*, const JexString*);
    const char* name;
  } optional[] = {
      {localAddress, &JexCsEmcpParserJoinNotSetLocalAddressWithString_, "JexCsEmcpParserJoinNotSetLocalAddressWithString_"},
      {sessionId, &JexCsEmcpParserJoinNotSetSessionIdWithString_, "JexCsEmcpParserJoinNotSetSessionIdWithString_"},
      {endpointName, &JexCsEmcpParserJoinNotSetEndpointNameWithString_, "JexCsEmcpParserJoinNotSetEndpointNameWithString_"},
      {locationTag, &JexCsEmcpParserJoinNotSetLocationTagWithString_, "JexCsEmcpParserJoinNotSetLocationTagWithString_"},
      {externalAddress, &JexCsEmcpParserJoinNotSetExternalAddressWithString_,
       "JexCsEmcpParserJoinNotSetExternalAddressWithString_"},
  };
  // Stops at the first setter that fails. The half-filled element is released by h, and out has
  // not been constructed yet.
  for (const auto& o : optional) {
    if (Given(o.value) && o.set(join, o.value) == nullptr) return Failed(prefix, o.name);
  }
  if (heartbeatTimeout != 0 && JexCsEmcpParserJoinNotSetHeartbeatTimeout(join, heartbeatTimeout) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserJoinNotSetHeartbeatTimeout");
  }
  if (JexCsEmcpParserNotificationConstructJoin(&h.h[1], join, Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserNotificationConstructJoin");
  }
  return JexCsEmcpNotificationConstruct(out, idNum, senderId, &h.h[1]);
}

// Has no members of its own; the message carries just the sender and id that the envelope adds.
// The heartbeat and connection check below work in the same way.
JexString* JexCsEmcpExitNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId) {
  return EmptyNotification("EmcpExitNotificationConstruct", "Exit", &JexCsEmcpParserExitNotConstruct,
                           "JexCsEmcpParserExitNotConstruct", &JexCsEmcpParserNotificationConstructExit,
                           "JexCsEmcpParserNotificationConstructExit", out, idNum, senderId);
}

JexString* JexCsEmcpHeartbeatNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId) {
  return EmptyNotification("EmcpHeartbeatNotificationConstruct", "Heartbeat", &JexCsEmcpParserHeartbeatNotConstruct,
                           "JexCsEmcpParserHeartbeatNotConstruct", &JexCsEmcpParserNotificationConstructHeartbeat,
                           "JexCsEmcpParserNotificationConstructHeartbeat", out, idNum, senderId);
}

JexString* JexCsEmcpConnCheckNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId) {
  return EmptyNotification("EmcpConnCheckNotificationConstruct", "ConnCheck", &JexCsEmcpParserConnCheckNotConstruct,
                           "JexCsEmcpParserConnCheckNotConstruct", &JexCsEmcpParserNotificationConstructConnCheck,
                           "JexCsEmcpParserNotificationConstructConnCheck", out, idNum, senderId);
}

// Needs one layer more than the other notifications: the status goes into slot 0, the changed
// element around it into slot 1 and the choice into slot 2, which is the one passed on.
JexString* JexCsEmcpEndpointChangedNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                         const JexString* conferenceId, const JexString* routerId,
                                                         bool ringing, int32_t lastRing, bool alerting,
                                                         int32_t lastAlert) {
  const char* prefix = "EmcpEndpointChangedNotificationConstruct";
  if (out == nullptr || senderId == nullptr) return Missing(prefix);
  EMCP_LOG(DEBUG,
           "Constructing EndpointChanged Notification (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, "
           "ringing:%d, lastRing:%d, alerting:%d, lastAlert:%d).",
           idNum, Text(senderId), Text(conferenceId), Text(routerId), ringing ? 1 : 0, lastRing, alerting ? 1 : 0,
           lastAlert);
  Handles h;
  // A non-null result is the name of the step that failed, so entering this branch means failure,
  // not success.
  if (const char* step = EndpointStatus(&h.h[0], conferenceId, routerId, ringing, lastRing, alerting, lastAlert)) {
    return Failed(prefix, step);
  }
  if (JexCsEmcpParserEndpointChangedNotConstructWithString_(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserEndpointChangedNotConstruct");
  }
  if (JexCsEmcpParserNotificationConstructEndpointChanged(&h.h[2], &h.h[1], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserNotificationConstructEndpointChanged");
  }
  return JexCsEmcpNotificationConstruct(out, idNum, senderId, &h.h[2]);
}

// Carries the event as base64 text, so its bytes may hold anything, including zeros and markup
// characters. A null buffer is refused, but one of length 0 is sent as an empty text.
JexString* JexCsEmcpAppEventNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                  const JexDataBuffer* appEventMsg) {
  const char* prefix = "EmcpAppEventNotificationConstruct";
  if (out == nullptr || senderId == nullptr || appEventMsg == nullptr) return Missing(prefix);
  EMCP_LOG(DEBUG, "Constructing AppEvent Notification (idNum:%u, senderId:%s).", idNum, Text(senderId));
  JexString text;
  // An encoding failure is logged under the name of the element constructor, so that log line
  // covers both steps. No destruct is needed here, as Base64 leaves nothing behind when it fails.
  if (!Base64(appEventMsg, &text)) return Failed(prefix, "JexCsEmcpParserAppEventNotConstruct");
  Handles h;
  bool made = JexCsEmcpParserAppEventNotConstructWithString_(&h.h[0], &text, Allocator()) != nullptr;
  // Comes before the test so that the text is released whether or not the element was made.
  JexStringDestruct(&text);
  if (!made) return Failed(prefix, "JexCsEmcpParserAppEventNotConstruct");
  if (JexCsEmcpParserNotificationConstructAppEvent(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserNotificationConstructAppEvent");
  }
  return JexCsEmcpNotificationConstruct(out, idNum, senderId, &h.h[1]);
}

// The outcome is an argument of the element's constructor, so a refusal is stated explicitly with
// false; this differs from the result codes below, where 0 is left out.
JexString* JexCsEmcpConnectResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                             bool connectOk) {
  const char* prefix = "EmcpConnectResponseConstruct";
  if (out == nullptr || senderId == nullptr) return Missing(prefix);
  EMCP_LOG(DEBUG, "Constructing Connect Response (idNum:%u, senderId:%s, connectOk:%s).", idNum, Text(senderId),
           connectOk ? "TRUE" : "FALSE");
  Handles h;
  if (JexCsEmcpParserConnectRespConstructWithString_(&h.h[0], connectOk, Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserConnectRespConstruct");
  }
  if (JexCsEmcpParserResponseConstructConnect(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserResponseConstructConnect");
  }
  return JexCsEmcpResponseConstruct(out, idNum, senderId, &h.h[1]);
}

// This and the seven functions after it differ only in the kind they name; checks, logging and
// building are in Respond. The table entry is static because it is the same for each call.
JexString* JexCsEmcpStartUpdatesResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                  int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(StartUpdates);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpJoinConfResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                              int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(JoinConf);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpLeaveConfResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                               int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(LeaveConf);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpStartRingResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                               int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(StartRing);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpStopRingResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                              int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(StopRing);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpStartAlertResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(StartAlert);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpStopAlertResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                               int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(StopAlert);
  return Respond(r, out, idNum, senderId, resultCode);
}
JexString* JexCsEmcpResetResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                           int32_t resultCode) {
  static const ResultResponse r = JEX_CSEMCP_RESULT_RESPONSE(Reset);
  return Respond(r, out, idNum, senderId, resultCode);
}

// Takes the same status values as JexCsEmcpEndpointChangedNotificationConstruct and builds them
// with the same helper, but wraps them in a response. A change to the status members in
// EndpointStatus therefore alters both messages.
JexString* JexCsEmcpEndpointStatusResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                    const JexString* conferenceId, const JexString* routerId,
                                                    bool ringing, int32_t lastRing, bool alerting, int32_t lastAlert) {
  const char* prefix = "EmcpEndpointStatusResponseConstruct";
  if (out == nullptr || senderId == nullptr) return Missing(prefix);
  EMCP_LOG(DEBUG,
           "Constructing EndpointStatus Response (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, ringing:%d, "
           "lastRing:%d, alerting:%d, lastAlert:%d).",
           idNum, Text(senderId), Text(conferenceId), Text(routerId), ringing ? 1 : 0, lastRing, alerting ? 1 : 0,
           lastAlert);
  Handles h;
  if (const char* step = EndpointStatus(&h.h[0], conferenceId, routerId, ringing, lastRing, alerting, lastAlert)) {
    return Failed(prefix, step);
  }
  if (JexCsEmcpParserEndpointStatusRespConstructWithString_(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserEndpointStatusRespConstruct");
  }
  if (JexCsEmcpParserResponseConstructEndpointStatus(&h.h[2], &h.h[1], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserResponseConstructEndpointStatus");
  }
  return JexCsEmcpResponseConstruct(out, idNum, senderId, &h.h[2]);
}

// Both the code and the data are optional in the message: a resultCode of 0 and a null or empty
// resultData are left out. The debug line says Yes for any buffer that is not null, also an empty
// one.
JexString* JexCsEmcpAppMsgResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                            int32_t resultCode, const JexDataBuffer* resultData) {
  const char* prefix = "EmcpAppMsgResponseConstruct";
  if (out == nullptr || senderId == nullptr) return Missing(prefix);
  EMCP_LOG(DEBUG, "Constructing AppMsg Response (idNum:%u, senderId:%s, resultCode:%d, msg:%s).", idNum,
           Text(senderId), resultCode, resultData != nullptr ? "Yes" : "No");
  Handles h;
  if (JexCsEmcpParserAppMsgRespConstruct(&h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserAppMsgRespConstruct");
  }
  if (resultCode != 0 && JexCsEmcpParserAppMsgRespSetResultCode(&h.h[0], (uint32_t)resultCode) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserAppMsgRespSetResultCode");
  }
  if (resultData != nullptr && resultData->length > 0) {
    JexString text;
    bool set = Base64(resultData, &text);
    // The text exists only if the encoding succeeded, so it is destructed inside this branch.
    // Reusing the flag sends a failed encoding and a failed setter to the same error return.
    if (set) {
      set = JexCsEmcpParserAppMsgRespSetResultData(&h.h[0], &text) != nullptr;
      JexStringDestruct(&text);
    }
    if (!set) return Failed(prefix, "JexCsEmcpParserAppMsgRespSetResultData");
  }
  if (JexCsEmcpParserResponseConstructAppMsg(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserResponseConstructAppMsg");
  }
  return JexCsEmcpResponseConstruct(out, idNum, senderId, &h.h[1]);
}

// An error has no element, choice or container: the value goes straight into the content, so this
// builder skips the notification and response paths and calls Envelope itself.
JexString* JexCsEmcpErrorConstruct(JexString* out, uint32_t idNum, const JexString* senderId, int32_t errVal) {
  const char* prefix = "EmcpErrorConstruct";
  if (out == nullptr || senderId == nullptr) return Missing(prefix);
  EMCP_LOG(DEBUG, "Constructing Error Message (idNum:%u, senderId:%s, errVal:%d).", idNum, Text(senderId), errVal);
  Handles h;
  if (JexCsEmcpParserContentConstructMessageError(&h.h[0], errVal, Allocator()) == nullptr) {
    return Failed(prefix, "EmcpParserContentConstructMessageError");
  }
  return Envelope(prefix, "EmcpParserMessageConstructWithString_", out, idNum, senderId, &h.h[0]);
}

// The last stage for all notifications: puts the choice into the Notifications container, makes
// that the message's content and has Envelope encode it. The typed builders have checked out and
// senderId before they come here, and a direct caller has to do the same.
JexString* JexCsEmcpNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                          const JexCsEmcpParserNotification* notification) {
  const char* prefix = "EmcpNotificationConstruct";
  Handles h;
  if (JexCsEmcpParserNotificationsConstruct(&h.h[0], Allocator()) == nullptr ||
      JexCsEmcpParserNotificationsSetChoice(&h.h[0], notification) == nullptr) {
    return Failed(prefix, "EmcpParserNotificationsConstruct");
  }
  if (JexCsEmcpParserContentConstructNotification(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "EmcpParserContentConstructNotification");
  }
  return Envelope(prefix, "EmcpParserMessageConstructWithString_", out, idNum, senderId, &h.h[1]);
}

// The counterpart for responses, with the same order of container, content and envelope and the
// same demands on its caller.
JexString* JexCsEmcpResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                      const JexCsEmcpParserResponse* response) {
  const char* prefix = "EmcpResponseConstruct";
  Handles h;
  if (JexCsEmcpParserResponsesConstruct(&h.h[0], Allocator()) == nullptr ||
      JexCsEmcpParserResponsesSetChoice(&h.h[0], response) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserResponsesConstruct");
  }
  if (JexCsEmcpParserContentConstructResponse(&h.h[1], &h.h[0], Allocator()) == nullptr) {
    return Failed(prefix, "JexCsEmcpParserContentConstructResponse");
  }
  return Envelope(prefix, "JexCsEmcpParserMessageConstructWithString_", out, idNum, senderId, &h.h[1]);
}

// ---------------------------------------------------------------------------
// Received messages.

namespace {

// The content behind an element handle (its content handle first), or null.
template <typename Content>
const Content* ContentOf(const JexSharedPtr* h) {
  // Takes two steps: the handle leads to the element, whose first member is again a handle, and
  // that one leads to the content. A null handle or a missing element ends the walk with null, so
  // callers need a single test. The Content type is not checked at run time, so the caller must
  // name the one that fits.
  if (h == nullptr) return nullptr;
  const JexSharedPtr* element = static_cast<const JexSharedPtr*>(JexSharedPtrGet(h));
  return element == nullptr ? nullptr : static_cast<const Content*>(JexSharedPtrGet(element));
}

// Every container content (Commands, Responses, Notifications,
// Acknowledgements) begins with its choice handle, and every choice record
// with its kind.
struct ContainerHead {
  // Lets JexCsEmcpMessageConstruct reach the choice without knowing which of the four containers
  // it has. The asserts below stop the build if the choice moves away from the start of one of
  // them.
  JexSharedPtr choice;
};
static_assert(offsetof(JexCsEmcpParserCommandsContent, choice) == 0);
static_assert(offsetof(JexCsEmcpParserAcknowledgementsContent, choice) == 0);
static_assert(offsetof(JexCsEmcpParserNotificationsContent, choice) == 0);
static_assert(offsetof(JexCsEmcpParserResponsesContent, choice) == 0);

void Release(JexCsEmcpMessage* m) {
  // Frees the whole parsed document, and with it the strings and elements that the message's other
  // pointers refer to. The null document then marks the message as empty: Expect, the base-info
  // getter and the destructor all test it, so a second destruct does nothing.
  JexCsEmcpParserMessageDelete(m->document);
  m->document = nullptr;
}

// The element's own choice when the message is (type, kind); logs the
// wrong-type text otherwise.
const JexSharedPtr* Expect(const JexCsEmcpMessage* m, int32_t type, int32_t kind, const char* name) {
  // Null comes first so that the later tests can read the message. Getters set m to null when one
  // of their output pointers is missing, and so end here as well, with false for their caller and
  // nothing written.
  if (m == nullptr || m->document == nullptr || m->messageType != type || m->contentKind != kind) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name, "%s failed - wrong message type.", name);
    return nullptr;
  }
  return m->element;
}

// The body of the element the choice getter finds, or null (logged) when the
// choice holds another kind. *present tells whether the element has a body.
template <typename Content>
bool Body(const JexSharedPtr* choice, const JexSharedPtr* (*get)(const JexSharedPtr*), const char* name,
          const char* getName, const Content** body) {
  // The result tells only whether the choice holds the wanted kind. An element without content
  // still gives true, with a null body, and each getter decides what that means: commands with
  // members refuse it, some acknowledgements take it as defaults.
  const JexSharedPtr* element = get(choice);
  if (element == nullptr) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name, "%s failed - %s failed.", name, getName);
    return false;
  }
  *body = ContentOf<Content>(element);
  return true;
}

// Used by getters whose element was found but has no content to read. It returns false so that
// they can log and leave in one statement.
bool MissingParameters(const char* name) {
  JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, name, "%s failed - required parameters missing.",
               name);
  return false;
}

}  // namespace

// Parses the text and fills m with pointers into the parsed document, so m needs
// JexCsEmcpMessageDestruct after success and nothing after a failure. Only the envelope and the
// kind are read here; the members wait for the getter of that kind.
JexCsEmcpMessage* JexCsEmcpMessageConstruct(JexCsEmcpMessage* m, const char* data, JexSizeT length) {
  if (m == nullptr || data == nullptr) {
    EMCP_LOG(ERROR, "EmcpMessageConstruct failed - required parameters missing.");
    return nullptr;
  }
  // Clears the document pointer ahead of the remaining exits, and leaves element null for an error
  // message, which has no element.
  memset(m, 0, sizeof(*m));
  m->document = JexCsEmcpParserMessageCreateFromXml(data, length, Allocator());
  if (m->document == nullptr) {
    EMCP_LOG(ERROR, "EmcpMessageConstruct failed - JexCsEmcpParserMessageCreateFromXml failed.");
    return nullptr;
  }
  const JexCsEmcpParserMessageContent* content = ContentOf<JexCsEmcpParserMessageContent>(m->document);
  const JexCsEmcpParserContentRecord* choice =
      content == nullptr ? nullptr : static_cast<const JexCsEmcpParserContentRecord*>(JexSharedPtrGet(&content->choice));
  // Covers both a document without message content and a message whose content holds no choice;
  // the version and sender below are read only after this test.
  if (content == nullptr || choice == nullptr) {
    EMCP_LOG(ERROR, "EmcpMessageConstruct failed - base information missing from message.");
    Release(m);
    return nullptr;
  }
  // These point into the document and are not copies. They become invalid as soon as Release frees
  // it.
  m->content = &content->choice;
  m->version = &content->Version;
  m->senderId = &content->SenderId;
  m->messageId = &content->MessageId;
  m->messageType = (int32_t)choice->kind;
  EMCP_LOG(DEBUG, "Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, messageType:%d).",
           (void*)m, JexStringGetCStr(m->version), JexStringGetCStr(m->senderId), (unsigned long)*m->messageId,
           m->messageType);
  // The types from Command to Acknowledgement are handled together because each has a container
  // with a choice inside. This relies on the enumeration keeping them next to each other, with
  // MessageError outside the range.
  if (m->messageType >= JEXCSEMCP_MessageType_Command && m->messageType <= JEXCSEMCP_MessageType_Acknowledgement) {
    const ContainerHead* container = ContentOf<ContainerHead>(&choice->Command);  // the union's one handle
    const JexSharedPtr* element = container == nullptr ? nullptr : &container->choice;
    // Reads the kind as the first 32-bit value of the choice record, which works for all four
    // record types as long as the kind stays their first member.
    const uint32_t* kind = element == nullptr ? nullptr : static_cast<const uint32_t*>(JexSharedPtrGet(element));
    // A container whose choice is missing falls through to the error exit at the end, which
    // releases the document.
    if (kind != nullptr) {
      m->element = element;
      m->contentKind = (int32_t)*kind;
      return m;
    }
  } else if (m->messageType == JEXCSEMCP_MessageType_MessageError) {
    // For an error message the kind is the error value, converted from its text in the document.
    // It starts at 0 so that contentKind is defined even if the conversion stores nothing.
    JexCsEmcpParserMessageErrorType value = 0;
    JexCsEmcpParserMessageErrorTypeFromString(&value, &choice->MessageError);
    m->contentKind = (int32_t)value;
    return m;
  }
  EMCP_LOG(ERROR, "EmcpMessageConstruct failed - could not get message contents.");
  Release(m);
  return nullptr;
}

void JexCsEmcpMessageDestruct(JexCsEmcpMessage* m) {
  if (m == nullptr || m->document == nullptr) return;
  EMCP_LOG(DEBUG, "Destructing Message %p.", (void*)m);
  Release(m);
}

// Works for messages of all types, errors included. The two strings belong to the message and last
// as long as it does, while the id and type are copied. Nothing is written when it returns false.
bool JexCsEmcpMessageGetBaseInfo(const JexCsEmcpMessage* m, const JexString** version, const JexString** senderId,
                                 uint32_t* messageId, int32_t* messageType) {
  if (m == nullptr || version == nullptr || senderId == nullptr || messageId == nullptr || messageType == nullptr ||
      m->document == nullptr) {
    return false;
  }
  *version = m->version;
  *senderId = m->senderId;
  *messageId = *m->messageId;
  *messageType = m->messageType;
  return true;
}

// Opens a command getter: it declares name, choice and the body variable in the getter's scope and
// returns false unless m is a command of this kind. It can therefore stand only once in a
// function, after the output pointers are checked. Kind is pasted into the log name, the kind
// constant and the parser's getter, so Reset leads to JexCsEmcpParserCommandGetReset. A Content of
// void suits commands without members. The body may still be null afterwards.
#define EMCP_COMMAND(Kind, Content, body)                                                                        \
  const char* name = "EmcpMessageGetCommand" #Kind;                                                              \
  const JexSharedPtr* choice = Expect(m, JEXCSEMCP_MessageType_Command, JEX_CSEMCPPARSERCOMMANDKIND_##Kind, name); \
  const Content* body = nullptr;                                                                                 \
  if (choice == nullptr) return false;                                                                           \
  if (!Body(choice, &JexCsEmcpParserCommandGet##Kind, name, "JexCsEmcpParserCommandGet" #Kind, &body)) return false;

// Does the same for acknowledgements, with their message type, kind constants and getters.
#define EMCP_ACK(Kind, Content, body)                                                                             \
  const char* name = "EmcpMessageGetAcknowledgement" #Kind;                                                       \
  const JexSharedPtr* choice =                                                                                    \
      Expect(m, JEXCSEMCP_MessageType_Acknowledgement, JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_##Kind, name);         \
  const Content* body = nullptr;                                                                                  \
  if (choice == nullptr) return false;                                                                            \
  if (!Body(choice, &JexCsEmcpParserAcknowledgementGet##Kind, name, "JexCsEmcpParserAcknowledgementGet" #Kind,    \
            &body)) {                                                                                             \
    return false;                                                                                                 \
  }

bool JexCsEmcpMessageGetCommandConnect(const JexCsEmcpMessage* m, const JexString** endpointId) {
  // Turns a missing output pointer into a missing message, so that the macro's own check returns
  // false before anything is stored through it. The other getters with outputs do the same.
  if (endpointId == nullptr) m = nullptr;
  EMCP_COMMAND(Connect, JexCsEmcpParserConnectComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *endpointId = &c->EndpointId;
  return true;
}

// Has nothing to hand out: true simply means that the message is this command, and a missing body
// is accepted. The other getters that take only the message behave alike.
bool JexCsEmcpMessageGetCommandStartUpdates(const JexCsEmcpMessage* m) {
  EMCP_COMMAND(StartUpdates, void, c)
  (void)c;
  return true;
}

// The three optional strings, routerAddress, routerInfo and appInfo, come back as null when the
// presence bits say they were not sent, so callers must test them before use. All strings belong
// to the message.
bool JexCsEmcpMessageGetCommandJoinConf(const JexCsEmcpMessage* m, const JexString** conferenceId,
                                        const JexString** displayName, bool* resume, const JexString** routerId,
                                        const JexString** routerAddress, const JexString** routerInfo,
                                        const JexString** appInfo) {
  if (conferenceId == nullptr || displayName == nullptr || resume == nullptr || routerId == nullptr ||
      routerAddress == nullptr || routerInfo == nullptr || appInfo == nullptr) {
    m = nullptr;
  }
  EMCP_COMMAND(JoinConf, JexCsEmcpParserJoinConfComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *conferenceId = &c->ConferenceId;
  *displayName = &c->DisplayName;
  *resume = c->Resume;
  *routerId = &c->RouterId;
  *routerAddress = (c->presence & JEX_CSEMCPPARSERJOINCONFCOMCONTENT_ROUTERADDRESS) ? &c->RouterAddress : nullptr;
  *routerInfo = (c->presence & JEX_CSEMCPPARSERJOINCONFCOMCONTENT_ROUTERINFO) ? &c->RouterInfo : nullptr;
  *appInfo = (c->presence & JEX_CSEMCPPARSERJOINCONFCOMCONTENT_APPINFO) ? &c->AppInfo : nullptr;
  return true;
}

bool JexCsEmcpMessageGetCommandLeaveConf(const JexCsEmcpMessage* m) {
  EMCP_COMMAND(LeaveConf, void, c)
  (void)c;
  return true;
}

// An absent duration is reported as 0, so the caller cannot tell it from a duration sent as 0. An
// absent ringInfo is null.
bool JexCsEmcpMessageGetCommandStartRing(const JexCsEmcpMessage* m, const JexString** source, uint32_t* duration,
                                         const JexString** ringInfo) {
  if (source == nullptr || duration == nullptr || ringInfo == nullptr) m = nullptr;
  EMCP_COMMAND(StartRing, JexCsEmcpParserStartRingComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *source = &c->Source;
  *duration = (c->presence & JEX_CSEMCPPARSERSTARTRINGCOMCONTENT_DURATION) ? c->Duration : 0;
  *ringInfo = (c->presence & JEX_CSEMCPPARSERSTARTRINGCOMCONTENT_RINGINFO) ? &c->RingInfo : nullptr;
  return true;
}

bool JexCsEmcpMessageGetCommandStopRing(const JexCsEmcpMessage* m) {
  EMCP_COMMAND(StopRing, void, c)
  (void)c;
  return true;
}

// The target points into the message; alertInfo is null when the command came without it.
bool JexCsEmcpMessageGetCommandStartAlert(const JexCsEmcpMessage* m, const JexString** target,
                                          const JexString** alertInfo) {
  if (target == nullptr || alertInfo == nullptr) m = nullptr;
  EMCP_COMMAND(StartAlert, JexCsEmcpParserStartAlertComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *target = &c->Target;
  *alertInfo = (c->presence & JEX_CSEMCPPARSERSTARTALERTCOMCONTENT_ALERTINFO) ? &c->AlertInfo : nullptr;
  return true;
}

// The reason code is copied, so unlike the strings of other commands it stays valid after the
// message is destructed.
bool JexCsEmcpMessageGetCommandStopAlert(const JexCsEmcpMessage* m, uint32_t* reasonCode) {
  if (reasonCode == nullptr) m = nullptr;
  EMCP_COMMAND(StopAlert, JexCsEmcpParserStopAlertComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *reasonCode = c->ReasonCode;
  return true;
}

bool JexCsEmcpMessageGetCommandEndpointStatus(const JexCsEmcpMessage* m) {
  EMCP_COMMAND(EndpointStatus, void, c)
  (void)c;
  return true;
}

// Hands out the text as it stands in the document. No base64 decoding happens here, although the
// event and response builders encode their data that way.
bool JexCsEmcpMessageGetCommandAppMsg(const JexCsEmcpMessage* m, const JexString** appMsg) {
  if (appMsg == nullptr) m = nullptr;
  EMCP_COMMAND(AppMsg, JexCsEmcpParserAppMsgComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *appMsg = &c->AppMsg;
  return true;
}

bool JexCsEmcpMessageGetCommandReset(const JexCsEmcpMessage* m, uint32_t* resetType) {
  if (resetType == nullptr) m = nullptr;
  EMCP_COMMAND(Reset, JexCsEmcpParserResetComContent, c)
  if (c == nullptr) return MissingParameters(name);
  *resetType = c->ResetType;
  return true;
}

// An absent reject code is reported as 0 and an absent participantId as null. The version is the
// one inside the acknowledgement, not the envelope's version that JexCsEmcpMessageGetBaseInfo
// returns.
bool JexCsEmcpMessageGetAcknowledgementJoin(const JexCsEmcpMessage* m, int32_t* rejectCode, const JexString** version,
                                            const JexString** sessionId, const JexString** participantId) {
  if (rejectCode == nullptr || version == nullptr || sessionId == nullptr || participantId == nullptr) m = nullptr;
  EMCP_ACK(Join, JexCsEmcpParserJoinAckContent, c)
  if (c == nullptr) return MissingParameters(name);
  *rejectCode = (c->presence & JEX_CSEMCPPARSERJOINACKCONTENT_REJECTCODE) ? (int32_t)c->RejectCode : 0;
  *version = &c->Version;
  *sessionId = &c->SessionId;
  *participantId = (c->presence & JEX_CSEMCPPARSERJOINACKCONTENT_PARTICIPANTID) ? &c->ParticipantId : nullptr;
  return true;
}

bool JexCsEmcpMessageGetAcknowledgementExit(const JexCsEmcpMessage* m) {
  EMCP_ACK(Exit, void, c)
  (void)c;
  return true;
}

// Accepts an acknowledgement without any content and reports status 0 for it, the same value as
// for content that lacks the status. The null test on the body must stay ahead of the presence
// test.
bool JexCsEmcpMessageGetAcknowledgementHeartbeat(const JexCsEmcpMessage* m, int32_t* heartbeatStatus) {
  if (heartbeatStatus == nullptr) m = nullptr;
  EMCP_ACK(Heartbeat, JexCsEmcpParserHeartbeatAckContent, c)
  *heartbeatStatus = c != nullptr && (c->presence & JEX_CSEMCPPARSERHEARTBEATACKCONTENT_HEARTBEATSTATUS)
                         ? (int32_t)c->HeartbeatStatus
                         : 0;
  return true;
}

// As with the heartbeat, missing content and a missing code both give 0 and still count as
// success, so a peer may acknowledge with an empty element. The application event's getter below
// follows the same rule.
bool JexCsEmcpMessageGetAcknowledgementEndpointChanged(const JexCsEmcpMessage* m, int32_t* resultCode) {
  if (resultCode == nullptr) m = nullptr;
  EMCP_ACK(EndpointChanged, JexCsEmcpParserEndpointChangedAckContent, c)
  *resultCode =
      c != nullptr && (c->presence & JEX_CSEMCPPARSERENDPOINTCHANGEDACKCONTENT_RESULTCODE) ? (int32_t)c->ResultCode : 0;
  return true;
}

bool JexCsEmcpMessageGetAcknowledgementAppEvent(const JexCsEmcpMessage* m, int32_t* resultCode) {
  if (resultCode == nullptr) m = nullptr;
  EMCP_ACK(AppEvent, JexCsEmcpParserAppEventAckContent, c)
  *resultCode =
      c != nullptr && (c->presence & JEX_CSEMCPPARSERAPPEVENTACKCONTENT_RESULTCODE) ? (int32_t)c->ResultCode : 0;
  return true;
}

bool JexCsEmcpMessageGetAcknowledgementConnCheck(const JexCsEmcpMessage* m) {
  EMCP_ACK(ConnCheck, void, c)
  (void)c;
  return true;
}

#undef EMCP_LOG
#undef JEX_CSEMCP_RESULT_RESPONSE
#undef EMCP_COMMAND
#undef EMCP_ACK
