/*
 * Decides whether a certificate speaks for a host and fills an OpenSSL trust store from PEM text
 * or the platform's stores. The chain callback judges only the chain; matching the host is a
 * separate call, JexCsTlsCertVerifyHostName. That call sends IP literals to the iPAddress entries
 * and other names to the DNS alternative names, falling back to the common name only when no DNS
 * name was found. Both name paths end in one wildcard comparison. The only state shared between
 * calls is the cached log category, and expected OpenSSL failures are cleared from the thread's
 * error queue where they occur.
 */
#include "jex/transport/tls/jexcstlscert.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <atomic>

namespace {

// Filled on first use and emptied by the reset. The acquire load pairs with the release store, so
// readers need no lock.
std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};

// Folds ASCII letters only, whatever the locale; bytes above 127 must match exactly.
inline char Lower_(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Whether a label of n bytes is an IDNA A-label ("xn--" in any case).
bool IsALabel_(const char* label, JexSizeT n) {
  // The length test comes first, so that a label shorter than four bytes is never read past its
  // end.
  return n >= 4 && Lower_(label[0]) == 'x' && Lower_(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// An IP literal, bracketed or not, as NUL-terminated text without brackets.
bool IpText_(const JexString* hostName, char* out, JexSizeT size) {
  // "[::1]" has length 5; with the brackets skipped, the 3 bytes "::1" are copied and parsed.
  const char* text = JexStringGetCStr(hostName);
  JexSizeT n = JexStringGetLength(hostName);
  if (n >= 2 && text[0] == '[' && text[n - 1] == ']') {
    ++text;
    n -= 2;
  }
  // Equality is refused too, because the terminating 0 needs a byte: a 64-byte buffer takes at
  // most 63 characters.
  if (n == 0 || n >= size) return false;
  memcpy(out, text, n);
  out[n] = 0;
  // OpenSSL's parser serves only as the test for IPv4 or IPv6 text; the parsed bytes are freed at
  // once.
  ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(out);
  if (bytes == nullptr) {
    // Not being an address is an ordinary answer here. Entries left in the thread's error queue
    // could be taken by a later SSL_get_error for a failure of its own call.
    ERR_clear_error();
    return false;
  }
  ASN1_OCTET_STRING_free(bytes);
  return true;
}

// Always leaves a terminated string, empty for a null name, so callers can log it directly; a long
// name is cut to the buffer.
void OneLine_(X509_NAME* name, char* buffer, int size) {
  buffer[0] = 0;
  if (name != nullptr) X509_NAME_oneline(name, buffer, size);
}

}  // namespace

JexLogCategory JexCsTlsGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexCsTls", "TLS Transport", "Transport");
  g_category.store(c, std::memory_order_release);
  return c;
}

void JexCsTlsResetLogCategory(void) {
  g_category.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release);
}

// OpenSSL calls this for each certificate it checks, with preverify telling its own verdict.
// Returning 0 ends the chain check as failed.
int JexCsTlsTransportOpenSslVerifyCb(int preverify, X509_STORE_CTX* context) {
  int depth = X509_STORE_CTX_get_error_depth(context);
  if (depth >= JEX_CSTLS_VERIFY_DEPTH) {
    // The depth limit overrides a good preverify. Depth 0 is the peer's own certificate, so the
    // limit is reached by the issuers above it. Setting the error here makes the log below, and
    // the final verify result, name the length as the reason.
    X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_CHAIN_TOO_LONG);
  } else if (preverify) {
    return preverify;
  }
  X509* certificate = X509_STORE_CTX_get_current_cert(context);
  int error = X509_STORE_CTX_get_error(context);
  char subject[256];
  char issuer[256];
  OneLine_(certificate != nullptr ? X509_get_subject_name(certificate) : nullptr, subject,
           sizeof(subject));
  OneLine_(certificate != nullptr ? X509_get_issuer_name(certificate) : nullptr, issuer,
           sizeof(issuer));
  const char* reason = X509_verify_cert_error_string(error);
  // The connection is attached to the store context as ex data; it is null when the check was not
  // started by an SSL object.
  SSL* ssl = (SSL*)X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx());
  // Chooses only the log level: a failure counts as an error where the connection demands
  // verification. The return value is 0 either way.
  bool required = ssl != nullptr && SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE;
  JEX_LOG(required ? JEX_LOGLEVEL_ERROR : JEX_LOGLEVEL_INFO, JexCsTlsGetLogCategory(),
          "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
          reason, subject, issuer, depth, error);
  return 0;
}

