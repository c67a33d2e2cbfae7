// The entry operations: remote sinks with their show levels and the tile
// count, local sources and the peers' show requests.
#include <math.h>
#include <stdlib.h>

#include "jex/client/jexresourcemanager_impl.h"

using namespace jexrm;

// Short names for the log categories, undefined again at the end of the file.
#define RM_LOG JexResourceManagerCategory
#define RM_UPDATES JexResourceManagerUpdatesCategory
#define RM_DECODE JexResourceManagerDecodeCategory
#define RM_PACE JexResourceManagerPACECategory

namespace {

// Each row is {resolution factor, frame rate factor}, indexed by show level 0 to 9. A sink's pixel
// rate is 2 * r * r * f times its window's rate, so level 0 asks 1/32 of the window, level 6
// exactly the window and level 9 6.75 times it. From one level to the next the product never falls
// (levels 2 and 3 are equal at 1/8), and the search for a lower level in
// JexResourceManagerProcessVideoSinkConstraints counts on that.
const float kShowLevels[10][2] = {
    {0.25f, 0.25f}, {0.25f, 0.5f}, {0.25f, 1.0f}, {0.5f, 0.25f}, {0.5f, 0.5f},
    {0.5f, 1.0f},   {1.0f, 0.5f},  {1.0f, 1.0f},  {1.5f, 1.0f},  {1.5f, 1.5f},
};

// The framework's partition sort over records that may be moved bytewise:
// middle element as pivot, not stable.
template <typename T, typename Less>
void EntryPartitionSort_(T* a, int64_t lo, int64_t hi, Less less) {
  // Each round partitions the range, recurses into the smaller part and loops on the larger one,
  // so the recursion depth stays logarithmic even when the pivots are poor.
  while (lo < hi) {
    alignas(T) unsigned char pivotBytes[sizeof(T)];
    // The pivot is a bytewise copy because the swaps below may move the element it came from. It
    // is a mere image: it is not destructed and owns nothing.
    memcpy(pivotBytes, (const void*)&a[lo + (hi - lo) / 2], sizeof(T));
    const T& pivot = *reinterpret_cast<const T*>(pivotBytes);
    int64_t i = lo, j = hi;
    // Both scans stop at elements equal to the pivot, which keeps them inside the range without a
    // bounds test. This needs a strict less; a comparison that is true for equal elements would
    // run past the ends.
    while (i <= j) {
      while (less(a[i], pivot)) ++i;
      while (less(pivot, a[j])) --j;
      // The case i == j also swaps and steps, so the two indices cross and both remaining parts
      // are smaller than the range. Ascending example: 3 1 2 has pivot 1, becomes 1 3 2 with i = 1
      // and j = 0, and the loop goes on with the last two.
      if (i <= j) {
        // Swapping raw bytes moves strings and shared pointers together with their ownership. No
        // copy is constructed, so nothing is allocated and the swap cannot fail halfway.
        unsigned char t[sizeof(T)];
        memcpy(t, (const void*)&a[i], sizeof(T));
        memcpy((void*)&a[i], (const void*)&a[j], sizeof(T));
        memcpy((void*)&a[j], t, sizeof(T));
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      EntryPartitionSort_(a, lo, j, less);
      lo = i;
    } else {
      EntryPartitionSort_(a, i, hi, less);
      hi = j;
    }
  }
}

// The kind decides which identifier counts. For a slot sink the id is not read and may be null;
// for other kinds the slot is ignored and id must be a valid string.
bool SameSink_(const JexVideoSinkConstraints* s, int32_t kind, const char* id, int32_t slot) {
  if (s->idKind != kind) return false;
  return kind == JEX_VIDEOSINKIDKIND_Slot ? s->slot == slot : strcmp(s->id.text, id) == 0;
}

// Reads one named constraint of the sink, or gives back absent when it has none. The flag wide
// picks the 64-bit member of the value, as the frame interval needs; width and height use the
// 32-bit one.
uint64_t EntrySinkValue_(const JexVideoSinkConstraints* s, const char* type, uint64_t absent,
                         bool wide) {
  const JexConstraint* c = JexConstraintsFindObject(&s->constraints, type, s->owner);
  if (c == nullptr) return absent;
  return wide ? c->value.u64 : c->value.u32;
}

}  // namespace

bool JexResourceManagerConstraintsRemoveVideoSinkConstraints(JexResourceManagerConstraints* k,
                                                            int32_t kind, const char* id,
                                                            int32_t slot) {
  // Removes every sink that matches, then evens out the show levels of those left and repairs the
  // presence bit, the order and the cursors. Returns false, with the list unchanged, when nothing
  // matched.
  JexVector<JexVideoSinkConstraints>* v = &k->sinkConstraints;
  bool found = false;
  for (JexSizeT i = 0; i < JexVectorGetSize(v);) {
    JexVideoSinkConstraints* s = v->begin + i;
    if (!SameSink_(s, kind, id, slot)) {
      ++i;
      continue;
    }
    found = true;
    JexVideoSinkIdentity* identity = (JexVideoSinkIdentity*)JexSharedPtrGet(&s->sink);
    // NotifySink_ asks this guard before it calls back, so it is closed while the identity can
    // still be reached through the entry.
    if (identity != nullptr) JexCallbackGuardClose(&identity->guard);
    JEX_LOG_DEBUG(RM_LOG, "Removed video sink constraint for source %s", s->id.text);
    // The last entry is copied over the removed one and the tail is erased. The index is not
    // advanced, because the entry that has just moved in still has to be tested.
    JexVideoSinkConstraints* last = v->end - 1;
    if (s != last) JexVideoSinkConstraintsAssign(s, last);
    SinkConstraintsVec::Erase(v, last);
  }
  if (!found) {
    JEX_LOG_WARNING(RM_LOG, "Video sink constraint for source %s not found when removing",
                    id != nullptr ? id : "");
    return false;
  }
  JexSizeT n = JexVectorGetSize(v);
  int64_t sum = 0;
  for (JexVideoSinkConstraints* s = v->begin; s != v->end; ++s) sum += s->showLevel;
  // Each remaining sink gets the average level, rounded down: levels 9, 4 and 4 sum to 17 and
  // become 5, 5 and 5. With no sink left the body does not run, so n is not divided by when it is
  // 0.
  for (JexVideoSinkConstraints* s = v->begin; s != v->end; ++s) s->showLevel = (int32_t)(sum / (int64_t)n);
  if (n == 0) {
    JexBitSetErase(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_HasSinks);
  } else if (n == 1) {
    // A single sink needs no sorting, but both cursors must point at it. With more, filling the
    // gap from the tail may have broken the order, so SortSinks restores it and the cursors.
    k->sinkDecrementCursor = k->sinkIncrementCursor = 0;
  } else {
    SortSinks(k);
  }
  return true;
}

namespace jexrm {

// Orders the sinks and restarts both cursors. The first sink is the next to step down and the last
// the next to step up, so the chosen order decides who loses and who gains quality first: largest
// preference in front for order 0, lowest pixel rate for order 1, lowest slot or id otherwise.
void SortSinks(JexResourceManagerConstraints* k) {
  JexVector<JexVideoSinkConstraints>* v = &k->sinkConstraints;
  if (JexVectorGetSize(v) >= 2) {
    if (k->sinkOrder == 0)
      JexVideoSinkConstraintsSortByPreference(v);
    else if (k->sinkOrder == 1)
      JexVideoSinkConstraintsSortByPixelRate(v);
    else
      JexVideoSinkConstraintsSortById(v);
  }
  JexSizeT n = JexVectorGetSize(v);
  k->sinkDecrementCursor = 0;
  // The test for 0 keeps n - 1 from wrapping on an empty list.
  k->sinkIncrementCursor = n > 0 ? (uint32_t)(n - 1) : 0;
}

}  // namespace jexrm

// Largest preference value first. The partition sort is not stable, so sinks of equal preference
// may change places.
void JexVideoSinkConstraintsSortByPreference(JexVector<JexVideoSinkConstraints>* v) {
  int64_t n = (int64_t)JexVectorGetSize(v);
  if (n < 2) return;
  EntryPartitionSort_(
      v->begin, 0, n - 1, [](const JexVideoSinkConstraints& a, const JexVideoSinkConstraints& b) {
        return JexVideoSinkConstraintsGetPreference(&a) > JexVideoSinkConstraintsGetPreference(&b);
      });
}

// Lowest requested pixel rate first, the opposite direction to the preference order.
void JexVideoSinkConstraintsSortByPixelRate(JexVector<JexVideoSinkConstraints>* v) {
  int64_t n = (int64_t)JexVectorGetSize(v);
  if (n < 2) return;
  EntryPartitionSort_(v->begin, 0, n - 1,
                      [](const JexVideoSinkConstraints& a, const JexVideoSinkConstraints& b) {
                        return JexVideoSinkConstraintsGetRequestedPixelRate(&a) <
                               JexVideoSinkConstraintsGetRequestedPixelRate(&b);
                      });
}

// Slot sinks first by slot number, then source sinks by their id read as a
// decimal number (ids that are not numbers count as 0).
void JexVideoSinkConstraintsSortById(JexVector<JexVideoSinkConstraints>* v) {
  int64_t n = (int64_t)JexVectorGetSize(v);
  if (n < 2) return;
  EntryPartitionSort_(v->begin, 0, n - 1,
                      [](const JexVideoSinkConstraints& a, const JexVideoSinkConstraints& b) {
                        bool as = a.idKind == JEX_VIDEOSINKIDKIND_Slot;
                        bool bs = b.idKind == JEX_VIDEOSINKIDKIND_Slot;
                        // Comparing the kinds before the values keeps the order consistent, since
                        // a slot number and an id have no common scale.
                        if (as != bs) return as;
                        if (as) return a.slot < b.slot;
                        // Reading the ids as numbers puts "9" before "10", which a text comparison
                        // would not. strtoll stops at the first character that is not a digit, so
                        // "12ab" counts as 12.
                        return strtoll(a.id.text, nullptr, 10) < strtoll(b.id.text, nullptr, 10);
                      });
}

// Largest preference value first, as for the sinks.
void JexVideoSourceConstraintsSortByPreference(JexVector<JexVideoSourceConstraints>* v) {
  int64_t n = (int64_t)JexVectorGetSize(v);
  if (n < 2) return;
  EntryPartitionSort_(v->begin, 0, n - 1,
                      [](const JexVideoSourceConstraints& a, const JexVideoSourceConstraints& b) {
                        return JexVideoSourceConstraintsGetPreference(&a) >
                               JexVideoSourceConstraintsGetPreference(&b);
                      });
}

// ---------------------------------------------------------------------------
// Sinks

const char* JexResourceManagerConstraintsUpdateVideoSinkConstraints(
    JexResourceManagerConstraints* k, const JexVideoSinkConstraints* s) {
  // Returns "Updated" or "Added" for the caller's log line, or null when a copy failed. The caller
  // must hold the manager's lock if k is the manager's own.
  JexVector<JexVideoSinkConstraints>* v = &k->sinkConstraints;
  JexVideoSinkConstraints* found = nullptr;
  int64_t all = 0;
  for (JexVideoSinkConstraints* x = v->begin; x != v->end; ++x) {
    // The first match is taken, but the loop runs on because the total of all levels is needed
    // when the sink turns out to be new.
    if (found == nullptr && SameSink_(x, s->idKind, s->id.text, s->slot)) found = x;
    all += x->showLevel;
  }
  bool resort;
  const char* what;
  if (found != nullptr) {
    // Compared before the assignment below overwrites the old preference.
    bool preferenceChanged =
        JexVideoSinkConstraintsGetPreference(found) != JexVideoSinkConstraintsGetPreference(s);
    // The show level is the manager's running state, not part of the request, so it is saved
    // across the assignment; otherwise each update would throw away the level the sink had
    // reached.
    int32_t level = found->showLevel;
    if (!JexVideoSinkConstraintsAssign(found, s)) return nullptr;
    found->showLevel = level;
    resort = preferenceChanged;
    what = "Updated";
  } else {
    if (!SinkConstraintsVec::PushBack(v, s)) return nullptr;
    // The new sink counts as level 9 in the average, and the size already includes it. Levels 5
    // and 3 plus a new sink give (8 + 9) / 3 = 5 for all three; the very first sink gets 9.
    int32_t level = (int32_t)((all + 9) / (int64_t)JexVectorGetSize(v));
    for (JexVideoSinkConstraints* x = v->begin; x != v->end; ++x) x->showLevel = level;
    SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_HasSinks);
    resort = true;
    what = "Added";
  }
  // With fewer than two sinks the cursors are left as they are. A stale value does no harm, as
  // both are taken modulo the number of sinks when used.
  if (resort && JexVectorGetSize(v) >= 2) SortSinks(k);
  return what;
}

