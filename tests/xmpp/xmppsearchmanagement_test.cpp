// The search management against a search service played by a
// python3-slixmpp component on a Prosody server the test starts: field
// queries (legacy fields, form fields, FORM_TYPE), searches shaped from
// them (legacy children, a submit form, the result set), form and legacy
// results (records without a result set count as found), error answers with
// a code or a text, a service that failed being asked again, refusals, and
// a request that ends without an answer; the advanced search's field
// query (search fields, returnable and ordering fields) and its searches
// (criteria, returned and ordering fields, columns and records). Then the
// same searches answered by a chat service of ours hosting rooms as a
// component: its room host's directory reached by both kinds of search.
// Last, ejabberd's vCard directory as a second, real search service.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppsearchmanagement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/ejabberdserver.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/prosodyserver.h"
#include "jex/utils/jexstringpair.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppservicefixture.h"
#include "xmpp/xmppsession.h"

namespace xmppsearchmanagement_test {

namespace {

// Prosody's configuration and the component's command line both use this value; the component
// could not sign in if they differed.
const char kSecret[] = "search-secret";

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

// What a column or a record's pair holds: "var/label=values".
std::string FieldText(const JexSharedPtr* f) {
  // The casts rely on each shared pointer holding a data field element, which is what columns, and
  // the fields inside a record, are made of.
  const JexXmppDataFieldElement* e = (const JexXmppDataFieldElement*)f->object;
  const JexXmppDataFieldAttrs* a = (const JexXmppDataFieldAttrs*)e->attributes.object;
  const JexXmppDataFieldContent* c = (const JexXmppDataFieldContent*)e->content.object;
  std::string out = Text(&a->var);
  // The label is printed when its presence bit is set, so a column reads "city/City" and a
  // record's field without a label "city=Oslo".
  if (a->presence & JEX_XMPPDATAFIELDATTRIBUTES_LABEL) out += "/" + Text(&a->label);
  // Columns may come without content or with no values; both cases print no "=". Several values
  // are joined with commas.
  if (c != nullptr && JexVectorGetSize(&c->values) != 0) {
    out += "=";
    for (const JexString* v = c->values.begin; v != c->values.end; ++v)
      out += (v == c->values.begin ? "" : ",") + Text(v);
  }
  return out;
}

// Collects one line of text per callback, so a test can compare a whole result with a single
// string. The mutex lets callbacks add lines from another thread while the test polls.
struct Outcomes {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex);
    lines.push_back(line);
  }
  // Returns a copy made under the lock, so the caller can index it while more lines arrive.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mutex);
    return lines;
  }
  // Waits up to about 20 seconds (2000 times 10 ms). The n is the total number of lines since the
  // last clear, not the number of new ones, which is why the tests count upwards: 1, 2, 3.
  bool WaitFor(size_t n) {
    for (int i = 0; i < 2000 && Get().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Get().size() >= n;
  }
  // "fields <code> name/label/type ..."
  static void OnFields(void* context, const JexString* service, const JexSearchFieldsResult* r) {
    std::string line = "fields " + Text(service) + " " + std::to_string(r->result);
    for (const JexSearchField* f = r->fields.begin; f != r->fields.end; ++f)
      line += " " + Text(&f->name) + "/" + Text(&f->label) + "/" + std::to_string(f->type);
    static_cast<Outcomes*>(context)->Add(line);
  }
  // "search <code> count=<n> columns=[...] records=[[...] ...]"
  static void OnSearch(void* context, const JexSearchResult* r) {
    // The count is printed apart from the records because the two can differ: a result set may
    // report 7 found while two records are listed.
    std::string line = "search " + std::to_string(r->result) +
                       " count=" + std::to_string(r->count) + " columns=[";
    for (const JexSharedPtr* c = r->reported.begin; c != r->reported.end; ++c)
      line += (c == r->reported.begin ? "" : " ") + FieldText(c);
    line += "] records=[";
    for (const JexSharedPtr* it = r->items.begin; it != r->items.end; ++it) {
      const JexXmppDataItemElement* e = (const JexXmppDataItemElement*)it->object;
      const JexXmppDataItemContent* c = (const JexXmppDataItemContent*)e->content.object;
      // Records follow each other without a space, giving "[[a=1][b=2]]", whereas the fields
      // within one are separated by spaces. The expected strings depend on this.
      line += "[";
      for (const JexSharedPtr* f = c->fields.begin; f != c->fields.end; ++f)
        line += (f == c->fields.begin ? "" : " ") + FieldText(f);
      line += "]";
    }
    static_cast<Outcomes*>(context)->Add(line + "]");
  }
};

