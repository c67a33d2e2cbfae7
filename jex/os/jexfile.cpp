// Files: the portable half over the C runtime's streams.
#include "jex/os/jexfile.h"

#include <errno.h>
#include <string.h>

#include "jex/os/jexfile_impl.h"
#include "jex/os/jexlog.h"

namespace {

// Stays invalid until JexFileInitialize registers it and is invalid again after the last
// JexFileUninitialize. The directory code logs with it too, through JexFileGetCategory_.
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
int g_initializeCount;
JexFile g_standardIn;
JexFile g_standardOut;
JexFile g_standardError;

// Stream modes by JexFileMode value; text and binary streams are the same
// to the C runtime here, the line-end translation is done by this module.
const char* StreamMode(uint32_t mode) {
  // The cases are sums of the mode bits: 11 = 1 + 2 + 8 is read, write and binary. A sum without a
  // case, such as 5, gives null, which JexFileOpen reports as EINVAL. The private bit must be
  // masked off before the call.
  switch (mode) {
    case 1:
      return "r";
    case 2:
      return "w";
    case 3:
      return "r+";
    case 6:
      return "a";
    case 7:
      return "a+";
    case 9:
      return "rb";
    case 10:
      return "wb";
    case 11:
      return "rb+";
    case 14:
      return "ab";
    case 15:
      return "ab+";
    default:
      return nullptr;
  }
}

inline const char* PathText(const JexFile* file) { return file->path.string.text; }

// Text streams this module opened translate line ends; the standard streams
// belong to the terminal and keep its convention.
inline bool IsTranslated(const JexFile* file) {
  // Both conditions are needed: the standard streams carry modes without the binary bit too, and
  // ownsStream is what keeps them out of the translation.
  return file->ownsStream && (file->mode & JEX_FILEMODE_BIT_BINARY) == 0;
}

// Copies the runs between line feeds as they are and writes CR LF for each line feed. The result
// counts bytes of data, not of the file, so that callers can compare it with n: "a\nb" puts 4
// bytes in the stream and returns 3. A CR already in data is passed through, so CR LF comes out as
// CR CR LF.
JexSizeT WriteText(FILE* stream, const uint8_t* data, JexSizeT n) {
  JexSizeT done = 0;
  while (done < n) {
    const uint8_t* lineFeed = (const uint8_t*)memchr(data + done, '\n', n - done);
    JexSizeT end = lineFeed != nullptr ? (JexSizeT)(lineFeed - data) : n;
    if (end > done) {
      JexSizeT written = fwrite(data + done, 1, end - done, stream);
      done += written;
      if (done != end) return done;
    }
    if (lineFeed != nullptr) {
      // The line feed counts as done once both its bytes are accepted, so a failure here reports
      // it as not written.
      if (fwrite("\r\n", 1, 2, stream) != 2) return done;
      ++done;
    }
  }
  return done;
}

// Reads up to n bytes, turning each CR LF into a line feed.
JexSizeT ReadText(FILE* stream, uint8_t* out, JexSizeT n) {
  // Bytes are read straight into out and squeezed in place; kept never passes i, so no byte is
  // overwritten before it is looked at. Each dropped CR leaves room, so the outer loop reads again
  // until n bytes are kept or the stream gives none: with n = 4, "a\r\nb" fills 3 slots and one
  // more byte is asked for.
  JexSizeT count = 0;
  while (count < n) {
    JexSizeT got = fread(out + count, 1, n - count, stream);
    if (got == 0) break;
    JexSizeT end = count + got;
    JexSizeT kept = count;
    for (JexSizeT i = count; i < end; ++i) {
      uint8_t c = out[i];
      if (c == '\r') {
        if (i + 1 < end) {
          if (out[i + 1] == '\n') continue;  // the line feed is kept next
        } else {
          // The CR is the last byte of this chunk, so its line feed may still be in the stream.
          // One byte is fetched to see: a line feed replaces the CR, anything else goes back by
          // ungetc, for which the C library guarantees one byte.
          int next = getc(stream);
          if (next == '\n')
            c = '\n';
          else if (next != EOF)
            ungetc(next, stream);
        }
      }
      out[kept++] = c;
    }
    count = kept;
  }
  return count;
}

// Does for single bytes what ReadText does for blocks. A CR at the end of the file or before
// another byte is returned as it is.
int GetChar(const JexFile* file) {
  int c = getc(file->stream);
  if (c == '\r' && IsTranslated(file)) {
    int next = getc(file->stream);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, file->stream);
  }
  return c;
}

