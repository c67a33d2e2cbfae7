// The user's room queries and user search over a scripted service and a
// stand-in service provider: the queries sent, and the answers turned into
// room and contact records.
#include "jex/zelkaclient/user/zelkausersearch.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "tests/common/logcapture.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/xmllint.h"
#include "tests/common/zelkaendpointfixture.h"

namespace usersearch_test {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// ---- The find expression of the advanced room search

struct FindCase {
  // The rows show the field codes at work: 5 is name, 0 owner, 6 subject, 4 joined, 7 type, 8
  // is_public and 9 numMembers. A code that the table lacks, such as 42, adds nothing to the
  // query.
  std::vector<int32_t> fields;
  // Entry i joins field i to field i+1, with 1 for and, 0 for or. The entry of the last field
  // joins nothing, which is why the 9 in {1, 9} has no effect.
  std::vector<int32_t> relations;
  // Values run parallel to fields. A field past the end of this list is dropped, so {5, 0} with
  // just "a" leaves name=a, without any group around it.
  std::vector<const char*> values;
  // And binds tighter than or, and single terms come before the and-groups in an or. For {5, 0, 6}
  // with {1, 0, 9}, name and owner form a group, and subject is then written first: or(subject=c,
  // and(name=a, owner=b)).
  const char* expected;
};

TEST(ZelkaUserRoomFind, FieldsRelationsAndValuesMakeTheQuery) {
  const FindCase kCases[] = {
      {{5, 0}, {1, 9}, {"a", "b"}, "and(name=a, owner=b)"},
      {{5, 0}, {0, 9}, {"a", "b"}, "or(name=a, owner=b)"},
      {{5, 0}, {}, {"a", "b"}, "or(name=a, owner=b)"},  // a missing relation is or
      {{5, 0, 6}, {1, 0, 9}, {"a", "b", "c"}, "or(subject=c, and(name=a, owner=b))"},
      {{6, 5, 0, 1}, {0, 1, 1, 0}, {"s", "n", "o", "x"}, "or(subject=s, and(name=n, owner=o, admin=x))"},
      {{5, 0, 6, 4}, {1, 0, 1, 0}, {"a", "b", "c", "d"},
       "or(and(name=a, owner=b), and(subject=c, joined=d))"},
      {{7}, {}, {"ZELKA_ROOMTYPE_Topic"}, "type==TOPIC"},
      {{7}, {}, {"ZELKA_ROOMTYPE_Conversation"}, "type==CONVERSATION"},
      {{7}, {}, {"ZELKA_ROOMTYPE_Scheduled"}, "type==SCHEDULED"},
      {{7}, {}, {"ZELKA_ROOMTYPE_Personal"}, "type==DEFAULT"},
      {{8}, {}, {"true"}, "is_public==1"},
      {{8}, {}, {"yes"}, "is_public==0"},
      {{9}, {}, {"5"}, "numMembers==5"},
      {{1, 2, 3}, {0, 0}, {"a", "m", "u"}, "or(admin=a, moderator=m, member=u)"},
      {{42}, {}, {"a"}, ""},                          // outside the table
      {{5, 0}, {1}, {"a"}, "name=a"},                 // the owner has no value
      {{}, {}, {}, ""},                               // no fields, no find expression
  };
  for (const FindCase& c : kCases) {
    // Each list goes in with its own count, so rows may have lists of unequal length, and an empty
    // vector is passed as a count of zero.
    const ZelkaUserFind f = ZelkaUserAdvancedRoomFind_(
        c.fields.data(), c.fields.size(), c.relations.data(), c.relations.size(),
        c.values.data(), c.values.size());
    EXPECT_EQ(ZelkaUserFindToText(f), c.expected) << c.expected;
  }
}

// ---- Result records as the service's search hands them over

struct Field {
  std::string name;
  // Plain values of the field. Several values make a list, as the two owners "ann" and "bob" do in
  // the room records.
  std::vector<std::string> values;
  std::vector<std::pair<std::string, std::string>> pairs;  // a sub-record
};
using Record = std::vector<Field>;

// The caller owns the returned handle and has to destruct it after handing the field on. The
// boolean flag is used for reported columns; record fields keep the default type.
JexSharedPtr MakeField(const Field& f, bool boolean = false) {
  JexSharedPtr h;
  EXPECT_NE(JexXmppDataFieldConstructDefault(&h, Heap()), nullptr);
  JexXmppDataFieldSetVarCStr(&h, f.name.c_str());
  if (boolean) JexXmppDataFieldSetType(&h, JEX_XMPPDATAFIELDATTRSTYPE_Boolean);
  JexVector<JexString> values;
  JexVectorStringConstructDefault(&values, Heap());
  for (const std::string& v : f.values) JexVectorStringAddCStr(&values, v.c_str(), false);
  // A field that has only pairs gets no value list, so a conversion reading it finds its content
  // in the options alone.
  if (!f.values.empty()) JexXmppDataFieldSetValues(&h, &values);
  JexVectorStringDestruct(&values);
  if (!f.pairs.empty()) {
    JexVector<JexSharedPtr> options;
    JexVectorSharedVoidPtrConstructDefault(&options, Heap());
    for (const auto& p : f.pairs) {
      JexSharedPtr o;
      // The pair's second half becomes the option's value and its first half the label: {"userId",
      // "ann"} is an option "ann" labelled "userId".
      JexXmppDataOptionConstructCStr(&o, p.second.c_str(), Heap());
      JexXmppDataOptionSetLabelCStr(&o, p.first.c_str());
      JexVectorSharedVoidPtrPushBack(&options, &o);
      // Gives up the local handle once the option is in the vector; the vector is destructed in
      // turn after the field has been given the options.
      JexSharedPtrDestruct(&o);
    }
    JexXmppDataFieldSetOptions(&h, &options);
    JexVectorSharedVoidPtrDestruct(&options);
  }
  return h;
}

// A result of status, total, records and boolean reported columns; freed
// with its destructor.
struct Result {
  // Answers pass a pointer to this member, so the Result has to stay alive until the completion
  // has returned.
  JexSearchResult r;
  Result(int32_t status, uint64_t total, const std::vector<Record>& records,
         const std::vector<std::string>& booleanColumns = {}) {
    JexSearchResultConstruct(&r, Heap());
    r.result = status;
    // The total is given separately from the records, since a service may report more hits than it
    // returns. Tests use that to tell the reported total from the number of converted records.
    r.count = total;
    for (const std::string& c : booleanColumns) {
      // Only the name and the boolean type matter for a reported column, so it has neither values
      // nor pairs.
      JexSharedPtr f = MakeField({c, {}, {}}, true);
      JexVectorSharedVoidPtrPushBack(&r.reported, &f);
      JexSharedPtrDestruct(&f);
    }
    for (const Record& record : records) {
      JexVector<JexSharedPtr> fields;
      JexVectorSharedVoidPtrConstructDefault(&fields, Heap());
      for (const Field& f : record) {
        JexSharedPtr h = MakeField(f);
        JexVectorSharedVoidPtrPushBack(&fields, &h);
        JexSharedPtrDestruct(&h);
      }
      JexSharedPtr item;
      // The item is built from the finished field vector, so the fields must all be added before
      // this call; the vector and the local item handle are released afterwards.
      JexXmppDataItemConstruct(&item, &fields, Heap());
      JexVectorSharedVoidPtrPushBack(&r.items, &item);
      JexSharedPtrDestruct(&item);
      JexVectorSharedVoidPtrDestruct(&fields);
    }
  }
  ~Result() { JexSearchResultDestruct(&r); }
};

std::string Texts(const JexVector<JexString>* v) {
  std::string s;
  for (const JexString* t = v->begin; t != v->end; ++t) s += std::string(s.empty() ? "" : ",") + JexStringGetCStr(t);
  return s;
}

// One line per room: id name description type flags numbers owners users
// messages time.
std::string Describe(const ZelkaRoomInfo& i) {
  // The flag letters stand at fixed places, with a dash for a flag that is off: public, favorite,
  // password protected, role change allowed, members only. A favorite room for members only thus
  // reads "-F--M".
  std::string s = std::string(JexStringGetCStr(&i.id)) + " " + JexStringGetCStr(&i.name) + " [" +
                  JexStringGetCStr(&i.description) + "] t" + std::to_string(i.type) + " " +
                  (i.isPublic ? "P" : "-") + (i.isFavorite ? "F" : "-") +
                  (i.isPasswordProtected ? "W" : "-") + (i.isRoleChangeAllowed ? "R" : "-") +
                  (i.isMembersOnly ? "M" : "-") + " " + std::to_string(i.numUsers) + "/" +
                  std::to_string(i.maxParticipants) + " o=" + Texts(&i.ownerList) +
                  " u=" + Texts(&i.userList) + " m=";
  // Messages read id:user:body:type and each ends with a semicolon, so an empty list and a message
  // with empty parts look different.
  for (const ZelkaChatMessage* m = i.messageList.begin; m != i.messageList.end; ++m)
    s += std::to_string(m->id) + ":" + JexStringGetCStr(&m->userId) + ":" +
         JexStringGetCStr(&m->body) + ":" + std::to_string(m->type) + ";";
  // INT64_MAX gets a word of its own because the conversion yields it for a time it cannot parse;
  // a room without a time prints 0.
  return s + " c=" + (i.creationTime == INT64_MAX ? "max" : std::to_string(i.creationTime));
}

TEST(ZelkaUserRoomInfoConversion, RecordsBecomeRoomInformation) {
  // The records mix accepted and unusable values, so one conversion covers both. A "joined"
  // sub-record without a userId and a record without an id should leave nothing behind.
  Result result(0, 12,
                {{{"id", {"r1"}},
                  {"name", {"Room One"}},
                  {"subject", {"plans"}},
                  {"type", {"TOPIC"}},
                  {"public", {"0"}},
                  {"favorite", {"yes"}},
                  {"membersOnly", {"1"}},
                  {"num_users", {"3"}},
                  {"maxParticipants", {"50"}},
                  {"last_activity_time", {"1970-01-01T00:00:02Z"}},
                  {"owner", {"ann", "bob"}},
                  {"joined", {}, {{"userId", "ann"}}},
                  {"joined", {}, {{"userName", "no id"}}},
                  {"joined", {}, {{"userId", "cid"}}},
                  {"messages", {}, {{"messageId", "7"}, {"userId", "ann"}, {"text", "hi"},
                                    {"type", "2"}, {"time", "1970-01-01T00:00:01Z"}}},
                  {"messages", {}, {{"messageId", "x8"}, {"userId", "bob"}, {"text", "yo"},
                                    {"type", "9"}}}},
                 // Nothing carries over from the record before.
                 {{"id", {"r2"}}, {"type", {"PERSONAL"}}, {"num_users", {"99999999999"}},
                  {"last_activity_time", {"yesterday"}}},
                 {{"name", {"no id"}}, {"public", {"1"}}},
                 {{"id", {"r3"}}, {"type", {"LEGACY"}}, {"public", {"true"}}},
                 {{"id", {"r4"}}, {"type", {"SOMETHING"}}}});
  JexVector<ZelkaRoomInfo> infos;
  ZelkaUserRoomInfoVectorConstruct(&infos, Heap());
  EXPECT_EQ(ZelkaUserRoomInfoFromSearchResult_("User", nullptr, &result.r, &infos),
            ZELKA_USERSEARCHRESULT_OK);
  std::vector<std::string> rooms;
  for (const ZelkaRoomInfo* i = infos.begin; i != infos.end; ++i) rooms.push_back(Describe(*i));
  // The time of two seconds past 1970 becomes 2000000000 nanoseconds, and subject fills the
  // description. Message id "x8" is no number and gives 0, and its type 9 comes out as 2. In r2
  // the user count 99999999999 does not fit 32 bits and gives 0, and "yesterday" gives the maximum
  // time. The unknown type of r4 gives 0.
  EXPECT_EQ(rooms, (std::vector<std::string>{
                       "r1 Room One [plans] t2 -F--M 3/50 o=ann,bob u=ann,cid m=7:ann:hi:2;0:bob:yo:2; "
                       "c=2000000000",
                       "r2  [] t4 ----- 0/0 o= u= m= c=max",
                       "r3  [] t6 P---- 0/0 o= u= m= c=0",
                       "r4  [] t0 ----- 0/0 o= u= m= c=0"}));
  ZelkaUserRoomInfoVectorDestruct(&infos);
}

TEST(ZelkaUserRoomInfoConversion, StatusesMapAndAMissingResultIsAnError) {
  const struct {
    int32_t service;
    ZelkaUserSearchResult expected;
  } kCases[] = {{0, ZELKA_USERSEARCHRESULT_OK},
                {1, ZELKA_USERSEARCHRESULT_NoRecords},
                {2, ZELKA_USERSEARCHRESULT_MiscLocalError},
                {3, ZELKA_USERSEARCHRESULT_MiscRemoteError},
                {4, ZELKA_USERSEARCHRESULT_NoResponse},
                {17, ZELKA_USERSEARCHRESULT_MiscRemoteError},
                {-1, ZELKA_USERSEARCHRESULT_MiscRemoteError}};
  // Codes outside the known ones, here 17 and -1, fall back to the remote error, so a new service
  // status is not taken for success.
  for (const auto& c : kCases) {
    EXPECT_EQ(ZelkaUserSearchResultFromService(c.service), c.expected) << c.service;
  }
  JexVector<ZelkaRoomInfo> infos;
  ZelkaUserRoomInfoVectorConstruct(&infos, Heap());
  // A null result is reported as a local error and adds no room, so callers can look at the list
  // whatever the status.
  EXPECT_EQ(ZelkaUserRoomInfoFromSearchResult_("User", nullptr, nullptr, &infos),
            ZELKA_USERSEARCHRESULT_MiscLocalError);
  EXPECT_EQ(JexVectorGetSize(&infos), 0u);
  ZelkaUserRoomInfoVectorDestruct(&infos);
}

TEST(ZelkaUserContactConversion, RecordsBecomeContacts) {
  // Five found, seven contacts made: OK and seven.
  std::vector<Record> records;
  for (int i = 0; i < 7; ++i)
    records.push_back({{"jid", {"u" + std::to_string(i) + "@x"}}, {"FN", {"User"}}});
  Result many(1, 5, records);
  JexVector<ZelkaContactInfo> contacts;
  ZelkaUserContactInfoVectorConstruct(&contacts, Heap());
  JexSizeT n = 0;
  // The service status 1 alone would map to NoRecords, but contacts were made, so the outcome is
  // OK. The count given back is the larger of the reported total and the contacts made: 5 against
  // 7 gives 7.
  EXPECT_EQ(ZelkaUserContactsFromSearchResult_(nullptr, &many.r, &contacts, &n),
            ZELKA_USERSEARCHRESULT_OK);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(JexVectorGetSize(&contacts), 7u);
  // Releases the seven contacts before the same variable is constructed again for the next
  // conversion.
  ZelkaUserContactInfoVectorDestruct(&contacts);

  Result fields(0, 40,
                {{{"jid", {"ann@x"}},
                  {"FN", {"Ann"}},
                  {"NICKNAME", {"an"}},
                  {"EMAIL", {"ann@mail"}},
                  {"PRESENCE", {"3"}},
                  {"TIMESTAMP", {"1970-01-01T00:00:01Z"}},
                  {"TEL", {"123"}},
                  {"PHOTO", {"active"}}},  // the value names a boolean column: skipped
                 {{"FN", {"No Jid"}}},     // no contact, and nothing carries over
                 {{"jid", {"bob@x"}}, {"PRESENCE", {"9"}}, {"TIMESTAMP", {"never"}}}},
                {"active"});
  ZelkaUserContactInfoVectorConstruct(&contacts, Heap());
  EXPECT_EQ(ZelkaUserContactsFromSearchResult_(nullptr, &fields.r, &contacts, &n),
            ZELKA_USERSEARCHRESULT_OK);
  // Here the reported total is the larger one: 40 hits, of which this answer yields two contacts.
  // The count therefore cannot serve as the size of the vector.
  EXPECT_EQ(n, 40u);
  // An ASSERT, since the two elements are accessed directly below and a shorter vector would be
  // read past its end.
  ASSERT_EQ(JexVectorGetSize(&contacts), 2u);
  const ZelkaContactInfo& ann = contacts.begin[0];
  EXPECT_STREQ(JexStringGetCStr(&ann.name), "Ann");
  EXPECT_STREQ(JexStringGetCStr(&ann.nickname), "an");
  EXPECT_STREQ(JexStringGetCStr(&ann.photo), "");
  ASSERT_EQ(JexVectorGetSize(&ann.emails), 1u);
  EXPECT_STREQ(JexStringGetCStr(&ann.emails.begin[0].value), "ann@mail");
  EXPECT_EQ(ann.presenceState, 3);
  // Timestamps are in nanoseconds, so one second past 1970 is 1000000000.
  EXPECT_EQ(ann.timestamp, 1000000000);
  const ZelkaContactInfo& bob = contacts.begin[1];
  EXPECT_STREQ(JexStringGetCStr(&bob.id), "bob@x");
  EXPECT_STREQ(JexStringGetCStr(&bob.name), "");
  // Presence 9 lies outside the accepted states 1 to 5 and becomes 0. The name above is empty
  // although the skipped record before had one.
  EXPECT_EQ(bob.presenceState, 0);
  EXPECT_EQ(bob.timestamp, INT64_MAX);
  ZelkaUserContactInfoVectorDestruct(&contacts);

  EXPECT_EQ(ZelkaUserContactsFromSearchResult_(nullptr, nullptr, &contacts, &n),
            ZELKA_USERSEARCHRESULT_MiscLocalError);
  // The variable still held 40 from the call before, so this shows that the failing call resets
  // it.
  EXPECT_EQ(n, 0u);
}

// ---- Requests through a logged-in user

struct Answers {
  std::vector<std::string> lines;
  std::vector<std::string> ids;
};
// The listeners are plain functions without a pointer to the test, so they reach the running
// test's record through this global. SetUp points it at the fixture's member and TearDown clears
// it; a listener called outside that span would have nowhere to write.
Answers* gAnswers = nullptr;

// The line holds the search text, the numeric result, the number of rooms and the total. "search
// req 0 1 9" is a successful search "req" with one room out of nine hits.
void OnRoomSearch(JexSharedVoidPtr*, const JexString* text, ZelkaUserSearchResult r,
                  const JexVector<ZelkaRoomInfo>* rooms, JexSizeT total) {
  gAnswers->lines.push_back(std::string("search ") + JexStringGetCStr(text) + " " +
                            std::to_string(r) + " " + std::to_string(JexVectorGetSize(rooms)) +
                            " " + std::to_string(total));
}
// Favorite and recent answers carry neither a text nor a total, so their lines have just the
// result and the number of rooms.
void OnFavorite(JexSharedVoidPtr*, ZelkaUserSearchResult r, const JexVector<ZelkaRoomInfo>* rooms) {
  gAnswers->lines.push_back("favorite " + std::to_string(r) + " " +
                            std::to_string(JexVectorGetSize(rooms)));
}
void OnRecent(JexSharedVoidPtr*, ZelkaUserSearchResult r, const JexVector<ZelkaRoomInfo>* rooms) {
  gAnswers->lines.push_back("recent " + std::to_string(r) + " " +
                            std::to_string(JexVectorGetSize(rooms)));
}
void OnUsers(JexSharedVoidPtr*, const JexString* text, ZelkaUserSearchResult r,
             const JexVector<ZelkaContactInfo>* contacts, JexSizeT total) {
  gAnswers->lines.push_back(std::string("users ") + JexStringGetCStr(text) + " " +
                            std::to_string(r) + " " + std::to_string(JexVectorGetSize(contacts)) +
                            " " + std::to_string(total));
}
// The start offset is part of the line, which shows that an answer is reported with the page it
// was requested for.
void OnPaged(JexSharedVoidPtr*, const JexString* text, int32_t start, ZelkaUserSearchResult r,
             const JexVector<ZelkaContactInfo>* contacts, JexSizeT total) {
  gAnswers->lines.push_back(std::string("paged ") + JexStringGetCStr(text) + " @" +
                            std::to_string(start) + " " + std::to_string(r) + " " +
                            std::to_string(JexVectorGetSize(contacts)) + " " +
                            std::to_string(total));
}

// The stand-in provider: a room directory, and a user directory whose form
// has a boolean field and two text fields.
bool gHasServices = true;
bool Provider(ZelkaUser*, int32_t type, JexVector<JexSearchService>* out, void*) {
  // Success with an empty list means that no directory exists. That is a different case from a
  // failing provider, and the requests must refuse it themselves.
  if (!gHasServices) return true;
  // Type 1 asks for the room directory; only type 0, the user directory, gets a form. The insert
  // below appends the service to the caller's vector, and the local one is destructed afterwards.
  JexSearchService s;
  JexSearchServiceConstruct(&s, type, type == 1 ? "rooms.test" : "users.test", Heap());
  if (type == 0) {
    const struct {
      const char* name;
      // The form's field type: 3 marks the boolean field and 0 the text fields. User search treats
      // them differently, filling "active" with 1 and the others with text.
      int32_t type;
    } kFields[] = {{"active", 3}, {"mail", 0}, {"displayName", 0}, {"telephoneNumber", 0}};
    for (const auto& f : kFields) {
      JexSearchField field;
      JexSearchFieldConstruct(&field, f.name, f.name, f.type, Heap());
      JexVectorSearchFieldPushBack(&s.fields, &field);
      JexSearchFieldDestruct(&field);
    }
  }
  JexVectorSearchServiceInsert(out, out->end, &s);
  JexSearchServiceDestruct(&s);
  return true;
}

// The advanced query of a request as the service receives it.
std::string QueryXml(const JexAdvancedSearchRequest* r, uint32_t offset, uint32_t max) {
  // The request holds just the parts, so they are nested here as on the wire: the query holds a
  // choice, the choice a search, and the search the find expression and the return part. Offset
  // and max come as separate arguments because the service call passes them beside the request.
  JexAllocator* a = Heap();
  JexSharedPtr returns, search, choice, query;
  JexXmppAdvancedSearchReturnTypeConstruct(&returns, offset, max, a);
  JexXmppAdvancedSearchReturnTypeSetReturnfield(&returns, &r->forms);
  JexXmppAdvancedSearchReturnTypeSetOrderby(&returns, &r->advancedForms);
  JexXmppAdvancedSearchSearchTypeConstruct(&search, &r->query, &returns,
                                           JEX_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_Room, a);
  JexXmppAdvancedSearchQueryChoiceConstructSearch(&choice, &search, a);
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, a);
  JexVectorSharedVoidPtrPushBack(&items, &choice);
  JexXmppAdvancedSearchQueryConstructWithItems(&query, &items, a);
  JexString out;
  JexStringConstructDefault(&out, a);
  JexXmppAdvancedSearchQueryWriteElement(
      &query, "query", "", "http://xml.zelkaclient.invalid/ns/JexXmppAdvancedSearch.xsd", "", 0,
      &out);
  // Copies the text out before the string that owns it is destructed.
  std::string xml = JexStringGetCStr(&out);
  JexStringDestruct(&out);
  JexVectorSharedVoidPtrDestruct(&items);
  for (JexSharedPtr* h : {&returns, &search, &choice, &query}) JexSharedPtrDestruct(h);
  return xml;
}

