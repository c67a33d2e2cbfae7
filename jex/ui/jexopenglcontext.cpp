// The pure parts of the OpenGL context: versions, extensions, format ranking.
#include "jex/ui/jexopenglcontext.h"

#include <cstring>

// A digit must come first; after that parsing stops quietly, so "3.1 Mesa" gives 3, 1, 0.
bool JexOpenGlParseVersion(const char* text, uint32_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (text == nullptr) return false;
  static const char kEs[] = "OpenGL ES ";
  if (strncmp(text, kEs, sizeof kEs - 1) == 0) text += sizeof kEs - 1;
  if (*text < '0' || *text > '9') return false;
  for (int part = 0; part < 3; ++part) {
    if (*text < '0' || *text > '9') break;
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
      // The test caps a part at 999999, so it cannot overflow; further digits are consumed but
      // dropped.
      if (value < 100000) value = value * 10 + static_cast<uint32_t>(*text - '0');
      ++text;
    }
    out[part] = value;
    if (*text == '\0') break;
    ++text;  // one separator
  }
  return true;
}

bool JexOpenGlHasExtension(const char* list, const char* name) {
  if (list == nullptr || name == nullptr || *name == '\0') return false;
  size_t length = strlen(name);
  // A hit inside a longer word does not end the search: "GL_EXT_texture" must get past
  // "GL_EXT_texture3D".
  for (const char* at = strstr(list, name); at; at = strstr(at + 1, name)) {
    bool startsWord = at == list || at[-1] == ' ';
    bool endsWord = at[length] == ' ' || at[length] == '\0';
    if (startsWord && endsWord) return true;
  }
  return false;
}

int32_t JexOpenGlSampleRank(int32_t samples) {
  // Best to worst, the table orders 4, 3, 2, 5, 6, 7, 8, 1, 0 samples. Above 8 the rank turns
  // negative: 16 gives -8.
  static const int32_t kRanks[9] = {0, 1, 6, 7, 8, 5, 4, 3, 2};
  if (samples < 0) return samples;
  return samples <= 8 ? kRanks[samples] : 8 - samples;
}

int32_t JexOpenGlChoosePixelFormat(const int32_t (*formats)[3], uint32_t count,
                                   bool multisample) {
  if (count == 0) return -1;
  auto key = [&](uint32_t i, int k) {
    return k == 0 ? (multisample ? JexOpenGlSampleRank(formats[i][0]) : 0) : formats[i][k];
  };
  uint32_t best = 0;
  for (uint32_t i = 1; i < count; ++i) {
    // The first differing key decides: {4, 16, 0} beats {8, 24, 8} with multisampling, rank 8
    // against 2, but loses on depth without it.
    for (int k = 0; k < 3; ++k) {
      if (key(i, k) == key(best, k)) continue;
      if (key(i, k) > key(best, k)) best = i;
      break;
    }
  }
  return static_cast<int32_t>(best);
}
