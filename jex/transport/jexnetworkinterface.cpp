/*
 * Supplies the value operations for interface entries, the text form of a snapshot, and the
 * comparison of two snapshots. The entry operations at the top tell the generic vector template
 * how to copy, assign, destroy and compare an entry, and the exported vector functions forward to
 * that template. Change classification uses the same comparisons, either on whole vectors or on
 * the entries that pass a filter. Nothing here keeps state between calls or takes a lock, so
 * callers must keep a snapshot from changing while it is read.
 */
#include "jex/transport/jexnetworkinterface.h"

#include <string.h>

#include "jex/transport/jextransport.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// The name is the one member that owns storage; all others can be copied as bytes. Copy and Assign
// are built around that difference.
struct EntryOps_ {
  using Type = JexNetworkInterface;
  static constexpr bool kPlain = false;
  static bool Copy(JexNetworkInterface* to, const JexNetworkInterface* from) {
    // The byte copy briefly makes both names refer to the same storage. Constructing the name over
    // it straight afterwards gives the new entry its own, so the order of these two steps matters.
    memcpy((void*)to, (const void*)from, sizeof(*to));
    return JexStringConstructCopy(&to->name, &from->name) != nullptr;
  }
  static bool Assign(JexNetworkInterface* to, const JexNetworkInterface* from) {
    // The name goes first because it is the only step that can fail; on failure the other members
    // are still untouched.
    if (JexStringAssign(&to->name, &from->name) == nullptr) return false;
    // Keeps the target's own string across the byte copy. Without restoring it, both entries would
    // own the source's storage and destroy it twice.
    JexString name = to->name;
    memcpy((void*)to, (const void*)from, sizeof(*to));
    to->name = name;
    return true;
  }
  static void Destruct(JexNetworkInterface* x) { JexStringDestruct(&x->name); }
  // Compares only the bytes the family uses, 4 or 16. The scope id takes no part, so a snapshot in
  // which nothing but a scope id differs counts as unchanged.
  static bool SameAddress(const JexNetworkInterface* a, const JexNetworkInterface* b) {
    if (a->address.port != b->address.port || a->address.family != b->address.family) return false;
    JexSizeT n = a->address.family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16;
    return memcmp(a->address.address, b->address.address, n) == 0;
  }
  static bool Equal(const JexNetworkInterface* a, const JexNetworkInterface* b) {
    // The lengths are compared before the hardware bytes, so memcmp runs only when one length
    // holds for both entries.
    return JexStringEqual(&a->name, &b->name) && a->up == b->up && a->type == b->type &&
           SameAddress(a, b) && a->hardwareLength == b->hardwareLength &&
           memcmp(a->hardwareAddress, b->hardwareAddress, a->hardwareLength) == 0;
  }
};
using Vector_ = jexcontainers::Vector<EntryOps_>;

bool IsUp_(const JexNetworkInterface* e) { return (e->up & JEX_NETWORKINTERFACE_UP) != 0; }
bool IsActive_(const JexNetworkInterface* e) {
  return IsUp_(e) && e->type != JEX_NETWORKINTERFACETYPE_LOOPBACK;
}
// Tests for the prefix fe80::/10: the first byte is 0xfe and the top two bits of the second are
// 10. A second byte of 0x80 or 0xbf passes, while 0xc0 masks to 0xc0 and fails.
bool IsLinkLocal_(const JexNetworkInterface* e) {
  return e->address.family == JEX_SOCKETADDRESS_FAMILY_IPV6 && e->address.address[0] == 0xfe &&
         (e->address.address[1] & 0xc0) == 0x80;
}

// Compares the ordered sublists of entries that pass the filter, by address
// only or entirely.
template <typename Filter>
bool SublistDiffers_(const JexVector<JexNetworkInterface>* a,
                     const JexVector<JexNetworkInterface>* b, Filter keep, bool addressOnly) {
  const JexNetworkInterface* x = a->begin;
  const JexNetworkInterface* y = b->begin;
  for (;;) {
    while (x != a->end && !keep(x)) ++x;
    while (y != b->end && !keep(y)) ++y;
    // Once either side runs out, the sublists match only if both did. With loopback filtered out,
    // A, loopback, B equals A, B; but B, A differs from A, B, since order counts.
    if (x == a->end || y == b->end) return (x == a->end) != (y == b->end);
    if (addressOnly ? !EntryOps_::SameAddress(x, y) : !EntryOps_::Equal(x, y)) return true;
    ++x;
    ++y;
  }
}

}  // namespace

const char* JexNetworkInterfaceTypeGetName(JexNetworkInterfaceType type) {
  static const char* const kNames[] = {
      "unknown interface type", "wired ethernet", "WiFi", "cellular", "loopback", "tunneled",
      "not applicable"};
  // The type is signed, so both ends are checked before it is used as an index. The table must
  // stay in the order of the type constants, and NOTAPPLICABLE must remain the last.
  if (type < 0 || type > JEX_NETWORKINTERFACETYPE_NOTAPPLICABLE) return "invalid type";
  return kNames[type];
}

