// The XML tokenizer: a state machine over 21 character classes. Every byte
// goes through the same transitions; runs of bytes that only accumulate
// (text, attribute values, names, comments, CDATA, white space) are taken in
// one stretch when the source exposes its bytes in memory, with the same
// limits, positions, deliveries and character checks as byte by byte.
#include "jex/xml/jexxmltokenizer.h"

#include <string.h>

#include <array>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexutf.h"

namespace {

enum Class : uint8_t {
  kAmp,
  kSlash,
  kSemi,
  kBang,
  kDash,
  kEquals,
  kQuestion,
  kHash,
  kColon,
  kDot,
  kApostrophe,
  kQuote,
  kLt,
  kGt,
  kOpenBracket,
  kCloseBracket,
  kSpace,
  kDigit,
  kHexLetter,
  kLetter,
  kOther,
};

constexpr std::array<uint8_t, 256> MakeClasses_() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = kOther;
  t['&'] = kAmp;
  t['/'] = kSlash;
  t[';'] = kSemi;
  t['!'] = kBang;
  t['-'] = kDash;
  t['='] = kEquals;
  t['?'] = kQuestion;
  t['#'] = kHash;
  t[':'] = kColon;
  t['.'] = kDot;
  t['\''] = kApostrophe;
  t['"'] = kQuote;
  t['<'] = kLt;
  t['>'] = kGt;
  t['['] = kOpenBracket;
  t[']'] = kCloseBracket;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] = t[c - 'a' + 'A'] = kHexLetter;
  for (int c = 'g'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = kLetter;
  t['_'] = kLetter;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses_();

constexpr bool IsNameStart_(unsigned cls) { return cls == kLetter || cls == kHexLetter; }
constexpr bool IsNameChar_(unsigned cls) {
  return cls == kLetter || cls == kHexLetter || cls == kDigit || cls == kDash || cls == kDot ||
         cls == kColon;
}
inline bool IsReferenceChar_(unsigned cls) {
  return cls == kDigit || cls == kLetter || cls == kHexLetter;
}

constexpr uint8_t kFail = JEX_XMLPARSER_STATE_FINISHED;

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

uint8_t Fail_(JexXmlParser* p, const char* message) {
  if (JexStringAssignCStr(&p->errorText, "XML: ") != nullptr)
    JexStringAppendCStr(&p->errorText, message);
  return kFail;
}

uint8_t FailWith_(JexXmlParser* p, const char* message, const JexString* a, const char* middle,
                  const JexString* b) {
  if (JexStringAssignCStr(&p->errorText, "XML: ") == nullptr) return kFail;
  JexStringAppendCStr(&p->errorText, message);
  if (a != nullptr) JexStringAppend(&p->errorText, a);
  if (middle != nullptr) JexStringAppendCStr(&p->errorText, middle);
  if (b != nullptr) JexStringAppend(&p->errorText, b);
  return kFail;
}

uint8_t Refused_(JexXmlParser* p) { return Fail_(p, "Semantic error"); }
uint8_t SyntaxError_(JexXmlParser* p) { return Fail_(p, "Syntax error"); }
uint8_t NoMemory_(JexXmlParser* p) {
  return Fail_(p, "Unable to add content possibly due to memory exhaustion");
}

// Empties a working buffer that keeps its storage (every one does once
// constructed) without a call.
inline void Clear_(JexString* s) {
  if (s->capacity != 0) {
    s->length = 0;
    s->text[0] = 0;
  } else {
    JexStringClear(s);
  }
}

// The first and the last word of n bytes (a word at most n bytes long);
// together they cover all n.
template <typename Word>
inline void CopyEnds_(char* to, const char* from, JexSizeT n) {
  Word head, tail;
  memcpy(&head, from, sizeof head);
  memcpy(&tail, from + n - sizeof tail, sizeof tail);
  memcpy(to, &head, sizeof head);
  memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies n bytes between buffers that do not overlap, without a call for
// the short lengths names and most values have (a call to memcpy costs
// more than the copy there).
inline void CopyShort_(char* to, const char* from, JexSizeT n) {
  if (n > 16) {
    memcpy(to, from, n);
  } else if (n >= 8) {
    CopyEnds_<uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyEnds_<uint32_t>(to, from, n);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Makes a working buffer hold n bytes from the window: in line when its
// storage has room (the common case once it has grown). False when it
// cannot grow.
inline bool SetBuffer_(JexString* s, const char* bytes, JexSizeT n) {
  if (s->capacity != 0 && n <= s->capacity) {
    CopyShort_(s->text, bytes, n);
    s->text[n] = 0;
    s->length = n;
    return true;
  }
  Clear_(s);
  return JexStringAppendCStrLen(s, bytes, n) != nullptr;
}

// Hands the gathered text to its handler and empties it.
[[gnu::always_inline]] inline bool DeliverText_(JexXmlParser* p) {
  bool accepted = p->charDataHandler == nullptr || p->charDataHandler(p, &p->text);
  Clear_(&p->text);
  return accepted;
}

// Adds bytes to the text; a full chunk is delivered first.
uint8_t AddText_(JexXmlParser* p, const char* bytes, JexSizeT n, uint8_t next) {
  for (JexSizeT i = 0; i < n; ++i) {
    bool refused = false;
    if (p->text.length >= JEX_XMLPARSER_TEXT_CHUNK) refused = !DeliverText_(p);
    if (JexStringAppendChar(&p->text, bytes[i]) == nullptr) return NoMemory_(p);
    if (refused) return Refused_(p);
  }
  return next;
}

uint8_t AddLimited_(JexXmlParser* p, JexString* buffer, JexSizeT maximum, const char* message,
                    const char* bytes, JexSizeT n, uint8_t next) {
  for (JexSizeT i = 0; i < n; ++i) {
    if (buffer->length >= maximum) return Fail_(p, message);
    if (JexStringAppendChar(buffer, bytes[i]) == nullptr) return NoMemory_(p);
  }
  return next;
}

inline uint8_t AddName_(JexXmlParser* p, char c, uint8_t next) {
  // The common case in line: room in the buffer and under the limit.
  if (p->name.length < JEX_XMLPARSER_MAX_NAME && p->name.length < p->name.capacity) {
    JexStringAppendChar(&p->name, c);
    return next;
  }
  return AddLimited_(p, &p->name, JEX_XMLPARSER_MAX_NAME, "Maximum name length exceeded", &c, 1,
                     next);
}
uint8_t AddReference_(JexXmlParser* p, char c, uint8_t next) {
  return AddLimited_(p, &p->reference, JEX_XMLPARSER_MAX_REFERENCE,
                     "Maximum reference name length exceeded", &c, 1, next);
}
uint8_t AddValue_(JexXmlParser* p, const char* bytes, JexSizeT n, uint8_t next) {
  return AddLimited_(p, &p->attributeValue, JEX_XMLPARSER_MAX_ATTRIBUTE_VALUE,
                     "Maximum attribute value length exceeded", bytes, n, next);
}
uint8_t AddComment_(JexXmlParser* p, const char* bytes, JexSizeT n, uint8_t next) {
  return AddLimited_(p, &p->comment, JEX_XMLPARSER_MAX_COMMENT, "Maximum comment length exceeded",
                     bytes, n, next);
}
uint8_t AddInstruction_(JexXmlParser* p, const char* bytes, JexSizeT n, uint8_t next) {
  return AddLimited_(p, &p->instruction, JEX_XMLPARSER_MAX_INSTRUCTION,
                     "Maximum processing instruction length exceeded", bytes, n, next);
}

// ---------------------------------------------------------------------------
// Characters XML allows.

// Whether a code point is an XML character: tab, line feed, carriage
// return, and the scalar values from U+0020 except U+FFFE and U+FFFF.
bool IsXmlChar_(uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  return JexUnicodeCharIsValid(c) && c != 0xFFFEu && c != 0xFFFFu;
}

// Bytes the machine checks before its step: 1 a control character, 2 a
// byte of a UTF-8 sequence.
constexpr std::array<uint8_t, 256> MakeChecks_() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = 1;
  t['\t'] = t['\n'] = t['\r'] = 0;
  for (int i = 0x80; i < 256; ++i) t[i] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kChecks = MakeChecks_();

// The continuation bytes a UTF-8 lead byte wants and the range of the first
// of them (which rules out overlong forms, surrogates and values past
// U+10FFFF); false for a byte that cannot start a sequence.
bool Utf8Lead_(unsigned char u, uint8_t* need, uint8_t* low, uint8_t* high) {
  *low = 0x80;
  *high = 0xBF;
  if (u >= 0xC2 && u <= 0xDF) {
    *need = 1;
  } else if (u >= 0xE0 && u <= 0xEF) {
    *need = 2;
    if (u == 0xE0) *low = 0xA0;
    if (u == 0xED) *high = 0x9F;
  } else if (u >= 0xF0 && u <= 0xF4) {
    *need = 3;
    if (u == 0xF0) *low = 0x90;
    if (u == 0xF4) *high = 0x8F;
  } else {
    return false;
  }
  return true;
}

// The range of the continuation byte after the one just read: "EF BF" may
// not go on to U+FFFE or U+FFFF.
inline uint8_t Utf8NextHigh_(unsigned char lead, uint8_t need, unsigned char u) {
  return lead == 0xEF && need == 1 && u == 0xBF ? 0xBD : 0xBF;
}

// Checks a byte the machine is about to read when kChecks names it or a
// UTF-8 sequence is open (out of line: markup is ASCII).
__attribute__((noinline)) bool CheckByte_(JexXmlParser* p, unsigned char u) {
  if (p->utf8Need != 0) {
    if (u < p->utf8Low || u > p->utf8High) {
      Fail_(p, "Invalid UTF-8");
      return false;
    }
    --p->utf8Need;
    p->utf8Low = 0x80;
    p->utf8High = Utf8NextHigh_(p->utf8Lead, p->utf8Need, u);
    return true;
  }
  if (u < 0x80) {
    Fail_(p, "Invalid character");
    return false;
  }
  if (!Utf8Lead_(u, &p->utf8Need, &p->utf8Low, &p->utf8High)) {
    Fail_(p, "Invalid UTF-8");
    return false;
  }
  p->utf8Lead = u;
  return true;
}

// The length of the valid UTF-8 sequence of an XML character at s that ends
// before limit; 0 when it is not one or does not end there (the bytes then
// go through the machine one by one, which tells which).
__attribute__((noinline)) JexSizeT Utf8Sequence_(const unsigned char* s,
                                                 const unsigned char* limit) {
  uint8_t need, low, high;
  if (!Utf8Lead_(s[0], &need, &low, &high) || (JexSizeT)(limit - s) <= need) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (uint8_t i = 2; i <= need; ++i) {
    high = Utf8NextHigh_(s[0], (uint8_t)(need - i + 1), s[i - 1]);
    if (s[i] < 0x80 || s[i] > high) return 0;
  }
  return (JexSizeT)need + 1;
}

// ---------------------------------------------------------------------------
// Attribute names of a start tag.

uint32_t NameHash_(const char* text, JexSizeT length) {
  uint32_t h = 2166136261u;
  for (JexSizeT i = 0; i < length; ++i) h = (h ^ (unsigned char)text[i]) * 16777619u;
  return h;
}

// Adds the name whose length byte is at offset of attributeNames to the
// table; false when the table holds it already.
bool SlotAdd_(JexXmlParser* p, uint32_t offset) {
  const char* names = p->attributeNames.text;
  JexSizeT length = (unsigned char)names[offset];
  const char* name = names + offset + 1;
  uint32_t mask = p->nameSlotCount - 1;
  for (uint32_t i = NameHash_(name, length) & mask;; i = (i + 1) & mask) {
    uint64_t slot = p->nameSlots[i];
    if ((uint32_t)(slot >> 32) != p->nameStamp) {
      p->nameSlots[i] = (uint64_t)p->nameStamp << 32 | (offset + 1u);
      return true;
    }
    uint32_t other = (uint32_t)slot - 1;
    if ((unsigned char)names[other] == length && memcmp(names + other + 1, name, length) == 0)
      return false;
  }
}

// Gives the table room for the tag's names, at most half full; a new table
// takes every name so far. False when memory runs out.
__attribute__((noinline)) bool SlotsReady_(JexXmlParser* p, bool fresh) {
  if (p->nameSlotCount / 2 < p->attributeCount) {
    uint32_t count = p->nameSlotCount == 0 ? 64 : p->nameSlotCount;
    while (count / 2 < p->attributeCount) {
      if (count > UINT32_MAX / 2) return false;
      count *= 2;
    }
    uint64_t* slots = (uint64_t*)JexAllocatorAllocateArray(p->allocator, count, sizeof(uint64_t));
    if (slots == nullptr) return false;
    memset(slots, 0, count * sizeof(uint64_t));  // stamp 0 is never a tag's
    if (p->nameSlots != nullptr)
      JexAllocatorDeallocateArray(p->allocator, p->nameSlots, p->nameSlotCount, sizeof(uint64_t));
    p->nameSlots = slots;
    p->nameSlotCount = count;
    fresh = true;
  }
  if (!fresh) return true;
  const char* names = p->attributeNames.text;
  uint32_t offset = 0;
  for (uint32_t i = 0; i + 1 < p->attributeCount; ++i) {
    SlotAdd_(p, offset);
    offset += 1u + (unsigned char)names[offset];
  }
  return true;
}

// Notes the attribute name just read for the current start tag; fails on a
// name the tag has already given.
uint8_t RememberAttribute_(JexXmlParser* p) {
  const JexString* name = &p->name;  // at most JEX_XMLPARSER_MAX_NAME bytes
  if (p->attributeCount < JEX_XMLPARSER_LINEAR_NAMES) {
    const char* recent = p->recentNames;
    for (uint32_t i = 0, at = 0; i < p->attributeCount; ++i) {
      JexSizeT length = (unsigned char)recent[at];
      if (length == name->length && memcmp(recent + at + 1, name->text, length) == 0)
        return FailWith_(p, "Duplicate attribute ", name, nullptr, nullptr);
      at += 1u + (uint32_t)length;
    }
    p->recentNames[p->recentLength] = (char)name->length;
    memcpy(p->recentNames + p->recentLength + 1, name->text, name->length);
    p->recentLength += 1u + (uint32_t)name->length;
    ++p->attributeCount;
    return 0;
  }
  JexString* names = &p->attributeNames;
  bool fresh = p->attributeCount == JEX_XMLPARSER_LINEAR_NAMES;
  if (fresh) {
    Clear_(names);
    if (JexStringAppendCStrLen(names, p->recentNames, p->recentLength) == nullptr)
      return NoMemory_(p);
  }
  JexSizeT offset = names->length;
  if (offset + 1 + name->length >= UINT32_MAX) return Fail_(p, "Too many attributes");
  char length = (char)name->length;
  if (JexStringAppendCStrLen(names, &length, 1) == nullptr ||
      JexStringAppendCStrLen(names, name->text, name->length) == nullptr)
    return NoMemory_(p);
  ++p->attributeCount;
  if (!SlotsReady_(p, fresh)) return NoMemory_(p);
  if (!SlotAdd_(p, (uint32_t)offset))
    return FailWith_(p, "Duplicate attribute ", name, nullptr, nullptr);
  return 0;
}

// A new start tag has no attributes yet.
void ForgetAttributes_(JexXmlParser* p) {
  p->attributeCount = 0;
  p->recentLength = 0;
  if (++p->nameStamp == 0) {
    // Every stamp has been used: empty the table once.
    if (p->nameSlots != nullptr) memset(p->nameSlots, 0, p->nameSlotCount * sizeof(uint64_t));
    p->nameStamp = 1;
  }
}

// ---------------------------------------------------------------------------
// Elements.

const JexString* Innermost_(JexXmlParser* p) { return &p->elements.begin[p->depth - 1]; }

uint8_t OpenElement_(JexXmlParser* p) {
  if (p->depth >= JEX_XMLPARSER_MAX_DEPTH) return Fail_(p, "Maximum stack depth exceeded");
  if (p->depth < JexVectorGetSize(&p->elements)) {
    // A slot that has room takes the name in line (the common case once
    // the document's depth has been reached).
    JexString* slot = &p->elements.begin[p->depth];
    if (slot->capacity != 0 && p->name.length <= slot->capacity) {
      CopyShort_(slot->text, p->name.text, p->name.length);
      slot->text[p->name.length] = 0;
      slot->length = p->name.length;
    } else if (JexStringAssign(slot, &p->name) == nullptr) {
      return NoMemory_(p);
    }
  } else if (!JexVectorStringPushBack(&p->elements, &p->name)) {
    return NoMemory_(p);
  }
  ++p->depth;
  Clear_(&p->name);
  ForgetAttributes_(p);
  if (p->startElementHandler != nullptr && !p->startElementHandler(p, Innermost_(p)))
    return Refused_(p);
  return 0;
}

uint8_t EndOfStart_(JexXmlParser* p) {
  if (p->depth == 0) return 0;  // the owner restarted the document
  if (p->endOfStartElementHandler != nullptr && !p->endOfStartElementHandler(p, Innermost_(p)))
    return Refused_(p);
  return 0;
}

uint8_t CloseElement_(JexXmlParser* p) {
  if (p->depth == 0) return 0;
  bool accepted = p->endElementHandler == nullptr || p->endElementHandler(p, Innermost_(p));
  if (p->depth != 0) --p->depth;
  return accepted ? 0 : Refused_(p);
}

uint8_t EndTag_(JexXmlParser* p) {
  if (p->depth == 0)
    return FailWith_(p, "No End-Tag expected, but found End-Tag ", &p->name, nullptr, nullptr);
  if (!JexStringEqual(Innermost_(p), &p->name))
    return FailWith_(p, "Expecting End-Tag ", Innermost_(p), ", but found End-Tag ", &p->name);
  bool accepted = p->endElementHandler == nullptr || p->endElementHandler(p, &p->name);
  if (p->depth != 0) --p->depth;
  Clear_(&p->name);
  return accepted ? 0 : Refused_(p);
}

uint8_t Attribute_(JexXmlParser* p) {
  if (RememberAttribute_(p) == kFail) return kFail;
  bool accepted = p->attributeHandler == nullptr ||
                  p->attributeHandler(p, &p->name, &p->attributeValue);
  Clear_(&p->name);
  Clear_(&p->attributeValue);
  return accepted ? 21 : Refused_(p);
}

// Resolves the named entity in the reference buffer into the text (inValue
// false) or the attribute value.
uint8_t NamedEntity_(JexXmlParser* p, bool inValue, uint8_t next) {
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& entity : kEntities) {
    if (!JexStringEqualCStr(&p->reference, entity.name)) continue;
    Clear_(&p->reference);
    if (!inValue) return AddText_(p, &entity.c, 1, next);
    return AddLimited_(p, &p->attributeValue, JEX_XMLPARSER_MAX_ATTRIBUTE_VALUE,
                       "Maximum attribute length exceeded", &entity.c, 1, next);
  }
  return FailWith_(p, "Unknown entity reference ", &p->reference, nullptr, nullptr);
}

int DigitValue_(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Resolves the numeric reference in the reference buffer. Only Unicode
// scalar values are accepted: a reference to a surrogate or past U+10FFFF
// would put text into the document that no UTF-8 reader accepts.
uint8_t NumericReference_(JexXmlParser* p, bool inValue, uint8_t next) {
  if (AddReference_(p, ';', 0) == kFail) return kFail;
  const char* s = p->reference.text;
  JexSizeT length = p->reference.length - 1;
  bool hex = length > 0 && s[0] == 'x';
  JexSizeT i = hex ? 1 : 0;
  int base = hex ? 16 : 10;
  if (i == length) return Fail_(p, "Invalid Character Reference");
  uint32_t value = 0;
  for (; i < length; ++i) {
    int digit = DigitValue_(s[i]);
    if (digit >= base) return Fail_(p, "Invalid Character Reference");
    value = value * (uint32_t)base + (uint32_t)digit;
    if (value > JEX_UNICODE_MAX_CODE_POINT) return Fail_(p, "Invalid Character Reference");
  }
  if (!IsXmlChar_(value)) return Fail_(p, "Invalid Character Reference");
  Clear_(&p->reference);
  char bytes[4];
  JexSizeT n = JexUtf8EncodeChar(value, bytes, sizeof bytes);
  return inValue ? AddValue_(p, bytes, n, next) : AddText_(p, bytes, n, next);
}

// Splits the instruction at its first space, tab or line feed into target
// and data, then discards it.
uint8_t FinishInstruction_(JexXmlParser* p) {
  const char* s = p->instruction.text;
  bool split = false;
  for (JexSizeT i = 0; i < p->instruction.length; ++i) {
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n') {
      split = true;
      break;
    }
  }
  Clear_(&p->instruction);
  if (!split) return Fail_(p, "Invalid Processing Instruction");
  return 0;
}

// One transition: the byte of class cls in the current state.
uint8_t Step_(JexXmlParser* p, unsigned cls, char c) {
  switch (p->state) {
    case 0:
      // "]]>" may not stand in character data (it ends only a CDATA
      // section); the runs stop at "]" so that every one is counted here.
      if (cls == kCloseBracket) {
        if (p->brackets < 2) ++p->brackets;
        return AddText_(p, &c, 1, 0);
      }
      if (cls == kGt && p->brackets == 2) return Fail_(p, "\"]]>\" in character data");
      p->brackets = 0;
      if (cls == kAmp) return DeliverText_(p) ? 1 : Refused_(p);
      if (cls == kLt) return DeliverText_(p) ? 4 : Refused_(p);
      return AddText_(p, &c, 1, 0);
    case 1:
      if (cls == kHash) return 3;
      if (IsNameStart_(cls)) {
        Clear_(&p->reference);
        return AddReference_(p, c, 2);
      }
      break;
    case 2:
      if (cls == kSemi) return NamedEntity_(p, false, 0);
      if (IsReferenceChar_(cls)) return AddReference_(p, c, 2);
      break;
    case 3:
      if (cls == kSemi) return NumericReference_(p, false, 0);
      if (IsReferenceChar_(cls)) return AddReference_(p, c, 3);
      break;
    case 4:
      if (cls == kSlash) return 16;
      if (cls == kBang) return 7;
      if (cls == kQuestion) return 5;
      if (cls == kSpace) return 4;
      if (IsNameStart_(cls)) {
        Clear_(&p->name);
        return AddName_(p, c, 19);
      }
      break;
    case 5:
      if (cls == kQuestion) return 6;
      return AddInstruction_(p, &c, 1, 5);
    case 6:
      if (cls == kQuestion) return AddInstruction_(p, "?", 1, 6);
      if (cls == kGt) return FinishInstruction_(p);
      if (AddInstruction_(p, "?", 1, 5) == kFail) return kFail;
      return AddInstruction_(p, &c, 1, 5);
    case 7:
      if (cls == kDash) return 12;
      if (cls == kOpenBracket) return 8;
      if (cls == kSpace) return 7;
      break;
    case 8:
      if (IsNameStart_(cls)) return AddName_(p, c, 8);
      if (cls == kOpenBracket) {
        bool cdata = JexStringEqualCStr(&p->name, "CDATA");
        Clear_(&p->name);
        return cdata ? 9 : Fail_(p, "Syntax Error");
      }
      break;
    case 9:
      if (cls == kCloseBracket) return 10;
      return AddText_(p, &c, 1, 9);
    case 10:
      if (cls == kCloseBracket) return 11;
      if (AddText_(p, "]", 1, 9) == kFail) return kFail;
      return AddText_(p, &c, 1, 9);
    case 11:
      if (cls == kGt) return DeliverText_(p) ? 0 : Refused_(p);
      if (cls == kCloseBracket) return AddText_(p, "]", 1, 11);
      if (AddText_(p, "]]", 2, 9) == kFail) return kFail;
      return AddText_(p, &c, 1, 9);
    case 12:
      if (cls == kDash) return 13;
      break;
    case 13:
      if (cls == kDash) return 14;
      return AddComment_(p, &c, 1, 13);
    case 14:
      if (cls == kDash) return 15;
      if (AddComment_(p, "-", 1, 13) == kFail) return kFail;
      return AddComment_(p, &c, 1, 13);
    case 15:
      if (cls == kGt) {
        Clear_(&p->comment);
        return 0;
      }
      if (cls == kDash) return AddComment_(p, "-", 1, 15);
      if (AddComment_(p, "--", 2, 13) == kFail) return kFail;
      return AddComment_(p, &c, 1, 13);
    case 16:
      if (cls == kSpace) return 16;
      if (IsNameStart_(cls)) {
        Clear_(&p->name);
        return AddName_(p, c, 17);
      }
      break;
    case 17:
      if (IsNameChar_(cls)) return AddName_(p, c, 17);
      if (cls == kSpace) return 18;
      if (cls == kGt) return EndTag_(p);
      break;
    case 18:
      if (cls == kSpace) return 18;
      if (cls == kGt) return EndTag_(p);
      break;
    case 19:
      if (IsNameChar_(cls)) return AddName_(p, c, 19);
      if (cls == kSpace) return OpenElement_(p) == kFail ? kFail : 21;
      if (cls == kSlash) {
        if (OpenElement_(p) == kFail || EndOfStart_(p) == kFail || CloseElement_(p) == kFail)
          return kFail;
        return 20;
      }
      if (cls == kGt) {
        if (OpenElement_(p) == kFail || EndOfStart_(p) == kFail) return kFail;
        return 0;
      }
      break;
    case 20:
      if (cls == kSpace) return 20;
      if (cls == kGt) return 0;
      break;
    case 21:
      if (cls == kSpace) return 21;
      if (IsNameStart_(cls)) {
        Clear_(&p->name);
        return AddName_(p, c, 22);
      }
      if (cls == kSlash) {
        if (EndOfStart_(p) == kFail || CloseElement_(p) == kFail) return kFail;
        return 20;
      }
      if (cls == kGt) return EndOfStart_(p) == kFail ? kFail : 0;
      break;
    case 22:
      if (IsNameChar_(cls)) return AddName_(p, c, 22);
      if (cls == kSpace) return 23;
      if (cls == kEquals) return 24;
      break;
    case 23:
      if (cls == kSpace) return 23;
      if (cls == kEquals) return 24;
      break;
    case 24:
      if (cls == kSpace) return 24;
      if (cls == kApostrophe || cls == kQuote) {
        p->quote = c;
        Clear_(&p->attributeValue);
        return 25;
      }
      break;
    case 25:
      if (cls == kAmp) {
        Clear_(&p->reference);
        return 26;
      }
      if (c == p->quote) return Attribute_(p);
      return AddValue_(p, &c, 1, 25);
    case 26:
      if (cls == kHash) return 28;
      if (IsNameStart_(cls)) return AddReference_(p, c, 27);
      break;
    case 27:
      if (cls == kSemi) return NamedEntity_(p, true, 25);
      if (IsReferenceChar_(cls)) return AddReference_(p, c, 27);
      break;
    case 28:
      if (cls == kSemi) return NumericReference_(p, true, 25);
      if (IsReferenceChar_(cls)) return AddReference_(p, c, 28);
      break;
    default:
      break;
  }
  return SyntaxError_(p);
}

// Position kinds for the runs: 0 plain, 1 line feed, 2 tab, 3 stops the run.
inline void Advance_(JexXmlParser* p, unsigned char c) {
  if (c == '\n') {
    ++p->line;
    p->column = 1;
  } else if (c == '\t') {
    p->column += p->tabWidth;
  } else {
    ++p->column;
  }
}

// One byte through the machine. The owner may restart the document from
// inside a handler; the machine then goes on from state 0.
bool Feed_(JexXmlParser* p, char c) {
  unsigned char u = (unsigned char)c;
  Advance_(p, u);
  ++p->position;
  if ((kChecks[u] != 0 || p->utf8Need != 0) && !CheckByte_(p, u)) {
    p->state = kFail;
    return false;
  }
  uint32_t resets = p->resets;
  uint8_t next = Step_(p, kClasses[(unsigned char)c], c);
  if (next == kFail) {
    p->state = kFail;
    return false;
  }
  if (p->resets != resets) next = 0;
  p->state = next;
  return true;
}

// Byte kinds of a run: 0 extends the run by one column, kLineFeed and kTab
// extend it and move the position their way, kUtf8 starts a sequence that
// extends it when valid, kStop ends it (control characters among them:
// the machine refuses them).
enum RunKind : uint8_t { kPlain = 0, kLineFeed, kTab, kUtf8, kStop };

constexpr std::array<uint8_t, 256> MakeRun_(const char* stops, bool spaceOnly) {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] = spaceOnly ? kStop : i >= 0x80 ? kUtf8 : i < 0x20 ? kStop : kPlain;
  t['\r'] = kPlain;
  if (spaceOnly) t[' '] = kPlain;
  t['\n'] = kLineFeed;
  t['\t'] = kTab;
  for (; *stops != 0; ++stops) t[(unsigned char)*stops] = kStop;
  return t;
}
constexpr std::array<uint8_t, 256> kRunText = MakeRun_("<&]", false);
constexpr std::array<uint8_t, 256> kRunCdata = MakeRun_("]", false);
constexpr std::array<uint8_t, 256> kRunComment = MakeRun_("-", false);
constexpr std::array<uint8_t, 256> kRunInstruction = MakeRun_("?", false);
constexpr std::array<uint8_t, 256> kRunQuoted = MakeRun_("&\"", false);
constexpr std::array<uint8_t, 256> kRunApostrophed = MakeRun_("&'", false);
constexpr std::array<uint8_t, 256> kRunSpace = MakeRun_("", true);

constexpr std::array<uint8_t, 256> MakeNameChars_() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = IsNameChar_(kClasses[i]) ? 1 : 0;
  return t;
}
constexpr std::array<uint8_t, 256> kNameChars = MakeNameChars_();

// Bytes [s, limit) up to the first of kind kStop, with positions counted;
// returns the end of the run.
inline const unsigned char* Scan_(JexXmlParser* p, const unsigned char* s,
                                  const unsigned char* limit,
                                  const std::array<uint8_t, 256>& kinds) {
  JexSizeT line = p->line, column = p->column;
  const JexSizeT tab = p->tabWidth;
  while (s < limit) {
    const unsigned char* start = s;
    while (s < limit && kinds[*s] == kPlain) ++s;
    column += (JexSizeT)(s - start);
    if (s == limit) break;
    uint8_t kind = kinds[*s];
    if (kind == kStop) break;
    if (kind == kUtf8) {
      JexSizeT n = Utf8Sequence_(s, limit);
      if (n == 0) break;
      s += n;
      column += n;
      continue;
    }
    if (kind == kLineFeed) {
      ++line;
      column = 1;
    } else {
      column += tab;
    }
    ++s;
  }
  p->line = line;
  p->column = column;
  return s;
}

inline const unsigned char* Limit_(const unsigned char* s, const unsigned char* end, JexSizeT used,
                                   JexSizeT maximum) {
  JexSizeT room = used >= maximum ? 0 : maximum - used;
  return (JexSizeT)(end - s) > room ? s + room : end;
}

// Takes the longest run the current state only accumulates; returns the
// bytes taken, or all ones after a failure.
JexSizeT Run_(JexXmlParser* p, const unsigned char* s, const unsigned char* end) {
  const unsigned char* e = s;
  JexString* target = nullptr;
  switch (p->state) {
    case 0:
    case 9: {
      if (p->brackets != 0 && p->state == 0) return 0;  // the next byte may be ">"
      const unsigned char* limit = Limit_(s, end, p->text.length, JEX_XMLPARSER_TEXT_CHUNK);
      e = Scan_(p, s, limit, p->state == 0 ? kRunText : kRunCdata);
      target = &p->text;
      break;
    }
    case 13: {
      const unsigned char* limit = Limit_(s, end, p->comment.length, JEX_XMLPARSER_MAX_COMMENT);
      e = Scan_(p, s, limit, kRunComment);
      target = &p->comment;
      break;
    }
    case 5: {
      const unsigned char* limit =
          Limit_(s, end, p->instruction.length, JEX_XMLPARSER_MAX_INSTRUCTION);
      e = Scan_(p, s, limit, kRunInstruction);
      target = &p->instruction;
      break;
    }
    case 25: {
      const unsigned char* limit =
          Limit_(s, end, p->attributeValue.length, JEX_XMLPARSER_MAX_ATTRIBUTE_VALUE);
      e = Scan_(p, s, limit, p->quote == '"' ? kRunQuoted : kRunApostrophed);
      target = &p->attributeValue;
      break;
    }
    case 17:
    case 19:
    case 22: {
      const unsigned char* limit = Limit_(s, end, p->name.length, JEX_XMLPARSER_MAX_NAME);
      while (e < limit && kNameChars[*e] != 0) ++e;
      p->column += (JexSizeT)(e - s);
      target = &p->name;
      break;
    }
    case 4:
    case 7:
    case 16:
    case 18:
    case 20:
    case 21:
    case 23:
    case 24:
      return (JexSizeT)(Scan_(p, s, end, kRunSpace) - s);
    default:
      return 0;
  }
  if (e != s && JexStringAppendCStrLen(target, (const char*)s, (JexSizeT)(e - s)) == nullptr) {
    NoMemory_(p);
    p->state = kFail;
    return (JexSizeT)-1;
  }
  return (JexSizeT)(e - s);
}

// Moves the position over n bytes of one line that need no check.
inline void Skip_(JexXmlParser* p, JexSizeT n) {
  p->column += n;
  p->position += n;
}

// The markup at s ("<", state 0, no UTF-8 sequence open) taken in one step
// where the window holds it whole: the end tag of the innermost element,
// "</name>", or a start tag's "<name" up to its ">" or a space. The same
// transitions as byte by byte: the text before it delivered at the "<",
// positions moved as each byte is read, a restart from a handler seen after
// the byte whose handler made it. Returns the bytes taken (0: the machine
// reads them, as for any other markup); false after a failure (state set).
bool Markup_(JexXmlParser* p, const unsigned char* s, const unsigned char* end, JexSizeT* taken) {
  *taken = 0;
  if (end - s < 3) return true;
  const unsigned char* name = s + 1;
  JexSizeT length;
  const JexString* inner = nullptr;
  if (*name == '/') {
    if (p->depth == 0) return true;
    inner = Innermost_(p);
    length = inner->length;
    if ((JexSizeT)(end - s) < length + 3 || s[length + 2] != '>' ||
        memcmp(s + 2, inner->text, length) != 0)
      return true;
  } else {
    if (!IsNameStart_(kClasses[*name])) return true;
    const unsigned char* e = name + 1;
    const unsigned char* limit =
        (JexSizeT)(end - name) > JEX_XMLPARSER_MAX_NAME ? name + JEX_XMLPARSER_MAX_NAME : end;
    while (e < limit && kNameChars[*e] != 0) ++e;
    if (e == end || (*e != '>' && *e != ' ')) return true;
    length = (JexSizeT)(e - name);
  }
  // "<": the text so far goes to its handler.
  Skip_(p, 1);
  p->brackets = 0;
  uint32_t resets = p->resets;
  if (!DeliverText_(p)) {
    Refused_(p);
    p->state = kFail;
    *taken = 1;
    return false;
  }
  if (p->resets != resets) {
    p->state = 0;
    *taken = 1;
    return true;
  }
  if (inner != nullptr) {
    // "/name>": the end tag names the innermost element (checked above).
    Skip_(p, length + 2);
    *taken = length + 3;
    bool accepted = p->endElementHandler == nullptr || p->endElementHandler(p, inner);
    if (p->depth != 0) --p->depth;
    if (!accepted) {
      Refused_(p);
      p->state = kFail;
      return false;
    }
    p->state = 0;
    return true;
  }
  // "name" and the byte after it.
  if (!SetBuffer_(&p->name, (const char*)name, length)) {
    NoMemory_(p);
    p->state = kFail;
    *taken = 2;
    return false;
  }
  Skip_(p, length + 1);
  *taken = length + 2;
  uint8_t next;
  if (name[length] == ' ')
    next = OpenElement_(p) == kFail ? kFail : 21;
  else
    next = OpenElement_(p) == kFail || EndOfStart_(p) == kFail ? kFail : 0;
  if (next == kFail) {
    p->state = kFail;
    return false;
  }
  if (p->resets != resets) next = 0;
  p->state = next;
  return true;
}

// An attribute at s (state 21, a name start, no UTF-8 sequence open) taken
// as far as the window holds it in the usual form name="value": the same
// transitions as byte by byte, stopping in the state the machine would be in
// wherever the form ends (a space before "=", a reference, a byte the value
// run stops at, the end of the window). Returns the bytes taken (at least
// the first); false after a failure (state set).
bool OneAttribute_(JexXmlParser* p, const unsigned char* s, const unsigned char* end,
                   JexSizeT* taken) {
  const unsigned char* e = s + 1;
  const unsigned char* limit =
      (JexSizeT)(end - s) > JEX_XMLPARSER_MAX_NAME ? s + JEX_XMLPARSER_MAX_NAME : end;
  while (e < limit && kNameChars[*e] != 0) ++e;
  if (!SetBuffer_(&p->name, (const char*)s, (JexSizeT)(e - s))) {
    NoMemory_(p);
    p->state = kFail;
    *taken = 1;
    return false;
  }
  Skip_(p, (JexSizeT)(e - s));
  p->state = 22;
  *taken = (JexSizeT)(e - s);
  if (end - e < 2 || *e != '=' || (e[1] != '"' && e[1] != '\'')) return true;
  // "=" and the opening quote.
  Skip_(p, 2);
  p->quote = (char)e[1];
  Clear_(&p->attributeValue);
  p->state = 25;
  const unsigned char* v = e + 2;
  const unsigned char* ve =
      Scan_(p, v, Limit_(v, end, 0, JEX_XMLPARSER_MAX_ATTRIBUTE_VALUE),
            p->quote == '"' ? kRunQuoted : kRunApostrophed);
  p->position += (JexSizeT)(ve - v);
  *taken = (JexSizeT)(ve - s);
  if (ve != v && !SetBuffer_(&p->attributeValue, (const char*)v, (JexSizeT)(ve - v))) {
    NoMemory_(p);
    p->state = kFail;
    return false;
  }
  if (ve == end || *ve != (unsigned char)p->quote) return true;
  // The closing quote.
  Skip_(p, 1);
  *taken = (JexSizeT)(ve + 1 - s);
  uint32_t resets = p->resets;
  uint8_t next = Attribute_(p);
  if (next == kFail) {
    p->state = kFail;
    return false;
  }
  if (p->resets != resets) next = 0;
  p->state = next;
  return true;
}

// Attributes as OneAttribute_ takes them, one after another where a single
// space parts them, and the ">" that ends the start tag after them.
bool AttributeRun_(JexXmlParser* p, const unsigned char* s, const unsigned char* end,
                   JexSizeT* taken) {
  *taken = 0;
  for (;;) {
    JexSizeT one = 0;
    bool ok = OneAttribute_(p, s + *taken, end, &one);
    *taken += one;
    if (!ok) return false;
    const unsigned char* t = s + *taken;
    if (p->state != 21 || t == end) return true;
    if (*t == '>') {
      // The end of the start tag.
      Skip_(p, 1);
      *taken += 1;
      if (EndOfStart_(p) == kFail) {
        p->state = kFail;
        return false;
      }
      p->state = 0;
      return true;
    }
    if (*t != ' ' || end - t < 2 || !IsNameStart_(kClasses[t[1]])) return true;
    Skip_(p, 1);
    *taken += 1;
  }
}

bool RunWindow_(JexXmlParser* p, JexXmlCharSource* source) {
  const unsigned char* s = (const unsigned char*)source->cursor;
  const unsigned char* end = (const unsigned char*)source->end;
  while (s < end) {
    // The bytes of a UTF-8 sequence begun byte by byte finish that way.
    JexSizeT taken = p->utf8Need == 0 ? Run_(p, s, end) : 0;
    if (taken == (JexSizeT)-1) {
      source->cursor = (const char*)s;
      return false;
    }
    s += taken;
    p->position += taken;
    if (s == end) break;
    if (*s == '<' && p->state == 0 && p->utf8Need == 0) {
      bool ok = Markup_(p, s, end, &taken);
      s += taken;
      if (!ok) {
        source->cursor = (const char*)s;
        return false;
      }
      if (taken != 0) continue;
    } else if (p->state == 21 && p->utf8Need == 0 && IsNameStart_(kClasses[*s])) {
      bool ok = AttributeRun_(p, s, end, &taken);
      s += taken;
      if (!ok) {
        source->cursor = (const char*)s;
        return false;
      }
      continue;
    }
    char c = (char)*s++;
    if (!Feed_(p, c)) {
      source->cursor = (const char*)s;
      return false;
    }
  }
  source->cursor = (const char*)s;
  return true;
}

void ResetBuffers_(JexXmlParser* p) {
  p->line = 1;
  p->column = 1;
  p->position = 0;
  p->state = 0;
  p->utf8Need = 0;
  p->brackets = 0;
  p->attributeCount = 0;
  p->recentLength = 0;
  JexStringClear(&p->reference);
  JexStringClear(&p->name);
  JexStringClear(&p->text);
  JexStringClear(&p->attributeValue);
  JexStringClear(&p->comment);
  JexStringClear(&p->instruction);
  p->depth = 0;
  ++p->resets;
}

}  // namespace

