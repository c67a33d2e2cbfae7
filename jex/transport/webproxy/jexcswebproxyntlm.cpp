/*
 * Builds the two NTLM messages a client sends to a proxy, negotiate and authenticate, and reads
 * the challenge that comes between them. For the authenticate message the challenge is parsed, the
 * password is hashed and turned into two 24-byte responses, and the result is serialized with
 * domain and user into a byte string. The server's flags choose between the plain v1 responses and
 * the extended-session ones. DES and MD4 come from a privately loaded OpenSSL provider that is set
 * up once, on first use. Buffers that held the password or its hash are wiped after use.
 */
#include "jex/transport/webproxy/jexcswebproxyntlm.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/webproxy/jexcswebproxyntlm_impl.h"
#include "jex/os/jexrandom.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "jex/utils/jexutf.h"

namespace {

const uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
const uint32_t kNegotiateFlags = 0x00088207u;
const uint32_t kAuthenticateFlags = 0x00088205u;
const uint8_t kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
// The fixed part of the authenticate message: 12 bytes of signature and type, six security buffers
// of 8 bytes (12 to 59) and 4 bytes of flags (60 to 63).
const JexSizeT kHeaderSize = 64;
// The two 24-byte responses sit at 64 and 88, so domain and user text starts at 112.
const JexSizeT kPayloadStart = kHeaderSize + 24 + 24;  // 112
// A password is hashed from a stack buffer; none longer is accepted.
const JexSizeT kMaxPasswordUnits = 512;
// User and domain must fit in the message; a longer one is left out.
const JexSizeT kMaxFieldUnits = JEX_CSWEBPROXY_NTLM_AUTHENTICATE_MAX_SIZE / 2 + 1;

// Null selects JexRandomGetBytes. It is atomic because it can be set while another thread is
// building a message.
std::atomic<bool (*)(void*, JexSizeT)> g_randomSource{nullptr};

// DES-ECB and MD4 live in OpenSSL's legacy provider. They are fetched from a
// library context of this module's own, so that loading the provider does
// not change what the rest of the process gets from the default context.
struct LegacyCrypto {
  OSSL_LIB_CTX* context = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EVP_CIPHER* des = nullptr;
  EVP_MD* md4 = nullptr;
};
std::once_flag g_legacyOnce;
LegacyCrypto g_legacy;

// Gives the fetched algorithms and the context back at exit, before
// OpenSSL's own clean-up (registered earlier, so run later).
void FreeLegacy_(void) {
  // The fetched algorithms go first, then the providers they came from, then the context that
  // holds both. The free functions accept null, so this also works after a partial load.
  EVP_CIPHER_free(g_legacy.des);
  EVP_MD_free(g_legacy.md4);
  if (g_legacy.legacy != nullptr) OSSL_PROVIDER_unload(g_legacy.legacy);
  if (g_legacy.base != nullptr) OSSL_PROVIDER_unload(g_legacy.base);
  OSSL_LIB_CTX_free(g_legacy.context);
  // Leaves des and md4 null, so a hash or encryption attempted later fails instead of using freed
  // objects.
  g_legacy = LegacyCrypto();
}

void LoadLegacy_(void) {
  // Creating the context first makes OpenSSL initialize itself and register its exit handler.
  // Handlers run in reverse order, so FreeLegacy_ runs while OpenSSL is still usable.
  g_legacy.context = OSSL_LIB_CTX_new();
  atexit(&FreeLegacy_);
  if (g_legacy.context != nullptr) {
    g_legacy.legacy = OSSL_PROVIDER_load(g_legacy.context, "legacy");
    g_legacy.base = OSSL_PROVIDER_load(g_legacy.context, "default");
  }
  if (g_legacy.legacy == nullptr || g_legacy.base == nullptr) {
    // Tried once: later messages fail at once.
    JEX_LOG_ERROR(
        JexCsWebProxyGetLogCategory(),
        "NTLM unavailable: OpenSSL legacy provider could not be loaded (DES-ECB and MD4 need it).");
    return;
  }
  OSSL_LIB_CTX* context = g_legacy.context;
  g_legacy.des = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
  g_legacy.md4 = EVP_MD_fetch(context, "MD4", nullptr);
  if (g_legacy.des == nullptr || g_legacy.md4 == nullptr) {
    JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(),
                  "NTLM unavailable: DES-ECB or MD4 not found in the legacy provider.");
  }
}

