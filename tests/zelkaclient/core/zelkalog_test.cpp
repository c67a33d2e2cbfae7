// The client's log start-up, its controls, the plug-in log function and the
// log query service, read with curl and jq.
#include "common/heap.h"
#include "jex/zelkaclient/core/zelkalog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportaddress.h"

namespace {

// A file that can't be opened gives an empty string and no error, so a caller sees a missing file
// as a text in which nothing is found.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// Runs the command through the shell and returns what it wrote to standard output. Standard error
// is not collected and the exit status is dropped, so callers judge a command by its output alone;
// a pipe that can't be opened gives an empty string.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  // Appending by count keeps NUL bytes; a count of 0 means the end of the output or a read error
  // and ends the loop.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Gives each test a temporary folder as TMPDIR, which is where the log file goes when a test names
// no path. The web module is started once for the suite and not per test, and the query fixture
// below inherits that.
class ZelkaLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexWebInitialize()); }
  static void TearDownTestSuite() { JexWebUninitialize(); }
  void SetUp() override { setenv("TMPDIR", temp_.Path().c_str(), 1); }
  // Starts are counted, so one stop would not do when a test ended early with two starts open. The
  // loop stops until the count is used up and no start leaks into the next test.
  void TearDown() override {
    while (ZelkaLogIsInitialized()) ZelkaLogUninitialize();
  }
  // As a member it outlives TearDown, so the log is stopped before the folder is removed.
  JexTestTempFolder temp_{"zelkalog"};
};

// Two successful starts need two stops: the first leaves the log running and the file open-ended,
// the second writes the end mark and drops the loggers.
TEST_F(ZelkaLogTest, StartUpIsCountedAndTheLastStopEndsTheFile) {
  // An empty filter is refused and must not count as a start; otherwise the two stops below would
  // not bring the log down.
  EXPECT_FALSE(ZelkaLogInitialize("", nullptr, Heap()));
  ASSERT_TRUE(ZelkaLogInitialize("info", nullptr, Heap()));
  ASSERT_TRUE(ZelkaLogInitialize("info", nullptr, Heap()));
  // With a null path the log takes this default name inside TMPDIR.
  const std::string file = temp_ / "ZelkaClient.log";
  EXPECT_NE(ZelkaLogGetConsoleLogger(), nullptr);
  EXPECT_NE(ZelkaLogGetFileLogger(), nullptr);
  EXPECT_EQ(ZelkaLogGetHttpLogger(), nullptr);
  EXPECT_FALSE(ZelkaLogSetHttpFilter("debug"));  // not running
  EXPECT_TRUE(ZelkaLogSetFileFilter("info"));
  EXPECT_TRUE(ZelkaLogSetFileLevelAndCategory("debug", "JexWebsocket", true));
  // Here the level name is the bad value and the category is known; the next call turns this
  // round, so each argument is shown to be checked by itself.
  EXPECT_FALSE(ZelkaLogSetFileLevelAndCategory("loud", "ZelkaClient", true));
  EXPECT_FALSE(ZelkaLogSetFileLevelAndCategory("debug", "NoSuchCategory", true));
  // The text holds a conversion mark without an argument. It has to reach the file unchanged,
  // which shows that a plug-in's message is handled as text and not as a format.
  ZelkaLoggerPluginLog(1, "a plug-in error %s");
  ZelkaLogUninitialize();
  EXPECT_TRUE(ZelkaLogIsInitialized());
  EXPECT_EQ(ReadFile(file).find("### END ###"), std::string::npos);
  ZelkaLogUninitialize();
  EXPECT_FALSE(ZelkaLogIsInitialized());
  // The file is read a second time, because the end mark appears only with the last stop.
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("a plug-in error %s"), std::string::npos) << text;
  EXPECT_NE(text.find("### END ###"), std::string::npos) << text;
  EXPECT_EQ(ZelkaLogGetFileLogger(), nullptr);
}

