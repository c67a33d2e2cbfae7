// X.509 certificates of the TLS transport: the verify callback installed on
// every TLS connection, the check of a server certificate against the host
// name the client meant to reach, trust anchors from PEM text and from the
// platform's CA bundle, and certificate logging.
//
// Every function runs on the caller's thread and keeps no state; messages go
// to the "JexCsTls" category.
#ifndef JEX_TRANSPORT_TLS_JEXCSTLSCERT_H
#define JEX_TRANSPORT_TLS_JEXCSTLSCERT_H

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/utils/jexstring.h"

// The category of the TLS transport ("JexCsTls"), registered on first use.
JexLogCategory JexCsTlsGetLogCategory(void);
void JexCsTlsResetLogCategory(void);

// Longest chain accepted: certificates at depth 10 or more fail with
// X509_V_ERR_CERT_CHAIN_TOO_LONG.
#define JEX_CSTLS_VERIFY_DEPTH 10

// The callback given to SSL_set_verify: logs the reason of every failed
// certificate (ERROR when the connection requires verification, INFO
// otherwise) and returns 0 for it; OpenSSL's verify mode then decides.
int JexCsTlsTransportOpenSslVerifyCb(int preverify, X509_STORE_CTX* context);

// Host-name check of a server certificate. IP-address hosts (with or
// without brackets) match an iPAddress entry of subjectAltName only.
// Otherwise the dNSName entries decide when there is at least one; the
// subject's common names are consulted only when there is none. False
// (nothing logged) for a null certificate, null or empty host name.
bool JexCsTlsCertVerifyHostName(X509* certificate, const JexString* hostName);
// The two steps of the check; dnsFound reports whether any dNSName entry
// was present.
bool JexCsTlsCertVerifySubjectAltNameDns(X509* certificate, const JexString* hostName,
                                         bool* dnsFound);
bool JexCsTlsCertVerifyCommonName(X509* certificate, const JexString* hostName);
// The name a client sends as TLS server_name for a host name: the name
// without one trailing dot, NUL-terminated in out. False when there is
// none to send, since server_name carries DNS host names only: an IP
// literal (bracketed or not, with a zone or not), a name that holds a
// colon or bracket, an empty name, or one that does not fit out.
bool JexCsTlsCertServerName(const JexString* hostName, char* out, JexSizeT size);
// One certificate name against a host name: ASCII case-insensitive, one
// trailing dot ignored on either side; a "*" is allowed only in the leftmost
// label, at most one, never in an IDNA label ("xn--"), with at least two
// labels after it, and it covers one or more characters of a single label;
// only a "*" that is the whole label matches a host's A-label.
// A name holding a NUL byte never matches.
bool JexCsTlsCertCompareHostName(const JexString* hostName, const char* name, JexSizeT n);

// Logs every certificate of a PEM text and, when add is true, adds it to
// the store of context. False when at least one block did not parse (the
// others are still taken); a text without an end marker loads nothing and
// is true.
bool JexCsTlsTransportEnumerateCertificates(const JexString* pem, SSL_CTX* context, bool add);
// Adds the platform's trusted roots ("ROOT") and intermediates ("CA") to the
// store of context; false when either store cannot be opened.
bool JexCsTlsTransportLoadPlatformCA(SSL_CTX* context);
// Adds the certificates of one platform store (name as NUL-terminated UTF-16
// text: "ROOT" or "CA") to store; false when the store cannot be opened.
// Undecodable or duplicate certificates are logged and skipped.
bool JexCsTlsTransportEnumerateCertificatesInStore(X509_STORE* store, const uint16_t* name);
// The platform CA bundle read for "ROOT" (Debian's ca-certificates bundle by
// default); null restores the default. Kept by pointer: the text must
// outlive its use. Process-wide; set before use.
void JexCsTlsTransportSetPlatformCAFile(const char* path);
const char* JexCsTlsTransportGetPlatformCAFile(void);

// DEBUG line with the subject and issuer of a certificate.
void JexCsTlsCertDumpCertificate(X509* certificate);
// Frees a certificate returned by the queries of this layer (null is fine).
void JexCsTlsCertFree(X509* certificate);
// OpenSSL's text for a verify result code.
const char* JexCsTlsCertVerifyErrorString(long result);

#endif
