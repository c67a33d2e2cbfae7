/*
 * Feeds hand-written octets to the VP9 payload descriptor parser and compares the fields, then has
 * the writer turn descriptors back into octets. Further tests cover the limits both sides enforce,
 * the probe that reads a frame header behind the descriptor, and the payload module's counted
 * start with its codec comparison. The tests before the module one mostly go through the small
 * helpers that parse, write and build a key frame header.
 */
#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Constructs the descriptor anew before each parse, so a test can reuse one object without fields
// left over from the case before.
bool Parse(JexVp9PayloadDescriptor* d, const Bytes& b) {
  JexVp9PayloadDescriptorConstruct(d);
  return JexVp9PayloadDescriptorParseBytes(d, b.data(), (uint32_t)b.size()) != nullptr;
}

// Starts with room for the longest descriptor and cuts the result to the octets the writer
// counted, so callers can compare whole vectors.
Bytes Write(const JexVp9PayloadDescriptor& d) {
  Bytes out(JEX_VP9_PD_MAX_LENGTH);
  JexVp9BitWriter w;
  JexVp9BitWriterConstruct(&w, out.data(), (uint32_t)out.size());
  EXPECT_TRUE(JexVp9PayloadDescriptorWrite(&d, &w));
  out.resize(w.byteCount);
  return out;
}

// A key frame header of width x height: marker 2, profile 0, key frame,
// shown, then sync code, BT.601, width - 1 and height - 1.
Bytes KeyFrame(uint32_t width, uint32_t height) {
  Bytes b = {0x82, 0x49, 0x83, 0x42, 0x00};
  // 28 bits after the first octet: sync (24), colour space (3), range (1);
  // then 16 + 16 bits of size. Octet 5 holds colour space 0 and range 0 in
  // its top four bits; the size starts at bit 4 of octet 5.
  uint64_t bits = ((uint64_t)(width - 1) << 16) | (height - 1);  // 32 bits
  // The size is shifted by half an octet. For 640 x 360, bits is 0x027F0167, so the octets from
  // here on are 00 27 F0 16 70, the last with four zero bits of filling.
  b[4] = (uint8_t)(bits >> 28);
  b.push_back((uint8_t)(bits >> 20));
  b.push_back((uint8_t)(bits >> 12));
  b.push_back((uint8_t)(bits >> 4));
  b.push_back((uint8_t)(bits << 4));
  b.resize(12, 0);
  return b;
}

TEST(Vp9PayloadDescriptor, MinimalAndRefusedForms) {
  JexVp9PayloadDescriptor d;
  ASSERT_TRUE(Parse(&d, {0x00}));
  EXPECT_EQ(JexVp9PayloadDescriptorGetLength(&d), 1u);
  EXPECT_FALSE(d.I);
  EXPECT_FALSE(Parse(&d, {0x10}));  // F without I
  EXPECT_FALSE(Parse(&d, {}));
  EXPECT_FALSE(Parse(&d, {0x80}));        // I without the id
  EXPECT_FALSE(Parse(&d, {0x80, 0x81}));  // 15-bit id cut short
  EXPECT_FALSE(Parse(&d, {0x20, 0x00}));  // L without TL0PICIDX
  EXPECT_EQ(JexVp9PayloadDescriptorParseBytes(&d, nullptr, 5), nullptr);
}

TEST(Vp9PayloadDescriptor, PictureIdForms) {
  JexVp9PayloadDescriptor d;
  ASSERT_TRUE(Parse(&d, {0x80, 0x55}));
  EXPECT_EQ(d.pictureId, 0x55);
  EXPECT_EQ(d.pictureIdMask, 127);
  EXPECT_EQ(d.length, 2u);
  ASSERT_TRUE(Parse(&d, {0x80, 0x92, 0x34}));
  // The top bit of the first id octet selects the 15-bit form and is not part of the value: 0x92
  // 0x34 gives 0x12 and 0x34. Above, 0x55 has that bit clear and stands alone.
  EXPECT_EQ(d.pictureId, 0x1234);
  EXPECT_EQ(d.pictureIdMask, 0x7FFF);
  EXPECT_EQ(d.length, 3u);
  // The writer always uses 15 bits.
  JexVp9PayloadDescriptor w;
  JexVp9PayloadDescriptorConstruct(&w);
  w.I = true;
  w.pictureId = 5;
  EXPECT_EQ(Write(w), (Bytes{0x80, 0x80, 0x05}));
}

