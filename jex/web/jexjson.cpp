// JSON values: construction, reading, building, the recursive-descent
// parser and the compact writer.
#include "jex/web/jexjson.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexutf.h"
#include "jex/web/jexjsoncontainers_gen.h"

namespace {

using JsonMap = JexUnorderedMap<JexString, JexJson>;
using JsonMapNode = JexUnorderedMapNode<JexString, JexJson>;
using JsonArray = JexVector<JexJson>;

// The category is registered on use (registration of a known name returns
// its index), so the parser logs correctly whether or not the web module has
// started, and after the log was restarted.
JexLogCategory Category_(void) {
  return JexLogRegisterCategoryWithGroups("JexJson", "JSON Parser", "Web");
}

inline bool IsWhitespace_(char c) {
  // Tab, line feed, form feed, carriage return and space; not vertical tab.
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

// Needs NUL-terminated text: the NUL is not whitespace, so the loop ends there at the latest.
inline const char* SkipWhitespace_(const char* p) {
  while (IsWhitespace_(*p)) ++p;
  return p;
}

inline bool IsDigit_(char c) { return c >= '0' && c <= '9'; }

// The end of the number that starts at p, by the JSON grammar
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, or null when p does not
// start one. Signs other than a leading minus, a bare point, hexadecimal
// forms, NaN and infinities are not numbers. Stops at end (exclusive; null
// for NUL-terminated text) or at a NUL byte.
const char* ScanNumber_(const char* p, const char* end) {
  // Reads past the limit appear as NUL, which no branch below accepts, so one set of tests serves
  // both bounded and NUL-terminated text.
  auto at = [&](const char* q) -> char { return end == nullptr || q < end ? *q : '\0'; };
  if (at(p) == '-') ++p;
  // A leading zero stands alone. For "01" the scan ends after the "0", and it is the caller that
  // then trips over the "1": the parser finds an unexpected byte, and the writer sees that the
  // text was not used up.
  if (at(p) == '0') {
    ++p;
  } else if (at(p) >= '1' && at(p) <= '9') {
    while (IsDigit_(at(p))) ++p;
  } else {
    return nullptr;
  }
  if (at(p) == '.') {
    ++p;
    // A point needs a digit after it, so "1." gives null instead of ending the number after the 1.
    // The exponent is treated the same way: "1e" and "1e+" are refused, "1.5e+3" is taken whole.
    if (!IsDigit_(at(p))) return nullptr;
    while (IsDigit_(at(p))) ++p;
  }
  if (at(p) == 'e' || at(p) == 'E') {
    ++p;
    if (at(p) == '+' || at(p) == '-') ++p;
    if (!IsDigit_(at(p))) return nullptr;
    while (IsDigit_(at(p))) ++p;
  }
  return p;
}

template <typename T>
T* AllocateOne_(JexAllocator* allocator) {
  // Gives raw memory without running a constructor; the caller has to construct the object before
  // use. FreeOne_ needs the same T and the same allocator, since the size is passed along again.
  return static_cast<T*>(JexAllocatorAllocateArray(allocator, 1, sizeof(T)));
}

template <typename T>
void FreeOne_(JexAllocator* allocator, T* p) {
  JexAllocatorDeallocate(allocator, p, sizeof(T));
}

// These three cast the payload without looking at the kind, so the caller must have checked it.
// Strings and numbers share the JexString payload; true, false and null have none.
inline JsonMap* Map_(const JexJson* value) { return static_cast<JsonMap*>(value->payload); }
inline JsonArray* Array_(const JexJson* value) { return static_cast<JsonArray*>(value->payload); }
inline JexString* Text_(const JexJson* value) { return static_cast<JexString*>(value->payload); }

inline void SetNull_(JexJson* value, JexAllocator* allocator) {
  value->allocator = allocator;
  value->kind = JEX_JSONKIND_Null;
  value->payload = nullptr;
}

// A string or number value taking over the storage of text (which is left
// empty). False, with text untouched, when the holder cannot be allocated.
bool ConstructTextMove_(JexJson* value, JexJsonKind kind, JexString* text,
                        JexAllocator* allocator) {
  JexString* holder = AllocateOne_<JexString>(allocator);
  if (holder == nullptr) return false;
  *holder = *text;
  // The holder now owns the characters through the bytewise copy. Resetting text leaves a single
  // owner, so a later destruction of text cannot free them.
  JexStringConstructDefault(text, text->allocator);
  value->allocator = allocator;
  value->kind = kind;
  value->payload = holder;
  return true;
}

bool ConstructText_(JexJson* value, JexJsonKind kind, const char* s, JexSizeT n,
                    JexAllocator* allocator) {
  // Value is written only on success. A caller that did not set it to null beforehand must not
  // destruct it after a false return.
  JexString text;
  if (JexStringConstructCStrLen(&text, s, n, allocator) == nullptr) return false;
  if (!ConstructTextMove_(value, kind, &text, allocator)) {
    JexStringDestruct(&text);
    return false;
  }
  return true;
}

// Sets the member name to *member, taking over member's payload; a present
// member keeps its place and gets the new value. False when a new member
// cannot be inserted; member is then still the caller's.
bool ObjectSetMove_(JsonMap* map, const JexString* name, JexJson* member) {
  // The parser and the building functions both come through here, so duplicates behave the same
  // everywhere: {"a":1,"a":2} ends with one member "a" holding 2.
  JsonMapNode* node = JexUnorderedMapJsonFind(map, name);
  if (node == JexUnorderedMapJsonEnd(map)) {
    // A new member starts as a null value without a payload, and the real one is moved in below.
    // If the insertion fails, nothing of member has been given away yet.
    JexJson placeholder;
    SetNull_(&placeholder, member->allocator);
    JexUnorderedMapInsertResult<JexString, JexJson> result;
    JexUnorderedMapJsonInsert(&result, map, name, &placeholder);
    if (result.node == nullptr) return false;
    node = result.node;
  }
  // Frees the previous value of a present member; for a fresh placeholder there is nothing to
  // free. Afterwards member is reset to null so that only the node owns the payload.
  JexJsonDestruct(&node->value);
  node->value = *member;
  SetNull_(member, member->allocator);
  return true;
}

bool ObjectAddMove_(JexJson* object, const char* name, JexJson* member) {
  JexString key;
  // The key only wraps the caller's characters, so nothing is allocated for the lookup.
  JexStringWrapCStrLen(&key, name, strlen(name), object->allocator);
  return ObjectSetMove_(Map_(object), &key, member);
}

// Appends *element, taking over its payload. The elements move bytewise on
// growth (a value holds its payload by pointer).
inline bool ArrayAppendMove_(JsonArray* array, JexJson* element) {
  if (!JexVectorJsonRawPushBack(array, element)) return false;
  // The array's element owns the payload from here on. If the push failed, element is unchanged
  // and the caller still has to destruct it.
  SetNull_(element, element->allocator);
  return true;
}

// ---------------------------------------------------------------------------
// Parser. Each function fills the value it is given and returns the
// position after what it consumed, or null after destructing what it built;
// the function where the failure happened logs it, once.

// The rest of the text is shown up to a bound that keeps the line whole in
// the log's message buffer, however long the input is.
#define JEX_JSON_EXCERPT 1024
#define JEX_JSON_PARSE_FAILED(at) \
  JEX_LOG_WARNING(Category_(), "Parser Failed at %.*s", JEX_JSON_EXCERPT, (at))

// Declared ahead because values, objects and arrays call one another. For this function depth is
// the number of containers open around the value; the other two receive their own level, which is
// 1 for the outermost container.
const char* JexJsonParserConstructValue(JexJson* value, const char* p, JexAllocator* allocator,
                                        int depth);
const char* JexJsonParserConstructObject(JexJson* value, const char* p, JexAllocator* allocator,
                                         int depth);
const char* JexJsonParserConstructArray(JexJson* value, const char* p, JexAllocator* allocator,
                                        int depth);

int HexDigit_(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p, or -1.
long Hex4_(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = HexDigit_(p[i]);  // stops at the NUL before reading past it
    if (d < 0) return -1;
    // Four digits give 0 to 0xFFFF, which leaves -1 free for failure. "00e9" becomes 14 * 16 + 9 =
    // 233.
    v = v * 16 + d;
  }
  return v;
}

// Called just after the opening quote; fills text (constructed here) with
// the unescaped bytes.
const char* JexJsonParserConstructString(JexString* text, const char* p, JexAllocator* allocator) {
  JexStringConstructDefault(text, allocator);
  const char* failedAt = p;
  for (;;) {
    // The run of bytes that stand for themselves.
    const char* run = p;
    while (*p != '"' && *p != '\\' && *p != '\0') ++p;
    // Whole runs are appended at once instead of byte by byte. Everything except a quote, a
    // backslash and NUL is taken as it stands, so UTF-8 sequences pass through unchanged.
    if (p != run && JexStringAppendCStrLen(text, run, (JexSizeT)(p - run)) == nullptr) {
      failedAt = run;
      break;
    }
    // On success the caller owns text. On failure it has been destructed here, so callers must not
    // destruct it again.
    if (*p == '"') return p + 1;
    if (*p == '\0') {
      failedAt = p;
      break;
    }
    // A backslash.
    failedAt = p;
    // At worst this is the terminating NUL, which matches no escape.
    char c = p[1];
    char plain;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        plain = 0;
        break;
      default:
        plain = -1;
        break;  // also the end of the text
    }
    if (c != 'u') {
      if (plain == -1 || JexStringAppendChar(text, plain) == nullptr) break;
      p += 2;
      continue;
    }
    // The position noted in failedAt stays at the backslash while p moves on, so the log shows the
    // whole escape even when a later check refuses it.
    long unit = Hex4_(p + 2);
    if (unit < 0) break;
    p += 6;
    JexUnicodeChar code = (JexUnicodeChar)unit;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate counts only as the first half of a pair.
      long low = (p[0] == '\\' && p[1] == 'u') ? Hex4_(p + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) break;
      code = 0x10000 + ((code - 0xD800) << 10) + ((JexUnicodeChar)low - 0xDC00);
      p += 6;
    }
    if (!JexUnicodeCharIsValid(code)) break;  // a lone low surrogate
    // An escaped NUL is refused: the text could not hold it, and dropping it
    // would let "a\u0000b" and "ab" name the same member.
    if (code == 0) break;
    char bytes[4];
    JexSizeT n = JexUtf8EncodeChar(code, bytes, sizeof bytes);
    if (n == 0 || JexStringAppendCStrLen(text, bytes, n) == nullptr) break;
  }
  JexStringDestruct(text);
  JEX_JSON_PARSE_FAILED(failedAt);
  return nullptr;
}

