// libFuzzer target: AES-GCM decrypt-and-verify on arbitrary input. It must
// never accept a tag that is not the message's real tag, never let
// plaintext out of a rejected message, and must agree with OpenSSL.
#include <openssl/evp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "jex/security/jexaes.h"
#include "jex/security/jexsecurity.h"

namespace gcm_decrypt_fuzz {

namespace {

bool OpenSslAccepts(const uint8_t* key, size_t keyLength, const uint8_t* iv, size_t ivLength,
                    const uint8_t* aad, size_t aadLength, const uint8_t* ct, size_t length,
                    const uint8_t* tag, size_t tagLength) {
  const EVP_CIPHER* cipher = keyLength == 16   ? EVP_aes_128_gcm()
                             : keyLength == 24 ? EVP_aes_192_gcm()
                                               : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(length + 16);
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, (int)ivLength, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1 &&
            (aadLength == 0 || EVP_DecryptUpdate(ctx, nullptr, &n, aad, (int)aadLength) == 1) &&
            EVP_DecryptUpdate(ctx, out.data(), &n, ct, (int)length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, (int)tagLength, (void*)tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + n, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: key-size selector, IV length, AAD length, tag length, key,
  // IV, AAD, tag, then the ciphertext.
  if (size < 4) return 0;
  static const size_t kKeySizes[3] = {16, 24, 32};
  static const size_t kTagSizes[7] = {4, 8, 12, 13, 14, 15, 16};
  size_t keyLength = kKeySizes[data[0] % 3];
  size_t ivLength = 1 + data[1] % 128;  // OpenSSL takes IVs up to 128 bytes
  size_t aadLength = data[2] % 64;
  size_t tagLength = kTagSizes[data[3] % 7];
  data += 4;
  size -= 4;
  if (size < keyLength + ivLength + aadLength + tagLength) return 0;
  const uint8_t* key = data;
  const uint8_t* iv = key + keyLength;
  const uint8_t* aad = iv + ivLength;
  const uint8_t* tag = aad + aadLength;
  const uint8_t* ct = tag + tagLength;
  size_t length = size - (keyLength + ivLength + aadLength + tagLength);

  JexAesKey k;
  if (JexAesKeyConstruct(&k, key, keyLength) == nullptr) abort();
  std::vector<uint8_t> plain(length + 1, 0xEE);
  bool accepted = JexAesGcmDecryptVerify(&k, iv, ivLength, aad, aadLength, ct, plain.data(), length,
                                         tag, tagLength);
  if (accepted) {
    // The tag must be the real one: sealing the plaintext again gives the
    // same ciphertext and tag.
    std::vector<uint8_t> again(length + 1);
    uint8_t realTag[16];
    if (!JexAesGcmEncryptTag(&k, iv, ivLength, aad, aadLength, plain.data(), again.data(), length,
                             realTag, tagLength))
      abort();
    if (memcmp(again.data(), ct, length) != 0 || memcmp(realTag, tag, tagLength) != 0) abort();
  } else {
    for (size_t i = 0; i < length; ++i)
      if (plain[i] != 0) abort();  // no plaintext of a rejected message
  }
  // 4- and 8-byte tags have length limits that OpenSSL does not apply.
  bool limited = (tagLength == 4 && (aadLength + length) * 8 > 8192);
  if (!limited && accepted != OpenSslAccepts(key, keyLength, iv, ivLength, aad, aadLength, ct,
                                             length, tag, tagLength))
    abort();
  JexAesKeyDestruct(&k);
  return 0;
}

}  // namespace gcm_decrypt_fuzz
