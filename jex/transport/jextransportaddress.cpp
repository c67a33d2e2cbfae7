/*
 * Builds, copies and releases transport addresses, and converts socket addresses to and from text.
 * The transport-address constructors start from Fresh_ and then let a plug-in hook take over where
 * the plug-in's table has one. The flags field records which parts an address owns, and
 * JexTransportAddressDestruct goes by it. Parsing passes a position from helper to helper, so the
 * public functions can insist that the whole text was used, while formatting goes through Format_,
 * which measures as well as writes. The vector functions forward to a shared template, and the
 * last function uses these pieces to turn network interfaces into a vector of addresses.
 */
#include "jex/transport/jextransportaddress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"

namespace {

// Overwrites the storage without releasing anything, so it must only be given an address that owns
// nothing. The HOST and PLUGINDATA bits end up clear, which makes the result fit for
// JexTransportAddressDestruct at once. The default port range is the full 0 to 65535.
void Fresh_(JexTransportAddress* a, JexTransportPlugIn** plugIn) {
  memset(a, 0, sizeof(*a));
  a->plugIn = plugIn;
  a->portLow = 0;
  a->portHigh = 65535;
  a->state = JEX_TRANSPORTADDRESSSTATE_VALID;
  a->flags = JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH;
}

// A plug-in handle points to a pointer to the function table. Hooks are looked up in the table but
// are passed the handle itself.
const JexTransportPlugIn* Table_(JexTransportPlugIn** plugIn) {
  return plugIn != nullptr ? *plugIn : nullptr;
}

// Gives "" for a missing plug-in, hook or name, so the result can go straight to a "%s" in a log
// call.
const char* PlugInName_(JexTransportPlugIn** plugIn) {
  const JexTransportPlugIn* t = Table_(plugIn);
  const char* name = t != nullptr && t->getName != nullptr ? t->getName(plugIn) : nullptr;
  return name != nullptr ? name : "";
}

// Appends to [buffer, size) at *at, counting what does not fit.
void Put_(char* buffer, JexSizeT size, JexSizeT* at, const char* text) {
  // The + 1 keeps the last byte free for the terminator that Format_ writes. *at moves on even
  // when nothing is stored, so it ends as the full length of the text.
  for (; *text != 0; ++text, ++*at)
    if (*at + 1 < size) buffer[*at] = *text;
}

// The IPv6 text: the longest run of zero groups (a single group counts, the
// first of equal runs wins) becomes "::"; ::a.b.c.d and ::ffff:a.b.c.d keep
// a dotted tail.
void PutIpv6_(const uint8_t* b, char* buffer, JexSizeT size, JexSizeT* at) {
  // The eight 16-bit groups, read high byte first. For 2001:db8::1 they are 2001, db8, five zeros
  // and 1, so the best run starts at 2 with length 5, and the text comes out as "2001", ":",
  // "db8", "::", "1".
  uint32_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = (uint32_t)b[2 * i] << 8 | b[2 * i + 1];
  // A start of -1 matches no index in the writing loop, so an address without zero groups gets no
  // "::".
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison is what lets the first of two equally long runs win.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  bool dotted = bestStart == 0 && (bestLength == 6 || (bestLength == 5 && g[5] == 0xffff));
  int groups = dotted ? 6 : 8;
  char part[24];
  bool colon = false;  // a group was written last: the next one needs a separator
  for (int i = 0; i < groups;) {
    if (i == bestStart) {
      // "::" already separates both sides, hence no ":" before it and colon reset after it.
      Put_(buffer, size, at, "::");
      i += bestLength;
      colon = false;
      continue;
    }
    if (colon) Put_(buffer, size, at, ":");
    snprintf(part, sizeof(part), "%x", g[i]);
    Put_(buffer, size, at, part);
    colon = true;
    ++i;
  }
  if (dotted) {
    if (colon) Put_(buffer, size, at, ":");
    snprintf(part, sizeof(part), "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    Put_(buffer, size, at, part);
  }
}

// Writes the host (bracketed IPv6 when asked) and, when withPort, ":port".
JexSizeT Format_(const JexSocketAddress* address, char* buffer, JexSizeT size, bool withPort) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (address == nullptr) return 0;
  char scratch[1];
  // The scratch byte only gives Put_ a valid pointer; with size 0 nothing is stored in it.
  if (buffer == nullptr) {
    buffer = scratch;
    size = 0;
  }
  JexSizeT at = 0;
  char part[32];
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV4) {
    const uint8_t* b = address->address;
    snprintf(part, sizeof(part), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    Put_(buffer, size, &at, part);
  } else if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV6) {
    // The brackets keep the colons of the IPv6 text apart from the one before the port.
    if (withPort) Put_(buffer, size, &at, "[");
    PutIpv6_(address->address, buffer, size, &at);
    if (withPort) Put_(buffer, size, &at, "]");
  } else {
    return 0;
  }
  if (withPort) {
    snprintf(part, sizeof(part), ":%u", (unsigned)address->port);
    Put_(buffer, size, &at, part);
  }
  // The terminator goes after the text, or into the last byte when the text was cut. A size of 0
  // has no room even for that.
  if (size > 0) buffer[at < size ? at : size - 1] = 0;
  return at;
}

