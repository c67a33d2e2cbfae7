// The endpoint's logging: application lines, the sink controls, the log
// file's path and rotation, category lists (the asynchronous one on the
// executor), debug mode with its server read by curl, the label font, and
// the logger-category record's exports.
#include "jex/zelkaclient/endpoint/zelkaendpointlogging.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_endpointlogging.h"
#include "zelkaapi_endpointobject.h"

namespace zelkaendpointlogging_test {

// A file that cannot be opened reads as empty, so finding a line absent proves something only
// beside a check that another line is present.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The output of a shell command (curl), read to its end.
std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A shell that cannot be started gives the same empty text as a command without output, and the
  // exit status is not looked at.
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// The access key of the running debug server; empty when none runs.
std::string DebugKey() {
  JexString url;
  JexStringConstructDefault(&url, JexMemoryGetAllocator());
  std::string key;
  // Takes everything after the four characters "key=", so the key must be the last part of the
  // URL. It is copied before the string that holds it is destructed.
  if (ZelkaLogGetHttpUrl(&url)) key = strstr(url.text, "key=") + 4;
  JexStringDestruct(&url);
  return key;
}

// The HTTP status curl gets from the debug server at host ("000" when it
// cannot connect), with the server's key, giving up after two seconds.
std::string StatusFrom(const std::string& host, uint16_t port) {
  // The body is thrown away, so the output is the bare status. The key is read anew for each call;
  // with no server running it is empty and the request still goes out. An IPv6 host must come in
  // brackets, as "[::1]", because a port follows it.
  return ShellOutput("curl -s -o /dev/null -m 2 -w '%{http_code}' 'http://" + host + ":" +
                     std::to_string(port) + "/logRecords?index=0&key=" + DebugKey() + "'");
}

// The tests enable the server with port 0 and must ask which port it got. The logger handed out is
// a member inside ZelkaHttpLogger, so taking off the member's offset leads from its address to the
// enclosing object. 0 means that no server runs.
uint16_t DebugServerPort() {
  ZelkaLogger* control = ZelkaLogGetHttpLogger();
  if (control == nullptr) return 0;
  return ZelkaHttpLoggerGetPort(
      (ZelkaHttpLogger*)((char*)control - offsetof(ZelkaHttpLogger, logger)));
}

class ZelkaEndpointLoggingTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointLoggingTest() : ZelkaEndpointFixture("zelkaendpointlogging") {}
  // Hands out the raw object without taking a reference, for the functions that want the endpoint
  // itself where the Native ones take the handle.
  ZelkaEndpoint* E() { return static_cast<ZelkaEndpoint*>(endpoint_.object); }
};

// ---------------------------------------------------------------------------
// Application lines and the sink controls.

TEST_F(ZelkaEndpointLoggingTest, ApplicationLevelsAndTextsAsGiven) {
  // Captures the application's category alone, so the number of lines equals the number of
  // accepted calls.
  JexTestLogCapture log({.filter = "all@all", .category = "Application", .onlyCategory = true});
  // 0 to 3 stand for info, debug, warning and error in this order; numbers outside that range,
  // here 7 and -1, become warnings.
  const struct {
    int32_t level;
    JexLogLevel expected;
  } cases[] = {{0, JEX_LOGLEVEL_INFO},  {1, JEX_LOGLEVEL_DEBUG},   {2, JEX_LOGLEVEL_WARNING},
               {3, JEX_LOGLEVEL_ERROR}, {7, JEX_LOGLEVEL_WARNING}, {-1, JEX_LOGLEVEL_WARNING}};
  for (const auto& c : cases) {
    // The conversions have no arguments behind them. The text must pass through as data: used as a
    // format, %s would read and %n would write through arguments that do not exist.
    const std::string text = "line %s %n " + std::to_string(c.level);
    ZelkaEndpointAppLogNative(&endpoint_, c.level, text.c_str());
  }
  ZelkaEndpointAppLogNative(&endpoint_, 0, nullptr);  // refused, nothing written
  const std::vector<JexTestLogCapture::Line> lines = log.Lines();
  // Six cases, six lines: the null text added none, and the loop below can index cases by line.
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]) << log.Dump();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, cases[i].expected) << cases[i].level;
    EXPECT_EQ(lines[i].function, "ZelkaEndpointAppLog");
    EXPECT_EQ(lines[i].message, "line %s %n " + std::to_string(cases[i].level));
  }
}

