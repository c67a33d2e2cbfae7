/*
 * Builds endpoint statistics records, turns them into JSON text and checks that text both by
 * searching for chosen members and by running a Python schema script over it. Fill writes values
 * into a record through its type description, ToText serializes the record, and Check hands the
 * text to the script in temp files, with the compressed form where one is given. The remaining
 * tests unpack a compressed document by hand and repeat both conversions with an allocator that
 * fails at a chosen point.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexbase64.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkastatsjson.h"
#include "tests/common/failingallocator.h"
#include "tests/common/tempfolder.h"

namespace {

// Fills every field of a record with a value of its kind; lists get one
// element each, down to a few levels.
void Fill(const ZelkaRecordType* t, void* record, int depth, int32_t format) {
  for (uint32_t i = 0; i < t->count; ++i) {
    const ZelkaRecordField* f = &t->fields[i];
    char* at = static_cast<char*>(record) + f->offset;
    switch (f->kind) {
      case ZELKA_RECORDFIELD_TEXT: JexStringAssignCStr(reinterpret_cast<JexString*>(at), f->name); break;
      // 4000000000 is above INT32_MAX (2147483647), so writing it as a signed number would give a
      // negative figure; the 64-bit value below is above INT64_MAX in the same way.
      case ZELKA_RECORDFIELD_U32: *reinterpret_cast<uint32_t*>(at) = 4000000000u; break;
      case ZELKA_RECORDFIELD_S32: *reinterpret_cast<int32_t*>(at) = -5; break;
      case ZELKA_RECORDFIELD_U64: *reinterpret_cast<uint64_t*>(at) = 18000000000000000000ull; break;
      case ZELKA_RECORDFIELD_F64: *reinterpret_cast<double*>(at) = -1.25; break;
      case ZELKA_RECORDFIELD_BOOL: *reinterpret_cast<bool*>(at) = true; break;
      case ZELKA_RECORDFIELD_ENUM: *reinterpret_cast<int32_t*>(at) = format; break;
      // A nested record lies inside its parent's memory, so it is filled in place and does not
      // count as a level; only lists raise the depth.
      case ZELKA_RECORDFIELD_NESTED: Fill(f->record, at, depth, format); break;
      case ZELKA_RECORDFIELD_ARRAY: {
        // Lists are filled while depth is below 5: a start at 0 fills five levels, a start at 3
        // two and a start at 4 one. Deeper lists stay as constructed, which also ends the
        // recursion.
        if (depth >= 5) break;
        void* element = malloc(f->record->size);
        ZelkaRecordConstructDefault(f->record, element, Heap());
        Fill(f->record, element, depth + 1, format);
        const void* items[] = {element};
        // The list has to hold its own copy after this call, because the element is destructed and
        // freed right below.
        f->record->vector->set(at, items, 1, "test");
        ZelkaRecordDestruct(f->record, element);
        free(element);
        break;
      }
    }
  }
}

std::string ToText(const ZelkaEndpointStats* stats) {
  JexJson object;
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_NE(ZelkaEndpointStatsToJson(stats, &object, Heap()), nullptr);
  JexString text;
  JexStringConstructDefault(&text, Heap());
  EXPECT_TRUE(JexJsonSerialize(&object, &text));
  std::string out = JexStringGetCStr(&text);
  JexStringDestruct(&text);
  JexJsonDestruct(&object);
  return out;
}

// Runs the schema check (and the compressed form's, when given) in python3.
std::string Check(const std::string& document, const std::string& compressed = "") {
  std::string doc = JexTestTempPath("stats.json");
  std::string packed = JexTestTempPath("stats.b64");
  std::string report = JexTestTempPath("stats.report");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before python3 opens it.
  std::ofstream(doc, std::ios::binary) << document;
  std::string command = "/usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/zelkaclient/statsschema.py " + doc;
  if (!compressed.empty()) {
    std::ofstream(packed, std::ios::binary) << compressed;
    command += " " + packed;
  }
  command += " 2>" + report;
  int status = system(command.c_str());
  std::ifstream in(report);
  std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty result means the check passed, so callers compare with "" and a mismatch prints the
  // script's own errors.
  return status == 0 ? "" : "exit " + std::to_string(status) + ": " + errors;
}

TEST(ZelkaStatsJson, AFullTreeMatchesTheSchemaAndCompresses) {
  ZelkaEndpointStats stats;
  ZelkaEndpointStatsConstructDefault(&stats, Heap());
  Fill(ZelkaRecordTypeFind("ZelkaEndpointStats"), &stats, 0, 3);
  std::string text = ToText(&stats);
  EXPECT_NE(text.find("\"format\":\"ZELKA_MEDIAFORMAT_I420\""), std::string::npos);
  EXPECT_NE(text.find("\"lastEnergy\":-5"), std::string::npos);
  EXPECT_NE(text.find("\"firstFrameDelay\":-5"), std::string::npos);
  // -1.25 comes out with six decimals.
  EXPECT_NE(text.find("\"latitude\":-1.250000"), std::string::npos);
  EXPECT_NE(text.find("\"occurances\":4000000000"), std::string::npos);
  EXPECT_NE(text.find("\"maxBitRate\":18000000000000000000"), std::string::npos);
  JexString packed;
  ASSERT_TRUE(ZelkaStatsCompress(text.c_str(), &packed, Heap()));
  EXPECT_EQ(Check(text, JexStringGetCStr(&packed)), "");
  JexStringDestruct(&packed);
  ZelkaEndpointStatsDestruct(&stats);
}

TEST(ZelkaStatsJson, AnEmptySnapshotHasEveryListEmpty) {
  ZelkaEndpointStats stats;
  ZelkaEndpointStatsConstructDefault(&stats, Heap());
  std::string text = ToText(&stats);
  for (const char* list : {"localCameraStats", "localMicrophoneStats", "localSpeakerStats",
                           "localRendererStats", "localWindowShareStats", "virtualVideoSourceStats",
                           "localMonitorStats", "virtualAudioSourceStats", "networkInterfaceStats",
                           "userStats", "logErrorDataStats", "logWarningDataStats"}) {
    EXPECT_NE(text.find("\"" + std::string(list) + "\":[]"), std::string::npos) << list;
  }
  EXPECT_EQ(Check(text), "");
  ZelkaEndpointStatsDestruct(&stats);
}

TEST(ZelkaStatsJson, AnUnknownFormatCodeLeavesTheMemberOut) {
  for (int32_t code : {31, -1, 1000}) {
    ZelkaEndpointStats stats;
    ZelkaEndpointStatsConstructDefault(&stats, Heap());
    // Starting at depth 3 fills two levels of lists. The codes lie outside the named range, whose
    // last entry is 30, as the checks after the loop show.
    Fill(ZelkaRecordTypeFind("ZelkaEndpointStats"), &stats, 3, code);
    std::string text = ToText(&stats);
    EXPECT_EQ(text.find("\"format\""), std::string::npos) << code;
    // The list still has an element, so the missing member is not just the result of an empty
    // list.
    EXPECT_NE(text.find("\"localSpeakerStats\":[{"), std::string::npos);
    EXPECT_EQ(Check(text), "") << code;
    ZelkaEndpointStatsDestruct(&stats);
  }
  EXPECT_STREQ(ZelkaMediaFormatGetName(30), "ZELKA_MEDIAFORMAT_Y8");
  EXPECT_EQ(ZelkaMediaFormatGetName(31), nullptr);
}

TEST(ZelkaStatsCompress, AnEmptyObjectCompressesItsTwoCharactersAndTheNul) {
  JexString packed;
  ASSERT_TRUE(ZelkaStatsCompress("{}", &packed, Heap()));
  unsigned char raw[256];
  // Goes in as the buffer's capacity and is then used as the decoded length.
  JexSizeT rawLength = sizeof(raw);
  ASSERT_TRUE(JexBase64Decode(JexStringGetCStr(&packed), raw, &rawLength));
  unsigned char plain[16];
  uLongf plainLength = sizeof(plain);
  ASSERT_EQ(uncompress(plain, &plainLength, raw, rawLength), Z_OK);
  ASSERT_EQ(plainLength, 3u);
  EXPECT_EQ(memcmp(plain, "{}", 3), 0);
  // These two characters belong to the URL-safe Base64 alphabet, so this pins the standard one.
  EXPECT_EQ(std::string(JexStringGetCStr(&packed)).find_first_of("-_"), std::string::npos);
  JexStringDestruct(&packed);
}

TEST(ZelkaStatsJson, WritingFailingAtEachAllocationLeavesNothing) {
  ZelkaEndpointStats stats;
  ZelkaEndpointStatsConstructDefault(&stats, Heap());
  // Depth 4 fills one level of lists, which keeps the number of allocations, and so of runs,
  // small.
  Fill(ZelkaRecordTypeFind("ZelkaEndpointStats"), &stats, 4, 3);
  // The JSON maps may go on without growing their tables when memory runs
  // out, so a run that hit a failure can still succeed: what is checked is
  // that no run leaks or frees badly.
  for (JexSizeT n = 1;; ++n) {
    JexTestFailingAllocator fa;
    fa.FailAt(n);
    JexJson object;
    if (ZelkaEndpointStatsToJson(&stats, &object, fa.Get()) != nullptr) JexJsonDestruct(&object);
    JexString packed;
    ZelkaStatsCompress("{\"a\":1}", &packed, fa.Get());
    // Destructed whatever the compression returned, so a failed call must also leave a string that
    // can be destructed.
    JexStringDestruct(&packed);
    ASSERT_EQ(fa.Problems(), "") << n;
    // The first n that the run does not reach ends the loop; by then each earlier allocation has
    // had its turn to fail.
    if (!fa.FailureHit()) break;
  }
  ZelkaEndpointStatsDestruct(&stats);
}

}  // namespace
