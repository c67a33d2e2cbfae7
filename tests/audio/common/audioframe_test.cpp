/*
 * Covers audio frames, the pool that reuses them and the ring that queues them. A frame is a
 * counted handle: copies share one buffer, and the last release frees it, calls the owner's
 * callback or gives it back to its pool. Pool frames hold on to the pool's core, so they may
 * outlive the pool handle. Most tests end by asking the allocator for problems, which must come
 * after all handles are destructed.
 */
#include "jex/audio/common/jexaudioframe.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// Packs four characters with the first in the lowest byte: "I420" becomes 0x30323449. The cast to
// uint8_t keeps a negative char from spilling ones into the higher bytes.
JexMediaFormat FourCc(const char* t) {
  return (JexMediaFormat)((uint32_t)(uint8_t)t[0] | ((uint32_t)(uint8_t)t[1] << 8) |
                          ((uint32_t)(uint8_t)t[2] << 16) | ((uint32_t)(uint8_t)t[3] << 24));
}

// One construction attempt and its expected result. The built and error fields are independent, as
// the I420 row is built and still logs an error.
struct ShapeCase {
  JexMediaFormat format;
  JexSizeT size;
  uint64_t numSamples;
  uint32_t numChannels;
  bool built;
  const char* error;  // logged, or null
};

