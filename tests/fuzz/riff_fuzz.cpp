// Reads arbitrary bytes as a RIFF file; whatever reads must hold a tree
// whose chunks lie at positions inside the file's headers, and free cleanly.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz/fuzzfile.h"
#include "jex/os/jexfile.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexriffchunk.h"

namespace riff_fuzz {

namespace {

void Check(const JexRiffChunk* c, int depth) {
  if (depth > JEX_RIFF_CHUNK_MAX_DEPTH + 1) abort();
  if (c->dataPosition < 8) abort();
  for (JexRiffChunk* const* child = c->children.begin; child != c->children.end; ++child) {
    if ((*child)->dataPosition < c->dataPosition + 12) abort();
    Check(*child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexFileInitialize();
  static JexFuzzInputFile input("riff_fuzz", ".riff");
  if (!started) return 0;
  const char* path = input.Write(data, size);
  if (path == nullptr) return 0;
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexFile file;
  if (JexFileConstructCStr(&file, path, JEX_FILEMODE_ReadBinary, allocator) == nullptr) return 0;
  JexRiffChunk top;
  if (JexRiffChunkRead(&top, &file, allocator) != nullptr) {
    Check(&top, 0);
    JexRiffChunkDestruct(&top);
  }
  JexFileDestruct(&file);
  return 0;
}

}  // namespace riff_fuzz