// Compares without regard to ASCII case. The name comes from the certificate as counted bytes, not
// as a C string; only the name may hold a wildcard, a "*" in the host is an ordinary character.
bool JexCsTlsCertCompareHostName(const JexString* hostName, const char* name, JexSizeT n) {
  if (hostName == nullptr || name == nullptr || n == 0) return false;
  const char* host = JexStringGetCStr(hostName);
  JexSizeT h = JexStringGetLength(hostName);
  JexSizeT m = n;
  // One trailing dot marks an absolute name and is ignored on both sides, so "example.com." equals
  // "example.com".
  if (h > 0 && host[h - 1] == '.') --h;
  if (m > 0 && name[m - 1] == '.') --m;
  bool match = false;
  do {
    // A 0 byte inside the certificate's name refuses it: code that reads C strings would see a
    // shorter name than the one compared here.
    if (h == 0 || m == 0 || memchr(name, 0, n) != nullptr) break;
    // The leftmost labels of both; the rest must agree exactly.
    const char* nameDot = (const char*)memchr(name, '.', m);
    const char* hostDot = (const char*)memchr(host, '.', h);
    JexSizeT nameLabel = nameDot != nullptr ? (JexSizeT)(nameDot - name) : m;
    JexSizeT hostLabel = hostDot != nullptr ? (JexSizeT)(hostDot - host) : h;
    if (memchr(name + nameLabel, '*', m - nameLabel) != nullptr)
      break;  // "*" outside the first label
    const char* star = (const char*)memchr(name, '*', nameLabel);
    if (star == nullptr) {
      // Without a wildcard the names must agree over their whole length; the equal lengths also
      // keep the loop inside both.
      if (h != m) break;
      JexSizeT i = 0;
      while (i < m && Lower_(name[i]) == Lower_(host[i])) ++i;
      match = i == m;
      break;
    }
    if (memchr(star + 1, '*', nameLabel - (JexSizeT)(star - name) - 1) != nullptr)
      break;  // two "*"
    // A "*" inside an encoded label, as in "xn--a*", would match pieces of the encoding and not of
    // the real characters.
    if (IsALabel_(name, nameLabel)) break;
    // A "*" with letters beside it would match part of an encoded label; a
    // lone "*" stands for the whole label and may cover an A-label.
    if (nameLabel > 1 && IsALabel_(host, hostLabel)) break;
    // At least two labels after the wildcard's ("*.com" names a whole zone).
    if (nameDot == nullptr || memchr(nameDot + 1, '.', m - nameLabel - 1) == nullptr) break;
    // The suffixes after the first label agree.
    if (h - hostLabel != m - nameLabel) break;
    // Starts at the dot after each first label. The equal remaining lengths, checked just before,
    // keep the host index in range.
    JexSizeT i = 0;
    while (nameLabel + i < m && Lower_(name[nameLabel + i]) == Lower_(host[hostLabel + i])) ++i;
    if (nameLabel + i != m) break;
    // First label: prefix "*" suffix, the "*" covering at least one character.
    JexSizeT prefix = (JexSizeT)(star - name);
    // For "w*1.example.com" against "web1.example.com", nameLabel is 3, prefix 1 and suffix 1;
    // hostLabel is 4, at least the 3 needed, and the "*" covers "eb". The host "w1.example.com"
    // has a label of 2 and fails.
    JexSizeT suffix = nameLabel - prefix - 1;
    if (hostLabel < prefix + suffix + 1) break;
    bool same = true;
    for (JexSizeT k = 0; k < prefix && same; ++k) same = Lower_(name[k]) == Lower_(host[k]);
    for (JexSizeT k = 0; k < suffix && same; ++k) {
      // The suffix is aligned with the end of the host's first label; the length check above keeps
      // it from overlapping the prefix.
      same = Lower_(name[prefix + 1 + k]) == Lower_(host[hostLabel - suffix + k]);
    }
    match = same;
  } while (false);
  if (!match) {
    JEX_LOG_DEBUG(JexCsTlsGetLogCategory(),
                  "TlsCertCompareHostName: comparison failed (hostName=%s, dnsName=%.*s).",
                  JexStringGetCStr(hostName), (int)(n > 255 ? 255 : n), name);
  }
  return match;
}

