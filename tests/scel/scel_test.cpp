/*
 * Checks the connection type of the SCEL binding by building a connection through its setters,
 * writing it as XML, reading it back and comparing texts. BuildConnection fills a connection with
 * nested records, Write turns it into text with long or short names, and Parse reads such text
 * into a heap-allocated handle that FreeRoot must release. kRoots links the reading side together:
 * it gives the parser the callbacks that create, fill and free that handle. The tests run between
 * JexScelInitialize and JexScelUninitialize, which the fixture calls once for the whole suite.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexallocator.h"
#include "jex/scel/jexscel.h"
#include "jex/scel/jexscel_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsd.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// A root element "connection" of the connection type, for reading one
// connection as a document of its own.
bool AssignRoot(void* v, const void* c) {
  return JexSharedPtrAssign((JexSharedPtr*)v, (const JexSharedPtr*)c) != nullptr;
}
// Returns null when the allocation fails. Otherwise the handle starts out empty, so FreeRoot has a
// valid handle to destruct even when no connection was assigned to it.
void* NewRoot(JexAllocator* a) {
  JexSharedPtr* h = (JexSharedPtr*)JexAllocatorAllocate(a, sizeof(JexSharedPtr));
  if (h != nullptr) JexSharedPtrConstructDefault(h);
  return h;
}
// Undoes NewRoot in reverse order: the handle gives up its record first, because the record can't
// be reached once the handle's own memory is gone. Allocator and size must match those NewRoot
// used.
void FreeRoot(void* v, JexAllocator* a) {
  JexSharedPtrDestruct((JexSharedPtr*)v);
  JexAllocatorDeallocate(a, v, sizeof(JexSharedPtr));
}
const JexXsdElement kConnectionElement = {"connection",
                                          JexXsdHashNameConst("connection"),
                                          JEX_SCEL_NAMESPACE,
                                          0,
                                          "",
                                          0,
                                          &JexScelConnectionTypeRef};
// The three callbacks work on a JexSharedPtr, so a successful parse with this root yields a
// pointer to one. That is what lets the tests cast the result of Parse and pass it on as a
// JexScelConnection.
const JexXsdParticle kConnectionRoot = {JEX_XSDPARTICLE_ELEMENT,
                                        JEX_SCEL_NAMESPACE,
                                        1,
                                        1,
                                        0,
                                        &NewRoot,
                                        &FreeRoot,
                                        &AssignRoot,
                                        &kConnectionElement,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
const JexXsdParticle* const kRoots[] = {&kConnectionRoot};

// Passes ns twice: as the namespace the root declares and as the context its children are written
// in, so children in that namespace need no xmlns of their own. A failed write is reported without
// ending the function, so the string is still released; its text is copied out before that.
std::string Write(const JexScelConnection* c, int shortNames, const char* ns = JEX_SCEL_NAMESPACE) {
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexScelConnectionWriteElement(c, "connection", "", ns, ns, shortNames, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  return s;
}

// Leaves the verdict to the exit status of xmllint. False therefore also covers a file that could
// not be created and a machine without xmllint. The path is fixed, so a later call overwrites the
// earlier text.
bool WellFormed(const std::string& xml) {
  std::string path = JexTestTempPath("scel_wellformed.xml");
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  std::string cmd = "xmllint --noout " + path + " 2>/dev/null";
  return system(cmd.c_str()) == 0;
}

// Builds a connection with every member kind set.
bool BuildConnection(JexScelConnection* c, JexAllocator* a) {
  // A false return, here or at the end, leaves the caller nothing to destruct.
  if (JexScelConnectionConstructCStr(c, 7, "video", JEX_SCELPROFILE_AVPF, a) == nullptr)
    return false;
  bool ok = true;
  JexScelMasterKey key;
  JexScelSrtp srtp;
  JexScelFingerprint fp;
  JexScelRtpExtensionHeader eh;
  JexScelComponent comp;
  JexScelAddress addr;
  // Empty handles let the destruct calls at the end run for all six, however far the chain of
  // steps got before one failed.
  JexSharedPtrConstructDefault(&key);
  JexSharedPtrConstructDefault(&srtp);
  JexSharedPtrConstructDefault(&fp);
  JexSharedPtrConstructDefault(&eh);
  JexSharedPtrConstructDefault(&comp);
  JexSharedPtrConstructDefault(&addr);
  JexVector<JexSharedPtr> v;
  JexVectorSharedVoidPtrConstructDefault(&v, a);
  // The life time is set before the key goes into the vector. Pushing shares the record, and a
  // setter on a shared record gives the caller a new one, so a later change would not reach the
  // vector's key.
  ok = ok && JexScelMasterKeyConstructCStr(&key, "c2FsdA==", "a2V5", a) &&
       JexScelMasterKeySetLifeTime(&key, 31);
  ok = ok && JexScelSrtpConstruct(&srtp, a) && JexScelSrtpVectorPushBack(&v, &key) &&
       JexScelSrtpSetKeys(&srtp, &v);
  // One vector serves four lists in turn. Without the clear, the SRTP key would turn up among the
  // addresses of the component.
  JexVectorSharedVoidPtrClear(&v);
  ok = ok && JexScelConnectionSetSrtp(c, &srtp);
  ok = ok && JexScelAddressConstructCStr(&addr, "10.0.0.1:5000", a) &&
       JexScelAddressSetPriority(&addr, 100) &&
       JexScelAddressSetConnectionMode(&addr, JEX_SCELCONNECTIONMODE_SimultaneousOpen) &&
       JexScelAddressSetTypeCStr(&addr, "host & <relay>");
  ok = ok && JexScelComponentConstructCStr(&comp, "rtp", a) &&
       JexVectorSharedVoidPtrPushBack(&v, &addr) && JexScelComponentSetAddress(&comp, &v);
  JexVectorSharedVoidPtrClear(&v);
  ok = ok && JexVectorSharedVoidPtrPushBack(&v, &comp) && JexScelConnectionSetComponent(c, &v);
  JexVectorSharedVoidPtrClear(&v);
  ok = ok && JexScelFingerprintConstructCStr(&fp, "sha-256", "AB:CD", a) &&
       JexVectorSharedVoidPtrPushBack(&v, &fp) && JexScelConnectionSetFingerprint(c, &v);
  JexVectorSharedVoidPtrClear(&v);
  ok = ok && JexScelRtpExtensionHeaderConstructCStr(&eh, "urn:x", 3, a) &&
       JexScelRtpExtensionHeaderSetDirection(&eh, JEX_SCELDIRECTION_Recvonly) &&
       JexVectorSharedVoidPtrPushBack(&v, &eh) && JexScelConnectionSetExtHeaders(c, &v);
  ok = ok && JexScelConnectionSetUsernameCStr(c, "user") && JexScelConnectionSetRtcpMux(c, true) &&
       JexScelConnectionSetSetup(c, JEX_SCELSETUPROLE_Holdconn) &&
       JexScelConnectionSetOptional(c, true);
  JexVectorSharedVoidPtrDestruct(&v);
  JexSharedPtrDestruct(&key);
  JexSharedPtrDestruct(&srtp);
  JexSharedPtrDestruct(&fp);
  JexSharedPtrDestruct(&eh);
  JexSharedPtrDestruct(&comp);
  JexSharedPtrDestruct(&addr);
  // The temporaries are gone by now and c is the last owner of what was built, so a failed build
  // releases it here.
  if (!ok) JexScelConnectionDestruct(c);
  return ok;
}

class ScelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexScelInitialize()); }
  static void TearDownTestSuite() { JexScelUninitialize(); }
};

TEST_F(ScelTest, DefaultConnectionWritesRequiredAttributesOnly) {
  JexScelConnection c;
  ASSERT_TRUE(JexScelConnectionConstruct(&c, JexAllocatorGetDefault()));
  EXPECT_EQ(Write(&c, 0, ""), "<connection id=\"0\" type=\"\" profile=\"AVP\"></connection>");
  // No profile has the number 9. The setter still stores it, and the writer keeps the required
  // attribute but gives it no text.
  JexScelConnectionSetProfile(&c, 9);
  EXPECT_EQ(Write(&c, 0, ""), "<connection id=\"0\" type=\"\" profile=\"\"></connection>");
  JexScelConnectionDestruct(&c);
}

TEST_F(ScelTest, WritersLongAndShortNamesAreWellFormedAndInBitOrder) {
  JexScelConnection c;
  ASSERT_TRUE(BuildConnection(&c, JexAllocatorGetDefault()));
  // The root's own xmlns begins at offset 12, right after "<connection ", so the search from
  // offset 20 further down sees declarations on children only.
  std::string longForm = Write(&c, 0);
  std::string shortForm = Write(&c, 1);
  EXPECT_TRUE(WellFormed(longForm)) << longForm;
  EXPECT_TRUE(WellFormed(shortForm)) << shortForm;
  EXPECT_NE(
      longForm.find(
          "<component type=\"rtp\"><address priority=\"100\" type=\"host &amp; &lt;relay>\" "
          "connectionMode=\"Simultaneous Open\"><value>10.0.0.1:5000</value></address></component>"),
      std::string::npos)
      << longForm;
  EXPECT_NE(shortForm.find("<comp type=\"rtp\"><addr"), std::string::npos) << shortForm;
  EXPECT_NE(shortForm.find("<s>holdconn</s>"), std::string::npos) << shortForm;
  EXPECT_NE(shortForm.find("<eh direction=\"recvonly\"><uri>urn:x</uri><id>3</id></eh>"),
            std::string::npos);
  // bit order: username before srtp before rtcpMux before setup before fingerprint
  size_t u = longForm.find("<username>"), s = longForm.find("<srtp>"),
         r = longForm.find("<rtcpMux>"), st = longForm.find("<setup>"),
         f = longForm.find("<fingerprint><hashFunc>");
  EXPECT_TRUE(u < s && s < r && r < st && st < f) << longForm;
  // no xmlns on children when the context is the SCEL namespace; everywhere when it is not
  EXPECT_EQ(longForm.find("xmlns", 20), std::string::npos);
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  // With another namespace in force around the element, the children can't inherit theirs and have
  // to declare it.
  ASSERT_TRUE(JexScelConnectionWriteElement(&c, "connection", "", "", "urn:other", 0, &out));
  EXPECT_NE(std::string(out.text).find("<username xmlns=\"" JEX_SCEL_NAMESPACE "\">"),
            std::string::npos);
  JexStringDestruct(&out);
  JexScelConnectionDestruct(&c);
}

TEST_F(ScelTest, CopyOnWriteAndCloneKeepOtherHoldersUnchanged) {
  JexScelConnection a, b, clone;
  ASSERT_TRUE(BuildConnection(&a, JexAllocatorGetDefault()));
  JexScelConnectionConstructCopy(&b, &a);
  EXPECT_TRUE(JexScelConnectionEqual(&a, &b));
  // Taken while a and b still share one record; the later comparison shows whether the setter on b
  // reached through to a.
  std::string before = Write(&a, 0);
  ASSERT_TRUE(JexScelConnectionSetUsernameCStr(&b, "other"));
  EXPECT_FALSE(JexScelConnectionEqual(&a, &b));
  EXPECT_EQ(Write(&a, 0), before);
  // both still share the srtp record
  auto* ca = (JexScelConnectionContent*)((JexScelConnectionElement*)a.object)->content.object;
  auto* cb = (JexScelConnectionContent*)((JexScelConnectionElement*)b.object)->content.object;
  EXPECT_EQ(ca->srtp.object, cb->srtp.object);
  ASSERT_TRUE(JexScelConnectionSharedPtrClone(&clone, &a));
  // The clone writes the same text as a and is still not equal to it: equality goes by shared
  // records, not by values.
  EXPECT_FALSE(JexScelConnectionEqual(&a, &clone));
  EXPECT_EQ(Write(&clone, 1), Write(&a, 1));
  JexScelConnectionDestruct(&a);
  JexScelConnectionDestruct(&b);
  JexScelConnectionDestruct(&clone);
}

TEST_F(ScelTest, EnumerationConverters) {
  JexString t;
  JexStringConstructCStr(&t, "AVPF", JexAllocatorGetDefault());
  // A start value other than the expected result, so the check for 1 proves that the converter
  // stored something. The lower-case text then fails and leaves that 1 in place, which shows that
  // matching is case-sensitive.
  JexScelProfile p = 5;
  EXPECT_TRUE(JexScelProfileFromString(&p, &t));
  EXPECT_EQ(p, 1u);
  JexStringAssignCStr(&t, "avpf");
  EXPECT_FALSE(JexScelProfileFromString(&p, &t));
  EXPECT_EQ(p, 1u);
  EXPECT_STREQ(JexScelSetupRoleToString(3), "holdconn");
  EXPECT_STREQ(JexScelDirectionToString(4), "ERROR!");
  JexStringDestruct(&t);
}

TEST_F(ScelTest, AllocationFailureDuringBuildAndCloneLeavesNoLeak) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexScelConnection c;
    if (!BuildConnection(&c, a)) return false;
    JexScelConnectionDestruct(&c);
    return true;
  });
  JexTestFailingAllocator fa;
  JexScelConnection src;
  // The source is built with the failing allocator because the clone call takes no allocator of
  // its own. No failure is armed yet, so the build must succeed.
  ASSERT_TRUE(BuildConnection(&src, fa.Get()));
  for (JexSizeT n = 1; n < 200; ++n) {
    fa.FailAt(n);
    JexScelConnection c;
    // The clone may fail before it fills c, and the destruct below runs in both cases, so c has to
    // be a valid empty handle first.
    JexSharedPtrConstructDefault(&c);
    bool ok = JexScelConnectionSharedPtrClone(&c, &src) != nullptr;
    JexScelConnectionDestruct(&c);
    fa.FailAt(0);
    // The first n beyond the clone's allocation count meets no failure. If a clone needed 12
    // allocations, n = 13 would succeed and end the loop.
    if (ok) break;
  }
  // Released before the check, as its blocks come from the same allocator and would otherwise
  // still be in use.
  JexScelConnectionDestruct(&src);
  EXPECT_EQ(fa.Problems(), "");
}

// Returns null when the text is not accepted. Otherwise the caller owns the handle and must pass
// it to FreeRoot with the default allocator.
void* Parse(const std::string& xml) {
  return JexXsdParse(xml.data(), xml.size(), kRoots, JexAllocatorGetDefault());
}

TEST_F(ScelTest, RoundTripThroughTheParser) {
  JexScelConnection c;
  ASSERT_TRUE(BuildConnection(&c, JexAllocatorGetDefault()));
  for (int shortNames = 0; shortNames < 2; ++shortNames) {
    std::string text = Write(&c, shortNames);
    JexSharedPtr* parsed = (JexSharedPtr*)Parse(text);
    ASSERT_NE(parsed, nullptr) << text;
    EXPECT_EQ(Write(parsed, shortNames), text);
    // Writes the parsed connection in the other name form too. For shortNames 0 the text was read
    // with long names and is written with short ones, so both spellings must have led to the same
    // values.
    EXPECT_EQ(Write(parsed, 1 - shortNames), Write(&c, 1 - shortNames));
    FreeRoot(parsed, JexAllocatorGetDefault());
  }
  JexScelConnectionDestruct(&c);
}

TEST_F(ScelTest, ParseAppliesDefaultsKeepsUnknownChildrenDropsUnknownAttributes) {
  // The header extension is given by its short name and without a direction, while the output is
  // asked for with long names. The text found below thus proves both the name mapping and the
  // default.
  std::string text = "<connection xmlns=\"" JEX_SCEL_NAMESPACE
                     "\" id=\"1\" type=\"audio\" profile=\"AVP\" junk=\"x\">"
                     "<eh><uri>u</uri><id>2</id></eh><extra a=\"1\"><b/></extra></connection>";
  JexSharedPtr* parsed = (JexSharedPtr*)Parse(text);
  ASSERT_NE(parsed, nullptr);
  std::string back = Write(parsed, 0);
  EXPECT_NE(back.find("optional=\"false\""), std::string::npos) << back;
  EXPECT_NE(back.find("<extHeaders direction=\"sendrecv\">"), std::string::npos) << back;
  EXPECT_NE(back.find("<extra a=\"1\"><b></b></extra></connection>"), std::string::npos) << back;
  EXPECT_EQ(back.find("junk"), std::string::npos);
  FreeRoot(parsed, JexAllocatorGetDefault());
}

TEST_F(ScelTest, UnknownEnumerationTextIsNotStored) {
  // Each document is read once with a defined value, which must parse, and
  // once with a text the enumeration does not define, which must not.
  const struct {
    const char* before;
    const char* good;
    const char* bad;
    const char* after;
  } kDocs[] = {
      {"<connection xmlns=\"" JEX_SCEL_NAMESPACE "\" id=\"1\" type=\"audio\" profile=\"", "AVP",
       "AVPX", "\"></connection>"},
      {"<connection xmlns=\"" JEX_SCEL_NAMESPACE
       "\" id=\"1\" type=\"audio\" profile=\"AVP\"><setup>",
       "active", "sideways", "</setup></connection>"},
  };
  // AVPX starts with a defined name, so accepting a mere prefix would show up here.
  for (const auto& d : kDocs) {
    std::string good = std::string(d.before) + d.good + d.after,
                bad = std::string(d.before) + d.bad + d.after;
    JexSharedPtr* parsed = (JexSharedPtr*)Parse(good);
    ASSERT_NE(parsed, nullptr) << good;
    EXPECT_NE(Write(parsed, 0).find(d.good), std::string::npos) << good;
    FreeRoot(parsed, JexAllocatorGetDefault());
    parsed = (JexSharedPtr*)Parse(bad);
    EXPECT_EQ(parsed, nullptr) << bad;
    // The check above doesn't end the test, so a connection that was parsed against expectation
    // still has to be released.
    if (parsed != nullptr) FreeRoot(parsed, JexAllocatorGetDefault());
  }
}

}  // namespace
