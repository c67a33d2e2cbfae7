// Data forms, discovery, result sets and user search against real peers:
// python3-slixmpp's stanza classes read our writers' output (one row per
// element kind), and stanzas captured from a Prosody server (room
// configuration and room-info forms, discovery, a paged room list) are read
// into records and written back to the same canonical form.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppresultset_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppformspeers_test {

namespace {

// Returns the command's standard output, or an empty string when popen fails. The exit status is
// dropped, so a caller can judge only by the text; both callers add 2>&1 so that error messages
// end up in it too.
std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// -- slixmpp reads what we write --------------------------------------------

std::string Form() {
  // The ampersand in the title and the angle brackets in the instructions are there for escaping:
  // the expected row shows them as plain characters, which needs the writer to escape them and the
  // peer to undo it.
  JexXmppDataElement x;
  JexXmppDataElementConstruct(&x, JEX_XMPPDATAELEMENTATTRSTYPE_Form, Heap());
  JexXmppDataElementSetTitleCStr(&x, "Room & co");
  JexVector<JexString> texts;
  JexVectorStringConstructDefault(&texts, Heap());
  JexVectorStringAddCStr(&texts, "Fill <all>", false);
  JexXmppDataElementSetInstructions(&x, &texts);
  JexXmppDataField hidden, list;
  JexXmppDataFieldConstructDefault(&hidden, Heap());
  JexXmppDataFieldSetVarCStr(&hidden, "FORM_TYPE");
  JexXmppDataFieldSetType(&hidden, JEX_XMPPDATAFIELDATTRSTYPE_Hidden);
  // One vector is cleared and refilled for each value list. That works only if a setter does not
  // go on referring to the vector it was given; otherwise FORM_TYPE would show "moderators"
  // instead of the roomconfig value the expected row asks for.
  JexVectorStringClear(&texts);
  JexVectorStringAddCStr(&texts, "http://jabber.org/protocol/muc#roomconfig", false);
  JexXmppDataFieldSetValues(&hidden, &texts);
  JexXmppDataFieldConstructDefault(&list, Heap());
  JexXmppDataFieldSetVarCStr(&list, "muc#roomconfig_whois");
  JexXmppDataFieldSetLabelCStr(&list, "Who may discover real JIDs?");
  JexXmppDataFieldSetType(&list, JEX_XMPPDATAFIELDATTRSTYPE_ListSingle);
  // An empty text still makes the field required: the row expects True here, and False for the
  // hidden field, where this setter is not called.
  JexXmppDataFieldSetRequiredCStr(&list, "");
  JexVectorStringClear(&texts);
  JexVectorStringAddCStr(&texts, "moderators", false);
  JexXmppDataFieldSetValues(&list, &texts);
  JexVectorStringDestruct(&texts);
  JexXmppDataOption o1, o2;
  JexXmppDataOptionConstructCStr(&o1, "moderators", Heap());
  JexXmppDataOptionSetLabelCStr(&o1, "Moderators only");
  // This option gets no label on purpose, to cover the absent attribute; the row expects ('',
  // 'anyone') for it beside ('Moderators only', 'moderators').
  JexXmppDataOptionConstructCStr(&o2, "anyone", Heap());
  JexVector<JexSharedPtr> options, fields;
  JexXmppDataOptionVectorConstructN(&options, 1, &o1, Heap());
  JexXmppDataOptionVectorPushBack(&options, &o2);
  JexXmppDataFieldSetOptions(&list, &options);
  JexXmppDataFieldVectorConstructN(&fields, 1, &hidden, Heap());
  JexXmppDataFieldVectorPushBack(&fields, &list);
  JexXmppDataElementSetFields(&x, &fields);
  std::string out = Written([&](JexString* o) { return JexXmppDataElementWrite(&x, 0, o); });
  JexXmppDataOptionVectorDestruct(&options);
  JexXmppDataFieldVectorDestruct(&fields);
  // The braced list compiles only because these handles share one type. The compiler therefore
  // does not notice a field handle passed where an option or element is meant; the expected row
  // has to catch that.
  for (JexSharedPtr* h : {&x, &hidden, &list, &o1, &o2}) JexSharedPtrDestruct(h);
  return out;
}

// Builds a result form in table shape: a header that names the columns, and one item that holds a
// row. The same two field handles serve both, first without values for the header, then with
// values for the row.
std::string ResultTable() {
  JexXmppDataField jid, nick;
  JexXmppDataFieldConstructDefault(&jid, Heap());
  JexXmppDataFieldSetVarCStr(&jid, "jid");
  JexXmppDataFieldConstructDefault(&nick, Heap());
  JexXmppDataFieldSetVarCStr(&nick, "nick");
  JexVector<JexSharedPtr> header;
  JexXmppDataFieldVectorConstructN(&header, 1, &jid, Heap());
  JexXmppDataFieldVectorPushBack(&header, &nick);
  // The header is built before the fields get values, since it only declares columns. The row
  // expects just the names ['jid', 'nick'] from it, and the values from the item.
  JexXmppDataItem reported;
  JexXmppDataItemConstruct(&reported, &header, Heap());
  JexVector<JexString> v;
  JexVectorStringConstructDefault(&v, Heap());
  JexVectorStringAddCStr(&v, "romeo@montague.net", false);
  JexXmppDataFieldSetValues(&jid, &v);
  JexVectorStringClear(&v);
  JexVectorStringAddCStr(&v, "Romeo", false);
  JexXmppDataFieldSetValues(&nick, &v);
  JexVectorStringDestruct(&v);
  JexVector<JexSharedPtr> row, items;
  JexXmppDataFieldVectorConstructN(&row, 1, &jid, Heap());
  JexXmppDataFieldVectorPushBack(&row, &nick);
  JexXmppDataItem item;
  JexXmppDataItemConstruct(&item, &row, Heap());
  JexXmppDataItemVectorConstructN(&items, 1, &item, Heap());
  JexXmppDataElement x;
  JexXmppDataElementConstruct(&x, JEX_XMPPDATAELEMENTATTRSTYPE_Result, Heap());
  JexXmppDataElementSetReported(&x, &reported);
  JexXmppDataElementSetItems(&x, &items);
  std::string out = Written([&](JexString* o) { return JexXmppDataElementWrite(&x, 0, o); });
  JexXmppDataFieldVectorDestruct(&header);
  JexXmppDataFieldVectorDestruct(&row);
  JexXmppDataItemVectorDestruct(&items);
  for (JexSharedPtr* h : {&x, &jid, &nick, &reported, &item}) JexSharedPtrDestruct(h);
  return out;
}

// A discovery answer with one identity and one feature. Both lists go into a content record first,
// and the query takes that record as a whole. No language is set on the identity, hence the None
// between 'pc' and 'Zelka' in the expected row.
std::string Info() {
  JexXmppDiscoInfoQuery q;
  JexXmppDiscoQueryConstructDefault(&q, Heap());
  JexXmppDiscoInfoQuerySetNodeCStr(&q, "http://zelkaclient.invalid#1");
  JexXmppDiscoInfoIdentity id;
  JexXmppDiscoInfoIdentityConstructCStr(&id, "client", "pc", Heap());
  JexXmppDiscoInfoIdentitySetNameCStr(&id, "Zelka");
  JexXmppDiscoInfoFeature f;
  JexXmppDiscoInfoFeatureConstructCStr(&f, "urn:xmpp:jingle:1", Heap());
  JexVector<JexSharedPtr> ids, features;
  JexXmppDiscoInfoIdentityVectorConstructN(&ids, 1, &id, Heap());
  JexXmppDiscoInfoFeatureVectorConstructN(&features, 1, &f, Heap());
  JexSharedPtr content;
  JexXmppDiscoInfoContentConstruct(&content, &ids, &features, Heap());
  JexXmppDiscoInfoQuerySetContent(&q, &content);
  std::string out = Written([&](JexString* o) { return JexXmppDiscoInfoQueryWrite(&q, 0, o); });
  JexXmppDiscoInfoIdentityVectorDestruct(&ids);
  JexXmppDiscoInfoFeatureVectorDestruct(&features);
  for (JexSharedPtr* h : {&q, &id, &f, &content}) JexSharedPtrDestruct(h);
  return out;
}

std::string Items() {
  JexXmppDiscoItemsQuery q;
  JexXmppDiscoItemsQueryConstructDefault(&q, Heap());
  JexXmppDiscoItemsItem a, b;
  JexXmppDiscoItemsItemConstructCStr(&a, "a@conference.localhost", Heap());
  JexXmppDiscoItemsItemSetNameCStr(&a, "A & B");
  // The second item has no name, so the row expects None as its last part, while the first one's
  // "A & B" also checks escaping in an attribute.
  JexXmppDiscoItemsItemConstructCStr(&b, "b@conference.localhost", Heap());
  JexVector<JexSharedPtr> items;
  JexXmppDiscoItemsItemVectorConstructN(&items, 1, &a, Heap());
  JexXmppDiscoItemsItemVectorPushBack(&items, &b);
  JexXmppDiscoItemsQuerySetItems(&q, &items);
  // The element name and namespace are passed in by hand here, unlike in the other builders, so
  // they must match what the peer looks for in an "items" row.
  std::string out = Written([&](JexString* o) {
    return JexXmppDiscoItemsQueryWriteElement(&q, "query", "",
                                              "http://jabber.org/protocol/disco#items", "", 0, o);
  });
  JexXmppDiscoItemsItemVectorDestruct(&items);
  for (JexSharedPtr* h : {&q, &a, &b}) JexSharedPtrDestruct(h);
  return out;
}

std::string ResultSet() {
  JexXmppResultSetManagementSet set;
  JexXmppResultSetManagementSetConstructDefault(&set, Heap());
  JexXmppResultSetManagementSetSetCount(&set, 42);
  JexXmppResultSetManagementFirst first;
  JexXmppResultSetManagementFirstConstructDefault(&first, Heap());
  JexXmppResultSetManagementFirstSetTextCStr(&first, "room-7");
  // This index belongs to the first element, not to the set: the row expects first_index=20 while
  // index= stays blank. SearchQuery covers the opposite case, with index=40 on the set and
  // first_index=None.
  JexXmppResultSetManagementFirstSetIndex(&first, 20);
  JexXmppResultSetManagementSetSetFirst(&set, &first);
  JexXmppResultSetManagementSetSetLastCStr(&set, "room-9");
  std::string out =
      Written([&](JexString* o) { return JexXmppResultSetManagementSetWrite(&set, 0, o); });
  JexSharedPtrDestruct(&set);
  JexSharedPtrDestruct(&first);
  return out;
}

std::string SearchQuery() {
  JexXmppSearchQueryChoice choice;
  JexXmppSearchQueryChoiceConstructFields(&choice, Heap());
  // The last name is set before the email, yet the row expects email first, so the order in the
  // row does not follow the order of these calls.
  JexXmppSearchQueryChoiceSetLast(&choice, "Capulet");
  JexXmppSearchQueryChoiceSetEmail(&choice, "j@c.lit");
  JexXmppSearchQuery q;
  JexXmppSearchQueryConstructWithChoice(&q, &choice, Heap());
  JexXmppResultSetManagementSet set;
  JexXmppResultSetManagementSetConstructDefault(&set, Heap());
  // A request for a page by position: with 20 entries to a page, index 40 skips two full pages and
  // asks for the third.
  JexXmppResultSetManagementSetSetMax(&set, 20);
  JexXmppResultSetManagementSetSetIndex(&set, 40);
  JexXmppSearchQuerySetSet(&q, &set);
  std::string out = Written([&](JexString* o) { return JexXmppSearchQueryWrite(&q, 0, o); });
  for (JexSharedPtr* h : {&q, &choice, &set}) JexSharedPtrDestruct(h);
  return out;
}

TEST(XmppFormsPeersTest, SlixmppReadsOurWriters) {
  // One case: the kind goes to the peer in front of the XML, write builds that XML, and read is
  // the exact line the peer must print for it. A new element kind needs a row here and a matching
  // reader in the script.
  struct Row {
    const char* kind;
    std::function<std::string()> write;
    const char* read;
  };
  const Row rows[] = {
      {"form", Form,
       "form form title=Room & co instructions=Fill <all> fields=[\"FORM_TYPE/hidden//"
       "['http://jabber.org/protocol/muc#roomconfig']/False/[]\", \"muc#roomconfig_whois/"
       "list-single/Who may discover real JIDs?/moderators/True/[('Moderators only', "
       "'moderators'), ('', 'anyone')]\"] reported=[] items=[]"},
      {"form", ResultTable,
       "form result title= instructions= fields=[] reported=['jid', 'nick'] items=[{'jid': "
       "'romeo@montague.net', 'nick': 'Romeo'}]"},
      {"info", Info,
       "info node=http://zelkaclient.invalid#1 identities=[('client', 'pc', None, 'Zelka')] "
       "features=['urn:xmpp:jingle:1'] forms=[]"},
      {"items", Items,
       "items node= items=[('a@conference.localhost', None, 'A & B'), ('b@conference.localhost', "
       "None, None)]"},
      {"set", ResultSet, "set max= index= count=42 first=room-7 first_index=20 last=room-9"},
      {"search", SearchQuery,
       "search fixed=[('email', 'j@c.lit'), ('last', 'Capulet')] form=None set max=20 index=40 "
       "count= first= first_index=None last="},
  };
  std::string input = JexTestTempPath("slixmppforms.in");
  {
    // The stream lives in its own block so that the file is flushed and closed before the peer
    // opens it. Each case takes one line, kind, tab, XML, so a writer's output must not contain a
    // line break.
    std::ofstream in(input);
    for (const Row& r : rows) in << r.kind << "\t" << r.write() << "\n";
  }
  JexTestPeerRun run = JexTestRunPeer(
      "/usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/xmpp/slixmppforms.py < " + input);
  // Stops here if the script failed, showing its log, because comparing partial results would only
  // bury the cause.
  ASSERT_EQ(run.status, 0) << run.log;
  std::istringstream out(run.results);
  std::string line;
  for (const Row& r : rows) {
    // Answers are matched to rows by position, so the peer must print one line per input line, in
    // order. If it prints too few, the kind of the first unanswered row is reported.
    ASSERT_TRUE(std::getline(out, line)) << r.kind;
    EXPECT_EQ(line, r.read) << r.write();
  }
}

// -- Prosody ----------------------------------------------------------------

std::string Canonical(const std::string& element) {
  static int count = 0;
  // The counter gives each call its own file, and the temporary stream below is destroyed at the
  // end of its statement, so the text is on disk before xmllint runs.
  std::string path = JexTestTempPath("formspeers_c14n" + std::to_string(++count) + ".xml");
  std::ofstream(path) << "<w xmlns=\"jabber:client\">" << element << "</w>";
  return Shell("xmllint --c14n " + path + " 2>&1");
}

// Prosody lists a room's features and identities in hash order; the writer
// puts the identities first (the group reads them in any order).
std::string IdentitiesFirst(std::string canonical) {
  const std::string open = "<query xmlns=\"http://jabber.org/protocol/disco#info\"";
  size_t query = canonical.find(open);
  if (query == std::string::npos) return canonical;
  size_t insert = canonical.find('>', query) + 1;
  std::string identities;
  // After an erase, the following text has moved to position at, so the search resumes there. The
  // removed text lies behind insert, which therefore stays valid until the identities are put
  // back.
  for (size_t at, from = insert; (at = canonical.find("<identity ", from)) != std::string::npos;
       from = at) {
    size_t end = canonical.find("</identity>", at) + strlen("</identity>");
    identities += canonical.substr(at, end - at);
    canonical.erase(at, end - at);
  }
  canonical.insert(insert, identities);
  return canonical;
}

// Prosody writes a field's options before its values, "required" last and a
// validation element after the description; the writer keeps the data
// form order (description, required, values, options) and the kept
// elements after them. Puts each field's children of the canonical text in
// that order, keeping everything else as it stands.
std::string FieldChildrenInFormOrder(std::string canonical) {
  auto rank = [](const std::string& child) {
    static const char* const order[] = {"<desc", "<required", "<value", "<option"};
    for (int i = 0; i < 4; ++i) {
      size_t n = strlen(order[i]);
      // The character after the name must end it, so a longer element name that merely starts with
      // "<value" is not taken for a value. Anything unlisted ranks 4 and goes last.
      if (child.compare(0, n, order[i]) == 0 && (child[n] == '>' || child[n] == ' ')) return i;
    }
    return 4;
  };
  for (size_t from = 0, at; (at = canonical.find("<field", from)) != std::string::npos;) {
    size_t begin = canonical.find('>', at) + 1;
    size_t end = canonical.find("</field>", begin);
    // A failed find gives npos, and adding 1 wraps it to 0, which is why begin is compared with 0.
    if (begin == 0 || end == std::string::npos) break;
    std::vector<std::string> children;
    for (size_t i = begin; i < end;) {
      size_t start = i;
      int depth = 0;
      // For <option><value>a</value></option> the depth runs 1, 2, 1, 0, so the option is cut out
      // whole and its inner value is not sorted as a child of the field. Self-closing tags would
      // upset the count, which is why the text must be canonical. Text is skipped only inside a
      // child; the children themselves must follow each other directly.
      do {  // one child: its tags counted until its own end tag closes it
        size_t close = canonical.find('>', i);
        depth += canonical[i + 1] == '/' ? -1 : 1;
        i = close + 1;
        if (depth > 0 && canonical[i] != '<') i = canonical.find('<', i);
      } while (depth > 0 && i < end);
      children.push_back(canonical.substr(start, i - start));
    }
    // The sort must be stable: several values or options share a rank, and their order among
    // themselves is part of what is compared.
    std::stable_sort(children.begin(), children.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    std::string sorted;
    for (const std::string& c : children) sorted += c;
    canonical.replace(begin, end - begin, sorted);
    // Continues behind the reordered children, at this field's end tag, so the same field is not
    // found again.
    from = begin + sorted.size();
  }
  return canonical;
}

struct Read {
  // One entry per stanza in the order of arrival; the test pairs them by index with the captured
  // lines.
  std::vector<std::string> written;
  int forms = 0;  // data forms read into records inside discovery answers
  int resultSets = 0;
};

// Called by the stream parser for each element it has read, with the test's Read as user. It
// writes every stanza back to text, then looks into iq payloads to count what was read into typed
// records. An unchanged round trip alone would not show that, as content merely kept as raw XML
// could also come back the same.
void Collect(void* user, const char* name, const char*, const JexSharedPtr* h) {
  Read* r = (Read*)user;
  std::string n = name;
  if (n != "iq" && n != "message" && n != "presence") return;  // the stream's own
  r->written.push_back(Written([&](JexString* out) {
    if (n == "message") return JexXmppMessageWriteClient(h, 0, out);
    if (n == "presence") return JexXmppPresenceWriteClient(h, 0, out);
    return JexXmppIqWriteClient(h, 0, out);
  }));
  if (n != "iq") return;
  const JexXmppIqElement* iq = (const JexXmppIqElement*)h->object;
  for (const JexSharedPtr* p = iq->items.begin; p != iq->items.end; ++p) {
    const JexXmppIqPayloadRecord* item = (const JexXmppIqPayloadRecord*)p->object;
    // The kind tells which member of the payload record is in use, so it is checked before the
    // member's object is cast.
    if (item->kind == JEX_XMPPIQPAYLOAD_DISCOITEMSQUERY) {
      const JexXmppDiscoItemsQueryContent* c =
          (const JexXmppDiscoItemsQueryContent*)((const JexXmppDiscoItemsQueryElement*)
                                                     item->discoItemsQuery.object)
              ->content.object;
      // The result set is optional in an item list; its presence bit tells whether the answer
      // carried one.
      if ((c->presence & JEX_XMPPDISCOITEMSQUERYCONTENT_SET) != 0) ++r->resultSets;
    }
    if (item->kind != JEX_XMPPIQPAYLOAD_DISCOINFOQUERY) continue;
    const JexXmppDiscoInfoQueryContent* c =
        (const JexXmppDiscoInfoQueryContent*)((const JexXmppDiscoInfoQueryElement*)
                                                  item->discoInfoQuery.object)
            ->content.object;
    r->forms += (int)(c->extensions.end - c->extensions.begin);
  }
}

TEST(XmppFormsPeersTest, ProsodyFormsAndDiscoveryRoundTrip) {
  JexTestTempFolder temp("prosodyforms");
  const std::string captured = temp / "captured.txt";
  std::string log;
  {
    // The test's own Prosody (started on a port of its own, up once it
    // listens there itself), stopped once the peer has captured.
    JexTestProsody prosody(JexTestProsodyOptions::PlainSignIn({"roster", "saslauth", "disco", "ping"}));
    // If the server did not start, the test ends here with the reason, and leaving the block still
    // destroys the server object.
    ASSERT_TRUE(prosody.Up()) << prosody.Why();
    // The time limit keeps a hanging peer from blocking the test run. The stanzas go to the
    // captured file, while the script's own output is kept as the log for the failure messages
    // below.
    log = Shell("timeout 60 /usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/xmpp/prosodyforms.py " +
                std::to_string(prosody.Port()) + " " + captured + " 2>&1");
  }

  std::vector<std::string> lines;
  {
    std::ifstream in(captured);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  // A capture that failed or broke off early ends here with the script's log. A file that was
  // never created gives no lines and is caught the same way.
  ASSERT_GE(lines.size(), 8u) << log;
  // The parser needs an opened stream before the stanzas, and this header also gives them their
  // default namespace. It is never closed, as on a live connection.
  std::string stream =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "version='1.0'>";
  std::vector<std::string> stanzas;
  for (const std::string& line : lines) {
    // rfind with position 0 matches only at the start of the line. This choice has to agree with
    // the names Collect lets through, or the two lists differ in length and the size check below
    // fails.
    if (line.rfind("<iq", 0) != 0 && line.rfind("<message", 0) != 0 &&
        line.rfind("<presence", 0) != 0)
      continue;  // the stream's own elements
    stanzas.push_back(line);
    stream += line;
  }
  Read read;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &Collect, &read, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stream.data(), stream.size()));
  JexXmppStreamParserDestruct(&p);
  // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(read.written.size(), stanzas.size());
  bool sawConfigForm = false, sawPage = false;
  for (size_t i = 0; i < stanzas.size(); ++i) {
    // Only the server's text is reordered. Ours is compared as written, so the writer's own
    // element order is checked as well.
    EXPECT_EQ(Canonical(read.written[i]),
              FieldChildrenInFormOrder(IdentitiesFirst(Canonical(stanzas[i]))))
        << read.written[i];
    sawConfigForm |= stanzas[i].find("muc#roomconfig") != std::string::npos;
    sawPage |= stanzas[i].find("http://jabber.org/protocol/rsm") != std::string::npos;
  }
  // Guards against a capture that round-trips well but never reached the room configuration form.
  EXPECT_TRUE(sawConfigForm) << log;
  // The room's discovery answer carries its room-info form, read into a record.
  EXPECT_GE(read.forms, 1) << log;
  // A paged answer (when the server pages the room list) is read into its set.
  if (sawPage) {
    EXPECT_GE(read.resultSets, 1);
  }
}

}  // namespace

}  // namespace xmppformspeers_test
