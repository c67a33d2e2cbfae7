#include "jex/networkservice/jexrestservice.h"

#include <stddef.h>
#include <string.h>

#include "jex/networkservice/jexnetworkservice.h"
#include "jex/web/jexjson.h"

namespace {

typedef JexRestServiceLoginWithExtData Login;

struct Field {
  const char* name;
  size_t offset;
};
#define JEX_REST_FIELD(name) \
  { #name, offsetof(Login, name) }

// Every string member of the record, the request ones first.
const Field kStrings[] = {JEX_REST_FIELD(ClientType),
                          JEX_REST_FIELD(EBM),
                          JEX_REST_FIELD(endpointGuid),
                          JEX_REST_FIELD(pak),
                          JEX_REST_FIELD(zmaddress),
                          JEX_REST_FIELD(proxyaddress),
                          JEX_REST_FIELD(loctag),
                          JEX_REST_FIELD(pak2),
                          JEX_REST_FIELD(authToken),
                          JEX_REST_FIELD(jwtToken),
                          JEX_REST_FIELD(refreshToken),
                          JEX_REST_FIELD(endpointExternalIPAddress),
                          JEX_REST_FIELD(username),
                          JEX_REST_FIELD(zrProxyConfig),
                          JEX_REST_FIELD(label),
                          JEX_REST_FIELD(recordingRole),
                          JEX_REST_FIELD(preIframeUrl),
                          JEX_REST_FIELD(topIframeUrl),
                          JEX_REST_FIELD(leftIframeUrl),
                          JEX_REST_FIELD(rightIframeUrl),
                          JEX_REST_FIELD(bottomIframeUrl),
                          JEX_REST_FIELD(postIframeUrl),
                          JEX_REST_FIELD(endpointBehaviorKey)};
const size_t kRequestStrings = 3;
const size_t kLoginResponseStrings = 11;  // after the request ones

const Field kLoginNumbers[] = {JEX_REST_FIELD(minimumPINLength), JEX_REST_FIELD(maximumPINLength),
                               JEX_REST_FIELD(minMediaPort), JEX_REST_FIELD(maxMediaPort)};
const Field kBehaviourNumbers[] = {
    JEX_REST_FIELD(preIframeSize),      JEX_REST_FIELD(topIframeSize),
    JEX_REST_FIELD(leftIframeSize),     JEX_REST_FIELD(rightIframeSize),
    JEX_REST_FIELD(bottomIframeSize),   JEX_REST_FIELD(postIframeSize),
    JEX_REST_FIELD(windowSizeHeight),   JEX_REST_FIELD(windowSizeWidth),
    JEX_REST_FIELD(windowPositionTop),  JEX_REST_FIELD(windowPositionBottom),
    JEX_REST_FIELD(windowPositionLeft), JEX_REST_FIELD(windowPositionRight)};
const Field kSwitches[] = {JEX_REST_FIELD(welcomePage),
                           JEX_REST_FIELD(beautyScreen),
                           JEX_REST_FIELD(loginModule),
                           JEX_REST_FIELD(publicChat),
                           JEX_REST_FIELD(leftPanel),
                           JEX_REST_FIELD(inCallSearch),
                           JEX_REST_FIELD(inviteParticipants),
                           JEX_REST_FIELD(contentSharing),
                           JEX_REST_FIELD(shareDialogOnJoin),
                           JEX_REST_FIELD(displayLabels),
                           JEX_REST_FIELD(remoteContentAccess),
                           JEX_REST_FIELD(cameraMuteControl),
                           JEX_REST_FIELD(muteCameraOnEntry),
                           JEX_REST_FIELD(audioMuteControl),
                           JEX_REST_FIELD(muteAudioOnEntry),
                           JEX_REST_FIELD(deviceSettings),
                           JEX_REST_FIELD(pinnedParticipant),
                           JEX_REST_FIELD(recordConference),
                           JEX_REST_FIELD(exitOnUserHangup),
                           JEX_REST_FIELD(automaticallyUpdate),
                           JEX_REST_FIELD(lockUserName),
                           JEX_REST_FIELD(enableAutoAnswer),
                           JEX_REST_FIELD(participantNotification),
                           JEX_REST_FIELD(fullScreenVideo),
                           JEX_REST_FIELD(logoutOnUserHangup)};
#undef JEX_REST_FIELD

const size_t kStringCount = sizeof kStrings / sizeof kStrings[0];
static_assert(sizeof kSwitches / sizeof kSwitches[0] == JEX_RESTSERVICE_SWITCHES, "25 switches");

JexString* StringAt_(Login* p, size_t i) { return (JexString*)((char*)p + kStrings[i].offset); }
int32_t* NumberAt_(Login* p, const Field& f) { return (int32_t*)((char*)p + f.offset); }
uint8_t* SwitchAt_(Login* p, const Field& f) { return (uint8_t*)((char*)p + f.offset); }

// Takes the member when it is a JSON string; false only when memory runs out.
bool ReadString_(JexJson* object, const char* name, JexString* target) {
  JexJson* member = JexJsonObjectGet(object, name);
  if (member == nullptr || !JexJsonIsString(member)) return true;
  return JexStringAssign(target, JexJsonGetString(member)) != nullptr;
}

void ReadNumber_(JexJson* object, const char* name, int32_t* target) {
  JexJson* member = JexJsonObjectGet(object, name);
  if (member != nullptr && JexJsonIsNumber(member)) *target = JexJsonGetInt(member);
}

// Parses the answer and applies the "status" rule; the caller destructs
// root when true is returned.
bool ParseAnswer_(const char* answer, JexAllocator* allocator, JexJson* root) {
  if (JexJsonConstruct(root, answer, allocator) == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct json object for response payload.");
    return false;
  }
  JexJson* status = JexJsonIsObject(root) ? JexJsonObjectGet(root, "status") : nullptr;
  if (status != nullptr && JexJsonIsString(status) &&
      strcmp(JexJsonGetString(status)->text, "success") != 0) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to get the status value or status is not success.");
    JexJsonDestruct(root);
    return false;
  }
  return true;
}

bool ParseJsonFormatLoginWithExtData_(Login* p, const char* answer) {
  JexJson root;
  if (!ParseAnswer_(answer, p->allocator, &root)) return false;
  bool ok = true;
  JexJson* data = JexJsonIsObject(&root) ? JexJsonObjectGet(&root, "data") : nullptr;
  JexJson* response =
      data != nullptr && JexJsonIsObject(data) ? JexJsonObjectGet(data, "loginResponse") : nullptr;
  if (response != nullptr && JexJsonIsObject(response)) {
    for (size_t i = kRequestStrings; ok && i < kRequestStrings + kLoginResponseStrings; ++i)
      ok = ReadString_(response, kStrings[i].name, StringAt_(p, i));
    for (const Field& f : kLoginNumbers) ReadNumber_(response, f.name, NumberAt_(p, f));
    JexJson* behaviour = JexJsonObjectGet(response, "endpointBehavior");
    if (ok && behaviour != nullptr && JexJsonIsObject(behaviour)) {
      for (size_t i = kRequestStrings + kLoginResponseStrings; ok && i < kStringCount; ++i)
        ok = ReadString_(behaviour, kStrings[i].name, StringAt_(p, i));
      for (const Field& f : kBehaviourNumbers) ReadNumber_(behaviour, f.name, NumberAt_(p, f));
      for (const Field& f : kSwitches) {
        int32_t value = 0;
        JexJson* member = JexJsonObjectGet(behaviour, f.name);
        if (member == nullptr || !JexJsonIsNumber(member)) continue;  // true/false are not read
        value = JexJsonGetInt(member);
        *SwitchAt_(p, f) = (uint8_t)value;
      }
    }
  }
  JexJsonDestruct(&root);
  if (!ok) JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to read the login response.");
  return ok;
}

bool ParseJsonFormatRefreshToken_(JexRestServiceRefreshToken* p, const char* answer,
                                  JexAllocator* allocator) {
  JexJson root;
  if (!ParseAnswer_(answer, allocator, &root)) return false;
  p->success = 1;
  JexJson* data = JexJsonIsObject(&root) ? JexJsonObjectGet(&root, "data") : nullptr;
  bool ok = data == nullptr || !JexJsonIsObject(data) ||
            ReadString_(data, "jwtToken", &p->jwtToken);
  JexJsonDestruct(&root);
  return ok;
}

bool AddFlag_(JexJson* o, const char* name, uint8_t flag) {
  return flag == 0 || JexJsonObjectAddString(o, name, "true");
}
bool AddText_(JexJson* o, const char* name, const JexString* text) {
  return text->length == 0 || JexJsonObjectAddString(o, name, text->text);
}

JexString* CovertToJsonFormatLoginWithExtData_(const Login* p, JexString* out) {
  if (p == nullptr || out == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid parameter.");
    return nullptr;
  }
  JexJson inner, outer;
  if (JexJsonConstructObject(&inner, p->allocator) == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct json object for login request.");
    return nullptr;
  }
  if (JexJsonConstructObject(&outer, p->allocator) == nullptr) {
    JexJsonDestruct(&inner);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct json object for login request.");
    return nullptr;
  }
  const bool ok = AddText_(&inner, "ClientType", &p->ClientType) &&
                  AddText_(&inner, "EBM", &p->EBM) &&
                  AddFlag_(&inner, "returnAuthToken", p->returnAuthToken) &&
                  AddFlag_(&inner, "returnJwtTokens", p->returnJwtTokens) &&
                  AddText_(&inner, "endpointGuid", &p->endpointGuid) &&
                  AddFlag_(&inner, "returnPortalVersion", p->returnPortalVersion) &&
                  AddFlag_(&inner, "returnServiceAddress", p->returnServiceAddress) &&
                  AddFlag_(&inner, "returnQuvRoomPermanentPairingDeviceUserAttribute",
                           p->returnQuvRoomPermanentPairingDeviceUserAttribute) &&
                  AddFlag_(&inner, "returnUserRole", p->returnUserRole) &&
                  JexJsonObjectAdd(&outer, "loginRequest", &inner) && JexJsonSerialize(&outer, out);
  JexJsonDestruct(&outer);
  JexJsonDestruct(&inner);
  if (!ok)
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct json object for login request.");
  return ok ? out : nullptr;
}

}  // namespace

