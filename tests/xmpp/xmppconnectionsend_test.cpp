// The connection's message builders and peer handles against a Prosody
// server the test starts, with a python3-slixmpp user (tests/xmpp/
// slixmpppeer.py) on the other side reporting what it received: one child
// of each kind (an element, far-end camera control, a capture request, a
// photo with its image or its error, a direct room invitation, a muc#user
// x), typed normal or untyped; conference-control commands answered with
// replies, refused, and sent to a resource that is not there; refusals
// before sign-in and without a destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/slixmpppeer.h"
#include "xmpp/xmppsession.h"

namespace {

// The stanzas of a text, as handles.
struct Parsed {
  // Each entry owns one reference, released in the destructor. A Parsed must therefore not be
  // copied, or the same references would be released twice.
  std::vector<JexSharedPtr> stanzas;
  ~Parsed() {
    for (JexSharedPtr& h : stanzas) JexSharedPtrDestruct(&h);
  }
  static void Collect(void* user, const char*, const char*, const JexSharedPtr* h) {
    JexSharedPtr copy;
    // The handle passed in belongs to the parser, so a reference of our own is taken. Pushing the
    // plain struct moves that reference into the vector, which is why copy is not destructed here.
    JexSharedPtrConstructCopy(&copy, h);
    static_cast<Parsed*>(user)->stanzas.push_back(copy);
  }
  // The text may hold several stanzas in a row; Collect runs for each one. The parser can go at
  // the end because the collected handles keep the stanzas alive. False means that the parser
  // could not be built or refused the text.
  bool Read(const std::string& text) {
    JexXmppStreamParser p;
    if (JexXmppStreamParserConstruct(&p, &Collect, this, Heap()) == nullptr) return false;
    const bool ok = JexXmppStreamParserFeed(&p, text.data(), text.size());
    JexXmppStreamParserDestruct(&p);
    return ok;
  }
};

// The message children the rows send, read from one received message.
const char kChildren[] =
    "<message xmlns=\"jabber:client\"><body>row one</body>"
    "<fecc xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd\"><cmds source=\"cam-1\">"
    "<preset n=\"4\"></preset></cmds></fecc>"
    "<capture xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd\" source=\"cam-2\" "
    "id=\"cap-7\"></capture>"
    "<x xmlns=\"jabber:x:conference\" jid=\"room@conference.localhost\" reason=\"join us\"></x>"
    "<x xmlns=\"http://jabber.org/protocol/muc#user\"><invite to=\"bob@localhost\"><reason>"
    "come</reason></invite></x></message>";

const char kCmcp[] = "http://xml.zelkaclient.invalid/ns/JexCmcp.xsd";

// What the peer handle's callbacks heard.
struct Commands {
  // Guards lines, which Done fills while the test polls it in Has.
  std::mutex mutex;
  std::vector<std::string> lines;
  static void Done(JexXmppPeer* peer, const JexSharedPtr* replies, JexTransaction*, bool failed,
                   const JexXmppIqAnswer* answer, void* data) {
    // data is the Commands object given when sending, and it has to outlive the transaction.
    Commands* self = static_cast<Commands*>(data);
    std::lock_guard<std::mutex> l(self->mutex);
    // An error answer carries its condition; silence has no answer.
    if (failed && answer != nullptr && JexXmppIqAnswerGetCondition(answer) != 0)
      self->lines.push_back(std::string(peer->ops->getPeerJid(peer)) + " error");
    // This line is added in every case, after the possible "error" line. A refusal with a
    // condition thus leaves two lines, "bob@localhost/gone error" and "bob@localhost/gone failed
    // none", while a timeout would leave the second alone.
    self->lines.push_back(std::string(peer->ops->getPeerJid(peer)) + (failed ? " failed" : " ok") +
                          (replies != nullptr ? " replies" : " none"));
  }
  // Waits up to about 20 seconds, 2000 rounds of 10 ms. The order of the lines does not matter, so
  // answers to several commands may arrive in any sequence.
  bool Has(const std::string& line) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> l(mutex);
        for (const std::string& s : lines)
          if (s == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The message item of a kind in a parsed message.
const JexSharedPtr* Item(const JexSharedPtr* message, uint32_t kind, int nth = 0) {
  const JexXmppMessageElement* e = (const JexXmppMessageElement*)message->object;
  // nth counts matching items alone, because the decrement is reached only when the kind fits.
  // With nth 1 and two bodies, the first compares 1 with 0 and leaves 0, and the second is
  // returned. The pointer belongs to the message and is valid as long as that is; null means there
  // is no such item.
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p)
    if (((const JexXmppMessageItemRecord*)p->object)->kind == kind && nth-- == 0) return p;
  return nullptr;
}
const JexXmppMessageItemRecord* Record(const JexSharedPtr* item) {
  return (const JexXmppMessageItemRecord*)item->object;
}

TEST(XmppConnectionSendTest, OneChildMessagesAndPeerCommandsReachASlixmppUser) {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "b0b"}};
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Parsed children;
  ASSERT_TRUE(children.Read(kChildren));
  ASSERT_EQ(children.stanzas.size(), 1u);
  const JexSharedPtr* message = &children.stanzas[0];
  Parsed iq;
  // Two command stanzas that differ in their from text, which decides how bob's side reacts: "me"
  // is answered with replies, "fail" is refused.
  ASSERT_TRUE(iq.Read(std::string("<iq xmlns=\"jabber:client\" id=\"c\" type=\"set\"><commands xmlns=\"") +
                      kCmcp + "\" version=\"5\"><from>me</from></commands>"
                      "</iq><iq xmlns=\"jabber:client\" id=\"d\" type=\"set\"><commands xmlns=\"" +
                      kCmcp + "\" version=\"5\"><from>fail</from></commands></iq>"));
  ASSERT_EQ(iq.stanzas.size(), 2u);
  // Takes the first payload without looking whether there is one, so it fits only the stanzas
  // parsed above. The result points into the stanza, and iq has to stay alive while it is used.
  auto commandsOf = [](const JexSharedPtr* stanza) {
    const JexXmppIqElement* e = (const JexXmppIqElement*)stanza->object;
    return &((const JexXmppIqPayloadRecord*)e->items.begin->object)->commands;
  };