TEST(AudioFrame, ConstructionChecksShape) {
  // Sizes are in bytes and sample counts cover all channels. 160 samples need 320 bytes as 16-bit
  // and 640 as float, so 319 and 639 are each one byte short. Three samples cannot be split over
  // two channels, but zero samples are allowed.
  const ShapeCase cases[] = {
      {JEX_AUDIO_FORMAT_IN16, 12, 3, 2, false,
       "number of samples should be a multiple of number of channels."},
      {JEX_AUDIO_FORMAT_IN16, 0, 0, 2, true, nullptr},
      {JEX_AUDIO_FORMAT_IN16, 320, 160, 1, true, nullptr},
      {JEX_AUDIO_FORMAT_IN16, 319, 160, 1, false, "size is too small for the given format."},
      {JEX_AUDIO_FORMAT_FL32, 639, 160, 1, false, "size is too small for the given format."},
      {FourCc("I420"), 100, 10, 1, true, "invalid format for an audio frame: I420."},
  };
  JexTestFailingAllocator fa;
  for (const ShapeCase& c : cases) {
    // A new capture per case, so that a message from one row is not counted in the next.
    JexTestLogCapture log("error@JexAudioFrame");
    JexAudioFrame frame;
    bool built = JexAudioFrameImplConstruct(&frame, c.format, nullptr, c.size, c.numSamples,
                                            48000, c.numChannels, nullptr, fa) != nullptr;
    EXPECT_EQ(built, c.built) << c.numSamples;
    if (built) JexAudioFrameDestruct(&frame);
    if (c.error != nullptr)
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
    else
      EXPECT_EQ(log.Messages().size(), 0u) << log.Dump();
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrame, AccessorsAndDuration) {
  JexTestFailingAllocator fa;
  std::vector<int16_t> samples(960);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)i;
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, samples.data(), 1920, 960,
                                       48000, 2, nullptr, fa),
            nullptr);
  EXPECT_EQ(JexAudioFrameGetNumSamples(&frame), 960u);
  EXPECT_EQ(JexAudioFrameGetSampleRate(&frame), 48000u);
  EXPECT_EQ(JexAudioFrameGetNumChannels(&frame), 2u);
  EXPECT_EQ(JexAudioFrameGetBitsPerSample(&frame), 16u);
  // The 960 samples include both channels: 480 per channel at 48000 Hz are 10 ms, given in
  // nanoseconds.
  EXPECT_EQ(JexAudioFrameGetDuration(&frame), 10000000);
  EXPECT_EQ(memcmp(JexAudioFrameGetData(&frame), samples.data(), 1920), 0);
  JexAudioFrame copy;
  ASSERT_NE(JexAudioFrameConstructCopyChecked(&copy, &frame), nullptr);
  // The copy is a second handle to the same buffer, not a copy of the samples.
  EXPECT_EQ(JexAudioFrameGetData(&copy), JexAudioFrameGetData(&frame));
  JexAudioFrameDestruct(&copy);
  JexAudioFrame empty;
  ASSERT_NE(JexAudioFrameConstructDefault(&empty, fa), nullptr);
  EXPECT_EQ(JexAudioFrameGetFormat(&empty), JEX_AUDIO_FORMAT_NULL);
  EXPECT_EQ(JexAudioFrameGetBitsPerSample(&empty), 0u);
  // A default frame has no format and no samples, and its duration is 0 rather than a division by
  // a zero rate.
  EXPECT_EQ(JexAudioFrameGetDuration(&empty), 0);
  JexAudioFrameDestruct(&empty);
  JexAudioFrameDestruct(&frame);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrame, VideoFrameIsNotTakenAsAudio) {
  JexTestFailingAllocator fa;
  JexSharedPtr video;
  ASSERT_NE(JexMediaFrameHandleConstruct(&video, nullptr, 16, FourCc("I420"),
                                         JEX_MEDIA_TYPE_VIDEO, nullptr, fa),
            nullptr);
  JexAudioFrame audio;
  // The media type decides, so a video handle gives null. Nothing was constructed, and audio is
  // not destructed.
  EXPECT_EQ(JexAudioFrameConstructCopyChecked(&audio, &video), nullptr);
  JexSharedPtrDestruct(&video);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrame, Properties) {
  JexTestFailingAllocator fa;
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_FL32, nullptr, 40, 10, 16000, 1,
                                       nullptr, fa),
            nullptr);
  // -96 is what a frame without an energy property reports. Use HasEnergy to tell that from a
  // value that was set.
  EXPECT_EQ(JexAudioFrameGetEnergy(&frame), -96);
  EXPECT_FALSE(JexAudioFrameHasEnergy(&frame));
  ASSERT_TRUE(JexAudioFrameSetEnergy(&frame, -30));
  EXPECT_EQ(JexAudioFrameGetEnergy(&frame), -30);
  bool value = true;
  {
    JexTestLogCapture log("debug@JexAudioFrame");
    // The two getters differ when the property is absent: this one writes false, while the
    // discontinuity getter below leaves the caller's value alone. Code that reads the latter must
    // set a default first.
    EXPECT_FALSE(JexAudioFrameGetSpeechDetected(&frame, &value));
    EXPECT_FALSE(value);
    value = true;
    EXPECT_FALSE(JexAudioFrameGetDiscontinuityBit(&frame, &value));
    EXPECT_TRUE(value);  // left as it was
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "can't get speech detected property."), 1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "can't get marker bit property."), 1);
  }
  ASSERT_TRUE(JexAudioFrameSetSpeechDetected(&frame, true));
  // A property set to false is still present, so the getter below returns true and passes false
  // through the pointer.
  ASSERT_TRUE(JexAudioFrameSetDiscontinuityBit(&frame, false));
  EXPECT_TRUE(JexAudioFrameGetSpeechDetected(&frame, &value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(JexAudioFrameGetDiscontinuityBit(&frame, &value));
  EXPECT_FALSE(value);
  JexAudioFrameDestruct(&frame);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrame, ReconstructReusesOrReallocates) {
  JexTestFailingAllocator fa;
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, nullptr, 960, 480, 48000,
                                       1, nullptr, fa),
            nullptr);
  JexAudioFrame other;
  // A second reference. Reshaping the buffer now would change the frame under its other holder, so
  // it is refused until this handle is gone.
  JexAudioFrameConstructCopy(&other, &frame);
  {
    JexTestLogCapture log("error@JexAudioFrame");
    EXPECT_EQ(JexAudioFrameReconstruct(&frame, JEX_AUDIO_FORMAT_IN16, 480, 48000, 1),
              JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed);
    EXPECT_EQ(
        log.Count(JEX_LOGLEVEL_ERROR, "Audio frames with multiple references can't be reconstructed."),
        1);
  }
  JexAudioFrameDestruct(&other);
  JexAudioFrameSetEnergy(&frame, -20);
  JexMediaFrameSetTimes(&frame, 5, 6);
  // 480 samples of 16 bits fill the 960 bytes exactly, so the buffer stays. The energy described
  // the old samples and is removed, while the times are kept.
  EXPECT_EQ(JexAudioFrameReconstruct(&frame, JEX_AUDIO_FORMAT_IN16, 480, 16000, 2),
            JEX_AUDIOFRAMERECONSTRUCTRESULT_Reused);
  EXPECT_FALSE(JexAudioFrameHasEnergy(&frame));
  EXPECT_EQ(JexMediaFrameGetTimestamp(&frame), 6);  // other properties stay
  EXPECT_EQ(JexAudioFrameGetSampleRate(&frame), 16000u);
  // One sample more needs 481 * 2 = 962 bytes, which no longer fits in 960.
  EXPECT_EQ(JexAudioFrameReconstruct(&frame, JEX_AUDIO_FORMAT_IN16, 481, 16000, 1),
            JEX_AUDIOFRAMERECONSTRUCTRESULT_Reallocated);
  EXPECT_EQ(JexAudioFrameGetSize(&frame), 962u);
  EXPECT_EQ(JexAudioFrameGetNumSamples(&frame), 481u);
  // Float samples need 481 * 4 = 1924 bytes, so the next reconstruct must allocate, and that
  // allocation is made to fail.
  fa.FailAt(1);
  void* data = JexAudioFrameGetData(&frame);
  EXPECT_EQ(JexAudioFrameReconstruct(&frame, JEX_AUDIO_FORMAT_FL32, 481, 16000, 1),
            JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed);
  // A failed reconstruct leaves the old buffer in place, so the frame can still be used and
  // destructed.
  EXPECT_EQ(JexAudioFrameGetData(&frame), data);
  // Ends the forced failure before the remaining calls.
  fa.NeverFail();
  JexAudioFrameDestruct(&frame);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrame, CopyDataChecksFormatAndCount) {
  JexTestFailingAllocator fa;
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, nullptr, 8, 4, 8000, 1,
                                       nullptr, fa),
            nullptr);
  const int16_t in[5] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(JexAudioFrameCopyData(&frame, in, 4, JEX_AUDIO_FORMAT_IN16));
  EXPECT_EQ(((int16_t*)JexAudioFrameGetData(&frame))[3], 4);
  // The buffer holds 8 bytes, which is four samples of 16 bits; a fifth would run past its end.
  EXPECT_FALSE(JexAudioFrameCopyData(&frame, in, 5, JEX_AUDIO_FORMAT_IN16));
  // Two floats would also fit in 8 bytes, so it is the format that refuses them.
  EXPECT_FALSE(JexAudioFrameCopyData(&frame, in, 2, JEX_AUDIO_FORMAT_FL32));
  JexAudioFrameDestruct(&frame);
  EXPECT_EQ(fa.Problems(), "");
}

