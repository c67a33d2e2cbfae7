/*
 * Turns each packet's energy and voice flag into an activity state and lets the updated candidate
 * climb a linked list that runs from the worst rank at the front to rank 1 at the end. An update
 * stores the new values first and then compares that one candidate with those ahead of it; the
 * others shift only when it passes them. Nothing runs on a timer, so a candidate that falls silent
 * keeps its place until another passes it or it is removed. A second list holds every registered
 * candidate, ranked or not, so that destruction can detach them all.
 */
#include "jex/mediapayload/jexenergyranker.h"

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"

namespace {

const int64_t kStale = 500000000;  // 0.5 s without update
const int kInactiveBelow = -96;    // dBFS

// Registered once by the module (or on first use without it): never a
// process-wide variable written from the threads that log.
JexLogCategory EnergyRankerCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_EnergyRanker); }

const char* CandidateName(const JexEnergyRankerCandidate* c) { return JexStringGetCStr(&c->name); }

// Energy decides while the flag still equals that of the first packet, since a flag that never
// varies tells nothing. The first differing flag switches the candidate to flag-based for good,
// and energy then no longer affects activity. With flags 0, 0, 1 the first two packets are judged
// by energy (-95 is active, -96 is not) and the third is active whatever its energy.
void ApplyActivity(JexEnergyRankerCandidate* c, int8_t energy, uint8_t flag) {
  if (c->mode == 0 && c->firstPending) {
    c->firstFlag = flag;
    c->firstPending = false;
    c->active = energy > kInactiveBelow;
  } else if (c->mode == 0 && flag == c->firstFlag) {
    c->active = energy > kInactiveBelow;
  } else if (c->mode == 0) {
    c->mode = 1;
    c->active = flag != 0;
  } else {
    c->active = flag != 0;
  }
  c->energy = energy;
  c->lastUpdate = JexTimeGetCurrentMonotonicTime();
}

// Ranker lock held for all list helpers.
void Unlink(JexEnergyRanker* r, JexEnergyRankerNode* n) {
  // The candidate's node pointer is not touched here, so each caller clears it once the node is
  // freed.
  if (n->previous != nullptr)
    n->previous->next = n->next;
  else
    r->first = n->next;
  if (n->next != nullptr)
    n->next->previous = n->previous;
  else
    r->last = n->previous;
  JexAllocatorDeallocate(r->nodeAllocator, n, sizeof *n);
}

// Inserts c's new node before `before` (null: at the end, rank 1).
bool InsertBefore(JexEnergyRanker* r, JexEnergyRankerCandidate* c, JexEnergyRankerNode* before) {
  auto* n =
      (JexEnergyRankerNode*)JexAllocatorAllocate(r->nodeAllocator, sizeof(JexEnergyRankerNode));
  if (n == nullptr) return false;
  n->candidate = c;
  n->next = before;
  // A null `before` means the end of the list, so the old last node becomes the neighbour; in an
  // empty list that is null too, and n becomes both first and last.
  n->previous = before != nullptr ? before->previous : r->last;
  if (n->previous != nullptr)
    n->previous->next = n;
  else
    r->first = n;
  if (before != nullptr)
    before->previous = n;
  else
    r->last = n;
  c->node = n;
  return true;
}

void RemoveLocked(JexEnergyRanker* r, JexEnergyRankerCandidate* c) {
  if (c->node == nullptr) return;
  // The nodes in front of c hold the worse ranks and close up by one: when rank 1 of three leaves,
  // 3 becomes 2 and 2 becomes 1.
  for (JexEnergyRankerNode* n = r->first; n != nullptr && n != c->node; n = n->next)
    --n->candidate->rank;
  Unlink(r, c->node);
  c->node = nullptr;
  c->rank = JEX_ENERGY_RANKER_UNRANKED;
}

