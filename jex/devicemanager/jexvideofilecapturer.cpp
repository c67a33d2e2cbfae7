#include "jex/devicemanager/jexvideofilecapturer.h"

#include <string.h>

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

#define VFCLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_VideoFileCapturer, __VA_ARGS__)

constexpr uint32_t kFileStarting = 0, kFileRunning = 1, kFileStopping = 2, kFileStopped = 3;
constexpr int64_t kFileSecond = 1000000000;
// Eleven digits hold every value within the bounds (an interval of 10 s in
// ns) and cannot overflow.
constexpr JexSizeT kMaxDigits = 11;

// Reads a decimal number of 1 to kMaxDigits digits at text[*at]; advances
// *at past it.
bool ReadNumber(const char* text, JexSizeT length, JexSizeT* at, uint64_t* value) {
  JexSizeT start = *at;
  uint64_t v = 0;
  while (*at < length && text[*at] >= '0' && text[*at] <= '9') {
    if (*at - start == kMaxDigits) return false;
    v = v * 10 + (uint64_t)(text[*at] - '0');
    ++*at;
  }
  *value = v;
  return *at > start;
}

int64_t IntervalOfRate(uint64_t rate) {
  return (int64_t)((rate / 2 + (uint64_t)kFileSecond) / rate);
}

bool DimensionsValid(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= JEX_VIDEOFILE_MAX_DIMENSION &&
         height <= JEX_VIDEOFILE_MAX_DIMENSION;
}

bool EndsWith(const char* text, const char* suffix) {
  JexSizeT n = strlen(text), m = strlen(suffix);
  return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

void ReleaseBuffer(void* data, JexSizeT size, void* context) {
  JexAllocatorDeallocate((JexAllocator*)context, data, size);
}

// Reads the header line of the next record into line; false at the end of
// the file or when the line is longer than the bound.
bool ReadHeaderLine(JexVideoFileCapturer* c, char* line, JexSizeT* length) {
  *length = 0;
  for (JexSizeT total = 0; total < JEX_VIDEOFILE_MAX_LINE; ++total) {
    char ch;
    if (JexFileRead(&c->file, &ch, 1) != 1) return false;
    if (ch == '\n') return true;
    if (*length < JEX_VIDEOFILE_USED_LINE) line[(*length)++] = ch;
  }
  VFCLOG(JEX_LOGLEVEL_ERROR, "header line longer than %u bytes.", JEX_VIDEOFILE_MAX_LINE);
  return false;
}

}  // namespace

bool JexVideoFileCapturerReadFrame(JexVideoFileCapturer* c, JexVideoFrame* frame,
                                   int64_t elapsed, int64_t* interval) {
  JexVideoFileFrameInfo info;
  if (c->yuv) {
    if (!c->yuvInfoValid) return false;
    info = c->yuvInfo;
  } else {
    char line[JEX_VIDEOFILE_USED_LINE];
    JexSizeT length = 0;
    if (!ReadHeaderLine(c, line, &length) || !JexVideoFileParseHeader(line, length, &info))
      return false;
  }
  uint8_t* buffer = (uint8_t*)JexAllocatorAllocate(c->allocator, info.size);
  if (buffer == nullptr) {
    VFCLOG(JEX_LOGLEVEL_ERROR, "can't allocate %llu bytes for a frame.",
           (unsigned long long)info.size);
    return false;
  }
  JexVideoFrame read;
  if (JexFileRead(&c->file, buffer, info.size) != info.size ||
      JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
          &read, info.format, buffer, info.size, c->allocator, &ReleaseBuffer, info.width,
          info.height, buffer, info.size, nullptr, c->allocator) == nullptr) {
    JexAllocatorDeallocate(c->allocator, buffer, info.size);
    return false;
  }
  bool ok = JexMediaFrameSetTimes(&read, elapsed, JexTimeGetCurrentSystemTime()) &&
            JexVideoFrameAssign(frame, &read) != nullptr;
  JexVideoFrameDestruct(&read);
  *interval = info.interval;
  return ok;
}