class ZelkaUserSearchTest : public ZelkaEndpointFixture {
 protected:
  ZelkaUserSearchTest() : ZelkaEndpointFixture("zelkausersearch") {}
  // The base fixture comes first because it provides the endpoint that the user is built on. The
  // factory and the provider are installed before the user is constructed, so it meets the
  // scripted versions from the start.
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    gAnswers = &answers_;
    gHasServices = true;
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    ZelkaUserSetServiceFactory_(&Factory, this);
    ZelkaUserSetSearchServiceProvider_(&Provider, nullptr);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, Heap()), nullptr);
    user_ = ZelkaUserGet(&handle_, "test");
    // The handler keeps the request pointer for the later answer but writes the XML at once, while
    // the request is certain to exist. Checks on xml_ therefore also work after the request was
    // answered.
    service_.onSearch = [this](const JexAdvancedSearchRequest* r, int32_t first, int32_t second) {
      rooms_.push_back(r);
      // Elements without content written short.
      std::string x = QueryXml(r, (uint32_t)first, (uint32_t)second);
      for (const char* end : {"></field>", "></returnfield>", "></orderbyfield>", "></find>"}) {
        for (size_t at; (at = x.find(end)) != std::string::npos;) {
          if (std::string(end) == "></find>" && x.compare(at - 5, 5, "<find") != 0) break;
          x.replace(at, strlen(end), "/>");
        }
      }
      xml_.push_back(x);
    };
    // The two numbers are ignored: user searches are checked by their form fields and by the
    // answers they give.
    service_.onSearchUsers = [this](const JexSearchRequest* r, int32_t, int32_t) {
      users_.push_back(r);
    };
  }
  void TearDown() override {
    // A test may have released the user itself and cleared the handle, in which case there is no
    // reference left to drop. Otherwise the user goes first, before the factory, the provider and
    // the endpoint it was using.
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    ZelkaUserSetSearchServiceProvider_(nullptr, nullptr);
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointFixture::TearDown();
    // Cleared last, so that a listener called during the teardown above still finds a record to
    // write to.
    gAnswers = nullptr;
  }
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaUserSearchTest*>(context);
    // Each request for a service gets a reference of its own, so that the user's release does not
    // take away the one the fixture holds.
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  void LogIn() {
    // Static, so the callbacks outlive this function even if the user still refers to them when
    // the login result comes.
    static const ZelkaUserLoginCallbacks kNone = {
        .onLoginComplete = [](JexSharedVoidPtr*, ZelkaUserLoginResult, bool,
                              const ZelkaTenantCapabilities*) {},
    };
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice@x", "pw", "chat.test", 0, "wss", &kNone));
    // The login completes only with this scripted result; requests made before it count as not
    // logged in.
    service_.LoginResult(0, "");
  }
  // The find element's text as the query carries it.
  std::string Find(size_t k) {
    // The index is checked, so asking for a query that was not sent throws instead of reading past
    // the end.
    const std::string& x = xml_.at(k);
    size_t b = x.find("<find"), e = x.find("</find>");
    if (b == std::string::npos) return "";
    if (e == std::string::npos) return x.substr(b, x.find("/>", b) + 2 - b);
    return x.substr(b, e + 7 - b);
  }
  // Answers request k with result (the context is freed by the answer).
  void AnswerRooms(size_t k, const JexSearchResult* result) {
    // Runs the completion directly, so the listener's line is there when this returns. A request
    // may be answered once only, as its context is gone afterwards.
    rooms_.at(k)->completion(rooms_.at(k)->userData, result);
  }
  void AnswerUsers(size_t k, const JexSearchResult* result) {
    users_.at(k)->completion(users_.at(k)->userData, result);
  }

  JexTestScriptedService service_;
  JexSharedVoidPtr handle_{};
  ZelkaUser* user_ = nullptr;
  Answers answers_;
  // rooms_ and xml_ grow together: index k names the same query in both, counted in the order of
  // sending. User searches are counted separately in users_. The pointers are borrowed, not owned.
  std::vector<const JexAdvancedSearchRequest*> rooms_;
  std::vector<std::string> xml_;
  std::vector<const JexSearchRequest*> users_;
  ScriptedMembership membership_;
};