// Records what the release callback was given and how often it ran.
struct External {
  int released = 0;
  void* data = nullptr;
  void* owner = nullptr;
};
// The context is the test's External. The buffer itself is a local array of the test, so nothing
// is freed here.
void ReleaseExternal(void* data, JexSizeT, void* owner, void* context) {
  auto* e = (External*)context;
  ++e->released;
  e->data = data;
  e->owner = owner;
}

TEST(AudioFrame, ExternalBufferReleasedOnceAndKeptOnFailure) {
  int16_t buffer[160] = {7};
  External e;
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    // The lambda runs more than once, so each round has to start from a count of zero.
    e = External();
    JexAudioFrame frame;
    if (JexAudioFrameImplConstructWithExternalBuffer(&frame, buffer, sizeof buffer, &e,
                                                     &ReleaseExternal, &e, 160, 16000, 1,
                                                     JEX_AUDIO_FORMAT_IN16, nullptr, a) == nullptr) {
      // When construction fails the buffer still belongs to the caller. A callback here would lead
      // to a double release.
      EXPECT_EQ(e.released, 0);
      return false;
    }
    EXPECT_EQ(JexAudioFrameGetData(&frame), (void*)buffer);
    JexAudioFrame copy;
    JexAudioFrameConstructCopy(&copy, &frame);
    JexAudioFrameDestruct(&frame);
    // The copy still holds the buffer, so the callback must wait for the last handle.
    EXPECT_EQ(e.released, 0);
    JexAudioFrameDestruct(&copy);
    EXPECT_EQ(e.released, 1);
    EXPECT_EQ(e.data, (void*)buffer);
    EXPECT_EQ(e.owner, (void*)&e);
    return true;
  });
}

