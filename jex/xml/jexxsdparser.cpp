// The schema-driven parser: the parser object, its entry points, the
// tokenizer events, namespace resolution, element matching and attributes,
// and the frame machine (element starts and ends, value flow, raw capture,
// recovery).
#include "jex/xml/jexxsdparser.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexbinding.h"

namespace {

JexLogCategory g_xsdCategory = JEX_LOGCATEGORY_INVALID;

#define XSD_ERROR(...) JEX_LOG_ERROR(g_xsdCategory, __VA_ARGS__)
#define XSD_WARNING(...) JEX_LOG_WARNING(g_xsdCategory, __VA_ARGS__)
#define XSD_DEBUG(...) JEX_LOG_DEBUG(g_xsdCategory, __VA_ARGS__)

}  // namespace

// ---------------------------------------------------------------------------
// The texts of an element being matched live in one buffer per element
// record (each text followed by a NUL); names, values and namespaces are
// spans of it, so that a record reused for the next element allocates
// nothing once its buffer has grown. The record is the header's type, so
// the types of its members stand outside the anonymous namespace (a member
// of internal linkage in a type of external linkage is refused where the
// library's sources share a translation unit).

struct XsdSpan {
  uint32_t offset;
  uint32_t length;
};

struct XsdPair {
  XsdSpan name;
  XsdSpan value;
  uint32_t hash;  // of the name
};

// The first entries live in the list itself; more go to a block from the
// allocator.
#define XSD_INLINE_PAIRS 8

struct XsdPairList {
  XsdPair* items;  // inlineItems or an allocated block
  uint32_t count;
  uint32_t capacity;
  XsdPair inlineItems[XSD_INLINE_PAIRS];
};