// Writes the result, the room's id or "null" when there is no room, and the token. The token is
// what ties an answer to its request when several are under way.
void OnKeyRoom(const JexSharedVoidPtr*, const JexSharedVoidPtr* room, int32_t result,
               const char* token) {
  gAnswers->lines.push_back("created " + std::to_string(result) + " " +
                            (room != nullptr ? JexStringGetCStr(&ZelkaRoomGetImpl_(room)->id)
                                             : "null") +
                            " " + token);
}

TEST_F(ZelkaUserSearchTest, ARoomKeyIsQueriedAndTheLastRoomFoundIsCreated) {
  service_.membership = membership_.Handle();
  EXPECT_FALSE(ZelkaUserCreateRoomFromKey(&handle_, "k1", "t", &OnKeyRoom));  // not logged in
  LogIn();
  // An empty key is refused even when logged in, and so is a key while no room directory exists.
  // Refusing means returning false without a query and without calling the listener.
  EXPECT_FALSE(ZelkaUserCreateRoomFromKey(&handle_, "", "t", &OnKeyRoom));
  gHasServices = false;
  EXPECT_FALSE(ZelkaUserCreateRoomFromKey(&handle_, "k1", "t", &OnKeyRoom));
  gHasServices = true;
  EXPECT_TRUE(rooms_.empty());
  // One query per outcome; the service's statuses map to creation results.
  struct Row {
    int32_t status;  // -1: no results record
    std::vector<Record> records;
    const char* line;
  };
  // A missing results record and service status 2 give result 4, status 1 gives 2, status 3 gives
  // 5 and status 4 gives 1. A successful answer whose only record lacks an id finds no room and
  // gives 4. With two usable records the last one counts, hence r2@muc.
  const Row rows[] = {
      {-1, {}, "created 4 null t0"},
      {1, {}, "created 2 null t1"},
      {2, {}, "created 4 null t2"},
      {3, {}, "created 5 null t3"},
      {4, {}, "created 1 null t4"},
      {0, {{{"name", {"no id"}}}}, "created 4 null t5"},
      {0, {{{"id", {"r1@muc"}}}, {{"id", {"r2@muc"}}}}, "created 0 r2@muc t6"},
  };
  // The queries are all sent before the first is answered, so this also shows that requests by key
  // may wait side by side.
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    const std::string token = "t" + std::to_string(k);
    ASSERT_TRUE(ZelkaUserCreateRoomFromKey(&handle_, "k1", token.c_str(), &OnKeyRoom));
  }
  ASSERT_EQ(rooms_.size(), 7u);
  EXPECT_EQ(Find(0), "<find><field name=\"ROOM_KEY\" value=\"k1\" compare=\"E\"/></find>")
      << xml_[0];
  EXPECT_NE(xml_[0].find("<return offset=\"0\" max=\"10\">"), std::string::npos) << xml_[0];
  for (size_t k = 0; k < rooms_.size(); ++k) {
    SCOPED_TRACE(k);
    if (rows[k].status < 0) {
      AnswerRooms(k, nullptr);
    } else {
      Result result(rows[k].status, rows[k].records.size(), rows[k].records);
      AnswerRooms(k, &result.r);
    }
  }
  // The room found waits for its properties; a second request for it is
  // refused while it does.
  EXPECT_EQ(membership_.Count("GetProperties"), 1);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(user_), 1u);
  // This is request 7. Its answer names r2@muc, which is still being created for t6, so t7 fails
  // at once.
  ASSERT_TRUE(ZelkaUserCreateRoomFromKey(&handle_, "k1", "t7", &OnKeyRoom));
  Result again(0, 1, {{{"id", {"r2@muc"}}}});
  AnswerRooms(7, &again.r);
  // Delivers the properties that t6 is waiting for; this completes the creation and brings the
  // pending count back to 0.
  ASSERT_TRUE(membership_.AnswerRead(0));
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(user_), 0u);
  // The answers in order; the found room's report once its properties came.
  std::vector<std::string> expected;
  for (const Row& r : rows) expected.push_back(r.line);
  // The refusal of t7 was reported while t6 still waited, so it takes the last place of the
  // table's lines and the success of t6 follows it.
  expected.back() = "created 4 null t7";
  expected.push_back(rows[6].line);
  EXPECT_EQ(answers_.lines, expected);
}