TEST_F(ZelkaEndpointLoggingTest, SetLogLevelAddressesEachSink) {
  JexTestLogCapture log("error@ZelkaEndpoint");
  struct Case {
    int32_t type;
    const char* filter;
    bool ok;
  };
  // Console and file run with the library; feedback and the debug server
  // do not until they are started.
  const Case cases[] = {{ZELKA_ENDPOINTLOGGERTYPE_CONSOLE, "warning", true},
                        {ZELKA_ENDPOINTLOGGERTYPE_FILE, "info", true},
                        {ZELKA_ENDPOINTLOGGERTYPE_FILE, "loud@nowhere", false},
                        {ZELKA_ENDPOINTLOGGERTYPE_FEEDBACK, "info", false},
                        {ZELKA_ENDPOINTLOGGERTYPE_HTTP, "info", false},
                        {4, "info", false},
                        {ZELKA_ENDPOINTLOGGERTYPE_CONSOLE, nullptr, false}};
  for (const Case& c : cases)
    EXPECT_EQ(ZelkaEndpointSetLogLevel(E(), c.type, c.filter), c.ok) << c.type << " " << c.filter;
  // The log tells an unknown type from a null filter, one line each, though both answer false just
  // like a sink that does not run.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "logger type received invalid = 4 and not supported yet"),
            1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "log filter received NULL"), 1) << log.Dump();
  // The debug server's sink is there only between enable and disable, so the same filter call
  // succeeds here and fails after the disable.
  ASSERT_TRUE(ZelkaEndpointEnableDebug(E(), 0, nullptr));
  EXPECT_TRUE(ZelkaEndpointSetLogLevel(E(), ZELKA_ENDPOINTLOGGERTYPE_HTTP, "debug"));
  EXPECT_TRUE(ZelkaEndpointSetDebugFilterNative(&endpoint_, "info"));
  ZelkaEndpointDisableDebug(E());
  EXPECT_FALSE(ZelkaEndpointSetDebugFilterNative(&endpoint_, "info"));
  // The exported controls over the same sinks; a null handle is refused.
  EXPECT_TRUE(ZelkaEndpointSetConsoleLoggerFilterNative(&endpoint_, "warning"));
  EXPECT_TRUE(ZelkaEndpointSetConsoleLoggerLevelAndCategoryNative(&endpoint_, "debug",
                                                                  "ZelkaEndpoint", true));
  // The same call as above with an unknown category fails, so a misspelt name does not pass for a
  // setting that took hold.
  EXPECT_FALSE(ZelkaEndpointSetConsoleLoggerLevelAndCategoryNative(&endpoint_, "debug",
                                                                   "NoSuchCategory", true));
  EXPECT_TRUE(ZelkaEndpointSetConsoleLoggerUTCNative(&endpoint_, false));
  EXPECT_TRUE(ZelkaEndpointSetFileLoggerFilterNative(&endpoint_, "info"));
  EXPECT_TRUE(
      ZelkaEndpointSetFileLoggerLevelAndCategoryNative(&endpoint_, "debug", "ZelkaEndpoint", true));
  EXPECT_TRUE(ZelkaEndpointSetFileLoggerUTCNative(&endpoint_, false));
  EXPECT_TRUE(ZelkaEndpointEnableFileLoggerNative(&endpoint_, nullptr, nullptr));  // runs
  EXPECT_FALSE(ZelkaEndpointSetConsoleLoggerFilterNative(nullptr, "warning"));
}