const char* JexJsonParserConstructValue(JexJson* value, const char* p, JexAllocator* allocator,
                                        int depth) {
  // The value is null from the start, so the null literal needs no further work and a failure
  // leaves a value that can be destructed harmlessly.
  SetNull_(value, allocator);
  p = SkipWhitespace_(p);
  switch (*p) {
    case '\0':
      // This is the one failure that is not logged here. The object parser recognises it by
      // finding the end of the text behind the colon; the array parser does not call with nothing
      // left.
      return nullptr;  // the caller logs the end of the text
    case '"': {
      JexString text;
      const char* next = JexJsonParserConstructString(&text, p + 1, allocator);
      if (next == nullptr) return nullptr;
      // The text is still owned here if the move fails. Leaving the switch then leads to the
      // shared failure path, which logs.
      if (!ConstructTextMove_(value, JEX_JSONKIND_String, &text, allocator)) {
        JexStringDestruct(&text);
        break;
      }
      return next;
    }
    case '[':
      return JexJsonParserConstructArray(value, p + 1, allocator, depth + 1);
    case '{':
      return JexJsonParserConstructObject(value, p + 1, allocator, depth + 1);
    case 't':
      // Only the letters themselves are compared. For "truex" the value is true and the position
      // is at "x", which the enclosing array or object then refuses.
      if (strncmp(p, "true", 4) != 0) break;
      value->kind = JEX_JSONKIND_True;
      return p + 4;
    case 'f':
      if (strncmp(p, "false", 5) != 0) break;
      value->kind = JEX_JSONKIND_False;
      return p + 5;
    case 'n':
      if (strncmp(p, "null", 4) != 0) break;
      return p + 4;
    default: {
      const char* end = ScanNumber_(p, nullptr);
      if (end == nullptr) break;
      // The number is kept as its original characters and converted only when read, so large
      // integers and long fractions lose no digits by being parsed and written again.
      if (!ConstructText_(value, JEX_JSONKIND_Number, p, (JexSizeT)(end - p), allocator)) break;
      return end;
    }
  }
  SetNull_(value, allocator);
  JEX_JSON_PARSE_FAILED(p);
  return nullptr;
}

