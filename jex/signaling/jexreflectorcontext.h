// Reflector context: where media for a room is to go (the media router's
// address, the conference id on it) and the connection settings for
// reaching it. The portal session and the XMPP client build one when a
// media route is found; the room keeps a copy and starts media with it.
#ifndef JEX_SIGNALING_JEXREFLECTORCONTEXT_H
#define JEX_SIGNALING_JEXREFLECTORCONTEXT_H

#include "jex/os/jexproperties.h"
#include "jex/utils/jexstring.h"

typedef struct JexReflectorContext {
  JexString reflector;       // the media router's address
  JexString id;              // the conference id on that router
  JexProperties properties;  // connection settings ("WEBPROXY_ADDR", "MEDIA_LOW_PORT", ...)
} JexReflectorContext;

// Two empty strings and an empty property set; null when out of memory.
JexReflectorContext* JexReflectorContextConstructDefault(JexReflectorContext* context,
                                                         JexAllocator* allocator);
// Copies of both strings (null gives an empty one) and an empty property
// set; null (nothing kept) when out of memory.
JexReflectorContext* JexReflectorContextConstruct(JexReflectorContext* context,
                                                  const JexString* reflector, const JexString* id,
                                                  JexAllocator* allocator);
// Deep copy, the property tree included; null (nothing kept) when out of
// memory.
JexReflectorContext* JexReflectorContextConstructCopy(JexReflectorContext* context,
                                                      const JexReflectorContext* other);
// Null may leave the context partly assigned (still destructible).
JexReflectorContext* JexReflectorContextAssign(JexReflectorContext* context,
                                               const JexReflectorContext* other);
void JexReflectorContextDestruct(JexReflectorContext* context);

#endif
