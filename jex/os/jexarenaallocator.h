// Arena allocators: a JexAllocator that cuts blocks out of large chunks and
// gives them all back at once, for records that are made together and die
// together (the tree of a document read and dropped in one call).
//
// A block given back is kept until the arena is destructed, unless it is the
// last one cut (a growing string's old text), which is cut again. Chunks come
// from the source allocator; one request above a quarter of the chunk size
// gets a chunk of its own. One thread at a time.
#ifndef JEX_OS_JEXARENAALLOCATOR_H
#define JEX_OS_JEXARENAALLOCATOR_H

#include "jex/os/jexallocator.h"

struct JexArenaChunk;

// {the record to hand out, the source, the chunks, the free range of the
// newest one, the size of the next ordinary chunk}.
struct JexArenaAllocator {
  JexAllocator allocator;  // context points at the arena
  JexAllocator* source;
  JexArenaChunk* chunks;  // newest first
  char* next;             // free bytes of the newest ordinary chunk
  char* end;
  JexSizeT chunkSize;  // doubles with each ordinary chunk, up to a bound
};

// Starts an empty arena over source (no chunk until the first block);
// chunkSize 0 picks the default. Returns the arena's allocator record, or
// null for a null arena or source.
JexAllocator* JexArenaAllocatorConstruct(JexArenaAllocator* arena, JexAllocator* source,
                                         JexSizeT chunkSize);
// Gives every chunk back to the source; the blocks die with them.
void JexArenaAllocatorDestruct(JexArenaAllocator* arena);

#endif
