// Conversions between SCEL records and transport-layer values.
#ifndef JEX_SCEL_JEXSCELTRANSLATE_H
#define JEX_SCEL_JEXSCELTRANSLATE_H

#include "jex/scel/jexscel_gen.h"

struct JexTransportAddress;

// One candidate address: the value text (the plug-in's address text, else
// the socket address), the transport (the plug-in's address type) and the
// present candidate attributes. On true the handle holds a new address, the
// caller's only reference; on false it holds nothing to release.
bool JexScelTranslateFromTransportAddress(JexScelAddress* output,
                                          const JexTransportAddress* address,
                                          JexAllocator* allocator);

#endif
