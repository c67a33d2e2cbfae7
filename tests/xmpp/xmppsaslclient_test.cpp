// The SASL client: the mechanism choice, the RFC 5802 and RFC 2831 vectors,
// the server's proofs, and full exchanges checked against python3's
// hashlib and hmac acting as the server.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppsaslclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/peerprocess.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexroomsecret.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexhex.h"

namespace xmppsaslclient_test {

namespace {

// The result is copied by its length and the JexString is released before returning, so callers
// hold a plain std::string and have nothing to free.
std::string B64(const std::string& s) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  JexBase64EncodeToString(s.data(), s.size(), &out, false);
  std::string r(out.text, out.length);
  JexStringDestruct(&out);
  return r;
}

// Copying by length matters here: a decoded PLAIN text starts with a NUL byte, and a copy that
// stopped at the first NUL would come out empty. Input that does not decode fails the running test
// and is printed.
std::string Unb64(const std::string& s) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_TRUE(JexBase64DecodeToString(s.data(), s.size(), &out)) << s;
  std::string r(out.text, out.length);
  JexStringDestruct(&out);
  return r;
}

// A client for a user, a secret and a login type over a stream that is
// encrypted or not.
struct Client {
  // The client is constructed with a pointer to these credentials, so they are built before it and
  // destroyed after it.
  JexLoginCredentials credentials;
  JexXmppSaslClient c;
  // Start and Respond both write their output here, so Text() shows what the latest of these calls
  // left.
  JexString text;
  // Signaling and the random source are brought up before the client is built, and the destructor
  // undoes all the steps in reverse. The "key" argument is what the FacebookPlatform test finds
  // again as api_key=key.
  Client(const char* user, const char* secret, JexLoginType type, bool encrypted = true) {
    JexSignalingInitialize();
    JexRandomInitialize();
    JexLoginCredentialsConstruct(&credentials, user, secret, type, "", Heap());
    EXPECT_NE(JexXmppSaslClientConstruct(&c, &credentials, "key", encrypted, Heap()), nullptr);
    JexStringConstructDefault(&text, Heap());
  }
  ~Client() {
    JexStringDestruct(&text);
    JexXmppSaslClientDestruct(&c);
    JexLoginCredentialsDestruct(&credentials);
    JexRandomUninitialize();
    JexSignalingUninitialize();
  }
  // The vector is taken by value so that a test can pass a braced list. The result is null when no
  // offered mechanism fits the client.
  const char* Choose(std::vector<const char*> offered) {
    return JexXmppSaslClientChoose(&c, offered.data(), offered.size());
  }
  std::string Start() {
    EXPECT_TRUE(JexXmppSaslClientStart(&c, &text));
    return std::string(text.text, text.length);
  }
  JexXmppSaslStep Respond(const std::string& challenge) {
    return JexXmppSaslClientRespond(&c, challenge.c_str(), &text);
  }
  std::string Text() const { return std::string(text.text, text.length); }
};

// Read together, the password rows give the order SCRAM-SHA-1, DIGEST-MD5, PLAIN, with PLAIN ruled
// out on an unencrypted stream. They also show that names match by case: an offer of "scram-sha-1"
// finds nothing.
TEST(XmppSaslClient, ChoosesByLoginTypeAndEncryption) {
  // A row writes the whole list as {all, all + 7}. Pointers into this array cannot themselves be
  // elements of a vector<const char*>, so the braces select the iterator-range constructor. The 7
  // has to follow the array's length.
  const char* const all[] = {"PLAIN",   "DIGEST-MD5", "SCRAM-SHA-1",        "X-OAUTH2",
                             "X-OAUTH", "ANONYMOUS",  "X-FACEBOOK-PLATFORM"};
  struct Case {
    JexLoginType type;
    std::vector<const char*> offered;
    bool encrypted;
    const char* chosen;  // null: none fits
  } cases[] = {
      {JEX_LOGINTYPE_Password, {all, all + 7}, true, JEX_XMPPSASL_SCRAMSHA1},
      {JEX_LOGINTYPE_Password, {"DIGEST-MD5", "SCRAM-SHA-1"}, false, JEX_XMPPSASL_SCRAMSHA1},
      {JEX_LOGINTYPE_Password, {"PLAIN", "DIGEST-MD5"}, true, JEX_XMPPSASL_DIGESTMD5},
      {JEX_LOGINTYPE_Password, {"PLAIN"}, true, JEX_XMPPSASL_PLAIN},
      {JEX_LOGINTYPE_Password, {"PLAIN"}, false, nullptr},
      {JEX_LOGINTYPE_Password, {"scram-sha-1"}, true, nullptr},
      {JEX_LOGINTYPE_Guest, {"PLAIN", "ANONYMOUS"}, false, JEX_XMPPSASL_ANONYMOUS},
      {JEX_LOGINTYPE_AccessToken, {"X-OAUTH", "X-OAUTH2"}, true, JEX_XMPPSASL_XOAUTH2},
      {JEX_LOGINTYPE_RefreshToken, {"X-OAUTH"}, true, JEX_XMPPSASL_XOAUTH},
      {JEX_LOGINTYPE_ProvisionToken, {"X-OAUTH2"}, false, nullptr},
      {JEX_LOGINTYPE_AccessToken, {"PLAIN"}, true, nullptr},
      {JEX_LOGINTYPE_Facebook, {"X-FACEBOOK-PLATFORM"}, true, JEX_XMPPSASL_XFACEBOOKPLATFORM},
      {JEX_LOGINTYPE_Facebook, {"X-FACEBOOK-PLATFORM"}, false, nullptr},
      {JEX_LOGINTYPE_SAML, {all, all + 7}, true, nullptr},
  };
  for (const Case& k : cases) {
    // A new client per row keeps the choice of one row from showing up in the next one's mechanism
    // field.
    Client client("user@example.org", "secret", k.type, k.encrypted);
    // Both sides are const char*, so EXPECT_EQ compares addresses and not letters: Choose has to
    // return the JEX_XMPPSASL_ constant itself, or null.
    EXPECT_EQ(client.Choose(k.offered), k.chosen) << k.type << " encrypted " << k.encrypted;
    EXPECT_EQ(client.c.mechanism, k.chosen);
  }
}

