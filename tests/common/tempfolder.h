// Test helpers for files: every test process has a folder of its own, the
// one the test program made before its first case and named in TMPDIR
// (tests/common/testprogram.cpp), else $TMPDIR (or /tmp) / <program>-<pid>
// made on first use; removed with its content when the process exits, so
// test processes running side by side never share a path. Temporary files
// and folders of tests live below it.
//
//   std::string path = JexTestTempPath("lint.xml");  // a path in the process's folder
//   JexTestTempFolder temp("jexfiletest");        // a fresh folder in it (name's start)
//   std::string name = temp / "a.log";            // a path inside that
//   EXPECT_EQ(temp.ReadFile(name), "...");        // the bytes of a file
//   EXPECT_EQ(temp.Names(), (std::set<std::string>{"a.log"}));
//   std::vector<uint8_t> yuv = JexTestReadBytes(raw);  // a file's bytes (any byte container)
#ifndef TESTS_COMMON_TEMPFOLDER_H
#define TESTS_COMMON_TEMPFOLDER_H

#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processfolder.h"

// The process's own folder (see above).
inline const std::string& JexTestProcessFolder() {
  struct Folder {
    std::string path;
    bool made = false;
    Folder() {
      // The folder the test program made for the process, which also
      // removes it.
      if (const char* own = JexTestProgramFolder()) {
        path = own;
        return;
      }
      const char* base = getenv("TMPDIR");
      path = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/" +
             program_invocation_short_name + "-" + std::to_string(getpid());
      // A folder left by an earlier process of the same id goes first.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
      made = mkdir(path.c_str(), 0700) == 0;
      EXPECT_TRUE(made) << "cannot make the folder " << path << ": " << strerror(errno);
    }
    ~Folder() {
      if (!made) return;
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder;
  return folder.path;
}

// A path in the process's folder.
inline std::string JexTestTempPath(const std::string& name) {
  return JexTestProcessFolder() + "/" + name;
}

// The bytes of a file in a container of bytes (std::vector<uint8_t>,
// std::vector<char>, std::string); empty when it cannot be read. It reads
// in blocks: a byte-wise stream iterator over a clip of raw pictures costs
// seconds in the unoptimised test code.
template <typename Bytes = std::vector<uint8_t>>
inline Bytes JexTestReadBytes(const std::string& path) {
  using Byte = typename Bytes::value_type;
  static_assert(sizeof(Byte) == 1, "a container of bytes");
  Bytes bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::vector<Byte> block(1 << 16);
  for (size_t n; (n = fread(block.data(), 1, block.size(), f)) > 0;)
    bytes.insert(bytes.end(), block.data(), block.data() + n);
  fclose(f);
  return bytes;
}

class JexTestTempFolder {
 public:
  explicit JexTestTempFolder(const char* prefix = "jextest") {
    std::string pattern = JexTestTempPath(std::string(prefix) + ".XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    made_ = mkdtemp(buffer.data()) != nullptr;
    EXPECT_TRUE(made_) << "cannot make a folder like " << pattern;
    path_ = buffer.data();  // the bare pattern when that failed: nothing exists there
  }
  ~JexTestTempFolder() {
    if (!made_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  JexTestTempFolder(const JexTestTempFolder&) = delete;
  JexTestTempFolder& operator=(const JexTestTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of an entry in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names of the folder's entries.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path_, error), end; !error && it != end;
         it.increment(error))
      names.insert(it->path().filename().string());
    EXPECT_FALSE(error) << path_ << ": " << error.message();
    return names;
  }

  // The bytes of a file; "" when it cannot be read.
  static std::string ReadFile(const std::string& path) {
    return JexTestReadBytes<std::string>(path);
  }
  // Replaces a file's content with the bytes.
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

 private:
  std::string path_;
  bool made_ = false;
};

#endif