void InitializeStandard(JexFile* file, const char* name, FILE* stream, uint32_t mode) {
  // A constant text: nothing to allocate or free.
  JexStringWrapCStrLen(&file->path.string, name, strlen(name), JexAllocatorGetDefault());
  file->path.kind = JEX_PATH_KIND_FILE;
  // Not owned: JexFileClose and JexFileDestruct leave the process's stream open, and line ends
  // pass untranslated.
  file->ownsStream = false;
  file->stream = stream;
  file->mode = mode;
}

}  // namespace

JexLogCategory JexFileGetCategory_(void) { return g_category; }

bool JexFileInitialize(void) {
  if (g_initializeCount++ > 0) return true;
  g_category = JexLogRegisterCategory("JexFile", "File input and output");
  if (g_category == JEX_LOGCATEGORY_INVALID) {
    // Back to 0, not left at 1, so that the next call tries the registration again and the getters
    // keep returning null.
    g_initializeCount = 0;
    return false;
  }
  InitializeStandard(&g_standardIn, "(standard in)", stdin, JEX_FILEMODE_Read);
  InitializeStandard(&g_standardOut, "(standard out)", stdout, JEX_FILEMODE_Write);
  InitializeStandard(&g_standardError, "(standard error)", stderr, JEX_FILEMODE_Write);
  return true;
}

void JexFileUninitialize(void) {
  // The zero test comes first, so an extra stop does not push the count below 0. The records are
  // wiped when the last user stops, and pointers from the getters must not be used after that; the
  // C streams themselves stay open.
  if (g_initializeCount == 0 || --g_initializeCount > 0) return;
  memset(&g_standardIn, 0, sizeof g_standardIn);
  memset(&g_standardOut, 0, sizeof g_standardOut);
  memset(&g_standardError, 0, sizeof g_standardError);
  g_category = JEX_LOGCATEGORY_INVALID;
}

JexFile* JexFileGetStandardIn(void) { return g_initializeCount > 0 ? &g_standardIn : nullptr; }
JexFile* JexFileGetStandardOut(void) { return g_initializeCount > 0 ? &g_standardOut : nullptr; }
JexFile* JexFileGetStandardError(void) {
  return g_initializeCount > 0 ? &g_standardError : nullptr;
}

JexFile* JexFileConstructPath(JexFile* file, const JexString* path) {
  // Set before the path is checked, so a failed construction also leaves a record without a
  // stream.
  file->ownsStream = false;
  file->stream = nullptr;
  file->mode = 0;
  if (JexPathConstruct(&file->path, path) == nullptr) {
    JEX_LOG_ERROR(g_category, "Invalid file path %s", path->text);
    return nullptr;
  }
  file->path.kind = JEX_PATH_KIND_FILE;
  return file;
}

JexFile* JexFileConstruct(JexFile* file, const JexString* path, uint32_t mode) {
  if (JexFileConstructPath(file, path) == nullptr) return nullptr;
  if (!JexFileOpen(file, mode)) {
    JexFileDestruct(file);
    return nullptr;
  }
  return file;
}

JexFile* JexFileConstructCStr(JexFile* file, const char* path, uint32_t mode,
                              JexAllocator* allocator) {
  JexString wrapped;
  JexStringWrapCStrLen(&wrapped, path, strlen(path), allocator);
  return JexFileConstruct(file, &wrapped, mode);
}

void JexFileDestruct(JexFile* file) {
  // The stream is closed before the path is dropped, since JexFileClose names the path when it
  // logs a failure.
  if (file->stream != nullptr && file->ownsStream) JexFileClose(file);
  JexPathDestruct(&file->path);
  file->stream = nullptr;
  file->ownsStream = false;
  file->mode = 0;
}

