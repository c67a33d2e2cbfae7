// The record the DTLS-SRTP sessions of one media session share: the
// certificate and key the endpoint presents, their fingerprint, the DTLS
// context, the cached client session, and the peer-certificate check.
#include <string.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "jex/utils/jexcontainers_gen.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin_impl.h"

namespace {

// Manages the lifetime and contents of a reference-counted record and decides whether a peer's
// certificate is acceptable. A zeroed record is created behind a handle, then its certificate and
// key are either loaded from properties or generated, and only then can CreateDtlsCtx install that
// pair in a DTLS context. During a handshake OpenSSL calls DtlsSrtpSessionVerifyPeer, which finds
// the session through the SSL object and has the certificate compared with the session's remote
// fingerprints. One digest table serves both the computing and the checking of fingerprints. The
// functions here construct and destroy the record's lock but do not enter it, so locking is left
// to their callers.
struct DigestRow {
  const char* name;
  const char* fetch;
  uint32_t bits;
};
// The bits column ranks the algorithms when a peer offers several fingerprints, so the order of
// the rows has no effect on which one wins.
const DigestRow kDigests[] = {{"sha-256", "SHA256", 256},
                              {"sha-1", "SHA1", 160},
                              {"sha-512", "SHA512", 512},
                              {"sha-384", "SHA384", 384},
                              {"sha-224", "SHA224", 224}};

// Deleter handed to the shared pointer. It must cope with a record that was only partly filled:
// the OpenSSL free functions accept null, which is what the zeroed record holds for anything never
// set, whereas the fingerprint is a constructed object and needs its flag checked first.
void DeleteShared_(void* object, JexAllocator* allocator) {
  DtlsSrtpSessionSharedData* s = (DtlsSrtpSessionSharedData*)object;
  SSL_CTX_free(s->context);
  X509_free(s->certificate);
  if (s->fingerprintSet) JexFingerprintDestruct(&s->fingerprint);
  EVP_PKEY_free(s->key);
  SSL_SESSION_free(s->clientSession);
  JexCriticalSectionDestruct(&s->lock);
  JexAllocatorDeallocate(allocator, s, sizeof(*s));
}

// Frees what the pair has and clears both.
void DropCertAndKey_(DtlsSrtpSessionSharedData* s) {
  X509_free(s->certificate);
  // Clearing the pointers matters as much as freeing them, because DeleteShared_ frees both fields
  // again when the record goes away.
  s->certificate = nullptr;
  EVP_PKEY_free(s->key);
  s->key = nullptr;
}

// Opens PEM input for reading, from memory if text is given and otherwise from the file at path.
// The caller owns the returned BIO and frees it. Null means failure, which is logged except when
// both arguments are null.
BIO* CreateBio_(const JexString* text, const JexString* path) {
  char error[256];
  if (text != nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
      unsigned long e = ERR_get_error();
      JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                    "Failed to create in-memory BIO: error '%s' (err #%lu)",
                    ERR_error_string(e, error), e);
      return nullptr;
    }
    // A short write counts as failure too, since a truncated PEM text would only surface later as
    // a confusing parse error.
    if (BIO_write(bio, JexStringGetCStr(text), (int)JexStringGetLength(text)) !=
        (int)JexStringGetLength(text)) {
      unsigned long e = ERR_get_error();
      JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                    "Failed to write to in-memory BIO: error '%s' (err #%lu)",
                    ERR_error_string(e, error), e);
      BIO_free(bio);
      return nullptr;
    }
    return bio;
  }
  if (path == nullptr) return nullptr;
  BIO* bio = BIO_new_file(JexStringGetCStr(path), "r");
  if (bio == nullptr) {
    unsigned long e = ERR_get_error();
    JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                  "Failed to create file BIO for file %s: error '%s' (err #%lu)",
                  JexStringGetCStr(path), ERR_error_string(e, error), e);
  }
  return bio;
}

