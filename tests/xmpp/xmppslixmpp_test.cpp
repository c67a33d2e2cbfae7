// Our writers' stanzas read by python3-slixmpp's stanza classes, one row per
// element kind: what slixmpp reads must be what was built.
#include <gtest/gtest.h>
#include <stdio.h>

#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace {

// Owns handles built for one row and releases them at its end.
struct Handles {
  std::deque<JexSharedPtr> held;  // addresses stay put
  // Hands out a handle that is already default-constructed, so the destructor can release it even
  // if the row's constructor call fails to fill it. The caller must not destruct it, since it
  // stays owned here.
  JexSharedPtr* New() {
    held.emplace_back();
    JexSharedPtrConstructDefault(&held.back());
    return &held.back();
  }
  ~Handles() {
    for (JexSharedPtr& h : held) JexSharedPtrDestruct(&h);
  }
};

// A vector of items built by the given constructors, each (item, allocator).
JexVector<JexSharedPtr> Items(
    std::vector<std::function<JexSharedPtr*(JexSharedPtr*, JexAllocator*)>> build) {
  // Builds the items in the order given, which is the order they take in the stanza. The message
  // item vector functions serve presence children and IQ payloads too, as all of them are vectors
  // of JexSharedPtr. The caller must destruct the returned vector.
  JexVector<JexSharedPtr> items;
  JexXmppMessageItemVectorConstructN(&items, 0, nullptr, Heap());
  for (auto& b : build) {
    JexSharedPtr item;
    EXPECT_NE(b(&item, Heap()), nullptr);
    EXPECT_TRUE(JexXmppMessageItemVectorPushBack(&items, &item));
    // Drops the local handle once the vector has its entry, so each pass starts with a fresh one
    // and nothing is left over for the caller but the vector.
    JexSharedPtrDestruct(&item);
  }
  return items;
}

// Builds a chat message with one child for each column that kReader prints from a child element;
// recipient, type and language are set as attributes afterwards. The handles stay in `hs`, so the
// row itself destructs only the item vector.
std::string MessageRow(Handles* hs) {
  JexSharedPtr* body = hs->New();
  JexXmppBodyConstructDefault(body, Heap());
  // The text holds characters that XML reserves. If the writer did not escape `<` and `&`, the
  // reader's parse would fail or give another body; read back, it must be the same 12 characters.
  JexXmppBodySetTextCStr(body, "hi <x> & \"y\"");
  JexSharedPtr* thread = hs->New();
  JexXmppThreadConstructDefault(thread, Heap());
  JexXmppThreadSetTextCStr(thread, "t-1");
  // One empty element serves both the composing state and the receipt request, whose presence
  // alone carries the meaning.
  JexSharedPtr* empty = hs->New();
  JexXmppEmptyConstructDefault(empty, Heap());
  JexSharedPtr* received = hs->New();
  JexXmppMessageReceiptsReceivedConstructDefault(received, Heap());
  JexXmppMessageReceiptsReceivedSetIdCStr(received, "r-9");
  // The lambdas capture the local handles by reference, which holds because Items calls them all
  // before it returns.
  JexVector<JexSharedPtr> items = Items({
      [&](JexSharedPtr* h, JexAllocator* a) { return JexXmppMessageItemConstructBody(h, body, a); },
      [&](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppMessageItemConstructThread(h, thread, a);
      },
      [&](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppMessageItemConstructComposing(h, empty, a);
      },
      [&](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppMessageItemConstructRequest(h, empty, a);
      },
      [&](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppMessageItemConstructReceived(h, received, a);
      },
  });
  JexSharedPtr* message = hs->New();
  JexXmppMessageConstructWithItems(message, &items, Heap());
  JexXmppMessageItemVectorDestruct(&items);
  JexXmppMessageSetToCStr(message, "juliet@example.com/balcony");
  JexXmppMessageSetType(message, JEX_XMPPMESSAGEATTRSTYPE_Chat);
  JexXmppMessageSetLangCStr(message, "fr");
  // The written stanza has to stay on a single line, since kReader takes one stanza per input
  // line.
  return Written([&](JexString* out) { return JexXmppMessageWriteClient(message, 0, out); });
}

// Show and priority are built directly from text, while the status needs a text element of its own
// first. The priority goes in as "5" and the reader turns its value back into text with str(), so
// the last column is "5" again.
std::string PresenceRow(Handles* hs) {
  JexSharedPtr* status = hs->New();
  JexXmppTextLangConstructCStr(status, "at lunch", Heap());
  JexVector<JexSharedPtr> items = Items({
      [](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppPresenceChildConstructShowCStr(h, "away", a);
      },
      [&](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppPresenceChildConstructStatus(h, status, a);
      },
      [](JexSharedPtr* h, JexAllocator* a) {
        return JexXmppPresenceChildConstructPriorityCStr(h, "5", a);
      },
  });
  JexSharedPtr* presence = hs->New();
  JexXmppPresenceConstructDefault(presence, Heap());
  JexXmppPresenceSetItems(presence, &items);
  JexXmppMessageItemVectorDestruct(&items);
  return Written([&](JexString* out) { return JexXmppPresenceWriteClient(presence, 0, out); });
}

