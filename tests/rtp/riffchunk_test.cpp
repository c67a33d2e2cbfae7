/*
 * Builds RIFF files byte by byte, reads them back as a tree of chunks, and checks sizes, positions
 * and lookups. Small helpers produce the nested bytes, the fixture writes them to a temporary
 * file, and the reader fills a top chunk whose children are reached by id or by form type. A
 * successful read must be destructed by the test, while a failed one leaves nothing behind.
 * Damaged, very deep and memory-starved input is covered as well.
 */
#include "jex/rtp/jexriffchunk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"

namespace {

// RIFF sizes are little-endian: U32(4) gives the bytes 04 00 00 00.
std::string U32(uint32_t v) {
  return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}
// An odd chunk gets a pad byte that its size field does not count. "xyz" is stored with size 3 but
// takes 8 + 3 + 1 = 12 bytes.
std::string Chunk(const std::string& id, const std::string& data) {
  std::string s = id + U32((uint32_t)data.size()) + data;
  if (data.size() % 2 != 0) s += '\0';
  return s;
}
// The size covers the four bytes of the form type too, so a list with an empty body has size 4.
std::string List(const std::string& id, const std::string& form, const std::string& body) {
  return id + U32((uint32_t)(4 + body.size())) + form + body;
}

class RiffChunkTest : public ::testing::Test {
 protected:
  RiffChunkTest() : started_(JexFileInitialize()) {}
  ~RiffChunkTest() override {
    // The file is closed before the file module stops, and also before temp_ is destroyed, as
    // members go after this body has run.
    if (open_) JexFileDestruct(&file_);
    if (started_) JexFileUninitialize();
  }
  // Every call returns the same file_ object, so opening another file ends the use of the previous
  // one. The count gives each file a new name.
  JexFile* Open(const std::string& bytes) {
    std::string path = temp_ / ("f" + std::to_string(count_++) + ".wav");
    // The stream is a temporary that ends with this statement, so the bytes are written out before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary) << bytes;
    if (open_) JexFileDestruct(&file_);
    open_ = JexFileConstructCStr(&file_, path.c_str(), JEX_FILEMODE_ReadBinary,
                                 JexMemoryGetAllocator()) != nullptr;
    return open_ ? &file_ : nullptr;
  }
  bool started_;
  JexTestTempFolder temp_{"riff"};
  JexFile file_;
  // Tells whether file_ is constructed; it must not be destructed otherwise.
  bool open_ = false;
  int count_ = 0;
};

std::string Wave() {
  std::string fmt(16, '\x01');
  return List("RIFF", "WAVE", Chunk("fmt ", fmt) + Chunk("data", std::string(6, '\x02')));
}

TEST_F(RiffChunkTest, WaveFile) {
  JexFile* f = Open(Wave());
  ASSERT_NE(f, nullptr);
  JexRiffChunk top;
  ASSERT_EQ(JexRiffChunkRead(&top, f, JexMemoryGetAllocator()), &top);
  EXPECT_STREQ(top.id, "RIFF");
  EXPECT_STREQ(top.formType, "WAVE");
  // The position is just after id and size, so for a list it points at the form type and not at
  // the first child.
  EXPECT_EQ(top.dataPosition, 8);
  ASSERT_EQ(JexVectorGetSize(&top.children), 2u);
  JexRiffChunk* data = JexRiffChunkFindChild(&top, "data");
  ASSERT_EQ(data, top.children.begin[1]);
  // 12 bytes of RIFF header and form type, 24 for the whole "fmt " chunk, then 8 for this chunk's
  // own header: 44.
  EXPECT_EQ(data->dataPosition, 12 + 24 + 8);
  EXPECT_EQ(data->size, 6u);
  EXPECT_STREQ(data->formType, "");
  EXPECT_EQ(JexRiffChunkFindChild(&top, "fmt ")->size, 16u);
  EXPECT_EQ(JexRiffChunkFindChild(&top, "junk"), nullptr);
  JexRiffChunkDestruct(&top);
}

TEST_F(RiffChunkTest, Shapes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    size_t children;
  };
  // The padded case needs the pad byte skipped, or "efgh" would be read one byte early. In lower
  // case, "list" is an ordinary id, so its content is not parsed. The truncated cases stop inside
  // a header or form type, and then the entire read fails.
  const Case cases[] = {
      {"odd leaf is padded", List("RIFF", "WAVE", Chunk("abcd", "xyz") + Chunk("efgh", "")), true,
       2},
      {"lower-case list is a leaf", List("RIFF", "WAVE", List("list", "INFO", Chunk("a   ", "1"))),
       true, 1},
      {"list of size 4 has no children", List("RIFF", "WAVE", List("LIST", "INFO", "")), true, 1},
      {"file ends inside a sub-chunk header", List("RIFF", "WAVE", "fmt \x10"), false, 0},
      {"short header", "RIF", false, 0},
      {"short form type", "RIFF" + U32(4) + "WA", false, 0},
  };
  for (const Case& c : cases) {
    JexFile* f = Open(c.bytes);
    ASSERT_NE(f, nullptr);
    JexRiffChunk top;
    JexRiffChunk* r = JexRiffChunkRead(&top, f, JexMemoryGetAllocator());
    EXPECT_EQ(r != nullptr, c.ok) << c.name;
    if (r == nullptr) continue;
    EXPECT_EQ(JexVectorGetSize(&top.children), c.children) << c.name;
    JexRiffChunkDestruct(&top);
  }
}