// Refuses a cut text as well as an empty one, so the string gets either the whole address or
// nothing. An unknown family ends here as false, because Format_ returns 0 for it.
bool Append_(JexString* string, const JexSocketAddress* address, bool withPort) {
  char text[64];  // "[" + 45 characters of IPv6 text + "]:65535"
  JexSizeT length = Format_(address, text, sizeof(text), withPort);
  if (length == 0 || length >= sizeof(text)) return false;
  return JexStringAppendCStrLen(string, text, length) != nullptr;
}

// ---------------------------------------------------------------------------
// Text parsing over [p, end): every helper returns the position after what
// it read, or null.

bool IsDigit_(char c) { return c >= '0' && c <= '9'; }
// The -1 for other characters doubles as the test for a hex digit in the parsers below.
int HexValue_(char c) {
  if (IsDigit_(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal parts of 1 to 3 digits below 256; a "." after the fourth
// fails.
const char* ParseIpv4_(const char* p, const char* end, uint8_t* out) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p == end || *p != '.') return nullptr;
      ++p;
    }
    unsigned value = 0;
    int digits = 0;
    // Stopping at three digits keeps value below 1000, so it cannot overflow. In "1234.5.6.7" the
    // 4 is left over, and the next part fails because it finds no dot.
    while (p != end && IsDigit_(*p) && digits < 3) {
      value = value * 10 + (unsigned)(*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || value > 255) return nullptr;
    out[part] = (uint8_t)value;
  }
  if (p != end && *p == '.') return nullptr;
  return p;
}

// Groups of 1 to 4 hex digits separated by ":", at most one "::", an
// optional dotted IPv4 tail.
const char* ParseIpv6_(const char* p, const char* end, uint8_t* out) {
  // Parsed into a local array, so out is written only on success.
  uint8_t bytes[16];
  memset(bytes, 0, sizeof(bytes));
  int filled = 0;
  int gap = -1;  // where "::" stands, in bytes
  if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
    gap = 0;
    p += 2;
    // A bare "::" is complete without any group, so text such as "::" or "::]:80" skips the group
    // loop.
    if (p == end || HexValue_(*p) < 0) goto done;
  }
  for (;;) {
    // The start of the group is kept because digits that turn out to belong to a dotted tail were
    // read as hex here and must be read again as decimal.
    const char* start = p;
    unsigned value = 0;
    int digits = 0;
    while (p != end && HexValue_(*p) >= 0) {
      // A fifth digit ends the loop with digits at 5, which the check below turns into a failure.
      if (++digits > 4) break;
      value = value << 4 | (unsigned)HexValue_(*p);
      ++p;
    }
    if (p != end && *p == '.') {
      // A dotted tail: only where at most 12 bytes are filled and either
      // "::" was used or exactly 12 are.
      if (filled > 12 || (gap < 0 && filled != 12)) return nullptr;
      p = ParseIpv4_(start, end, bytes + filled);
      if (p == nullptr) return nullptr;
      filled += 4;
      break;
    }
    if (digits == 0 || digits > 4 || filled + 2 > 16) return nullptr;
    bytes[filled++] = (uint8_t)(value >> 8);
    bytes[filled++] = (uint8_t)value;
    if (p == end || *p != ':') break;
    if (end - p >= 2 && p[1] == ':') {
      // A second "::" would leave it open how many zero groups each one stands for.
      if (gap >= 0) return nullptr;
      gap = filled;
      p += 2;
      // "::" may end the address, as in "fe80::", whereas a single trailing ":" is an error.
      if (p == end || HexValue_(*p) < 0) break;
      continue;
    }
    ++p;
    if (p == end || HexValue_(*p) < 0) return nullptr;
  }
