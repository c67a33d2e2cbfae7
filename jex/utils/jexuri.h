// JexUri: an address split once into percent-decoded parts, plus one
// composed text of those parts.
//
// Parts are stored decoded. Composition percent-encodes, where asked, every
// byte outside the RFC 3986 unreserved set (A-Z a-z 0-9 - . _ ~) as "%XX".
// A URI is a plain value; JexUriGetHostPort fills a cache on first use, so
// concurrent readers of one URI need the owner's lock.
#ifndef JEX_UTILS_JEXURI_H
#define JEX_UTILS_JEXURI_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexStringPair;

// One path segment with its ";" parameters (name and value pairs).
struct JexUriPathSegment {
  JexAllocator* allocator;
  JexString name;
  JexVector<JexStringPair> parameters;
};

struct JexUri {
  JexString scheme;
  JexString user;  // the user part only; a password is dropped
  JexString host;
  uint32_t port;       // 0 when absent
  JexString hostPort;  // cache of JexUriGetHostPort
  bool hostPortValid;
  JexVector<JexUriPathSegment> pathSegments;
  JexVector<JexStringPair> parameters;  // ";" parameters after host and port
  JexVector<JexStringPair> query;       // in text order, duplicates kept
  JexString fragment;
  JexString text;  // composed from the decoded parts
  JexAllocator* allocator;
};

#define JEX_URI_PORT_MAX 65535u

// Parses a NUL-terminated text. Null (everything released) on allocation
// failure, on an escape that decodes to a zero byte and on a port above
// 65535; callers log.
JexUri* JexUriConstructStr(JexUri* u, const char* text, JexAllocator* allocator);
// Builds a URI from raw (still encoded) part texts; any text may be null
// (empty). Fails as JexUriConstructStr.
JexUri* JexUriConstruct(JexUri* u, const char* scheme, const char* user, const char* host,
                        uint32_t port, const char* parameters, const char* path, const char* query,
                        const char* fragment, JexAllocator* allocator);
JexUri* JexUriConstructDefault(JexUri* u, JexAllocator* allocator);
JexUri* JexUriConstructCopy(JexUri* u, const JexUri* other);
JexUri* JexUriAssign(JexUri* u, const JexUri* other);
void JexUriDestruct(JexUri* u);

// out = the stored text (stored true) or a fresh composition of the parts
// without encoding (stored false). Null when out cannot grow.
JexString* JexUriToString(const JexUri* u, JexString* out, bool stored);
bool JexUriAppendToString(const JexUri* u, JexString* out, bool stored);
// Appends the path from segment firstSegment on, the query and the fragment;
// with encode, every name, value, segment name and the fragment are
// percent-encoded (the separators never are).
bool JexUriAppendPathAndQuery(const JexUri* u, JexSizeT firstSegment, JexString* out, bool encode);
// Parses one segment text ("name;p=v&q"), appends it to the path and
// recomposes the stored text. Returns the new segment count, 0 on failure.
JexSizeT JexUriAppendPathSegment(JexUri* u, const char* segment);

// "host:port" (also when the port is 0), cached; null when it cannot be built.
const JexString* JexUriGetHostPort(JexUri* u);
JexSizeT JexUriGetPathSegmentCount(const JexUri* u);
const JexString* JexUriGetPathSegment(const JexUri* u, JexSizeT i);
const char* JexUriGetPathSegmentCStr(const JexUri* u, JexSizeT i);
const JexString* JexUriGetPathSegmentParameter(const JexUri* u, JexSizeT i, const char* name);
const JexString* JexUriGetQueryValue(const JexUri* u, const char* name);
const char* JexUriGetQueryValueCStr(const JexUri* u, const char* name);

// Percent coding. Decoding turns "%XX" into its byte and "+" into a space;
// an escape that would decode to a zero byte is refused (null, x unchanged).
JexString* JexUriPercentEncodeAppend(JexString* x, const JexString* s);
JexString* JexUriPercentEncodeAppendCStrLen(JexString* x, const char* s, JexSizeT n);
JexString* JexUriPercentDecodeAppend(JexString* x, const char* text);
JexString* JexStringConstructPercentDecoded(JexString* x, const char* text,
                                            JexAllocator* allocator);

// Path segment records (element operations of the segment vector).
JexUriPathSegment* JexUriPathSegmentConstructDefault(JexUriPathSegment* s, JexAllocator* allocator);
JexUriPathSegment* JexUriPathSegmentConstructCopy(JexUriPathSegment* s,
                                                  const JexUriPathSegment* other);
JexUriPathSegment* JexUriPathSegmentAssign(JexUriPathSegment* s, const JexUriPathSegment* other);
void JexUriPathSegmentDestruct(JexUriPathSegment* s);

JexVector<JexUriPathSegment>* JexVectorUriPathSegmentConstructDefault(
    JexVector<JexUriPathSegment>* x, JexAllocator* allocator);
JexVector<JexUriPathSegment>* JexVectorUriPathSegmentConstructCopy(
    JexVector<JexUriPathSegment>* x, const JexVector<JexUriPathSegment>* y);
JexVector<JexUriPathSegment>* JexVectorUriPathSegmentAssign(JexVector<JexUriPathSegment>* x,
                                                            const JexVector<JexUriPathSegment>* y);
void JexVectorUriPathSegmentDestruct(JexVector<JexUriPathSegment>* x);
bool JexVectorUriPathSegmentPushBack(JexVector<JexUriPathSegment>* x, const JexUriPathSegment* v);

#endif