bool JexResourceManagerUpdateVideoSinkConstraints(JexResourceManager* m,
                                                  const JexVideoSinkConstraints* s) {
  if (!m->enabled) return false;
  Hold hold(m);
  const char* what = JexResourceManagerConstraintsUpdateVideoSinkConstraints(&m->constraints, s);
  // The level is tested first so that the text is built, with its allocations, only when it will
  // be logged.
  if (what != nullptr && JexLogIsEnabled(JEX_LOGLEVEL_INFO, RM_UPDATES)) {
    JexString text;
    JexStringConstructDefault(&text, m->allocator);
    JexVideoSinkConstraintsAppendText(s, &text);
    JEX_LOG_INFO(RM_UPDATES, "%s video sink constraint for source %s", what, text.text);
    JexStringDestruct(&text);
  }
  return true;
}

bool JexResourceManagerRemoveVideoSinkConstraints(JexResourceManager* m, int32_t idKind,
                                                  const char* id, int32_t slot) {
  if (!m->enabled) return false;
  Hold hold(m);
  // With no sinks and no limit on their number there is nothing to remove. Past this point the
  // result is true whether or not a sink matched; an unknown one shows up in the log only.
  if (JexVectorIsEmpty(&m->constraints.sinkConstraints) &&
      !JexResourceManagerConstraintsHas(&m->constraints, JEX_RESOURCEMANAGERCONSTRAINTS_MaxVideoSinks))
    return false;
  JexResourceManagerConstraintsRemoveVideoSinkConstraints(&m->constraints, idKind, id, slot);
  JEX_LOG_DEBUG(RM_UPDATES, "Removed video sink constraint for source %s", id != nullptr ? id : "");
  return true;
}

bool JexResourceManagerLayoutChanged(JexResourceManager* m) {
  if (!m->enabled) return false;
  // The owner is asked for both factors before the lock is taken, so its answer is not awaited
  // with the manager locked.
  uint32_t a = EncodeFactor(m), b = DecodeFactor(m);
  Hold hold(m);
  // The default from the parameters fills in only when no receive limit was set, so an explicit
  // limit survives layout changes.
  if (!JexResourceManagerConstraintsHas(&m->constraints, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate)) {
    m->constraints.maxReceiveBitRate = m->parameters.receiveMaxBitRate;
    SetBit(&m->constraints.presence, JEX_RESOURCEMANAGERCONSTRAINTS_MaxReceiveBitRate);
  }
  JexResourceManagerUpdatePixelRateConstraints(m, &m->constraints, a, b);
  JexBitSet S;
  JexBitSetConstruct(&S, m->allocator);
  // The set names the subproblems to solve. A layout change concerns the received pictures, so
  // only the decode part runs.
  SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Decode);
  bool ok = JexResourceManagerProcessConstraints(m, &S, JEX_RESOURCEMANAGERENTRYPOINT_LayoutChange);
  JexBitSetDestruct(&S);
  return ok;
}

namespace {
// The level whose factors ask exactly the sink's window at its frame rate.
const int32_t kWindowLevel = 6;

// The pixel rate a sink asks at a show level (as its configuration has it).
uint64_t LevelPixelRate_(const JexVideoSinkConstraints* s, int32_t level) {
  // The level indexes the table unchecked, so callers pass 0 to 9. A 1280 x 720 window at an
  // interval of 33333333 ns asks about 27.6 million pixels a second at level 6 and a quarter of
  // that at level 4.
  double r = kShowLevels[level][0], f = kShowLevels[level][1];
  uint64_t H = EntrySinkValue_(s, JexMaxHeightConstraint, 0, false);
  uint64_t W = EntrySinkValue_(s, JexMaxWidthConstraint, 0, false);
  int64_t I = (int64_t)EntrySinkValue_(s, JexMinFrameIntervalConstraint, (uint64_t)INT64_MAX, true);
  // An interval of 0 would divide by zero and counts as no rate. A missing interval reads as
  // INT64_MAX, whose rate is so small that the product truncates to 0; missing sizes give 0 too.
  // Callers can therefore take 0 as "unknown".
  double maxRate = I != 0 ? 1e9 / (double)I : 0.0;
  return (uint64_t)(2.0 * r * r * f * (double)H * (double)W * maxRate);
}
}  // namespace