TEST(ZelkaUserConversationChoice, TheEarliestPrivateRoomCreatedBeforeNowIsTaken) {
  // 2026-01-01T00:00:00Z in nanoseconds; "now" is a day later.
  const int64_t jan1 = 1767225600LL * 1000000000LL;
  // The limit is passed in instead of read from the clock, so the rows do not depend on the day
  // the test runs.
  const int64_t now = jan1 + 86400LL * 1000000000LL;
  struct Row {
    std::vector<Record> records;
    const char* chosen;
  };
  // In the row with four rooms, p is the oldest but public, and of the private ones a (March)
  // precedes c (April) and b (June). In the last row the earlier record has no id and cannot be
  // chosen, so x wins. The room "late" is created after the limit, and "bad" has no readable time.
  const Row rows[] = {
      {{}, ""},
      {{{{"id", {"pub"}}, {"public", {"1"}}, {"creation_time", {"2025-01-01T00:00:00Z"}}}}, ""},
      // "public" must be exactly "0"; absent is not private.
      {{{{"id", {"nopub"}}, {"creation_time", {"2025-01-01T00:00:00Z"}}}}, ""},
      {{{{"id", {"late"}}, {"public", {"0"}}, {"creation_time", {"2026-01-03T00:00:00Z"}}}}, ""},
      {{{{"id", {"bad"}}, {"public", {"0"}}, {"creation_time", {"yesterday"}}}}, ""},
      {{{{"id", {"b"}}, {"public", {"0"}}, {"creation_time", {"2025-06-01T00:00:00Z"}}},
        {{"id", {"a"}}, {"public", {"0"}}, {"creation_time", {"2025-03-01T00:00:00Z"}}},
        {{"id", {"c"}}, {"public", {"0"}}, {"creation_time", {"2025-04-01T00:00:00Z"}}},
        {{"id", {"p"}}, {"public", {"1"}}, {"creation_time", {"2020-01-01T00:00:00Z"}}}},
       "a"},
      {{{{"public", {"0"}}, {"creation_time", {"2025-01-01T00:00:00Z"}}},
        {{"id", {"x"}}, {"public", {"0"}}, {"creation_time", {"2025-02-01T00:00:00Z"}}}},
       "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chosen);
    Result result(0, row.records.size(), row.records);
    std::string id;
    int64_t when = 0;
    EXPECT_EQ(ZelkaUserChooseConversationRoom_(&result.r, now, &id, &when), row.chosen[0] != 0);
    EXPECT_EQ(id, row.chosen);
    // With nothing chosen the time stays at the limit itself. The rooms that are chosen date from
    // 2025, hence the comparison with the start of 2026.
    if (row.chosen[0] == 0) EXPECT_EQ(when, now);
    else EXPECT_LT(when, jan1);
  }
  // The id starts with old text to show that it is cleared when nothing is found. The null time
  // pointer shows that a caller may leave the time out.
  std::string id = "stale";
  EXPECT_FALSE(ZelkaUserChooseConversationRoom_(nullptr, now, &id, nullptr));
  EXPECT_EQ(id, "");
}

TEST_F(ZelkaUserSearchTest, AConversationIsFoundOrMadeForItsMembersWithTheUserListedLast) {
  service_.membership = membership_.Handle();
  JexVector<JexString> ids;
  JexVectorStringConstructDefault(&ids, Heap());
  EXPECT_FALSE(ZelkaUserGetConversationRoom(&handle_, &ids, "t", &OnKeyRoom));  // not logged in
  LogIn();
  // Takes the id from the user itself instead of the login text, because the query is built from
  // the id that the user stores.
  const std::string self = JexStringGetCStr(&user_->userId);
  ASSERT_FALSE(self.empty());
  // The user among the members (twice) and first: listed once, last.
  JexVectorStringAddCStr(&ids, self.c_str(), false);
  JexVectorStringAddCStr(&ids, "bob", false);
  JexVectorStringAddCStr(&ids, self.c_str(), false);
  // The members are valid now, so the refusal comes from the missing directory alone.
  gHasServices = false;
  EXPECT_FALSE(ZelkaUserGetConversationRoom(&handle_, &ids, "t", &OnKeyRoom));
  gHasServices = true;
  struct Row {
    int32_t status;  // -1: no results record
    std::vector<Record> records;
    const char* line;  // "" when the framework reports later
  };
  // Errors end the request with a null room and create nothing. A successful answer either names
  // the earliest private room or leads to a new conversation; the creation times decide, not the
  // order of the records, so old@muc wins though it comes second.
  const Row rows[] = {
      {-1, {}, "created 4 null c0"},
      {2, {}, "created 4 null c1"},
      {3, {}, "created 5 null c2"},
      {4, {}, "created 1 null c3"},
      // A private conversation found: that room, at once.
      {0,
       {{{"id", {"new@muc"}}, {"public", {"0"}}, {"creation_time", {"2025-05-01T00:00:00Z"}}},
        {{"id", {"old@muc"}}, {"public", {"0"}}, {"creation_time", {"2025-01-01T00:00:00Z"}}}},
       "created 0 old@muc c4"},
      // Only a public one: a new conversation, reported by the framework.
      {0, {{{"id", {"pub@muc"}}, {"public", {"1"}}, {"creation_time", {"2025-01-01T00:00:00Z"}}}}, ""},
  };
  const size_t n = sizeof rows / sizeof rows[0];
  for (size_t k = 0; k < n; ++k) {
    const std::string token = "c" + std::to_string(k);
    ASSERT_TRUE(ZelkaUserGetConversationRoom(&handle_, &ids, token.c_str(), &OnKeyRoom));
  }
  ASSERT_EQ(rooms_.size(), n);
  const std::string find = Find(0);
  // The list self, bob, self has to become bob, self. The member count in the query is therefore 2
  // and not 3; counting the duplicate would look for a conversation of the wrong size.
  EXPECT_NE(find.find("<field name=\"owner\" value=\"bob\"/><field name=\"owner\" value=\"" +
                      self + "\"/><field name=\"type\" value=\"CONVERSATION\" compare=\"E\"/>"
                      "<field name=\"is_public\" value=\"0\" compare=\"E\"/>"
                      "<field name=\"numMembers\" value=\"2\" compare=\"E\"/>"),
            std::string::npos)
      << find;
  // Searches again from just behind the first match: a second hit would mean that the user is
  // still listed twice.
  EXPECT_EQ(find.find("value=\"" + self + "\"", find.find("value=\"" + self + "\"") + 1),
            std::string::npos)
      << "the user is listed once: " << find;
  // The choice among the rooms found depends on their creation time, so the query has to request
  // that field.
  EXPECT_NE(xml_[0].find("creation_time"), std::string::npos) << xml_[0];
  EXPECT_EQ(xml_[0].find("last_activity_time\"/><returnfield"), std::string::npos) << xml_[0];
  JexTestTempFolder temp("zelkauserconversationxml");
  EXPECT_TRUE(jextest::Xmllint(temp, xml_[0],
                               JEX_TEST_GENERATED_DIR "/jex/xmpp/plugin/jexxmppadvancedsearch.xsd"));
  for (size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    if (rows[k].status < 0) {
      AnswerRooms(k, nullptr);
    } else {
      Result result(rows[k].status, rows[k].records.size(), rows[k].records);
      AnswerRooms(k, &result.r);
    }
  }
  std::vector<std::string> expected;
  // The row with an empty line gets no answer in this loop; its report comes only after the
  // framework has created the room.
  for (const Row& r : rows)
    if (r.line[0] != 0) expected.push_back(r.line);
  EXPECT_EQ(answers_.lines, expected);
  // The new conversation waits for the framework's report; the room found
  // asked for nothing more.
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(user_), 1u);
  EXPECT_EQ(membership_.initialType, JEX_ROOMTYPE_CONVERSATION);
  // Unlike a room found by key, an existing conversation is reported without waiting for its
  // properties.
  EXPECT_EQ(membership_.Count("GetProperties"), 0);
  // Plays the framework's success report for the new conversation, which lets the waiting request
  // of token c5 answer.
  membership_.L()->RoomCreated(membership_.listener, 0);
  ASSERT_EQ(answers_.lines.size(), expected.size() + 1);
  // The id of a new room is made at run time, so only the start of the line, ten characters, and
  // the token at its end are compared.
  EXPECT_EQ(answers_.lines.back().substr(0, 10), "created 0 ");
  EXPECT_EQ(answers_.lines.back().substr(answers_.lines.back().size() - 3), " c5");
  // Nothing found at all: a new conversation too.
  ASSERT_TRUE(ZelkaUserGetConversationRoom(&handle_, &ids, "", &OnKeyRoom));
  // The member list is destructed while the request is still unanswered. The conversation created
  // after the answer must therefore use what the request kept, not the caller's vector.
  JexVectorStringDestruct(&ids);
  // Status 1 with no records is not an error here: it leads to a new conversation, as an answer
  // with only public rooms does.
  Result none(1, 0, {});
  AnswerRooms(n, &none.r);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(user_), 1u);
  membership_.L()->RoomCreated(membership_.listener, 0);
  EXPECT_EQ(ZelkaUserGetPendingCreationCount_(user_), 0u);
  ASSERT_EQ(answers_.lines.size(), expected.size() + 2);
  // The token the user made: 20 Base64 characters.
  const std::string& last = answers_.lines.back();
  // The token follows the last space of the line, and Base64 has no spaces, so the rest of the
  // line is its length.
  EXPECT_EQ(last.size() - last.rfind(' ') - 1, 20u) << last;
}

