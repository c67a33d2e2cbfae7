// Paths: validated UTF-8 path texts with component rules. "/" separates
// components and a leading "/" is the root. A component is never empty,
// never one of the reserved device names and holds no byte below 32 and none
// of the characters < > : " / \ | ? *, so that the same names are portable
// to every file system the product runs on.
#ifndef JEX_OS_JEXPATH_H
#define JEX_OS_JEXPATH_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

#define JEX_PATH_KIND_DIRECTORY 0x10000u
#define JEX_PATH_KIND_FILE 0x20000u

// The separator used when composing paths.
#define JEX_PATH_SEPARATOR '/'

// A text that passed JexPathIsValid, and what it names.
typedef struct JexPath {
  JexString string;
  uint32_t kind;  // JEX_PATH_KIND_DIRECTORY, JEX_PATH_KIND_FILE or 0
} JexPath;

// A copy of the text with the text's allocator (kind 0); null, leaving an
// empty path that JexPathDestruct accepts, when the text is not a valid path
// or cannot be copied.
JexPath* JexPathConstruct(JexPath* path, const JexString* text);
JexPath* JexPathConstructCStr(JexPath* path, const char* text, JexAllocator* allocator);
void JexPathDestruct(JexPath* path);
inline const char* JexPathGetCStr(const JexPath* path) { return path->string.text; }

bool JexPathIsValid(const JexString* text);
bool JexPathIsValidComponent(const JexString* text);
bool JexPathIsRootComponent(const JexString* text);
// The text is "." (".."), or its part after the last separator is.
bool JexPathIsDot(const JexString* text);
bool JexPathIsDotDot(const JexString* text);

// Cuts a text into its root (when it has one) and its non-empty components;
// out is cleared first and its elements use out's allocator. False when an
// element cannot be added.
bool JexPathSplit(const JexString* text, JexVector<JexString>* out);
// Appends the components to out: a leading root as it is, the others with a
// separator between them. Null when a component is not valid (out then holds
// what was appended).
JexString* JexPathJoin(JexString* out, const JexVector<JexString>* components);
// Adds a separator and one component naming an entry inside the path; null,
// with the path unchanged, when the component is not a valid component or
// is "." or "..", so that no name given from outside leaves the folder.
JexPath* JexPathAppend(JexPath* path, const JexString* component);
JexPath* JexPathAppendCStr(JexPath* path, const char* component);
// Removes forbidden characters from every component except the root; leaves
// the path as it was when a component would become empty or reserved.
bool JexPathSanitize(JexPath* path);
// Turns the path into its parent; false with fewer than two components.
bool JexPathRemoveLastComponent(JexPath* path);

#endif
