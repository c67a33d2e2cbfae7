// Reads arbitrary bytes as a raw video file of records through the video
// file capturer's frame reader, and as a ".yuv" file name: nothing may
// crash, overread, leak or allocate past the stated bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzzfile.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexvideofilecapturer.h"

namespace videofile_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexDeviceManagerInitialize();
  static JexFuzzInputFile input("videofile_fuzz", ".raw");
  if (!started) return 0;
  std::string name((const char*)data, size);
  JexVideoFileFrameInfo info;
  JexVideoFileParseName(name.c_str(), &info);
  JexVideoFileParseHeader((const char*)data, size, &info);
  const char* path = input.Write(data, size);
  if (path == nullptr) return 0;
  JexAllocator* allocator = JexAllocatorGetDefault();
  JexVideoFileCapturer capturer;
  memset((void*)&capturer, 0, sizeof capturer);
  if (JexVideoFileCapturerConstruct(&capturer, allocator) == nullptr) return 0;
  const uint32_t mode = JEX_FILEMODE_BIT_READ | JEX_FILEMODE_BIT_BINARY;
  if (JexFileConstructCStr(&capturer.file, path, mode, allocator) != nullptr) {
    if (!JexFileIsOpen(&capturer.file)) JexFileOpen(&capturer.file, mode);
    JexVideoFrame frame;
    if (JexVideoFrameConstructDefault(&frame, allocator) != nullptr) {
      int64_t interval = 0;
      for (int frames = 0; frames < 100; ++frames)
        if (!JexVideoFileCapturerReadFrame(&capturer, &frame, 0, &interval)) break;
      JexVideoFrameDestruct(&frame);
    }
    JexFileDestruct(&capturer.file);
  }
  JexVideoFileCapturerDestruct(&capturer);
  return 0;
}

}  // namespace videofile_fuzz
