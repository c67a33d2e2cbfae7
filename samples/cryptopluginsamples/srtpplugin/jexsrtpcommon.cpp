/*
 * Turns negotiated crypto descriptions into libsrtp2 policies and keys, and protects or unprotects
 * RTP and RTCP packets with them. A description's components are matched against a fixed suite
 * table, and a JexSrtpSide holds the policy, key and header ids from which one stream template for
 * all SSRCs is registered. A side must be constructed, given those three and have its stream added
 * before packets can pass. Packets are copied into an output buffer and transformed in place under
 * the side's lock. Outgoing RTP also passes an index guard, which refuses to encrypt two different
 * packets under one SSRC and index, since that would reuse keystream.
 */
#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>

#include "jex/security/jexsecurity.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

namespace {

// Off by default, so suites marked unprotected are refused. Read and written with atomics because
// it is shared by all sides and no lock covers it.
bool g_allowNullPolicies = false;

// Indexed directly by the libsrtp2 status value, so the order must follow srtp_err_status_t: 7 is
// the authentication failure, 9 the replay failure.
const char* const kStatusNames[] = {"nothing to report",
                                    "unspecified failure",
                                    "unsupported parameter",
                                    "couldn't allocate memory",
                                    "couldn't deallocate properly",
                                    "couldn't initialize",
                                    "can't process as much data as requested",
                                    "authentication failure",
                                    "cipher failure",
                                    "replay check failed (bad index)",
                                    "replay check failed (index too old)",
                                    "algorithm failed test routine",
                                    "unsupported operation",
                                    "no appropriate context found",
                                    "unable to perform desired validation",
                                    "can't use key any more",
                                    "error in use of socket",
                                    "error in use POSIX signals",
                                    "nonce check failed",
                                    "couldn't read data",
                                    "couldn't write data",
                                    "error parsing data",
                                    "error encoding data",
                                    "error while using semaphores",
                                    "error while using pfkey"};

// Ignores case, so a description that says "aes" or "sha-1" still finds its row.
bool NameIs_(const JexString* s, const char* name) {
  return strcasecmp(JexStringGetCStr(s), name) == 0;
}

typedef void (*PolicySetter)(srtp_crypto_policy_t*);
// libsrtp2 offers this setter as a function-like macro, which has no address to store in the
// table, hence the wrapper.
void SetCm128Sha80_(srtp_crypto_policy_t* p) { srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p); }

// One row of the suite table: cipher (name "" = none), auth (name "" = none).
struct SuiteRow {
  const char* cipher;
  const char* cipherMode;
  uint32_t cipherBits;
  const char* auth;
  const char* authMode;
  uint32_t authKeyBits;  // 0 = not looked at
  uint32_t tagBits;
  PolicySetter set;
  bool unprotected;  // no confidentiality or no authentication
};

// The rows exclude one another, so their order does not decide a match. No row has both names
// empty: a component with neither cipher nor authentication finds nothing, even when null policies
// are allowed.
const SuiteRow kSuites[] = {
    {"AES", "CM", 128, "SHA-1", "HMAC", 160, 80, &SetCm128Sha80_, false},
    {"AES", "CM", 128, "SHA-1", "HMAC", 160, 32, &srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32,
     false},
    {"AES", "CM", 256, "SHA-1", "HMAC", 160, 80, &srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80,
     false},
    {"AES", "CM", 256, "SHA-1", "HMAC", 160, 32, &srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32,
     false},
    {"AES", "GCM", 128, "AES", "GCM", 0, 64, &srtp_crypto_policy_set_aes_gcm_128_8_auth, false},
    {"AES", "GCM", 128, "AES", "GCM", 0, 128, &srtp_crypto_policy_set_aes_gcm_128_16_auth, false},
    {"AES", "GCM", 256, "AES", "GCM", 0, 64, &srtp_crypto_policy_set_aes_gcm_256_8_auth, false},
    {"AES", "GCM", 256, "AES", "GCM", 0, 128, &srtp_crypto_policy_set_aes_gcm_256_16_auth, false},
    {"AES", "CM", 128, "", "", 0, 0, &srtp_crypto_policy_set_aes_cm_128_null_auth, true},
    {"", "", 0, "SHA-1", "HMAC", 160, 80, &srtp_crypto_policy_set_null_cipher_hmac_sha1_80, true},
    {"", "", 0, "AES", "GCM", 128, 64, &srtp_crypto_policy_set_aes_gcm_128_8_only_auth, true},
    {"", "", 0, "AES", "GCM", 256, 64, &srtp_crypto_policy_set_aes_gcm_256_8_only_auth, true},
};

bool CipherMatches_(const SuiteRow& r, const JexComponent* c) {
  // A row without a cipher must not match a component that asks for one, or encryption would be
  // dropped silently.
  if (r.cipher[0] == '\0') return !c->encryptPresent;
  return c->encryptPresent && c->encrypt.modePresent && NameIs_(&c->encrypt.method, r.cipher) &&
         NameIs_(&c->encrypt.mode, r.cipherMode) && c->encrypt.keyLength == r.cipherBits;
}

