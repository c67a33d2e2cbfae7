// AES key schedules, counter mode, GHASH and AES-GCM over the installed
// routine set, with their known-answer tests.
#include "jex/security/jexaes.h"

#include <string.h>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"
#include "jex/security/jexsecuritytesting.h"
#include "jex/security/jexselftest_impl.h"

// Runs AES block encryption, counter mode, GHASH and AES-GCM through two global tables of function
// pointers, which the initialize functions fill, test and wipe again on failure. The entry points
// that use a routine check its pointer first, so with an emptied table they return false or null.
// A GCM record joins a counter-mode record and a GHASH record: construction derives the hash key
// and the starting counter, then additional data, text and tag must follow in that order, tracked
// by a state number. GHASH takes in the additional data, the ciphertext and finally both lengths.
// AES has to be initialized before GHASH, because the GHASH start-up test runs complete GCM
// operations.
JexAesRoutines g_jexAes;
JexGhashRoutines g_jexGhash;

// Turns pairs of hex digits into bytes, for example "0aFf" into 0x0a 0xff with result 2. A
// character that is no hex digit, an odd digit count or more than capacity bytes gives
// JEX_SIZET_NPOS; bytes converted before that point stay in out.
JexSizeT JexSelfTestHex(const char* text, uint8_t* out, JexSizeT capacity) {
  JexSizeT n = 0;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (; text[0] && text[1]; text += 2) {
    int hi = nibble(text[0]), lo = nibble(text[1]);
    if (hi < 0 || lo < 0 || n == capacity) return JEX_SIZET_NPOS;
    out[n++] = (uint8_t)(hi << 4 | lo);
  }
  // The loop also ends when a single digit is left over; text[0] is then not the terminator and
  // the odd length is reported.
  return text[0] ? JEX_SIZET_NPOS : n;
}

// ORs all bytes together, so one set bit anywhere makes the result nonzero. A length of zero
// counts as zero memory.
bool JexSelfTestIsZero(const void* p, JexSizeT length) {
  const uint8_t* b = (const uint8_t*)p;
  uint8_t acc = 0;
  for (JexSizeT i = 0; i < length; ++i) acc |= b[i];
  return acc == 0;
}