namespace {

void PairListInit_(XsdPairList* list) {
  list->items = list->inlineItems;
  list->count = 0;
  list->capacity = XSD_INLINE_PAIRS;
}

// Makes room for one more entry.
bool PairListReserve_(XsdPairList* list, JexAllocator* allocator) {
  if (list->count < list->capacity) return true;
  // The capacity doubles; the array helper refuses a size past the
  // allocator's limit (and a capacity that no longer fits 32 bits).
  if (list->capacity > UINT32_MAX / 2) return false;
  uint32_t capacity = list->capacity * 2;
  XsdPair* items;
  if (list->items == list->inlineItems) {
    items = (XsdPair*)JexAllocatorAllocateArray(allocator, capacity, sizeof(XsdPair));
    if (items == nullptr) return false;
    memcpy(items, list->items, list->count * sizeof(XsdPair));
  } else {
    items = (XsdPair*)JexAllocatorReallocateArray(allocator, list->items, list->capacity, capacity,
                                                  sizeof(XsdPair));
    if (items == nullptr) return false;
  }
  list->items = items;
  list->capacity = capacity;
  return true;
}

// The element-name hash of jexxsd.h (h * 33 + signed byte), in line.
inline uint32_t HashName_(const char* name, JexSizeT length) {
  uint32_t h = 0;
  for (JexSizeT i = 0; i < length; ++i) h = h * 33u + (uint32_t)(int32_t)(signed char)name[i];
  return h;
}

void PairListDestroy_(XsdPairList* list, JexAllocator* allocator) {
  if (list->items != list->inlineItems)
    JexAllocatorDeallocateArray(allocator, list->items, list->capacity, sizeof(XsdPair));
  PairListInit_(list);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

struct JexXsdPendingElement {
  JexString texts;  // every text below, each followed by a NUL; starts with a NUL (the empty text)
  XsdSpan fullName;
  XsdSpan localName;
  uint32_t hash;  // of the local name
  bool hasPrefix;
  XsdSpan prefix;
  XsdPairList attributes;  // document order, namespace declarations excluded
  bool hasDefaultNs;
  XsdSpan defaultNs;
  bool resolved;
  XsdSpan ns;
  XsdPairList prefixes;    // prefix -> namespace, ordered by prefix once the start tag is read
  bool prefixesUnordered;  // a declaration came out of order (sorted at the end of the tag)
  JexSizeT depth;          // the tokenizer's depth of the element
  bool kept;               // a frame holds the record
  // The namespace the walk up the open elements found (inherited), kept
  // while the element is read: the open elements around it do not change.
  mutable bool inheritedLooked;
  mutable bool inheritedFound;
  mutable JexString inherited;
  // The last schema namespace compared with the element's, and the answer.
  mutable const char* comparedNs;
  mutable bool comparedEqual;
  JexXsdPendingElement* nextFree;
};

enum FrameKind : uint32_t {
  kFrameParticle = 0,
  kFrameChoice,
  kFrameSequence,
  kFrameAll,
  kFrameComplex,
  kFrameSimple,
  kFrameAttributeSet,
  kFrameAttribute,
};

// Where a frame's value lives: made by its descriptor's create, or (values
// of the built-in simple types) in the frame itself.
enum ValueStorage : uint8_t {
  kValueCreated = 0,
  kValueText,        // a string value: the frame's text is the value
  kValueInline,      // a plain value in the frame's inline storage
  kValueDataBuffer,  // a data buffer in the frame's inline storage
  kValueInPlace,     // a value of the binding runtime's thunks in the frame's inline storage
};

// Per-particle counts of an all-group up to this many particles stay in
// the frame.
#define XSD_INLINE_COUNTS 16

struct JexXsdParserFrame {
  uint32_t kind;
  uint32_t depth;  // simple: raw-text depth
  void* value;
  JexAllocator* valueAllocator;  // the one value was made with, and is destroyed with
  JexXsdParser* parser;
  const void*
      descriptor;    // particle, group, complex type, simple type, attribute set or attribute use
  uint64_t count;    // particle frames
  bool chosen;       // choice
  uint32_t index;    // sequence
  uint32_t* counts;  // all: one count per particle (inlineCounts or allocated)
  uint32_t countsSize;
  uint32_t phase;  // complex: 0 start, 1 attributes done, 2 base content, 3 own content
  JexString text;  // simple
  JexXsdPendingElement* element;          // particle: the element it accepted
  JexXsdParserStartHandler startHandler;  // complex
  bool notify;
  bool open;                         // an occurrence has started and not ended
  bool rawRoot;                      // simple frame capturing a wildcard element with its own tags
  bool ofElement;                    // complex frame of an element (not of a base type)
  bool stored;                       // a child's value was stored into the value
  bool withheld;                     // a handler kept a child's value out of it
  uint8_t storage;                   // ValueStorage
  const JexBindingInPlace* inPlace;  // storage kValueInPlace
  const JexBindingRecord* pending;   // a lazily started record still to complete
  // particle: the simple type of its element while the element is open and
  // the frame stands for the element's simple frame too (its text gathers
  // the character data), or null
  const JexXsdSimpleType* fused;
  union {
    uint64_t plain;
    double real;
    void* pointer;
    unsigned char bytes[sizeof(JexDataBuffer)];
    unsigned char wide[JEX_BINDING_INPLACE_MAX];
  } inlineValue;
  uint32_t inlineCounts[XSD_INLINE_COUNTS];
  JexXsdParserFrame* nextFree;
};

// Frame records are allocated this many at a time and kept for the
// parser's life. A chunk stays below 1 KiB: the C heap sorts its free
// lists on every larger request, which costs a short parse more than the
// few extra chunks of a deep one.
#define XSD_FRAME_CHUNK 4

struct JexXsdParserFrameChunk {
  JexXsdParserFrameChunk* next;
  JexXsdParserFrame frames[XSD_FRAME_CHUNK];
};
// The C heap's per-thread cache serves requests of up to 1032 bytes; a
// larger chunk would take its slow path (and a consolidation) per document.
static_assert(sizeof(JexXsdParserFrameChunk) <= 1032, "a frame chunk stays in the heap's cache");

namespace {

enum Answer { kNotHere = 0, kAccepted = 1, kCaptured = 2, kContentError = 3, kFatal = 4 };

inline const JexXsdParticle* FrameParticle_(const JexXsdParserFrame* f) {
  return (const JexXsdParticle*)f->descriptor;
}
inline const JexXsdGroup* FrameGroup_(const JexXsdParserFrame* f) {
  return (const JexXsdGroup*)f->descriptor;
}
inline const JexXsdComplexType* FrameComplex_(const JexXsdParserFrame* f) {
  return (const JexXsdComplexType*)f->descriptor;
}
inline const JexXsdSimpleType* FrameSimple_(const JexXsdParserFrame* f) {
  return (const JexXsdSimpleType*)f->descriptor;
}

const char* Str_(const char* s) { return s == nullptr ? "" : s; }

const JexXsdGroup* ParticleGroup_(const JexXsdParticle* p) {
  if (p->kind == JEX_XSDPARTICLE_GROUP) return p->group != nullptr ? *p->group : nullptr;
  if (p->kind == JEX_XSDPARTICLE_GROUP2) return p->group2 != nullptr ? *p->group2 : nullptr;
  return nullptr;
}

const JexXsdParticle* ParticleReference_(const JexXsdParticle* p) {
  return p->reference != nullptr ? *p->reference : nullptr;
}

const JexXsdComplexType* ParticleComplexType_(const JexXsdParticle* p) {
  const JexXsdTypeRef* ref = p->typeRef != nullptr ? *p->typeRef : nullptr;
  return ref != nullptr && ref->kind == JEX_XSDTYPEREF_COMPLEX ? ref->complexType : nullptr;
}

const char* TypeRefName_(const JexXsdTypeRef* ref) {
  if (ref == nullptr) return "";
  if (ref->kind == JEX_XSDTYPEREF_COMPLEX)
    return ref->complexType != nullptr ? ref->complexType->typeName : "";
  return ref->simpleType != nullptr ? ref->simpleType->typeName : "";
}

bool IsRawType_(const JexXsdSimpleType* type) { return type == &JexXsdSimpleTypeAnyType; }

bool SimpleCapturesRaw_(const JexXsdParserFrame* f) {
  return IsRawType_(FrameSimple_(f)) || f->depth > 0;
}

// ---------------------------------------------------------------------------
// Pending elements.

inline const char* Text_(const JexXsdPendingElement* e, XsdSpan span) {
  return e->texts.text + span.offset;
}

// A read-only string over a span (valid until the record's texts grow).
inline JexString View_(const JexXsdPendingElement* e, XsdSpan span) {
  JexString s;
  JexStringWrapCStrLen(&s, Text_(e, span), span.length, e->texts.allocator);
  return s;
}

inline bool SpanEqual_(const JexXsdPendingElement* e, XsdSpan span, const char* text,
                       JexSizeT length) {
  return span.length == length && memcmp(Text_(e, span), text, length) == 0;
}

// The span's bytes, then the end of text right after them.
inline bool SpanEqualCStr_(const JexXsdPendingElement* e, XsdSpan span, const char* text) {
  const char* a = Text_(e, span);
  for (uint32_t i = 0; i < span.length; ++i)
    if (a[i] != text[i]) return false;  // also stops at text's NUL
  return text[span.length] == 0;
}

// Empties a string that keeps its storage (the common case) without a call.
inline void EmptyString_(JexString* s) {
  if (s->capacity != 0) {
    s->length = 0;
    s->text[0] = 0;
  } else if (s->length != 0) {
    JexStringClear(s);
  }
}

// Adds n bytes and a NUL to the record's texts.
bool AddRecordText_(JexXsdPendingElement* e, const char* text, JexSizeT n, XsdSpan* span) {
  JexSizeT offset = e->texts.length;
  if (offset + n + 1 > 0xFFFFFFFFu) return false;
  if (offset + n + 1 <= e->texts.capacity) {
    // The record's buffer has room (the common case once it has grown):
    // the bytes and their NUL go in without a call.
    if (n != 0) memcpy(e->texts.text + offset, text, n);
    e->texts.text[offset + n] = 0;
    e->texts.text[offset + n + 1] = 0;
    e->texts.length = offset + n + 1;
    span->offset = (uint32_t)offset;
    span->length = (uint32_t)n;
    return true;
  }
  if (JexStringAppendCStrLen(&e->texts, text, n) == nullptr) return false;
  if (JexStringAppendChar(&e->texts, 0) == nullptr) {
    e->texts.length = offset;
    e->texts.text[offset] = 0;
    return false;
  }
  span->offset = (uint32_t)offset;
  span->length = (uint32_t)n;
  return true;
}

void ElementClear_(JexXsdPendingElement* e) {
  EmptyString_(&e->texts);
  e->fullName = e->localName = e->prefix = e->defaultNs = e->ns = XsdSpan{0, 0};
  e->attributes.count = 0;
  e->prefixes.count = 0;
  e->hash = 0;
  e->hasPrefix = e->hasDefaultNs = e->resolved = e->kept = e->prefixesUnordered = false;
  e->inheritedLooked = e->inheritedFound = e->comparedEqual = false;
  e->comparedNs = nullptr;
  e->depth = 0;
}

void ElementRelease_(JexXsdParser* parser, JexXsdPendingElement* e) {
  if (e == nullptr) return;
  ElementClear_(e);
  e->nextFree = parser->freeElements;
  parser->freeElements = e;
}

void ElementFree_(JexXsdParser* parser, JexXsdPendingElement* e) {
  JexAllocator* a = parser->allocator;
  JexStringDestruct(&e->texts);
  PairListDestroy_(&e->attributes, a);
  PairListDestroy_(&e->prefixes, a);
  JexAllocatorDeallocate(a, e, sizeof *e);
}

// A record for the element name, with its prefix split off.
JexXsdPendingElement* ElementAcquire_(JexXsdParser* parser, const JexString* name) {
  JexXsdPendingElement* e = parser->freeElements;
  if (e != nullptr) {
    parser->freeElements = e->nextFree;
  } else {
    e = (JexXsdPendingElement*)JexAllocatorAllocate(parser->allocator, sizeof *e);
    if (e == nullptr) return nullptr;
    memset(e, 0, sizeof *e);
    JexStringConstructDefault(&e->texts, parser->allocator);
    PairListInit_(&e->attributes);
    PairListInit_(&e->prefixes);
    // Room for a name and a few attributes, so that a record seldom grows.
    if (!JexStringReserve(&e->texts, 240)) {
      ElementFree_(parser, e);
      return nullptr;
    }
  }
  e->nextFree = nullptr;
  const char* text = name->text;
  const char* colon = (const char*)memchr(text, ':', name->length);
  // The leading NUL is the text of every empty span.
  bool ok = JexStringAppendChar(&e->texts, 0) != nullptr &&
            AddRecordText_(e, text, name->length, &e->fullName);
  if (ok && colon != nullptr) {
    // With further colons the local name runs to the next one.
    JexSizeT prefixLength = (JexSizeT)(colon - text);
    const char* local = colon + 1;
    const char* next = (const char*)memchr(local, ':', name->length - prefixLength - 1);
    JexSizeT localLength = (JexSizeT)((next == nullptr ? text + name->length : next) - local);
    e->hasPrefix = true;
    ok = AddRecordText_(e, text, prefixLength, &e->prefix) &&
         AddRecordText_(e, local, localLength, &e->localName);
  } else if (ok) {
    e->localName = e->fullName;
  }
  if (!ok) {
    ElementRelease_(parser, e);
    return nullptr;
  }
  e->hash = HashName_(Text_(e, e->localName), e->localName.length);
  e->depth = parser->tokenizer.depth;
  return e;
}

// Byte order of a span and a text, the shorter first where one begins the
// other (the order of strcmp).
inline int SpanCompare_(const JexXsdPendingElement* e, XsdSpan span, const char* text,
                        JexSizeT length) {
  JexSizeT common = span.length < length ? span.length : length;
  int order = common == 0 ? 0 : memcmp(Text_(e, span), text, common);
  if (order != 0) return order;
  return span.length < length ? -1 : span.length > length ? 1 : 0;
}

// The namespace the element binds to the prefix, or null. The declarations
// are ordered: an element with thousands of them is searched in
// logarithmic time.
const XsdSpan* ElementPrefixLookup_(const JexXsdPendingElement* e, const char* prefix,
                                    JexSizeT length) {
  uint32_t low = 0, high = e->prefixes.count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    int order = SpanCompare_(e, e->prefixes.items[middle].name, prefix, length);
    if (order == 0) return &e->prefixes.items[middle].value;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

// Orders the declarations of a start tag by prefix, in one sort at its end
// instead of one insertion each (which made thousands of declarations cost
// quadratic time). A prefix declared twice keeps its last namespace (its
// texts lie later in the record).
void ElementOrderPrefixes_(JexXsdPendingElement* e) {
  if (!e->prefixesUnordered) return;
  e->prefixesUnordered = false;
  XsdPair* items = e->prefixes.items;
  const char* texts = e->texts.text;
  std::sort(items, items + e->prefixes.count, [texts](const XsdPair& a, const XsdPair& b) {
    int order = strcmp(texts + a.name.offset, texts + b.name.offset);
    return order != 0 ? order < 0 : a.name.offset < b.name.offset;
  });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < e->prefixes.count; ++i) {
    if (kept != 0 && strcmp(texts + items[kept - 1].name.offset, texts + items[i].name.offset) == 0)
      --kept;
    items[kept++] = items[i];
  }
  e->prefixes.count = kept;
}

// ---------------------------------------------------------------------------
// Frames.

void StackDump_(JexXsdParser* parser);

// A record from the parser's free list, or from a new chunk of records.
JexXsdParserFrame* FrameTake_(JexXsdParser* parser) {
  if (parser->freeFrames == nullptr) {
    JexXsdParserFrameChunk* chunk = (JexXsdParserFrameChunk*)JexAllocatorAllocate(
        parser->allocator, sizeof(JexXsdParserFrameChunk));
    if (chunk == nullptr) return nullptr;
    memset(chunk, 0, sizeof *chunk);
    chunk->next = parser->frameChunks;
    parser->frameChunks = chunk;
    for (uint32_t i = XSD_FRAME_CHUNK; i-- > 0;) {
      JexXsdParserFrame* f = &chunk->frames[i];
      JexStringConstructDefault(&f->text, parser->allocator);
      f->nextFree = parser->freeFrames;
      parser->freeFrames = f;
    }
  }
  JexXsdParserFrame* f = parser->freeFrames;
  parser->freeFrames = f->nextFree;
  return f;
}

void FrameGiveBack_(JexXsdParser* parser, JexXsdParserFrame* f) {
  f->nextFree = parser->freeFrames;
  parser->freeFrames = f;
}

// How a value of the simple type is kept: the built-in types live in the
// frame (their create gives a zeroed value of the type's size, or an empty
// string, which the frame's storage gives just the same).
ValueStorage SimpleStorage_(const JexXsdSimpleType* type) {
  switch (JexXsdSimpleTypeGetStorage(type)) {
    case JEX_XSDSTORAGE_STRING:
      return kValueText;
    case JEX_XSDSTORAGE_PLAIN:
      return kValueInline;
    case JEX_XSDSTORAGE_DATABUFFER:
      return kValueDataBuffer;
    default:
      return kValueCreated;
  }
}

// The in-place form of a create and destroy pair, through the parser's
// cache in front of JexBindingFindInPlace.
inline const JexBindingInPlace* InPlaceForm_(JexXsdParser* parser, JexXsdCreateFunc create,
                                             JexXsdDestroyFunc destroy) {
  // A stanza mix meets a few hundred thunks: the slot by a multiplicative
  // hash of the address, whose low bits say little.
  auto& cached = parser->inPlaceCache[(uint32_t)(((uintptr_t)create >> 4) * 2654435761u) %
                                      (sizeof parser->inPlaceCache / sizeof parser->inPlaceCache[0])];
  if (cached.create != create || cached.destroy != destroy) {
    cached.create = create;
    cached.destroy = destroy;
    cached.form = JexBindingFindInPlace(create, destroy);
  }
  return cached.form;
}

JexXsdParserFrame* FramePush_(JexXsdParser* parser, uint32_t kind, const void* descriptor) {
  if (parser->top >= JEX_XSDPARSER_MAX_FRAMES) {
    XSD_ERROR("Document nested too deeply: more than %u parser frames at line %lu column %lu",
              (unsigned)JEX_XSDPARSER_MAX_FRAMES, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    return nullptr;
  }
  if (descriptor == nullptr) return nullptr;
  JexXsdCreateFunc create = nullptr;
  JexXsdDestroyFunc destroy = nullptr;
  uint32_t countsSize = 0;
  uint8_t storage = kValueCreated;
  switch (kind) {
    case kFrameParticle:
      create = ((const JexXsdParticle*)descriptor)->create;
      destroy = ((const JexXsdParticle*)descriptor)->destroy;
      break;
    case kFrameChoice:
    case kFrameSequence:
    case kFrameAll:
      create = ((const JexXsdGroup*)descriptor)->create;
      destroy = ((const JexXsdGroup*)descriptor)->destroy;
      if (kind == kFrameAll) countsSize = ((const JexXsdGroup*)descriptor)->particleCount;
      break;
    case kFrameComplex:
      create = ((const JexXsdComplexType*)descriptor)->create;
      destroy = ((const JexXsdComplexType*)descriptor)->destroy;
      break;
    case kFrameSimple:
      storage = SimpleStorage_((const JexXsdSimpleType*)descriptor);
      if (storage == kValueCreated) {
        create = ((const JexXsdSimpleType*)descriptor)->create;
        destroy = ((const JexXsdSimpleType*)descriptor)->destroy;
      }
      break;
    case kFrameAttributeSet:
      create = ((const JexXsdAttributeSet*)descriptor)->create;
      destroy = ((const JexXsdAttributeSet*)descriptor)->destroy;
      break;
    case kFrameAttribute:
      create = ((const JexXsdAttributeUse*)descriptor)->create;
      destroy = ((const JexXsdAttributeUse*)descriptor)->destroy;
      break;
  }
  // A frame's value lives only until it is stored into its parent; values
  // of the binding runtime's forms stay in the frame. The root particle's
  // value outlives the parse and always comes from create.
  const JexBindingInPlace* inPlace = nullptr;
  if (destroy != nullptr && create != nullptr && parser->top != 0) {
    inPlace = InPlaceForm_(parser, create, destroy);
    // A string value is the frame's own text, which keeps its storage from
    // one use of the frame to the next.
    if (inPlace != nullptr) storage = inPlace->string ? kValueText : kValueInPlace;
  }
  JexXsdParserFrame* f = FrameTake_(parser);
  if (f == nullptr) {
    XSD_ERROR("Out of memory creating a parser frame");
    return nullptr;
  }
  JexAllocator* va = parser->top != 0 ? parser->valueAllocator : parser->allocator;
  f->valueAllocator = va;
  f->kind = kind;
  f->parser = parser;
  f->descriptor = descriptor;
  f->value = nullptr;
  f->count = 0;
  f->chosen = false;
  f->index = 0;
  f->counts = nullptr;
  f->countsSize = 0;
  f->phase = 0;
  f->depth = 0;
  f->element = nullptr;
  f->startHandler = nullptr;
  f->notify = f->open = f->rawRoot = f->ofElement = f->stored = f->withheld = false;
  // An element declared for notification is where recovery from an error
  // in its content resumes (a bad stanza is dropped, the stream goes on).
  if (kind == kFrameParticle && descriptor != nullptr) {
    const JexXsdParticle* p = (const JexXsdParticle*)descriptor;
    f->notify = p->kind == JEX_XSDPARTICLE_ELEMENT && p->notify != 0;
  }
  f->storage = storage;
  f->inPlace = inPlace;
  f->pending = nullptr;
  f->fused = nullptr;
  f->nextFree = nullptr;
  bool ok = true;
  if (countsSize != 0) {
    f->counts =
        countsSize <= XSD_INLINE_COUNTS
            ? f->inlineCounts
            : (uint32_t*)JexAllocatorAllocateArray(parser->allocator, countsSize, sizeof(uint32_t));
    ok = f->counts != nullptr;
    if (ok) {
      memset(f->counts, 0, countsSize * sizeof(uint32_t));
      f->countsSize = countsSize;
    }
  }
  switch (storage) {
    case kValueText:
      f->value = &f->text;
      break;
    case kValueInline:
    case kValueDataBuffer:
      memset(&f->inlineValue, 0, sizeof f->inlineValue);
      f->value = &f->inlineValue;
      break;
    case kValueInPlace:
      if (ok) {
        ok = inPlace->constructLazy != nullptr
                 ? inPlace->constructLazy(&f->inlineValue, va, &f->pending)
                 : inPlace->construct(&f->inlineValue, va);
        if (ok) f->value = &f->inlineValue;
      }
      break;
    default:
      if (ok && create != nullptr) {
        f->value = create(va);
        ok = f->value != nullptr;
      }
      break;
  }
  if (!ok) {
    if (f->counts != nullptr && f->counts != f->inlineCounts)
      JexAllocatorDeallocateArray(parser->allocator, f->counts, countsSize, sizeof(uint32_t));
    f->counts = nullptr;
    f->countsSize = 0;
    FrameGiveBack_(parser, f);
    XSD_ERROR("Out of memory creating a parser frame");
    return nullptr;
  }
  parser->frames[parser->top++] = f;
  return f;
}

void FrameDestroyValue_(JexXsdParserFrame* f) {
  if (f->value == nullptr) return;
  JexXsdDestroyFunc destroy = nullptr;
  switch (f->storage) {
    case kValueText:
    case kValueInline:
      f->value = nullptr;
      return;
    case kValueDataBuffer:
      JexDataBufferDestruct((JexDataBuffer*)f->value);
      f->value = nullptr;
      return;
    case kValueInPlace:
      f->inPlace->destruct(f->value);
      f->value = nullptr;
      return;
    default:
      break;
  }
  switch (f->kind) {
    case kFrameParticle:
      destroy = FrameParticle_(f)->destroy;
      break;
    case kFrameChoice:
    case kFrameSequence:
    case kFrameAll:
      destroy = FrameGroup_(f)->destroy;
      break;
    case kFrameComplex:
      destroy = FrameComplex_(f)->destroy;
      break;
    case kFrameSimple:
      destroy = FrameSimple_(f)->destroy;
      break;
    case kFrameAttributeSet:
      destroy = ((const JexXsdAttributeSet*)f->descriptor)->destroy;
      break;
    case kFrameAttribute:
      destroy = ((const JexXsdAttributeUse*)f->descriptor)->destroy;
      break;
  }
  if (destroy != nullptr) destroy(f->value, f->valueAllocator);
  f->value = nullptr;
}

// Releases the frame's resources and keeps the record for reuse.
void FrameRelease_(JexXsdParserFrame* f) {
  JexXsdParser* parser = f->parser;
  f->fused = nullptr;
  FrameDestroyValue_(f);
  EmptyString_(&f->text);
  if (f->element != nullptr) ElementRelease_(parser, f->element);
  f->element = nullptr;
  if (f->counts != nullptr && f->counts != f->inlineCounts)
    JexAllocatorDeallocateArray(parser->allocator, f->counts, f->countsSize, sizeof(uint32_t));
  f->counts = nullptr;
  f->countsSize = 0;
  FrameGiveBack_(parser, f);
}

JexXsdParserFrame* Top_(JexXsdParser* parser) {
  return parser->top == 0 ? nullptr : parser->frames[parser->top - 1];
}

// Completes a lazily started record before anything outside the parser
// sees the value; false when an allocation fails.
bool FrameComplete_(JexXsdParserFrame* f) {
  if (f->pending == nullptr) return true;
  const JexBindingRecord* d = f->pending;
  f->pending = nullptr;
  bool (*complete)(const JexBindingRecord*, JexSharedPtr*) =
      f->inPlace != nullptr && f->inPlace->complete != nullptr ? f->inPlace->complete
                                                               : &JexBindingRecordComplete;
  if (complete(d, (JexSharedPtr*)f->value)) return true;
  XSD_ERROR("Out of memory completing a parsed value");
  return false;
}

bool GroupCanBeEmpty_(const JexXsdGroup* group, int depth);

// Whether a particle may be absent: minimum 0, or a group whose content can
// be empty.
bool ParticleCanBeAbsent_(const JexXsdParticle* p, int depth = 0) {
  if (p->minOccurs == 0) return true;
  const JexXsdGroup* group = ParticleGroup_(p);
  return group != nullptr && GroupCanBeEmpty_(group, depth + 1);
}

bool GroupCanBeEmpty_(const JexXsdGroup* group, int depth) {
  if (depth > 32) return false;  // a model that refers to itself
  if (group->compositor == JEX_XSDGROUP_CHOICE) {
    for (uint32_t i = 0; i < group->particleCount; ++i)
      if (ParticleCanBeAbsent_(group->particles[i], depth)) return true;
    return false;
  }
  for (uint32_t i = 0; i < group->particleCount; ++i)
    if (!ParticleCanBeAbsent_(group->particles[i], depth)) return false;
  return true;
}

// The home slot of a key in an open-addressed table of n entries (a power
// of two): the top bits of a multiplicative hash of all the key's bits.
// Descriptors and their names lie close together, so that a few low bits
// would put a stream's few dozen keys into a handful of slots (and which
// ones would change with where the library is loaded).
template <uint32_t n>
inline uint32_t HomeOf_(uint64_t key) {
  static_assert(n >= 2 && (n & (n - 1)) == 0, "a power of two");
  return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - __builtin_ctz(n)));
}

// Whether an open-addressed table with used of its n entries taken must be
// emptied before one more is taken: at three quarters, so that a search
// always meets an empty entry after a few.
template <uint32_t n>
inline bool TableFull_(uint32_t used) {
  return used >= n / 4 * 3;
}

// The cache entry of a particle or name pointer, and whether it holds the
// handler looked up since the last registration; on a miss, the entry to
// fill (the key's own, or a new one, the table emptied first when full).
template <typename Entry, uint32_t n>
Entry* HandlerCacheSlot_(Entry (&cache)[n], uint32_t* used, const void* key, uint32_t generation,
                         bool* hit) {
  const uint32_t home = HomeOf_<n>((uintptr_t)key);
  for (uint32_t i = home;; i = (i + 1) & (n - 1)) {
    Entry* slot = &cache[i];
    if (slot->key == key) {
      *hit = slot->generation == generation;
      return slot;
    }
    if (slot->key != nullptr) continue;
    *hit = false;
    if (TableFull_<n>(*used)) {
      memset(cache, 0, sizeof cache);
      *used = 0;
      slot = &cache[home];
    }
    ++*used;
    return slot;
  }
}

// The element-complete handler registered for the particle's element. The
// key is built in the parser's own buffer, which keeps its storage.
JexXsdParserElementHandler FindElementHandler_(JexXsdParser* parser,
                                               const JexXsdParticle* particle) {
  if (__atomic_load_n(&parser->handlerCount, __ATOMIC_ACQUIRE) == 0 || particle->element == nullptr)
    return nullptr;
  const uint32_t generation = __atomic_load_n(&parser->handlerGeneration, __ATOMIC_ACQUIRE);
  bool hit;
  auto* slot = HandlerCacheSlot_(parser->elementHandlerCache, &parser->elementHandlerCacheUsed,
                                 particle, generation, &hit);
  if (hit) return reinterpret_cast<JexXsdParserElementHandler>(slot->handler);
  JexString* key = &parser->handlerKey;
  if (JexStringAssignCStr(key, Str_(particle->ns)) == nullptr ||
      JexStringAppendChar(key, '#') == nullptr ||
      JexStringAppendCStr(key, Str_(particle->element->name)) == nullptr)
    return nullptr;
  JexXsdParserElementHandler handler = nullptr;
  JexCriticalSectionEnter(&parser->lock);
  auto* node = JexUnorderedMapStringFind(&parser->elementHandlers, key);
  if (node != JexUnorderedMapStringEnd(&parser->elementHandlers))
    handler = reinterpret_cast<JexXsdParserElementHandler>(node->value);
  JexCriticalSectionLeave(&parser->lock);
  *slot = {particle, generation, reinterpret_cast<void*>(handler)};
  return handler;
}

JexXsdParserStartHandler FindStartHandler_(JexXsdParser* parser, const char* name) {
  if (__atomic_load_n(&parser->handlerCount, __ATOMIC_ACQUIRE) == 0) return nullptr;
  const uint32_t generation = __atomic_load_n(&parser->handlerGeneration, __ATOMIC_ACQUIRE);
  bool hit;
  auto* slot = HandlerCacheSlot_(parser->startHandlerCache, &parser->startHandlerCacheUsed, name,
                                 generation, &hit);
  if (hit) return reinterpret_cast<JexXsdParserStartHandler>(slot->handler);
  JexString key;
  JexStringWrapCStrLen(&key, name, strlen(name), parser->allocator);
  JexXsdParserStartHandler handler = nullptr;
  JexCriticalSectionEnter(&parser->lock);
  auto* node = JexUnorderedMapStringFind(&parser->startHandlers, &key);
  if (node != JexUnorderedMapStringEnd(&parser->startHandlers))
    handler = reinterpret_cast<JexXsdParserStartHandler>(node->value);
  JexCriticalSectionLeave(&parser->lock);
  *slot = {name, generation, reinterpret_cast<void*>(handler)};
  return handler;
}

bool StoreValue_(JexXsdParser* parser, JexXsdParserFrame* parent, JexXsdParserFrame* child);


// Hands the value of the frame just removed (child) to the frame now on
// top. False when a check or a set refused.
bool StackFrameProcessValue(JexXsdParser* parser, JexXsdParserFrame* child) {
  if (child->kind == kFrameParticle && child->count < FrameParticle_(child)->minOccurs) {
    XSD_ERROR("Count mismatch.");
    return false;
  }
  if (child->kind == kFrameAll) {
    const JexXsdGroup* group = FrameGroup_(child);
    for (uint32_t i = 0; i < group->particleCount && i < child->countsSize; ++i) {
      const JexXsdParticle* p = group->particles[i];
      const JexXsdGroup* inner = ParticleGroup_(p);
      if (child->counts[i] < p->minOccurs && !(inner != nullptr && GroupCanBeEmpty_(inner, 0))) {
        XSD_ERROR("In <all>, missing element");  // AllStackFrameCheckChildCount
        return false;
      }
    }
  }
  if (!FrameComplete_(child)) return false;
  JexXsdParserFrame* parent = Top_(parser);
  if (parent == nullptr) return true;
  if (child->withheld && !child->stored) {
    // A handler took what the frame was made for: there is nothing to
    // store, and a choice made of it holds nothing either. Handing the
    // empty value on would leave one empty item behind for every reported
    // element (a stream that reports its stanzas would grow with each).
    if (parent->kind == kFrameChoice) parent->withheld = true;
    return true;
  }
  return StoreValue_(parser, parent, child);
}

// Stores the value of the frame just removed (child) into parent's, and
// notes in parent whether it did.
bool StoreValue_(JexXsdParser* parser, JexXsdParserFrame* parent, JexXsdParserFrame* child) {
  const JexXsdParticle* childParticle = child->kind == kFrameParticle ? FrameParticle_(child)
                                                                      : nullptr;
  switch (parent->kind) {
    case kFrameParticle: {
      const JexXsdParticle* p = FrameParticle_(parent);
      bool store = true;
      if (p->kind == JEX_XSDPARTICLE_ELEMENT && (p->notify || parent->notify)) {
        JexXsdParserElementHandler handler = FindElementHandler_(parser, p);
        if (handler != nullptr)
          handler(parser, Str_(p->element->name), Str_(p->ns), TypeRefName_(p->element->type),
                  child->value, &store, parser->userData);
      }
      if (!store) parent->withheld = true;
      const JexXsdGroup* group = ParticleGroup_(p);
      if (group != nullptr && group->discard) store = false;
      if (store && p->set != nullptr && child->value != nullptr) {
        // A text held by two frames of the parser changes hands instead of
        // being copied: the child's frame is released next.
        if (p->set == &JexBindingAssignString && parent->storage == kValueText &&
            child->storage == kValueText)
          JexStringSwap(&parent->text, &child->text);
        else if (p->set == &JexBindingAssignHandle)
          // So does a handle: the child's frame would drop its reference next.
          JexSharedPtrSwap((JexSharedPtr*)parent->value, (JexSharedPtr*)child->value);
        else if (p->set == &JexBindingPushHandle) {
          // And into a list of them (which starts with room for four).
          if (!JexBindingPushHandleTake(parent->value, child->value)) return false;
        } else if (!p->set(parent->value, child->value))
          return false;
        parent->stored = true;
      }
      return true;
    }
    case kFrameChoice:
    case kFrameSequence:
    case kFrameAll: {
      const JexXsdGroup* group = FrameGroup_(parent);
      if (group->set == nullptr || child->value == nullptr) return true;
      // The child's frame is released next: a handle may change hands.
      if (group->take != nullptr ? group->take(parent->value, child->value, childParticle)
                                 : group->set(parent->value, child->value, childParticle)) {
        parent->stored = true;
        return true;
      }
      if (parent->kind == kFrameChoice) XSD_ERROR("Choice Count mismatch.");
      if (parent->kind == kFrameAll) XSD_ERROR("All mismatch.");
      return false;
    }
    case kFrameComplex: {
      const JexXsdComplexType* type = FrameComplex_(parent);
      if (type->set == nullptr || child->value == nullptr) return true;
      // The child's frame is released next: its list or record may change
      // hands.
      if (type->set == &JexBindingChoiceTypeSet && childParticle != nullptr)
        return JexBindingChoiceTypeTake(parent->value, child->value, childParticle);
      if (type->set == &JexBindingElementTypeSet && childParticle != nullptr)
        return JexBindingElementTypeTake(parent->value, child->value, childParticle);
      return type->set(parent->value, child->value, childParticle);
    }
    case kFrameAttributeSet: {
      const JexXsdAttributeSet* set = (const JexXsdAttributeSet*)parent->descriptor;
      if (set->set == nullptr || child->value == nullptr || child->kind != kFrameAttribute)
        return true;
      return set->set(parent->value, child->value, (const JexXsdAttributeUse*)child->descriptor);
    }
    case kFrameAttribute: {
      const JexXsdAttributeUse* use = (const JexXsdAttributeUse*)parent->descriptor;
      if (use->set == nullptr || child->value == nullptr) return true;
      return use->set(parent->value, child->value);
    }
    default:
      return true;
  }
}

// Pops the top frame, handing its value on when process is set. Returns the
// new top (null when the stack is empty); *ok (may be null) tells whether
// the hand-over succeeded.
JexXsdParserFrame* StackFrameDestroy(JexXsdParser* parser, bool process, bool* ok = nullptr) {
  JexXsdParserFrame* f = Top_(parser);
  if (f == nullptr) {
    if (ok != nullptr) *ok = false;
    return nullptr;
  }
  --parser->top;
  bool done = !process || StackFrameProcessValue(parser, f);
  FrameRelease_(f);
  if (ok != nullptr) *ok = done;
  return Top_(parser);
}

// Pops frames without processing down to (not including) keep.
void PopAbove_(JexXsdParser* parser, const JexXsdParserFrame* keep) {
  while (parser->top != 0 && Top_(parser) != keep) StackFrameDestroy(parser, false);
}

void DestroyAllFrames_(JexXsdParser* parser) {
  while (parser->top != 0) StackFrameDestroy(parser, false);
}

void StackDump_(JexXsdParser* parser) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_ERROR, g_xsdCategory)) return;
  JexString dump;
  JexStringConstructDefault(&dump, parser->allocator);
  for (uint32_t i = parser->top; i-- > 0;) {
    const JexXsdParserFrame* f = parser->frames[i];
    if (f->kind == kFrameParticle) {
      const JexXsdParticle* p = FrameParticle_(f);
      const JexXsdGroup* group = ParticleGroup_(p);
      if (p->kind == JEX_XSDPARTICLE_ELEMENT && p->element != nullptr) {
        JexStringAppendFormatted(&dump, "\t<%s.%ld>\n", Str_(p->element->name), (long)f->count);
      } else if (p->kind == JEX_XSDPARTICLE_ANY) {
        JexStringAppendFormatted(&dump, "\t<ANY.%ld>\n", (long)f->count);
      } else if (group != nullptr) {
        const char* word = group->compositor == JEX_XSDGROUP_CHOICE ? "CHOICE"
                           : group->compositor == JEX_XSDGROUP_ALL ||
                                   (parser->flags & JEX_XSDPARSER_FLAG_ANY_ORDER) != 0
                               ? "ALL"
                               : "SEQUENCE";
        JexStringAppendFormatted(&dump, "\t<%s.%ld>\n", word, (long)f->count);
      }
    } else if (f->kind == kFrameAttribute) {
      const JexXsdAttributeUse* use = (const JexXsdAttributeUse*)f->descriptor;
      while (use != nullptr && use->kind == JEX_XSDATTRIBUTEUSE_REFERENCE) use = use->reference;
      JexStringAppendFormatted(
          &dump, "\t[ATTR=%s]\n",
          use != nullptr && use->attribute != nullptr ? Str_(use->attribute->name) : "");
    }
  }
  if (dump.length != 0) XSD_ERROR("Stack Dump\n%s", dump.text);
  JexStringDestruct(&dump);
}