// Logged under the parser function that found the nesting too deep.
#define JEX_JSON_DEPTH_EXCEEDED(depth, at)                                                    \
  ((depth) > JEX_JSON_MAX_DEPTH &&                                                            \
   (JEX_LOG_WARNING(Category_(), "Nesting deeper than %d levels at %.*s", JEX_JSON_MAX_DEPTH, \
                    JEX_JSON_EXCERPT, (at)),                                                  \
    true))

// Called just after "[".
const char* JexJsonParserConstructArray(JexJson* value, const char* p, JexAllocator* allocator,
                                        int depth) {
  SetNull_(value, allocator);
  // Level JEX_JSON_MAX_DEPTH itself is still allowed. The check comes before anything is allocated
  // and bounds the recursion; p - 1 makes the log start at the bracket.
  if (JEX_JSON_DEPTH_EXCEEDED(depth, p - 1)) return nullptr;
  if (JexJsonConstructArray(value, allocator) == nullptr) {
    JEX_JSON_PARSE_FAILED(p);
    return nullptr;
  }
  if (*p == ']') return p + 1;
  JexJson element;
  // True while element holds a parsed value that is not yet stored. The next comma or bracket
  // moves it into the array, so exactly one such value has to be cleaned up when the loop is left
  // early.
  bool pending = false;
  for (;;) {
    char c = *p;
    if (IsWhitespace_(c)) {
      ++p;
      continue;
    }
    if (c == ',' || c == ']') {
      if (pending) {
        // On failure pending stays true, and the element is destructed after the loop.
        if (!ArrayAppendMove_(Array_(value), &element)) break;
        pending = false;
      } else if (c == ',') {
        // A comma needs an element before it, so "[,1]" fails. A closing bracket does not, so
        // "[1,]" reads as an array of one element.
        break;
      }
      ++p;
      if (c == ']') return p;
      continue;
    }
    // A second value without a comma between, as in "[1 2]", ends here, as does text that stops
    // before the bracket.
    if (c == '\0' || pending) break;
    const char* next = JexJsonParserConstructValue(&element, p, allocator, depth);
    if (next == nullptr) {
      // The element has logged its failure.
      JexJsonDestruct(value);
      return nullptr;
    }
    pending = true;
    p = next;
  }
  if (pending) JexJsonDestruct(&element);
  JexJsonDestruct(value);
  JEX_JSON_PARSE_FAILED(p);
  return nullptr;
}

