// Network interfaces: one snapshot of the machine's adapters and their
// addresses, one entry per address.
//
// A snapshot is a plain vector owned by the caller; taking one blocks only
// briefly (it reads the kernel's tables). The interface manager
// (jexnetworkinterfacemanager.h) keeps the current snapshot and tells its
// clients of changes; the removal listeners (jexnetworkinterfacelistener.h)
// watch single addresses on top of it.
#ifndef JEX_TRANSPORT_JEXNETWORKINTERFACE_H
#define JEX_TRANSPORT_JEXNETWORKINTERFACE_H

#include "jex/os/jexallocator.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

typedef int32_t JexNetworkInterfaceType;
#define JEX_NETWORKINTERFACETYPE_UNKNOWN 0
#define JEX_NETWORKINTERFACETYPE_ETHERNET 1
#define JEX_NETWORKINTERFACETYPE_WIFI 2
#define JEX_NETWORKINTERFACETYPE_CELLULAR 3
#define JEX_NETWORKINTERFACETYPE_LOOPBACK 4
#define JEX_NETWORKINTERFACETYPE_TUNNELED 5
#define JEX_NETWORKINTERFACETYPE_NOTAPPLICABLE 6

#define JEX_NETWORKINTERFACE_UP 0x1u
#define JEX_NETWORKINTERFACE_HARDWARE_SIZE 8

struct JexNetworkInterface {
  JexString name;  // the adapter's name
  uint32_t up;     // JEX_NETWORKINTERFACE_UP: a usable address of an operational adapter
  JexNetworkInterfaceType type;
  JexSocketAddress address;  // port 0; IPv4 0.0.0.0 for an entry that is not up
  uint8_t hardwareAddress[JEX_NETWORKINTERFACE_HARDWARE_SIZE];
  JexSizeT hardwareLength;  // valid bytes of hardwareAddress, at most 8
};

// "wired ethernet", "WiFi", ...; "invalid type" outside the table.
const char* JexNetworkInterfaceTypeGetName(JexNetworkInterfaceType type);

// Clears the vector and fills it with a fresh snapshot, adapters in the
// system's order. False (logged, the vector left empty) when the system's
// tables cannot be read or memory runs out.
bool JexNetworkInterfaceGetInterfaces(JexVector<JexNetworkInterface>* interfaces,
                                      JexAllocator* allocator);

// Writes "name (type): address" for every entry (only the active ones, up
// and not loopback, unless all), "; " between them, "no interfaces" when
// none; for log lines. False when the string cannot grow.
bool JexNetworkInterfaceVectorDescribe(const JexVector<JexNetworkInterface>* interfaces,
                                       JexString* text, bool all);

// Vectors of entries. Constructors return null (nothing to destruct) when
// memory runs out; modifiers return false and keep the vector as it was.
JexVector<JexNetworkInterface>* JexNetworkInterfaceVectorConstruct(
    JexVector<JexNetworkInterface>* interfaces, JexAllocator* allocator);
JexVector<JexNetworkInterface>* JexNetworkInterfaceVectorConstructCopy(
    JexVector<JexNetworkInterface>* interfaces, const JexVector<JexNetworkInterface>* other);
bool JexNetworkInterfaceVectorAssign(JexVector<JexNetworkInterface>* interfaces,
                                     const JexVector<JexNetworkInterface>* other);
bool JexNetworkInterfaceVectorSwap(JexVector<JexNetworkInterface>* a,
                                   JexVector<JexNetworkInterface>* b);
bool JexNetworkInterfaceVectorPushBack(JexVector<JexNetworkInterface>* interfaces,
                                       const JexNetworkInterface* entry);
void JexNetworkInterfaceVectorClear(JexVector<JexNetworkInterface>* interfaces);
void JexNetworkInterfaceVectorDestruct(JexVector<JexNetworkInterface>* interfaces);
// Entry by entry: name, up flag, type, port, family and address bytes,
// hardware length and bytes (not the scope id).
bool JexNetworkInterfaceVectorEqual(const JexVector<JexNetworkInterface>* a,
                                    const JexVector<JexNetworkInterface>* b);

// What one rescan found, compared with the previous snapshot.
struct JexNetworkInterfaceChange {
  bool changed;                    // any difference
  bool activeChanged;              // the active entries' addresses differ
  bool nonLinkLocalChanged;        // the up entries that are not IPv6 link-local differ
  bool activeNonLinkLocalChanged;  // both, and the active non-link-local addresses differ
  bool deferredActive;             // carried: the last pass saw a link-local-only active change
};
// Fills the first four flags of the change from two snapshots.
void JexNetworkInterfaceClassifyChange(const JexVector<JexNetworkInterface>* before,
                                       const JexVector<JexNetworkInterface>* after,
                                       JexNetworkInterfaceChange* change);

// Module entry "JexNetworkInterface": nothing to set up.
bool JexNetworkInterfaceInitialize(void);
void JexNetworkInterfaceUninitialize(void);

// ---------------------------------------------------------------------------
// Change notification (the system's side): a wait that returns when the
// system reports an address or link change, when woken, or at a deadline.
// The manager thread waits on it between rescans.
struct JexNetworkInterfaceWatch {
  int32_t notifications;  // the system's change channel; -1 when none (plain polling)
  int32_t wake;           // the wake-up channel
};
// False when the wake-up channel cannot be made; a missing change channel
// is not an error.
bool JexNetworkInterfaceWatchOpen(JexNetworkInterfaceWatch* watch);
void JexNetworkInterfaceWatchClose(JexNetworkInterfaceWatch* watch);
// Makes one pending or the next wait return (wakes are not counted).
void JexNetworkInterfaceWatchWake(JexNetworkInterfaceWatch* watch);
// Waits up to the time (INT64_MAX: without limit); drains what woke it.
void JexNetworkInterfaceWatchWait(JexNetworkInterfaceWatch* watch, int64_t nanoseconds);

#endif
