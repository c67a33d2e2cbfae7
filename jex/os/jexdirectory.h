// Directories: a path of kind directory that can be created with its
// parents.
#ifndef JEX_OS_JEXDIRECTORY_H
#define JEX_OS_JEXDIRECTORY_H

#include "jex/os/jexpath.h"

// JexDirectoryCreate flag: also create missing parents.
#define JEX_DIRECTORY_CREATE_PARENTS 4u

typedef struct JexDirectory {
  JexPath path;  // kind directory
} JexDirectory;

// Null (an empty directory that JexDirectoryDestruct accepts) when the path
// is not valid.
JexDirectory* JexDirectoryConstruct(JexDirectory* directory, const JexString* path);
JexDirectory* JexDirectoryConstructCStr(JexDirectory* directory, const char* path,
                                        JexAllocator* allocator);
// Constructs and creates; null when either fails.
JexDirectory* JexDirectoryConstructAndCreate(JexDirectory* directory, const JexString* path,
                                             uint32_t flags);
void JexDirectoryDestruct(JexDirectory* directory);

// Without JEX_DIRECTORY_CREATE_PARENTS creates the directory itself (false
// when it exists or its parent is missing); with it creates every missing
// level, existing ones counting as success.
bool JexDirectoryCreate(JexDirectory* directory, uint32_t flags);
bool JexDirectoryExists(const JexDirectory* directory);

// The user's home folder joined with a subfolder (null or empty: none); the
// folder is not created. False when the home folder is not known, or when
// the subfolder is not made of plain names inside it.
bool JexDirectoryConstructUserLibrary_(JexDirectory* directory, const JexString* subfolder,
                                       JexAllocator* allocator);
// The "Pictures" folder of the user's home.
JexDirectory* JexDirectoryConstructPictures(JexDirectory* directory, JexAllocator* allocator);

#endif
