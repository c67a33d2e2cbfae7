// The stream log's masking of secrets: a table of stanzas of each kind that
// carries one, and the same stanzas cut into two pieces at every byte, as
// received text arrives.
#include "jex/xmpp/plugin/jexxmpplogredaction.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexmemory.h"

namespace {

// What one call gave: the text for the log, and how many bytes of the input it used up. Bytes
// beyond that count have to be passed in again with the next piece.
struct Masked {
  std::string text;
  JexSizeT consumed;
};

// Feeds one piece. The redaction state belongs to the caller and carries over from call to call,
// so a stanza in pieces must go through the same state.
Masked Read(JexXmppLogRedaction* r, const std::string& in) {
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  const JexSizeT consumed = JexXmppLogRedactionRead(r, in.data(), in.size(), &out);
  // Copies the text before the string is destructed.
  Masked m{JexStringGetCStr(&out), consumed};
  JexStringDestruct(&out);
  return m;
}

// Masks a text that comes in one piece, starting from a fresh state.
std::string ReadWhole(const std::string& in) {
  JexXmppLogRedaction r;
  JexXmppLogRedactionReset(&r);
  return Read(&r, in).text;
}

// The secrets of the table hold '~', which no other text of it does.
struct Case {
  const char* what;
  const char* in;
  const char* out;
};
// Masking is tied to an element's own text: inside the outer pin the inner pin is hidden, but
// nonce, salt and count stay. Plain text and a CDATA section are masked separately, which makes
// "******" out of one password. An empty or self-closing secret gets no mask and must not leave
// masking switched on for the body after it.
const Case kCases[] = {
    {"PIN challenge",
     "<iq type='result'><query xmlns='http://jabber.org/protocol/muc#admin'><pin "
     "type='challenge'><pin>ch~a1</pin><nonce>n1</nonce><salt>s1</salt><count>4</count></pin>"
     "</query></iq>",
     "<iq type='result'><query xmlns='http://jabber.org/protocol/muc#admin'><pin "
     "type='challenge'><pin>***</pin><nonce>n1</nonce><salt>s1</salt><count>4</count></pin>"
     "</query></iq>"},
    {"room password on joining",
     "<presence to='r@m/n'><x xmlns='http://jabber.org/protocol/muc'><password>pw~1</password>"
     "<history maxstanzas='0'/></x></presence>",
     "<presence to='r@m/n'><x xmlns='http://jabber.org/protocol/muc'><password>***</password>"
     "<history maxstanzas='0'/></x></presence>"},
    {"token",
     "<iq><items xmlns='erlang-solutions.com:xmpp:token-auth:0'><access_token>at~1</access_token>"
     "<refresh_token>rt~1</refresh_token></items></iq>",
     "<iq><items xmlns='erlang-solutions.com:xmpp:token-auth:0'><access_token>***</access_token>"
     "<refresh_token>***</refresh_token></items></iq>"},
    {"SASL with a prefix",
     "<sasl:auth xmlns:sasl='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGF~</sasl:auth>",
     "<sasl:auth xmlns:sasl='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>***</sasl:auth>"},
    {"direct invitation",
     "<x xmlns='jabber:x:conference' jid='r@m' password=\"p~'w\" reason='hi'/>",
     "<x xmlns='jabber:x:conference' jid='r@m' password=\"***\" reason='hi'/>"},
    {"private form field and a secret by its name",
     "<x type='submit'><field var='muc#roomconfig_roomname'><value>Talk</value></field>"
     "<field type='text-private' var='a'><value>v~1</value><value>v~2</value></field>"
     "<field var='muc#roomconfig_roomsecret'><value>v~3</value></field></x>",
     "<x type='submit'><field var='muc#roomconfig_roomname'><value>Talk</value></field>"
     "<field type='text-private' var='a'><value>***</value><value>***</value></field>"
     "<field var='muc#roomconfig_roomsecret'><value>***</value></field></x>"},
    {"CDATA inside a secret", "<password>y~2<![CDATA[<z>~3]]></password><body>hello</body>",
     "<password>******</password><body>hello</body>"},
    {"quoted '>' in an attribute", "<x xmlns='jabber:x:conference' reason='a>b' password='~9'/>",
     "<x xmlns='jabber:x:conference' reason='a>b' password='***'/>"},
    {"SRTP key line", "<crypto crypto-suite='AES' key-params='inline:~k' tag='1'/>",
     "<crypto crypto-suite='AES' key-params='***' tag='1'/>"},
    {"empty and self-closing secrets", "<password/><pin></pin><body>b</body>",
     "<password/><pin></pin><body>b</body>"},
};

TEST(XmppLogRedactionTest, SecretsAreMaskedAndTheRestOfTheLineStays) {
  for (const Case& c : kCases) {
    EXPECT_EQ(ReadWhole(c.in), c.out) << c.what;
  }
}

TEST(XmppLogRedactionTest, TextCutAnywhereShowsNoSecret) {
  for (const Case& c : kCases) {
    const std::string in = c.in;
    // The range includes both ends, so the first or the second piece may also be empty.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      JexXmppLogRedaction r;
      JexXmppLogRedactionReset(&r);
      // The caller holds what was not consumed until the next piece comes.
      const Masked first = Read(&r, in.substr(0, cut));
      ASSERT_LE(first.consumed, cut);
      // Starts at the first unconsumed byte, not at the cut, and so repeats the held part of a tag
      // together with its rest.
      const Masked second = Read(&r, in.substr(first.consumed));
      // The texts of the table end with complete tags, so nothing may be held back at the end.
      EXPECT_EQ(second.consumed, in.size() - first.consumed) << c.what << " cut " << cut;
      const std::string logged = first.text + second.text;
      EXPECT_EQ(logged.find('~'), std::string::npos) << c.what << " cut " << cut << ": " << logged;
      // Only the presence of a mask is compared, not the exact text: a secret cut in two is masked
      // once in each piece and gives more asterisks than the table shows.
      EXPECT_EQ(logged.find("***") != std::string::npos,
                std::string(c.out).find("***") != std::string::npos)
          << c.what << " cut " << cut << ": " << logged;
    }
  }
}

TEST(XmppLogRedactionTest, UnfinishedTagsAreHeldAndSecretTextCarriesOver) {
  JexXmppLogRedaction r;
  JexXmppLogRedactionReset(&r);
  // Of these 14 bytes the 9 of "<message>" are finished; the 5 of "<pass" wait, since they do not
  // yet tell which element it is.
  Masked m = Read(&r, "<message><pass");
  EXPECT_EQ(m.text, "<message>");
  EXPECT_EQ(m.consumed, 9u);
  // Brings the held bytes again, now completed. Unlike a tag, the beginning of a secret is not
  // held but masked at once.
  m = Read(&r, "<password>ab");
  EXPECT_EQ(m.text, "<password>***");
  // No opening tag in this piece marks "cd" as secret; the state remembers that the password is
  // still open. After its end tag the text shows again.
  m = Read(&r, "cd</password><body>ok</body>");
  EXPECT_EQ(m.text, "***</password><body>ok</body>");
  // Message and password opened two levels, the password's end closed one, and the body opened and
  // closed its own.
  EXPECT_EQ(r.depth, 1u);  // the message is still open
}

}  // namespace
