// Tenant capabilities from the tenant properties of a login.
#include "jex/zelkaclient/user/zelkausertenant.h"

#include <stddef.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace {

// What a tenant property sets.
enum TargetKind : uint8_t {
  kFlag,      // a bool of the record
  kUnsigned,  // a uint32_t of the record
  kText,      // a JexString of the record
  kUserFlag,  // a bool of the record and one of the user's settings
  kUserNumber,  // an int32_t of the user's settings
};

struct Target {
  const char* name;
  TargetKind kind;
  uint32_t offset;      // in the record (none for kUserNumber)
  uint32_t userOffset;  // in the settings (kUserFlag, kUserNumber)
};

#define CAP(field) offsetof(ZelkaTenantCapabilities, field)
#define USER(field) offsetof(ZelkaUserTenantSettings, field)

// Names are matched with strcmp, so case counts. Apply writes through the raw offset with the type
// implied by the kind, so a kind that does not fit its field would overwrite neighbouring memory
// or misread a string. The offset a kind does not use is 0.
const Target kTargets[] = {
    {"ScheduledRoom2", kFlag, CAP(isScheduledRoomEnabled), 0},
    {"Guest", kFlag, CAP(isGuestEnabled), 0},
    {"ModeratorURL", kFlag, CAP(isRoomModerationEnabled), 0},
    {"LoginBanner", kFlag, CAP(isLoginBannerEnabled), 0},
    {"WelcomeBanner", kFlag, CAP(isWelcomeBannerEnabled), 0},
    {"EndpointPublicChat", kFlag, CAP(isPublicChatEnabled), 0},
    {"EndpointPrivateChat", kFlag, CAP(isPrivateChatEnabled), 0},
    {"CreatePublicRoom", kFlag, CAP(isCreatePublicRoomEnabled), 0},
    {"MinimumPinLength", kUnsigned, CAP(minimumRoomPinLength), 0},
    {"MaximumPinLength", kUnsigned, CAP(maximumRoomPinLength), 0},
    {"LoginBannerData", kText, CAP(loginBannerData), 0},
    {"WelcomeBannerData", kText, CAP(welcomeBannerData), 0},
    {"OpusAudio", kUserFlag, CAP(isOpusAudioEnabled), USER(opusEnabled)},
    {"SDK220", kUserFlag, CAP(isSdk220Enabled), USER(sdk220Enabled)},
    {"SDK240", kUserFlag, CAP(isSdk240Enabled), USER(sdk240Enabled)},
    {"TytoCare", kFlag, CAP(isTytoCareEnabled), 0},
    {"mediaAudio", kUserNumber, 0, USER(mediaAudio)},
    {"mediaVideo", kUserNumber, 0, USER(mediaVideo)},
    {"mediaData", kUserNumber, 0, USER(mediaData)},
    {"maxSendBandWidth", kUnsigned, CAP(maxSendBandWidth), 0},
    {"maxRecvBandWidth", kUnsigned, CAP(maxReceiveBandWidth), 0},
    {"TestCall", kFlag, CAP(isTestCallEnabled), 0},
    {"PersonalRoom", kFlag, CAP(isPersonalRoomEnabled), 0},
    {"ZelkaWebsocketGatewayMicroservice", kFlag, CAP(isWSGMicroserviceEnabled), 0},
    {"ZelkaWebsocketGatewayMicroserviceAddress", kText, CAP(WSGMicroserviceAddress), 0},
    {"HTMLChangePswd", kText, CAP(changePasswordUrl), 0},
    {"VP9", kFlag, CAP(isVP9Enabled), 0},
    {"SoftMuteUserAPI", kFlag, CAP(isClientSideRoomModerationEnabled), 0},
    {"CcEnabled", kFlag, CAP(isCcEnabled), 0},
    {"BrEnabled", kFlag, CAP(brEnabled), 0},
};

#undef CAP
#undef USER

// "EndpointBehavior\." with its backslash: 18 characters.
const char kBehaviorPrefix[] = "EndpointBehavior\\.";
// sizeof counts the terminating zero, hence the minus one: 16 letters, the backslash and the dot.
constexpr size_t kBehaviorPrefixLength = sizeof kBehaviorPrefix - 1;
static_assert(kBehaviorPrefixLength == 18, "the prefix is 18 characters");

// The login-attempt names: result, ip and time, numbered 1 to 5.
const char* const kAttemptKinds[] = {"result", "ip", "time"};
constexpr int kAttempts = 5;