// Concurrent first callers wait until the one load has finished. The result is never null, but its
// des and md4 are null after a failed load, so callers test the member they need.
const LegacyCrypto* Legacy_(void) {
  std::call_once(g_legacyOnce, &LoadLegacy_);
  return &g_legacy;
}

void PutU16_(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void PutU32_(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t GetU16_(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t GetU32_(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// Writes an 8-byte descriptor: the length, the same value again as the allocated size, and the
// offset from the start of the message. Length 24 at offset 64 gives 18 00 18 00 40 00 00 00.
void PutSecurityBuffer_(uint8_t* p, JexSizeT length, JexSizeT offset) {
  PutU16_(p, (uint32_t)length);
  PutU16_(p + 2, (uint32_t)length);
  PutU32_(p + 4, (uint32_t)offset);
}

// Spreads 56 key bits over 8 bytes, seven per byte, with odd parity in the
// low bit.
void DesKeyFrom7_(const uint8_t k[7], uint8_t key[8]) {
  key[0] = k[0];
  // Each byte takes the bits the previous one left over and fills up from the next input byte. The
  // lowest bit is surplus here and is replaced by parity below.
  key[1] = (uint8_t)((k[0] << 7) | (k[1] >> 1));
  key[2] = (uint8_t)((k[1] << 6) | (k[2] >> 2));
  key[3] = (uint8_t)((k[2] << 5) | (k[3] >> 3));
  key[4] = (uint8_t)((k[3] << 4) | (k[4] >> 4));
  key[5] = (uint8_t)((k[4] << 3) | (k[5] >> 5));
  key[6] = (uint8_t)((k[5] << 2) | (k[6] >> 6));
  key[7] = (uint8_t)(k[6] << 1);
  for (int i = 0; i < 8; ++i) {
    // The parity bit is set when the seven key bits hold an even number of ones. A zero byte
    // becomes 0x01; 0xFF is masked to 0xFE, which has seven ones, and stays 0xFE.
    uint8_t b = key[i] & 0xFE;
    key[i] = (uint8_t)(b | ((__builtin_popcount(b) & 1) == 0 ? 1 : 0));
  }
}

// Encrypts a single block under a 7-byte key. Returns false when the legacy provider is
// unavailable or an OpenSSL step fails, in which case out must not be used.
bool DesEncrypt_(const uint8_t k7[7], const uint8_t data[8], uint8_t out[8]) {
  const LegacyCrypto* legacy = Legacy_();
  if (legacy->des == nullptr) return false;
  uint8_t key[8];
  DesKeyFrom7_(k7, key);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  // With padding off and no final call, 8 bytes in give exactly 8 bytes out, so nothing is written
  // past the end of out.
  bool ok = ctx != nullptr && EVP_EncryptInit_ex2(ctx, legacy->des, key, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out, &length, data, 8) == 1 && length == 8;
  EVP_CIPHER_CTX_free(ctx);
  JexSecurityClearMemory(key, sizeof key);
  return ok;
}

// DESL(K, D): K and five zero bytes cut into three DES keys, each encrypting D.
bool JexDESLEncrypt_(const uint8_t k[16], const uint8_t data[8], uint8_t out[24]) {
  // The three keys are bytes 0 to 6, 7 to 13 and 14 to 20. The last one holds only two bytes of k,
  // the other five being the zeros set here.
  uint8_t k21[21] = {0};
  memcpy(k21, k, 16);
  bool ok = DesEncrypt_(k21, data, out) && DesEncrypt_(k21 + 7, data, out + 8) &&
            DesEncrypt_(k21 + 14, data, out + 16);
  JexSecurityClearMemory(k21, sizeof k21);
  return ok;
}

bool JexGetMD4_(const void* data, JexSizeT length, uint8_t out[16]) {
  const LegacyCrypto* legacy = Legacy_();
  if (legacy->md4 == nullptr) return false;
  unsigned int size = 0;
  return EVP_Digest(data, length, out, &size, legacy->md4, nullptr) == 1 && size == 16;
}

// text (UTF-8) to UTF-16LE bytes in out[0, 2 * capacity). Returns the byte
// count, or 0 when the text is empty or not UTF-8; *tooLong is set when it
// needs more than capacity - 1 units.
JexSizeT JexStrToUnicode_(const JexString* text, uint8_t* out, JexSizeT capacity, bool* tooLong) {
  *tooLong = false;
  // The conversion below reads up to the first zero byte, so text with a zero inside would be
  // silently cut short. Comparing strlen with the stored length refuses it.
  if (text == nullptr || JexStringIsEmpty(text) ||
      strlen(JexStringGetCStr(text)) != JexStringGetLength(text)) {
    return 0;
  }
  uint16_t units[kMaxFieldUnits > kMaxPasswordUnits ? kMaxFieldUnits : kMaxPasswordUnits];
  // The limit is the smaller of the caller's capacity and the local array, so neither the
  // conversion nor the copy to out can overrun.
  JexSizeT room = capacity < sizeof units / sizeof units[0] ? capacity
                                                            : sizeof units / sizeof units[0];
  JexSizeT needed = 0;
  if (!JexUtf8ToUtf16(JexStringGetCStr(text), units, room, &needed)) return 0;
  if (needed >= room) {
    *tooLong = true;
    JexSecurityClearMemory(units, sizeof units);
    return 0;
  }
  // Bytes are written one by one so the result is little-endian on any host: U+00E9 becomes E9 00.
  // No terminator is written or counted.
  for (JexSizeT i = 0; i < needed; ++i) PutU16_(out + 2 * i, units[i]);
  JexSecurityClearMemory(units, sizeof units);
  return needed * 2;
}

// The authenticate message before serialization.
struct Authenticate {
  // Both responses are always sent in full. The two texts are optional, and a length of 0 means
  // the field is absent.
  uint8_t lm[24];
  uint8_t nt[24];
  uint8_t domain[2 * kMaxFieldUnits];
  // In bytes, not UTF-16 units, as is userLength.
  JexSizeT domainLength;
  uint8_t user[2 * kMaxFieldUnits];
  JexSizeT userLength;
};

// Writes signature, type 1, the flags and two empty security buffers. Both buffers give the end of
// the message as their offset, since no payload follows.
bool JexCsWebProxyNtlmSerializeNeg(uint8_t* buffer, JexSizeT bufferLength) {
  if (bufferLength < JEX_CSWEBPROXY_NTLM_NEGOTIATE_SIZE) {
    JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(), "bufLen: %d, too small, needed %d",
                  (int)bufferLength, JEX_CSWEBPROXY_NTLM_NEGOTIATE_SIZE);
    return false;
  }
  memcpy(buffer, kSignature, 8);
  PutU32_(buffer + 8, 1);
  PutU32_(buffer + 12, kNegotiateFlags);
  PutSecurityBuffer_(buffer + 16, 0, JEX_CSWEBPROXY_NTLM_NEGOTIATE_SIZE);
  PutSecurityBuffer_(buffer + 24, 0, JEX_CSWEBPROXY_NTLM_NEGOTIATE_SIZE);
  return true;
}

// Fills message from the parsed challenge and the account. Failing to compute a response, or a
// user or domain that cannot be converted, ends the exchange; a user or domain that is merely too
// long is logged and left out.
bool JexCsWebProxyNtlmBuildAuthenticate(Authenticate* message,
                                        const JexCsWebProxyNtlmChallenge* challenge,
                                        const JexString* user, const JexString* password,
                                        const JexString* domain) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  if ((challenge->flags & JEX_CSWEBPROXY_NTLM_EXTENDED_SESSIONSECURITY) != 0) {
    uint8_t clientChallenge[8];
    bool (*source)(void*, JexSizeT) = g_randomSource.load();
    // Without random bytes the client challenge would be predictable: the
    // exchange stops here rather than go on with a fixed value.
    if (!(source != nullptr ? source : &JexRandomGetBytes)(clientChallenge,
                                                           sizeof clientChallenge)) {
      JEX_LOG_ERROR(category, "JexRandomGetBytes failed");
      return false;
    }
    if (!JexCsWebProxyNtlmGetV1ExtendedResp(password, challenge->serverChallenge, clientChallenge,
                                            message->lm, message->nt)) {
      JEX_LOG_ERROR(category, "JexCsWebProxyNtlmGetV1ExtendedResp failed");
      return false;
    }
  } else if (!JexCsWebProxyNtlmGetLMV1Resp(password, challenge->serverChallenge, message->lm,
                                           message->nt)) {
    JEX_LOG_ERROR(category, "JexCsWebProxyNtlmGetLMV1Resp failed");
    return false;
  }
  // Running size of the message. The domain is placed first, so when both texts do not fit
  // together it is the user that is dropped.
  JexSizeT used = kPayloadStart;
  message->domainLength = 0;
  message->userLength = 0;
  struct Field {
    const JexString* text;
    uint8_t* bytes;
    JexSizeT* length;
  } fields[2] = {{domain, message->domain, &message->domainLength},
                 {user, message->user, &message->userLength}};
  for (const Field& field : fields) {
    if (field.text == nullptr || JexStringIsEmpty(field.text)) continue;
    bool tooLong = false;
    JexSizeT length = JexStrToUnicode_(field.text, field.bytes, kMaxFieldUnits, &tooLong);
    // A length of 0 has two meanings, and tooLong separates them: text that cannot be converted
    // fails here, while overlong text goes on to be skipped below.
    if (length == 0 && !tooLong) {
      JEX_LOG_ERROR(category, "JexStrToUnicode failed");
      return false;
    }
    if (tooLong || length > JEX_CSWEBPROXY_NTLM_AUTHENTICATE_MAX_SIZE - used) {
      JEX_LOG_ERROR(category, "couldn't add %d bytes payload",
                    (int)(tooLong ? 2 * kMaxFieldUnits : length));
      continue;
    }
    *field.length = length;
    used += length;
  }
  return true;
}

// For domain "CORP" and user "bob" this is 112 + 8 + 6 = 126 bytes. SerializeAuth writes exactly
// this many, and the caller reserves its string by the same figure.
JexSizeT AuthenticateSize_(const Authenticate* message) {
  return kPayloadStart + message->domainLength + message->userLength;
}

bool JexCsWebProxyNtlmSerializeAuth(const Authenticate* message, uint8_t* buffer,
                                    JexSizeT bufferLength) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  JexSizeT size = AuthenticateSize_(message);
  if (bufferLength < size) {
    JEX_LOG_ERROR(category, "bufLen: %d, too small, needed %d", (int)bufferLength, (int)size);
    return false;
  }
  memcpy(buffer, kSignature, 8);
  PutU32_(buffer + 8, 3);
  // Marks where the next payload part goes; each descriptor must be written before the offset
  // moves past its part. With domain "CORP" and user "bob" the parts start at 64, 88, 112 and 120,
  // and the offset ends at 126.
  JexSizeT offset = kHeaderSize;
  PutSecurityBuffer_(buffer + 12, 24, offset);
  memcpy(buffer + offset, message->lm, 24);
  offset += 24;
  JEX_LOG_DEBUG(category, "added %d bytes lmResp", 24);
  PutSecurityBuffer_(buffer + 20, 24, offset);
  memcpy(buffer + offset, message->nt, 24);
  offset += 24;
  JEX_LOG_DEBUG(category, "added %d bytes ntResp", 24);
  // Written even for an absent domain, as length 0 at the current offset, so that every descriptor
  // in the header has defined contents.
  PutSecurityBuffer_(buffer + 28, message->domainLength, offset);
  if (message->domainLength != 0) {
    memcpy(buffer + offset, message->domain, message->domainLength);
    offset += message->domainLength;
    JEX_LOG_DEBUG(category, "added %d bytes domain", (int)message->domainLength);
  }
  PutSecurityBuffer_(buffer + 36, message->userLength, offset);
  if (message->userLength != 0) {
    memcpy(buffer + offset, message->user, message->userLength);
    offset += message->userLength;
    JEX_LOG_DEBUG(category, "added %d bytes user", (int)message->userLength);
  }
  PutSecurityBuffer_(buffer + 44, 0, offset);  // workstation
  PutSecurityBuffer_(buffer + 52, 0, offset);  // session key
  PutU32_(buffer + 60, kAuthenticateFlags);
  return true;
}

}  // namespace

