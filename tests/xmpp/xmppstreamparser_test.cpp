// The stream reader: whole streams, over TCP and over WebSocket framing, fed
// in pieces of every size; each reported element is written back and
// compared with the input in canonical form (xmllint --c14n).
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppframing_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppstreamparser_test {

namespace {

// Writes a reported element back: stanzas in jabber:client, the others in
// the namespace they came in.
std::string WriteBack(const std::string& name, const std::string& ns, const JexSharedPtr* h) {
  return Written([&](JexString* out) {
    const char* n = name.c_str();
    if (name == "message") return JexXmppMessageWriteClient(h, 0, out);
    if (name == "presence") return JexXmppPresenceWriteClient(h, 0, out);
    if (name == "iq") return JexXmppIqWriteClient(h, 0, out);
    if (name == "features") return JexXmppStreamsFeaturesWrite(h, 0, out);
    if (name == "open") return JexXmppFramingOpenWrite(h, 0, out);
    if (name == "close") return JexXmppFramingCloseWrite(h, 0, out);
    (void)n;
    (void)ns;
    return false;
  });
}

struct Collected {
  std::vector<std::string> names;
  std::vector<std::string> written;
};

void Collect(void* user, const char* name, const char* ns, const JexSharedPtr* element) {
  Collected* c = (Collected*)user;
  c->names.push_back(name);
  c->written.push_back(WriteBack(name, ns, element));
}

// Feeds text in pieces of the given size; the collected elements.
Collected Read(const std::string& text, size_t piece, bool* ok) {
  Collected c;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &c, Heap()), nullptr);
  *ok = true;
  for (size_t at = 0; at < text.size() && *ok; at += piece) {
    *ok = JexXmppStreamParserFeed(&p, text.data() + at, std::min(piece, text.size() - at));
  }
  JexXmppStreamParserDestruct(&p);
  return c;
}