bool JexXmlParserInitialize(void) {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategory("JexXmlParser", "XML Parser");
  return g_category != JEX_LOGCATEGORY_INVALID;
}

void JexXmlParserUninitialize(void) { g_category = JEX_LOGCATEGORY_INVALID; }

uintptr_t JexXmlParserGetLogCategory(void) { return g_category; }

JexXmlParser* JexXmlParserConstruct(JexXmlParser* p, JexSizeT tabWidth, void* userData,
                                    JexAllocator* allocator) {
  memset(p, 0, sizeof *p);
  p->tabWidth = tabWidth;
  p->line = 1;
  p->column = 1;
  p->userData = userData;
  p->allocator = allocator;
  p->nameStamp = 1;
  JexString* strings[] = {&p->errorText,      &p->reference, &p->name,        &p->text,
                          &p->attributeValue, &p->comment,   &p->instruction, &p->attributeNames};
  // Starting sizes stay small (every block below 1 KiB, which the C heap
  // serves from its fast lists); a longer text or a deeper document grows
  // them once.
  const JexSizeT reserve[] = {80, 16, 64, 256, 64, 0, 0, 0};
  for (JexString* s : strings) JexStringConstructDefault(s, allocator);
  JexVectorStringConstructDefault(&p->elements, allocator);
  bool ok = true;
  for (JexSizeT i = 0; ok && i < sizeof reserve / sizeof reserve[0]; ++i)
    if (reserve[i] != 0) ok = JexStringReserve(strings[i], reserve[i]);
  if (ok) ok = JexVectorStringReserve(&p->elements, 16);
  if (!ok) {
    JexXmlParserDestruct(p);
    return nullptr;
  }
  return p;
}

