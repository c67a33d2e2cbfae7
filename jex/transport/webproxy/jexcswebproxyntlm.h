// NTLM (version 1, with or without extended session security) client
// messages for proxy authentication: the negotiate message of the first
// authenticated CONNECT and the authenticate message that answers the
// proxy's challenge. Messages are byte strings (a JexString used as a byte
// buffer) that the web-proxy transport base64-encodes into its
// Proxy-Authorization header.
//
// DES-ECB and MD4 come from OpenSSL's "legacy" provider, loaded once per
// process beside "default"; where it cannot be loaded every message fails
// with a logged reason. Texts (user, domain, password) are UTF-8 and go
// into the messages as UTF-16LE.
#ifndef JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYNTLM_H
#define JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYNTLM_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"

extern "C" {

// out (unconstructed storage) becomes the 32-byte negotiate message. On
// failure out is left unconstructed and false is returned.
bool JexCsWebProxyNtlmConstructNegotiate(JexString* out, JexAllocator* allocator);

// out (unconstructed storage) becomes the authenticate message answering
// challenge (the decoded bytes of the proxy's challenge message). domain may
// be empty. On failure (bad challenge, unusable credentials, no random
// bytes, no legacy provider) out is left unconstructed and false is
// returned.
bool JexCsWebProxyNtlmConstructAuthenticate(JexString* out, const JexString* challenge,
                                            const JexString* user, const JexString* password,
                                            const JexString* domain, JexAllocator* allocator);
}

#endif