TEST(XmppSaslClient, AuthTexts) {
  {
    Client client("user@example.org", "pw", JEX_LOGINTYPE_Password);
    client.Choose({"PLAIN"});
    // The length is spelled out because the literal begins with a NUL: 1 + 16 for the user + 1 + 2
    // for the password = 20 bytes. Without it the expected string would be empty.
    EXPECT_EQ(Unb64(client.Start()), std::string("\0user@example.org\0pw", 20));
  }
  {
    Client client("user@example.org", "tok", JEX_LOGINTYPE_AccessToken);
    client.Choose({"X-OAUTH"});
    // The token is compared without Unb64, since this text is not Base64.
    EXPECT_EQ(client.Start(), "tok");
  }
  {
    Client client("", "", JEX_LOGINTYPE_Guest, false);
    client.Choose({"ANONYMOUS"});
    // An empty text is still a successful start: Start() itself checks that the call returned
    // true.
    EXPECT_EQ(client.Start(), "");
  }
  {
    // A random client nonce: 64 upper-case hex digits; "," and "=" escaped.
    Client client("a,b=c@example.org", "pw", JEX_LOGINTYPE_Password);
    client.Choose({"SCRAM-SHA-1"});
    const std::string first = Unb64(client.Start());
    // The domain is dropped from the name and the rest is escaped, so "a,b=c" becomes "a=2Cb=3Dc".
    // An unescaped comma would end the name attribute early.
    const std::string prefix = "n,,n=a=2Cb=3Dc,r=";
    // An ASSERT, because the checks below index into the string at the prefix's length.
    ASSERT_EQ(first.size(), prefix.size() + 64) << first;
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF", prefix.size()), std::string::npos);
  }
  // Choose was not called on this client, so there is no mechanism to start and the call has to
  // report failure.
  Client none("user", "pw", JEX_LOGINTYPE_Password);
  EXPECT_FALSE(JexXmppSaslClientStart(&none.c, &none.text));
}

