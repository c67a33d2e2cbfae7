// OpenSSL 3 EVP as the reference implementation of the crypto tests.
#ifndef TESTS_SECURITY_OPENSSL_ORACLE_H
#define TESTS_SECURITY_OPENSSL_ORACLE_H

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <vector>

namespace jextest {

// Wraps OpenSSL calls so that a test passes byte vectors and gets back a vector cut to the length
// OpenSSL wrote. OsslCipher picks the cipher for both AES wrappers, while the digest and HMAC
// wrappers look theirs up by name. No result carries over from one call to the next. A key length
// other than 16 or 24 selects AES-256, and a mode other than "ctr" or "gcm" selects ECB, so
// callers must pass exact values.
inline const EVP_CIPHER* OsslCipher(size_t keyLength, const char* mode) {
  std::string m(mode);
  if (m == "ctr")
    return keyLength == 16   ? EVP_aes_128_ctr()
           : keyLength == 24 ? EVP_aes_192_ctr()
                             : EVP_aes_256_ctr();
  if (m == "gcm")
    return keyLength == 16   ? EVP_aes_128_gcm()
           : keyLength == 24 ? EVP_aes_192_gcm()
                             : EVP_aes_256_gcm();
  return keyLength == 16   ? EVP_aes_128_ecb()
         : keyLength == 24 ? EVP_aes_192_ecb()
                           : EVP_aes_256_ecb();
}

// AES in ECB (one or more blocks) or CTR with a full 128-bit counter.
inline std::vector<uint8_t> OsslCrypt(const std::vector<uint8_t>& key, const char* mode,
                                      const uint8_t* iv, const std::vector<uint8_t>& in,
                                      bool encrypt = true) {
  // The extra 16 bytes leave room for one block beyond the input; the resize at the end cuts the
  // vector to what was written.
  std::vector<uint8_t> out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, OsslCipher(key.size(), mode), nullptr, key.data(), iv, encrypt ? 1 : 0);
  // Without padding, ECB output is as long as its input, which must therefore be whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize((size_t)(n + m));
  return out;
}

// AES-GCM encryption; returns ciphertext, tag in tag (16 bytes).
inline std::vector<uint8_t> OsslGcmEncrypt(const std::vector<uint8_t>& key,
                                           const std::vector<uint8_t>& iv,
                                           const std::vector<uint8_t>& aad,
                                           const std::vector<uint8_t>& plaintext,
                                           std::vector<uint8_t>& tag) {
  std::vector<uint8_t> out(plaintext.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  // The first init sets only the cipher, because the IV length must be set before the IV is read.
  // OpenSSL assumes 12 bytes for GCM otherwise.
  EVP_EncryptInit_ex(ctx, OsslCipher(key.size(), "gcm"), nullptr, nullptr, nullptr);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, (int)iv.size(), nullptr) != 1) abort();
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
  // A null output pointer marks the data as AAD. The next update overwrites n, so the AAD length
  // does not count towards the output size.
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), (int)aad.size());
  EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), (int)plaintext.size());
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  tag.resize(16);
  // The tag exists only after the final call, so it is read here and before the context is freed.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  out.resize((size_t)(n + m));
  return out;
}

inline std::vector<uint8_t> OsslDigest(const char* name, const std::vector<uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_get_digestbyname(name), nullptr);
  return std::vector<uint8_t>(md, md + len);
}

inline std::vector<uint8_t> OsslHmac(const char* name, const std::vector<uint8_t>& key,
                                     const std::vector<uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty vector's data() may be null; this byte gives OpenSSL a valid pointer to go with key
  // length 0.
  static const uint8_t empty = 0;
  HMAC(EVP_get_digestbyname(name), key.empty() ? &empty : key.data(), (int)key.size(), data.data(),
       data.size(), md, &len);
  return std::vector<uint8_t>(md, md + len);
}

}  // namespace jextest

#endif