void JexXmlParserDestruct(JexXmlParser* p) {
  JexStringDestruct(&p->errorText);
  JexStringDestruct(&p->reference);
  JexStringDestruct(&p->name);
  JexStringDestruct(&p->text);
  JexStringDestruct(&p->attributeValue);
  JexStringDestruct(&p->comment);
  JexStringDestruct(&p->instruction);
  JexStringDestruct(&p->attributeNames);
  if (p->nameSlots != nullptr)
    JexAllocatorDeallocateArray(p->allocator, p->nameSlots, p->nameSlotCount, sizeof(uint64_t));
  p->nameSlots = nullptr;
  p->nameSlotCount = 0;
  JexVectorStringDestruct(&p->elements);
  p->depth = 0;
}

JexXmlParserStartElementHandler JexXmlParserSetStartElementHandler(
    JexXmlParser* p, JexXmlParserStartElementHandler f) {
  JexXmlParserStartElementHandler old = p->startElementHandler;
  p->startElementHandler = f;
  return old;
}

JexXmlParserEndOfStartElementHandler JexXmlParserSetEndOfStartElementHandler(
    JexXmlParser* p, JexXmlParserEndOfStartElementHandler f) {
  JexXmlParserEndOfStartElementHandler old = p->endOfStartElementHandler;
  p->endOfStartElementHandler = f;
  return old;
}