namespace {

// A cleared record has a null roundKeys and a count of 0 and fails here. The counts stand for 10,
// 12 and 14 rounds plus the initial round key, which is why callers pass roundKeyCount - 1 as the
// number of rounds.
bool KeyUsable_(const JexAesKey* key) {
  return key != nullptr && key->roundKeys != nullptr &&
         (key->roundKeyCount == 11 || key->roundKeyCount == 13 || key->roundKeyCount == 15);
}

// Big-endian increment of the whole block: a byte that wraps to zero carries into the one before
// it, so an ending of 01 ff becomes 02 00. All ff bytes wrap to all zero.
void AddToCounter128_(uint8_t* counter) {
  for (int i = 15; i >= 0; --i)
    if (++counter[i] != 0) break;
}

// Carries into bytes 0 to 11 only, for use when the low 32 bits have already wrapped to zero by
// themselves.
void AddToUpper96_(uint8_t* counter) {
  for (int i = 11; i >= 0; --i)
    if (++counter[i] != 0) break;
}

// The increment GCM uses: only the last four bytes count, modulo 2^32, so ffffffff becomes
// 00000000 and the first 12 bytes keep their value.
void Increment32_(uint8_t* counter) { JexStoreBe32(counter + 12, JexLoadBe32(counter + 12) + 1); }

// Shared body of the two counter-mode forms.
bool CtrProcess_(JexAesCtr* ctr, const uint8_t* input, uint8_t* output, JexSizeT length,
                 bool full128) {
  // A null counter means JexAesCtrSetCounter has not run yet, so a merely constructed record is
  // refused here.
  if (ctr == nullptr || ctr->counter == nullptr || g_jexAes.ctrBulk == nullptr ||
      !KeyUsable_(ctr->key))
    return false;
  if (length == 0) return true;
  // First uses up keystream left by the previous call, so that splitting a message into several
  // calls gives the same output as one call. With used at 10 and 20 bytes to do, 6 bytes are taken
  // here and 14 go on to the bulk loop.
  if (ctr->used > 0) {
    JexSizeT take = 16 - ctr->used;
    if (take > length) take = length;
    for (JexSizeT i = 0; i < take; ++i)
      output[i] = (uint8_t)(input[i] ^ ctr->keystream[ctr->used + i]);
    ctr->used += take;
    input += take;
    output += take;
    length -= take;
    // While the block is only partly consumed, the counter still holds the value that produced it.
    // It moves on only once all 16 bytes are used, so the increment below must stay after this
    // return.
    if (ctr->used < 16) return true;
    JexSecurityClearMemory(ctr->keystream, 16);
    ctr->used = 0;
    if (full128)
      AddToCounter128_(ctr->counter);
    else
      Increment32_(ctr->counter);
  }
  const uint8_t* rk = ctr->key->roundKeys;
  int rounds = ctr->key->roundKeyCount - 1;
  while (length > 0) {
    JexSizeT stretch = length;
    if (full128) {
      // The bulk routine is never asked to run past a wrap of the low 32 bits in the 128-bit form.
      // With a counter ending in fffffffe, untilWrap is 2, so the first stretch is at most 32
      // bytes; the carry is then added by hand and the loop goes on with the rest.
      uint64_t untilWrap = ((uint64_t)1 << 32) - JexLoadBe32(ctr->counter + 12);
      if (untilWrap * 16 < stretch) stretch = untilWrap * 16;
    }
    // The result is the number of bytes used from a final partial block, whose keystream stays in
    // ctr->keystream for the next call. In the 32-bit form one pass covers the whole length, as no
    // stretch is cut.
    ctr->used = g_jexAes.ctrBulk(rk, rounds, ctr->counter, ctr->keystream, input, output, stretch);
    input += stretch;
    output += stretch;
    length -= stretch;
    // Whole blocks up to the wrap leave the last 32 bits at zero: carry into
    // the upper 96 bits, also when the request ends exactly there.
    if (full128 && stretch >= 16 && JexLoadBe32(ctr->counter + 12) == 0)
      AddToUpper96_(ctr->counter);
  }
  return true;
}

// GCM final step: the full 16-byte tag.
bool GcmFinal_(JexAesGcm* gcm, uint8_t* tag) {
  if (gcm->state < 1 || gcm->state > 3) return false;
  // This sum can wrap: aadBits may reach 2^64 - 8, and 8 bits of text would then make it 0. That
  // is why the limits below test aadBits on its own as well.
  uint64_t bits = gcm->aadBits + gcm->textBits;
  // Short tags are only given for short messages: at most 8192 bits (1024 bytes) in total for a
  // 4-byte tag, and 2^28 bits (32 MiB) for an 8-byte one.
  if (gcm->tagLength == 4 && (bits > 8192 || gcm->aadBits > 8192)) return false;
  if (gcm->tagLength == 8 && (bits > ((uint64_t)1 << 28) || gcm->aadBits > ((uint64_t)1 << 28)))
    return false;
  // Closes the hash once: pads the last partial block with zeros, then adds one block with the two
  // bit lengths, additional data first. State 3 keeps a repeated call from hashing the lengths
  // again, so it yields the same tag.
  if (gcm->state != 3) {
    if (!JexGhashFlush(&gcm->ghash)) return false;
    uint8_t lengths[16];
    JexStoreBe64(lengths, gcm->aadBits);
    JexStoreBe64(lengths + 8, gcm->textBits);
    bool ok = JexGhashUpdate(&gcm->ghash, lengths, 16);
    JexSecurityClearMemory(lengths, sizeof(lengths));
    if (!ok) return false;
    gcm->state = 3;
  }
  uint8_t s[16];
  if (!JexGhashGetValue(&gcm->ghash, s)) return false;
  // The tag is the hash value encrypted with the keystream block of j0. Loading j0 discards the
  // text counter, so no text can follow; state 3 makes GcmText_ refuse it. All 16 bytes are
  // written to tag, whatever tagLength is, and the callers shorten it.
  bool ok = JexAesCtrSetCounter(&gcm->ctr, gcm->j0) && JexAesCtrProcessInc32(&gcm->ctr, s, tag, 16);
  JexSecurityClearMemory(s, sizeof(s));
  return ok;
}

// Common body of encryption and decryption, callable repeatedly for one message. Any refusal or
// failure wipes the whole record, so its state becomes 0 and later calls, including those for the
// tag, fail too.
bool GcmText_(JexAesGcm* gcm, int direction, const uint8_t* input, uint8_t* output,
              JexSizeT length) {
  if (gcm == nullptr) return false;
  if (gcm->direction != direction || (gcm->state != 1 && gcm->state != 2)) {
    JexAesGcmDestruct(gcm);
    return false;
  }
  // The first text call, even one of zero length, ends the additional data: its last partial block
  // is padded so that the ciphertext starts on a block boundary in the hash. JexAesGcmUpdateAad is
  // refused from here on.
  if (gcm->state == 1) {
    if (!JexGhashFlush(&gcm->ghash)) {
      JexAesGcmDestruct(gcm);
      return false;
    }
    gcm->state = 2;
  }
  // The most text one message may hold, in bytes: 2^32 - 2 blocks. Beyond that the 32-bit counter
  // would come round to the block reserved for the tag and repeat keystream.
  const uint64_t limit = ((uint64_t)1 << 36) - 32;
  uint64_t done = gcm->textBits / 8;
  // Testing length alone first keeps done + length from wrapping around for a huge length.
  if (length > limit || done + length > limit) {
    JexAesGcmDestruct(gcm);
    return false;
  }
  if (length == 0) return true;
  bool ok;
  // GHASH runs over the ciphertext in both directions: here it is the output, so encryption comes
  // first. If hashing fails, the ciphertext just written is wiped.
  if (direction == JEX_AESGCM_ENCRYPT) {
    ok = JexAesCtrProcessInc32(&gcm->ctr, input, output, length);
    if (ok && !JexGhashUpdate(&gcm->ghash, output, length)) {
      JexSecurityClearMemory(output, length);
      ok = false;
    }
  } else {
    // Hashing has to come before decryption: when input and output are the same buffer, decrypting
    // replaces the ciphertext that the hash needs.
    ok = JexGhashUpdate(&gcm->ghash, input, length) &&
         JexAesCtrProcessInc32(&gcm->ctr, input, output, length);
  }
  if (!ok) {
    JexAesGcmDestruct(gcm);
    return false;
  }
  gcm->textBits += 8 * (uint64_t)length;
  return true;
}

}  // namespace