TEST_F(ZelkaLogTest, RotationParametersAndCategoryList) {
  // The capture keeps to the one category, so the error count below isn't disturbed by messages of
  // other modules.
  JexTestLogCapture log({.filter = "all@all", .category = "ZelkaClient", .onlyCategory = true});
  // The test never makes sub/dir. The start has to create the folders itself, which the read at
  // the end confirms.
  ASSERT_TRUE(ZelkaLogInitialize("warning", (temp_ / "sub/dir/my.log").c_str(), Heap()));
  // Each of these three calls has a single zero, each time in another place, so every argument is
  // shown to be refused alone. That gives the three equal error messages counted below.
  EXPECT_FALSE(ZelkaLogSetFileRotationParameters(1000, 1000000000, 0));
  EXPECT_FALSE(ZelkaLogSetFileRotationParameters(0, 1000000000, 2));
  EXPECT_FALSE(ZelkaLogSetFileRotationParameters(1000, 0, 2));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to set rotation due to invalid arguments"), 3);
  EXPECT_TRUE(ZelkaLogSetFileRotationParameters(1000, 1000000000, 2));
  EXPECT_FALSE(ZelkaLogCompressFiles());
  // The test owns the list: it is constructed empty here, filled by the call and destructed once
  // the loop has read it.
  JexVector<ZelkaLoggerCategory> list;
  ZelkaLoggerCategoryVectorConstruct(&list, Heap());
  ASSERT_TRUE(ZelkaLogGetFileCategoryList(&list));
  bool found = false;
  for (const ZelkaLoggerCategory* c = list.begin; c != list.end; ++c)
    if (std::string(c->name.text) == "ZelkaClient") {
      found = true;
      // A warning filter enables warning and the more severe levels, listed from the most severe
      // down. The size is asserted first, so the three index reads below can't run past the end.
      ASSERT_EQ(JexVectorGetSize(&c->levels), 3u);
      EXPECT_STREQ(c->levels.begin[0].text, "FTL");
      EXPECT_STREQ(c->levels.begin[1].text, "ERR");
      EXPECT_STREQ(c->levels.begin[2].text, "WRN");
    }
  // Without this check the test would pass when the category is not in the list, as the loop would
  // then compare nothing.
  EXPECT_TRUE(found);
  ZelkaLoggerCategoryVectorDestruct(&list);
  ZelkaLogUninitialize();
  EXPECT_NE(ReadFile(temp_ / "sub/dir/my.log").find("### END ###"), std::string::npos);
}

// Numbers 0 to 6 each have a level of their own. A number outside that range, such as 7 or -1, is
// logged as a warning and not dropped.
TEST_F(ZelkaLogTest, PluginLevels) {
  JexTestLogCapture log({.filter = "all@all", .category = "ZelkaPlugin", .onlyCategory = true});
  struct Case {
    int32_t in;
    JexLogLevel out;
  } cases[] = {{0, JEX_LOGLEVEL_FATAL},    {1, JEX_LOGLEVEL_ERROR},   {2, JEX_LOGLEVEL_WARNING},
               {3, JEX_LOGLEVEL_INFO},     {4, JEX_LOGLEVEL_DEBUG},   {5, JEX_LOGLEVEL_SENT},
               {6, JEX_LOGLEVEL_RECEIVED}, {7, JEX_LOGLEVEL_WARNING}, {-1, JEX_LOGLEVEL_WARNING}};
  for (const Case& c : cases) {
    // The number makes each message unique, so a count of 1 belongs to this case although 2, 7 and
    // -1 share the warning level.
    const std::string message = "plug-in says " + std::to_string(c.in);
    // The call goes through the function table that plug-ins are given, not through
    // ZelkaLoggerPluginLog directly.
    ZelkaPluginGetLoggerInterface()->log(c.in, message.c_str());
    EXPECT_EQ(log.Count(c.out, message.c_str()), 1) << c.in;
  }
}

// The temporary path is TMPDIR with a slash added, so a file name can be appended to it directly.
TEST_F(ZelkaLogTest, TemporaryFolder) {
  char buffer[300];
  ASSERT_NE(ZelkaGetTempPath(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), temp_.Path() + "/");
  // Four bytes can't take the path, the slash and the terminator. The answer is then null and not
  // a shortened path.
  char small[4];
  EXPECT_EQ(ZelkaGetTempPath(small, sizeof small), nullptr);
  EXPECT_EQ(ZelkaGetTempPath(nullptr, 10), nullptr);
  // A plain identifier may hold letters, digits, underscore and dollar but can't begin with a
  // digit; a dot, brackets, an empty text and 65 characters are refused. The query service holds
  // its callback parameter to such a rule, as the 400 answer to a script in a later test shows.
  EXPECT_TRUE(ZelkaLogIsPlainIdentifier("cb_1$"));
  EXPECT_FALSE(ZelkaLogIsPlainIdentifier("1cb"));
  EXPECT_FALSE(ZelkaLogIsPlainIdentifier("a.b"));
  EXPECT_FALSE(ZelkaLogIsPlainIdentifier("alert(1)//"));
  EXPECT_FALSE(ZelkaLogIsPlainIdentifier(""));
  EXPECT_FALSE(ZelkaLogIsPlainIdentifier(std::string(65, 'a').c_str()));
}