// Canonical XML of a fragment (xmllint --c14n over a file).
std::string Canonical(const std::string& fragment) {
  static int count = 0;
  std::string path = JexTestTempPath("c14n" + std::to_string(++count) + ".xml");
  std::ofstream(path) << fragment;
  FILE* pipe = popen(("xmllint --c14n " + path + " 2>&1").c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  pclose(pipe);
  return out;
}

// Stanzas as a server sends them (single quotes, empty elements closed in
// place, the stream's default namespace inherited).
const std::vector<std::string> kStanzas = {
    "<message xmlns='jabber:client' from='juliet@example.com/balcony' id='ktx72v49' "
    "to='romeo@example.net' type='chat' xml:lang='en'><body>Art thou not Romeo, and a "
    "Montague?</body><thread>e0ffe42b28561960c6b12b944a092794b9683a38</thread><active "
    "xmlns='http://jabber.org/protocol/chatstates'/><request xmlns='urn:xmpp:receipts'/>"
    "</message>",
    "<presence xmlns='jabber:client' from='room@muc.example/nick' id='p1'><show>away</show>"
    "<status xml:lang='de'>beim Essen</status><priority>5</priority><x "
    "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
    "role='participant'/><status code='110'/></x><c xmlns='http://jabber.org/protocol/caps' "
    "hash='sha-1' node='http://prosody.im' ver='KTnqwEQ6HTPsBCUPqd2ydyPwx2k='/></presence>",
    "<iq xmlns='jabber:client' id='b1' type='result'><bind "
    "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>juliet@example.com/balcony</jid></bind></iq>",
    "<iq xmlns='jabber:client' from='example.com' id='p2' type='get'><ping "
    "xmlns='urn:xmpp:ping'/></iq>",
    "<iq xmlns='jabber:client' id='r1' type='result'><query xmlns='jabber:iq:roster' "
    "ver='ver7'><item jid='nurse@example.com' subscription='both'><group>Friends</group></item>"
    "</query></iq>",
    "<iq xmlns='jabber:client' id='e1' type='error'><query "
    "xmlns='http://jabber.org/protocol/disco#info'/><error type='cancel'><service-unavailable "
    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><text "
    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas' xml:lang='en'>No &amp; no</text></error></iq>",
};

const char kFeatures[] =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism>"
    "<mechanism>PLAIN</mechanism></mechanisms><session "
    "xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session><ver "
    "xmlns='urn:xmpp:features:rosterver'/><sm xmlns='urn:xmpp:sm:3'/></stream:features>";

std::string TcpStream() {
  std::string s =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='c2s1' from='example.com' "
      "version='1.0' xml:lang='en'>";
  s += kFeatures;
  for (const std::string& stanza : kStanzas) s += stanza;
  return s;
}

TEST(XmppStreamParserTest, TcpStreamInPiecesRoundTripsCanonically) {
  for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(100000)}) {
    SCOPED_TRACE(piece);
    bool ok;
    Collected c = Read(TcpStream(), piece, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(c.names.size(), 1 + kStanzas.size());
    EXPECT_EQ(c.names[0], "features");
    for (size_t i = 0; i < kStanzas.size(); ++i) {
      EXPECT_EQ(Canonical(c.written[i + 1]), Canonical(kStanzas[i])) << c.written[i + 1];
    }
    if (piece == 64) {
      // The features keep <optional/> and the unknown features.
      std::string features = c.written[0];
      EXPECT_NE(features.find("<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"><optional>"),
                std::string::npos)
          << features;
      EXPECT_NE(features.find("<sm xmlns=\"urn:xmpp:sm:3\""), std::string::npos) << features;
    }
  }
}

// An element captured as raw XML keeps the namespace it came in when its
// record is written again: one that inherited a default namespace the
// schema does not name (a child of an element read by its local name in
// another namespace) or a prefix declared above it gets the declaration, so
// that what is written reads again as it was and writes the same text.
TEST(XmppStreamParserTest, ACapturedElementKeepsTheNamespaceItCameIn) {
  const struct {
    const char* stanza;
    const char* captured;  // the captured start tag as written
  } cases[] = {
      {"<iq xmlns='jabber:client' type='set' id='j1'><jingle xmlns='urn:xmpp:jingle:2' "
       "action='session-initiate' sid='s1'><content creator='initiator' name='a'><transport "
       "xmlns='urn:xmpp:jingle:transports:ice-udp:1'><candidate compnt='1' foundation='1' "
       "generation='0' id='c1' ip='10.0.1.1' network='1' port='8998' priority='1' "
       "protocol='udp' type='host'/></transport></content></jingle></iq>",
       "<content creator=\"initiator\" name=\"a\" xmlns=\"urn:xmpp:jingle:2\">"},
      {"<message xmlns='jabber:client' xmlns:e='urn:example:e' to='a@example.com'><body>x</body>"
       "<e:note e:level='2'>hi</e:note></message>",
       "<e:note e:level=\"2\" xmlns:e=\"urn:example:e\">"},
      {"<message xmlns='jabber:client' xmlns:e='urn:example:e' to='a@example.com'><body>x</body>"
       "<note xmlns='urn:example:n' e:level='2' e:kind='k'/></message>",
       "<note e:level=\"2\" e:kind=\"k\" xmlns=\"urn:example:n\" xmlns:e=\"urn:example:e\">"},
      // Sent without a namespace, the stanza and its children are read as
      // the client's: the capture declares none.
      {"<message to='a@example.com'><body>x</body><foo a='1'/></message>", "<foo a=\"1\"></foo>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stanza);
    bool ok;
    Collected first = Read(c.stanza, 100000, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(first.names.size(), 1u);
    EXPECT_NE(first.written[0].find(c.captured), std::string::npos) << first.written[0];
    Collected again = Read(first.written[0], 100000, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(again.names.size(), 1u) << first.written[0];
    EXPECT_EQ(again.written[0], first.written[0]);
  }
}

// A stream repeats a few shapes of stanza: children of one name in other
// namespaces (the queries of an iq), one no binding models, and the same
// shapes again in another order each read as they did the first time.
TEST(XmppStreamParserTest, RepeatedShapesReadAsTheFirstTime) {
  const std::vector<std::string> shapes = {
      kStanzas[4],
      "<iq xmlns='jabber:client' from='example.com' id='d1' type='result'><query "
      "xmlns='http://jabber.org/protocol/disco#info'><identity category='server' type='im' "
      "name='Prosody'/><feature var='jabber:iq:roster'/><feature var='urn:xmpp:ping'/></query>"
      "</iq>",
      "<iq xmlns='jabber:client' from='example.com' id='d2' type='result'><query "
      "xmlns='http://jabber.org/protocol/disco#items'><item jid='conference.example.com'/>"
      "</query></iq>",
      "<iq xmlns='jabber:client' from='example.com' id='u1' type='result'><query "
      "xmlns='urn:example:unmodelled'><item jid='x@example.com'/></query></iq>",
      kStanzas[0],
      kStanzas[1],
  };
  std::vector<std::string> order;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < shapes.size(); ++i)
      order.push_back(shapes[(i * (round + 1) + round) % shapes.size()]);
  std::string s =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='c2s2' from='example.com' "
      "version='1.0'>";
  for (const std::string& stanza : order) s += stanza;
  bool ok;
  Collected c = Read(s, 100000, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(c.written.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(Canonical(c.written[i]), Canonical(order[i])) << i << ": " << c.written[i];
}

TEST(XmppStreamParserTest, FramedStream) {
  std::string s =
      "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='example.com' id='w1' "
      "version='1.0' xml:lang='en'/>";
  s += "<stream:features xmlns:stream='http://etherx.jabber.org/streams'" +
       std::string(kFeatures).substr(strlen("<stream:features"));
  s += kStanzas[0];
  s += "<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>";
  bool ok;
  Collected c = Read(s, 13, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(c.names, (std::vector<std::string>{"open", "features", "message", "close"}));
  EXPECT_EQ(c.written[0],
            "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"example.com\" id=\"w1\" "
            "version=\"1.0\" xml:lang=\"en\"></open>");
  EXPECT_EQ(Canonical(c.written[2]), Canonical(kStanzas[0]));
}

TEST(XmppStreamParserTest, BrokenXmlEndsTheStream) {
  bool ok;
  std::string stream = TcpStream();
  size_t afterFeatures = stream.find(kFeatures) + strlen(kFeatures);
  Collected c =
      Read(stream.substr(0, afterFeatures) + "<message><</message>" + kStanzas[0], 50, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c.names.size(), 1u);  // the features came before
}

// The parser goes on past allocations it can do without, so a failed
// allocation need not fail construction or a feed; it must never leak or
// crash, and an element is either reported whole or not at all.
TEST(XmppStreamParserTest, AllocationFailuresLeakNothing) {
  const std::string stream = TcpStream();
  for (JexSizeT n = 1; n < 5000; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n);
    Collected c;
    JexXmppStreamParser p;
    if (JexXmppStreamParserConstruct(&p, &Collect, &c, allocator.Get()) != nullptr) {
      JexXmppStreamParserFeed(&p, stream.data(), stream.size());
      JexXmppStreamParserDestruct(&p);
    }
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
    if (!allocator.FailureHit()) {
      EXPECT_EQ(c.names.size(), 1 + kStanzas.size());
      break;
    }
  }
}

// Feeds text whole into a parser; the reported names and the result.
struct Fed {
  Collected c;
  bool ok = true;
  std::string error;
};
Fed FeedAll(const std::string& text, JexSizeT maxStanzaSize = 0, JexAllocator* a = Heap()) {
  Fed f;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &f.c, a), nullptr);
  JexXmppStreamParserSetMaxStanzaSize(&p, maxStanzaSize);
  f.ok = JexXmppStreamParserFeed(&p, text.data(), text.size());
  const char* error = JexXmppStreamParserGetError(&p);
  f.error = error != nullptr ? error : "";
  JexXmppStreamParserDestruct(&p);
  return f;
}

std::string TcpHeader() {
  std::string s = TcpStream();
  return s.substr(0, s.find(kStanzas[0]));
}

const char kFramedOpen[] =
    "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='example.com' id='w1' "
    "version='1.0'/>";

// Stanzas the owner keeps (every one, one in three, or the first only) stay
// whole while the parser reads on and after it is gone: each kept stanza is
// written back as it came, changed (its values then come from the
// allocator, not from the stanza's blocks) and released, some on another
// thread, with nothing leaked or freed twice.
struct Kept {
  std::vector<JexSharedPtr> handles;
  std::vector<std::string> names;
  int every = 1;
  int seen = 0;
};
void Keep(void* user, const char* name, const char*, const JexSharedPtr* element) {
  Kept* k = (Kept*)user;
  if (strcmp(name, "features") == 0 || k->seen++ % k->every != 0) return;
  JexSharedPtr copy;
  JexSharedPtrConstructCopy(&copy, element);
  k->handles.push_back(copy);
  k->names.push_back(name);
}
TEST(XmppStreamParserTest, KeptStanzasOutliveTheParserAndChange) {
  bool ok = false;
  const Collected reference = Read(TcpStream(), 100000, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(reference.written.size(), 1 + kStanzas.size());
  for (int every : {1, 3, 1000}) {
    SCOPED_TRACE(every);
    JexTestFailingAllocator allocator;
    Kept k;
    k.every = every;
    std::string text = TcpHeader();
    for (int round = 0; round < 20; ++round)
      for (const std::string& stanza : kStanzas) text += stanza;
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(&p, &Keep, &k, allocator.Get()), nullptr);
    ASSERT_TRUE(JexXmppStreamParserFeed(&p, text.data(), text.size()));
    JexXmppStreamParserDestruct(&p);
    ASSERT_FALSE(k.handles.empty());
    for (size_t i = 0; i < k.handles.size(); ++i) {
      const size_t index = (size_t)every * i % kStanzas.size();
      EXPECT_EQ(WriteBack(k.names[i], "", &k.handles[i]), reference.written[1 + index]) << i;
      if (k.names[i] == "message") {
        EXPECT_NE(JexXmppMessageSetIdCStr(&k.handles[i], "a-new-identifier-longer-than-the-old"),
                  nullptr);
        EXPECT_NE(WriteBack(k.names[i], "", &k.handles[i]).find("a-new-identifier"),
                  std::string::npos);
      }
    }
    std::vector<JexSharedPtr> away(k.handles.begin() + (std::ptrdiff_t)k.handles.size() / 2,
                                   k.handles.end());
    std::thread releaser([&away] {
      for (JexSharedPtr& h : away) JexSharedPtrDestruct(&h);
    });
    for (size_t i = 0; i < k.handles.size() / 2; ++i) JexSharedPtrDestruct(&k.handles[i]);
    releaser.join();
    EXPECT_EQ(allocator.Problems(), "");
  }
}

// A completed stanza leaves nothing behind: after a first round of stanzas
// (which sizes the reader's reused buffers) the memory held stays the same
// however many follow, over TCP and framed, with white space between them.
TEST(XmppStreamParserTest, CompletedStanzasLeaveNothingBehind) {
  for (const std::string& header : {TcpHeader(), std::string(kFramedOpen)}) {
    SCOPED_TRACE(header.substr(0, 20));
    JexTestFailingAllocator allocator;
    Collected c;
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(&p, &Collect, &c, allocator.Get()), nullptr);
    ASSERT_TRUE(JexXmppStreamParserFeed(&p, header.data(), header.size()));
    std::string blank(1 << 20, ' ');  // the text buffer grows to its chunk once
    ASSERT_TRUE(JexXmppStreamParserFeed(&p, blank.data(), blank.size()));
    std::string round;
    for (const std::string& stanza : kStanzas) round += stanza + "\n  ";
    JexSizeT held = 0;
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(JexXmppStreamParserFeed(&p, round.data(), round.size())) << i;
      if (i == 20) held = allocator.OutstandingBytes();
    }
    EXPECT_EQ(allocator.OutstandingBytes(), held);
    ASSERT_TRUE(JexXmppStreamParserFeed(&p, blank.data(), blank.size()));
    ASSERT_TRUE(JexXmppStreamParserFeed(&p, round.data(), round.size()));
    EXPECT_EQ(allocator.OutstandingBytes(), held);
    EXPECT_EQ(c.names.size(), 1 + 301 * kStanzas.size());  // open or features first
    JexXmppStreamParserDestruct(&p);
    EXPECT_EQ(allocator.Problems(), "");
  }
}

std::string Repeated(const std::string& part, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += part;
  return s;
}

std::string Attributes(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += " a" + std::to_string(i) + "='1'";
  return s;
}

// An element longer than the limit ends the stream with policy-violation,
// however its bytes come (text, children, attributes, comments, white space
// in a tag), over TCP and framed; one at the limit passes, and the stream
// element itself is not a stanza.
TEST(XmppStreamParserTest, StanzaOverTheLimitEndsTheStream) {
  const std::string open = "<message xmlns='jabber:client' id='m1'>";
  const std::string close = "</message>";
  struct Case {
    std::string name;
    std::string stanza;
    bool fits;
  } cases[] = {
      {"text", open + "<body>" + std::string(3800, 'x') + "</body>" + close, true},
      {"long text", open + "<body>" + std::string(5000, 'x') + "</body>" + close, false},
      {"children", open + Repeated("<body>x</body>", 400) + close, false},
      {"attributes", "<message xmlns='jabber:client'" + Attributes(800) + "/>", false},
      {"comments", open + Repeated("<!-- " + std::string(1000, 'c') + " -->", 6) + close, false},
      {"spaces", "<message xmlns='jabber:client'" + std::string(6000, ' ') + "/>", false},
      {"features", "<stream:features>" + Repeated("<x xmlns='urn:x'/>", 300) + "</stream:features>",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool framed : {false, true}) {
      std::string stanza = k.stanza;
      if (framed && stanza.rfind("<stream:features>", 0) == 0)
        stanza = "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>" +
                 stanza.substr(strlen("<stream:features>"));
      std::string header = framed ? std::string(kFramedOpen) : TcpHeader();
      Fed f = FeedAll(header + kStanzas[0] + stanza + kStanzas[1], 4096);
      const size_t before = 2;  // open or features, then the first stanza
      if (k.fits) {
        EXPECT_TRUE(f.ok) << framed;
        EXPECT_EQ(f.error, "");
        EXPECT_EQ(f.c.names.size(), before + 2) << framed;
      } else {
        EXPECT_FALSE(f.ok) << framed;
        EXPECT_EQ(f.error, "policy-violation") << framed;
        EXPECT_EQ(f.c.names.size(), before) << framed;
      }
    }
  }
}

// The default limit is 1 MiB: a larger text node is refused before it is
// held whole, and memory stays within a few times the limit.
TEST(XmppStreamParserTest, DefaultLimitBoundsMemory) {
  std::string big = TcpHeader() + "<message xmlns='jabber:client'><body>" +
                    std::string(3 << 20, 'x') + "</body></message>";
  JexTestFailingAllocator allocator;
  Fed f = FeedAll(big, 0, allocator.Get());
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "policy-violation");
  EXPECT_LT(allocator.PeakBytes(), (JexSizeT)4 << 20);
  EXPECT_EQ(allocator.Problems(), "");
  std::string many = TcpHeader() + "<message xmlns='jabber:client'>" +
                     Repeated("<body>x</body>", 150000) + "</message>";
  JexTestFailingAllocator allocator2;
  f = FeedAll(many, 0, allocator2.Get());
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "policy-violation");
  EXPECT_LT(allocator2.PeakBytes(), (JexSizeT)128 << 20);
  // Just under the default passes.
  std::string fits = TcpHeader() + "<message xmlns='jabber:client'><body>" +
                     std::string((1 << 20) - 100, 'x') + "</body></message>";
  f = FeedAll(fits);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.c.names.size(), 2u);
}

