// RIFF chunk reader: the chunk tree of a RIFF file (the container of WAV
// audio), headers only.
//
// JexRiffChunkRead reads the chunk at the file's position with all its
// sub-chunks into a tree of records: identifier, form type, size and the
// file position of each chunk's data. The data stay in the file; the caller
// seeks to a chunk's data position and reads what it needs. Child records
// come from the allocator given to the read and belong to their parent; the
// top record is the caller's and JexRiffChunkDestruct frees what hangs below.
//
// Bounds: headers are read whole or the read fails; "RIFF" and "LIST" chunks
// nest at most JEX_RIFF_CHUNK_MAX_DEPTH levels below the top chunk (deeper
// files are refused), so a crafted file cannot exhaust the stack; every
// child read moves the file position forward by at least its 8-byte header,
// so a list's loop ends.
#ifndef JEX_RTP_JEXRIFFCHUNK_H
#define JEX_RTP_JEXRIFFCHUNK_H

#include "jex/os/jexfile.h"
#include "jex/utils/jexvector.h"

// Deepest nesting of list chunks below the top chunk that a read accepts.
#define JEX_RIFF_CHUNK_MAX_DEPTH 32

struct JexRiffChunk {
  char id[5];                         // the identifier, NUL-terminated
  char formType[5];                   // "RIFF" and "LIST": the form type; else empty
  uint64_t size;                      // the size field
  int64_t dataPosition;               // file position just behind the 8-byte header
  JexVector<JexRiffChunk*> children;  // sub-chunks in file order, with their allocator
};

extern "C" {

// Reads the chunk at the file's position and its sub-chunks; null (all built
// freed, logged) on a short header, a nesting too deep or an allocation
// failure, with the file position wherever the failure happened.
JexRiffChunk* JexRiffChunkRead(JexRiffChunk* chunk, JexFile* file, JexAllocator* allocator);
// Frees all descendants and the child list; the record itself stays.
void JexRiffChunkDestruct(JexRiffChunk* chunk);
// The first direct child with this identifier (byte-exact), or null.
JexRiffChunk* JexRiffChunkFindChild(const JexRiffChunk* chunk, const char* id);
// The first direct "LIST" child with this form type, or null.
JexRiffChunk* JexRiffChunkFindList(const JexRiffChunk* chunk, const char* formType);

}  // extern "C"

#endif
