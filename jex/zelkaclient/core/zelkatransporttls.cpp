// TLS settings of the process-wide transport: the settings record, the
// default TLS callback and the address builders on its TCP and TLS plug-ins.
#include <string.h>

#include "jex/zelkaclient/core/zelkatransport.h"

namespace {

// The family codes of the builders' IP input.
const int32_t kFamilyIpv4 = 2;
const int32_t kFamilyIpv6 = 23;

// A null text stores the empty string, so the string setters below also clear their field when
// given null. The result is that of the assignment: null means it failed.
JexString* SetTlsText_(JexString* field, const char* text) {
  return JexStringAssignCStr(field, text != nullptr ? text : "");
}

// The address builders reach the transport through this check. An object whose constructed flag is
// not set counts as no transport, and the builder then returns null.
ZelkaTransport* TlsObject_(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = ZelkaTransportGet(handle);
  return t != nullptr && t->constructed ? t : nullptr;
}

// Calls the transport's TLS callback; the address is destructed when it
// refuses.
JexTransportAddress* Apply_(ZelkaTransport* t, JexSharedVoidPtr* handle,
                            JexTransportAddress* address, const ZelkaTransportTlsInfo* info,
                            const JexString* serverName, uint8_t flag) {
  // The address must be constructed before this call, because a refusal destructs it here. After a
  // null result the caller must not destruct it again.
  if (!t->tlsCallback(handle, address, info, serverName, flag, t->tlsCallbackUserData)) {
    JexTransportAddressDestruct(address);
    return nullptr;
  }
  return address;
}

}  // namespace

// Both verification flags start at 1, so a new record asks for the peer's certificate and the host
// name check until a setter turns them off.
ZelkaTransportTlsInfo* ZelkaTransportTlsInfoConstruct(ZelkaTransportTlsInfo* info,
                                                      JexAllocator* allocator) {
  if (info == nullptr) return nullptr;
  info->allocator = allocator;
  info->remoteCertificateRequired = 1;
  info->verifyHostName = 1;
  JexStringConstructDefault(&info->certificate, allocator);
  JexStringConstructDefault(&info->privateKey, allocator);
  JexStringConstructDefault(&info->privateKeyPassword, allocator);
  JexStringConstructDefault(&info->caFilePath, allocator);
  JexStringConstructDefault(&info->caExtra, allocator);
  JexStringConstructDefault(&info->caFileContent, allocator);
  return info;
}

// Pairs with the construct call. Each string is destructed once here, so the record must be
// constructed again before it is reused.
void ZelkaTransportTlsInfoDestruct(ZelkaTransportTlsInfo* info) {
  if (info == nullptr) return;
  // the key password is wiped before its storage goes
  if (info->privateKeyPassword.length > 0)
    memset(info->privateKeyPassword.text, 0, info->privateKeyPassword.length);
  JexStringDestruct(&info->certificate);
  JexStringDestruct(&info->privateKey);
  JexStringDestruct(&info->privateKeyPassword);
  JexStringDestruct(&info->caFilePath);
  JexStringDestruct(&info->caExtra);
  JexStringDestruct(&info->caFileContent);
}

// Null means either that there was no record or that the assignment failed; a null text is not an
// error and empties the field.
JexString* ZelkaTransportTlsInfoSetCaFileContent(ZelkaTransportTlsInfo* info, const char* text) {
  return info != nullptr ? SetTlsText_(&info->caFileContent, text) : nullptr;
}

JexString* ZelkaTransportTlsInfoSetCaExtra(ZelkaTransportTlsInfo* info, const char* text) {
  return info != nullptr ? SetTlsText_(&info->caExtra, text) : nullptr;
}

JexString* ZelkaTransportTlsInfoSetCaFilePath(ZelkaTransportTlsInfo* info, const char* text) {
  return info != nullptr ? SetTlsText_(&info->caFilePath, text) : nullptr;
}

// Stored as given. The default callback compares it with 0, so 1 and 255 both switch the check on.
void ZelkaTransportTlsInfoSetVerifyHostName(ZelkaTransportTlsInfo* info, uint8_t on) {
  if (info != nullptr) info->verifyHostName = on;
}

void ZelkaTransportTlsInfoSetRemoteCertificateRequired(ZelkaTransportTlsInfo* info, uint8_t on) {
  if (info != nullptr) info->remoteCertificateRequired = on;
}

// Returning false leaves the address as it stands: the builder that made the call destructs it, so
// an early return here needs no clean-up.
bool ZelkaTransportDefaultTlsCallback(JexSharedVoidPtr*, JexTransportAddress* address,
                                      const ZelkaTransportTlsInfo* info, const JexString*,
                                      uint8_t, void*) {
  if (address == nullptr || info == nullptr) return false;
  if (!JexCsTlsTransportAddressSetTlsInfo(address, &info->certificate, &info->privateKey,
                                          &info->privateKeyPassword, &info->caFilePath,
                                          &info->caFileContent, false,
                                          info->remoteCertificateRequired != 0))
    return false;
  // The host name check is a separate step after the certificate settings. A failure to switch it
  // on refuses the address, so none goes out without the check that was asked for.
  if (info->verifyHostName != 0 && !JexCsTlsTransportAddressSetVerifyHostName(address))
    return false;
  return true;
}

