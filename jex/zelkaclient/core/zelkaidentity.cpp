// Endpoint id, TURN server text and product information.
#include "jex/zelkaclient/core/zelkaidentity.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexos.h"
#include "jex/security/jexhash.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexhex.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexuri.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Distinguishes this library's use of the machine id from any other, so
// that the id reveals nothing another program could match.
const char kEndpointIdLabel[] = "ZelkaClient endpoint id 1";
const char kDefaultMachineIdPath[] = "/etc/machine-id";
// A machine id is 32 hex digits; anything much longer is not one.
const JexSizeT kMachineIdMax = 256;

std::atomic<const char*> g_machineIdPath{nullptr};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends a query value with every byte outside the unreserved set of RFC
// 3986 escaped: the transport's decoder reads "+" as a blank, so a "+" in
// a password must travel escaped as well.
bool AppendQueryValue(JexString* out, const char* text) {
  return JexUriPercentEncodeAppendCStrLen(out, text, strlen(text)) != nullptr;
}

}  // namespace

void ZelkaIdentitySetMachineIdPath_(const char* path) { g_machineIdPath = path; }

bool ZelkaIdentityMakeEndpointId(JexString* out) {
  const char* path = g_machineIdPath.load();
  if (path == nullptr) path = kDefaultMachineIdPath;
  JexFile file;
  JexString text;
  JexStringConstructDefault(&text, out->allocator);
  bool read = false;
  if (JexFileConstructCStr(&file, path, JEX_FILEMODE_ReadBinary, out->allocator) != nullptr) {
    read = JexFileIsOpen(&file) && JexFileReadAll(&file, &text);
    JexFileDestruct(&file);
  }
  const char* begin = JexStringGetCStr(&text);
  JexSizeT length = JexStringGetLength(&text);
  while (length > 0 && IsBlank(begin[length - 1])) --length;
  while (length > 0 && IsBlank(begin[0])) ++begin, --length;
  if (!read || length == 0 || length > kMachineIdMax) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "No usable machine id in %s", path);
    JexStringDestruct(&text);
    return false;
  }
  uint8_t digest[32];
  JexHmacSha256 hmac;
  bool ok = JexHmacSha256Construct(&hmac, kEndpointIdLabel, strlen(kEndpointIdLabel)) != nullptr;
  ok = ok && JexHmacSha256Update(&hmac, begin, length) &&
       JexHmacSha256Final(&hmac, digest, sizeof(digest));
  if (ok) JexHmacSha256Destruct(&hmac);
  JexStringDestruct(&text);
  char hex[2 * sizeof(digest) + 1];
  JexHexEncode(digest, sizeof(digest), hex, true);
  hex[2 * sizeof(digest)] = '\0';
  ok = ok && JexStringAssignCStr(out, hex) != nullptr;
  if (!ok) JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to derive the endpoint id");
  return ok;
}

bool ZelkaTurnUriBuild(JexString* out, const char* address, uint32_t port, const char* user,
                       const char* password, int32_t baseTransport, JexAllocator* allocator) {
  if (JexStringConstructFormatted(out, allocator, "%s:%s:%u?transport=%s",
                                  baseTransport == ZELKA_TURN_BASETRANSPORT_TLS ? "turns" : "turn",
                                  address != nullptr ? address : "", (unsigned)port,
                                  baseTransport == ZELKA_TURN_BASETRANSPORT_UDP ? "udp" : "tcp") ==
      nullptr)
    return false;
  bool ok = true;
  if (user != nullptr) {
    ok = JexStringAppendCStr(out, "&usr=") != nullptr && AppendQueryValue(out, user);
  }
  if (ok && password != nullptr) {
    ok = JexStringAppendCStr(out, "&pwd=") != nullptr && AppendQueryValue(out, password);
  }
  if (!ok) JexStringClear(out);
  return ok;
}

const JexString* ZelkaProductInfoFind(const JexVector<JexStringPair>* info, const char* name) {
  for (const JexStringPair* p = info->begin; p != info->end; ++p) {
    if (JexStringPairNameEqualCStr(p, name)) return &p->second;
  }
  return nullptr;
}

bool ZelkaProductInfoAddDefaultOs(JexVector<JexStringPair>* info, JexAllocator* allocator) {
  JexString name, version, value;
  JexStringConstructDefault(&name, allocator);
  JexStringConstructDefault(&version, allocator);
  JexStringConstructDefault(&value, allocator);
  bool ok = JexOsGetName(&name) != nullptr && JexOsGetVersion(&version) != nullptr;
  if (ok) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Os Name %s Version %s",
                 JexStringGetCStr(&name), JexStringGetCStr(&version));
    ok = JexStringAssign(&value, &name) != nullptr && JexStringAppendCStr(&value, " ") != nullptr &&
         JexStringAppend(&value, &version) != nullptr &&
         JexVectorStringPairPushBackCStr(info, "ApplicationOS", JexStringGetCStr(&value),
                                         allocator);
  }
  JexStringDestruct(&value);
  JexStringDestruct(&version);
  JexStringDestruct(&name);
  return ok;
}

void ZelkaProductInfoSet(JexVector<JexStringPair>* info, JexVector<JexStringPair>* features,
                         const JexVector<JexStringPair>* givenInfo,
                         const JexVector<JexStringPair>* givenFeatures, JexAllocator* allocator) {
  if (givenInfo == nullptr || givenInfo->begin == givenInfo->end)
    JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(), "SetProductInfo is called with empty list");
  JexVectorStringPairClear(info);
  if (givenInfo != nullptr) JexVectorStringPairAppendRebuilt(givenInfo, info, allocator);
  if (!JexVectorStringPairContainsName(info, "ApplicationOS"))
    ZelkaProductInfoAddDefaultOs(info, allocator);
  JexVectorStringPairClear(features);
  if (givenFeatures != nullptr) JexVectorStringPairAppendRebuilt(givenFeatures, features, allocator);
  if (!JexVectorStringPairContainsName(features, "LectureMode"))
    JexVectorStringPairPushBackCStr(features, "LectureMode", "Enable", allocator);
}