// The slot of an attempt name (kind * 5 + number - 1), or -1.
int AttemptSlot(const char* name) {
  // Slots are grouped by kind, five to a group: "ip3" gives 1 * 5 + 2 = 7 and "time5" gives 14.
  // "ip10" and "ip6" give -1. A bare "ip" fails the digit test at its terminating zero, so the
  // character beyond it is not read.
  for (int kind = 0; kind < 3; ++kind) {
    size_t n = strlen(kAttemptKinds[kind]);
    if (strncmp(name, kAttemptKinds[kind], n) == 0 && name[n] >= '1' &&
        name[n] <= '0' + kAttempts && name[n + 1] == '\0') {
      return kind * kAttempts + (name[n] - '1');
    }
  }
  return -1;
}

template <typename T>
T* At(void* base, uint32_t offset) {
  // Nothing checks T against the field; the caller must pair it with an offset taken from the same
  // struct.
  return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + offset);
}

// An exact match: "Enabled" or "true" count as off. A property that is present with another value
// therefore clears its flag, while an absent one leaves the flag as it was.
bool Enabled(const JexString* value) { return strcmp(JexStringGetCStr(value), "enabled") == 0; }

// Sets one table entry from the value; false when a text could not be stored.
bool Apply(const Target& t, const JexString* value, ZelkaTenantCapabilities* capabilities,
           ZelkaUserTenantSettings* settings) {
  switch (t.kind) {
    case kFlag:
      *At<bool>(capabilities, t.offset) = Enabled(value);
      return true;
    case kUserFlag:
      *At<bool>(capabilities, t.offset) = Enabled(value);
      *At<bool>(settings, t.userOffset) = Enabled(value);
      return true;
    case kText:
      // The log line names the property but not its value.
      if (JexStringAssign(At<JexString>(capabilities, t.offset), value) != nullptr) return true;
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Tenant setting %s could not be stored", t.name);
      return false;
    case kUnsigned:
    case kUserNumber: {
      bool fits = true;
      // A value with no leading number reads as 0 and is stored as 0, not taken as an error.
      int64_t n = ZelkaUserTenantReadNumber(JexStringGetCStr(value), &fits);
      // An unsigned field also takes the values above INT32_MAX it can hold
      // ("-1" reads as all ones, as the service means it).
      int64_t high = t.kind == kUnsigned ? (int64_t)UINT32_MAX : (int64_t)INT32_MAX;
      // "4294967295" is accepted for a kUnsigned entry and refused for a kUserNumber one, whose
      // top is 2147483647.
      if (!fits || n < (int64_t)INT32_MIN || n > high) {
        JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                        "Tenant setting %s is outside 32 bits; default kept", t.name);
        // A number out of range is not a failure of the login: the field keeps its earlier value
        // and the result stays true.
        return true;
      }
      if (t.kind == kUnsigned) {
        *At<uint32_t>(capabilities, t.offset) = (uint32_t)n;
      } else {
        *At<int32_t>(settings, t.userOffset) = (int32_t)n;
      }
      return true;
    }
  }
  return true;
}

// Builds the login attempts 1 .. count from the collected slots and makes
// them the record's list.
bool SetAttempts(ZelkaTenantCapabilities* capabilities, const JexString* const* slots, int count) {
  // Room for five, so count must not exceed kAttempts. The caller ensures this by counting each of
  // the 15 slots at most once and dividing by 3.
  ZelkaUserLoginInfo records[kAttempts];
  const ZelkaUserLoginInfo* items[kAttempts];
  JexAllocator* allocator = capabilities->loginBannerData.allocator;
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    ZelkaUserLoginInfoConstructDefault(&records[i], allocator);
    JexString* fields[3] = {&records[i].result, &records[i].sourceIp, &records[i].timestamp};
    for (int kind = 0; kind < 3; ++kind) {
      // Gathers one attempt across the three groups: for i = 1 these are slots 1, 6 and 11, that
      // is result2, ip2 and time2. A name that was not sent leaves its field at the default.
      const JexString* v = slots[kind * kAttempts + i];
      if (v != nullptr && JexStringAssign(fields[kind], v) == nullptr) ok = false;
    }
    items[i] = &records[i];
  }
  ZelkaTenantCapabilitiesSetLoginAttemptInfoNative(capabilities, items, count);
  for (int i = 0; i < count; ++i) ZelkaUserLoginInfoDestruct(&records[i]);
  // The size of the resulting list is what reveals a setter that could not store everything.
  if (JexVectorGetSize(&capabilities->LoginAttemptInfo) != (JexSizeT)count) ok = false;
  if (!ok)
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "The tenant's login attempts could not all be stored");
  return ok;
}

}  // namespace

// These values stand for properties the tenant does not send, so this must run before
// ZelkaUserTenantFill, which writes just the fields whose properties it finds.
void ZelkaUserTenantSettingsConstructDefault(ZelkaUserTenantSettings* settings) {
  settings->opusEnabled = true;
  settings->sdk220Enabled = true;
  settings->sdk240Enabled = false;
  settings->mediaAudio = settings->mediaVideo = settings->mediaData = -1;
}

