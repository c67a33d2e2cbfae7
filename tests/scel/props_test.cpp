/*
 * Builds component properties through their setters, writes them as XML and compares the text or
 * has xmllint check it against the schema. Apart from the allocation failure test, the values and
 * strings draw on the fixture's allocator, whose problems are checked after each test, so a test
 * has to destruct all its handles before it returns.
 */
#include "jex/scel/jexprops_gen.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexos.h"
#include "jex/scel/jexscel.h"

namespace {

class PropsTest : public ::testing::Test {
 protected:
  // The OS layer comes up first and goes down last, around the library initialised after it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexScelInitialize());
  }
  static void TearDownTestSuite() {
    JexScelUninitialize();
    JexOsUninitialize();
  }
  // No test here tells this allocator to fail; it serves to report memory that was not returned.
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }
  // The text is copied out before the string is destructed, so the result does not depend on the
  // allocator.
  std::string Write(const JexComponentProperties* h) {
    JexString out;
    JexStringConstructDefault(&out, fa_.Get());
    EXPECT_TRUE(JexComponentPropertiesWriteElement(h, "props", "", JEX_PROPS_NAMESPACE, "", 0, &out));
    std::string text = JexStringGetCStr(&out);
    JexStringDestruct(&out);
    return text;
  }
  JexTestFailingAllocator fa_;
};

const std::string kOpen = "<props xmlns=\"" JEX_PROPS_NAMESPACE "\">";

TEST_F(PropsTest, WritesOnlyThePresentMembers) {
  JexComponentProperties p;
  ASSERT_NE(JexComponentPropertiesConstruct(&p, fa_.Get()), nullptr);
  // With nothing set, only the root element is written.
  EXPECT_EQ(Write(&p), kOpen + "</props>");
  ASSERT_NE(JexComponentPropertiesSetPoolIdCStr(&p, "pool-7"), nullptr);
  EXPECT_EQ(Write(&p), kOpen + "<pool_id>pool-7</pool_id></props>");
  // A location of 40.5 degrees north, in minutes of arc.
  JexGeoCoords loc;
  ASSERT_NE(JexGeoCoordsConstruct(&loc, fa_.Get()), nullptr);
  // 40.5 * 60 = 2430, the number expected below. The longitude is not set, yet a location writes
  // it as 0.
  ASSERT_NE(JexGeoCoordsSetLat(&loc, (int32_t)(40.5 * 60)), nullptr);
  ASSERT_NE(JexComponentPropertiesSetLoc(&p, &loc), nullptr);
  // The location comes before pool_id although it was set later, so the order is the writer's and
  // not that of the calls.
  EXPECT_EQ(Write(&p), kOpen + "<loc><lat>2430</lat><lon>0</lon></loc><pool_id>pool-7</pool_id></props>");
  JexSharedPtrDestruct(&loc);
  JexSharedPtrDestruct(&p);
}

TEST_F(PropsTest, ACopySetSeparately) {
  JexComponentProperties a, b;
  ASSERT_NE(JexComponentPropertiesConstruct(&a, fa_.Get()), nullptr);
  ASSERT_NE(JexComponentPropertiesSetNameCStr(&a, "first"), nullptr);
  // The name is set on the copy only after copying, so both outputs together show that the change
  // stays with one handle.
  ASSERT_NE(JexComponentPropertiesConstructCopy(&b, &a), nullptr);
  ASSERT_NE(JexComponentPropertiesSetNameCStr(&b, "second"), nullptr);
  EXPECT_EQ(Write(&a), kOpen + "<name>first</name></props>");
  EXPECT_EQ(Write(&b), kOpen + "<name>second</name></props>");
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

TEST_F(PropsTest, ConstructorsAndSettersUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexComponentProperties p;
    if (JexComponentPropertiesConstruct(&p, a) == nullptr) return false;
    JexGeoCoords loc;
    // The location is constructed last in the chain, so ok is true only if it exists and may be
    // destructed. On an earlier failure it was never constructed and must be left alone.
    bool ok = JexComponentPropertiesSetNameCStr(&p, "endpoint-name") != nullptr &&
              JexComponentPropertiesSetPoolNameCStr(&p, "pool-name") != nullptr &&
              JexGeoCoordsConstruct(&loc, a) != nullptr;
    if (ok) {
      ok = JexGeoCoordsSetLon(&loc, -600) != nullptr && JexComponentPropertiesSetLoc(&p, &loc) != nullptr;
      JexSharedPtrDestruct(&loc);
    }
    JexSharedPtrDestruct(&p);
    return ok;
  });
}

TEST_F(PropsTest, WrittenPropertiesAreValid) {
  JexComponentProperties p;
  ASSERT_NE(JexComponentPropertiesConstruct(&p, fa_.Get()), nullptr);
  JexGeoCoords loc;
  ASSERT_NE(JexGeoCoordsConstruct(&loc, fa_.Get()), nullptr);
  ASSERT_NE(JexComponentPropertiesSetLoc(&p, &loc), nullptr);
  // The brackets and the ampersand have to be escaped, or the file would not be well-formed XML.
  ASSERT_NE(JexComponentPropertiesSetNameCStr(&p, "desk <1> & co"), nullptr);
  ASSERT_NE(JexComponentPropertiesSetPoolIdCStr(&p, "p1"), nullptr);
  std::string xml = Write(&p);
  // Both handles go as soon as the text is taken, so an early return from the ASSERT on the file
  // leaves no memory for TearDown to report.
  JexSharedPtrDestruct(&loc);
  JexSharedPtrDestruct(&p);
  JexTestTempFolder temp("jexprops");
  std::string path = temp / "props.xml";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(xml.data(), 1, xml.size(), f);
  fclose(f);
  // The error output goes to a file in the temporary folder, so a failed check can show the reason
  // next to the XML.
  std::string command = std::string("xmllint --noout --schema " JEX_TEST_GENERATED_DIR
                                    "/jex/scel/jexprops.xsd ") +
                        path + " 2>" + (temp / "xmllint.err");
  EXPECT_EQ(system(command.c_str()), 0) << temp.ReadFile(temp / "xmllint.err") << xml;
}

}  // namespace
