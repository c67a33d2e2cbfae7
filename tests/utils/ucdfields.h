// The fields of a line of the Unicode data files (UnicodeData.txt,
// BidiTest.txt, ...): its fields between separators and the words of a
// field. Scanned by hand, without a stream per line: over the hundreds of
// thousands of lines the tests read, streams cost more than the checks.
#ifndef TESTS_UTILS_UCDFIELDS_H
#define TESTS_UTILS_UCDFIELDS_H

#include <string>
#include <vector>

namespace ucdfields {
// Where the unicode-data package puts the data files.
const char kUcd[] = "/usr/share/unicode/";

// Each test source keeps its own copy, built with its own options: the
// bidirectional tests are compiled optimised, and one shared inline copy
// could be the unoptimised one of another source.
namespace {

// The fields between separators, as std::getline reads them (no empty
// field after a last separator).
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> fields;
  for (size_t start = 0; start < line.size();) {
    size_t end = line.find(sep, start);
    if (end == std::string::npos) end = line.size();
    fields.emplace_back(line, start, end - start);
    start = end + 1;
  }
  return fields;
}

// The words between white space, as a stream's >> reads them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  const char* blanks = " \t\n\v\f\r";
  for (size_t start = text.find_first_not_of(blanks); start != std::string::npos;) {
    size_t end = text.find_first_of(blanks, start);
    if (end == std::string::npos) end = text.size();
    out.emplace_back(text, start, end - start);
    start = text.find_first_not_of(blanks, end);
  }
  return out;
}

}  // namespace
}  // namespace ucdfields

#endif
