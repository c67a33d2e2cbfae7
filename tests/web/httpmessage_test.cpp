/*
 * Checks that HTTP requests and responses are written as exact bytes and read back from text, and
 * that broken heads are refused. Two helpers turn a message into a std::string, so a test compares
 * the whole wire form at once. Messages are plain structs that a test constructs and destructs
 * itself, with Heap() or a failing allocator supplying the memory. The last test runs construct,
 * copy, parse and serialize with allocations failing, where the paths that give up must release
 * what they had built.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/web/jexhttpmessage.h"

namespace {

// The text is copied by length before the JexString that owns it is destructed. EXPECT does not
// leave the function, so a failed serialize still reaches the destruct call and returns whatever
// was written.
std::string SerializeRequest(const JexHttpRequest* r) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_TRUE(JexHttpRequestSerialize(r, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// A response is written to a JexDataBuffer, which holds bytes and a length rather than a C string,
// so the length has to go into the std::string constructor.
std::string SerializeResponse(const JexHttpResponse* r) {
  JexDataBuffer out;
  JexDataBufferConstructDefault(&out);
  EXPECT_TRUE(JexHttpResponseSerialize(r, &out));
  std::string s((const char*)out.data, out.length);
  JexDataBufferDestruct(&out);
  return s;
}

TEST(HttpMessageTest, RequestIsWrittenWithPathQueryFragmentAndHostPort) {
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"http://h:8080/a/b?x=1#f",
       "GET /a/b?x=1#f HTTP/1.1\r\nHost: h:8080\r\nAccept: */*\r\n\r\nbody"},
      {"http://h:80/a", "GET /a HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\nbody"},
      {"https://h/", "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\nbody"},
      {"https://h:8443/p%20q", "GET /p%20q HTTP/1.1\r\nHost: h:8443\r\nAccept: */*\r\n\r\nbody"},
  };
  for (const Case& c : cases) {
    JexHttpRequest r;
    ASSERT_NE(JexHttpRequestConstruct(&r, c.target, "GET", Heap()), nullptr) << c.target;
    ASSERT_NE(JexHttpRequestAddHeader(&r, "Accept", "*/*"), nullptr);
    ASSERT_NE(JexHttpRequestSetBodyData(&r, "body", 4), nullptr);
    EXPECT_EQ(SerializeRequest(&r), c.expected) << c.target;
    // Header names are looked up without regard to case: "Accept" was added, "accept" finds it.
    EXPECT_STREQ(JexHttpRequestGetHeader(&r, "accept"), "*/*");
    // Host is worked out from the URI when the request is written and is not stored among the
    // headers, so a lookup finds nothing.
    EXPECT_EQ(JexHttpRequestGetHeader(&r, "Host"), nullptr);
    JexHttpRequest copy;
    ASSERT_NE(JexHttpRequestConstructCopy(&copy, &r), nullptr);
    EXPECT_EQ(SerializeRequest(&copy), c.expected);
    JexHttpRequestDestruct(&copy);
    JexHttpRequestDestruct(&r);
  }
}

TEST(HttpMessageTest, RequestHeadIsReadBack) {
  // Besides good headers, the head has extra blanks before X-A's value and two lines that are no
  // name and value. These must not stop the read.
  const char text[] =
      "POST /a/b?x=1#f HTTP/1.1\r\nHost: example:8080\r\nX-A:   b\r\nX-B: c\\d\r\n:::\r\nnocolon\r\n"
      "Content-Length: 3\r\n\r\nabc";
  JexHttpRequest r;
  // sizeof counts the literal's closing NUL, so 1 is taken off to pass the message's own length.
  ASSERT_NE(JexHttpRequestConstructFromText(&r, text, sizeof text - 1, Heap()), nullptr);
  EXPECT_STREQ(r.method.text, "POST");
  EXPECT_STREQ(r.target.text, "/a/b?x=1#f");
  EXPECT_STREQ(r.version.text, "HTTP/1.1");
  EXPECT_STREQ(JexHttpRequestGetHeader(&r, "x-a"), "b");
  EXPECT_STREQ(JexHttpRequestGetHeader(&r, "X-B"), "c\\d");  // backslashes are kept
  EXPECT_STREQ(r.body.text, "abc");
  EXPECT_STREQ(r.uri.host.text, "example");
  EXPECT_EQ(r.uri.port, 8080u);
  // Six lines follow the request line and four headers are kept, so two lines are dropped without
  // failing the read.
  EXPECT_EQ(JexVectorGetSize(&r.headers), 4u);
  EXPECT_STREQ(JexUriGetQueryValueCStr(&r.uri, "x"), "1");
  EXPECT_STREQ(r.uri.fragment.text, "f");
  ASSERT_NE(JexHttpRequestAddProperty(&r, "Remote-Address", "127.0.0.1"), nullptr);
  JexHttpRequest other;
  // The target starts with its own method and URI, so the assignment has to replace live values,
  // and it must bring the property along too.
  ASSERT_NE(JexHttpRequestConstruct(&other, "http://x/", "GET", Heap()), nullptr);
  ASSERT_NE(JexHttpRequestAssign(&other, &r), nullptr);
  EXPECT_STREQ(other.method.text, "POST");
  EXPECT_EQ(JexVectorGetSize(&other.properties), 1u);
  EXPECT_EQ(SerializeRequest(&other), SerializeRequest(&r));
  JexHttpRequestDestruct(&other);
  JexHttpRequestDestruct(&r);
}