done:
  if (gap < 0) {
    if (filled != 16) return nullptr;
  } else {
    if (filled > 14) return nullptr;  // "::" stands for at least one group
    // Moves the groups read after "::" to the end and zeroes the space between. For "1::2", filled
    // is 4 and gap is 2, so the tail of 2 bytes moves to bytes 14 and 15, and bytes 2 to 13 become
    // zero.
    int tail = filled - gap;
    memmove(bytes + 16 - tail, bytes + gap, (JexSizeT)tail);
    memset(bytes + gap, 0, (JexSizeT)(16 - tail - gap));
  }
  // Rejects text that carries on as an address, such as ":::" or a digit after a dotted tail.
  // Other characters, like "]", "%" or a space, are left to the caller.
  if (p != end && (*p == '.' || *p == ':' || HexValue_(*p) >= 0)) return nullptr;
  memcpy(out, bytes, 16);
  return p;
}

// IPv4 first, then IPv6.
const char* ParseHost_(const char* p, const char* end, JexSocketAddress* a) {
  uint8_t bytes[16];
  memset(bytes, 0, sizeof(bytes));
  const char* after = ParseIpv4_(p, end, bytes);
  if (after != nullptr) {
    a->family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  } else {
    after = ParseIpv6_(p, end, bytes);
    if (after == nullptr) return nullptr;
    a->family = JEX_SOCKETADDRESS_FAMILY_IPV6;
  }
  memcpy(a->address, bytes, 16);
  return after;
}

// Host and port; returns the position after the port's last digit.
const char* ParseHostAndPort_(const char* p, const char* end, JexSocketAddress* a) {
  JexSocketAddress r;
  memset(&r, 0, sizeof(r));
  if (p != end && *p == '[') {
    p = ParseHost_(p + 1, end, &r);
    if (p == nullptr) return nullptr;
    if (p != end && *p == '%') {
      const char* zone = ++p;
      while (p != end && *p != ']') ++p;
      JexSizeT length = (JexSizeT)(p - zone);
      // Leaves room for the terminator in text[32]; strtoul needs one, and the input range need
      // not have it.
      if (length > 31) return nullptr;
      char text[32];
      memcpy(text, zone, length);
      text[length] = 0;
      // Only numeric zones carry a value: "%3" gives 3, while a name such as "%eth0" gives 0.
      // After an IPv4 host the zone is skipped and not stored.
      unsigned long scope = strtoul(text, nullptr, 10);
      if (r.family == JEX_SOCKETADDRESS_FAMILY_IPV6) r.scopeId = (uint32_t)scope;
    }
    if (p == end || *p != ']') return nullptr;
    ++p;
  } else {
    p = ParseHost_(p, end, &r);
    if (p == nullptr) return nullptr;
  }
  // A space also separates the port, which is the way to give one after IPv6 without brackets:
  // "::1 80" works, but in "::1:80" the 80 is read as a group and no port is left.
  if (p == end || (*p != ':' && *p != ' ')) return nullptr;
  ++p;
  if (p == end || !IsDigit_(*p)) return nullptr;
  uint32_t port = 0;
  while (p != end && IsDigit_(*p)) {
    port = port * 10 + (uint32_t)(*p - '0');
    // Checked after each digit, so port cannot overflow however many digits follow.
    if (port > 65535) return nullptr;
    ++p;
  }
  r.port = port;
  *a = r;
  return p;
}

// ---------------------------------------------------------------------------
// Vector element operations

