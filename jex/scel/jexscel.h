// The SCEL module: the session-description schema bindings (records,
// writers and parser descriptors in jexscel_gen.h) and their start and stop.
#ifndef JEX_SCEL_JEXSCEL_H
#define JEX_SCEL_JEXSCEL_H

#include "jex/os/jexlog.h"
#include "jex/scel/jexscel_gen.h"

// Runs the module table {"JexUtils", "JexOs", "JexXml", "JexScelLib"},
// counted: only the first start and the last stop do the work.
bool JexScelInitialize(void);
void JexScelUninitialize(void);

// The "JexScelLib" entry: registers the "JexScel" log category.
bool JexScelLibInitialize(void);
void JexScelLibUninitialize(void);

// The "JexScel" category (the invalid index before the module runs).
JexLogCategory JexScelGetLogCategory(void);

// New capabilities with nothing offered (JexScelCapabilitiesConstruct), the
// value the signalling records that hold capabilities start from; null when
// an allocation fails.
JexScelCapabilities* JexScelCapabilitiesConstructDefault(JexScelCapabilities* h,
                                                         JexAllocator* allocator);

#endif