// The input at ip starts with a four-byte family code in native byte order, followed by the raw
// address. The caller must supply 8 readable bytes for IPv4 and 20 for IPv6. Any other code
// returns null before the address is constructed.
JexTransportAddress* ZelkaTransportBuildIpTransportAddress(JexSharedVoidPtr* handle,
                                                          JexTransportAddress* address,
                                                          const uint8_t* ip, uint16_t port,
                                                          uint8_t useTls,
                                                          const ZelkaTransportTlsInfo* info,
                                                          uint8_t flag) {
  ZelkaTransport* t = TlsObject_(handle);
  if (t == nullptr || address == nullptr || ip == nullptr) return nullptr;
  int32_t family;
  // Copied instead of read through a cast, because a byte pointer need not be aligned for an
  // int32_t.
  memcpy(&family, ip, sizeof(family));
  JexSocketAddress socketAddress;
  memset(&socketAddress, 0, sizeof(socketAddress));
  if (family == kFamilyIpv4) {
    socketAddress.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    memcpy(socketAddress.address, ip + sizeof(int32_t), 4);
  } else if (family == kFamilyIpv6) {
    socketAddress.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    memcpy(socketAddress.address, ip + sizeof(int32_t), 16);
  } else {
    return nullptr;
  }
  socketAddress.port = port;
  if (useTls != 0 && t->tlsCallback != nullptr && info != nullptr) {
    JexTransportPlugIn** tls = JexCsTlsTransportGetPlugIn(t->tlsPointer);
    if (JexStringIsEmpty(&info->certificate)) {
      // a client without a certificate only connects: the address names
      // no socket address and takes the peer from the connection
      if (JexTransportAddressConstruct(address, tls) == nullptr) return nullptr;
      JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
    } else if (JexTransportAddressConstructFromSocketAddress(address, tls, &socketAddress) ==
               nullptr) {
      return nullptr;
    }
    // An address built from an IP has no server name, so the callback gets null in that place.
    return Apply_(t, handle, address, info, nullptr, flag);
  }
  return JexTransportAddressConstructFromSocketAddress(
      address, JexTcpTransportGetPlugIn(&t->tcp), &socketAddress);
}

JexTransportAddress* ZelkaTransportBuildIpv4AnyTransportAddress(
    JexSharedVoidPtr* handle, JexTransportAddress* address, uint16_t port, uint8_t useTls,
    const ZelkaTransportTlsInfo* info, uint8_t flag) {
  uint8_t ip[sizeof(int32_t) + 16] = {};
  memcpy(ip, &kFamilyIpv4, sizeof(int32_t));
  return ZelkaTransportBuildIpTransportAddress(handle, address, ip, port, useTls, info, flag);
}

JexTransportAddress* ZelkaTransportBuildIpv6AnyTransportAddress(
    JexSharedVoidPtr* handle, JexTransportAddress* address, uint16_t port, uint8_t useTls,
    const ZelkaTransportTlsInfo* info, uint8_t flag) {
  // As above, but all sixteen address bytes are read, and sixteen zero bytes are the IPv6 any
  // address "::".
  uint8_t ip[sizeof(int32_t) + 16] = {};
  memcpy(ip, &kFamilyIpv6, sizeof(int32_t));
  return ZelkaTransportBuildIpTransportAddress(handle, address, ip, port, useTls, info, flag);
}

// Two names with different uses: text is what the address is constructed from, while serverName is
// only handed to the TLS callback. A null serverName is therefore accepted, but a null text is
// not.
JexTransportAddress* ZelkaTransportBuildNamedTransportAddress(
    JexSharedVoidPtr* handle, JexTransportAddress* address, const JexString* serverName,
    const JexString* text, uint8_t useTls, const ZelkaTransportTlsInfo* info, uint8_t flag) {
  ZelkaTransport* t = TlsObject_(handle);
  if (t == nullptr || address == nullptr || text == nullptr) return nullptr;
  if (useTls != 0 && t->tlsCallback != nullptr && info != nullptr) {
    if (JexTransportAddressConstructFromName(address, JexCsTlsTransportGetPlugIn(t->tlsPointer),
                                             text->text, text->length) == nullptr)
      return nullptr;
    return Apply_(t, handle, address, info, serverName, flag);
  }
  return JexTransportAddressConstructFromName(address, JexTcpTransportGetPlugIn(&t->tcp),
                                              text->text, text->length);
}