// ---------------------------------------------------------------------------
// Namespaces and matching.

// The namespace an element is in: false when none can be found. Only the
// elements still open around it declare namespaces for it: the particle
// frame of an earlier sibling that has ended is passed over.
bool FindNamespace_(const JexXsdParser* parser, const JexXsdPendingElement* e, JexString* ns);

bool ElementNamespace_(JexXsdParser* parser, const JexXsdPendingElement* e, JexString* ns) {
  if (FindNamespace_(parser, e, ns)) return true;
  const char* prefix = Text_(e, e->prefix);
  if (e->hasPrefix) {
    XSD_ERROR("Not able to find a mapping for the namespace prefix %s",
              prefix);  // JexXsdParserGetNsPrefixMapping
    XSD_ERROR("Can't resolve the prefix %s from the parser", prefix);
  } else {
    XSD_ERROR("Can't resolve the default NS for %s from the parser", Text_(e, e->fullName));
  }
  StackDump_(parser);
  return false;
}

// ElementNamespace_ without its messages.
bool FindNamespace_(const JexXsdParser* parser, const JexXsdPendingElement* e, JexString* ns) {
  if (e->resolved) {
    *ns = View_(e, e->ns);
    return true;
  }
  if (e->inheritedLooked && e->inheritedFound) {
    *ns = e->inherited;
    return true;
  }
  const char* prefix = Text_(e, e->prefix);
  for (uint32_t i = parser->top; i-- > 0;) {
    const JexXsdParserFrame* f = parser->frames[i];
    if (f->kind != kFrameParticle || f->element == nullptr || f->element == e || !f->open) continue;
    const JexXsdPendingElement* outer = f->element;
    if (e->hasPrefix) {
      const XsdSpan* found = ElementPrefixLookup_(outer, prefix, e->prefix.length);
      if (found != nullptr) {
        *ns = View_(outer, *found);
        e->inherited = *ns;
        e->inheritedLooked = e->inheritedFound = true;
        return true;
      }
    } else if (outer->hasDefaultNs) {
      *ns = View_(outer, outer->defaultNs);
      e->inherited = *ns;
      e->inheritedLooked = e->inheritedFound = true;
      return true;
    }
  }
  return false;
}

bool AnyElementMatchElement(JexXsdParser* parser, const JexXsdParticle* p,
                            const JexXsdPendingElement* e, bool wildcards, int depth = 0);

// False when the particle is an element whose names hash to other values
// than the element's: the common answer of a model group's loop, given
// without the call.
inline bool MayMatch_(const JexXsdParticle* p, const JexXsdPendingElement* e) {
  if (p == nullptr || p->kind != JEX_XSDPARTICLE_ELEMENT || p->element == nullptr) return true;
  const JexXsdElement* d = p->element;
  return e->hash == d->nameHash || (d->shortNameHash != 0 && e->hash == d->shortNameHash);
}

bool RegularElementMatchElement(JexXsdParser* parser, const JexXsdParticle* p,
                                const JexXsdPendingElement* e) {
  const JexXsdElement* d = p->element;
  if (d == nullptr) return false;
  bool longHash = e->hash == d->nameHash;
  bool shortHash = d->shortNameHash != 0 && e->hash == d->shortNameHash;
  if (!longHash && !shortHash) return false;
  // The name first: the namespace takes a walk up the open elements.
  if (!(longHash && SpanEqualCStr_(e, e->localName, Str_(d->name))) &&
      !(d->shortName != nullptr && d->shortName[0] != 0 &&
        SpanEqualCStr_(e, e->localName, d->shortName)))
    return false;
  if (d->qualified != 0 && p->ns != nullptr && p->ns[0] != 0) {
    // The particles of one schema share their namespace text: the answer
    // for the last one compared serves the next.
    if (e->comparedNs == p->ns) return e->comparedEqual;
    JexString ns;
    bool other = ElementNamespace_(parser, e, &ns) && ns.length != 0 &&
                 !JexStringEqualCStr(&ns, p->ns);
    e->comparedNs = p->ns;
    e->comparedEqual = !other;
    return !other;
  }
  return true;
}

bool ComplexTypeMatchElement(JexXsdParser* parser, const JexXsdComplexType* type,
                             const JexXsdPendingElement* e, bool wildcards, int depth) {
  if (type == nullptr) return false;
  if (type->base == nullptr && type->content == nullptr) {
    XSD_ERROR("Element %s is marked as a complex type, but does not parse properly",
              Text_(e, e->fullName));
    return false;
  }
  return (type->base != nullptr &&
          AnyElementMatchElement(parser, type->base, e, wildcards, depth + 1)) ||
         (type->content != nullptr &&
          AnyElementMatchElement(parser, type->content, e, wildcards, depth + 1));
}

// ---------------------------------------------------------------------------
// Large groups searched by name hash.
//
// A choice or all-group of many particles (a SOAP body names every answer)
// is asked about each element: instead of the name hash of every particle,
// an index made at the group's first use gives, in schema order, the
// particles whose names hash to the element's and those that are not plain
// elements (asked whatever the name), the same particles the full walk
// would not pass over. Indexes live as long as the descriptors (for the
// process), in a fixed table filled once per group.

#define XSD_INDEXED_PARTICLES 24u
#define XSD_GROUP_INDEXES 512u
#define XSD_MAX_CANDIDATES 32u

struct XsdGroupIndex {
  struct Entry {
    uint32_t hash;
    uint32_t index;
  };
  uint32_t entryCount;
  const Entry* entries;  // element particles by each of their hashes; by hash, then index
  uint32_t alwaysCount;
  const uint32_t* always;  // the particles MayMatch_ lets through whatever the name, in order
};

// Indexes of constant descriptors, made at a descriptor's first use and
// kept for the process (like the descriptors), in fixed tables of slots
// found by the descriptor's address; filled once each under a spin lock.
struct XsdIndexSlot {
  const void* descriptor;  // set last, with release order
  const void* index;
};
int g_indexLock = 0;

// The index of the descriptor in the table, made by make at its first use;
// null when make gives none or the table is full.
template <uint32_t n>
const void* CachedIndex_(XsdIndexSlot (&table)[n], const void* descriptor,
                         const void* (*make)(const void* descriptor)) {
  uint32_t start = (uint32_t)(((uintptr_t)descriptor >> 4) * 2654435761u) % n;
  for (uint32_t probe = 0; probe < n; ++probe) {
    XsdIndexSlot* slot = &table[(start + probe) % n];
    const void* held = __atomic_load_n(&slot->descriptor, __ATOMIC_ACQUIRE);
    if (held == descriptor) return slot->index;
    if (held != nullptr) continue;
    // An empty slot: fill it under the lock (another thread may have come first).
    while (__atomic_exchange_n(&g_indexLock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
    const void* index = nullptr;
    held = __atomic_load_n(&slot->descriptor, __ATOMIC_ACQUIRE);
    if (held == nullptr) {
      index = make(descriptor);
      if (index != nullptr) {
        slot->index = index;
        __atomic_store_n(&slot->descriptor, descriptor, __ATOMIC_RELEASE);
      }
    }
    __atomic_store_n(&g_indexLock, 0, __ATOMIC_RELEASE);
    if (held == nullptr) return index;
    if (held == descriptor) return slot->index;
  }
  return nullptr;
}

XsdIndexSlot g_groupIndexes[XSD_GROUP_INDEXES];

const XsdGroupIndex* MakeGroupIndex_(const JexXsdGroup* group) {
  uint32_t n = group->particleCount, entries = 0, always = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const JexXsdParticle* p = group->particles[i];
    if (p == nullptr || p->kind != JEX_XSDPARTICLE_ELEMENT || p->element == nullptr)
      ++always;
    else
      entries += p->element->shortNameHash != 0 && p->element->shortNameHash != p->element->nameHash
                     ? 2
                     : 1;
  }
  // One block for the record and both lists; never freed, like the group.
  JexSizeT size = sizeof(XsdGroupIndex) + entries * sizeof(XsdGroupIndex::Entry) +
                  always * sizeof(uint32_t);
  char* block = (char*)malloc(size);
  if (block == nullptr) return nullptr;
  XsdGroupIndex* index = (XsdGroupIndex*)block;
  XsdGroupIndex::Entry* e = (XsdGroupIndex::Entry*)(block + sizeof(XsdGroupIndex));
  uint32_t* a = (uint32_t*)(e + entries);
  uint32_t ne = 0, na = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const JexXsdParticle* p = group->particles[i];
    if (p == nullptr || p->kind != JEX_XSDPARTICLE_ELEMENT || p->element == nullptr) {
      a[na++] = i;
      continue;
    }
    e[ne++] = {p->element->nameHash, i};
    if (p->element->shortNameHash != 0 && p->element->shortNameHash != p->element->nameHash)
      e[ne++] = {p->element->shortNameHash, i};
  }
  std::sort(e, e + ne, [](const XsdGroupIndex::Entry& x, const XsdGroupIndex::Entry& y) {
    return x.hash != y.hash ? x.hash < y.hash : x.index < y.index;
  });
  index->entryCount = ne;
  index->entries = e;
  index->alwaysCount = na;
  index->always = a;
  return index;
}

const void* MakeGroupIndexOf_(const void* group) {
  return MakeGroupIndex_((const JexXsdGroup*)group);
}

// The group's index, made at its first use; null for a small group or when
// none can be made (the group is then walked whole).
const XsdGroupIndex* GroupIndex_(const JexXsdGroup* group) {
  if (group->particleCount < XSD_INDEXED_PARTICLES) return nullptr;
  return (const XsdGroupIndex*)CachedIndex_(g_groupIndexes, group, &MakeGroupIndexOf_);
}

// The particles at or after first that the element may match, in schema
// order; false when the group has no index or too many candidates (the
// caller then walks the group whole).
struct XsdCandidates {
  uint32_t count;
  uint32_t items[XSD_MAX_CANDIDATES];
};
bool GroupCandidates_(const JexXsdGroup* group, uint32_t first, const JexXsdPendingElement* e,
                      XsdCandidates* out) {
  const XsdGroupIndex* index = GroupIndex_(group);
  if (index == nullptr) return false;
  const XsdGroupIndex::Entry* begin = index->entries;
  const XsdGroupIndex::Entry* end = begin + index->entryCount;
  const XsdGroupIndex::Entry* at = std::lower_bound(
      begin, end, e->hash,
      [](const XsdGroupIndex::Entry& x, uint32_t hash) { return x.hash < hash; });
  const uint32_t* always = index->always;
  const uint32_t* alwaysEnd = always + index->alwaysCount;
  out->count = 0;
  uint32_t last = UINT32_MAX;
  for (;;) {
    bool haveEntry = at != end && at->hash == e->hash;
    bool haveAlways = always != alwaysEnd;
    if (!haveEntry && !haveAlways) break;
    uint32_t i;
    if (haveEntry && (!haveAlways || at->index < *always))
      i = (at++)->index;
    else
      i = *always++;
    if (i < first || i == last) continue;
    if (out->count == XSD_MAX_CANDIDATES) return false;
    out->items[out->count++] = last = i;
  }
  return true;
}

// Whether the group accepts the element, with sequences read in order from
// the particle index first.
bool GroupMatchElement_(JexXsdParser* parser, const JexXsdGroup* group, uint32_t first,
                        const JexXsdPendingElement* e, bool wildcards, int depth) {
  bool ordered = group->compositor == JEX_XSDGROUP_SEQUENCE &&
                 (parser->flags & JEX_XSDPARSER_FLAG_ANY_ORDER) == 0;
  XsdCandidates candidates;
  if (!ordered && GroupCandidates_(group, first, e, &candidates)) {
    for (uint32_t k = 0; k < candidates.count; ++k)
      if (AnyElementMatchElement(parser, group->particles[candidates.items[k]], e, wildcards,
                                 depth + 1))
        return true;
    return false;
  }
  for (uint32_t i = first; i < group->particleCount; ++i) {
    const JexXsdParticle* p = group->particles[i];
    if (MayMatch_(p, e) && AnyElementMatchElement(parser, p, e, wildcards, depth + 1)) return true;
    if (ordered && !ParticleCanBeAbsent_(p)) return false;
  }
  return false;
}

