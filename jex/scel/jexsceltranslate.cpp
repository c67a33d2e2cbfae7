#include "jex/scel/jexsceltranslate.h"

#include "jex/transport/jextransportaddress.h"

namespace {

const JexSizeT kTextSize = 256;  // address texts have at most 255 characters

}  // namespace

bool JexScelTranslateFromTransportAddress(JexScelAddress* output,
                                          const JexTransportAddress* address,
                                          JexAllocator* allocator) {
  if (output == nullptr || address == nullptr || allocator == nullptr) return false;
  const JexTransportPlugIn* table = address->plugIn != nullptr ? *address->plugIn : nullptr;
  char text[kTextSize];
  text[0] = 0;
  JexSizeT length = 0;
  if (table != nullptr && table->addressToString != nullptr) {
    length = table->addressToString(address->plugIn, address, text, kTextSize);
  } else if ((address->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0) {
    length = JexSocketAddressToString(&address->socketAddress, text, kTextSize);
  }
  if (length >= kTextSize) return false;
  text[length] = 0;
  if (JexScelAddressConstructCStr(output, text, allocator) == nullptr) return false;

  const char* transport = table != nullptr && table->getAddressType != nullptr
                              ? table->getAddressType(address->plugIn)
                              : nullptr;
  bool ok = JexScelAddressSetTransportCStr(output, transport != nullptr ? transport : "") !=
            nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_HOST) != 0)
    ok = JexScelAddressSetFoundation(output, &address->host) != nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_PRIORITY) != 0)
    ok = JexScelAddressSetPriority(output, address->priority) != nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_TYPE) != 0)
    ok = JexScelAddressSetTypeCStr(output, JexTransportAddressTypeToString(address->type)) !=
         nullptr;
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_RELATED) != 0) {
    length = JexSocketAddressToString(&address->related, text, kTextSize);
    ok = length < kTextSize && JexScelAddressSetRelatedCStr(output, text) != nullptr;
  }
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0) {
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
  if (ok && (address->flags & JEX_TRANSPORTADDRESS_DEFAULT) != 0)
    ok = JexScelAddressSetDefaultAddr(output, true) != nullptr;
  if (!ok) {
    JexScelAddressDestruct(output);
    JexSharedPtrConstructDefault(output);
  }
  return ok;
}