// Builds both IQ rows. Each carries the ping; with `error` set, the error payload follows it and
// the type changes to match, as in an error reply that repeats the request. The error objects are
// built in either case and released by `hs`, used or not.
std::string IqRow(Handles* hs, bool error) {
  JexSharedPtr* empty = hs->New();
  JexXmppEmptyConstructDefault(empty, Heap());
  JexSharedPtr* stanzaError = hs->New();
  JexSharedPtr* condition = hs->New();
  JexXmppStanzaErrorConditionConstructServiceUnavailableCStr(condition, "", Heap());
  // The condition is passed as the handle itself, so it must have been constructed by the line
  // above. The text is optional content and is added to the finished error afterwards.
  JexXmppStanzaErrorConstruct(stanzaError, *condition, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, Heap());
  JexSharedPtr* text = hs->New();
  JexXmppTextLangConstructCStr(text, "not here", Heap());
  JexXmppStanzaErrorSetText(stanzaError, text);
  JexVector<JexSharedPtr> items = Items({
      [&](JexSharedPtr* h, JexAllocator* a) { return JexXmppIqPayloadConstructPing(h, empty, a); },
  });
  // The error joins the vector after Items has returned, so it comes second, behind the ping.
  if (error) {
    JexSharedPtr item;
    JexXmppIqPayloadConstructError(&item, stanzaError, Heap());
    JexXmppIqPayloadVectorPushBack(&items, &item);
    JexSharedPtrDestruct(&item);
  }
  JexSharedPtr* iq = hs->New();
  // The type decides what the reader does: only for "error" does it look up condition, type and
  // text. For "get" these three columns stay empty, which gives "get|p-1|True|||".
  JexXmppIqConstructCStr(iq, "p-1", error ? JEX_XMPPIQATTRSTYPE_Error : JEX_XMPPIQATTRSTYPE_Get,
                         Heap());
  JexXmppIqSetItems(iq, &items);
  JexXmppMessageItemVectorDestruct(&items);
  return Written([&](JexString* out) { return JexXmppIqWriteClient(iq, 0, out); });
}

// Each input line is a kind, one space and the stanza; splitting at the first space only keeps the
// spaces inside the XML. The plugins must be registered before the loop, or keys such as
// chat_state and receipt would not be known to Message. Each stanza gives one output line of
// columns joined by '|', and a kind other than message or presence is read as an IQ.
const char kReader[] = R"PY(
import sys
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.stanzabase import register_stanza_plugin
from slixmpp.stanza import Message, Presence, Iq
from slixmpp.plugins.xep_0085 import stanza as chatstates
from slixmpp.plugins.xep_0184 import stanza as receipts
from slixmpp.plugins.xep_0199 import stanza as ping
register_stanza_plugin(Message, chatstates.ChatState)
register_stanza_plugin(Message, receipts.Request)
register_stanza_plugin(Message, receipts.Received)
register_stanza_plugin(Iq, ping.Ping)
for line in sys.stdin:
    kind, text = line.rstrip('\n').split(' ', 1)
    xml = ET.fromstring(text)
    if kind == 'message':
        m = Message(xml=xml)
        print('|'.join([m['type'], str(m['to']), m['body'], m['thread'], m['chat_state'],
                        str(m['request_receipt']), m['receipt'], m['lang']]))
    elif kind == 'presence':
        p = Presence(xml=xml)
        print('|'.join([p['show'], p['status'], str(p['priority'])]))
    else:
        i = Iq(xml=xml)
        has_ping = xml.find('{urn:xmpp:ping}ping') is not None
        e = i['error'] if i['type'] == 'error' else {'condition': '', 'type': '', 'text': ''}
        print('|'.join([i['type'], i['id'], str(has_ping), e['condition'], e['type'], e['text']]))
)PY";

TEST(XmppSlixmppTest, SlixmppReadsOurStanzas) {
  // Outlives the building of all rows; the rows themselves keep only strings, so the comparison at
  // the end does not depend on these handles.
  Handles hs;
  struct Row {
    std::string kind, written, expected;
  };
  std::vector<Row> rows = {
      {"message", MessageRow(&hs),
       "chat|juliet@example.com/balcony|hi <x> & \"y\"|t-1|composing|True|r-9|fr"},
      {"presence", PresenceRow(&hs), "away|at lunch|5"},
      {"iq", IqRow(&hs, false), "get|p-1|True|||"},
      {"iq", IqRow(&hs, true), "error|p-1|True|service-unavailable|cancel|not here"},
  };
  std::string script = JexTestTempPath("slixmpp_reader.py");
  std::string input = JexTestTempPath("slixmpp_input.txt");
  // The temporary stream closes at the end of this statement, so the script is completely on disk
  // before python3 opens it.
  std::ofstream(script) << kReader;
  {
    // The enclosing block closes the file, and so flushes it, before popen starts the reader;
    // otherwise the reader could see only part of the rows.
    std::ofstream in(input);
    for (const Row& r : rows) in << r.kind << " " << r.written << "\n";
  }
  // The answers come on stdout; slixmpp's own warnings go to stderr, kept apart.
  FILE* pipe = popen(
      ("/usr/bin/python3 " + script + " < " + input + " 2>" + JexTestTempPath("slixmpp_reader.err"))
          .c_str(),
      "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  // pclose waits for the reader and returns its exit status. An uncaught Python exception, such as
  // a parse error, makes that nonzero and stops the test here, before any row is compared.
  ASSERT_EQ(pclose(pipe), 0) << out;
  // Walks the output one line per row, in the order written. The first expected line has 70
  // characters, so its newline is found at 70 and `pos` moves to 71; the presence line's 15
  // characters then end at 86.
  size_t pos = 0;
  for (const Row& r : rows) {
    size_t end = out.find('\n', pos);
    // Fewer lines than rows ends the test here; going on with npos would make `pos` wrap round to
    // 0 and compare the wrong line.
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_EQ(out.substr(pos, end - pos), r.expected) << r.written;
    pos = end + 1;
  }
}

}  // namespace