void RankLocked(JexEnergyRanker* r, JexEnergyRankerCandidate* c) {
  // Rank 1 has nobody left to pass. An inactive candidate does not climb, but it is not taken out
  // either.
  if (c->rank == 1 || !c->active) return;
  JexEnergyRankerNode* s = c->node != nullptr ? c->node->next : r->first;
  while (s != nullptr) {
    JexEnergyRankerCandidate* other = s->candidate;
    // Age is measured against c's last update, not the current time. If c was updated at 2.0 s and
    // the other at 1.4 s, the 0.6 s gap lets c pass even a louder candidate.
    bool stale = c->lastUpdate - other->lastUpdate > kStale;
    if (stale)
      JEX_LOG_DEBUG(EnergyRankerCategory(), "Timeout for candidate %s in ranker %p and rank %d",
                    CandidateName(other), (void*)r, other->rank);
    // Equal energy does not stop the climb, so of two equally loud candidates the one updated
    // later goes ahead.
    if (!stale && other->active && other->energy > c->energy) {
      // A null node means c was unranked or has already been lifted out after passing someone.
      // Stopped by rank 1, it takes rank 2; stopped by rank 3, it would need rank 4 and stays out.
      // With its node still linked, c has passed nobody and keeps its place.
      if (c->node == nullptr && other->rank + 1 <= r->maximumRank) {
        if (InsertBefore(r, c, s)) c->rank = other->rank + 1;
      } else if (c->node == nullptr) {
        c->rank = JEX_ENERGY_RANKER_UNRANKED;
      }
      return;
    }
    if (c->node != nullptr) {
      // c leaves its old place only on passing its first candidate, so an update that passes
      // nobody allocates nothing. s is a different node and stays valid.
      Unlink(r, c->node);
      c->node = nullptr;
      continue;  // look at the same candidate again
    }
    // Read before s may be freed below.
    JexEnergyRankerNode* next = s->next;
    // The passed candidate falls one rank. If c came from rank 3, the old rank 2 fills that place;
    // if c came from outside a full list, the old rank 3 would become 4 and drops out.
    if (++other->rank > r->maximumRank) {
      Unlink(r, s);
      other->node = nullptr;
      other->rank = JEX_ENERGY_RANKER_UNRANKED;
    }
    s = next;
  }
  // Reached when everyone ahead was passed or the list was empty.
  c->rank = InsertBefore(r, c, nullptr) ? 1 : JEX_ENERGY_RANKER_UNRANKED;
}

void Register(JexEnergyRanker* r, JexEnergyRankerCandidate* c) {
  c->previousCandidate = nullptr;
  c->nextCandidate = r->candidates;
  if (r->candidates != nullptr) r->candidates->previousCandidate = c;
  r->candidates = c;
}

void Unregister(JexEnergyRanker* r, JexEnergyRankerCandidate* c) {
  if (c->previousCandidate != nullptr)
    c->previousCandidate->nextCandidate = c->nextCandidate;
  else
    r->candidates = c->nextCandidate;
  if (c->nextCandidate != nullptr) c->nextCandidate->previousCandidate = c->previousCandidate;
  c->nextCandidate = c->previousCandidate = nullptr;
}

}  // namespace

JexEnergyRanker* JexEnergyRankerConstruct(JexEnergyRanker* ranker, JexAllocator* allocator) {
  if (JexCriticalSectionConstruct(&ranker->lock) == nullptr) return nullptr;
  ranker->allocator = allocator;
  ranker->nodeAllocator = allocator;
  ranker->first = ranker->last = nullptr;
  ranker->maximumRank = JEX_ENERGY_RANKER_MAX_RANK;
  ranker->candidates = nullptr;
  return ranker;
}

void JexEnergyRankerDestruct(JexEnergyRanker* ranker) {
  for (;;) {
    // The head is only read here. Keeping the ranker's lock while waiting for the candidate's
    // would reverse the lock order and could deadlock with an update.
    JexCriticalSectionEnter(&ranker->lock);
    JexEnergyRankerCandidate* c = ranker->candidates;
    JexCriticalSectionLeave(&ranker->lock);
    if (c == nullptr) break;
    // Candidate before ranker, as in an update: this waits for one in progress.
    JexCriticalSectionEnter(&c->lock);
    JexCriticalSectionEnter(&ranker->lock);
    // The ranker's lock was free in between, so the link is checked again before anything is
    // undone.
    if (c->ranker == ranker) {
      RemoveLocked(ranker, c);
      Unregister(ranker, c);
      c->ranker = nullptr;
    }
    JexCriticalSectionLeave(&ranker->lock);
    JexCriticalSectionLeave(&c->lock);
  }
  JexCriticalSectionDestruct(&ranker->lock);
}

JexEnergyRankerCandidate* JexEnergyRankerCandidateConstruct(JexEnergyRankerCandidate* candidate,
                                                            JexEnergyRanker* ranker,
                                                            JexAllocator* allocator) {
  if (JexStringConstructDefault(&candidate->name, allocator) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&candidate->lock) == nullptr) {
    JexStringDestruct(&candidate->name);
    return nullptr;
  }
  candidate->ranker = ranker;
  candidate->rank = JEX_ENERGY_RANKER_UNRANKED;
  candidate->energy = -127;
  candidate->active = false;
  candidate->lastUpdate = JexTimeGetCurrentMonotonicTime();
  candidate->node = nullptr;
  candidate->mode = 0;
  candidate->firstPending = true;
  candidate->firstFlag = 0;
  candidate->nextCandidate = candidate->previousCandidate = nullptr;
  // Registration comes last because the ranker's destruction can reach the candidate from then on.
  // Without a ranker the candidate only tracks its activity and stays unranked.
  if (ranker != nullptr) {
    JexCriticalSectionEnter(&ranker->lock);
    Register(ranker, candidate);
    JexCriticalSectionLeave(&ranker->lock);
  }
  return candidate;
}

