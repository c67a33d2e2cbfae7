// XMPP address splitting and normalisation, checked against a table and
// against the stringprep profiles of Python's standard library (the same
// tables libidn implements) where the two preparations agree.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppjid.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"

namespace {

// A JexString released at scope end.
struct Str {
  // Its address goes to the functions under test, which may replace the text in place. The
  // destructor releases whatever it holds by then.
  JexString s;
  // The result of the construction is not reported. A caller whose allocator may fail has to look
  // at the text itself, as the allocation failure test does.
  explicit Str(const std::string& text, JexAllocator* a = Heap()) {
    JexStringConstructCStrLen(&s, text.data(), text.size(), a);
  }
  ~Str() { JexStringDestruct(&s); }
  // Copies by length, so the result stays valid after the string has been changed or released.
  std::string Get() const { return std::string(s.text, s.length); }
};

// Rows: input, normalised form ("" with ok=false for a failure), and
// whether the stringprep oracle must agree part by part.
struct NormalizeCase {
  const char* input;
  bool ok;
  // Not compared when ok is false: the test then expects the input itself, unchanged.
  const char* normalized;
  // May be set only on rows that succeed, since the oracle test requires the split to work and
  // Python to decode the parts as UTF-8.
  bool oracle;
};

// Node and domain are folded while the resource keeps its case: "Alice@Server/Home" gives
// "alice@server/Home". Wide and no-break spaces count as blanks and are trimmed off the resource.
// An empty resource loses its slash, but one of blanks alone fails. Some literals are split in two
// because a hex escape takes in any hex digit that follows: the "e" after \x9F would otherwise
// become part of the escape.
const NormalizeCase kNormalize[] = {
    {"Alice@Server/Home", true, "alice@server/Home", true},
    {"server", true, "server", true},
    {"alice@server/", true, "alice@server", true},
    {"alice@", true, "alice@", false},
    {"alice@server/  desk  ", true, "alice@server/desk", false},
    {"alice@server/   ", false, "", false},
    {"alice@server/\xE3\x80\x80"
     "desk\xC2\xA0",
     true, "alice@server/desk", false},
    {"alice@server/\tdesk", true, "alice@server/\tdesk", false},  // stringprep refuses the tab
    {"STRASSE@server", true, "strasse@server", true},
    {"Stra\xC3\x9F"
     "e@server",
     true, "strasse@server", true},
    {"\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBD\x83@server", true, "abc@server", true},
    {"e\xCC\x81t\xC3\xA9@Server/Caf\x65\xCC\x81", true, "\xC3\xA9t\xC3\xA9@server/Caf\xC3\xA9",
     true},
    {"\xC4\xB0stanbul@server", true, "i\xCC\x87stanbul@server", true},
    {"user@D\xC3\x96MAIN.example", true, "user@d\xC3\xB6main.example", true},
    {"\xC3\x85sa@server/R\xC3\xA9sum\xC3\xA9", true, "\xC3\xA5sa@server/R\xC3\xA9sum\xC3\xA9",
     true},
    // An "@" without a node, or one that preparation makes (fullwidth "@"
    // and "/"), would turn the address into another one.
    {"@server/r", false, "", false},
    {"@alice@example.org", false, "", false},
    {"alice\xEF\xBC\xA0"
     "example.org",
     false, "", false},
    {"alice@example.org\xEF\xBC\x8F"
     "desk",
     false, "", false},
    {"\xC3\xA9t\xC3\xA9@server/\xEF\xBC\xA0home", true, "\xC3\xA9t\xC3\xA9@server/\xEF\xBC\xA0home",
     false},
    // Folding the domain leaves marks that compose: the form composes them,
    // so that it normalises to itself.
    {"a@\xC3\x9F\xCC\x9B\xCC\xA3", true, "a@s\xE1\xB9\xA3\xCC\x9B", false},
    {"a/b@c", true, "a/b@c", false},
    // Strict UTF-8: overlong, surrogate, beyond U+10FFFF, truncated, stray.
    {"\xC0\xAF"
     "a@server",
     false, "", false},
    {"\xED\xA0\x80@server", false, "", false},
    {"\xF4\x90\x80\x80@server", false, "", false},
    {"\xC3@server", false, "", false},
    {"user@\x80server", false, "", false},
    {"user@server/\xE2\x82", false, "", false},
};

// Checks normalising in place and by copy. A failure in place must leave the text as it was, not
// half prepared.
TEST(XmppJidTest, NormalizeTable) {
  for (const NormalizeCase& c : kNormalize) {
    SCOPED_TRACE(c.input);
    Str jid(c.input);
    EXPECT_EQ(JexXmppJidNormalize(&jid.s), c.ok);
    EXPECT_EQ(jid.Get(), c.ok ? std::string(c.normalized) : std::string(c.input));
    JexString copy;
    // Copies the string that was just normalised, so on success this normalises a second time and
    // must change nothing. On failure the string still holds the bad input, and the copy has to be
    // refused too.
    JexString* made = JexXmppJidConstructCopy(&copy, &jid.s);
    if (c.ok) {
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(std::string(copy.text, copy.length), c.normalized);  // idempotent
      JexStringDestruct(&copy);
    } else {
      // After a null result there is no copy to destruct.
      EXPECT_EQ(made, nullptr);
    }
  }
}

TEST(XmppJidTest, LongPartsHaveNoLimit) {
  // Both parts are well above the 1023 bytes that XMPP allows for one. The address of 3000 + 8 +
  // 2000 = 5008 bytes must come out whole, with the node folded and the resource untouched.
  std::string node(3000, 'N');
  Str jid(node + "@server/" + std::string(2000, 'r'));
  ASSERT_TRUE(JexXmppJidNormalize(&jid.s));
  EXPECT_EQ(jid.Get(), std::string(3000, 'n') + "@server/" + std::string(2000, 'r'));
}

TEST(XmppJidTest, SplitParts) {
  struct Case {
    const char* input;
    const char* bare;
    const char* node;
    const char* domain;
    const char* resource;
  };
  // In "a/b@c" the "@" is looked for first, so the slash belongs to the node "a/b" and there is no
  // resource. A part that is absent comes back as an empty string.
  const Case cases[] = {
      {"Alice@Server/Home", "alice@server", "alice", "server", "Home"},
      {"a/b@c", "a/b@c", "a/b", "c", ""},
      {"Stra\xC3\x9F"
       "e@Server/x",
       "strasse@server", "strasse", "server", "x"},
      {"server", "server", "", "server", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The outputs start with "old", so a part that the split left unwritten would be noticed.
    Str jid(c.input), bare("old"), node("old"), domain("old"), resource("old");
    ASSERT_TRUE(JexXmppJidSplit(&jid.s, &bare.s, &node.s, &domain.s, &resource.s));
    EXPECT_EQ(bare.Get(), c.bare);
    EXPECT_EQ(node.Get(), c.node);
    EXPECT_EQ(domain.Get(), c.domain);
    EXPECT_EQ(resource.Get(), c.resource);
  }
  // An "@" with nothing before it fails even though the node itself is not asked for.
  Str noNode("@server/r"), bare("keep");
  EXPECT_FALSE(JexXmppJidSplit(&noNode.s, &bare.s, nullptr, nullptr, nullptr));
  Str jid("a@b/c");
  // With no outputs requested the split still succeeds, and it leaves its input alone.
  EXPECT_TRUE(JexXmppJidSplit(&jid.s, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(jid.Get(), "a@b/c");
}

TEST(XmppJidTest, BadNodeFailsOnlyWhatNeedsIt) {
  // The byte C0 cannot occur in UTF-8, so the node is bad while domain and resource are good. What
  // a split returns then depends on which parts the caller asks for.
  Str jid("\xC0@server/Res");
  Str node("keep"), bare("keep"), domain("keep"), resource("keep");
  EXPECT_FALSE(JexXmppJidSplit(&jid.s, nullptr, &node.s, nullptr, nullptr));
  // The bare address contains the node, so it fails along with it.
  EXPECT_FALSE(JexXmppJidSplit(&jid.s, &bare.s, nullptr, nullptr, nullptr));
  // Domain is filled before the bare JID fails.
  EXPECT_FALSE(JexXmppJidSplit(&jid.s, &bare.s, nullptr, &domain.s, nullptr));
  // An output may thus have been overwritten although the call returned false; callers must not
  // rely on the old value after a failure.
  EXPECT_EQ(domain.Get(), "server");
  // Asked for the resource alone, the split succeeds in spite of the bad node.
  EXPECT_TRUE(JexXmppJidSplit(&jid.s, nullptr, nullptr, nullptr, &resource.s));
  EXPECT_EQ(resource.Get(), "Res");
  EXPECT_FALSE(JexXmppJidNormalize(&jid.s));
  EXPECT_EQ(jid.Get(), "\xC0@server/Res");
  JexString copy;
  EXPECT_EQ(JexXmppJidConstructCopy(&copy, &jid.s), nullptr);
  // The resource is cut off before the rest is normalised, and the failure does not undo it. This
  // differs from JexXmppJidNormalize, which left the text whole just above.
  EXPECT_FALSE(JexXmppJidToBare(&jid.s));
  EXPECT_EQ(jid.Get(), "\xC0@server");  // the cut stays
}

TEST(XmppJidTest, ToBare) {
  // For "a/b@c" the cut is made at the first slash, before the "@" is considered, and "a" remains.
  // JexXmppJidSplit gives "a/b@c" as the bare address of the same input.
  const std::pair<const char*, const char*> cases[] = {
      {"Room@Conference/Nick", "room@conference"},
      {"a/b@c", "a"},
      {"Stra\xC3\x9F"
       "e@Server/x",
       "strasse@server"},
      {"server", "server"},
  };
  for (const auto& c : cases) {
    Str jid(c.first);
    EXPECT_TRUE(JexXmppJidToBare(&jid.s)) << c.first;
    EXPECT_EQ(jid.Get(), c.second);
  }
}

TEST(XmppJidTest, AllocationFailuresFailCleanly) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // The address needs folding in node and domain, composed text in the resource and blanks
    // trimmed at both ends of it, one of them a wide space.
    Str jid(
        "Stra\xC3\x9F"
        "e@D\xC3\x96MAIN/\xE3\x80\x80R\xC3\xA9s ",
        a);
    // The input is not empty, so finding the shared empty text here means that the string itself
    // could not be allocated.
    if (jid.s.text == JexStringGetEmptyText()) return false;
    JexString copy;
    if (JexXmppJidConstructCopy(&copy, &jid.s) == nullptr) return false;
    bool same = std::string(copy.text, copy.length) == "strasse@d\xC3\xB6main/R\xC3\xA9s";
    JexStringDestruct(&copy);
    // A copy that is returned at all has to be the complete result, whatever allocations were
    // refused on the way.
    EXPECT_TRUE(same);
    return true;
  });
}

// The oracle: nodeprep for the node, nameprep for the domain and
// resourceprep for the resource, from the stringprep tables (RFC 3454) of
// /usr/bin/python3's standard library. A prohibited output prints "!".
const char kOracle[] = R"PY(
import stringprep, sys, unicodedata
def prep(s, fold, extra):
    out = []
    for c in s:
        if stringprep.in_table_b1(c):
            continue
        out.append(stringprep.map_table_b2(c) if fold else (' ' if stringprep.in_table_c12(c) else c))
    s = unicodedata.normalize('NFKC', ''.join(out))
    for c in s:
        if c in extra or stringprep.in_table_c21(c) or stringprep.in_table_c22(c) or \
           stringprep.in_table_c3(c) or stringprep.in_table_c4(c) or stringprep.in_table_c5(c) or \
           stringprep.in_table_c6(c) or stringprep.in_table_c7(c) or stringprep.in_table_c8(c) or \
           stringprep.in_table_c9(c) or (fold and stringprep.in_table_c11(c)):
            return '!'
    return s
for line in sys.stdin:
    node, domain, resource = [bytes.fromhex(x).decode('utf-8') for x in line.split(',')]
    parts = [prep(node, True, '"&\'/:<>@'), prep(domain, True, ''), prep(resource.strip(' '), False, '')]
    print(','.join(p.encode('utf-8').hex() if p != '!' else '!' for p in parts), file=results)
)PY";

