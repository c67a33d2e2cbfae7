// The network-interface object the endpoint hands to the application when
// it reports network interfaces: name, type, address text, state, family.
// The value names and the exports are in the public header.
#ifndef JEX_ZELKACLIENT_CORE_ZELKANETWORKINTERFACE_H
#define JEX_ZELKACLIENT_CORE_ZELKANETWORKINTERFACE_H

#include <stdint.h>

#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexstring.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_networkinterface.h"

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

// The interface behind a handle; null (logged under api) for a null, empty
// or released handle, another object's, or one not constructed.
ZelkaNetworkInterface* ZelkaNetworkInterfaceOf_(const JexSharedVoidPtr* handle, const char* api);

#endif  // JEX_ZELKACLIENT_CORE_ZELKANETWORKINTERFACE_H