bool WildcardAccepts_(JexXsdParser* parser, const JexXsdPendingElement* e);

bool AnyElementMatchElement(JexXsdParser* parser, const JexXsdParticle* p,
                            const JexXsdPendingElement* e, bool wildcards, int depth) {
  if (p == nullptr || depth > 64) return false;
  switch (p->kind) {
    case JEX_XSDPARTICLE_ELEMENT:
      return RegularElementMatchElement(parser, p, e);
    case JEX_XSDPARTICLE_ELEMENTREF:
      return AnyElementMatchElement(parser, ParticleReference_(p), e, wildcards, depth + 1);
    case JEX_XSDPARTICLE_TYPEREF:
      return ComplexTypeMatchElement(parser, ParticleComplexType_(p), e, wildcards, depth);
    case JEX_XSDPARTICLE_GROUP:
    case JEX_XSDPARTICLE_GROUP2: {
      const JexXsdGroup* group = ParticleGroup_(p);
      return group != nullptr && GroupMatchElement_(parser, group, 0, e, wildcards, depth);
    }
    case JEX_XSDPARTICLE_ANY:
      return wildcards && WildcardAccepts_(parser, e);
    default:
      return false;
  }
}

// A wildcard takes an element only when no frame below the top, up to the
// type of the open element, would take it through its own descriptor: what
// the element's content model names explicitly is left to it. Frames of
// enclosing elements are not asked: a start tag inside the open element can
// only be a child of that element, whatever an outer level names.
bool WildcardAccepts_(JexXsdParser* parser, const JexXsdPendingElement* e) {
  for (uint32_t i = parser->top > 0 ? parser->top - 1 : 0; i-- > 0;) {
    const JexXsdParserFrame* f = parser->frames[i];
    bool accepts = false;
    switch (f->kind) {
      case kFrameParticle: {
        const JexXsdParticle* p = FrameParticle_(f);
        accepts = f->count < p->maxOccurs && AnyElementMatchElement(parser, p, e, false);
        break;
      }
      case kFrameChoice:
      case kFrameAll:
        accepts = GroupMatchElement_(parser, FrameGroup_(f), 0, e, false, 0);
        break;
      case kFrameSequence:
        accepts = GroupMatchElement_(parser, FrameGroup_(f), f->index, e, false, 0);
        break;
      case kFrameComplex: {
        const JexXsdComplexType* type = FrameComplex_(f);
        accepts =
            (type->base != nullptr && AnyElementMatchElement(parser, type->base, e, false)) ||
            (type->content != nullptr && AnyElementMatchElement(parser, type->content, e, false));
        break;
      }
      default:
        break;
    }
    if (accepts) return false;
    if (f->kind == kFrameComplex && f->ofElement) break;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Raw capture.

// Attribute values and namespaces are escaped, so that a value a peer sent
// with "&quot;" or "<" stays one value when the text is written again.
// The bytes of an attribute value written as a reference.
constexpr bool IsRawValueSpecial_(unsigned char c) {
  return c == '"' || c == '&' || c == '\'' || c == '<';
}

bool AppendRawAttributeValue_(JexString* out, const char* text, JexSizeT length) {
  JexSizeT start = 0;
  for (JexSizeT i = 0; i < length; ++i) {
    const unsigned char c = (unsigned char)text[i];
    if (!IsRawValueSpecial_(c)) continue;
    const char* entity = c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '\'' ? "&apos;" : "&lt;";
    if (i > start && JexStringAppendCStrLen(out, text + start, i - start) == nullptr) return false;
    if (JexStringAppendCStr(out, entity) == nullptr) return false;
    start = i + 1;
  }
  return length <= start || JexStringAppendCStrLen(out, text + start, length - start) != nullptr;
}

bool AppendRawSpan_(JexString* out, const JexXsdPendingElement* e, XsdSpan span) {
  return JexStringAppendCStrLen(out, Text_(e, span), span.length) != nullptr;
}

// Room for n more bytes in a capture's text, grown by doubling as appends
// grow it (a reserve of the exact size would copy the text every time).
bool RoomFor_(JexString* text, JexSizeT n) {
  if (text->capacity != 0 && text->capacity - text->length >= n) return true;
  JexSizeT wanted = text->length + n;
  if (wanted < 2 * text->capacity) wanted = 2 * text->capacity;
  return JexStringReserve(text, wanted);
}

// One attribute of a start tag: name="value", written in one pass into
// room reserved for the longest form (every byte of the value a reference),
// so that the tag never holds half an attribute.
bool AppendRawAttribute_(JexString* out, const char* name, JexSizeT nameLength, const char* value,
                         JexSizeT valueLength) {
  if (valueLength > ((JexSizeT)-1 - 4 - nameLength) / 6 ||
      !RoomFor_(out, 4 + nameLength + 6 * valueLength))
    return false;
  char* w = out->text + out->length;
  *w++ = ' ';
  memcpy(w, name, nameLength);
  w += nameLength;
  *w++ = '=';
  *w++ = '"';
  for (JexSizeT i = 0; i < valueLength; ++i) {
    const unsigned char c = (unsigned char)value[i];
    if (!IsRawValueSpecial_(c)) {
      *w++ = (char)c;
      continue;
    }
    const char* entity = c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '\'' ? "&apos;" : "&lt;";
    const JexSizeT n = c == '<' ? 4 : c == '&' ? 5 : 6;
    memcpy(w, entity, n);
    w += n;
  }
  *w++ = '"';
  *w = 0;
  out->length = (JexSizeT)(w - out->text);
  return true;
}

// The start of a start tag: "<", the qualified name and the attributes as
// they came.
bool AppendRawNameAndAttributes_(JexString* out, const JexXsdPendingElement* e) {
  bool ok = JexStringAppendChar(out, '<') != nullptr && AppendRawSpan_(out, e, e->fullName);
  for (uint32_t i = 0; ok && i < e->attributes.count; ++i) {
    const XsdPair* a = &e->attributes.items[i];
    ok = AppendRawAttribute_(out, Text_(e, a->name), a->name.length, Text_(e, a->value),
                             a->value.length);
  }
  return ok;
}

// One declaration: of the default namespace (prefix null) or of a prefix.
bool AppendRawDeclaration_(JexString* out, const char* prefix, JexSizeT length, const char* ns,
                           JexSizeT nsLength) {
  return (prefix == nullptr
              ? JexStringAppendCStrLen(out, " xmlns=\"", 8) != nullptr
              : JexStringAppendCStr(out, " xmlns:") != nullptr &&
                    JexStringAppendCStrLen(out, prefix, length) != nullptr &&
                    JexStringAppendCStrLen(out, "=\"", 2) != nullptr) &&
         AppendRawAttributeValue_(out, ns, nsLength) && JexStringAppendChar(out, '"') != nullptr;
}

// The end of a start tag: the element's namespace declarations (the
// default first, then the prefixes in order) and the ">".
bool AppendRawDeclarations_(JexString* out, const JexXsdPendingElement* e) {
  bool ok = !e->hasDefaultNs ||
            AppendRawDeclaration_(out, nullptr, 0, Text_(e, e->defaultNs), e->defaultNs.length);
  for (uint32_t i = 0; ok && i < e->prefixes.count; ++i) {
    const XsdPair* a = &e->prefixes.items[i];
    ok = AppendRawDeclaration_(out, Text_(e, a->name), a->name.length, Text_(e, a->value),
                               a->value.length);
  }
  return ok && JexStringAppendChar(out, '>') != nullptr;
}

bool AppendRawStartTag_(JexString* out, const JexXsdPendingElement* e) {
  return AppendRawNameAndAttributes_(out, e) && AppendRawDeclarations_(out, e);
}

// The namespace an open element around e binds to the prefix (the
// nearest declaration), or null.
const XsdSpan* InheritedPrefix_(const JexXsdParser* parser, const JexXsdPendingElement* e,
                                const char* prefix, JexSizeT length,
                                const JexXsdPendingElement** owner) {
  for (uint32_t i = parser->top; i-- > 0;) {
    const JexXsdParserFrame* f = parser->frames[i];
    if (f->kind != kFrameParticle || f->element == nullptr || f->element == e || !f->open) continue;
    const XsdSpan* found = ElementPrefixLookup_(f->element, prefix, length);
    if (found != nullptr) {
      *owner = f->element;
      return found;
    }
  }
  return nullptr;
}

// A prefix a captured start tag uses, with the record of the element around
// it that declared it (which holds the namespace's text), or none.
struct XsdInherited {
  const char* prefix;
  uint32_t length;
  const JexXsdPendingElement* owner;
  XsdSpan ns;
};

// Distinct prefixes of a captured start tag (its own and its attributes')
// declared for it from the elements around; a tag with more keeps the rest
// as they came.
#define XSD_INHERITED_PREFIXES 16

// Adds the prefix to the list once, when the element does not declare it
// itself. "xml" is bound by XML itself.
void InheritPrefix_(const JexXsdParser* parser, const JexXsdPendingElement* e, const char* prefix,
                    uint32_t length, XsdInherited* list, uint32_t* count) {
  if ((length == 3 && memcmp(prefix, "xml", 3) == 0) ||
      (length == 5 && memcmp(prefix, "xmlns", 5) == 0) ||
      ElementPrefixLookup_(e, prefix, length) != nullptr)
    return;
  for (uint32_t k = 0; k < *count; ++k)
    if (list[k].length == length && memcmp(list[k].prefix, prefix, length) == 0) return;
  if (*count == XSD_INHERITED_PREFIXES) return;
  // A prefix no element around declares is kept too (without an owner), so
  // that a tag of many attributes walks the open elements once a prefix.
  const JexXsdPendingElement* owner = nullptr;
  const XsdSpan* ns = InheritedPrefix_(parser, e, prefix, length, &owner);
  list[(*count)++] = XsdInherited{prefix, length, owner, ns != nullptr ? *ns : XsdSpan{0, 0}};
}

// The namespace of the parse's root particle: the one a stream reader's
// primed root declares, which elements sent without a namespace of their
// own inherit (a stanza without one is read as if in the schema's).
const char* RootNamespace_(const JexXsdParser* parser) {
  const JexXsdParticle* root = parser->root != nullptr ? *parser->root : nullptr;
  return root != nullptr ? Str_(root->ns) : "";
}

// The start tag of an element a wildcard captures, as AppendRawStartTag_
// writes it, with the namespaces it takes from the elements around it
// declared on it, in the order its own are written (the default first,
// then the prefixes in order), so that the capture read again is written
// the same. The capture is written again inside its record's element,
// which the writer puts in the schema's namespace (recordNs) and which
// declares none of the document's prefixes: without them, an element that
// inherited another default namespace than that one (a child of an element
// read by its local name in a namespace the schema does not name) would be
// read again in the schema's, and a prefix declared above it would be
// unbound. The root's namespace, which an element sent without one
// inherits, is left to the record's.
bool AppendRawCaptureStartTag_(const JexXsdParser* parser, JexString* out,
                               const JexXsdPendingElement* e, const char* recordNs) {
  if (!AppendRawNameAndAttributes_(out, e)) return false;
  bool ok = true;
  JexString ns;
  if (e->hasDefaultNs) {
    ok = AppendRawDeclaration_(out, nullptr, 0, Text_(e, e->defaultNs), e->defaultNs.length);
  } else if (!e->hasPrefix && recordNs != nullptr && recordNs[0] != 0 &&
             FindNamespace_(parser, e, &ns) && ns.length != 0 &&
             !JexStringEqualCStr(&ns, recordNs) &&
             !JexStringEqualCStr(&ns, RootNamespace_(parser))) {
    ok = AppendRawDeclaration_(out, nullptr, 0, ns.text, ns.length);
  }
  XsdInherited inherited[XSD_INHERITED_PREFIXES];
  uint32_t count = 0;
  if (e->hasPrefix)
    InheritPrefix_(parser, e, Text_(e, e->prefix), e->prefix.length, inherited, &count);
  for (uint32_t i = 0; i < e->attributes.count; ++i) {
    const XsdPair* a = &e->attributes.items[i];
    const char* name = Text_(e, a->name);
    const char* colon = (const char*)memchr(name, ':', a->name.length);
    if (colon != nullptr)
      InheritPrefix_(parser, e, name, (uint32_t)(colon - name), inherited, &count);
  }
  auto before = [](const char* a, uint32_t n, const char* b, uint32_t m) {
    const int order = memcmp(a, b, n < m ? n : m);
    return order != 0 ? order < 0 : n < m;
  };
  std::sort(inherited, inherited + count, [&](const XsdInherited& a, const XsdInherited& b) {
    return before(a.prefix, a.length, b.prefix, b.length);
  });
  // The element's own declarations and the inherited ones, merged in order.
  uint32_t own = 0, taken = 0;
  while (ok && (own < e->prefixes.count || taken < count)) {
    const XsdPair* p = own < e->prefixes.count ? &e->prefixes.items[own] : nullptr;
    if (p != nullptr &&
        (taken == count || before(Text_(e, p->name), p->name.length, inherited[taken].prefix,
                                  inherited[taken].length))) {
      ok = AppendRawDeclaration_(out, Text_(e, p->name), p->name.length, Text_(e, p->value),
                                 p->value.length);
      ++own;
    } else {
      const XsdInherited& d = inherited[taken++];
      if (d.owner != nullptr)
        ok = AppendRawDeclaration_(out, d.prefix, d.length, Text_(d.owner, d.ns), d.ns.length);
    }
  }
  return ok && JexStringAppendChar(out, '>') != nullptr;
}

// The schema namespace of the record the open element nearest the top
// belongs to (the element a wildcard's capture is written into), or null.
const char* RecordNamespace_(const JexXsdParser* parser) {
  for (uint32_t i = parser->top; i-- > 0;) {
    const JexXsdParserFrame* f = parser->frames[i];
    if (f->kind == kFrameParticle && f->element != nullptr && f->open)
      return FrameParticle_(f)->ns;
  }
  return nullptr;
}

// The end tag with the qualified name as the tokenizer matched it.
bool AppendRawEndTag_(JexString* out, const JexString* name) {
  if (name->length > (JexSizeT)-1 - 3 || !RoomFor_(out, name->length + 3)) return false;
  char* w = out->text + out->length;
  w[0] = '<';
  w[1] = '/';
  memcpy(w + 2, name->text, name->length);
  w[name->length + 2] = '>';
  w[name->length + 3] = 0;
  out->length += name->length + 3;
  return true;
}

// ---------------------------------------------------------------------------
// Attributes.

// The 64-bit unsigned types have no value for a text outside their range
// ("-1" would wrap round to the largest value): their texts are always
// checked, and one that holds no value of the type refuses its element.
bool RefusesBadText_(const JexXsdSimpleType* type) {
  return type == &JexXsdSimpleTypeUint64 || type == &JexXsdSimpleTypePositive64 ||
         type == &JexXsdSimpleTypeNonNegative64;
}

// Zeroed room for a plain value on the stack, cleared word by word: a
// memset of this size became a string instruction, slow to start, on every
// attribute and element of a plain type.
struct InPlaceScratch {
  uint64_t words[JEX_BINDING_INPLACE_MAX / sizeof(uint64_t)];
  void Zero() {
    for (uint64_t& w : words) w = 0;
  }
};
static_assert(JEX_BINDING_INPLACE_MAX % sizeof(uint64_t) == 0, "whole words");

uint32_t SimpleTypeProcessAttribute(JexXsdParser* parser, const JexXsdAttribute* attribute,
                                    const JexXsdPendingElement* e, const XsdPair* a) {
  const JexXsdTypeRef* ref = attribute->type;
  const JexXsdSimpleType* type = ref != nullptr ? ref->simpleType : nullptr;
  if (type == nullptr) return kAccepted;
  JexXsdParserFrame* f = FramePush_(parser, kFrameSimple, type);
  if (f == nullptr) return kContentError;
  const JexXsdSimpleValueOps* ops = type->ops;
  JexString value = View_(e, a->value);
  if (RefusesBadText_(type) && !ops->validate(type->restriction, &value)) {
    XSD_ERROR("Attribute <%s=%s> holds no value of its type at line %lu column %lu",
              Text_(e, a->name), value.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    StackFrameDestroy(parser, false);
    return kContentError;
  }
  if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATE) != 0 && ops != nullptr &&
      ops->validate != nullptr && !ops->validate(type->restriction, &value)) {
    XSD_ERROR("Data validation failed for attribute <%s=%s> at line %lu column %lu",
              Text_(e, a->name), value.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATION_FATAL) != 0) {
      StackFrameDestroy(parser, false);
      return kFatal;
    }
  }
  if (ops != nullptr && ops->convert != nullptr) ops->convert(f->value, &value);
  bool ok = false;
  StackFrameDestroy(parser, true, &ok);
  return ok ? kAccepted : kContentError;
}

// The in-place form of a create and destroy pair: through the parser's
// cache, or looked up directly without a parser.
inline const JexBindingInPlace* FormOf_(JexXsdParser* parser, JexXsdCreateFunc create,
                                        JexXsdDestroyFunc destroy) {
  return parser != nullptr ? InPlaceForm_(parser, create, destroy)
                           : JexBindingFindInPlace(create, destroy);
}