bool JexFileOpen(JexFile* file, uint32_t mode) {
  if (file->stream != nullptr) {
    JEX_LOG_ERROR(g_category, "Error opening file %s: Already opened", PathText(file));
    return false;
  }
  // The private bit has no stream mode of its own: 26 is masked to 10, opens as "wb" and sets
  // ownerOnly. With a mode that cannot write, the null streamMode skips the opening, and error
  // keeps its initial EINVAL for the log.
  const char* streamMode = StreamMode(mode & ~JEX_FILEMODE_BIT_PRIVATE);
  bool ownerOnly = (mode & JEX_FILEMODE_BIT_PRIVATE) != 0;
  if (ownerOnly && (mode & JEX_FILEMODE_BIT_WRITE) == 0) streamMode = nullptr;
  int error = EINVAL;
  FILE* stream = nullptr;
  if (streamMode != nullptr)
    stream = JexFileOpenStream_(PathText(file), streamMode, ownerOnly, &error);
  if (stream == nullptr) {
    file->ownsStream = false;
    file->stream = nullptr;
    file->mode = 0;
    JEX_LOG_ERROR(g_category, "Error opening file %s: %s", PathText(file), JexOsErrorText(error));
    return false;
  }
  file->mode = mode;
  file->stream = stream;
  file->ownsStream = true;
  return true;
}

bool JexFileClose(JexFile* file) {
  if (file->stream == nullptr || !file->ownsStream) return false;
  int result = fclose(file->stream);
  // Read at once, before another call can change errno.
  int error = errno;
  // The stream is released by fclose even when it reports an error (a
  // failed final write); it must never be closed a second time.
  file->stream = nullptr;
  file->ownsStream = false;
  file->mode = 0;
  if (result != 0) {
    JEX_LOG_ERROR(g_category, "Error closing file %s: %s", PathText(file), JexOsErrorText(error));
    return false;
  }
  return true;
}

bool JexFileIsOpen(const JexFile* file) { return file->stream != nullptr; }

bool JexFileIsAtEnd(const JexFile* file) {
  // feof turns true after a read has run into the end, not when the position reaches it: after
  // reading exactly the last byte this is still false.
  return file->stream != nullptr && feof(file->stream) != 0;
}

const JexString* JexFileGetPath(const JexFile* file) { return &file->path.string; }

JexSizeT JexFileRead(JexFile* file, void* buffer, JexSizeT n) {
  if (file->stream == nullptr) {
    JEX_LOG_ERROR(g_category, "Attempt to read from closed file %s", PathText(file));
    return 0;
  }
  if (n == 0) return 0;
  JexSizeT got = IsTranslated(file) ? ReadText(file->stream, (uint8_t*)buffer, n)
                                    : fread(buffer, 1, n, file->stream);
  // A short count alone can be the plain end of the file; the stream's error flag tells a failure
  // apart. The bytes already read are still returned.
  if (got < n && ferror(file->stream)) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error reading from file %s: %s", PathText(file),
                  JexOsErrorText(error));
  }
  return got;
}

JexSizeT JexFileWrite(JexFile* file, const void* data, JexSizeT n) {
  if (file->stream == nullptr) {
    JEX_LOG_ERROR(g_category, "Attempt to write to closed file %s", PathText(file));
    return 0;
  }
  if (n == 0) return 0;
  JexSizeT written = IsTranslated(file) ? WriteText(file->stream, (const uint8_t*)data, n)
                                        : fwrite(data, 1, n, file->stream);
  if (written < n && ferror(file->stream)) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error writing to file %s: %s", PathText(file),
                  JexOsErrorText(error));
  }
  return written;
}

int JexFilePrintf(JexFile* file, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = JexFileVPrintf(file, format, arguments);
  va_end(arguments);
  return result;
}

