// A participant's move between two generations of a room's dynamic
// participant ordering: the participant and its positions in the old and
// the new generation. A value record of the public interface (its
// construct, copy and index accessors come from the record table; the
// participant's accessors are rows of the user's export table).
#ifndef JEX_ZELKACLIENT_CORE_ZELKAGENERATIONDIFF_H
#define JEX_ZELKACLIENT_CORE_ZELKAGENERATIONDIFF_H

#include <stdint.h>

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"

struct ZelkaGenerationDiff {
  JexSharedVoidPtr participant;  // a ZelkaParticipant handle, a strong reference; empty by default
  uint32_t newIndex;
  uint32_t oldIndex;
};

// Empty participant, both indices 0. Never fails.
ZelkaGenerationDiff* ZelkaGenerationDiffConstructDefault(ZelkaGenerationDiff* diff,
                                                         JexAllocator* allocator);
// Another reference to the other's participant and its indices.
ZelkaGenerationDiff* ZelkaGenerationDiffConstructCopy(ZelkaGenerationDiff* diff,
                                                      const ZelkaGenerationDiff* other);
ZelkaGenerationDiff* ZelkaGenerationDiffAssign(ZelkaGenerationDiff* diff,
                                               const ZelkaGenerationDiff* other);
// Releases the participant reference.
void ZelkaGenerationDiffDestruct(ZelkaGenerationDiff* diff);
// Another reference to participant in the record's place (the one it held
// released); a null participant leaves the record's participant empty.
void ZelkaGenerationDiffAssignParticipant(ZelkaGenerationDiff* diff,
                                          const JexSharedVoidPtr* participant);

#endif
