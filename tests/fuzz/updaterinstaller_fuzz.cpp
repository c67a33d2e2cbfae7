// Feeds arbitrary text to what the updater reads from the portal's answer
// before it downloads: the installer address turned into a file path in the
// download folder, the software tag compared with the running version, and
// the server address turned into a destination. No input may crash, hang,
// read out of bounds, or give a path that leaves the folder.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/endpoint/zelkaapplication.h"

namespace updaterinstaller_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  std::string first, second;
  size_t k = 0;
  for (; k < size && data[k] != 0; ++k) first.push_back((char)data[k]);
  for (++k; k < size; ++k) second.push_back(data[k] == 0 ? ' ' : (char)data[k]);
  JexString path;
  JexStringConstructDefault(&path, a);
  if (ZelkaApplicationInstallerPath("/downloads", first.c_str(), &path)) {
    // One component below the folder: no further separator, no parent.
    const char* text = JexStringGetCStr(&path);
    if (strncmp(text, "/downloads/", 11) != 0 || strchr(text + 11, '/') != nullptr ||
        strcmp(text + 11, "..") == 0)
      __builtin_trap();
  }
  JexStringDestruct(&path);
  (void)ZelkaApplicationSameVersion(first.c_str(), second.c_str());
  JexString server, destination;
  JexStringConstructCStr(&server, first.c_str(), a);
  JexStringConstructDefault(&destination, a);
  (void)ZelkaApplicationConstructFinalDestinationFromServer(&server, &destination);
  JexStringDestruct(&destination);
  JexStringDestruct(&server);
  return 0;
}

}  // namespace updaterinstaller_fuzz