TEST_F(ZelkaEndpointLoggingTest, CompressLogsReportsNoArchiveAtOnce) {
  // The callback has no context argument, so the lambda cannot capture and works on statics. They
  // outlive the test, which is why the count and the object are set anew before use.
  static std::atomic<int> calls{0};
  static std::string name;
  static bool failed = false;
  static bool sameEndpoint = false;
  static const void* object = nullptr;
  calls = 0;
  object = endpoint_.object;
  auto done = [](const JexSharedVoidPtr* endpoint, const char* fileName, bool f) {
    ++calls;
    name = fileName;
    failed = f;
    sameEndpoint = endpoint != nullptr && endpoint->object == object;
  };
  const std::string archive = temp_ / "logs.zip";
  // Two answers to keep apart: the call returns true because the request was taken, while the
  // callback's flag tells that no archive was made.
  EXPECT_TRUE(ZelkaEndpointCompressLogsNative(&endpoint_, archive.c_str(), done));
  EXPECT_EQ(calls, 1);  // before the call returned, on this thread
  EXPECT_EQ(name, archive);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(sameEndpoint);
  EXPECT_FALSE(ZelkaEndpointCompressLogsNative(&endpoint_, nullptr, done));
  // A refused request does not call back, so the count stays at 1.
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// The log file.

TEST_F(ZelkaEndpointLoggingTest, PathChangeRotationAndNextFile) {
  JexTestLogCapture log({.filter = "info@ZelkaEndpoint"});
  const std::string moved = temp_ / "moved.log";
  // Older files put -0, -1 and so on before the extension, with 0 for the one replaced last.
  const std::string older0 = temp_ / "moved-0.log";
  const std::string older1 = temp_ / "moved-1.log";
  const std::string older2 = temp_ / "moved-2.log";
  ASSERT_TRUE(ZelkaEndpointSetFileLoggerFilterNative(&endpoint_, "info"));
  EXPECT_FALSE(ZelkaEndpointSetLogFilePathNative(&endpoint_, nullptr));
  ASSERT_TRUE(ZelkaEndpointSetLogFilePathNative(&endpoint_, moved.c_str()));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Set log file path to: " + moved), 1) << log.Dump();
  ZelkaEndpointAppLogNative(&endpoint_, 0, "first line in the moved file");
  // Read while the logger still works on the file, so the line must have been written out by the
  // time the logging call returns.
  EXPECT_NE(ReadText(moved).find("first line in the moved file"), std::string::npos);
  EXPECT_NE(ReadText(temp_ / "ZelkaClient.log").find("### END FILE PATH CHANGED TO"),
            std::string::npos);

  // The next file: the current one becomes the older file 0.
  ASSERT_TRUE(ZelkaEndpointStartNextLogFileNative(&endpoint_));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Switching to next log file"), 1) << log.Dump();
  ZelkaEndpointAppLogNative(&endpoint_, 0, "line in the next file");
  EXPECT_NE(ReadText(older0).find("first line in the moved file"), std::string::npos);
  EXPECT_NE(ReadText(older0).find("### END NEXT FILE STARTED ###"), std::string::npos);
  // The line went away with the older file. The check that follows matters too: a file that was
  // never created would also lack this line.
  EXPECT_EQ(ReadText(moved).find("first line in the moved file"), std::string::npos);
  EXPECT_NE(ReadText(moved).find("line in the next file"), std::string::npos);

  // Rotation by size, three files kept: the current one and two older.
  EXPECT_FALSE(ZelkaEndpointSetFileLoggerRotationParametersNative(&endpoint_, 4000, 1000000000, 0));
  // The count includes the current file, so 3 is the current one plus -0 and -1.
  ASSERT_TRUE(
      ZelkaEndpointSetFileLoggerRotationParametersNative(&endpoint_, 4000, 3600000000000LL, 3));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Set new logger parameters to max size of file: 4000, wrap period: "
                      "3600000000000, wrap count: 3"),
            1)
      << log.Dump();
  const std::string filler(200, 'x');
  // A hundred lines of 200 characters are at least 20,000 bytes, five times the limit of 4000, so
  // the log wraps more often than it has files to keep and must drop the oldest.
  for (int i = 0; i < 100; ++i) ZelkaEndpointAppLogNative(&endpoint_, 0, filler.c_str());
  ZelkaEndpointAppLogNative(&endpoint_, 0, "last line");
  EXPECT_TRUE(Exists(older1));
  // A -2 file would be a fourth one, which the count of three rules out.
  EXPECT_FALSE(Exists(older2));
  // Leaves 1024 bytes above the limit, room for a 200-character line with its prefix.
  EXPECT_LE(ReadText(moved).size(), 4000u + 1024u);
  // A wrap may fall just after the last line is written, so the newest older file is searched as
  // well.
  EXPECT_NE((ReadText(moved) + ReadText(older0)).find("last line"), std::string::npos);
}

TEST_F(ZelkaEndpointLoggingTest, CategoryListsOfSinksNotRunningFail) {
  JexVector<ZelkaLoggerCategory> list;
  ZelkaLoggerCategoryVectorConstruct(&list, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaEndpointGetLoggerCategoryList_(ZELKA_ENDPOINTLOGGERTYPE_CONSOLE, &list));
  // The list holds each category known to the log, not just those the sink's filter lets through.
  EXPECT_EQ(JexVectorGetSize(&list), JexLogGetCategoryCount());
  ZelkaLoggerCategoryVectorDestruct(&list);
  // Starts again with an empty list that goes to three failing calls in turn; its size afterwards
  // shows that none of them left entries behind.
  ZelkaLoggerCategoryVectorConstruct(&list, JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaEndpointGetLoggerCategoryList_(ZELKA_ENDPOINTLOGGERTYPE_FEEDBACK, &list));
  EXPECT_FALSE(ZelkaEndpointGetLoggerCategoryList_(ZELKA_ENDPOINTLOGGERTYPE_HTTP, &list));
  EXPECT_FALSE(ZelkaEndpointGetLoggerCategoryList_(9, &list));
  EXPECT_EQ(JexVectorGetSize(&list), 0u);
  ZelkaLoggerCategoryVectorDestruct(&list);
}

// ---------------------------------------------------------------------------
// Category lists.

struct ListAnswer {
  // Atomic because the executor's thread raises it while the test's thread waits for it to change.
  std::atomic<int> calls{0};
  std::atomic<bool> onWorker{false};
  int32_t type = -1;
  bool failed = false;
  bool listNull = false;
  std::vector<std::string> applicationLevels;  // of the "Application" category
  size_t count = 0;
};
// OnList has no context argument and finds the answer here. The answer lives on the test's stack,
// so a request must be answered or refused before its test returns.
ListAnswer* g_answer = nullptr;
ZelkaEndpointLoggingTest* g_test = nullptr;

