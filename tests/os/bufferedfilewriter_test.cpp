/*
 * Runs two file writers against real files in a temporary folder: one passes bytes through a ring,
 * the other passes whole messages through slots. Stopped writers put data straight into the file,
 * while started ones hand it to a thread, so the cases read the file back only after a flush, a
 * stop or a destruct. What a write accepted must then be there in order, and what it refused must
 * be absent. A fixture shared by the cases supplies the folder, the thread setup and an allocator
 * whose complaints are checked once the writers are gone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexbufferedfilewriter.h"
#include "jex/os/jexthread.h"

namespace {

// Thread support is set up before a test body can start a writer. C++ destroys the members after
// the destructor body, so the folder and the allocator outlive the thread teardown.
class WriterTest : public ::testing::Test {
 protected:
  WriterTest() { JexThreadInitialize(); }
  ~WriterTest() override { JexThreadUninitialize(); }
  JexTestTempFolder temp_{"jexwritertest"};
  JexTestFailingAllocator allocator_;
};

TEST_F(WriterTest, StoppedWriterWritesStraightToTheFile) {
  std::string name = temp_ / "direct.bin";
  JexLogFileWriter writer;
  ASSERT_NE(JexLogFileWriterConstruct(&writer, name.c_str(), 16, allocator_), nullptr);
  // A ring of 16 bytes is expected to work in chunks of a quarter of its size, 16 / 4 = 4.
  EXPECT_EQ(writer.chunkSize, 4u);
  // Larger than the ring: fine while not running.
  EXPECT_TRUE(JexLogFileWriterWrite(&writer, "0123456789abcdefghij", 20));
  // The writer still has the file open, so its output must be flushed before the file is read back
  // by name.
  JexFileFlush(&writer.file);
  EXPECT_EQ(temp_.ReadFile(name), "0123456789abcdefghij");
  // Stop returns true only if it ended a running writer. None was started here, and the writer
  // stays usable for the rewind and write that follow.
  EXPECT_FALSE(JexLogFileWriterStop(&writer));
  EXPECT_TRUE(JexLogFileWriterRewind(&writer));
  EXPECT_TRUE(JexLogFileWriterWrite(&writer, "AB", 2));
  JexLogFileWriterDestruct(&writer);
  // Rewind moves the position but does not truncate: "AB" replaces "01" and the other 18 bytes
  // stay.
  EXPECT_EQ(temp_.ReadFile(name), "AB23456789abcdefghij");
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(WriterTest, StopWritesEverythingHandedOver) {
  std::string name = temp_ / "ring.bin";
  JexLogFileWriter writer;
  ASSERT_NE(JexLogFileWriterConstruct(&writer, name.c_str(), 64, allocator_), nullptr);
  ASSERT_TRUE(JexLogFileWriterStart(&writer));
  EXPECT_FALSE(JexLogFileWriterStart(&writer));
  // The thread is named after the file path cut to 31 characters, so the expected text is cut the
  // same way.
  EXPECT_STREQ(writer.thread.name, std::string(name).substr(0, 31).c_str());
  EXPECT_FALSE(JexLogFileWriterRewind(&writer));
  // A record as long as the whole ring is refused even when nothing is waiting. A retry loop like
  // the one below ends only for smaller records; its longest, "record 19999;", has 13 bytes.
  EXPECT_FALSE(JexLogFileWriterWrite(&writer, std::string(64, 'x').data(), 64));
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    char record[32];
    int n = snprintf(record, sizeof record, "record %d;", i);
    // The ring refuses data it has no room for; a refused record is not in
    // the file, everything accepted is, in order.
    while (!JexLogFileWriterWrite(&writer, record, (JexSizeT)n)) std::this_thread::yield();
    expected.append(record, (size_t)n);
  }
  // The file may be compared only after Stop returns, because until then accepted bytes may still
  // sit in the ring.
  EXPECT_TRUE(JexLogFileWriterStop(&writer));
  std::string written = temp_.ReadFile(name);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_FALSE(JexLogFileWriterStop(&writer));

  // Started again after a stop, with the file rewound.
  EXPECT_TRUE(JexLogFileWriterRewind(&writer));
  ASSERT_TRUE(JexLogFileWriterStart(&writer));
  EXPECT_TRUE(JexLogFileWriterWrite(&writer, "again", 5));
  JexLogFileWriterDestruct(&writer);
  // Destruct without a Stop still delivers "again". Its 5 bytes cover "recor" of "record 0;",
  // which leaves "d 0;" followed by the "rec" of the next record: 5 + 4 + 3 = 12 characters.
  EXPECT_EQ(temp_.ReadFile(name).substr(0, 12), "againd 0;rec");
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(WriterTest, ConstructAndStartFailures) {
  JexLogFileWriter writer;
  std::string missing = temp_ / "no/such/folder.bin";
  EXPECT_EQ(JexLogFileWriterConstruct(&writer, missing.c_str(), 64, allocator_), nullptr);
  std::string name = temp_ / "fail.bin";
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexLogFileWriter w;
    // A failed construct leaves nothing to destruct. Once it succeeds, the writer is destructed
    // even if Start then fails, and the result tells whether both steps worked.
    if (JexLogFileWriterConstruct(&w, name.c_str(), 64, a) == nullptr) return false;
    bool started = JexLogFileWriterStart(&w);
    JexLogFileWriterDestruct(&w);
    return started;
  });
  // A buffer of 0 bytes cannot make a ring.
  ASSERT_NE(JexLogFileWriterConstruct(&writer, name.c_str(), 0, allocator_), nullptr);
  EXPECT_FALSE(JexLogFileWriterStart(&writer));
  // The refused start leaves the writer in its stopped state, where writes go directly to the
  // file.
  EXPECT_TRUE(JexLogFileWriterWrite(&writer, "x", 1));
  JexLogFileWriterDestruct(&writer);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(WriterTest, SlotWriterWritesWholeMessages) {
  std::string name = temp_ / "slots.bin";
  JexLogFileSlotWriter writer;
  ASSERT_NE(JexLogFileSlotWriterConstruct(&writer, name.c_str(), 4, 16, allocator_), nullptr);
  EXPECT_TRUE(JexLogFileSlotWriterWrite(&writer, "direct;", 7));
  ASSERT_TRUE(JexLogFileSlotWriterStart(&writer));
  // Starting twice is accepted here, unlike with the ring writer, whose second Start returns
  // false.
  EXPECT_TRUE(JexLogFileSlotWriterStart(&writer));
  EXPECT_FALSE(JexLogFileSlotWriterRewind(&writer));
  // The message is one byte over the 16 given at construction; it is refused whole, not cut or
  // split.
  EXPECT_FALSE(JexLogFileSlotWriterWrite(&writer, "seventeen bytes!!", 17));
  std::string expected = "direct;";
  int dropped = 0;
  for (int i = 0; i < 5000; ++i) {
    char record[16];
    int n = snprintf(record, sizeof record, "m%d;", i);
    if (JexLogFileSlotWriterWrite(&writer, record, (JexSizeT)n))
      expected.append(record, (size_t)n);
    else
      ++dropped;  // every slot still taken: the message is dropped
  }
  JexLogFileSlotWriterStop(&writer);
  std::string written = temp_.ReadFile(name);
  EXPECT_EQ(written.size(), expected.size()) << dropped << " dropped";
  EXPECT_TRUE(written == expected);
  // Started again after a stop.
  ASSERT_TRUE(JexLogFileSlotWriterStart(&writer));
  EXPECT_TRUE(JexLogFileSlotWriterWrite(&writer, "late;", 5));
  JexLogFileSlotWriterDestruct(&writer);
  EXPECT_EQ(temp_.ReadFile(name), expected + "late;");
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(WriterTest, SlotWriterConstructUndoesFailures) {
  std::string name = temp_ / "slotfail.bin";
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexLogFileSlotWriter w;
    if (JexLogFileSlotWriterConstruct(&w, name.c_str(), 8, 32, a) == nullptr) return false;
    JexLogFileSlotWriterDestruct(&w);
    return true;
  });
  JexLogFileSlotWriter writer;
  std::string missing = temp_ / "no/such/folder.bin";
  EXPECT_EQ(JexLogFileSlotWriterConstruct(&writer, missing.c_str(), 8, 32, allocator_), nullptr);
  // Zero slots already fail the construct, whereas the ring writer accepts a size of 0 and refuses
  // only the start.
  EXPECT_EQ(JexLogFileSlotWriterConstruct(&writer, name.c_str(), 0, 32, allocator_), nullptr);
  EXPECT_EQ(allocator_.Problems(), "");
}

}  // namespace