TEST(AudioFrame, ConstructorsUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioFrame frame;
    if (JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, nullptr, 320, 160, 16000, 1,
                                   nullptr, a) == nullptr)
      return false;
    JexAudioFrameDestruct(&frame);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioFramePool pool;
    if (JexAudioFramePoolConstruct(&pool, 16000, 1, JEX_AUDIO_FORMAT_FL32, 160, 2, "p", a) ==
        nullptr)
      return false;
    JexAudioFrame frame;
    // An empty handle can be destructed whether or not the pool fills it, so one path serves both
    // results.
    JexSharedPtrConstructDefault(&frame);
    // The failing allocation may lie in this call as well as in the pool's construct. The result
    // is returned only after both objects are destructed.
    bool got = JexAudioFramePoolGetFrame(&pool, &frame);
    JexAudioFrameDestruct(&frame);
    JexAudioFramePoolDestruct(&pool);
    return got;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioFrameRing ring;
    if (JexAudioFrameRingConstruct(&ring, 4, "ring", a) == nullptr) return false;
    JexAudioFrameRingDestruct(&ring);
    return true;
  });
}

TEST(AudioFramePool, KeepsAtMostCapacityIdleBuffers) {
  JexTestFailingAllocator fa;
  JexAudioFramePool pool;
  // Without a format the pool has no sample size to work out its buffers from, so it refuses.
  EXPECT_EQ(JexAudioFramePoolConstruct(&pool, 16000, 1, JEX_AUDIO_FORMAT_NULL, 160, 2, "p", fa),
            nullptr);
  ASSERT_NE(JexAudioFramePoolConstruct(&pool, 48000, 2, JEX_AUDIO_FORMAT_IN16, 960, 2, "p", fa),
            nullptr);
  JexAudioFrame frames[5];
  for (auto& f : frames) {
    JexSharedPtrConstructDefault(&f);
    // Five frames come from a pool with capacity 2: the capacity limits the idle buffers, not the
    // frames in use.
    ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
    EXPECT_EQ(JexAudioFrameGetSize(&f), 1920u);
    EXPECT_EQ(JexAudioFrameGetNumChannels(&f), 2u);
  }
  // Taken before the release, so that the difference counts only what the five frames gave back.
  JexSizeT before = fa.Deallocations();
  for (auto& f : frames) JexAudioFrameDestruct(&f);
  EXPECT_EQ(JexAudioFramePoolGetIdleBufferCount(&pool), 2u);
  // Three buffers and three contexts could not be queued, and five frames went.
  EXPECT_GE(fa.Deallocations() - before, 6u);
  JexSharedPtrConstructDefault(&frames[0]);
  ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &frames[0]));
  // The frame came from the idle ones, which drops their number from 2 to 1.
  EXPECT_EQ(JexAudioFramePoolGetIdleBufferCount(&pool), 1u);
  JexAudioFramePoolDestruct(&pool);  // the frame keeps the core alive
  // Writes all 1920 bytes to show that the buffer is still there after the pool handle has gone.
  memset(JexAudioFrameGetData(&frames[0]), 1, 1920);
  JexAudioFrameDestruct(&frames[0]);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFramePool, FramesTakenAndReleasedOnManyThreads) {
  JexTestFailingAllocator fa;
  JexAudioFramePool pool;
  ASSERT_NE(JexAudioFramePoolConstruct(&pool, 16000, 1, JEX_AUDIO_FORMAT_FL32, 160, 8, "p", fa),
            nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread holds one frame at a time, so at most four are out at once, and frames are
      // taken and given back from different threads.
      for (int i = 0; i < 2000; ++i) {
        JexAudioFrame f;
        JexSharedPtrConstructDefault(&f);
        ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
        ((float*)JexAudioFrameGetData(&f))[0] = (float)i;
        JexAudioFrameDestruct(&f);
      }
    });
  // The threads use the pool through a reference, so they must have ended before it is read and
  // destructed.
  for (auto& t : threads) t.join();
  EXPECT_LE(JexAudioFramePoolGetIdleBufferCount(&pool), 8u);
  JexAudioFramePoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

// Everything a decoder and the receive path put on a frame.
void Decorate(JexAudioFrame* f, JexTime timestamp) {
  // The first value is the elapsed time and the second the timestamp, one apart so that a mix-up
  // shows.
  EXPECT_TRUE(JexMediaFrameSetTimes(f, timestamp, timestamp + 1));
  EXPECT_TRUE(JexMediaFrameSetCodecMimeTypeCStr(f, "audio/opus"));
  EXPECT_TRUE(JexAudioFrameSetDiscontinuityBit(f, true));
  EXPECT_TRUE(JexAudioFrameSetEnergy(f, -20));
  EXPECT_TRUE(JexAudioFrameSetSpeechDetected(f, true));
}

