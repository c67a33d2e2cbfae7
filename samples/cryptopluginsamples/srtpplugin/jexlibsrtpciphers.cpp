// libsrtp2 start-up with the library's own AES counter mode, AES-GCM and
// HMAC-SHA1 installed as libsrtp2's cipher and authentication types.
#include <string.h>

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include "jex/os/jexallocator.h"
#include "jex/security/jexaes.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

namespace {

// Supplies libsrtp2 with ciphers and an authenticator through tables of function pointers, and
// registers them at start-up. An alloc function returns a header whose state pointer leads back to
// the enclosing block, and the other callbacks recover the block from it. For a cipher the order
// is init with the key, then an IV for each packet, then additional data for GCM, then the data
// itself. The authenticator goes through init, start, any updates and a final compute. LibSrtpInit
// installs the tables over libsrtp2's own, and each one carries known answers to be tested with.
#define JEX_SRTP_SALT 14
#define JEX_GCM_SALT 12
#define JEX_GCM_AAD_MAX 2048

// Counter-mode state for one key, whichever of the three AES sizes is used. The key length lives
// in the header as AES key plus salt.
struct IcmBlock {
  srtp_cipher_t header;
  JexAesKey key;
  JexAesCtr ctr;
  uint8_t offset[16];  // the 14-byte salt and two zero bytes
  // True only between a successful IcmSetIv_ and the next failure or re-key; IcmCrypt_ refuses
  // data without it.
  bool ready;
};

// GCM state for one key. Encryption and decryption have separate contexts and IVs, but they share
// the key and a single additional-data buffer, so one packet's additional data must be consumed
// before the next packet's is supplied.
struct GcmBlock {
  srtp_cipher_t header;
  int keyLength;
  bool keySet;
  JexAesKey key;
  JexAesGcm encryption, decryption;
  // Tells whether the matching context has been started and therefore needs clearing before it is
  // started again.
  bool encryptionActive, decryptionActive;
  uint8_t encryptionIv[16], decryptionIv[16];
  // Additional data is collected here because it arrives before the GCM context is started;
  // GcmStart_ feeds it in.
  uint8_t aad[JEX_GCM_AAD_MAX];
  uint32_t aadLength;
  int tagLength;
};

// Authentication state for one key; keyed records whether hmac is a constructed object that may be
// used and must be destructed.
struct HmacBlock {
  srtp_auth_t header;
  JexHmacSha1 hmac;
  bool keyed;
};

// Zeroing makes every flag false and every length 0, so a block can be released properly even if
// its init function never ran.
template <typename Block>
Block* NewBlock_() {
  Block* b = (Block*)JexAllocatorAllocate(JexAllocatorGetDefault(), sizeof(Block));
  if (b != nullptr) memset(b, 0, sizeof(Block));
  return b;
}
// Wipes the whole block, key material included, before the memory goes back. Members must be
// destructed first, since nothing in them survives the wipe.
template <typename Block>
void FreeBlock_(Block* b) {
  JexSecurityClearMemory(b, sizeof(Block));
  JexAllocatorDeallocate(JexAllocatorGetDefault(), b, sizeof(Block));
}

// Declared ahead because the alloc functions store the addresses of these tables, while the tables
// hold the addresses of the alloc functions.
extern const srtp_cipher_type_t kIcm128, kIcm192, kIcm256, kGcm128, kGcm256;
extern const srtp_auth_type_t kHmacSha1;

// ---- AES-ICM

srtp_err_status_t IcmAlloc_(srtp_cipher_t** c, int keyLength, int) {
  const srtp_cipher_type_t* type = keyLength == 30   ? &kIcm128
                                   : keyLength == 38 ? &kIcm192
                                   : keyLength == 46 ? &kIcm256
                                                     : nullptr;
  if (type == nullptr) return srtp_err_status_bad_param;
  IcmBlock* b = NewBlock_<IcmBlock>();
  if (b == nullptr) return srtp_err_status_alloc_fail;
  b->header.type = type;
  b->header.state = b;
  b->header.key_len = keyLength;
  b->header.algorithm = (int)type->id;
  *c = &b->header;
  return srtp_err_status_ok;
}

// May run on a block that was never given a key, in which case ctr and key still hold the zeros
// from NewBlock_.
srtp_err_status_t IcmDealloc_(srtp_cipher_t* c) {
  IcmBlock* b = (IcmBlock*)c->state;
  JexAesCtrDestruct(&b->ctr);
  JexAesClear(&b->key);
  FreeBlock_(b);
  return srtp_err_status_ok;
}

// The key buffer holds the AES key followed directly by the 14-byte salt: for a length of 30,
// bytes 0 to 15 are the key and bytes 16 to 29 the salt. Calling it again re-keys the block, so
// the old state is torn down first.
srtp_err_status_t IcmInit_(void* state, const uint8_t* key) {
  IcmBlock* b = (IcmBlock*)state;
  int aesLength = b->header.key_len - JEX_SRTP_SALT;
  JexAesCtrDestruct(&b->ctr);
  JexAesClear(&b->key);
  // A new key invalidates the old counter, so an IV must be set before any data is processed.
  b->ready = false;
  if (!JexAesSetKey(&b->key, key, (JexSizeT)aesLength) ||
      JexAesCtrConstruct(&b->ctr, &b->key) == nullptr)
    return srtp_err_status_bad_param;
  memset(b->offset, 0, sizeof(b->offset));
  memcpy(b->offset, key + aesLength, JEX_SRTP_SALT);
  return srtp_err_status_ok;
}

srtp_err_status_t IcmSetIv_(void* state, uint8_t* iv, srtp_cipher_direction_t) {
  IcmBlock* b = (IcmBlock*)state;
  uint8_t counter[16];
  // The last two offset bytes are zero, so bytes 14 and 15 of the counter come straight from the
  // IV. Those low 16 bits count the blocks within a packet.
  for (int i = 0; i < 16; ++i) counter[i] = (uint8_t)(b->offset[i] ^ iv[i]);
  b->ready = JexAesCtrSetCounter(&b->ctr, counter);
  JexSecurityClearMemory(counter, sizeof(counter));
  return b->ready ? srtp_err_status_ok : srtp_err_status_bad_param;
}

// One counter-mode pass over the whole buffer; a later call continues the
// keystream where this one stopped.
srtp_err_status_t IcmCrypt_(void* state, uint8_t* buffer, unsigned int* length) {
  IcmBlock* b = (IcmBlock*)state;
  // An empty buffer succeeds even before an IV has been set.
  if (*length == 0) return srtp_err_status_ok;
  if (!b->ready) return srtp_err_status_bad_param;
  if (!JexAesCtrProcess(&b->ctr, buffer, buffer, *length)) {
    // After a failure the keystream position is no longer known, so further data is refused until
    // a new IV arrives.
    b->ready = false;
    return srtp_err_status_cipher_fail;
  }
  return srtp_err_status_ok;
}

// ---- AES-GCM

srtp_err_status_t GcmAllocFor_(const srtp_cipher_type_t* type, srtp_cipher_t** c, int keyLength,
                               int tagLength) {
  if ((keyLength != 28 && keyLength != 44) || (tagLength != 8 && tagLength != 16))
    return srtp_err_status_bad_param;
  // Ties the length to the table: 28 with kGcm256 compares true with false and is refused, while
  // 44 with kGcm256 compares false with false and passes.
  if ((keyLength == 28) != (type == &kGcm128)) return srtp_err_status_bad_param;
  GcmBlock* b = NewBlock_<GcmBlock>();
  if (b == nullptr) return srtp_err_status_alloc_fail;
  b->header.type = type;
  b->header.state = b;
  b->header.key_len = keyLength;
  b->header.algorithm = (int)type->id;
  b->keyLength = keyLength;
  b->tagLength = tagLength;
  *c = &b->header;
  return srtp_err_status_ok;
}
srtp_err_status_t Gcm128Alloc_(srtp_cipher_t** c, int k, int t) {
  return GcmAllocFor_(&kGcm128, c, k, t);
}
srtp_err_status_t Gcm256Alloc_(srtp_cipher_t** c, int k, int t) {
  return GcmAllocFor_(&kGcm256, c, k, t);
}

srtp_err_status_t GcmDealloc_(srtp_cipher_t* c) {
  GcmBlock* b = (GcmBlock*)c->state;
  JexAesGcmClear(&b->encryption);
  JexAesGcmClear(&b->decryption);
  JexAesClear(&b->key);
  FreeBlock_(b);
  return srtp_err_status_ok;
}

// Reads only the AES part, 28 - 12 = 16 or 44 - 12 = 32 bytes. The salt behind it is not used
// here, because GcmSetIv_ receives the full 12-byte IV ready to use. If the key is rejected,
// keySet stays false and GcmStart_ refuses every packet.
srtp_err_status_t GcmInit_(void* state, const uint8_t* key) {
  GcmBlock* b = (GcmBlock*)state;
  JexAesClear(&b->key);
  b->keySet = JexAesSetKey(&b->key, key, (JexSizeT)(b->keyLength - JEX_GCM_SALT));
  return b->keySet ? srtp_err_status_ok : srtp_err_status_fail;
}

// A new IV starts a new packet: additional data a refused packet left
// behind is dropped with it.
srtp_err_status_t GcmSetIv_(void* state, uint8_t* iv, srtp_cipher_direction_t direction) {
  GcmBlock* b = (GcmBlock*)state;
  // Only the IV of the named direction changes, so setting one for decryption leaves the
  // encryption IV alone.
  if (direction == srtp_direction_encrypt) memcpy(b->encryptionIv, iv, 12);
  if (direction == srtp_direction_decrypt) memcpy(b->decryptionIv, iv, 12);
  // This makes the call order binding: additional data supplied before the IV would be lost.
  b->aadLength = 0;
  return srtp_err_status_ok;
}

// Appends to the additional data; past the buffer's 2048 bytes it fails
// and empties the buffer, since libsrtp2 then refuses the packet.
srtp_err_status_t GcmSetAad_(void* state, const uint8_t* aad, uint32_t length) {
  GcmBlock* b = (GcmBlock*)state;
  // Comparing with the remaining room avoids an overflowing sum, and aadLength never exceeds 2048,
  // so the subtraction cannot wrap. With 2000 bytes held, 48 more fit exactly and 49 fail.
  if (length > JEX_GCM_AAD_MAX - b->aadLength) {
    b->aadLength = 0;
    return srtp_err_status_fail;
  }
  if (length > 0) memcpy(b->aad + b->aadLength, aad, length);
  b->aadLength += length;
  return srtp_err_status_ok;
}

// Begins a packet in one direction: clears the context left from the previous one, starts it with
// the key and IV, and feeds in the collected additional data. The IV is not advanced here, so a
// fresh one must be set for each packet; GCM loses its protection when an IV is repeated under the
// same key.
bool GcmStart_(GcmBlock* b, JexAesGcm* gcm, bool* active, int direction, const uint8_t* iv) {
  if (*active) JexAesGcmClear(gcm);
  *active = false;
  if (!b->keySet || !JexAesGcmStart(gcm, direction, &b->key, iv, 12, (JexSizeT)b->tagLength))
    return false;
  *active = true;
  // active is already true at this point, so a context whose additional data failed is still
  // cleared by the next start.
  bool ok = b->aadLength == 0 || JexAesGcmAddAad(gcm, b->aad, b->aadLength);
  // Consumed whether or not it was accepted, so it cannot leak into the next packet.
  b->aadLength = 0;
  return ok;
}

// Encrypts in place and leaves the length unchanged. The tag is not appended; the context stays
// active so that GcmGetTag_ can fetch it afterwards.
srtp_err_status_t GcmEncrypt_(void* state, uint8_t* buffer, unsigned int* length) {
  GcmBlock* b = (GcmBlock*)state;
  if (!GcmStart_(b, &b->encryption, &b->encryptionActive, JEX_AESGCM_ENCRYPT, b->encryptionIv) ||
      !JexAesGcmEncrypt(&b->encryption, buffer, buffer, *length))
    return srtp_err_status_fail;
  return srtp_err_status_ok;
}

// Must follow GcmEncrypt_ for the same packet. The length is output only: out needs room for the
// tag length chosen at allocation, 8 or 16 bytes.
srtp_err_status_t GcmGetTag_(void* state, uint8_t* out, uint32_t* length) {
  GcmBlock* b = (GcmBlock*)state;
  if (!b->encryptionActive || !JexAesGcmGetTag(&b->encryption, out, (JexSizeT)b->tagLength))
    return srtp_err_status_fail;
  *length = (uint32_t)b->tagLength;
  return srtp_err_status_ok;
}

// The buffer holds the ciphertext and the tag; the tag is compared in
// constant time, and a forged packet leaves no plaintext behind.
srtp_err_status_t GcmDecrypt_(void* state, uint8_t* buffer, unsigned int* length) {
  GcmBlock* b = (GcmBlock*)state;
  if (*length < (unsigned)b->tagLength) {
    b->aadLength = 0;
    return srtp_err_status_fail;
  }
  // The check above keeps this from wrapping. A 76-byte buffer with a 16-byte tag gives 60 bytes
  // of text, with the tag starting at offset 60.
  unsigned int text = *length - (unsigned)b->tagLength;
  if (!GcmStart_(b, &b->decryption, &b->decryptionActive, JEX_AESGCM_DECRYPT, b->decryptionIv) ||
      !JexAesGcmDecrypt(&b->decryption, buffer, buffer, text))
    return srtp_err_status_fail;
  // The text has already been decrypted in place by now, which is why a failed tag has to wipe it.
  // The length is reduced to the text only on success.
  if (!JexAesGcmVerifyTag(&b->decryption, buffer + text, (JexSizeT)b->tagLength)) {
    JexSecurityClearMemory(buffer, text);
    return srtp_err_status_auth_fail;
  }
  *length = text;
  return srtp_err_status_ok;
}

// ---- HMAC-SHA1

srtp_err_status_t HmacAlloc_(srtp_auth_t** a, int keyLength, int outLength) {
  if (outLength > 20 || outLength < 0) return srtp_err_status_bad_param;
  HmacBlock* b = NewBlock_<HmacBlock>();
  if (b == nullptr) return srtp_err_status_alloc_fail;
  b->header.type = &kHmacSha1;
  b->header.state = b;
  b->header.out_len = outLength;
  b->header.key_len = keyLength;
  b->header.prefix_len = 0;
  *a = &b->header;
  return srtp_err_status_ok;
}

srtp_err_status_t HmacDealloc_(srtp_auth_t* a) {
  HmacBlock* b = (HmacBlock*)a->state;
  if (b->keyed) JexHmacSha1Destruct(&b->hmac);
  FreeBlock_(b);
  return srtp_err_status_ok;
}

// Can be called again to change the key, destructing the previous object first. A negative length
// is caught before the conversion to an unsigned size, and any failure leaves the block unkeyed,
// so the later calls refuse to work.
srtp_err_status_t HmacInit_(void* state, const uint8_t* key, int keyLength) {
  HmacBlock* b = (HmacBlock*)state;
  if (b->keyed) JexHmacSha1Destruct(&b->hmac);
  b->keyed = keyLength >= 0 && JexHmacSha1Construct(&b->hmac, key, (JexSizeT)keyLength) != nullptr;
  return b->keyed ? srtp_err_status_ok : srtp_err_status_bad_param;
}

// Starts a new message under the key already set, so the key need not be supplied per packet.
srtp_err_status_t HmacStart_(void* state) {
  HmacBlock* b = (HmacBlock*)state;
  if (!b->keyed) return srtp_err_status_fail;
  JexHmacSha1Reset(&b->hmac);
  return srtp_err_status_ok;
}

// Adds a piece of the message without finishing it; HmacCompute_ takes the last piece.
srtp_err_status_t HmacUpdate_(void* state, const uint8_t* data, int count) {
  HmacBlock* b = (HmacBlock*)state;
  return b->keyed && count >= 0 && JexHmacSha1Update(&b->hmac, data, (JexSizeT)count)
             ? srtp_err_status_ok
             : srtp_err_status_bad_param;
}

// Adds the last piece, finishes the message and writes the first tagLength bytes of the result. A
// following message has to begin with HmacStart_, which is where the reset takes place.
srtp_err_status_t HmacCompute_(void* state, const uint8_t* data, int count, int tagLength,
                               uint8_t* out) {
  HmacBlock* b = (HmacBlock*)state;
  if (!b->keyed || count < 0 || tagLength < 0 || tagLength > 20) return srtp_err_status_bad_param;
  // With a count of 0 the data pointer is not used, so a message given wholly through HmacUpdate_
  // can be finished this way.
  if (count != 0 && !JexHmacSha1Update(&b->hmac, data, (JexSizeT)count))
    return srtp_err_status_bad_param;
  return JexHmacSha1Final(&b->hmac, out, (JexSizeT)tagLength) ? srtp_err_status_ok
                                                               : srtp_err_status_bad_param;
}

// ---- Known answers run by libsrtp2 when a type is installed

// Counter-mode keystream of RFC 3711's AES-CM test vector (zero
// plaintext, so the ciphertext is the keystream).
const uint8_t kIcmKey[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                             0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
                             0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
// Not const because an IV travels to the set-IV callbacks through a non-const pointer; IcmSetIv_
// only reads it.
uint8_t kIcmIv[16] = {0};
const uint8_t kIcmZero[32] = {0};
const uint8_t kIcmKeystream[32] = {
    0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1, 0x6d, 0xd9, 0x2b, 0x4e, 0xb4,
    0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02, 0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};
// Each length precedes its data: a 30-byte key, the IV, 32 bytes in and 32 bytes out. The zeros
// that follow mean no additional data and no tag, and the final null ends the chain of test cases.
const srtp_cipher_test_case_t kIcmTest = {30, kIcmKey, kIcmIv, 32, kIcmZero, 32, kIcmKeystream,
                                          0, nullptr, 0, nullptr};

// The 192- and 256-bit counterparts (AES-192 and AES-256 counter mode for
// SRTP), same salt and index.
const uint8_t kIcm192Key[38] = {
    0xea, 0xb2, 0x34, 0x76, 0x4e, 0x51, 0x7b, 0x2d, 0x3d, 0x16, 0x0d, 0x58,
    0x7d, 0x8c, 0x86, 0x21, 0x97, 0x40, 0xf6, 0x5f, 0x99, 0xb6, 0xbc, 0xf7,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb,
    0xfc, 0xfd};
const uint8_t kIcm192Keystream[32] = {
    0x35, 0x09, 0x6c, 0xba, 0x46, 0x10, 0x02, 0x8d, 0xc1, 0xb5, 0x75, 0x03,
    0x80, 0x4c, 0xe3, 0x7c, 0x5d, 0xe9, 0x86, 0x29, 0x1d, 0xcc, 0xe1, 0x61,
    0xd5, 0x16, 0x5e, 0xc4, 0x56, 0x8f, 0x5c, 0x9a};
const srtp_cipher_test_case_t kIcm192Test = {38, kIcm192Key, kIcmIv, 32, kIcmZero, 32,
                                             kIcm192Keystream, 0, nullptr, 0, nullptr};
const uint8_t kIcm256Key[46] = {
    0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c,
    0x40, 0xb1, 0xf0, 0x92, 0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82,
    0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98, 0xf0, 0xf1, 0xf2, 0xf3,
    0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kIcm256Keystream[32] = {
    0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77, 0xd0,
    0x8b, 0x55, 0x15, 0xa4, 0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8, 0x54, 0xf6,
    0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};
const srtp_cipher_test_case_t kIcm256Test = {46, kIcm256Key, kIcmIv, 32, kIcmZero, 32,
                                             kIcm256Keystream, 0, nullptr, 0, nullptr};

// The GCM test case 4 of McGrew and Viega (60 bytes with 20 bytes of additional data).
const uint8_t kGcmKey[28] = {0xfe, 0xff, 0xe9, 0x92, 0x86, 0x65, 0x73, 0x1c, 0x6d, 0x6a,
                             0x8f, 0x94, 0x67, 0x30, 0x83, 0x08, 0xca, 0xfe, 0xba, 0xbe,
                             0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
uint8_t kGcmIv[12] = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
const uint8_t kGcmPlain[60] = {
    0xd9, 0x31, 0x32, 0x25, 0xf8, 0x84, 0x06, 0xe5, 0xa5, 0x59, 0x09, 0xc5, 0xaf, 0xf5, 0x26,
    0x9a, 0x86, 0xa7, 0xa9, 0x53, 0x15, 0x34, 0xf7, 0xda, 0x2e, 0x4c, 0x30, 0x3d, 0x8a, 0x31,
    0x8a, 0x72, 0x1c, 0x3c, 0x0c, 0x95, 0x95, 0x68, 0x09, 0x53, 0x2f, 0xcf, 0x0e, 0x24, 0x49,
    0xa6, 0xb5, 0x25, 0xb1, 0x6a, 0xed, 0xf5, 0xaa, 0x0d, 0xe6, 0x57, 0xba, 0x63, 0x7b, 0x39};
const uint8_t kGcmAad[20] = {0xfe, 0xed, 0xfa, 0xce, 0xde, 0xad, 0xbe, 0xef, 0xfe, 0xed,
                             0xfa, 0xce, 0xde, 0xad, 0xbe, 0xef, 0xab, 0xad, 0xda, 0xd2};
const uint8_t kGcmCipher[76] = {
    0x42, 0x83, 0x1e, 0xc2, 0x21, 0x77, 0x74, 0x24, 0x4b, 0x72, 0x21, 0xb7, 0x84, 0xd0, 0xd4,
    0x9c, 0xe3, 0xaa, 0x21, 0x2f, 0x2c, 0x02, 0xa4, 0xe0, 0x35, 0xc1, 0x7e, 0x23, 0x29, 0xac,
    0xa1, 0x2e, 0x21, 0xd5, 0x14, 0xb2, 0x54, 0x66, 0x93, 0x1c, 0x7d, 0x8f, 0x6a, 0x5a, 0xac,
    0x84, 0xaa, 0x05, 0x1b, 0xa3, 0x0b, 0x39, 0x6a, 0x0a, 0xac, 0x97, 0x3d, 0x58, 0xe0, 0x91,
    0x5b, 0xc9, 0x4f, 0xbc, 0x32, 0x21, 0xa5, 0xdb, 0x94, 0xfa, 0xe9, 0x5a, 0xe7, 0x12, 0x1a,
    0x47};
// The expected output is 76 bytes for 60 bytes of input because the 16-byte tag follows the
// ciphertext. The IV equals the last 12 bytes of the key.
const srtp_cipher_test_case_t kGcmTest = {28, kGcmKey, kGcmIv, 60, kGcmPlain, 76, kGcmCipher,
                                          20, kGcmAad, 16, nullptr};

// Its 256-bit counterpart (test case 16).
const uint8_t kGcm256Key[44] = {
    0xfe, 0xff, 0xe9, 0x92, 0x86, 0x65, 0x73, 0x1c, 0x6d, 0x6a, 0x8f, 0x94,
    0x67, 0x30, 0x83, 0x08, 0xfe, 0xff, 0xe9, 0x92, 0x86, 0x65, 0x73, 0x1c,
    0x6d, 0x6a, 0x8f, 0x94, 0x67, 0x30, 0x83, 0x08, 0xca, 0xfe, 0xba, 0xbe,
    0xfa, 0xce, 0xdb, 0xad, 0xde, 0xca, 0xf8, 0x88};
const uint8_t kGcm256Cipher[76] = {
    0x52, 0x2d, 0xc1, 0xf0, 0x99, 0x56, 0x7d, 0x07, 0xf4, 0x7f, 0x37, 0xa3,
    0x2a, 0x84, 0x42, 0x7d, 0x64, 0x3a, 0x8c, 0xdc, 0xbf, 0xe5, 0xc0, 0xc9,
    0x75, 0x98, 0xa2, 0xbd, 0x25, 0x55, 0xd1, 0xaa, 0x8c, 0xb0, 0x8e, 0x48,
    0x59, 0x0d, 0xbb, 0x3d, 0xa7, 0xb0, 0x8b, 0x10, 0x56, 0x82, 0x88, 0x38,
    0xc5, 0xf6, 0x1e, 0x63, 0x93, 0xba, 0x7a, 0x0a, 0xbc, 0xc9, 0xf6, 0x62,
    0x76, 0xfc, 0x6e, 0xce, 0x0f, 0x4e, 0x17, 0x68, 0xcd, 0xdf, 0x88, 0x53,
    0xbb, 0x2d, 0x55, 0x1b};
// Reuses the IV, plaintext and additional data of the 128-bit case, so changing any of those
// arrays affects both tests.
const srtp_cipher_test_case_t kGcm256Test = {44, kGcm256Key, kGcmIv, 60, kGcmPlain, 76,
                                             kGcm256Cipher, 20, kGcmAad, 16, nullptr};

// HMAC-SHA1 test cases 1 and 2 of RFC 2202.
const uint8_t kHmacKey1[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                               0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kHmacData1[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kHmacTag1[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                               0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
const uint8_t kHmacKey2[4] = {'J', 'e', 'f', 'e'};
const uint8_t kHmacData2[28] = {'w', 'h', 'a', 't', ' ', 'd', 'o', ' ', 'y', 'a',
                                ' ', 'w', 'a', 'n', 't', ' ', 'f', 'o', 'r', ' ',
                                'n', 'o', 't', 'h', 'i', 'n', 'g', '?'};
const uint8_t kHmacTag2[20] = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                               0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
// Defined before the first case because that one links to it, which makes both run from the single
// pointer in kHmacSha1.
const srtp_auth_test_case_t kHmacTest2 = {4, kHmacKey2, 28, kHmacData2, 20, kHmacTag2, nullptr};
const srtp_auth_test_case_t kHmacTest1 = {20, kHmacKey1, 8, kHmacData1, 20, kHmacTag1,
                                          &kHmacTest2};

// The entries are positional. IcmCrypt_ appears twice since applying the keystream is the same
// operation in both directions, and the two nulls are the additional-data and tag functions that
// counter mode lacks.
const srtp_cipher_type_t kIcm128 = {
    &IcmAlloc_, &IcmDealloc_, &IcmInit_,
    nullptr,    &IcmCrypt_,   &IcmCrypt_,
    &IcmSetIv_, nullptr,      "AES-128 integer counter mode (Zelka implementation)",
    &kIcmTest,  SRTP_AES_ICM_128};
const srtp_cipher_type_t kIcm192 = {
    &IcmAlloc_, &IcmDealloc_, &IcmInit_,
    nullptr,    &IcmCrypt_,   &IcmCrypt_,
    &IcmSetIv_, nullptr,      "AES-192 integer counter mode (Zelka implementation)",
    &kIcm192Test, SRTP_AES_ICM_192};
const srtp_cipher_type_t kIcm256 = {
    &IcmAlloc_, &IcmDealloc_, &IcmInit_,
    nullptr,    &IcmCrypt_,   &IcmCrypt_,
    &IcmSetIv_, nullptr,      "AES-256 integer counter mode (Zelka implementation)",
    &kIcm256Test, SRTP_AES_ICM_256};
// The GCM tables fill the two slots left null for counter mode and differ from each other in their
// alloc function, description, test case and identifier.
const srtp_cipher_type_t kGcm128 = {
    &Gcm128Alloc_, &GcmDealloc_, &GcmInit_,
    &GcmSetAad_,   &GcmEncrypt_, &GcmDecrypt_,
    &GcmSetIv_,    &GcmGetTag_,  "AES-128 Galois/Counter Mode (Zelka implementation)",
    &kGcmTest,     SRTP_AES_GCM_128};
const srtp_cipher_type_t kGcm256 = {
    &Gcm256Alloc_, &GcmDealloc_, &GcmInit_,
    &GcmSetAad_,   &GcmEncrypt_, &GcmDecrypt_,
    &GcmSetIv_,    &GcmGetTag_,  "AES-256 Galois/Counter Mode (Zelka implementation)",
    &kGcm256Test,  SRTP_AES_GCM_256};
// The order here is compute, update, start, not the order in which they are called for a message.
const srtp_auth_type_t kHmacSha1 = {&HmacAlloc_,  &HmacDealloc_, &HmacInit_,
                                    &HmacCompute_, &HmacUpdate_, &HmacStart_,
                                    "hmac sha-1 authentication function (Zelka implementation)",
                                    &kHmacTest1,   SRTP_HMAC_SHA1};

// Drives both installation and lookup, so a cipher added here is registered by LibSrtpInit and
// found by LibSrtpGetCipherType.
const srtp_cipher_type_t* const kCiphers[] = {&kIcm128, &kIcm192, &kIcm256, &kGcm128, &kGcm256};

}  // namespace

extern "C" {

// Starts libsrtp2 and then swaps in the types above. If a replacement fails, the library is shut
// down again before returning false, so a failed call needs no LibSrtpUninit.
bool LibSrtpInit(void) {
  JexLogCategory cat = SrtpPlugInGetCategory();
  const char* version = srtp_get_version_string();
  JEX_LOG_INFO(cat, "Libsrtp version: %s (0x%x)", version != nullptr ? version : "null",
               (unsigned)srtp_get_version());
  // Has to come first: it sets up the crypto kernel with the built-in types that the calls below
  // replace.
  srtp_err_status_t st = srtp_init();
  if (st != srtp_err_status_ok) {
    JEX_LOG_ERROR(cat, "Error initializing libsrtp: %s (err #%d)", LibSrtpGetErrorName(st),
                  (int)st);
    return false;
  }
  for (const srtp_cipher_type_t* type : kCiphers) {
    // libsrtp2 runs the type's known answers before accepting it, so an implementation that
    // computes wrong results fails here at start-up and not on live packets.
    st = srtp_replace_cipher_type(type, type->id);
    if (st != srtp_err_status_ok) {
      JEX_LOG_ERROR(cat, "ReplaceCipher: Error replacing crypto_kernel: %s. Error = %s",
                    type->description, LibSrtpGetErrorName(st));
      srtp_shutdown();
      return false;
    }
  }
  st = srtp_replace_auth_type(&kHmacSha1, SRTP_HMAC_SHA1);
  if (st != srtp_err_status_ok) {
    JEX_LOG_ERROR(cat, "ReplaceAuth: Error replacing crypto_kernel: %s. Error = %s",
                  kHmacSha1.description, LibSrtpGetErrorName(st));
    srtp_shutdown();
    return false;
  }
  return true;
}

// A failed shutdown is logged and not reported, so callers cannot react to it.
void LibSrtpUninit(void) {
  srtp_err_status_t st = srtp_shutdown();
  if (st != srtp_err_status_ok)
    JEX_LOG_ERROR(SrtpPlugInGetCategory(), "Error shutting down libsrtp: %s (err #%d)",
                  LibSrtpGetErrorName(st), (int)st);
}

// Returns a pointer to a static table that the caller must not free, or null when the identifier
// belongs to none of the installed ciphers.
const srtp_cipher_type_t* LibSrtpGetCipherType(int id) {
  for (const srtp_cipher_type_t* type : kCiphers)
    if ((int)type->id == id) return type;
  return nullptr;
}

const srtp_auth_type_t* LibSrtpGetAuthType(void) { return &kHmacSha1; }

}  // extern "C"

#undef JEX_SRTP_SALT
#undef JEX_GCM_SALT
#undef JEX_GCM_AAD_MAX