bool produceConfigFromConstraint_(JexResourceManager* m, const JexVideoSinkConstraints* s,
                                  JexVideoSinkConfig* out) {
  // The level is clamped for the table lookup only; the value stored in the constraint is not
  // changed.
  int32_t level = s->showLevel < 0 ? 0 : (s->showLevel > 9 ? 9 : s->showLevel);
  double r = kShowLevels[level][0], f = kShowLevels[level][1];
  uint64_t H = EntrySinkValue_(s, JexMaxHeightConstraint, 0, false);
  uint64_t W = EntrySinkValue_(s, JexMaxWidthConstraint, 0, false);
  int64_t I = (int64_t)EntrySinkValue_(s, JexMinFrameIntervalConstraint, (uint64_t)INT64_MAX, true);
  double maxRate = I != 0 ? 1e9 / (double)I : 0.0;
  // Zeroing first gives a defined value to each field not set below. If the id cannot be copied
  // the function returns before anything is owned, so the caller must not destruct the config.
  memset((void*)out, 0, sizeof *out);
  if (JexStringConstructCopy(&out->id, &s->id) == nullptr) return false;
  // The config takes its own share of the sink, so the identity outlives the removal of the
  // constraint for as long as a config refers to it.
  JexSharedPtrConstructCopy(&out->sink, &s->sink);
  out->idKind = s->idKind;
  out->slot = s->slot;
  // Width and height are the whole window whatever the level is; the level acts on the pixel rate
  // alone.
  out->width = (uint32_t)W;
  out->height = (uint32_t)H;
  out->frameInterval = I;
  out->pixelRate = (uint64_t)(2.0 * r * r * f * (double)H * (double)W * maxRate);
  out->bitRate = -1;
  out->owner = m;
  JEX_LOG_DEBUG(RM_DECODE,
                "SinkId: %s Using low cpu shows: %d, frame rate factor: %f, resolution factor: %f, "
                "show level: %d",
                s->id.text, 0, f, r, level);
  return true;
}

bool JexResourceManagerProcessVideoSinkConstraints(JexResourceManager* m,
                                                   JexResourceManagerConstraints*,
                                                   const JexResourceManagerParameters*,
                                                   JexVector<JexVideoSinkConfig>* out) {
  // Two tasks under one lock: move the show levels according to the decode cycle level (0 steps
  // one sink up, 2 steps down, others leave them), then write a config for each sink to out. The
  // unnamed arguments are ignored, since level changes must reach the manager's own constraints
  // and not a copy.
  Hold hold(m);
  JexResourceManagerConstraints* k = &m->constraints;  // the levels live in the manager
  JexSizeT n = JexVectorGetSize(&k->sinkConstraints);
  // Leaves out untouched, and keeps the cursor arithmetic below from taking a remainder by 0.
  if (n == 0) return true;
  if (m->decodeCycleLevel == 2 && m->decodeStarved) {
    // Starved decoders fall seconds behind at one sink a run: every sink
    // steps down at once, and straight below the stream it receives (the
    // upper levels ask more than the window, which changes nothing).
    m->decodeStarved = false;
    // The starved flag was cleared above, so this wide drop happens once per report and later runs
    // go back to one sink at a time.
    uint64_t stream = m->statistics.decodeStreamPixelRate;
    for (JexVideoSinkConstraints* s = k->sinkConstraints.begin; s != k->sinkConstraints.end; ++s) {
      uint64_t window = LevelPixelRate_(s, kWindowLevel);
      // The smaller of the window's and the stream's rate, where 0 means unknown. If both are
      // unknown the target is 0 and the sink drops a single level.
      uint64_t below = window != 0 && (stream == 0 || window < stream) ? window : stream;
      int32_t level = s->showLevel > 9 ? 9 : s->showLevel;
      // Goes down at least one level and on until the request is below the target. With a window
      // rate of 27.6 million and a stream of 20 million, level 9 ends at 5: levels 8, 7 and 6 ask
      // 4.5, 2 and 1 times the window, level 5 half of it.
      int32_t next = level - 1;
      while (next > 0 && below != 0 && LevelPixelRate_(s, next) >= below) --next;
      // A sink already at level 0 would get -1.
      if (next < 0) next = 0;
      JEX_LOG_INFO(RM_DECODE, "Decoders starved: show level for sink: %s, %d->%d", s->id.text,
                   s->showLevel, next);
      s->showLevel = next;
    }
  } else if (m->decodeCycleLevel == 0) {
    // The modulo maps a cursor left over from a longer list back into range.
    uint32_t i = k->sinkIncrementCursor % n;
    JexVideoSinkConstraints* s = k->sinkConstraints.begin + i;
    int32_t next = s->showLevel + 1 < 9 ? s->showLevel + 1 : 9;
    JEX_LOG_DEBUG(RM_DECODE, "Incrementing show level for sink: %s, %d->%d", s->id.text,
                  s->showLevel, next);
    s->showLevel = next;
    // The increment cursor walks from the last sink to the first, then wraps: with three sinks 2,
    // 1, 0, 2. Adding n before subtracting 1 avoids going below zero in unsigned arithmetic.
    k->sinkIncrementCursor = (uint32_t)((i + n - 1) % n);
  } else if (m->decodeCycleLevel == 2) {
    uint32_t i = k->sinkDecrementCursor % n;
    JexVideoSinkConstraints* s = k->sinkConstraints.begin + i;
    int32_t next = s->showLevel - 1 > 0 ? s->showLevel - 1 : 0;
    JEX_LOG_DEBUG(RM_DECODE, "Decrementing show level for sink: %s, %d->%d", s->id.text,
                  s->showLevel, next);
    s->showLevel = next;
    // The decrement cursor walks the other way, from the first sink to the last, so successive
    // runs spread the loss over all sinks.
    k->sinkDecrementCursor = (uint32_t)((i + 1) % n);
  } else {
    JEX_LOG_DEBUG(RM_DECODE, "No change required for cycle capacity");
  }
  for (const JexVideoSinkConstraints* s = k->sinkConstraints.begin; s != k->sinkConstraints.end;
       ++s) {
    JexVideoSinkConfig c;
    // A sink whose config cannot be built is left out, and the others still get theirs.
    if (!produceConfigFromConstraint_(m, s, &c)) continue;
    SinkConfigVec::PushBack(out, &c);
    // The vector keeps its own copy, so the local one gives back its id and its share of the sink.
    JexVideoSinkConfigDestruct(&c);
  }
  return true;
}

namespace {
// Same rule as SameSink_, applied to two configs: slot sinks match by slot number, others by id.
bool SameSinkConfigIdentity_(const JexVideoSinkConfig* a, const JexVideoSinkConfig* b) {
  if (a->idKind != b->idKind) return false;
  return a->idKind == JEX_VIDEOSINKIDKIND_Slot ? a->slot == b->slot : SameId(&a->id, &b->id);
}
void NotifySink_(JexResourceManager* m, const JexVideoSinkConfig* c) {
  if (m->onSinkConfiguration == nullptr) return;
  JexVideoSinkIdentity* identity = (JexVideoSinkIdentity*)JexSharedPtrGet(&c->sink);
  // A closed guard means the sink was removed, and its callback is skipped. Leave must pair with
  // an Enter that succeeded, hence the early return. A sink without an identity is called
  // unguarded.
  if (identity != nullptr && !JexCallbackGuardEnter(&identity->guard)) return;
  m->onSinkConfiguration(m, m->onSinkConfigurationData, c);
  if (identity != nullptr) JexCallbackGuardLeave(&identity->guard);
}
}  // namespace

bool JexResourceManagerUpdateSinkConfiguration(JexResourceManager* m,
                                               const JexVector<JexVideoSinkConfig>* configs) {
  // Works on a snapshot: copy the current configs under the lock, compare and notify with that
  // lock released, then take the lock again to install the result. Because of this the callback
  // can call into the manager without this function holding it up.
  JexVector<JexVideoSinkConfig> current, result;
  Init(&current, m->allocator);
  Init(&result, m->allocator);
  {
    Hold hold(m);
    SinkConfigVec::InsertRange(&current, nullptr, m->config.sinkConfigs.begin,
                               m->config.sinkConfigs.end);
  }
  // Sinks that were already there come first and keep their old order. One that is missing from
  // the new configs drops out of the result, and no callback tells of it.
  for (const JexVideoSinkConfig* c = current.begin; c != current.end; ++c) {
    for (const JexVideoSinkConfig* n = configs->begin; n != configs->end; ++n) {
      if (!SameSinkConfigIdentity_(c, n)) continue;
      bool same = c->width == n->width && c->height == n->height &&
                  c->frameInterval == n->frameInterval && c->pixelRate == n->pixelRate &&
                  c->bitRate == n->bitRate;
      // Only a real difference is reported. The new config is stored either way, so the list
      // always holds the latest copies.
      if (!same) NotifySink_(m, n);
      SinkConfigVec::PushBack(&result, n);
      break;
    }
  }
  // The second pass picks up the sinks without an earlier config; each is reported and appended.
  for (const JexVideoSinkConfig* n = configs->begin; n != configs->end; ++n) {
    bool known = false;
    for (const JexVideoSinkConfig* c = current.begin; c != current.end; ++c)
      if (SameSinkConfigIdentity_(c, n)) known = true;
    if (known) continue;
    NotifySink_(m, n);
    SinkConfigVec::PushBack(&result, n);
  }
  {
    Hold hold(m);
    JEX_LOG_DEBUG(RM_DECODE, "prevNumSinks: %d (%d) currNumSinks: %d (configNumSinks: %d)",
                  (int)JexVectorGetSize(&current), m->config.numSinkConfigs,
                  (int)JexVectorGetSize(&result), m->config.numVideoSinks);
    // The swap installs the new list in constant time and leaves the old one in result, to be
    // destroyed after the lock is gone. The separate count must follow at once, since other steps
    // read it instead of the vector's size.
    SinkConfigVec::Swap(&m->config.sinkConfigs, &result);
    m->config.numSinkConfigs = (int32_t)JexVectorGetSize(&m->config.sinkConfigs);
  }
  SinkConfigVec::Destruct(&current);
  SinkConfigVec::Destruct(&result);
  return true;
}

