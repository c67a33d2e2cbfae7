// The replay program of the test build: every libFuzzer target of this
// folder, compiled with the test build's compiler and sanitizers, each
// entry renamed (JexFuzz_<target>_TestOneInput, _Initialize) and listed in
// the generated table. `fuzz_replay <target> <folder or file>...` runs the
// target once over every input, each in a buffer of exactly its size, so
// that a target that no longer compiles, or a seed or regression input that
// now fails, fails the test. A folder without inputs fails too: every
// target keeps a seed corpus.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct JexFuzzTarget {
  const char* name;
  int (*testOneInput)(const uint8_t* data, size_t size);
  int (*initialize)(int* argc, char*** argv);
};

// Generated: the table of targets, ended by a null name.
extern const JexFuzzTarget kJexFuzzTargets[];

namespace {

std::vector<std::string> Inputs(const char* path) {
  std::vector<std::string> files;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
  } else if (std::filesystem::is_regular_file(path, error)) {
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <target> <folder or file>...\n", argv[0]);
    return 2;
  }
  const JexFuzzTarget* target = kJexFuzzTargets;
  while (target->name != nullptr && strcmp(target->name, argv[1]) != 0) ++target;
  if (target->name == nullptr) {
    fprintf(stderr, "no fuzz target %s\n", argv[1]);
    return 2;
  }
  if (target->initialize != nullptr && target->initialize(&argc, &argv) != 0) {
    fprintf(stderr, "%s: initialisation failed\n", target->name);
    return 1;
  }
  size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    for (const std::string& file : Inputs(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      // A buffer of exactly the input's size, so that a read past it shows.
      uint8_t* data = static_cast<uint8_t*>(malloc(bytes.size() + (bytes.empty() ? 1 : 0)));
      if (data == nullptr) return 1;
      if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
      fprintf(stderr, "%s: %s (%zu bytes)\n", target->name, file.c_str(), bytes.size());
      target->testOneInput(data, bytes.size());
      free(data);
      ++count;
    }
  }
  if (count == 0) {
    fprintf(stderr, "%s: no inputs\n", target->name);
    return 1;
  }
  printf("%s: %zu inputs ran clean\n", target->name, count);
  return 0;
}