struct TransportAddressOps {
  using Type = JexTransportAddress;
  static constexpr bool kPlain = false;
  static bool Copy(JexTransportAddress* to, const JexTransportAddress* from) {
    return JexTransportAddressConstructCopy(to, from) != nullptr;
  }
  // Builds the copy first, so that a failure leaves the old value.
  static bool Assign(JexTransportAddress* to, const JexTransportAddress* from) {
    if (to == from) return true;
    JexTransportAddress copy;
    if (JexTransportAddressConstructCopy(&copy, from) == nullptr) return false;
    JexTransportAddressDestruct(to);
    // Moves the copy bytewise: ownership of its host and plug-in data passes to the target, so
    // copy must not be destructed afterwards.
    memcpy((void*)to, (const void*)&copy, sizeof(copy));
    return true;
  }
  static void Destruct(JexTransportAddress* x) { JexTransportAddressDestruct(x); }
  // Compares identity, not content: two separate addresses with the same values are not equal
  // here.
  static bool Equal(const JexTransportAddress* a, const JexTransportAddress* b) { return a == b; }
};

using TransportAddressVector = jexcontainers::Vector<TransportAddressOps>;
template <typename T>
using PlainVector = jexcontainers::Vector<JexPlainElementOps<T>>;

}  // namespace

// ---------------------------------------------------------------------------
// Transport addresses

bool JexTransportAddressIsSameKind(const JexTransportAddress* a, const JexTransportAddress* b) {
  if (a == b) return true;
  auto kind = [](const JexTransportAddress* x) -> const char* {
    const JexTransportPlugIn* t = Table_(x->plugIn);
    const char* name = t != nullptr && t->getAddressType != nullptr ? t->getAddressType(x->plugIn)
                                                                    : nullptr;
    return name != nullptr ? name : "";
  };
  return strcmp(kind(a), kind(b)) == 0;
}

// Without a hook the result is simply the Fresh_ state. When the hook fails, the destructor
// releases whatever the flags say the hook had already attached.
JexTransportAddress* JexTransportAddressConstructDefault(JexTransportAddress* address,
                                                         JexTransportPlugIn** plugIn) {
  if (address == nullptr) return nullptr;
  Fresh_(address, plugIn);
  const JexTransportPlugIn* t = Table_(plugIn);
  if (t != nullptr && t->constructDefaultAddress != nullptr &&
      t->constructDefaultAddress(plugIn, address) == nullptr) {
    JexTransportAddressDestruct(address);
    return nullptr;
  }
  return address;
}

JexTransportAddress* JexTransportAddressConstruct(JexTransportAddress* address,
                                                  JexTransportPlugIn** plugIn) {
  return JexTransportAddressConstructDefault(address, plugIn);
}

// A plug-in with the hook takes over completely; the plain JexTransportAddressSetSocketAddress is
// used only when there is no hook.
JexTransportAddress* JexTransportAddressConstructFromSocketAddress(
    JexTransportAddress* address, JexTransportPlugIn** plugIn,
    const JexSocketAddress* socketAddress) {
  if (address == nullptr || socketAddress == nullptr) return nullptr;
  Fresh_(address, plugIn);
  const JexTransportPlugIn* t = Table_(plugIn);
  if (t != nullptr && t->constructAddressFromSocketAddress != nullptr) {
    if (t->constructAddressFromSocketAddress(plugIn, address, socketAddress) == nullptr) {
      JexTransportAddressDestruct(address);
      return nullptr;
    }
    return address;
  }
  JexTransportAddressSetSocketAddress(address, socketAddress);
  return address;
}

JexTransportAddress* JexTransportAddressConstructFromName(JexTransportAddress* address,
                                                          JexTransportPlugIn** plugIn,
                                                          const char* text, JexSizeT length) {
  if (address == nullptr || (text == nullptr && length > 0)) return nullptr;
  Fresh_(address, plugIn);
  const JexTransportPlugIn* t = Table_(plugIn);
  if (t != nullptr && t->constructAddressFromString != nullptr) {
    if (t->constructAddressFromString(plugIn, address, text, length) == nullptr) {
      JexTransportAddressDestruct(address);
      return nullptr;
    }
    return address;
  }
  if (length == 0) return address;
  JexSocketAddress s;
  if (JexSocketAddressConstructFromStringN(&s, text, length) == nullptr) {
    JexTransportAddressDestruct(address);
    return nullptr;
  }
  JexTransportAddressSetSocketAddress(address, &s);
  return address;
}

