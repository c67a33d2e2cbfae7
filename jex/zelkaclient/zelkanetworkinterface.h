// The network-interface object the endpoint hands to the application when
// it reports network interfaces: name, type, address text, state, family.
#ifndef JEX_ZELKACLIENT_ZELKANETWORKINTERFACE_H
#define JEX_ZELKACLIENT_ZELKANETWORKINTERFACE_H

#include <stdint.h>

#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexstring.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/zelkaapi.h"

// Types (as the endpoint logs them): 0 "OTHER", 1 "WIRED", 2 "WIFI",
// 3 "WWAN", 4 "LOOPBACK", 5 "TUNNELED", 6 "N/A".
#define ZELKA_NETWORKINTERFACE_TYPE_OTHER 0
#define ZELKA_NETWORKINTERFACE_TYPE_NA 6
// Families: 0 "UNSPECIFIED", 1 "IPV4", 2 "IPV6".
#define ZELKA_NETWORKINTERFACE_FAMILY_UNSPECIFIED 0
#define ZELKA_NETWORKINTERFACE_FAMILY_IPV4 1
#define ZELKA_NETWORKINTERFACE_FAMILY_IPV6 2
// States: 0 "UNKNOWN", 1 "UP", 2 "DOWN".
#define ZELKA_NETWORKINTERFACE_STATE_UNKNOWN 0
#define ZELKA_NETWORKINTERFACE_STATE_UP 1
#define ZELKA_NETWORKINTERFACE_STATE_DOWN 2

struct ZelkaNetworkInterface {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
  JexString name;
  int32_t type;
  JexString address;  // the IP address as text
  int32_t state;
  int32_t family;
};

// Constructors fill `handle` with the only strong reference; null (the
// object destroyed, the handle empty) when memory runs out.
JexSharedVoidPtr* ZelkaNetworkInterfaceConstruct(JexSharedVoidPtr* handle, const char* name,
                                                 int32_t type, const char* address, int32_t state,
                                                 int32_t family, JexAllocator* allocator);
// From a transport interface entry: types 1..6 kept, others 0; state UP when
// the entry is up, else DOWN; family from the address.
JexSharedVoidPtr* ZelkaNetworkInterfaceConstructFromJexNetworkInterface(
    JexSharedVoidPtr* handle, const JexNetworkInterface* entry, JexAllocator* allocator);
// The "any" interface: name "any", type N/A, address "0.0.0.0", state UP,
// family UNSPECIFIED.
JexSharedVoidPtr* ZelkaNetworkInterfaceConstructAny(JexSharedVoidPtr* handle,
                                                    JexAllocator* allocator);

// Same name, type and family (address and state are not compared).
bool ZelkaNetworkInterfaceEqual(const ZelkaNetworkInterface* a, const ZelkaNetworkInterface* b);
bool ZelkaNetworkInterfaceIsAny(const ZelkaNetworkInterface* x);

bool ZelkaNetworkInterfaceSetAddress(ZelkaNetworkInterface* x, const char* address);
void ZelkaNetworkInterfaceSetState(ZelkaNetworkInterface* x, int32_t state);

extern "C" {
ZELKA_EXPORT const char* ZelkaNetworkInterfaceGetNameNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT const char* ZelkaNetworkInterfaceGetAddressNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT int32_t ZelkaNetworkInterfaceGetTypeNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT int32_t ZelkaNetworkInterfaceGetFamilyNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT int32_t ZelkaNetworkInterfaceGetStateNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT void* ZelkaNetworkInterfaceGetUserDataNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT void ZelkaNetworkInterfaceSetUserDataNative(JexSharedVoidPtr* handle, void* userData);
}

#endif  // JEX_ZELKACLIENT_ZELKANETWORKINTERFACE_H
