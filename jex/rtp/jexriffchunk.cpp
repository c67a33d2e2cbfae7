/*
 * Reads a RIFF file into a tree of chunks, recording each chunk's id, size and data position but
 * not its data. ReadChunk calls itself for the contents of RIFF and LIST chunks and skips over the
 * data of others. The tree is kept only if the whole read succeeds. JexRiffChunkDestruct and
 * FreeChild call each other to release it from the leaves up.
 */
#include "jex/rtp/jexriffchunk.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

JexLogCategory Category() {
  // Looked up again each time: the log module may have been restarted since.
  // Kept in no shared variable, which threads logging at once would race on.
  JexLogCategory c = JexLogFindCategory("JexRiffChunk");
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups("JexRiffChunk", "The RIFF chunk reader.", "Media,RTP");
  return c;
}

void FreeChild(JexRiffChunk* child, JexAllocator* allocator) {
  JexRiffChunkDestruct(child);
  JexAllocatorDeallocate(allocator, child, sizeof(JexRiffChunk));
}

bool ReadChunk(JexRiffChunk* chunk, JexFile* file, JexAllocator* allocator, int depth) {
  uint8_t header[8];
  // Comes before the first read that can fail, because callers destruct the chunk after a failure
  // too.
  VecInit(&chunk->children, allocator);
  if (JexFileRead(file, header, 8) != 8) return false;
  memcpy(chunk->id, header, 4);
  chunk->id[4] = '\0';
  chunk->formType[0] = '\0';
  // The size is little-endian: bytes 24 08 00 00 in hex give 0x824, or 2084.
  chunk->size = (uint64_t)header[4] | (uint64_t)header[5] << 8 | (uint64_t)header[6] << 16 |
                (uint64_t)header[7] << 24;
  chunk->dataPosition = JexFileGetPosition(file);
  if (chunk->dataPosition < 0) return false;
  if (memcmp(header, "LIST", 4) != 0 && memcmp(header, "RIFF", 4) != 0) {
    // Chunks start at even positions, so an odd end is rounded up: data at 20 with size 5 leads to
    // 26, with size 4 to 24.
    JexFileSetPosition(file, (chunk->dataPosition + (int64_t)chunk->size + 1) & ~(int64_t)1);
    return true;
  }
  if (JexFileRead(file, chunk->formType, 4) != 4) return false;
  chunk->formType[4] = '\0';
  // Bounds the recursion, since the nesting comes from the file.
  if (depth > JEX_RIFF_CHUNK_MAX_DEPTH) {
    JEX_LOG_WARNING(Category(), "RIFF chunks nested deeper than %d levels at position %lld",
                    JEX_RIFF_CHUNK_MAX_DEPTH, (long long)chunk->dataPosition);
    return false;
  }
  // The size includes the form type just read, so the end is measured from before it.
  int64_t end = chunk->dataPosition + (int64_t)chunk->size;
  for (;;) {
    int64_t position = JexFileGetPosition(file);
    if (position < 0) break;
    // Padding can carry the last child past the end, so equality would not be enough.
    if (position >= end) return true;
    JexRiffChunk* child = (JexRiffChunk*)JexAllocatorAllocate(allocator, sizeof(JexRiffChunk));
    if (child == nullptr) break;
    if (!ReadChunk(child, file, allocator, depth + 1)) {
      FreeChild(child, allocator);
      break;
    }
    // A child that cannot be kept fails the read: a tree with a chunk
    // silently missing would be taken for the file's content.
    if (!VecPush(&chunk->children, child)) {
      FreeChild(child, allocator);
      break;
    }
  }
  JexRiffChunkDestruct(chunk);
  return false;
}

}  // namespace

JexRiffChunk* JexRiffChunkRead(JexRiffChunk* chunk, JexFile* file, JexAllocator* allocator) {
  if (!ReadChunk(chunk, file, allocator, 0)) {
    JexRiffChunkDestruct(chunk);
    return nullptr;
  }
  return chunk;
}

void JexRiffChunkDestruct(JexRiffChunk* chunk) {
  // Fetched first, because the callback needs it while the vector is being destructed. The chunk's
  // own memory stays with the caller.
  JexAllocator* allocator = chunk->children.allocator;
  VecDestruct(&chunk->children, [allocator](JexRiffChunk** c) { FreeChild(*c, allocator); });
}

// Searches direct children only and returns the first match, which the tree still owns. The id
// must match in all four characters, including trailing spaces as in "fmt ".
JexRiffChunk* JexRiffChunkFindChild(const JexRiffChunk* chunk, const char* id) {
  for (JexRiffChunk* const* c = chunk->children.begin; c != chunk->children.end; ++c)
    if (strcmp((*c)->id, id) == 0) return *c;
  return nullptr;
}

JexRiffChunk* JexRiffChunkFindList(const JexRiffChunk* chunk, const char* formType) {
  for (JexRiffChunk* const* c = chunk->children.begin; c != chunk->children.end; ++c)
    if (strcmp((*c)->id, "LIST") == 0 && strcmp((*c)->formType, formType) == 0) return *c;
  return nullptr;
}