// Copies all it needs out of the list before it returns, since the list is only lent to it. A null
// list is allowed and leaves the count at 0 and the levels empty.
void OnList(const JexSharedVoidPtr* endpoint, ZelkaEndpointLoggerType type,
            const JexVector<ZelkaLoggerCategory>* categories, bool failed) {
  auto* e = static_cast<ZelkaEndpoint*>(endpoint->object);
  // Asked on the thread that makes the callback, which is how a test learns whether the list
  // really came from the executor.
  const bool onWorker =
      ZelkaExecutorIsCurrent(static_cast<const ZelkaExecutor*>(e->executor.object));
  std::vector<std::string> levels;
  size_t count = 0;
  if (categories != nullptr) {
    JexSizeT n = 0;
    const ZelkaLoggerCategory** array =
        ZelkaEndpointOnGetLoggerCategoryListCompleteGetcategoriesArrayNative(categories, &n);
    count = n;
    for (JexSizeT i = 0; i < n; ++i) {
      if (std::string(ZelkaLoggerCategoryGetnameNative(array[i])) != "Application") continue;
      JexSizeT m = 0;
      const char** texts =
          ZelkaLoggerCategoryGetlevelsArrayNative(ZelkaLoggerCategoryGetlevelsNative(array[i]), &m);
      // The texts are copied into strings before the array is freed. Both arrays must go back
      // through their own free functions with the count they came with.
      levels.assign(texts, texts + m);
      ZelkaLoggerCategoryFreelevelsArrayNative(texts, (int32_t)m);
    }
    ZelkaEndpointOnGetLoggerCategoryListCompleteFreecategoriesArrayNative(array, (int32_t)n);
  }
  // The fields are filled in one step with the count raised last, so a test that sees the count at
  // 1 finds the rest in place.
  g_test->Notify([&] {
    g_answer->onWorker = onWorker;
    g_answer->type = type;
    g_answer->failed = failed;
    g_answer->listNull = categories == nullptr;
    g_answer->applicationLevels = levels;
    g_answer->count = count;
    ++g_answer->calls;
  });
}

TEST_F(ZelkaEndpointLoggingTest, FileCategoryListArrivesOnTheExecutor) {
  ListAnswer answer;
  g_answer = &answer;
  g_test = this;
  // A category is listed once something has used it; this line makes sure that there is an
  // "Application" entry to read levels from.
  ZelkaEndpointAppLogNative(&endpoint_, 0, "registers the category");
  // Warning for all categories, info for Application: its levels below must therefore run from FTL
  // to INF, where the general setting would end at WRN.
  ASSERT_TRUE(ZelkaEndpointSetFileLoggerFilterNative(&endpoint_, "warning info@Application"));
  EXPECT_FALSE(ZelkaEndpointGetFileLoggerCategoryListAsyncNative(&endpoint_, nullptr));
  ASSERT_TRUE(ZelkaEndpointGetFileLoggerCategoryListAsyncNative(&endpoint_, &OnList));
  // The answer is written on another thread, so its plain fields may be read only after this wait.
  ASSERT_TRUE(WaitFor([&] { return answer.calls == 1; }));
  EXPECT_TRUE(answer.onWorker);
  EXPECT_EQ(answer.type, ZELKA_ENDPOINTLOGGERTYPE_FILE);
  EXPECT_FALSE(answer.failed);
  EXPECT_FALSE(answer.listNull);
  // A filter that silences a category does not take it off the list, so the count is the full one.
  EXPECT_EQ(answer.count, JexLogGetCategoryCount());
  EXPECT_EQ(answer.applicationLevels, (std::vector<std::string>{"FTL", "ERR", "WRN", "INF"}));

  // The synchronous list through the exports and a caller's vector.
  JexVector<ZelkaLoggerCategory>* vector = ZelkaEndpointVectorZelkaLoggerCategoryAllocateNative();
  ASSERT_NE(vector, nullptr);
  ASSERT_TRUE(ZelkaEndpointGetFileLoggerCategoryListNative(&endpoint_, vector));
  JexSizeT n = 0;
  const ZelkaLoggerCategory** array =
      ZelkaEndpointGetFileLoggerCategoryListGetcategoriesArrayNative(vector, &n);
  EXPECT_EQ(n, JexLogGetCategoryCount());
  ASSERT_NE(array, nullptr);
  EXPECT_NE(ZelkaLoggerCategoryGetcategoryDescrNative(array[0]), nullptr);
  // Released in reverse order: the array was made from the vector, so it goes first.
  ZelkaEndpointGetFileLoggerCategoryListFreecategoriesArrayNative(array, (int32_t)n);
  ZelkaEndpointVectorZelkaLoggerCategoryDeallocateNative(vector);
  EXPECT_FALSE(ZelkaEndpointGetFileLoggerCategoryListNative(&endpoint_, nullptr));

  // After Disable the request is not queued.
  ZelkaEndpointDisableNative(&endpoint_);
  // Refused at the call. No answer can arrive later, so g_answer can be cleared while its target
  // goes out of scope.
  EXPECT_FALSE(ZelkaEndpointGetFileLoggerCategoryListAsyncNative(&endpoint_, &OnList));
  g_answer = nullptr;
}

