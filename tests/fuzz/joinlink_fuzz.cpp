// Reads arbitrary text as a meeting's subject, location and body for the
// join link of a room of this service, the way every calendar entry is
// read (the first byte cuts the input into the three texts and picks the
// foreign domains). A link found lies inside the text it came from, is one
// of our room links, and the same text read alone gives the same link.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/calendar/zelkameetinginfo.h"
#include "jex/os/jexmemory.h"

namespace joinlink_fuzz {

namespace {

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

const char* const kForeign[] = {"foreign.example", "join/"};

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  const uint8_t mode = data[0];
  ZelkaMeetingSetForeignLinkDomains(kForeign, (mode >> 6) % 3);
  std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t first = all.size() * (mode & 7) / 8;
  const size_t second = first + (all.size() - first) * ((mode >> 3) & 7) / 8;
  const std::string texts[3] = {all.substr(0, first), all.substr(first, second - first),
                                all.substr(second)};

  // The lower-case reader: the place it gives lies inside the text.
  const std::string lower = Lower(all);
  JexSizeT offset = 0, length = 0;
  if (ZelkaMeetingExtractJoinLink(lower.data(), lower.size(), &offset, &length)) {
    if (offset > lower.size() || length > lower.size() - offset || length == 0) abort();
    const std::string link = lower.substr(offset, length);
    if (link.find("key=") == std::string::npos && link.find("/join/") == std::string::npos) abort();
  }

  JexString parts[3], link, alone;
  for (int i = 0; i < 3; ++i)
    JexStringConstructCStrLen(&parts[i], texts[i].data(), texts[i].size(), a);
  JexStringConstructDefault(&link, a);
  JexStringConstructDefault(&alone, a);
  if (ZelkaMeetingFindRoomLink(&parts[0], &parts[1], &parts[2], &link)) {
    if (link.length == 0) abort();
    bool seen = false;
    for (int i = 0; i < 3 && !seen; ++i) {
      if (!ZelkaMeetingFindRoomLinkInText(&parts[i], &alone)) continue;
      seen = true;
      if (Text(&alone) != Text(&link) || texts[i].find(Text(&link)) == std::string::npos) abort();
    }
    if (!seen) abort();
  } else if (link.length != 0) {
    abort();
  }
  JexStringDestruct(&alone);
  JexStringDestruct(&link);
  for (int i = 0; i < 3; ++i) JexStringDestruct(&parts[i]);
  ZelkaMeetingSetForeignLinkDomains(nullptr, 0);
  return 0;
}

}  // namespace joinlink_fuzz