// Called just after "{".
const char* JexJsonParserConstructObject(JexJson* value, const char* p, JexAllocator* allocator,
                                         int depth) {
  SetNull_(value, allocator);
  if (JEX_JSON_DEPTH_EXCEEDED(depth, p - 1)) return nullptr;
  if (JexJsonConstructObject(value, allocator) == nullptr) {
    JEX_JSON_PARSE_FAILED(p);
    return nullptr;
  }
  if (*p == '}') return p + 1;
  JexString name;
  JexJson member;
  // The two flags record which part of the current member has been read and so what has to be
  // destructed on failure. The legal order is name, colon with value, then a comma or brace, which
  // clears both.
  bool hasName = false, hasMember = false;
  bool logged = false;
  for (;;) {
    char c = *p;
    if (IsWhitespace_(c)) {
      ++p;
      continue;
    }
    if (c == '"') {
      // The name stays held until the separator, so this refuses both {"a" "b"} and a missing
      // comma as in {"a":1 "b":2}.
      if (hasName) break;
      const char* next = JexJsonParserConstructString(&name, p + 1, allocator);
      if (next == nullptr) {
        logged = true;
        break;
      }
      hasName = true;
      p = next;
      continue;
    }
    if (c == ':') {
      if (!hasName || hasMember) break;
      const char* next = JexJsonParserConstructValue(&member, p + 1, allocator, depth);
      if (next == nullptr) {
        // A nested failure has been logged already unless the text simply ended after the colon.
        // Looking at the next non-blank byte tells the two apart, and only in the second case is
        // the failure logged below, at the end of the text.
        const char* rest = SkipWhitespace_(p + 1);
        if (*rest != '\0')
          logged = true;
        else
          p = rest;
        break;
      }
      hasMember = true;
      p = next;
      continue;
    }
    if (c == ',' || c == '}') {
      if (hasName && hasMember) {
        // If the member cannot be stored, both flags remain set and the cleanup below releases
        // name and member. On success the member was emptied by the move, and only the name is
        // left to destruct.
        if (!ObjectSetMove_(Map_(value), &name, &member)) break;
        JexStringDestruct(&name);
        hasName = hasMember = false;
      } else if (c == ',' || hasName) {
        // Reached by {"a"} with a name but no value, and by a comma with nothing before it. A
        // closing brace directly after a comma passes, as in the array parser.
        break;
      }
      ++p;
      if (c == '}') return p;
      continue;
    }
    break;  // any other byte, and the end of the text
  }
  if (hasMember) JexJsonDestruct(&member);
  if (hasName) JexStringDestruct(&name);
  JexJsonDestruct(value);
  if (!logged) JEX_JSON_PARSE_FAILED(p);
  return nullptr;
}