TEST_F(ZelkaUserSearchTest, RoomQueriesAreRefusedWithoutALoginOrAService) {
  EXPECT_FALSE(ZelkaUserSearchRooms(user_, "x", 0, 10, &OnRoomSearch));  // not logged in
  EXPECT_FALSE(ZelkaUserSearchUsers(user_, "x", 0, 10, &OnUsers));
  LogIn();
  // Logged in but without a directory, the requests still fail, and they do so by their return
  // value alone: no query goes out and no listener is called.
  gHasServices = false;
  EXPECT_FALSE(ZelkaUserGetFavoriteRooms(user_, 0, 10, &OnFavorite));
  EXPECT_FALSE(ZelkaUserSearchUsers(user_, "x", 0, 10, &OnUsers));
  EXPECT_FALSE(ZelkaUserSearchRooms(user_, nullptr, 0, 10, &OnRoomSearch));
  EXPECT_TRUE(rooms_.empty());
  EXPECT_TRUE(answers_.lines.empty());
}

TEST_F(ZelkaUserSearchTest, EveryRoomQueryShapeIsAValidAdvancedSearch) {
  LogIn();
  // Eight requests go out before any answer; their order here fixes the indexes used for the
  // expected queries and for the answers below.
  ASSERT_TRUE(ZelkaUserGetFavoriteRooms(user_, 0, 10, &OnFavorite));
  ASSERT_TRUE(ZelkaUserGetRecentRooms(user_, 5, 20, &OnRecent));
  ASSERT_TRUE(ZelkaUserSearchRooms(user_, "q", 0, 10, &OnRoomSearch));
  ASSERT_TRUE(ZelkaUserSearchTopicRooms(user_, "q", 0, 10, &OnRoomSearch));
  ASSERT_TRUE(ZelkaUserSearchConversationRooms(user_, "q", 0, 10, &OnRoomSearch));
  ASSERT_TRUE(ZelkaUserSearchRoomsWithOwner(user_, "o", 0, 10, &OnRoomSearch));
  // Name and owner are joined by 1 (and), then subject by 0 (or). The expected query has subject
  // first and the and-group after it.
  const int32_t fields[] = {5, 0, 6};
  const int32_t relations[] = {1, 0};
  const char* values[] = {"n", "o", "s"};
  // "req" is just the text that the listener gets back; it is not part of the query, whose terms
  // come from the values.
  ASSERT_TRUE(ZelkaUserAdvancedSearchRooms(user_, fields, 3, relations, 2, values, 3, "req", 0, 10,
                                           &OnRoomSearch));
  // Without fields the request is still sent, and its find element is empty.
  ASSERT_TRUE(ZelkaUserAdvancedSearchRooms(user_, nullptr, 0, nullptr, 0, nullptr, 0, "none", 0,
                                           10, &OnRoomSearch));
  ASSERT_EQ(rooms_.size(), 8u);
  // Every shape must go to the room directory named by the provider and with the room search type.
  for (const JexAdvancedSearchRequest* r : rooms_) {
    EXPECT_EQ(r->searchType, 1);
    EXPECT_STREQ(JexStringGetCStr(&r->service), "rooms.test");
  }
  // In the topic and conversation queries the text terms form an or inside an and with the type.
  // Without that nesting, a match on the name alone would let rooms of another type through.
  const char* kFinds[] = {
      "<find><field name=\"favorite\" value=\"alice@x\"/></find>",
      "<find><field name=\"joined\" value=\"alice@x\"/></find>",
      "<find><or><field name=\"name\" value=\"q\"/><field name=\"subject\" value=\"q\"/>"
      "<field name=\"owner\" value=\"q\"/></or></find>",
      "<find><and><or><field name=\"name\" value=\"q\"/><field name=\"subject\" value=\"q\"/>"
      "<field name=\"owner\" value=\"q\"/></or><field name=\"type\" value=\"TOPIC\" "
      "compare=\"E\"/></and></find>",
      "<find><and><or><field name=\"name\" value=\"q\"/><field name=\"subject\" value=\"q\"/>"
      "<field name=\"owner\" value=\"q\"/></or><field name=\"type\" value=\"CONVERSATION\" "
      "compare=\"E\"/></and></find>",
      "<find><field name=\"owner\" value=\"o\"/></find>",
      "<find><or><field name=\"subject\" value=\"s\"/><and><field name=\"name\" value=\"n\"/>"
      "<field name=\"owner\" value=\"o\"/></and></or></find>",
      "<find/>",
  };
  JexTestTempFolder temp("zelkausersearchxml");
  for (size_t k = 0; k < rooms_.size(); ++k) {
    EXPECT_EQ(Find(k), kFinds[k]) << xml_[k];
    // The string comparison covers the find part alone; validating against the schema also covers
    // the return fields and the order.
    EXPECT_TRUE(jextest::Xmllint(temp, xml_[k],
                                 JEX_TEST_GENERATED_DIR "/jex/xmpp/plugin/jexxmppadvancedsearch.xsd"));
  }
  // Thirteen fields requested, owners, joined and online at most 10,
  // messages at most 3, newest activity first.
  EXPECT_NE(xml_[1].find("<return offset=\"5\" max=\"20\"><returnfield name=\"id\"/>"),
            std::string::npos)
      << xml_[1];
  EXPECT_NE(xml_[1].find("<returnfield name=\"owner\" max=\"10\"/>"), std::string::npos);
  EXPECT_NE(xml_[1].find("<returnfield name=\"messages\" max=\"3\"/>"), std::string::npos);
  EXPECT_NE(xml_[1].find("<orderby direction=\"descending\"><orderbyfield "
                         "name=\"last_activity_time\"/></orderby>"),
            std::string::npos);
  // Answer them (the contexts are freed by the answers).
  Result one(0, 9, {{{"id", {"r1"}}}, {{"name", {"no id"}}}});
  AnswerRooms(0, &one.r);
  AnswerRooms(1, &one.r);
  AnswerRooms(2, nullptr);  // no results record: an error, an empty list
  Result remote(3, 0, {});
  // Request 6 is the advanced search "req" and gets the usable answer; the others from index 3 on
  // get the remote failure, shown as result 4. The missing record of request 2 shows as 3, the
  // local error.
  for (size_t k = 3; k < rooms_.size(); ++k) AnswerRooms(k, k == 6 ? &one.r : &remote.r);
  EXPECT_EQ(answers_.lines,
            (std::vector<std::string>{"favorite 0 1", "recent 0 1", "search q 3 0 0",
                                      "search q 4 0 0", "search q 4 0 0", "search o 4 0 0",
                                      "search req 0 1 9", "search none 4 0 0"}));
}

