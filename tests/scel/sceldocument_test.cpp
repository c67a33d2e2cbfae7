/*
 * Tests the capabilities document from end to end: building it, writing it with long and short
 * names, validating it with xmllint, parsing it back, cloning it and running out of memory on the
 * way. The Build functions nest, from address and media up to the whole document, and share one
 * rule: on success the caller owns the result, on failure nothing is left to release. Handles and
 * Strings own the temporary lists, so an early exit needs no cleanup for them. Document and
 * Written capture writer output as std::string for comparison. The last tests cover turning
 * transport and socket addresses into text.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/heap.h"
#include "common/tempfolder.h"
#include "jex/os/jexallocator.h"
#include "jex/scel/jexscel.h"
#include "jex/scel/jexscel_gen.h"
#include "jex/scel/jexsceldocument.h"
#include "jex/scel/jexsceltranslate.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// A vector of handles that releases itself.
struct Handles {
  JexVector<JexSharedPtr> v;
  // The vector takes its memory from the given allocator, so in the tests with allocation failures
  // its growth can fail like the rest of the build.
  explicit Handles(JexAllocator* a = Heap()) { JexVectorSharedVoidPtrConstructDefault(&v, a); }
  ~Handles() { JexVectorSharedVoidPtrDestruct(&v); }
  // Appends and releases h.
  bool Take(JexSharedPtr* h) {
    // h is released whether or not the push worked. The caller must not destruct it again after
    // either result, but may construct a new record in the same variable.
    bool ok = JexVectorSharedVoidPtrPushBack(&v, h);
    JexSharedPtrDestruct(h);
    return ok;
  }
};

// The string counterpart of Handles. Add builds a temporary with the vector's own allocator, so a
// failing allocator reaches both the temporary and the vector, and releases it once the vector has
// its own hold on the text. If the temporary can't be built, there is nothing to release.
struct Strings {
  JexVector<JexString> v;
  explicit Strings(JexAllocator* a = Heap()) { JexVectorStringConstructDefault(&v, a); }
  ~Strings() { JexVectorStringDestruct(&v); }
  bool Add(const char* text) {
    JexString s;
    if (JexStringConstructCStr(&s, text, v.allocator) == nullptr) return false;
    bool ok = JexVectorStringPushBack(&v, &s);
    JexStringDestruct(&s);
    return ok;
  }
};

// Moves h (already built) into the list whatever the setters gave: the list
// or the release owns it afterwards.
bool Keep(Handles& list, JexSharedPtr* h, bool setters) { return list.Take(h) && setters; }

// Copies by length rather than up to the terminator, so the result outlives the JexString and no
// character is lost.
std::string Text(const JexString* s) { return std::string(s->text, s->length); }

std::string Document(const JexScelCapabilities* c, int shortNames) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_TRUE(JexScelCapabilitiesWriteDocument(c, shortNames, &out));
  std::string s = Text(&out);
  JexStringDestruct(&out);
  return s;
}

// Runs write on an empty string and returns what it put there. The tests use it for writers of
// single elements, whose arguments differ from type to type.
template <typename F>
std::string Written(F write) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  write(&out);
  std::string s = Text(&out);
  JexStringDestruct(&out);
  return s;
}

// xmllint over a text; schema: validate against the test schema too.
bool Lint(const std::string& xml, bool schema, const char* xsd = JEX_TEST_DATA_DIR "/scel.xsd") {
  // Text and log have fixed names, so a call replaces what the previous one left. After a failure
  // the log holds xmllint's messages for the last text checked.
  std::string path = JexTestTempPath("scel_lint.xml");
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  std::string cmd = "xmllint --noout ";
  if (schema) cmd += std::string("--schema ") + xsd + " ";
  cmd += path + " >" + JexTestTempPath("scel_lint.log") + " 2>&1";
  // Zero means xmllint accepted the text. A missing program or schema file gives another status
  // and so counts as a failure.
  return system(cmd.c_str()) == 0;
}

// ---------------------------------------------------------------------------
// A capabilities description of realistic size: three connections with two
// components each and 21 candidate addresses in all, ten payload formats,
// SRTP keys (one with an MKI), fingerprints, header extensions, two sources,
// two receive sources, an extension list with every kind of item, and kept
// unknown elements at several levels.

bool BuildAddress(JexScelAddress* addr, int connection, int component, int i, JexAllocator* a) {
  char value[64], foundation[40];
  snprintf(value, sizeof(value), "10.%d.%d.%d:%d", connection, component, i + 1, 5000 + 2 * i);
  snprintf(foundation, sizeof(foundation), "f%d%d%d", connection, component, i);
  if (JexScelAddressConstructCStr(addr, value, a) == nullptr) return false;
  bool ok = JexScelAddressSetFoundationCStr(addr, foundation) &&
            JexScelAddressSetTransportCStr(addr, "UDP") &&
            JexScelAddressSetPriority(addr, 2130706431u - (uint32_t)i) &&
            JexScelAddressSetTypeCStr(addr, i == 0 ? "host" : (i % 2 != 0 ? "srflx" : "relay"));
  // The branches spread the optional members over the list. i = 0 is a host address and the
  // default one, with no related address; 1 and 3 are srflx and 2 is relay, all with a related
  // address. Only i = 3 has a connection mode, which just the first component of a connection
  // reaches, as the second has three addresses.
  if (ok && i != 0) ok = JexScelAddressSetRelatedCStr(addr, "192.168.1.20:5000") != nullptr;
  if (ok && i == 3)
    ok = JexScelAddressSetConnectionMode(addr, JEX_SCELCONNECTIONMODE_Passive) != nullptr;
  if (ok && i == 0) ok = JexScelAddressSetDefaultAddr(addr, true) != nullptr;
  // On failure the address is released here, so the loop in BuildComponent can drop its variable
  // without a look at how far this got.
  if (!ok) JexScelAddressDestruct(addr);
  return ok;
}

// Gives comp the requested number of addresses and, for component 0, encryption and authentication
// as well. comp is the caller's to release only if the result is true.
bool BuildComponent(JexScelComponent* comp, int connection, int component, int addresses,
                    JexAllocator* a) {
  if (JexScelComponentConstructCStr(comp, component == 0 ? "RTP" : "RTCP/AVPF", a) == nullptr)
    return false;
  Handles list(a);
  bool ok = true;
  for (int i = 0; ok && i < addresses; ++i) {
    JexScelAddress addr;
    // Either BuildAddress has failed and released the address itself, or Take releases it; no path
    // leaves addr for this loop to clean up.
    ok = BuildAddress(&addr, connection, component, i, a) && list.Take(&addr);
  }
  ok = ok && JexScelComponentSetAddress(comp, &list.v);
  if (ok && component == 0) {
    JexScelEncryption enc;
    JexScelAuthentication auth;
    // enc and auth start as raw memory, so they are destructed only inside the branches entered
    // after their construction succeeded. There the destruct runs whatever the setters returned,
    // since comp has its own reference by then.
    ok = JexScelEncryptionConstructCStr(&enc, "AES_CM", a) != nullptr;
    if (ok) {
      ok = JexScelEncryptionSetKeyLength(&enc, 128) && JexScelComponentSetEncryption(comp, &enc);
      JexScelEncryptionDestruct(&enc);
    }
    ok = ok && JexScelAuthenticationConstructCStr(&auth, "HMAC_SHA1", a) != nullptr;
    if (ok) {
      // The mode holds a "<" so that the written document needs an escape at this place and the
      // parser has to undo it.
      ok = JexScelAuthenticationSetTagLength(&auth, 80) &&
           JexScelAuthenticationSetModeCStr(&auth, "x<y") &&
           JexScelComponentSetAuthentication(comp, &auth);
      JexScelAuthenticationDestruct(&auth);
    }
  }
  if (!ok) JexScelComponentDestruct(comp);
  return ok;
}

// The id picks the kind of format. Below 100 it is an audio format with 48000 Hz and two channels;
// from 100 up it is a video format with 90000 Hz, a property, a feedback message and bindings to
// the next two ids. For example, id 110 is bound to 111 and 112.
bool BuildMedia(JexScelMedia* media, uint32_t id, const char* name, JexAllocator* a) {
  if (JexScelMediaConstructCStr(media, id, name, a) == nullptr) return false;
  bool ok = JexScelMediaSetClockRate(media, id < 100 ? 48000u : 90000u) != nullptr;
  if (ok && id < 100) ok = JexScelMediaSetChannels(media, 2) != nullptr;
  if (ok && id >= 100) {
    Handles props(a), fbs(a);
    JexProtocolProperty prop;
    JexScelFeedbackMessage fb;
    ok = JexProtocolPropertyConstructCStr(&prop, "profile-id", "2", a) && props.Take(&prop) &&
         JexScelMediaSetProperties(media, &props.v);
    // The setter is an argument of Keep, so it runs before fb enters the list and the list gets
    // the finished record. Keep then takes fb even if the setter failed, which releases it on both
    // paths. The same props list serves the media and the feedback message.
    ok = ok && JexScelFeedbackMessageConstructCStr(&fb, "nack", a) &&
         Keep(fbs, &fb, JexScelFeedbackMessageSetAtts(&fb, &props.v) != nullptr) &&
         JexScelMediaSetFeedbackMessages(media, &fbs.v);
    JexVector<uint32_t> bindings;
    // Built outside the chain of conditions, so that the destruct below is valid even if an
    // earlier step failed.
    JexVectorUint32ConstructDefault(&bindings, a);
    uint32_t b1 = id + 1, b2 = id + 2;
    ok = ok && JexVectorUint32PushBack(&bindings, &b1) && JexVectorUint32PushBack(&bindings, &b2) &&
         JexScelMediaSetBindings(media, &bindings);
    JexVectorUint32Destruct(&bindings);
    ok = ok && JexScelMediaSetTypeCStr(media, "video");
  }
  if (!ok) JexScelMediaDestruct(media);
  return ok;
}

// Builds connection n: 0 is audio, 1 and 2 are video. Over the three of them this gives the totals
// the round-trip test counts: 3 x (4 + 3) = 21 addresses and 4 + 3 + 3 = 10 formats.
bool BuildConnection(JexScelConnection* c, int n, JexAllocator* a) {
  if (JexScelConnectionConstructCStr(c, (uint32_t)n, n == 0 ? "audio" : "video",
                                     JEX_SCELPROFILE_AVPF, a) == nullptr)
    return false;
  bool ok = true;
  Handles comps(a), medias(a), keys(a), fps(a), ehs(a);
  for (int i = 0; ok && i < 2; ++i) {
    JexScelComponent comp;
    // The first component gets four addresses and the second three.
    ok = BuildComponent(&comp, n, i, i == 0 ? 4 : 3, a) && comps.Take(&comp);
  }
  ok = ok && JexScelConnectionSetComponent(c, &comps.v);
  // The ampersand and the quote force escapes in the written text, so a round trip also tests that
  // they are turned back.
  ok = ok && JexScelConnectionSetUsernameCStr(c, "user&name") &&
       JexScelConnectionSetPasswordCStr(c, "pw\"1") && JexScelConnectionSetLite(c, false) &&
       JexScelConnectionSetRtcpMux(c, true) &&
       JexScelConnectionSetSetup(c, JEX_SCELSETUPROLE_Actpass) &&
       JexScelConnectionSetOptional(c, n == 2);
  static const char* const kAudio[] = {"opus", "G722", "PCMU", "PCMA"};
  static const char* const kVideo[] = {"VP9", "VP8", "rtx"};
  int formats = n == 0 ? 4 : 3;
  for (int i = 0; ok && i < formats; ++i) {
    JexScelMedia media;
    // Audio ids run from 96 to 99. Video ids start at 100 + 10n, so connection 1 has 110 to 112
    // and connection 2 has 120 to 122; the gap keeps them apart and above the limit BuildMedia
    // tests.
    ok = BuildMedia(&media, n == 0 ? 96u + (uint32_t)i : 100u + 10u * (uint32_t)n + (uint32_t)i,
                    n == 0 ? kAudio[i] : kVideo[i], a) &&
         medias.Take(&media);
  }
  ok = ok && JexScelConnectionSetReceiveMedia(c, &medias.v);
  JexScelMasterKey key;
  JexScelMasterKeyMki mki;
  JexScelSrtp srtp;
  // Once constructed, the key has to leave this part by exactly one way: the destruct after a
  // failed setter or one of the two Take calls.
  ok = ok && JexScelMasterKeyConstructCStr(&key, "c2IjcOAjeHHiFNp5", "a2V5a2V5a2V5", a) != nullptr;
  if (ok) {
    // 1u << 31 is 2147483648, one more than a signed 32-bit number can hold, so a signed
    // conversion on the way out or back would change the text.
    ok = JexScelMasterKeySetLifeTime(&key, 1u << 31) &&
         JexScelMasterKeySetReplayWindowSize(&key, 64);
    if (!ok) JexScelMasterKeyDestruct(&key);
    // Connection 1 alone carries an MKI, so the document has keys both with and without one.
    if (ok && n == 1) {
      ok = JexScelMasterKeyMkiConstructCStr(&mki, "1", 4, a) != nullptr;
      if (ok) {
        ok = JexScelMasterKeySetMki(&key, &mki) != nullptr;
        JexScelMasterKeyMkiDestruct(&mki);
      }
      // Take stands first so that it runs even when the MKI could not be set; with the operands
      // swapped, a failure would leave the key unreleased.
      ok = keys.Take(&key) && ok;
    } else if (ok) {
      ok = keys.Take(&key);
    }
  }
  ok = ok && JexScelSrtpConstruct(&srtp, a) != nullptr;
  if (ok) {
    // The connection keeps its own reference to the SRTP record, so the local handle is released
    // after either result.
    ok = JexScelSrtpSetKeys(&srtp, &keys.v) && JexScelConnectionSetSrtp(c, &srtp);
    JexScelSrtpDestruct(&srtp);
  }
  JexScelFingerprint fp;
  ok = ok && JexScelFingerprintConstructCStr(&fp, "sha-256", "AB:CD:EF", a) && fps.Take(&fp) &&
       JexScelConnectionSetFingerprint(c, &fps.v);
  JexScelRtpExtensionHeader eh;
  // Keep puts the header extension into the list after its direction is set, and still releases it
  // if the setter failed.
  ok = ok &&
       JexScelRtpExtensionHeaderConstructCStr(&eh, "urn:ietf:params:rtp-hdrext:toffset", 2, a) &&
       Keep(ehs, &eh,
            JexScelRtpExtensionHeaderSetDirection(&eh, JEX_SCELDIRECTION_Sendonly) != nullptr) &&
       JexScelConnectionSetExtHeaders(c, &ehs.v);
  // An element the binding does not know, with a nested one inside, is kept at connection level;
  // it must come back from a parse as the same text.
  if (ok && n == 1) {
    Strings kept(a);
    ok = kept.Add("<x:hint level=\"2\" xmlns:x=\"urn:example:x\"><x:more>t</x:more></x:hint>") &&
         JexScelConnectionSetUnparsedElements(c, &kept.v);
  }
  if (!ok) JexScelConnectionDestruct(c);
  return ok;
}

// Builds a list with one item of each of the four kinds, in the order body, kept text, command,
// algorithm. The round-trip test checks the kinds by index, so a change of order here needs the
// same change there. ext is constructed last, so on failure it was not built and must not be
// destructed.
bool BuildExtension(JexScelExtension* ext, JexAllocator* a) {
  Handles items(a);
  JexScelBody body;
  JexScelExtCommand command;
  JexScelAlgorithm algorithm;
  JexScelExtensionItem item;
  bool ok = JexScelBodyConstructCStr(&body, "info", "42", a) != nullptr;
  if (ok) {
    // The item holds its own reference to the body, so the local one can go. After Take, item is
    // free to be constructed again for the next kind.
    ok = JexScelExtensionItemConstructBody(&item, &body, a) && items.Take(&item);
    JexScelBodyDestruct(&body);
  }
  ok = ok &&
       JexScelExtensionItemConstructUnparsedCStr(
           &item, "<x:kept xmlns:x=\"urn:example:x\">k</x:kept>", a) &&
       items.Take(&item);
  ok = ok && JexScelExtCommandConstructCStr(&command, "c<1>", a) != nullptr;
  if (ok) {
    // kept lives in this block only; by its end the command has taken over the text.
    Strings kept(a);
    ok = kept.Add("<x:arg xmlns:x=\"urn:example:x\">1</x:arg>") &&
         JexScelExtCommandSetUnparsedElements(&command, &kept.v) &&
         JexScelExtensionItemConstructCommand(&item, &command, a) && items.Take(&item);
    JexScelExtCommandDestruct(&command);
  }
  ok = ok && JexScelAlgorithmConstructCStr(&algorithm, "alg", a) != nullptr;
  if (ok) {
    ok = JexScelExtensionItemConstructAlgorithm(&item, &algorithm, a) && items.Take(&item);
    JexScelAlgorithmDestruct(&algorithm);
  }
  return ok && JexScelExtensionConstructWithItems(ext, &items.v, a) != nullptr;
}

// Puts the whole document together and is the base of most tests here. The lists and strings
// release themselves, while the plain handles are released step by step, so the function can fail
// at any allocation without losing a block.
bool BuildCapabilities(JexScelCapabilities* caps, JexAllocator* a) {
  if (JexScelCapabilitiesConstruct(caps, a) == nullptr) return false;
  Handles conns(a), sources(a), rx(a);
  bool ok = JexScelCapabilitiesSetSupportsCStr(caps, "ice-restart, mids") != nullptr;
  for (int i = 0; ok && i < 3; ++i) {
    JexScelConnection c;
    ok = BuildConnection(&c, i, a) && conns.Take(&c);
  }
  ok = ok && JexScelCapabilitiesSetConnections(caps, &conns.v);
  for (int i = 0; ok && i < 2; ++i) {
    JexProtocolSource source;
    Strings kept(a);
    ok = JexProtocolSourceConstruct(&source, a) &&
         Keep(sources, &source,
              kept.Add("<p:ssrc xmlns:p=\"urn:example:p\">1234</p:ssrc>") &&
                  JexProtocolSourceSetDyn(&source, true) != nullptr &&
                  JexProtocolSourceSetUnparsedElements(&source, &kept.v) != nullptr);
  }
  ok = ok && JexScelCapabilitiesSetSources(caps, &sources.v);
  JexScelReceiveSource r1, r2;
  JexProtocolShowParameters params;
  ok = ok && JexScelReceiveSourceConstructCStr(&r1, 7, a) &&
       Keep(rx, &r1, JexScelReceiveSourceSetEnabled(&r1, false) != nullptr);
  // 4294967295 is the largest 32-bit unsigned value; it must be written and read back without
  // turning into -1 or being cut off.
  ok = ok && JexScelReceiveSourceConstructCStr(&r2, 4294967295u, a) != nullptr;
  if (ok) {
    ok = JexScelReceiveSourceSetEnabled(&r2, true) &&
         JexProtocolShowParametersConstruct(&params, a) != nullptr;
    if (ok) {
      ok = JexScelReceiveSourceSetParams(&r2, &params) != nullptr;
      JexProtocolShowParametersDestruct(&params);
    }
    // Take goes first for the same reason as with the master key: r2 has to be released even when
    // the parameters failed.
    ok = rx.Take(&r2) && ok;
  }
  ok = ok && JexScelCapabilitiesSetReceiveSources(caps, &rx.v);
  JexScelExtension ext;
  if (ok) {
    // BuildExtension leaves nothing behind when it fails, so ext is destructed only in the inner
    // branch.
    ok = BuildExtension(&ext, a);
    if (ok) {
      ok = JexScelCapabilitiesSetExtensions(caps, &ext) != nullptr;
      JexScelExtensionDestruct(&ext);
    }
  }
  ok = ok && JexScelCapabilitiesSetBandwidth(caps, 4000) &&
       JexScelCapabilitiesSetIceRestartSupported(caps, true) &&
       JexScelCapabilitiesSetUseMidsRids(caps, false);
  Strings kept(a);
  // Kept elements are stored as XML text and written unchanged, so the escapes are already in the
  // string. The empty element is spelled with an end tag because that is the form a parsed empty
  // element is kept in; the short form with a slash would not compare equal after a round trip.
  ok = ok && kept.Add("<y:future a=\"&amp;&lt;\" xmlns:y=\"urn:example:y\">text</y:future>") &&
       kept.Add("<y:later xmlns:y=\"urn:example:y\"></y:later>") &&
       JexScelCapabilitiesSetUnparsedElements(caps, &kept.v);
  // Releases the partly filled document together with what the setters had already stored in it.
  if (!ok) JexScelCapabilitiesDestruct(caps);
  return ok;
}

// The binding is initialized before the first test of the suite and shut down after the last, so
// the tests neither do this themselves nor depend on their order.
class ScelCapabilitiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexScelInitialize()); }
  static void TearDownTestSuite() { JexScelUninitialize(); }
};

// Follows the handle to its element record and from there to the content. The pointer is borrowed:
// a setter on c may replace the content and a destruct may free it, so it is fetched anew after a
// change.
const JexScelCapabilitiesContent* Content(const JexScelCapabilities* c) {
  return (const JexScelCapabilitiesContent*)((const JexScelCapabilitiesElement*)c->object)
      ->content.object;
}

TEST_F(ScelCapabilitiesTest, RealisticDocumentRoundTripsInBothNameModes) {
  JexScelCapabilities caps;
  ASSERT_TRUE(BuildCapabilities(&caps, Heap()));
  // Both texts come from the same records and serve as the reference for the comparisons below.
  const std::string longForm = Document(&caps, 0), shortForm = Document(&caps, 1);
  // 21 candidates, 10 payload formats
  size_t candidates = 0, formats = 0;
  // Counts start tags; the blank after the name matters, since it ends the element name. Moving on
  // by one from a match is enough to find the next.
  for (size_t p = 0; (p = longForm.find("<address ", p)) != std::string::npos; ++p) ++candidates;
  for (size_t p = 0; (p = longForm.find("<receiveMedia ", p)) != std::string::npos; ++p) ++formats;
  EXPECT_EQ(candidates, 21u);
  EXPECT_EQ(formats, 10u);
  EXPECT_LT(shortForm.size(), longForm.size());
  // rfind with position 0 can match at the start only, so this tests a prefix. The root keeps its
  // full name even with short names.
  EXPECT_EQ(shortForm.rfind("<capabilities xmlns=\"" JEX_SCEL_NAMESPACE "\">", 0), 0u)
      << shortForm.substr(0, 100);
  EXPECT_TRUE(Lint(longForm, false));
  EXPECT_TRUE(Lint(shortForm, false));
  EXPECT_TRUE(Lint(longForm, true)) << longForm;
  // The schema the generator emits from the binding's own table.
  const char* generated = JEX_TEST_GENERATED_DIR "/jex/scel/jexscel.xsd";
  // The generated schema has to accept both spellings, whereas the test schema above is used for
  // the long names alone.
  EXPECT_TRUE(Lint(longForm, true, generated)) << longForm;
  EXPECT_TRUE(Lint(shortForm, true, generated)) << shortForm;
  // the same text is kept as data (the benchmark reads it); SCEL_WRITE_DATA=1 renews it
  const std::string dataPath = JEX_TEST_DATA_DIR "/capabilities.xml";
  if (getenv("SCEL_WRITE_DATA") != nullptr) {
    FILE* f = fopen(dataPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(longForm.data(), 1, longForm.size(), f);
    fclose(f);
  }
  // If the data file can't be opened, kept stays empty and the comparison fails, so a lost file
  // does not go unnoticed.
  std::string kept;
  if (FILE* f = fopen(dataPath.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) kept.append(buffer, n);
    fclose(f);
  }
  EXPECT_EQ(kept, longForm);
  for (const std::string* text : {&longForm, &shortForm}) {
    // The address of the text tells which name mode it was written in.
    int mode = text == &shortForm ? 1 : 0;
    JexScelCapabilities* parsed = JexScelParseBuffer(text->data(), text->size(), 0, Heap());
    ASSERT_NE(parsed, nullptr) << *text;
    EXPECT_EQ(Document(parsed, mode), *text);
    // Parsed from one spelling and written in the other, the document must equal the text the
    // original gave in that spelling. This catches a name that is known to the writer but not to
    // the parser, or the reverse.
    EXPECT_EQ(Document(parsed, 1 - mode), mode == 0 ? shortForm : longForm);
    // the parse applied the defaults and kept every item in order
    const JexScelCapabilitiesContent* content = Content(parsed);
    EXPECT_EQ(JexVectorGetSize(&content->connections), 3u);
    const JexScelExtensionElement* ext = (const JexScelExtensionElement*)content->extensions.object;
    // Asserted rather than expected, because the four checks below index the items directly.
    ASSERT_EQ(JexVectorGetSize(&ext->items), 4u);
    EXPECT_EQ(JexScelExtensionItemGetKind(&ext->items.begin[0]), JEX_SCELEXTENSIONITEM_BODY);
    EXPECT_EQ(JexScelExtensionItemGetKind(&ext->items.begin[1]), JEX_SCELEXTENSIONITEM_UNPARSED);
    EXPECT_EQ(JexScelExtensionItemGetKind(&ext->items.begin[2]), JEX_SCELEXTENSIONITEM_COMMAND);
    EXPECT_EQ(JexScelExtensionItemGetKind(&ext->items.begin[3]), JEX_SCELEXTENSIONITEM_ALGORITHM);
    JexScelCapabilitiesDelete(parsed);
  }
  JexScelCapabilitiesDestruct(&caps);
}

TEST_F(ScelCapabilitiesTest, CloneSharesNothingAndCopyOnWriteKeepsTheSource) {
  JexScelCapabilities caps, copy, clone;
  ASSERT_TRUE(BuildCapabilities(&caps, Heap()));
  const std::string before = Document(&caps, 0);
  ASSERT_TRUE(JexScelCapabilitiesSharedPtrClone(&clone, &caps));
  // The clone holds the same values in records of its own, so it is not equal to the source
  // although both write the same text.
  EXPECT_FALSE(JexScelCapabilitiesEqual(&clone, &caps));
  EXPECT_EQ(Document(&clone, 0), before);
  EXPECT_NE(Content(&clone)->connections.begin[0].object,
            Content(&caps)->connections.begin[0].object);
  // change a connection through the clone
  JexScelConnection first;
  // first shares the record inside the clone until the setter gives it one of its own. The change
  // therefore reaches the clone only through SetConnections, which replaces its three connections
  // with this single one.
  JexScelConnectionConstructCopy(&first, &Content(&clone)->connections.begin[0]);
  ASSERT_TRUE(JexScelConnectionSetUsernameCStr(&first, "changed"));
  Handles list;
  ASSERT_TRUE(list.Take(&first));
  ASSERT_TRUE(JexScelCapabilitiesSetConnections(&clone, &list.v));
  EXPECT_EQ(Document(&caps, 0), before);
  // a shared copy changed through a setter: the source keeps its bandwidth,
  // both still share the connection records
  JexScelCapabilitiesConstructCopy(&copy, &caps);
  ASSERT_TRUE(JexScelCapabilitiesSetBandwidth(&copy, 1));
  EXPECT_EQ(Content(&caps)->bandwidth, 4000u);
  // Changing the bandwidth copied the content record of the copy but not the connections it refers
  // to; they stay shared until one of them is changed.
  EXPECT_EQ(Content(&copy)->connections.begin[0].object,
            Content(&caps)->connections.begin[0].object);
  JexScelCapabilitiesDestruct(&copy);
  JexScelCapabilitiesDestruct(&clone);
  JexScelCapabilitiesDestruct(&caps);
}

TEST_F(ScelCapabilitiesTest, WriterOutputsOfTheSmallTypes) {
  JexAllocator* a = Heap();
  const char* ns = JEX_SCEL_NAMESPACE;
  // capabilities: a fresh one, and the short-name example
  JexScelCapabilities caps;
  ASSERT_TRUE(JexScelCapabilitiesConstruct(&caps, a));
  EXPECT_EQ(Document(&caps, 1), "<capabilities xmlns=\"" JEX_SCEL_NAMESPACE "\"></capabilities>");
  // Two of the optional members are set. The expected texts contain these two and no others, since
  // the writer leaves out members that were not set.
  ASSERT_TRUE(JexScelCapabilitiesSetBandwidth(&caps, 1500));
  ASSERT_TRUE(JexScelCapabilitiesSetIceRestartSupported(&caps, true));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelCapabilitiesWriteElement(&caps, "caps", "", "", ns, 1, o);
            }),
            "<caps><bw>1500</bw><ir>true</ir></caps>");
  // The context is a different namespace here, so both children declare their own.
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelCapabilitiesWriteElement(&caps, "caps", "", "", "urn:other", 0, o);
            }),
            "<caps><bandwidth xmlns=\"" JEX_SCEL_NAMESPACE
            "\">1500</bandwidth><iceRestartSupported xmlns=\"" JEX_SCEL_NAMESPACE
            "\">true</iceRestartSupported></caps>");
  // The quotes inside the value have to be escaped, or they would end the attribute early.
  ASSERT_TRUE(JexScelCapabilitiesSetUnparsedCStr(&caps, "a=\"b\""));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelCapabilitiesWriteElement(&caps, "caps", "", "", ns, 1, o);
            }),
            "<caps unparsed=\"a=&quot;b&quot;\"><bw>1500</bw><ir>true</ir></caps>");
  JexScelCapabilitiesDestruct(&caps);

  // receive source
  JexScelReceiveSource rx;
  ASSERT_TRUE(JexScelReceiveSourceConstructCStr(&rx, 7, a));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelReceiveSourceWriteElement(&rx, "receiveSources", "", "", ns, 0, o);
            }),
            "<receiveSources><sourceId>7</sourceId></receiveSources>");
  // False is written out once it has been set. The text above, from before the call, has no
  // enabled attribute, so unset and false are told apart.
  ASSERT_TRUE(JexScelReceiveSourceSetEnabled(&rx, false));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelReceiveSourceWriteElement(&rx, "rxsrc", "", "", ns, 1, o);
            }),
            "<rxsrc enabled=\"false\"><sid>7</sid></rxsrc>");
  JexScelReceiveSourceDestruct(&rx);

  // body: "command" keeps its name with short names; escaping
  JexScelBody body;
  // Of the special characters, the quote, "<" and "&" are escaped, while ">" and the apostrophe
  // are written as they are.
  ASSERT_TRUE(JexScelBodyConstructCStr(&body, "in\"fo", "4<2>&'", a));
  EXPECT_EQ(
      Written([&](JexString* o) { JexScelBodyWriteElement(&body, "body", "", "", ns, 1, o); }),
      "<body id=\"4&lt;2>&amp;'\"><command>in&quot;fo</command></body>");
  EXPECT_EQ(Written([&](JexString* o) { JexScelBodyWriteElement(&body, "", "", "", ns, 1, o); }),
            "<command>in&quot;fo</command>");
  JexScelBodyDestruct(&body);

  // command and algorithm
  JexScelExtCommand command;
  JexScelAlgorithm algorithm;
  ASSERT_TRUE(JexScelExtCommandConstruct(&command, a));
  ASSERT_TRUE(JexScelAlgorithmConstructCStr(&algorithm, "x", a));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelExtCommandWriteElement(&command, "command", "", "", ns, 0, o);
            }),
            "<command id=\"\"></command>");
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelAlgorithmWriteElement(&algorithm, "algorithm", "", "", ns, 0, o);
            }),
            "<algorithm id=\"x\"></algorithm>");
  JexScelExtCommandDestruct(&command);
  JexScelAlgorithmDestruct(&algorithm);

  // resolution
  JexScelResolution res;
  ASSERT_TRUE(JexScelResolutionConstructCStr(&res, 1280, 720, a));
  EXPECT_EQ(
      Written([&](JexString* o) { JexScelResolutionWriteElement(&res, "r", "", "", ns, 1, o); }),
      "<r><w>1280</w><h>720</h></r>");
  // 2^64 - 1, the largest unsigned 64-bit value: its 20 digits show that the width is neither cut
  // to 32 bits nor printed as signed.
  ASSERT_TRUE(JexScelResolutionSetWidth(&res, 18446744073709551615ull));
  EXPECT_EQ(
      Written([&](JexString* o) { JexScelResolutionWriteElement(&res, "r", "", "", ns, 0, o); }),
      "<r><width>18446744073709551615</width><height>720</height></r>");
  JexScelResolutionDestruct(&res);

  // media group: three media, short names reach the media children
  JexScelMediaGroup group;
  ASSERT_TRUE(JexScelMediaGroupConstruct(&group, a));
  EXPECT_EQ(
      Written([&](JexString* o) { JexScelMediaGroupWriteElement(&group, "g", "", "", ns, 1, o); }),
      "<g></g>");
  Handles medias;
  // The ids 96, 97 and 98 make the three media distinguishable, so the expected text also fixes
  // their order.
  for (uint32_t i = 0; i < 3; ++i) {
    JexScelMedia m;
    ASSERT_TRUE(JexScelMediaConstructCStr(&m, 96 + i, "opus", a));
    ASSERT_TRUE(JexScelMediaSetChannels(&m, 2));
    ASSERT_TRUE(medias.Take(&m));
  }
  ASSERT_TRUE(JexScelMediaGroupSetMedia(&group, &medias.v));
  EXPECT_EQ(
      Written([&](JexString* o) { JexScelMediaGroupWriteElement(&group, "g", "", "", ns, 1, o); }),
      "<g><m id=\"96\" name=\"opus\"><chns>2</chns></m><m id=\"97\" name=\"opus\"><chns>2</chns></m>"
      "<m id=\"98\" name=\"opus\"><chns>2</chns></m></g>");
  JexScelMediaGroupDestruct(&group);

  // master key with an MKI: the group's children sit between lifeTime and kdr
  JexScelMasterKey key;
  JexScelMasterKeyMki mki;
  ASSERT_TRUE(JexScelMasterKeyConstructCStr(&key, "s", "k", a));
  ASSERT_TRUE(JexScelMasterKeyMkiConstructCStr(&mki, "9", 2, a));
  // The setters run in the order MKI, life time, rate, yet the life time is written first: the
  // output order comes from the type and not from the calls.
  ASSERT_TRUE(JexScelMasterKeySetMki(&key, &mki));
  ASSERT_TRUE(JexScelMasterKeySetLifeTime(&key, 5));
  ASSERT_TRUE(JexScelMasterKeySetKeyDerivationRate(&key, 1));
  EXPECT_EQ(
      Written([&](JexString* o) { JexScelMasterKeyWriteElement(&key, "keys", "", "", ns, 1, o); }),
      "<keys><salt>s</salt><k>k</k><lt>5</lt><mki>9</mki><len>2</len><kdr>1</kdr></keys>");
  EXPECT_EQ(Written([&](JexString* o) { JexScelMasterKeyMkiWrite(&mki, "", "", "", ns, 0, o); }),
            "<mki>9</mki><length>2</length>");
  JexScelMasterKeyMkiDestruct(&mki);
  JexScelMasterKeyDestruct(&key);
}

TEST_F(ScelCapabilitiesTest, ReceiveSourceCopiesShareAndClonesCopyTheShowParameters) {
  JexAllocator* a = Heap();
  JexScelReceiveSource rx, copy, clone;
  JexProtocolShowParameters params;
  ASSERT_TRUE(JexScelReceiveSourceConstruct(&rx, a));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelReceiveSourceWriteElement(&rx, "rxsrc", "", "", JEX_SCEL_NAMESPACE, 1, o);
            }),
            "<rxsrc><sid>0</sid></rxsrc>");
  ASSERT_TRUE(JexProtocolShowParametersConstruct(&params, a));
  ASSERT_TRUE(JexScelReceiveSourceSetParams(&rx, &params));
  JexScelReceiveSourceConstructCopy(&copy, &rx);
  // The copy gets a content record of its own for the new id, so rx keeps 0. The parameters were
  // not touched and stay shared by both, which the comparison with params.object shows.
  ASSERT_TRUE(JexScelReceiveSourceSetSourceId(&copy, 5));
  auto content = [](const JexScelReceiveSource* h) {
    return (const JexScelReceiveSourceContent*)((const JexScelReceiveSourceElement*)h->object)
        ->content.object;
  };
  EXPECT_EQ(content(&rx)->sourceId, 0u);
  EXPECT_EQ(content(&copy)->sourceId, 5u);
  EXPECT_EQ(content(&copy)->params.object, params.object);
  ASSERT_TRUE(JexScelReceiveSourceSharedPtrClone(&clone, &rx));
  // A clone goes deeper than a copy-on-write: the parameters are duplicated too, and their
  // presence bit is carried over.
  EXPECT_NE(content(&clone)->params.object, params.object);
  EXPECT_NE(content(&clone)->presence & JEX_SCELRECEIVESOURCECONTENT_PARAMS, 0u);
  JexProtocolShowParametersDestruct(&params);
  JexScelReceiveSourceDestruct(&clone);
  JexScelReceiveSourceDestruct(&copy);
  JexScelReceiveSourceDestruct(&rx);
}

TEST_F(ScelCapabilitiesTest, ExtensionItemsKindsAndSetters) {
  JexAllocator* a = Heap();
  static const struct {
    // The defined kinds run from 1 to 4. The rows with 0 and 5 test the numbers just outside,
    // which get a fixed text instead of a null pointer.
    uint32_t kind;
    const char* text;
  } kNames[] = {{0, "Unknown enum"}, {1, "body"},     {2, "command"},
                {3, "algorithm"},    {4, "unparsed"}, {5, "Unknown enum"}};
  for (const auto& n : kNames) EXPECT_STREQ(JexScelExtensionItemKindToString(n.kind), n.text);

  JexScelExtensionItem item, copy;
  ASSERT_TRUE(JexScelExtensionItemConstructUnparsedCStr(&item, "<a>&lt;</a>", a));
  EXPECT_EQ(JexScelExtensionItemGetKind(&item), JEX_SCELEXTENSIONITEM_UNPARSED);
  JexScelBody body;
  ASSERT_TRUE(JexScelBodyConstructCStr(&body, "info", "1", a));
  // copy shares the record with item, so changing the kind of item must first give item a record
  // of its own; copy keeps the text.
  JexScelExtensionItemConstructCopy(&copy, &item);
  ASSERT_TRUE(
      JexScelExtensionItemSetBody(&item, &body));  // releases the text of its own record only
  EXPECT_EQ(JexScelExtensionItemGetKind(&item), JEX_SCELEXTENSIONITEM_BODY);
  EXPECT_EQ(JexScelExtensionItemGetKind(&copy), JEX_SCELEXTENSIONITEM_UNPARSED);
  // The two references are the local handle and the one inside item. Switching item back to text
  // drops the second, and the count returns to 1.
  EXPECT_EQ(body.refCount->useCount, 2);
  ASSERT_TRUE(JexScelExtensionItemSetUnparsedCStr(&item, "<b/>"));
  EXPECT_EQ(body.refCount->useCount, 1);
  // setting the text an item holds onto itself
  const JexScelExtensionItemRecord* r = (const JexScelExtensionItemRecord*)item.object;
  ASSERT_TRUE(JexScelExtensionItemSetUnparsed(&item, &r->unparsed));
  EXPECT_EQ(Text(&((const JexScelExtensionItemRecord*)item.object)->unparsed), "<b/>");

  // writing: kinds in vector order, kept text unescaped, names unchanged by short names
  Handles items;
  // An item without a kind. It counts as an entry, so the list has three items, but it contributes
  // nothing to the written text.
  JexScelExtensionItem none;
  ASSERT_TRUE(JexScelExtensionItemConstruct(&none, a));
  ASSERT_TRUE(items.Take(&none));
  // Pushed directly rather than through Take, because copy is still owned here and is released at
  // the end of the test. The variable none, in contrast, was given up to Take and is constructed
  // anew as a body item.
  ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&items.v, &copy));
  ASSERT_TRUE(JexScelExtensionItemConstructBody(&none, &body, a));
  ASSERT_TRUE(items.Take(&none));
  JexScelExtension ext, other;
  ASSERT_TRUE(JexScelExtensionConstruct(&ext, a));
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelExtensionWriteElement(&ext, "ext", "", "", JEX_SCEL_NAMESPACE, 1, o);
            }),
            "<ext></ext>");
  ASSERT_TRUE(JexScelExtensionSetItems(&ext, &items.v));
  JexScelExtensionConstructCopy(&other, &ext);
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelExtensionWriteElement(&ext, "ext", "", "", JEX_SCEL_NAMESPACE, 1, o);
            }),
            "<ext><a>&lt;</a><body id=\"1\"><command>info</command></body></ext>");
  // The body declares its namespace in a foreign context, while the kept text is passed through
  // without one.
  EXPECT_EQ(Written([&](JexString* o) {
              JexScelExtensionWriteElement(&ext, "ext", "", "", "urn:o", 0, o);
            }),
            "<ext><a>&lt;</a><body xmlns=\"" JEX_SCEL_NAMESPACE
            "\" id=\"1\"><command>info</command></body></ext>");
  // copy-on-write of the item list
  Handles none2;
  ASSERT_TRUE(JexScelExtensionSetItems(&other, &none2.v));
  // other received an empty list after sharing with ext. The three items still in ext show that
  // the setter worked on a separate record.
  EXPECT_EQ(JexVectorGetSize(&((const JexScelExtensionElement*)ext.object)->items), 3u);
  JexScelExtensionDestruct(&other);
  JexScelExtensionDestruct(&ext);
  JexScelBodyDestruct(&body);
  JexScelExtensionItemDestruct(&copy);
  JexScelExtensionItemDestruct(&item);
}

TEST_F(ScelCapabilitiesTest, ParseDefaultsShortNamesUnknownsAndErrors) {
  JexAllocator* a = Heap();
  // Short and long names are mixed on purpose: con and connections must both land in the same
  // list. The unknown parts are one attribute on the root, one element among the extension items
  // and two elements at the end.
  const std::string doc =
      "<capabilities xmlns=\"" JEX_SCEL_NAMESPACE
      "\" junk=\"1\">"
      "<con id=\"3\" type=\"audio\" profile=\"AVP\"><eh><uri>u</uri><id>1</id></eh></con>"
      "<connections id=\"4\" type=\"video\" profile=\"AVPF\"/>"
      "<rxsrc><sid>9</sid></rxsrc>"
      "<ext><z:q xmlns:z=\"urn:z\" b=\"&quot;\">1</z:q><body id=\"7\"><command>c</command></body></ext>"
      "<bw>10</bw><extra1>a</extra1><extra2/></capabilities>";
  JexScelCapabilities* caps = JexScelParseCStr(doc.c_str(), 0, a);
  ASSERT_NE(caps, nullptr);
  const JexScelCapabilitiesContent* c = Content(caps);
  ASSERT_EQ(JexVectorGetSize(&c->connections), 2u);
  const JexScelReceiveSourceAttributes* rxa =
      (const JexScelReceiveSourceAttributes*)((const JexScelReceiveSourceElement*)c->receiveSources
                                                  .begin[0]
                                                  .object)
          ->attributes.object;
  // The input has no enabled attribute. The parser fills in the default and sets the presence bit
  // as well, so the default shows up in the written text below.
  EXPECT_NE(rxa->presence & JEX_SCELRECEIVESOURCEATTRIBUTES_ENABLED, 0u);
  EXPECT_TRUE(rxa->enabled);
  const JexScelCapabilitiesAttributes* ca =
      (const JexScelCapabilitiesAttributes*)((const JexScelCapabilitiesElement*)caps->object)
          ->attributes.object;
  // The unknown attribute is dropped; it must not end up in the unparsed member either.
  EXPECT_EQ(ca->presence & JEX_SCELCAPABILITIESATTRIBUTES_UNPARSED, 0u);
  ASSERT_EQ(JexVectorGetSize(&c->unparsedElements), 2u);
  const std::string back = Document(caps, 0);
  EXPECT_NE(back.find("<receiveSources enabled=\"true\"><sourceId>9</sourceId></receiveSources>"),
            std::string::npos);
  EXPECT_NE(back.find("optional=\"false\""), std::string::npos);
  EXPECT_NE(back.find("<extHeaders direction=\"sendrecv\">"), std::string::npos);
  // The unknown element stays in its place before the body, so the order of known and unknown
  // extension items survives.
  EXPECT_NE(back.find("<extensions><z:q"), std::string::npos) << back;
  EXPECT_NE(back.find("</z:q><body id=\"7\">"), std::string::npos) << back;
  EXPECT_NE(
      back.find("<bandwidth>10</bandwidth><extra1>a</extra1><extra2></extra2></capabilities>"),
      std::string::npos)
      << back;
  EXPECT_EQ(back.find("junk"), std::string::npos);
  EXPECT_TRUE(Lint(back, false)) << back;
  JexScelCapabilitiesDelete(caps);

  // entry points: null arguments, wrong root, the String and Default forms
  EXPECT_EQ(JexScelParseBuffer(nullptr, 0, 0, a), nullptr);
  // A null text or allocator gives null instead of a crash, and so does a well-formed document
  // whose root is not capabilities.
  EXPECT_EQ(JexScelParseCStr(doc.c_str(), 0, nullptr), nullptr);
  EXPECT_EQ(JexScelParseCStrDefault(nullptr, a), nullptr);
  EXPECT_EQ(JexScelParseCStrDefault("<connection id=\"1\" type=\"a\" profile=\"AVP\"/>", a),
            nullptr);
  JexScelCapabilitiesDelete(nullptr);
  JexString text;
  JexStringConstructCStr(&text, "<capabilities/>", a);
  caps = JexScelParseString(&text, JEX_XSDPARSER_FLAG_VALIDATE, a);
  ASSERT_NE(caps, nullptr);
  // An empty root is a complete document with no member present; the content record exists all the
  // same.
  EXPECT_EQ(Content(caps)->presence, 0u);
  JexScelCapabilitiesDelete(caps);
  caps = JexScelParseBufferDefault(text.text, text.length, a);
  ASSERT_NE(caps, nullptr);
  JexScelCapabilitiesDelete(caps);
  JexStringDestruct(&text);
}

// An enumeration text that names no value fails that member's parse (with a
// logged reason) instead of storing an undefined number; a document that
// needs the member then fails as a whole. The same document with a known
// name parses and writes the name back.
TEST_F(ScelCapabilitiesTest, UnknownEnumerationTextsAreNotStored) {
  // The texts sit in an attribute of a header extension, one of an address, one of the connection,
  // and in an element. The unknown text has to make the whole document fail from three levels of
  // depth.
  static const struct {
    const char* before;
    const char* bad;
    const char* good;
    const char* after;
  } kDocs[] = {
      {"<capabilities><con id=\"1\" type=\"a\" profile=\"AVP\"><eh direction=\"", "sideways",
       "inactive", "\"><uri>u</uri><id>1</id></eh></con></capabilities>"},
      {"<capabilities><con id=\"1\" type=\"a\" profile=\"AVP\"><comp type=\"RTP\"><addr connectionMode=\"",
       "Sometimes", "Passive", "\"><val>v</val></addr></comp></con></capabilities>"},
      {"<capabilities><con id=\"1\" type=\"a\" profile=\"", "RTP/SAVP", "AVPF",
       "\"></con></capabilities>"},
      {"<capabilities><con id=\"1\" type=\"a\" profile=\"AVP\"><s>", "none", "holdconn",
       "</s></con></capabilities>"},
  };
  for (const auto& d : kDocs) {
    std::string bad = std::string(d.before) + d.bad + d.after,
                good = std::string(d.before) + d.good + d.after;
    JexScelCapabilities* caps = JexScelParseCStr(bad.c_str(), 0, Heap());
    EXPECT_EQ(caps, nullptr) << bad;
    // Delete accepts null, which is the expected case here, and releases the document if one was
    // returned after all.
    JexScelCapabilitiesDelete(caps);
    caps = JexScelParseCStr(good.c_str(), 0, Heap());
    ASSERT_NE(caps, nullptr) << good;
    // Written with short names, as enumeration texts are the same in both name modes.
    EXPECT_NE(Document(caps, 1).find(d.good), std::string::npos);
    JexScelCapabilitiesDelete(caps);
  }
}

TEST_F(ScelCapabilitiesTest, AllocationFailureAtEachStepOfAParseLeavesNoLeak) {
  JexScelCapabilities caps;
  ASSERT_TRUE(BuildCapabilities(&caps, Heap()));
  // The reference text is made once with the normal heap; from here on the failing allocator
  // serves the parse alone.
  const std::string text = Document(&caps, 1);
  JexScelCapabilitiesDestruct(&caps);
  JexTestFailingAllocator fa;
  // Far above the parse's allocations: a parse that never gets through
  // stops the loop instead of running until the test's timeout.
  const JexSizeT kLimit = 20000;
  JexSizeT n = 1;
  for (; n <= kLimit; ++n) {
    // Makes allocation n of the next parse fail. If a parse needs N allocations, the runs 1 to N
    // each lose one and run N + 1 completes and ends the loop.
    fa.FailAt(n);
    JexScelCapabilities* parsed = JexScelParseBuffer(text.data(), text.size(), 0, fa.Get());
    // Asked before the failure is disarmed, because this answer belongs to the parse just made. It
    // tells a parse that ran out of memory from one that got through.
    bool failed = fa.FailureHit();
    fa.FailAt(0);
    if (!failed) {
      ASSERT_NE(parsed, nullptr) << "the parse failed although no allocation failed:\n" << text;
      EXPECT_EQ(Document(parsed, 1), text);
      JexScelCapabilitiesDelete(parsed);
      break;
    }
    // A parse that lost an allocation fails as a whole: it never returns a
    // document with a value missing.
    EXPECT_EQ(parsed, nullptr) << "the parse succeeded although allocation " << n << " failed";
    JexScelCapabilitiesDelete(parsed);
    // Checked after every failed run, so a block left behind is reported with the allocation that
    // caused it, and the test ends there.
    ASSERT_EQ(fa.Problems(), "") << "failing allocation " << n;
  }
  // A loop that ended without the break leaves n at kLimit + 1 and fails here. The next check sets
  // a lower bound: more than 100 runs were needed, so the parse really went through many
  // allocations.
  ASSERT_LE(n, kLimit) << "the parse still allocates after " << kLimit << " failure points";
  EXPECT_GT(n, 100u);
  EXPECT_EQ(fa.Problems(), "");
  // building and cloning under failure
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScelCapabilities c;
    // A false result means the armed allocation failed. The build has then released its parts
    // itself, and c must not be touched.
    if (!BuildCapabilities(&c, a)) return false;
    JexScelCapabilitiesDestruct(&c);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Candidate addresses from transport addresses.

JexSizeT LongText(JexTransportPlugIn**, const JexTransportAddress*, char* buffer, JexSizeT size) {
  // Fills the buffer with a terminated text and reports a length of 300. The text alone looks
  // complete, so the caller has to notice from the length that it does not fit.
  memset(buffer, 'x', size - 1);
  buffer[size - 1] = 0;
  return 300;
}
const char* Udp(JexTransportPlugIn**) { return "UDP"; }

// Clears the whole structure first, so the address bytes an IPv4 address does not use are zero.
// The port is given as a plain number: 5000 is printed as 5000.
JexSocketAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port) {
  JexSocketAddress s;
  memset(&s, 0, sizeof(s));
  s.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  s.address[0] = a;
  s.address[1] = b;
  s.address[2] = c;
  s.address[3] = d;
  s.port = port;
  return s;
}

std::string AddressXml(const JexScelAddress* h) {
  return Written([&](JexString* o) {
    JexScelAddressWriteElement(h, "address", "", "", JEX_SCEL_NAMESPACE, 0, o);
  });
}

TEST_F(ScelCapabilitiesTest, AddressesFromTransportAddresses) {
  JexAllocator* a = Heap();
  JexTransportPlugIn table;
  // Leaves the operations of the plug-in null apart from the one set next. With no
  // addressToString, the address text comes from the socket address.
  memset(&table, 0, sizeof(table));
  table.getAddressType = &Udp;
  JexTransportPlugIn* plugIn = &table;  // a plug-in object: its first member points to its table
  JexTransportAddress t;
  ASSERT_TRUE(JexTransportAddressConstructDefault(&t, &plugIn));
  EXPECT_EQ(t.flags, JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH);
  t.socketAddress = Ipv4(192, 0, 2, 1, 5000);
  ASSERT_TRUE(JexStringConstructCStr(&t.host, "1", a));
  t.priority = 2130706431u;
  t.type = JEX_TRANSPORTADDRESSTYPE_HOST;
  // A field of the transport address counts only if its flag is set. The flags are added, not
  // assigned, so the two port flags from the constructor stay.
  t.flags |= JEX_TRANSPORTADDRESS_SOCKETADDRESS | JEX_TRANSPORTADDRESS_HOST |
             JEX_TRANSPORTADDRESS_PRIORITY | JEX_TRANSPORTADDRESS_TYPE;
  JexScelAddress addr;
  ASSERT_TRUE(JexScelTranslateFromTransportAddress(&addr, &t, a));
  EXPECT_EQ(AddressXml(&addr),
            "<address foundation=\"1\" transport=\"UDP\" priority=\"2130706431\" type=\"host\">"
            "<value>192.0.2.1:5000</value></address>");
  JexScelAddressDestruct(&addr);

  // server reflexive with a related address, default mark, an odd type
  JexTransportAddress s;
  ASSERT_TRUE(JexTransportAddressConstructCopy(&s, &t));
  s.related = Ipv4(10, 0, 0, 2, 40000);
  // No address type has the number 9. The translation does not fail on it but writes a text that
  // marks the type as invalid.
  s.type = 9;
  s.connectionMode = JEX_TRANSPORTCONNECTIONMODE_SO;
  s.flags |= JEX_TRANSPORTADDRESS_RELATED | JEX_TRANSPORTADDRESS_DEFAULT |
             JEX_TRANSPORTADDRESS_CONNECTIONMODE;
  ASSERT_TRUE(JexScelTranslateFromTransportAddress(&addr, &s, a));
  EXPECT_EQ(
      AddressXml(&addr),
      "<address foundation=\"1\" transport=\"UDP\" priority=\"2130706431\" "
      "type=\"xxx-invalid-transport-address-type\" related=\"10.0.0.2:40000\" "
      "connectionMode=\"Simultaneous Open\" defaultAddr=\"true\"><value>192.0.2.1:5000</value></address>");
  JexScelAddressDestruct(&addr);
  for (int32_t mode : {0, 4}) {
    s.connectionMode = mode;
    // Unlike an odd type, a connection mode of 0 or 4 makes the translation fail. addr is reset
    // first, so the null object afterwards shows that nothing was left in it.
    JexSharedPtrConstructDefault(&addr);
    EXPECT_FALSE(JexScelTranslateFromTransportAddress(&addr, &s, a));
    EXPECT_EQ(addr.object, nullptr);
  }
  // a plug-in whose address text is too long
  table.addressToString = &LongText;
  // t refers to the table through plugIn, so the operation just put there takes effect without
  // building t again. The reported length of 300 makes the translation fail.
  EXPECT_FALSE(JexScelTranslateFromTransportAddress(&addr, &t, a));
  JexTransportAddressDestruct(&s);
  JexTransportAddressDestruct(&t);

  // no socket address, no plug-in operations: an empty value, empty transport
  JexTransportAddress bare;
  ASSERT_TRUE(JexTransportAddressConstructDefault(&bare, nullptr));
  // A missing socket address or plug-in is not an error: the required members are written without
  // text.
  ASSERT_TRUE(JexScelTranslateFromTransportAddress(&addr, &bare, a));
  EXPECT_EQ(AddressXml(&addr), "<address transport=\"\"><value></value></address>");
  JexScelAddressDestruct(&addr);
  JexTransportAddressDestruct(&bare);
}

TEST_F(ScelCapabilitiesTest, SocketAddressText) {
  static const struct {
    uint8_t bytes[16];
    const char* text;
  } kCases[] = {
      {{0}, "[::]:443"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[::1]:443"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "[2001:db8::1]:443"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "[2001:db8::1:1:1:1:1]:443"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "[::ffff:192.0.2.1]:443"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1}, "[::192.0.2.1]:443"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0, 0, 0, 0, 0}, "[fe80::abcd:0:0:0]:443"},
  };
  for (const auto& c : kCases) {
    JexSocketAddress s;
    memset(&s, 0, sizeof(s));
    s.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    memcpy(s.address, c.bytes, 16);
    s.port = 443;
    char buffer[64];
    // The result is the text length without the terminator.
    EXPECT_EQ(JexSocketAddressToString(&s, buffer, sizeof(buffer)), strlen(c.text));
    EXPECT_STREQ(buffer, c.text);
  }
  JexSocketAddress v4 = Ipv4(255, 255, 255, 255, 65535);
  char small[8];
  // The full text has 21 characters and the buffer holds 8. The return value is still 21, while
  // the buffer gets the first 7 characters and a terminator, so a caller can detect the cut by
  // comparing the result with the size.
  EXPECT_EQ(JexSocketAddressToString(&v4, small, sizeof(small)), strlen("255.255.255.255:65535"));
  EXPECT_STREQ(small, "255.255");
}

}  // namespace