JexXmlParserEndElementHandler JexXmlParserSetEndElementHandler(JexXmlParser* p,
                                                               JexXmlParserEndElementHandler f) {
  JexXmlParserEndElementHandler old = p->endElementHandler;
  p->endElementHandler = f;
  return old;
}

JexXmlParserAttributeHandler JexXmlParserSetAttributeHandler(JexXmlParser* p,
                                                             JexXmlParserAttributeHandler f) {
  JexXmlParserAttributeHandler old = p->attributeHandler;
  p->attributeHandler = f;
  return old;
}

JexXmlParserCharDataHandler JexXmlParserSetCharDataHandler(JexXmlParser* p,
                                                           JexXmlParserCharDataHandler f) {
  JexXmlParserCharDataHandler old = p->charDataHandler;
  p->charDataHandler = f;
  return old;
}

void JexXmlParserReset(JexXmlParser* p) { ResetBuffers_(p); }

bool JexXmlParserParse(JexXmlParser* p, JexXmlCharSource* source) {
  if (p->state == kFail) ResetBuffers_(p);
  for (;;) {
    if (source->cursor != nullptr && source->cursor < source->end) {
      if (!RunWindow_(p, source)) return false;
      continue;
    }
    char c = 0;
    int result = source->read(source, &c);
    if (result == JEX_XMLCHARSOURCE_OK) {
      if (!Feed_(p, c)) return false;
      continue;
    }
    if (result != JEX_XMLCHARSOURCE_END) return true;  // paused
    p->state = kFail;
    if (p->utf8Need != 0) {
      Fail_(p, "Invalid UTF-8");
      return false;
    }
    if (p->depth != 0) {
      Fail_(p, "Missing end-tag(s)");
      return false;
    }
    return true;
  }
}