// RFC 9628 layouts: non-flexible mode with layer indices, flexible mode
// with references, and the scalability structure.
TEST(Vp9PayloadDescriptor, LayoutsOfTheFormat) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Reading the layer octet 0x5B as 010 1 101 1 gives tid 2, u, sid 5, d. In the flexible case the
  // reference octets hold the difference above a "more" bit: 0x03 is 1, 0x05 is 2, and 0x0E is 7
  // and ends the list. In the last case 0x38 is 001 1 1 000: two layers, sizes present, group
  // present.
  const Case cases[] = {
      {"non-flexible", {0xA0, 0x81, 0x00, 0x5B, 0x07}},
      {"flexible", {0xF0, 0x80, 0x10, 0x4B, 0x03, 0x05, 0x0E}},
      {"ss", {0x82, 0x80, 0x01, 0x38, 0x01, 0x40, 0x00, 0xB4, 0x02, 0x80, 0x01, 0x68, 0x02,
              0x04, 0x01, 0x24, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexVp9PayloadDescriptor d;
    ASSERT_TRUE(Parse(&d, c.bytes));
    EXPECT_EQ(d.length, c.bytes.size());
    JexVp9PayloadDescriptor copy;
    ASSERT_NE(JexVp9PayloadDescriptorConstructCopy(&copy, &d), nullptr);
    // Writing from the copy tests the copy constructor as well, as a field it lost would change
    // the octets. Equality needs inputs in the form the writer produces, so the cases all use
    // 15-bit ids.
    EXPECT_EQ(Write(copy), c.bytes);
  }
  JexVp9PayloadDescriptor d;
  ASSERT_TRUE(Parse(&d, cases[0].bytes));
  EXPECT_EQ(d.tid, 2);
  EXPECT_TRUE(d.u);
  EXPECT_EQ(d.sid, 5);
  EXPECT_TRUE(d.d);
  EXPECT_EQ(d.tl0PicIdx, 7);
  ASSERT_TRUE(Parse(&d, cases[1].bytes));
  EXPECT_EQ(d.pDiffCount, 3);
  EXPECT_EQ(d.pDiff[0], 1);
  EXPECT_EQ(d.pDiff[1], 2);
  EXPECT_EQ(d.pDiff[2], 7);
  ASSERT_TRUE(Parse(&d, cases[2].bytes));
  EXPECT_EQ(d.spatialLayerCount, 2);
  EXPECT_EQ(d.width[0], 320);
  EXPECT_EQ(d.height[0], 180);
  EXPECT_EQ(d.width[1], 640);
  EXPECT_EQ(d.height[1], 360);
  EXPECT_EQ(d.groupSize, 2);
  EXPECT_EQ(d.groupR[0], 1);
  EXPECT_EQ(d.groupPDiff[0][0], 1);
  EXPECT_EQ(d.groupT[1], 1);
}

TEST(Vp9PayloadDescriptor, DifferencesBecomeDistinctAscending) {
  JexVp9PayloadDescriptor d;
  // 5 (more), 2 (more), 5 (last).
  ASSERT_TRUE(Parse(&d, {0xD0, 0x80, 0x01, 0x0B, 0x05, 0x0A}));
  EXPECT_EQ(d.pDiffCount, 2);
  EXPECT_EQ(d.pDiff[0], 2);
  EXPECT_EQ(d.pDiff[1], 5);
  // The length still counts all three difference octets, though the repeated 5 is stored once; the
  // payload starts after what was read, not after what was kept.
  EXPECT_EQ(d.length, 6u);
}

TEST(Vp9PayloadDescriptor, GroupOf129Fails) {
  Bytes b = {0x02, 0x08, 129};
  for (int i = 0; i < 129; ++i) b.push_back(0);
  JexVp9PayloadDescriptor d;
  EXPECT_FALSE(Parse(&d, b));
  // 128 is the largest group accepted. One entry is dropped with the count so that the input again
  // holds exactly what it announces.
  b[2] = 128;
  b.pop_back();
  EXPECT_TRUE(Parse(&d, b));
  EXPECT_EQ(d.groupSize, 128);
}

TEST(Vp9PayloadDescriptor, WriterChecksRoomAndCounts) {
  JexVp9PayloadDescriptor d;
  JexVp9PayloadDescriptorConstruct(&d);
  d.I = d.L = true;
  d.pictureId = 300;
  d.tl0PicIdx = 9;
  uint8_t out[8];
  memset(out, 0xEE, sizeof(out));
  JexVp9BitWriter w;
  JexVp9BitWriterConstruct(&w, out, 4);  // needs 5
  EXPECT_FALSE(JexVp9PayloadDescriptorWrite(&d, &w));
  // The 5 octets are one of flags, two of picture id, one of layer indices and one of tl0PicIdx. A
  // refused write leaves both the count and the buffer untouched.
  EXPECT_EQ(w.byteCount, 0u);
  EXPECT_EQ(out[0], 0xEE);
  JexVp9BitWriterConstruct(&w, out, 5);
  EXPECT_TRUE(JexVp9PayloadDescriptorWrite(&d, &w));
  EXPECT_EQ(w.byteCount, 5u);
  d.P = d.F = true;
  d.pDiffCount = 0;  // flexible inter picture without references
  JexVp9BitWriterConstruct(&w, out, 8);
  EXPECT_FALSE(JexVp9PayloadDescriptorWrite(&d, &w));
  // A flexible inter picture takes one to three references, so 0 and 4 both fail, and the copy
  // constructor refuses the same count.
  d.pDiffCount = 4;
  EXPECT_FALSE(JexVp9PayloadDescriptorWrite(&d, &w));
  JexVp9PayloadDescriptor c;
  EXPECT_EQ(JexVp9PayloadDescriptorConstructCopy(&c, &d), nullptr);
  // Clearing P and F takes the bad reference count out of play, so the failure below comes from
  // the nine spatial layers; the format's three-bit field allows eight.
  d.P = d.F = false;
  d.V = true;
  d.spatialLayerCount = 9;
  EXPECT_FALSE(JexVp9PayloadDescriptorWrite(&d, &w));
}

TEST(Vp9PayloadDescriptor, FrameHeaderProbe) {
  JexVp9FrameHeaderInfo info;
  Bytes key = KeyFrame(640, 360);
  ASSERT_NE(JexVp9FrameHeaderInfoParseBytes(&info, key.data(), (uint32_t)key.size()), nullptr);
  EXPECT_EQ(info.frame_marker, 2);
  EXPECT_EQ(info.frame_type, 0);
  EXPECT_EQ(info.show_frame, 1);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.height, 360u);
  // Too short for the size: success without it.
  ASSERT_NE(JexVp9FrameHeaderInfoParseBytes(&info, key.data(), 5), nullptr);
  // The same info object held 640 before, so this also shows that the parser resets the size
  // instead of keeping an old one.
  EXPECT_EQ(info.width, 0u);
  // Profile 1 fails; so does a wrong marker.
  uint8_t p1 = 0x82 | 0x20;
  EXPECT_EQ(JexVp9FrameHeaderInfoParseBytes(&info, &p1, 1), nullptr);
  uint8_t badMarker = 0x02;
  EXPECT_EQ(JexVp9FrameHeaderInfoParseBytes(&info, &badMarker, 1), nullptr);
  // Inter frame (shown, not error resilient): reset context 2 bits, then
  // refresh (8) and references (12), then found_ref = 1.
  Bytes inter = {0x86, 0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0};
  // The 2 + 8 + 12 bits end six bits into the fourth octet, which makes found_ref its 0x02 bit.
  // The frame then takes its size from a reference, and the width stays 0.
  ASSERT_NE(JexVp9FrameHeaderInfoParseBytes(&info, inter.data(), (uint32_t)inter.size()), nullptr);
  EXPECT_EQ(info.frame_type, 1);
  EXPECT_EQ(info.width, 0u);
  // Show-existing frame.
  uint8_t existing = 0x88;
  ASSERT_NE(JexVp9FrameHeaderInfoParseBytes(&info, &existing, 1), nullptr);
  EXPECT_EQ(info.show_existing_frame, 1);
}

