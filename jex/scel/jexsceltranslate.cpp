/*
 * Converts one transport address to a SCEL address and back. Outward, the address text is made
 * first, the record is built from it, and the flagged fields are added; inward, the transport name
 * picks a plug-in, the value is parsed with it, and the present attributes are applied. Apart from
 * the transport name, flags on one side and presence bits on the other decide what is carried
 * over, so an unset field is left out and not sent as zero. Both ways are all or nothing: a
 * failure after construction tears down what was built.
 */
#include "jex/scel/jexsceltranslate.h"

#include "jex/os/jexlog.h"
#include "jex/scel/jexscel.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/transport/jextransportmanager.h"

namespace {

const JexSizeT kTextSize = 256;  // address texts have at most 255 characters

}  // namespace

bool JexScelTranslateFromTransportAddress(JexScelAddress* output,
                                          const JexTransportAddress* address,
                                          JexAllocator* allocator) {
  if (output == nullptr || address == nullptr || allocator == nullptr) return false;
  // plugIn points at a pointer to the function table, so one dereference gives the table, while
  // plugIn itself is passed to the table's functions as their object.
  const JexTransportPlugIn* table = address->plugIn != nullptr ? *address->plugIn : nullptr;
  char text[kTextSize];
  text[0] = 0;
  // Stays 0 when there is neither a plug-in printer nor a socket address; the value is then the
  // empty text.
  JexSizeT length = 0;
  if (table != nullptr && table->addressToString != nullptr) {
    length = table->addressToString(address->plugIn, address, text, kTextSize);
  } else if ((address->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0) {
    length = JexSocketAddressToString(&address->socketAddress, text, kTextSize);
  }
  // Length 255 still fits, with the NUL in text[255]; 256 would put it past the end. Nothing is
  // constructed yet, so a plain return is enough.
  if (length >= kTextSize) return false;
  text[length] = 0;
  if (JexScelAddressConstructCStr(output, text, allocator) == nullptr) return false;

  const char* transport = table != nullptr && table->getAddressType != nullptr
                              ? table->getAddressType(address->plugIn)
                              : nullptr;
  // Set even when no type is known, as empty text, because the way back refuses a record without
  // this attribute.
  bool ok = JexScelAddressSetTransportCStr(output, transport != nullptr ? transport : "") !=
            nullptr;
  // From here on ok chains the steps: after the first failure the rest are skipped and control
  // falls through to the single cleanup below. The host travels as the foundation attribute.
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_HOST) != 0)
    ok = JexScelAddressSetFoundation(output, &address->host) != nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_PRIORITY) != 0)
    ok = JexScelAddressSetPriority(output, address->priority) != nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_TYPE) != 0)
    ok = JexScelAddressSetTypeCStr(output, JexTransportAddressTypeToString(address->type)) !=
         nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_RELATED) != 0) {
    length = JexSocketAddressToString(&address->related, text, kTextSize);
    // A related address that does not fit the buffer fails the conversion instead of being cut
    // short.
    ok = length < kTextSize && JexScelAddressSetRelatedCStr(output, text) != nullptr;
  }
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0) {
    // Mapped case by case because the two enumerations are separate; a mode without a SCEL
    // counterpart fails the whole address.
    switch (address->connectionMode) {
      case JEX_TRANSPORTCONNECTIONMODE_ACTIVE:
        ok = JexScelAddressSetConnectionMode(output, JEX_SCELCONNECTIONMODE_Active) != nullptr;
        break;
      case JEX_TRANSPORTCONNECTIONMODE_PASSIVE:
        ok = JexScelAddressSetConnectionMode(output, JEX_SCELCONNECTIONMODE_Passive) != nullptr;
        break;
      case JEX_TRANSPORTCONNECTIONMODE_SO:
        ok = JexScelAddressSetConnectionMode(output, JEX_SCELCONNECTIONMODE_SimultaneousOpen) !=
             nullptr;
        break;
      default:
        ok = false;
        break;
    }
  }
  // Written only when set: an absent attribute makes the way back leave its default flag alone.
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_DEFAULT) != 0)
    ok = JexScelAddressSetDefaultAddr(output, true) != nullptr;
  if (!ok) {
    // The handle is destructed and then made empty again, so a later destruct by the caller finds
    // no record to release twice.
    JexScelAddressDestruct(output);
    JexSharedPtrConstructDefault(output);
  }
  return ok;
}

