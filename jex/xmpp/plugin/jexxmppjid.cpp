/*
 * Splits addresses into node, domain and resource and prepares each part for storing and
 * comparing. The split first locates the separators in the raw text, then prepares only the parts
 * the caller needs, so a separator that appears through preparation cannot move a boundary.
 * Normalising splits into temporaries and joins them again; the copying and bare forms build on
 * it. Wholly ASCII text skips the Unicode steps. Temporaries are owned by small structs whose
 * destructors release them on every return.
 */
#include "jex/xmpp/plugin/jexxmppjid.h"

#include "jex/utils/jexunicode.h"
#include "jex/utils/jexutf.h"

namespace {

enum JidPart_ { kNode_, kDomain_, kResource_ };

bool IsAscii_(const char* text, JexSizeT length) {
  for (JexSizeT i = 0; i < length; ++i) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    if ((unsigned char)text[i] >= 0x80) return false;
  }
  return true;
}

void LowerAscii_(char* text, JexSizeT length) {
  for (JexSizeT i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = (char)(text[i] - 'A' + 'a');
  }
}

// Two code point strings that release themselves on every path.
struct UnicodePair_ {
  JexUnicodeString a;
  JexUnicodeString b;
  explicit UnicodePair_(JexAllocator* allocator) {
    JexUnicodeStringConstructDefault(&a, allocator);
    JexUnicodeStringConstructDefault(&b, allocator);
  }
  ~UnicodePair_() {
    JexUnicodeStringDestruct(&b);
    JexUnicodeStringDestruct(&a);
  }
};

bool Encode_(const JexUnicodeString* source, JexString* out) {
  // The old text goes first, so a failure part way leaves out with only the characters encoded so
  // far.
  JexStringClear(out);
  const JexUnicodeChar* text = JexUnicodeStringGetText(source);
  for (JexSizeT i = 0; i < source->length; ++i) {
    char bytes[4];
    JexSizeT n = JexUtf8EncodeChar(text[i], bytes, sizeof bytes);
    if (n == 0 || JexStringAppendCStrLen(out, bytes, n) == nullptr) return false;
  }
  return true;
}

// Removes leading and trailing U+0020 from out; false when nothing else was
// there.
bool TrimSpaces_(JexString* out) {
  JexSizeT begin = 0;
  JexSizeT end = out->length;
  while (begin < end && out->text[begin] == ' ') ++begin;
  while (end > begin && out->text[end - 1] == ' ') --end;
  if (begin == end) return false;
  // The tail is cut before the head, while end still counts from the original start: for "  ab "
  // begin is 2 and end 4, so one byte goes at 4, then two at 0. A string of only spaces is refused
  // unchanged.
  if (end < out->length) JexStringErase(out, end, out->length - end);
  if (begin > 0) JexStringErase(out, 0, begin);
  return true;
}

// The number of "@" and "/" bytes in text[0, length).
JexSizeT Separators_(const char* text, JexSizeT length) {
  JexSizeT n = 0;
  for (JexSizeT i = 0; i < length; ++i) n += text[i] == '@' || text[i] == '/';
  return n;
}

// Prepares text[0, length) by the part's profile into out.
bool PreparePart_(const char* text, JexSizeT length, JidPart_ part, JexString* out) {
  // An absent resource is valid and yields empty text; it must return here because the trimming at
  // the end refuses a string with nothing left.
  if (part == kResource_ && length == 0) {
    JexStringClear(out);
    return true;
  }
  if (IsAscii_(text, length)) {
    if (JexStringAssignCStrLen(out, text, length) == nullptr) return false;
    if (part != kResource_) LowerAscii_(out->text, out->length);
  } else {
    UnicodePair_ work(out->allocator);
    // Checked before decoding, so malformed bytes fail the part as a whole.
    if (!JexUtf8IsValid(text, length)) return false;
    if (JexUnicodeStringConstructCStrLen(&work.a, text, length, out->allocator) == nullptr) {
      return false;
    }
    bool ok = false;
    switch (part) {
      case kNode_:
        // Each step reads what the previous one wrote: a folds into b, b normalises back into a,
        // and a is encoded. The domain takes one step more and so ends in b.
        ok = JexUnicodeStringFoldCase(&work.b, &work.a) &&
             JexUnicodeStringNormalizeNfc(&work.a, &work.b) && Encode_(&work.a, out);
        break;
      case kDomain_:
        // Folding may leave marks that compose (U+00DF before U+031B U+0323
        // folds to "ss" and two marks): composed once more, the form
        // normalises to itself and a stored address finds itself again.
        ok = JexUnicodeStringNormalizeNfc(&work.b, &work.a) &&
             JexUnicodeStringFoldCase(&work.a, &work.b) &&
             JexUnicodeStringNormalizeNfc(&work.b, &work.a) && Encode_(&work.b, out);
        break;
      case kResource_:
        ok = JexUnicodeStringMapSpaces(&work.a) && JexUnicodeStringNormalizeNfc(&work.b, &work.a) &&
             Encode_(&work.b, out);
        break;
    }
    // A separator the preparation made (a fullwidth "@" or "/" folds to
    // one) would make the address another one when it is split again.
    if (!ok || Separators_(out->text, out->length) != Separators_(text, length)) return false;
  }
  // The ASCII and the Unicode path both end here, so a resource is trimmed after its spaces have
  // been mapped to U+0020.
  return part != kResource_ || TrimSpaces_(out);
}