// Clears the record before looking at the arguments, so a failed call leaves an unusable key, not
// an old one. For the same reason material must not point into the record.
JexAesKey* JexAesKeyConstruct(JexAesKey* key, const uint8_t* material, JexSizeT length) {
  if (key == nullptr) return nullptr;
  JexSecurityClearMemory(key, sizeof(*key));
  int keyBytes;
  // Lengths 28 and 44 are accepted as a 16- or 32-byte key followed by 12 more bytes; only the key
  // size is passed on to the expansion.
  switch (length) {
    case 16:
    case 28:
      keyBytes = 16;
      break;
    case 24:
      keyBytes = 24;
      break;
    case 32:
    case 44:
      keyBytes = 32;
      break;
    default:
      return nullptr;
  }
  if (material == nullptr || g_jexAes.expandKey == nullptr) return nullptr;
  // storage has 15 spare bytes so that an aligned start exists at any address. The pointer leads
  // into the record itself, so a byte copy of the record would still refer to the original.
  key->roundKeys = JexAlign16(key->storage);
  g_jexAes.expandKey(key->roundKeys, material, keyBytes);
  // Gives 11 for 16 key bytes, 13 for 24 and 15 for 32, the counts that KeyUsable_ accepts.
  key->roundKeyCount = keyBytes / 4 + 7;
  return key;
}

void JexAesKeyDestruct(JexAesKey* key) {
  if (key != nullptr) JexSecurityClearMemory(key, sizeof(*key));
}

// Derives the schedule for JexAesDecryptBlock from an encryption schedule of the same size.
// Counter mode and GCM don't need it, since they only encrypt blocks, also when decrypting.
bool JexAesKeyConstructDecrypt(JexAesKey* decryptKey, const JexAesKey* encryptKey) {
  if (decryptKey == nullptr) return false;
  if (!KeyUsable_(encryptKey) || g_jexAes.deriveDecrypt == nullptr || decryptKey == encryptKey) {
    // On failure the target is wiped, except when both arguments are the same record: wiping would
    // then destroy the caller's encryption key.
    if (decryptKey != encryptKey) JexSecurityClearMemory(decryptKey, sizeof(*decryptKey));
    return false;
  }
  JexSecurityClearMemory(decryptKey, sizeof(*decryptKey));
  decryptKey->roundKeys = JexAlign16(decryptKey->storage);
  g_jexAes.deriveDecrypt(decryptKey->roundKeys, encryptKey->roundKeys,
                         encryptKey->roundKeyCount - 1);
  decryptKey->roundKeyCount = encryptKey->roundKeyCount;
  return true;
}

// Handles one 16-byte block. JexAesGcmConstruct passes the same buffer as input and output, so a
// routine in the table has to work in place.
bool JexAesEncryptBlock(const JexAesKey* key, const uint8_t* input, uint8_t* output) {
  if (!KeyUsable_(key) || g_jexAes.encryptBlock == nullptr) return false;
  g_jexAes.encryptBlock(key->roundKeys, key->roundKeyCount - 1, input, output);
  return true;
}

bool JexAesDecryptBlock(const JexAesKey* decryptKey, const uint8_t* input, uint8_t* output) {
  if (!KeyUsable_(decryptKey) || g_jexAes.decryptBlock == nullptr) return false;
  g_jexAes.decryptBlock(decryptKey->roundKeys, decryptKey->roundKeyCount - 1, input, output);
  return true;
}

// Keeps a pointer to the key without copying it, so the key must outlive the record. The counter
// stays null, and processing refused, until JexAesCtrSetCounter is called.
JexAesCtr* JexAesCtrConstruct(JexAesCtr* ctr, const JexAesKey* key) {
  if (ctr == nullptr) return nullptr;
  JexSecurityClearMemory(ctr, sizeof(*ctr));
  if (!KeyUsable_(key)) return nullptr;
  ctr->key = key;
  ctr->keystream = JexAlign16(ctr->storage) + 16;
  return ctr;
}

// Starts a new keystream at the given 16-byte block. It drops what is left of the previous block,
// so the next byte processed uses the first keystream byte of the new counter. The key is kept,
// which lets one record serve several messages.
bool JexAesCtrSetCounter(JexAesCtr* ctr, const uint8_t* counter) {
  if (ctr == nullptr || counter == nullptr) return false;
  ctr->counter = JexAlign16(ctr->storage);
  ctr->keystream = ctr->counter + 16;
  memmove(ctr->counter, counter, 16);
  JexSecurityClearMemory(ctr->keystream, 16);
  ctr->used = 0;
  return true;
}