// The heads fail in turn for being empty, having no target, no version, an empty version, an empty
// method, a port above 65535, and an escaped NUL in the path.
TEST(HttpMessageTest, MalformedRequestHeadsDoNotRead) {
  const char* bad[] = {"",
                       "GET\r\n\r\n",
                       "GET /\r\n\r\n",
                       "GET / \r\n\r\n",
                       " / HTTP/1.1\r\n\r\n",
                       "GET / HTTP/1.1\r\nHost: h:99999\r\n\r\n",
                       "GET /%00 HTTP/1.1\r\n\r\n"};
  for (const char* text : bad) {
    JexHttpRequest r;
    // A refused construct returns null and leaves nothing to release, so the loop has no destruct
    // call for r.
    EXPECT_EQ(JexHttpRequestConstructFromText(&r, text, strlen(text), Heap()), nullptr) << text;
  }
  // Only the bytes before a NUL count; an over-long head is refused.
  const char withNul[] = "GET / HTTP/1.1\r\nHost: h\r\n\r\n\0garbage";
  JexHttpRequest r;
  ASSERT_NE(JexHttpRequestConstructFromText(&r, withNul, sizeof withNul - 1, Heap()), nullptr);
  EXPECT_STREQ(r.body.text, "");
  JexHttpRequestDestruct(&r);
  // The header value alone is as long as the limit, so the request line and line ends push the
  // message over it, whatever the limit's value.
  std::string big = "GET / HTTP/1.1\r\nX: " + std::string(JEX_HTTP_MAX_MESSAGE_SIZE, 'a') +
                    "\r\n\r\n";
  EXPECT_EQ(JexHttpRequestConstructFromText(&r, big.data(), big.size(), Heap()), nullptr);
  // Without a Host header the host is empty and the target is the path.
  const char noHost[] = "GET /a/b HTTP/1.0\r\n\r\n";
  ASSERT_NE(JexHttpRequestConstructFromText(&r, noHost, sizeof noHost - 1, Heap()), nullptr);
  EXPECT_STREQ(r.uri.host.text, "");
  // Path segments count from 0, so in /a/b segment 1 is "b".
  EXPECT_STREQ(JexUriGetPathSegmentCStr(&r.uri, 1), "b");
  JexHttpRequestDestruct(&r);
}

