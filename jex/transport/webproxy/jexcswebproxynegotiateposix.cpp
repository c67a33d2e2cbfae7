// Negotiate through GSS-API: libgssapi_krb5 opened at run time, SPNEGO as
// the mechanism, the proxy named as the host-based service "HTTP@host".
#include <dlfcn.h>
#include <gssapi/gssapi.h>
#include <string.h>

#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/webproxy/jexcswebproxynegotiate.h"

namespace {

typedef OM_uint32 (*AcquireCredFunc)(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set,
                                     gss_cred_usage_t, gss_cred_id_t*, gss_OID_set*, OM_uint32*);
typedef OM_uint32 (*ReleaseCredFunc)(OM_uint32*, gss_cred_id_t*);
typedef OM_uint32 (*InitSecContextFunc)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t,
                                        gss_OID, OM_uint32, OM_uint32, gss_channel_bindings_t,
                                        gss_buffer_t, gss_OID*, gss_buffer_t, OM_uint32*,
                                        OM_uint32*);
typedef OM_uint32 (*DeleteSecContextFunc)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t);
typedef OM_uint32 (*ReleaseBufferFunc)(OM_uint32*, gss_buffer_t);
typedef OM_uint32 (*ImportNameFunc)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*);
typedef OM_uint32 (*ReleaseNameFunc)(OM_uint32*, gss_name_t*);
typedef OM_uint32 (*IndicateMechsFunc)(OM_uint32*, gss_OID_set*);
typedef OM_uint32 (*ReleaseOidSetFunc)(OM_uint32*, gss_OID_set*);

// Filled once from the library, never released.
struct Gss {
  AcquireCredFunc acquireCred;
  ReleaseCredFunc releaseCred;
  InitSecContextFunc initSecContext;
  DeleteSecContextFunc deleteSecContext;
  ReleaseBufferFunc releaseBuffer;
  ImportNameFunc importName;
  ReleaseNameFunc releaseName;
  IndicateMechsFunc indicateMechs;
  ReleaseOidSetFunc releaseOidSet;
};
// Shared by all the functions below, which call through it without a null check. They are
// reachable only through a binding that is filled in after every slot has been resolved.
Gss g_gss;

// The length counts the encoded bytes only; the zero that ends the string literal is not part of
// the identifier.
gss_OID_desc g_spnego = {6, (void*)"\x2b\x06\x01\x05\x05\x02"};
gss_OID_desc g_hostBasedService = {10, (void*)"\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04"};

// Identifiers are compared by content, because the library returns its own copies at other
// addresses. The lengths are compared first so that memcmp stays within both.
bool SameOid_(const gss_OID_desc* a, const gss_OID_desc* b) {
  return a->length == b->length && memcmp(a->elements, b->elements, a->length) == 0;
}

// Asks the library which mechanisms it has and looks for SPNEGO among them. This says nothing
// about credentials: a user without a ticket passes here and can still fail in
// AcquireCredentials_.
bool QueryPackage_(void) {
  OM_uint32 minor = 0;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  if (GSS_ERROR(g_gss.indicateMechs(&minor, &mechs)) || mechs == GSS_C_NO_OID_SET) return false;
  bool found = false;
  for (size_t i = 0; i < mechs->count; ++i)
    found = found || SameOid_(&mechs->elements[i], &g_spnego);
  // The set was allocated by the library, so it goes back through the library's own release
  // function, after the last look at its elements.
  g_gss.releaseOidSet(&minor, &mechs);
  return found;
}

// Passing no name selects the default identity, and GSS_C_INITIATE limits the credentials to
// starting contexts. The outputs are written only on success; the handle then belongs to the
// caller, who returns it through FreeCredentials_.
bool AcquireCredentials_(void** credentials, uint64_t* expiry) {
  OM_uint32 minor = 0, lifetime = 0;
  // A one-element set on the stack, enough because the library reads it only during the call.
  gss_OID_set_desc mechs = {1, &g_spnego};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  OM_uint32 major = g_gss.acquireCred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                      GSS_C_INITIATE, &cred, nullptr, &lifetime);
  if (GSS_ERROR(major)) {
    JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(), "gss_acquire_cred failed (major=0x%x, minor=%u).",
                  (unsigned)major, (unsigned)minor);
    return false;
  }
  *credentials = cred;
  *expiry = lifetime;
  return true;
}

void FreeCredentials_(void* credentials) {
  OM_uint32 minor = 0;
  gss_cred_id_t cred = (gss_cred_id_t)credentials;
  // The release call clears the handle it is given, which here is the local copy. The caller has
  // to forget its own pointer, as the session's destruct does.
  if (cred != GSS_C_NO_CREDENTIAL) g_gss.releaseCred(&minor, &cred);
}

void DeleteContext_(void* context) {
  OM_uint32 minor = 0;
  gss_ctx_id_t ctx = (gss_ctx_id_t)context;
  if (ctx != GSS_C_NO_CONTEXT) g_gss.deleteSecContext(&minor, &ctx, GSS_C_NO_BUFFER);
}