// The destination must be a different object from the source and must own nothing, since Fresh_
// wipes it first. On failure it is left with flags 0, so destructing it then does nothing.
JexTransportAddress* JexTransportAddressConstructCopy(JexTransportAddress* destination,
                                                      const JexTransportAddress* source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  Fresh_(destination, source->plugIn);
  destination->flags = source->flags;
  destination->socketAddress = source->socketAddress;
  destination->connectionMode = source->connectionMode;
  if ((source->flags & JEX_TRANSPORTADDRESS_HOST) != 0 &&
      JexStringConstructCopy(&destination->host, &source->host) == nullptr) {
    // The HOST bit was copied before the string existed. Clearing it keeps a later destruct from
    // releasing a string that was never constructed.
    destination->flags = 0;
    return nullptr;
  }
  destination->related = source->related;
  destination->priority = source->priority;
  destination->type = source->type;
  if ((source->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0) {
    // The bit stays off until the data has really been copied. It is not set again here, so the
    // hook has to set it along with the data, or the destructor will not release that data.
    destination->flags &= ~JEX_TRANSPORTADDRESS_PLUGINDATA;
    const JexTransportPlugIn* t = Table_(source->plugIn);
    // Plug-in data cannot be copied without the hook, so a missing plug-in or hook fails the whole
    // copy.
    if (t == nullptr || t->copyAddressPlugInData == nullptr ||
        !t->copyAddressPlugInData(source->plugIn, destination, source, source->plugInData)) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "Transport plug-in %s CopyAddressPlugInData method failed",
                    PlugInName_(source->plugIn));
      if ((destination->flags & JEX_TRANSPORTADDRESS_HOST) != 0)
        JexStringDestruct(&destination->host);
      destination->flags = 0;
      return nullptr;
    }
  }
  // Set after the hook has run, so the source's port range and state win over anything the hook
  // stored there.
  destination->portLow = source->portLow;
  destination->portHigh = source->portHigh;
  destination->state = source->state;
  return destination;
}

