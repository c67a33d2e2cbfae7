// Shared between the ConfData sources: the module's log category and the
// allocator every message, list and table of the module uses.
#ifndef JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_IMPL_H
#define JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_IMPL_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"

// The "JexCsConfData" category (invalid while the module is stopped).
JexLogCategory JexCsConfDataModuleGetLogCategory(void);

// The process-wide heap allocator, unless a test put another one in its
// place (null restores the heap). Not thread-safe: tests set it while
// nothing else uses the module.
JexAllocator* JexCsConfDataGetAllocator_(void);
void JexCsConfDataSetAllocator_(JexAllocator* allocator);

#define JEX_CSCONFDATA_LOG(level, ...)                                                  \
  JexLogPrintf(JEX_LOGLEVEL_##level, JexCsConfDataModuleGetLogCategory(), __FILE__, __LINE__, \
               __func__, __VA_ARGS__)

#endif