JexRestServiceMessage* JexRestServiceMessageCreate(int32_t kind, JexAllocator* allocator) {
  if (allocator == nullptr) return nullptr;
  JexRestServiceMessage* m =
      (JexRestServiceMessage*)JexAllocatorAllocate(allocator, sizeof(JexRestServiceMessage));
  if (m == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to allocate the REST message.");
    return nullptr;
  }
  memset((void*)m, 0, sizeof *m);
  m->kind = kind;
  m->allocator = allocator;
  return m;
}

void JexRestServiceMessageFree(JexRestServiceMessage* m) {
  if (m != nullptr) JexAllocatorDeallocate(m->allocator, m, sizeof *m);
}

JexRestServiceLoginWithExtData* JexRestServiceLoginWithExtDataMessageConstruct(
    Login* p, const char* clientType, const char* ebm, const char* endpointGuid,
    bool returnAuthToken, bool returnJwtTokens, bool returnPortalVersion, bool returnServiceAddress,
    bool returnQuvRoomPermanentPairingDeviceUserAttribute, bool returnUserRole,
    JexAllocator* allocator) {
  if (p == nullptr || allocator == nullptr) return nullptr;
  memset((void*)p, 0, sizeof *p);
  p->allocator = allocator;
  const char* given[kRequestStrings] = {clientType, ebm, endpointGuid};
  for (size_t i = 0; i < kStringCount; ++i) {
    const char* text = i < kRequestStrings && given[i] != nullptr ? given[i] : "";
    if (JexStringConstructCStr(StringAt_(p, i), text, allocator) == nullptr) {
      while (i-- > 0) JexStringDestruct(StringAt_(p, i));
      JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct the login message.");
      return nullptr;
    }
  }
  p->returnAuthToken = returnAuthToken;
  p->returnJwtTokens = returnJwtTokens;
  p->returnPortalVersion = returnPortalVersion;
  p->returnServiceAddress = returnServiceAddress;
  p->returnQuvRoomPermanentPairingDeviceUserAttribute =
      returnQuvRoomPermanentPairingDeviceUserAttribute;
  p->returnUserRole = returnUserRole;
  return p;
}