// Plug-in data goes first, while the host string is still there for the hook. Clearing each bit
// after its release makes a second call harmless. The other fields keep their values.
void JexTransportAddressDestruct(JexTransportAddress* address) {
  if (address == nullptr) return;
  if ((address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0) {
    const JexTransportPlugIn* t = Table_(address->plugIn);
    if (t != nullptr && t->destructAddressPlugInData != nullptr)
      t->destructAddressPlugInData(address->plugIn, address, address->plugInData);
    address->flags &= ~JEX_TRANSPORTADDRESS_PLUGINDATA;
  }
  if ((address->flags & JEX_TRANSPORTADDRESS_HOST) != 0) {
    JexStringDestruct(&address->host);
    address->flags &= ~JEX_TRANSPORTADDRESS_HOST;
  }
}

bool JexTransportAddressSetHostCStr(JexTransportAddress* address, const char* host) {
  if (address == nullptr || host == nullptr) return false;
  // The HOST bit tells whether host is already a constructed string: if so it is assigned,
  // otherwise it is constructed, and the bit is set only once that has worked.
  if ((address->flags & JEX_TRANSPORTADDRESS_HOST) != 0)
    return JexStringAssignCStr(&address->host, host) != nullptr;
  if (JexStringConstructCStr(&address->host, host, JexAllocatorGetDefault()) == nullptr)
    return false;
  address->flags |= JEX_TRANSPORTADDRESS_HOST;
  return true;
}

// Unknown values give a recognisable text and not null, so callers can print the result unchecked.
// The two functions below do the same.
const char* JexTransportConnectionModeToString(int32_t mode) {
  switch (mode) {
    case JEX_TRANSPORTCONNECTIONMODE_ACTIVE:
      return "active";
    case JEX_TRANSPORTCONNECTIONMODE_PASSIVE:
      return "passive";
    case JEX_TRANSPORTCONNECTIONMODE_SO:
      return "so";
    default:
      return "xxx-invalid-transport-connection-mode";
  }
}

const char* JexTransportAddressStateToString(int32_t state) {
  switch (state) {
    case JEX_TRANSPORTADDRESSSTATE_VALID:
      return "valid";
    case JEX_TRANSPORTADDRESSSTATE_PENDING:
      return "pending";
    case JEX_TRANSPORTADDRESSSTATE_INVALID:
      return "invalid";
    case JEX_TRANSPORTADDRESSSTATE_DUPLICATE:
      return "duplicate";
    default:
      return "xxx-invalid-transport-address-state";
  }
}

const char* JexTransportAddressTypeToString(int32_t type) {
  switch (type) {
    case JEX_TRANSPORTADDRESSTYPE_HOST:
      return "host";
    case JEX_TRANSPORTADDRESSTYPE_SRFLX:
      return "srflx";
    case JEX_TRANSPORTADDRESSTYPE_PRFLX:
      return "prflx";
    case JEX_TRANSPORTADDRESSTYPE_RELAY:
      return "relay";
    default:
      return "xxx-invalid-transport-address-type";
  }
}

// Tries each value from HOST to RELAY against its own name, so a new type must lie in that range
// and have a case in JexTransportAddressTypeToString to be recognised. *type is written only on a
// match.
bool JexTransportAddressTypeFromString(const char* text, int32_t* type) {
  if (text == nullptr || type == nullptr) return false;
  for (int32_t t = JEX_TRANSPORTADDRESSTYPE_HOST; t <= JEX_TRANSPORTADDRESSTYPE_RELAY; ++t) {
    if (JexStrCaseCmp(text, JexTransportAddressTypeToString(t)) == 0) {
      *type = t;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Vectors

JexVector<JexTransportAddress>* JexTransportAddressVectorConstructDefault(
    JexVector<JexTransportAddress>* vector, JexAllocator* allocator) {
  return TransportAddressVector::ConstructDefault(vector, allocator);
}
JexVector<JexTransportAddress>* JexTransportAddressVectorConstructCopy(
    JexVector<JexTransportAddress>* vector, const JexVector<JexTransportAddress>* other) {
  return TransportAddressVector::ConstructCopy(vector, other);
}
JexVector<JexTransportAddress>* JexTransportAddressVectorAssign(
    JexVector<JexTransportAddress>* vector, const JexVector<JexTransportAddress>* other) {
  // Through a copy, so that a failure leaves the destination as it was.
  if (vector == other) return vector;
  // Enough room: the existing array is kept and refilled. With capacity 8 and 3 elements to take
  // over, the vector still has its array of 8 afterwards.
  if (JexVectorGetCapacity(vector) >= JexVectorGetSize(other)) {
    JexVector<JexTransportAddress> copy;
    if (TransportAddressVector::ConstructRange(&copy, other->begin, other->end,
                                               vector->allocator) == nullptr)
      return nullptr;
    TransportAddressVector::Clear(vector);
    JexSizeT n = JexVectorGetSize(&copy);
    // memcpy must not be given null pointers even for zero bytes, so an empty copy skips it.
    if (n > 0)
      memcpy((void*)vector->begin, (const void*)copy.begin, n * sizeof(JexTransportAddress));
    vector->end = vector->begin + n;
    // Frees only the array. Its elements were moved bytewise and now belong to the vector, so they
    // must not be destructed.
    jexcontainers::FreeArray(copy.allocator, copy.begin, n);
    return vector;
  }
  JexVector<JexTransportAddress> copy;
  if (TransportAddressVector::ConstructRange(&copy, other->begin, other->end, vector->allocator) ==
      nullptr)
    return nullptr;
  // Too little room: the old array is given up and the vector takes over the copy's array. The
  // copy was made with the vector's own allocator, so the allocator stays the same.
  TransportAddressVector::Destruct(vector);
  *vector = copy;
  return vector;
}
bool JexTransportAddressVectorReserve(JexVector<JexTransportAddress>* vector, JexSizeT count) {
  return TransportAddressVector::Reserve(vector, count);
}
bool JexTransportAddressVectorPushBack(JexVector<JexTransportAddress>* vector,
                                       const JexTransportAddress* address) {
  return TransportAddressVector::PushBack(vector, address);
}
void JexTransportAddressVectorClear(JexVector<JexTransportAddress>* vector) {
  TransportAddressVector::Clear(vector);
}
void JexTransportAddressVectorDestruct(JexVector<JexTransportAddress>* vector) {
  TransportAddressVector::Destruct(vector);
}
bool JexTransportAddressVectorSwap(JexVector<JexTransportAddress>* a,
                                   JexVector<JexTransportAddress>* b) {
  return TransportAddressVector::Swap(a, b);
}

// Defines five vector functions for an element type handled by PlainVector. Name is pasted in
// front, so the first use below yields JexSocketAddressVectorPushBack and its siblings. Each use
// expands to whole function definitions and so takes no semicolon.
#define JEX_PLAIN_VECTOR_FUNCTIONS_(Name, T)                                                 \
  JexVector<T>* Name##VectorConstructCopy(JexVector<T>* vector, const JexVector<T>* other) { \
    return PlainVector<T>::ConstructCopy(vector, other);                                     \
  }                                                                                          \
  bool Name##VectorReserve(JexVector<T>* vector, JexSizeT count) {                           \
    return PlainVector<T>::Reserve(vector, count);                                           \
  }                                                                                          \
  bool Name##VectorPushBack(JexVector<T>* vector, const T* value) {                          \
    return PlainVector<T>::PushBack(vector, value);                                          \
  }                                                                                          \
  void Name##VectorClear(JexVector<T>* vector) { PlainVector<T>::Clear(vector); }            \
  void Name##VectorDestruct(JexVector<T>* vector) { PlainVector<T>::Destruct(vector); }

JEX_PLAIN_VECTOR_FUNCTIONS_(JexSocketAddress, JexSocketAddress)
JEX_PLAIN_VECTOR_FUNCTIONS_(JexIpAddress, JexIpAddress)
JEX_PLAIN_VECTOR_FUNCTIONS_(JexHostNat64Prefix, JexHostNat64Prefix)

// ---------------------------------------------------------------------------
// Socket addresses

JexSocketAddress* JexSocketAddressConstructFromString(JexSocketAddress* address, const char* text) {
  if (address == nullptr || text == nullptr) return nullptr;
  return JexSocketAddressConstructFromStringN(address, text, strlen(text));
}

JexSocketAddress* JexSocketAddressConstructFromStringN(JexSocketAddress* address, const char* text,
                                                       JexSizeT length) {
  if (address == nullptr || text == nullptr) return nullptr;
  const char* end = text + length;
  JexSocketAddress r;
  const char* after = ParseHostAndPort_(text, end, &r);
  // Covers both failures at once: null from the parser, and text left over after the port.
  if (after != end) return nullptr;
  *address = r;
  return address;
}

// Takes a host without a port. Only family and the address bytes are written; port and scopeId
// keep what they held, so the caller must have set them.
JexSocketAddress* JexSocketAddressConstructFromHostString(JexSocketAddress* address,
                                                          const char* text) {
  if (address == nullptr || text == nullptr) return nullptr;
  const char* end = text + strlen(text);
  JexSocketAddress r;
  memset(&r, 0, sizeof(r));
  if (ParseHost_(text, end, &r) != end) return nullptr;
  address->family = r.family;
  memcpy(address->address, r.address, 16);
  return address;
}

JexSizeT JexSocketAddressToString(const JexSocketAddress* address, char* buffer, JexSizeT size) {
  return Format_(address, buffer, size, true);
}

JexSizeT JexSocketAddressHostToString(const JexSocketAddress* address, char* buffer,
                                      JexSizeT size) {
  return Format_(address, buffer, size, false);
}

bool JexSocketAddressAppendHostToString(JexString* string, const JexSocketAddress* address) {
  return string != nullptr && Append_(string, address, false);
}

bool JexSocketAddressAppendToString(JexString* string, const JexSocketAddress* address) {
  return string != nullptr && Append_(string, address, true);
}

// Looks at the address bytes only and ignores the port. Null and unknown families give false.
bool JexSocketAddressIsUnspecified(const JexSocketAddress* address) {
  static const uint8_t kZero[16] = {0};
  if (address == nullptr) return false;
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV4)
    return memcmp(address->address, kZero, 4) == 0;
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    return memcmp(address->address, kZero, 16) == 0;
  return false;
}

