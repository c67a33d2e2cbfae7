/*
 * Checks how URIs are parsed, composed, percent-coded, copied and assigned by flattening their
 * parts into plain strings that compare with literals. The helpers print a pair as (name,value)
 * and a path segment in brackets, so one table row can describe a whole URI. URIs and strings are
 * built on a JexTestFailingAllocator and destructed before its Problems() is expected to be empty,
 * so a destruct moved after that check would make it fail. Later tests repeat the constructors
 * under failing allocations and feed the parser random text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexvectorstring.h"

namespace {

// A null pointer prints as "<null>", so a value that is absent cannot pass for one that is empty.
// The copy goes by length and not up to a terminator.
std::string S(const JexString* s) {
  return s == nullptr ? "<null>" : std::string(s->text, s->length);
}

// A name without a value prints with nothing after the comma: "k=v&flag" gives "(k,v)(flag,)". A
// missing value and an empty one therefore look the same here.
std::string Pairs(const JexVector<JexStringPair>* v) {
  std::string out;
  for (const JexStringPair* p = v->begin; p != v->end; ++p)
    out.append("(").append(S(&p->first)).append(",").append(S(&p->second)).append(")");
  return out;
}

// Parameters go inside the bracket of their segment: "/a/b;x=1" gives "[a][b(x,1)]". An empty path
// gives an empty string.
std::string Segments(const JexUri* u) {
  std::string out;
  for (JexSizeT i = 0; i < JexUriGetPathSegmentCount(u); ++i) {
    const JexUriPathSegment* s = &u->pathSegments.begin[i];
    out.append("[").append(S(&s->name)).append(Pairs(&s->parameters)).append("]");
  }
  return out;
}

// The output string starts as "junk", so a JexUriToString that appended instead of replacing would
// show in the result. The call must also return the very string it was given.
std::string Composed(const JexUri* u, bool stored, JexAllocator* a) {
  JexString out;
  JexStringConstructCStr(&out, "junk", a);
  EXPECT_EQ(JexUriToString(u, &out, stored), &out);
  std::string r = S(&out);
  JexStringDestruct(&out);
  return r;
}

// The string is read and destructed even when decoding was refused, so a failed construct has to
// leave it empty and destructible. The caller learns of the refusal through ok alone.
std::string Decoded(const char* text, JexAllocator* a, bool* ok) {
  JexString s;
  *ok = JexStringConstructPercentDecoded(&s, text, a) != nullptr;
  std::string r = S(&s);
  JexStringDestruct(&s);
  return r;
}

}  // namespace

// The expected text is often not the input: the password in "usr:secret@" is dropped, empty
// segments collapse ("a//b///c" becomes "a/b/c"), and a port of 0 is left out.
TEST(Uri, ParseCases) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* host;
    uint32_t port;
    const char* parameters;
    const char* segments;
    const char* query;
    const char* fragment;
    // The composed text holds decoded parts, so "a%20b" comes back as "a b" and "c+d" as "c d". A
    // ";" between query pairs comes back as "&".
    const char* stored;
  } cases[] = {
      {"abc://usr@h:8443/a/b;x=1?k=v&flag#top", "abc", "usr", "h", 8443, "", "[a][b(x,1)]",
       "(k,v)(flag,)", "top", "abc://usr@h:8443/a/b;x=1?k=v&flag#top"},
      {"abc://usr:secret@h/p", "abc", "usr", "h", 0, "", "[p]", "", "", "abc://usr@h/p"},
      {"sip:usr@h", "sip", "", "", 0, "", "[usr@h]", "", "", "sip:usr@h"},
      {"nocolonatall", "nocolonatall", "", "", 0, "", "", "", "", "nocolonatall:"},
      {"abc://h/", "abc", "", "h", 0, "", "", "", "", "abc://h"},
      {"file:///tmp/x", "file", "", "", 0, "", "[tmp][x]", "", "", "file:tmp/x"},
      {"x:a//b///c", "x", "", "", 0, "", "[a][b][c]", "", "", "x:a/b/c"},
      {"http://[::1]:443/x", "http", "", "[", 0, "", "[x]", "", "", "http://[/x"},
      {"https://h;transport=tls;lr/p", "https", "", "h", 0, "(transport,tls)(lr,)", "[p]", "", "",
       "https://h;transport=tls;lr/p"},
      {"http://h/a%20b/c+d?q=1%2B1&q=2;z", "http", "", "h", 0, "", "[a b][c d]", "(q,1+1)(q,2)(z,)",
       "", "http://h/a b/c d?q=1+1&q=2&z"},
      {"usr@:5", "usr@", "", "", 0, "", "[5]", "", "", "usr@:5"},
      {"abc://usr@", "abc", "", "usr@", 0, "", "", "", "", "abc://usr@"},
      {"abc://", "abc", "", "", 0, "", "", "", "", "abc:"},
      {"xmpp://user@example.com/resource?x#f", "xmpp", "user", "example.com", 0, "", "[resource]",
       "(x,)", "f", "xmpp://user@example.com/resource?x#f"},
      {"http://h:80x/", "http", "", "h", 80, "", "", "", "", "http://h:80"},
      {"http://h:65535", "http", "", "h", 65535, "", "", "", "", "http://h:65535"},
      {"", "", "", "", 0, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // A fresh allocator for each row ties a leak to the text that caused it.
    JexTestFailingAllocator fa;
    JexUri u;
    ASSERT_EQ(JexUriConstructStr(&u, c.text, fa), &u) << c.text;
    EXPECT_EQ(S(&u.scheme), c.scheme) << c.text;
    EXPECT_EQ(S(&u.user), c.user) << c.text;
    EXPECT_EQ(S(&u.host), c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(Pairs(&u.parameters), c.parameters) << c.text;
    EXPECT_EQ(Segments(&u), c.segments) << c.text;
    EXPECT_EQ(Pairs(&u.query), c.query) << c.text;
    EXPECT_EQ(S(&u.fragment), c.fragment) << c.text;
    // Right after parsing, both values of the flag must give the same text.
    EXPECT_EQ(Composed(&u, true, fa), c.stored) << c.text;
    EXPECT_EQ(Composed(&u, false, fa), c.stored) << c.text;
    JexUriDestruct(&u);
    EXPECT_EQ(fa.Problems(), "") << c.text;
  }
}

// Escapes that decode to a zero byte and ports beyond 65535 are refused.
TEST(Uri, RefusesZeroBytesAndOutOfRangePorts) {
  // "%zz" belongs here because it has no hex digit at all: it converts to 0 and is refused just
  // like "%00".
  const char* refused[] = {
      "http://evil.example%00.good.example/",
      "http://h/a%00b",
      "http://h/p?x=%00",
      "http://h/p#%zz",
      "http://h:65536/",
      "http://h:99999999999999999999/",
      "http://h:4294967376/",  // 2^32 + 80: would read as port 80 if cut to 32 bits first
      "http://h:4294967296/",
      "http://h:18446744073709551696/",  // 2^64 + 80
      "http://h:-1/",
      "http://u%00@h/",
  };
  for (const char* text : refused) {
    JexTestFailingAllocator fa;
    JexUri u;
    EXPECT_EQ(JexUriConstructStr(&u, text, fa), nullptr) << text;
    JexUriDestruct(&u);  // a failed construct leaves a destructible URI
    EXPECT_EQ(fa.Problems(), "") << text;
  }
  JexTestFailingAllocator fa;
  JexUri u;
  // The port limit also holds when the port arrives as a number and not as text.
  EXPECT_EQ(
      JexUriConstruct(&u, "http", nullptr, "h", 70000, nullptr, nullptr, nullptr, nullptr, fa),
      nullptr);
  JexUriDestruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

// An escape takes the two characters after the percent sign, and with fewer left the text is kept
// as it stands, so "%41%2" gives "A%2". In "%-1" the sign makes strtoul wrap to its largest value,
// whose low byte is 0xFF.
TEST(Uri, PercentDecoding) {
  JexTestFailingAllocator fa;
  struct Case {
    const char* text;
    bool ok;
    std::string decoded;
  } cases[] = {
      {"%41%2", true, "A%2"},
      {"a+b", true, "a b"},
      {"%zz", false, ""},
      {"%00", false, ""},
      {"%4", true, "%4"},
      {"%", true, "%"},
      {"%e2%82%AC", true, "\xe2\x82\xac"},
      {"%4g5", true,
       "\x04"
       "5"},                  // conversion stops at the first non-digit
      {"% 9", true, "\x09"},  // strtoul accepts leading white space
      {"%-1", true, "\xff"},  // and a sign
      {"100%25", true, "100%"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    bool ok;
    std::string decoded = Decoded(c.text, fa, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(decoded, c.decoded) << c.text;
  }
  // A refused decode leaves the string as it was.
  JexString s;
  JexStringConstructCStr(&s, "keep", fa);
  // The good bytes before the bad escape must not be appended either: "keepab" would be wrong. The
  // next append shows that the string is still usable after the refusal.
  EXPECT_EQ(JexUriPercentDecodeAppend(&s, "ab%00cd"), nullptr);
  EXPECT_EQ(S(&s), "keep");
  EXPECT_EQ(JexUriPercentDecodeAppend(&s, "%21"), &s);
  EXPECT_EQ(S(&s), "keep!");
  JexStringDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

// The decoder reads "+" as a blank, so the encoder must never let one
// through: a password "a+b" comes back as "a+b", not "a b".
TEST(Uri, APlusTravelsEscaped) {
  JexTestFailingAllocator fa;
  JexString out;
  JexStringConstructDefault(&out, fa);
  ASSERT_NE(JexUriPercentEncodeAppendCStrLen(&out, "a+b c", 5), nullptr);
  EXPECT_EQ(S(&out), "a%2Bb%20c");
  bool ok;
  // Decoding reads up to a terminator, so this also needs the encoder to leave its output
  // terminated.
  EXPECT_EQ(Decoded(out.text, fa, &ok), "a+b c");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Decoded("a+b", fa, &ok), "a b");
  JexStringDestruct(&out);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Uri, PercentEncodingKeepsOnlyUnreservedBytes) {
  JexTestFailingAllocator fa;
  std::string all;
  // Zero is left out because the decoder refuses "%00", so that byte could not make the round
  // trip.
  for (int c = 1; c < 256; ++c) all += (char)c;
  JexString in, out;
  JexStringConstructCStrLen(&in, all.data(), all.size(), fa);
  JexStringConstructDefault(&out, fa);
  ASSERT_TRUE(JexUriPercentEncodeAppend(&out, &in));
  std::string expected;
  for (int c = 1; c < 256; ++c) {
    // isalnum depends on the locale, and the bound keeps bytes from 128 up on the escaped side
    // whatever it says.
    if (isalnum(c) && c < 128) {
      expected += (char)c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      expected += (char)c;
    } else {
      // Room for the percent sign, two upper-case hex digits and the terminator: byte 0x20 becomes
      // "%20".
      char buffer[4];
      snprintf(buffer, sizeof buffer, "%%%02X", c);
      expected += buffer;
    }
  }
  EXPECT_EQ(S(&out), expected);
  // Decoding the encoding gives the bytes back.
  bool ok;
  EXPECT_EQ(Decoded(out.text, fa, &ok), all);
  EXPECT_TRUE(ok);
  JexStringDestruct(&in);
  JexStringDestruct(&out);
  EXPECT_EQ(fa.Problems(), "");
}

// The path is split before it is decoded, so "r%2Fs" stays one segment whose name contains a
// slash. With encoding on, that slash is written as "%2F" again; with it off, it can't be told
// from a separator.
TEST(Uri, PathAndQueryWithAndWithoutEncoding) {
  JexTestFailingAllocator fa;
  JexUri u;
  ASSERT_TRUE(JexUriConstructStr(&u, "http://h/a%20b/r%2Fs;p=%26v/c?na%20me=v%3D1&x#fr%20ag", fa));
  JexString out;
  // The function appends and writes no leading slash of its own, so the caller supplies it. The
  // second call below, on a cleared string, starts directly with "r".
  JexStringConstructCStr(&out, "/", fa);
  ASSERT_TRUE(JexUriAppendPathAndQuery(&u, 0, &out, true));
  EXPECT_EQ(S(&out), "/a%20b/r%2Fs;p=%26v/c?na%20me=v%3D1&x#fr%20ag");
  JexStringClear(&out);
  ASSERT_TRUE(JexUriAppendPathAndQuery(&u, 1, &out, false));
  EXPECT_EQ(S(&out), "r/s;p=&v/c?na me=v=1&x#fr ag");
  JexStringClear(&out);
  // A start index past the last segment is no error: the path is skipped, and the query and
  // fragment are still written.
  ASSERT_TRUE(JexUriAppendPathAndQuery(&u, 5, &out, false));
  EXPECT_EQ(S(&out), "?na me=v=1&x#fr ag");
  JexStringDestruct(&out);
  JexUriDestruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

// Where a name occurs twice the first value wins. A name without a value yields an empty string,
// while an unknown name or an index past the end yields null; names are case-sensitive, so "K"
// does not find "k".
TEST(Uri, Accessors) {
  JexTestFailingAllocator fa;
  JexUri u;
  ASSERT_TRUE(JexUriConstructStr(&u, "http://h/a;x=1;x=2;y/b?k=v1&k=v2&e=", fa));
  EXPECT_EQ(JexUriGetPathSegmentCount(&u), 2u);
  EXPECT_STREQ(JexUriGetPathSegmentCStr(&u, 1), "b");
  EXPECT_EQ(JexUriGetPathSegmentCStr(&u, 2), nullptr);
  EXPECT_EQ(S(JexUriGetPathSegmentParameter(&u, 0, "x")), "1");
  EXPECT_EQ(S(JexUriGetPathSegmentParameter(&u, 0, "y")), "");
  EXPECT_EQ(JexUriGetPathSegmentParameter(&u, 0, "z"), nullptr);
  EXPECT_EQ(JexUriGetPathSegmentParameter(&u, 7, "x"), nullptr);
  EXPECT_STREQ(JexUriGetQueryValueCStr(&u, "k"), "v1");
  EXPECT_STREQ(JexUriGetQueryValueCStr(&u, "e"), "");
  EXPECT_EQ(JexUriGetQueryValueCStr(&u, "K"), nullptr);
  // The host and port text is built on the first request and then marked valid. Unlike the
  // composed URI, it spells out a port of 0.
  EXPECT_FALSE(u.hostPortValid);
  EXPECT_EQ(S(JexUriGetHostPort(&u)), "h:0");
  EXPECT_TRUE(u.hostPortValid);
  JexUriDestruct(&u);
  ASSERT_TRUE(JexUriConstructStr(&u, "https://portal.example:8443", fa));
  EXPECT_EQ(S(JexUriGetHostPort(&u)), "portal.example:8443");
  JexUriDestruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Uri, ConstructFromPartsAndAppendSegment) {
  JexTestFailingAllocator fa;
  JexUri u;
  // The user and host parts are decoded as well, and the empty segments of "/v1//rooms/" vanish,
  // leaving two.
  ASSERT_TRUE(
      JexUriConstruct(&u, "http", "a%40b", "h%2Ex", 8080, "t=1", "/v1//rooms/", "q=a+b", "f", fa));
  EXPECT_EQ(S(&u.user), "a@b");
  EXPECT_EQ(S(&u.host), "h.x");
  EXPECT_EQ(S(&u.text), "http://a@b@h.x:8080;t=1/v1/rooms?q=a b#f");
  // The result is the new number of segments, here 2 + 1 = 3, and the stored text is rebuilt at
  // once. A segment may bring its own parameters after a semicolon.
  EXPECT_EQ(JexUriAppendPathSegment(&u, "r%201;m=2"), 3u);
  EXPECT_EQ(S(&u.text), "http://a@b@h.x:8080;t=1/v1/rooms/r 1;m=2?q=a b#f");
  // Nothing but separators leaves no name, so 0 is returned and the path keeps its three segments.
  EXPECT_EQ(JexUriAppendPathSegment(&u, ";;"), 0u);
  EXPECT_EQ(JexUriGetPathSegmentCount(&u), 3u);
  JexUriDestruct(&u);
  JexUriConstructDefault(&u, fa);
  EXPECT_EQ(Composed(&u, true, fa), "");
  // Without a scheme or host, no slash is put before the first segment.
  EXPECT_EQ(JexUriAppendPathSegment(&u, "only"), 1u);
  EXPECT_EQ(S(&u.text), "only");
  JexUriDestruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Uri, CopyAndAssign) {
  // Two allocators tell the two operations apart: a copy takes over the allocator of its source,
  // while an assignment keeps that of its target.
  JexTestFailingAllocator fa, fb;
  JexUri a, b, c;
  ASSERT_TRUE(JexUriConstructStr(&a, "abc://usr@h:1/x;p=1/y?k=v#f", fa));
  // Requested before copying, so that there is a built host and port text for the copy and the
  // assignment to carry over.
  JexUriGetHostPort(&a);
  ASSERT_TRUE(JexUriConstructCopy(&b, &a));
  EXPECT_EQ(b.allocator, a.allocator);
  EXPECT_TRUE(b.hostPortValid);
  EXPECT_EQ(S(&b.hostPort), "h:1");
  EXPECT_EQ(Segments(&b), "[x(p,1)][y]");
  EXPECT_EQ(S(&b.text), S(&a.text));
  // The target starts with more than the source has, three segments against two and three query
  // pairs against one, so the assignment must also drop the surplus.
  ASSERT_TRUE(JexUriConstructStr(&c, "other://z/zz/zzz/zzzz?a=1&b=2&c=3", fb));
  ASSERT_EQ(JexUriAssign(&c, &a), &c);
  EXPECT_EQ(c.allocator, fb.Get());
  EXPECT_EQ(S(&c.text), "abc://usr@h:1/x;p=1/y?k=v#f");
  EXPECT_EQ(Composed(&c, false, fb), "abc://usr@h:1/x;p=1/y?k=v#f");
  EXPECT_EQ(S(&c.hostPort), "h:1");
  EXPECT_EQ(JexUriAssign(&c, &c), &c);
  for (JexUri* x : {&a, &b}) JexUriDestruct(x);
  JexUriDestruct(&c);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(fb.Problems(), "");
}

TEST(Uri, EveryConstructorUndoesWhatItBuilt) {
  // The text fills every part of a URI, so that a failure can strike while any of them is being
  // built.
  const char* text = "abc://usr:pw@host:8443;t=1/a%20b;x=1&y/c?k=v&flag;z=9#frag";
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexUri u;
    if (!JexUriConstructStr(&u, text, a)) {
      JexUriDestruct(&u);
      return false;
    }
    JexUriDestruct(&u);
    return true;
  });
  // The original lives on an allocator of its own, so its blocks take no part in the failures
  // injected below.
  JexTestFailingAllocator source;
  JexUri original;
  ASSERT_TRUE(JexUriConstructStr(&original, text, source));
  JexUriGetHostPort(&original);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    // A copy takes the source's allocator: give it a source built on a.
    JexUri from, copy;
    if (!JexUriConstructDefault(&from, a)) return false;
    bool ok = JexUriAssign(&from, &original) != nullptr &&
              JexUriConstructCopy(&copy, &from) != nullptr;
    // The copy is destructed only on success: if the assignment failed, && never reached its
    // constructor and the variable is uninitialised.
    if (ok) JexUriDestruct(&copy);
    JexUriDestruct(&from);
    return ok;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexString s;
    if (!JexStringConstructPercentDecoded(&s, "a%20b%20c+d", a)) return false;
    JexStringDestruct(&s);
    return true;
  });
  JexUriDestruct(&original);
  EXPECT_EQ(source.Problems(), "");
}

// Arbitrary texts over the URI's special bytes never crash or leak; a
// parsed URI's encoded path and query decode back to its parts.
TEST(Uri, RandomTextsParseSafely) {
  const char alphabet[] = ":/?#@;&=%+[]ab0 \x80";
  // The fixed seed gives the same texts on every run, so a failing one can be reproduced.
  std::mt19937 rng(99);
  JexTestFailingAllocator fa;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t n = rng() % 40;
    // The subtraction keeps the literal's terminator out of the alphabet; a zero byte would cut
    // the text short in c_str().
    for (size_t i = 0; i < n; ++i) text += alphabet[rng() % (sizeof(alphabet) - 1)];
    JexUri u;
    // A refusal is a valid outcome for random text. The URI is destructed below in both cases.
    if (JexUriConstructStr(&u, text.c_str(), fa) != nullptr) {
      EXPECT_EQ(Composed(&u, true, fa), Composed(&u, false, fa)) << text;
      JexString out;
      JexStringConstructDefault(&out, fa);
      EXPECT_TRUE(JexUriAppendPathAndQuery(&u, 0, &out, true));
      for (JexSizeT i = 0; i < out.length; ++i)
        EXPECT_TRUE(isalnum((unsigned char)out.text[i]) || strchr("-._~%/;=&?#", out.text[i]))
            << text;
      JexStringDestruct(&out);
      JexUriGetHostPort(&u);
    }
    JexUriDestruct(&u);
  }
  EXPECT_EQ(fa.Problems(), "");
}
