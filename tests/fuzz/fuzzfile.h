// The file a fuzz target writes each input to, for readers that take a
// path: in the run's temporary folder ($TMPDIR, else /tmp), named after the
// target and the process, and removed when the process ends.
//
//   static JexFuzzInputFile input("riff_fuzz", ".riff");
//   const char* path = input.Write(data, size);  // null when it cannot be written
#ifndef TESTS_FUZZ_FUZZFILE_H
#define TESTS_FUZZ_FUZZFILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class JexFuzzInputFile {
 public:
  JexFuzzInputFile(const char* name, const char* extension) {
    const char* folder = getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
    path_ = std::string(folder) + "/" + name + "-" + std::to_string(getpid()) + extension;
  }
  ~JexFuzzInputFile() {
    if (written_) unlink(path_.c_str());
  }
  JexFuzzInputFile(const JexFuzzInputFile&) = delete;
  JexFuzzInputFile& operator=(const JexFuzzInputFile&) = delete;

  // Replaces the file's content with the input; its path, or null when it
  // cannot be written.
  const char* Write(const uint8_t* data, size_t size) {
    FILE* out = fopen(path_.c_str(), "wb");
    if (out == nullptr) return nullptr;
    written_ = true;
    const bool whole = size == 0 || fwrite(data, 1, size, out) == size;
    return fclose(out) == 0 && whole ? path_.c_str() : nullptr;
  }

 private:
  std::string path_;
  bool written_ = false;
};

#endif
