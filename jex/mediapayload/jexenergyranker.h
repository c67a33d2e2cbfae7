// Energy ranker: keeps the loudest active audio sources of a media session
// in rank order (rank 1 the loudest, at most three ranked, the others -1).
//
// The owner makes one ranker per media session and one candidate per audio
// receiver, and updates a candidate with the energy and voice flag of each
// of its packets; updates arrive on the receiving streams' threads.
//
// Locks: a candidate's lock is held during its own update and name change;
// the ranker's lock is taken inside it (candidate before ranker) while the
// list changes. Every field that ranking reads of another candidate
// (energy, activity, time, rank, name) is written under the ranker's lock,
// so ranking reads consistent values without taking the other candidates'
// locks (which could deadlock against their own updates). The ranker knows
// all its candidates, ranked or not: its destruction takes each one's lock,
// so it waits for an update in progress, and detaches it (ranker null,
// rank -1). The owner still destructs no candidate while it is updated.
#ifndef JEX_MEDIAPAYLOAD_JEXENERGYRANKER_H
#define JEX_MEDIAPAYLOAD_JEXENERGYRANKER_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexstring.h"

#define JEX_ENERGY_RANKER_MAX_RANK 3
#define JEX_ENERGY_RANKER_UNRANKED (-1)

struct JexEnergyRankerCandidate;

struct JexEnergyRankerNode {
  JexEnergyRankerNode* previous;
  JexEnergyRankerNode* next;
  JexEnergyRankerCandidate* candidate;
};

struct JexEnergyRanker {
  JexCriticalSection lock;
  JexAllocator* allocator;
  JexEnergyRankerNode* first;  // worst rank
  JexEnergyRankerNode* last;   // rank 1
  JexAllocator* nodeAllocator;
  int32_t maximumRank;
  JexEnergyRankerCandidate* candidates;  // every candidate of the ranker
};

struct JexEnergyRankerCandidate {
  JexEnergyRanker* ranker;  // null once the ranker is gone
  int32_t rank;             // 1..maximum, or -1
  int8_t energy;            // dBFS, -127..0
  bool active;
  int64_t lastUpdate;         // monotonic ns
  JexEnergyRankerNode* node;  // null when unranked
  JexString name;
  JexCriticalSection lock;
  uint8_t mode;  // 0 energy-based, 1 flag-based
  bool firstPending;
  uint8_t firstFlag;
  JexEnergyRankerCandidate* nextCandidate;  // in the ranker's candidate list
  JexEnergyRankerCandidate* previousCandidate;
};

extern "C" {

// Null when the lock cannot be made.
JexEnergyRanker* JexEnergyRankerConstruct(JexEnergyRanker* ranker, JexAllocator* allocator);
// Detaches every candidate (waiting for an update of it in progress).
void JexEnergyRankerDestruct(JexEnergyRanker* ranker);
// Null, nothing held, when something cannot be built.
JexEnergyRankerCandidate* JexEnergyRankerCandidateConstruct(JexEnergyRankerCandidate* candidate,
                                                            JexEnergyRanker* ranker,
                                                            JexAllocator* allocator);
void JexEnergyRankerCandidateDestruct(JexEnergyRankerCandidate* candidate);
bool JexEnergyRankerCandidateSetName(JexEnergyRankerCandidate* candidate, const char* text);
bool JexEnergyRankerCandidateUpdate(JexEnergyRankerCandidate* candidate, int32_t energy,
                                    uint8_t voice, bool* rankChanged);
bool JexEnergyRankerCandidateSetEnergy(JexEnergyRankerCandidate* candidate, int8_t energy,
                                       uint8_t voice);
// Takes the candidate out of the ranking: the others close up, and the
// candidate is unranked.
bool JexEnergyRankerRemoveCandidate(JexEnergyRanker* ranker, JexEnergyRankerCandidate* candidate);
void JexEnergyRankerUpdateCandidate(JexEnergyRanker* ranker, JexEnergyRankerCandidate* candidate);

}  // extern "C"

#endif