// Feeds the stream whole under a capture of every record; the records of
// the XSD parser and the parser's unknown-element count.
struct Logged {
  std::vector<JexTestLogCapture::Line> lines;
  uint64_t unknown = 0;
  size_t reported = 0;
  bool ok = false;
};
Logged FeedLogged(const std::string& text) {
  Logged l;
  JexTestLogCapture log({.filter = "all@JexXsdParser", .category = "JexXsdParser"});
  EXPECT_TRUE(JexXsdParserInitialize());  // its category, as the library's start makes it
  Collected c;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &c, Heap()), nullptr);
  l.ok = JexXmppStreamParserFeed(&p, text.data(), text.size());
  l.unknown = JexXmppStreamParserGetUnknownElementCount(&p);
  JexXmppStreamParserDestruct(&p);
  l.lines = log.Lines();
  l.reported = c.names.size();
  return l;
}

size_t CountAt(const Logged& l, JexLogLevel level) {
  size_t n = 0;
  for (const auto& line : l.lines) n += line.level == level;
  return n;
}

// Five stanzas of 100,000 unknown children, and one of 500 distinct unknown
// names: each name is logged once at DEBUG (32 at most, then one line that
// says the rest are counted), nothing at WARNING, and every one is counted.
TEST(XmppStreamParserTest, AFloodOfUnknownElementsIsCountedNotLogged) {
  std::string flood = TcpHeader();
  const std::string stanza =
      "<message xmlns='jabber:client' id='f'>" + Repeated("<b/>", 100000) + "</message>";
  for (int i = 0; i < 5; ++i) flood += stanza;
  std::string names = "<message xmlns='jabber:client' id='n'>";
  for (int i = 0; i < 500; ++i) names += "<u" + std::to_string(i) + "/>";
  flood += names + "</message>";
  const uint64_t header = FeedLogged(TcpHeader()).unknown;  // unknown features
  Logged l = FeedLogged(flood);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.reported, 1u + 6u);  // the features and the six messages
  EXPECT_EQ(l.unknown, header + 5u * 100000u + 500u);
  EXPECT_EQ(CountAt(l, JEX_LOGLEVEL_WARNING), 0u);
  size_t matched = 0, rest = 0;
  for (const auto& line : l.lines) {
    matched += line.message.rfind("Matched xs:any to element \"", 0) == 0;
    rest += line.message.find("the rest are counted") != std::string::npos;
  }
  EXPECT_EQ(matched, (size_t)JEX_XSDPARSER_LOGGED_WILDCARD_NAMES);
  EXPECT_EQ(rest, 1u);
  EXPECT_LE(l.lines.size(), (size_t)JEX_XSDPARSER_LOGGED_WILDCARD_NAMES + 1);
}