namespace {

// The fragment between an opening and a closing wrapper tag, as one source.
struct FragmentSource_ {
  JexXmlCharSource base;
  const char* parts[3][2];
  int next;
};

int FragmentRead_(JexXmlCharSource* source, char* byte) {
  FragmentSource_* f = (FragmentSource_*)source;
  while (f->next < 3) {
    const char* begin = f->parts[f->next][0];
    const char* end = f->parts[f->next][1];
    ++f->next;
    if (begin == end) continue;
    *byte = *begin;
    f->base.cursor = begin + 1;
    f->base.end = end;
    return JEX_XMLCHARSOURCE_OK;
  }
  return JEX_XMLCHARSOURCE_END;
}

// Depth of the open elements, the wrapper included; closed once the wrapper
// has ended, after which nothing may follow.
struct FragmentCheck_ {
  JexSizeT depth;
  bool closed;
};

bool FragmentStart_(JexXmlParser* p, const JexString*) {
  FragmentCheck_* c = (FragmentCheck_*)JexXmlParserGetUserData(p);
  if (c->closed) return false;
  ++c->depth;
  return true;
}

bool FragmentEnd_(JexXmlParser* p, const JexString*) {
  FragmentCheck_* c = (FragmentCheck_*)JexXmlParserGetUserData(p);
  if (c->closed || c->depth == 0) return false;
  if (--c->depth == 0) c->closed = true;
  return true;
}

bool FragmentText_(JexXmlParser* p, const JexString*) {
  return !((FragmentCheck_*)JexXmlParserGetUserData(p))->closed;
}

}  // namespace