// A non-empty string property, or null.
JexString* Property_(JexProperties* p, const char* key) {
  if (p == nullptr) return nullptr;
  JexString* s = JexPropertiesGetString(p, key);
  // An empty value counts as absent, so an empty in-memory PEM property still lets the matching
  // file property take effect.
  return s != nullptr && !JexStringIsEmpty(s) ? s : nullptr;
}

}  // namespace

extern "C" {

// Matches the name without regard to case, so "SHA-256" finds the first row and sets bits to 256.
// The caller owns the returned digest and must release it with EVP_MD_free. Null means an unknown
// name or a failed fetch; in the second case bits has already been written, so test the pointer
// and not bits.
EVP_MD* DtlsSrtpDigestByName(const char* name, uint32_t* bits) {
  for (const DigestRow& row : kDigests) {
    if (strcasecmp(name, row.name) != 0) continue;
    if (bits != nullptr) *bits = row.bits;
    return EVP_MD_fetch(nullptr, row.fetch, nullptr);
  }
  return nullptr;
}

// Hashes the certificate's DER encoding and builds the fingerprint from the raw digest bytes, not
// from hex text. On null the fingerprint has not been constructed and must not be destructed.
JexFingerprint* JexFingerprintConstructForX509(JexFingerprint* fingerprint, const char* hash,
                                               X509* certificate, JexAllocator* allocator) {
  EVP_MD* md = DtlsSrtpDigestByName(hash, nullptr);
  if (md == nullptr) {
    JEX_LOG_WARNING(SrtpPlugInGetCategory(), "Unknown fingerprint hash algorithm %s", hash);
    return nullptr;
  }
  unsigned char digest[256];
  unsigned int length = 0;
  int ok = X509_digest(certificate, md, digest, &length);
  // Released before the result is examined, so the failure path needs no cleanup of its own.
  EVP_MD_free(md);
  if (ok != 1) {
    JEX_LOG_WARNING(SrtpPlugInGetCategory(), "Unable to compute %s fingerprint for cert", hash);
    return nullptr;
  }
  return JexFingerprintConstruct(fingerprint, hash, digest, length, allocator);
}

// Makes two allocations: the record and a small shared-pointer handle that refers to it. The
// caller receives the handle, not the record, and gives it back through
// DtlsSrtpSessionReleaseSharedData. The labels at the end undo the steps in reverse order, so a
// failure at any point leaves nothing allocated.
void* DtlsSrtpSessionCreateSharedData(JexCryptoPlugIn* const* p, int32_t) {
  DtlsSrtpPlugIn* plugIn = DtlsSrtpPlugInOf(p);
  JexSharedPtr* handle =
      (JexSharedPtr*)JexAllocatorAllocate(plugIn->allocator, sizeof(JexSharedPtr));
  if (handle == nullptr) return nullptr;
  DtlsSrtpSessionSharedData* s = (DtlsSrtpSessionSharedData*)JexAllocatorAllocate(
      plugIn->allocator, sizeof(DtlsSrtpSessionSharedData));
  if (s == nullptr) goto noShared;
  // DeleteShared_ and the certificate loaders rely on these zeros to mean "not set".
  memset(s, 0, sizeof(*s));
  s->allocator = plugIn->allocator;
  JexCriticalSectionConstruct(&s->lock);
  if (JexSharedPtrConstruct(handle, s, plugIn->allocator, &DeleteShared_) == nullptr)
    goto noCount;
  return handle;
noCount:
  JexCriticalSectionDestruct(&s->lock);
  JexAllocatorDeallocate(plugIn->allocator, s, sizeof(*s));
noShared:
  JexAllocatorDeallocate(plugIn->allocator, handle, sizeof(JexSharedPtr));
  return nullptr;
}

// Gives up this handle's reference and then frees the handle's own storage. The record itself is
// released by DeleteShared_, once the shared pointer has no more references to it.
void DtlsSrtpSessionReleaseSharedData(JexCryptoPlugIn* const* p, void* handle) {
  if (handle == nullptr) return;
  JexSharedPtrDestruct((JexSharedPtr*)handle);
  JexAllocatorDeallocate(DtlsSrtpPlugInOf(p)->allocator, handle, sizeof(JexSharedPtr));
}

// Creates a P-256 key and a certificate signed with that same key. Each branch of the chain runs
// only if all earlier ones succeeded, and step ends up naming the one that failed. The record's
// key and certificate should be null on entry, since the chain assigns them without freeing what
// was there.
bool DtlsSrtpSessionSharedDataGenerateCertAndKey(DtlsSrtpSessionSharedData* s) {
  EVP_PKEY_CTX* paramContext = nullptr;
  EVP_PKEY_CTX* keyContext = nullptr;
  EVP_PKEY* params = nullptr;
  EVP_MD* md = nullptr;
  ASN1_INTEGER* serialNumber = nullptr;
  unsigned char serial[4];
  int32_t serialValue = 0;
  const char* step = nullptr;
  X509_NAME* subject = nullptr;
  if ((paramContext = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr)) == nullptr) {
    step = "create private key parameter generation context";
  } else if (EVP_PKEY_paramgen_init(paramContext) != 1) {
    step = "initialize private key parameter generation context";
  } else if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(paramContext, NID_X9_62_prime256v1) != 1) {
    // Identifies the curve by name in the encoded key instead of spelling out its parameters,
    // which many peers would not accept.
    step = "set EC curve on private key parameter generation context";
  } else if (EVP_PKEY_CTX_set_ec_param_enc(paramContext, OPENSSL_EC_NAMED_CURVE) != 1) {
    step = "set EC parameter encoding";
  } else if (EVP_PKEY_paramgen(paramContext, &params) != 1) {
    step = "generate private key parameters";
  } else if ((keyContext = EVP_PKEY_CTX_new(params, nullptr)) == nullptr ||
             EVP_PKEY_keygen_init(keyContext) != 1) {
    step = "initialize private key generation context";
  } else if (EVP_PKEY_keygen(keyContext, &s->key) != 1) {
    step = "generate private key";
  } else if ((s->certificate = X509_new()) == nullptr) {
    // X.509 versions are encoded from zero, so 2 means version 3.
    step = "allocate cert";
  } else if (X509_set_version(s->certificate, 2) != 1) {
    step = "set cert version";
  } else if (RAND_bytes(serial, sizeof(serial)) != 1) {
    // X509_get_serialNumber returns a pointer into the certificate, so serialNumber is filled in
    // place and is not freed below.
    step = "generate cert serial number";
  } else if ((memcpy(&serialValue, serial, 4), serialNumber = X509_get_serialNumber(s->certificate),
              ASN1_INTEGER_set(serialNumber, serialValue) != 1)) {
    // The offset is in seconds: 86400 is one day back, so a peer whose clock runs somewhat behind
    // still finds the certificate valid.
    step = "set cert serial number";
  } else if (X509_gmtime_adj(X509_getm_notBefore(s->certificate), -86400) == nullptr) {
    // 2592000 seconds is 30 * 86400, an expiry 30 days from now.
    step = "set cert notBefore value";
  } else if (X509_gmtime_adj(X509_getm_notAfter(s->certificate), 2592000) == nullptr) {
    step = "set cert notAfter value";
  } else if ((subject = X509_get_subject_name(s->certificate)) == nullptr ||
             X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                        (const unsigned char*)"DTLS/SRTP", -1, -1, 0) != 1) {
    step = "set cert subjectName CN value";
  } else if (X509_set_pubkey(s->certificate, s->key) != 1) {
    step = "set cert public key";
  } else if ((md = EVP_MD_fetch(nullptr, "SHA256", nullptr)) == nullptr) {
    // Signing has to follow every field assignment above, because the signature covers them.
    // X509_sign returns the signature's length, hence the test for a value above zero and not for
    // 1.
    step = "md fetch";
  } else if (X509_sign(s->certificate, s->key, md) <= 0) {
    step = "sign cert";
  } else if (X509_check_private_key(s->certificate, s->key) != 1) {
    step = "check private key";
  }
  // Reached on success and failure alike; whatever the chain did not get to is still null, which
  // these calls accept.
  EVP_MD_free(md);
  EVP_PKEY_CTX_free(keyContext);
  EVP_PKEY_CTX_free(paramContext);
  EVP_PKEY_free(params);
  if (step == nullptr) return true;
  unsigned long e = ERR_get_error();
  char error[256];
  JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                "Error creating temporary key and cert: failed to %s: error '%s' (err #%lu)", step,
                ERR_error_string(e, error), e);
  DropCertAndKey_(s);
  return false;
}