// RFC 5802, section 5.
TEST(XmppSaslClient, ScramSha1Rfc5802) {
  Client client("user", "pencil", JEX_LOGINTYPE_Password);
  client.Choose({"SCRAM-SHA-1"});
  // The nonce has to be fixed before Start writes it into the first message. With a random one
  // neither the message nor the proof would match the published vector.
  ASSERT_TRUE(JexXmppSaslClientSetClientNonce(&client.c, "fyko+d2lbbFgONRv9qkxdawL"));
  EXPECT_EQ(Unb64(client.Start()), "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
  ASSERT_EQ(client.Respond(B64("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,"
                               "i=4096")),
            JEX_XMPPSASLSTEP_Respond);
  // "biws" is the Base64 of "n,,", the header the first message began with. The r value is the
  // whole nonce from the server, not just the client's part.
  EXPECT_EQ(Unb64(client.Text()),
            "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
  // The wrong proofs come first, so the last check also shows that a refused proof leaves the
  // expected signature in place. "v=AAAA" is well formed but decodes to 3 bytes, where a SHA-1
  // signature has 20.
  EXPECT_FALSE(JexXmppSaslClientVerifySuccess(&client.c, B64("v=AAAA").c_str()));
  EXPECT_FALSE(JexXmppSaslClientVerifySuccess(&client.c, ""));
  EXPECT_FALSE(JexXmppSaslClientVerifySuccess(&client.c, "not base64"));
  EXPECT_TRUE(
      JexXmppSaslClientVerifySuccess(&client.c, B64("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=").c_str()));
}

// Two outcomes are kept apart. A challenge that cannot be read as a server-first message (an
// attribute missing, a count of 0 or "12x", a salt that is not Base64) is ignored. One that reads
// well but has an unacceptable nonce or iteration count fails the login.
TEST(XmppSaslClient, ScramChallengesThatGetNoAnswer) {
  struct Case {
    const char* serverFirst;
    JexXmppSaslStep step;
  } cases[] = {
      {"r=abcdXYZ,s=QSXCR+Q6sek8bf92,i=0", JEX_XMPPSASLSTEP_Ignore},
      {"r=abcdXYZ,i=4096", JEX_XMPPSASLSTEP_Ignore},
      {"s=QSXCR+Q6sek8bf92,i=4096", JEX_XMPPSASLSTEP_Ignore},
      {"r=abcdXYZ,s=QSXCR+Q6sek8bf92,i=12x", JEX_XMPPSASLSTEP_Ignore},
      {"r=abcdXYZ,s=!!!!,i=4096", JEX_XMPPSASLSTEP_Ignore},
      // The server must extend the client's nonce, not replace it.
      {"r=zzzzXYZ,s=QSXCR+Q6sek8bf92,i=4096", JEX_XMPPSASLSTEP_Fail},
      {"r=abcd,s=QSXCR+Q6sek8bf92,i=4096", JEX_XMPPSASLSTEP_Fail},
      {"r=abcdXYZ,s=QSXCR+Q6sek8bf92,i=999999999", JEX_XMPPSASLSTEP_Fail},
  };
  for (const Case& k : cases) {
    Client client("user", "pencil", JEX_LOGINTYPE_Password);
    client.Choose({"SCRAM-SHA-1"});
    // The short fixed nonce lets the rows be written by hand: "abcdXYZ" extends it, "zzzzXYZ"
    // replaces it, and "abcd" adds nothing to it, which is refused too.
    JexXmppSaslClientSetClientNonce(&client.c, "abcd");
    client.Start();
    EXPECT_EQ(client.Respond(B64(k.serverFirst)), k.step) << k.serverFirst;
  }
  Client client("user", "pencil", JEX_LOGINTYPE_Password);
  client.Choose({"SCRAM-SHA-1"});
  client.Start();
  // One client takes both inputs, so ignoring the first does not turn the second into a failure.
  // 8192 times 'A' is well-formed Base64 for 6144 zero bytes: long, and without a single
  // attribute.
  EXPECT_EQ(client.Respond("%%%"), JEX_XMPPSASLSTEP_Ignore);
  EXPECT_EQ(client.Respond(std::string(8192, 'A')), JEX_XMPPSASLSTEP_Ignore);
}

// RFC 2831, section 4 (an IMAP exchange, so its digest-uri is given here).
TEST(XmppSaslClient, DigestMd5Rfc2831) {
  // An MD5 digest takes 32 hex digits, plus one byte for the terminating NUL.
  char out[33];
  // The flag before the output selects whose digest is made: false gives the client's response,
  // true the rspauth value the server proves itself with.
  JexXmppSaslDigestMd5Response("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh",
                               "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com", false, out);
  EXPECT_STREQ(out, "d388dad90d4bbd760a152321f2143af7");
  JexXmppSaslDigestMd5Response("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh",
                               "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com", true, out);
  EXPECT_STREQ(out, "ea40f60335c427b5527b84dbabcdfffd");
}

// RFC 6070 vectors of the PBKDF2 the SCRAM exchange derives its key with.
TEST(XmppSaslClient, Pbkdf2Rfc6070) {
  struct Case {
    // These are std::string because one row has NUL bytes inside both values; their sizes 9 and 5
    // count that byte.
    std::string password, salt;
    uint32_t count;
    const char* hex;
  } cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& k : cases) {
    // The longest expected key is 50 hex digits, so 25 bytes. SHA-1 yields 20 bytes a block, so
    // that row needs a second block cut to 5 bytes, while the 16-byte row cuts the first one
    // short.
    uint8_t key[25];
    const size_t n = strlen(k.hex) / 2;
    JexPbkdf2HmacSha1(k.password.data(), k.password.size(), k.salt.data(), k.salt.size(), k.count,
                      key, n);
    char hex[51];
    // The expected digits are lower case and EXPECT_STREQ minds the case, so the encoder must
    // write lower case too.
    JexHexEncode(key, n, hex, true);
    EXPECT_STREQ(hex, k.hex);
  }
}

// A python3 server (hashlib, hmac) plays the other side of an exchange;
// it prints its messages and checks ours on its own channel.
std::string RunServer(const std::string& script, const std::string& input) {
  // The input sits between single quotes in the shell command and so must not contain one. The
  // script may: the quoted 'EOF' keeps the shell from expanding anything in it. printf '%s' adds
  // no newline, which would otherwise become part of the nonce the script reads.
  const std::string command = "printf '%s' '" + input + "' | /usr/bin/python3 -c \"$(cat <<'EOF'\n" +
                              kJexTestResultsPy + script + "\nEOF\n)\"";
  JexTestPeerRun run = JexTestRunPeer(command, 60);
  EXPECT_EQ(run.status, 0) << run.log;
  return run.results;
}

TEST(XmppSaslClient, ScramAgainstPythonServer) {
  Client client("juliet@capulet.example", "r0m30myr0m30", JEX_LOGINTYPE_Password);
  client.Choose({"SCRAM-SHA-1"});
  // The script cuts the leading "n,," off this message, appends its own text to the nonce and
  // computes the proof and signature over the exact bytes sent. Its password literal has to stay
  // equal to the one given to the client above.
  const std::string first = Unb64(client.Start());
  const char* server = R"(
import sys, base64, hashlib, hmac
first = sys.stdin.read()
bare = first[3:]
nonce = bare.split(',r=')[1] + 'srvNONCE'
salt = b'\x01\x02saltsalt'
sfirst = 'r=%s,s=%s,i=4096' % (nonce, base64.b64encode(salt).decode())
salted = hashlib.pbkdf2_hmac('sha1', b'r0m30myr0m30', salt, 4096)
ck = hmac.new(salted, b'Client Key', 'sha1').digest()
sk = hmac.new(salted, b'Server Key', 'sha1').digest()
final = 'c=biws,r=' + nonce
am = (bare + ',' + sfirst + ',' + final).encode()
sig = hmac.new(hashlib.sha1(ck).digest(), am, 'sha1').digest()
proof = base64.b64encode(bytes(a ^ b for a, b in zip(ck, sig))).decode()
ssig = base64.b64encode(hmac.new(sk, am, 'sha1').digest()).decode()
print(sfirst, file=results)
print(final + ',p=' + proof, file=results)
print('v=' + ssig, file=results)
)";
  const std::string out = RunServer(server, first);
  std::vector<std::string> lines;
  // Splits at newlines and keeps what a newline ends, so three print calls give three entries and
  // no empty one at the end.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  // The script signs whatever name it receives, so it would not notice a wrong one. This check is
  // what shows that the domain was left out.
  EXPECT_EQ(first.substr(0, 13), "n,,n=juliet,r");
  ASSERT_EQ(client.Respond(B64(lines[0])), JEX_XMPPSASLSTEP_Respond);
  // Comparing the whole message covers the proof as well: the script worked it out from the same
  // password, salt and count.
  EXPECT_EQ(Unb64(client.Text()), lines[1]);
  EXPECT_TRUE(JexXmppSaslClientVerifySuccess(&client.c, B64(lines[2]).c_str()));
}

