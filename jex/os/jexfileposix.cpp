// Files and directories: the POSIX half (open, stat, rename with the copy
// fallback across file systems, unlink, mkdir, error texts, the home folder).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "jex/os/jexfile.h"
#include "jex/os/jexfile_impl.h"

namespace {

int SystemRename(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : errno; }
int SystemUnlink(const char* path) { return unlink(path) == 0 ? 0 : errno; }

const JexFilePlatform kSystemPlatform = {.rename = SystemRename, .unlink = SystemUnlink};
std::atomic<const JexFilePlatform*> g_platform{&kSystemPlatform};

int WriteAll(int fd, const char* data, JexSizeT n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    n -= (JexSizeT)written;
  }
  return 0;
}

// Copies a regular file into a new file beside the destination and renames
// that over the destination, so the destination is never seen half written.
int CopyFile(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat status;
  if (fstat(in, &status) != 0) {
    int error = errno;
    close(in);
    return error;
  }
  if (!S_ISREG(status.st_mode)) {
    // Only files are carried across file systems.
    close(in);
    return EXDEV;
  }
  JexSizeT toLength = strlen(to);
  char* temporary = (char*)malloc(toLength + 8);
  if (temporary == nullptr) {
    close(in);
    return ENOMEM;
  }
  memcpy(temporary, to, toLength);
  memcpy(temporary + toLength, ".XXXXXX", 8);
  int out = mkostemp(temporary, O_CLOEXEC);
  if (out < 0) {
    int error = errno;
    free(temporary);
    close(in);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    error = WriteAll(out, buffer, (JexSizeT)n);
    if (error != 0) break;
  }
  if (error == 0 && fchmod(out, status.st_mode & 07777) != 0) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error == 0 && rename(temporary, to) != 0) error = errno;
  if (error != 0) unlink(temporary);
  free(temporary);
  return error;
}

}  // namespace

const JexFilePlatform* JexFileGetSystemPlatform_(void) { return &kSystemPlatform; }

void JexFileSetPlatform_(const JexFilePlatform* platform) {
  g_platform.store(platform != nullptr ? platform : &kSystemPlatform);
}

const JexFilePlatform* JexFileGetPlatform_(void) { return g_platform.load(); }

namespace {

// The descriptor of a write mode's open(2): truncating for "w", appending
// for "a", readable as well with "+"; owner read and write only.
int OpenOwnerOnly(const char* path, const char* mode) {
  int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  bool update = strchr(mode, '+') != nullptr;
  flags |= update ? O_RDWR : O_WRONLY;
  if (mode[0] == 'w') flags |= O_TRUNC;
  if (mode[0] == 'a') flags |= O_APPEND;
  int fd = open(path, flags, 0600);
  if (fd < 0) return -1;
  // An existing file keeps its mode through open(2): narrow it.
  if (fchmod(fd, 0600) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

FILE* JexFileOpenStream_(const char* path, const char* mode, bool ownerOnly, int* error) {
  // "e": the descriptor does not leak into programs the process starts.
  char systemMode[8];
  JexSizeT n = strlen(mode);
  if (n + 2 > sizeof systemMode) {
    *error = EINVAL;
    return nullptr;
  }
  memcpy(systemMode, mode, n);
  systemMode[n] = 'e';
  systemMode[n + 1] = 0;
  if (!ownerOnly || mode[0] == 'r') {
    FILE* stream = fopen(path, systemMode);
    *error = stream == nullptr ? errno : 0;
    return stream;
  }
  int fd = OpenOwnerOnly(path, mode);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    *error = errno;
    close(fd);
    return nullptr;
  }
  *error = 0;
  return stream;
}

JexFileKind JexFileGetKind_(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return JEX_FILEKIND_None;
  if (S_ISREG(status.st_mode)) return JEX_FILEKIND_Regular;
  if (S_ISDIR(status.st_mode)) return JEX_FILEKIND_Directory;
  return JEX_FILEKIND_Other;
}

int JexFileMove_(const char* from, const char* to) {
  const JexFilePlatform* platform = JexFileGetPlatform_();
  int error = platform->rename(from, to);
  if (error != EXDEV) return error;
  // Another file system: copy, then delete the source. If the source cannot
  // be deleted the destination already holds the data; the failure is
  // reported and nothing is lost.
  error = CopyFile(from, to);
  if (error != 0) return error;
  return platform->unlink(from);
}

int JexFileUnlink_(const char* path) { return JexFileGetPlatform_()->unlink(path); }

int JexDirectoryMake_(const char* path) { return mkdir(path, 0777) == 0 ? 0 : errno; }

const char* JexDirectoryGetHome_(void) { return getenv("HOME"); }

int JexFileNotFoundCode_(void) { return ENOENT; }

const char* JexOsErrorText(int code) {
  static thread_local char buffer[1024];
  if (strerrordesc_np(code) == nullptr) return "FormatMessage failure";
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (text != buffer) {
    strncpy(buffer, text, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
  }
  // Descriptions end without a line end here; trim one if a system adds it.
  JexSizeT n = strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
  return buffer;
}