// Uses the configured pair, or generates one when neither half is configured. On false the record
// holds no key and no certificate from this call. As with generation, both fields should be null
// on entry.
bool DtlsSrtpSessionSharedDataSetCertAndKeyFromProperties(DtlsSrtpSessionSharedData* s,
                                                          JexProperties* properties) {
  JexString* keyPem = Property_(properties, "privateKeyPem");
  JexString* keyFile = Property_(properties, "privateKeyPemFile");
  JexString* certPem = Property_(properties, "certificatePem");
  JexString* certFile = Property_(properties, "certificatePemFile");
  JexString* keyPassword = Property_(properties, "privateKeyPassword");
  JexString* certPassword = Property_(properties, "certificatePassword");
  bool hasKey = keyPem != nullptr || keyFile != nullptr;
  bool hasCert = certPem != nullptr || certFile != nullptr;
  if (!hasKey && !hasCert) return DtlsSrtpSessionSharedDataGenerateCertAndKey(s);
  // Half a pair is a configuration fault: refuse rather than present a
  // certificate other than the one configured.
  if (!hasCert) {
    JEX_LOG_WARNING(
        SrtpPlugInGetCategory(),
        "DTLS/SRTP properties specify private key but not cert -- ignoring private key");
    return false;
  }
  if (!hasKey) {
    JEX_LOG_WARNING(SrtpPlugInGetCategory(),
                    "DTLS/SRTP properties specify cert but not private key -- ignoring cert");
    return false;
  }
  if (keyPem != nullptr && keyFile != nullptr)
    JEX_LOG_WARNING(
        SrtpPlugInGetCategory(),
        "DTLS/SRTP properties specify both in-memory key and key file -- using in-memory key");
  if (certPem != nullptr && certFile != nullptr)
    JEX_LOG_WARNING(
        SrtpPlugInGetCategory(),
        "DTLS/SRTP properties specify both in-memory cert and cert file -- using in-memory cert");
  // These only label log messages. The checks above guarantee that the file string is present
  // whenever the in-memory one is not.
  const char* keySource = keyPem != nullptr ? "in memory" : JexStringGetCStr(keyFile);
  const char* certSource = certPem != nullptr ? "in memory" : JexStringGetCStr(certFile);
  char error[256];
  BIO* bio = CreateBio_(keyPem, keyPem != nullptr ? nullptr : keyFile);
  if (bio == nullptr) return false;
  // With a null callback, OpenSSL reads the last argument as a null-terminated passphrase.
  s->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr,
                                   keyPassword != nullptr ? (void*)JexStringGetCStr(keyPassword) : nullptr);
  BIO_free(bio);
  if (s->key == nullptr) {
    unsigned long e = ERR_get_error();
    JEX_LOG_ERROR(SrtpPlugInGetCategory(), "Failed to read private key %s: error '%s' (err #%lu)",
                  keySource, ERR_error_string(e, error), e);
    // Nothing to drop yet: the failed read left the key null and the certificate has not been
    // touched.
    return false;
  }
  bio = CreateBio_(certPem, certPem != nullptr ? nullptr : certFile);
  if (bio == nullptr) {
    DropCertAndKey_(s);
    return false;
  }
  s->certificate = PEM_read_bio_X509(
      bio, nullptr, nullptr, certPassword != nullptr ? (void*)JexStringGetCStr(certPassword) : nullptr);
  BIO_free(bio);
  if (s->certificate == nullptr) {
    unsigned long e = ERR_get_error();
    JEX_LOG_ERROR(SrtpPlugInGetCategory(), "Failed to read cert %s: error '%s' (err #%lu)",
                  certSource, ERR_error_string(e, error), e);
    DropCertAndKey_(s);
    return false;
  }
  // Both halves may parse and still not belong together, so the certificate's public key is
  // compared with the private key before the pair is kept.
  if (X509_check_private_key(s->certificate, s->key) != 1) {
    unsigned long e = ERR_get_error();
    JEX_LOG_ERROR(SrtpPlugInGetCategory(),
                  "Cert %s does not match private key %s: error '%s' (err #%lu)", certSource,
                  keySource, ERR_error_string(e, error), e);
    DropCertAndKey_(s);
    return false;
  }
  return true;
}

