#include "jex/transport/jextransportaddress.h"

#include <stdio.h>
#include <string.h>

namespace {

void Fresh_(JexTransportAddress* a, JexTransportPlugIn** plugIn) {
  memset(a, 0, sizeof(*a));
  a->plugIn = plugIn;
  a->portLow = 0;
  a->portHigh = 65535;
  a->state = JEX_TRANSPORTADDRESSSTATE_VALID;
  a->flags = JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH;
}

const JexTransportPlugIn* Table_(JexTransportPlugIn** plugIn) { return plugIn != nullptr ? *plugIn : nullptr; }

// Appends to [buffer, size) at *at, counting what does not fit.
void Put_(char* buffer, JexSizeT size, JexSizeT* at, const char* text) {
  for (; *text != 0; ++text, ++*at)
    if (*at + 1 < size) buffer[*at] = *text;
}

// The IPv6 text: the longest run of zero groups (a single group counts, the
// first of equal runs wins) becomes "::"; ::a.b.c.d and ::ffff:a.b.c.d keep
// a dotted tail.
void PutIpv6_(const uint8_t* b, char* buffer, JexSizeT size, JexSizeT* at) {
  uint32_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = (uint32_t)b[2 * i] << 8 | b[2 * i + 1];
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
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

}  // namespace

JexTransportAddress* JexTransportAddressConstructDefault(JexTransportAddress* address, JexTransportPlugIn** plugIn) {
  if (address == nullptr) return nullptr;
  Fresh_(address, plugIn);
  const JexTransportPlugIn* t = Table_(plugIn);
  if (t != nullptr && t->constructDefaultAddress != nullptr && t->constructDefaultAddress(plugIn, address) == nullptr) {
    JexTransportAddressDestruct(address);
    return nullptr;
  }
  return address;
}

JexTransportAddress* JexTransportAddressConstructCopy(JexTransportAddress* destination,
                                                      const JexTransportAddress* source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  Fresh_(destination, source->plugIn);
  destination->flags = source->flags;
  destination->socketAddress = source->socketAddress;
  destination->connectionMode = source->connectionMode;
  if ((source->flags & JEX_TRANSPORTADDRESS_HOST) != 0 &&
      JexStringConstructCopy(&destination->host, &source->host) == nullptr) {
    destination->flags = 0;
    return nullptr;
  }
  destination->related = source->related;
  destination->priority = source->priority;
  destination->type = source->type;
  if ((source->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0) {
    destination->flags &= ~JEX_TRANSPORTADDRESS_PLUGINDATA;
    const JexTransportPlugIn* t = Table_(source->plugIn);
    if (t == nullptr || t->copyAddressPlugInData == nullptr ||
        !t->copyAddressPlugInData(source->plugIn, destination, source, source->plugInData)) {
      if ((destination->flags & JEX_TRANSPORTADDRESS_HOST) != 0) JexStringDestruct(&destination->host);
      destination->flags = 0;
      return nullptr;
    }
  }
  destination->portLow = source->portLow;
  destination->portHigh = source->portHigh;
  destination->state = source->state;
  return destination;
}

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

JexSizeT JexSocketAddressToString(const JexSocketAddress* address, char* buffer, JexSizeT size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (address == nullptr) return 0;
  char scratch[1];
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
    Put_(buffer, size, &at, "[");
    PutIpv6_(address->address, buffer, size, &at);
    Put_(buffer, size, &at, "]");
  } else {
    return 0;
  }
  snprintf(part, sizeof(part), ":%u", (unsigned)address->port);
  Put_(buffer, size, &at, part);
  if (size > 0) buffer[at < size ? at : size - 1] = 0;
  return at;
}