bool AuthMatches_(const SuiteRow& r, const JexComponent* c) {
  if (r.auth[0] == '\0') return !c->authPresent;
  if (!c->authPresent || !NameIs_(&c->auth.method, r.auth) ||
      !NameIs_(&c->auth.mode, r.authMode) || c->auth.tagLength != r.tagBits)
    return false;
  // The AES/GCM rows with a cipher carry 0 here, so the authentication key length a description
  // gives for them is ignored; the tag length has already been compared.
  return r.authKeyBits == 0 || c->auth.keyLength == r.authKeyBits;
}

// The matching row, or null. An AES/CM cipher with an HMAC SHA-1 160-bit
// authentication matches only the CM rows.
const SuiteRow* FindSuite_(const JexComponent* c) {
  for (const SuiteRow& r : kSuites) {
    if (!CipherMatches_(r, c)) continue;
    if (AuthMatches_(r, c)) return &r;
  }
  return nullptr;
}

// One 8-byte step of the digest.
inline uint64_t DigestStep_(uint64_t h, const uint8_t* p) {
  uint64_t w;
  // memcpy reads the word at any alignment. The result depends on the host's byte order, which
  // does no harm because digests are only compared with others made in this process.
  memcpy(&w, p, 8);
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

// A 64-bit digest of a packet, in four lanes of 8 bytes a step so that the
// lanes' multiplications overlap (one chain of them costs as much as the
// packet's protection on a router's path); collisions only weaken the
// guard for that packet, they never refuse a true repeat.
uint64_t Digest_(const uint8_t* p, JexSizeT n) {
  // Mixing in the length separates packets that differ only in trailing zero bytes, which the
  // zero-padded tail below would otherwise make equal.
  uint64_t a = 0x9E3779B97F4A7C15ull ^ (uint64_t)n, b = 0xC2B2AE3D27D4EB4Full,
           c = 0x165667B19E3779F9ull, d = 0x27D4EB2F165667C5ull;
  JexSizeT i = 0;
  for (; i + 32 <= n; i += 32) {
    a = DigestStep_(a, p + i);
    b = DigestStep_(b, p + i + 8);
    c = DigestStep_(c, p + i + 16);
    d = DigestStep_(d, p + i + 24);
  }
  // Each lane is rotated by a different amount before the merge, so equal lanes do not simply
  // cancel out. For 100 bytes, the lanes take 96 and the tail the last 4; for 60 bytes, the lanes
  // take 32, the next loop 24 and the tail 4.
  uint64_t h = a ^ (b << 17 | b >> 47) ^ (c << 31 | c >> 33) ^ (d << 47 | d >> 17);
  for (; i + 8 <= n; i += 8) h = DigestStep_(h, p + i);
  uint64_t w = 0;
  memcpy(&w, p + i, n - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

// libsrtp2's estimate of a sent packet's index from its sequence number and
// the highest index sent on the stream: the rollover counter that puts the
// index nearest to the highest one, and no rollover before the stream has
// passed half the sequence space (where "nearest" could reach back before
// index 0).
uint64_t EstimateIndex_(uint64_t highest, uint16_t seq) {
  if (highest <= 0x8000) return seq;
  uint32_t roc = (uint32_t)(highest >> 16);
  const int local = (int)(uint16_t)highest;
  // With highest 0x1FFF0, seq 5 is taken as just after the wrap and gives 0x20005. With highest
  // 0x20005, seq 0xFFF0 is a late packet from before it and gives 0x1FFF0. The decrement cannot go
  // below zero: a low half under 0x8000 with highest above 0x8000 means the counter is at least 1.
  if (local < 0x8000 && (int)seq - local > 0x8000)
    --roc;
  else if (local >= 0x8000 && local - 0x8000 > (int)seq)
    ++roc;
  return (uint64_t)roc << 16 | seq;
}

// Marks an entry as filled, so that index 0 can be told from an empty entry. Real indexes have 48
// bits (32 of rollover counter, 16 of sequence number) and never reach this bit.
const uint64_t kGuardUsed = 1ull << 63;

// Where a packet stands in the guard; slot -1 for a packet without an RTP
// header, which the guard does not follow.
struct GuardPlace {
  // A position rather than a pointer. It holds only until the table grows, so the check and the
  // record of one packet must run under a single hold of the side's lock.
  int64_t slot;
  uint64_t index;
  uint64_t digest;
};

// kGuardUnknown: the index is one the guard cannot vouch for (older than
// the digests it keeps, or used by a life of the source that ended).
enum GuardVerdict { kGuardNew, kGuardUsedIndex, kGuardUnknown, kGuardNoMemory };

uint32_t SlotOf_(uint32_t ssrc, uint32_t capacity) {
  // The mask works only while the capacity is a power of two; doubling keeps it one if the
  // starting size is.
  return (uint32_t)(ssrc * 0x9E3779B1u) & (capacity - 1);
}

// The slot of the SSRC, or of the empty slot where it would go.
uint32_t Probe_(const JexSrtpIndexGuard* g, uint32_t ssrc) {
  uint32_t i = SlotOf_(ssrc, g->capacity);
  // Ends only because the table always has an empty slot, which Source_ ensures by keeping it at
  // most half full. Removed sources still match by SSRC and do not end the search, so later
  // entries of a chain stay reachable.
  while (g->sources[i].state != JEX_SRTP_GUARDSOURCE_EMPTY && g->sources[i].ssrc != ssrc)
    i = (i + 1) & (g->capacity - 1);
  return i;
}

// Doubles the slots (first JEX_SRTP_GUARD_SOURCES); false, guard unchanged,
// when memory runs out.
bool Grow_(JexSrtpIndexGuard* g, JexAllocator* allocator) {
  uint32_t capacity = g->capacity == 0 ? JEX_SRTP_GUARD_SOURCES : g->capacity * 2;
  // Doubling 0x80000000 wraps to 0, which is caught here.
  if (capacity < g->capacity) return false;
  JexSrtpGuardSource* fresh = (JexSrtpGuardSource*)JexAllocatorAllocateArray(
      allocator, capacity, sizeof(JexSrtpGuardSource));
  if (fresh == nullptr) return false;
  memset(fresh, 0, (size_t)capacity * sizeof(JexSrtpGuardSource));
  JexSrtpGuardSource* old = g->sources;
  const uint32_t oldCapacity = g->capacity;
  g->sources = fresh;
  g->capacity = capacity;
  // Positions depend on the capacity, so each source is placed anew. Removed ones move too,
  // because their floor must outlive the growth. Only the struct is copied; the entries table it
  // points to changes owner without being copied.
  for (uint32_t i = 0; i < oldCapacity; ++i)
    if (old[i].state != JEX_SRTP_GUARDSOURCE_EMPTY) g->sources[Probe_(g, old[i].ssrc)] = old[i];
  if (old != nullptr)
    JexAllocatorDeallocateArray(allocator, old, oldCapacity, sizeof(JexSrtpGuardSource));
  g->allocator = allocator;
  // The remembered position belonged to the old layout. Slot 0 may hold another source or none,
  // which the fast path in Source_ checks for.
  g->last = 0;
  return true;
}

// The source of the SSRC with a table, made when new (or coming back after
// its removal); null when memory runs out.
JexSrtpGuardSource* Source_(JexSrtpIndexGuard* g, uint32_t ssrc, JexAllocator* allocator) {
  if (g->capacity != 0) {
    // Consecutive packets of one source skip the probing. The state is checked as well because a
    // removed source keeps its SSRC but has no entries.
    JexSrtpGuardSource* hit = &g->sources[g->last];
    if (hit->state == JEX_SRTP_GUARDSOURCE_ACTIVE && hit->ssrc == ssrc) return hit;
  }
  uint32_t i = g->capacity != 0 ? Probe_(g, ssrc) : 0;
  // Only a new SSRC can trigger growth; one that comes back reuses its slot. With 8 slots, the
  // fourth source fits (4 * 2 = 8) and the fifth (5 * 2 = 10) doubles the table first, after which
  // the slot has to be looked up again.
  if (g->capacity == 0 || (g->sources[i].state == JEX_SRTP_GUARDSOURCE_EMPTY &&
                           (g->used + 1) * 2 > g->capacity)) {
    if (!Grow_(g, allocator)) return nullptr;
    i = Probe_(g, ssrc);
  }
  JexSrtpGuardSource* src = &g->sources[i];
  if (src->state != JEX_SRTP_GUARDSOURCE_ACTIVE) {
    JexSrtpGuardEntry* entries = (JexSrtpGuardEntry*)JexAllocatorAllocateArray(
        allocator, JEX_SRTP_GUARD_INDEXES, sizeof(JexSrtpGuardEntry));
    // Nothing in the slot has been changed yet, so a failure here leaves an empty or removed
    // source as it was.
    if (entries == nullptr) return nullptr;
    memset(entries, 0, JEX_SRTP_GUARD_INDEXES * sizeof(JexSrtpGuardEntry));
    // A source coming back keeps its floor and is already counted in used. Resetting the floor
    // would let its new life repeat indexes of the old one.
    if (src->state == JEX_SRTP_GUARDSOURCE_EMPTY) {
      ++g->used;
      src->ssrc = ssrc;
      src->floor = 0;
    }
    src->state = JEX_SRTP_GUARDSOURCE_ACTIVE;
    src->entries = entries;
    src->sent = 0;
    src->refusedOld = 0;
    src->highest = 0;
    g->allocator = allocator;
  }
  g->last = i;
  return src;
}

// Whether the guard saw another packet under this SSRC and index. The
// table of a source is by index modulo its size, and a slot only ever
// takes a higher index than it held: a slot holding a higher index than
// the packet's means the packet is older than what the guard remembers.
GuardVerdict GuardCheck_(JexSrtpIndexGuard* g, const uint8_t* p, JexSizeT n,
                         JexAllocator* allocator, GuardPlace* place) {
  place->slot = -1;
  // Shorter than the fixed RTP header, so there is no SSRC to read. The packet goes on to
  // libsrtp2, and GuardRecord_ skips it because of the slot -1.
  if (n < 12) return kGuardNew;
  uint32_t ssrc = (uint32_t)p[8] << 24 | (uint32_t)p[9] << 16 | (uint32_t)p[10] << 8 | p[11];
  uint16_t seq = (uint16_t)(p[2] << 8 | p[3]);
  JexSrtpGuardSource* src = Source_(g, ssrc, allocator);
  if (src == nullptr) return kGuardNoMemory;
  place->slot = src - g->sources;
  place->index = EstimateIndex_(src->highest, seq);
  place->digest = Digest_(p, n);  // of the clear bytes, before protection
  // Applies after a removal. If the last life ended at index 1000, the floor is 1001, and a new
  // life starting at seq 500 is refused even though its entries are blank.
  if (place->index < src->floor) return kGuardUnknown;
  const JexSrtpGuardEntry* e = &src->entries[place->index % JEX_SRTP_GUARD_INDEXES];
  if (e->index == 0) return kGuardNew;
  const uint64_t held = e->index & ~kGuardUsed;
  if (held > place->index) return kGuardUnknown;
  if (held < place->index) return kGuardNew;
  // The same bytes under the same index produce the same ciphertext, so a plain retransmission is
  // let through. Different bytes would share the keystream.
  return e->digest != place->digest ? kGuardUsedIndex : kGuardNew;
}

// Remembers a packet libsrtp2 protected.
void GuardRecord_(JexSrtpIndexGuard* g, const GuardPlace* place) {
  if (place->slot < 0) return;
  JexSrtpGuardSource* src = &g->sources[place->slot];
  JexSrtpGuardEntry* e = &src->entries[place->index % JEX_SRTP_GUARD_INDEXES];
  e->index = place->index | kGuardUsed;
  e->digest = place->digest;
  // A late packet must not pull highest back, or the next estimates would drift from libsrtp2's
  // own. The sent flag lets the first packet set it whatever its index.
  if (place->index > src->highest || !src->sent) src->highest = place->index;
  src->sent = 1;
}

// The source's table back; the indexes its life may have used stay refused.
void GuardRemove_(JexSrtpIndexGuard* g, uint32_t ssrc) {
  if (g->capacity == 0) return;
  JexSrtpGuardSource* src = &g->sources[Probe_(g, ssrc)];
  if (src->state != JEX_SRTP_GUARDSOURCE_ACTIVE) return;
  // The sent flag separates a life that used index 0 (floor becomes 1) from one that sent nothing
  // (floor unchanged). The floor never goes down, however many lives the source has.
  if (src->sent && src->highest + 1 > src->floor) src->floor = src->highest + 1;
  JexAllocatorDeallocateArray(g->allocator, src->entries, JEX_SRTP_GUARD_INDEXES,
                              sizeof(JexSrtpGuardEntry));
  src->entries = nullptr;
  // The slot is not emptied: that would lose the floor and cut the probe chains running through
  // it.
  src->state = JEX_SRTP_GUARDSOURCE_REMOVED;
  src->highest = 0;
  src->sent = 0;
}

// Removed sources have no entries left to free. The final zeroing leaves an empty guard, so a
// second call finds nothing to do.
void GuardFree_(JexSrtpIndexGuard* g) {
  for (uint32_t i = 0; i < g->capacity; ++i)
    if (g->sources[i].entries != nullptr)
      JexAllocatorDeallocateArray(g->allocator, g->sources[i].entries, JEX_SRTP_GUARD_INDEXES,
                                  sizeof(JexSrtpGuardEntry));
  if (g->sources != nullptr)
    JexAllocatorDeallocateArray(g->allocator, g->sources, g->capacity, sizeof(JexSrtpGuardSource));
  memset(g, 0, sizeof(*g));
}

// Runs under the side's lock.
int Protect_(JexSrtpSide* side, JexDataBuffer* out, bool rtcp) {
  // libsrtp2 works in place and appends its trailer after the data, so the caller must have
  // reserved headroom beyond out->length. The length is updated only on success.
  int length = (int)out->length;
  srtp_err_status_t st = rtcp ? srtp_protect_rtcp(side->srtp, out->data, &length)
                              : srtp_protect(side->srtp, out->data, &length);
  if (st == srtp_err_status_ok) out->length = (JexSizeT)length;
  return (int)st;
}

}  // namespace

extern "C" {

// Takes effect for policies chosen afterwards; those already set are not looked at again.
void SrtpPlugInAllowNullPolicies(bool allow) {
  __atomic_store_n(&g_allowNullPolicies, allow, __ATOMIC_RELEASE);
}

// Values outside the table, such as the -1 that the packet functions return for their own
// refusals, get the generic text.
const char* LibSrtpGetErrorName(int status) {
  if (status < 0 || status >= (int)(sizeof(kStatusNames) / sizeof(kStatusNames[0])))
    return "unknown libsrtp error";
  return kStatusNames[status];
}

// The value is a set of bits, DTLS 1 and SDesc 2, so 3 means both are on offer.
const char* DtlsSrtpKeyingMethodGetName(DtlsSrtpKeyingMethod method) {
  switch (method) {
    case 0: return "unknown";
    case 1: return "DTLS";
    case 2: return "SDesc";
    case 3: return "DTLS or SDesc";
    default: return "Invalid keying method";
  }
}

DtlsSrtpKeyingMethod JexMediaDescriptionGetKeyingMethods(const JexConnection* d) {
  DtlsSrtpKeyingMethod m = d->dtlsOffered ? DTLSSRTP_KEYING_DTLS : 0;
  for (const JexComponent* c = d->components.begin; c != d->components.end; ++c)
    if ((c->index == 0 || c->index == 1) && (c->encryptPresent || c->authPresent))
      m |= DTLSSRTP_KEYING_SDESC;
  return m;
}

// Returns false with the policy untouched when no row matches or the matching row is unprotected
// and not allowed. The two cases log different warnings, so a refused null suite is not mistaken
// for an unknown one.
bool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t* policy, const JexComponent* c,
                                   const char* name) {
  const SuiteRow* row = FindSuite_(c);
  if (row != nullptr && row->unprotected && !__atomic_load_n(&g_allowNullPolicies, __ATOMIC_ACQUIRE)) {
    JEX_LOG_WARNING(SrtpPlugInGetCategory(),
                    "%s: crypto policy without confidentiality or authentication refused", name);
    return false;
  }
  if (row != nullptr) {
    row->set(policy);
    return true;
  }
  char crypt[256] = "NULL", auth[256] = "NULL";
  if (c->encryptPresent)
    snprintf(crypt, sizeof(crypt), "%s/%s/%u", JexStringGetCStr(&c->encrypt.method),
             JexStringGetCStr(&c->encrypt.mode), c->encrypt.keyLength);
  if (c->authPresent)
    snprintf(auth, sizeof(auth), "%s/%s/%u/%u", JexStringGetCStr(&c->auth.method),
             JexStringGetCStr(&c->auth.mode), c->auth.keyLength, c->auth.tagLength);
  JEX_LOG_WARNING(SrtpPlugInGetCategory(),
                  "%s: no crypto policy found for crypto data: crypt=%s, auth=%s", name, crypt,
                  auth);
  return false;
}

namespace {
// Walks the encrypted extensions; false at the 17th.
bool CollectEncHeaders_(JexSrtpEncHeaderList* out, const JexConnection* d, const char* name) {
  out->count = 0;
  if (!d->extensionHeadersPresent) return true;
  for (const JexRtpExtensionHeaderDescription* e = d->extensionHeaders.begin;
       e != d->extensionHeaders.end; ++e) {
    if (strcasecmp(JexStringGetCStr(&e->uri), "urn:ietf:params:rtp-hdrext:encrypt") != 0) continue;
    if (out->count == JEX_SRTP_MAX_ENC_HEADERS) {
      JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                    "%s: more than %d encrypted header extensions; not supported", name,
                    JEX_SRTP_MAX_ENC_HEADERS);
      return false;
    }
    out->ids[out->count++] = e->id;
  }
  return true;
}
}  // namespace

// Collects into a local first, so too many extensions leave the caller's list as it was rather
// than partly overwritten.
bool SetEncHeaderList(JexSrtpEncHeaderList* list, const JexConnection* d, const char* name) {
  JexSrtpEncHeaderList fresh;
  if (!CollectEncHeaders_(&fresh, d, name)) return false;
  *list = fresh;
  return true;
}

bool CheckEncHeaderList(const JexSrtpEncHeaderList* list, const JexConnection* d,
                        const char* name) {
  JexSrtpEncHeaderList fresh;
  if (!CollectEncHeaders_(&fresh, d, name)) return false;
  // Only the first count ids were ever filled in, so no more are compared. The order matters: ids
  // 1, 3 and 3, 1 count as different.
  return fresh.count == list->count &&
         memcmp(fresh.ids, list->ids, sizeof(int) * (JexSizeT)fresh.count) == 0;
}

static const JexComponent* Component_(const JexConnection* d, int32_t index) {
  for (const JexComponent* c = d->components.begin; c != d->components.end; ++c)
    if (c->index == index) return c;
  return nullptr;
}

// A missing component is treated as one with no cipher and no authentication, which matches no
// suite, so both component 0 (RTP) and 1 (RTCP) must be described. When the RTCP half fails,
// policy->rtp has already been written.
bool JexSrtpPolicyFromDescription(srtp_policy_t* policy, const JexConnection* d,
                                  const char* name) {
  static const JexComponent kEmpty = {};
  const JexComponent* rtp = Component_(d, 0);
  const JexComponent* rtcp = Component_(d, 1);
  return SetCryptoPolicyFromCryptoData(&policy->rtp, rtp != nullptr ? rtp : &kEmpty, name) &&
         SetCryptoPolicyFromCryptoData(&policy->rtcp, rtcp != nullptr ? rtcp : &kEmpty, name);
}

// Joins the first master key and its salt into the single buffer libsrtp2 expects, key first: a
// 16-byte key and a 14-byte salt give 30 bytes. Further master keys are ignored.
bool JexSrtpKeyBufferFromDescription(JexSrtpKeyBuffer* key, const JexConnection* d,
                                     JexAllocator* allocator) {
  if (!d->masterKeysPresent || JexVectorIsEmpty(&d->masterKeys.keys)) return false;
  const JexMasterKey* mk = d->masterKeys.keys.begin;
  JexSizeT n = JexStringGetLength(&mk->key) + JexStringGetLength(&mk->salt);
  if (n == 0) return false;
  uint8_t* bytes = (uint8_t*)JexAllocatorAllocate(allocator, n);
  if (bytes == nullptr) return false;
  memcpy(bytes, JexStringGetCStr(&mk->key), JexStringGetLength(&mk->key));
  memcpy(bytes + JexStringGetLength(&mk->key), JexStringGetCStr(&mk->salt),
         JexStringGetLength(&mk->salt));
  // The old key goes only once the new one is complete, so every false return above leaves the
  // buffer unchanged.
  JexSrtpKeyBufferClear(key, allocator);
  key->bytes = bytes;
  key->length = n;
  return true;
}

void JexSrtpKeyBufferClear(JexSrtpKeyBuffer* key, JexAllocator* allocator) {
  if (key->bytes != nullptr) {
    // A plain memset just before freeing could be optimized away; OPENSSL_cleanse is not. It needs
    // length to be the full allocated size.
    OPENSSL_cleanse(key->bytes, key->length);
    JexAllocatorDeallocate(allocator, key->bytes, key->length);
  }
  key->bytes = nullptr;
  key->length = 0;
}

// A window of 0 in the first master key counts as not given and yields the default.
unsigned long JexSrtpWindowFromDescription(const JexConnection* d) {
  if (d->masterKeysPresent && !JexVectorIsEmpty(&d->masterKeys.keys) &&
      d->masterKeys.keys.begin->replayWindowSize != 0)
    return d->masterKeys.keys.begin->replayWindowSize;
  return JEX_SRTP_DEFAULT_WINDOW;
}

static bool SamePolicy_(const srtp_crypto_policy_t* a, const srtp_crypto_policy_t* b) {
  return a->cipher_type == b->cipher_type && a->cipher_key_len == b->cipher_key_len &&
         a->auth_type == b->auth_type && a->auth_key_len == b->auth_key_len &&
         a->auth_tag_len == b->auth_tag_len && a->sec_serv == b->sec_serv;
}

// Compares the policies the description would produce, not its text, so names differing only in
// case are equal. A description that yields no policy counts as different. Without checkKey the
// master key is not looked at.
bool JexSrtpSameCryptoData(const JexSrtpSide* side, const JexConnection* d, bool checkKey,
                           const char* name) {
  srtp_policy_t fresh;
  memset(&fresh, 0, sizeof(fresh));
  if (!JexSrtpPolicyFromDescription(&fresh, d, name) ||
      !SamePolicy_(&fresh.rtp, &side->policy.rtp) || !SamePolicy_(&fresh.rtcp, &side->policy.rtcp))
    return false;
  if (!checkKey) return true;
  if (!d->masterKeysPresent || JexVectorIsEmpty(&d->masterKeys.keys)) return false;
  const JexMasterKey* mk = d->masterKeys.keys.begin;
  JexSizeT kn = JexStringGetLength(&mk->key), sn = JexStringGetLength(&mk->salt);
  // The total length is checked before any bytes, which keeps both comparisons inside the stored
  // buffer; the salt starts at offset kn, as JexSrtpKeyBufferFromDescription laid it out.
  return side->key.bytes != nullptr && kn + sn == side->key.length &&
         JexSecurityMemoryEqual(side->key.bytes, JexStringGetCStr(&mk->key), kn) &&
         JexSecurityMemoryEqual(side->key.bytes + kn, JexStringGetCStr(&mk->salt), sn);
}

// The locks are constructed only once the session exists, so a false return leaves a side with
// default buffers and no locks.
bool JexSrtpSideConstruct(JexSrtpSide* side, bool transmit, const char* name) {
  memset(side, 0, sizeof(*side));
  JexDataBufferConstructDefault(&side->packet);
  JexDataBufferConstructDefault(&side->rtcpPacket);
  srtp_err_status_t st = srtp_create(&side->srtp, nullptr);
  if (st != srtp_err_status_ok) {
    JEX_LOG_ERROR(SrtpPlugInGetCategory(), "%s: error creating srtp %s session: %s (err #%d)",
                  name, transmit ? "tx" : "rx", LibSrtpGetErrorName(st), (int)st);
    side->srtp = nullptr;
    return false;
  }
  JexCriticalSectionConstruct(&side->lock);
  JexCriticalSectionConstruct(&side->packetLock);
  JexCriticalSectionConstruct(&side->rtcpLock);
  return true;
}

// Takes none of the locks and ends by destroying them, so no other thread may still be using the
// side.
void JexSrtpSideDestruct(JexSrtpSide* side, JexAllocator* allocator) {
  if (side->srtp != nullptr) srtp_dealloc(side->srtp);
  side->srtp = nullptr;
  JexSrtpKeyBufferClear(&side->key, allocator);
  // The last packets may hold clear media and reports.
  JexDataBuffer* buffers[] = {&side->packet, &side->rtcpPacket};
  for (JexDataBuffer* b : buffers) {
    // The room is counted from data, so the offset of data within the block is added to wipe it
    // from its first byte: with data 100 bytes in and 1400 bytes of room, 1500 are cleared.
    if (b->block != nullptr)
      JexSecurityClearMemory(JexDataBufferBlockGetBytes(b->block),
                             JexDataBufferGetRoom(b) +
                                 (JexSizeT)(b->data - JexDataBufferBlockGetBytes(b->block)));
    JexDataBufferDestruct(b);
  }
  GuardFree_(&side->guard);
  JexSecurityClearMemory(&side->policy, sizeof(side->policy));
  JexCriticalSectionDestruct(&side->rtcpLock);
  JexCriticalSectionDestruct(&side->packetLock);
  JexCriticalSectionDestruct(&side->lock);
}

// The wildcard SSRC type makes this stream a template from which libsrtp2 creates a stream for
// each SSRC it meets. The policy borrows the key and header ids from the side, so both must be in
// place before the call.
int JexSrtpSideAddStream(JexSrtpSide* side, bool transmit, unsigned long window) {
  side->policy.ssrc.type = transmit ? ssrc_any_outbound : ssrc_any_inbound;
  side->policy.ssrc.value = 0;
  side->policy.key = side->key.bytes;
  side->policy.window_size = window;
  // Lets libsrtp2 protect an index again, which retransmissions need. It does not compare
  // contents; the guard in JexSrtpProtectRtp is what limits repeats to identical packets.
  side->policy.allow_repeat_tx = transmit ? 1 : 0;
  side->policy.enc_xtn_hdr = side->headers.count > 0 ? side->headers.ids : nullptr;
  side->policy.enc_xtn_hdr_count = side->headers.count;
  side->policy.next = nullptr;
  srtp_err_status_t st = srtp_add_stream(side->srtp, &side->policy);
  if (st == srtp_err_status_ok) side->streamAdded = true;
  return (int)st;
}

namespace {
// The side's packet buffer with room for n bytes, owned alone.
bool Room_(JexDataBuffer* out, JexSizeT n, JexAllocator* allocator) {
  out->length = 0;
  if (!JexDataBufferReserveDiscard(out, n, allocator)) return false;
  out->data = JexDataBufferBlockGetBytes(out->block);
  out->length = 0;
  return JexDataBufferGetRoom(out) >= n;
}
}  // namespace

// Returns 0, a libsrtp2 status, or -1 for a packet refused here. After a nonzero result the buffer
// may still hold clear media and must not be sent. The buffer is filled before side->lock is
// taken, so the caller must keep other threads off it.
int JexSrtpProtectRtp(JexSrtpSide* side, JexDataBuffer* out, const JexSocketBuffer* pieces,
                      JexSizeT count, JexAllocator* allocator, const char* name) {
  JexSizeT total = 0;
  for (JexSizeT i = 0; i < count; ++i) total += pieces[i].length;
  // libsrtp2 takes lengths as int, so the packet and its headroom together must fit in one.
  if (total > (JexSizeT)0x7FFFFFFF - JEX_SRTP_RTP_HEADROOM ||
      !Room_(out, total + JEX_SRTP_RTP_HEADROOM, allocator))
    return -1;
  uint8_t* p = out->data;
  for (JexSizeT i = 0; i < count; ++i) {
    if (pieces[i].length > 0) memcpy(p, pieces[i].data, pieces[i].length);
    p += pieces[i].length;
  }
  out->length = total;
  JexCriticalSectionEnter(&side->lock);
  int st = -1;
  GuardPlace place;
  // The check must come before protection, which overwrites the clear bytes being digested. The
  // record follows only on success, so a failed packet claims no index. When memory runs out, the
  // packet is refused with -1 rather than sent without being tracked.
  GuardVerdict verdict = GuardCheck_(&side->guard, out->data, total, allocator, &place);
  if (verdict == kGuardNew) {
    st = Protect_(side, out, false);
    if (st == 0) GuardRecord_(&side->guard, &place);
  } else if (verdict == kGuardUsedIndex) {
    const uint8_t* h = out->data;
    JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                  "%s: refusing to protect a different packet under ssrc %u seq %u, an index "
                  "already used",
                  name, (unsigned)((uint32_t)h[8] << 24 | h[9] << 16 | h[10] << 8 | h[11]),
                  (unsigned)(h[2] << 8 | h[3]));
  } else if (verdict == kGuardUnknown) {
    // Logged once per life of the source: a sender stuck behind its own
    // past would otherwise log every packet.
    JexSrtpGuardSource* src = &side->guard.sources[place.slot];
    if (!src->refusedOld) {
      src->refusedOld = 1;
      const uint8_t* h = out->data;
      JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                    "%s: refusing to protect ssrc %u seq %u: its index %llu may have been used "
                    "already (older than the %d indexes remembered, or below %llu, where a life "
                    "of the source ended); later refusals of this source are not logged",
                    name, src->ssrc, (unsigned)(h[2] << 8 | h[3]),
                    (unsigned long long)place.index, JEX_SRTP_GUARD_INDEXES,
                    (unsigned long long)src->floor);
    }
  }
  JexCriticalSectionLeave(&side->lock);
  return st;
}