// Counts with all 128 bits of the block; the Inc32 form below lets the last 32 bits wrap without a
// carry, as GCM requires. The two agree until that wrap.
bool JexAesCtrProcess(JexAesCtr* ctr, const uint8_t* input, uint8_t* output, JexSizeT length) {
  return CtrProcess_(ctr, input, output, length, true);
}

bool JexAesCtrProcessInc32(JexAesCtr* ctr, const uint8_t* input, uint8_t* output, JexSizeT length) {
  return CtrProcess_(ctr, input, output, length, false);
}

void JexAesCtrDestruct(JexAesCtr* ctr) {
  if (ctr != nullptr) JexSecurityClearMemory(ctr, sizeof(*ctr));
}

// One-shot form on a temporary record, wiped on success and failure alike. The record advances its
// own copy of the counter, so the caller's block stays as it was.
bool JexAesCtrEncrypt(const JexAesKey* key, const uint8_t* counter, const uint8_t* input,
                      uint8_t* output, JexSizeT length) {
  JexAesCtr ctr;
  bool ok = JexAesCtrConstruct(&ctr, key) != nullptr && JexAesCtrSetCounter(&ctr, counter) &&
            JexAesCtrProcess(&ctr, input, output, length);
  JexAesCtrDestruct(&ctr);
  return ok;
}

// Clears the record, then lets the installed routine set derive its work area from the hash key.
// On failure work stays null, and the other GHASH functions return false.
JexGhash* JexGhashConstruct(JexGhash* ghash, const uint8_t* hashKey) {
  if (ghash == nullptr) return nullptr;
  JexSecurityClearMemory(ghash, sizeof(*ghash));
  if (hashKey == nullptr || g_jexGhash.setup == nullptr) return nullptr;
  ghash->work = JexAlign16(ghash->storage);
  g_jexGhash.setup(ghash->work, hashKey);
  return ghash;
}

// Absorbs whole blocks and keeps the remainder in partial. With fill at 10 and 30 new bytes, 6
// complete the first block, 16 are absorbed directly and 8 wait in partial. Until JexGhashFlush
// runs, waiting bytes are not in the hash value.
bool JexGhashUpdate(JexGhash* ghash, const uint8_t* data, JexSizeT length) {
  if (ghash == nullptr || ghash->work == nullptr || g_jexGhash.absorb == nullptr) return false;
  if (length == 0) return true;
  if (ghash->fill > 0) {
    JexSizeT take = 16 - ghash->fill;
    if (take > length) take = length;
    memcpy(ghash->partial + ghash->fill, data, take);
    ghash->fill += take;
    data += take;
    length -= take;
    if (ghash->fill < 16) return true;
    g_jexGhash.absorb(ghash->work, ghash->partial, 1);
    ghash->fill = 0;
  }
  if (length >= 16) g_jexGhash.absorb(ghash->work, data, length / 16);
  JexSizeT rest = length % 16;
  if (rest > 0) memcpy(ghash->partial, data + length - rest, rest);
  ghash->fill = rest;
  return true;
}

// Fills a started block up with zeros and absorbs it. With nothing waiting it does nothing, since
// an extra zero block would change the hash. Calling it between two inputs makes the second start
// on a block boundary.
bool JexGhashFlush(JexGhash* ghash) {
  if (ghash == nullptr || ghash->work == nullptr || g_jexGhash.absorb == nullptr) return false;
  if (ghash->fill == 0) return true;
  memset(ghash->partial + ghash->fill, 0, 16 - ghash->fill);
  g_jexGhash.absorb(ghash->work, ghash->partial, 1);
  JexSecurityClearMemory(ghash->partial, 16);
  ghash->fill = 0;
  return true;
}

// Reads the accumulator only; bytes still waiting in partial are not included, so JexGhashFlush
// has to come first unless the input ended on a block boundary.
bool JexGhashGetValue(const JexGhash* ghash, uint8_t* output) {
  if (ghash == nullptr || ghash->work == nullptr || g_jexGhash.read == nullptr) return false;
  g_jexGhash.read(ghash->work, output);
  return true;
}

void JexGhashDestruct(JexGhash* ghash) {
  if (ghash != nullptr) JexSecurityClearMemory(ghash, sizeof(*ghash));
}