TEST_F(ZelkaUserSearchTest, AnAnswerForAUserThatIsGoneIsDropped) {
  LogIn();
  ASSERT_TRUE(ZelkaUserSearchRooms(user_, "q", 0, 10, &OnRoomSearch));
  ASSERT_TRUE(ZelkaUserSearchUsers(user_, "q", 0, 10, &OnUsers));
  // Drops the test's reference while both requests are still open. Clearing the handle on the next
  // line keeps TearDown from releasing it a second time.
  JexSharedVoidPtrDestruct(&handle_);
  handle_ = JexSharedVoidPtr{};
  // The user goes on the endpoint's worker.
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  // Waits at most 1000 times 10 milliseconds, so a user that stays alive makes the test fail after
  // about ten seconds instead of hanging it.
  for (int i = 0; i < 1000 && ZelkaEndpointGetUserCount(e) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ZelkaEndpointGetUserCount(e), 0u);
  // One record with both an id and a jid would convert to a room as well as to a contact. The
  // silence below therefore comes from the missing user, not from an empty answer.
  Result one(0, 1, {{{"id", {"r1"}}, {"jid", {"a@x"}}}});
  AnswerRooms(0, &one.r);
  AnswerUsers(0, &one.r);
  EXPECT_TRUE(answers_.lines.empty());
}