bool JexResourceManagerProcessNumVideoSinks(JexResourceManager* m,
                                            const JexResourceManagerConstraints* k,
                                            const JexResourceManagerParameters* p,
                                            uint64_t decodePixelRate, uint32_t* count) {
  // Finds a raw count from decode capacity, bandwidth and the configured maximum, then smooths it
  // over up to 30 samples. The count falls easily but, after the first call, rises only at the end
  // of a full round. Only the bandwidth count is taken from k; the other limits come from the
  // manager's own constraints.
  Hold hold(m);
  const JexResourceManagerConstraints* mk = &m->constraints;
  int32_t cur = m->config.numSinkConfigs, old = m->config.numVideoSinks;
  uint32_t bwSinks = JexResourceManagerGetNumSinksForBandwidth(k);
  bool hasMax = JexResourceManagerConstraintsHas(mk, JEX_RESOURCEMANAGERCONSTRAINTS_MaxVideoSinks);
  uint32_t M = hasMax ? mk->maxVideoSinks : 0;
  bool allNine = !JexVectorIsEmpty(&mk->sinkConstraints);
  int64_t L = 0;
  for (const JexVideoSinkConstraints* s = mk->sinkConstraints.begin; s != mk->sinkConstraints.end;
       ++s) {
    if (s->showLevel != 9) allNine = false;
    L += s->showLevel;
  }
  int64_t cpuSinks;
  // Every sink at the top level means decoding has room to spare, so two more than last time are
  // proposed, within the maximum.
  if (allNine && cur > 0) {
    cpuSinks = (int64_t)old + 2;
    if (hasMax && cpuSinks > (int64_t)M) cpuSinks = M;
  } else if (cur == 0) {
    cpuSinks = old;
  } else {
    // Looks for the largest number of sinks that could share the total of the levels at 5 or more
    // each. With 4 sinks and a total of 13, four need 20, three need 15 and two need 10, so the
    // answer is 2. If all current sinks pass, the previous count stands; if none do, it is 1.
    cpuSinks = 1;
    for (int32_t kk = cur; kk >= 1; --kk) {
      if (L >= 5 * (int64_t)kk) {
        cpuSinks = kk == cur ? old : kk;
        break;
      }
    }
  }
  JEX_LOG_INFO(RM_DECODE, "Cpu Sinks: %d, Bw Sinks: %d, Quality Sinks: %d, currNum: %d",
               (int)cpuSinks, (int)bwSinks, 100, cur);
  // Without a maximum, or with one of 0, no count is produced and the caller's variable is not
  // written.
  if (!hasMax || M == 0) return false;
  int64_t raw = cpuSinks < 100 ? cpuSinks : 100;
  if ((int64_t)bwSinks < raw) raw = bwSinks;
  // The lower bound comes before the upper one. M is at least 1 here, so the result lies between 1
  // and M.
  if (raw < 1) raw = 1;
  if (raw > (int64_t)M) raw = M;
  int64_t next = old;
  // References, so each assignment to x or cp below is kept in the manager for the next call.
  uint32_t& x = m->tileSampleIndex;
  uint32_t& cp = m->tileCheckpoint;
  auto lower = [&](int64_t value, const char* kind) {
    (void)kind;
    JEX_LOG_DEBUG(RM_LOG, "Tile count DOWN(%d): raw: %d, old: %d, new: %d ", (int)x, (int)raw,
                  (int)old, (int)value);
  };
  // First call: the raw value is taken as it is and fills all samples, so that later averages do
  // not mix in values that were never measured.
  if (cp == 0) {
    for (uint32_t& t : m->tileSamples) t = (uint32_t)raw;
    x = 1;
    cp = 1;
    m->lastTileAverage = (uint32_t)raw;
    next = raw;
  } else if (x == cp) {
    m->tileSamples[x % 30] = (uint32_t)raw;
    // Below the number of sinks now shown, the count moves three quarters of the way to the raw
    // value: raw 3 with 6 shown gives 15 / 4 = 3. Sums up to 7 give 1, so the count does not reach
    // 0. A checkpoint can lower the count or keep it, not raise it.
    if (raw < cur) {
      next = 3 * raw + cur <= 7 ? 1 : (3 * raw + cur) / 4;
    } else if (raw >= old) {
      next = old;
    } else {
      next = 3 * raw + old <= 7 ? 1 : (3 * raw + old) / 4;
    }
    if (next < old) lower(next, "");
    m->lastTileAverage = (uint32_t)raw;
    cp = 2 * cp;
    JEX_LOG_DEBUG(RM_LOG, "Tile change update (%d), raw: %d, old: %d, new: %d", (int)x, (int)raw,
                  (int)old, (int)next);
    x = x + 1;
  } else if (x % 30 != 0 && x % 15 != 0) {
    m->tileSamples[x % 30] = (uint32_t)raw;
    JEX_LOG_DEBUG(RM_LOG, "Tile sample: %d", (int)raw);
    x = (x + 1) % 30;
    next = old;
  } else if (x % 30 == 15) {
    m->tileSamples[15] = (uint32_t)raw;
    int64_t sum = 0;
    // The half-round average covers slots 0 to 14. The sample just stored in slot 15 first counts
    // in the average of the full round.
    for (int i = 0; i < 15; ++i) {
      sum += m->tileSamples[i];
      JEX_LOG_DEBUG(RM_LOG, "Tile sample averged: %d", (int)m->tileSamples[i]);
    }
    int64_t avg = sum / 15;
    // An average below the sinks shown pulls the count three quarters of the way down; one that is
    // merely below the old count pulls it halfway, so old 8 and average 5 give 6. A higher average
    // changes nothing until the round is full.
    if (avg < cur)
      next = cur + 3 * avg <= 7 ? 1 : (cur + 3 * avg) / 4;
    else if (avg < old)
      next = old + avg < 4 ? 1 : (old + avg) / 2;
    else
      next = old;
    if (next < old) lower(next, "");
    m->lastTileAverage = (uint32_t)avg;
    JEX_LOG_INFO(RM_LOG, "Tile change update (%d), raw: %d, old: %d, new: %d", (int)x, (int)raw,
                 (int)old, (int)next);
    x = 16;
  } else {
    // Index 0 closes a round: slot 0 is refreshed and all 30 samples are averaged.
    m->tileSamples[0] = (uint32_t)raw;
    int64_t sum = 0;
    for (int i = 0; i < 30; ++i) {
      sum += m->tileSamples[i];
      JEX_LOG_DEBUG(RM_LOG, "Tile sample averaged: %d", (int)m->tileSamples[i]);
    }
    int64_t avg = sum / 30;
    if (avg < cur) {
      next = cur + 3 * avg <= 7 ? 1 : (cur + 3 * avg) / 4;
    } else if (avg < old) {
      next = old + avg < 4 ? 1 : (old + avg) / 2;
    } else if (old >= avg || m->receiveBwLevel != 0) {
      next = old;
    } else {
      // Moves a quarter of the way up, rounded up so that any rise gains at least one: old 4 with
      // average 5 gives 20 / 4 = 5, and with average 10 it gives 25 / 4 = 6. The cap at M follows
      // because the old count may stem from a larger maximum.
      next = (avg + 3 * old + 3) / 4;
      if (next > (int64_t)M) next = M;
      JEX_LOG_DEBUG(RM_LOG, "Tile count UP(%d) : raw: %d, old: %d, new: %d", (int)x, (int)raw,
                    (int)old, (int)next);
    }
    if (next < old) lower(next, "");
    m->lastTileAverage = (uint32_t)avg;
    JEX_LOG_DEBUG(RM_LOG, "Tile change update (%d), raw: %d, old: %d, new: %d", (int)x, (int)raw,
                  (int)old, (int)next);
    x = x + 1;
  }
  JEX_LOG_INFO(RM_UPDATES, "Calculated %u video sinks: decode pixel rate %llu, rate / sink %llu, max sinks %u",
               (unsigned)next, (unsigned long long)decodePixelRate,
               (unsigned long long)(p != nullptr ? p->pixelRatePerSink : 0), (unsigned)M);
  *count = next < 0 ? 0 : (uint32_t)next;
  return true;
}