int JexFileVPrintf(JexFile* file, const char* format, va_list arguments) {
  if (file->stream == nullptr) {
    JEX_LOG_ERROR(g_category, "Attempt to write to closed file %s", PathText(file));
    return -1;
  }
  int result = -1;
  if (!IsTranslated(file)) {
    result = vfprintf(file->stream, format, arguments);
  } else {
    // Formatted first, so that the line ends can be translated.
    char local[1024];
    va_list copy;
    // vsnprintf consumes the argument list it is given, so the first pass uses a copy and the
    // original stays whole for a second pass into a larger block.
    va_copy(copy, arguments);
    int n = vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    // The count leaves out the terminator: 1023 bytes fit the 1024-byte local, 1024 go to an
    // allocated block of 1025. A text that is only partly written gives -1, not the partial count.
    if (n >= 0 && (JexSizeT)n < sizeof local) {
      result = WriteText(file->stream, (const uint8_t*)local, (JexSizeT)n) == (JexSizeT)n ? n : -1;
    } else if (n >= 0) {
      JexAllocator* allocator = file->path.string.allocator;
      JexSizeT size = (JexSizeT)n + 1;
      char* text = (char*)JexAllocatorAllocateArray(allocator, size, 1);
      if (text != nullptr) {
        vsnprintf(text, size, format, arguments);
        result = WriteText(file->stream, (const uint8_t*)text, (JexSizeT)n) == (JexSizeT)n ? n : -1;
        JexAllocatorDeallocate(allocator, text, size);
      } else {
        JEX_LOG_ERROR(g_category, "Error writing to file %s: %s", PathText(file),
                      JexOsErrorText(ENOMEM));
        return -1;
      }
    }
  }
  if (result < 0 && ferror(file->stream)) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error writing to file %s: %s", PathText(file),
                  JexOsErrorText(error));
  }
  return result;
}

char* JexFileReadUntil(JexFile* file, uint32_t flags, const char* delimiters, JexSizeT size,
                       char* buffer) {
  if (file->stream == nullptr || size == 0) return nullptr;
  if (size == 1) {
    buffer[0] = 0;
    return buffer;
  }
  // Bytes beyond size - 1 land on the last slot, which the terminator
  // finally takes: a long piece is cut and its rest consumed.
  JexSizeT stored = 0;
  bool readAny = false;
  // With size 4, "abcdef" fills slots 0 to 2, then d, e and f overwrite slot 3 in turn, and the
  // terminator replaces f, leaving "abc". A kept delimiter goes the same way, so a cut piece loses
  // it.
  auto store = [&](char c) {
    buffer[stored] = c;
    if (stored < size - 1) ++stored;
  };
  for (;;) {
    int c = GetChar(file);
    if (c == EOF) {
      // The end of the file closes a last piece that has no delimiter. After a read error the
      // result is null even if bytes are already in buffer.
      if (ferror(file->stream) || !readAny) return nullptr;
      break;
    }
    readAny = true;
    if (strchr(delimiters, c) != nullptr) {  // the set's NUL counts: c == 0 ends too
      if ((flags & JEX_FILE_READUNTIL_KEEP_DELIMITER) != 0) store((char)c);
      break;
    }
    store((char)c);
  }
  buffer[stored] = 0;
  return buffer;
}

bool JexFileReadAll(JexFile* file, JexString* out) {
  JexStringClear(out);
  if (file->stream == nullptr) {
    JEX_LOG_ERROR(g_category, "Attempt to read from closed file %s", PathText(file));
    return false;
  }
  // Text cannot be sized ahead, as each CR LF shrinks to one byte, so it is read in blocks until a
  // read gives 0. The standard streams have no binary bit and come this way too, so they need no
  // seeking.
  if ((file->mode & JEX_FILEMODE_BIT_BINARY) == 0) {
    char block[1024];
    for (;;) {
      JexSizeT n = JexFileRead(file, block, sizeof block);
      if (n == 0) break;
      if (JexStringAppendCStrLen(out, block, n) == nullptr) return false;
    }
    return !ferror(file->stream);
  }
  int64_t position = JexFileGetPosition(file);
  int64_t size = JexFileGetSize(file);
  if (position < 0) return false;
  if (size <= position) return true;
  JexSizeT n = (JexSizeT)(size - position);
  // Room is made first because JexFileRead writes straight into the string's text; the string
  // learns its new length afterwards from the count really read. A short read returns false but
  // leaves those bytes in out.
  if (!JexStringReserve(out, n)) return false;
  JexSizeT got = JexFileRead(file, out->text, n);
  JexStringIncreaseLength(out, got);
  return got == n;
}

