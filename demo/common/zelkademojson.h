// A JSON string literal for the texts the demo's programs write in their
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

#endif