// ---------------------------------------------------------------------------
// Local sources

bool JexResourceManagerConstraintsAddVideoSourceConstraints(JexResourceManagerConstraints* k,
                                                            const JexVideoSourceConstraints* s) {
  // Ids are unique in the list; a second entry for the same id is refused and the first is kept.
  if (FindSourceConstraints(k, &s->sourceId) != nullptr) {
    JEX_LOG_WARNING(RM_LOG, "Duplicate video source constraint for source %s", s->sourceId.text);
    return false;
  }
  if (!SourceConstraintsVec::PushBack(&k->sourceConstraints, s)) return false;
  // Sorting moves entries, so pointers found earlier in this list no longer point at their source.
  JexVideoSourceConstraintsSortByPreference(&k->sourceConstraints);
  SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_HasSources);
  return true;
}

bool JexResourceManagerConstraintsRemoveVideoSourceConstraints(JexResourceManagerConstraints* k,
                                                               const JexString* id) {
  JexVideoSourceConstraints* s = FindSourceConstraints(k, id);
  if (s == nullptr) {
    JEX_LOG_WARNING(RM_LOG, "Video source constraint for source %s not found when removing", id->text);
    return false;
  }
  SourceConstraintsVec::Erase(&k->sourceConstraints, s);
  // The presence bit tells whether the list has entries, so it must go together with the last one.
  if (JexVectorIsEmpty(&k->sourceConstraints))
    JexBitSetErase(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_HasSources);
  return true;
}

bool JexResourceManagerConstraintsUpdateVideoSourceConstraints(JexResourceManagerConstraints* k,
                                                               const JexVideoSourceConstraints* s) {
  // An unknown source is refused, not added.
  JexVideoSourceConstraints* old = FindSourceConstraints(k, &s->sourceId);
  if (old == nullptr) {
    JEX_LOG_WARNING(RM_LOG, "Video source constraint for source %s not found when updating",
                    s->sourceId.text);
    return false;
  }
  return JexVideoSourceConstraintsAssign(old, s);  // in place: the order is not restored
}

bool JexResourceManagerConfigRemoveVideoSourceConfig(JexResourceManagerConfig* config,
                                                     const JexString* id) {
  // Drops the configuration alone; the source's constraints, show record and statistics are
  // removed separately by the caller.
  JexVideoSourceConfig* c = FindSourceConfig(&config->sourceConfigs, id);
  if (c == nullptr) {
    JEX_LOG_WARNING(RM_LOG, "Video source config for source %s not found when removing", id->text);
    return false;
  }
  SourceConfigVec::Erase(&config->sourceConfigs, c);
  return true;
}

// Recomputes all source configurations and hands them on directly. The constraints are copied
// under the lock, so the calculation and the update that follows can run without it.
bool JexResourceManagerForceEncoderUpdate(JexResourceManager* m, bool useOrderedList) {
  JexVector<JexVideoSourceConfig> fresh;
  Init(&fresh, m->allocator);
  JexResourceManagerConstraints k;
  bool ok;
  {
    Hold hold(m);
    ok = JexResourceManagerConstraintsConstructCopy(&k, &m->constraints) != nullptr;
  }
  if (ok) {
    ok = useOrderedList
             ? JexResourceManagerProcessConstraintsIdealThroughOrderedCapabilities(&k, &m->parameters,
                                                                                   &fresh)
             : JexResourceManagerProcessConstraintsIdeal(&k, &m->parameters, &fresh, nullptr);
    // Destructed only when the copy was constructed; k is uninitialised otherwise.
    JexResourceManagerConstraintsDestruct(&k);
  }
  if (!ok)
    JEX_LOG_ERROR(RM_LOG, "Failed to process constraints");
  else if (!JexResourceManagerUpdateSourceConfiguration(m, &fresh))
    JEX_LOG_ERROR(RM_LOG, "Failed to update source configuration");
  // Init made the vector valid from the start, so it can be destructed whether or not it was
  // filled. The result tells how the calculation went; an update that fails is logged only.
  SourceConfigVec::Destruct(&fresh);
  return ok;
}

bool JexResourceManagerAddVideoSourceConstraints(JexResourceManager* m,
                                                 const JexVideoSourceConstraints* c,
                                                 const JexVideoSourceShowRecord* r) {
  // Everything that can fail cleanly is prepared first: the show record, a copy of the constraints
  // and the statistics. Only then is the source registered under the lock, its limits and ideal
  // configuration worked out, and the encode subproblem run.
  if (!m->enabled) return false;
  JexVideoSourceShowRecord* record =
      (JexVideoSourceShowRecord*)JexAllocatorAllocate(m->allocator, sizeof *record);
  if (record == nullptr) return false;
  memcpy((void*)record, (const void*)r, sizeof *record);
  // The bytewise copy above left the record's id sharing the caller's text. Constructing it anew
  // gives the record its own, and if that fails only the memory is given back, since destructing
  // the id would release the caller's string.
  if (JexStringConstructCopy(&record->sourceId, &r->sourceId) == nullptr) {
    JexAllocatorDeallocate(m->allocator, record, sizeof *record);
    return false;
  }
  JexVideoSourceConstraints s;
  if (JexVideoSourceConstraintsConstructCopy(&s, c) == nullptr) goto on_copy;
  // The show record's id wins over the one in c, so all lists are keyed by the same id.
  if (JexStringAssign(&s.sourceId, &r->sourceId) == nullptr) goto on_stats;
  {
    // The inner block keeps these variables out of the scope of the labels below, because a goto
    // may not jump past an initialisation.
    JexVideoSourceStatistics* st = JexVideoSourceStatisticsCreate(&r->sourceId, m->allocator);
    if (st == nullptr) goto on_stats;
    int32_t cpu = CurrentCpu(m);  // before the lock: the monitor has its own
    {
      Hold hold(m);
      JexResourceManagerConstraints* k = &m->constraints;
      // The first local source sets the limits that later ones share, and only those not yet set.
      if (JexVectorIsEmpty(&m->showRecords)) {
        float x = m->parameters.cpuFactors.cpuReserve;
        // What is left after current load and reserve: a load of 30 and a reserve of 20 give 50.
        // When the two reach 100 nothing would be left, and the reserve itself is used.
        if ((float)cpu + x < 100.0f) x = 100.0f - (float)cpu - x;
        if (!JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution)) {
          k->cpuDistribution = x;
          SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_CpuDistribution);
        }
        if (!JexResourceManagerConstraintsHas(k, JEX_RESOURCEMANAGERCONSTRAINTS_MaxSendBitRate)) {
          k->maxSendBitRate = m->parameters.sendMaxBitRate;
          SetBit(&k->presence, JEX_RESOURCEMANAGERCONSTRAINTS_MaxSendBitRate);
        }
      }
      JexResourceManagerLogResourceConstraints(k, &m->parameters);
      ShowRecordVec::PushBack(&m->showRecords, &record);
      // The list now holds the record, and JexResourceManagerRemoveVideoSourceConstraints is what
      // frees it.
      record = nullptr;
      SourceStatsVec::PushBack(&m->statistics.sourceStatistics, &st);
      // Has to come before the add, as the manager stores a copy of s and would otherwise keep one
      // without its ordered list.
      BuildOrderedList(m, &s);
      JexResourceManagerConstraintsAddVideoSourceConstraints(k, &s);
      if (FindUsageState(m, &r->sourceId) == nullptr) {
        // All levels start at 1, neither short nor at the lowest, so ResourcesFine_ accepts the
        // source as soon as it has a configuration.
        JexVideoSourceUsageState u = {1, 1, 1, 1, r->sourceId};
        UsageVec::PushBack(&m->usageStates, &u);
      } else {
        JEX_LOG_WARNING(RM_LOG,
                        "Trying to add source usage stats when they already exist for source: %s",
                        r->sourceId.text);
      }
    }
    // Comes before the ideal calculation, which works from the constraints updated here. The owner
    // is asked for its factors with the lock released.
    JexResourceManagerUpdatePixelRateConstraints(m, &m->constraints, EncodeFactor(m),
                                                 DecodeFactor(m));
    JexVector<JexVideoSourceConfig> ideal;
    Init(&ideal, m->allocator);
    {
      Hold hold(m);
      JexResourceManagerProcessConstraintsIdeal(&m->constraints, &m->parameters, &ideal, nullptr);
      JexResourceManagerLogResourceConstraints(&m->constraints, &m->parameters);
    }
    JexResourceManagerMergeSourceConfigs(m, &ideal);
    SourceConfigVec::Destruct(&ideal);
    JexBitSet S;
    JexBitSetConstruct(&S, m->allocator);
    SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Encode);
    {
      Hold hold(m);
      JexResourceManagerProcessConstraints(m, &S, JEX_RESOURCEMANAGERENTRYPOINT_LocalSourceAdded);
    }
    JexBitSetDestruct(&S);
  }
  JexVideoSourceConstraintsDestruct(&s);
  return true;
