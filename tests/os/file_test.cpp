/*
 * Exercises the JexFile functions against real files in a temporary folder: opening by mode bits,
 * text and binary transfer, positions, deletion, moves and the standard streams. Tests act through
 * the C interface, then compare three things: the returned value, the raw bytes on disk, and the
 * messages caught by the fixture's log capture. The file module has to be started before a file is
 * opened and stopped after the last one is destructed, which the fixture's constructor and
 * destructor arrange. Failures that are hard to provoke come from /dev/full or from a replaced
 * platform table whose rename and unlink return chosen error codes.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexfile.h"
#include "jex/os/jexfile_impl.h"

namespace {

// Starts the file module (its category and standard streams) and records
// what it logs.
class FileTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the module is started before the capture for
  // its category is set up. The capture begins at debug level because a failed removal of a
  // missing file is logged there and not as an error.
  FileTest() : started_(JexFileInitialize()), log_("debug@JexFile") {}
  // The body runs before the members are destroyed, so the capture, the folder and the allocator
  // still exist while the module shuts down.
  ~FileTest() override { JexFileUninitialize(); }

  // The caller owns the returned path and must pass it to JexPathDestruct. EXPECT is used because
  // the ASSERT macros return without a value and so do not compile in a function that returns one.
  JexPath Path(const std::string& text) {
    JexPath path;
    EXPECT_NE(JexPathConstructCStr(&path, text.c_str(), allocator_), nullptr) << text;
    return path;
  }

  bool started_;
  JexTestLogCapture log_;
  JexTestTempFolder temp_{"jexfiletest"};
  JexTestFailingAllocator allocator_;
};

// Writes two bytes through every accepted mode and compares the file on disk afterwards, so
// truncation, appending and line-end translation are checked together.
TEST_F(FileTest, ModesOpenTheRightStreams) {
  struct Row {
    // The rows show the bits: 1 reads, 2 writes, 4 appends and 8 turns line-end translation off.
    // Mode 14 is 2 + 4 + 8, a binary append.
    uint32_t mode;
    bool reads;
    const char* afterWrite;  // the raw file after writing "X\n" at the start
  };
  // Modes 3 and 11 keep what the write does not cover. In text mode "X\n" becomes three bytes and
  // replaces "old", leaving the final "\n"; in binary mode it replaces only "ol", leaving "d\n".
  const Row rows[] = {
      {1, true, "old\n"},        // read only: the write fails
      {2, false, "X\r\n"},       // truncates; text line ends
      {3, true, "X\r\n\n"},      // overwrites in place
      {6, false, "old\nX\r\n"},  // appends
      {7, true, "old\nX\r\n"},  {9, true, "old\n"},      {10, false, "X\n"},
      {11, true, "X\nd\n"},     {14, false, "old\nX\n"}, {15, true, "old\nX\n"},
  };
  ASSERT_TRUE(started_);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    std::string name = temp_ / "mode.txt";
    // Rewritten for each row, because the previous row may have changed the content.
    temp_.WriteFile(name, "old\n");
    JexFile file;
    ASSERT_NE(JexFileConstructCStr(&file, name.c_str(), r.mode, allocator_), nullptr);
    EXPECT_EQ(file.mode, r.mode);
    EXPECT_TRUE(file.ownsStream);
    log_.Clear();
    JexSizeT written = JexFileWrite(&file, "X\n", 2);
    // The result counts the caller's bytes, not those stored: it is 2 in text mode too, where
    // three bytes reach the file.
    EXPECT_EQ(written, (r.mode & 2) != 0 ? 2u : 0u);
    if ((r.mode & 2) == 0) {
      EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Error writing to file " + name + ": "), 1)
          << log_.Dump();
    }
    // In modes that also write, the C library requires a repositioning between writing and reading
    // on one stream. It also brings the position back to the start, so there is something to read.
    if (r.reads) {
      EXPECT_TRUE(JexFileSetPosition(&file, 0));
      char buffer[16] = {0};
      EXPECT_GT(JexFileRead(&file, buffer, sizeof buffer), 0u);
    }
    // Destructing closes the stream and so pushes out buffered bytes; reading the file before this
    // could show the old content.
    JexFileDestruct(&file);
    EXPECT_EQ(temp_.ReadFile(name), r.afterWrite);
  }
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileTest, OtherModesAreRefusedWithAMessage) {
  std::string name = temp_ / "any.txt";
  temp_.WriteFile(name, "x");
  // Modes 0 and 8 neither read nor write, 4, 5, 12 and 13 append without the write bit, and the
  // last two carry bits above 8. Together with the ten accepted modes they cover 0 to 15
  // completely.
  for (uint32_t mode : {0u, 4u, 5u, 8u, 12u, 13u, 16u, 0xffffffffu}) {
    log_.Clear();
    JexFile file;
    // A refused file is not destructed here, and the allocator check at the end still expects no
    // problems: a failed construction leaves nothing for the caller to release.
    EXPECT_EQ(JexFileConstructCStr(&file, name.c_str(), mode, allocator_), nullptr) << mode;
    EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Error opening file " + name + ": Invalid argument"),
              1)
        << log_.Dump();
  }
  log_.Clear();
  JexFile file;
  std::string missing = temp_ / "missing.txt";
  EXPECT_EQ(JexFileConstructCStr(&file, missing.c_str(), 1, allocator_), nullptr);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR,
                       "Error opening file " + missing + ": No such file or directory"),
            1);
  // An invalid path never reaches the file system.
  std::string invalid = temp_ / "bad:name";
  // Mode 2 would create the file if the open got that far, so its absence shows that the name was
  // refused earlier. Linux itself would accept the colon.
  EXPECT_EQ(JexFileConstructCStr(&file, invalid.c_str(), 2, allocator_), nullptr);
  EXPECT_FALSE(std::filesystem::exists(invalid));
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileTest, OpenTwiceAndCloseRules) {
  std::string name = temp_ / "twice.txt";
  JexFile file;
  JexString path;
  JexStringWrapCStrLen(&path, name.c_str(), name.size(), allocator_);
  // This constructor only stores the path. The file stays closed and nothing appears on disk until
  // JexFileOpen.
  ASSERT_NE(JexFileConstructPath(&file, &path), nullptr);
  EXPECT_EQ(file.path.kind, JEX_PATH_KIND_FILE);
  EXPECT_FALSE(JexFileIsOpen(&file));
  EXPECT_FALSE(JexFileClose(&file));
  EXPECT_FALSE(std::filesystem::exists(name));
  ASSERT_TRUE(JexFileOpen(&file, JEX_FILEMODE_Write));
  // The second open must fail without disturbing the first stream, which is still open and is
  // closed normally below.
  EXPECT_FALSE(JexFileOpen(&file, JEX_FILEMODE_Read));
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Error opening file " + name + ": Already opened"), 1);
  EXPECT_TRUE(JexFileIsOpen(&file));
  EXPECT_TRUE(JexFileClose(&file));
  EXPECT_FALSE(JexFileIsOpen(&file));
  // Closing resets the mode but keeps the path, so the object still knows its name and can be
  // opened again.
  EXPECT_EQ(file.mode, 0u);
  EXPECT_STREQ(JexFileGetPath(&file)->text, name.c_str());
  JexFileDestruct(&file);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileTest, TextModeWritesCrLfAndReadsItBack) {
  std::string name = temp_ / "text.txt";
  JexFile file;
  ASSERT_NE(JexFileConstructCStr(&file, name.c_str(), JEX_FILEMODE_Write, allocator_), nullptr);
  // Each LF gains a CR, even where one already precedes it. The 7 bytes given are stored as 10,
  // with "b\r\n" becoming "b\r\r\n".
  EXPECT_EQ(JexFileWrite(&file, "a\nb\r\nc\n", 7), 7u);
  EXPECT_EQ(JexFilePrintf(&file, "%d|%s\n", 42, "x"), 5);
  std::string longLine(3000, 'L');
  // The count is taken before translation: 3000 letters and one LF give 3001, although 3002 bytes
  // are stored.
  EXPECT_EQ(JexFilePrintf(&file, "%s\n", longLine.c_str()), 3001);
  JexFileDestruct(&file);
  EXPECT_EQ(temp_.ReadFile(name), "a\r\nb\r\r\nc\r\n42|x\r\n" + longLine + "\r\n");

  ASSERT_NE(JexFileConstructCStr(&file, name.c_str(), JEX_FILEMODE_Read, allocator_), nullptr);
  JexString all;
  JexStringConstructDefault(&all, allocator_);
  ASSERT_TRUE(JexFileReadAll(&file, &all));
  // Reading removes just one CR before an LF, so "b\r\r\n" comes back as "b\r\n" and the round
  // trip is exact.
  EXPECT_EQ(std::string(all.text, all.length), "a\nb\r\nc\n42|x\n" + longLine + "\n");
  // One byte at a time: a CR at the end of a read still pairs with its LF.
  ASSERT_TRUE(JexFileSetPosition(&file, 0));
  std::string bytes;
  char c;
  while (JexFileRead(&file, &c, 1) == 1) bytes += c;
  EXPECT_EQ(bytes, std::string(all.text, all.length));
  // The loop above ended on a read that returned 0, and that attempt is what makes the end
  // visible.
  EXPECT_TRUE(JexFileIsAtEnd(&file));
  JexStringDestruct(&all);
  JexFileDestruct(&file);

  // Binary mode passes bytes through.
  ASSERT_NE(JexFileConstructCStr(&file, name.c_str(), JEX_FILEMODE_ReadBinary, allocator_),
            nullptr);
  JexStringConstructDefault(&all, allocator_);
  ASSERT_TRUE(JexFileReadAll(&file, &all));
  EXPECT_EQ(std::string(all.text, all.length), temp_.ReadFile(name));
  // From the middle: the rest of the file.
  ASSERT_TRUE(JexFileSetPosition(&file, 3));
  // The string still holds the whole file from the previous call. Expecting only the part from
  // offset 3 shows that ReadAll replaces the content and does not append to it.
  ASSERT_TRUE(JexFileReadAll(&file, &all));
  EXPECT_EQ(std::string(all.text, all.length), temp_.ReadFile(name).substr(3));
  JexStringDestruct(&all);
  JexFileDestruct(&file);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileTest, ReadUntil) {
  std::string name = temp_ / "lines.txt";
  // The zero byte is added as a separate string, because a literal converted through a char
  // pointer would end there and lose the "l".
  temp_.WriteFile(name, std::string("abcdef\ngh") + "\nij\r\nk" + std::string(1, '\0') + "l");
  JexFile file;
  ASSERT_NE(JexFileConstructCStr(&file, name.c_str(), JEX_FILEMODE_Read, allocator_), nullptr);
  char buffer[8];
  // A size of 0 leaves no room even for the terminator, so the result is null and nothing is
  // consumed.
  EXPECT_EQ(JexFileReadUntil(&file, 0, "\n", 0, buffer), nullptr);
  // A size of 1 holds only the terminator. The line stays unread, since the next call still starts
  // at "a".
  ASSERT_NE(JexFileReadUntil(&file, 0, "\n", 1, buffer), nullptr);
  EXPECT_STREQ(buffer, "");
  // Cut to size - 1 bytes; the rest of the line is consumed.
  ASSERT_EQ(JexFileReadUntil(&file, 0, "\n", 4, buffer), buffer);
  EXPECT_STREQ(buffer, "abc");
  // This call starts at "gh", so the "def" cut off by the previous call was dropped with its line
  // end. With the flag the delimiter is stored too, and needs room in the buffer.
  ASSERT_NE(JexFileReadUntil(&file, JEX_FILE_READUNTIL_KEEP_DELIMITER, "\n", 8, buffer), nullptr);
  EXPECT_STREQ(buffer, "gh\n");
  ASSERT_NE(JexFileReadUntil(&file, 0, "\n", 8, buffer), nullptr);
  EXPECT_STREQ(buffer, "ij");  // CR LF is one line end in text mode
  ASSERT_NE(JexFileReadUntil(&file, 0, "\n", 8, buffer), nullptr);
  EXPECT_STREQ(buffer, "k");  // a zero byte ends a piece too
  ASSERT_NE(JexFileReadUntil(&file, 0, "\n", 8, buffer), nullptr);
  EXPECT_STREQ(buffer, "l");  // the last piece needs no delimiter
  // Null marks the end of the file, which keeps it distinct from an empty piece such as the one
  // returned for size 1.
  EXPECT_EQ(JexFileReadUntil(&file, 0, "\n", 8, buffer), nullptr);
  JexFileClose(&file);
  EXPECT_EQ(JexFileReadUntil(&file, 0, "\n", 8, buffer), nullptr);
  JexFileDestruct(&file);
}

TEST_F(FileTest, ClosedFilesLogTheirOwnMessages) {
  std::string name = temp_ / "closed.txt";
  JexFile file;
  JexString path;
  JexStringWrapCStrLen(&path, name.c_str(), name.size(), allocator_);
  ASSERT_NE(JexFileConstructPath(&file, &path), nullptr);
  char buffer[4];
  EXPECT_EQ(JexFileRead(&file, buffer, 4), 0u);
  EXPECT_EQ(JexFileWrite(&file, "abc", 3), 0u);
  EXPECT_EQ(JexFilePrintf(&file, "%s", "abc"), -1);
  // Failure values differ by function: -1 for positions and formatted output, 0 for byte counts
  // and the size. A size of 0 therefore does not tell an empty file from a closed one.
  EXPECT_EQ(JexFileGetPosition(&file), -1);
  EXPECT_FALSE(JexFileSetPosition(&file, 0));
  EXPECT_EQ(JexFileGetSize(&file), 0);
  EXPECT_FALSE(JexFileFlush(&file));
  EXPECT_FALSE(JexFileIsAtEnd(&file));
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Attempt to read from closed file " + name), 1);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Attempt to write to closed file " + name), 2);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Attempt to get position of closed file " + name), 1);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Attempt to set position of closed file " + name), 1);
  // One read, two writes (JexFilePrintf reports as a write) and two position calls make five
  // lines. Asking for the size, flushing and testing for the end fail silently on a closed file.
  EXPECT_EQ(log_.Lines().size(), 5u) << log_.Dump();
  for (const JexTestLogCapture::Line& line : log_.Lines()) EXPECT_EQ(line.category, "JexFile");
  JexFileDestruct(&file);
}

TEST_F(FileTest, PositionsAndSizes) {
  std::string name = temp_ / "pos.bin";
  JexFile file;
  // Reading and writing needs an existing file.
  EXPECT_EQ(JexFileConstructCStr(&file, name.c_str(), JEX_FILEMODE_ReadWriteBinary, allocator_),
            nullptr);
  // The ten bytes give a known size, and the same open that failed on the missing file now
  // succeeds.
  temp_.WriteFile(name, "0123456789");
  ASSERT_NE(JexFileConstructCStr(&file, name.c_str(), JEX_FILEMODE_ReadWriteBinary, allocator_),
            nullptr);
  EXPECT_EQ(JexFileGetSize(&file), 10);
  EXPECT_TRUE(JexFileSetPosition(&file, 4));
  EXPECT_EQ(JexFileGetPosition(&file), 4);
  EXPECT_EQ(JexFileGetSize(&file), 10);
  EXPECT_EQ(JexFileGetPosition(&file), 4);  // the size leaves the position alone
  log_.Clear();
  EXPECT_FALSE(JexFileSetPosition(&file, -1));
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR,
                       "Attempt to set position of file " + name + " to invalid pos -1"),
            1)
      << log_.Dump();
  // A refused position leaves the old one in force, so the caller can carry on from 4.
  EXPECT_EQ(JexFileGetPosition(&file), 4);
  // 64-bit positions: beyond 4 GiB without writing there.
  EXPECT_TRUE(JexFileSetPosition(&file, 5000000000LL));
  // 5000000000 is above 4294967296, so a 32-bit offset anywhere on the way would come back as a
  // different number. Seeking past the end does not enlarge the file; only a write there would.
  EXPECT_EQ(JexFileGetPosition(&file), 5000000000LL);
  EXPECT_TRUE(JexFileFlush(&file));
  JexFileDestruct(&file);
  EXPECT_EQ(allocator_.Problems(), "");
}

// /dev/full takes every open and refuses every write with ENOSPC.
TEST_F(FileTest, WriteFlushAndCloseFailuresAreReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  JexFile file;
  ASSERT_NE(JexFileConstructCStr(&file, "/dev/full", JEX_FILEMODE_WriteBinary, allocator_),
            nullptr);
  // The eight bytes fit in the stream's buffer, so the call succeeds. The device refuses them only
  // when they are flushed.
  EXPECT_EQ(JexFilePrintf(&file, "%s", "buffered"), 8);
  EXPECT_FALSE(JexFileFlush(&file));
  EXPECT_EQ(
      log_.Count(JEX_LOGLEVEL_ERROR, "Error flushing file /dev/full: No space left on device"), 1)
      << log_.Dump();
  // One MiB is too much to stay buffered, so this time the error appears during the write itself
  // and the returned count falls short.
  std::string big(1 << 20, 'x');
  EXPECT_LT(JexFileWrite(&file, big.data(), big.size()), big.size());
  EXPECT_EQ(
      log_.Count(JEX_LOGLEVEL_ERROR, "Error writing to file /dev/full: No space left on device"), 1)
      << log_.Dump();
  JexFileDestruct(&file);

  // A close whose final write fails reports it, and the stream is gone:
  // destructing afterwards must not close it again.
  ASSERT_NE(JexFileConstructCStr(&file, "/dev/full", JEX_FILEMODE_Write, allocator_), nullptr);
  // Seven bytes stay buffered until the close, which is then the first call able to notice that
  // the device is full.
  EXPECT_EQ(JexFileWrite(&file, "pending", 7), 7u);
  log_.Clear();
  EXPECT_FALSE(JexFileClose(&file));
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Error closing file /dev/full: No space left on device"),
            1)
      << log_.Dump();
  EXPECT_FALSE(JexFileIsOpen(&file));
  JexFileDestruct(&file);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileTest, IsRegularFileFollowsLinksAndRefusesTheRest) {
  std::string name = temp_ / "plain.yuv";
  temp_.WriteFile(name, "x");
  std::string link = temp_ / "link.yuv", dangling = temp_ / "dangling.yuv";
  ASSERT_EQ(symlink(name.c_str(), link.c_str()), 0);
  // The target is never created, so following this link leads nowhere.
  ASSERT_EQ(symlink((temp_ / "none").c_str(), dangling.c_str()), 0);
  EXPECT_TRUE(JexFileIsRegularFile(name.c_str()));
  EXPECT_TRUE(JexFileIsRegularFile(link.c_str()));
  EXPECT_FALSE(JexFileIsRegularFile(dangling.c_str()));
  // The refused cases are a folder, a character device, an empty name and a null pointer. The last
  // two are accepted as arguments and simply give false.
  EXPECT_FALSE(JexFileIsRegularFile(temp_.Path().c_str()));
  EXPECT_FALSE(JexFileIsRegularFile("/dev/null"));
  EXPECT_FALSE(JexFileIsRegularFile(""));
  EXPECT_FALSE(JexFileIsRegularFile(nullptr));
}

TEST_F(FileTest, ExistsRemoveAndDelete) {
  std::string name = temp_ / "gone.txt";
  temp_.WriteFile(name, "x");
  JexPath file = Path(name), folder = Path(temp_.Path()), missing = Path(temp_ / "none");
  EXPECT_TRUE(JexFileExists(&file));
  // A folder that is present still counts as not existing here, because the question is about
  // files.
  EXPECT_FALSE(JexFileExists(&folder));
  EXPECT_FALSE(JexFileExists(&missing));
  EXPECT_TRUE(JexFileRemove(&file));
  EXPECT_FALSE(JexFileExists(&file));
  log_.Clear();
  // Removing a file that is already gone returns false but is logged only at debug level; other
  // failures, such as the folder below, are errors.
  EXPECT_FALSE(JexFileRemove(&file));
  EXPECT_EQ(
      log_.Count(JEX_LOGLEVEL_DEBUG, "Error deleting file " + name + ": No such file or directory"),
      1)
      << log_.Dump();
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Error deleting file"), 0);
  log_.Clear();
  EXPECT_FALSE(JexFileRemove(&folder));  // a folder is no file
  // The expected text stops before the reason, so the test does not depend on which error the
  // system gives for a folder.
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Error deleting file " + temp_.Path()), 1);

  int error = 0;
  EXPECT_FALSE(JexFileDelete(&file, &error));
  EXPECT_EQ(error, ENOENT);
  temp_.WriteFile(name, "x");
  log_.Clear();
  EXPECT_TRUE(JexFileDelete(&file, &error));
  // Success overwrites the ENOENT left by the previous call, so the caller need not clear the
  // variable between calls.
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(log_.Lines().empty());
  JexPathDestruct(&file);
  JexPathDestruct(&folder);
  JexPathDestruct(&missing);
  EXPECT_EQ(allocator_.Problems(), "");
}

// These counters outlive a single test, so each use sets them to zero first.
int g_renameCalls;
int g_unlinkCalls;
// Stands in for a rename between two file systems. Platform functions return the error code
// itself, not -1 with errno set, and the files are left alone.
int CrossDeviceRename(const char*, const char*) {
  ++g_renameCalls;
  return EXDEV;
}
int FailingUnlink(const char*) {
  ++g_unlinkCalls;
  return EACCES;
}

// Installs a replacement platform for one scope. The table is passed by pointer, so it must be
// declared before this object and then outlives it; the destructor also runs when an ASSERT leaves
// the test early.
class PlatformOverride {
 public:
  explicit PlatformOverride(const JexFilePlatform* platform) { JexFileSetPlatform_(platform); }
  ~PlatformOverride() { JexFileSetPlatform_(nullptr); }
};

TEST_F(FileTest, MoveRenamesAndReplaces) {
  std::string from = temp_ / "from.txt", to = temp_ / "to.txt";
  temp_.WriteFile(from, "new content");
  temp_.WriteFile(to, "old");
  JexPath source = Path(from);
  JexString destination;
  JexStringWrapCStrLen(&destination, to.c_str(), to.size(), allocator_);
  // Starting from -1 proves that success really stores 0.
  int error = -1;
  EXPECT_TRUE(JexFileMove(&source, &destination, &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(temp_.ReadFile(to), "new content");
  EXPECT_FALSE(JexFileMove(&source, &destination, &error));
  EXPECT_EQ(error, ENOENT);
  std::string bad = temp_ / "a|b";
  JexStringWrapCStrLen(&destination, bad.c_str(), bad.size(), allocator_);
  temp_.WriteFile(from, "x");
  // The destination name is invalid, so the move stops with EINVAL before the source is touched.
  EXPECT_FALSE(JexFileMove(&source, &destination, &error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_TRUE(std::filesystem::exists(from));
  JexPathDestruct(&source);
}

TEST_F(FileTest, MoveAcrossFileSystemsCopiesAndDeletes) {
  std::string from = temp_ / "from.bin", to = temp_ / "to.bin";
  std::string content(200000, '\0');
  // The factor 131 is odd, so the bytes run through all 256 values before repeating (7, 138, 13
  // and so on). CR, LF and zero bytes are among them, and a copy made in text mode would not
  // match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 131 + 7);
  temp_.WriteFile(from, content);
  // Set explicitly so that the mode check on the destination tests a copied permission and not a
  // default one.
  chmod(from.c_str(), 0640);
  temp_.WriteFile(to, "old");
  JexPath source = Path(from);
  JexString destination;
  JexStringWrapCStrLen(&destination, to.c_str(), to.size(), allocator_);
  int error = -1;
  {
    // Copying the system table and replacing only rename keeps the real unlink, which the move
    // needs to delete the source.
    JexFilePlatform crossDevice = *JexFileGetSystemPlatform_();
    crossDevice.rename = CrossDeviceRename;
    PlatformOverride override(&crossDevice);
    g_renameCalls = 0;
    EXPECT_TRUE(JexFileMove(&source, &destination, &error));
    // The rename is tried once; its EXDEV is what switches the move to copying.
    EXPECT_EQ(g_renameCalls, 1);
  }
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(temp_.ReadFile(to), content);
  struct stat status;
  ASSERT_EQ(stat(to.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Only the destination is left: no temporary copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.Path()),
                          std::filesystem::directory_iterator()),
            1);

  // The source cannot be deleted: the failure is reported, the copy stays.
  temp_.WriteFile(from, "second");
  {
    JexFilePlatform platform = {.rename = CrossDeviceRename, .unlink = FailingUnlink};
    PlatformOverride override(&platform);
    g_unlinkCalls = 0;
    // False does not mean that nothing happened: the destination already holds the new content
    // when the deletion fails, and both files remain.
    EXPECT_FALSE(JexFileMove(&source, &destination, &error));
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(g_unlinkCalls, 1);
  }
  EXPECT_EQ(temp_.ReadFile(to), "second");
  EXPECT_EQ(temp_.ReadFile(from), "second");

  // Folders are not carried across file systems.
  std::string folder = temp_ / "folder";
  std::filesystem::create_directory(folder);
  JexPath folderPath = Path(folder);
  std::string target = temp_ / "target";
  JexStringWrapCStrLen(&destination, target.c_str(), target.size(), allocator_);
  {
    JexFilePlatform crossDevice = *JexFileGetSystemPlatform_();
    crossDevice.rename = CrossDeviceRename;
    PlatformOverride override(&crossDevice);
    EXPECT_FALSE(JexFileMove(&folderPath, &destination, &error));
    // For a folder the rename error is handed back unchanged, and no target is created.
    EXPECT_EQ(error, EXDEV);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(target));
  JexPathDestruct(&folderPath);
  JexPathDestruct(&source);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(FileTest, StandardStreams) {
  JexFile* in = JexFileGetStandardIn();
  JexFile* out = JexFileGetStandardOut();
  JexFile* error = JexFileGetStandardError();
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(JexFileGetPath(in)->text, "(standard in)");
  EXPECT_STREQ(JexFileGetPath(out)->text, "(standard out)");
  EXPECT_STREQ(JexFileGetPath(error)->text, "(standard error)");
  EXPECT_EQ(in->mode, 1u);
  EXPECT_EQ(out->mode, 2u);
  EXPECT_EQ(error->stream, stderr);
  // The library did not open this stream, so closing is refused and it stays usable for the rest
  // of the process.
  EXPECT_FALSE(JexFileClose(out));  // not owned
  EXPECT_TRUE(JexFileIsOpen(out));
  EXPECT_TRUE(JexFileFlush(out));
}

TEST(OsErrorText, DescribesCodesPerThread) {
  EXPECT_STREQ(JexOsErrorText(ENOENT), "No such file or directory");
  // A number the system does not know gives a fixed text, never null.
  EXPECT_STREQ(JexOsErrorText(99999), "FormatMessage failure");
  // The pointer is kept, not the text, so the later comparison would show it if the other thread's
  // call had overwritten the same buffer.
  const char* first = JexOsErrorText(EACCES);
  std::string other;
  // The text is copied into a std::string inside the thread, because storage belonging to that
  // thread may end with it.
  std::thread([&] { other = JexOsErrorText(ENOSPC); }).join();
  EXPECT_STREQ(first, "Permission denied");  // untouched by the other thread
  EXPECT_EQ(other, "No space left on device");
}

}  // namespace
