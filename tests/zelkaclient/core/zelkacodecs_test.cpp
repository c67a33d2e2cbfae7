// Codec descriptions, the offered lists and the audio format record.
#include "jex/zelkaclient/core/zelkacodecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace {

std::vector<std::string> Keys(const JexVector<JexSharedPtr>* list, bool audio) {
  std::vector<std::string> keys;
  for (const JexSharedPtr* p = list->begin; p != list->end; ++p)
    keys.push_back(audio ? static_cast<const ZelkaAudioCodec*>(p->object)->key.text
                         : static_cast<const ZelkaVideoCodec*>(p->object)->key.text);
  return keys;
}

TEST(ZelkaCodecsTest, OfferedListsInOrder) {
  JexVector<JexSharedPtr> audio, noOpus, video;
  ZelkaCodecListConstruct(&audio, JexMemoryGetAllocator());
  ZelkaCodecListConstruct(&noOpus, JexMemoryGetAllocator());
  ZelkaCodecListConstruct(&video, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaCodecListBuildAudio(&audio, true, JexMemoryGetAllocator()));
  ASSERT_TRUE(ZelkaCodecListBuildAudio(&noOpus, false, JexMemoryGetAllocator()));
  ASSERT_TRUE(ZelkaCodecListBuildVideo(&video, JexMemoryGetAllocator()));
  EXPECT_EQ(Keys(&audio, true),
            (std::vector<std::string>{"OPUS_48000_2_RED", "OPUS_48000_2_", "SPEEX_32000_1_RED",
                                      "SPEEX_32000_1_", "SPEEX_16000_1_RED", "SPEEX_16000_1_",
                                      "PCMU_8000_1_"}));
  EXPECT_EQ(Keys(&noOpus, true),
            (std::vector<std::string>{"SPEEX_32000_1_RED", "SPEEX_32000_1_", "SPEEX_16000_1_RED",
                                      "SPEEX_16000_1_", "PCMU_8000_1_"}));
  EXPECT_EQ(Keys(&video, false), (std::vector<std::string>{"preVP9", "VP8"}));
  const auto* first = static_cast<const ZelkaAudioCodec*>(audio.begin[0].object);
  EXPECT_STREQ(first->displayName.text, "OPUS 48000Hz 2ch with RED");
  const JexSharedPtr* red = ZelkaAudioCodecGetRedundancy(&audio.begin[0]);
  ASSERT_NE(red, nullptr);
  const auto* redCodec = static_cast<const ZelkaAudioCodec*>(red->object);
  EXPECT_STREQ(redCodec->name.text, "RED");
  EXPECT_EQ(redCodec->sampleRate, 48000);
  EXPECT_EQ(ZelkaAudioCodecGetRedundancy(&audio.begin[1]), nullptr);
  const auto* speex16 = static_cast<const ZelkaAudioCodec*>(audio.begin[5].object);
  EXPECT_STREQ(speex16->displayName.text, "SPEEX 16000Hz 1ch ");  // ends in a blank
  EXPECT_NE(speex16->encoder, nullptr);
  EXPECT_EQ(ZelkaVideoCodecGetClockRate(&video.begin[0]), 90000);
  // VP8 is coded and decoded by its plug-ins; layered VP9 is decoded only,
  // so that a sender's default codec is VP8
  const auto* preVp9 = static_cast<const ZelkaVideoCodec*>(video.begin[0].object);
  const auto* vp8 = static_cast<const ZelkaVideoCodec*>(video.begin[1].object);
  EXPECT_EQ(preVp9->encoder, nullptr);
  EXPECT_EQ(preVp9->decoder, JexVp9SvcDecoderPlugInGetRecord());
  EXPECT_EQ(vp8->encoder, JexVp8EncoderPlugInGetRecord());
  EXPECT_EQ(vp8->decoder, JexVp8DecoderPlugInGetRecord());
  JexVector<JexStringPair> parameters;
  ASSERT_TRUE(ZelkaVideoCodecGetParameters(&video.begin[1], &parameters));
  EXPECT_EQ(parameters.begin, parameters.end);
  JexVectorStringPairDestruct(&parameters);
  // a copy shares the descriptions
  JexVector<JexSharedPtr> copy;
  ASSERT_TRUE(ZelkaCodecListCopy(&copy, &audio));
  EXPECT_EQ(copy.begin[0].object, audio.begin[0].object);
  ZelkaCodecListDestruct(&copy);
  ZelkaCodecListDestruct(&video);
  ZelkaCodecListDestruct(&noOpus);
  ZelkaCodecListDestruct(&audio);
}

TEST(ZelkaCodecsTest, ListsUnderFailingAllocations) {
  // a description that cannot be built is left out; nothing leaks
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVector<JexSharedPtr> list;
    ZelkaCodecListConstruct(&list, a);
    ZelkaCodecListBuildAudio(&list, true, a);
    const bool whole = list.end - list.begin == 7;
    ZelkaCodecListDestruct(&list);
    return whole;
  });
}

TEST(ZelkaCodecsTest, AudioFormats) {
  ZelkaCodecAudioFormat f = ZelkaCodecAudioFormatDefault();
  EXPECT_EQ(f.sampleRate, 32000);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.bitsPerSample, 32);
  EXPECT_EQ(f.frameInterval, 20u);
  JexMediaFormat in16 = 0, i420 = 0;
  JexMediaFormatConstructFromCStr(&in16, "in16");
  JexMediaFormatConstructFromCStr(&i420, "I420");
  EXPECT_EQ(ZelkaCodecAudioFormatMake(in16, 48000, 2, 10).bitsPerSample, 16);
  EXPECT_EQ(ZelkaCodecAudioFormatMake(i420, 48000, 2, 10).bitsPerSample, 0);
}

}  // namespace