TEST_F(ZelkaEndpointLoggingTest, DebugServerListWhileOffFailsWithANullList) {
  ListAnswer answer;
  g_answer = &answer;
  g_test = this;
  JexTestLogCapture log("warning@ZelkaEndpoint");
  // The request as the executor runs it, for the debug server's list.
  JexProperties set;
  ASSERT_NE(JexPropertiesConstruct(&set, JexMemoryGetAllocator()), nullptr);
  // The callback travels through the properties as a void pointer, hence the cast from a function
  // pointer.
  void* callback = (void*)&OnList;
  ASSERT_TRUE(JexPropertiesSetSharedVoidPtr(&set, "pointer", &endpoint_, false));
  ASSERT_TRUE(JexPropertiesSetVoidPtr(&set, "onComplete", callback, false));
  ASSERT_TRUE(JexPropertiesSetInt(&set, "loggerType", ZELKA_ENDPOINTLOGGERTYPE_HTTP, false));
  // Runs on the test's own thread, so the answer is there on return and needs no wait.
  ZelkaEndpointRunLoggerCategoryListRequest_(&set);
  ASSERT_EQ(answer.calls, 1);
  // A failure is reported through the same callback with a null list, so a listener must look at
  // the flag or the pointer before it reads any category.
  EXPECT_TRUE(answer.failed);
  EXPECT_TRUE(answer.listNull);
  EXPECT_EQ(answer.type, ZELKA_ENDPOINTLOGGERTYPE_HTTP);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Failed to get category list for ZELKA_ENDPOINTLOGGERTYPE_HTTP"),
            1)
      << log.Dump();
  JexPropertiesDestruct(&set);
  // Without the endpoint nothing is called.
  JexProperties empty;
  // This set has the callback but no endpoint to pass to it, so the request ends with a warning
  // and the count stays at 1.
  ASSERT_NE(JexPropertiesConstruct(&empty, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(JexPropertiesSetVoidPtr(&empty, "onComplete", callback, false));
  ZelkaEndpointRunLoggerCategoryListRequest_(&empty);
  JexPropertiesDestruct(&empty);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Fail to get data from properties"), 1) << log.Dump();
  // A number outside the known types still gets a printable name, so a log line can be built from
  // any value.
  EXPECT_STREQ(ZelkaEndpointLoggerTypeToString(4), "ZELKA_ENDPOINTLOGGERTYPE_UNKNOWN");
  g_answer = nullptr;
}

// ---------------------------------------------------------------------------
// Debug mode.

TEST_F(ZelkaEndpointLoggingTest, DebugServerAnswersOnLoopbackOnly) {
  JexTestLogCapture log({.filter = "info@ZelkaEndpoint"});
  // The starting point for the checks below: hashing goes off with debug mode and must come back
  // on when it ends.
  ASSERT_TRUE(JexLogIsHashing());
  EXPECT_FALSE(ZelkaEndpointIsDebugEnabledNative(&endpoint_));
  char none[96] = "";
  EXPECT_FALSE(ZelkaEndpointGetDebugUrlNative(&endpoint_, none, sizeof none));  // off: no URL
  EXPECT_FALSE(ZelkaEndpointGetDebugUrlNative(nullptr, none, sizeof none));
  ZelkaEndpointDisableDebugNative(&endpoint_);  // off: nothing
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaEndpointDisableDebug"), 0);
  // A port has 16 bits and ends at 65535. 70000 must be refused, not cut down to 70000 - 65536 =
  // 4464.
  EXPECT_FALSE(ZelkaEndpointEnableDebugNative(&endpoint_, 70000, nullptr));

  // Port 0 leaves the choice of a free port to the system, so the test cannot collide with a port
  // in use.
  ASSERT_TRUE(ZelkaEndpointEnableDebugNative(&endpoint_, 0, nullptr));
  EXPECT_TRUE(ZelkaEndpointIsDebugEnabledNative(&endpoint_));
  EXPECT_FALSE(JexLogIsHashing());  // values in the clear while debugging
  const uint16_t port = DebugServerPort();
  ASSERT_NE(port, 0);
  ZelkaEndpointAppLogNative(&endpoint_, 3, "served to the debug client");
  // The application learns the URL with its key; a query without it reads nothing.
  char url[96];
  ASSERT_TRUE(ZelkaEndpointGetDebugUrlNative(&endpoint_, url, sizeof url));
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/logRecords?key=";
  EXPECT_EQ(std::string(url).substr(0, prefix.size()), prefix);
  // The key follows the prefix directly and nothing follows the key; DebugKey relies on that.
  EXPECT_EQ(strlen(url), prefix.size() + ZELKA_HTTPLOGGER_KEY_LENGTH);
  // Up to the key the URL already takes as many as 17 + 5 + 16 = 38 characters, so 40 leave no
  // room for the key. A buffer too small is left as it was and does not get a URL cut short.
  char small[40] = "untouched";
  EXPECT_FALSE(ZelkaEndpointGetDebugUrlNative(&endpoint_, small, sizeof small));
  EXPECT_STREQ(small, "untouched");
  // The URL already has its query part, so more parameters follow with "&". The filter keeps the
  // records containing "served", and jq reduces the answer to their messages; the machine needs
  // both curl and jq.
  const std::string answer =
      ShellOutput("curl -s -m 5 '" + std::string(url) +
                  "&index=0&bodyFilter=served' | jq -c '[.records[].message]'");
  EXPECT_EQ(answer, "[\"served to the debug client\"]\n");
  // The same request without the key is refused with a status of its own, not answered with an
  // empty list.
  EXPECT_EQ(ShellOutput("curl -s -o /dev/null -m 2 -w '%{http_code}' 'http://127.0.0.1:" +
                        std::to_string(port) + "/logRecords?index=0'"),
            "403");
  // Bound to 127.0.0.1: another loopback address is not answered.
  EXPECT_EQ(StatusFrom("127.0.0.2", port), "000");

  // A second enable keeps the one server and logs no second statistics line.
  ASSERT_TRUE(ZelkaEndpointEnableDebugNative(&endpoint_, 0, "warning"));
  // Port 0 was asked for again, so the unchanged number shows that the first server kept running
  // and was not replaced.
  EXPECT_EQ(DebugServerPort(), port);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Port: 0 filter: warning"), 1) << log.Dump();
  size_t statistics = 0;
  // Adds one for each line logged by the statistics function: the first enable made one and the
  // second none.
  for (const auto& line : log.Lines()) statistics += line.function == "ZelkaEndpointStatisticsRun";
  EXPECT_EQ(statistics, 1u) << log.Dump();

  ZelkaEndpointDisableDebugNative(&endpoint_);
  EXPECT_FALSE(ZelkaEndpointIsDebugEnabledNative(&endpoint_));
  // The count was 0 after the disable at the start of the test, so a disable is logged only when
  // it ends debug mode.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaEndpointDisableDebug"), 1);
  EXPECT_TRUE(JexLogIsHashing());
  EXPECT_EQ(ZelkaLogGetHttpLogger(), nullptr);
  // The key is empty by now, but with no server the connection itself fails, which gives 000 where
  // a running server would answer 403.
  EXPECT_EQ(StatusFrom("127.0.0.1", port), "000");
}

TEST_F(ZelkaEndpointLoggingTest, AnAddressSettingNamesAnotherAddress) {
  // The IPv6 loopback address stands for any the application may name (an
  // address of an interface: the transport follows connections on those).
  ASSERT_TRUE(ZelkaClientSetExperimentalOptions("{\"debugLogServerAddress\":\"::1\"}"));
  ASSERT_TRUE(ZelkaEndpointEnableDebug(E(), 0, nullptr));
  const uint16_t port = DebugServerPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(StatusFrom("[::1]", port), "200");
  EXPECT_EQ(StatusFrom("127.0.0.1", port), "000");
  ZelkaEndpointDisableDebug(E());
  // A name is never resolved for it: only numeric addresses.
  ASSERT_TRUE(ZelkaClientSetExperimentalOptions("{\"debugLogServerAddress\":\"localhost\"}"));
  JexTestLogCapture log("error@ZelkaClient");
  // The enable fails as a whole: debug mode stays off and values stay hashed, so a wrong address
  // never leaves the log in the clear without a server.
  EXPECT_FALSE(ZelkaEndpointEnableDebug(E(), 0, nullptr));
  EXPECT_FALSE(ZelkaEndpointIsDebugEnabled(E()));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "needs a numeric address, not localhost"), 1)
      << log.Dump();
  EXPECT_TRUE(JexLogIsHashing());
}