// Reads blanks, one optional sign and then digits up to the first other character: "12abc" gives
// 12, and "abc" gives 0 with fits still true. False in fits means the number was too large for the
// result. The text must not be null.
int64_t ZelkaUserTenantReadNumber(const char* text, bool* fits) {
  *fits = true;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Tested before multiplying, so that ten times the magnitude plus a digit of up to 9 cannot
    // wrap around and pass as a small number.
    if (magnitude > (UINT64_MAX - 9) / 10) {
      *fits = false;
      return 0;
    }
    magnitude = magnitude * 10 + (uint64_t)(*p - '0');
  }
  // With the magnitude held to INT64_MAX, both the cast and the negation below are in range.
  if (magnitude > (uint64_t)INT64_MAX) {
    *fits = false;
    return 0;
  }
  return negative ? -(int64_t)magnitude : (int64_t)magnitude;
}

bool ZelkaUserTenantFill(ZelkaTenantCapabilities* capabilities, ZelkaUserTenantSettings* settings,
                         const JexVector<JexStringPair>* properties) {
  // Gathers failures without stopping: the remaining properties are still applied, so a false
  // result can come with a largely filled record.
  bool ok = true;
  // Points at the values inside properties, which must stay unchanged until SetAttempts has run.
  const JexString* slots[3 * kAttempts] = {};
  int collected = 0;
  JexVector<JexStringPair> behavior;
  // The record's own allocator is borrowed from one of its texts, so capabilities must already be
  // constructed. The three null pointers make an empty vector.
  behavior.allocator = capabilities->loginBannerData.allocator;
  behavior.begin = behavior.end = behavior.capacityEnd = nullptr;
  for (const JexStringPair* p = properties->begin; p != properties->end; ++p) {
    const char* name = JexStringGetCStr(&p->first);
    if (strncmp(name, kBehaviorPrefix, kBehaviorPrefixLength) == 0) {
      // What follows the prefix becomes the pair's name, so the prefix followed by "mode" is
      // stored as "mode".
      if (!JexVectorStringPairPushBackCStr(&behavior, name + kBehaviorPrefixLength,
                                           JexStringGetCStr(&p->second), behavior.allocator)) {
        JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Endpoint behaviour %s could not be stored",
                      name + kBehaviorPrefixLength);
        ok = false;
      }
      continue;
    }
    bool known = false;
    for (const Target& t : kTargets) {
      if (strcmp(name, t.name) == 0) {
        // Apply stands left of the && so that it runs even after an earlier failure. If a name is
        // repeated, the later value is applied over the earlier one.
        ok = Apply(t, &p->second, capabilities, settings) && ok;
        known = true;
        break;
      }
    }
    if (known) continue;
    int slot = AttemptSlot(name);
    if (slot >= 0) {
      // A repeated attempt name replaces the value but is counted once, which keeps collected at
      // 15 or less.
      if (slots[slot] == nullptr) ++collected;
      slots[slot] = &p->second;
    }
  }
  if (JexVectorGetSize(&behavior) > 0) {
    // Appended after what the record holds.
    JexSizeT held = JexVectorGetSize(&capabilities->endpointBehavior);
    JexSizeT total = held + JexVectorGetSize(&behavior);
    // The setter takes the whole list as an array of pointers, so the pairs already held are
    // listed again ahead of the new ones. With 2 held and 3 new, total is 5 and items[2] is the
    // first new pair.
    const JexStringPair** items = static_cast<const JexStringPair**>(
        JexAllocatorAllocate(behavior.allocator, total * sizeof(JexStringPair*)));
    if (items == nullptr) {
      ok = false;
    } else {
      for (JexSizeT i = 0; i < held; ++i) items[i] = capabilities->endpointBehavior.begin + i;
      for (JexSizeT i = held; i < total; ++i) items[i] = behavior.begin + (i - held);
      ZelkaTenantCapabilitiesSetendpointBehaviorNative(capabilities, items, (int32_t)total);
      // Frees the pointer array alone; the pairs it pointed to belong to the record and to
      // behavior.
      JexAllocatorDeallocate(behavior.allocator, items, total * sizeof(JexStringPair*));
      if (JexVectorGetSize(&capabilities->endpointBehavior) != total) ok = false;
    }
  }
  // Comes after the setter call because items pointed into this vector. It also runs when the
  // vector is empty or the array could not be allocated.
  JexVectorStringPairDestruct(&behavior);
  // Whole attempts are counted by division: 6 names give 2 attempts and 7 also give 2. With fewer
  // than 3 names the record's list is left alone.
  if (collected >= 3) ok = SetAttempts(capabilities, slots, collected / 3) && ok;
  return ok;
}