void JexEnergyRankerCandidateDestruct(JexEnergyRankerCandidate* candidate) {
  JexCriticalSectionEnter(&candidate->lock);
  JexEnergyRanker* r = candidate->ranker;
  if (r != nullptr) {
    JexCriticalSectionEnter(&r->lock);
    // Detaching comes before the name is destructed, since another candidate's ranking may log the
    // name of any ranked one.
    RemoveLocked(r, candidate);
    Unregister(r, candidate);
    candidate->ranker = nullptr;
    JexCriticalSectionLeave(&r->lock);
  }
  JexCriticalSectionLeave(&candidate->lock);
  JexCriticalSectionDestruct(&candidate->lock);
  JexStringDestruct(&candidate->name);
}

bool JexEnergyRankerCandidateSetName(JexEnergyRankerCandidate* candidate, const char* text) {
  JexCriticalSectionEnter(&candidate->lock);
  JexEnergyRanker* r = candidate->ranker;
  if (r != nullptr) JexCriticalSectionEnter(&r->lock);
  bool ok = JexStringAssignCStr(&candidate->name, text) != nullptr;
  if (r != nullptr) JexCriticalSectionLeave(&r->lock);
  JexCriticalSectionLeave(&candidate->lock);
  return ok;
}

bool JexEnergyRankerCandidateUpdate(JexEnergyRankerCandidate* candidate, int32_t energy,
                                    uint8_t voice, bool* rankChanged) {
  JexCriticalSectionEnter(&candidate->lock);
  bool changed = false;
  // Clamped before the cast, so a value outside int8_t cannot wrap: 5 becomes 0 and -200 becomes
  // -127.
  int8_t e = (int8_t)(energy > 0 ? 0 : energy < -127 ? -127 : energy);
  JexEnergyRanker* r = candidate->ranker;
  if (r == nullptr) {
    ApplyActivity(candidate, e, voice);
  } else {
    JexCriticalSectionEnter(&r->lock);
    ApplyActivity(candidate, e, voice);
    // Read under the ranker's lock, so only a move made by this call counts as a change; an
    // earlier demotion through another candidate's update is not reported.
    int32_t before = candidate->rank;
    RankLocked(r, candidate);
    changed = candidate->rank != before;
    // Copied because other updates can change the rank once the ranker's lock is released for
    // logging.
    int32_t rank = candidate->rank;
    JexCriticalSectionLeave(&r->lock);
    if (changed && rank > 0)
      JEX_LOG_DEBUG(EnergyRankerCategory(),
                    "Updating candidate %s in ranker %p to rank %u with energy %d(dBFS) ",
                    CandidateName(candidate), (void*)r, (unsigned)rank, (int)e);
    else if (changed)
      JEX_LOG_DEBUG(EnergyRankerCategory(),
                    "Updating candidate %s in ranker %p to unranked with energy %d(dBFS) ",
                    CandidateName(candidate), (void*)r, (int)e);
  }
  JexCriticalSectionLeave(&candidate->lock);
  if (rankChanged != nullptr) *rankChanged = changed;
  return true;
}

bool JexEnergyRankerCandidateSetEnergy(JexEnergyRankerCandidate* candidate, int8_t energy,
                                       uint8_t voice) {
  JexCriticalSectionEnter(&candidate->lock);
  JexEnergyRanker* r = candidate->ranker;
  if (r != nullptr) JexCriticalSectionEnter(&r->lock);
  // Stores the values without ranking, so the position stays as it is until a later update. Unlike
  // the update call, this one does not clamp the energy.
  ApplyActivity(candidate, energy, voice);
  if (r != nullptr) JexCriticalSectionLeave(&r->lock);
  JexCriticalSectionLeave(&candidate->lock);
  return true;
}

bool JexEnergyRankerRemoveCandidate(JexEnergyRanker* ranker, JexEnergyRankerCandidate* candidate) {
  JexCriticalSectionEnter(&ranker->lock);
  JEX_LOG_DEBUG(EnergyRankerCategory(),
                "Removing candidate %s in ranker %p with energy %d and rank %d",
                CandidateName(candidate), (void*)ranker, (int)candidate->energy, candidate->rank);
  // The candidate stays registered, so a later update while it is active can rank it again.
  RemoveLocked(ranker, candidate);
  JexCriticalSectionLeave(&ranker->lock);
  return true;
}

void JexEnergyRankerUpdateCandidate(JexEnergyRanker* ranker, JexEnergyRankerCandidate* candidate) {
  JexCriticalSectionEnter(&ranker->lock);
  // Ranks with the energy, activity and time already stored, without counting as a new packet.
  RankLocked(ranker, candidate);
  JexCriticalSectionLeave(&ranker->lock);
}
