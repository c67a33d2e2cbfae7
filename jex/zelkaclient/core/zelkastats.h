// Internal construction of statistics records from values, used by the
// endpoint's statistics gathering.
#ifndef JEX_ZELKACLIENT_CORE_ZELKASTATS_H
#define JEX_ZELKACLIENT_CORE_ZELKASTATS_H

#include "jex/zelkaclient/core/zelkarecords_gen.h"

// A record of one network interface; null when a text cannot be stored
// (nothing of the record is then left to release).
ZelkaNetworkInterfaceStats* ZelkaNetworkInterfaceStatsConstruct(ZelkaNetworkInterfaceStats* record,
                                                                const char* name, const char* type,
                                                                bool isUp, JexAllocator* allocator);

#endif