// Runs the log with its HTTP query service on a real socket. Each part stands on the one before
// it: timer loop, TCP transport, log, then service; TearDown takes the service down before the
// transport and loop it uses.
class ZelkaLogQueryTest : public ZelkaLogTest {
 protected:
  void SetUp() override {
    // The base has to go first: it sets TMPDIR, which the log start below reads for its default
    // file.
    ZelkaLogTest::SetUp();
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, Heap()), nullptr);
    ASSERT_TRUE(ZelkaLogInitialize("warning", nullptr, Heap()));
    // Port 0 lets the system choose a free port. The service has a filter of its own, so an info
    // line from a plug-in reaches it although the log was started with warning.
    ASSERT_TRUE(ZelkaLogStartHttp(JexTcpTransportGetPlugIn(&tcp_), 0, "info@ZelkaPlugin"));
    // The getter returns the logger member inside a ZelkaHttpLogger. Taking the member's offset
    // off that address gives the enclosing object, which is valid only because the start above
    // succeeded.
    port_ = ZelkaHttpLoggerGetPort(
        (ZelkaHttpLogger*)((char*)ZelkaLogGetHttpLogger() - offsetof(ZelkaHttpLogger, logger)));
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    ZelkaLogStopHttp();
    ZelkaLogTest::TearDown();
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  // The service's URL (its key included) with the query's further values.
  std::string Url(const std::string& query) {
    // The URL already ends in its key, so the leading question mark of the query is cut and an
    // ampersand put in its place: "?index=0" becomes "&index=0" after the key. The single quotes
    // keep the shell from reading the ampersand as its background operator, or brackets in a
    // callback as syntax.
    return "'" + KeyedUrl() + (query.empty() ? "" : "&" + query.substr(1)) + "'";
  }
  std::string KeyedUrl() {
    JexString url;
    JexStringConstructDefault(&url, Heap());
    EXPECT_TRUE(ZelkaLogGetHttpUrl(&url));
    // The text is copied out by length before the string that owns it is destructed. The check
    // above is an EXPECT because ASSERT can't be used in a function that returns a value.
    std::string text(url.text, url.length);
    JexStringDestruct(&url);
    return text;
  }
  std::string Key() {
    const std::string url = KeyedUrl();
    // Takes everything after "key=", so it relies on the key being the last value in the URL.
    return url.substr(url.find("key=") + 4);
  }
  // Sends the bytes on a plain socket and reads the answer to the close.
  std::string Exchange(const std::string& bytes) {
    // A plain socket lets a test choose every byte of the request, such as a missing or doubled
    // Host line, which an HTTP client would put right. A failed connect or an incomplete send
    // gives an empty answer.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each read to 20 seconds, so a connection that is never closed ends the loop with what
    // has come so far and does not hang the test.
    timeval limit = {20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process.
    if (connect(s, (sockaddr*)&to, sizeof to) == 0 &&
        send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size()) {
      char buffer[4096];
      ssize_t n;
      while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, (size_t)n);
    }
    close(s);
    return answer;
  }
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  uint16_t port_ = 0;
};

TEST_F(ZelkaLogQueryTest, ListensOnLoopbackOnly) {
  ZelkaHttpLogger* l =
      (ZelkaHttpLogger*)((char*)ZelkaLogGetHttpLogger() - offsetof(ZelkaHttpLogger, logger));
  // The bound address is read from the listening socket itself, so the check doesn't depend on
  // which addresses a client could reach.
  JexTransportSocket* s = l->server->set.socket;
  JexTransportAddress a;
  ASSERT_NE(JexTransportAddressConstructDefault(&a, JexTcpTransportGetPlugIn(&tcp_)), nullptr);
  ASSERT_TRUE(s->plugIn->getLocalAddress(s, &a));
  EXPECT_EQ(a.socketAddress.family, JEX_SOCKETADDRESS_FAMILY_IPV4);
  EXPECT_EQ(a.socketAddress.address[0], 127);
  EXPECT_EQ(a.socketAddress.address[3], 1);
  JexTransportAddressDestruct(&a);
  EXPECT_TRUE(ZelkaLogStartHttp(JexTcpTransportGetPlugIn(&tcp_), 0, nullptr));  // already runs
}

