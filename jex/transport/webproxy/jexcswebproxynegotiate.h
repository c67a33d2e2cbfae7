// Negotiate (SPNEGO) proxy authentication with the logged-on user's
// credentials, through the system's GSS-API library (libgssapi_krb5),
// bound at run time. Used by the web-proxy transport only when no explicit
// proxy credentials are configured.
//
// Model: the binding is process-wide and filled on first use; where the
// library or SPNEGO is missing, JexCsWebProxyNegotiateInit reports false
// (logged) and Negotiate is not offered. A session belongs to one proxy
// connection and is used under that connection's lock: constructed with the
// proxy's address, it gives one token per proxy challenge (none the first
// time) until the mechanism reports completion, then is destructed. The
// user's credentials are never delegated to the proxy: only mutual
// authentication is requested.
#ifndef JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYNEGOTIATE_H
#define JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYNEGOTIATE_H

#include <stdint.h>

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"

// Context requirements a session asks for: mutual authentication only
// (never credential delegation).
#define JEX_CSWEBPROXY_NEGOTIATE_MUTUAL_AUTH 0x2u
#define JEX_CSWEBPROXY_NEGOTIATE_DELEGATE 0x1u
#define JEX_CSWEBPROXY_NEGOTIATE_REQUEST_FLAGS JEX_CSWEBPROXY_NEGOTIATE_MUTUAL_AUTH

// Results of a context step.
#define JEX_CSWEBPROXY_NEGOTIATE_COMPLETE 0
#define JEX_CSWEBPROXY_NEGOTIATE_CONTINUE 1
#define JEX_CSWEBPROXY_NEGOTIATE_FAILED (-1)

// The security-package operations a session uses; the system binding wraps
// GSS-API, tests may put their own in place.
typedef struct JexCsWebProxyNegotiateBinding {
  // True when the Negotiate mechanism is there.
  bool (*queryPackage)(void);
  // The default outbound credentials; *expiry in seconds from now.
  bool (*acquireCredentials)(void** credentials, uint64_t* expiry);
  void (*freeCredentials)(void* credentials);
  // One context step for target ("HTTP/host"): input (none the first time)
  // in, the token out (output is constructed and replaced). Returns one of
  // the results above; a failure is logged.
  int (*initializeContext)(void* credentials, void** context, const char* target,
                           uint32_t requestFlags, const uint8_t* input, JexSizeT inputLength,
                           JexString* output);
  void (*deleteContext)(void* context);
} JexCsWebProxyNegotiateBinding;

typedef struct JexCsWebProxyNegotiateSession {
  JexString targetName;        // "HTTP/" and the proxy's host name
  void* credentials;           // from the binding's acquireCredentials
  uint64_t credentialsExpiry;  // seconds, as the binding reported
  void* context;               // security context, once a token was made
  int contextFlag;             // 0 before the first token, 1 after
  JexAllocator* allocator;
} JexCsWebProxyNegotiateSession;

extern "C" {

// Binds the security package on first use; true when Negotiate is usable.
bool JexCsWebProxyNegotiateInit(void);

// session (caller storage) for the proxy address text "host[:port]"; an
// address holding '[' (an IPv6 literal) is refused. NULL (logged, nothing
// held) on failure.
JexCsWebProxyNegotiateSession* JexCsWebProxyNegotiateSessionConstruct(
    JexCsWebProxyNegotiateSession* session, const char* proxyAddress, JexAllocator* allocator);

// token (unconstructed storage) becomes the next token; challenge is the
// decoded bytes of the proxy's challenge, NULL for the first token (and
// required after it). *negotiationComplete tells whether the mechanism
// reported success. NULL (logged, token unconstructed) on failure.
JexString* JexCsWebProxyNegotiateSessionConstructToken(JexCsWebProxyNegotiateSession* session,
                                                       JexString* token, const JexString* challenge,
                                                       bool* negotiationComplete);

void JexCsWebProxyNegotiateSessionDestruct(JexCsWebProxyNegotiateSession* session);

// Puts binding in place of the system's (null restores the system's and
// forgets whether it was bound); library names the GSS-API library to load
// (null: "libgssapi_krb5.so.2"). For tests.
void JexCsWebProxyNegotiateSetBinding(const JexCsWebProxyNegotiateBinding* binding,
                                      const char* library);

// Fills binding from the GSS-API library named library; false (logged)
// when it or one of its functions is missing. Implemented by the platform
// layer.
bool JexCsWebProxyNegotiateLoadSystemBinding(JexCsWebProxyNegotiateBinding* binding,
                                             const char* library);
}

#endif