// The labels undo in reverse order: the constraints copy first, then the record. Both are reached
// only before the record was handed to the list, so it is still owned here.
on_stats:
  JexVideoSourceConstraintsDestruct(&s);
on_copy:
  JexStringDestruct(&record->sourceId);
  JexAllocatorDeallocate(m->allocator, record, sizeof *record);
  return false;
}

bool JexResourceManagerRemoveVideoSourceConstraints(JexResourceManager* m, const JexString* id) {
  if (!m->enabled) return false;
  // Clears the source out of every list. Each removal stands alone, so one missing entry does not
  // stop the others, and the result tells whether a show record existed. The id must not be a
  // string held in one of these lists: it is still compared after those entries are freed.
  Hold hold(m);
  JexResourceManagerConstraints* k = &m->constraints;
  JexResourceManagerConstraintsRemoveVideoSourceConstraints(k, id);
  JexResourceManagerConfigRemoveVideoSourceConfig(&m->config, id);
  JexVideoSourceUsageState* u = FindUsageState(m, id);
  if (u != nullptr) UsageVec::Erase(&m->usageStates, u);
  bool found = false;
  for (JexVideoSourceShowRecord** p = m->showRecords.begin; p != m->showRecords.end; ++p) {
    if (!SameId(&(*p)->sourceId, id)) continue;
    // The list holds bare pointers, so the string and the memory are released by hand before the
    // slot is erased. The break is needed because erasing invalidates the loop's position.
    JexStringDestruct(&(*p)->sourceId);
    JexAllocatorDeallocate(m->allocator, *p, sizeof **p);
    ShowRecordVec::Erase(&m->showRecords, p);
    found = true;
    break;
  }
  for (JexVideoSourceStatistics** p = m->statistics.sourceStatistics.begin;
       p != m->statistics.sourceStatistics.end; ++p) {
    if (!SameId(&(*p)->sourceId, id)) continue;
    JexVideoSourceStatisticsFree(*p);
    SourceStatsVec::Erase(&m->statistics.sourceStatistics, p);
    break;
  }
  JexResourceManagerLogResourceConstraints(k, &m->parameters);
  JexBitSet S;
  JexBitSetConstruct(&S, m->allocator);
  SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Encode);
  // Runs after all lists are updated, so the encode subproblem is solved for the remaining sources
  // only.
  JexResourceManagerProcessConstraints(m, &S, JEX_RESOURCEMANAGERENTRYPOINT_LocalSourceRemoved);
  JexBitSetDestruct(&S);
  return found;
}

bool JexResourceManagerUpdateVideoSourceConstraints(JexResourceManager* m,
                                                    const JexVideoSourceConstraints* c,
                                                    const JexString* id) {
  return JexResourceManagerUpdateVideoSourceConstraintsExt(m, c, id, false);
}

bool JexResourceManagerUpdateVideoSourceConstraintsExt(JexResourceManager* m,
                                                       const JexVideoSourceConstraints* c,
                                                       const JexString* id, bool useOrderedList) {
  // Replaces the constraints of a known source and solves the encode subproblem under one lock.
  // The result is false when the source is unknown.
  if (!m->enabled) return false;
  JexVideoSourceConstraints s;
  if (JexVideoSourceConstraintsConstructCopy(&s, c) == nullptr ||
      JexStringAssign(&s.sourceId, id) == nullptr) {
    JEX_LOG_ERROR(RM_LOG, "Failed to construct copy of video source constraints");
    return false;
  }
  bool replaced = false, result = false;
  {
    Hold hold(m);
    // The ordered list depends on the constraints, so it is rebuilt for the new ones before they
    // are stored.
    BuildOrderedList(m, &s);
    if (JexResourceManagerConstraintsUpdateVideoSourceConstraints(&m->constraints, &s)) {
      replaced = true;
      JexBitSet S;
      JexBitSetConstruct(&S, m->allocator);
      SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_Encode);
      result = JexResourceManagerProcessConstraints(m, &S,
                                                    JEX_RESOURCEMANAGERENTRYPOINT_LocalSourceUpdated);
      if (!result) JEX_LOG_ERROR(RM_LOG, "Failed to process constraints");
      JexBitSetDestruct(&S);
    }
  }
  // The flag is read from the caller's constraints and honoured only if the source was found. The
  // forced update runs after the lock scope above and its result replaces the earlier one.
  if (replaced && JexVideoSourceConstraintsHas(c, JEX_VIDEOSOURCECONSTRAINTS_ForceEncoderUpdate))
    result = JexResourceManagerForceEncoderUpdate(m, useOrderedList);
  JexVideoSourceConstraintsDestruct(&s);
  return result;
}

void JexResourceManagerSetSourceShow(JexResourceManager* m, const JexString* id,
                                     const JexShowParameters* q) {
  // A null request skips the bookkeeping and is only passed to the owner.
  if (q != nullptr) {
    Hold hold(m);
    JexVideoSourceShowRecord* r = FindShowRecord(m, id);
    // A repeated identical request causes no recalculation, though the owner is still told below.
    if (r != nullptr && !JexShowParametersEqual(&r->showParameters, q)) {
      r->showParameters = *q;
      JEX_LOG_INFO(RM_LOG,
                   "Reporting show param change for source: %s minBr=%7u(%u), maxBr=%7u(%u), "
                   "minPr=%u(%u)",
                   id->text, q->minBandwidth, (q->flags >> 8) & 1u, q->bandwidth,
                   (q->flags >> 4) & 1u, q->minPixelRate, (q->flags >> 7) & 1u);
      // A list of one, to use the same path as several records. It holds a pointer, so destructing
      // it leaves the record alone.
      JexVector<JexVideoSourceShowRecord*> records;
      Init(&records, m->allocator);
      ShowRecordVec::PushBack(&records, &r);
      if (JexResourceManagerSetResourceConstraintsForShowParams(m, &records))
        JEX_LOG_INFO(RM_LOG, "Updated ResourceStatistics Sucessfully.");
      ShowRecordVec::Destruct(&records);
    }
  }
  // The lock scope has ended, so the owner is called without this function's lock, for repeated
  // requests too.
  if (m->ownerOps != nullptr && m->ownerOps->showSource != nullptr)
    m->ownerOps->showSource(m->owner, id->text, q);
}

namespace {
// Being smaller than wanted costs double, so a larger candidate is preferred at equal distance. An
// exact match counts 1 instead of 0, because the two distances are multiplied and a 0 in one would
// hide any error in the other.
uint32_t Distance_(int64_t d) { return d < 0 ? (uint32_t)(-2 * d) : (d > 0 ? (uint32_t)d : 1); }
const JexOperatingPoint* Best_(const JexVector<JexOperatingPoint>* v, uint32_t W, uint32_t H) {
  const JexOperatingPoint* best = nullptr;
  uint64_t bestD = 0;
  for (const JexOperatingPoint* p = v->begin; p != v->end; ++p) {
    // For a 1280 x 720 window, 1920 x 1080 scores 360 * 640 = 230400 and 640 x 360 scores 720 *
    // 1280 = 921600, so the larger one wins. The 64-bit cast keeps the difference signed. On a tie
    // the earlier candidate stays; an empty list gives null.
    uint64_t d = (uint64_t)Distance_((int64_t)p->height - H) * Distance_((int64_t)p->width - W);
    if (best == nullptr || d < bestD) {
      best = p;
      bestD = d;
    }
  }
  return best;
}
}  // namespace

