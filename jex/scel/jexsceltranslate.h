// Conversions between SCEL records and transport-layer values.
#ifndef JEX_SCEL_JEXSCELTRANSLATE_H
#define JEX_SCEL_JEXSCELTRANSLATE_H

#include "jex/scel/jexscel_gen.h"

struct JexTransportAddress;
struct JexTransportManager;

// One candidate address: the value text (the plug-in's address text, else
// the socket address), the transport (the plug-in's address type) and the
// present candidate attributes. On true the handle holds a new address, the
// caller's only reference; on false it holds nothing to release.
bool JexScelTranslateFromTransportAddress(JexScelAddress* output,
                                          const JexTransportAddress* address,
                                          JexAllocator* allocator);

// The other direction: the transport looked up by the "transport" name in
// the manager, the value read by the plug-in's address parser (or as a
// whole socket-address text), then the present candidate attributes. False,
// with nothing held, without a transport name (silently) or when any part
// does not translate (a warning names it).
bool JexScelTranslateToTransportAddress(JexTransportAddress* address, const JexScelAddress* scel,
                                        JexTransportManager* manager, JexAllocator* allocator);

#endif