// Three records, two errors and one info line between them, are enough to tell the filters apart.
// jq reduces each answer to the fields under test on a single line, which is why the expected
// texts end in a newline.
TEST_F(ZelkaLogQueryTest, JsonAndJsonpAnswersWithFilters) {
  ZelkaLoggerPluginLog(1, "first error");
  ZelkaLoggerPluginLog(3, "an info line");
  ZelkaLoggerPluginLog(1, "second error");
  const std::string all = Shell("curl -s " + Url("?index=0") + " | jq -c '[.records[].message]'");
  EXPECT_EQ(all, "[\"first error\",\"an info line\",\"second error\"]\n");
  // A callback wraps the JSON in a call and changes the content type to JavaScript; the request
  // without one at the end of the test gets application/json.
  const std::string head = Shell("curl -s -i " + Url("?levelCategoryFilter=error&callback=show"));
  EXPECT_NE(head.find("Content-Type: text/javascript"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;
  EXPECT_NE(head.find("show({"), std::string::npos) << head;
  const std::string errors =
      Shell("curl -s " + Url("?levelCategoryFilter=error") +
            " | jq -c '[.levelCategoryFilter, .nextIndex > 0, [.records[] | .level, .message]]'");
  EXPECT_EQ(errors,
            "[\"error\",true,[\"JEX_LOGLEVEL_ERROR\",\"first error\",\"JEX_LOGLEVEL_ERROR\","
            "\"second error\"]]\n");
  // This filter drops records whose message contains the word, so both errors go and the info line
  // stays.
  const std::string notIn =
      Shell("curl -s " + Url("?notInBodyFilter=error") +
            " | jq -c '[.notInBodyFilter, [.records[].message], .records[0].categoryName]'");
  EXPECT_EQ(notIn, "[\"error\",[\"an info line\"],\"ZelkaPlugin\"]\n");
  // The limit comes back as the text "1" in the answer, while it also cuts the records to the
  // first.
  const std::string paged = Shell("curl -s " + Url("?index=0&maxRecords=1") +
                                  " | jq -c '[.maxRecords, .records[].message]'");
  EXPECT_EQ(paged, "[\"1\",\"first error\"]\n");
  const std::string json = Shell("curl -s -i " + Url(""));
  EXPECT_NE(json.find("Content-Type: application/json"), std::string::npos) << json;
}

TEST_F(ZelkaLogQueryTest, ScriptInTheCallbackAndOtherPathsAreRefused) {
  ZelkaLoggerPluginLog(1, "an error");
  // curl discards the body and prints just the status code, so the whole output is the number to
  // compare.
  const std::string bad =
      Shell("curl -s -o /dev/null -w '%{http_code}' " + Url("?callback=alert(document.cookie)//"));
  EXPECT_EQ(bad, "400");
  const std::string badIndex = Shell("curl -s -o /dev/null -w '%{http_code}' " + Url("?index=x"));
  EXPECT_EQ(badIndex, "400");
  const std::string other = Shell("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" +
                                  std::to_string(port_) + "/other'");
  EXPECT_EQ(other, "404");
  // The path is matched without regard to case, and a query that names no index starts at 0.
  const std::string upper = Shell("curl -s 'http://127.0.0.1:" + std::to_string(port_) +
                                  "/LOGRECORDS?key=" + Key() + "' | jq -c '.index'");
  EXPECT_EQ(upper, "0\n");
  // the largest index is echoed as it was asked, not as a signed number
  const std::string largest = Shell("curl -s " + Url("?index=18446744073709551615") +
                                    " | grep -o '\"index\": *[0-9-]*' | tr -d ' '");
  // The value is 2^64 - 1, which would print as -1 if it were held as a signed 64-bit number. grep
  // picks it from the raw text, since jq may round a number this large; its pattern admits a minus
  // sign so that a wrong result would show.
  EXPECT_EQ(largest, "\"index\":18446744073709551615\n");
}

// Records go only to a query that carries this start's key and names the
// service's address: a page that knows the port, or a name rebound to
// loopback with a script tag, reads nothing.
TEST_F(ZelkaLogQueryTest, OnlyAKeyedQueryToThisAddressReadsTheRecords) {
  ZelkaLoggerPluginLog(1, "secret record");
  const std::string key = Key();
  ASSERT_EQ(key.size(), (size_t)ZELKA_HTTPLOGGER_KEY_LENGTH);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // Changes only the first character and stays within the hex digits: a leading 'a' becomes 'b',
  // anything else becomes 'a'. Length and alphabet stay right, so the value alone is the reason
  // for refusal.
  std::string wrong = key;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // A missing, altered, shortened or lengthened key gives 403. With the right key, a Host line
  // that is foreign, absent or doubled gives 400. The request target may also be a full URL, as
  // the second row shows.
  struct Case {
    std::string request;
    const char* status;
    bool records;
  } cases[] = {
      {"GET /logRecords?key=" + key + "&callback=show HTTP/1.1\r\n" + host + "\r\n", "200", true},
      {"GET http://127.0.0.1:" + std::to_string(port_) + "/logRecords?key=" + key +
           " HTTP/1.1\r\n" + host + "\r\n",
       "200", true},
      {"GET /logRecords?callback=steal HTTP/1.1\r\n" + host + "\r\n", "403", false},
      {"GET /logRecords?key=" + wrong + "&callback=steal HTTP/1.1\r\n" + host + "\r\n", "403",
       false},
      {"GET /logRecords?key=" + key.substr(1) + " HTTP/1.1\r\n" + host + "\r\n", "403", false},
      {"GET /logRecords?key=" + key + "0 HTTP/1.1\r\n" + host + "\r\n", "403", false},
      {"GET /logRecords?key=" + key + "&callback=steal HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
       "400", false},
      {"GET /logRecords?key=" + key + " HTTP/1.1\r\n\r\n", "400", false},
      {"GET /logRecords?key=" + key + " HTTP/1.1\r\n" + host + host + "\r\n", "400", false},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(c.request);
    const std::string what = c.request.substr(0, 70);
    // "HTTP/1.1 " has nine characters and the status three, hence the first twelve.
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << what << answer;
    EXPECT_EQ(answer.find("secret record") != std::string::npos, c.records) << what;
    // A refusal must not be wrapped in the caller's function either, or a script tag would still
    // run it.
    EXPECT_EQ(answer.find("steal("), std::string::npos) << what;
  }
}

// Each start draws a new key, and the key is in no log record.
TEST_F(ZelkaLogQueryTest, EachStartHasANewKeyThatIsNeverLogged) {
  // The capture takes every level and category and stays open over the stop, the new start and
  // both queries, so a key written by any of these would be found below.
  JexTestLogCapture log("all@all");
  const std::string first = Key();
  ZelkaLogStopHttp();
  ASSERT_TRUE(ZelkaLogStartHttp(JexTcpTransportGetPlugIn(&tcp_), 0, "info@ZelkaPlugin"));
  // The new start asked for port 0 again and may have been given another port, so the stored one
  // has to be renewed before a URL is built from it.
  port_ = ZelkaHttpLoggerGetPort(
      (ZelkaHttpLogger*)((char*)ZelkaLogGetHttpLogger() - offsetof(ZelkaHttpLogger, logger)));
  const std::string second = Key();
  EXPECT_NE(first, second);
  // The old key is sent to the new port, so the 403 comes from the running service and not from a
  // failed connection.
  const std::string status = Shell("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" +
                                   std::to_string(port_) + "/logRecords?key=" + first + "'");
  EXPECT_EQ(status, "403");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + Url("?index=0")), "200");
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.message.find(first), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(second), std::string::npos) << line.message;
  }
  ZelkaLogStopHttp();
  JexString url;
  JexStringConstructDefault(&url, Heap());
  EXPECT_FALSE(ZelkaLogGetHttpUrl(&url));  // not running
  JexStringDestruct(&url);
  // Leaves the service running, as SetUp did, for TearDown to stop.
  ASSERT_TRUE(ZelkaLogStartHttp(JexTcpTransportGetPlugIn(&tcp_), 0, "info@ZelkaPlugin"));
}

}  // namespace