TEST(Vp9PayloadDescriptor, BeginningProbesTheFrame) {
  Bytes b = {0x08};  // B alone
  Bytes key = KeyFrame(320, 180);
  b.insert(b.end(), key.begin(), key.end());
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  ASSERT_TRUE(JexDataBufferReserve(&buffer, b.size(), JexMemoryGetAllocator()));
  memcpy(buffer.data, b.data(), b.size());
  // The memcpy goes straight into the reserved memory, so the length has to be set by hand before
  // the parser can see the octets.
  buffer.length = b.size();
  JexVp9PayloadDescriptor d;
  JexVp9PayloadDescriptorConstruct(&d);
  ASSERT_NE(JexVp9PayloadDescriptorParse(&d, &buffer), nullptr);
  EXPECT_EQ(d.frameInfo.width, 320u);
  EXPECT_EQ(d.frameInfo.height, 180u);
  // This turns the header's first octet from 0x82 into 0x92. The descriptor itself is still valid,
  // so the probe's failure alone must fail the whole parse.
  buffer.data[1] |= 0x10;  // profile 2 behind the descriptor
  EXPECT_EQ(JexVp9PayloadDescriptorParse(&d, &buffer), nullptr);
  JexDataBufferDestruct(&buffer);
}

class Vp9PayloadModule : public ::testing::Test {};