// "advanced fields <service> <type> <code> name/label/type[options] ...
// return=<names> order=<names>"
void OnAdvancedFields(void* context, const JexString* service, int32_t type,
                      const JexSearchFieldsResult* r) {
  std::string line = "advanced fields " + Text(service) + " " + std::to_string(type) + " " +
                     std::to_string(r->result);
  for (const JexSearchField* f = r->fields.begin; f != r->fields.end; ++f) {
    line += " " + Text(&f->name) + "/" + Text(&f->label) + "/" + std::to_string(f->type);
    // The bracket opens at the first option and closes at the last, so a field without options
    // prints none: "kind/Kind/5[open,closed]" but "roomname/Room Name/0".
    for (const JexString* o = f->options.begin; o != f->options.end; ++o)
      line += (o == f->options.begin ? "[" : ",") + Text(o) + (o + 1 == f->options.end ? "]" : "");
  }
  // The result's forms list holds the returnable fields and its advancedForms list the ordering
  // fields. Both are lists of field descriptions, so one loop prints the names of either.
  for (const JexVector<JexSharedPtr>* list : {&r->forms, &r->advancedForms}) {
    line += list == &r->forms ? " return=" : " order=";
    for (const JexSharedPtr* d = list->begin; d != list->end; ++d) {
      const JexXmppAdvancedSearchFieldDescriptionTypeElement* e =
          (const JexXmppAdvancedSearchFieldDescriptionTypeElement*)d->object;
      line += (d == list->begin ? "" : ",") +
              Text(&((const JexXmppAdvancedSearchFieldDescriptionTypeAttrs*)e->attributes.object)
                        ->name);
    }
  }
  static_cast<Outcomes*>(context)->Add(line);
}

// There is a default service for type 0 and for no other. A search of another type that names no
// service therefore has nowhere to go and is refused.
bool DefaultService(void*, int32_t type, JexString* out) {
  return type == 0 && JexStringAssignCStr(out, "search.localhost") != nullptr;
}
const JexXmppSearchOwnerOps kOwnerOps = {.getDefaultSearchService = &DefaultService};