const char* JexJsonParserConstructFromString(JexJson* value, const char* p,
                                             JexAllocator* allocator) {
  SetNull_(value, allocator);
  p = SkipWhitespace_(p);
  // The outermost value has to be an object or an array; a bare string, number or literal is
  // refused.
  if (*p == '{') return JexJsonParserConstructObject(value, p + 1, allocator, 1);
  if (*p == '[') return JexJsonParserConstructArray(value, p + 1, allocator, 1);
  JEX_JSON_PARSE_FAILED(p);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Writer.

bool WriteString_(const char* s, JexSizeT n, JexString* out) {
  static const char kHex[] = "0123456789abcdef";
  if (JexStringAppendChar(out, '"') == nullptr) return false;
  const char* end = s + n;
  while (s < end) {
    const char* run = s;
    while (s < end && (unsigned char)*s >= 0x20 && *s != '"' && *s != '\\' && *s != '/') ++s;
    if (s != run && JexStringAppendCStrLen(out, run, (JexSizeT)(s - run)) == nullptr) return false;
    if (s == end) break;
    // The cast in the loop above matters here: as a signed char a byte such as 0xC3 would be
    // negative, compare below 0x20 and be escaped, which would break up UTF-8 text.
    char c = *s++;
    char escape[6] = {'\\', 0, 0, 0, 0, 0};
    JexSizeT length = 2;
    switch (c) {
      case '"':
        escape[1] = '"';
        break;
      case '\\':
        escape[1] = '\\';
        break;
      case '/':
        // JSON permits a slash with or without the backslash. Since it always gets one here, the
        // sequence "</" does not occur in written strings.
        escape[1] = '/';
        break;
      case '\b':
        escape[1] = 'b';
        break;
      case '\t':
        escape[1] = 't';
        break;
      case '\n':
        escape[1] = 'n';
        break;
      case '\f':
        escape[1] = 'f';
        break;
      case '\r':
        escape[1] = 'r';
        break;
      default:
        // Every other control character as \u00XX.
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = kHex[((unsigned char)c >> 4) & 0xF];
        escape[5] = kHex[(unsigned char)c & 0xF];
        length = 6;
        break;
    }
    if (JexStringAppendCStrLen(out, escape, length) == nullptr) return false;
  }
  return JexStringAppendChar(out, '"') != nullptr;
}

// Calls itself for members and elements. A failure at any depth stops the whole walk and leaves
// the text written so far in out; JexJsonSerialize removes it. Members come out in the map's
// iteration order.
bool Write_(const JexJson* value, JexString* out) {
  switch (value->kind) {
    case JEX_JSONKIND_Object: {
      JsonMap* map = Map_(value);
      if (JexStringAppendChar(out, '{') == nullptr) return false;
      bool first = true;
      for (JsonMapNode* node = JexUnorderedMapJsonBegin(map); node != JexUnorderedMapJsonEnd(map);
           node = JexUnorderedMapNextNode(node)) {
        if (!first && JexStringAppendChar(out, ',') == nullptr) return false;
        first = false;
        if (!WriteString_(node->key.text, node->key.length, out)) return false;
        if (JexStringAppendChar(out, ':') == nullptr) return false;
        if (!Write_(&node->value, out)) return false;
      }
      return JexStringAppendChar(out, '}') != nullptr;
    }
    case JEX_JSONKIND_Array: {
      JsonArray* array = Array_(value);
      if (JexStringAppendChar(out, '[') == nullptr) return false;
      for (JexJson* e = array->begin; e != array->end; ++e) {
        if (e != array->begin && JexStringAppendChar(out, ',') == nullptr) return false;
        if (!Write_(e, out)) return false;
      }
      return JexStringAppendChar(out, ']') != nullptr;
    }
    case JEX_JSONKIND_String:
      return WriteString_(Text_(value)->text, Text_(value)->length, out);
    case JEX_JSONKIND_Number: {
      const JexString* text = Text_(value);
      // Only JSON numbers are written: never NaN, infinities or hexadecimal
      // text that a hand-built value might carry.
      if (ScanNumber_(text->text, text->text + text->length) != text->text + text->length) {
        JEX_LOG_ERROR(Category_(), "Number text \"%.64s\" is not a JSON number", text->text);
        return false;
      }
      return JexStringAppendCStrLen(out, text->text, text->length) != nullptr;
    }
    case JEX_JSONKIND_True:
      return JexStringAppendCStrLen(out, "true", 4) != nullptr;
    case JEX_JSONKIND_False:
      return JexStringAppendCStrLen(out, "false", 5) != nullptr;
    case JEX_JSONKIND_Null:
      return JexStringAppendCStrLen(out, "null", 4) != nullptr;
    default:
      JEX_LOG_ERROR(Category_(), "Value of unknown kind %d", (int)value->kind);
      return false;
  }
}

// ---------------------------------------------------------------------------
// Number conversions.

const char* NumberText_(const JexJson* value) {
  // Null for a missing value and for any other kind, including a string that looks like a number.
  // The numeric readers turn that into 0, so callers who must tell it from a real 0 test
  // JexJsonIsNumber first.
  return value != nullptr && value->kind == JEX_JSONKIND_Number ? Text_(value)->text : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime.

JexJson* JexJsonConstruct(JexJson* value, const char* text, JexAllocator* allocator) {
  if (text == nullptr) {
    SetNull_(value, allocator);
    JEX_JSON_PARSE_FAILED("(null)");
    return nullptr;
  }
  // Success means that the outermost object or array was closed; text after its closing bracket is
  // not examined.
  return JexJsonParserConstructFromString(value, text, allocator) != nullptr ? value : nullptr;
}

JexJson* JexJsonConstructObject(JexJson* value, JexAllocator* allocator) {
  // The value stays null until the map is ready, and kind and payload are set together at the end.
  // After a failure it can therefore be destructed without harm.
  SetNull_(value, allocator);
  JsonMap* map = AllocateOne_<JsonMap>(allocator);
  if (map == nullptr) return nullptr;
  if (JexUnorderedMapJsonConstruct(map, &JexStringHash, 2, allocator, allocator) == nullptr) {
    FreeOne_(allocator, map);
    return nullptr;
  }
  value->kind = JEX_JSONKIND_Object;
  value->payload = map;
  return value;
}

JexJson* JexJsonConstructDefault(JexJson* value, JexAllocator* allocator) {
  // The default is an empty object, not null, so members can be added at once.
  return JexJsonConstructObject(value, allocator);
}

JexJson* JexJsonConstructArray(JexJson* value, JexAllocator* allocator) {
  SetNull_(value, allocator);
  JsonArray* array = AllocateOne_<JsonArray>(allocator);
  if (array == nullptr) return nullptr;
  JexVectorJsonConstructDefault(array, allocator);
  value->kind = JEX_JSONKIND_Array;
  value->payload = array;
  return value;
}

JexJson* JexJsonConstructNull(JexJson* value, JexAllocator* allocator) {
  SetNull_(value, allocator);
  return value;
}

JexJson* JexJsonConstructCopy(JexJson* value, const JexJson* source) {
  // The copy is allocated from the source's allocator, and the functions that store copies inherit
  // that choice. Kind is set only after the payload exists, so a failed copy leaves value null.
  JexAllocator* allocator = source->allocator;
  SetNull_(value, allocator);
  switch (source->kind) {
    case JEX_JSONKIND_Object: {
      JsonMap* map = AllocateOne_<JsonMap>(allocator);
      if (map == nullptr) return nullptr;
      if (JexUnorderedMapJsonConstructCopy(map, Map_(source)) == nullptr) {
        FreeOne_(allocator, map);
        return nullptr;
      }
      value->payload = map;
      break;
    }
    case JEX_JSONKIND_Array: {
      JsonArray* array = AllocateOne_<JsonArray>(allocator);
      if (array == nullptr) return nullptr;
      if (JexVectorJsonConstructCopy(array, Array_(source)) == nullptr) {
        FreeOne_(allocator, array);
        return nullptr;
      }
      value->payload = array;
      break;
    }
    case JEX_JSONKIND_String:
    case JEX_JSONKIND_Number: {
      const JexString* text = Text_(source);
      if (!ConstructText_(value, (JexJsonKind)source->kind, text->text, text->length, allocator))
        return nullptr;
      // Returns early because ConstructText_ has already set kind, payload and allocator.
      return value;
    }
    default:
      break;
  }
  value->kind = source->kind;
  return value;
}

JexJson* JexJsonAssign(JexJson* value, const JexJson* source) {
  if (value == source) return value;
  JexJson copy;
  // Copying before destructing leaves value unchanged on failure and also permits source to be a
  // part of value, such as one of its own members. Along with the content, value takes over the
  // source's allocator.
  if (JexJsonConstructCopy(&copy, source) == nullptr) return nullptr;
  JexJsonDestruct(value);
  *value = copy;
  return value;
}

void JexJsonDestruct(JexJson* value) {
  JexAllocator* allocator = value->allocator;
  switch (value->kind) {
    case JEX_JSONKIND_Object:
      if (value->payload != nullptr) {
        JexUnorderedMapJsonDestruct(Map_(value));
        FreeOne_(allocator, Map_(value));
      }
      break;
    case JEX_JSONKIND_Array:
      if (value->payload != nullptr) {
        JexVectorJsonDestruct(Array_(value));
        FreeOne_(allocator, Array_(value));
      }
      break;
    case JEX_JSONKIND_String:
    case JEX_JSONKIND_Number:
      if (value->payload != nullptr) {
        JexStringDestruct(Text_(value));
        FreeOne_(allocator, Text_(value));
      }
      break;
    default:
      break;
  }
  // The value ends as null with its allocator kept, so a second destruction does nothing and the
  // value can be filled again.
  SetNull_(value, allocator);
}

bool JexJsonEqual(const JexJson* a, const JexJson* b) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case JEX_JSONKIND_Object: {
      JsonMap* x = Map_(a);
      JsonMap* y = Map_(b);
      // With equal sizes and unique names it is enough to find each member of one object in the
      // other. The order of members does not matter.
      if (x->size != y->size) return false;
      for (JsonMapNode* node = JexUnorderedMapJsonBegin(x); node != JexUnorderedMapJsonEnd(x);
           node = JexUnorderedMapNextNode(node)) {
        JsonMapNode* other = JexUnorderedMapJsonFind(y, &node->key);
        if (other == JexUnorderedMapJsonEnd(y) || !JexJsonEqual(&node->value, &other->value))
          return false;
      }
      return true;
    }
    case JEX_JSONKIND_Array: {
      JsonArray* x = Array_(a);
      JsonArray* y = Array_(b);
      if (JexVectorGetSize(x) != JexVectorGetSize(y)) return false;
      for (JexSizeT i = 0; i < JexVectorGetSize(x); ++i)
        if (!JexJsonEqual(x->begin + i, y->begin + i)) return false;
      return true;
    }
    case JEX_JSONKIND_String:
    case JEX_JSONKIND_Number:
      // Numbers are compared by their characters, not by magnitude: 1 and 1.0 are different here,
      // as are 100 and 1e2.
      return JexStringEqual(Text_(a), Text_(b));
    default:
      // True, false and null carry no payload, so equal kinds settle it.
      return true;
  }
}