TEST_F(RiffChunkTest, FindList) {
  JexFile* f = Open(List(
      "RIFF", "AVI ", Chunk("avih", "12") + List("LIST", "strl", "") + List("LIST", "movi", "")));
  JexRiffChunk top;
  ASSERT_NE(JexRiffChunkRead(&top, f, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexRiffChunkFindList(&top, "movi"), top.children.begin[2]);
  // "avih" is the id of a leaf, not the form type of a list, so this search does not find it.
  EXPECT_EQ(JexRiffChunkFindList(&top, "avih"), nullptr);
  JexRiffChunkDestruct(&top);
}

// Lists nested without end must be refused before the stack runs out.
TEST_F(RiffChunkTest, NestingDepthIsBounded) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexRiffChunk", .onlyCategory = true});
  // Wraps from the inside out, giving the requested number of LIST levels inside one RIFF chunk.
  auto nest = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s = List("LIST", "deep", s);
    return List("RIFF", "WAVE", s);
  };
  JexRiffChunk top;
  ASSERT_NE(JexRiffChunkRead(&top, Open(nest(JEX_RIFF_CHUNK_MAX_DEPTH)), JexMemoryGetAllocator()),
            nullptr);
  JexRiffChunkDestruct(&top);
  // One level above the limit fails the whole read; the tree is not cut off at the limit.
  EXPECT_EQ(
      JexRiffChunkRead(&top, Open(nest(JEX_RIFF_CHUNK_MAX_DEPTH + 1)), JexMemoryGetAllocator()),
      nullptr);
  // Checked before the next read, whose refusal could add to the count.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "RIFF chunks nested deeper than 32 levels"), 1)
      << log.Dump();
  // A header claiming sizes far beyond the file: each level still nests
  // one more read, and the bound holds.
  std::string bomb = "RIFF" + U32(0xffffffffu) + "WAVE";
  // Each level costs just 12 bytes, so 100000 of them make a file of about 1.2 MB.
  for (int i = 0; i < 100000; ++i) bomb += "LIST" + U32(0xffffffffu) + "deep";
  EXPECT_EQ(JexRiffChunkRead(&top, Open(bomb), JexMemoryGetAllocator()), nullptr);
}

TEST_F(RiffChunkTest, AllocationFailuresUnwind) {
  std::string bytes =
      List("RIFF", "WAVE",
           Chunk("fmt ", "0123") +
               List("LIST", "INFO", Chunk("a   ", "1") + Chunk("b   ", "2") + Chunk("c   ", "3")) +
               Chunk("data", "zz"));
  JexFile* f = Open(bytes);
  ASSERT_NE(f, nullptr);
  JexTestForEachAllocationFailure([f](JexAllocator* a) {
    // All runs share one open file, and the previous run may have stopped anywhere in it.
    JexFileSetPosition(f, 0);
    JexRiffChunk top;
    if (JexRiffChunkRead(&top, f, a) == nullptr) return false;
    bool ok = JexVectorGetSize(&top.children) == 3 &&
              JexVectorGetSize(&JexRiffChunkFindList(&top, "INFO")->children) == 3;
    JexRiffChunkDestruct(&top);
    // Checked on its own and not returned, because false from this lambda stands for a failed
    // allocation.
    EXPECT_TRUE(ok);
    return true;
  });
}

}  // namespace
