// Names an application may map an audio endpoint to for direct ALSA access:
// whatever the check takes must be short and free of the characters that
// ALSA's argument syntax, a path or a command would use, and the mapping
// must take exactly what the check takes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/devicemanager/jexdevicepulse.h"

namespace alsapcmname_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name((const char*)data, size);
  name = name.c_str();  // up to the first NUL, as a C caller would pass it
  bool valid = JexDevicePulseAlsaPcmNameIsValid(name.c_str());
  if (valid) {
    if (name.empty() || name.size() > 63) abort();
    for (char ch : name)
      if (strchr("/|'\"$;` \t\n\\{}()<>&*?!#~%", ch) != nullptr || (unsigned char)ch < 0x20 ||
          (unsigned char)ch >= 0x7f)
        abort();
    size_t colon = name.find(':');
    if (colon != std::string::npos && name.compare(0, 3, "hw:") != 0 &&
        name.compare(0, 7, "plughw:") != 0)
      abort();
  }
  if (JexDevicePulseSetAlsaPcm("fuzzed", name.c_str()) != valid) abort();
  JexDevicePulseSetAlsaPcm("fuzzed", nullptr);
  return 0;
}

}  // namespace alsapcmname_fuzz