// Prepares one message in one direction. The record is cleared first and state is set last, so
// after any failure it is left zeroed and unusable. The key is referenced, not copied, and must
// outlive the record. With one key, each message encrypted needs its own iv: a repeat reuses the
// keystream.
JexAesGcm* JexAesGcmConstruct(JexAesGcm* gcm, int direction, const JexAesKey* key,
                              const uint8_t* iv, JexSizeT ivLength, JexSizeT tagLength) {
  if (gcm == nullptr) return nullptr;
  JexSecurityClearMemory(gcm, sizeof(*gcm));
  bool tagOk = tagLength == 4 || tagLength == 8 || (tagLength >= 12 && tagLength <= 16);
  // The upper bound on ivLength keeps its length in bits, used below, within 64 bits.
  if (!tagOk || (direction != 0 && direction != 1) || iv == nullptr || ivLength == 0 ||
      ivLength > ((uint64_t)1 << 61) - 1)
    return nullptr;
  uint8_t h[16] = {0};
  // The hash key is the encryption of a block of zeros. This call also rejects an unusable key
  // before anything is derived from it.
  if (!JexAesEncryptBlock(key, h, h)) return nullptr;
  gcm->j0 = JexAlign16(gcm->j0Storage);
  bool ok = true;
  // A 12-byte iv is used directly, followed by the 32-bit number 1. Any other length is hashed:
  // the iv padded to whole blocks, then a block with 8 zero bytes and the length in bits. An
  // 8-byte iv thus takes two blocks, the second ending in 64.
  if (ivLength == 12) {
    memcpy(gcm->j0, iv, 12);
    JexStoreBe32(gcm->j0 + 12, 1);
  } else {
    JexGhash temp;
    uint8_t lengths[16] = {0};
    JexStoreBe64(lengths + 8, 8 * (uint64_t)ivLength);
    ok = JexGhashConstruct(&temp, h) != nullptr && JexGhashUpdate(&temp, iv, ivLength) &&
         JexGhashFlush(&temp) && JexGhashUpdate(&temp, lengths, 16) &&
         JexGhashGetValue(&temp, gcm->j0);
    JexGhashDestruct(&temp);
  }
  ok = ok && JexGhashConstruct(&gcm->ghash, h) != nullptr &&
       JexAesCtrConstruct(&gcm->ctr, key) != nullptr;
  JexSecurityClearMemory(h, sizeof(h));
  if (ok) {
    uint8_t counter[16];
    memcpy(counter, gcm->j0, 16);
    // Text starts one counter after j0, because the keystream block of j0 itself is kept for the
    // tag.
    Increment32_(counter);
    ok = JexAesCtrSetCounter(&gcm->ctr, counter);
    JexSecurityClearMemory(counter, sizeof(counter));
  }
  if (!ok) {
    JexSecurityClearMemory(gcm, sizeof(*gcm));
    return nullptr;
  }
  gcm->tagLength = tagLength;
  gcm->direction = direction;
  gcm->state = 1;
  return gcm;
}

// May be called several times, but only before the first text call. A call out of order or beyond
// the limit wipes the record, so the message cannot be completed.
bool JexAesGcmUpdateAad(JexAesGcm* gcm, const uint8_t* data, JexSizeT length) {
  if (gcm == nullptr) return false;
  const uint64_t limit = (uint64_t)1 << 61;
  // Staying below 2^61 bytes keeps aadBits within 64 bits. The length is compared alone first, so
  // the sum after it cannot wrap.
  if (gcm->state != 1 || length >= limit || gcm->aadBits / 8 + length >= limit) {
    JexAesGcmDestruct(gcm);
    return false;
  }
  if (length == 0) return true;
  if (!JexGhashUpdate(&gcm->ghash, data, length)) {
    JexAesGcmDestruct(gcm);
    return false;
  }
  gcm->aadBits += 8 * (uint64_t)length;
  return true;
}

bool JexAesGcmEncrypt(JexAesGcm* gcm, const uint8_t* plaintext, uint8_t* ciphertext,
                      JexSizeT length) {
  return GcmText_(gcm, JEX_AESGCM_ENCRYPT, plaintext, ciphertext, length);
}

bool JexAesGcmDecrypt(JexAesGcm* gcm, const uint8_t* ciphertext, uint8_t* plaintext,
                      JexSizeT length) {
  return GcmText_(gcm, JEX_AESGCM_DECRYPT, ciphertext, plaintext, length);
}

// The length must equal the one given at construction; anything else wipes the record. After
// success the record stays in state 3, so the tag can be read again but no data added.
bool JexAesGcmGetTag(JexAesGcm* gcm, uint8_t* output, JexSizeT length) {
  if (gcm == nullptr) return false;
  uint8_t tag[16];
  if (output == nullptr || length != gcm->tagLength || !GcmFinal_(gcm, tag)) {
    JexSecurityClearMemory(tag, sizeof(tag));
    JexAesGcmDestruct(gcm);
    return false;
  }
  memcpy(output, tag, length);
  JexSecurityClearMemory(tag, sizeof(tag));
  return true;
}

// Recomputes the tag and compares its first length bytes. A mismatch returns false and leaves the
// record in state 3, whereas a wrong length or a failed computation wipes it.
bool JexAesGcmVerifyTag(JexAesGcm* gcm, const uint8_t* tag, JexSizeT length) {
  if (gcm == nullptr) return false;
  uint8_t computed[16];
  if (tag == nullptr || length != gcm->tagLength || !GcmFinal_(gcm, computed)) {
    JexSecurityClearMemory(computed, sizeof(computed));
    JexAesGcmDestruct(gcm);
    return false;
  }
  bool equal = JexSecurityMemoryEqual(computed, tag, length);
  JexSecurityClearMemory(computed, sizeof(computed));
  return equal;
}