TEST(XmppSaslClient, DigestMd5AgainstPythonServer) {
  struct Case {
    const char* challenge;
    const char* realm;
  } cases[] = {
      {"realm=\"capulet.example\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",charset=utf-8,"
       "algorithm=md5-sess",
       "capulet.example"},
      // Without a realm the user's domain stands in.
      {"nonce=\"3858f62230ac3c91\",qop=\"auth\",algorithm=md5-sess", "capulet.example"},
      {"nonce=unquoted123,realm=other.example", "other.example"},
  };
  for (const Case& k : cases) {
    // The stream is unencrypted, which DIGEST-MD5 accepts for a password login.
    Client client("juliet@capulet.example", "r0m30", JEX_LOGINTYPE_Password, false);
    client.Choose({"DIGEST-MD5"});
    // The server speaks first in this mechanism, so the opening text is empty.
    EXPECT_EQ(client.Start(), "");
    ASSERT_EQ(client.Respond(B64(k.challenge)), JEX_XMPPSASLSTEP_Respond);
    const std::string response = Unb64(client.Text());
    // The script splits the response at commas, so no value in these cases may contain one. It
    // recomputes the digest twice: with "AUTHENTICATE:" before the digest-uri to check the client,
    // and with a bare ":" to make the server's proof.
    const char* server = R"(
import sys, hashlib
fields = {}
for part in sys.stdin.read().split(','):
    key, value = part.split('=', 1)
    fields[key] = value.strip('"')
def md5(b): return hashlib.md5(b).digest()
def hexmd5(b): return hashlib.md5(b).hexdigest()
a1 = md5(('%s:%s:r0m30' % (fields['username'], fields['realm'])).encode()) + \
     (':%s:%s' % (fields['nonce'], fields['cnonce'])).encode()
def value(a2):
    return hexmd5(('%s:%s:%s:%s:%s:%s' % (hexmd5(a1), fields['nonce'], fields['nc'],
                   fields['cnonce'], fields['qop'], hexmd5(a2.encode()))).encode())
print('ok' if value('AUTHENTICATE:' + fields['digest-uri']) == fields['response'] else 'bad',
      file=results)
print(fields['username'], fields['realm'], fields['digest-uri'], len(fields['cnonce']),
      file=results)
print(value(':' + fields['digest-uri']), file=results)
)";
    const std::string out = RunServer(server, response);
    const std::string realm = k.realm;
    const std::string expected =
        "ok\njuliet " + realm + " xmpp/" + realm + " 12\n";
    // An ASSERT, since the proof is cut out of the output right behind this expected text. The 12
    // is the length of the client's nonce.
    ASSERT_EQ(out.substr(0, expected.size()), expected) << response;
    const std::string rspauth = out.substr(expected.size(), 32);
    // A matching proof is answered with an empty text. The same client then gets a wrong proof,
    // which fails even after the good one.
    EXPECT_EQ(client.Respond(B64("rspauth=" + rspauth)), JEX_XMPPSASLSTEP_Respond);
    EXPECT_EQ(client.Text(), "");
    EXPECT_EQ(client.Respond(B64("rspauth=00000000000000000000000000000000")),
              JEX_XMPPSASLSTEP_Fail);
  }
  Client client("juliet@capulet.example", "r0m30", JEX_LOGINTYPE_Password);
  client.Choose({"DIGEST-MD5"});
  // Without a nonce there is nothing to compute a digest from, so the challenge is ignored.
  EXPECT_EQ(client.Respond(B64("realm=\"x\",qop=\"auth\"")), JEX_XMPPSASLSTEP_Ignore);
  // A proof before any response is refused.
  EXPECT_EQ(client.Respond(B64("rspauth=abc")), JEX_XMPPSASLSTEP_Fail);
}