// ---------------------------------------------------------------------------
// Kind tests and reading.

// A missing value (a member looked up that is not there) has no kind: every
// test is false and every reader gives its "not this kind" answer, so a
// chain of lookups needs no null check between the steps.
namespace {
int32_t Kind_(const JexJson* value) { return value != nullptr ? value->kind : -1; }
}  // namespace

bool JexJsonIsObject(const JexJson* value) { return Kind_(value) == JEX_JSONKIND_Object; }
bool JexJsonIsArray(const JexJson* value) { return Kind_(value) == JEX_JSONKIND_Array; }
bool JexJsonIsString(const JexJson* value) { return Kind_(value) == JEX_JSONKIND_String; }
bool JexJsonIsNumber(const JexJson* value) { return Kind_(value) == JEX_JSONKIND_Number; }
bool JexJsonIsNull(const JexJson* value) { return Kind_(value) == JEX_JSONKIND_Null; }
bool JexJsonIsBool(const JexJson* value) {
  return Kind_(value) == JEX_JSONKIND_True || Kind_(value) == JEX_JSONKIND_False;
}

// False also comes back for a missing value and for other kinds; JexJsonIsBool tells those cases
// apart.
bool JexJsonGetBool(const JexJson* value) { return Kind_(value) == JEX_JSONKIND_True; }