TEST(AudioFramePool, ReusedFrameReadsOnlyWhatItsNewUserSet) {
  JexTestFailingAllocator fa;
  JexAudioFramePool pool;
  ASSERT_NE(JexAudioFramePoolConstruct(&pool, 48000, 2, JEX_AUDIO_FORMAT_FL32, 960, 2, "p", fa),
            nullptr);
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
  void* first = JexAudioFrameGetData(&f);
  Decorate(&f, 1000);
  // Changes the shape of the pooled frame as well: 160 * 2 = 320 bytes fit easily in its 3840. The
  // pool has to undo this before it hands the frame out again.
  ASSERT_EQ(JexAudioFrameReconstruct(&f, JEX_AUDIO_FORMAT_IN16, 160, 8000, 1),
            JEX_AUDIOFRAMERECONSTRUCTRESULT_Reused);
  JexAudioFrameDestruct(&f);
  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
  // The checks below mean something only if this is the same buffer and not a new one.
  ASSERT_EQ(JexAudioFrameGetData(&f), first);  // the same frame, handed out again
  EXPECT_EQ(JexAudioFrameGetFormat(&f), JEX_AUDIO_FORMAT_FL32);
  EXPECT_EQ(JexAudioFrameGetNumSamples(&f), 960u);
  EXPECT_EQ(JexAudioFrameGetSampleRate(&f), 48000u);
  EXPECT_EQ(JexAudioFrameGetNumChannels(&f), 2u);
  // 960 float samples of 4 bytes, the pool's own shape again.
  EXPECT_EQ(JexAudioFrameGetSize(&f), 3840u);
  auto* media = (JexMediaFrame*)JexSharedPtrGet(&f);
  EXPECT_EQ(JexPropertiesGetCount(&media->properties), 0u);
  EXPECT_FALSE(JexAudioFrameHasEnergy(&f));
  bool value = true;
  EXPECT_FALSE(JexAudioFrameGetSpeechDetected(&f, &value));
  EXPECT_FALSE(JexAudioFrameGetDiscontinuityBit(&f, &value));
  // The value read when no timestamp was set.
  EXPECT_EQ(JexMediaFrameGetTimestamp(&f), INT64_MAX);
  JexString mime;
  JexStringConstructDefault(&mime, fa);
  EXPECT_FALSE(JexMediaFrameGetCodecMimeType(&f, &mime));
  // What the new user sets reads back, over the old keys' nodes.
  EXPECT_TRUE(JexMediaFrameSetCodecMimeTypeCStr(&f, "audio/PCMU"));
  EXPECT_TRUE(JexMediaFrameSetTimes(&f, 7, 8));
  ASSERT_TRUE(JexMediaFrameGetCodecMimeType(&f, &mime));
  EXPECT_STREQ(mime.text, "audio/PCMU");
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&f), 7);
  EXPECT_EQ(JexMediaFrameGetTimestamp(&f), 8);
  // The MIME type and the two times. The old energy, speech and discontinuity entries must not
  // come back into the count.
  EXPECT_EQ(JexPropertiesGetCount(&media->properties), 3u);
  JexStringDestruct(&mime);
  JexAudioFrameDestruct(&f);
  JexAudioFramePoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFramePool, FrameComesBackOnlyWhenItsLastWeakReferenceGoes) {
  JexTestFailingAllocator fa;
  JexAudioFramePool pool;
  ASSERT_NE(JexAudioFramePoolConstruct(&pool, 16000, 1, JEX_AUDIO_FORMAT_IN16, 160, 4, "p", fa),
            nullptr);
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
  JexWeakPtr weak;
  JexWeakPtrConstructFromShared(&weak, &f);
  // The last strong reference goes, but the weak one still points at the frame. Were it idle now,
  // the pool could hand it to a new user while the old weak pointer still refers to it.
  JexAudioFrameDestruct(&f);
  EXPECT_EQ(JexAudioFramePoolGetIdleBufferCount(&pool), 0u);
  JexSharedPtr promoted;
  // With no strong reference left, promotion gives null, and promoted needs no destruct.
  EXPECT_EQ(JexSharedPtrConstructFromWeakPtr(&promoted, &weak), nullptr);
  // A frame taken meanwhile is another one.
  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
  JexAudioFramePoolDestruct(&pool);
  // With the pool handle already gone, this releases the first frame while the second is still in
  // use.
  JexWeakPtrDestruct(&weak);
  JexAudioFrameDestruct(&f);  // outlived the pool handle; frees the pool last
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFramePool, SteadyUseAllocatesNothing) {
  JexTestFailingAllocator fa;
  JexAudioFramePool pool;
  ASSERT_NE(JexAudioFramePoolConstruct(&pool, 48000, 2, JEX_AUDIO_FORMAT_FL32, 960, 4, "p", fa),
            nullptr);
  // Stands in for a queue that keeps the last two frames, so that frames come back later than they
  // are taken.
  JexAudioFrame held[2];
  for (auto& h : held) JexSharedPtrConstructDefault(&h);
  JexSizeT before = 0;
  for (int i = 0; i < 40; ++i) {
    // The first ten rounds are a warm-up in which the pool and the properties may allocate; the 30
    // after that may not. Two held frames and the new one make three at most, below the capacity
    // of 4.
    if (i == 10) before = fa.Allocations();
    JexAudioFrame f;
    JexSharedPtrConstructDefault(&f);
    ASSERT_TRUE(JexAudioFramePoolGetFrame(&pool, &f));
    Decorate(&f, i * 20);
    // Takes a reference to the new frame and drops the one held two rounds earlier, which can then
    // be reused.
    JexAudioFrameAssign(&held[i % 2], &f);  // a short queue downstream
    JexAudioFrameDestruct(&f);
  }
  EXPECT_EQ(fa.Allocations() - before, 0u);
  for (auto& h : held) JexAudioFrameDestruct(&h);
  JexAudioFramePoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrameRing, HoldsCapacityMinusOne) {
  JexTestFailingAllocator fa;
  JexAudioFrameRing ring;
  // One slot always stays free, so a ring with no slots cannot work and is refused.
  EXPECT_EQ(JexAudioFrameRingConstruct(&ring, 0, "r", fa), nullptr);
  ASSERT_NE(JexAudioFrameRingConstruct(&ring, 4, "r", fa), nullptr);
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, nullptr, 2, 1, 8000, 1,
                                       nullptr, fa),
            nullptr);
  EXPECT_TRUE(JexAudioFrameRingIsEmpty(&ring));
  bool wasFull = true;
  for (int i = 0; i < 3; ++i) {
    JexAudioFrameSetEnergy(&frame, -i);
    // The same frame may be queued several times; each entry counts on its own.
    EXPECT_TRUE(JexAudioFrameRingPush(&ring, &frame, &wasFull));
    EXPECT_FALSE(wasFull);
  }
  EXPECT_TRUE(JexAudioFrameRingIsFull(&ring));
  // Pushing into a full ring still returns true. The flag tells that it was full, and the count
  // stays at 3.
  EXPECT_TRUE(JexAudioFrameRingPush(&ring, &frame, &wasFull));
  EXPECT_TRUE(wasFull);
  EXPECT_EQ(JexAudioFrameRingGetCount(&ring), 3u);
  JexAudioFrame peeked;
  JexSharedPtrConstructDefault(&peeked);
  // Peeking hands out a handle and removes nothing: two pops after it leave one of the three
  // entries.
  EXPECT_TRUE(JexAudioFrameRingPeek(&ring, &peeked));
  EXPECT_EQ(JexAudioFrameGetData(&peeked), JexAudioFrameGetData(&frame));
  JexAudioFrameRingPop(&ring);
  JexAudioFrameRingPop(&ring);
  EXPECT_EQ(JexAudioFrameRingGetCount(&ring), 1u);
  EXPECT_TRUE(JexAudioFrameRingPush(&ring, &frame, &wasFull));
  EXPECT_TRUE(JexAudioFrameRingPush(&ring, &frame, &wasFull));  // wraps
  EXPECT_EQ(JexAudioFrameRingGetCount(&ring), 3u);
  JexAudioFrameRingClear(&ring);
  EXPECT_TRUE(JexAudioFrameRingIsEmpty(&ring));
  // On an empty ring there is nothing to hand out, and the call returns false.
  EXPECT_FALSE(JexAudioFrameRingPeek(&ring, &peeked));
  // Leaves an entry in the ring, so that its destruct has a reference to release.
  JexAudioFrameRingPush(&ring, &frame, &wasFull);
  JexAudioFrameRingDestruct(&ring);
  JexAudioFrameDestruct(&peeked);
  JexAudioFrameDestruct(&frame);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