// What servers add to every stanza (entity caps, stanza-id, occupant-id,
// the vCard update) costs one DEBUG line per name for the whole stream,
// however many stanzas carry it.
TEST(XmppStreamParserTest, OrdinaryExtensionsAreLoggedOncePerStream) {
  std::string stream = TcpHeader();
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    stream +=
        "<presence xmlns='jabber:client' from='room@muc.example/nick" + n + "' id='p" + n +
        "'><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://prosody.im' "
        "ver='KTnqwEQ6HTPsBCUPqd2ydyPwx2k='/><occupant-id xmlns='urn:xmpp:occupant-id:0' id='o" +
        n + "'/><x xmlns='vcard-temp:x:update'><photo>01b87fcd030b72895ff8e88db57ec525450f000d"
        "</photo></x></presence>"
        "<message xmlns='jabber:client' from='room@muc.example/nick' type='groupchat' id='m" + n +
        "'><body>line " + n + "</body><stanza-id xmlns='urn:xmpp:sid:0' by='room@muc.example' "
        "id='s" + n + "'/><occupant-id xmlns='urn:xmpp:occupant-id:0' id='o" + n +
        "'/></message>";
  }
  const uint64_t header = FeedLogged(TcpHeader()).unknown;  // unknown features
  Logged l = FeedLogged(stream);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.reported, 1u + 400u);
  EXPECT_EQ(l.unknown, header + 200u * 5u);  // counted, each of them
  EXPECT_EQ(CountAt(l, JEX_LOGLEVEL_WARNING), 0u);
  std::vector<std::string> logged;
  for (const auto& line : l.lines)
    if (line.message.rfind("Matched xs:any to element \"", 0) == 0) {
      const size_t start = line.message.find('"') + 1;
      logged.push_back(line.message.substr(start, line.message.find('"', start) - start));
    }
  // each unmodelled name once, whatever the count of stanzas
  std::vector<std::string> distinct = logged;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(logged.size(), distinct.size()) << ::testing::PrintToString(logged);
  EXPECT_LE(logged.size(), header + 4u) << ::testing::PrintToString(logged);
  EXPECT_EQ(l.lines.size(), logged.size());
}