namespace {
// Whether a source's resources are fine for a show request's growth: it has
// a configuration, and neither its send bandwidth nor its cycles are short
// nor its quality at the lowest.
bool ResourcesFine_(JexResourceManager* m, const JexString* id) {
  // A source without a usage state or a configuration counts as not fine, so its growth requests
  // wait.
  const JexVideoSourceUsageState* u = FindUsageState(m, id);
  return FindSourceConfig(&m->config.sourceConfigs, id) != nullptr && u != nullptr &&
         u->sendBwLevel != 2 && u->cycleLevel != 2 && u->qualityLevel != 0;
}

// The fewest frames a second a pixel-rate ask lowers a source to before it
// makes the pictures smaller.
const uint32_t kShowMinFrameRate = 15;

// The frame-rate limit (0: none) and size that a pixel rate asks of a
// window W x H: the sender's frame rate (the ask's, else the source's
// current one, else 30) falls first, to no less than kShowMinFrameRate;
// what is still too much makes the size smaller, same aspect.
void ShowPixelRateLimit_(JexResourceManager* m, const JexString* id, const JexShowParameters* q,
                         uint32_t W, uint32_t H, uint32_t* limitFps, uint32_t* outW,
                         uint32_t* outH, uint32_t* shedLevel) {
  uint32_t F = 30;
  const JexVideoSourceConfig* c = FindSourceConfig(&m->config.sourceConfigs, id);
  if ((q->flags & JEX_SHOWPARAMETERS_FrameRate) != 0 && q->frameRate > 0)
    F = q->frameRate;
  else if (c != nullptr && c->active && c->frameInterval > 0 && c->frameInterval != INT64_MAX)
    F = (uint32_t)((1000000000LL + c->frameInterval / 2) / c->frameInterval);
  // The rounded rate is 0 for an interval longer than two seconds; the default of 30 also keeps
  // later steps from working with 0.
  if (F == 0) F = 30;
  uint64_t area = (uint64_t)W * H, P = q->pixelRate;
  // The request already covers the full window at F. The outputs keep what the caller put in: no
  // limit, full size, shed level 0.
  if (P >= area * F) return;
  // The encoder's own control (frames first, then size): the first step
  // whose pixel rate, for the window at F, is no more than the ask.
  *shedLevel = JEX_RESOURCEMANAGER_SHED_LEVELS - 1;
  for (uint32_t level = 1; level < JEX_RESOURCEMANAGER_SHED_LEVELS; ++level) {
    const JexResourceManagerShedStep* step = JexResourceManagerGetShedStep(level);
    uint64_t rate = step->maxFrameRate != 0 && step->maxFrameRate < F ? step->maxFrameRate : F;
    // Each size shift halves both sides, so the area shrinks by four per shift: 1280 x 720 at 30
    // is 27648000 pixels a second, and one shift makes it 6912000.
    if ((area * rate >> (2 * step->sizeShift)) <= P) {
      *shedLevel = level;
      break;
    }
  }
  // A source that already runs below the minimum keeps its own rate as the floor, so the request
  // cannot raise it.
  uint64_t floorFps = F < kShowMinFrameRate ? F : kShowMinFrameRate;
  // The caller makes sure that the window is not empty, so area is not 0.
  uint64_t fps = P / area;
  if (fps < floorFps) fps = floorFps;
  if (fps < F) *limitFps = (uint32_t)fps;
  if (area * fps > P) {
    // The square root spreads the reduction over both sides. For 1280 x 720 at 30 and a request of
    // 9216000, 10 frames are raised to 15, the scale is sqrt(9216000 / 13824000), about 0.816, and
    // the size becomes 1044 x 586. Both sides are rounded down to even numbers.
    double scale = sqrt((double)P / ((double)area * (double)fps));
    uint32_t w = (uint32_t)((double)W * scale) & ~1u, h = (uint32_t)((double)H * scale) & ~1u;
    *outW = w < 2 ? 2 : w;
    *outH = h < 2 ? 2 : h;
  }
}
}  // namespace