bool JexXmlIsWellFormedFragment(const char* text, JexSizeT length, JexAllocator* allocator) {
  static const char kOpen[] = "<f>";
  static const char kClose[] = "</f>";
  FragmentCheck_ check = {0, false};
  JexXmlParser parser;
  if (JexXmlParserConstruct(&parser, 1, &check, allocator) == nullptr) return false;
  JexXmlParserSetStartElementHandler(&parser, &FragmentStart_);
  JexXmlParserSetEndElementHandler(&parser, &FragmentEnd_);
  JexXmlParserSetCharDataHandler(&parser, &FragmentText_);
  FragmentSource_ source = {{&FragmentRead_, nullptr, nullptr},
                            {{kOpen, kOpen + 3}, {text, text + length}, {kClose, kClose + 4}},
                            0};
  // The wrapper must be closed by the last bytes, and by them only.
  bool ok = JexXmlParserParse(&parser, &source.base) && check.closed && source.next == 3 &&
            source.base.cursor == source.base.end;
  JexXmlParserDestruct(&parser);
  return ok;
}

JexSizeT JexXmlFindUncarriable(const char* text, JexSizeT length) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = begin + length;
  for (const unsigned char* p = begin; p < end;) {
    if (kChecks[*p] == 0) {
      ++p;
      continue;
    }
    const JexSizeT n = kChecks[*p] == 2 ? Utf8Sequence_(p, end) : 0;
    if (n == 0) return (JexSizeT)(p - begin);
    p += n;
  }
  return length;
}