// Whether the attribute's value can be handed to the set straight from the
// element's text, without the two frames of SimpleTypeProcessAttribute:
// the values involved are strings assigned from the text or plain values.
// *text: the simple value is the text itself; *passOn: the use's value is
// that same text. Depends on the descriptors alone (parser: a cache, may be
// null).
bool DirectAttributeForm_(JexXsdParser* parser, const JexXsdAttributeUse* use,
                          const JexXsdAttribute* attribute, bool* text, bool* passOn) {
  const JexXsdTypeRef* ref = attribute->type;
  const JexXsdSimpleType* type = ref != nullptr ? ref->simpleType : nullptr;
  if (type == nullptr || type->ops == nullptr || use->create == nullptr || use->set == nullptr)
    return false;
  const JexXsdSimpleValueOps* ops = type->ops;
  // The simple value: the text itself for a string assigned from it, else
  // a plain value converted into zeroed storage.
  *text = false;
  switch (SimpleStorage_(type)) {
    case kValueText:
      *text = ops->convert == &JexStringConvXml2C;
      if (!*text) return false;
      break;
    case kValueInline:
      break;
    case kValueCreated: {
      if (type->create == nullptr || type->destroy == nullptr) return false;
      if (!JexBindingInPlaceIsPlain(FormOf_(parser, type->create, type->destroy))) return false;
      break;
    }
    default:
      return false;
  }
  // The use's value: the same string for a string use that assigns it,
  // else a plain value the use's set stores into.
  const JexBindingInPlace* useForm = FormOf_(parser, use->create, use->destroy);
  *passOn = false;
  if (useForm != nullptr && useForm->string) {
    *passOn = *text && use->set == &JexBindingAssignString;
    return *passOn;
  }
  return JexBindingInPlaceIsPlain(useForm);
}

// The attribute's value handed to the set straight from the element's
// text, for a use DirectAttributeForm_ accepted: the same conversions,
// checks and stores in the same order as the two frames. kNotHere when the
// frames are needed after all (a stack too deep for them, whose error the
// frames report).
uint32_t DirectAttributeStore_(JexXsdParser* parser, const JexXsdAttributeSet* set,
                               void* setValue, const JexXsdAttributeUse* use,
                               const JexXsdAttribute* attribute, const JexXsdPendingElement* e,
                               const XsdPair* a, bool text, bool passOn) {
  if (parser->top + 2 > JEX_XSDPARSER_MAX_FRAMES || setValue == nullptr) return kNotHere;
  const JexXsdSimpleType* type = attribute->type->simpleType;
  const JexXsdSimpleValueOps* ops = type->ops;
  JexString value = View_(e, a->value);
  if (RefusesBadText_(type) && !ops->validate(type->restriction, &value)) {
    XSD_ERROR("Attribute <%s=%s> holds no value of its type at line %lu column %lu",
              Text_(e, a->name), value.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    return kContentError;
  }
  if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATE) != 0 && ops->validate != nullptr &&
      !ops->validate(type->restriction, &value)) {
    XSD_ERROR("Data validation failed for attribute <%s=%s> at line %lu column %lu",
              Text_(e, a->name), value.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATION_FATAL) != 0) return kFatal;
  }
  InPlaceScratch simple;
  InPlaceScratch stored;
  const void* child = &value;
  if (!text) {
    simple.Zero();
    if (ops->convert != nullptr) ops->convert(simple.words, &value);
    child = simple.words;
  }
  if (!passOn) {
    stored.Zero();
    if (!use->set(stored.words, child)) return kContentError;
    child = stored.words;
  }
  if (set->set == nullptr) return kAccepted;
  return set->set(setValue, child, use) ? kAccepted : kContentError;
}

// ---------------------------------------------------------------------------
// Attribute sets searched through an index.
//
// Each attribute of a start tag is looked for among the uses of its type's
// set, and each required use among the attributes. An index made at a
// set's first use keeps, per use, the declaration it resolves to with its
// name's hash and length and whether its value goes to the set without
// frames; the attributes found are noted in a bit set, so that the required
// uses are checked against it instead of against every attribute again.

#define XSD_ATTRIBUTE_INDEXES 1024u
#define XSD_INDEXED_USES 64u

struct XsdAttributeIndex {
  struct Use {
    const JexXsdAttribute* attribute;  // what the use resolves to; null: it takes no attribute
    uint32_t hash;
    bool direct;  // DirectAttributeForm_ accepted the use
    bool text;
    bool passOn;
    uint8_t first;  // required uses: the first use that takes an attribute of the same name
  };
  uint32_t useCount;
  uint64_t required;  // uses with the required code, by index
  // Every use that takes an attribute stores it without frames: the set's
  // value needs no frame of its own either.
  bool allDirect;
  Use uses[XSD_INDEXED_USES];
};

XsdIndexSlot g_attributeIndexes[XSD_ATTRIBUTE_INDEXES];

// The declaration a use resolves to after its references (at most 16).
const JexXsdAttributeUse* ResolveUse_(const JexXsdAttributeUse* use) {
  for (int hops = 0; use != nullptr && use->kind == JEX_XSDATTRIBUTEUSE_REFERENCE && hops < 16;
       ++hops)
    use = use->reference;
  return use;
}

// Null for a set of more uses than a bit set holds, or a required use whose
// name no use takes (the set is then searched as a whole).
const void* MakeAttributeIndex_(const void* descriptor) {
  const JexXsdAttributeSet* set = (const JexXsdAttributeSet*)descriptor;
  if (set->useCount > XSD_INDEXED_USES) return nullptr;
  XsdAttributeIndex* index = (XsdAttributeIndex*)calloc(1, sizeof(XsdAttributeIndex));
  if (index == nullptr) return nullptr;
  index->useCount = set->useCount;
  for (uint32_t i = 0; i < set->useCount; ++i) {
    XsdAttributeIndex::Use* u = &index->uses[i];
    const JexXsdAttributeUse* target = ResolveUse_(set->uses[i]);
    if (target != nullptr && target->kind == JEX_XSDATTRIBUTEUSE_ATTRIBUTE &&
        target->attribute != nullptr) {
      u->attribute = target->attribute;
      u->hash = target->attribute->nameHash;
      u->direct = DirectAttributeForm_(nullptr, set->uses[i], u->attribute, &u->text, &u->passOn);
    }
  }
  index->allDirect = true;
  for (uint32_t i = 0; i < set->useCount; ++i)
    if (index->uses[i].attribute != nullptr && !index->uses[i].direct) index->allDirect = false;
  for (uint32_t i = 0; i < set->useCount; ++i) {
    const JexXsdAttributeUse* use = set->uses[i];
    if (use == nullptr || use->code != JEX_XSDATTRIBUTEUSE_CODE_REQUIRED) continue;
    const JexXsdAttributeUse* target = ResolveUse_(use);
    if (target == nullptr || target->attribute == nullptr) continue;
    const JexXsdAttribute* attribute = target->attribute;
    uint32_t first = 0;
    while (first < set->useCount &&
           !(index->uses[first].attribute != nullptr &&
             index->uses[first].hash == attribute->nameHash &&
             strcmp(Str_(index->uses[first].attribute->name), Str_(attribute->name)) == 0))
      ++first;
    if (first == set->useCount) {
      free(index);
      return nullptr;
    }
    index->uses[i].first = (uint8_t)first;
    index->required |= 1ull << i;
  }
  return index;
}

const XsdAttributeIndex* AttributeIndex_(const JexXsdAttributeSet* set) {
  return (const XsdAttributeIndex*)CachedIndex_(g_attributeIndexes, set, &MakeAttributeIndex_);
}

uint32_t AttributeThroughFrames_(JexXsdParser* parser, JexXsdParserFrame* setFrame,
                                 const JexXsdAttributeUse* use, const JexXsdAttribute* attribute,
                                 const JexXsdPendingElement* e, const XsdPair* a) {
  JexXsdParserFrame* f = FramePush_(parser, kFrameAttribute, use);
  if (f == nullptr) return kContentError;
  uint32_t answer = SimpleTypeProcessAttribute(parser, attribute, e, a);
  if (answer != kAccepted) {
    PopAbove_(parser, setFrame);
    return answer;
  }
  bool ok = false;
  StackFrameDestroy(parser, true, &ok);
  return ok ? kAccepted : kContentError;
}

// An attribute no use takes.
uint32_t UnmatchedAttribute_(JexXsdParser* parser, const JexXsdAttributeSet* set,
                             const JexXsdPendingElement* e, const XsdPair* a) {
  const char* name = Text_(e, a->name);
  if (set->anyAttribute) return kAccepted;
  if (parser->nonStrict != 0) {
    if (strcmp(name, "xml:lang") != 0)
      XSD_WARNING("Attribute [%s=%s] not found. Proceeding since the parsing is not strict.", name,
                  Text_(e, a->value));
    return kAccepted;
  }
  XSD_ERROR("Attribute [%s=%s] not found.", name, Text_(e, a->value));
  StackDump_(parser);
  return kContentError;
}

// index (may be null) is the set's; each use that takes an attribute is
// noted in *seen.
// setFrame holds the set's value, or is null where the index has every use
// direct and the value (setValue) is kept outside the frames.
uint32_t AttrSetProcessAttribute(JexXsdParser* parser, JexXsdParserFrame* setFrame,
                                 const JexXsdAttributeSet* set, void* setValue,
                                 const JexXsdPendingElement* e, const XsdPair* a,
                                 const XsdAttributeIndex* index, uint64_t* seen) {
  if (index != nullptr) {
    for (uint32_t i = 0; i < index->useCount; ++i) {
      const XsdAttributeIndex::Use* u = &index->uses[i];
      if (u->attribute == nullptr || u->hash != a->hash ||
          !SpanEqualCStr_(e, a->name, Str_(u->attribute->name)))
        continue;
      *seen |= 1ull << i;
      const JexXsdAttributeUse* use = set->uses[i];
      uint32_t direct = u->direct ? DirectAttributeStore_(parser, set, setValue, use, u->attribute,
                                                          e, a, u->text, u->passOn)
                                  : (uint32_t)kNotHere;
      if (direct != kNotHere) return direct;
      // Without the set's frame there is nothing to fall back on (the room
      // its stores need was asked before the set was started without it).
      if (setFrame == nullptr) return kContentError;
      return AttributeThroughFrames_(parser, setFrame, use, u->attribute, e, a);
    }
    return UnmatchedAttribute_(parser, set, e, a);
  }
  for (uint32_t i = 0; i < set->useCount; ++i) {
    const JexXsdAttributeUse* use = set->uses[i];
    const JexXsdAttributeUse* target = ResolveUse_(use);
    if (target == nullptr || target->kind != JEX_XSDATTRIBUTEUSE_ATTRIBUTE ||
        target->attribute == nullptr)
      continue;
    const JexXsdAttribute* attribute = target->attribute;
    if (attribute->nameHash != a->hash || !SpanEqualCStr_(e, a->name, Str_(attribute->name)))
      continue;
    // A reference converts with the attribute it refers to and stores
    // through the use the set lists.
    bool text = false, passOn = false;
    uint32_t direct =
        DirectAttributeForm_(parser, use, attribute, &text, &passOn)
            ? DirectAttributeStore_(parser, set, setValue, use, attribute, e, a, text, passOn)
            : (uint32_t)kNotHere;
    if (direct != kNotHere) return direct;
    return AttributeThroughFrames_(parser, setFrame, use, attribute, e, a);
  }
  return UnmatchedAttribute_(parser, set, e, a);
}

// ---------------------------------------------------------------------------
// Element starts.

uint32_t StackFrameStartElementNs(JexXsdParser* parser, JexXsdParserFrame* f,
                                  JexXsdPendingElement* e);
// matched: the caller has found that the frame's particle accepts the element.
uint32_t ElementStartElementNs(JexXsdParser* parser, JexXsdParserFrame* f, JexXsdPendingElement* e,
                               bool matched = false);

// Pushes the derivation chain of a complex type: a complex frame in phase 1,
// and for each base a type-reference particle frame (count 1) and the next
// complex frame; a simple base ends the chain with a simple frame.
bool PushTypeChain_(JexXsdParser* parser, const JexXsdComplexType* type) {
  for (int hops = 0; type != nullptr; ++hops) {
    if (hops > 32) return false;
    JexXsdParserFrame* c = FramePush_(parser, kFrameComplex, type);
    if (c == nullptr) return false;
    c->phase = 1;
    if (type->base == nullptr) return true;
    c->phase = 2;
    JexXsdParserFrame* b = FramePush_(parser, kFrameParticle, type->base);
    if (b == nullptr) return false;
    b->count = 1;
    const JexXsdTypeRef* ref = type->base->typeRef != nullptr ? *type->base->typeRef : nullptr;
    if (ref == nullptr) return false;
    if (ref->kind != JEX_XSDTYPEREF_COMPLEX)
      return FramePush_(parser, kFrameSimple, ref->simpleType) != nullptr;
    type = ref->complexType;
  }
  return false;
}

// The name of a required attribute of the set that the element lacks, or
// null: such an element is refused rather than read with a made-up value.
// With the set's index, seen tells which uses took an attribute of the tag.
const char* MissingRequiredAttribute_(const JexXsdPendingElement* e, const JexXsdAttributeSet* set,
                                      const XsdAttributeIndex* index, uint64_t seen) {
  if (index != nullptr) {
    for (uint64_t left = index->required; left != 0; left &= left - 1) {
      const uint32_t i = (uint32_t)__builtin_ctzll(left);
      if ((seen & (1ull << index->uses[i].first)) == 0)
        return Str_(ResolveUse_(set->uses[i])->attribute->name);
    }
    return nullptr;
  }
  for (uint32_t i = 0; i < set->useCount; ++i) {
    const JexXsdAttributeUse* use = set->uses[i];
    if (use == nullptr || use->code != JEX_XSDATTRIBUTEUSE_CODE_REQUIRED) continue;
    const JexXsdAttributeUse* target = ResolveUse_(use);
    if (target == nullptr || target->attribute == nullptr) continue;
    const JexXsdAttribute* attribute = target->attribute;
    bool found = false;
    for (uint32_t j = 0; j < e->attributes.count && !found; ++j) {
      const XsdPair* a = &e->attributes.items[j];
      found = attribute->nameHash == a->hash && SpanEqualCStr_(e, a->name, Str_(attribute->name));
    }
    if (!found) return Str_(attribute->name);
  }
  return nullptr;
}

// An element of complex type has just got its complex frame c.
uint32_t ComplexStart_(JexXsdParser* parser, JexXsdParserFrame* c, JexXsdPendingElement* e) {
  const JexXsdComplexType* type = FrameComplex_(c);
  uint32_t answer = kAccepted;
  if (type->attributes != nullptr) {
    c->phase = 1;
    const JexXsdParticle* particle = type->attributes;
    const JexXsdAttributeSet* set =
        particle->attributes != nullptr ? *particle->attributes : nullptr;
    // The particle's frame only passes the set's handle on to the type: where
    // it would hold a plain handle assigned from the set's, the set's handle
    // goes to the type itself (with the frame's room on the stack still asked).
    bool direct = set != nullptr && particle->minOccurs <= 1 &&
                  particle->create == &JexBindingNewHandle &&
                  particle->destroy == &JexBindingFreeHandle &&
                  particle->set == &JexBindingAssignHandle &&
                  parser->top + 2 <= JEX_XSDPARSER_MAX_FRAMES;
    JexXsdParserFrame* ap = nullptr;
    if (!direct) {
      ap = FramePush_(parser, kFrameParticle, particle);
      if (ap == nullptr) return kContentError;
      ap->count = 1;
    }
    const XsdAttributeIndex* index = set != nullptr ? AttributeIndex_(set) : nullptr;
    // Where every attribute goes to the set without frames, the set's value
    // (a handle of the runtime's, not started lazily) needs no frame either:
    // it is made here on the stack and handed to the type below as the frame
    // would hand it. The room is still asked that the particle's frame, the
    // set's and an attribute's two would take (top + 3), so that a document
    // nested too deeply fails where it did; short of it, the frames are used.
    const JexBindingInPlace* flat = nullptr;
    if (direct && index != nullptr && index->allDirect &&
        parser->top + 3 <= JEX_XSDPARSER_MAX_FRAMES && set->create != nullptr &&
        set->destroy != nullptr) {
      flat = InPlaceForm_(parser, set->create, set->destroy);
      if (flat != nullptr && (flat->string || flat->constructLazy != nullptr)) flat = nullptr;
    }
    InPlaceScratch flatValue;
    if (flat != nullptr && !flat->construct(flatValue.words, parser->valueAllocator)) {
      XSD_ERROR("Out of memory creating a parser frame");
      return kContentError;
    }
    JexXsdParserFrame* as =
        set != nullptr && flat == nullptr ? FramePush_(parser, kFrameAttributeSet, set) : nullptr;
    if (set != nullptr && flat == nullptr && as == nullptr) return kContentError;
    void* setValue = flat != nullptr ? (void*)flatValue.words : as != nullptr ? as->value : nullptr;
    uint64_t seen = 0;
    for (uint32_t i = 0; set != nullptr && i < e->attributes.count; ++i) {
      answer = AttrSetProcessAttribute(parser, as, set, setValue, e, &e->attributes.items[i], index,
                                       &seen);
      if (answer == kContentError || answer == kFatal) break;
    }
    if (answer != kContentError && answer != kFatal && set != nullptr) {
      const char* missing = MissingRequiredAttribute_(e, set, index, seen);
      if (missing != nullptr) {
        XSD_ERROR("Required attribute %s missing from <%s> at line %lu column %lu", missing,
                  Text_(e, e->fullName), (unsigned long)parser->tokenizer.line,
                  (unsigned long)parser->tokenizer.column);
        answer = kContentError;
      }
    }
    bool ok = true;
    bool ok2 = false;
    if (flat != nullptr) {
      // As the frame below would, with nothing to complete.
      if (type->set == &JexBindingElementTypeSet)
        ok2 = JexBindingElementTypeTake(c->value, flatValue.words, particle);
      else if (type->set == &JexBindingChoiceTypeSet)
        ok2 = JexBindingChoiceTypeTake(c->value, flatValue.words, particle);
      else
        ok2 = type->set == nullptr || type->set(c->value, flatValue.words, particle);
      flat->destruct(flatValue.words);
    } else if (direct) {
      // As the two frames would: the set's value completed, then stored into
      // the type (an empty handle when it could not be completed).
      --parser->top;
      ok = FrameComplete_(as);
      JexSharedPtr empty;
      JexSharedPtrConstructDefault(&empty);
      const bool taken = ok && as->value != nullptr;
      const void* value = taken ? as->value : &empty;
      // The set's frame is released next: its record may change hands.
      if (taken && type->set == &JexBindingElementTypeSet)
        ok2 = JexBindingElementTypeTake(c->value, as->value, particle);
      else if (taken && type->set == &JexBindingChoiceTypeSet)
        ok2 = JexBindingChoiceTypeTake(c->value, as->value, particle);
      else
        ok2 = type->set == nullptr || type->set(c->value, value, particle);
      FrameRelease_(as);
    } else {
      if (as != nullptr) StackFrameDestroy(parser, true, &ok);
      StackFrameDestroy(parser, true, &ok2);
    }
    if (answer != kAccepted) return answer;
    if (!ok || !ok2) return kContentError;
    if (c->startHandler != nullptr && !FrameComplete_(c)) return kContentError;
    if (c->startHandler != nullptr)
      c->startHandler(parser, Text_(e, e->localName), Str_(type->typeName), c->value,
                      parser->userData);
  }
  if (type->base != nullptr) {
    c->phase = 2;
    JexXsdParserFrame* bp = FramePush_(parser, kFrameParticle, type->base);
    if (bp == nullptr) return kContentError;
    bp->count = 1;
    const JexXsdTypeRef* ref = type->base->typeRef != nullptr ? *type->base->typeRef : nullptr;
    if (ref == nullptr) return kContentError;
    if (ref->kind == JEX_XSDTYPEREF_COMPLEX) {
      if (!PushTypeChain_(parser, ref->complexType)) return kContentError;
    } else if (FramePush_(parser, kFrameSimple, ref->simpleType) == nullptr) {
      return kContentError;
    }
  }
  return answer;
}