bool JexSocketAddressIsLoopback(const JexSocketAddress* address) {
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (address == nullptr) return false;
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV4) return address->address[0] == 127;
  if (address->family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    return memcmp(address->address, kLoopback, 16) == 0;
  return false;
}

uint64_t JexSocketAddressHash(const JexSocketAddress* address) {
  if (address == nullptr) return 0;
  uint64_t h = (uint64_t)(uint32_t)address->family;
  int n = address->family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16;
  for (int i = 0; i < n; ++i) h |= (uint64_t)address->address[i] << (8 * (i % 8));
  return h;
}

// Null equals nothing, not even another null. For IPv4 only the first 4 bytes count; what stands
// in the remaining 12 does not matter.
bool JexSocketAddressEqual(const JexSocketAddress* a, const JexSocketAddress* b) {
  if (a == nullptr || b == nullptr || a->family != b->family) return false;
  JexSizeT n = a->family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16;
  return memcmp(a->address, b->address, n) == 0 && a->port == b->port && a->scopeId == b->scopeId;
}

JexSocketAddress* JexSocketAddressConstructNat64(JexSocketAddress* result,
                                                 const JexSocketAddress* ipv4,
                                                 const JexSocketAddress* prefix) {
  if (result == nullptr || ipv4 == nullptr || prefix == nullptr) return nullptr;
  if (ipv4->family != JEX_SOCKETADDRESS_FAMILY_IPV4 ||
      prefix->family != JEX_SOCKETADDRESS_FAMILY_IPV6)
    return nullptr;
  // In a prefix the port field holds the prefix length in bits.
  uint32_t length = prefix->port;
  if (length != 32 && length != 40 && length != 48 && length != 56 && length != 64 && length != 96)
    return nullptr;
  if (prefix->address[8] != 0) return nullptr;
  uint8_t bytes[16];
  memcpy(bytes, prefix->address, 16);
  int at = (int)(length / 8);
  for (int i = 0; i < 4; ++i, ++at) {
    // With length 40 the IPv4 bytes land in 5, 6, 7 and 9; with length 64 they land in 9 to 12.
    if (at == 8) ++at;  // bits 64..71 stay zero
    // The prefix must be zero where the IPv4 bytes go, otherwise its own bits would be lost.
    if (prefix->address[at] != 0) return nullptr;
    bytes[at] = ipv4->address[i];
  }
  bytes[8] = 0;
  memset(result, 0, sizeof(*result));
  result->family = JEX_SOCKETADDRESS_FAMILY_IPV6;
  memcpy(result->address, bytes, 16);
  return result;
}