namespace {

// Bytes of text the escaping append stops at: 1 a byte kChecks names (a
// control character or a byte of a UTF-8 sequence), 2 one that may need a
// reference.
constexpr std::array<uint8_t, 256> MakeEscapes_() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = kChecks[i] != 0 ? 1 : 0;
  t['"'] = t['&'] = t['<'] = t['>'] = 2;
  return t;
}
constexpr std::array<uint8_t, 256> kEscapes = MakeEscapes_();

}  // namespace

JexString* JexXmlStringAppendEscapedCStrLen(JexString* string, const char* text, JexSizeT length) {
  // One pass that checks and escapes together; a character XML cannot carry
  // takes back what was appended, so that the string is left as it was (a
  // string that cannot grow keeps what was appended, as documented).
  const JexSizeT before = string->length;
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = u + length;
  const unsigned char* run = u;
  const unsigned char* p = u;
  auto undo = [&]() {
    if (string->capacity != 0 && string->length != before) {
      string->length = before;
      string->text[before] = 0;
    }
    return (JexString*)nullptr;
  };
  while (p < end) {
    const uint8_t kind = kEscapes[*p];
    if (kind == 0) {
      ++p;
      continue;
    }
    if (kind == 1) {
      const JexSizeT n = *p >= 0x80 ? Utf8Sequence_(p, end) : 0;
      if (n == 0) return undo();
      p += n;
      continue;
    }
    const char* entity;
    JexSizeT entityLength;
    switch (*p) {
      case '"':
        entity = "&quot;";
        entityLength = 6;
        break;
      case '&':
        entity = "&amp;";
        entityLength = 5;
        break;
      case '<':
        entity = "&lt;";
        entityLength = 4;
        break;
      default: {
        // ">": "]]>" may not stand in character data; the brackets before
        // it may be this text's or already in the string (as it stood
        // before this call: nothing of the run is appended yet).
        const JexSizeT i = (JexSizeT)(p - u);
        char before1 = i >= 1 ? text[i - 1] : before >= 1 ? string->text[before - 1] : 0;
        char before2 = i >= 2   ? text[i - 2]
                       : i == 1 ? (before >= 1 ? string->text[before - 1] : 0)
                                : (before >= 2 ? string->text[before - 2] : 0);
        if (before1 != ']' || before2 != ']') {
          ++p;
          continue;
        }
        entity = "&gt;";
        entityLength = 4;
        break;
      }
    }
    if (p > run && JexStringAppendCStrLen(string, (const char*)run, (JexSizeT)(p - run)) == nullptr)
      return nullptr;
    if (JexStringAppendCStrLen(string, entity, entityLength) == nullptr) return nullptr;
    run = ++p;
  }
  if (end > run &&
      JexStringAppendCStrLen(string, (const char*)run, (JexSizeT)(end - run)) == nullptr)
    return nullptr;
  return string;
}

JexString* JexXmlStringAppendEscaped(JexString* string, const JexString* text) {
  // The text may be the string itself: escape from a stable copy of the span.
  if (text == string) {
    JexString copy;
    if (JexStringConstructCopy(&copy, text) == nullptr && text->length != 0) return nullptr;
    JexString* result = JexXmlStringAppendEscapedCStrLen(string, copy.text, copy.length);
    JexStringDestruct(&copy);
    return result;
  }
  return JexXmlStringAppendEscapedCStrLen(string, text->text, text->length);
}