bool JexScelTranslateToTransportAddress(JexTransportAddress* address, const JexScelAddress* scel,
                                        JexTransportManager* manager, JexAllocator* allocator) {
  (void)allocator;
  if (address == nullptr || scel == nullptr || scel->object == nullptr || manager == nullptr)
    return false;
  auto* element = static_cast<const JexScelAddressElement*>(scel->object);
  auto* content = static_cast<const JexScelAddressContent*>(element->content.object);
  auto* attributes = static_cast<const JexScelAddressAttributes*>(element->attributes.object);
  // The content holds the address text and the attributes hold the transport name, so both records
  // are needed before anything can be looked up.
  if (content == nullptr || attributes == nullptr ||
      (attributes->presence & JEX_SCELADDRESSATTRIBUTES_TRANSPORT) == 0)
    return false;
  const JexLogCategory category = JexScelGetLogCategory();
  const char* transport = JexStringGetCStr(&attributes->transport);
  JexTransportPlugIn** plugIn = JexTransportManagerGetTransport(manager, transport);
  if (plugIn == nullptr) {
    JEX_LOG_WARNING(category, "Error parsing SCEL transport address: unknown transport \"%s\"",
                    transport);
    return false;
  }
  // The first step that builds something in address. Failing exits up to this one have nothing to
  // undo; each one after it must destruct address before returning.
  if (JexTransportAddressConstructFromName(address, plugIn, JexStringGetCStr(&content->value),
                                           JexStringGetLength(&content->value)) == nullptr) {
    JEX_LOG_WARNING(category,
                    "Error parsing SCEL transport address: could not interpret \"%s\" as %s "
                    "address",
                    JexStringGetCStr(&content->value), transport);
    return false;
  }
  const uint32_t present = attributes->presence;
  if ((present & JEX_SCELADDRESSATTRIBUTES_FOUNDATION) != 0 &&
      !JexTransportAddressSetHostCStr(address, JexStringGetCStr(&attributes->foundation))) {
    JexTransportAddressDestruct(address);
    return false;
  }
  if ((present & JEX_SCELADDRESSATTRIBUTES_PRIORITY) != 0)
    JexTransportAddressSetPriority(address, attributes->priority);
  if ((present & JEX_SCELADDRESSATTRIBUTES_TYPE) != 0) {
    int32_t type;
    if (!JexTransportAddressTypeFromString(JexStringGetCStr(&attributes->type), &type)) {
      // The warning below may follow the destruct because its text comes from the SCEL attributes,
      // not from address.
      JexTransportAddressDestruct(address);
      JEX_LOG_WARNING(category,
                      "Error parsing SCEL transport address: unknown transport address type "
                      "\"%s\"",
                      JexStringGetCStr(&attributes->type));
      return false;
    }
    JexTransportAddressSetType(address, type);
  }
  if ((present & JEX_SCELADDRESSATTRIBUTES_RELATED) != 0) {
    JexSocketAddress related;
    // Parsed by its recorded length into a local value, which reaches address only once the text
    // has proved valid.
    if (JexSocketAddressConstructFromStringN(&related, JexStringGetCStr(&attributes->related),
                                             JexStringGetLength(&attributes->related)) ==
        nullptr) {
      JexTransportAddressDestruct(address);
      JEX_LOG_WARNING(category, "Error parsing SCEL transport address: invalid related address \"%s\"",
                      JexStringGetCStr(&attributes->related));
      return false;
    }
    JexTransportAddressSetRelated(address, &related);
  }
  if ((present & JEX_SCELADDRESSATTRIBUTES_CONNECTIONMODE) != 0) {
    // Indexed by the SCEL value, so the entries must keep the order of that enumeration: active,
    // passive, simultaneous open. A mode added there needs an entry here and a new upper bound in
    // the test below.
    static const int32_t kModes[] = {JEX_TRANSPORTCONNECTIONMODE_ACTIVE,
                                     JEX_TRANSPORTCONNECTIONMODE_PASSIVE,
                                     JEX_TRANSPORTCONNECTIONMODE_SO};
    // Must come before the lookup, as a larger value would read past the end of kModes.
    if (attributes->connectionMode > JEX_SCELCONNECTIONMODE_SimultaneousOpen) {
      JexTransportAddressDestruct(address);
      JEX_LOG_WARNING(category,
                      "Error parsing SCEL transport address: invalid connection mode enum value %d",
                      (int)attributes->connectionMode);
      return false;
    }
    JexTransportAddressSetConnectionMode(address, kModes[attributes->connectionMode]);
  }
  if ((present & JEX_SCELADDRESSATTRIBUTES_DEFAULTADDR) != 0) {
    // Three outcomes: true sets the flag, false clears it, and an absent attribute keeps whatever
    // the construction above left.
    if (attributes->defaultAddr)
      address->flags |= JEX_TRANSPORTADDRESS_DEFAULT;
    else
      address->flags &= ~JEX_TRANSPORTADDRESS_DEFAULT;
  }
  return true;
}