// What XML forbids ends the stream as not-well-formed; the stanzas before
// it were reported, the bad one is not.
TEST(XmppStreamParserTest, ForbiddenCharactersAndRepeatedAttributesEndTheStream) {
  const std::string bodies[] = {
      std::string("<body>a\0b</body>", 17),
      "<body>&#0;</body>",
      "<body>\x01</body>",
      "<body>&#x1;</body>",
      "<body>\xC3\x28</body>",
      "<body>\xED\xA0\x80</body>",
      "<body>\xF4\x90\x80\x80</body>",
      "<body>\xC0\xAF</body>",
      "<body>a]]>b</body>",
      "<body xml:lang='en' xml:lang='de'>x</body>",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    for (size_t piece : {size_t(1), size_t(100000)}) {
      std::string text = TcpStream() + "<message xmlns='jabber:client' id='m2'>" + body +
                         "</message>" + kStanzas[0];
      bool ok;
      Collected c = Read(text, piece, &ok);
      EXPECT_FALSE(ok);
      EXPECT_EQ(c.names.size(), 1 + kStanzas.size());
    }
    Fed f = FeedAll(TcpStream() + "<message xmlns='jabber:client'>" + body + "</message>");
    EXPECT_EQ(f.error, "not-well-formed");
  }
  Fed f = FeedAll("<message xmlns='jabber:client' id='a' id='b'/>");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "not-well-formed");
  Fed sound = FeedAll(TcpStream());
  EXPECT_TRUE(sound.ok);
  EXPECT_EQ(sound.error, "");
}

