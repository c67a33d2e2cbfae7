// Stanzas captured from a real Prosody server (a python3-slixmpp client
// signs in, reads its roster, sends presence, asks disco and vCard, joins a
// room, talks in it and pings) are read by the stream reader and written
// back; both sides have the same canonical form (xmllint --c14n).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppprosody_test {

namespace {

std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// The canonical form of elements written inside the stream's namespaces.
// xmllint's canonicaliser refuses relative namespace names such as
// "vcard-temp"; both sides get the same absolute stand-in.
std::string Canonical(std::string element) {
  for (size_t at; (at = element.find("\"vcard-temp\"")) != std::string::npos;)
    element.replace(at, strlen("\"vcard-temp\""), "\"urn:x-c14n:vcard-temp\"");
  static int count = 0;
  std::string path = JexTestTempPath("prosody_c14n" + std::to_string(++count) + ".xml");
  std::ofstream(path) << "<w xmlns=\"jabber:client\" "
                         "xmlns:stream=\"http://etherx.jabber.org/streams\">"
                      << element << "</w>";
  if (element.find("<vCard") == std::string::npos) return Shell("xmllint --c14n " + path + " 2>&1");
  // A card's compound members read their children in any order and write
  // them in the card's order: both sides compare with those children sorted.
  return Shell(
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as ET\n"
      "t = ET.parse(sys.argv[1]).getroot()\n"
      "for card in t.iter('{urn:x-c14n:vcard-temp}vCard'):\n"
      "    for member in card:\n"
      "        member[:] = sorted(member, key=lambda e: e.tag)\n"
      "print(ET.canonicalize(ET.tostring(t)))\" " +
      path + " 2>&1");
}

struct Read {
  std::vector<std::string> written;
};

void Collect(void* user, const char* name, const char* ns, const JexSharedPtr* h) {
  std::string n = name;
  ((Read*)user)->written.push_back(Written([&](JexString* out) {
    if (n == "message") return JexXmppMessageWriteClient(h, 0, out);
    if (n == "presence") return JexXmppPresenceWriteClient(h, 0, out);
    if (n == "iq") return JexXmppIqWriteClient(h, 0, out);
    if (n == "features") return JexXmppStreamsFeaturesWrite(h, 0, out);
    return JexXmppStreamsTextWriteElement(h, name, "", ns, ns, 0, out);
  }));
}

TEST(XmppProsodyTest, CapturedStanzasRoundTrip) {
  JexTestTempFolder temp("prosody");
  std::string captured = temp / "captured.txt";
  std::string log;
  {
    // The test's own Prosody (started on a port of its own, up once it
    // listens there itself), stopped once the peer has captured.
    JexTestProsody prosody(JexTestProsodyOptions::PlainSignIn({"roster", "saslauth", "disco", "vcard_legacy", "ping"}));
    ASSERT_TRUE(prosody.Up()) << prosody.Why();
    log = Shell("timeout 60 /usr/bin/python3 " JEX_TEST_SOURCE_DIR
                "/tests/xmpp/prosodycapture.py " +
                std::to_string(prosody.Port()) + " " + captured + " 2>&1");
  }

  std::vector<std::string> lines;
  {
    std::ifstream in(captured);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 10u) << log;
  std::string stream =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
      "version='1.0'>";
  for (const std::string& line : lines) stream += line;
  Read read;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &Collect, &read, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stream.data(), stream.size()));
  JexXmppStreamParserDestruct(&p);
  ASSERT_EQ(read.written.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Canonical XML keeps prefixes; the features are written unprefixed.
    std::string original = lines[i];
    for (size_t at; (at = original.find("stream:features")) != std::string::npos;)
      original.replace(at, strlen("stream:features"), "features");
    EXPECT_EQ(Canonical(read.written[i]), Canonical(original)) << read.written[i];
  }
}

}  // namespace

}  // namespace xmppprosody_test