int64_t JexFileGetPosition(JexFile* file) {
  if (file->stream == nullptr) {
    JEX_LOG_ERROR(g_category, "Attempt to get position of closed file %s", PathText(file));
    return -1;
  }
  // The position counts bytes of the file, so in text mode it runs ahead of the bytes handed out
  // by one for each CR dropped.
  off_t position = ftello(file->stream);
  if (position < 0) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error getting position of file %s: %s", PathText(file),
                  JexOsErrorText(error));
    return -1;
  }
  return (int64_t)position;
}

bool JexFileSetPosition(JexFile* file, int64_t position) {
  if (file->stream == nullptr) {
    JEX_LOG_ERROR(g_category, "Attempt to set position of closed file %s", PathText(file));
    return false;
  }
  if (position < 0) {
    JEX_LOG_ERROR(g_category, "Attempt to set position of file %s to invalid pos %lld",
                  PathText(file), (long long)position);
    return false;
  }
  if (fseeko(file->stream, (off_t)position, SEEK_SET) != 0) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error setting position of file %s: %s", PathText(file),
                  JexOsErrorText(error));
    return false;
  }
  return true;
}

int64_t JexFileGetSize(JexFile* file) {
  if (file->stream == nullptr) return 0;
  int64_t position = JexFileGetPosition(file);
  if (position < 0) return 0;
  // The size is found by seeking to the end and back, so the stream must be seekable. A successful
  // seek also clears the end-of-file flag, so JexFileIsAtEnd turns false after it.
  if (fseeko(file->stream, 0, SEEK_END) != 0) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error setting position of file %s: %s", PathText(file),
                  JexOsErrorText(error));
    return 0;
  }
  int64_t size = JexFileGetPosition(file);
  JexFileSetPosition(file, position);
  return size < 0 ? 0 : size;
}

bool JexFileFlush(JexFile* file) {
  if (file->stream == nullptr) return false;
  if (fflush(file->stream) != 0) {
    int error = errno;
    JEX_LOG_ERROR(g_category, "Error flushing file %s: %s", PathText(file), JexOsErrorText(error));
    return false;
  }
  return true;
}

bool JexFileExists(const JexPath* path) {
  return JexFileGetKind_(path->string.text) == JEX_FILEKIND_Regular;
}

bool JexFileIsRegularFile(const char* path) {
  return path != nullptr && JexFileGetKind_(path) == JEX_FILEKIND_Regular;
}

bool JexFileRemove(const JexPath* path) {
  int error = JexFileUnlink_(path->string.text);
  if (error == 0) return true;
  // A file that is not there is logged at debug level instead of as an error, but the result is
  // false all the same.
  if (error == JexFileNotFoundCode_())
    JEX_LOG_DEBUG(g_category, "Error deleting file %s: %s", path->string.text,
                  JexOsErrorText(error));
  else
    JEX_LOG_ERROR(g_category, "Error deleting file %s: %s", path->string.text,
                  JexOsErrorText(error));
  return false;
}

bool JexFileDelete(const JexPath* path, int* error) {
  int result = JexFileUnlink_(path->string.text);
  if (error != nullptr) *error = result;
  return result == 0;
}

bool JexFileMove(const JexPath* source, const JexString* destination, int* error) {
  // A destination that is not valid gives EINVAL without an attempt to move, and the source stays
  // where it is.
  int result = EINVAL;
  if (JexPathIsValid(destination)) result = JexFileMove_(source->string.text, destination->text);
  if (error != nullptr) *error = result;
  return result == 0;
}