// Two lower-case digits per byte, as Python's hex() prints them: the bytes C3 A9 become "c3a9". In
// this form a part cannot bring a comma or a line break into the lines exchanged with the script.
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The byte is read as unsigned so that the shift yields an index from 0 to 15 for bytes above 7F
  // too.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(XmppJidTest, AgreesWithStringprep) {
  std::string script = JexTestTempPath("stringprep_oracle.py");
  std::string input = JexTestTempPath("stringprep_input.txt");
  // The shared prologue has to come first, because the oracle prints to "results" without defining
  // it.
  std::ofstream(script) << kJexTestResultsPy << kOracle;
  std::vector<std::vector<std::string>> ours;
  {
    // The file is closed at the end of this block, which writes it out completely before the
    // script reads it.
    std::ofstream in(input);
    for (const NormalizeCase& c : kNormalize) {
      if (!c.oracle) continue;
      Str jid(c.input), node(""), domain(""), resource("");
      ASSERT_TRUE(JexXmppJidSplit(&jid.s, nullptr, &node.s, &domain.s, &resource.s)) << c.input;
      // Kept in the order in which the lines are written, so that row n of the answer belongs to
      // entry n.
      ours.push_back({node.Get(), domain.Get(), resource.Get()});
      // The oracle takes the raw parts as split here.
      std::string text = c.input;
      // The input is cut at the first "@" and then at the first "/" after it. For "server" the
      // node and the resource are empty, and the line is ",736572766572,".
      size_t at = text.find('@');
      std::string rawNode = at == std::string::npos ? "" : text.substr(0, at);
      std::string rest = at == std::string::npos ? text : text.substr(at + 1);
      size_t slash = rest.find('/');
      std::string rawDomain = rest.substr(0, slash);
      std::string rawResource = slash == std::string::npos ? "" : rest.substr(slash + 1);
      in << Hex(rawNode) << "," << Hex(rawDomain) << "," << Hex(rawResource) << "\n";
    }
  }
  JexTestPeerRun run = JexTestRunPeer("/usr/bin/python3 " + script + " < " + input);
  ASSERT_EQ(run.status, 0) << "python3 stringprep oracle failed: " << run.log;
  const std::string& text = run.results;
  size_t row = 0, pos = 0;
  while (pos < text.size() && row < ours.size()) {
    // Relies on the line break that print puts after each row.
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    for (size_t part = 0; part < 3; ++part) {
      size_t comma = line.find(',');
      std::string field = line.substr(0, comma);
      line = comma == std::string::npos ? "" : line.substr(comma + 1);
      // A prohibited part is answered with "!", which no hex text equals, so it fails here.
      EXPECT_EQ(field, Hex(ours[row][part])) << "row " << row << " part " << part;
    }
    ++row;
  }
  // The loop ends with whichever side runs out first, so an answer with too few rows is caught
  // here.
  EXPECT_EQ(row, ours.size());
}

}  // namespace