  Session alice("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
  // Nothing is sent before sign-in.
  const char* bob = "bob@localhost/desk";
  EXPECT_FALSE(JexXmppSignalingConnectionSendMessageElement(
      alice.C(), Item(message, JEX_XMPPMESSAGEITEM_BODY), nullptr, bob));
  EXPECT_FALSE(JexXmppSignalingConnectionQueryTransport(alice.C()));
  // A handle can be had before sign-in, but its local JID is empty and its sendCommands returns
  // null. No transaction starts, so Done is not expected to run and its data may be null.
  JexXmppPeer* early = JexXmppSignalingConnectionGetPeer(alice.C(), bob);
  ASSERT_NE(early, nullptr);
  EXPECT_STREQ(early->ops->getLocalJid(early), "");
  EXPECT_EQ(early->ops->sendCommands(early, commandsOf(&iq.stanzas[0]), &Commands::Done, nullptr),
            nullptr);
  // The handle was returned with a reference that the caller has to give back.
  JexRefCountRelease(&early->ref);

  // A file of its own per run: a repeated run must not read the last one's.
  static int runs = 0;
  SlixmppPeer peer(prosody.Port(), JexTestTempPath("slixmpppeer" + std::to_string(++runs) + ".txt"));
  // Bob has to be online before alice sends: the rows address his full JID, which needs that
  // resource to be signed in. An empty line means that "ready" did not show up in time, and the
  // test is skipped, not failed.
  if (peer.WaitLine("ready").empty())
    GTEST_SKIP() << "the slixmpp user did not sign in: " << peer.Read(".log");
  ASSERT_EQ(JexXmppSignalingConnectionConnect(alice.C()), 0);
  ASSERT_TRUE(alice.WaitFor("result 0")) << alice.Dump() << prosody.Log();
  EXPECT_FALSE(JexXmppSignalingConnectionQueryTransport(alice.C()));  // plain TCP

  // One row per builder: what it sends, and what bob read of it.
  JexXmppPhotoResult image{};
  // Ten bytes are enough, as the image is carried as base64 text and not decoded: three groups of
  // three and one byte left over give the 16 characters "/9j/4AAQSkZJRg==" that the photo rows
  // look for.
  static const unsigned char kImage[] = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
  image.data = kImage;
  image.size = sizeof kImage;
  image.width = 640;
  image.height = 360;
  JexMediaFormatConstructFromCStr(&image.format, "MJPG");
  image.rotation = 90;
  image.mirrored = true;
  // The half second is there on purpose: the row expects "2026-12-17T10:20:30Z", so the fraction
  // is dropped on sending. If parsing failed, hasTime would be false and the row would miss its
  // time attribute.
  image.hasTime = JexXmppDateTimeParse(&image.time, "2026-12-17T10:20:30.5Z") != nullptr;
  // A plain struct copy that shares the image bytes and keeps size and format. Resetting the three
  // fields below must make their attributes disappear, not appear as "0" or "false".
  JexXmppPhotoResult plain = image;
  plain.rotation = 0;
  plain.mirrored = false;
  plain.hasTime = false;
  // Neither has an image, so a nonzero status makes the photo carry an error instead. Status 2 is
  // written as "rejected", and 9, standing for any other value, as "failed".
  JexXmppPhotoResult rejected{}, odd{};
  rejected.status = 2;
  odd.status = 9;
  // Wrapped in a struct so that the strings are freed even when an ASSERT leaves the test early.
  struct Ids {
    JexString id, none;
    Ids() {
      JexStringConstructCStr(&id, "cap-7", Heap());
      JexStringConstructDefault(&none, Heap());
    }
    ~Ids() {
      JexStringDestruct(&id);
      JexStringDestruct(&none);
    }
  } ids;
  JexString& id = ids.id;
  JexString& noId = ids.none;
  JexXmppSignalingConnection* c = alice.C();
  struct Row {
    const char* name;
    std::function<bool()> send;
    // The first entry also serves as the search text for finding bob's line, so it should be the
    // one that best tells the row's message from others.
    std::vector<std::string> seen;  // in bob's line
    bool normal;                    // type="normal" on the message
    std::vector<std::string> unseen = {};
  } rows[] = {
      {"element",
       [&] {
         return JexXmppSignalingConnectionSendMessageElement(
             c, Item(message, JEX_XMPPMESSAGEITEM_BODY), nullptr, bob);
       },
       {"<body>row one</body>"},
       true},
      {"fecc from the full JID",
       [&] {
         // The one row that names its sender; the others pass null or have no such parameter. The
         // check on from below expects the same full JID in all of them.
         return JexXmppSignalingConnectionSendFecc(
             c, &Record(Item(message, JEX_XMPPMESSAGEITEM_FECC))->fecc, "alice@localhost/desk", bob);
       },
       {"<fecc xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd\">",
        "<cmds source=\"cam-1\"><preset n=\"4\" /></cmds>"},
       true},
      {"capture",
       [&] {
         return JexXmppSignalingConnectionSendCapture(
             c, &Record(Item(message, JEX_XMPPMESSAGEITEM_CAPTURE))->capture, nullptr, bob);
       },
       {"<capture xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd\"", "source=\"cam-2\"",
        "id=\"cap-7\""},
       true},
      {"photo with every attribute",
       [&] { return JexXmppSignalingConnectionSendPhoto(c, bob, &id, &image); },
       {"<photo xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd\" id=\"cap-7\">",
        "width=\"640\"", "height=\"360\"", "format=\"MJPG\"", "rotation=\"90\"", "mirrored=\"true\"",
        "time=\"2026-12-17T10:20:30Z\"", "/9j/4AAQSkZJRg=="},
       true},
      {"photo without the optional ones",
       [&] { return JexXmppSignalingConnectionSendPhoto(c, bob, nullptr, &plain); },
       {"<photo ", "format=\"MJPG\"", "/9j/4AAQSkZJRg=="},
       true,
       {"rotation=", "mirrored=", "time="}},
      {"photo rejected",
       [&] { return JexXmppSignalingConnectionSendPhoto(c, bob, &id, &rejected); },
       {"<photo ", "rejected</error>"},
       true},
      {"photo failed",
       [&] { return JexXmppSignalingConnectionSendPhoto(c, bob, &noId, &odd); },
       {"<photo ", "failed</error>"},
       true},
      {"room invitation",
       [&] {
         // Sent without a type, as is the muc#user row after it, hence normal is false for both.
         return JexXmppSignalingConnectionSendConferenceInvite(
             c, &Record(Item(message, JEX_XMPPMESSAGEITEM_CONFERENCE))->conference, nullptr, bob);
       },
       {"<x xmlns=\"jabber:x:conference\"", "jid=\"room@conference.localhost\"",
        "reason=\"join us\""},
       false},
      {"muc#user",
       [&] {
         return JexXmppSignalingConnectionSendMucUser(
             c, &Record(Item(message, JEX_XMPPMESSAGEITEM_MUCUSER))->mucUser, nullptr, bob);
       },
       {"<x xmlns=\"http://jabber.org/protocol/muc#user\">", "<reason>come</reason>"},
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ASSERT, since a message that was not sent would otherwise cost the full wait for a line that
    // cannot come.
    ASSERT_TRUE(r.send());
    const std::string line = peer.WaitLine(r.seen.front());
    ASSERT_FALSE(line.empty()) << peer.Read() << peer.Read(".log") << prosody.Log() << alice.Dump();
    // slixmpp writes attributes in an order of its own.
    for (const std::string& s : r.seen) EXPECT_NE(line.find(s), std::string::npos) << s << " in " << line;
    for (const std::string& s : r.unseen) EXPECT_EQ(line.find(s), std::string::npos) << s << " in " << line;
    EXPECT_NE(line.find("from=\"alice@localhost/desk\""), std::string::npos) << line;
    // Compares two truth values, so it checks both ways: a row with normal false fails if the type
    // is present.
    EXPECT_EQ(line.find("type=\"normal\"") != std::string::npos, r.normal) << line;
  }
  // No destination, or no child: nothing is sent.
  EXPECT_FALSE(JexXmppSignalingConnectionSendMessageElement(
      c, Item(message, JEX_XMPPMESSAGEITEM_BODY), nullptr, ""));
  EXPECT_FALSE(JexXmppSignalingConnectionSendFecc(c, nullptr, nullptr, bob));
  // Status zero and no image: neither a picture nor an error to report. The rejected photo above
  // has no image either, but its status gives it something to send.
  JexXmppPhotoResult empty{};
  EXPECT_FALSE(JexXmppSignalingConnectionSendPhoto(c, bob, &id, &empty));

  // Peer handles: the JIDs at the time they were made; commands answered
  // with replies, refused, and sent where nobody is.
  Commands heard;
  // Two handles for the same JID, one for the command that is answered and one for the command
  // that is refused, and a third for a resource that is not signed in.
  JexXmppPeer* handles[3] = {JexXmppSignalingConnectionGetPeer(c, bob),
                             JexXmppSignalingConnectionGetPeer(c, bob),
                             JexXmppSignalingConnectionGetPeer(c, "bob@localhost/gone")};
  for (JexXmppPeer* h : handles) ASSERT_NE(h, nullptr);
  EXPECT_STREQ(handles[0]->ops->getLocalJid(handles[0]), "alice@localhost/desk");
  EXPECT_STREQ(handles[0]->ops->getPeerJid(handles[0]), bob);
  EXPECT_EQ(handles[0]->ops->reserved, nullptr);
  // The first command goes through the handle's ops table and the other two through the plain
  // function, so both ways of sending are covered. A non-null result is the transaction that was
  // started.
  ASSERT_NE(handles[0]->ops->sendCommands(handles[0], commandsOf(&iq.stanzas[0]), &Commands::Done,
                                          &heard),
            nullptr);
  ASSERT_NE(JexXmppPeerSendCommands(handles[1], commandsOf(&iq.stanzas[1]), &Commands::Done, &heard),
            nullptr);
  ASSERT_NE(JexXmppPeerSendCommands(handles[2], commandsOf(&iq.stanzas[0]), &Commands::Done, &heard),
            nullptr);
  // The transactions keep the handles.
  for (JexXmppPeer* h : handles) JexRefCountRelease(&h->ref);
  EXPECT_TRUE(heard.Has("bob@localhost/desk ok replies")) << peer.Read(".log");
  // Comes from the second handle, whose command bob refused. The JID is the same as in the line
  // above, so the outcome is what tells the two apart.
  EXPECT_TRUE(heard.Has("bob@localhost/desk failed none"));
  EXPECT_TRUE(heard.Has("bob@localhost/gone failed none"));
  // Nobody at the JID: the server's error answer, not silence.
  EXPECT_TRUE(heard.Has("bob@localhost/gone error"));
  // Checks the receiving side as well: bob read the from text of the command, not merely answered
  // it.
  EXPECT_FALSE(peer.WaitLine("commands from me").empty());
}

}  // namespace
