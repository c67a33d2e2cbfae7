// Media plug-in manager: the process-wide registry of codec handlers. A
// codec handler is a read-only table of operations that compare and print
// the format parameters of one encoding name. Payload-format modules
// register their handler while they initialise; every codec record looks
// its encoding name up once, at construction, and keeps the table for its
// lifetime, so registered tables must be static. Names the registry does
// not know get the default handler (all parameters equal, nothing printed).
//
// The registry has no lock: registration happens during module
// initialisation on one thread, before media runs; afterwards it is only
// read. JexMediaTransportInitialize starts the transport layer and then
// this registry.
#ifndef JEX_RTP_JEXMEDIAPLUGINMANAGER_H
#define JEX_RTP_JEXMEDIAPLUGINMANAGER_H

#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexavl.h"
#include "jex/utils/jexstring.h"

struct JexMediaCodec;

// Operations of one encoding name. Slots 1 and 2 are kept for the table's
// layout; nothing calls them.
struct JexMediaCodecHandler {
  // 0 when the parameters of a and b are equivalent, negative when a's come
  // first, positive otherwise.
  int32_t (*compare)(const JexMediaCodec* a, const JexMediaCodec* b);
  void (*reserved1)(void);
  void (*reserved2)(void);
  // Appends the codec's parameter text to out.
  void (*print)(const JexMediaCodec* codec, JexString* out);
};

// Encoding name (byte-wise order, case matters) -> handler table (not owned).
struct JexMediaPlugInManager {
  JexMap<JexString, JexVoidPtr> handlers;
};

extern "C" {

// Module functions: empty the registry on the default allocator / free its
// nodes and leave it empty.
bool JexMediaPlugInManagerInitialize(void);
void JexMediaPlugInManagerUninitialize(void);

// Starts the transport layer and then the plug-in registry (counted).
bool JexMediaTransportInitialize(void);
void JexMediaTransportUninitialize(void);

JexMediaPlugInManager* JexMediaPlugInManagerGet(void);

// Registers handler under a copy of name. False when the name is already
// registered (the first table stays), on allocation failure, or before the
// registry is initialised.
bool JexMediaPlugInManagerRegister(JexMediaPlugInManager* manager, const char* name,
                                   const JexMediaCodecHandler* handler);
// The table registered under exactly name, or the default table.
const JexMediaCodecHandler* JexMediaPlugInManagerLookup(JexMediaPlugInManager* manager,
                                                        const JexString* name);
// Compares every codec equal and prints nothing.
const JexMediaCodecHandler* JexMediaPlugInManagerGetDefaultHandler(void);

}  // extern "C"

#endif