// Thousands of namespace declarations on one stanza, in and out of order,
// are read, and a prefix among them names the namespace it was declared
// with.
TEST(XmppStreamParserTest, ManyNamespaceDeclarations) {
  for (bool reversed : {false, true}) {
    std::string declarations;
    for (int i = 0; i < 20000; ++i) {
      int n = reversed ? 19999 - i : i;
      declarations += " xmlns:p" + std::to_string(n) + "='urn:x:" + std::to_string(n) + "'";
    }
    declarations += " xmlns:c='jabber:client'";
    std::string stanza = "<message xmlns='jabber:client' id='n1'" + declarations +
                         "><c:body>declared</c:body><p7:x/></message>";
    Fed f = FeedAll(TcpHeader() + stanza, 2 << 20);
    EXPECT_TRUE(f.ok) << reversed;
    ASSERT_EQ(f.c.names.size(), 2u);
    EXPECT_NE(f.c.written[1].find("<body>declared</body>"), std::string::npos) << f.c.written[1];
  }
}

}  // namespace

namespace {

// What a parser with the header callback reports: "stream(id,from,ns)" for
// a start tag, "/stream" for the end tag, and every element's name; the
// element named in restartAt asks for a new stream, and with asConnection
// every element after which a signing-in connection starts one.
struct Events {
  std::vector<std::string> seen;
  JexXmppStreamParser* parser = nullptr;
  std::string restartAt;
  bool asConnection = false;
};

void OnHeaderEvent(void* user, const JexXmppStreamHeader* h) {
  Events* e = (Events*)user;
  if (h == nullptr) {
    e->seen.push_back("/stream");
    return;
  }
  e->seen.push_back("stream(" + std::string(h->id.text) + "," + h->from.text + "," + h->ns.text +
                    "," + h->version.text + ")");
}

void OnElementEvent(void* user, const char* name, const char* ns, const JexSharedPtr*) {
  Events* e = (Events*)user;
  e->seen.push_back(name);
  if (e->restartAt == name || (e->asConnection && JexXmppStreamParserRestartsAfter(name, ns)))
    JexXmppStreamParserRestart(e->parser);
}

std::vector<std::string> ReadEvents(const std::vector<std::string>& blocks,
                                    const std::string& restartAt = "", bool asConnection = false) {
  Events e;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &OnElementEvent, &e, Heap()), nullptr);
  JexXmppStreamParserSetHeaderCallback(&p, &OnHeaderEvent);
  e.parser = &p;
  e.restartAt = restartAt;
  e.asConnection = asConnection;
  for (const std::string& b : blocks) EXPECT_TRUE(JexXmppStreamParserFeed(&p, b.data(), b.size()));
  JexXmppStreamParserDestruct(&p);
  return e.seen;
}

