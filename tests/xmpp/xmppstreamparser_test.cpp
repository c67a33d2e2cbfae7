// The stream reader: whole streams, over TCP and over WebSocket framing, fed
// in pieces of every size; each reported element is written back and
// compared with the input in canonical form (xmllint --c14n).
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppframing_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "xmpp/xmppbindingtest.h"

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

}  // namespace