namespace {

void* ReadFrame(JexThread* thread, void* argument) {
  (void)thread;
  JexVideoFileCapturer* c = (JexVideoFileCapturer*)argument;
  int64_t start = JexTimeGetCurrentMonotonicTime();
  int64_t due = start;
  JexVideoFrame frame;
  if (JexVideoFrameConstructDefault(&frame, c->allocator) == nullptr) return nullptr;
  while (c->state.load(std::memory_order_acquire) != kFileStopping) {
    int64_t interval = 0;
    if (!JexVideoFileCapturerReadFrame(c, &frame, due - start, &interval)) {
      if (!JexFileIsAtEnd(&c->file)) {
        VFCLOG(JEX_LOGLEVEL_ERROR, "Error reading file");
        break;
      }
      if (!JexFileSetPosition(&c->file, 0) || !JexVideoFileCapturerReadFrame(c, &frame, due - start, &interval))
        break;
    }
    if (!JexDeviceSleepUntil(due, &c->state, kFileStopping)) break;
    c->frameCallback(c, &frame, c->callbackData);
    due += interval;
    int64_t now = JexTimeGetCurrentMonotonicTime();
    if (now - due >= interval) due += (now - due) / interval * interval;
  }
  JexVideoFrameDestruct(&frame);
  return nullptr;
}

}  // namespace

bool JexVideoFileParseName(const char* path, JexVideoFileFrameInfo* info) {
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  const char* underscore = strchr(base, '_');
  if (underscore == nullptr) {
    VFCLOG(JEX_LOGLEVEL_ERROR, "no frame size in the file name %s.", path);
    return false;
  }
  const char* text = underscore + 1;
  JexSizeT length = strlen(text), at = 0;
  uint64_t width = 0, height = 0, rate = 0;
  bool ok = ReadNumber(text, length, &at, &width) && at++ < length &&
            ReadNumber(text, length, &at, &height) && at++ < length &&
            ReadNumber(text, length, &at, &rate);
  if (!ok || !DimensionsValid(width, height) || rate == 0 || rate > JEX_VIDEOFILE_MAX_RATE) {
    VFCLOG(JEX_LOGLEVEL_ERROR, "file name %s has no valid size and rate.", path);
    return false;
  }
  info->version = 1;
  info->format = JexVideoFourcc("I420");
  info->width = (uint32_t)width;
  info->height = (uint32_t)height;
  info->interval = IntervalOfRate(rate);
  info->size = width * height * 3 / 2;
  return true;
}

bool JexVideoFileParseHeader(const char* line, JexSizeT length, JexVideoFileFrameInfo* info) {
  if (length > JEX_VIDEOFILE_USED_LINE) length = JEX_VIDEOFILE_USED_LINE;
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  JexVideoFileFrameInfo v = {};
  bool formatSeen = false;
  JexSizeT at = 0;
  while (at < length) {
    JexSizeT end = at;
    while (end < length && line[end] != ',') ++end;
    JexSizeT equals = at;
    while (equals < end && line[equals] != '=') ++equals;
    if (equals < end) {
      const char* key = line + at;
      JexSizeT keyLength = equals - at;
      JexSizeT valueAt = equals + 1;
      auto is = [&](const char* name) {
        return keyLength == strlen(name) && memcmp(key, name, keyLength) == 0;
      };
      if (is("format")) {
        if (end - valueAt != 4) {
          VFCLOG(JEX_LOGLEVEL_ERROR, "format in a frame header is not four characters.");
          return false;
        }
        char code[5] = {line[valueAt], line[valueAt + 1], line[valueAt + 2], line[valueAt + 3], 0};
        JexMediaFormatConstructFromCStr(&v.format, code);
        formatSeen = true;
      } else if (is("version") || is("width") || is("height") || is("interval") || is("rate") ||
                 is("size")) {
        uint64_t number = 0;
        JexSizeT n = valueAt;
        bool ok = ReadNumber(line, end, &n, &number) && n == end;
        if (!ok) {
          VFCLOG(JEX_LOGLEVEL_ERROR, "a frame header holds a value that is not a number.");
          return false;
        }
        if (is("version")) v.version = (uint32_t)number;
        if (is("width")) v.width = number <= JEX_VIDEOFILE_MAX_DIMENSION ? (uint32_t)number : 0;
        if (is("height")) v.height = number <= JEX_VIDEOFILE_MAX_DIMENSION ? (uint32_t)number : 0;
        if (is("size")) v.size = number;
        if (is("interval"))
          v.interval = number <= (uint64_t)JEX_VIDEOFILE_MAX_INTERVAL ? (int64_t)number : 0;
        if (is("rate"))
          v.interval = number > 0 && number <= JEX_VIDEOFILE_MAX_RATE ? IntervalOfRate(number) : 0;
      }
    }
    at = end + 1;
  }
  uint64_t largest = (uint64_t)v.width * v.height * JEX_VIDEOFILE_MAX_BYTES_PER_PIXEL;
  if (v.version != 1 || !formatSeen || !DimensionsValid(v.width, v.height) || v.size == 0 ||
      v.size > largest || v.interval <= 0) {
    VFCLOG(JEX_LOGLEVEL_ERROR, "invalid frame header (version %u, %ux%u, %llu bytes).",
           v.version, v.width, v.height, (unsigned long long)v.size);
    return false;
  }
  *info = v;
  return true;
}