TEST_F(ZelkaEndpointLoggingTest, TheServerStopsWithTheLastEndpointInDebugMode) {
  JexSharedVoidPtr second;
  ASSERT_NE(ZelkaEndpointConstruct(&second, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()),
            nullptr);
  auto* other = static_cast<ZelkaEndpoint*>(second.object);
  ASSERT_TRUE(ZelkaEndpointEnableDebug(E(), 0, nullptr));
  ASSERT_TRUE(ZelkaEndpointEnableDebug(other, 0, nullptr));
  // Read while both are in debug mode; the request after the first disable must still find the
  // server on this port.
  const uint16_t port = DebugServerPort();
  ZelkaEndpointDisableDebug(E());
  // The second endpoint is still in debug mode, so the shared server runs on and values stay in
  // the clear.
  EXPECT_FALSE(JexLogIsHashing());
  EXPECT_EQ(StatusFrom("127.0.0.1", port), "200");
  // The endpoint's release ends its debug mode as DisableDebug would.
  JexSharedVoidPtrDestruct(&second);
  // The release may finish on another thread; without this wait the checks below could run before
  // debug mode has ended.
  ZelkaExecutorJoinCleanUps(true);
  EXPECT_TRUE(JexLogIsHashing());
  EXPECT_EQ(ZelkaLogGetHttpLogger(), nullptr);
}

