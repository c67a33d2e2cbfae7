// Directories: creation with parents and the user's library folders.
#include "jex/os/jexdirectory.h"

#include <string.h>

#include "jex/os/jexfile.h"
#include "jex/os/jexfile_impl.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Creates one level unless it exists; false when the creation fails.
bool MakeLevel(const JexString* prefix) {
  // Dot levels and prefixes that are not valid count as done without touching the file system, so
  // the walk in CreateWithParents goes on to the next level.
  if (JexPathIsDot(prefix) || JexPathIsDotDot(prefix) || !JexPathIsValid(prefix)) return true;
  if (JexFileGetKind_(prefix->text) == JEX_FILEKIND_Directory) return true;
  int error = JexDirectoryMake_(prefix->text);
  if (error == 0) return true;
  // Another thread or process may have made it meanwhile.
  if (JexFileGetKind_(prefix->text) == JEX_FILEKIND_Directory) return true;
  // Reached only when the level still is no directory; the code logged is that of the failed
  // creation.
  JEX_LOG_ERROR(JexFileGetCategory_(), "Error creating directory %s: %s", prefix->text,
                JexOsErrorText(error));
  return false;
}

// Grows a prefix one component at a time and hands each stage to MakeLevel, so that a parent
// exists before its child is tried: components "a" and "b" give "a", then "a", separator, "b".
// Levels made before a failure stay on disk.
bool CreateWithParents(JexDirectory* directory) {
  JexAllocator* allocator = directory->path.string.allocator;
  JexVector<JexString> components;
  JexVectorStringConstructDefault(&components, allocator);
  JexString prefix;
  JexStringConstructDefault(&prefix, allocator);
  // A failed split leaves ok false, so the loop body never runs and control goes straight to the
  // cleanup.
  bool ok = JexPathSplit(&directory->path.string, &components);
  for (JexString* c = components.begin; ok && c != components.end; ++c) {
    if (c != components.begin) {
      if (!JexPathIsValidComponent(c)) continue;
      // The length test comes first so that length - 1 cannot wrap on an empty prefix. A prefix
      // that already ends in a separator gets no second one.
      bool needSeparator = prefix.length == 0 ||
                           prefix.text[prefix.length - 1] != JEX_PATH_SEPARATOR;
      if ((needSeparator && JexStringAppendChar(&prefix, JEX_PATH_SEPARATOR) == nullptr) ||
          JexStringAppend(&prefix, c) == nullptr) {
        // Leaving by break, not return, lets both destructors below run after a failed allocation.
        ok = false;
        break;
      }
    } else if (JexStringAssign(&prefix, c) == nullptr) {
      ok = false;
      break;
    }
    ok = MakeLevel(&prefix);
  }
  JexStringDestruct(&prefix);
  JexVectorStringDestruct(&components);
  return ok;
}

}  // namespace

JexDirectory* JexDirectoryConstruct(JexDirectory* directory, const JexString* path) {
  if (JexPathConstruct(&directory->path, path) == nullptr) return nullptr;
  directory->path.kind = JEX_PATH_KIND_DIRECTORY;
  return directory;
}

JexDirectory* JexDirectoryConstructCStr(JexDirectory* directory, const char* path,
                                        JexAllocator* allocator) {
  // This string only points at the caller's text, so it is not destructed; path must not be null
  // because of strlen.
  JexString wrapped;
  JexStringWrapCStrLen(&wrapped, path, strlen(path), allocator);
  return JexDirectoryConstruct(directory, &wrapped);
}

JexDirectory* JexDirectoryConstructAndCreate(JexDirectory* directory, const JexString* path,
                                             uint32_t flags) {
  if (JexDirectoryConstruct(directory, path) == nullptr) return nullptr;
  if (!JexDirectoryCreate(directory, flags)) {
    // The path is dropped here, so after null the caller has nothing left to destruct.
    JexDirectoryDestruct(directory);
    return nullptr;
  }
  return directory;
}

void JexDirectoryDestruct(JexDirectory* directory) { JexPathDestruct(&directory->path); }