// A child element offered to a complex frame: its base content, then its
// own content.
uint32_t ComplexTypeStartElementNs(JexXsdParser* parser, JexXsdParserFrame* c,
                                   JexXsdPendingElement* e) {
  const JexXsdComplexType* type = FrameComplex_(c);
  for (;;) {
    if (c->phase <= 1)
      c->phase = type->base != nullptr ? 2 : type->content != nullptr ? 3 : 4;
    else if (c->phase == 2)
      c->phase = type->content != nullptr ? 3 : 4;
    else
      c->phase = 4;
    if (c->phase == 4) {
      c->phase = 0;
      return kNotHere;
    }
    const JexXsdParticle* particle = c->phase == 2 ? type->base : type->content;
    JexXsdParserFrame* pf = FramePush_(parser, kFrameParticle, particle);
    if (pf == nullptr) return kContentError;
    uint32_t answer = ElementStartElementNs(parser, pf, e);
    if (answer == kNotHere ||
        (answer == kContentError && !parser->pendingTaken && ParticleCanBeAbsent_(particle))) {
      PopAbove_(parser, c);
      continue;
    }
    if (answer == kContentError || answer == kFatal) {
      XSD_ERROR("Error processing %s.", Text_(e, e->fullName));
      StackDump_(parser);
    }
    return answer;
  }
}

// ---------------------------------------------------------------------------
// Elements of simple type in one frame.
//
// An element of simple type is read with two frames: its particle's and a
// simple frame that gathers the text, converts it and hands the value to the
// particle. Where the particle's value is a string assigned from the text,
// or a plain value set from a plain converted value, and no handler looks at
// the element, the particle's frame does both (fused): its text gathers the
// character data, and the end tag converts and stores as the two frames
// would. A child element inside it (raw capture) gives the simple frame back
// first (Unfuse_).

// The simple value the element's text becomes: whether it is the text
// itself (a string assigned from it), else a plain value.
bool FusableSimple_(JexXsdParser* parser, const JexXsdSimpleType* type, bool* text) {
  if (type == nullptr || type->ops == nullptr || IsRawType_(type)) return false;
  switch (SimpleStorage_(type)) {
    case kValueText:
      *text = true;
      return type->ops->convert == &JexStringConvXml2C;
    case kValueInline:
      *text = false;
      return true;
    case kValueCreated:
      *text = false;
      return type->create != nullptr && type->destroy != nullptr &&
             JexBindingInPlaceIsPlain(InPlaceForm_(parser, type->create, type->destroy));
    default:
      return false;
  }
}

bool CanFuse_(JexXsdParser* parser, const JexXsdParserFrame* f, const JexXsdParticle* p,
              const JexXsdSimpleType* type) {
  // The simple frame's push would have succeeded; no handler is involved.
  if (parser->top >= JEX_XSDPARSER_MAX_FRAMES || f->notify || p->notify != 0 || p->set == nullptr ||
      f->value == nullptr)
    return false;
  bool text = false;
  if (!FusableSimple_(parser, type, &text)) return false;
  if (text) return f->storage == kValueText && p->set == &JexBindingAssignString;
  return f->storage == kValueInPlace && JexBindingInPlaceIsPlain(f->inPlace);
}

// Gives a fused frame its simple frame back, the text gathered so far moved
// into it; false when the frame cannot be made.
bool Unfuse_(JexXsdParser* parser, JexXsdParserFrame* f) {
  const JexXsdSimpleType* type = f->fused;
  f->fused = nullptr;
  JexXsdParserFrame* simple = FramePush_(parser, kFrameSimple, type);
  if (simple == nullptr) return false;
  JexStringSwap(&simple->text, &f->text);
  return true;
}

// The local part of an end tag's name (after its first colon), as a
// read-only view of the name; found only where a check or a message needs
// it, not for every end tag.
JexString LocalName_(JexXsdParser* parser, const JexString* name) {
  JexSizeT colon = 0;
  while (colon < name->length && name->text[colon] != ':') ++colon;
  JexString local;
  if (colon == name->length)
    JexStringWrapCStrLen(&local, name->text, name->length, parser->allocator);
  else
    JexStringWrapCStrLen(&local, name->text + colon + 1, name->length - colon - 1,
                         parser->allocator);
  return local;
}

// The end tag of a fused frame's element (name as the tag gives it): the
// simple frame's checks and conversion, then the particle's store. kNotHere
// when the value is stored (the particle frame then ends as usual), else the
// error answer.
uint32_t FusedEnd_(JexXsdParser* parser, JexXsdParserFrame* f, const JexString* name) {
  const JexXsdSimpleType* type = f->fused;
  f->fused = nullptr;
  const JexXsdSimpleValueOps* ops = type->ops;
  if (RefusesBadText_(type) && !ops->validate(type->restriction, &f->text)) {
    XSD_ERROR("Element <%s> holds no value of its type (%s) at line %lu column %lu",
              LocalName_(parser, name).text, f->text.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    return kContentError;
  }
  if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATE) != 0 && ops->validate != nullptr &&
      !ops->validate(type->restriction, &f->text)) {
    XSD_ERROR("Data validation failed for simpletype <%s=%s> at line %lu column %lu",
              LocalName_(parser, name).text, f->text.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATION_FATAL) != 0) return kFatal;
  }
  if (f->storage != kValueText) {
    // A plain value converted into zeroed storage, then set into the
    // particle's value.
    InPlaceScratch value;
    value.Zero();
    if (ops->convert != nullptr) ops->convert(value.words, &f->text);
    if (!FrameParticle_(f)->set(f->value, value.words)) return kContentError;
  }
  // A string: the text is already the particle's value.
  f->stored = true;
  return kNotHere;
}

// Counts an element a wildcard captured and logs its name the first time:
// extensions a peer adds to every stanza, or a flood of unknown children,
// cost a counter, not a log line each.
void LogWildcard_(JexXsdParser* parser, const JexXsdPendingElement* e) {
  ++parser->wildcardMatches;
  const char* name = Text_(e, e->fullName);
  const uint64_t hash = JexStrHashFnv1a(name);
  const uint32_t n = parser->loggedWildcardNameCount;
  for (uint32_t i = 0; i < n && i < JEX_XSDPARSER_LOGGED_WILDCARD_NAMES; ++i)
    if (parser->loggedWildcardNames[i] == hash) return;
  if (n < JEX_XSDPARSER_LOGGED_WILDCARD_NAMES) {
    parser->loggedWildcardNames[n] = hash;
    parser->loggedWildcardNameCount = n + 1;
    XSD_DEBUG("Matched xs:any to element \"%s\" at line %lu column %lu", name,
              (unsigned long)parser->tokenizer.line, (unsigned long)parser->tokenizer.column);
  } else if (n == JEX_XSDPARSER_LOGGED_WILDCARD_NAMES) {
    parser->loggedWildcardNameCount = n + 1;
    XSD_DEBUG("Matched xs:any to more than %u element names: the rest are counted, not logged",
              (unsigned)JEX_XSDPARSER_LOGGED_WILDCARD_NAMES);
  }
}

uint32_t ElementStartElementNs(JexXsdParser* parser, JexXsdParserFrame* f, JexXsdPendingElement* e,
                               bool matched) {
  const JexXsdParticle* p = FrameParticle_(f);
  if (f->count >= p->maxOccurs) return kNotHere;
  // A choice or an all-group is not asked twice: its frame's own search
  // finds the particle that takes the element, or none, as the match would
  // (the group's fresh frame counts no particle yet), and is left again when
  // it finds none.
  const JexXsdGroup* unordered = nullptr;
  if (!matched && (p->kind == JEX_XSDPARTICLE_GROUP || p->kind == JEX_XSDPARTICLE_GROUP2)) {
    const JexXsdGroup* group = ParticleGroup_(p);
    if (group != nullptr && (group->compositor == JEX_XSDGROUP_CHOICE ||
                             group->compositor == JEX_XSDGROUP_ALL))
      unordered = group;
  }
  if (!matched && unordered == nullptr && !AnyElementMatchElement(parser, p, e, true))
    return f->count < p->minOccurs ? kContentError : kNotHere;
  uint32_t answer = kNotHere;
  switch (p->kind) {
    case JEX_XSDPARTICLE_ELEMENT: {
      if (f->element != nullptr) ElementRelease_(parser, f->element);
      f->element = e;
      e->kept = true;
      parser->pendingTaken = true;
      f->open = true;
      ++f->count;  // the occurrence counts even when its content turns out broken
      const JexXsdTypeRef* ref = p->element->type;
      if (ref != nullptr && ref->kind == JEX_XSDTYPEREF_COMPLEX) {
        JexXsdParserFrame* c = FramePush_(parser, kFrameComplex, ref->complexType);
        if (c == nullptr) return kContentError;
        c->ofElement = true;
        c->startHandler = FindStartHandler_(parser, Str_(p->element->name));
        return ComplexStart_(parser, c, e);
      }
      const JexXsdSimpleType* type = ref != nullptr ? ref->simpleType : nullptr;
      if (CanFuse_(parser, f, p, type)) {
        // Each occurrence starts from no text, as a new simple frame would
        // (a string particle's value is replaced by each occurrence's).
        EmptyString_(&f->text);
        f->fused = type;
        return kAccepted;
      }
      if (FramePush_(parser, kFrameSimple, type) == nullptr) return kContentError;
      return kAccepted;
    }
    case JEX_XSDPARTICLE_ELEMENTREF: {
      JexXsdParserFrame* r = FramePush_(parser, kFrameParticle, ParticleReference_(p));
      if (r == nullptr) return kContentError;
      r->notify = p->notify != 0;
      answer = ElementStartElementNs(parser, r, e, true);  // the reference matched above
      break;
    }
    case JEX_XSDPARTICLE_TYPEREF:
      if (!PushTypeChain_(parser, ParticleComplexType_(p))) return kContentError;
      answer = StackFrameStartElementNs(parser, Top_(parser), e);
      break;
    case JEX_XSDPARTICLE_GROUP:
    case JEX_XSDPARTICLE_GROUP2: {
      const JexXsdGroup* group = ParticleGroup_(p);
      uint32_t kind = group->compositor == JEX_XSDGROUP_CHOICE ? kFrameChoice
                      : group->compositor == JEX_XSDGROUP_ALL ||
                              (parser->flags & JEX_XSDPARSER_FLAG_ANY_ORDER) != 0
                          ? kFrameAll
                          : kFrameSequence;
      JexXsdParserFrame* g = FramePush_(parser, kind, group);
      if (g == nullptr) return kContentError;
      answer = StackFrameStartElementNs(parser, g, e);
      break;
    }
    case JEX_XSDPARTICLE_ANY: {
      JexXsdParserFrame* s = FramePush_(parser, kFrameSimple, &JexXsdSimpleTypeAnyType);
      if (s == nullptr) return kContentError;
      s->rawRoot = true;
      s->depth = 1;
      if (!AppendRawCaptureStartTag_(parser, &s->text, e, RecordNamespace_(parser)))
        return kContentError;
      ++f->count;
      f->open = true;
      LogWildcard_(parser, e);
      return kCaptured;
    }
    default:
      return kNotHere;
  }
  if (answer == kAccepted || answer == kCaptured) {
    ++f->count;
    f->open = true;
  } else if (answer == kNotHere ||
             (answer == kContentError && !parser->pendingTaken && f->count >= p->minOccurs)) {
    // Nothing started here: leave the stack as it was.
    PopAbove_(parser, f);
    // A group searched without the match above refuses as the match would.
    answer = unordered != nullptr && answer == kNotHere && f->count < p->minOccurs ? kContentError
                                                                                  : kNotHere;
  }
  return answer;
}

// Asks the particle at index i of a group frame.
uint32_t GroupAsk_(JexXsdParser* parser, JexXsdParserFrame* g, const JexXsdParticle* p,
                   JexXsdPendingElement* e) {
  JexXsdParserFrame* pf = FramePush_(parser, kFrameParticle, p);
  if (pf == nullptr) return kContentError;
  uint32_t answer = ElementStartElementNs(parser, pf, e, true);
  if (answer == kNotHere) PopAbove_(parser, g);
  return answer;  // a wildcard's capture was counted where it matched
}

// Whether a particle matching the element by its local name alone names
// another namespace than the element's: such a match gives way to an
// alternative of the element's own namespace later in the same choice.
bool LooseMatchInOtherNamespace_(JexXsdParser* parser, const JexXsdParticle* p,
                                 const JexXsdPendingElement* e) {
  if (p->kind == JEX_XSDPARTICLE_ELEMENTREF) p = ParticleReference_(p);
  if (p == nullptr || p->kind != JEX_XSDPARTICLE_ELEMENT || p->element == nullptr) return false;
  if (p->element->qualified != 0 || p->ns == nullptr || p->ns[0] == 0) return false;
  JexString ns;
  return ElementNamespace_(parser, e, &ns) && ns.length != 0 && !JexStringEqualCStr(&ns, p->ns);
}

// Whether a memo holds the choice's answer for the name and namespace.
inline bool MemoHolds_(const JexXsdParserChoiceMemo* memo, const JexXsdGroup* group,
                       const JexXsdPendingElement* e, const JexString* ns) {
  const JexSizeT nameLength = e->localName.length;
  return memo->group == group && memo->nameLength == nameLength && memo->nsLength == ns->length &&
         memcmp(memo->text, Text_(e, e->localName), nameLength) == 0 &&
         memcmp(memo->text + nameLength, ns->text, ns->length) == 0;
}

// The memo of a choice for the element, and whether it holds the choice's
// answer for the element's name and namespace; on a miss, the empty memo
// MemoStore_ fills (the table emptied first when full). Null when these do
// not fit a memo or the namespace is not known.
JexXsdParserChoiceMemo* ChoiceMemo_(JexXsdParser* parser, const JexXsdGroup* group,
                                    const JexXsdPendingElement* e, JexString* ns, bool* hit) {
  *hit = false;
  if (!FindNamespace_(parser, e, ns) ||
      e->localName.length + ns->length > sizeof parser->choiceMemos[0].text)
    return nullptr;
  constexpr uint32_t n = JEX_XSDPARSER_CHOICE_MEMOS;
  const uint32_t home = HomeOf_<n>((uintptr_t)group ^ ((uint64_t)e->hash << 32));
  for (uint32_t i = home;; i = (i + 1) & (n - 1)) {
    JexXsdParserChoiceMemo* memo = &parser->choiceMemos[i];
    if (memo->group == nullptr) {
      if (!TableFull_<n>(parser->choiceMemosUsed)) return memo;
      memset(parser->choiceMemos, 0, sizeof parser->choiceMemos);
      parser->choiceMemosUsed = 0;
      return &parser->choiceMemos[home];
    }
    if (MemoHolds_(memo, group, e, ns)) {
      *hit = true;
      return memo;
    }
  }
}

// Keeps what the choice took for the element in the empty memo ChoiceMemo_
// gave.
void MemoStore_(JexXsdParser* parser, JexXsdParserChoiceMemo* memo, const JexXsdGroup* group,
                uint32_t index, const JexXsdPendingElement* e, const JexString* ns) {
  ++parser->choiceMemosUsed;
  memo->group = group;
  memo->index = index;
  memo->nameLength = (uint8_t)e->localName.length;
  memo->nsLength = (uint8_t)ns->length;
  memcpy(memo->text, Text_(e, e->localName), e->localName.length);
  memcpy(memo->text + e->localName.length, ns->text, ns->length);
}

// Whether what a choice's particle takes depends on the descriptors and the
// element's names alone: a plain element (a wildcard's answer, or a
// group's that holds one, depends on the frames around).
bool PlainElementParticle_(const JexXsdParticle* p) {
  if (p != nullptr && p->kind == JEX_XSDPARTICLE_ELEMENTREF) p = ParticleReference_(p);
  return p != nullptr && p->kind == JEX_XSDPARTICLE_ELEMENT && p->element != nullptr;
}