void JexCsWebProxyNtlmSetRandomSource(bool (*source)(void* buffer, JexSizeT count)) {
  g_randomSource.store(source);
}

// Checks size, signature and message type, then copies out the flags and the 8-byte server
// challenge. out is written only once all checks have passed. The rest of the message is not
// interpreted.
bool JexCsWebProxyNtlmGetChallenge(const uint8_t* bytes, JexSizeT length,
                                   JexCsWebProxyNtlmChallenge* out) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  // Must stay ahead of the reads below, which use fixed offsets reaching up to byte 41.
  if (bytes == nullptr || length < JEX_CSWEBPROXY_NTLM_CHALLENGE_MIN_SIZE) {
    JEX_LOG_ERROR(category, "challenge buffer received size: %d, too small",
                  (int)(bytes == nullptr ? 0 : length));
    return false;
  }
  if (memcmp(bytes, kSignature, 7) != 0) {
    JEX_LOG_ERROR(category, "NTLM signature not found");
    return false;
  }
  uint32_t type = GetU32_(bytes + 8);
  if (type != 2) {
    JEX_LOG_ERROR(category, "invalid msgType %d", (int)type);
    return false;
  }
  if (GetU16_(bytes + 12) != 0)
    JEX_LOG_DEBUG(category, "targetName present in challenge, ignore it");
  out->flags = GetU32_(bytes + 20);
  memcpy(out->serverChallenge, bytes + 24, 8);
  if (GetU16_(bytes + 40) != 0)
    JEX_LOG_DEBUG(category, "targetInfo present in challenge, ignore it");
  return true;
}