JexVideoFileCapturer* JexVideoFileCapturerConstruct(JexVideoFileCapturer* c,
                                                    JexAllocator* allocator) {
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) return nullptr;
  c->state.store(kFileStopped);
  c->allocator = allocator;
  return c;
}

void JexVideoFileCapturerDestruct(JexVideoFileCapturer* c) {
  JexVideoFileCapturerStop(c);
  JexCriticalSectionDestruct(&c->lock);
}

bool JexVideoFileCapturerStart(JexVideoFileCapturer* c, const char* path, const void* ignored,
                               JexVideoFileCapturerFrameCallback frameCallback, void* data) {
  (void)ignored;
  JexCriticalSectionEnter(&c->lock);
  if (c->state.load() != kFileStopped) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  c->state.store(kFileStarting);
  int built = 0;
  const uint32_t mode = JEX_FILEMODE_BIT_READ | JEX_FILEMODE_BIT_BINARY;
  if (path == nullptr || frameCallback == nullptr) goto undo;
  if (JexFileConstructCStr(&c->file, path, mode, c->allocator) == nullptr) {
    VFCLOG(JEX_LOGLEVEL_ERROR, "can't open %s for reading.", path);
    goto undo;
  }
  built = 1;
  if (!JexFileIsOpen(&c->file) && !JexFileOpen(&c->file, mode)) {
    VFCLOG(JEX_LOGLEVEL_ERROR, "can't open %s for reading.", path);
    goto undo;
  }
  c->yuv = EndsWith(path, ".yuv");
  c->yuvInfoValid = c->yuv && JexVideoFileParseName(path, &c->yuvInfo);
  c->frameCallback = frameCallback;
  c->callbackData = data;
  if (!JexDeviceThreadStart(&c->thread, "Video File Capturer", &ReadFrame, c, &c->state,
                            kFileRunning))
    goto undo;
  JexCriticalSectionLeave(&c->lock);
  return true;
undo:
  if (built >= 1) JexFileDestruct(&c->file);
  c->state.store(kFileStopped);
  JexCriticalSectionLeave(&c->lock);
  return false;
}

void JexVideoFileCapturerStop(JexVideoFileCapturer* c) {
  if (!JexDeviceThreadStop(&c->thread, &c->lock, &c->state, kFileRunning, kFileStopping)) return;
  JexCriticalSectionEnter(&c->lock);
  JexFileDestruct(&c->file);
  c->state.store(kFileStopped);
  JexCriticalSectionLeave(&c->lock);
}

bool JexVideoFileCapturerIsRunning(JexVideoFileCapturer* c) {
  return c->state.load() == kFileRunning;
}

#undef VFCLOG