TEST_F(ZelkaEndpointLoggingTest, TwoEndpointsSwitchingDebugModeAtOnce) {
  JexSharedVoidPtr second;
  ASSERT_NE(ZelkaEndpointConstruct(&second, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()),
            nullptr);
  // Counted from both threads and checked once after the join, so a refusal in the second thread
  // is reported as well.
  std::atomic<int> refused{0};
  // Each endpoint switches on and off ten times while the other does the same, so one may start
  // the shared server just as the other gives it up. No enable may fail for that.
  auto toggle = [&refused](ZelkaEndpoint* e) {
    for (int i = 0; i < 10; ++i) {
      if (!ZelkaEndpointEnableDebug(e, 0, nullptr)) ++refused;
      ZelkaEndpointDisableDebug(e);
    }
  };
  std::thread other(toggle, static_cast<ZelkaEndpoint*>(second.object));
  toggle(E());
  other.join();
  EXPECT_EQ(refused, 0);
  // Each enable had its disable, so in whatever order the threads ran, hashing must be on again
  // and no server left.
  EXPECT_TRUE(JexLogIsHashing());
  EXPECT_EQ(ZelkaLogGetHttpLogger(), nullptr);
  JexSharedVoidPtrDestruct(&second);
}

// ---------------------------------------------------------------------------
// Statistics.

void IgnoreRecord(JexLogSink*, const JexLogRecord*) {}

TEST_F(ZelkaEndpointLoggingTest, LogFiguresBecomeStatisticsEntries) {
  JexProperties figures;
  ASSERT_NE(JexPropertiesConstruct(&figures, JexMemoryGetAllocator()), nullptr);
  // A figure is a category name with an unsigned count. The string further down is no count, so
  // three properties make two entries, in the order they were set.
  ASSERT_TRUE(JexPropertiesSetUint(&figures, "JexIce", 3, true));
  ASSERT_TRUE(JexPropertiesSetUint(&figures, "ZelkaRoom", 1, true));
  ASSERT_TRUE(JexPropertiesSetStringCStr(&figures, "notACount", "x", true));  // skipped
  ZelkaLogStats stats;
  ASSERT_NE(ZelkaLogStatsConstructDefault(&stats, JexMemoryGetAllocator()), nullptr);
  EXPECT_TRUE(ZelkaEndpointLogStatsToVector(E(), &stats.logErrorDataStats, &figures));
  // Null figures are no error and add nothing: the size checked next is still 2.
  EXPECT_TRUE(ZelkaEndpointLogStatsToVector(E(), &stats.logErrorDataStats, nullptr));
  ASSERT_EQ(JexVectorGetSize(&stats.logErrorDataStats), 2u);
  EXPECT_STREQ(stats.logErrorDataStats.begin[0].name.text, "JexIce");
  EXPECT_EQ(stats.logErrorDataStats.begin[0].occurances, 3u);
  EXPECT_STREQ(stats.logErrorDataStats.begin[1].name.text, "ZelkaRoom");
  ZelkaLogStatsDestruct(&stats);
  JexPropertiesDestruct(&figures);

  // The endpoint's statistics carry the statistics sink's figures while it
  // runs.
  ASSERT_EQ(JexVectorGetSize(&ZelkaEndpointGetStats(E())->logStats.logWarningDataStats), 0u);
  // The sink's record callback does nothing here, as the test writes the figure itself and does
  // not log to produce it.
  ASSERT_TRUE(ZelkaLogStartStats(&IgnoreRecord, nullptr));
  JexProperties* errors = nullptr;
  JexProperties* warnings = nullptr;
  // These point at the sink's live figures, not at copies: the 7 set through warnings turns up in
  // the next snapshot. They stay the sink's, so the test does not destruct them.
  ASSERT_TRUE(ZelkaLogGetStats(&errors, &warnings));
  ASSERT_TRUE(JexPropertiesSetUint(warnings, "JexSignaling", 7, true));
  const ZelkaEndpointStats* snapshot = ZelkaEndpointGetStats(E());
  ASSERT_NE(snapshot, nullptr);
  ASSERT_EQ(JexVectorGetSize(&snapshot->logStats.logWarningDataStats), 1u);
  EXPECT_STREQ(snapshot->logStats.logWarningDataStats.begin[0].name.text, "JexSignaling");
  EXPECT_EQ(snapshot->logStats.logWarningDataStats.begin[0].occurances, 7u);
  EXPECT_EQ(JexVectorGetSize(&snapshot->logStats.logErrorDataStats), 0u);
  // The sink takes no endpoint and would run on into later tests, so it is stopped here.
  ZelkaLogStopStats();
}

// ---------------------------------------------------------------------------
// The label font.