// Turns the target into a GSS-API name, runs one gss_init_sec_context step and copies the
// resulting token into output, which must already be constructed. The name is imported and
// released again on each step, so nothing but the context lives on between calls.
int InitializeContext_(void* credentials, void** context, const char* target, uint32_t requestFlags,
                       const uint8_t* input, JexSizeT inputLength, JexString* output) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  // "HTTP/host" as the host-based service name "HTTP@host".
  char service[1024];
  size_t length = strlen(target);
  // The buffer must also hold the terminating zero: a target of 1023 characters just fits, one of
  // 1024 is refused.
  if (length >= sizeof service) return JEX_CSWEBPROXY_NEGOTIATE_FAILED;
  memcpy(service, target, length + 1);
  char* slash = strchr(service, '/');
  if (slash != nullptr) *slash = '@';
  OM_uint32 minor = 0;
  // Replacing '/' by '@' keeps the length, so the one measured on target still holds: "HTTP/proxy"
  // and "HTTP@proxy" are both 10 characters. The terminating zero is not counted.
  gss_buffer_desc nameBuffer = {length, service};
  gss_name_t name = GSS_C_NO_NAME;
  if (GSS_ERROR(g_gss.importName(&minor, &nameBuffer, &g_hostBasedService, &name))) {
    JEX_LOG_ERROR(category, "gss_import_name failed for %s.", service);
    return JEX_CSWEBPROXY_NEGOTIATE_FAILED;
  }
  // Only mutual authentication maps through: GSS_C_DELEG_FLAG is never
  // asked for, so the user's ticket is not handed to the proxy.
  OM_uint32 flags = (requestFlags & JEX_CSWEBPROXY_NEGOTIATE_MUTUAL_AUTH) != 0 ? GSS_C_MUTUAL_FLAG
                                                                               : 0;
  gss_buffer_desc in = {inputLength, (void*)input};
  gss_buffer_desc out = {0, nullptr};
  // Null on the first step, which tells the library to create a context. The value is written back
  // after the call even when it failed, so that whatever the library left there is deleted with
  // the session.
  gss_ctx_id_t ctx = (gss_ctx_id_t)*context;
  OM_uint32 major = g_gss.initSecContext(&minor, (gss_cred_id_t)credentials, &ctx, name, &g_spnego,
                                         flags, 0, GSS_C_NO_CHANNEL_BINDINGS,
                                         input != nullptr ? &in : GSS_C_NO_BUFFER, nullptr, &out,
                                         nullptr, nullptr);
  *context = ctx;
  g_gss.releaseName(&minor, &name);
  int result = JEX_CSWEBPROXY_NEGOTIATE_FAILED;
  if (GSS_ERROR(major)) {
    JEX_LOG_ERROR(category, "gss_init_sec_context failed (major=0x%x, minor=%u).", (unsigned)major,
                  (unsigned)minor);
  } else if (JexStringAssignCStrLen(output, (const char*)out.value, out.length) == nullptr) {
    JEX_LOG_ERROR(category, "gss_init_sec_context: token could not be kept.");
  } else {
    // GSS_S_CONTINUE_NEEDED is a status bit that GSS_ERROR does not count as an error, so it has
    // to be tested separately. With only that bit set the result is CONTINUE; with a major status
    // of 0 it is COMPLETE.
    result = (major & GSS_S_CONTINUE_NEEDED) != 0 ? JEX_CSWEBPROXY_NEGOTIATE_CONTINUE
                                                  : JEX_CSWEBPROXY_NEGOTIATE_COMPLETE;
  }
  // The library allocated the token and output holds its own copy by now. This runs on the failure
  // paths too, because an error may also come with a token.
  if (out.value != nullptr) g_gss.releaseBuffer(&minor, &out);
  return result;
}

}  // namespace

bool JexCsWebProxyNegotiateLoadSystemBinding(JexCsWebProxyNegotiateBinding* binding,
                                             const char* library) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of an exchange, and
  // RTLD_LOCAL keeps the library's symbols out of later lookups by other modules. On success the
  // handle is never closed, since g_gss points into the library for the rest of the process.
  void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    JEX_LOG_ERROR(category, "Negotiate unavailable: %s could not be loaded.", library);
    return false;
  }
  // Pairs each exported name with the slot it fills. A function added to Gss needs a row here, or
  // its slot stays null.
  struct Symbol {
    const char* name;
    void** slot;
  } symbols[] = {
      {"gss_acquire_cred", (void**)&g_gss.acquireCred},
      {"gss_release_cred", (void**)&g_gss.releaseCred},
      {"gss_init_sec_context", (void**)&g_gss.initSecContext},
      {"gss_delete_sec_context", (void**)&g_gss.deleteSecContext},
      {"gss_release_buffer", (void**)&g_gss.releaseBuffer},
      {"gss_import_name", (void**)&g_gss.importName},
      {"gss_release_name", (void**)&g_gss.releaseName},
      {"gss_indicate_mechs", (void**)&g_gss.indicateMechs},
      {"gss_release_oid_set", (void**)&g_gss.releaseOidSet},
  };
  for (const Symbol& symbol : symbols) {
    *symbol.slot = dlsym(module, symbol.name);
    if (*symbol.slot == nullptr) {
      JEX_LOG_ERROR(category, "WebProxyNegotiateInit: GetProcAddress failed.");
      // The module stays loaded: the table may hold pointers into it.
      return false;
    }
  }
  // Reached only with all symbols found, so on a false return the caller's binding has not been
  // touched.
  binding->queryPackage = &QueryPackage_;
  binding->acquireCredentials = &AcquireCredentials_;
  binding->freeCredentials = &FreeCredentials_;
  binding->initializeContext = &InitializeContext_;
  binding->deleteContext = &DeleteContext_;
  return true;
}