const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='c2s1' from='example.com' "
    "version='1.0' xml:lang='en'>";

TEST(XmppStreamParserTest, ReportsTheStreamTagsTheMomentTheyAreRead) {
  using V = std::vector<std::string>;
  // The start tag alone is reported: a component's peer waits for an
  // answer to it.
  EXPECT_EQ(ReadEvents({kHeader}), V{"stream(c2s1,example.com,jabber:client,1.0)"});
  EXPECT_EQ(ReadEvents({std::string(kHeader) + kFeatures, "</stream:stream>"}),
            (V{"stream(c2s1,example.com,jabber:client,1.0)", "features", "/stream"}));
}

TEST(XmppStreamParserTest, RestartReadsANewStreamAndDropsWhatFollowed) {
  using V = std::vector<std::string>;
  const std::string success = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
  const std::string second =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "id='c2s2' from='example.com' version='1.0'>";
  EXPECT_EQ(ReadEvents({std::string(kHeader) + success + "<iq garbage", second + kFeatures},
                       "success"),
            (V{"stream(c2s1,example.com,jabber:client,1.0)", "success",
               "stream(c2s2,example.com,jabber:client,1.0)", "features"}));
  // Outside a Feed the restart is immediate.
  Events e;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &OnElementEvent, &e, Heap()), nullptr);
  JexXmppStreamParserSetHeaderCallback(&p, &OnHeaderEvent);
  ASSERT_TRUE(JexXmppStreamParserFeed(&p, kHeader, strlen(kHeader)));
  JexXmppStreamParserRestart(&p);
  ASSERT_TRUE(JexXmppStreamParserFeed(&p, second.data(), second.size()));
  JexXmppStreamParserDestruct(&p);
  EXPECT_EQ(e.seen.size(), 2u);
}