TEST_F(ZelkaUserSearchTest, UserSearchFillsTheServicesForm) {
  LogIn();
  ASSERT_TRUE(ZelkaUserSearchUsers(user_, "ann", 0, 10, &OnUsers));
  {
    JexTestLogCapture log("all@ZelkaClient");
    const int32_t two[] = {1, 2};
    const char* one[] = {"m"};
    // Two fields with one value do not match, so the search is refused. The capture shows that
    // this is logged as information, not as a warning or an error.
    EXPECT_FALSE(ZelkaUserAdvancedSearchUsers(user_, two, 2, one, 1, "r", 0, 10, &OnUsers));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "User "), 1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, ""), 0);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, ""), 0);
  }
  // The values are matched to the form, not copied in order: 3 fills telephoneNumber and 1 fills
  // mail. The value for field 0 has no place in this form and is dropped, and the second value for
  // field 1 does not replace the first.
  const int32_t set[] = {3, 1, 0, 1};
  const char* values[] = {"555", "m@x", "uid-not-in-form", "second mail"};
  ASSERT_TRUE(ZelkaUserAdvancedSearchUsers(user_, set, 4, values, 4, "adv", 0, 10, &OnUsers));
  // Two, since the refused search did not reach the service.
  ASSERT_EQ(users_.size(), 2u);
  auto pairs = [](const JexSearchRequest* r) {
    std::string s;
    for (const JexStringPair* p = r->fields.begin; p != r->fields.end; ++p)
      s += std::string(JexStringGetCStr(&p->first)) + "=" + JexStringGetCStr(&p->second) + ";";
    return s;
  };
  // A plain search puts its text into each text field of the form and 1 into the boolean one. The
  // advanced search below keeps the form's order and leaves out displayName, which got no value.
  EXPECT_EQ(pairs(users_[0]), "active=1;mail=ann;displayName=ann;telephoneNumber=ann;");
  EXPECT_EQ(pairs(users_[1]), "active=1;mail=m@x;telephoneNumber=555;");
  EXPECT_STREQ(JexStringGetCStr(&users_[1]->service), "users.test");
  EXPECT_EQ(users_[1]->searchType, 0);
  std::vector<Record> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({{"jid", {"u" + std::to_string(i) + "@x"}}});
  // The total of 5 is below the seven contacts made, so the listener is told 7.
  Result result(0, 5, seven);
  AnswerUsers(0, &result.r);
  AnswerUsers(1, nullptr);
  EXPECT_EQ(answers_.lines,
            (std::vector<std::string>{"users ann 0 7 7", "users adv 3 0 0"}));
}

