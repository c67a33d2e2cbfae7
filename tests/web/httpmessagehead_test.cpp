// What a message head names: the three-digit status of a response, and the
// host, port and path of a request whose target is in origin or absolute
// form.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/heap.h"
#include "jex/web/jexhttpmessage.h"

namespace {

// A status is three digits followed by a blank or a line end, so a bare "200" is refused. 65736 is
// 65536 + 200 and would pass for 200 if it were cut to 16 bits. 099 and 600 have three digits but
// lie out of range.
TEST(HttpMessageHeadTest, AStatusIsThreeDigitsOrNone) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t status;
  } cases[] = {
      {"200 OK", true, 200},   {"101\r\n", true, 101}, {"599 x", true, 599},
      {"2xx OK", false, 0},    {"65736 OK", false, 0}, {"99 OK", false, 0},
      {"1000 OK", false, 0},   {"099 OK", false, 0},   {"600 OK", false, 0},
      {"200", false, 0},       {"+20 OK", false, 0},   {"20 0 OK", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t status = 0;
    EXPECT_EQ(JexHttpReadStatusCode(c.text, strlen(c.text), &status), c.ok) << c.text;
    // A refused text must leave 0 here, never part of a number such as the 20 of "+20".
    EXPECT_EQ(status, c.status) << c.text;
  }
  // A response head with such a status does not read.
  for (const char* head : {"HTTP/1.1 2xx OK\r\n\r\n", "HTTP/1.1 65736 OK\r\n\r\n",
                           "HTTP/1.1 99 OK\r\n\r\n", "HTTP/1.1 1000 OK\r\n\r\n"}) {
    JexHttpResponse r;
    JexHttpResponseConstruct(&r, Heap());
    EXPECT_FALSE(JexHttpResponseParseHead(&r, head, strlen(head))) << head;
    JexHttpResponseDestruct(&r);
  }
}

TEST(HttpMessageHeadTest, AnAbsoluteTargetNamesHostPortAndPath) {
  struct Case {
    const char* text;
    const char* host;
    uint32_t port;
    const char* first;  // path segment 0
    const char* key;    // the query value "key"
  } cases[] = {
      {"GET /logRecords?key=k HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "127.0.0.1", 8080,
       "logRecords", "k"},
      {"GET http://127.0.0.1:8081/logRecords?key=a HTTP/1.1\r\nHost: other:1\r\n\r\n",
       "127.0.0.1", 8081, "logRecords", "a"},
      {"GET HTTP://localhost/logRecords HTTP/1.1\r\n\r\n", "localhost", 0, "logRecords", nullptr},
      {"GET http://127.0.0.1:9?key=b HTTP/1.1\r\n\r\n", "127.0.0.1", 9, nullptr, "b"},
  };
  for (const Case& c : cases) {
    JexHttpRequest r;
    ASSERT_NE(JexHttpRequestConstructFromText(&r, c.text, strlen(c.text), Heap()), nullptr)
        << c.text;
    EXPECT_STREQ(r.uri.host.text, c.host) << c.text;
    EXPECT_EQ(r.uri.port, c.port) << c.text;
    // A path without segments and one whose first segment is empty both mean "no path" here, so
    // they are folded into null. EXPECT_STREQ takes two null pointers as equal.
    const char* first = JexUriGetPathSegmentCount(&r.uri) > 0 ? JexUriGetPathSegmentCStr(&r.uri, 0)
                                                              : nullptr;
    if (first != nullptr && first[0] == '\0') first = nullptr;
    EXPECT_STREQ(first, c.first) << c.text;
    EXPECT_STREQ(JexUriGetQueryValueCStr(&r.uri, "key"), c.key) << c.text;
    JexHttpRequestDestruct(&r);
  }
}

}  // namespace
