// The generation-diff record through its exports: a default record holds no
// participant and can go at once; copies and the setter keep references of
// their own to the participant handle.
#include <gtest/gtest.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexsharedptr.h"
#include "ZelkaClient.h"
#include "tests/common/lentblocks.h"

namespace zelkagenerationdiff_test {

namespace {

struct Counted {
  int* deletes;
};

JexSharedVoidPtr MakeHandle(int* deletes) {
  JexSharedVoidPtr h;
  JexSharedVoidPtrConstruct(&h, new Counted{deletes}, JexMemoryGetAllocator(),
                            [](void* o, JexAllocator*) {
                              auto* c = static_cast<Counted*>(o);
                              ++*c->deletes;
                              delete c;
                            });
  return h;
}

TEST(GenerationDiff, ADefaultHoldsNoParticipantAndItsCopyNeither) {
  ZelkaGenerationDiff* d = ZelkaGenerationDiffConstructDefaultNative();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ZelkaGenerationDiffGetnewIndexNative(d), 0u);
  EXPECT_EQ(ZelkaGenerationDiffGetoldIndexNative(d), 0u);
  ASSERT_NE(ZelkaGenerationDiffGetparticipantNative(d), nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(ZelkaGenerationDiffGetparticipantNative(d)));
  ZelkaGenerationDiff* copy = ZelkaGenerationDiffConstructCopyNative(d);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(ZelkaGenerationDiffGetparticipantNative(copy)));
  ZelkaGenerationDiffDestructNative(copy);
  ZelkaGenerationDiffDestructNative(d);
  // Null records are refused, not read.
  EXPECT_EQ(ZelkaGenerationDiffGetparticipantNative(nullptr), nullptr);
  ZelkaGenerationDiffSetparticipantNative(nullptr, nullptr);
  EXPECT_EQ(ZelkaGenerationDiffConstructCopyNative(nullptr), nullptr);
}

TEST(GenerationDiff, CopiesAndTheSetterHoldTheParticipant) {
  int deletes = 0;
  JexSharedVoidPtr participant = MakeHandle(&deletes);
  JexTestLent lent{&participant};  // handed over as a callback would
  ZelkaGenerationDiff* d = ZelkaGenerationDiffConstructDefaultNative();
  ZelkaGenerationDiffSetparticipantNative(d, &participant);
  ZelkaGenerationDiffSetnewIndexNative(d, 3);
  ZelkaGenerationDiffSetoldIndexNative(d, 7);
  EXPECT_EQ(ZelkaGenerationDiffGetparticipantNative(d)->object, participant.object);
  ZelkaGenerationDiff* copy = ZelkaGenerationDiffConstructCopyNative(d);
  EXPECT_EQ(ZelkaGenerationDiffGetparticipantNative(copy)->object, participant.object);
  EXPECT_EQ(ZelkaGenerationDiffGetnewIndexNative(copy), 3u);
  EXPECT_EQ(ZelkaGenerationDiffGetoldIndexNative(copy), 7u);
  // The application's own reference goes; the records keep it alive.
  JexSharedVoidPtrDestruct(&participant);
  EXPECT_EQ(deletes, 0);
  ZelkaGenerationDiffDestructNative(d);
  EXPECT_EQ(deletes, 0);
  // Setting it again with itself, then emptying it, lets it go.
  ZelkaGenerationDiffSetparticipantNative(copy, ZelkaGenerationDiffGetparticipantNative(copy));
  EXPECT_EQ(deletes, 0);
  ZelkaGenerationDiffSetparticipantNative(copy, nullptr);
  EXPECT_EQ(deletes, 1);
  EXPECT_TRUE(JexSharedPtrIsNull(ZelkaGenerationDiffGetparticipantNative(copy)));
  ZelkaGenerationDiffDestructNative(copy);
}

// The participant a record answers is lent while the record holds it: an
// export takes it back (here another record's setter), and once the record
// is destructed the address is refused, never read.
TEST(GenerationDiff, TheParticipantItAnswersIsTakenBackWhileTheRecordHoldsIt) {
  int deletes = 0;
  JexSharedVoidPtr participant = MakeHandle(&deletes);
  ZelkaGenerationDiff* d = ZelkaGenerationDiffConstructDefaultNative();
  ZelkaGenerationDiff* other = ZelkaGenerationDiffConstructDefaultNative();
  {
    JexTestLent lent{&participant};
    ZelkaGenerationDiffSetparticipantNative(d, &participant);
  }
  JexSharedVoidPtrDestruct(&participant);
  JexSharedVoidPtr* answered = ZelkaGenerationDiffGetparticipantNative(d);
  ASSERT_NE(answered, nullptr);
  ZelkaGenerationDiffSetparticipantNative(other, answered);
  ASSERT_FALSE(JexSharedPtrIsNull(ZelkaGenerationDiffGetparticipantNative(other)));
  EXPECT_EQ(ZelkaGenerationDiffGetparticipantNative(other)->object, answered->object);
  ZelkaGenerationDiffDestructNative(d);
  EXPECT_EQ(deletes, 0);  // the other record holds it
  ZelkaGenerationDiff* third = ZelkaGenerationDiffConstructDefaultNative();
  ZelkaGenerationDiffSetparticipantNative(third, answered);  // freed with d: refused
  EXPECT_TRUE(JexSharedPtrIsNull(ZelkaGenerationDiffGetparticipantNative(third)));
  ZelkaGenerationDiffDestructNative(third);
  ZelkaGenerationDiffDestructNative(other);
  EXPECT_EQ(deletes, 1);
}

}  // namespace

}  // namespace zelkagenerationdiff_test