TEST_F(ZelkaEndpointLoggingTest, FontFileForRenderersBuiltLater) {
  // With no font set, the name reads as an empty text and not as null.
  EXPECT_STREQ(ZelkaEndpointFontFile(E()).Text(), "");
  EXPECT_FALSE(ZelkaEndpointSetFontFileNameNative(&endpoint_, nullptr));
  EXPECT_FALSE(ZelkaEndpointSetFontFileNameNative(&endpoint_, ""));
  EXPECT_FALSE(ZelkaEndpointSetFontFileNameNative(nullptr, "a.ttf"));
  EXPECT_FALSE(ZelkaEndpointSetFontFileName(nullptr, "a.ttf"));
  const std::string font = temp_ / "labels.ttf";
  // The file is never created here: the name is stored as given, without a look at the disk.
  ASSERT_TRUE(ZelkaEndpointSetFontFileNameNative(&endpoint_, font.c_str()));
  EXPECT_EQ(std::string(ZelkaEndpointFontFile(E()).Text()), font);
  EXPECT_FALSE(ZelkaEndpointSetFontFileNameNative(&endpoint_, ""));  // the name stays
  EXPECT_EQ(std::string(ZelkaEndpointFontFile(E()).Text()), font);
  // A standalone renderer over every screen takes it; it needs no window.
  if (!ZelkaEndpointCreateRendererMultiScreen(E())) GTEST_SKIP() << "no multi-screen renderer here";
  JexSharedVoidPtr renderer;
  {
    // The list may be read only under this lock. The handle is copied while it is held, so the
    // renderer stays alive after the lock is left.
    JexCriticalSectionEnter(&E()->energy.rendererLock);
    const bool listed = JexVectorGetSize(&E()->energy.renderers) == 1;
    if (listed) JexSharedVoidPtrConstructCopy(&renderer, E()->energy.renderers.begin);
    JexCriticalSectionLeave(&E()->energy.rendererLock);
    // Asserted only now, because a failing ASSERT returns from the test and would leave the lock
    // held.
    ASSERT_TRUE(listed);
  }
  auto* r = static_cast<ZelkaLocalRenderer*>(renderer.object);
  EXPECT_EQ(std::string(JexStringGetCStr(&r->fontPath)), font);
  // Takes the renderer off the endpoint while the test's own handle still keeps it alive, so r
  // stays valid until that handle is destructed.
  ZelkaEndpointRemoveRenderer(E(), &renderer);
  JexSharedVoidPtrDestruct(&renderer);
}

// ---------------------------------------------------------------------------
// The logger-category record (run under AddressSanitizer: every text a
// setter stored is freed by Destruct, and a copy owns texts of its own).

TEST(ZelkaLoggerCategoryRecord, SettersOwnTheirTextsAndDestructFreesThem) {
  ZelkaLoggerCategory* record = ZelkaLoggerCategoryConstructDefaultNative();
  ASSERT_NE(record, nullptr);
  // A fresh record gives empty texts and not null, so they can be read without a check.
  EXPECT_STREQ(ZelkaLoggerCategoryGetnameNative(record), "");
  EXPECT_STREQ(ZelkaLoggerCategoryGetcategoryDescrNative(record), "");
  std::string name = "first name";
  ZelkaLoggerCategorySetnameNative(record, name.c_str());
  name.assign("overwritten");  // the record holds a copy
  EXPECT_STREQ(ZelkaLoggerCategoryGetnameNative(record), "first name");
  ZelkaLoggerCategorySetnameNative(record, "second name");  // the first copy is released
  ZelkaLoggerCategorySetcategoryDescrNative(record, "a description");
  const char* levels[] = {"FTL", "ERR", "WRN"};
  ZelkaLoggerCategorySetlevelsNative(record, levels, 3);
  JexSizeT n = 0;
  const char** texts =
      ZelkaLoggerCategoryGetlevelsArrayNative(ZelkaLoggerCategoryGetlevelsNative(record), &n);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(texts[2], "WRN");
  // Frees the array made for reading; the record keeps its levels, which the copy below proves.
  ZelkaLoggerCategoryFreelevelsArrayNative(texts, (int32_t)n);

  ZelkaLoggerCategory* copy = ZelkaLoggerCategoryConstructCopyNative(record);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(ZelkaLoggerCategoryGetnameNative(copy), ZelkaLoggerCategoryGetnameNative(record));
  // The source goes first, so the checks that follow read texts that only the copy can own. A copy
  // sharing them would read freed memory.
  ZelkaLoggerCategoryDestructNative(record);
  EXPECT_STREQ(ZelkaLoggerCategoryGetnameNative(copy), "second name");
  EXPECT_STREQ(ZelkaLoggerCategoryGetcategoryDescrNative(copy), "a description");
  texts = ZelkaLoggerCategoryGetlevelsArrayNative(ZelkaLoggerCategoryGetlevelsNative(copy), &n);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(texts[0], "FTL");
  ZelkaLoggerCategoryFreelevelsArrayNative(texts, (int32_t)n);
  // Count 0 empties the levels.
  ZelkaLoggerCategorySetlevelsNative(copy, nullptr, 0);
  texts = ZelkaLoggerCategoryGetlevelsArrayNative(ZelkaLoggerCategoryGetlevelsNative(copy), &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(texts, nullptr);
  // An empty list comes back as a null array, and freeing that with count 0 is allowed, so callers
  // need no special case.
  ZelkaLoggerCategoryFreelevelsArrayNative(texts, 0);
  ZelkaLoggerCategoryDestructNative(copy);

  // Null records read as empty and are not changed; null texts change nothing.
  EXPECT_STREQ(ZelkaLoggerCategoryGetnameNative(nullptr), "");
  ZelkaLoggerCategorySetnameNative(nullptr, "x");
  ZelkaLoggerCategoryDestructNative(nullptr);
  // A copy of nothing is null and not an empty record, so the result must be checked when the
  // source may be missing.
  EXPECT_EQ(ZelkaLoggerCategoryConstructCopyNative(nullptr), nullptr);
}

}  // namespace zelkaendpointlogging_test
