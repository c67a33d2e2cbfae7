// Statistics records built from values.
#include "jex/zelkaclient/core/zelkastats.h"

// Stores both texts from `allocator`, a null one as an empty string, and takes the name back when
// the type fails; isUp is written only once both strings exist, so a failed record is never half
// usable.
ZelkaNetworkInterfaceStats* ZelkaNetworkInterfaceStatsConstruct(ZelkaNetworkInterfaceStats* record,
                                                                const char* name, const char* type,
                                                                bool isUp,
                                                                JexAllocator* allocator) {
  if (JexStringConstructCStr(&record->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  if (JexStringConstructCStr(&record->type, type != nullptr ? type : "", allocator) == nullptr) {
    JexStringDestruct(&record->name);
    return nullptr;
  }
  record->isUp = isUp;
  return record;
}