bool JexDirectoryCreate(JexDirectory* directory, uint32_t flags) {
  if ((flags & JEX_DIRECTORY_CREATE_PARENTS) != 0) return CreateWithParents(directory);
  int error = JexDirectoryMake_(directory->path.string.text);
  if (error != 0) {
    JEX_LOG_ERROR(JexFileGetCategory_(), "Error creating directory %s: %s",
                  directory->path.string.text, JexOsErrorText(error));
    return false;
  }
  return true;
}

bool JexDirectoryExists(const JexDirectory* directory) {
  return JexFileGetKind_(directory->path.string.text) == JEX_FILEKIND_Directory;
}

bool JexDirectoryConstructUserLibrary_(JexDirectory* directory, const JexString* subfolder,
                                       JexAllocator* allocator) {
  JexLogCategory category =
      JexLogRegisterCategoryWithGroups("jexDirectory", "Directory", "DeviceManager");
  // Kind and an empty string are set before the first return, so a false result leaves a directory
  // that can still be destructed.
  directory->path.kind = JEX_PATH_KIND_DIRECTORY;
  JexStringConstructDefault(&directory->path.string, allocator);
  const char* home = JexDirectoryGetHome_();
  if (home == nullptr || home[0] == 0) return false;
  // The path is built in a local and swapped in at the end, so a failed check leaves the
  // directory's own string empty.
  JexString path;
  if (JexStringConstructCStr(&path, home, allocator) == nullptr) return false;
  if (!JexPathIsValid(&path)) {
    JEX_LOG_ERROR(category, "Invalid home folder %s", path.text);
    goto on_error_path;
  }
  if (subfolder != nullptr && subfolder->length != 0) {
    // The subfolder names folders inside the home folder: plain components
    // only, no root and no "." or "..".
    bool inside = !JexPathIsRootComponent(subfolder);
    JexSizeT start = 0;
    // The index runs up to and including length, so that the end of the text closes the last
    // component as a separator does. For a 3-byte subfolder of "a", separator, "b": i = 1 checks
    // "a", start becomes 2, and i = 3 checks "b".
    for (JexSizeT i = 0; inside && i <= subfolder->length; ++i) {
      if (i < subfolder->length && subfolder->text[i] != JEX_PATH_SEPARATOR) continue;
      JexString component;
      JexStringWrapCStrLen(&component, subfolder->text + start, i - start, allocator);
      bool dot = (component.length == 1 && component.text[0] == '.') ||
                 (component.length == 2 && component.text[0] == '.' && component.text[1] == '.');
      // Empty components, from doubled or trailing separators, pass; a dot name or one that is not
      // valid ends the loop through the inside flag.
      if (component.length != 0 && (dot || !JexPathIsValidComponent(&component))) inside = false;
      start = i + 1;
    }
    if (!inside) {
      JEX_LOG_ERROR(category, "Failed to append the path %s", path.text);
      goto on_error_path;
    }
    JexSizeT length = path.length;
    bool needSeparator = path.text[length - 1] != JEX_PATH_SEPARATOR;
    if ((needSeparator && JexStringAppendChar(&path, JEX_PATH_SEPARATOR) == nullptr) ||
        JexStringAppend(&path, subfolder) == nullptr) {
      JEX_LOG_ERROR(category, "Failed to append the path %s", path.text);
      JexStringResize(&path, length, "");
    }
  }
  // After the swap the local holds the empty string made at the top, and its destructor releases
  // that instead of the joined path.
  JexStringSwap(&directory->path.string, &path);
  JexStringDestruct(&path);
  return true;

on_error_path:
  JexStringDestruct(&path);
  return false;
}

JexDirectory* JexDirectoryConstructPictures(JexDirectory* directory, JexAllocator* allocator) {
  JexString subfolder;
  JexStringWrapCStrLen(&subfolder, "Pictures", 8, allocator);
  if (!JexDirectoryConstructUserLibrary_(directory, &subfolder, allocator)) return nullptr;
  return directory;
}