// Prosody with the search component attached and alice signed in.
class XmppSearchManagementTest : public ::testing::Test {
 protected:
  // Each step depends on the one before: the server must listen before the component can attach,
  // and the component must be ready before the search management is built and used. A skip or
  // failed assertion leaves this method at once, and TearDown still runs, so it has to cope with a
  // half-built fixture.
  void SetUp() override {
    JexTestProsodyOptions o;
    o.users = {{"alice", "s3cret"}};
    o.ListenOn({"component"});
    o.hosts = std::string(
                  "VirtualHost \"localhost\"\nComponent \"search.localhost\"\n"
                  "  component_secret = \"") +
              kSecret + "\"\n";
    prosody_ = std::make_unique<JexTestProsody>(o);
    if (!prosody_->Up()) GTEST_SKIP() << prosody_->Why();
    componentPort_ = prosody_->MorePort(0);
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for the tests within one program.
    reports_ = JexTestTempPath("search" + std::to_string(getpid()) + "-" + std::to_string(++runs_) +
                               ".txt");
    peer_ = JexTestForkPeer();
    if (peer_ == 0) {
      int fd = open(reports_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // The component's script gets its report file as descriptor 3. Its standard output and error
      // go to a separate log, so stray messages cannot mix with the report lines the tests
      // compare.
      dup2(fd, 3);
      int log = open((reports_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string port = std::to_string(componentPort_);
      execl("/usr/bin/python3", "python3", JEX_TEST_SOURCE_DIR "/tests/xmpp/slixmppsearch.py",
            port.c_str(), "search.localhost", kSecret, (char*)nullptr);
      // Reached when execl fails. _exit ends the child without running the exit handlers it shares
      // with the test program, and the parent then sees no "ready" line and skips.
      _exit(127);
    }
    bool ready = false;
    for (int i = 0; i < 2000 && !ready; ++i) {
      // A prefix test: rfind with position 0 can match at the very start and nowhere else. The
      // report file may not exist yet, in which case Reports() is empty and the loop goes on.
      ready = Reports().rfind("ready", 0) == 0;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready) GTEST_SKIP() << "the slixmpp search component did not sign in: " << Reports();
    session_ = std::make_unique<Session>("alice@localhost", "s3cret", JEX_LOGINTYPE_Password,
                                         prosody_->Port());
    ASSERT_EQ(JexXmppSignalingConnectionConnect(session_->C()), 0);
    ASSERT_TRUE(session_->WaitFor("result 0")) << session_->Dump() << prosody_->Log();
    ASSERT_NE(JexXmppSearchManagementConstruct(&s_, &kOwnerOps, nullptr, session_->C(), Heap()),
              nullptr);
    // Set after construction has succeeded, so TearDown does not stop and destruct a search
    // management that was not built.
    built_ = true;
  }
  void TearDown() override {
    if (built_) {
      // No answer comes after the stack's stop; requests still waiting end there.
      JexXmppSignalingConnectionStopTimers(session_->C());
      JexXmppSignalingStackStop(session_->Stack());
      JexXmppSearchManagementDestruct(&s_);
    }
    // The client goes first, then the component, then the server both were connected to.
    session_.reset();
    // The test for a positive id is essential. peer_ starts at -1, and kill with -1 would signal
    // every process the user is allowed to signal.
    if (peer_ > 0) {
      kill(peer_, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie for the rest of the
      // run.
      waitpid(peer_, nullptr, 0);
    }
    prosody_.reset();
  }
  std::string Reports(const char* suffix = "") {
    // Reads the whole file anew on each call. The suffix ".log" selects the component's own output
    // instead of its reports.
    std::ifstream in(reports_ + suffix);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The search lines the component reported.
  std::vector<std::string> Searches(size_t n) {
    // The list is rebuilt on every poll, since the file is read from the start each time. If the
    // lines do not come within about 20 seconds, the shorter list is returned, so callers have to
    // check its size. Advanced searches are reported with another prefix and not counted here.
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) {
      out.clear();
      std::istringstream in(Reports());
      for (std::string line; std::getline(in, line);)
        if (line.rfind("search ", 0) == 0) out.push_back(line);
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  // The result says whether the query was accepted for sending; the answer itself arrives later as
  // a line in outcomes_. The service's address is destroyed as soon as the call returns, so it has
  // to live for the call alone.
  bool GetFields(const char* service) {
    JexString jid;
    JexStringConstructCStr(&jid, service, Heap());
    const bool ok = s_.ops->getFields(&s_, &jid, &Outcomes::OnFields, &outcomes_);
    JexStringDestruct(&jid);
    return ok;
  }
  // A search with the criteria pairs to a service ("" for the default).
  bool Search(const char* service, std::vector<std::pair<std::string, std::string>> criteria,
              uint32_t index, uint32_t maximum, int32_t type = 0) {
    JexString jid;
    JexStringConstructCStr(&jid, service, Heap());
    JexVector<JexStringPair> pairs;
    JexVectorStringPairConstructDefault(&pairs, Heap());
    for (const auto& [name, value] : criteria) {
      JexStringPair p;
      JexStringPairConstructCStr(&p, name.c_str(), value.c_str(), Heap());
      JexVectorStringPairPushBack(&pairs, &p);
      // The pair is released right after the push, so the vector has to hold a copy of its own.
      JexStringPairDestruct(&p);
    }
    JexSearchRequest r;
    EXPECT_NE(
        JexSearchRequestConstruct(&r, &jid, &pairs, type, &Outcomes::OnSearch, &outcomes_, Heap()),
        nullptr);
    // An empty name clears the flag, and the search then goes to the service DefaultService names
    // for the type.
    r.hasService = service[0] != '\0';
    const bool ok = s_.ops->sendRequest(&s_, &r, index, maximum);
    // The request is destroyed before any answer is waited for, so nothing that is still pending
    // may refer to it. The Outcomes context, in contrast, has to outlive the answer.
    JexSearchRequestDestruct(&r);
    JexVectorStringPairDestruct(&pairs);
    JexStringDestruct(&jid);
    return ok;
  }

  // Static because GoogleTest makes a new fixture object for each test; an ordinary member would
  // start at 0 every time and the file names would repeat.
  static inline int runs_ = 0;
  uint16_t componentPort_ = 0;
  std::unique_ptr<JexTestProsody> prosody_;
  std::string reports_;
  pid_t peer_ = -1;
  std::unique_ptr<Session> session_;
  // Holds nothing usable until built_ is true.
  JexXmppSearchManagement s_;
  bool built_ = false;
  // Its address is the context of the callbacks. As the last member it is destroyed first, which
  // is fine because TearDown has stopped the stack by then.
  Outcomes outcomes_;
};

TEST_F(XmppSearchManagementTest, FieldsShapeTheSearchesAndResultsAreRead) {
  // The field query has to come before any search: what it learns decides which criteria are known
  // and whether each is sent as a legacy child or as a form field.
  ASSERT_TRUE(GetFields("search.localhost"));
  ASSERT_TRUE(outcomes_.WaitFor(1)) << Reports();
  // The last part of each entry is the field's type: 0 for the first three, 3 for "active".
  EXPECT_EQ(outcomes_.Get()[0],
            "fields search.localhost 0 first/First Name/0 nick/Nick Name/0 city/City/0 "
            "active/Active/3");
  // Legacy and form criteria, an unknown name dropped; the default service.
  ASSERT_TRUE(Search("", {{"first", "Ann"}, {"shoe", "42"}, {"city", "Oslo"}}, 0, 25));
  ASSERT_TRUE(outcomes_.WaitFor(2)) << Reports();
  // The count of 7 comes from the result set and exceeds the two records listed, so it is the
  // total found and not the size of this page.
  EXPECT_EQ(outcomes_.Get()[1],
            "search 0 count=7 columns=[jid/JID city/City] "
            "records=[[jid=ann@localhost city=Oslo][jid=bo@localhost city=Oslo]]");
  // Legacy only: three items and no result set are three records found.
  ASSERT_TRUE(Search("search.localhost", {{"first", "Ann"}}, 50, 10));
  ASSERT_TRUE(outcomes_.WaitFor(3)) << Reports() << Reports(".log") << session_->Dump();
  // A record keeps fields that are not among the columns: Ann's has "first", though the columns
  // are jid, nick and email.
  EXPECT_EQ(outcomes_.Get()[2],
            "search 0 count=3 columns=[jid/Jabber Id nick/Nick Name email/Email Id] "
            "records=[[jid=zed@localhost nick=zed email=zed@example.org]"
            "[jid=ann@localhost first=Ann]"
            "[jid=bo@localhost first=Bo]]");
  const std::vector<std::string> seen = Searches(2);
  ASSERT_EQ(seen.size(), 2u) << Reports();
  // What the service received for the first search: "first" went as a legacy child, "city" inside
  // the submitted form, and "shoe" is gone. An index of 0 is left out and reported as "-", while
  // the second search's 50 is sent.
  EXPECT_EQ(seen[0],
            "search search.localhost first=Ann "
            "form(submit)=[FORM_TYPE:hidden:jabber:iq:search city::Oslo] set(max=25,index=-)");
  EXPECT_EQ(seen[1], "search search.localhost first=Ann set(max=10,index=50)");
}

TEST_F(XmppSearchManagementTest, FormWithoutFormTypeAndOnlyUnknownCriteria) {
  ASSERT_TRUE(GetFields("noforms@search.localhost"));
  ASSERT_TRUE(outcomes_.WaitFor(1)) << Reports();
  EXPECT_EQ(outcomes_.Get()[0], "fields noforms@search.localhost 0 first/First Name/0 city/City/0");
  ASSERT_TRUE(Search("noforms@search.localhost", {{"city", "Oslo"}}, 0, 5));
  // "nick" is not among this service's fields. With its single criterion dropped, the search still
  // goes out, carrying the result set alone.
  ASSERT_TRUE(Search("noforms@search.localhost", {{"nick", "zed"}}, 0, 5));
  // Three lines in total: one for the fields and one for each of the two searches.
  ASSERT_TRUE(outcomes_.WaitFor(3)) << Reports();
  const std::vector<std::string> seen = Searches(2);
  ASSERT_EQ(seen.size(), 2u) << Reports();
  // The service's form had no FORM_TYPE, so the submitted one has none either, unlike the form in
  // the test above.
  EXPECT_EQ(seen[0],
            "search noforms@search.localhost form(submit)=[city::Oslo] set(max=5,index=-)");
  EXPECT_EQ(seen[1], "search noforms@search.localhost set(max=5,index=-)");
}

TEST_F(XmppSearchManagementTest, FailedServicesAreAskedAgain) {
  // Installed before the queries, so that the errors logged while their answers are handled are
  // captured.
  JexTestLogCapture log("error@JexSignaling");
  ASSERT_TRUE(GetFields("broken@search.localhost"));
  ASSERT_TRUE(GetFields("fragile@search.localhost"));
  ASSERT_TRUE(outcomes_.WaitFor(2)) << Reports();
  // Both failures give the caller the same result, 3. The log tells them apart: it has the error
  // code when the answer carries one, and otherwise the text as the reason.
  EXPECT_EQ(outcomes_.Get()[0], "fields broken@search.localhost 3");
  EXPECT_EQ(outcomes_.Get()[1], "fields fragile@search.localhost 3");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Search field query failed for server: "
                      "broken@search.localhost, error code: 503"),
            1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Search field query failed for server: "
                      "fragile@search.localhost, reason: down for repair"),
            1)
      << log.Dump();
  // Not known after its failure: the search is refused and the fields are
  // asked for again.
  EXPECT_FALSE(Search("broken@search.localhost", {{"first", "Ann"}}, 0, 5));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unknown search service: broken@search.localhost"), 1);
  // The repeated query has no callback to signal its end, so the test polls the log for the second
  // message instead.
  for (int i = 0; i < 2000 && log.Count(JEX_LOGLEVEL_ERROR, "error code: 503") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Search field query failed for server: "
                      "broken@search.localhost, error code: 503"),
            2)
      << log.Dump();
  // The query repeated on the search's behalf adds no line here: its failure is logged but not
  // handed to the earlier caller.
  EXPECT_EQ(outcomes_.Get().size(), 2u);
}

TEST_F(XmppSearchManagementTest, RefusalsAndARequestWithoutAnswer) {
  JexTestLogCapture log("error@JexSignaling");
  EXPECT_FALSE(Search("search.localhost", {}, 0, 5));
  // Type 7 is refused for being out of range, with a message of its own in the log.
  EXPECT_FALSE(Search("", {{"first", "Ann"}}, 0, 5, 7));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid type for search ID"), 1) << log.Dump();
  EXPECT_FALSE(Search("", {{"first", "Ann"}}, 0, 5, 1));  // no default room service
  ASSERT_TRUE(GetFields("silent@search.localhost"));
  // The stack's stop ends the request that got no answer.
  JexXmppSignalingConnectionStopTimers(session_->C());
  // After the timers are stopped, stopping the stack makes the pending query report to its
  // callback with result 4, which differs from the 3 a service's error answer gives.
  JexXmppSignalingStackStop(session_->Stack());
  ASSERT_TRUE(outcomes_.WaitFor(1));
  EXPECT_EQ(outcomes_.Get()[0], "fields silent@search.localhost 4");
  // With the stack stopped the query cannot be sent. The call returns false and logs the error,
  // and the callback is not what reports it.
  EXPECT_FALSE(GetFields("search.localhost"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Sending get fields request to service: search.localhost failed"),
            1);
}

// The connection is constructed but not connected, since building the search management needs
// nothing more from it.
TEST(XmppSearchManagementConstructTest, FailingAllocatorLeavesNothingBehind) {
  XmppTestStack stack;
  JexRemoteEntity* remote = stack.RemoteTo(9);
  JexLoginCredentials credentials;
  JexLoginCredentialsConstruct(&credentials, "alice@localhost", "x", JEX_LOGINTYPE_Password, "",
                               Heap());
  JexXmppSignalingConnection c;
  ASSERT_NE(JexXmppSignalingConnectionConstruct(&c, nullptr, nullptr, remote, false, "localhost",
                                                &credentials, stack.Timers(), Heap()),
            nullptr);
  // The test gives up its reference to the remote and its credentials right after building the
  // connection, which therefore cannot depend on the test keeping them.
  JexRemoteEntityRelease(remote);
  JexLoginCredentialsDestruct(&credentials);
  // Only the search management uses the failing allocator. A null result must leave nothing
  // allocated and nothing registered with the connection, because the same connection serves every
  // further attempt.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexXmppSearchManagement s;
    if (JexXmppSearchManagementConstruct(&s, &kOwnerOps, nullptr, &c, a) == nullptr) return false;
    JexXmppSearchManagementDestruct(&s);
    return true;
  });
  // The same order as elsewhere: the stack stops before the connection it serves is destructed.
  JexXmppSignalingStackStop(stack.Stack());
  JexXmppSignalingConnectionDestruct(&c);
}

// An advanced search: roomname like "B*" or open, rooms returned by name,
// newest first.
bool AdvancedSearch(JexXmppSearchManagement* s, Outcomes* outcomes, const char* service,
                    bool findElement) {
  // The query is built from the inside out: two fields, each wrapped in an item, both items in an
  // "or" group, that group wrapped in an item of its own, and this one inside the find element.
  // The service reports it as "roomname WM B*,open = true".
  JexAllocator* a = Heap();
  JexSharedPtr name, open, nameItem, openItem, orGroup, find, returned, orderField, orderBy;
  JexVector<JexSharedPtr> items, returns, orders;
  JexVectorSharedVoidPtrConstructDefault(&items, a);
  JexVectorSharedVoidPtrConstructDefault(&returns, a);
  JexVectorSharedVoidPtrConstructDefault(&orders, a);
  EXPECT_NE(JexXmppAdvancedSearchFieldTypeConstructCStr(&name, "roomname", "B*", a), nullptr);
  // Sets the comparison for "roomname". "open" keeps the default one, which the service reports as
  // "=".
  JexXmppAdvancedSearchFieldTypeSetCompare(&name, JEX_XMPPADVANCEDSEARCHFIELDTYPEATTRSCOMPARE_WM);
  EXPECT_NE(JexXmppAdvancedSearchFieldTypeConstructCStr(&open, "open", "true", a), nullptr);
  JexXmppAdvancedSearchOrTypeItemConstructField(&nameItem, &name, a);
  JexXmppAdvancedSearchOrTypeItemConstructField(&openItem, &open, a);
  JexVectorSharedVoidPtrPushBack(&items, &nameItem);
  JexVectorSharedVoidPtrPushBack(&items, &openItem);
  JexXmppAdvancedSearchOrTypeConstructWithItems(&orGroup, &items, a);
  JexSharedPtr findItem;
  JexXmppAdvancedSearchFindTypeItemConstructOrGroup(&findItem, &orGroup, a);
  // The vector is used again for the find element. Without the clear, the two field items of the
  // "or" group would be in it a second time, next to the group.
  JexVectorSharedVoidPtrClear(&items);
  JexVectorSharedVoidPtrPushBack(&items, &findItem);
  JexXmppAdvancedSearchFindTypeConstructWithItems(&find, &items, a);
  JexXmppAdvancedSearchReturnFieldTypeConstructCStr(&returned, "roomname", a);
  JexVectorSharedVoidPtrPushBack(&returns, &returned);
  JexXmppAdvancedSearchOrderbyFieldTypeConstructCStr(&orderField, "created", a);
  JexXmppAdvancedSearchOrderbyTypeConstruct(&orderBy, &orderField, a);
  JexXmppAdvancedSearchOrderbyTypeSetDirection(&orderBy,
                                               JEX_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending);
  JexVectorSharedVoidPtrPushBack(&orders, &orderBy);
  JexString jid;
  JexStringConstructCStr(&jid, service, a);
  JexAdvancedSearchRequest r;
  // With findElement false, the bare "roomname" field is passed where the find element belongs.
  // The request can still be constructed; it is sendRequestAdvanced that refuses it.
  EXPECT_NE(JexAdvancedSearchRequestConstruct(&r, &jid, -1, findElement ? &find : &name, &returns,
                                              &orders, 1, &Outcomes::OnSearch, outcomes, a),
            nullptr);
  // The index 10 and maximum 20 appear in the component's report as return(10,20) and at the room
  // host as 10/20.
  const bool ok = s->ops->sendRequestAdvanced(s, &r, 10, 20);
  JexAdvancedSearchRequestDestruct(&r);
  JexStringDestruct(&jid);
  // Each handle is a reference of its own, so all ten are released here, including those already
  // placed in a vector or in another element.
  for (JexSharedPtr* h : {&name, &open, &nameItem, &openItem, &orGroup, &findItem, &find, &returned,
                          &orderField, &orderBy})
    JexSharedPtrDestruct(h);
  JexVectorSharedVoidPtrDestruct(&items);
  JexVectorSharedVoidPtrDestruct(&returns);
  JexVectorSharedVoidPtrDestruct(&orders);
  return ok;
}

TEST_F(XmppSearchManagementTest, AdvancedFieldsAndSearches) {
  JexString jid;
  JexStringConstructCStr(&jid, "search.localhost", Heap());
  // A type outside 0 to 2 asks for user fields.
  ASSERT_TRUE(s_.ops->getFieldsAdvanced(&s_, &jid, 7, &OnAdvancedFields, &outcomes_));
  ASSERT_TRUE(outcomes_.WaitFor(1)) << Reports() << Reports(".log");
  // The query was made with type 7 and the callback reports 0, the type actually asked for.
  EXPECT_EQ(outcomes_.Get()[0],
            "advanced fields search.localhost 0 0 roomname/Room Name/0 kind/Kind/5[open,closed] "
            "return=roomname order=created");
  // The same string is reassigned for the next service, so the one destruct after the block is
  // enough.
  JexStringAssignCStr(&jid, "broken@search.localhost");
  {
    // The inner block ends this log capture before the searches below begin.
    JexTestLogCapture log("all@JexSignaling");
    ASSERT_TRUE(s_.ops->getFieldsAdvanced(&s_, &jid, 1, &OnAdvancedFields, &outcomes_));
    ASSERT_TRUE(outcomes_.WaitFor(2)) << Reports();
    // A failed query still calls back, with the type asked for, result 3 and both name lists
    // empty.
    EXPECT_EQ(outcomes_.Get()[1], "advanced fields broken@search.localhost 1 3 return= order=");
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Advanced search field query failed for server: "
                                            "broken@search.localhost, error code: 503"),
              1)
        << log.Dump();
  }
  JexStringDestruct(&jid);
  // A search: criteria, returned and ordering fields as given; columns
  // with their labels (a yes-or-no column typed boolean) and records.
  ASSERT_TRUE(AdvancedSearch(&s_, &outcomes_, "search.localhost", true));
  ASSERT_TRUE(outcomes_.WaitFor(3)) << Reports() << Reports(".log");
  EXPECT_EQ(outcomes_.Get()[2],
            "search 0 count=12 columns=[roomname/Room Name open/Open] "
            "records=[[roomname=Blue open=true][roomname=Red open=false]]");
  ASSERT_TRUE(AdvancedSearch(&s_, &outcomes_, "empty@search.localhost", true));
  ASSERT_TRUE(outcomes_.WaitFor(4)) << Reports();
  // A search that finds nothing reports result 1, not 0, with no columns or records.
  EXPECT_EQ(outcomes_.Get()[3], "search 1 count=0 columns=[] records=[]");
  std::vector<std::string> advanced;
  {
    std::istringstream in(Reports());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("advanced ", 0) == 0) advanced.push_back(line);
  }
  ASSERT_EQ(advanced.size(), 2u) << Reports();
  EXPECT_EQ(advanced[0],
            "advanced search.localhost room roomname WM B*,open = true return(10,20) roomname "
            "descending:created");
  // A request whose query is not a find element is refused before sending.
  EXPECT_FALSE(AdvancedSearch(&s_, &outcomes_, "search.localhost", false));
}

