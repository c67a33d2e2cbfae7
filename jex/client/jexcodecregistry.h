// Codec registry: the encoder and decoder plug-in records offered for each
// codec name, with the context registered beside each. Names are compared
// in lower case (ASCII capitals folded), so "VP8", "vp8" and "Vp8" are one
// entry. The registry is filled when the user is built and read from the
// media threads; every access takes its lock, and the records and contexts
// it stores are never freed while it exists.
#ifndef JEX_CLIENT_JEXCODECREGISTRY_H
#define JEX_CLIENT_JEXCODECREGISTRY_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexstring.h"

struct JexCodecRegistryEntry {
  JexString name;  // lower case
  const void* encoderPlugIn;
  void* encoderContext;
  const void* decoderPlugIn;
  void* decoderContext;
};

struct JexCodecRegistry {
  JexCriticalSection lock;
  JexCodecRegistryEntry* entries;  // ordered by name
  uint64_t count;
  JexSizeT capacity;
  JexAllocator* allocator;
};

extern "C" {

// Null (nothing held) when the lock cannot be made.
JexCodecRegistry* JexCodecRegistryConstruct(JexCodecRegistry* registry, JexAllocator* allocator);
void JexCodecRegistryDestruct(JexCodecRegistry* registry);
// Stores the pair for name, keeping the other direction's pair of an
// existing entry. A name that cannot be copied is ignored.
void JexCodecRegistrySetEncoder(JexCodecRegistry* registry, const char* name,
                                const void* plugIn, void* context);
void JexCodecRegistrySetDecoder(JexCodecRegistry* registry, const char* name,
                                const void* plugIn, void* context);
// The record registered for name (null when only the other direction is),
// its context written to *context; null with *context untouched when the
// name is unknown.
const void* JexCodecRegistryGetEncoder(JexCodecRegistry* registry, const JexString* name,
                                       void** context);
const void* JexCodecRegistryGetDecoder(JexCodecRegistry* registry, const JexString* name,
                                       void** context);

}  // extern "C"

#endif
