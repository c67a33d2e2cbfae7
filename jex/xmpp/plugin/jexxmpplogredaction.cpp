/*
 * Masks the secrets in XMPP text before it is logged, working on raw bytes without an XML parser.
 * JexXmppLogRedactionRead cuts its input into text runs, CDATA sections and tags; InSecret_
 * decides whether text is copied or masked, and CopyTag_ masks attribute values inside a tag.
 * Opening tags push a bit on the stack kept in JexXmppLogRedaction and closing tags pop it, so the
 * pieces of one stream must be read in order with the same state. Bytes not consumed have to be
 * passed again in front of the next piece.
 */
#include "jex/xmpp/plugin/jexxmpplogredaction.h"

#include <string.h>

namespace {

// Elements whose text is secret, by local name.
const char* const kSecretElements[] = {
    "auth",          "challenge",   "response",     "success", "pin",    "password", "access_token",
    "refresh_token", "accessToken", "refreshToken", "atoken",  "rtoken", "key",      nullptr};

// Attributes whose value is secret, by the local name of their element.
struct SecretAttribute_ {
  const char* element;
  const char* attribute;
};
const SecretAttribute_ kSecretAttributes[] = {{"x", "password"}, {"crypto", "key-params"}};

const char kMask[] = "***";

struct Name_ {
  const char* text;
  JexSizeT length;
  bool Is(const char* name) const {
    // Lengths are compared first, so "pin" does not match "pinned", and text needs no terminating
    // zero.
    return strlen(name) == length && memcmp(name, text, length) == 0;
  }
};

bool IsNameChar_(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_' || ch == '-' || ch == '.' || ch == ':';
}

bool IsSpace_(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The local name (after any prefix) of the name starting at text.
Name_ LocalName_(const char* text, JexSizeT length) {
  // For "stream:auth" n is 11 and the colon is at 6, so the result points at "auth" with length 11
  // - 7 = 4. It points into text and must not outlive it.
  JexSizeT n = 0;
  while (n < length && IsNameChar_(text[n])) ++n;
  const char* colon = static_cast<const char*>(memchr(text, ':', n));
  if (colon == nullptr) return {text, n};
  return {colon + 1, n - (JexSizeT)(colon + 1 - text)};
}

bool IsSecretElement_(const Name_& name) {
  for (const char* const* e = kSecretElements; *e != nullptr; ++e)
    if (name.Is(*e)) return true;
  return false;
}

// The end of the tag starting at text[at] ('<'): one past its '>', with
// quoted attribute values skipped; 0 when the tag is not finished.
JexSizeT TagEnd_(const char* text, JexSizeT at, JexSizeT length) {
  // For a tag a with the attribute b="x>y" the '>' at 7 is inside quotes, so the end given is 11.
  // A real end lies past at, so 0 is free to mean unfinished.
  char quote = 0;
  for (JexSizeT i = at + 1; i < length; ++i) {
    if (quote != 0) {
      if (text[i] == quote) quote = 0;
    } else if (text[i] == '"' || text[i] == '\'') {
      quote = text[i];
    } else if (text[i] == '>') {
      return i + 1;
    }
  }
  return 0;
}

// Walks the attributes of the tag text[begin, end): calls visit(name,
// valueBegin, valueEnd) for each quoted value.
template <typename Visit>
void Attributes_(const char* text, JexSizeT begin, JexSizeT end, Visit visit) {
  JexSizeT i = begin;
  while (i < end) {
    while (i < end && !IsNameChar_(text[i])) ++i;
    const JexSizeT nameAt = i;
    while (i < end && IsNameChar_(text[i])) ++i;
    const Name_ name = LocalName_(text + nameAt, i - nameAt);
    while (i < end && IsSpace_(text[i])) ++i;
    // The element's own name lands here too when the walk starts at '<': no '=' follows it, so
    // nothing is visited.
    if (i >= end || text[i] != '=') continue;
    ++i;
    while (i < end && IsSpace_(text[i])) ++i;
    if (i >= end || (text[i] != '"' && text[i] != '\'')) continue;
    const char* close = static_cast<const char*>(memchr(text + i + 1, text[i], end - i - 1));
    const JexSizeT valueEnd = close == nullptr ? end : (JexSizeT)(close - text);
    visit(name, i + 1, valueEnd);
    i = valueEnd + 1;
  }
}

// A field whose values are secret: its type is text-private or its var
// names a secret.
bool IsPrivateField_(const char* text, JexSizeT begin, JexSizeT end) {
  bool secret = false;
  Attributes_(text, begin, end, [&](const Name_& name, JexSizeT from, JexSizeT to) {
    const Name_ value{text + from, to - from};
    if (name.Is("type") && value.Is("text-private")) secret = true;
    if (name.Is("var")) {
      // Both words have six letters, so one window serves: in "mysecret" it matches at i = 2, and
      // a value shorter than six is never compared.
      for (JexSizeT i = 0; i + 6 <= value.length; ++i)
        if (memcmp(value.text + i, "secret", 6) == 0 || memcmp(value.text + i, "passwo", 6) == 0)
          secret = true;
    }
  });
  return secret;
}

// Copies the tag text[begin, end) with the values of its secret attributes
// masked.
bool CopyTag_(const Name_& element, const char* text, JexSizeT begin, JexSizeT end,
              JexString* out) {
  // copied is the first byte not yet written. For an element x with password="abc" the value is
  // [13, 16) of an 18-byte tag: [0, 13) is copied, then the mask, then [16, 18), so the quotes
  // stay.
  JexSizeT copied = begin;
  bool ok = true;
  Attributes_(text, begin, end, [&](const Name_& name, JexSizeT from, JexSizeT to) {
    for (const SecretAttribute_& s : kSecretAttributes) {
      if (!ok || !element.Is(s.element) || !name.Is(s.attribute)) continue;
      ok = JexStringAppendCStrLen(out, text + copied, from - copied) != nullptr &&
           JexStringAppendCStr(out, kMask) != nullptr;
      copied = to;
    }
  });
  return ok && JexStringAppendCStrLen(out, text + copied, end - copied) != nullptr;
}

// Whether text here belongs to a secret element.
bool InSecret_(const JexXmppLogRedaction* r) {
  // Depth 3 reads bit 2, the mark of the innermost open element. The bits end at depth 64, so
  // deeper text is masked without a mark.
  if (r->depth == 0) return false;
  if (r->depth > 64) return true;
  return ((r->secretBits >> (r->depth - 1)) & 1u) != 0;
}

}  // namespace

JexSizeT JexXmppLogRedactionRead(JexXmppLogRedaction* r, const char* text, JexSizeT length,
                                 JexString* out) {
  static const char kCdataOpen[] = "<![CDATA[";
  JexSizeT i = 0;
  bool ok = true;
  while (i < length && ok) {
    const char* lt = static_cast<const char*>(memchr(text + i, '<', length - i));
    const JexSizeT tagAt = lt == nullptr ? length : (JexSizeT)(lt - text);
    if (tagAt > i) {
      // A run gives one mask whatever its length, so a secret cut into two pieces shows as two
      // masks.
      ok = InSecret_(r) ? JexStringAppendCStr(out, kMask) != nullptr
                        : JexStringAppendCStrLen(out, text + i, tagAt - i) != nullptr;
    }
    i = tagAt;
    if (!ok || i == length) break;
    const JexSizeT cdata = sizeof kCdataOpen - 1;
    // A piece that ends in a lone '<' or in the first characters of a CDATA opening may still
    // become a CDATA section, so it waits for more text.
    if (length - i < cdata && memcmp(text + i, kCdataOpen, length - i) == 0) break;
    if (length - i >= cdata && memcmp(text + i, kCdataOpen, cdata) == 0) {
      // A CDATA section is text: it may hold '<' and '>'.
      JexSizeT close = JEX_SIZET_NPOS;
      for (JexSizeT j = i + cdata; j + 3 <= length && close == JEX_SIZET_NPOS; ++j)
        if (memcmp(text + j, "]]>", 3) == 0) close = j + 3;
      if (close == JEX_SIZET_NPOS) break;
      ok = InSecret_(r) ? JexStringAppendCStr(out, kMask) != nullptr
                        : JexStringAppendCStrLen(out, text + i, close - i) != nullptr;
      i = close;
      continue;
    }
    const JexSizeT end = TagEnd_(text, i, length);
    if (end == 0) break;
    const bool closing = i + 1 < end && text[i + 1] == '/';
    const JexSizeT nameAt = closing ? i + 2 : i + 1;
    // A comment or an XML declaration has no name character here, so its name is empty and it
    // opens nothing.
    const Name_ name = LocalName_(text + nameAt, end - nameAt);
    const bool selfClosing = end >= 2 && text[end - 2] == '/';
    ok = CopyTag_(name, text, i, end, out);
    if (closing) {
      if (r->depth > 0) --r->depth;
      if (name.Is("field")) r->inPrivateField = false;
    } else if (name.length > 0 && !selfClosing) {
      if (name.Is("field")) r->inPrivateField = IsPrivateField_(text, nameAt, end);
      const bool secret = IsSecretElement_(name) || (r->inPrivateField && name.Is("value"));
      if (r->depth < 64) {
        const uint64_t bit = (uint64_t)1 << r->depth;
        // The bit is cleared as well as set, since an element closed earlier at this depth may
        // have left it set.
        r->secretBits = secret ? r->secretBits | bit : r->secretBits & ~bit;
      }
      // Stops at the maximum, as wrapping to 0 would read as no open element and unmask the text.
      if (r->depth < UINT32_MAX) ++r->depth;
    }
    i = end;
  }
  if (!ok) {
    JexStringAssignCStr(out, "");
    return 0;
  }
  return i;
}