// Appends to what the vector already holds, but any failure clears the whole vector, earlier
// elements included. Null interfaces count as an empty list and succeed.
bool JexTransportAddressBuildVectorFromNetworkInterfaces(
    JexVector<JexTransportAddress>* vector, const JexVector<JexNetworkInterface>* interfaces,
    JexTransportPlugIn** plugIn) {
  if (vector == nullptr) return false;
  JexSizeT count = interfaces != nullptr ? JexVectorGetSize(interfaces) : 0;
  // Reserves for every interface, though those skipped below may leave some of the room unused.
  if (!JexTransportAddressVectorReserve(vector, JexVectorGetSize(vector) + count)) {
    JexTransportAddressVectorClear(vector);
    return false;
  }
  for (JexSizeT i = 0; i < count; ++i) {
    const JexNetworkInterface& entry = interfaces->begin[i];
    // Interfaces that are down and loopback ones give no address.
    if ((entry.up & JEX_NETWORKINTERFACE_UP) == 0 ||
        entry.type == JEX_NETWORKINTERFACETYPE_LOOPBACK)
      continue;
    JexTransportAddress address;
    if (JexTransportAddressConstructFromSocketAddress(&address, plugIn, &entry.address) ==
        nullptr) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "Could not construct transport address for interface %lu (%s)",
                    (unsigned long)i, entry.name.text != nullptr ? entry.name.text : "");
      // No destruct is needed for address here, because the failed constructor has already
      // released what it held.
      JexTransportAddressVectorClear(vector);
      return false;
    }
    bool added = JexTransportAddressVectorPushBack(vector, &address);
    // The vector has its own copy by now, so the local is released whether or not the push worked.
    JexTransportAddressDestruct(&address);
    if (!added) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "Could not add transport address for interface %lu (%s) to vector",
                    (unsigned long)i, entry.name.text != nullptr ? entry.name.text : "");
      JexTransportAddressVectorClear(vector);
      return false;
    }
  }
  return true;
}

#undef JEX_PLAIN_VECTOR_FUNCTIONS_