void JexRestServiceLoginWithExtDataMessageDestruct(Login* p) {
  if (p == nullptr) return;
  for (size_t i = 0; i < kStringCount; ++i) {
    JexString* s = StringAt_(p, i);
    if (s->length != 0) memset(s->text, 0, s->length);  // tokens leave no trace
    JexStringDestruct(s);
  }
}

JexRestServiceRefreshToken* JexRestServiceRefreshTokenMessageConstruct(
    JexRestServiceRefreshToken* p, JexAllocator* allocator) {
  if (p == nullptr || allocator == nullptr) return nullptr;
  p->success = 0;
  if (JexStringConstructDefault(&p->jwtToken, allocator) == nullptr) return nullptr;
  return p;
}

void JexRestServiceRefreshTokenMessageDestruct(JexRestServiceRefreshToken* p) {
  if (p == nullptr) return;
  if (p->jwtToken.length != 0) memset(p->jwtToken.text, 0, p->jwtToken.length);
  JexStringDestruct(&p->jwtToken);
}

JexString* JexRestServiceMessageToJson(const JexRestServiceMessage* m, JexString* out) {
  if (m == nullptr || out == nullptr || m->kind != JEX_RESTSERVICE_KIND_LOGIN_WITH_EXT_DATA) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid parameter.");
    return nullptr;
  }
  return CovertToJsonFormatLoginWithExtData_(&m->payload.login, out);
}

bool JexRestServiceMessageFromJson(JexRestServiceMessage* m, const char* answer) {
  if (m == nullptr || answer == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid parameter.");
    return false;
  }
  if (m->kind == JEX_RESTSERVICE_KIND_LOGIN_WITH_EXT_DATA)
    return ParseJsonFormatLoginWithExtData_(&m->payload.login, answer);
  if (m->kind == JEX_RESTSERVICE_KIND_REFRESH_TOKEN)
    return ParseJsonFormatRefreshToken_(&m->payload.refresh, answer, m->allocator);
  return false;
}
