// Arena allocators: a JexAllocator that cuts blocks out of large chunks and
// gives them all back at once, for records that are made together and die
// together (the tree of a document read and dropped in one call).
//
// A block given back is kept until the arena is destructed, unless it is the
// last one cut (a growing string's old text), which is cut again, or it has
// the arena's recycled size (the nodes of a map), which goes on a list and is
// cut again first. Chunks come from the source allocator; one request above a
// quarter of the chunk size gets a chunk of its own. One thread at a time.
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
  JexSizeT chunkSize;     // doubles with each ordinary chunk, up to largestChunk
  JexSizeT largestChunk;
  void* recycled;         // blocks of recycledSize given back, linked through their first word
  JexSizeT recycledSize;  // 0: none kept
};

// Starts an empty arena over source (no chunk until the first block);
// chunkSize 0 picks the default, largestChunk 0 lets chunks double up to a
// MiB (chunkSize itself keeps them all one size). Returns the arena's
// allocator record, or null for a null arena or source.
JexAllocator* JexArenaAllocatorConstruct(JexArenaAllocator* arena, JexAllocator* source,
                                         JexSizeT chunkSize, JexSizeT largestChunk);
// Blocks of exactly size bytes (at least a pointer's) given back from now on
// are cut again before new bytes; 0 keeps none.
void JexArenaAllocatorSetRecycledSize(JexArenaAllocator* arena, JexSizeT size);
// Gives every chunk back to the source, leaving an empty arena that serves
// on; every block must have been given back (or be forgotten).
void JexArenaAllocatorReset(JexArenaAllocator* arena);
// Gives every chunk back to the source; the blocks die with them.
void JexArenaAllocatorDestruct(JexArenaAllocator* arena);

#endif