const JexString* JexJsonGetString(const JexJson* value) {
  // The string still belongs to the value, so the pointer ends with the value's destruction or
  // replacement.
  return Kind_(value) == JEX_JSONKIND_String ? Text_(value) : nullptr;
}

double JexJsonGetFloat64(const JexJson* value) {
  const char* text = NumberText_(value);
  // A number text can lie beyond the range of a double: 1e999 is valid JSON and reads as infinity.
  return text != nullptr ? strtod(text, nullptr) : 0.0;
}

int JexJsonGetInt(const JexJson* value) {
  const char* text = NumberText_(value);
  if (text == nullptr) return 0;
  // Reading stops at a point or exponent, so 2.9 gives 2 and 1e3 gives 1. The wide type lets the
  // range be checked before narrowing: 3000000000 becomes INT_MAX instead of wrapping to a
  // negative number.
  long long n = strtoll(text, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return (int)n;
}

int64_t JexJsonGetInt64(const JexJson* value) {
  const char* text = NumberText_(value);
  // Values outside the 64-bit range give the nearest limit, which is how strtoll reports overflow.
  return text != nullptr ? (int64_t)strtoll(text, nullptr, 10) : 0;
}

uint32_t JexJsonGetUint(const JexJson* value) {
  const char* text = NumberText_(value);
  if (text == nullptr) return 0;
  // The 32-bit unsigned conversion: a magnitude past the range gives the
  // largest value, a minus sign negates modulo 2^32.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Blanks and sign were consumed above, so a digit has to follow. Without this test strtoull
  // would accept another sign by itself.
  if (!IsDigit_(*p)) return 0;
  // The function sets errno on overflow but does not clear it on success, so an old ERANGE would
  // be mistaken for a new one.
  errno = 0;
  unsigned long long magnitude = strtoull(p, nullptr, 10);
  // The range is checked before the sign is applied: -1 gives 4294967295 by negation, and
  // -5000000000 gives the same value because its magnitude is too large.
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  return negative ? (uint32_t)(0u - (uint32_t)magnitude) : (uint32_t)magnitude;
}

uint64_t JexJsonGetUint64(const JexJson* value) {
  const char* text = NumberText_(value);
  // A minus sign negates modulo 2^64, so -1 reads as the largest value.
  return text != nullptr ? (uint64_t)strtoull(text, nullptr, 10) : 0;
}

JexJson* JexJsonObjectGet(JexJson* value, const char* name) {
  if (Kind_(value) != JEX_JSONKIND_Object || name == nullptr) return nullptr;
  JexString key;
  JexStringWrapCStrLen(&key, name, strlen(name), value->allocator);
  JsonMap* map = Map_(value);
  JsonMapNode* node = JexUnorderedMapJsonFind(map, &key);
  // The result is the member itself, not a copy, and changes through it change the object. Setting
  // the same name again replaces the value in this same place.
  return node != JexUnorderedMapJsonEnd(map) ? &node->value : nullptr;
}

bool JexJsonObjectForEach(JexJson* value, JexJsonObjectForEachFunc callback, void* userData) {
  if (Kind_(value) != JEX_JSONKIND_Object) return true;
  JsonMap* map = Map_(value);
  for (JsonMapNode* node = JexUnorderedMapJsonBegin(map); node != JexUnorderedMapJsonEnd(map);
       node = JexUnorderedMapNextNode(node)) {
    // False means that the callback stopped the walk; a value that is not an object gives true
    // without a call. The next node is taken after the callback returns, so the callback has to
    // leave the current one in the map.
    if (!callback(&node->key, &node->value, userData)) return false;
  }
  return true;
}

JexSizeT JexJsonArrayGetSize(const JexJson* value) {
  return Kind_(value) == JEX_JSONKIND_Array ? JexVectorGetSize(Array_(value)) : 0;
}

JexJson* JexJsonArrayGetElement(JexJson* value, JexSizeT index) {
  // Points into the array's own storage. A later append can move the elements, so the pointer must
  // not be kept across one.
  return Kind_(value) == JEX_JSONKIND_Array && index < JexVectorGetSize(Array_(value))
             ? Array_(value)->begin + index
             : nullptr;
}

// ---------------------------------------------------------------------------
// Building.

bool JexJsonObjectSet(JexJson* object, const JexString* name, const JexJson* member) {
  if (object->kind != JEX_JSONKIND_Object || name == nullptr || member == nullptr) return false;
  JexJson copy;
  // The copy is made before the map is touched, so member may itself lie inside object. It keeps
  // member's allocator, not the object's, and that allocator therefore has to outlive the object.
  if (JexJsonConstructCopy(&copy, member) == nullptr) return false;
  if (!ObjectSetMove_(Map_(object), name, &copy)) {
    JexJsonDestruct(&copy);
    return false;
  }
  return true;
}

bool JexJsonObjectAdd(JexJson* object, const char* name, const JexJson* member) {
  if (name == nullptr) return false;
  JexString key;
  JexStringWrapCStrLen(&key, name, strlen(name), object->allocator);
  // A member already present under this name is replaced, not doubled.
  return JexJsonObjectSet(object, &key, member);
}

namespace {

// Adds a member of the given kind whose text is s (string and number
// kinds) or none (literals).
bool ObjectAddText_(JexJson* object, const char* name, JexJsonKind kind, const char* s,
                    JexSizeT n) {
  if (object->kind != JEX_JSONKIND_Object || name == nullptr) return false;
  JexJson member;
  if (kind == JEX_JSONKIND_String || kind == JEX_JSONKIND_Number) {
    if (!ConstructText_(&member, kind, s, n, object->allocator)) return false;
  } else {
    // Only the literal kinds belong in this branch. An object or array kind would be stored
    // without a payload, and the functions that use Map_ or Array_ would then work on a null
    // pointer.
    SetNull_(&member, object->allocator);
    member.kind = kind;
  }
  if (!ObjectAddMove_(object, name, &member)) {
    JexJsonDestruct(&member);
    return false;
  }
  return true;
}

bool ObjectAddNumber_(JexJson* object, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool ObjectAddNumber_(JexJson* object, const char* name, const char* format, ...) {
  char buffer[512];  // "%f" of the largest double takes 316 bytes
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // The return value is the length the full text needs, so one that does not fit is refused rather
  // than stored with digits missing. The text is not checked against the JSON grammar here; that
  // happens when it is written.
  if (n < 0 || (size_t)n >= sizeof buffer) return false;
  return ObjectAddText_(object, name, JEX_JSONKIND_Number, buffer, (JexSizeT)n);
}

}  // namespace

bool JexJsonObjectAddString(JexJson* object, const char* name, const char* text) {
  if (text == nullptr) return false;
  return ObjectAddText_(object, name, JEX_JSONKIND_String, text, strlen(text));
}

bool JexJsonObjectAddBool(JexJson* object, const char* name, uint8_t flag) {
  // Exactly 1 means true; 0 and every other value are stored as false.
  return ObjectAddText_(object, name, flag == 1 ? JEX_JSONKIND_True : JEX_JSONKIND_False, nullptr,
                        0);
}

bool JexJsonObjectAddInt64(JexJson* object, const char* name, int64_t number) {
  return ObjectAddNumber_(object, name, "%lld", (long long)number);
}

bool JexJsonObjectAddUint(JexJson* object, const char* name, uint32_t number) {
  return ObjectAddNumber_(object, name, "%lu", (unsigned long)number);
}

bool JexJsonObjectAddUint64(JexJson* object, const char* name, uint64_t number) {
  return ObjectAddNumber_(object, name, "%llu", (unsigned long long)number);
}

bool JexJsonObjectAddFloat64(JexJson* object, const char* name, double number) {
  // The format would print such values as "inf" or "nan", which Write_ refuses. Turning them away
  // here names the member at fault and keeps the object writable.
  if (!isfinite(number)) {
    JEX_LOG_ERROR(Category_(), "Member \"%s\": %f has no JSON form", name != nullptr ? name : "",
                  number);
    return false;
  }
  // Six digits follow the point, so 0.1234567 is stored as 0.123457 and 0.0000001 as 0.000000.
  return ObjectAddNumber_(object, name, "%f", number);
}

bool JexJsonArrayAppend(JexJson* array, const JexJson* element) {
  if (array->kind != JEX_JSONKIND_Array || element == nullptr) return false;
  JexJson copy;
  // As in JexJsonObjectSet, copying first allows an element of this same array to be appended, and
  // the copy stays with the element's allocator.
  if (JexJsonConstructCopy(&copy, element) == nullptr) return false;
  if (!ArrayAppendMove_(Array_(array), &copy)) {
    JexJsonDestruct(&copy);
    return false;
  }
  return true;
}

bool JexJsonArrayAppendString(JexJson* array, const char* text) {
  if (array->kind != JEX_JSONKIND_Array || text == nullptr) return false;
  JexJson element;
  // The new string uses the array's allocator, and a failure here leaves element unset, so there
  // is nothing to destruct.
  if (!ConstructText_(&element, JEX_JSONKIND_String, text, strlen(text), array->allocator))
    return false;
  if (!ArrayAppendMove_(Array_(array), &element)) {
    JexJsonDestruct(&element);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

bool JexJsonSerialize(const JexJson* value, JexString* out) {
  // Output is added behind what out already holds. Remembering the old length lets a failure
  // remove exactly the part written here, so the caller's earlier text remains.
  JexSizeT length = out->length;
  if (Write_(value, out)) return true;
  JexStringErase(out, length, out->length - length);
  return false;
}

#undef JEX_JSON_EXCERPT
#undef JEX_JSON_PARSE_FAILED
#undef JEX_JSON_DEPTH_EXCEEDED
