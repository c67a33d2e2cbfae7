/*
 * Builds the shared object that describes one network interface to the application, and compares
 * and updates it. The transport-entry and "any" constructors only work out field values and pass
 * them to ZelkaNetworkInterfaceConstruct, which creates the object behind the caller's handle.
 * ZelkaNetworkInterfaceOf_ leads back from such a handle to the object that the comparisons and
 * setters take.
 */
#include "jex/zelkaclient/core/zelkanetworkinterface.h"

#include "jex/transport/jextransportaddress.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"

namespace {

void InterfaceDestruct(ZelkaNetworkInterface* x) {
  JexStringDestruct(&x->name);
  JexStringDestruct(&x->address);
}

}  // namespace

ZelkaNetworkInterface* ZelkaNetworkInterfaceOf_(const JexSharedVoidPtr* handle, const char* api) {
  // The deleter tells which kind of object is expected, so its template arguments must stay the
  // same as those given to ObjectConstruct below.
  return static_cast<ZelkaNetworkInterface*>(ZelkaApiHandleObject_(
      handle, &zelkaapi::ObjectDeleter_<ZelkaNetworkInterface, &InterfaceDestruct>, api,
      "network interface"));
}

JexSharedVoidPtr* ZelkaNetworkInterfaceConstruct(JexSharedVoidPtr* handle, const char* name,
                                                 int32_t type, const char* address, int32_t state,
                                                 int32_t family, JexAllocator* allocator) {
  // Fills the new object. A failing step undoes the strings built before it, and the constructed
  // flag is set last, so it never marks an object that lacks one of its strings.
  auto after = [&](ZelkaNetworkInterface* x, JexSharedVoidPtr* self) {
    ZelkaApiObjectStoreSelf_(&x->head, self);
    x->allocator = allocator;
    if (JexStringConstructCStr(&x->name, name != nullptr ? name : "", allocator) == nullptr)
      return false;
    if (JexStringConstructCStr(&x->address, address != nullptr ? address : "", allocator) ==
        nullptr) {
      JexStringDestruct(&x->name);
      return false;
    }
    x->type = type;
    x->state = state;
    x->family = family;
    x->head.constructed = 1;
    return true;
  };
  JexSharedVoidPtrConstructDefault(handle);
  if (zelkaapi::ObjectConstruct<ZelkaNetworkInterface, &InterfaceDestruct>(handle, allocator,
                                                                           after) == nullptr) {
    // Leaves the caller an empty handle after a failure.
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

JexSharedVoidPtr* ZelkaNetworkInterfaceConstructFromJexNetworkInterface(
    JexSharedVoidPtr* handle, const JexNetworkInterface* entry, JexAllocator* allocator) {
  int32_t type = static_cast<int32_t>(entry->type);
  // The transport's number is taken over unchanged, so both sets of type values must agree from 1
  // up to TYPE_NA; a 0 or a negative number becomes OTHER.
  if (type < 1 || type > ZELKA_NETWORKINTERFACE_TYPE_NA) type = ZELKA_NETWORKINTERFACE_TYPE_OTHER;
  int32_t family = ZELKA_NETWORKINTERFACE_FAMILY_UNSPECIFIED;
  if (entry->address.family == JEX_SOCKETADDRESS_FAMILY_IPV4)
    family = ZELKA_NETWORKINTERFACE_FAMILY_IPV4;
  if (entry->address.family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    family = ZELKA_NETWORKINTERFACE_FAMILY_IPV6;
  // Stays empty for an entry that is neither IPv4 nor IPv6.
  char address[64] = "";
  if (family != ZELKA_NETWORKINTERFACE_FAMILY_UNSPECIFIED) {
    JexSocketAddressHostToString(&entry->address, address, sizeof(address));
  }
  int32_t state = (entry->up & JEX_NETWORKINTERFACE_UP) != 0 ? ZELKA_NETWORKINTERFACE_STATE_UP
                                                             : ZELKA_NETWORKINTERFACE_STATE_DOWN;
  return ZelkaNetworkInterfaceConstruct(handle, JexStringGetCStr(&entry->name), type, address,
                                        state, family, allocator);
}

JexSharedVoidPtr* ZelkaNetworkInterfaceConstructAny(JexSharedVoidPtr* handle,
                                                    JexAllocator* allocator) {
  return ZelkaNetworkInterfaceConstruct(handle, "any", ZELKA_NETWORKINTERFACE_TYPE_NA, "0.0.0.0",
                                        ZELKA_NETWORKINTERFACE_STATE_UP,
                                        ZELKA_NETWORKINTERFACE_FAMILY_UNSPECIFIED, allocator);
}

bool ZelkaNetworkInterfaceEqual(const ZelkaNetworkInterface* a, const ZelkaNetworkInterface* b) {
  // An interface listed once with IPv4 and once with IPv6 counts as two, while a changed address
  // or state leaves it equal to its earlier self.
  return JexStringEqual(&a->name, &b->name) && a->type == b->type && a->family == b->family;
}

// Still true after the address or state of an "any" interface has been changed.
bool ZelkaNetworkInterfaceIsAny(const ZelkaNetworkInterface* x) {
  // Compared field by field with what ConstructAny builds, without building
  // one (which could fail for want of memory).
  return JexStringEqualCStr(&x->name, "any") && x->type == ZELKA_NETWORKINTERFACE_TYPE_NA &&
         x->family == ZELKA_NETWORKINTERFACE_FAMILY_UNSPECIFIED;
}

bool ZelkaNetworkInterfaceSetAddress(ZelkaNetworkInterface* x, const char* address) {
  // A null address is stored as empty text, as in the constructor.
  return JexStringAssignCStr(&x->address, address != nullptr ? address : "") != nullptr;
}

void ZelkaNetworkInterfaceSetState(ZelkaNetworkInterface* x, int32_t state) { x->state = state; }