// The NT key is the MD4 digest of the password in UTF-16LE, without a terminator. A null or empty
// password, one that is not valid UTF-8 and one of 512 units or more all return false.
bool JexCsWebProxyNtlmGetNTOWFv1(const JexString* password, uint8_t key[16]) {
  uint8_t units[2 * kMaxPasswordUnits];
  bool tooLong = false;
  JexSizeT length = JexStrToUnicode_(password, units, kMaxPasswordUnits, &tooLong);
  if (length == 0) {
    JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(),
                  tooLong ? "password too long" : "JexStrToUnicode failed");
    return false;
  }
  bool ok = JexGetMD4_(units, length, key);
  JexSecurityClearMemory(units, sizeof units);
  if (!ok) JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(), "JexGetMD4 failed");
  return ok;
}

// Computes the plain v1 responses. The LM key comes from the upper-cased password and the NT key
// from the password as typed; each then encrypts the server challenge through JexDESLEncrypt_.
bool JexCsWebProxyNtlmGetLMV1Resp(const JexString* password, const uint8_t serverChallenge[8],
                                  uint8_t lm[24], uint8_t nt[24]) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  // The limit is in bytes of UTF-8, not characters, and comes from the LM key, which is made from
  // two 7-byte halves.
  if (password == nullptr || JexStringGetLength(password) > 14) {
    JEX_LOG_ERROR(
        category,
        "password is over 14 bytes long, not supported by NTLM v1 (server must support v1 extended to "
        "allow longer passwords)");
    return false;
  }
  uint8_t upper[14] = {0};
  const char* text = JexStringGetCStr(password);
  for (JexSizeT i = 0; i < JexStringGetLength(password); ++i) {
    uint8_t c = (uint8_t)text[i];
    // Only ASCII letters are raised; other bytes pass through unchanged, whatever the locale.
    upper[i] = (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c;
  }
  uint8_t lmKey[16];
  // Each half of the padded password is a DES key for the same fixed block. With a password of 7
  // bytes or fewer the second half is all zeros.
  bool ok = DesEncrypt_(upper, kLmMagic, lmKey) && DesEncrypt_(upper + 7, kLmMagic, lmKey + 8);
  JexSecurityClearMemory(upper, sizeof upper);
  if (!ok) {
    JEX_LOG_ERROR(category, "JexDESLEncrypt failed for MAGIC");
    JexSecurityClearMemory(lmKey, sizeof lmKey);
    return false;
  }
  ok = JexDESLEncrypt_(lmKey, serverChallenge, lm);
  JexSecurityClearMemory(lmKey, sizeof lmKey);
  if (!ok) {
    JEX_LOG_ERROR(category, "JexDESLEncrypt failed for LMResp");
    return false;
  }
  uint8_t ntKey[16];
  // An empty password gets through the LM part above but is refused here, so the call as a whole
  // fails.
  if (!JexCsWebProxyNtlmGetNTOWFv1(password, ntKey)) return false;
  ok = JexDESLEncrypt_(ntKey, serverChallenge, nt);
  JexSecurityClearMemory(ntKey, sizeof ntKey);
  if (!ok) JEX_LOG_ERROR(category, "JexDESLEncrypt failed for NTv1Resp");
  return ok;
}

