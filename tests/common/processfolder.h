// The folder the test program makes for each test process before its first
// case (tests/common/testprogram.cpp): it names the folder in TMPDIR and in
// JEX_TEST_PROCESS_FOLDER, and removes it when the process ends. The cases'
// helpers and the benchmarks' own folder take it as the process's folder
// while TMPDIR still names it (a case may have pointed TMPDIR elsewhere).
// No GoogleTest here: the benchmarks include it too.
//
//   if (const char* own = JexTestProgramFolder()) path = own;
#ifndef TESTS_COMMON_PROCESSFOLDER_H
#define TESTS_COMMON_PROCESSFOLDER_H

#include <stdlib.h>
#include <string.h>

// The variable that names the test program's folder.
inline constexpr const char kJexTestProcessFolderVariable[] = "JEX_TEST_PROCESS_FOLDER";

// The test program's folder while TMPDIR names it; null otherwise (a program
// without the test program's start, or TMPDIR changed since).
inline const char* JexTestProgramFolder() {
  const char* base = getenv("TMPDIR");
  const char* own = getenv(kJexTestProcessFolderVariable);
  return own != nullptr && base != nullptr && strcmp(own, base) == 0 ? own : nullptr;
}

#endif  // TESTS_COMMON_PROCESSFOLDER_H
