// The platform's certificate stores: the system CA bundle of the
// ca-certificates package holds the trusted roots; there is no separate
// store of intermediate authorities, so "CA" opens empty.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <string.h>

#include <atomic>

#include "jex/transport/tls/jexcstlscert.h"

namespace {

const char kDefaultBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// Null stands for the default bundle. The pointer itself is stored, not the text, so a path given
// to the setter has to stay valid for as long as it may be looked up.
std::atomic<const char*> g_bundle{nullptr};

// Compares 16-bit units with plain characters. A name shorter than text fails at its own
// terminator, before anything behind it is read: "ROO" against "ROOT" stops at the fourth unit.
bool NameIs_(const uint16_t* name, const char* text) {
  JexSizeT i = 0;
  for (; text[i] != 0; ++i) {
    if (name[i] != (uint16_t)(unsigned char)text[i]) return false;
  }
  return name[i] == 0;
}

}  // namespace

void JexCsTlsTransportSetPlatformCAFile(const char* path) { g_bundle.store(path); }

const char* JexCsTlsTransportGetPlatformCAFile(void) {
  const char* path = g_bundle.load();
  return path != nullptr ? path : kDefaultBundle;
}

bool JexCsTlsTransportEnumerateCertificatesInStore(X509_STORE* store, const uint16_t* name) {
  JexLogCategory category = JexCsTlsGetLogCategory();
  JEX_LOG_INFO(category, "Loading the platform certificates from trusted root CA");
  if (store == nullptr || name == nullptr) return false;
  const bool root = NameIs_(name, "ROOT");
  if (!root && !NameIs_(name, "CA")) return false;
  // Stays null for "CA": the loop is then skipped and the call returns true with a total of 0.
  BIO* bio = nullptr;
  if (root) {
    bio = BIO_new_file(JexCsTlsTransportGetPlatformCAFile(), "r");
    if (bio == nullptr) {
      ERR_clear_error();
      return false;
    }
  }
  JEX_LOG_DEBUG(category, "%s certificate store opened", root ? "ROOT" : "CA");
  int total = 0;
  while (bio != nullptr) {
    // Each PEM block is decoded on its own so that one bad block does not
    // hide the ones after it.
    char* blockName = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // The end of the file is reported as a failure too, so this is also the normal way out.
    if (PEM_read_bio(bio, &blockName, &header, &data, &length) != 1) {
      ERR_clear_error();
      break;
    }
    if (strcmp(blockName, PEM_STRING_X509) == 0 ||
        strcmp(blockName, PEM_STRING_X509_TRUSTED) == 0 ||
        strcmp(blockName, PEM_STRING_X509_OLD) == 0) {
      // Counts the certificate blocks found, including those that fail to decode or to be added.
      ++total;
      // d2i_X509 advances the pointer it is given; data must keep the address that OPENSSL_free
      // needs.
      const unsigned char* cursor = data;
      X509* certificate = d2i_X509(nullptr, &cursor, length);
      if (certificate != nullptr) {
        JexCsTlsCertDumpCertificate(certificate);
        if (X509_STORE_add_cert(store, certificate) != 1) {
          ERR_clear_error();
          JEX_LOG_DEBUG(category, "Failed to add the certificate to the store");
        }
        // The store holds its own reference after a successful add, so this one is dropped either
        // way.
        X509_free(certificate);
      } else {
        ERR_clear_error();
        JEX_LOG_ERROR(category, "Failed to process certificate structure");
      }
    }
    OPENSSL_free(blockName);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  JEX_LOG_DEBUG(category, "No more certificate left, total=%d", total);
  BIO_free(bio);
  return true;
}
