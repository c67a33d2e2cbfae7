#include "jex/zelkaclient/core/zelkagenerationdiff.h"

#include "jex/zelkaclient/core/zelkaapi_impl.h"

ZelkaGenerationDiff* ZelkaGenerationDiffConstructDefault(ZelkaGenerationDiff* diff, JexAllocator*) {
  JexSharedVoidPtrConstructDefault(&diff->participant);
  diff->newIndex = diff->oldIndex = 0;
  return diff;
}

ZelkaGenerationDiff* ZelkaGenerationDiffConstructCopy(ZelkaGenerationDiff* diff,
                                                      const ZelkaGenerationDiff* other) {
  JexSharedVoidPtrConstructCopy(&diff->participant, &other->participant);
  diff->newIndex = other->newIndex;
  diff->oldIndex = other->oldIndex;
  return diff;
}

ZelkaGenerationDiff* ZelkaGenerationDiffAssign(ZelkaGenerationDiff* diff,
                                               const ZelkaGenerationDiff* other) {
  if (diff == other) return diff;
  JexSharedVoidPtrAssign(&diff->participant, &other->participant);
  diff->newIndex = other->newIndex;
  diff->oldIndex = other->oldIndex;
  return diff;
}

void ZelkaGenerationDiffDestruct(ZelkaGenerationDiff* diff) {
  ZelkaApiForgetLent_(&diff->participant);
  JexSharedVoidPtrDestruct(&diff->participant);
  JexSharedVoidPtrConstructDefault(&diff->participant);
  diff->newIndex = diff->oldIndex = 0;
}

void ZelkaGenerationDiffAssignParticipant(ZelkaGenerationDiff* diff,
                                          const JexSharedVoidPtr* participant) {
  if (participant == nullptr) {
    JexSharedVoidPtrDestruct(&diff->participant);
    JexSharedVoidPtrConstructDefault(&diff->participant);
    return;
  }
  JexSharedVoidPtrAssign(&diff->participant, participant);
}