// Builds the context from the record's certificate and key, which must already be set. The context
// takes its own references to them, so the record goes on owning its pair. The first failing step
// picks the log format; each format takes the same two arguments, the error text and the error
// number.
bool CreateDtlsCtx(DtlsSrtpSessionSharedData* s) {
  char error[256];
  const char* text = nullptr;
  SSL_CTX* c = SSL_CTX_new(DTLS_method());
  static const unsigned char kContextId[1] = {0};
  if (c == nullptr) {
    text = "Unable to create DTLS context: error '%s' (err #%lu)";
  } else if (SSL_CTX_set_tlsext_use_srtp(c, "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32") != 0) {
    text = "Failed to set SRTP extension: error '%s' (err #%lu)";
  } else {
    // Asking for a peer certificate, and failing without one when acting as server, makes the
    // handshake mutual; the callback then supplies the verdict.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       &DtlsSrtpSessionVerifyPeer);
    // The SRTP keys come from the first handshake only: a renegotiation
    // would give the peer keys that differ from ours, so either side's
    // request for one is refused.
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate(c, s->certificate) != 1)
      text = "Failed to specify cert for DTLS context: error '%s' (err #%lu)";
    else if (SSL_CTX_use_PrivateKey(c, s->key) != 1)
      text = "Failed to specify private key for DTLS context: error '%s' (err #%lu)";
    else if (SSL_CTX_check_private_key(c) != 1)
      text = "Private key check failed for DTLS context: error '%s' (err #%lu)";
    else if ((SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_BOTH),
              SSL_CTX_set_session_id_context(c, kContextId, sizeof(kContextId)) != 1))
      text = "Failed to set session ID context for DTLS context: error '%s' (err #%lu)";
  }
  if (text == nullptr) {
    s->context = c;
    return true;
  }
  unsigned long e = ERR_get_error();
  JEX_LOG_ERROR(SrtpPlugInGetCategory(), text, ERR_error_string(e, error), e);
  SSL_CTX_free(c);
  s->context = nullptr;
  return false;
}