bool JexNetworkInterfaceVectorDescribe(const JexVector<JexNetworkInterface>* interfaces,
                                       JexString* text, bool all) {
  JexStringClear(text);
  // Serves two purposes: no separator is written before the first entry, and if it is still true
  // after the loop, no entry was written.
  bool first = true;
  for (const JexNetworkInterface* e = interfaces->begin; e != interfaces->end; ++e) {
    if (!all && !IsActive_(e)) continue;
    bool ok = (first || JexStringAppendCStr(text, "; ") != nullptr) &&
              JexStringAppendFormatted(text, "%s (%s): ", JexStringGetCStr(&e->name),
                                       JexNetworkInterfaceTypeGetName(e->type)) != nullptr;
    if (ok && IsUp_(e)) {
      // A non-zero scope id follows the address after a percent sign, so scope 3 adds "%3".
      ok = JexSocketAddressAppendHostToString(text, &e->address) &&
           (e->address.scopeId == 0 ||
            JexStringAppendFormatted(text, "%%%u", e->address.scopeId) != nullptr);
    } else if (ok) {
      // Reached only when all entries are wanted, because the active filter already drops those
      // that are not up.
      ok = JexStringAppendCStr(text, "not enabled") != nullptr;
    }
    // Text appended so far stays in the string, so it is not usable as a description after false.
    if (!ok) return false;
    first = false;
  }
  if (first) return JexStringAssignCStr(text, "no interfaces") != nullptr;
  return true;
}

JexVector<JexNetworkInterface>* JexNetworkInterfaceVectorConstruct(
    JexVector<JexNetworkInterface>* interfaces, JexAllocator* allocator) {
  return Vector_::ConstructDefault(interfaces, allocator);
}
JexVector<JexNetworkInterface>* JexNetworkInterfaceVectorConstructCopy(
    JexVector<JexNetworkInterface>* interfaces, const JexVector<JexNetworkInterface>* other) {
  return Vector_::ConstructCopy(interfaces, other);
}
bool JexNetworkInterfaceVectorAssign(JexVector<JexNetworkInterface>* interfaces,
                                     const JexVector<JexNetworkInterface>* other) {
  return Vector_::Assign(interfaces, other) != nullptr;
}
bool JexNetworkInterfaceVectorSwap(JexVector<JexNetworkInterface>* a,
                                   JexVector<JexNetworkInterface>* b) {
  return Vector_::Swap(a, b);
}
bool JexNetworkInterfaceVectorPushBack(JexVector<JexNetworkInterface>* interfaces,
                                       const JexNetworkInterface* entry) {
  return Vector_::PushBack(interfaces, entry);
}
void JexNetworkInterfaceVectorClear(JexVector<JexNetworkInterface>* interfaces) {
  Vector_::Clear(interfaces);
}
void JexNetworkInterfaceVectorDestruct(JexVector<JexNetworkInterface>* interfaces) {
  Vector_::Destruct(interfaces);
}
bool JexNetworkInterfaceVectorEqual(const JexVector<JexNetworkInterface>* a,
                                    const JexVector<JexNetworkInterface>* b) {
  return Vector_::Equal(a, b);
}

// Leaves deferredActive alone, since that flag is carried between passes by the caller.
void JexNetworkInterfaceClassifyChange(const JexVector<JexNetworkInterface>* before,
                                       const JexVector<JexNetworkInterface>* after,
                                       JexNetworkInterfaceChange* change) {
  change->changed = !Vector_::Equal(before, after);
  // Equal snapshots have equal sublists under every filter, so the remaining comparisons can be
  // skipped.
  if (!change->changed) {
    change->activeChanged = change->nonLinkLocalChanged = change->activeNonLinkLocalChanged = false;
    return;
  }
  // Compares addresses only, so a renamed adapter does not set this flag. The next comparison
  // covers whole entries, loopback included, and does notice a rename.
  change->activeChanged = SublistDiffers_(before, after, IsActive_, true);
  change->nonLinkLocalChanged = SublistDiffers_(
      before, after, [](const JexNetworkInterface* e) { return IsUp_(e) && !IsLinkLocal_(e); },
      false);
  // Two true flags may have separate causes: a new link-local address sets the first, and a
  // changed loopback entry the second. The third comparison then finds the active non-link-local
  // addresses equal and gives false.
  change->activeNonLinkLocalChanged =
      change->activeChanged && change->nonLinkLocalChanged &&
      SublistDiffers_(
          before, after,
          [](const JexNetworkInterface* e) { return IsActive_(e) && !IsLinkLocal_(e); }, true);
}

bool JexNetworkInterfaceInitialize(void) { return true; }
void JexNetworkInterfaceUninitialize(void) {}
