// Media codec records, their comparison and their text forms.
#include "jex/rtp/jexmediacodec.h"

#include <stdio.h>
#include <string.h>

#include "jex/utils/jexstr.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexvectorstring.h"

namespace {

// Builds, edits, compares, prints and searches reference-counted codec records. Construction fills
// a record and wraps it in a handle whose deleter frees it again. The parameter setters pass
// through Mutable, which gives the handle a record of its own before the write, so other holders
// keep seeing the old values. Comparison comes in three strengths: Equal looks at the parameters
// directly, while Match and Less leave them to the codec's handler. The list functions at the end
// build on Equal and on the encoding name.
struct StaticPayloadType {
  int32_t payloadType;
  int32_t mediaType;
  const char* name;
  uint32_t clockRate;
  uint32_t channels;
};

// Searched both ways: by number when a codec is constructed from a payload type, and by name,
// media type, rate and channels to get the number back. No two rows agree in all four of those, so
// the reverse search has at most one answer.
const StaticPayloadType kStaticPayloadTypes[] = {
    {0, JEX_MEDIATYPE_Audio, "PCMU", 8000, 1},   {3, JEX_MEDIATYPE_Audio, "GSM", 8000, 1},
    {4, JEX_MEDIATYPE_Audio, "G723", 8000, 1},   {5, JEX_MEDIATYPE_Audio, "DVI4", 8000, 1},
    {6, JEX_MEDIATYPE_Audio, "DVI4", 16000, 1},  {7, JEX_MEDIATYPE_Audio, "LPC", 8000, 1},
    {8, JEX_MEDIATYPE_Audio, "PCMA", 8000, 1},   {9, JEX_MEDIATYPE_Audio, "G722", 8000, 1},
    {10, JEX_MEDIATYPE_Audio, "L16", 44100, 2},  {11, JEX_MEDIATYPE_Audio, "L16", 44100, 1},
    {12, JEX_MEDIATYPE_Audio, "QCELP", 8000, 1}, {13, JEX_MEDIATYPE_Audio, "CN", 8000, 1},
    {14, JEX_MEDIATYPE_Audio, "MPA", 90000, 1},  {15, JEX_MEDIATYPE_Audio, "G728", 8000, 1},
    {16, JEX_MEDIATYPE_Audio, "DVI4", 11025, 1}, {17, JEX_MEDIATYPE_Audio, "DVI4", 22050, 1},
    {18, JEX_MEDIATYPE_Audio, "G729", 8000, 1},  {25, JEX_MEDIATYPE_Video, "CelB", 90000, 1},
    {26, JEX_MEDIATYPE_Video, "JPEG", 90000, 1}, {28, JEX_MEDIATYPE_Video, "nv", 90000, 1},
    {31, JEX_MEDIATYPE_Video, "H261", 90000, 1}, {32, JEX_MEDIATYPE_Video, "MPV", 90000, 1},
    {33, JEX_MEDIATYPE_Video, "MP2T", 90000, 1},
};

// No null check: callers must pass a handle that holds a codec.
const JexMediaCodec* Record(const JexSharedPtr* handle) {
  return static_cast<const JexMediaCodec*>(handle->object);
}

// Goes through JexStrCaseCmp, as SameBasics and JexMediaCodecLess do, so the special names "red",
// "rtx" and "ulpfec" are recognised by the same rule that compares codecs.
bool NameIs(const JexMediaCodec* codec, const char* name) {
  return JexStrCaseCmp(JexStringGetCStr(&codec->name), name) == 0;
}

// Needs all four containers constructed; a partly built record has to be unwound by hand, as
// CopyRecord does. The record's own memory stays with the caller.
void DestructRecord(JexMediaCodec* codec) {
  JexVectorSharedVoidPtrDestruct(&codec->associatedCodecs);
  JexMapStringStringDestruct(&codec->parameters);
  JexVectorFeedbackMessageDestruct(&codec->feedbackMessages);
  JexStringDestruct(&codec->name);
}

// The deleter stored in each handle made here, also called directly when wrapping a finished
// record fails. The size passed back must be the one used for the allocation.
void DeleteRecord(void* object, JexAllocator* allocator) {
  DestructRecord(static_cast<JexMediaCodec*>(object));
  JexAllocatorDeallocate(allocator, object, sizeof(JexMediaCodec));
}

// Copies every member; associated codecs are copied as handles.
bool CopyRecord(JexMediaCodec* to, const JexMediaCodec* from) {
  // The members that can fail are copied first, and the labels below undo them in reverse order.
  // On false the target therefore holds nothing, and the caller has only its raw memory to free.
  if (JexStringConstructCopy(&to->name, &from->name) == nullptr) return false;
  if (JexVectorFeedbackMessageConstructCopy(&to->feedbackMessages, &from->feedbackMessages) ==
      nullptr)
    goto undoName;
  if (JexMapStringStringConstructCopy(&to->parameters, &from->parameters) == nullptr)
    goto undoFeedback;
  if (JexVectorSharedVoidPtrConstructCopy(&to->associatedCodecs, &from->associatedCodecs) ==
      nullptr)
    goto undoParameters;
  to->mediaType = from->mediaType;
  to->clockRate = from->clockRate;
  to->channels = from->channels;
  // The handler is taken over rather than looked up again, so a copy compares and prints as its
  // source does.
  to->handler = from->handler;
  to->allocator = from->allocator;
  return true;
undoParameters:
  JexMapStringStringDestruct(&to->parameters);
undoFeedback:
  JexVectorFeedbackMessageDestruct(&to->feedbackMessages);
undoName:
  JexStringDestruct(&to->name);
  return false;
}

// The handle may point to a different record afterwards, so record pointers read from it before
// this call must not be used for the write.
JexMediaCodec* Mutable(JexSharedPtr* handle) {
  return JexMediaCodecMakeUnique(handle) ? static_cast<JexMediaCodec*>(handle->object) : nullptr;
}

bool SetParameterText(JexSharedPtr* handle, const JexString* name, const JexString* value) {
  JexMediaCodec* codec = Mutable(handle);
  if (codec == nullptr) return false;
  JexMapNode<JexString, JexString>* node = JexMapStringStringFind(&codec->parameters, name);
  // An existing name keeps its node and only the value is replaced, so a name occurs once in the
  // map.
  if (node != JexMapStringStringEnd(&codec->parameters))
    return JexStringAssign(&node->value, value) != nullptr;
  JexMapInsertResult<JexString, JexString> result;
  // Both the insert's return value and its node are tested, so that a parameter that was not
  // stored is reported as a failure.
  return JexMapStringStringInsert(&result, &codec->parameters, name, value) != nullptr &&
         result.node != nullptr;
}

bool SetParameterCStr(JexSharedPtr* handle, const char* name, const char* value) {
  JexString n, v;
  // Read before Mutable has checked the handle, so the handle must already hold a codec.
  JexAllocator* allocator = Record(handle)->allocator;
  if (JexStringConstructCStr(&n, name, allocator) == nullptr) return false;
  if (JexStringConstructCStr(&v, value, allocator) == nullptr) {
    JexStringDestruct(&n);
    return false;
  }
  // The result is kept so that both temporary strings are released on success and failure alike.
  bool ok = SetParameterText(handle, &n, &v);
  JexStringDestruct(&v);
  JexStringDestruct(&n);
  return ok;
}

// Gives 0 to 15, or -1 for a character that is no hex digit: 'E' is 4 places after 'A', so 4 + 10
// = 14.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cheap tests that Match and Equal share, made before either looks at carried formats or
// parameters.
bool SameBasics(const JexMediaCodec* a, const JexMediaCodec* b) {
  return a->mediaType == b->mediaType &&
         JexStrCaseCmp(JexStringGetCStr(&a->name), JexStringGetCStr(&b->name)) == 0 &&
         a->clockRate == b->clockRate && a->channels == b->channels;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Feedback messages

JexFeedbackMessage* JexFeedbackMessageConstruct(JexFeedbackMessage* message, const char* name,
                                                JexAllocator* allocator) {
  // A null name is stored as an empty string.
  if (JexStringConstructCStr(&message->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  JexVectorStringPairConstructDefault(&message->attributes, allocator);
  message->allocator = allocator;
  return message;
}

JexFeedbackMessage* JexFeedbackMessageConstructCopy(JexFeedbackMessage* message,
                                                    const JexFeedbackMessage* other) {
  if (JexStringConstructCopy(&message->name, &other->name) == nullptr) return nullptr;
  if (JexVectorStringPairConstructCopy(&message->attributes, &other->attributes) == nullptr) {
    // The name is already built at this point and has to be released, so that a failed copy holds
    // nothing.
    JexStringDestruct(&message->name);
    return nullptr;
  }
  message->allocator = other->allocator;
  return message;
}

JexFeedbackMessage* JexFeedbackMessageAssign(JexFeedbackMessage* message,
                                             const JexFeedbackMessage* other) {
  // Without this test a self-assignment would do a needless copy that could also fail.
  if (message == other) return message;
  JexFeedbackMessage copy;
  // The copy is made before the old content is released, so a failure leaves the message as it
  // was.
  if (JexFeedbackMessageConstructCopy(&copy, other) == nullptr) return nullptr;
  // After this the members of the copy move over bit by bit. The local copy must not be
  // destructed, since the message now owns its contents.
  JexFeedbackMessageDestruct(message);
  *message = copy;
  return message;
}

void JexFeedbackMessageDestruct(JexFeedbackMessage* message) {
  JexVectorStringPairDestruct(&message->attributes);
  JexStringDestruct(&message->name);
}

// ---------------------------------------------------------------------------
// Construction

JexSharedPtr* JexMediaCodecConstruct(JexSharedPtr* handle, int32_t mediaType, const char* name,
                                     JexAllocator* allocator) {
  auto* codec = static_cast<JexMediaCodec*>(JexAllocatorAllocate(allocator, sizeof(JexMediaCodec)));
  if (codec == nullptr) return nullptr;
  // Nothing but the raw memory exists if the name fails, so DeleteRecord must not be used yet.
  if (JexStringConstructCStr(&codec->name, name != nullptr ? name : "", allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, codec, sizeof(JexMediaCodec));
    return nullptr;
  }
  codec->mediaType = mediaType;
  // Defaults for callers that set no format: rate 0 means not given, and one channel.
  codec->clockRate = 0;
  codec->channels = 1;
  JexVectorFeedbackMessageConstructDefault(&codec->feedbackMessages, allocator);
  JexMapStringStringConstruct(&codec->parameters, allocator);
  JexVectorSharedVoidPtrConstructDefault(&codec->associatedCodecs, allocator);
  // Must follow the construction of the name, which is the lookup key. The handler is not looked
  // up again later, so renaming a record would leave it with the handler of its old name.
  codec->handler = JexMediaPlugInManagerLookup(JexMediaPlugInManagerGet(), &codec->name);
  codec->allocator = allocator;
  if (JexSharedPtrConstruct(handle, codec, allocator, &DeleteRecord) == nullptr) {
    // All members are constructed by now, so the full deleter is the right way to undo.
    DeleteRecord(codec, allocator);
    return nullptr;
  }
  return handle;
}

JexSharedPtr* JexMediaCodecConstructFromPayloadType(JexSharedPtr* handle, int32_t payloadType,
                                                    JexAllocator* allocator) {
  for (const StaticPayloadType& row : kStaticPayloadTypes) {
    // A number that is not in the table, such as 96, runs through the loop and ends in the null
    // return.
    if (row.payloadType != payloadType) continue;
    if (JexMediaCodecConstruct(handle, row.mediaType, row.name, allocator) == nullptr)
      return nullptr;
    // Writing without JexMediaCodecMakeUnique is fine here, because the handle was made just above
    // and nobody else shares its record.
    JexMediaCodecGet(handle)->clockRate = row.clockRate;
    JexMediaCodecGet(handle)->channels = row.channels;
    return handle;
  }
  return nullptr;
}

JexSharedPtr* JexMediaCodecConstructRtx(JexSharedPtr* handle, int32_t mediaType, uint32_t clockRate,
                                        JexAllocator* allocator) {
  // The associated codecs start empty. Until the caller adds the retransmitted format as the first
  // one, JexMediaCodecListFindRtx skips this codec.
  if (JexMediaCodecConstruct(handle, mediaType, "rtx", allocator) == nullptr) return nullptr;
  JexMediaCodecGet(handle)->clockRate = clockRate;
  return handle;
}

JexSharedPtr* JexMediaCodecConstructUlpfec(JexSharedPtr* handle, int32_t mediaType,
                                           uint32_t clockRate, JexAllocator* allocator) {
  // Like the rtx form, this sets only the rate; channels stay at the default of 1.
  if (JexMediaCodecConstruct(handle, mediaType, "ulpfec", allocator) == nullptr) return nullptr;
  JexMediaCodecGet(handle)->clockRate = clockRate;
  return handle;
}

bool JexMediaCodecMakeUnique(JexSharedPtr* handle) {
  if (handle->object == nullptr || handle->refCount == nullptr) return false;
  // A count of one means that this handle is the sole holder, so the record can be changed in
  // place.
  if (__atomic_load_n(&handle->refCount->useCount, __ATOMIC_SEQ_CST) == 1) return true;
  const JexMediaCodec* from = Record(handle);
  JexAllocator* allocator = handle->allocator;
  auto* codec = static_cast<JexMediaCodec*>(JexAllocatorAllocate(allocator, sizeof(JexMediaCodec)));
  if (codec == nullptr) return false;
  // The source stays alive during the copy because the handle still holds its reference.
  if (!CopyRecord(codec, from)) {
    JexAllocatorDeallocate(allocator, codec, sizeof(JexMediaCodec));
    return false;
  }
  JexSharedPtr fresh;
  // The fresh handle takes over the old one's deleter, so the copy is freed in the same way.
  if (JexSharedPtrConstruct(&fresh, codec, allocator, handle->deleter) == nullptr) {
    DeleteRecord(codec, allocator);
    return false;
  }
  // The old reference is dropped only once the replacement is complete, so each failure above
  // leaves the handle unchanged. The fresh handle is then moved in by plain assignment and must
  // not be destructed here.
  JexSharedPtrDestruct(handle);
  *handle = fresh;
  return true;
}

// ---------------------------------------------------------------------------
// Parameters

void JexMediaCodecSetParameter(JexSharedPtr* handle, const JexString* name,
                               const JexString* value) {
  (void)SetParameterText(handle, name, value);
}

bool JexMediaCodecSetParameters(JexSharedPtr* handle, const JexVector<JexStringPair>* pairs) {
  JexMediaCodec* codec = Mutable(handle);
  if (codec == nullptr) return false;
  // The old parameters go first, so the pairs replace the whole set instead of adding to it. A
  // failure further on leaves the pairs stored up to then.
  JexMapStringStringClear(&codec->parameters);
  for (const JexStringPair* p = pairs->begin; p != pairs->end; ++p) {
    // A name that occurs twice keeps its last value: (a,1), (a,2) ends as a=2.
    if (!SetParameterText(handle, &p->first, &p->second)) return false;
  }
  return true;
}

bool JexMediaCodecGetParameters(const JexSharedPtr* handle, JexVector<JexStringPair>* pairs) {
  // Earlier content of the output is dropped. The pairs come out in the map's name order, not in
  // the order they were set, and on failure the list holds those appended so far.
  JexVectorStringPairClear(pairs);
  auto* map = const_cast<JexMap<JexString, JexString>*>(&Record(handle)->parameters);
  for (auto* n = JexMapStringStringBegin(map); n != JexMapStringStringEnd(map);
       n = JexMapStringStringNext(n)) {
    JexStringPair pair;
    if (JexStringPairConstruct(&pair, &n->key, &n->value) == nullptr) return false;
    bool ok = JexVectorStringPairPushBack(pairs, &pair);
    // Destructed before the result is tested, so the failure path releases the pair too.
    JexStringPairDestruct(&pair);
    if (!ok) return false;
  }
  return true;
}

const JexString* JexMediaCodecGetParameter(const JexSharedPtr* handle, const char* name) {
  JexString key;
  // The key only wraps the caller's characters for the lookup and is not destructed. The name must
  // not be null, since its length is taken here.
  JexStringWrapCStrLen(&key, name, strlen(name), nullptr);
  auto* map = const_cast<JexMap<JexString, JexString>*>(&Record(handle)->parameters);
  auto* node = JexMapStringStringFind(map, &key);
  // The result points into the record: it is good only while the record lives and the parameter is
  // not changed. Null means the parameter is absent.
  return node == JexMapStringStringEnd(map) ? nullptr : &node->value;
}

bool JexMediaCodecGetProfileLevelId(const JexSharedPtr* handle, uint8_t* profileIdc,
                                    uint8_t* profileIop, uint8_t* levelIdc) {
  const JexString* text = JexMediaCodecGetParameter(handle, "profile-level-id");
  // The exact length guarantees that the loop below reads inside the text.
  if (text == nullptr || JexStringGetLength(text) != 6) return false;
  const char* s = JexStringGetCStr(text);
  uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    int high = HexValue(s[2 * i]);
    int low = HexValue(s[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte: "42E01F" gives 4*16+2 = 66, 14*16+0 = 224 and 1*16+15 = 31. The
    // outputs are written only after all three bytes have parsed.
    bytes[i] = (uint8_t)(high * 16 + low);
  }
  *profileIdc = bytes[0];
  *profileIop = bytes[1];
  *levelIdc = bytes[2];
  return true;
}

bool JexMediaCodecSetProfileLevelId(JexSharedPtr* handle, uint32_t profileIdc, uint32_t profileIop,
                                    uint32_t levelIdc) {
  // "%02X" sets a minimum width, not a maximum: 256 would print as "100" and break the six-digit
  // form that the getter expects. Within range, 66, 224 and 31 print as "42E01F", which fills the
  // buffer with its terminator.
  if (profileIdc > 255 || profileIop > 255 || levelIdc > 255) return false;
  char text[7];
  snprintf(text, sizeof text, "%02X%02X%02X", profileIdc, profileIop, levelIdc);
  return SetParameterCStr(handle, "profile-level-id", text);
}

bool JexMediaCodecSetPacketizationMode(JexSharedPtr* handle, uint32_t mode) {
  // Ample for a 32-bit number, which has at most ten digits.
  char text[16];
  snprintf(text, sizeof text, "%u", mode);
  return SetParameterCStr(handle, "packetization-mode", text);
}

// ---------------------------------------------------------------------------
// Comparison

bool JexMediaCodecMatch(const JexSharedPtr* a, const JexSharedPtr* b) {
  const JexMediaCodec* x = Record(a);
  const JexMediaCodec* y = Record(b);
  // Two handles to one record match without walking the carried formats.
  if (x == y) return true;
  if (!SameBasics(x, y)) return false;
  JexSizeT n = JexVectorGetSize(&x->associatedCodecs);
  if (n != JexVectorGetSize(&y->associatedCodecs)) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    // Carried formats are compared position by position, so the same formats in another order do
    // not match.
    if (!JexMediaCodecMatch(&x->associatedCodecs.begin[i], &y->associatedCodecs.begin[i]))
      return false;
  }
  // The parameters are not compared here directly; the handler of the first codec decides whether
  // the two agree.
  return x->handler->compare(x, y) == 0;
}

bool JexMediaCodecEqual(const JexSharedPtr* a, const JexSharedPtr* b) {
  const JexMediaCodec* x = Record(a);
  const JexMediaCodec* y = Record(b);
  if (x == y) return true;
  if (!SameBasics(x, y)) return false;
  // Equal counts are what allow the loop below to test only one map for its end.
  if (x->parameters.count != y->parameters.count) return false;
  auto* mx = const_cast<JexMap<JexString, JexString>*>(&x->parameters);
  auto* my = const_cast<JexMap<JexString, JexString>*>(&y->parameters);
  // Both maps are ordered by name, so walking them in step pairs up equal names; the first
  // differing key or value settles it. The handler is not asked, and feedback messages play no
  // part.
  for (auto *p = JexMapStringStringBegin(mx), *q = JexMapStringStringBegin(my);
       p != JexMapStringStringEnd(mx);
       p = JexMapStringStringNext(p), q = JexMapStringStringNext(q)) {
    if (!JexStringEqual(&p->key, &q->key) || !JexStringEqual(&p->value, &q->value)) return false;
  }
  JexSizeT n = JexVectorGetSize(&x->associatedCodecs);
  if (n != JexVectorGetSize(&y->associatedCodecs)) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    // Recurses with Equal rather than Match, so carried formats must agree in their parameters as
    // well.
    if (!JexMediaCodecEqual(&x->associatedCodecs.begin[i], &y->associatedCodecs.begin[i]))
      return false;
  }
  return true;
}

bool JexMediaCodecLess(const JexSharedPtr* a, const JexSharedPtr* b) {
  const JexMediaCodec* x = Record(a);
  const JexMediaCodec* y = Record(b);
  // A strict order: a codec is never less than itself.
  if (x == y) return false;
  // The first differing field decides, in the order media type, name, clock rate, channels. DVI4
  // at 8000 comes before DVI4 at 16000, whatever their parameters.
  if (x->mediaType != y->mediaType) return x->mediaType < y->mediaType;
  int c = JexStrCaseCmp(JexStringGetCStr(&x->name), JexStringGetCStr(&y->name));
  if (c != 0) return c < 0;
  if (x->clockRate != y->clockRate) return x->clockRate < y->clockRate;
  if (x->channels != y->channels) return x->channels < y->channels;
  const JexSharedPtr* p = x->associatedCodecs.begin;
  const JexSharedPtr* q = y->associatedCodecs.begin;
  // Skips the leading carried formats that match, leaving p and q at the first difference or at an
  // end.
  while (p != x->associatedCodecs.end && q != y->associatedCodecs.end && JexMediaCodecMatch(p, q)) {
    ++p;
    ++q;
  }
  if (p == x->associatedCodecs.end) {
    // A list that is a prefix of the other comes first: one carried format orders before the same
    // one followed by a second.
    if (q != y->associatedCodecs.end) return true;
  } else if (q == y->associatedCodecs.end) {
    return false;
  } else {
    // Both lists go on, so the first pair that does not match decides the order.
    return JexMediaCodecLess(p, q);
  }
  // Reached only when the basic fields and all carried formats agree, which leaves the handler to
  // order the two.
  return x->handler->compare(x, y) < 0;
}

int JexMediaCodecOrderCompare(const JexSharedPtr* a, const JexSharedPtr* b) {
  // Less is asked in both directions; 0 means that neither codec orders before the other, which is
  // weaker than JexMediaCodecEqual.
  if (JexMediaCodecLess(a, b)) return -1;
  return JexMediaCodecLess(b, a) ? 1 : 0;
}

int32_t JexMediaCodecGetStaticPayloadType(const JexSharedPtr* handle) {
  const JexMediaCodec* codec = Record(handle);
  // A static number stands for the bare format, so a codec with parameters or carried formats has
  // none. Feedback messages do not matter here.
  if (codec->parameters.count != 0 || !JexVectorIsEmpty(&codec->associatedCodecs)) return -1;
  for (const StaticPayloadType& row : kStaticPayloadTypes) {
    // The channels tell some rows apart: L16 at 44100 gives 10 with two channels and 11 with one.
    // PCMA at 16000 fits no row and gives -1.
    if (NameIs(codec, row.name) && row.mediaType == codec->mediaType &&
        row.clockRate == codec->clockRate && row.channels == codec->channels)
      return row.payloadType;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Text

JexString* JexMediaCodecGetDescription(const JexSharedPtr* handle, JexString* out) {
  const JexMediaCodec* codec = Record(handle);
  // The emptiness test protects the read of the first carried codec below; a red codec without one
  // gets its plain name. Only the first is named, so red carrying PCMU and then GSM reads "PCMU
  // red".
  if (NameIs(codec, "red") && !JexVectorIsEmpty(&codec->associatedCodecs)) {
    return JexStringAssignFormatted(out, "%s %s",
                                    JexStringGetCStr(&Record(codec->associatedCodecs.begin)->name),
                                    JexStringGetCStr(&codec->name));
  }
  return JexStringAssign(out, &codec->name);
}

void JexMediaCodecAppendDescription(const JexSharedPtr* handle, JexString* out) {
  const JexMediaCodec* codec = Record(handle);
  JexStringAppend(out, &codec->name);
  // L16 at 44100 with two channels starts as "L16/44100/2"; for other media types the rate and
  // channels are left out.
  if (codec->mediaType == JEX_MEDIATYPE_Audio)
    JexStringAppendFormatted(out, "/%u/%u", codec->clockRate, codec->channels);
  codec->handler->print(codec, out);
  if (NameIs(codec, "red")) {
    // Red gets its brackets even when it carries nothing, whereas rtx gets them only with an
    // associated codec.
    JexStringAppendChar(out, '(');
    for (const JexSharedPtr* p = codec->associatedCodecs.begin; p != codec->associatedCodecs.end;
         ++p) {
      if (p != codec->associatedCodecs.begin) JexStringAppendCStr(out, ", ");
      // Each carried format is appended in its own full log form, so nested formats bring their
      // own brackets.
      JexMediaCodecAppendDescription(p, out);
    }
    JexStringAppendChar(out, ')');
  } else if (NameIs(codec, "rtx") && !JexVectorIsEmpty(&codec->associatedCodecs)) {
    JexStringAppendChar(out, '(');
    JexMediaCodecAppendDescription(codec->associatedCodecs.begin, out);
    JexStringAppendChar(out, ')');
  }
}

// ---------------------------------------------------------------------------
// Codec lists

bool JexMediaCodecListFindRtx(const JexVector<JexSharedPtr>* list, const JexSharedPtr* codec,
                              JexSharedPtr* out) {
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p) {
    const JexMediaCodec* c = Record(p);
    // An rtx entry with no associated codec is skipped, as the next line reads the first one.
    if (!NameIs(c, "rtx") || JexVectorIsEmpty(&c->associatedCodecs)) continue;
    // Uses Equal, not Match, so the rtx entry must refer to the codec with the very same
    // parameters.
    if (!JexMediaCodecEqual(c->associatedCodecs.begin, codec)) continue;
    // A null output is allowed for callers that only ask whether the entry exists.
    if (out != nullptr) JexSharedPtrAssign(out, p);
    return true;
  }
  return false;
}

bool JexMediaCodecListFindUlpfec(const JexVector<JexSharedPtr>* list, JexSharedPtr* out) {
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p) {
    // The first entry in list order wins; the name alone is tested.
    if (!NameIs(Record(p), "ulpfec")) continue;
    if (out != nullptr) JexSharedPtrAssign(out, p);
    return true;
  }
  return false;
}

void JexMediaCodecListRemoveDuplicates(JexVector<JexSharedPtr>* list) {
  JexSharedPtr* p = list->begin;
  while (p != list->end) {
    bool duplicate = false;
    // Compares with the entries already kept, so the first of several equal codecs stays and the
    // order is preserved: A B A C becomes A B C. The cost grows with the square of the list
    // length.
    for (JexSharedPtr* q = list->begin; q != p && !duplicate; ++q)
      duplicate = JexMediaCodecEqual(q, p);
    // After an erase the walk goes on from the returned position and does not step, so the entry
    // that follows is not missed.
    p = duplicate ? JexVectorSharedVoidPtrErase(list, p) : p + 1;
  }
}

void JexMediaCodecListRemoveRtx(JexVector<JexSharedPtr>* list) {
  JexSharedPtr* p = list->begin;
  // The end is read again on each pass because erasing changes it. Entries go by name alone,
  // whether or not they have an associated codec.
  while (p != list->end)
    p = NameIs(Record(p), "rtx") ? JexVectorSharedVoidPtrErase(list, p) : p + 1;
}

}  // extern "C"