TEST_F(ZelkaUserSearchTest, PagedSearchRefusesBadPagesAndASecondWhileOnePends) {
  LogIn();
  // These calls are refused by their arguments: a text of one character, a null text, a page of
  // 101 and a start of 100. The next call, with a page of exactly 100 and start 20, is accepted.
  EXPECT_FALSE(ZelkaUserSearchUsersPaged_(user_, "a", 0, 10, &OnPaged));
  EXPECT_FALSE(ZelkaUserSearchUsersPaged_(user_, nullptr, 0, 10, &OnPaged));
  EXPECT_FALSE(ZelkaUserSearchUsersPaged_(user_, "ann", 0, 101, &OnPaged));
  EXPECT_FALSE(ZelkaUserSearchUsersPaged_(user_, "ann", 100, 10, &OnPaged));
  ASSERT_TRUE(ZelkaUserSearchUsersPaged_(user_, "ann", 20, 100, &OnPaged));
  // The arguments are valid; only the unanswered search for "ann" stands in the way.
  EXPECT_FALSE(ZelkaUserSearchUsersPaged_(user_, "bob", 0, 10, &OnPaged));
  // An answer without a results record ends the pending search too.
  AnswerUsers(0, nullptr);
  ASSERT_TRUE(ZelkaUserSearchUsersPaged_(user_, "bob", 40, 10, &OnPaged));
  Result one(0, 3, {{{"jid", {"bob@x"}}}});
  AnswerUsers(1, &one.r);
  // A refused search leaves nothing pending.
  service_.requestResult = false;
  EXPECT_FALSE(ZelkaUserSearchUsersPaged_(user_, "carl", 0, 10, &OnPaged));
  service_.requestResult = true;
  EXPECT_TRUE(ZelkaUserSearchUsersPaged_(user_, "carl", 0, 10, &OnPaged));
  AnswerUsers(2, &one.r);
  EXPECT_EQ(answers_.lines, (std::vector<std::string>{"paged ann @20 3 0 0", "paged bob @40 0 1 3",
                                                      "paged carl @0 0 1 3"}));
}

void OnProfiles(JexSharedVoidPtr*, const JexVector<JexString>* profiles,
                const JexVector<JexString>* prefixes, int32_t result) {
  // Only the sizes of both lists and the result are recorded.
  gAnswers->lines.push_back("profiles " + std::to_string(JexVectorGetSize(profiles)) + " " +
                            std::to_string(JexVectorGetSize(prefixes)) + " " +
                            std::to_string(result));
}

TEST_F(ZelkaUserSearchTest, OneRecordingProfilesRequestAtATime) {
  EXPECT_FALSE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));  // not logged in
  LogIn();
  ASSERT_TRUE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));
  {
    JexTestLogCapture log("error@ZelkaClient");
    // The second request is refused and logged, and the first one stays open: it is the one
    // answered just below.
    EXPECT_FALSE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Another request is in progress."), 1);
  }
  // Result 7 is outside the known ones and is reported as 2, while 2, 5 and 0 come through
  // unchanged.
  service_.RecordingProfiles(7);
  ASSERT_TRUE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));
  service_.RecordingProfiles(2);
  ASSERT_TRUE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));
  service_.RecordingProfiles(5);
  // An answer that never comes is dropped by the logout.
  ASSERT_TRUE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));
  // Logging out clears the pending request without calling the listener, so a new one is accepted
  // after the next login. That is why five accepted requests leave only four lines.
  service_.LoggedOut(0);
  LogIn();
  EXPECT_TRUE(ZelkaUserGetRecordingServiceProfiles(user_, &OnProfiles));
  service_.RecordingProfiles(0);
  EXPECT_EQ(answers_.lines, (std::vector<std::string>{"profiles 0 0 2", "profiles 0 0 2",
                                                      "profiles 0 0 5", "profiles 0 0 0"}));
  // Checks the mapping directly for values that the scripted answers do not use: 1 and 6 pass
  // through, and a negative one becomes 2.
  EXPECT_EQ(ZelkaUserRecordingProfilesResultFromFramework(1), 1);
  EXPECT_EQ(ZelkaUserRecordingProfilesResultFromFramework(6), 6);
  EXPECT_EQ(ZelkaUserRecordingProfilesResultFromFramework(-3), 2);
}

void OnCancelled(JexSharedVoidPtr*, const ZelkaRoomInfo* info, int32_t value) {
  gAnswers->lines.push_back(std::string("cancelled ") + JexStringGetCStr(&info->id) + " " +
                            std::to_string(info->numUsers) + " " +
                            std::to_string(info->maxParticipants) + " " + std::to_string(value));
}

TEST_F(ZelkaUserSearchTest, AWithdrawnInvitationReachesTheRoomListener) {
  ZelkaRoomInfo info;
  ZelkaRoomInfoConstructDefault(&info, Heap());
  JexStringAssignCStr(&info.id, "room1");
  // Both numbers are 20 at first, so the line shows which of them is reset: the listener gets 0
  // users but still a maximum of 20.
  info.maxParticipants = 20;
  info.numUsers = 20;
  ZelkaUserInviteToRoomCancelledCallback(user_, &info, 1);  // nobody listens
  ASSERT_TRUE(ZelkaUserRegisterRoomEventListener(user_, nullptr, &OnCancelled));
  ZelkaUserInviteToRoomCancelledCallback(user_, &info, 2);
  // A null room information still reaches the listener, as an empty one. Its empty id leaves two
  // spaces in a row in the expected line.
  ZelkaUserInviteToRoomCancelledCallback(user_, nullptr, 3);
  ASSERT_TRUE(ZelkaUserUnregisterRoomEventListener(user_));
  // After unregistering, the callback must be harmless again, as it was before the registration;
  // neither value 1 nor value 4 appears in the lines.
  ZelkaUserInviteToRoomCancelledCallback(user_, &info, 4);
  // A null call listener is accepted, and unregistering afterwards succeeds too.
  EXPECT_TRUE(ZelkaUserRegisterCallEventListener(user_, nullptr));
  EXPECT_TRUE(ZelkaUserUnregisterCallEventListener(user_));
  // Its user count is no user count: 0.
  EXPECT_EQ(answers_.lines,
            (std::vector<std::string>{"cancelled room1 0 20 2", "cancelled  0 0 3"}));
  ZelkaRoomInfoDestruct(&info);
}

}  // namespace usersearch_test