// Accepts the certificate only if it matches a fingerprint made with the strongest known algorithm
// in the list. With a matching sha-1 entry and a differing sha-256 entry, strongest becomes 256
// while matched stays at 160, so the certificate is refused. Unknown algorithms are skipped, but a
// malformed digest of a considered entry refuses the certificate outright, even after an earlier
// match.
bool DtlsSrtpCheckPeerCertificate(const char* name, X509* certificate,
                                  const JexVector<JexFingerprint>* fingerprints) {
  if (certificate == nullptr || JexVectorIsEmpty(fingerprints)) {
    JEX_LOG_ERROR(SrtpPlugInGetCategory(), "%s: no remote fingerprints set when verifying peer",
                  name);
    return false;
  }
  uint32_t strongest = 0, matched = 0;
  const JexFingerprint* strongestPrint = nullptr;
  const JexFingerprint* matchedPrint = nullptr;
  for (const JexFingerprint* f = fingerprints->begin; f != fingerprints->end; ++f) {
    uint32_t bits = 0;
    EVP_MD* md = DtlsSrtpDigestByName(JexStringGetCStr(&f->hashFunction), &bits);
    if (md == nullptr) continue;
    // Only strictly weaker entries are skipped. Several entries of equal strength are all
    // compared, and one match among them is enough.
    if (bits < strongest) {
      EVP_MD_free(md);
      continue;
    }
    strongest = bits;
    strongestPrint = f;
    unsigned char digest[256];
    unsigned int length = 0;
    int ok = X509_digest(certificate, md, digest, &length);
    EVP_MD_free(md);
    if (ok != 1) {
      JEX_LOG_WARNING(SrtpPlugInGetCategory(), "%s: unable to compute %s fingerprint for cert",
                      name, JexStringGetCStr(&f->hashFunction));
      return false;
    }
    // The length check must precede the comparison, which reads length bytes from the supplied
    // digest.
    if (length != JexStringGetLength(&f->digest)) {
      JEX_LOG_WARNING(
          SrtpPlugInGetCategory(), "%s: %s fingerprint has unexpected length %zu, expected %u",
          name, JexStringGetCStr(&f->hashFunction), (size_t)JexStringGetLength(&f->digest), length);
      return false;
    }
    if (CRYPTO_memcmp(digest, JexStringGetCStr(&f->digest), length) == 0) {
      matched = bits;
      matchedPrint = f;
    }
  }
  if (strongestPrint == nullptr) {
    JEX_LOG_WARNING(SrtpPlugInGetCategory(), "%s: no known fingerprint algorithms seen for cert",
                    name);
    return false;
  }
  // A match recorded for a weaker algorithm before a stronger one turned up leaves matched below
  // strongest and does not count.
  if (matched != strongest || matchedPrint == nullptr) {
    JEX_LOG_WARNING(SrtpPlugInGetCategory(),
                    "%s: no matching %s fingerprint (best algorithm) seen for cert", name,
                    JexStringGetCStr(&strongestPrint->hashFunction));
    return false;
  }
  if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, SrtpPlugInGetCategory())) {
    char text[256];
    JexFingerprintToString(matchedPrint, text, sizeof(text));
    JEX_LOG_INFO(SrtpPlugInGetCategory(), "%s: matched %s fingerprint %s with remote certificate",
                 name, JexStringGetCStr(&matchedPrint->hashFunction), text);
  }
  return true;
}

// Verification callback in which 1 lets the handshake go on and 0 stops it. OpenSSL's own chain
// verdict, the unnamed first argument, is ignored, because trust rests on the fingerprint and a
// self-signed certificate would fail the chain check.
int DtlsSrtpSessionVerifyPeer(int, X509_STORE_CTX* store) {
  // Depth 0 is the peer's own certificate; issuers above it are passed over, as the fingerprint
  // covers the peer's certificate alone.
  if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;
  SSL* ssl = (SSL*)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
  DtlsSrtpSession* session = ssl != nullptr ? DtlsSrtpSessionOfSsl(ssl) : nullptr;
  if (session == nullptr) return 0;
  session->peerChecked = DtlsSrtpCheckPeerCertificate(JexStringGetCStr(&session->name),
                                                      X509_STORE_CTX_get_current_cert(store),
                                                      &session->remoteFingerprints);
  // OpenSSL may call back more than once for one certificate. peerChecked follows the latest call,
  // while a refusal, once recorded, is not cleared here.
  if (!session->peerChecked) session->peerRefused = true;
  return session->peerChecked ? 1 : 0;
}

}  // extern "C"