// Needs no guard: libsrtp2 numbers outgoing RTCP packets itself, so the caller cannot make an
// index repeat by its choice of header fields.
int JexSrtpProtectRtcp(JexSrtpSide* side, JexDataBuffer* out, const uint8_t* data,
                       JexSizeT length, JexAllocator* allocator, const char*) {
  if (length > (JexSizeT)0x7FFFFFFF - JEX_SRTP_RTCP_HEADROOM ||
      !Room_(out, length + JEX_SRTP_RTCP_HEADROOM, allocator))
    return -1;
  if (length > 0) memcpy(out->data, data, length);
  out->length = length;
  JexCriticalSectionEnter(&side->lock);
  int st = Protect_(side, out, true);
  JexCriticalSectionLeave(&side->lock);
  return st;
}

int JexSrtpUnprotect(JexSrtpSide* side, JexDataBuffer* out, bool rtcp, const uint8_t* data,
                     JexSizeT length, JexAllocator* allocator, const char*) {
  if (length > 0x7FFFFFFF || !Room_(out, length + 1, allocator)) return -1;
  if (length > 0) memcpy(out->data, data, length);
  // The extra byte reserved above. It ends the received bytes, not the shorter clear packet left
  // once the trailer is removed.
  out->data[length] = 0;
  int n = (int)length;
  JexCriticalSectionEnter(&side->lock);
  srtp_err_status_t st = rtcp ? srtp_unprotect_rtcp(side->srtp, out->data, &n)
                              : srtp_unprotect(side->srtp, out->data, &n);
  JexCriticalSectionLeave(&side->lock);
  // A packet that failed authentication or the replay check leaves an empty buffer, so its bytes
  // cannot be taken for clear data.
  out->length = st == srtp_err_status_ok ? (JexSizeT)n : 0;
  return (int)st;
}