// Positions of the parts: node [0, nodeEnd), domain [domainBegin, domainEnd),
// resource after domainEnd + 1 when hasResource.
struct JidLayout_ {
  JexSizeT nodeEnd;
  JexSizeT domainBegin;
  JexSizeT domainEnd;
  bool hasResource;
};

JidLayout_ Locate_(const JexString* jid) {
  JidLayout_ layout{0, 0, jid->length, false};
  for (JexSizeT i = 0; i < jid->length; ++i) {
    if (jid->text[i] == '@') {
      layout.nodeEnd = i;
      layout.domainBegin = i + 1;
      break;
    }
  }
  for (JexSizeT i = layout.domainBegin; i < jid->length; ++i) {
    if (jid->text[i] == '/') {
      layout.domainEnd = i;
      layout.hasResource = true;
      break;
    }
  }
  return layout;
}

// A temporary string released on every path.
struct TempString_ {
  JexString s;
  explicit TempString_(JexAllocator* allocator) { JexStringConstructDefault(&s, allocator); }
  ~TempString_() { JexStringDestruct(&s); }
};

}  // namespace

bool JexXmppJidSplit(const JexString* jid, JexString* bare, JexString* node, JexString* domain,
                     JexString* resource) {
  JidLayout_ at = Locate_(jid);
  // An "@" needs a node before it: "@alice@example.org" is not alice's.
  if (at.domainBegin == 1) return false;
  const char* text = jid->text;
  if (node != nullptr && !PreparePart_(text, at.nodeEnd, kNode_, node)) return false;
  if (domain != nullptr &&
      !PreparePart_(text + at.domainBegin, at.domainEnd - at.domainBegin, kDomain_, domain)) {
    return false;
  }
  if (bare != nullptr) {
    // Only the bytes up to the domain's end are tested, so a non-ASCII resource does not force the
    // slow path. The copy already includes the "@".
    if (IsAscii_(text, at.domainEnd)) {
      if (JexStringAssignCStrLen(bare, text, at.domainEnd) == nullptr) return false;
      LowerAscii_(bare->text, bare->length);
    } else {
      TempString_ nodeTemp(jid->allocator);
      TempString_ domainTemp(jid->allocator);
      // Parts already prepared for the caller are reused; only a part that was not asked for is
      // prepared into a temporary here.
      const JexString* preparedNode = node;
      const JexString* preparedDomain = domain;
      if (preparedNode == nullptr) {
        if (!PreparePart_(text, at.nodeEnd, kNode_, &nodeTemp.s)) return false;
        preparedNode = &nodeTemp.s;
      }
      if (preparedDomain == nullptr) {
        if (!PreparePart_(text + at.domainBegin, at.domainEnd - at.domainBegin, kDomain_,
                          &domainTemp.s)) {
          return false;
        }
        preparedDomain = &domainTemp.s;
      }
      // Joined aside and swapped in at the end, so a failed append leaves bare as it was. It uses
      // bare's own allocator because the swap hands its text over to bare.
      TempString_ built(bare->allocator);
      if (preparedNode->length > 0 && (JexStringAppend(&built.s, preparedNode) == nullptr ||
                                       JexStringAppendChar(&built.s, '@') == nullptr)) {
        return false;
      }
      if (JexStringAppend(&built.s, preparedDomain) == nullptr) return false;
      JexStringSwap(bare, &built.s);
    }
  }
  if (resource != nullptr) {
    // Without a resource, begin is the full length, so an empty part is prepared and the output is
    // cleared.
    JexSizeT begin = at.hasResource ? at.domainEnd + 1 : jid->length;
    if (!PreparePart_(text + begin, jid->length - begin, kResource_, resource)) return false;
  }
  return true;
}

bool JexXmppJidNormalize(JexString* jid) {
  TempString_ node(jid->allocator);
  TempString_ domain(jid->allocator);
  TempString_ resource(jid->allocator);
  // All parts must be in the temporaries before jid is cleared, since the split reads jid's text;
  // a refusal here therefore leaves it unchanged.
  if (!JexXmppJidSplit(jid, nullptr, &node.s, &domain.s, &resource.s)) return false;
  JexStringClear(jid);
  if (node.s.length > 0 &&
      (JexStringAppend(jid, &node.s) == nullptr || JexStringAppendChar(jid, '@') == nullptr)) {
    return false;
  }
  if (JexStringAppend(jid, &domain.s) == nullptr) return false;
  // An empty resource drops its slash as well: "Example.org/" becomes "example.org".
  if (resource.s.length > 0 &&
      (JexStringAppendChar(jid, '/') == nullptr || JexStringAppend(jid, &resource.s) == nullptr)) {
    return false;
  }
  return true;
}

JexString* JexXmppJidConstructCopy(JexString* x, const JexString* jid) {
  if (JexStringConstructCopy(x, jid) == nullptr) return nullptr;
  // The copy is already constructed at this point, so a failed normalisation has to release it
  // before returning null.
  if (!JexXmppJidNormalize(x)) {
    JexStringDestruct(x);
    return nullptr;
  }
  return x;
}

bool JexXmppJidToBare(JexString* jid) {
  for (JexSizeT i = 0; i < jid->length; ++i) {
    if (jid->text[i] == '/') {
      JexStringErase(jid, i, jid->length - i);
      break;
    }
  }
  // Lowering in place needs no memory, so an ASCII address cannot fail here. Other text takes the
  // full normalisation, which finds no resource after the cut.
  if (IsAscii_(jid->text, jid->length)) {
    LowerAscii_(jid->text, jid->length);
    return true;
  }
  return JexXmppJidNormalize(jid);
}