// A status without a phrase of its own takes that of its class: 299 is written as "Success", 199
// as "Informational". Values outside the classes, here 0 and 600, are written as 500 with its
// phrase.
TEST(HttpMessageTest, ResponseStatusLines) {
  struct Case {
    uint32_t status;
    const char* line;
  } cases[] = {{404, "HTTP/1.1 404 Not Found\r\n"},
               {299, "HTTP/1.1 299 Success\r\n"},
               {0, "HTTP/1.1 500 Internal Server Error\r\n"},
               {600, "HTTP/1.1 500 Internal Server Error\r\n"},
               {418, "HTTP/1.1 418 I'm a teapot\r\n"},
               {101, "HTTP/1.1 101 Switching Protocols\r\n"},
               {199, "HTTP/1.1 199 Informational\r\n"},
               {511, "HTTP/1.1 511 Network Authentication Required\r\n"}};
  for (const Case& c : cases) {
    JexHttpResponse r;
    JexHttpResponseConstruct(&r, Heap());
    r.status = c.status;
    JexString body;
    JexStringWrapCStrLen(&body, "abc", 3, Heap());
    ASSERT_TRUE(JexHttpResponseSetContent(&r, "text/html", &body));
    EXPECT_EQ(SerializeResponse(&r),
              std::string(c.line) + "Content-Type: text/html\r\nContent-Length: 3\r\n\r\nabc");
    JexHttpResponseDestruct(&r);
  }
  // With no content set, the type still comes out as text/html and the length as 0. Added headers
  // go before these two.
  JexHttpResponse r;
  JexHttpResponseConstruct(&r, Heap());
  r.status = 200;
  ASSERT_TRUE(JexHttpResponseAddHeader(&r, "X-Y", "z"));
  EXPECT_EQ(SerializeResponse(&r),
            "HTTP/1.1 200 OK\r\nX-Y: z\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
  JexHttpResponseDestruct(&r);
}

// The code needs a reason text after it: "200" at the line's end and "200 " with nothing behind
// the blank are both refused. Without the headers the type is text/html and the length 0, even
// where body bytes follow the head, as in the 404 row.
TEST(HttpMessageTest, ResponseHeadsAreRead) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t status;
    uint64_t length;
    const char* type;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, 5, "text/html"},
      {"HTTP/1.1 404 Not Found\r\ncontent-type:  application/json\r\n\r\nxx", true, 404, 0,
       "application/json"},
      {"HTTP/1.1 200\r\n\r\n", false, 0, 0, "text/html"},
      {"HTTP/1.1 200 \r\n\r\n", false, 0, 0, "text/html"},
      {"HTTP/1.1\r\n\r\n", false, 0, 0, "text/html"},
      {"", false, 0, 0, "text/html"},
  };
  for (const Case& c : cases) {
    JexHttpResponse r;
    JexHttpResponseConstruct(&r, Heap());
    EXPECT_EQ(JexHttpResponseParseHead(&r, c.text, strlen(c.text)), c.ok) << c.text;
    // The fields are compared only after a good read, so the values in the refused rows set no
    // rule.
    if (c.ok) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.contentLength, c.length);
      EXPECT_STREQ(r.contentType.text, c.type);
    }
    JexHttpResponseDestruct(&r);
  }
  JexHttpResponse r;
  JexHttpResponseConstruct(&r, Heap());
  const char chunked[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nX: a\\b\r\n\r\n";
  ASSERT_TRUE(JexHttpResponseParseHead(&r, chunked, sizeof chunked - 1));
  EXPECT_STREQ(JexHttpResponseGetHeader(&r, "transfer-encoding"), "gzip, chunked");
  EXPECT_STREQ(JexHttpResponseGetHeader(&r, "x"), "a\\b");
  // Each call adds to the end of the body, so the two calls give "hello!".
  ASSERT_TRUE(JexHttpResponseAppendBody(&r, "hello"));
  ASSERT_TRUE(JexHttpResponseAppendBody(&r, "!"));
  EXPECT_EQ(std::string((const char*)r.body.data, r.body.length), "hello!");
  JexHttpResponseDestruct(&r);
}

TEST(HttpMessageTest, ConstructorsUndoEverythingWhenAllocationFails) {
  // The callback returns true only when all its calls went through, and false when one of them
  // failed.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexHttpRequest r;
    if (JexHttpRequestConstruct(&r, "http://h:81/a/b?x=1#f", "GET", a) == nullptr) return false;
    bool ok = JexHttpRequestAddHeader(&r, "A", "b") != nullptr &&
              JexHttpRequestGetHeader(&r, "A") != nullptr;
    JexHttpRequest copy;
    // The copy is destructed only inside this branch, because a copy that failed to construct
    // holds nothing. The source is destructed on both paths.
    if (ok && JexHttpRequestConstructCopy(&copy, &r) != nullptr) {
      JexString out;
      JexStringConstructDefault(&out, a);
      ok = JexHttpRequestSerialize(&copy, &out);
      JexStringDestruct(&out);
      JexHttpRequestDestruct(&copy);
    } else {
      ok = false;
    }
    JexHttpRequestDestruct(&r);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    const char text[] = "GET /a?b=c HTTP/1.1\r\nHost: h:1\r\nX: y\r\n\r\nbody";
    JexHttpRequest r;
    if (JexHttpRequestConstructFromText(&r, text, sizeof text - 1, a) == nullptr) return false;
    JexHttpRequestDestruct(&r);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexHttpResponse r;
    JexHttpResponseConstruct(&r, a);
    const char text[] = "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n\r\n";
    bool ok = JexHttpResponseParseHead(&r, text, sizeof text - 1) &&
              JexHttpResponseAppendBody(&r, "xy");
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    // The && skips the serialize after an earlier failure, but both destruct calls below still
    // run.
    ok = ok && JexHttpResponseSerialize(&r, &out);
    JexDataBufferDestruct(&out);
    JexHttpResponseDestruct(&r);
    return ok;
  });
}

}  // namespace