// Components count from 1 here, so 2 is RTCP. With both on one component the second byte decides:
// a sender report has 200 and is RTCP, while RTP payload type 96 gives 96, or 224 with the marker
// bit, both outside the range.
bool JexSrtpIsRtcp(const uint8_t* data, JexSizeT length, uint32_t component, bool mux) {
  return component == 2 || (mux && length > 1 && data[1] >= 192 && data[1] <= 223);
}

void JexSrtpRemoveSource(JexSrtpSide* side, uint32_t ssrc, bool local, bool dtls,
                         const char* name) {
  JexCriticalSectionEnter(&side->lock);
  // The guard and the logs use the SSRC in host order, but libsrtp2 looks streams up in network
  // order; on a little-endian host 0x01020304 has to be passed as 0x04030201.
  srtp_err_status_t st = srtp_remove_stream(side->srtp, __builtin_bswap32(ssrc));
  // Done under the same hold of the lock as the stream's removal. Otherwise a packet in between
  // could start a fresh libsrtp2 stream at an old index before the floor is raised. Only local
  // sources send, so only they are in the guard.
  if (local) GuardRemove_(&side->guard, ssrc);
  JexCriticalSectionLeave(&side->lock);
  JexLogCategory cat = SrtpPlugInGetCategory();
  unsigned long id = ssrc;
  const char* text = LibSrtpGetErrorName(st);
  // Logged as information, not as an error: streams are created on a source's first packet, so one
  // that never carried any has nothing to remove.
  if (st == srtp_err_status_no_ctx) {
    if (dtls && local)
      JEX_LOG_INFO(cat, "%s: Error removing local source %lu: %s (err #%d)", name, id, text, st);
    else
      JEX_LOG_INFO(cat, "%s: error removing %s source %lu: %s (err #%d)", name,
                   local ? "local" : "remote", id, text, st);
  } else if (st != srtp_err_status_ok) {
    JEX_LOG_ERROR(cat, "%s: error removing %s source %lu: %s (err #%d)", name,
                  local ? "local" : "remote", id, text, st);
  } else if (dtls || !local) {
    JEX_LOG_INFO(cat, "%s: Removed %s source %lu from SRTP context", name,
                 local ? "local" : "remote", id);
  }
}

}  // extern "C"