// Any one matching DNS entry is enough. dnsFound tells the caller whether the common name may
// still be tried, so it is meaningful when the result is false.
bool JexCsTlsCertVerifySubjectAltNameDns(X509* certificate, const JexString* hostName,
                                         bool* dnsFound) {
  JexLogCategory category = JexCsTlsGetLogCategory();
  *dnsFound = false;
  // The decoded list is a copy owned here; every path past the null check must reach the free at
  // the end, which is why the loop breaks and does not return.
  GENERAL_NAMES* names =
      (GENERAL_NAMES*)X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr);
  if (names == nullptr) {
    ERR_clear_error();
    JEX_LOG_DEBUG(
        category,
        "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName extention, "
        "verification failed.");
    return false;
  }
  bool match = false;
  int count = sk_GENERAL_NAME_num(names);
  for (int i = 0; i < count && !match; ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
    if (entry == nullptr) {
      JEX_LOG_ERROR(
          category,
          "TlsCertVerifySubjectAltNameDns: error reading name list, verification failed.");
      // Unreadable list: no fall-back to the common name either.
      *dnsFound = true;
      break;
    }
    // Addresses, mail names and other kinds leave dnsFound alone, so a certificate holding only
    // those can still be judged by its common name.
    if (entry->type != GEN_DNS) continue;
    *dnsFound = true;
    const ASN1_IA5STRING* dns = entry->d.dNSName;
    if (dns == nullptr) continue;
    match = JexCsTlsCertCompareHostName(hostName, (const char*)ASN1_STRING_get0_data(dns),
                                        (JexSizeT)ASN1_STRING_length(dns));
  }
  if (!match) {
    JEX_LOG_DEBUG(category, "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=%d).",
                  *dnsFound ? 1 : 0);
  }
  GENERAL_NAMES_free(names);
  return match;
}

// A subject may carry several common names; one match suffices. The subject and its entries belong
// to the certificate, so the early returns free nothing.
bool JexCsTlsCertVerifyCommonName(X509* certificate, const JexString* hostName) {
  JexLogCategory category = JexCsTlsGetLogCategory();
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (subject == nullptr) {
    JEX_LOG_DEBUG(
        category,
        "TlsCertVerifyCommonName: certificate does not have a subjectName field, verification failed.");
    return false;
  }
  int found = 0;
  int count = X509_NAME_entry_count(subject);
  for (int i = 0; i < count; ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (entry == nullptr) {
      JEX_LOG_ERROR(
          category,
          "TlsCertVerifyCommonName: error reading subjectName list, verification failed.");
      return false;
    }
    ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    if (object == nullptr) {
      JEX_LOG_ERROR(
          category,
          "TlsCertVerifyCommonName: error reading subjectName field, verification failed.");
      return false;
    }
    if (OBJ_obj2nid(object) != NID_commonName) continue;
    // Counted for the log line only.
    ++found;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (value == nullptr) continue;
    // The stored bytes are compared as they are, with no conversion from the string's ASN.1 type.
    if (JexCsTlsCertCompareHostName(hostName, (const char*)ASN1_STRING_get0_data(value),
                                    (JexSizeT)ASN1_STRING_length(value))) {
      return true;
    }
  }
  JEX_LOG_DEBUG(category, "TlsCertVerifyCommonName: verification failed (commonNameFound=%d).",
                found);
  return false;
}

// Produces the host as a DNS name without its trailing dot, and fails for IP literals, which the
// TLS server name extension does not allow. Once the arguments are accepted, out is an empty
// string on failure.
bool JexCsTlsCertServerName(const JexString* hostName, char* out, JexSizeT size) {
  if (hostName == nullptr || size == 0) return false;
  out[0] = 0;
  const char* text = JexStringGetCStr(hostName);
  JexSizeT n = JexStringGetLength(hostName);
  char ip[64];
  // A colon or bracket cannot belong to a DNS name, so malformed IPv6 text is refused here even
  // though the address parser would not recognise it.
  if (n == 0 || memchr(text, ':', n) != nullptr || memchr(text, '[', n) != nullptr ||
      memchr(text, ']', n) != nullptr || IpText_(hostName, ip, sizeof(ip)))
    return false;
  if (text[n - 1] == '.') --n;
  // The length is tested again because "." has become empty. "example.com." shrinks from 12 to 11
  // characters and needs a buffer of 12.
  if (n == 0 || n >= size || memchr(text, 0, n) != nullptr) return false;
  memcpy(out, text, n);
  out[n] = 0;
  return true;
}

bool JexCsTlsCertVerifyHostName(X509* certificate, const JexString* hostName) {
  if (certificate == nullptr || hostName == nullptr || JexStringIsEmpty(hostName)) return false;
  char ip[64];
  if (IpText_(hostName, ip, sizeof(ip))) {
    // Only 1 is a match; 0 means no entry agreed and negative values are errors. An address is
    // never compared with DNS names or the common name.
    bool match = X509_check_ip_asc(certificate, ip, 0) == 1;
    if (!match) {
      ERR_clear_error();
      JEX_LOG_DEBUG(JexCsTlsGetLogCategory(), "TlsCertVerifyHostName: no iPAddress entry names %s",
                    ip);
    }
    return match;
  }
  bool dnsFound = false;
  if (JexCsTlsCertVerifySubjectAltNameDns(certificate, hostName, &dnsFound)) return true;
  // The common name speaks only for certificates without DNS names.
  if (dnsFound) return false;
  return JexCsTlsCertVerifyCommonName(certificate, hostName);
}