TEST_F(Vp9PayloadModule, CountedStartAndProfileParameter) {
  ASSERT_TRUE(JexVp9PayloadInitialize());
  ASSERT_TRUE(JexVp9PayloadInitialize());
  EXPECT_NE(JexVp9PayloadGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexVp9PacketTrackerGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexVp9CommonGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  // Two starts need two stops: after this one the log categories must still be valid, and only the
  // stop at the end of the test invalidates them.
  JexVp9PayloadUninitialize();
  EXPECT_NE(JexVp9PacketTrackerGetLogCategory(), JEX_LOGCATEGORY_INVALID);

  JexAllocator* al = JexMemoryGetAllocator();
  JexSharedPtr a, b;
  ASSERT_NE(JexMediaCodecConstruct(&a, JEX_MEDIATYPE_Video, "preVP9", al), nullptr);
  ASSERT_NE(JexMediaCodecConstruct(&b, JEX_MEDIATYPE_Video, "preVP9", al), nullptr);
  EXPECT_EQ(JexMediaCodecGet(&a)->handler->compare(JexMediaCodecGet(&a), JexMediaCodecGet(&b)),
            0);
  JexString n, v;
  JexStringConstructCStr(&n, "profile-id", al);
  JexStringConstructCStr(&v, "0", al);
  JexMediaCodecSetParameter(&a, &n, &v);
  // Only one codec has a profile-id here, so equality shows that a missing parameter counts as
  // profile 0. With "2" on the other codec the first one sorts lower.
  EXPECT_EQ(JexVp9MediaPlugInCompare(JexMediaCodecGet(&a), JexMediaCodecGet(&b)), 0);
  JexStringAssignCStr(&v, "2");
  JexMediaCodecSetParameter(&b, &n, &v);
  EXPECT_LT(JexVp9MediaPlugInCompare(JexMediaCodecGet(&a), JexMediaCodecGet(&b)), 0);
  JexString text;
  JexStringConstructDefault(&text, al);
  JexVp9MediaPlugInDescribe(JexMediaCodecGet(&b), &text);
  EXPECT_STREQ(JexStringGetCStr(&text), "/profile=2");
  JexStringDestruct(&text);
  JexStringDestruct(&n);
  JexStringDestruct(&v);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
  JexVp9PayloadUninitialize();
  EXPECT_EQ(JexVp9PacketTrackerGetLogCategory(), JEX_LOGCATEGORY_INVALID);
}

}  // namespace
