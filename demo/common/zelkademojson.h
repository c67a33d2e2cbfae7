// The demo programs' report helpers. A JSON string literal for the texts the demo's programs write in their
// reports (summary.json, the router's stream reports): quotes and
// backslashes escaped, control characters as \u escapes, other bytes as
// they are (the texts are UTF-8 already).
#ifndef DEMO_COMMON_ZELKADEMOJSON_H
#define DEMO_COMMON_ZELKADEMOJSON_H

#include <stdio.h>

#include <string>

inline std::string ZelkaDemoJsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += (char)ch;
    } else if (ch < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += (char)ch;
    }
  }
  return out + "\"";
}

// Writes `text` to `path` whole or not at all: into "path.part" first,
// renamed over `path` once written and closed, so a reader never sees half
// a report. False when any step fails.
inline bool ZelkaDemoWriteFileWhole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".part";
  FILE* f = fopen(partial.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  return ok && rename(partial.c_str(), path.c_str()) == 0;
}

#endif