TEST(XmppSaslClient, FacebookPlatform) {
  Client client("user", "access", JEX_LOGINTYPE_Facebook);
  client.Choose({"X-FACEBOOK-PLATFORM"});
  EXPECT_EQ(client.Start(), "");
  ASSERT_EQ(client.Respond(B64("version=1&method=auth.xmpp_login&nonce=N1")),
            JEX_XMPPSASLSTEP_Respond);
  // The method and nonce are taken from the challenge, the access token is the login's secret, and
  // the version the challenge must carry is 1, as the next check shows with a 2.
  EXPECT_EQ(Unb64(client.Text()),
            "method=auth.xmpp_login&api_key=key&access_token=access&call_id=1&v=1&nonce=N1");
  EXPECT_EQ(client.Respond(B64("version=2&method=m&nonce=N1")), JEX_XMPPSASLSTEP_Ignore);
  EXPECT_EQ(client.Respond(B64("version=1&nonce=N1")), JEX_XMPPSASLSTEP_Ignore);
}

TEST(XmppSaslClient, ConstructUnwindsWhenMemoryRunsOut) {
  JexSignalingInitialize();
  JexLoginCredentials credentials;
  JexLoginCredentialsConstruct(&credentials, "user@example.org", "pw", JEX_LOGINTYPE_Password, "",
                               Heap());
  // The credentials come from the normal heap, so the failures hit the client's own allocations.
  // The callback returns false while construction fails and true once it succeeds. After a null
  // result nothing is destructed here, so the constructor has to release what it had already
  // taken.
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexXmppSaslClient c;
    if (JexXmppSaslClientConstruct(&c, &credentials, "key", true, allocator) == nullptr) {
      return false;
    }
    JexXmppSaslClientDestruct(&c);
    return true;
  });
  JexLoginCredentialsDestruct(&credentials);
  JexSignalingUninitialize();
}

}  // namespace

}  // namespace xmppsaslclient_test
