// Test helpers of the TLS tests: keys and certificates made with the
// OpenSSL API (any subject, subjectAltName, validity and issuer), PEM text,
// and a JexString holder.
#ifndef TESTS_TRANSPORT_TLS_TLSTESTUTIL_H
#define TESTS_TRANSPORT_TLS_TLSTESTUTIL_H

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "jex/utils/jexstring.h"

namespace tlstest {

// Makes the keys, certificates and PEM text that the TLS tests work on, all in memory. A Key signs
// a certificate described by a CertSpec through MakeCert_, and an earlier certificate with its key
// can act as issuer, so chains are built from the root down. Key and Str release what they hold,
// but an X509 from MakeCert_ belongs to the caller.
struct Key {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~Key() { EVP_PKEY_free(key); }
};

struct CertSpec {
  std::string commonName;
  std::vector<std::string> san;  // "DNS:x" or "IP:1.2.3.4"
  bool ca = false;
  // Seconds from now: by default valid from an hour ago for one more day.
  long notBefore = -3600;
  long notAfter = 86400;
};

// Makes a certificate for key, signed by issuer (self-signed when null).
inline X509* MakeCert_(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  // Counts on across calls, so certificates with equal names still differ.
  static long serial = 1;
  X509* x = X509_new();
  // The value 2 stands for X.509 version 3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), spec.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfter);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  if (!spec.commonName.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Test", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               (const unsigned char*)spec.commonName.c_str(), -1, -1, 0);
  }
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    EXPECT_NE(e, nullptr) << value;
    // X509_add_ext stores a copy, so e is freed here.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (spec.ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!spec.san.empty()) {
    std::string text;
    for (const std::string& s : spec.san) text += (text.empty() ? "" : ",") + s;
    add(NID_subject_alt_name, text);
  }
  // Signing comes last because the signature covers every field set above.
  EXPECT_GT(X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()), 0);
  return x;
}

inline std::string Pem_(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO, so the text is copied before BIO_free.
  std::string text(data, (size_t)n);
  BIO_free(bio);
  return text;
}

struct Str {
  JexString s;
  explicit Str(const std::string& text) {
    JexStringConstructCStrLen(&s, text.data(), text.size(), JexAllocatorGetDefault());
  }
  ~Str() { JexStringDestruct(&s); }
  // Lets &host be passed directly where a JexString pointer is expected.
  const JexString* operator&() const { return &s; }
};

inline std::string KeyPem_(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data, (size_t)n);
  BIO_free(bio);
  return text;
}

}  // namespace tlstest

#endif