// A new stream follows TLS's proceed and SASL's success alone, by name and
// namespace: elements of the same first letter, or of the same name in
// another namespace, go on in the stream they came in, with what follows
// them in the same piece.
TEST(XmppStreamParserTest, OnlyProceedAndSuccessStartANewStream) {
  const struct {
    const char* name;
    const char* ns;
    bool restarts;
  } cases[] = {
      {"proceed", "urn:ietf:params:xml:ns:xmpp-tls", true},
      {"success", "urn:ietf:params:xml:ns:xmpp-sasl", true},
      {"presence", "jabber:client", false},
      {"starttls", "urn:ietf:params:xml:ns:xmpp-tls", false},
      {"stream", "http://etherx.jabber.org/streams", false},
      {"success", "urn:ietf:params:xml:ns:xmpp-tls", false},
      {"proceed", "urn:ietf:params:xml:ns:xmpp-sasl", false},
      {"failure", "urn:ietf:params:xml:ns:xmpp-sasl", false},
      {"s", "urn:xmpp:sm:3", false},
      {"success", nullptr, false},
      {nullptr, "urn:ietf:params:xml:ns:xmpp-sasl", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JexXmppStreamParserRestartsAfter(c.name, c.ns), c.restarts)
        << (c.name ? c.name : "(null)") << " in " << (c.ns ? c.ns : "(null)");
  using V = std::vector<std::string>;
  const std::string second =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "id='c2s2' from='example.com' version='1.0'>";
  const std::string stanzas =
      "<presence from='b@example.com/p'/><message to='a@example.com'><body>hi</body></message>"
      "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
      "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/><iq garbage";
  EXPECT_EQ(ReadEvents({std::string(kHeader) + stanzas, second + kFeatures}, "", true),
            (V{"stream(c2s1,example.com,jabber:client,1.0)", "presence", "message", "starttls",
               "success", "stream(c2s2,example.com,jabber:client,1.0)", "features"}));
}

TEST(XmppStreamParserTest, ComponentStanzasAreReported) {
  using V = std::vector<std::string>;
  const std::string header =
      "<stream:stream xmlns='jabber:component:accept' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='3BF96D32' from='c.example.com'>";
  EXPECT_EQ(ReadEvents({header + "<handshake/><message to='a@b' from='c.example.com'/>"
                                 "<presence/><iq type='get' id='1'><ping xmlns='urn:xmpp:ping'/>"
                                 "</iq>"}),
            (V{"stream(3BF96D32,c.example.com,jabber:component:accept,)", "handshake", "message",
               "presence", "iq"}));
}

// An iq whose payload does not read is skipped and reported with the
// addresses its answer needs, once its end tag is read, wherever the
// failure shows (a child's start, a child's end, the iq's own end tag);
// the stanzas around it read as before.
TEST(XmppStreamParserTest, ASkippedStanzaIsReportedWithItsAddresses) {
  struct Seen {
    std::vector<std::string> elements;
    std::vector<std::string> dropped;
  } seen;
  const std::vector<std::string> badJingles = {
      // garbage children in a content that lacks its attributes
      "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'><content>"
      "<junk/><junk>x</junk></content></jingle>",
      // a required attribute missing
      "<jingle xmlns='urn:xmpp:jingle:1' sid='s'/>",
      // a description without its media, deep in the content
      "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'><content "
      "creator='initiator' name='0'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/>"
      "<description xmlns='urn:xmpp:jingle:apps:rtp:1'><payload-type id='1'/></description>"
      "</content></jingle>",
  };
  std::string stream = TcpHeader();
  for (size_t i = 0; i < badJingles.size(); ++i)
    stream += "<iq xmlns='jabber:client' type='set' id='j" + std::to_string(i) +
              "' from='peer@example.org/r' to='me@example.org/x'>" + badJingles[i] + "</iq>" +
              kStanzas[3];
  for (size_t piece : {stream.size(), (size_t)7, (size_t)1}) {
    SCOPED_TRACE(piece);
    seen = Seen{};
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(
                  &p,
                  [](void* user, const char* name, const char*, const JexSharedPtr*) {
                    ((Seen*)user)->elements.push_back(name);
                  },
                  &seen, Heap()),
              nullptr);
    JexXmppStreamParserSetDroppedCallback(&p, [](void* user, const char* name,
                                                 const JexXmppStreamDropped* d) {
      ((Seen*)user)->dropped.push_back(std::string(name) + " " + d->id.text + " " + d->type.text +
                                       " " + d->from.text + " " + d->to.text);
    });
    bool ok = true;
    for (size_t at = 0; at < stream.size() && ok; at += piece)
      ok = JexXmppStreamParserFeed(&p, stream.data() + at, std::min(piece, stream.size() - at));
    EXPECT_TRUE(ok);
    JexXmppStreamParserDestruct(&p);
    EXPECT_EQ(seen.elements, (std::vector<std::string>{"features", "iq", "iq", "iq"}));
    EXPECT_EQ(seen.dropped,
              (std::vector<std::string>{"iq j0 set peer@example.org/r me@example.org/x",
                                        "iq j1 set peer@example.org/r me@example.org/x",
                                        "iq j2 set peer@example.org/r me@example.org/x"}));
  }
}

}  // namespace

}  // namespace xmppstreamparser_test