void JexAesGcmDestruct(JexAesGcm* gcm) {
  if (gcm != nullptr) JexSecurityClearMemory(gcm, sizeof(*gcm));
}

// Chains the four steps and stops at the first failure. Plaintext is written before the tag is
// checked, so the caller must not use it until this returns true. When decrypting in place, a
// failure zeroes the ciphertext as well, since it shares the buffer.
bool JexAesGcmDecryptVerify(const JexAesKey* key, const uint8_t* iv, JexSizeT ivLength,
                            const uint8_t* aad, JexSizeT aadLength, const uint8_t* ciphertext,
                            uint8_t* plaintext, JexSizeT length, const uint8_t* tag,
                            JexSizeT tagLength) {
  JexAesGcm gcm;
  bool ok = JexAesGcmConstruct(&gcm, JEX_AESGCM_DECRYPT, key, iv, ivLength, tagLength) != nullptr &&
            JexAesGcmUpdateAad(&gcm, aad, aadLength) &&
            JexAesGcmDecrypt(&gcm, ciphertext, plaintext, length) &&
            JexAesGcmVerifyTag(&gcm, tag, tagLength);
  JexAesGcmDestruct(&gcm);
  if (!ok && plaintext != nullptr) JexSecurityClearMemory(plaintext, length);
  return ok;
}

// Counterpart for sending: iv, additional data and tagLength must be the same on both sides. The
// tag buffer is written only after the ciphertext is complete and the tag computed.
bool JexAesGcmEncryptTag(const JexAesKey* key, const uint8_t* iv, JexSizeT ivLength,
                         const uint8_t* aad, JexSizeT aadLength, const uint8_t* plaintext,
                         uint8_t* ciphertext, JexSizeT length, uint8_t* tag, JexSizeT tagLength) {
  JexAesGcm gcm;
  bool ok = JexAesGcmConstruct(&gcm, JEX_AESGCM_ENCRYPT, key, iv, ivLength, tagLength) != nullptr &&
            JexAesGcmUpdateAad(&gcm, aad, aadLength) &&
            JexAesGcmEncrypt(&gcm, plaintext, ciphertext, length) &&
            JexAesGcmGetTag(&gcm, tag, tagLength);
  JexAesGcmDestruct(&gcm);
  return ok;
}

// ---------------------------------------------------------------------------
// Known-answer tests.

