// URI parsing, percent coding and composition.
#include "jex/utils/jexuri.h"

#include <stdlib.h>
#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexvectorstring.h"

namespace {

// ---------------------------------------------------------------------------
// Percent coding

bool IsUnreserved(uint8_t c) {
  // The unreserved characters of RFC 3986. The ranges are spelled out so that the locale plays no
  // part; bytes from 0x80 up fall outside and get encoded.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Decodes text into out (room for strlen(text) bytes). Returns the decoded
// length, or -1 when an escape decodes to a zero byte: a NUL inside a host,
// path or value would cut the text short wherever it is used as a C string.
int64_t DecodeInto(const char* text, char* out) {
  // Each step reads at least as many bytes as it writes, so the result never outgrows the input:
  // "a%20b+c" becomes "a b c". No terminator is written; the caller takes care of it.
  char* o = out;
  const char* p = text;
  while (*p != '\0') {
    // The tests run left to right, so nothing is read past the terminator. A percent sign with
    // fewer than two bytes after it is copied as it stands, as in "50%".
    if (*p == '%' && p[1] != '\0' && p[2] != '\0') {
      // The two bytes are read as a base-16 number the way strtoul reads
      // them (leading space or sign accepted, stops at the first non-digit).
      const char digits[3] = {p[1], p[2], '\0'};
      const uint8_t byte = (uint8_t)strtoul(digits, nullptr, 16);
      // Besides "%00" this refuses escapes that do not start with a number, such as "%zz", because
      // strtoul gives 0 for them.
      if (byte == 0) return -1;
      *o++ = (char)byte;
      p += 3;
    } else if (*p == '+') {
      *o++ = ' ';
      ++p;
    } else {
      *o++ = *p++;
    }
  }
  return o - out;
}

// Makes room for n more bytes after the current text.
bool ReserveMore(JexString* x, JexSizeT n) {
  // Keeps length, addition and terminator within the range of a size, so the sum below cannot
  // wrap.
  if (n > (JexSizeT)-1 - 1 - x->length) return false;
  const JexSizeT needed = x->length + n;
  if (x->capacity >= needed) return true;
  // Doubling keeps a run of appends linear.
  const JexSizeT grown =
      x->capacity > needed / 2 && x->capacity < ((JexSizeT)-1 >> 2) ? 2 * x->capacity : needed;
  // With capacity 20, a need of 25 reserves 40, while a need of 50 reserves just 50, because
  // doubling would not reach it.
  return JexStringReserve(x, grown);
}

bool Decode(JexString* x, const char* text) {
  return JexUriPercentDecodeAppend(x, text) != nullptr;
}

bool AppendEncoded(JexString* x, const JexString* s, bool encode) {
  // Without encoding the decoded bytes go out as stored, including any delimiters among them.
  if (encode) return JexUriPercentEncodeAppend(x, s) != nullptr;
  return JexStringAppendCStrLen(x, s->text, s->length) != nullptr;
}

// ---------------------------------------------------------------------------
// Element operations

struct UriPathSegmentOps {
  using Type = JexUriPathSegment;
  // A segment owns a string and a vector, so a bytewise copy would leave two segments sharing the
  // same blocks.
  static constexpr bool kPlain = false;
  // Copy builds into raw storage, whereas Assign needs a target that is already constructed.
  static bool Copy(JexUriPathSegment* to, const JexUriPathSegment* from) {
    return JexUriPathSegmentConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexUriPathSegment* to, const JexUriPathSegment* from) {
    return JexUriPathSegmentAssign(to, from) != nullptr;
  }
  static void Destruct(JexUriPathSegment* x) { JexUriPathSegmentDestruct(x); }
};
using SegmentVector = jexcontainers::Vector<UriPathSegmentOps>;

// ---------------------------------------------------------------------------
// Building parts

// Splits "name=value" at its first "=", decodes both halves and appends the
// pair. No "=" gives an empty value.
bool AppendPair(JexVector<JexStringPair>* pairs, char* token, JexAllocator* allocator) {
  // The split comes before decoding, so an escaped "%3D" stays part of the name or value. "a=b=c"
  // gives the name "a" and the value "b=c". The token is overwritten at the "=".
  char* value = strchr(token, '=');
  if (value != nullptr) *value++ = '\0';
  JexStringPair pair;
  JexStringConstructDefault(&pair.first, allocator);
  JexStringConstructDefault(&pair.second, allocator);
  const bool ok = Decode(&pair.first, token) && (value == nullptr || Decode(&pair.second, value)) &&
                  JexVectorStringPairPushBack(pairs, &pair);
  // The local pair is released on success and failure alike.
  JexStringPairElementDestruct_(&pair);
  return ok;
}

// Splits a writable pairs text at any of the delimiters, skipping empty
// tokens, and appends every pair.
bool AppendPairs(JexVector<JexStringPair>* pairs, char* text, const char* delimiters,
                 JexAllocator* allocator) {
  JexStrTokenizer tokenizer;
  JexStrTokenizerConstruct(&tokenizer, text);
  // Tokens point into text, which must outlive the loop. "a=1&&b=2" split at "&;" gives two pairs.
  while (char* token = JexStrTokenize(&tokenizer, delimiters, true, false)) {
    // Pairs appended before the failure stay in the list; JexUriConstruct discards the whole URI
    // in that case.
    if (!AppendPair(pairs, token, allocator)) return false;
  }
  return true;
}

// Parses one writable segment text: the first ";&"-piece is the name, the
// others are its parameters.
bool AppendSegment(JexVector<JexUriPathSegment>* segments, char* text, JexAllocator* allocator) {
  // The segment is built aside and appended only when complete, so a piece that fails to decode
  // adds nothing. "a;x=1;y" gives the name "a" and the parameters x = "1" and y = "".
  JexUriPathSegment segment;
  JexUriPathSegmentConstructDefault(&segment, allocator);
  JexStrTokenizer tokenizer;
  JexStrTokenizerConstruct(&tokenizer, text);
  bool ok = true;
  bool first = true;
  while (ok) {
    char* piece = JexStrTokenize(&tokenizer, ";&", true, false);
    if (piece == nullptr) break;
    if (first) {
      // The name is not split at "=", so "k=v" as the first piece is a name as a whole.
      ok = Decode(&segment.name, piece);
      first = false;
    } else {
      ok = AppendPair(&segment.parameters, piece, allocator);
    }
  }
  ok = ok && !first && SegmentVector::PushBack(segments, &segment);
  JexUriPathSegmentDestruct(&segment);
  // Still first means that no piece was found. This returns true although nothing was added, so a
  // caller that needs a new segment must compare the counts.
  return ok || first;  // a text of delimiters only adds nothing
}

// A writable copy of text from the allocator, as a string to free later.
bool WorkingCopy(JexString* copy, const char* text, JexAllocator* allocator) {
  // Parsing writes terminators into the text it splits, so it must never run on the caller's
  // constant string.
  return JexStringConstructCStr(copy, text != nullptr ? text : "", allocator) != nullptr;
}

// ---------------------------------------------------------------------------
// Composition

bool AppendPairsText(JexString* out, const JexVector<JexStringPair>* pairs, bool encode) {
  for (const JexStringPair* p = pairs->begin; p != pairs->end; ++p) {
    // Every pair brings its own leading ";", so the text can follow a host or a segment name
    // directly: a = "1" and b = "" give ";a=1;b".
    if (!JexStringAppendChar(out, ';') || !AppendEncoded(out, &p->first, encode)) return false;
    // An empty value drops the "=", so "b=" and "b" are written alike.
    if (p->second.length != 0 &&
        (!JexStringAppendChar(out, '=') || !AppendEncoded(out, &p->second, encode)))
      return false;
  }
  return true;
}

// Steps: path segments from first on, query, fragment.
bool AppendPathQueryFragment(const JexUri* u, JexSizeT first, JexString* out, bool encode) {
  const JexSizeT count = JexUriGetPathSegmentCount(u);
  for (JexSizeT i = first; i < count; ++i) {
    const JexUriPathSegment* s = &u->pathSegments.begin[i];
    // Slashes go only between segments. The one before the first segment is left to the caller, as
    // ComposeUri does.
    if (i != first && !JexStringAppendChar(out, '/')) return false;
    if (!AppendEncoded(out, &s->name, encode) || !AppendPairsText(out, &s->parameters, encode))
      return false;
  }
  for (const JexStringPair* p = u->query.begin; p != u->query.end; ++p) {
    // Query pairs are joined by "&" even when the parsed text separated them with ";".
    if (!JexStringAppendChar(out, p == u->query.begin ? '?' : '&')) return false;
    if (!AppendEncoded(out, &p->first, encode)) return false;
    if (p->second.length != 0 &&
        (!JexStringAppendChar(out, '=') || !AppendEncoded(out, &p->second, encode)))
      return false;
  }
  if (u->fragment.length != 0 &&
      (!JexStringAppendChar(out, '#') || !AppendEncoded(out, &u->fragment, encode)))
    return false;
  return true;
}

bool ComposeUri(const JexUri* u, JexString* out) {
  if (u->scheme.length != 0 &&
      (!JexStringAppend(out, &u->scheme) || !JexStringAppendChar(out, ':')))
    return false;
  // Both the "//" and the "/" before the path depend on a host, so a URI such as "mailto:bob" is
  // written back in that form.
  if (u->host.length != 0 && !JexStringAppendCStrLen(out, "//", 2)) return false;
  if (u->user.length != 0 && (!JexStringAppend(out, &u->user) || !JexStringAppendChar(out, '@')))
    return false;
  if (!JexStringAppend(out, &u->host)) return false;
  // Port 0 stands for "no port given" and is left out.
  if (u->port != 0 && !JexStringAppendFormatted(out, ":%u", u->port)) return false;
  if (!AppendPairsText(out, &u->parameters, false)) return false;
  if (u->host.length != 0 && !JexVectorIsEmpty(&u->pathSegments) && !JexStringAppendChar(out, '/'))
    return false;
  return AppendPathQueryFragment(u, 0, out, false);
}

// Rebuilds the stored text from the parts.
bool Recompose(JexUri* u) {
  // Composed in a temporary so that the stored text survives a failure. The temporary is
  // destructed after the move as well, to release whatever it then holds.
  JexString text;
  JexStringConstructDefault(&text, u->allocator);
  if (!ComposeUri(u, &text)) {
    JexStringDestruct(&text);
    return false;
  }
  JexStringAssignMove(&u->text, &text);
  JexStringDestruct(&text);
  return true;
}

// Reads the port text like strtoul in base 10 (empty or non-numeric text
// gives 0). False for a value above the largest port.
bool ParsePort(const char* text, uint32_t* port) {
  *port = 0;
  // No port text at all gives port 0 and counts as success. "80abc" reads as 80.
  if (text == nullptr) return true;
  const unsigned long value = strtoul(text, nullptr, 10);
  // The comparison is made before narrowing, so a huge number cannot wrap into the valid range.
  if (value > JEX_URI_PORT_MAX) return false;
  *port = (uint32_t)value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Percent coding

JexString* JexUriPercentEncodeAppendCStrLen(JexString* x, const char* s, JexSizeT n) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Unsigned bytes are needed: with a signed char, a byte above 0x7F could give a negative index
  // into the digit table.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
  JexSizeT encoded = 0;
  // Measured first so that room is made once: "a b" needs 1 + 3 + 1 = 5 bytes for "a%20b".
  for (JexSizeT i = 0; i < n; ++i) encoded += IsUnreserved(p[i]) ? 1 : 3;
  if (encoded == 0) return x;
  // s must lie outside x, because making room can move the text of x while p still points to the
  // old place. On failure the text of x is unchanged.
  if (!ReserveMore(x, encoded)) return nullptr;
  // Taken only after the reservation, which may have replaced the block.
  char* o = x->text + x->length;
  for (JexSizeT i = 0; i < n; ++i) {
    if (IsUnreserved(p[i])) {
      *o++ = (char)p[i];
    } else {
      *o++ = '%';
      *o++ = kDigits[p[i] >> 4];
      *o++ = kDigits[p[i] & 15];
    }
  }
  // The length is raised last, once all the bytes it will cover have been written.
  JexStringIncreaseLength(x, encoded);
  return x;
}

JexString* JexUriPercentEncodeAppend(JexString* x, const JexString* s) {
  return JexUriPercentEncodeAppendCStrLen(x, s->text, s->length);
}

JexString* JexUriPercentDecodeAppend(JexString* x, const char* text) {
  // The text must not be null. Its length is an upper bound for the decoded length, so DecodeInto
  // needs no bounds checks of its own.
  const JexSizeT n = strlen(text);
  if (n == 0) return x;
  if (!ReserveMore(x, n)) return nullptr;
  const int64_t decoded = DecodeInto(text, x->text + x->length);
  if (decoded < 0) {
    // Decoding has already written past the old end, over the terminator. Putting it back restores
    // the previous text of x.
    x->text[x->length] = '\0';
    return nullptr;
  }
  JexStringIncreaseLength(x, (JexSizeT)decoded);
  return x;
}

JexString* JexStringConstructPercentDecoded(JexString* x, const char* text,
                                            JexAllocator* allocator) {
  JexStringConstructDefault(x, allocator);
  if (JexUriPercentDecodeAppend(x, text) == nullptr) {
    // The failed append may have reserved storage. It is released, and x is left as a valid empty
    // string.
    JexStringDestruct(x);
    JexStringConstructDefault(x, allocator);
    return nullptr;
  }
  return x;
}

// ---------------------------------------------------------------------------
// Path segments

JexUriPathSegment* JexUriPathSegmentConstructDefault(JexUriPathSegment* s,
                                                     JexAllocator* allocator) {
  s->allocator = allocator;
  JexStringConstructDefault(&s->name, allocator);
  JexVectorStringPairConstructDefault(&s->parameters, allocator);
  return s;
}

JexUriPathSegment* JexUriPathSegmentConstructCopy(JexUriPathSegment* s,
                                                  const JexUriPathSegment* other) {
  s->allocator = other->allocator;
  if (JexStringConstructCopy(&s->name, &other->name) == nullptr) return nullptr;
  if (JexVectorStringPairConstructCopy(&s->parameters, &other->parameters) == nullptr) {
    // A failed copy must leave nothing to release, so the name built just before is destructed.
    JexStringDestruct(&s->name);
    return nullptr;
  }
  return s;
}

JexUriPathSegment* JexUriPathSegmentAssign(JexUriPathSegment* s, const JexUriPathSegment* other) {
  if (s == other) return s;
  if (JexStringAssign(&s->name, &other->name) == nullptr) return nullptr;
  // When this fails the name has already been replaced; the segment can still be destructed but
  // may mix old and new parts.
  if (JexVectorStringPairAssign(&s->parameters, &other->parameters) == nullptr) return nullptr;
  return s;
}

void JexUriPathSegmentDestruct(JexUriPathSegment* s) {
  JexVectorStringPairDestruct(&s->parameters);
  JexStringDestruct(&s->name);
}

JexVector<JexUriPathSegment>* JexVectorUriPathSegmentConstructDefault(
    JexVector<JexUriPathSegment>* x, JexAllocator* allocator) {
  // SegmentVector is local to this source file, so the functions from here to the push-back are
  // how other code reaches its operations.
  return SegmentVector::ConstructDefault(x, allocator);
}
JexVector<JexUriPathSegment>* JexVectorUriPathSegmentConstructCopy(
    JexVector<JexUriPathSegment>* x, const JexVector<JexUriPathSegment>* y) {
  return SegmentVector::ConstructCopy(x, y);
}
JexVector<JexUriPathSegment>* JexVectorUriPathSegmentAssign(JexVector<JexUriPathSegment>* x,
                                                            const JexVector<JexUriPathSegment>* y) {
  return SegmentVector::Assign(x, y);
}
void JexVectorUriPathSegmentDestruct(JexVector<JexUriPathSegment>* x) {
  SegmentVector::Destruct(x);
}
bool JexVectorUriPathSegmentPushBack(JexVector<JexUriPathSegment>* x, const JexUriPathSegment* v) {
  return SegmentVector::PushBack(x, v);
}

// ---------------------------------------------------------------------------
// Construction

JexUri* JexUriConstructDefault(JexUri* u, JexAllocator* allocator) {
  // Every member is set up here because JexUriDestruct visits them all. The failure paths rely on
  // this when they destruct u and construct it anew.
  JexStringConstructDefault(&u->scheme, allocator);
  JexStringConstructDefault(&u->user, allocator);
  JexStringConstructDefault(&u->host, allocator);
  u->port = 0;
  JexStringConstructDefault(&u->hostPort, allocator);
  // The host and port text is built on demand by JexUriGetHostPort; until then its content means
  // nothing.
  u->hostPortValid = false;
  SegmentVector::ConstructDefault(&u->pathSegments, allocator);
  JexVectorStringPairConstructDefault(&u->parameters, allocator);
  JexVectorStringPairConstructDefault(&u->query, allocator);
  JexStringConstructDefault(&u->fragment, allocator);
  JexStringConstructDefault(&u->text, allocator);
  u->allocator = allocator;
  return u;
}

void JexUriDestruct(JexUri* u) {
  // The members are not reset to a usable state, so u must be constructed again before any other
  // use.
  JexStringDestruct(&u->text);
  JexStringDestruct(&u->fragment);
  JexVectorStringPairDestruct(&u->query);
  JexVectorStringPairDestruct(&u->parameters);
  SegmentVector::Destruct(&u->pathSegments);
  JexStringDestruct(&u->hostPort);
  JexStringDestruct(&u->host);
  JexStringDestruct(&u->user);
  JexStringDestruct(&u->scheme);
}

JexUri* JexUriConstruct(JexUri* u, const char* scheme, const char* user, const char* host,
                        uint32_t port, const char* parameters, const char* path, const char* query,
                        const char* fragment, JexAllocator* allocator) {
  // u is constructed before anything can fail, so the caller may destruct it whatever is returned.
  JexUriConstructDefault(u, allocator);
  if (port > JEX_URI_PORT_MAX) return nullptr;
  u->port = port;
  JexString parametersCopy, pathCopy, queryCopy;
  // All three copies are constructed up front, so the clean-up below can destruct them no matter
  // which step stopped the work.
  JexStringConstructDefault(&parametersCopy, allocator);
  JexStringConstructDefault(&pathCopy, allocator);
  JexStringConstructDefault(&queryCopy, allocator);
  bool ok = (scheme == nullptr || Decode(&u->scheme, scheme)) &&
            (user == nullptr || Decode(&u->user, user)) &&
            (host == nullptr || Decode(&u->host, host)) &&
            (fragment == nullptr || Decode(&u->fragment, fragment));
  // The path is split at "/" before its segments are decoded, so an escaped slash stays inside its
  // segment: "a%2Fb/c" gives "a/b" and "c".
  if (ok && path != nullptr && *path != '\0') {
    ok = WorkingCopy(&pathCopy, path, allocator);
    JexStrTokenizer tokenizer;
    JexStrTokenizerConstruct(&tokenizer, pathCopy.text);
    while (ok) {
      char* token = JexStrTokenize(&tokenizer, "/", true, false);
      if (token == nullptr) break;
      ok = AppendSegment(&u->pathSegments, token, allocator);
    }
  }
  if (ok && parameters != nullptr && *parameters != '\0')
    ok = WorkingCopy(&parametersCopy, parameters, allocator) &&
         AppendPairs(&u->parameters, parametersCopy.text, "&;", allocator);
  if (ok && query != nullptr && *query != '\0')
    ok = WorkingCopy(&queryCopy, query, allocator) &&
         AppendPairs(&u->query, queryCopy.text, "&;", allocator);
  // The stored text is composed from the decoded parts and can differ from the input: the path
  // "a//b" is stored as "a/b".
  ok = ok && Recompose(u);
  JexStringDestruct(&queryCopy);
  JexStringDestruct(&pathCopy);
  JexStringDestruct(&parametersCopy);
  if (!ok) {
    // Parts decoded before the failure are released, so the caller gets an empty URI rather than
    // half of one.
    JexUriDestruct(u);
    JexUriConstructDefault(u, allocator);
    return nullptr;
  }
  return u;
}

JexUri* JexUriConstructStr(JexUri* u, const char* text, JexAllocator* allocator) {
  JexString copy;
  if (!WorkingCopy(&copy, text, allocator)) {
    JexUriConstructDefault(u, allocator);
    return nullptr;
  }
  char* rest = copy.text;
  char* fragment = nullptr;
  char* query = nullptr;
  char* scheme = nullptr;
  char* user = nullptr;
  char* host = nullptr;
  char* portText = nullptr;
  char* parameters = nullptr;
  char* path = nullptr;
  // The fragment goes first and the query second, so a "?" in the fragment stays there, and a
  // slash, colon or "@" in either is not taken for structure.
  if (char* hash = strchr(rest, '#')) {
    *hash = '\0';
    fragment = hash + 1;
  }
  if (char* question = strchr(rest, '?')) {
    *question = '\0';
    query = question + 1;
  }
  char* separator = strstr(rest, "://");
  if (separator != nullptr && separator[3] != '\0') {
    *separator = '\0';
    scheme = rest;
    char* authority = separator + 3;
    // The path is cut before the parameters, so a ";" after the slash belongs to its segment: in
    // "h/a;x=1" the parameter x is one of segment "a", not of the URI.
    if (char* slash = strchr(authority, '/')) {
      *slash = '\0';
      path = slash + 1;
    }
    if (char* semicolon = strchr(authority, ';')) {
      *semicolon = '\0';
      parameters = semicolon + 1;
    }
    char* at = strchr(authority, '@');
    // An "@" with nothing after it does not separate a user; the whole authority is then kept as
    // the host.
    if (at != nullptr && at[1] != '\0') {
      *at = '\0';
      user = authority;
      host = at + 1;
    } else {
      host = authority;
    }
    if (char* colon = strchr(host, ':')) {
      *colon = '\0';
      portText = colon + 1;
    }
    if (user != nullptr) {
      if (char* colon = strchr(user, ':')) *colon = '\0';  // the password is dropped
    }
  } else {
    // Without an authority the first colon ends the scheme: "mailto:bob@h" gives the scheme
    // "mailto" and the single segment "bob@h". Text without a colon becomes the scheme as a whole.
    scheme = rest;
    if (char* colon = strchr(rest, ':')) {
      *colon = '\0';
      path = colon + 1;
    }
  }
  uint32_t port = 0;
  JexUri* result = nullptr;
  if (ParsePort(portText, &port)) {
    result =
        JexUriConstruct(u, scheme, user, host, port, parameters, path, query, fragment, allocator);
  } else {
    // A port out of range returns null but still leaves u constructed and empty.
    JexUriConstructDefault(u, allocator);
  }
  // The part pointers all refer to this copy, so it is released only after JexUriConstruct has
  // decoded them.
  JexStringDestruct(&copy);
  return result;
}

JexUri* JexUriConstructCopy(JexUri* u, const JexUri* other) {
  JexAllocator* allocator = other->allocator;
  JexUriConstructDefault(u, allocator);
  u->port = other->port;
  // The first failure ends the chain. The parts copied so far are released below, and u ends up
  // empty but usable.
  bool ok = JexStringAssign(&u->scheme, &other->scheme) &&
            JexStringAssign(&u->user, &other->user) && JexStringAssign(&u->host, &other->host) &&
            SegmentVector::Assign(&u->pathSegments, &other->pathSegments) &&
            JexVectorStringPairAssign(&u->parameters, &other->parameters) &&
            JexVectorStringPairAssign(&u->query, &other->query) &&
            JexStringAssign(&u->fragment, &other->fragment) &&
            JexStringAssign(&u->text, &other->text);
  // The host and port text is copied only if the source has built it; otherwise the copy builds
  // its own when asked.
  if (ok && other->hostPortValid) {
    ok = JexStringAssign(&u->hostPort, &other->hostPort) != nullptr;
    u->hostPortValid = ok;
  }
  if (!ok) {
    JexUriDestruct(u);
    JexUriConstructDefault(u, allocator);
    return nullptr;
  }
  return u;
}

// Unlike the copy constructor this does not reset u on failure, so null can leave some parts
// replaced and others not.
JexUri* JexUriAssign(JexUri* u, const JexUri* other) {
  if (u == other) return u;
  if (!JexStringAssign(&u->scheme, &other->scheme) || !JexStringAssign(&u->user, &other->user) ||
      !JexStringAssign(&u->host, &other->host))
    return nullptr;
  u->port = other->port;
  if (other->hostPortValid && !JexStringAssign(&u->hostPort, &other->hostPort)) return nullptr;
  // If the source has not built its text, the flag is cleared, and JexUriGetHostPort rebuilds it
  // from the new host and port.
  u->hostPortValid = other->hostPortValid;
  if (!JexVectorStringPairAssign(&u->query, &other->query) ||
      !JexVectorStringPairAssign(&u->parameters, &other->parameters) ||
      !SegmentVector::Assign(&u->pathSegments, &other->pathSegments) ||
      !JexStringAssign(&u->fragment, &other->fragment) || !JexStringAssign(&u->text, &other->text))
    return nullptr;
  return u;
}

// ---------------------------------------------------------------------------
// Text forms

bool JexUriAppendToString(const JexUri* u, JexString* out, bool stored) {
  if (stored) return JexStringAppend(out, &u->text) != nullptr;
  // The old length is remembered so that a composition that fails halfway can be cut off again,
  // leaving the caller's earlier text.
  const JexSizeT length = out->length;
  if (ComposeUri(u, out)) return true;
  JexStringErase(out, length, out->length - length);
  return false;
}

JexString* JexUriToString(const JexUri* u, JexString* out, bool stored) {
  // The output is cleared before u is read, so it must not be one of the strings of u.
  JexStringClear(out);
  return JexUriAppendToString(u, out, stored) ? out : nullptr;
}

bool JexUriAppendPathAndQuery(const JexUri* u, JexSizeT firstSegment, JexString* out, bool encode) {
  // Segments "a", "b", "c" with the query x = "1" and firstSegment 1 give "b/c?x=1", without a
  // leading slash; a fragment is written too. On failure, text already appended stays in out.
  return AppendPathQueryFragment(u, firstSegment, out, encode);
}

// Returns the new number of segments, or 0 on failure. The text is not split at "/", so "a/b" adds
// one segment with that name.
JexSizeT JexUriAppendPathSegment(JexUri* u, const char* segment) {
  JexString copy;
  if (!WorkingCopy(&copy, segment, u->allocator)) return 0;
  const JexSizeT before = JexUriGetPathSegmentCount(u);
  // The count is compared because AppendSegment also succeeds for empty text or bare delimiters,
  // which add nothing and must give 0 here.
  bool ok = AppendSegment(&u->pathSegments, copy.text, u->allocator) &&
            JexUriGetPathSegmentCount(u) > before;
  JexStringDestruct(&copy);
  if (ok && !Recompose(u)) {
    // Keep the parts and the stored text in step.
    SegmentVector::Erase(&u->pathSegments, u->pathSegments.end - 1);
    ok = false;
  }
  return ok ? JexUriGetPathSegmentCount(u) : 0;
}

// ---------------------------------------------------------------------------
// Accessors

const JexString* JexUriGetHostPort(JexUri* u) {
  // Built once and kept until the flag is cleared. The port is written even when it is 0, so host
  // "h" without a port gives "h:0".
  if (!u->hostPortValid) {
    if (!JexStringAssign(&u->hostPort, &u->host) ||
        !JexStringAppendFormatted(&u->hostPort, ":%u", u->port))
      return nullptr;
    u->hostPortValid = true;
  }
  return &u->hostPort;
}

JexSizeT JexUriGetPathSegmentCount(const JexUri* u) { return JexVectorGetSize(&u->pathSegments); }

const JexString* JexUriGetPathSegment(const JexUri* u, JexSizeT i) {
  if (i >= JexUriGetPathSegmentCount(u)) return nullptr;
  // The pointer refers to an element of the vector, so it must not be kept across a change of the
  // path.
  return &u->pathSegments.begin[i].name;
}

const char* JexUriGetPathSegmentCStr(const JexUri* u, JexSizeT i) {
  const JexString* s = JexUriGetPathSegment(u, i);
  return s != nullptr ? s->text : nullptr;
}

const JexString* JexUriGetPathSegmentParameter(const JexUri* u, JexSizeT i, const char* name) {
  if (i >= JexUriGetPathSegmentCount(u)) return nullptr;
  const JexVector<JexStringPair>* parameters = &u->pathSegments.begin[i].parameters;
  // The first match wins: with "x=1;x=2" the result for "x" is "1". A parameter without a value
  // yields an empty string, while null means that it is absent.
  for (const JexStringPair* p = parameters->begin; p != parameters->end; ++p)
    if (JexStringEqualCStr(&p->first, name)) return &p->second;
  return nullptr;
}

const JexString* JexUriGetQueryValue(const JexUri* u, const char* name) {
  // The stored names are already decoded, so name must be given in decoded form. As with segment
  // parameters, the first of several equal names is returned.
  for (const JexStringPair* p = u->query.begin; p != u->query.end; ++p)
    if (JexStringEqualCStr(&p->first, name)) return &p->second;
  return nullptr;
}

const char* JexUriGetQueryValueCStr(const JexUri* u, const char* name) {
  const JexString* s = JexUriGetQueryValue(u, name);
  // Null means that no pair has this name. The text belongs to u and must not be used after the
  // query changes or u is destructed.
  return s != nullptr ? s->text : nullptr;
}
