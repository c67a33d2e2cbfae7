/*
 * Runs the Negotiate exchange for a proxy connection over a process-wide table of security
 * operations. Init fills that table under g_bindingLock, from the test binding if one is set and
 * from the system library otherwise. Constructing a session binds on demand, builds the target
 * name and acquires credentials; each token call then advances the security context by one step,
 * and destruction gives the handles back through the table.
 */
#include "jex/transport/webproxy/jexcswebproxynegotiate.h"

#include <string.h>

#include <mutex>

#include "jex/transport/webproxy/jexcswebproxy.h"

namespace {

const char kDefaultLibrary[] = "libgssapi_krb5.so.2";

std::mutex g_bindingLock;
bool g_bound = false;
JexCsWebProxyNegotiateBinding g_binding;
const JexCsWebProxyNegotiateBinding* g_testBinding = nullptr;
const char* g_library = kDefaultLibrary;

// The bound table, or null when not bound.
const JexCsWebProxyNegotiateBinding* Binding_(void) {
  // The lock covers the check alone. Callers use the returned table after it is released, so the
  // binding must not be replaced while a session call runs.
  std::lock_guard<std::mutex> lock(g_bindingLock);
  return g_bound ? &g_binding : nullptr;
}

}  // namespace

// Both pointers are kept, not copied, and are read at the next Init, so they must stay valid until
// then. Change the binding only while no session exists: a session's handles are freed through
// whichever table is bound at that time.
void JexCsWebProxyNegotiateSetBinding(const JexCsWebProxyNegotiateBinding* binding,
                                      const char* library) {
  std::lock_guard<std::mutex> lock(g_bindingLock);
  g_testBinding = binding;
  g_library = library != nullptr ? library : kDefaultLibrary;
  g_bound = false;
}

bool JexCsWebProxyNegotiateInit(void) {
  std::lock_guard<std::mutex> lock(g_bindingLock);
  if (g_bound) return true;
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  // Filled locally and published only after queryPackage succeeds. A failed attempt leaves g_bound
  // false, so the next call tries again.
  JexCsWebProxyNegotiateBinding binding;
  if (g_testBinding != nullptr) {
    binding = *g_testBinding;
  } else if (!JexCsWebProxyNegotiateLoadSystemBinding(&binding, g_library)) {
    JEX_LOG_ERROR(category, "WebProxyNegotiateInit: LoadLibraryA failed.");
    return false;
  }
  if (!binding.queryPackage()) {
    JEX_LOG_ERROR(category, "WebProxyNegotiateInit: pQuerySecurityPackageInfo failed.");
    return false;
  }
  g_binding = binding;
  g_bound = true;
  return true;
}

JexCsWebProxyNegotiateSession* JexCsWebProxyNegotiateSessionConstruct(
    JexCsWebProxyNegotiateSession* session, const char* proxyAddress, JexAllocator* allocator) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  if (session == nullptr || proxyAddress == nullptr || !JexCsWebProxyNegotiateInit())
    return nullptr;
  const JexCsWebProxyNegotiateBinding* binding = Binding_();
  if (binding == nullptr) return nullptr;
  // Tested before the search for a colon, because an IPv6 literal has colons inside the address
  // and would be cut at the wrong one.
  if (strchr(proxyAddress, '[') != nullptr) {
    JEX_LOG_ERROR(
        category,
        "WebProxyNegotiateSessionConstruct: webProxyAddress is an IP address, not a name.");
    return nullptr;
  }
  // The port is not part of the target name: "proxy.example:8080" gives a host length of 13 and
  // the name "HTTP/proxy.example".
  const char* colon = strchr(proxyAddress, ':');
  int hostLength =
      (int)(colon != nullptr ? (JexSizeT)(colon - proxyAddress) : strlen(proxyAddress));
  if (JexStringConstructFormatted(&session->targetName, allocator, "HTTP/%.*s", hostLength,
                                  proxyAddress) == nullptr) {
    JEX_LOG_ERROR(category, "WebProxyNegotiateSessionConstruct: StringConstructFormatted failed.");
    return nullptr;
  }
  session->credentials = nullptr;
  session->credentialsExpiry = 0;
  if (!binding->acquireCredentials(&session->credentials, &session->credentialsExpiry)) {
    JEX_LOG_ERROR(category, "WebProxyNegotiateSessionConstruct: pAcquireCredentialsHandle failed.");
    // The name is already constructed here and must be released, since a caller that gets null has
    // no session to destruct.
    JexStringDestruct(&session->targetName);
    return nullptr;
  }
  session->context = nullptr;
  session->contextFlag = 0;
  session->allocator = allocator;
  return session;
}

JexString* JexCsWebProxyNegotiateSessionConstructToken(JexCsWebProxyNegotiateSession* session,
                                                       JexString* token, const JexString* challenge,
                                                       bool* negotiationComplete) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  const JexCsWebProxyNegotiateBinding* binding = Binding_();
  if (session == nullptr || token == nullptr || negotiationComplete == nullptr ||
      binding == nullptr)
    return nullptr;
  if (session->contextFlag != 0 && challenge == nullptr) {
    JEX_LOG_ERROR(
        category,
        "WebProxyNegotiateSessionConstructToken: continued negotiation requires a challenge string.");
    return nullptr;
  }
  if (JexStringConstructDefault(token, session->allocator) == nullptr) {
    JEX_LOG_ERROR(category,
                  "WebProxyNegotiateSessionConstructToken: could not allocate output buffer.");
    return nullptr;
  }
  const uint8_t* input = nullptr;
  JexSizeT inputLength = 0;
  // On the first step a challenge is ignored even if one is passed; the mechanism starts without
  // input.
  if (session->contextFlag != 0) {
    input = (const uint8_t*)JexStringGetCStr(challenge);
    inputLength = JexStringGetLength(challenge);
  }
  int status = binding->initializeContext(
      session->credentials, &session->context, JexStringGetCStr(&session->targetName),
      JEX_CSWEBPROXY_NEGOTIATE_REQUEST_FLAGS, input, inputLength, token);
  if (status != JEX_CSWEBPROXY_NEGOTIATE_COMPLETE && status != JEX_CSWEBPROXY_NEGOTIATE_CONTINUE) {
    JEX_LOG_ERROR(category, "pInitializeSecurityContext failed: %d", status);
    JexStringDestruct(token);
    return nullptr;
  }
  // Set only after a successful step, and from then on a challenge is required. A failed step
  // leaves the flag and *negotiationComplete as they were.
  session->contextFlag = 1;
  *negotiationComplete = status == JEX_CSWEBPROXY_NEGOTIATE_COMPLETE;
  JEX_LOG_DEBUG(category, "Negotiate authentication token created (negotiationComplete = %d).",
                (int)*negotiationComplete);
  return token;
}

void JexCsWebProxyNegotiateSessionDestruct(JexCsWebProxyNegotiateSession* session) {
  if (session == nullptr) return;
  const JexCsWebProxyNegotiateBinding* binding = Binding_();
  if (binding != nullptr) {
    // The context is null when no step created one, for example when a session is dropped before
    // its first token.
    if (session->context != nullptr) binding->deleteContext(session->context);
    binding->freeCredentials(session->credentials);
  }
  session->context = nullptr;
  session->credentials = nullptr;
  JexStringDestruct(&session->targetName);
}