// A chat service of ours on Prosody, its room host keeping a directory of
// two rooms, answers Alice's search management: the room-search form (the
// room's id named "jid", a boolean, a list with options), a form search
// with a result set whose criteria reach the host by its own names, the
// advanced fields (a type out of range read as a string; the message
// directory scoped to the service asked) and an advanced search.
TEST(XmppChatServiceSearchTest, TheRoomDirectoryAnswersBothKindsOfSearch) {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  o.ListenOn({"component"});
  o.hosts = "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  XmppServiceRuntime rt;
  JexXmppService* rooms = rt.Service("rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
  ASSERT_NE(rooms, nullptr);
  // The room host records each request it receives as a line of text, which Has() looks up. This
  // lets the test check both ends: what the host was asked and what Alice got back.
  RoomHost host(JexXmppServiceGetRoomService(rooms));
  // The listener is set before the service starts, so that no request can arrive while there is no
  // host to answer it.
  XmppServiceTableOf(rooms)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms), host.Listener());
  ASSERT_TRUE(XmppServiceTableOf(rooms)->Start(JexXmppServiceGetInterface(rooms)));
  // Waits up to about 20 seconds for the component link. Running out of time is not checked here;
  // the repeated field query below would then show it.
  for (int i = 0; i < 2000 && !JexXmppServiceGetConnection(rooms)->component; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    // The inner block makes Alice's session end before the service is taken down.
    Session alice("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
    ASSERT_EQ(JexXmppSignalingConnectionConnect(alice.C()), 0);
    ASSERT_TRUE(alice.WaitFor("result 0")) << alice.Dump() << prosody.Log();
    JexXmppSearchManagement s;
    ASSERT_NE(JexXmppSearchManagementConstruct(&s, &kOwnerOps, nullptr, alice.C(), Heap()), nullptr);
    Outcomes outcomes;
    JexString jid;
    JexStringConstructCStr(&jid, "rooms.localhost", Heap());
    // The service may still be signing in: ask until it answers.
    std::string fields;
    for (int i = 0; i < 50 && fields.rfind("fields rooms.localhost 0", 0) != 0; ++i) {
      // WaitFor counts from the start of the list, so the line of a failed attempt has to go
      // before the next. No query is pending at this point, which is why the list can be cleared
      // directly.
      outcomes.lines.clear();
      ASSERT_TRUE(s.ops->getFields(&s, &jid, &Outcomes::OnFields, &outcomes));
      ASSERT_TRUE(outcomes.WaitFor(1));
      fields = outcomes.Get()[0];
      if (fields.rfind("fields rooms.localhost 0", 0) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(fields, "fields rooms.localhost 0 jid/Room/0 name/Name/0 public/Public/3 kind/Kind/0");
    EXPECT_TRUE(host.Has("room search fields alice@localhost - 1")) << host.Dump();
    // From here the lines are counted from 0 again, however many attempts the loop needed.
    outcomes.lines.clear();

    JexVector<JexStringPair> pairs;
    JexVectorStringPairConstructDefault(&pairs, Heap());
    JexStringPair p;
    JexStringPairConstructCStr(&p, "name", "Ta", Heap());
    JexVectorStringPairPushBack(&pairs, &p);
    // The pair is destructed before it is constructed anew for the second criterion; doing so
    // without this step would leak the first one's strings.
    JexStringPairDestruct(&p);
    JexStringPairConstructCStr(&p, "jid", "talk@rooms.localhost", Heap());
    JexVectorStringPairPushBack(&pairs, &p);
    JexStringPairDestruct(&p);
    JexSearchRequest r;
    ASSERT_NE(JexSearchRequestConstruct(&r, &jid, &pairs, 1, &Outcomes::OnSearch, &outcomes, Heap()),
              nullptr);
    // The index 5 and maximum 10 reach the host as "5/10", checked below.
    ASSERT_TRUE(s.ops->sendRequest(&s, &r, 5, 10));
    JexSearchRequestDestruct(&r);
    JexVectorStringPairDestruct(&pairs);
    ASSERT_TRUE(outcomes.WaitFor(1)) << host.Dump();
    // 41 is the total from the result set, although the page holds a single record. The room's id
    // travels as "jid" and is named "jid" in the columns too.
    EXPECT_EQ(outcomes.Get()[0],
              "search 0 count=41 columns=[jid/Room name/Name public/Public] "
              "records=[[jid=talk@rooms.localhost name=Talk public=1]]");
    // The criterion sent as "jid" reaches the host as "id", while "name" stays as it is.
    EXPECT_TRUE(host.Has("room search alice@localhost - 1 name=Ta id=talk@rooms.localhost 5/10"))
        << host.Dump();

    ASSERT_TRUE(s.ops->getFieldsAdvanced(&s, &jid, 1, &OnAdvancedFields, &outcomes));
    ASSERT_TRUE(outcomes.WaitFor(2));
    // "odd" is the field with a type out of range, shown as 0. "topic" and "kind" keep their types
    // 1 and 5, and "kind" its options.
    EXPECT_EQ(outcomes.Get()[1],
              "advanced fields rooms.localhost 1 0 jid/Room/0 topic/Topic/1 "
              "kind/Kind/5[open,closed] odd/Odd/0 return=name order=created");
    EXPECT_TRUE(host.Has("advanced fields alice@localhost - 1")) << host.Dump();
    ASSERT_TRUE(s.ops->getFieldsAdvanced(&s, &jid, 2, &OnAdvancedFields, &outcomes));
    ASSERT_TRUE(outcomes.WaitFor(3));
    // For type 2 the host is given the service's name; for type 1 above, the same place holds "-".
    EXPECT_TRUE(host.Has("advanced fields alice@localhost rooms.localhost 2")) << host.Dump();
    ASSERT_TRUE(AdvancedSearch(&s, &outcomes, "rooms.localhost", true));
    ASSERT_TRUE(outcomes.WaitFor(4)) << host.Dump();
    EXPECT_EQ(outcomes.Get()[3],
              "search 0 count=12 columns=[name/Room Name open/Open] records=[[name=Talk open=true]]");
    // The host is told that a search was attached, along with the page asked for.
    EXPECT_TRUE(host.Has("advanced search alice@localhost - 1 10/20 with search")) << host.Dump();
    // A host that fails the search: the error reaches the asker.
    host.SetResult("advancedSearch", 4);
    ASSERT_TRUE(AdvancedSearch(&s, &outcomes, "rooms.localhost", true));
    ASSERT_TRUE(outcomes.WaitFor(5)) << host.Dump();
    // The host's own code 4 does not travel: Alice sees 3, the same result as for any error answer
    // in these tests. Only the start of the line is compared.
    EXPECT_EQ(outcomes.Get()[4].rfind("search 3 ", 0), 0u) << outcomes.Get()[4];

    JexStringDestruct(&jid);
    // The timers and the stack stop before the search management is destructed, as in the
    // fixture's TearDown, so no answer can reach an object that is gone.
    JexXmppSignalingConnectionStopTimers(alice.C());
    JexXmppSignalingStackStop(alice.Stack());
    JexXmppSearchManagementDestruct(&s);
  }
  // The listener belongs to the local room host, so it is taken away first. The service is then
  // stopped, and the reference obtained at the start is released last.
  XmppServiceTableOf(rooms)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms), nullptr);
  XmppServiceTableOf(rooms)->Stop(JexXmppServiceGetInterface(rooms));
  JexXmppServiceRelease(rooms);
}

}  // namespace