// Computes the extended-session responses, which have no 14-byte limit because no LM key is
// involved. The lm field carries the client challenge instead, padded with 16 zero bytes, so that
// the server can repeat the calculation.
bool JexCsWebProxyNtlmGetV1ExtendedResp(const JexString* password, const uint8_t serverChallenge[8],
                                        const uint8_t clientChallenge[8], uint8_t lm[24],
                                        uint8_t nt[24]) {
  uint8_t ntKey[16];
  if (!JexCsWebProxyNtlmGetNTOWFv1(password, ntKey)) return false;
  memcpy(lm, clientChallenge, 8);
  memset(lm + 8, 0, 16);
  uint8_t digest[16];
  JexMd5 md5;
  JexMd5Construct(&md5);
  // The order matters: server challenge first, then client challenge. Only the first 8 of the 16
  // digest bytes are used, as the block that JexDESLEncrypt_ encrypts.
  bool ok = JexMd5Update(&md5, serverChallenge, 8) && JexMd5Update(&md5, clientChallenge, 8) &&
            JexMd5Final(&md5, digest);
  JexMd5Destruct(&md5);
  ok = ok && JexDESLEncrypt_(ntKey, digest, nt);
  JexSecurityClearMemory(ntKey, sizeof ntKey);
  if (!ok) JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(), "JexDESLEncrypt failed for NTv1Resp");
  return ok;
}