namespace {

// Hex strings, converted at run time; the length of key selects the AES variant. Also used for the
// counter-mode cases, where the two texts are four blocks long.
struct AesBlockCase {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// FIPS 197 Appendix C.1, C.2, C.3.
const AesBlockCase kAesBlockCases[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// Shared by the three counter-mode cases. It ends in feff, so the step to the second block already
// carries from the last byte into the one before it.
const char kCtrCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char kCtrPlaintext[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// SP 800-38A F.5.1, F.5.3, F.5.5.
const AesBlockCase kCtrCases[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", kCtrPlaintext,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kCtrPlaintext,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kCtrPlaintext,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// Checks the installed AES routines in both directions, then counter mode over 64 bytes. Counter
// mode is run again on the expected ciphertext, as the same operation must give the plaintext
// back. Each round also requires that the destruct functions leave the records entirely zero.
bool AesSelfTest_() {
  uint8_t key[32], in[64], expected[64], out[64], counter[16];
  JexAesKey ek, dk;
  for (const AesBlockCase& c : kAesBlockCases) {
    JexSizeT keyLength = JexSelfTestHex(c.key, key, sizeof(key));
    JexSelfTestHex(c.plaintext, in, sizeof(in));
    JexSelfTestHex(c.ciphertext, expected, sizeof(expected));
    bool ok = JexAesKeyConstruct(&ek, key, keyLength) && JexAesEncryptBlock(&ek, in, out) &&
              JexSecurityMemoryEqual(out, expected, 16) && JexAesKeyConstructDecrypt(&dk, &ek) &&
              JexAesDecryptBlock(&dk, expected, out) && JexSecurityMemoryEqual(out, in, 16);
    JexAesKeyDestruct(&ek);
    JexAesKeyDestruct(&dk);
    if (!ok || !JexSelfTestIsZero(&ek, sizeof(ek)) || !JexSelfTestIsZero(&dk, sizeof(dk)))
      return false;
  }
  JexSelfTestHex(kCtrCounter, counter, sizeof(counter));
  for (const AesBlockCase& c : kCtrCases) {
    JexSizeT keyLength = JexSelfTestHex(c.key, key, sizeof(key));
    JexSelfTestHex(c.plaintext, in, sizeof(in));
    JexSelfTestHex(c.ciphertext, expected, sizeof(expected));
    JexAesCtr ctr;
    bool ok = JexAesKeyConstruct(&ek, key, keyLength) && JexAesCtrConstruct(&ctr, &ek) &&
              JexAesCtrSetCounter(&ctr, counter) && JexAesCtrProcess(&ctr, in, out, 64) &&
              JexSecurityMemoryEqual(out, expected, 64) && JexAesCtrSetCounter(&ctr, counter) &&
              JexAesCtrProcess(&ctr, expected, out, 64) && JexSecurityMemoryEqual(out, in, 64);
    JexAesCtrDestruct(&ctr);
    JexAesKeyDestruct(&ek);
    if (!ok || !JexSelfTestIsZero(&ctr, sizeof(ctr)) || !JexSelfTestIsZero(&ek, sizeof(ek)))
      return false;
  }
  JexSecurityClearMemory(out, sizeof(out));
  return true;
}

// One GCM operation in hex. The test takes the lengths of key, iv, additional data and text from
// the strings; the tag is compared in its full 16 bytes.
struct GcmCase {
  const char* key;
  const char* plaintext;
  const char* aad;
  const char* iv;
  const char* ciphertext;
  const char* tag;
};

#define GCM_K0_128 "00000000000000000000000000000000"
#define GCM_K0_192 "000000000000000000000000000000000000000000000000"
#define GCM_K0_256 "0000000000000000000000000000000000000000000000000000000000000000"
#define GCM_K_128 "feffe9928665731c6d6a8f9467308308"
#define GCM_K_192 "feffe9928665731c6d6a8f9467308308feffe9928665731c"
#define GCM_K_256 "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"
#define GCM_P64                                                      \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72" \
  "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"
// The 64-byte text without its last 4 bytes. Its final block is partial (60 = 3 * 16 + 12), which
// exercises the zero padding in the hash.
#define GCM_P60                                                      \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72" \
  "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"
#define GCM_A "feedfacedeadbeeffeedfacedeadbeefabaddad2"
#define GCM_IV12 "cafebabefacedbaddecaf888"
// This iv and the 60-byte one below are not 12 bytes long, so they cover the branch that hashes
// the iv into j0.
#define GCM_IV8 "cafebabefacedbad"
#define GCM_IV60                                                     \
  "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728" \
  "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b"
#define GCM_Z12 "000000000000000000000000"
#define GCM_Z16 "00000000000000000000000000000000"

// The 18 test cases that McGrew and Viega published with GCM.
const GcmCase kGcmCases[] = {
    {GCM_K0_128, "", "", GCM_Z12, "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {GCM_K0_128, GCM_Z16, "", GCM_Z12, "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {GCM_K_128, GCM_P64, "", GCM_IV12,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {GCM_K_128, GCM_P60, GCM_A, GCM_IV12,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {GCM_K_128, GCM_P60, GCM_A, GCM_IV8,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {GCM_K_128, GCM_P60, GCM_A, GCM_IV60,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
     "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {GCM_K0_192, "", "", GCM_Z12, "", "cd33b28ac773f74ba00ed1f312572435"},
    {GCM_K0_192, GCM_Z16, "", GCM_Z12, "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {GCM_K_192, GCM_P64, "", GCM_IV12,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {GCM_K_192, GCM_P60, GCM_A, GCM_IV12,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {GCM_K_192, GCM_P60, GCM_A, GCM_IV8,
     "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057"
     "fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b473fa0f062f7",
     "65dcc57fcf623a24094fcca40d3533f8"},
    {GCM_K_192, GCM_P60, GCM_A, GCM_IV60,
     "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e45"
     "81e79012af34ddd9e2f037589b292db3e67c036745fa22e7e9b7373b",
     "dcf566ff291c25bbb8568fc3d376a6d9"},
    {GCM_K0_256, "", "", GCM_Z12, "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {GCM_K0_256, GCM_Z16, "", GCM_Z12, "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {GCM_K_256, GCM_P64, "", GCM_IV12,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {GCM_K_256, GCM_P60, GCM_A, GCM_IV12,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {GCM_K_256, GCM_P60, GCM_A, GCM_IV8,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0"
     "feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {GCM_K_256, GCM_P60, GCM_A, GCM_IV60,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf4"
     "0fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

}  // namespace

// Encrypts and decrypts each case through the public functions and stops at the first failure. It
// needs both routine tables installed. The records must be zero after each JexAesGcmDestruct, and
// decryption is tried only once encryption has matched.
bool JexAesGcmSelfTest(void) {
  uint8_t key[32], plaintext[64], aad[20], iv[60], expected[64], tag[16], out[64], outTag[16];
  bool passed = true;
  for (const GcmCase& c : kGcmCases) {
    JexSizeT keyLength = JexSelfTestHex(c.key, key, sizeof(key));
    JexSizeT textLength = JexSelfTestHex(c.plaintext, plaintext, sizeof(plaintext));
    JexSizeT aadLength = JexSelfTestHex(c.aad, aad, sizeof(aad));
    JexSizeT ivLength = JexSelfTestHex(c.iv, iv, sizeof(iv));
    JexSelfTestHex(c.ciphertext, expected, sizeof(expected));
    JexSelfTestHex(c.tag, tag, sizeof(tag));
    JexAesKey ek;
    JexAesGcm gcm;
    bool ok = JexAesKeyConstruct(&ek, key, keyLength) &&
              JexAesGcmConstruct(&gcm, JEX_AESGCM_ENCRYPT, &ek, iv, ivLength, 16) &&
              JexAesGcmUpdateAad(&gcm, aad, aadLength) &&
              JexAesGcmEncrypt(&gcm, plaintext, out, textLength) &&
              JexAesGcmGetTag(&gcm, outTag, 16) &&
              JexSecurityMemoryEqual(out, expected, textLength) &&
              JexSecurityMemoryEqual(outTag, tag, 16);
    JexAesGcmDestruct(&gcm);
    ok = ok && JexSelfTestIsZero(&gcm, sizeof(gcm)) &&
         JexAesGcmConstruct(&gcm, JEX_AESGCM_DECRYPT, &ek, iv, ivLength, 16) &&
         JexAesGcmUpdateAad(&gcm, aad, aadLength) &&
         JexAesGcmDecrypt(&gcm, expected, out, textLength) && JexAesGcmVerifyTag(&gcm, tag, 16) &&
         JexSecurityMemoryEqual(out, plaintext, textLength);
    JexAesGcmDestruct(&gcm);
    JexAesKeyDestruct(&ek);
    if (!ok || !JexSelfTestIsZero(&gcm, sizeof(gcm))) {
      passed = false;
      // Leaves the loop instead of returning, so that the key and output buffers are wiped on
      // failure too.
      break;
    }
  }
  JexSecurityClearMemory(key, sizeof(key));
  JexSecurityClearMemory(out, sizeof(out));
  return passed;
}

// Chooses the AES instruction version only if the feature is allowed and the processor has both
// the AES instructions and SSSE3; otherwise the portable one. The table is installed before the
// test because the test goes through it, and it is emptied again if the test fails or
// JexSecurityInjectedFault forces a failure.
bool JexAesInitialize(void) {
  uint32_t allowed = JexSecurityAllowedFeatures();
  bool useNi = (allowed & JEX_SECURITY_FEATURE_AES) && JexSecurityHasAesInstructions() &&
               JexSecurityHasSsse3();
  g_jexAes = useNi ? g_jexAesNi : g_jexAesPortable;
  if (!AesSelfTest_() || JexSecurityInjectedFault(1)) {
    JexAesUninitialize();
    return false;
  }
  return true;
}

// Zeroes the routine pointers, after which the functions that need them fail until the next
// successful JexAesInitialize. Existing key records are not wiped by this.
void JexAesUninitialize(void) { memset(&g_jexAes, 0, sizeof(g_jexAes)); }

// Chooses between carry-less multiplication and the table version in the same way, here with
// SSE4.1 as the second condition. Must follow JexAesInitialize: the test encrypts blocks, so with
// an empty AES table it fails and GHASH is emptied as well.
bool JexGhashInitialize(void) {
  uint32_t allowed = JexSecurityAllowedFeatures();
  bool useClmul = (allowed & JEX_SECURITY_FEATURE_CLMUL) && JexSecurityHasCarrylessMultiply() &&
                  JexSecurityHasSse41();
  g_jexGhash = useClmul ? g_jexGhashClmul : g_jexGhashTable;
  if (!JexAesGcmSelfTest() || JexSecurityInjectedFault(2)) {
    JexGhashUninitialize();
    return false;
  }
  return true;
}

void JexGhashUninitialize(void) { memset(&g_jexGhash, 0, sizeof(g_jexGhash)); }

// Reports as a bool what the construct function tells by its pointer. On false the record has been
// cleared and holds no earlier key.
bool JexAesSetKey(JexAesKey* key, const uint8_t* material, JexSizeT length) {
  return JexAesKeyConstruct(key, material, length) != nullptr;
}
void JexAesClear(JexAesKey* key) { JexAesKeyDestruct(key); }
// Uses the 128-bit counter form, not the 32-bit one that GCM uses.
bool JexAesCtrCrypt(const JexAesKey* key, const uint8_t* counter, const uint8_t* input,
                    uint8_t* output, JexSizeT length) {
  return JexAesCtrEncrypt(key, counter, input, output, length);
}
// The same rules on key lifetime, iv and tag length apply as for JexAesGcmConstruct; on false the
// record is zeroed.
bool JexAesGcmStart(JexAesGcm* gcm, int direction, const JexAesKey* key, const uint8_t* iv,
                    JexSizeT ivLength, JexSizeT tagLength) {
  return JexAesGcmConstruct(gcm, direction, key, iv, ivLength, tagLength) != nullptr;
}
bool JexAesGcmAddAad(JexAesGcm* gcm, const uint8_t* data, JexSizeT length) {
  return JexAesGcmUpdateAad(gcm, data, length);
}
// Needed after a successful message as well, since reading or verifying the tag leaves the hash
// tables and counters in the record.
void JexAesGcmClear(JexAesGcm* gcm) { JexAesGcmDestruct(gcm); }

#undef GCM_K0_128
#undef GCM_K0_192
#undef GCM_K0_256
#undef GCM_K_128
#undef GCM_K_192
#undef GCM_K_256
#undef GCM_P64
#undef GCM_P60
#undef GCM_A
#undef GCM_IV12
#undef GCM_IV8
#undef GCM_IV60
#undef GCM_Z12
#undef GCM_Z16
