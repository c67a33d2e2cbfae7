// Checks a written document with xmllint: well-formed always, and valid
// against the schema file when one is given. A refusal is a test failure
// that carries xmllint's own words.
#ifndef TESTS_COMMON_XMLLINT_H
#define TESTS_COMMON_XMLLINT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/tempfolder.h"

namespace jextest {

inline bool Xmllint(JexTestTempFolder& temp, const std::string& xml,
                    const char* schema = nullptr) {
  std::string path = temp / "document.xml";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  std::string command = "xmllint --noout ";
  if (schema != nullptr) command += std::string("--schema ") + schema + " ";
  command += path + " 2>" + (temp / "xmllint.err");
  bool ok = system(command.c_str()) == 0;
  if (!ok) ADD_FAILURE() << temp.ReadFile(temp / "xmllint.err") << xml;
  return ok;
}

}  // namespace jextest

#endif