// Splits the text at the END lines and parses each block. Null text, or text without an END line,
// counts as success with nothing loaded.
bool JexCsTlsTransportEnumerateCertificates(const JexString* pem, SSL_CTX* context, bool add) {
  JexLogCategory category = JexCsTlsGetLogCategory();
  if (pem == nullptr) return true;
  // Longest first: the shortest marker is contained in the others, and choosing it early would
  // leave each line end at the head of the next block. The one chosen serves the whole text.
  static const char* const kMarkers[] = {
      "-----END CERTIFICATE-----\r\n", "-----END CERTIFICATE-----\n", "-----END CERTIFICATE-----"};
  const char* text = JexStringGetCStr(pem);
  JexSizeT length = JexStringGetLength(pem);
  const char* marker = nullptr;
  JexSizeT markerLength = 0;
  for (const char* candidate : kMarkers) {
    if (memmem(text, length, candidate, strlen(candidate)) != nullptr) {
      marker = candidate;
      markerLength = strlen(candidate);
      break;
    }
  }
  if (marker == nullptr) return true;
  // The store stays owned by the context. When it is null, the blocks are still parsed and logged,
  // so the result tells whether the text is readable.
  X509_STORE* store = (add && context != nullptr) ? SSL_CTX_get_cert_store(context) : nullptr;
  bool result = true;
  JexSizeT offset = 0;
  while (offset < length) {
    const char* end = (const char*)memmem(text + offset, length - offset, marker, markerLength);
    if (end == nullptr) break;
    JexSizeT blockLength = (JexSizeT)(end - (text + offset)) + markerLength;
    const char* block = text + offset;
    // Advanced before anything can fail, so that the continue below moves on to the next block and
    // cannot loop on this one.
    offset += blockLength;
    // The block goes in by length: a NUL inside the text cannot cut it.
    BIO* bio = blockLength <= 0x7fffffff ? BIO_new_mem_buf(block, (int)blockLength) : nullptr;
    if (bio == nullptr) {
      BIO_free(bio);
      ERR_clear_error();
      // A bad block makes the result false, but the blocks after it are still loaded.
      result = false;
      continue;
    }
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (certificate != nullptr) {
      if (store != nullptr) {
        // The store takes its own reference, so the certificate is freed below in every case. A
        // refused add is logged and leaves the result unchanged.
        int added = X509_STORE_add_cert(store, certificate);
        if (added < 1) {
          ERR_clear_error();
          JEX_LOG_WARNING(category, "TLS X509_STORE_add_cert() failed (return value:%d, CA:%.*s)",
                          added, (int)blockLength, block);
        }
      }
      JexCsTlsCertDumpCertificate(certificate);
    } else {
      ERR_clear_error();
      result = false;
    }
    X509_free(certificate);
    BIO_free(bio);
  }
  return result;
}

bool JexCsTlsTransportLoadPlatformCA(SSL_CTX* context) {
  X509_STORE* store = context != nullptr ? SSL_CTX_get_cert_store(context) : nullptr;
  if (store == nullptr) {
    JEX_LOG_ERROR(JexCsTlsGetLogCategory(), "Failed to get certificate store");
    return false;
  }
  // Store names as zero-terminated 16-bit text, spelled out by character because wchar_t is wider
  // on some platforms.
  static const uint16_t kRoot[] = {'R', 'O', 'O', 'T', 0};
  static const uint16_t kCa[] = {'C', 'A', 0};
  // A failure here skips the second store; whatever was already added stays in the context.
  if (!JexCsTlsTransportEnumerateCertificatesInStore(store, kRoot)) return false;
  return JexCsTlsTransportEnumerateCertificatesInStore(store, kCa);
}

void JexCsTlsCertDumpCertificate(X509* certificate) {
  if (certificate == nullptr) return;
  JexLogCategory category = JexCsTlsGetLogCategory();
  // Checked first to spare the formatting of both names when debug logging is off.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, category)) return;
  char subject[256];
  char issuer[256];
  OneLine_(X509_get_subject_name(certificate), subject, sizeof(subject));
  OneLine_(X509_get_issuer_name(certificate), issuer, sizeof(issuer));
  JEX_LOG_DEBUG(category, "Certificate info: subjectName=%s, issuerName=%s", subject, issuer);
}

// Null is allowed, as for X509_free.
void JexCsTlsCertFree(X509* certificate) { X509_free(certificate); }

// The text belongs to OpenSSL and must not be freed.
const char* JexCsTlsCertVerifyErrorString(long result) {
  return X509_verify_cert_error_string(result);
}