uint32_t ChoiceStartElementNs(JexXsdParser* parser, JexXsdParserFrame* g, JexXsdPendingElement* e) {
  if (g->chosen) return kNotHere;
  const JexXsdGroup* group = FrameGroup_(g);
  uint32_t first = group->particleCount;
  JexString ns;
  bool hit = false;
  JexXsdParserChoiceMemo* memo = ChoiceMemo_(parser, group, e, &ns, &hit);
  if (hit && memo->index < group->particleCount) {
    first = memo->index;
  } else {
    // An alternative of the element's own namespace first, then one that
    // takes the element by its local name alone.
    XsdCandidates candidates;
    bool indexed = GroupCandidates_(group, 0, e, &candidates);
    uint32_t n = indexed ? candidates.count : group->particleCount;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t i = indexed ? candidates.items[k] : k;
      const JexXsdParticle* p = group->particles[i];
      if (!MayMatch_(p, e) || !AnyElementMatchElement(parser, p, e, true)) continue;
      if (first == group->particleCount) first = i;
      if (LooseMatchInOtherNamespace_(parser, p, e)) continue;
      first = i;
      break;
    }
    // Every particle before the one taken refused the element whatever the
    // frames around: a wildcard gives way to a plain element that takes it.
    if (memo != nullptr && !hit && first != group->particleCount &&
        PlainElementParticle_(group->particles[first]))
      MemoStore_(parser, memo, group, first, e, &ns);
  }
  if (first == group->particleCount) return kNotHere;
  uint32_t answer = GroupAsk_(parser, g, group->particles[first], e);
  if (answer == kAccepted || answer == kCaptured) g->chosen = true;
  return answer;
}

uint32_t SequenceStartElementNs(JexXsdParser* parser, JexXsdParserFrame* g,
                                JexXsdPendingElement* e) {
  const JexXsdGroup* group = FrameGroup_(g);
  while (g->index < group->particleCount) {
    const JexXsdParticle* p = group->particles[g->index++];
    if (MayMatch_(p, e) && AnyElementMatchElement(parser, p, e, true))
      return GroupAsk_(parser, g, p, e);
  }
  return kNotHere;
}

uint32_t AllStartElementNs(JexXsdParser* parser, JexXsdParserFrame* g, JexXsdPendingElement* e) {
  const JexXsdGroup* group = FrameGroup_(g);
  XsdCandidates candidates;
  bool indexed = GroupCandidates_(group, 0, e, &candidates);
  uint32_t n = indexed ? candidates.count : group->particleCount;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t i = indexed ? candidates.items[k] : k;
    if (i >= group->particleCount || i >= g->countsSize) break;
    const JexXsdParticle* p = group->particles[i];
    if (g->counts[i] >= p->maxOccurs || !MayMatch_(p, e) ||
        !AnyElementMatchElement(parser, p, e, true))
      continue;
    ++g->counts[i];
    return GroupAsk_(parser, g, p, e);
  }
  return kNotHere;
}

uint32_t StackFrameStartElementNs(JexXsdParser* parser, JexXsdParserFrame* f,
                                  JexXsdPendingElement* e) {
  switch (f->kind) {
    case kFrameParticle:
      return ElementStartElementNs(parser, f, e);
    case kFrameChoice:
      return ChoiceStartElementNs(parser, f, e);
    case kFrameSequence:
      return SequenceStartElementNs(parser, f, e);
    case kFrameAll:
      return AllStartElementNs(parser, f, e);
    case kFrameComplex:
      return ComplexTypeStartElementNs(parser, f, e);
    case kFrameSimple:
      // Raw capture of a nested element.
      if (!AppendRawStartTag_(&f->text, e)) return kContentError;
      ++f->depth;
      return kCaptured;
    case kFrameAttributeSet:
    case kFrameAttribute:
      return kNotHere;
    default:
      XSD_ERROR("Can't understand parser frame type %lu", (unsigned long)f->kind);
      return kContentError;
  }
}

// Pops frames without processing until a notify particle frame is on top.
void Recover_(JexXsdParser* parser) {
  parser->state = JEX_XSDPARSER_STATE_RECOVERING;
  XSD_ERROR("Recovering from parsing failure...");
  for (;;) {
    JexXsdParserFrame* top = Top_(parser);
    if (top == nullptr) {
      XSD_ERROR("Cannot recover parser from error");
      parser->state = JEX_XSDPARSER_STATE_FAILED;
      return;
    }
    if (top->kind == kFrameParticle && top->notify) return;
    StackFrameDestroy(parser, false);
  }
}

// Recovery ends at the end tag of the element the notify frame on top kept
// (same name and same depth, so that a nested element of the same name
// does not end it early): the element is dropped, its sender may be told
// (the dropped handler), and the elements after it are read as before.
void EndRecovery_(JexXsdParser* parser, const JexString* local) {
  JexXsdParserFrame* top = Top_(parser);
  if (top == nullptr || top->kind != kFrameParticle || top->element == nullptr ||
      top->element->depth != parser->tokenizer.depth ||
      !SpanEqual_(top->element, top->element->localName, local->text, local->length))
    return;
  if (parser->droppedHandler != nullptr)
    parser->droppedHandler(parser, local->text, top->element, parser->userData);
  // The frame goes either way; its value was abandoned with the frames
  // above it, so nothing complete is handed on.
  bool ok = false;
  StackFrameDestroy(parser, true, &ok);
  parser->state = JEX_XSDPARSER_STATE_PARSING;
  if (ok)
    XSD_ERROR("Recovery complete, ready to parse elements");
  else
    XSD_ERROR("Element <%s> dropped, ready to parse elements", local->text);
}

// True when a frame keeps the element or recovery took over;
// parser->pendingTaken tells the caller whether the record is still its own.
bool StartElementNs(JexXsdParser* parser, JexXsdPendingElement* e) {
  uint32_t answer = kContentError;
  if (parser->top == 0) {
    const JexXsdParticle* root = parser->root != nullptr ? *parser->root : nullptr;
    if (FramePush_(parser, kFrameParticle, root) == nullptr) goto failed;
  }
  if (Top_(parser)->fused != nullptr && !Unfuse_(parser, Top_(parser))) goto failed;
  for (;;) {
    JexXsdParserFrame* top = Top_(parser);
    answer = StackFrameStartElementNs(parser, top, e);
    if (answer == kNotHere) {
      // A notify frame is never left this way, and neither is the complex
      // frame of an element that is still open: its child belongs to it or
      // to nothing (popping it would complete the element early).
      if ((top->kind == kFrameParticle && top->notify) ||
          (top->kind == kFrameComplex && top->ofElement)) {
        answer = kContentError;
        break;
      }
      bool ok = false;
      JexXsdParserFrame* next = StackFrameDestroy(parser, true, &ok);
      if (!ok || next == nullptr) {
        answer = kContentError;
        break;
      }
      continue;
    }
    if (answer == kAccepted) return true;
    if (answer == kCaptured) return false;
    break;
  }
failed:
  XSD_ERROR("Parsing failed on <%s> at line %lu column %lu", Text_(e, e->fullName),
            (unsigned long)parser->tokenizer.line, (unsigned long)parser->tokenizer.column);
  StackDump_(parser);
  Recover_(parser);
  return true;
}

// ---------------------------------------------------------------------------
// Element ends.

uint32_t SimpleTypeEndElementNs(JexXsdParser* parser, JexXsdParserFrame* f, const JexString* name) {
  if (f->depth > 0) {
    if (!AppendRawEndTag_(&f->text, name)) return kContentError;
    --f->depth;
    if (!f->rawRoot || f->depth > 0) return kAccepted;
  }
  const JexXsdSimpleType* type = FrameSimple_(f);
  const JexXsdSimpleValueOps* ops = type->ops;
  if (type != nullptr && RefusesBadText_(type) && !ops->validate(type->restriction, &f->text)) {
    XSD_ERROR("Element <%s> holds no value of its type (%s) at line %lu column %lu",
              LocalName_(parser, name).text, f->text.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    return kContentError;
  }
  if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATE) != 0 && ops != nullptr &&
      ops->validate != nullptr && !ops->validate(type->restriction, &f->text)) {
    XSD_ERROR("Data validation failed for simpletype <%s=%s> at line %lu column %lu",
              LocalName_(parser, name).text, f->text.text, (unsigned long)parser->tokenizer.line,
              (unsigned long)parser->tokenizer.column);
    if ((parser->flags & JEX_XSDPARSER_FLAG_VALIDATION_FATAL) != 0) return kFatal;
  }
  if (ops != nullptr && ops->convert != nullptr && f->value != nullptr)
    ops->convert(f->value, &f->text);
  return kNotHere;
}

uint32_t StackFrameEndElementNs(JexXsdParser* parser, JexXsdParserFrame* f, const JexString* name) {
  switch (f->kind) {
    case kFrameParticle: {
      if (!f->open) return kNotHere;
      const JexXsdParticle* p = FrameParticle_(f);
      uint32_t answer = p->kind == JEX_XSDPARTICLE_ELEMENT || p->kind == JEX_XSDPARTICLE_ANY
                            ? kAccepted
                            : kNotHere;
      if (f->count < p->maxOccurs) {
        f->open = false;
        return answer;
      }
      if (f->notify && f->element != nullptr) {
        JexString local = LocalName_(parser, name);
        if (!SpanEqual_(f->element, f->element->localName, local.text, local.length))
          return kContentError;
      }
      f->open = false;
      if (parser->top == 1) {
        if (!FrameComplete_(f)) return kContentError;
        if (parser->rootHandler != nullptr) {
          parser->rootHandler(parser, f->value, parser->userData);
        } else if (parser->rootValue != nullptr) {
          // A document has one root element: a second one would replace
          // the value read so far, so the document is refused instead.
          XSD_ERROR("A second root element <%s> at line %lu column %lu", name->text,
                    (unsigned long)parser->tokenizer.line,
                    (unsigned long)parser->tokenizer.column);
          parser->state = JEX_XSDPARSER_STATE_FAILED;
        } else {
          parser->rootValue = f->value;
          f->value = nullptr;
        }
      }
      bool ok = false;
      StackFrameDestroy(parser, true, &ok);
      if (!ok)
        XSD_ERROR("Completing <%s> failed at line %lu column %lu", name->text,
                  (unsigned long)parser->tokenizer.line, (unsigned long)parser->tokenizer.column);
      return answer;
    }
    case kFrameSimple:
      return SimpleTypeEndElementNs(parser, f, name);
    default:
      return kNotHere;
  }
}

// ---------------------------------------------------------------------------
// Tokenizer events.

// A reset was requested: drop everything and go on parsing.
void ApplyReset_(JexXsdParser* parser) {
  DestroyAllFrames_(parser);
  if (parser->pending != nullptr) ElementRelease_(parser, parser->pending);
  parser->pending = nullptr;
  parser->rawTag = nullptr;
  if (parser->rootValue != nullptr) {
    const JexXsdParticle* root = parser->root != nullptr ? *parser->root : nullptr;
    if (root != nullptr && root->destroy != nullptr)
      root->destroy(parser->rootValue, parser->allocator);
    parser->rootValue = nullptr;
  }
  parser->state = JEX_XSDPARSER_STATE_PARSING;
}

JexXsdParser* Owner_(JexXmlParser* tokenizer) {
  return (JexXsdParser*)JexXmlParserGetUserData(tokenizer);
}

bool StartElemHdlr(JexXmlParser* tokenizer, const JexString* name) {
  JexXsdParser* parser = Owner_(tokenizer);
  switch (parser->state) {
    case JEX_XSDPARSER_STATE_RECOVERING:
      return true;
    case JEX_XSDPARSER_STATE_RESET:
      XSD_DEBUG("Resetting the parser on the arrival of %s", name->text);
      ApplyReset_(parser);
      break;
    case JEX_XSDPARSER_STATE_FAILED:
      XSD_ERROR("Start<%s>:Parser already in error.", name->text);
      return false;
    default:
      break;
  }
  if (parser->pending != nullptr) ElementRelease_(parser, parser->pending);
  parser->pending = nullptr;
  parser->rawTag = nullptr;
  // Inside an element captured as raw XML a nested start tag is written
  // straight into the capture, as the capture would write it from the
  // element's record; only namespace declarations (written last, in order)
  // still need a record.
  JexXsdParserFrame* top = Top_(parser);
  if (top != nullptr && top->kind == kFrameSimple && top->fused == nullptr &&
      RoomFor_(&top->text, 1 + name->length)) {
    JexStringAppendChar(&top->text, '<');
    JexStringAppend(&top->text, name);
    parser->rawTag = top;
    return true;
  }
  parser->pending = ElementAcquire_(parser, name);
  if (parser->pending == nullptr) {
    XSD_ERROR("Start<%s>: StringConstructCopy failed.", name->text);
    parser->state = JEX_XSDPARSER_STATE_FAILED;
    return false;
  }
  return true;
}

