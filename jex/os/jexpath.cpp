// Paths: component rules, splitting, joining and the small edits.
#include "jex/os/jexpath.h"

#include <string.h>

#include "jex/utils/jexcontainers_gen.h"

namespace {

// Checks path texts, cuts them into components, joins them again and edits paths in place.
// Validation and splitting walk a text through ForEachComponent, which steps over repeated
// separators, while joining and appending test each component with the same byte rules. The edits
// that rebuild a path split it, work on the pieces, join them into a temporary string and swap
// that in only on success, so a failure leaves the old text standing. Appending instead grows the
// path's own string and cuts it back on failure.
const char* const kReservedNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

const char kForbidden[] = "<>:\"/\\|?*";

inline bool IsSeparator(char c) { return c == JEX_PATH_SEPARATOR; }

// Bytes below 32 and the forbidden ASCII characters. Every byte of a
// multi-byte UTF-8 sequence is 0x80 or above, so looking at bytes finds
// exactly the forbidden code points of valid UTF-8; text that is not valid
// UTF-8 is held to the same rule rather than let through unexamined, since
// the file system sees its bytes all the same.
inline bool IsForbiddenByte(unsigned char c) {
  // The length leaves out the array's terminating zero; a zero byte is already caught by the test
  // for values below 32.
  return c < 32 || memchr(kForbidden, c, sizeof kForbidden - 1) != nullptr;
}

bool IsValidComponentBytes(const char* text, JexSizeT length) {
  if (length == 0) return false;
  // Only an exact, case-sensitive match of the whole component is reserved: "CON" is refused,
  // "con" and "CON.txt" pass.
  for (const char* name : kReservedNames)
    if (strlen(name) == length && memcmp(name, text, length) == 0) return false;
  for (JexSizeT i = 0; i < length; ++i)
    if (IsForbiddenByte((unsigned char)text[i])) return false;
  return true;
}

// Length of the root at the start of a text: 1 for a leading separator.
inline JexSizeT RootLength(const char* text, JexSizeT length) {
  return length > 0 && IsSeparator(text[0]) ? 1 : 0;
}

// Walks the non-empty components after the root.
template <typename F>
bool ForEachComponent(const char* text, JexSizeT length, JexSizeT from, F&& visit) {
  // With from at 1, "/usr//lib/" visits "usr" and "lib"; the doubled and trailing separators yield
  // nothing. A visitor that returns false ends the walk.
  JexSizeT i = from;
  while (i < length) {
    while (i < length && IsSeparator(text[i])) ++i;
    JexSizeT start = i;
    while (i < length && !IsSeparator(text[i])) ++i;
    if (i > start && !visit(text + start, i - start)) return false;
  }
  return true;
}

// The part of a text after its last separator.
inline const char* LastPart(const JexString* text, JexSizeT* length) {
  // The part is empty when the text ends in a separator, and is the whole text when it holds none.
  // It points into the text, so it lives no longer than that.
  JexSizeT start = text->length;
  while (start > 0 && !IsSeparator(text->text[start - 1])) --start;
  *length = text->length - start;
  return text->text + start;
}

// Looks at the whole text given, unlike JexPathIsDot and JexPathIsDotDot, which look at the part
// after the last separator.
inline bool IsDotName(const char* text, JexSizeT length) {
  return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

}  // namespace

JexPath* JexPathConstruct(JexPath* path, const JexString* text) {
  path->kind = 0;
  // Comes before the validity check so that a refused text still leaves a string JexPathDestruct
  // can take.
  JexStringConstructDefault(&path->string, text->allocator);
  if (!JexPathIsValid(text)) return nullptr;
  if (JexStringConstructCopy(&path->string, text) == nullptr) return nullptr;
  return path;
}

JexPath* JexPathConstructCStr(JexPath* path, const char* text, JexAllocator* allocator) {
  JexString wrapped;
  // The text must not be null, since strlen reads it. The wrapper is a local that only lives until
  // JexPathConstruct has made its copy.
  JexStringWrapCStrLen(&wrapped, text, strlen(text), allocator);
  return JexPathConstruct(path, &wrapped);
}

void JexPathDestruct(JexPath* path) {
  JexStringDestruct(&path->string);
  path->kind = 0;
}

bool JexPathIsValidComponent(const JexString* text) {
  return IsValidComponentBytes(text->text, text->length);
}

bool JexPathIsRootComponent(const JexString* text) {
  return RootLength(text->text, text->length) != 0;
}

// A root alone is valid because the walk then finds no component to refuse. "." and ".." also
// count as valid components here.
bool JexPathIsValid(const JexString* text) {
  if (text->length == 0) return false;
  return ForEachComponent(text->text, text->length, RootLength(text->text, text->length),
                          [](const char* component, JexSizeT length) {
                            return IsValidComponentBytes(component, length);
                          });
}

bool JexPathIsDot(const JexString* text) {
  JexSizeT length = 0;
  const char* part = LastPart(text, &length);
  return length == 1 && part[0] == '.';
}

bool JexPathIsDotDot(const JexString* text) {
  JexSizeT length = 0;
  const char* part = LastPart(text, &length);
  return length == 2 && part[0] == '.' && part[1] == '.';
}

bool JexPathSplit(const JexString* text, JexVector<JexString>* out) {
  JexVectorStringClear(out);
  JexAllocator* allocator = out->allocator;
  // The element is destructed whether or not the push worked, so the vector must hold its own
  // copy.
  auto add = [&](const char* piece, JexSizeT length) {
    JexString element;
    if (JexStringConstructCStrLen(&element, piece, length, allocator) == nullptr) return false;
    bool added = JexVectorStringPushBack(out, &element);
    JexStringDestruct(&element);
    return added;
  };
  JexSizeT root = RootLength(text->text, text->length);
  // The root goes in as an element of its own: "/a/b" becomes "/", "a", "b".
  if (root != 0 && !add(text->text, root)) return false;
  return ForEachComponent(text->text, text->length, root, add);
}

JexString* JexPathJoin(JexString* out, const JexVector<JexString>* components) {
  bool complete = true;
  const JexString* first = components->begin;
  const JexString* end = components->end;
  if (first == end) return out;
  const JexString* c = first;
  // The root already ends in a separator, so none is added after it.
  if (JexPathIsRootComponent(c)) {
    if (JexStringAppend(out, c) == nullptr) return nullptr;
    ++c;
  }
  for (; c != end; ++c) {
    bool last = c + 1 == end;
    // An invalid component is skipped and the rest are still appended; the flag turns the result
    // into null at the end.
    if (!JexPathIsValidComponent(c)) {
      complete = false;
      continue;
    }
    if (JexStringAppend(out, c) == nullptr) return nullptr;
    if (!last && JexStringAppendChar(out, JEX_PATH_SEPARATOR) == nullptr) return nullptr;
  }
  return complete ? out : nullptr;
}

JexPath* JexPathAppend(JexPath* path, const JexString* component) {
  if (!JexPathIsValidComponent(component) || IsDotName(component->text, component->length))
    return nullptr;
  JexString* s = &path->string;
  JexSizeT oldLength = s->length;
  // A path that already ends in a separator, such as "/", gets no second one: "/" and "a" make
  // "/a".
  bool needSeparator = oldLength == 0 || !IsSeparator(s->text[oldLength - 1]);
  if ((needSeparator && JexStringAppendChar(s, JEX_PATH_SEPARATOR) == nullptr) ||
      JexStringAppend(s, component) == nullptr) {
    // Undoes a separator that went in before the component failed.
    JexStringResize(s, oldLength, "");
    return nullptr;
  }
  return path;
}

JexPath* JexPathAppendCStr(JexPath* path, const char* component) {
  JexString wrapped;
  JexStringWrapCStrLen(&wrapped, component, strlen(component), path->string.allocator);
  return JexPathAppend(path, &wrapped);
}

bool JexPathSanitize(JexPath* path) {
  JexAllocator* allocator = path->string.allocator;
  JexVector<JexString> components;
  JexVectorStringConstructDefault(&components, allocator);
  if (JexPathSplit(&path->string, &components)) {
    JexString* c = components.begin;
    // The root is made of a forbidden character, so filtering it would empty it and turn an
    // absolute path into a failed join.
    if (c != components.end && JexPathIsRootComponent(c)) ++c;
    for (; c != components.end; ++c) {
      // Compacts in place: kept never passes i, so no byte is overwritten before it is read. "a?b"
      // becomes "ab".
      JexSizeT kept = 0;
      for (JexSizeT i = 0; i < c->length; ++i)
        if (!IsForbiddenByte((unsigned char)c->text[i])) c->text[kept++] = c->text[i];
      if (kept != c->length) JexStringResize(c, kept, "");
    }
    JexString joined;
    JexStringConstructDefault(&joined, allocator);
    // A component filtered down to nothing, or to a reserved name as "CO?N" is, makes the join
    // return null. The second test catches an empty path, which joins without error to an empty
    // text.
    if (JexPathJoin(&joined, &components) != nullptr && JexPathIsValid(&joined))
      JexStringSwap(&joined, &path->string);
    JexStringDestruct(&joined);
  }
  JexVectorStringDestruct(&components);
  return true;
}

bool JexPathRemoveLastComponent(JexPath* path) {
  JexAllocator* allocator = path->string.allocator;
  JexVector<JexString> components;
  JexVectorStringConstructDefault(&components, allocator);
  bool done = false;
  // The root counts as a component: "/a" has two and becomes "/", while "/" or "a" alone has one
  // and is refused.
  if (JexPathSplit(&path->string, &components) && JexVectorGetSize(&components) >= 2) {
    // Every component but the last, without copying them.
    JexVector<JexString> parent = components;
    // parent shares the elements of components and must not be destructed; components keeps its
    // own end and releases them all.
    parent.end = components.end - 1;
    JexString joined;
    JexStringConstructDefault(&joined, allocator);
    if (JexPathJoin(&joined, &parent) != nullptr) {
      JexStringSwap(&joined, &path->string);
      done = true;
    }
    JexStringDestruct(&joined);
  }
  JexVectorStringDestruct(&components);
  return done;
}