bool JexResourceManagerSetResourceConstraintsForShowParams(
    JexResourceManager* m, const JexVector<JexVideoSourceShowRecord*>* records) {
  // Turns each record's show request into constraints of its source: store what was asked, pick
  // the nearest candidate sizes, take reductions at once and growth only when resources are fine,
  // then apply the changed constraints. The result is that of the last source whose constraints
  // were applied, false if there was none.
  Hold hold(m);
  bool result = false;
  for (JexVideoSourceShowRecord* const* rp = records->begin; rp != records->end; ++rp) {
    JexVideoSourceShowRecord* r = *rp;
    JexString id;
    // The id and the request are copied because the lock is given up further down, and the record
    // may be gone by then.
    if (JexStringConstructCopy(&id, &r->sourceId) == nullptr) continue;
    JexShowParameters q = r->showParameters;
    JexVideoSourceConstraints* s = FindSourceConstraints(&m->constraints, &id);
    if (s == nullptr) {
      JexStringDestruct(&id);
      continue;
    }
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &id);
    bool maxAsked = false, minAsked = false;
    if (st == nullptr) {
      JEX_LOG_DEBUG(RM_PACE, "Failed to get stats for show params for source %s", id.text);
    } else {
      if (q.flags & JEX_SHOWPARAMETERS_BandwidthRange) {
        st->minBitRateTracker.value = q.minBandwidth;
        JexStatisticTrackerUpdate(&st->minBitRateTracker);
        JEX_LOG_INFO(RM_PACE, "new minBw, source: %s, %d", id.text, (int)q.minBandwidth);
      }
      if (q.flags & JEX_SHOWPARAMETERS_Bandwidth) {
        st->maxBitRateTracker.value = q.bandwidth;
        JexStatisticTrackerUpdate(&st->maxBitRateTracker);
        JEX_LOG_INFO(RM_PACE, "new maxBw, source: %s, %d", id.text, (int)q.bandwidth);
      }
      if (q.flags & JEX_SHOWPARAMETERS_PixelRateRange) {
        st->minPixelRateTracker.value = q.minPixelRate;
        JexStatisticTrackerUpdate(&st->minPixelRateTracker);
        JEX_LOG_INFO(RM_PACE, "new minPr, source: %s, %d", id.text, (int)q.minPixelRate);
      }
      if (q.flags & JEX_SHOWPARAMETERS_WindowSize) {
        uint32_t w = (uint32_t)q.width, h = (uint32_t)q.height;
        if (!st->maxWindowSet || st->maxWindowWidth != w || st->maxWindowHeight != h) {
          if (st->maxWindowSet)
            JEX_LOG_DEBUG(RM_PACE, "new window wxh max, source: %s, %d x %d ( old: %d x %d ) ",
                          id.text, (int)w, (int)h, (int)st->maxWindowWidth,
                          (int)st->maxWindowHeight);
          else
            JEX_LOG_DEBUG(RM_PACE, "new window wxh max, source: %s, %d x %d ", id.text, (int)w,
                          (int)h);
          st->maxWindowSet = true;
          st->maxWindowWidth = w;
          st->maxWindowHeight = h;
        }
        // Set even when the window is the same as before. A repeated request is thus judged again,
        // which lets JexResourceManagerRetryShowGrowth_ succeed with one that was refused earlier.
        maxAsked = true;
      }
      if (q.flags & JEX_SHOWPARAMETERS_WindowSizeRange) {
        uint32_t w = (uint32_t)q.minWidth, h = (uint32_t)q.minHeight;
        if (!st->minWindowSet || st->minWindowWidth != w || st->minWindowHeight != h) {
          if (st->minWindowSet)
            JEX_LOG_DEBUG(RM_PACE, "new window wxh min, source: %s, %d x %d ( old: %d x %d ) ",
                          id.text, (int)w, (int)h, (int)st->minWindowWidth,
                          (int)st->minWindowHeight);
          else
            JEX_LOG_DEBUG(RM_PACE, "new window wxh min, source: %s, %d x %d ", id.text, (int)w,
                          (int)h);
          st->minWindowSet = true;
          st->minWindowWidth = w;
          st->minWindowHeight = h;
        }
        minAsked = true;
      }
    }
    if (maxAsked || minAsked) {
      // Without statistics neither flag was set, so st is not null here. The maximum is raised to
      // the minimum side by side: a minimum of 640 x 360 turns a maximum of 320 x 180 into 640 x
      // 360.
      uint32_t minW = st->minWindowSet ? st->minWindowWidth : 0;
      uint32_t minH = st->minWindowSet ? st->minWindowHeight : 0;
      uint32_t maxW = st->maxWindowWidth > minW ? st->maxWindowWidth : minW;
      uint32_t maxH = st->maxWindowHeight > minH ? st->maxWindowHeight : minH;
      bool fine = ResourcesFine_(m, &id);
      // A pixel rate below the window's at the sender's frame rate: fewer
      // frames first, down to kShowMinFrameRate, then a smaller size.
      uint32_t limitFps = 0, targetW = maxW, targetH = maxH, shedLevel = 0;
      // A pixel rate is considered only together with a window size, as it is measured against
      // that window.
      if (maxAsked && (q.flags & JEX_SHOWPARAMETERS_PixelRate) != 0 && q.pixelRate > 0 &&
          maxW > 0 && maxH > 0)
        ShowPixelRateLimit_(m, &id, &q, maxW, maxH, &limitFps, &targetW, &targetH, &shedLevel);
      JexVector<JexOperatingPoint> cand;
      Init(&cand, m->allocator);
      CandidateList(m, s, &cand);
      // Both results point into cand, so it must live until the minimum has been handled.
      const JexOperatingPoint* bestMax = Best_(&cand, targetW, targetH);
      const JexOperatingPoint* bestMin = Best_(&cand, minW, minH);
      if (bestMax == nullptr) {
        if (maxAsked)
          JEX_LOG_DEBUG(RM_PACE,
                        "Show param change. Unable to find any capabilites for max width/height "
                        "constraint for source: %s, width: %u, height: %u",
                        id.text, maxW, maxH);
        if (minAsked)
          JEX_LOG_DEBUG(RM_PACE,
                        "Show param change. Unable to find any capabilites for min width/height "
                        "constraint for source: %s, width: %u, height: %u",
                        id.text, minW, minH);
        // The two searches share one list, so if one found nothing neither did the other. Clearing
        // both flags keeps the null pointers from being used.
        maxAsked = minAsked = false;
      }
      bool changed = false;
      // Cleared before judging; each part refused below sets it again.
      if (maxAsked) st->showGrowthPending = false;
      if (maxAsked) {
        uint32_t W = bestMax->width, H = bestMax->height;
        bool hasD = JexVideoSourceConstraintsHasMaxHeight(s), hasE = JexVideoSourceConstraintsHasMaxWidth(s);
        uint64_t DE = hasD && hasE ? (uint64_t)s->maxHeight * s->maxWidth : 0;
        bool accept;
        bool growth = DE < (uint64_t)H * W;
        // The same size is no change, and since the areas are equal it is not marked as pending
        // growth either.
        if (hasD && hasE && s->maxHeight == H && s->maxWidth == W) {
          accept = false;
        } else {
          // The receivers' smaller ask limits what is worth sending, whatever
          // the sender's own resources; a growth waits for them to be fine.
          accept = growth ? fine : true;
        }
        if (accept) {
          JexVideoSourceConstraintsSet(s, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, H);
          JexVideoSourceConstraintsSet(s, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, W);
          JEX_LOG_INFO(RM_PACE, "Show param changed with new max (width: %u, height: %u) for source: %s",
                       W, H, id.text);
          changed = true;
        } else {
          // A refused growth is remembered and taken up again once the resources are fine.
          if (growth) st->showGrowthPending = true;
          JEX_LOG_DEBUG(RM_PACE,
                        "Show param not changed with new max (width: %u, height: %u) for source: %s",
                        W, H, id.text);
        }
      }
      if (maxAsked && limitFps != st->showFrameRateLimit) {
        // A limit of 0 means none, so it is the loosest value. Going from none to 20 or from 20 to
        // 15 is fewer and is taken at once; from 15 to 20 or to none has to wait for fine
        // resources.
        bool fewer = limitFps != 0 &&
                     (st->showFrameRateLimit == 0 || limitFps < st->showFrameRateLimit);
        if (fewer || fine) {
          // The source's own interval is saved only when no show limit is in force. Later the
          // constraint holds a value set here, and saving that would lose the original.
          if (st->showFrameRateLimit == 0) {
            st->ownMinFrameIntervalSet = JexVideoSourceConstraintsHasMinFrameInterval(s);
            st->ownMinFrameInterval = s->minFrameInterval;
          }
          if (limitFps != 0) {
            // 20 frames a second become 50000000 ns. If the source's own interval is longer, it
            // stays, so a show request does not speed the source up.
            int64_t interval = 1000000000LL / limitFps;
            if (st->ownMinFrameIntervalSet && st->ownMinFrameInterval > interval)
              interval = st->ownMinFrameInterval;
            JexVideoSourceConstraintsSet(s, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval,
                                         (uint64_t)interval);
          } else if (st->ownMinFrameIntervalSet) {
            JexVideoSourceConstraintsSet(s, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval,
                                         (uint64_t)st->ownMinFrameInterval);
          } else {
            // The source had no interval of its own, so lifting the limit means removing the
            // constraint and not storing some value.
            JexBitSetErase(&s->presence, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval);
          }
          JEX_LOG_INFO(RM_PACE,
                       "Show param changed with frame rate limit %u (was %u) for source: %s",
                       limitFps, st->showFrameRateLimit, id.text);
          st->showFrameRateLimit = limitFps;
          changed = true;
        } else {
          st->showGrowthPending = true;
          JEX_LOG_DEBUG(RM_PACE, "Show param not changed with frame rate limit %u for source: %s",
                        limitFps, id.text);
        }
      }
      if (maxAsked && shedLevel != st->showShedLevel) {
        // The encoders that keep their own size and frame rate (one stream,
        // no layers) follow the ask through their shed level.
        if (shedLevel > st->showShedLevel || fine) {
          JEX_LOG_INFO(RM_PACE, "Show param changed with shed level %u (was %u) for source: %s",
                       shedLevel, st->showShedLevel, id.text);
          st->showShedLevel = shedLevel;
        } else {
          st->showGrowthPending = true;
        }
      }
      // The minimum is applied without looking at the resources.
      if (minAsked) {
        uint32_t W = bestMin->width, H = bestMin->height;
        if (JexVideoSourceConstraintsHasMinHeight(s) && JexVideoSourceConstraintsHasMinWidth(s) &&
            s->minHeight == H && s->minWidth == W) {
          JEX_LOG_DEBUG(RM_PACE,
                        "Show param change. No need for min width/height constraint change for "
                        "source: %s, width: %u, height: %u",
                        id.text, W, H);
        } else {
          JexVideoSourceConstraintsSet(s, JEX_VIDEOSOURCECONSTRAINTS_MinHeight, H);
          JexVideoSourceConstraintsSet(s, JEX_VIDEOSOURCECONSTRAINTS_MinWidth, W);
          JEX_LOG_INFO(RM_PACE,
                       "Show param change. Setting new min width/height constraint change for "
                       "source: %s, width: %u, height: %u",
                       id.text, W, H);
          changed = true;
        }
      }
      PointVec::Destruct(&cand);
      if (changed) {
        JexVideoSourceConstraints copy;
        // s points into the manager's list, which may change as soon as the lock is released, so
        // the update works from a copy.
        if (JexVideoSourceConstraintsConstructCopy(&copy, s) != nullptr) {
          // The update takes the lock itself where it needs it, so it is released around these two
          // calls.
          hold.Release();
          result = JexResourceManagerUpdateVideoSourceConstraintsExt(m, &copy, &id, true);
          // A smaller ask must reach the encoder now: the adaptation steps
          // move a source only when its own resources call for it, so a
          // configuration left outside the new constraints would stay.
          JexResourceManagerFitSourceToConstraints_(m, &id);
          // Entering by hand and restoring the pointer belong together: without the second step
          // the destructor of hold would not leave the lock. s and st may be stale from here on
          // and are not used again for this record.
          JexCriticalSectionEnter(&m->lock);
          hold.lock = &m->lock;
          JexVideoSourceConstraintsDestruct(&copy);
        }
      }
    }
    JexStringDestruct(&id);
  }
  JexBitSet S;
  JexBitSetConstruct(&S, m->allocator);
  // Runs once after all records, even if no constraint changed, because the minimum bit rate
  // trackers may have new values.
  SetBit(&S, JEX_RESOURCEMANAGERSUBPROBLEM_MinBr);
  JexResourceManagerProcessConstraints(m, &S, JEX_RESOURCEMANAGERENTRYPOINT_ShowParameter);
  JexBitSetDestruct(&S);
  return result;
}

void JexResourceManagerRetryShowGrowth_(JexResourceManager* m) {
  // Collects the waiting requests whose sources are fine again and sends them through the normal
  // path in one go. The lock stays held meanwhile and is taken a second time in the call.
  Hold hold(m);
  JexVector<JexVideoSourceShowRecord*> records;
  Init(&records, m->allocator);
  for (JexVideoSourceShowRecord** rp = m->showRecords.begin; rp != m->showRecords.end; ++rp) {
    JexVideoSourceStatistics* st = FindSourceStatistics(&m->statistics, &(*rp)->sourceId);
    // A source that is still short keeps its pending mark and is looked at again on the next call.
    if (st == nullptr || !st->showGrowthPending || !ResourcesFine_(m, &(*rp)->sourceId)) continue;
    JEX_LOG_INFO(RM_PACE, "Resources fine again: taking the show request for source %s",
                 (*rp)->sourceId.text);
    ShowRecordVec::PushBack(&records, rp);
  }
  if (!JexVectorIsEmpty(&records))
    JexResourceManagerSetResourceConstraintsForShowParams(m, &records);
  ShowRecordVec::Destruct(&records);
}

int32_t JexResourceManagerGetCpuHeadroom(JexResourceManager* m) {
  // The distance from the current load to the high threshold, kept within 0 to 100: a threshold of
  // 80 gives 15 at a load of 65 and 0 at a load of 95.
  int32_t h = (int32_t)m->parameters.cpuFactors.cpuHighThreshold - CurrentCpu(m);
  return h < 0 ? 0 : (h > 100 ? 100 : h);
}

#undef RM_LOG
#undef RM_UPDATES
#undef RM_DECODE
#undef RM_PACE