namespace {

// ejabberd's vCard directory (XEP-0055 at vjud.localhost): its field query
// answers with a form, searches go as a submit form with a result set, the
// records of the users whose vCards match come back with the reported
// columns, and a search that matches nobody reports no records. Skips with
// the reason where ejabberd is missing or cannot start.
TEST(XmppSearchEjabberdTest, VCardDirectoryFormsAndResultSets) {
  JexTestEjabberdOptions o;
  // Alice does the searching and gets no vCard in the setup below; the other three are the ones to
  // be found.
  o.users = {{"alice", "s3cret"}, {"bob", "b0b"}, {"bella", "b3lla"}, {"carl", "c4rl"}};
  o.modules = "  mod_admin_extra: {}\n";  // set_vcard
  JexTestEjabberd server(o);
  if (!server.Up()) GTEST_SKIP() << server.Why();
  for (const auto& [user, name, nick] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"bob", "Bob Builder", "baker"}, {"bella", "Bella Baker", "baker"},
           {"carl", "Carl Cook", "cook"}}) {
    // An empty output from the command counts as failure, and the reason is then printed. The full
    // name contains a space and is therefore quoted for the shell.
    ASSERT_FALSE(server.Run("set_vcard " + user + " localhost FN '" + name + "'").empty())
        << server.LastOutput();
    ASSERT_FALSE(server.Run("set_vcard " + user + " localhost NICKNAME " + nick).empty())
        << server.LastOutput();
  }
  Session session("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, server.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(session.C()), 0);
  ASSERT_TRUE(session.WaitFor("result 0")) << session.Dump() << server.Log();
  JexXmppSearchManagement s;
  ASSERT_NE(JexXmppSearchManagementConstruct(&s, &kOwnerOps, nullptr, session.C(), Heap()),
            nullptr);
  Outcomes outcomes;
  JexString service;
  JexStringConstructCStr(&service, "vjud.localhost", Heap());
  ASSERT_TRUE(s.ops->getFields(&s, &service, &Outcomes::OnFields, &outcomes));
  ASSERT_TRUE(outcomes.WaitFor(1)) << session.Dump();
  const std::string fields = outcomes.Get()[0];
  // Only the start is compared, so the test does not depend on which other fields the server
  // offers or on their order. The check for " fn/" includes the space so that it matches a whole
  // field name and not the end of a longer one.
  EXPECT_EQ(fields.rfind("fields vjud.localhost 0 ", 0), 0u) << fields;
  EXPECT_NE(fields.find(" fn/"), std::string::npos) << fields;
  // Sends a search with one criterion to the directory and returns whether it was accepted. Its
  // result arrives as the next line in outcomes, so each call is followed by a WaitFor with a
  // count one higher.
  auto search = [&](const char* name, const char* value, uint32_t index, uint32_t maximum) {
    JexVector<JexStringPair> pairs;
    JexVectorStringPairConstructDefault(&pairs, Heap());
    JexStringPair p;
    JexStringPairConstructCStr(&p, name, value, Heap());
    JexVectorStringPairPushBack(&pairs, &p);
    JexStringPairDestruct(&p);
    JexSearchRequest r;
    EXPECT_NE(JexSearchRequestConstruct(&r, &service, &pairs, 0, &Outcomes::OnSearch, &outcomes,
                                        Heap()),
              nullptr);
    // The flag makes the request go to vjud.localhost; the default from DefaultService is another
    // service.
    r.hasService = true;
    const bool ok = s.ops->sendRequest(&s, &r, index, maximum);
    JexSearchRequestDestruct(&r);
    JexVectorStringPairDestruct(&pairs);
    return ok;
  };
  // Two of the three vCards carry the nickname.
  ASSERT_TRUE(search("nick", "baker", 0, 10));
  ASSERT_TRUE(outcomes.WaitFor(2)) << session.Dump();
  const std::string found = outcomes.Get()[1];
  EXPECT_EQ(found.rfind("search 0 count=2 columns=[jid/Jabber ID fn/Full Name ", 0), 0u) << found;
  // The users are looked up one by one because the order of the rows is not part of what is tested
  // here.
  EXPECT_NE(found.find("jid=bob@localhost"), std::string::npos) << found;
  EXPECT_NE(found.find("jid=bella@localhost"), std::string::npos) << found;
  EXPECT_EQ(found.find("carl@localhost"), std::string::npos) << found;
  // A page of one row: ejabberd's built-in (mnesia) directory answers
  // every match without a result set, and the records are what was found.
  ASSERT_TRUE(search("nick", "baker", 0, 1));
  ASSERT_TRUE(outcomes.WaitFor(3)) << session.Dump();
  // The whole line is compared with the earlier one: the same count of 2 and the same rows,
  // although the maximum was 1.
  EXPECT_EQ(outcomes.Get()[2], found);
  // Nobody matches.
  ASSERT_TRUE(search("fn", "Zed", 0, 10));
  ASSERT_TRUE(outcomes.WaitFor(4)) << session.Dump();
  // No match gives result 1 and a count of 0, as with the component in the advanced test. The
  // columns are left out of the comparison.
  EXPECT_EQ(outcomes.Get()[3].rfind("search 1 count=0 ", 0), 0u) << outcomes.Get()[3];
  // Stopping the session's timers and stack first ensures that no callback uses s or outcomes once
  // the teardown has begun.
  JexXmppSignalingConnectionStopTimers(session.C());
  JexXmppSignalingStackStop(session.Stack());
  JexXmppSearchManagementDestruct(&s);
  JexStringDestruct(&service);
}

}  // namespace

}  // namespace xmppsearchmanagement_test
