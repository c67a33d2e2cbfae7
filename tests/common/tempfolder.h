// Test helper: a fresh folder under $TMPDIR (or /tmp), removed with its
// content when the helper goes.
//
//   JexTestTempFolder temp("jexfiletest");        // the folder name's start
//   std::string name = temp / "a.log";            // a path inside it
//   EXPECT_EQ(temp.ReadFile(name), "...");        // the bytes of a file
//   EXPECT_EQ(temp.Names(), (std::set<std::string>{"a.log"}));
#ifndef TESTS_COMMON_TEMPFOLDER_H
#define TESTS_COMMON_TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

class JexTestTempFolder {
 public:
  explicit JexTestTempFolder(const char* prefix = "jextest") {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/" +
                          prefix + ".XXXXXX";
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
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