// On true the caller owns out and must destruct it; on false it is not constructed. The message is
// binary and holds zero bytes, hence the append with an explicit length.
bool JexCsWebProxyNtlmConstructNegotiate(JexString* out, JexAllocator* allocator) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  if (JexStringConstructDefault(out, allocator) == nullptr) {
    JEX_LOG_ERROR(category, "WebProxyNtlmConstructNegotiate: StringConstructDefault failed.");
    return false;
  }
  uint8_t buffer[JEX_CSWEBPROXY_NTLM_NEGOTIATE_SIZE];
  if (!JexStringReserve(out, sizeof buffer)) {
    JEX_LOG_ERROR(
        category,
        "WebProxyNtlmConstructNegotiate: StringReserve of ntlm negotiation buffer failed.");
    JexStringDestruct(out);
    return false;
  }
  if (!JexCsWebProxyNtlmSerializeNeg(buffer, sizeof buffer)) {
    JEX_LOG_ERROR(category, "WebProxyNtlmConstructNegotiate: ProxyNtlmSerializeNeg failed.");
    JexStringDestruct(out);
    return false;
  }
  JexStringAppendCStrLen(out, (const char*)buffer, sizeof buffer);  // reserved: cannot fail
  return true;
}

// Challenge and account are processed before out is constructed, so the early returns have nothing
// to release. After that point each failure branch destructs out itself, and false always means
// that out is not constructed.
bool JexCsWebProxyNtlmConstructAuthenticate(JexString* out, const JexString* challenge,
                                            const JexString* user, const JexString* password,
                                            const JexString* domain, JexAllocator* allocator) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  JexCsWebProxyNtlmChallenge parsed;
  if (challenge == nullptr ||
      !JexCsWebProxyNtlmGetChallenge((const uint8_t*)JexStringGetCStr(challenge),
                                     JexStringGetLength(challenge), &parsed)) {
    JEX_LOG_ERROR(category, "WebProxyNtlmConstructAuthenticate: ProxyNtlmGetChallenge failed.");
    return false;
  }
  Authenticate message;
  if (!JexCsWebProxyNtlmBuildAuthenticate(&message, &parsed, user, password, domain)) {
    JEX_LOG_ERROR(category,
                  "WebProxyNtlmConstructAuthenticate: ProxyNtlmBuildAuthenticate failed.");
    return false;
  }
  bool ok = false;
  uint8_t buffer[JEX_CSWEBPROXY_NTLM_AUTHENTICATE_MAX_SIZE];
  // Taken from the finished message, because fields that were left out do not count towards it.
  JexSizeT size = AuthenticateSize_(&message);
  if (JexStringConstructDefault(out, allocator) == nullptr) {
    JEX_LOG_ERROR(category, "WebProxyNtlmConstructAuthenticate: StringConstructDefault failed.");
  } else if (!JexStringReserve(out, size)) {
    JEX_LOG_ERROR(
        category,
        "WebProxyNtlmConstructAuthenticate: StringReserve of ntlm authetication buffer failed.");
    JexStringDestruct(out);
  } else if (!JexCsWebProxyNtlmSerializeAuth(&message, buffer, sizeof buffer)) {
    JEX_LOG_ERROR(category, "WebProxyNtlmConstructAuthenticate: ProxyNtlmSerializeAuth failed.");
    JexStringDestruct(out);
  } else {
    JexStringAppendCStrLen(out, (const char*)buffer, size);  // reserved: cannot fail
    ok = true;
  }
  // Both hold responses derived from the password, so they are wiped whether or not the string
  // could be built.
  JexSecurityClearMemory(&message, sizeof message);
  JexSecurityClearMemory(buffer, sizeof buffer);
  return ok;
}