bool StartsWithNoCase_(const JexString* s, const char* prefix, JexSizeT n) {
  if (s->length < n) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    char c = s->text[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool AttrHdlr(JexXmlParser* tokenizer, const JexString* name, const JexString* value) {
  JexXsdParser* parser = Owner_(tokenizer);
  switch (parser->state) {
    case JEX_XSDPARSER_STATE_RECOVERING:
      return true;
    case JEX_XSDPARSER_STATE_RESET:
      XSD_DEBUG("Resetting the parser on attr %s...", name->text);
      ApplyReset_(parser);
      return true;
    case JEX_XSDPARSER_STATE_FAILED:
      XSD_ERROR("Attr<%s>:Parser is in error.", name->text);
      return false;
    default:
      break;
  }
  const bool declaration = StartsWithNoCase_(name, "xmlns", 5);
  if (parser->rawTag != nullptr) {
    if (!declaration) {
      // Reserved first, so that the tag never holds half an attribute.
      JexString* out = &parser->rawTag->text;
      if (AppendRawAttribute_(out, name->text, name->length, value->text, value->length))
        return true;
      XSD_ERROR("Attr<%s>: out of memory.", name->text);
      parser->state = JEX_XSDPARSER_STATE_FAILED;
      return false;
    }
    if (parser->pending == nullptr) {
      JexString none;
      JexStringWrapCStrLen(&none, "", 0, parser->allocator);
      parser->pending = ElementAcquire_(parser, &none);
    }
  }
  JexXsdPendingElement* e = parser->pending;
  if (e == nullptr) {
    if (parser->rawTag == nullptr) return true;
    XSD_ERROR("Attr<%s>: out of memory.", name->text);
    parser->state = JEX_XSDPARSER_STATE_FAILED;
    return false;
  }
  bool ok = true;
  if (!declaration) {
    XsdPair pair;
    ok = PairListReserve_(&e->attributes, parser->allocator) &&
         AddRecordText_(e, name->text, name->length, &pair.name) &&
         AddRecordText_(e, value->text, value->length, &pair.value);
    if (ok) {
      pair.hash = HashName_(name->text, name->length);
      e->attributes.items[e->attributes.count++] = pair;
    }
  } else if (StartsWithNoCase_(name, "xmlns:", 6)) {
    // Declarations are added in document order and ordered by prefix at the
    // end of the start tag, when they are first looked up.
    const char* prefix = name->text + 6;
    JexSizeT length = name->length - 6;
    XsdPair pair;
    ok = PairListReserve_(&e->prefixes, parser->allocator) &&
         AddRecordText_(e, prefix, length, &pair.name) &&
         AddRecordText_(e, value->text, value->length, &pair.value);
    if (ok) {
      pair.hash = HashName_(prefix, length);
      uint32_t n = e->prefixes.count;
      if (n != 0 && SpanCompare_(e, e->prefixes.items[n - 1].name, prefix, length) >= 0)
        e->prefixesUnordered = true;
      e->prefixes.items[e->prefixes.count++] = pair;
    }
  } else {
    e->hasDefaultNs = true;
    ok = AddRecordText_(e, value->text, value->length, &e->defaultNs);
  }
  if (!ok) {
    XSD_ERROR("Attr<%s>: out of memory.", name->text);
    parser->state = JEX_XSDPARSER_STATE_FAILED;
    return false;
  }
  return true;
}

bool EndOfStartElemHdlr(JexXmlParser* tokenizer, const JexString* name) {
  JexXsdParser* parser = Owner_(tokenizer);
  switch (parser->state) {
    case JEX_XSDPARSER_STATE_RECOVERING:
      return true;
    case JEX_XSDPARSER_STATE_RESET:
      XSD_DEBUG("Resetting the parser on endofStartElem %s...", name->text);
      ApplyReset_(parser);
      return true;
    case JEX_XSDPARSER_STATE_FAILED:
      XSD_ERROR("EndOfStartElemHdlr<%s>:Parser is in error.", name->text);
      return false;
    default:
      break;
  }
  JexXsdPendingElement* e = parser->pending;
  parser->pending = nullptr;
  if (JexXsdParserFrame* raw = parser->rawTag) {
    // A nested element of a raw capture: its declarations end the tag.
    parser->rawTag = nullptr;
    bool ok;
    if (e != nullptr) {
      ElementOrderPrefixes_(e);
      ok = AppendRawDeclarations_(&raw->text, e);
      ElementRelease_(parser, e);
    } else {
      ok = JexStringAppendChar(&raw->text, '>') != nullptr;
    }
    if (!ok) {
      XSD_ERROR("EndOfStartElemHdlr<%s>: out of memory.", name->text);
      parser->state = JEX_XSDPARSER_STATE_FAILED;
      return false;
    }
    ++raw->depth;
    return true;
  }
  if (e == nullptr) return true;
  ElementOrderPrefixes_(e);
  if (e->hasPrefix) {
    const XsdSpan* ns = ElementPrefixLookup_(e, Text_(e, e->prefix), e->prefix.length);
    if (ns != nullptr) {
      e->ns = *ns;
      e->resolved = true;
    }
  } else if (e->hasDefaultNs) {
    e->ns = e->defaultNs;
    e->resolved = true;
  }
  // A frame that takes the record owns it from then on (and may already
  // have released it again during recovery).
  parser->pendingTaken = false;
  StartElementNs(parser, e);
  if (!parser->pendingTaken) ElementRelease_(parser, e);
  return true;
}

bool CharHdlr(JexXmlParser* tokenizer, const JexString* text) {
  JexXsdParser* parser = Owner_(tokenizer);
  switch (parser->state) {
    case JEX_XSDPARSER_STATE_RECOVERING:
      return true;
    case JEX_XSDPARSER_STATE_RESET:
      XSD_DEBUG("Resetting the parser on charData %s...", text->text);
      ApplyReset_(parser);
      return true;
    case JEX_XSDPARSER_STATE_FAILED:
      XSD_ERROR("CharData<%s>:Parser is in error.", text->text);
      return false;
    default:
      break;
  }
  if (text->length == 0) return true;
  JexXsdParserFrame* top = Top_(parser);
  if (top == nullptr) return true;
  bool ok = true;
  if (top->kind == kFrameSimple) {
    ok = SimpleCapturesRaw_(top) ? JexXmlStringAppendEscaped(&top->text, text) != nullptr
                                 : JexStringAppend(&top->text, text) != nullptr;
  } else if (top->fused != nullptr) {
    ok = JexStringAppend(&top->text, text) != nullptr;
  } else {
    for (uint32_t i = parser->top; i-- > 0;) {
      JexXsdParserFrame* f = parser->frames[i];
      if (f->kind != kFrameComplex) continue;
      const JexXsdComplexType* type = FrameComplex_(f);
      if (type->textTarget != nullptr) {
        if (!FrameComplete_(f)) {
          ok = false;
          break;
        }
        JexString* target = type->textTarget(f->value, type, f);
        if (target != nullptr) ok = JexStringAppend(target, text) != nullptr;
      }
      break;
    }
  }
  if (!ok) XSD_ERROR("CharData: out of memory, text dropped");
  return true;
}

bool EndElementNs(JexXmlParser* tokenizer, const JexString* name) {
  JexXsdParser* parser = Owner_(tokenizer);
  // The end tag of an element nested in a raw capture goes straight into
  // the capture, as the capture's frame would write it; the end of the
  // captured element itself still takes the frame's checks below.
  if (parser->state == JEX_XSDPARSER_STATE_PARSING) {
    JexXsdParserFrame* top = Top_(parser);
    if (top != nullptr && top->kind == kFrameSimple && top->fused == nullptr &&
        (top->depth > 1 || (top->depth == 1 && !top->rawRoot))) {
      if (AppendRawEndTag_(&top->text, name)) {
        --top->depth;
        return true;
      }
    }
  }
  switch (parser->state) {
    case JEX_XSDPARSER_STATE_FAILED:
      XSD_ERROR("End<%s>:Parser is in error.", LocalName_(parser, name).text);
      return false;
    case JEX_XSDPARSER_STATE_RESET:
      XSD_DEBUG("Resetting the parser on end %s...", LocalName_(parser, name).text);
      ApplyReset_(parser);
      return true;
    case JEX_XSDPARSER_STATE_RECOVERING: {
      if (Top_(parser) == nullptr) {
        XSD_ERROR("End<%s>:Parser is in error.", LocalName_(parser, name).text);
        return false;
      }
      JexString local = LocalName_(parser, name);
      EndRecovery_(parser, &local);
      return true;
    }
    default:
      break;
  }
  for (;;) {
    JexXsdParserFrame* top = Top_(parser);
    if (top == nullptr) break;
    if (top->fused != nullptr) {
      // The simple frame's part first; the particle's end follows.
      if (FusedEnd_(parser, top, name) != kNotHere) break;
      continue;
    }
    uint32_t answer = StackFrameEndElementNs(parser, top, name);
    if (answer == kNotHere) {
      if (Top_(parser) == top && top->kind == kFrameParticle && top->notify) break;
      bool ok = false;
      StackFrameDestroy(parser, true, &ok);
      if (!ok) break;
      continue;
    }
    if (answer == kAccepted || answer == kCaptured) return true;
    break;
  }
  XSD_ERROR("Parsing failed on </%s> at line %lu column %lu", name->text,
            (unsigned long)tokenizer->line, (unsigned long)tokenizer->column);
  StackDump_(parser);
  Recover_(parser);
  // The failing end tag may be the notify element's own: its recovery ends
  // here, or it would wait for the next element of that name and take it.
  if (parser->state == JEX_XSDPARSER_STATE_RECOVERING) {
    JexString local = LocalName_(parser, name);
    EndRecovery_(parser, &local);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sources.

int PlainSourceRead_(JexXmlCharSource* source, char* byte) {
  if (source->cursor == nullptr || source->cursor >= source->end) return JEX_XMLCHARSOURCE_END;
  *byte = *source->cursor++;
  return JEX_XMLCHARSOURCE_OK;
}

int UnescapingSourceRead_(JexXmlCharSource* base, char* byte) {
  JexXsdUnescapingSource* source = (JexXsdUnescapingSource*)base;
  const char* p = source->cursor;
  if (p == nullptr || p >= source->end) return JEX_XMLCHARSOURCE_END;
  JexSizeT left = (JexSizeT)(source->end - p);
  if (*p == '&') {
    if (left >= 4 && memcmp(p, "&lt;", 4) == 0) {
      *byte = '<';
      source->cursor = p + 4;
      return JEX_XMLCHARSOURCE_OK;
    }
    if (left >= 5 && memcmp(p, "&amp;", 5) == 0) {
      *byte = '&';
      source->cursor = p + 5;
      return JEX_XMLCHARSOURCE_OK;
    }
    if (left >= 6 && memcmp(p, "&quot;", 6) == 0) {
      *byte = '"';
      source->cursor = p + 6;
      return JEX_XMLCHARSOURCE_OK;
    }
  }
  *byte = *p;
  source->cursor = p + 1;
  return JEX_XMLCHARSOURCE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions.

bool JexXsdParserInitialize(void) {
  if (g_xsdCategory == JEX_LOGCATEGORY_INVALID)
    g_xsdCategory = JexLogRegisterCategory("JexXsdParser", "XSD Parser");
  return g_xsdCategory != JEX_LOGCATEGORY_INVALID;
}

void JexXsdParserUninitialize(void) { g_xsdCategory = JEX_LOGCATEGORY_INVALID; }

uintptr_t JexXsdParserGetLogCategory(void) { return g_xsdCategory; }

JexXmlCharSource* JexXsdPlainSourceConstruct(JexXsdPlainSource* source, const char* start,
                                             const char* end) {
  source->source.read = PlainSourceRead_;
  source->source.cursor = start;
  source->source.end = end;
  return &source->source;
}

JexXmlCharSource* JexXsdUnescapingSourceConstruct(JexXsdUnescapingSource* source, const char* start,
                                                  const char* end) {
  source->source.read = UnescapingSourceRead_;
  source->source.cursor = nullptr;
  source->source.end = nullptr;
  source->cursor = start;
  source->end = end;
  return &source->source;
}

JexXsdParser* JexXsdParserConstruct(JexXsdParser* parser, const JexXsdParticle* const* root,
                                    uint32_t flags, JexAllocator* allocator) {
  memset(parser, 0, sizeof *parser);
  parser->allocator = allocator;
  parser->valueAllocator = allocator;
  parser->root = root;
  parser->flags = flags;
  JexStringConstructDefault(&parser->handlerKey, allocator);
  // The handler maps are made at the first registration: a one-shot parse
  // registers nothing.
  if (JexXmlParserConstruct(&parser->tokenizer, 4, parser, allocator) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&parser->lock) == nullptr) {
    JexXmlParserDestruct(&parser->tokenizer);
    return nullptr;
  }
  JexXmlParserSetStartElementHandler(&parser->tokenizer, StartElemHdlr);
  JexXmlParserSetAttributeHandler(&parser->tokenizer, AttrHdlr);
  JexXmlParserSetEndOfStartElementHandler(&parser->tokenizer, EndOfStartElemHdlr);
  JexXmlParserSetCharDataHandler(&parser->tokenizer, CharHdlr);
  JexXmlParserSetEndElementHandler(&parser->tokenizer, EndElementNs);
  return parser;
}

void JexXsdParserSetDroppedHandler(JexXsdParser* parser, JexXsdParserDroppedHandler handler) {
  parser->droppedHandler = handler;
}

bool JexXsdPendingElementGetAttribute(const JexXsdPendingElement* element, const char* name,
                                      JexString* value) {
  if (element == nullptr || name == nullptr) return false;
  for (uint32_t i = 0; i < element->attributes.count; ++i) {
    const XsdPair* a = &element->attributes.items[i];
    if (SpanEqualCStr_(element, a->name, name)) {
      *value = View_(element, a->value);
      return true;
    }
  }
  return false;
}

uint64_t JexXsdParserGetWildcardMatchCount(const JexXsdParser* parser) {
  return parser->wildcardMatches;
}

void JexXsdParserDestruct(JexXsdParser* parser) {
  ApplyReset_(parser);
  JexXmlParserDestruct(&parser->tokenizer);
  while (parser->frameChunks != nullptr) {
    JexXsdParserFrameChunk* chunk = parser->frameChunks;
    parser->frameChunks = chunk->next;
    for (JexXsdParserFrame& f : chunk->frames) JexStringDestruct(&f.text);
    JexAllocatorDeallocate(parser->allocator, chunk, sizeof *chunk);
  }
  parser->freeFrames = nullptr;
  JexStringDestruct(&parser->handlerKey);
  while (parser->freeElements != nullptr) {
    JexXsdPendingElement* e = parser->freeElements;
    parser->freeElements = e->nextFree;
    ElementFree_(parser, e);
  }
  if (parser->handlersReady) {
    JexUnorderedMapStringDestruct(&parser->startHandlers);
    JexUnorderedMapStringDestruct(&parser->elementHandlers);
  }
  JexCriticalSectionDestruct(&parser->lock);
}

void JexXsdParserSetNonStrict(JexXsdParser* parser, uint32_t nonStrict) {
  parser->nonStrict = nonStrict;
}
void JexXsdParserSetValueAllocator(JexXsdParser* parser, JexAllocator* allocator) {
  parser->valueAllocator = allocator;
}
void JexXsdParserSetUserData(JexXsdParser* parser, void* userData) { parser->userData = userData; }
void JexXsdParserSetRootHandler(JexXsdParser* parser, JexXsdParserRootHandler handler) {
  parser->rootHandler = handler;
}

namespace {

// Makes both handler maps (under the lock), or neither.
bool MakeHandlerMaps_(JexXsdParser* parser) {
  if (parser->handlersReady) return true;
  JexAllocator* a = parser->allocator;
  if (JexUnorderedMapStringConstruct(&parser->elementHandlers, JexStringHash, 0, a, a) == nullptr)
    return false;
  if (JexUnorderedMapStringConstruct(&parser->startHandlers, JexStringHash, 0, a, a) == nullptr) {
    JexUnorderedMapStringDestruct(&parser->elementHandlers);
    return false;
  }
  parser->handlersReady = true;
  return true;
}

bool RegisterHandler_(JexXsdParser* parser, JexUnorderedMap<JexString, JexVoidPtr>* map,
                      JexString* key, void* handler) {
  JexCriticalSectionEnter(&parser->lock);
  if (!MakeHandlerMaps_(parser)) {
    JexCriticalSectionLeave(&parser->lock);
    return false;
  }
  bool ok = true;
  auto* node = JexUnorderedMapStringFind(map, key);
  if (node != JexUnorderedMapStringEnd(map)) {
    node->value = handler;
  } else {
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> result;
    JexVoidPtr value = handler;
    ok = JexUnorderedMapStringInsert(&result, map, key, &value) != nullptr &&
         result.node != nullptr;
    if (ok) __atomic_add_fetch(&parser->handlerCount, 1, __ATOMIC_RELEASE);
  }
  // The handlers looked up before are looked up again.
  __atomic_add_fetch(&parser->handlerGeneration, 1, __ATOMIC_RELEASE);
  JexCriticalSectionLeave(&parser->lock);
  return ok;
}

}  // namespace

bool JexXsdParserRegisterStartHandler(JexXsdParser* parser, const char* elementName,
                                      JexXsdParserStartHandler handler) {
  JexString key;
  if (JexStringConstructCStr(&key, Str_(elementName), parser->allocator) == nullptr) return false;
  bool ok =
      RegisterHandler_(parser, &parser->startHandlers, &key, reinterpret_cast<void*>(handler));
  JexStringDestruct(&key);
  return ok;
}

bool JexXsdParserRegisterElementHandler(JexXsdParser* parser, const char* elementName,
                                        const char* ns, JexXsdParserElementHandler handler) {
  JexString key;
  if (JexStringConstructFormatted(&key, parser->allocator, "%s#%s", Str_(ns), Str_(elementName)) ==
      nullptr)
    return false;
  bool ok =
      RegisterHandler_(parser, &parser->elementHandlers, &key, reinterpret_cast<void*>(handler));
  JexStringDestruct(&key);
  return ok;
}

void* JexXsdParserParse(JexXsdParser* parser, const char* text, JexSizeT length) {
  parser->rootHandler = nullptr;
  if (text == nullptr) return nullptr;
  // A parser is good for any number of documents: start each from nothing.
  ApplyReset_(parser);
  JexXmlParserReset(&parser->tokenizer);
  bool plain = memchr(text, '<', length) != nullptr;
  JexXsdPlainSource plainSource;
  JexXsdUnescapingSource unescapingSource;
  JexXmlCharSource* source =
      plain ? JexXsdPlainSourceConstruct(&plainSource, text, text + length)
            : JexXsdUnescapingSourceConstruct(&unescapingSource, text, text + length);
  // Not every step of a parse can report a refused allocation (a converter
  // leaves its value as it was), so a document that lost a request is
  // refused as a whole instead of being returned with a value missing.
  JexSizeT failures = JexAllocatorGetFailureCount();
  bool ok = JexXmlParserParse(&parser->tokenizer, source);
  // The tokenizer is left finished, so a later streaming parse starts anew.
  parser->tokenizer.state = JEX_XMLPARSER_STATE_FINISHED;
  void* root = parser->rootValue;
  parser->rootValue = nullptr;
  // A refusal of this parser's own was logged where it was made; a document
  // the tokenizer refused (not well-formed) says why here, once.
  if (!ok && parser->state != JEX_XSDPARSER_STATE_FAILED)
    XSD_ERROR("The document is not well-formed: %s at line %lu column %lu",
              JexXmlParserGetErrorText(&parser->tokenizer),
              (unsigned long)parser->tokenizer.line, (unsigned long)parser->tokenizer.column);
  if (ok && JexAllocatorGetFailureCount() != failures) {
    XSD_ERROR("Out of memory while parsing the document");
    ok = false;
  }
  if (ok && parser->state == JEX_XSDPARSER_STATE_PARSING && root != nullptr) return root;
  if (root != nullptr) {
    const JexXsdParticle* particle = parser->root != nullptr ? *parser->root : nullptr;
    if (particle != nullptr && particle->destroy != nullptr)
      particle->destroy(root, parser->allocator);
  }
  return nullptr;
}

bool JexXsdParserParseSource(JexXsdParser* parser, JexXmlCharSource* source) {
  if (parser->state == JEX_XSDPARSER_STATE_RESET) ApplyReset_(parser);
  if (!JexXmlParserParse(&parser->tokenizer, source)) {
    parser->state = JEX_XSDPARSER_STATE_FAILED;
    return false;
  }
  return true;
}

void JexXsdParserReset(JexXsdParser* parser) {
  JexXmlParserReset(&parser->tokenizer);
  parser->state = JEX_XSDPARSER_STATE_RESET;
}

void* JexXsdParse(const char* text, JexSizeT length, const JexXsdParticle* const* root,
                  JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, root, 0, allocator) == nullptr) return nullptr;
  void* value = JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  return value;
}

JexSharedPtr* JexXsdParseHandle(const char* text, JexSizeT length,
                                const JexXsdParticle* const* root, uint32_t flags,
                                JexAllocator* allocator) {
  if (text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, root, flags, allocator) == nullptr) return nullptr;
  auto* h = (JexSharedPtr*)JexXsdParserParse(&parser, text, length);
  JexXsdParserDestruct(&parser);
  if (h != nullptr && h->object == nullptr) {
    // A handle without a record has nothing a caller could read.
    JexXsdParsedHandleFree(h, allocator);
    return nullptr;
  }
  return h;
}

void JexXsdParsedHandleFree(JexSharedPtr* handle, JexAllocator* allocator) {
  if (handle == nullptr) return;
  JexSharedPtrDestruct(handle);
  JexAllocatorDeallocate(allocator, handle, sizeof(*handle));
}

void* JexXsdParseCStr(const char* text, const JexXsdParticle* const* root,
                      JexAllocator* allocator) {
  if (text == nullptr) return nullptr;
  return JexXsdParse(text, strlen(text), root, allocator);
}

#undef XSD_ERROR
#undef XSD_WARNING
#undef XSD_DEBUG
#undef XSD_INLINE_PAIRS
#undef XSD_INLINE_COUNTS
#undef XSD_FRAME_CHUNK
#undef XSD_INDEXED_PARTICLES
#undef XSD_GROUP_INDEXES
#undef XSD_MAX_CANDIDATES
#undef XSD_ATTRIBUTE_INDEXES
#undef XSD_INDEXED_USES
