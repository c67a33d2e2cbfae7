// Log core: the category table, the sink list with per-level category sets,
// the filter language, record text and keyed hashing.
//
// One reader/writer lock guards everything. The log call itself first
// reads one word of the global level set without the lock, so that a call
// nobody wants costs a few instructions. The sinks are called outside that
// lock: the log call picks the sinks that want the record under the shared
// lock, holds a count on each, and calls them after giving the lock back,
// so that a sink may call back into the library (log, register a
// category, unregister itself or another sink) without waiting for a lock
// its own thread holds.
#include "jex/os/jexlog.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "jex/os/jexgregoriantime.h"
#include "jex/os/jexlog_impl.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsrwlock.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"

namespace {

constexpr JexSizeT kWords = JEX_LOG_MAX_CATEGORIES / 64;
constexpr uint32_t kAllLevels = (1u << JEX_LOG_LEVEL_COUNT) - 1;

const char* const kLongNames[JEX_LOG_LEVEL_COUNT] = {
    "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"};
const char* const kShortNames[JEX_LOG_LEVEL_COUNT] = {"FTL", "ERR", "WRN", "INF", "DBG",
                                                      "SNT", "RCV", "ENT", "LEV"};

// ---------------------------------------------------------------------------
// The log's own heap: zero-filled blocks from the C allocator, so that log
// memory does not depend on the framework heap (which itself logs when it
// runs out). Tests may put another allocator in its place.

void* HeapAllocate_(JexAllocator*, JexSizeT size) { return calloc(1, size ? size : 1); }
void HeapDeallocate_(JexAllocator*, void* pointer, JexSizeT) { free(pointer); }
JexAllocator g_cHeap = {
    .allocate = HeapAllocate_,
    .deallocate = HeapDeallocate_,
    .maximumSize = (JexSizeT)INT64_MAX,
};

// ---------------------------------------------------------------------------
// Global level sets: the union over all sinks of each sink's set for that
// level. Kept as plain words beside the lock so that the unlocked read in
// the log call is one load of a word that never moves; every write happens
// under the exclusive lock and stores whole words.
std::atomic<uint64_t> g_levelWords[JEX_LOG_LEVEL_COUNT][kWords];

inline bool GlobalHas_(unsigned level, JexLogCategory category) {
  if (level >= JEX_LOG_LEVEL_COUNT || category >= JEX_LOG_MAX_CATEGORIES) return false;
  return (g_levelWords[level][category >> 6].load(std::memory_order_relaxed) >> (category & 63)) &
         1;
}

typedef JexVector<JexString> GroupSet;

// Pointer vectors hold texts, group sets and sink entries.
typedef JexVector<JexVoidPtr> PointerVector;

// A registered sink as the log call sees it. The table holds one count
// while the sink is registered and every call under way one more; the last
// count frees the entry (the table's on unregister, or a call that was
// still running when its sink was unregistered from inside its callback).
struct SinkEntry {
  JexLogSink* sink;              // not read after its unregister returned
  JexCriticalSection section;    // one call of the sink at a time
  std::atomic<uint32_t> counts;  // the table's, and one per call under way
  std::atomic<bool> removed;     // unregistered: no further call starts
  JexAllocator* heap;            // the entry came from it
};

struct LogState {
  bool built;  // written under g_buildLock and the exclusive state lock
  JexAllocator* heap;
  JexBitSet registered;        // one bit per registered index
  JexBitSet allCategories;     // bits 0..511
  PointerVector names;         // const char*; reserved for 512 entries
  PointerVector descriptions;  // const char*
  PointerVector groups;        // GroupSet*, null when the category has none
  PointerVector sinks;         // SinkEntry*
  struct PendingTerm* pending;  // filter terms waiting for their category
  int hashMode;
  void (*releaseAttached)(void);  // set by JexLogAttach_, called by FreeState_
  JexLogCategory category;        // "JexLog"
  int startCount;
};

LogState g_state;
JexAllocator* g_heap = &g_cHeap;

// The lock over g_state. It lives as long as the process: a thread still
// inside a log call when the last stop frees the tables holds it, so the
// stop can wait for that thread, and the thread finds the tables gone
// instead of a destroyed lock.
JexSrwLock* StateLock_() {
  static JexSrwLock* const lock = [] {
    static JexSrwLock storage;
    return JexSrwLockConstruct(&storage);
  }();
  return lock;
}
// Serialises building and freeing the state; the state's own lock cannot,
// since it is part of what is built.
std::mutex g_buildLock;
// Mirrors g_state.built for readers that do not hold g_buildLock.
std::atomic<bool> g_built{false};

// The categories of the log's earlier lives. A module may keep its
// category's number across a stop and start of the log (a library stopped
// and started again in one process, or a module that registered while it
// was not started itself); the log that starts again numbers the categories
// it had before as they were, so that a kept number never names another
// category. Copies in C memory for the process's life, at most the table's
// 512; the test reset forgets them. Under g_buildLock.
struct KnownCategory_ {
  char* name;
  char* description;
  char* groups;  // the category's group words joined by ',', or null
};
KnownCategory_ g_known[JEX_LOG_MAX_CATEGORIES];
JexSizeT g_knownCount = 0;

char* CopyText_(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text) + 1;
  char* copy = (char*)malloc(n);
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

void ForgetKnown_() {
  for (JexSizeT i = 0; i < g_knownCount; ++i) {
    free(g_known[i].name);
    free(g_known[i].description);
    free(g_known[i].groups);
    g_known[i] = KnownCategory_{};
  }
  g_knownCount = 0;
}

// The category every register and emit step must see under the lock.
bool IsRegistered_(JexLogCategory category) {
  return category < JEX_LOG_MAX_CATEGORIES && JexBitSetContains(&g_state.registered, category);
}

void FreeGroupSet_(GroupSet* set) {
  if (set == nullptr) return;
  JexVectorStringDestruct(set);
  JexAllocatorDeallocate(g_state.heap, set, sizeof *set);
}

uint64_t BitSetWord_(const JexBitSet* b, JexSizeT w) {
  return w < JexVectorGetSize(b) ? b->begin[w] : 0;
}

template <typename T>
T At_(const PointerVector& v, JexSizeT i) {
  return (T)v.begin[i];
}

// Shared holds of the calling thread. A sink that logs re-enters the log
// on its own thread while the record's shared hold is still in place; the
// nested call rides on that hold instead of taking the lock a second time,
// so no thread ever waits for the lock it already holds.
thread_local unsigned t_sharedHolds = 0;

class SharedLock {
 public:
  SharedLock() : outer_(t_sharedHolds == 0) {
    if (outer_) JexSrwLockAcquireShared(StateLock_());
    ++t_sharedHolds;
  }
  ~SharedLock() {
    --t_sharedHolds;
    if (outer_) JexSrwLockReleaseShared(StateLock_());
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  bool outer_;
};
class ExclusiveLock {
 public:
  ExclusiveLock() { JexSrwLockAcquireExclusive(StateLock_()); }
  ~ExclusiveLock() { JexSrwLockReleaseExclusive(StateLock_()); }
};

// The sinks whose callbacks the calling thread is inside, innermost last.
// A record logged inside a sink's callback reaches the sinks again (a
// sink's section is recursive); past kCallDepth nested calls a record
// reaches no sink, so that a callback that logs cannot recurse for ever.
constexpr unsigned kCallDepth = 8;
thread_local SinkEntry* t_calling[kCallDepth];
thread_local unsigned t_callingDepth = 0;

// Waits until no call of the entry is under way on another thread; the
// calling thread's own calls (a callback that stops its sink) cannot be
// waited for and read only the entry once the callback returns. Holding
// none of the log's locks: a call under way may log.
// held: the counts the caller holds itself (the table's, or its own).
void WaitForOtherCalls_(const SinkEntry* entry, uint32_t held) {
  uint32_t own = 0;
  for (unsigned i = 0; i < t_callingDepth; ++i) own += t_calling[i] == entry ? 1 : 0;
  while (entry->counts.load(std::memory_order_acquire) > held + own) JexThreadSleep(1000000);
}

void FreeEntry_(SinkEntry* entry) {
  JexAllocator* heap = entry->heap;
  JexCriticalSectionDestruct(&entry->section);
  entry->~SinkEntry();
  JexAllocatorDeallocate(heap, entry, sizeof *entry);
}

void ReleaseEntry_(SinkEntry* entry) {
  if (entry->counts.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeEntry_(entry);
}

void DropPending_(const JexLogSink* sink);

// The group words of a category joined by ','; null when it has none (or
// when memory runs out: the category is then numbered without them).
char* JoinedGroups_(const GroupSet* set) {
  if (set == nullptr || set->begin == set->end) return nullptr;
  size_t n = 0;
  for (const JexString* w = set->begin; w != set->end; ++w) n += w->length + 1;
  char* text = (char*)malloc(n);
  if (text == nullptr) return nullptr;
  size_t at = 0;
  for (const JexString* w = set->begin; w != set->end; ++w) {
    if (at > 0) text[at++] = ',';
    memcpy(text + at, w->text, w->length);
    at += w->length;
  }
  text[at] = '\0';
  return text;
}

// Copies the categories of the life that ends into g_known: those the log
// had numbered before keep their entries (their groups brought up to
// date), the new ones follow in their numbers. Under the exclusive lock.
void RememberCategories_() {
  const LogState& s = g_state;
  const JexSizeT count = JexVectorGetSize(&s.names);
  for (JexSizeT i = 0; i < count && i < JEX_LOG_MAX_CATEGORIES; ++i) {
    const char* name = At_<const char*>(s.names, i);
    KnownCategory_& known = g_known[i];
    if (i >= g_knownCount) {
      known.name = CopyText_(name);
      known.description = CopyText_(At_<const char*>(s.descriptions, i));
      if (known.name == nullptr) break;  // out of memory: the rest is numbered anew
      g_knownCount = i + 1;
    } else if (strcmp(known.name, name) != 0) {
      break;  // not numbered as before (a restore that ran out of memory)
    }
    char* groups = JoinedGroups_(At_<GroupSet*>(s.groups, i));
    if (groups != nullptr || known.groups == nullptr) {
      free(known.groups);
      known.groups = groups;
    }
  }
}

bool RegisterLocked_(const char* name, const char* description, JexLogCategory* category);
void AddGroupsLocked_(JexLogCategory category, const char* groups);

void FreeState_() {
  LogState& s = g_state;
  // First close the gate, so that nothing logged while the state goes
  // (the random module's stop, say) reaches a sink.
  for (auto& level : g_levelWords)
    for (auto& word : level) word.store(0, std::memory_order_relaxed);
  // What was attached goes while the tables are still there: its release
  // may register a category on the way.
  if (s.releaseAttached != nullptr) s.releaseAttached();
  s.releaseAttached = nullptr;
  // No sink call starts from here on; the calls already under way on other
  // threads end before the tables go (a sink stopping the log cannot wait
  // for its own call).
  SinkEntry** held = nullptr;
  JexSizeT heldCount = 0;
  {
    SharedLock lock;
    heldCount = JexVectorGetSize(&s.sinks);
    if (heldCount > 0)
      held = (SinkEntry**)JexAllocatorAllocate(s.heap, heldCount * sizeof(SinkEntry*));
    for (JexSizeT i = 0; i < heldCount; ++i) {
      SinkEntry* entry = At_<SinkEntry*>(s.sinks, i);
      entry->removed.store(true, std::memory_order_release);
      if (held == nullptr) continue;
      entry->counts.fetch_add(1, std::memory_order_relaxed);
      held[i] = entry;
    }
  }
  if (held != nullptr) {
    for (JexSizeT i = 0; i < heldCount; ++i) {
      WaitForOtherCalls_(held[i], 2);  // the table's count and this one
      ReleaseEntry_(held[i]);
    }
    JexAllocatorDeallocate(s.heap, held, heldCount * sizeof(SinkEntry*));
  }
  // Then wait for the log calls already past the gate, unless this thread
  // is one of them: it cannot wait for itself.
  const bool exclusive = t_sharedHolds == 0;
  if (exclusive) JexSrwLockAcquireExclusive(StateLock_());
  RememberCategories_();
  for (JexSizeT i = 0; i < JexVectorGetSize(&s.sinks); ++i) ReleaseEntry_(At_<SinkEntry*>(s.sinks, i));
  JexVectorVoidPtrDestruct(&s.sinks);
  DropPending_(nullptr);
  for (JexSizeT i = 0; i < JexVectorGetSize(&s.groups); ++i)
    FreeGroupSet_(At_<GroupSet*>(s.groups, i));
  JexVectorVoidPtrDestruct(&s.groups);
  JexVectorVoidPtrDestruct(&s.descriptions);
  JexVectorVoidPtrDestruct(&s.names);
  JexBitSetDestruct(&s.allCategories);
  JexBitSetDestruct(&s.registered);
  s.built = false;
  g_built.store(false, std::memory_order_release);
  if (exclusive) JexSrwLockReleaseExclusive(StateLock_());
}

// Builds the state if it is not there yet. Called by the module start and,
// so that modules may register categories and sinks in any order, by every
// operation that changes the tables.
bool EnsureState_() {
  if (g_built.load(std::memory_order_acquire)) return true;
  if (StateLock_() == nullptr) return false;
  std::lock_guard<std::mutex> guard(g_buildLock);
  LogState& s = g_state;
  if (s.built) return true;
  bool ok;
  {
    const bool exclusive = t_sharedHolds == 0;
    if (exclusive) JexSrwLockAcquireExclusive(StateLock_());
    memset((void*)&s, 0, sizeof s);
    s.heap = g_heap;
    s.category = JEX_LOGCATEGORY_INVALID;
    JexVectorVoidPtrConstructDefault(&s.names, s.heap);
    JexVectorVoidPtrConstructDefault(&s.descriptions, s.heap);
    JexVectorVoidPtrConstructDefault(&s.groups, s.heap);
    JexVectorVoidPtrConstructDefault(&s.sinks, s.heap);
    JexBitSetConstruct(&s.registered, s.heap);
    JexBitSetConstruct(&s.allCategories, s.heap);
    ok = JexBitSetReserve(&s.registered, JEX_LOG_MAX_CATEGORIES) &&
         JexBitSetInsertRange(&s.allCategories, 0, JEX_LOG_MAX_CATEGORIES) &&
         JexVectorVoidPtrReserve(&s.names, JEX_LOG_MAX_CATEGORIES) &&
         JexVectorVoidPtrReserve(&s.descriptions, JEX_LOG_MAX_CATEGORIES) &&
         JexVectorVoidPtrReserve(&s.groups, JEX_LOG_MAX_CATEGORIES);
    s.built = true;  // so that FreeState_ undoes what was done
    // The categories of earlier lives take their numbers again, before
    // anyone can register another (a failure leaves the rest to be
    // numbered anew when registered).
    for (JexSizeT i = 0; ok && i < g_knownCount; ++i) {
      JexLogCategory c = JEX_LOGCATEGORY_INVALID;
      if (!RegisterLocked_(g_known[i].name, g_known[i].description, &c) || c != i) break;
      AddGroupsLocked_(c, g_known[i].groups);
    }
    if (exclusive) JexSrwLockReleaseExclusive(StateLock_());
  }
  if (!ok) {
    FreeState_();
    return false;
  }
  g_built.store(true, std::memory_order_release);
  return true;
}

// Recomputes the global level sets from the sinks. Each word is computed
// first and stored once, so an unlocked reader never sees a word cleared
// that stays set. Under the exclusive lock.
void RecomputeGlobal_() {
  uint64_t words[JEX_LOG_LEVEL_COUNT][kWords] = {};
  for (JexSizeT i = 0; i < JexVectorGetSize(&g_state.sinks); ++i) {
    JexLogSink* sink = At_<SinkEntry*>(g_state.sinks, i)->sink;
    for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT; ++level)
      for (JexSizeT w = 0; w < kWords; ++w) words[level][w] |= BitSetWord_(&sink->levels[level], w);
  }
  for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT; ++level)
    for (JexSizeT w = 0; w < kWords; ++w)
      g_levelWords[level][w].store(words[level][w], std::memory_order_relaxed);
}

// A sink's levels for a category name that is not registered yet: the
// levels every unregistered index had when the name was first given
// (base), and what the later terms did to them, as x & keep | set. The
// category takes base & keep | set when it registers.
struct PendingTerm {
  PendingTerm* next;
  JexLogSink* sink;
  char* name;
  JexSizeT nameLength;
  uint32_t base, keep, set;
};

void FreePendingTerm_(PendingTerm* t) {
  JexAllocatorDeallocate(g_state.heap, t->name, t->nameLength + 1);
  JexAllocatorDeallocate(g_state.heap, t, sizeof *t);
}

// Drops the waiting terms of one sink, or of every sink. Under the
// exclusive lock.
void DropPending_(const JexLogSink* sink) {
  for (PendingTerm** p = &g_state.pending; *p != nullptr;) {
    PendingTerm* t = *p;
    if (sink != nullptr && t->sink != sink) {
      p = &t->next;
      continue;
    }
    *p = t->next;
    FreePendingTerm_(t);
  }
}

void ComposePending_(PendingTerm* t, uint32_t levels, bool remove) {
  if (remove) {
    t->keep &= ~levels;
    t->set &= ~levels;
  } else {
    t->set |= levels;
  }
}

// Gives a newly registered category the levels its waiting terms hold.
// Under the exclusive lock.
void ApplyPending_(JexLogCategory category, const char* name) {
  bool any = false;
  for (PendingTerm** p = &g_state.pending; *p != nullptr;) {
    PendingTerm* t = *p;
    if (strcmp(t->name, name) != 0) {
      p = &t->next;
      continue;
    }
    uint32_t mask = (t->base & t->keep) | t->set;
    for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT; ++level) {
      if (mask & (1u << level))
        JexBitSetInsert(&t->sink->levels[level], category);
      else
        JexBitSetErase(&t->sink->levels[level], category);
    }
    *p = t->next;
    FreePendingTerm_(t);
    any = true;
  }
  if (any) RecomputeGlobal_();
}

bool EqualsIgnoreCase_(const char* a, JexSizeT n, const char* b) {
  for (JexSizeT i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (y == '\0') return false;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return b[n] == '\0';
}

JexLogLevel LevelFromWord_(const char* word, JexSizeT n) {
  for (unsigned i = 0; i < JEX_LOG_LEVEL_COUNT; ++i)
    if (EqualsIgnoreCase_(word, n, kLongNames[i]) || EqualsIgnoreCase_(word, n, kShortNames[i]))
      return (JexLogLevel)i;
  return JEX_LOGLEVEL_INVALID;
}

const char* BaseName_(const char* file) {
  if (file == nullptr) return "";
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

const char* CategoryNameLocked_(JexLogCategory category) {
  return IsRegistered_(category) ? At_<const char*>(g_state.names, category) : "";
}

bool GroupSetHas_(const GroupSet* set, const char* word, JexSizeT n) {
  if (set == nullptr) return false;
  for (const JexString* s = set->begin; s != set->end; ++s)
    if (JexStringEqualCStrLen(s, word, n)) return true;
  return false;
}

// Builds the line prefix into buffer, with the record's category name
// (read under the lock by the caller); false when it does not fit.
bool BuildPrefix_(char* buffer, JexSizeT size, JexSizeT* length, const JexLogRecord* record,
                  const char* categoryName, bool utc) {
  char time[JEX_LOG_TIME_SIZE];
  JexLogFormatTime(time, sizeof time, record->time, utc);
  const char* level = JexLogLevelGetShortName(record->level);
  int n = snprintf(buffer, size, "%s: %s: %s: %%s [ %s, %lu", time, level ? level : "",
                   categoryName, record->threadName,
                   (unsigned long)record->threadId);
  if (n < 0 || (JexSizeT)n >= size) return false;
  JexSizeT used = (JexSizeT)n;
  if (record->function != nullptr && record->function[0] != '\0') {
    n = snprintf(buffer + used, size - used, ", %s", record->function);
    if (n < 0 || (JexSizeT)n >= size - used) return false;
    used += (JexSizeT)n;
  }
  if (record->file[0] != '\0' && record->line != 0) {
    n = snprintf(buffer + used, size - used, ", %s:%d", record->file, record->line);
    if (n < 0 || (JexSizeT)n >= size - used) return false;
    used += (JexSizeT)n;
  }
  n = snprintf(buffer + used, size - used, " ]");
  if (n < 0 || (JexSizeT)n >= size - used) return false;
  *length = used + (JexSizeT)n;
  return true;
}

// The message placeholder follows "time: level: category: ". Time stamps and
// level names hold no ": ", so the third separator finds it; a category
// name that itself holds one falls back to the first "%s".
const char* FindPlaceholder_(const char* prefix, JexSizeT length) {
  const char* end = prefix + length;
  const char* p = prefix;
  for (int i = 0; i < 3 && p != nullptr; ++i) {
    const char* q = p;
    p = nullptr;
    for (; q + 1 < end; ++q)
      if (q[0] == ':' && q[1] == ' ') {
        p = q + 2;
        break;
      }
  }
  if (p != nullptr && p + 1 < end && p[0] == '%' && p[1] == 's') return p;
  for (p = prefix; p + 1 < end; ++p)
    if (p[0] == '%' && p[1] == 's') return p;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Test hooks (jexlog_impl.h).

void JexLogSetHeapForTesting_(JexAllocator* heap) { g_heap = heap ? heap : &g_cHeap; }

bool JexLogIsBuiltForTesting_(void) { return g_built.load(std::memory_order_acquire); }

void JexLogResetForTesting_(void) {
  std::lock_guard<std::mutex> guard(g_buildLock);
  if (g_state.built) FreeState_();
  ForgetKnown_();
  g_state.startCount = 0;
}

// ---------------------------------------------------------------------------
// Module.

bool JexLogInitialize(void) {
  if (g_state.startCount > 0) {
    ++g_state.startCount;
    return true;
  }
  if (!EnsureState_()) return false;
  g_state.category = JexLogRegisterCategory("JexLog", "The logging system itself");
  if (g_state.category == JEX_LOGCATEGORY_INVALID) {
    std::lock_guard<std::mutex> guard(g_buildLock);
    FreeState_();
    return false;
  }
  g_state.startCount = 1;
  return true;
}

void JexLogUninitialize(void) {
  if (g_state.startCount <= 0) return;
  if (--g_state.startCount > 0) return;
  std::lock_guard<std::mutex> guard(g_buildLock);
  if (g_state.built) FreeState_();
  g_state.category = JEX_LOGCATEGORY_INVALID;
}

// ---------------------------------------------------------------------------
// Logging.

bool JexLogIsEnabled(JexLogLevel level, JexLogCategory category) {
  if (!GlobalHas_((unsigned)level, category)) return false;
  SharedLock lock;
  return GlobalHas_((unsigned)level, category);
}

namespace {

// The part of the log call past the level test, kept out of line so that a
// call nobody wants needs no stack frame of 4 KiB.
__attribute__((noinline)) void PrintV_(JexLogLevel level, JexLogCategory category, const char* file,
                                       int line, const char* function, const char* format,
                                       va_list arguments) {
  {
    SharedLock lock;
    if (!GlobalHas_((unsigned)level, category)) return;
  }
  char message[JEX_LOG_MESSAGE_SIZE];
  int n = vsnprintf(message, sizeof message, format ? format : "", arguments);
  if (n < 0) message[0] = '\0';
  JexLogEmit(level, category, file, line, function, message);
  if (n >= JEX_LOG_MESSAGE_SIZE)
    JexLogEmit(JEX_LOGLEVEL_WARNING, category, file, line, function,
               "Formatted log message truncated");
}

}  // namespace

void JexLogPrintf(JexLogLevel level, JexLogCategory category, const char* file, int line,
                  const char* function, const char* format, ...) {
  if (__builtin_expect(!GlobalHas_((unsigned)level, category), 1)) return;
  va_list arguments;
  va_start(arguments, format);
  PrintV_(level, category, file, line, function, format, arguments);
  va_end(arguments);
}

void JexLogEmit(JexLogLevel level, JexLogCategory category, const char* file, int line,
                const char* function, const char* message) {
  file = BaseName_(file);
  if (!GlobalHas_((unsigned)level, category)) return;
  if (t_callingDepth == kCallDepth) return;
  bool replaced = false;
  // The sinks that want the record, each with a count held: on the stack
  // for the usual few, from the log's heap for more.
  constexpr JexSizeT kOnStack = 16;
  SinkEntry* onStack[kOnStack];
  SinkEntry** chosen = onStack;
  JexSizeT capacity = kOnStack, n = 0;
  JexAllocator* chosenHeap = nullptr;
  const char* categoryName = "";  // names stay where they are until the last stop
  {
    SharedLock lock;
    LogState& s = g_state;
    if (!s.built) return;  // the last stop freed the tables meanwhile
    if (!IsRegistered_(category)) {
      category = s.category;
      replaced = true;
    }
    categoryName = CategoryNameLocked_(category);
    JexSizeT count = JexVectorGetSize(&s.sinks);
    if (count > kOnStack) {
      auto* many = (SinkEntry**)JexAllocatorAllocate(s.heap, count * sizeof(SinkEntry*));
      if (many != nullptr) {
        chosen = many;
        chosenHeap = s.heap;
        capacity = count;
      }
    }
    for (JexSizeT i = 0; i < count && n < capacity; ++i) {
      SinkEntry* entry = At_<SinkEntry*>(s.sinks, i);
      if (category >= JEX_LOG_MAX_CATEGORIES ||
          !JexBitSetContains(&entry->sink->levels[level], category))
        continue;
      entry->counts.fetch_add(1, std::memory_order_relaxed);
      chosen[n++] = entry;
    }
  }
  if (n > 0) {
    JexLogRecord record = {};
    record.level = level;
    record.category = category;
    record.file = file;
    record.line = line;
    record.function = function ? function : "";
    record.message = message ? message : "";
    JexThread* thread = JexThreadGetCurrent();
    record.threadName = thread ? JexThreadGetName(thread) : "[System thread]";
    if (record.threadName == nullptr || record.threadName[0] == '\0') record.threadName = "unknown";
    record.threadId = JexThreadGetCurrentId();
    record.time = JexTimeGetCurrentSystemTime();
    char prefix[JEX_LOG_PREFIX_SIZE];
    bool prefixBuilt = false, prefixUtc = false;
    for (JexSizeT i = 0; i < n; ++i) {
      SinkEntry* entry = chosen[i];
      JexCriticalSectionEnter(&entry->section);
      if (!entry->removed.load(std::memory_order_acquire)) {
        JexLogSink* sink = entry->sink;
        // One prefix per time-zone choice per record.
        if (sink->fullFormat && (!prefixBuilt || sink->utc != prefixUtc)) {
          JexSizeT length = 0;
          if (BuildPrefix_(prefix, sizeof prefix, &length, &record, categoryName, sink->utc)) {
            record.prefix = prefix;
            record.prefixLength = length;
          } else {
            record.prefix = nullptr;
            record.prefixLength = 0;
          }
          prefixBuilt = true;
          prefixUtc = sink->utc;
        }
        t_calling[t_callingDepth++] = entry;
        sink->callback(sink, &record);
        --t_callingDepth;
      }
      // The sink may have been unregistered (and destructed) inside its
      // callback: only the entry is read from here on.
      JexCriticalSectionLeave(&entry->section);
      ReleaseEntry_(entry);
    }
  }
  if (chosen != onStack) JexAllocatorDeallocate(chosenHeap, chosen, capacity * sizeof(SinkEntry*));
  if (replaced)
    JexLogEmit(JEX_LOGLEVEL_WARNING, g_state.category, file, line, function,
               "Log called with unknown or uninitialized category");
}

// ---------------------------------------------------------------------------
// Categories.

namespace {

// The index of a registered name; JEX_LOGCATEGORY_INVALID when it is not.
// Under either lock.
JexLogCategory FindLocked_(const char* name) {
  JexSizeT count = JexVectorGetSize(&g_state.names);
  for (JexSizeT i = 0; i < count; ++i)
    if (strcmp(At_<const char*>(g_state.names, i), name) == 0) return i;
  return JEX_LOGCATEGORY_INVALID;
}

}  // namespace

namespace {

// Numbers a name not registered yet (the caller looked). Under the
// exclusive lock; false when the table is full or memory runs out.
bool RegisterLocked_(const char* name, const char* description, JexLogCategory* category) {
  LogState& s = g_state;
  JexSizeT count = JexVectorGetSize(&s.names);
  if (count >= JEX_LOG_MAX_CATEGORIES) return false;
  JexVoidPtr nameEntry = (JexVoidPtr)name, descriptionEntry = (JexVoidPtr)description,
             groupEntry = nullptr;
  if (!JexBitSetInsert(&s.registered, count)) return false;
  if (!JexVectorVoidPtrPushBack(&s.names, &nameEntry)) {
    JexBitSetErase(&s.registered, count);
    return false;
  }
  if (!JexVectorVoidPtrPushBack(&s.descriptions, &descriptionEntry)) {
    --s.names.end;
    JexBitSetErase(&s.registered, count);
    return false;
  }
  if (!JexVectorVoidPtrPushBack(&s.groups, &groupEntry)) {
    --s.descriptions.end;
    --s.names.end;
    JexBitSetErase(&s.registered, count);
    return false;
  }
  if (s.pending != nullptr) ApplyPending_(count, name);
  *category = count;
  return true;
}

// Adds the group words a category does not have yet. Under the exclusive
// lock; stops where memory runs out.
void AddGroupsLocked_(JexLogCategory category, const char* groups) {
  if (groups == nullptr) return;
  LogState& s = g_state;
  GroupSet* set = At_<GroupSet*>(s.groups, category);
  if (set == nullptr) {
    set = (GroupSet*)JexAllocatorAllocate(s.heap, sizeof *set);
    if (set == nullptr) return;
    JexVectorStringConstructDefault(set, s.heap);
    s.groups.begin[category] = set;
  }
  static const char kSeparators[] = " \t\r\n,;:|";
  const char* p = groups;
  while (*p != '\0') {
    p += strspn(p, kSeparators);
    JexSizeT n = strcspn(p, kSeparators);
    if (n == 0) break;
    if (!GroupSetHas_(set, p, n)) {
      JexString word;
      if (JexStringConstructCStrLen(&word, p, n, s.heap) == nullptr) break;
      // The set keeps its own copy of the word.
      bool pushed = JexVectorStringPushBack(set, &word);
      JexStringDestruct(&word);
      if (!pushed) break;
    }
    p += n;
  }
}

}  // namespace

JexLogCategory JexLogRegisterCategory(const char* name, const char* description) {
  if (name == nullptr || !EnsureState_()) return JEX_LOGCATEGORY_INVALID;
  LogState& s = g_state;
  // A name registers once; asking again (modules that register on use)
  // only reads the table.
  {
    SharedLock lock;
    if (!s.built) return JEX_LOGCATEGORY_INVALID;
    JexLogCategory known = FindLocked_(name);
    if (known != JEX_LOGCATEGORY_INVALID) return known;
  }
  ExclusiveLock lock;
  if (!s.built) return JEX_LOGCATEGORY_INVALID;
  JexLogCategory known = FindLocked_(name);  // another thread may have been first
  if (known != JEX_LOGCATEGORY_INVALID) return known;
  JexLogCategory category = JEX_LOGCATEGORY_INVALID;
  return RegisterLocked_(name, description, &category) ? category : JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexLogRegisterCategoryWithGroups(const char* name, const char* description,
                                                const char* groups) {
  JexLogCategory category = JexLogRegisterCategory(name, description);
  if (category == JEX_LOGCATEGORY_INVALID || groups == nullptr) return category;
  LogState& s = g_state;
  ExclusiveLock lock;
  if (!s.built) return JEX_LOGCATEGORY_INVALID;
  AddGroupsLocked_(category, groups);
  return category;
}

JexSizeT JexLogGetCategoryCount(void) {
  if (!g_built.load(std::memory_order_acquire)) return 0;
  SharedLock lock;
  return g_state.built ? JexVectorGetSize(&g_state.names) : 0;
}

JexLogCategory JexLogGetRegisteredCategory(JexSizeT index) {
  if (!g_built.load(std::memory_order_acquire)) return JEX_LOGCATEGORY_INVALID;
  SharedLock lock;
  return g_state.built && IsRegistered_(index) ? index : JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexLogFindCategory(const char* name) {
  if (name == nullptr || !g_built.load(std::memory_order_acquire)) return JEX_LOGCATEGORY_INVALID;
  SharedLock lock;
  if (!g_state.built) return JEX_LOGCATEGORY_INVALID;
  for (JexSizeT i = 0; i < JexVectorGetSize(&g_state.names); ++i)
    if (strcmp(At_<const char*>(g_state.names, i), name) == 0) return i;
  return JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexLogFindOrRegisterCategory(JexLogCategory* last, const char* name,
                                            const char* description, const char* groups) {
  JexLogCategory c = __atomic_load_n(last, __ATOMIC_RELAXED);
  const char* known = c != JEX_LOGCATEGORY_INVALID ? JexLogGetCategoryName(c) : nullptr;
  if (known != nullptr && strcmp(known, name) == 0) return c;
  c = JexLogFindCategory(name);
  if (c == JEX_LOGCATEGORY_INVALID) c = JexLogRegisterCategoryWithGroups(name, description, groups);
  __atomic_store_n(last, c, __ATOMIC_RELAXED);
  return c;
}

const char* JexLogGetCategoryName(JexLogCategory index) {
  if (!g_built.load(std::memory_order_acquire)) return nullptr;
  SharedLock lock;
  return g_state.built && IsRegistered_(index) ? At_<const char*>(g_state.names, index) : nullptr;
}

const char* JexLogGetCategoryDescription(JexLogCategory index) {
  if (!g_built.load(std::memory_order_acquire)) return nullptr;
  SharedLock lock;
  return g_state.built && IsRegistered_(index) ? At_<const char*>(g_state.descriptions, index)
                                               : nullptr;
}

bool JexLogCategoryHasGroup(JexLogCategory index, const char* group) {
  if (group == nullptr || !g_built.load(std::memory_order_acquire)) return false;
  SharedLock lock;
  return g_state.built && IsRegistered_(index) &&
         GroupSetHas_(At_<GroupSet*>(g_state.groups, index), group, strlen(group));
}

// ---------------------------------------------------------------------------
// Levels.

const char* JexLogLevelGetShortName(JexLogLevel level) {
  return (unsigned)level < JEX_LOG_LEVEL_COUNT ? kShortNames[level] : nullptr;
}

const char* JexLogLevelGetName(JexLogLevel level) {
  return (unsigned)level < JEX_LOG_LEVEL_COUNT ? kLongNames[level] : nullptr;
}

JexLogLevel JexLogLevelFromName(const char* text) {
  if (text == nullptr) return JEX_LOGLEVEL_INVALID;
  return LevelFromWord_(text, strlen(text));
}

JexLogLevel JexLogLevelFromIndex(unsigned n) {
  return n < JEX_LOG_LEVEL_COUNT ? (JexLogLevel)n : JEX_LOGLEVEL_INVALID;
}

// ---------------------------------------------------------------------------
// Sinks.

JexLogSink* JexLogSinkConstruct(JexLogSink* sink, JexLogSinkCallback callback, void* userData,
                                JexAllocator* allocator) {
  if (sink == nullptr) return nullptr;
  // Even a failed construction leaves a sink that Destruct accepts.
  memset((void*)sink, 0, sizeof *sink);
  if (allocator == nullptr) return nullptr;
  for (unsigned i = 0; i < JEX_LOG_LEVEL_COUNT; ++i) {
    if (JexBitSetConstruct(&sink->levels[i], allocator) == nullptr) {
      while (i-- > 0) JexBitSetDestruct(&sink->levels[i]);
      return nullptr;
    }
  }
  sink->callback = callback;
  sink->fullFormat = true;
  sink->utc = false;
  sink->userData = userData;
  return sink;
}

void JexLogSinkDestruct(JexLogSink* sink) {
  if (sink == nullptr) return;
  if (g_built.load(std::memory_order_acquire)) {
    ExclusiveLock lock;
    if (g_state.built) DropPending_(sink);
  }
  for (unsigned i = 0; i < JEX_LOG_LEVEL_COUNT; ++i) JexBitSetDestruct(&sink->levels[i]);
}

bool JexLogRegisterSink(JexLogSink* sink) {
  if (sink == nullptr || sink->callback == nullptr || !EnsureState_()) return false;
  LogState& s = g_state;
  void* storage = JexAllocatorAllocate(s.heap, sizeof(SinkEntry));
  if (storage == nullptr) return false;
  auto* entry = new (storage) SinkEntry;
  entry->sink = sink;
  entry->counts.store(1, std::memory_order_relaxed);
  entry->removed.store(false, std::memory_order_relaxed);
  entry->heap = s.heap;
  if (JexCriticalSectionConstruct(&entry->section) == nullptr) {
    entry->~SinkEntry();
    JexAllocatorDeallocate(s.heap, storage, sizeof(SinkEntry));
    return false;
  }
  JexVoidPtr sinkEntry = entry;
  ExclusiveLock lock;
  if (!s.built || !JexVectorVoidPtrPushBack(&s.sinks, &sinkEntry)) {
    FreeEntry_(entry);
    return false;
  }
  RecomputeGlobal_();
  return true;
}

bool JexLogUnregisterSink(JexLogSink* sink) {
  if (sink == nullptr || !g_built.load(std::memory_order_acquire)) return false;
  LogState& s = g_state;
  SinkEntry* entry = nullptr;
  {
    ExclusiveLock lock;
    for (JexSizeT i = 0; s.built && i < JexVectorGetSize(&s.sinks); ++i) {
      if (At_<SinkEntry*>(s.sinks, i)->sink != sink) continue;
      entry = At_<SinkEntry*>(s.sinks, i);
      entry->removed.store(true, std::memory_order_release);
      JexVectorVoidPtrErase(&s.sinks, s.sinks.begin + i);
      RecomputeGlobal_();
      break;
    }
  }
  if (entry == nullptr) return false;
  WaitForOtherCalls_(entry, 1);
  ReleaseEntry_(entry);
  return true;
}

namespace {

enum : unsigned { kMarkRemove = 1, kMarkAdd = 2, kMarkExact = 4 };

// The levels a level word selects. Invalid: returns 0.
uint32_t SelectLevels_(const char* word, JexSizeT n, unsigned* marks) {
  if ((n == 1 && word[0] == '*') || EqualsIgnoreCase_(word, n, "all")) return kAllLevels;
  if (EqualsIgnoreCase_(word, n, "none")) {
    *marks |= kMarkRemove;
    return kAllLevels;
  }
  JexLogLevel level = LevelFromWord_(word, n);
  if (level == JEX_LOGLEVEL_INVALID) return 0;
  if (*marks & kMarkExact) return 1u << level;
  switch (level) {
    case JEX_LOGLEVEL_SENT:
    case JEX_LOGLEVEL_RECEIVED:
      return (1u << JEX_LOGLEVEL_SENT) | (1u << JEX_LOGLEVEL_RECEIVED);
    case JEX_LOGLEVEL_ENTER:
    case JEX_LOGLEVEL_LEAVE:
      return (1u << JEX_LOGLEVEL_ENTER) | (1u << JEX_LOGLEVEL_LEAVE);
    case JEX_LOGLEVEL_FATAL:
      return 1u;
    default:
      // Removing a severity takes out that one level; adding one brings
      // every more severe level along.
      if (*marks & kMarkRemove) return 1u << level;
      return (1u << (level + 1)) - 1;
  }
}

// Sets target to the categories a target text selects; false when the
// text names no registered category or no category carries the group.
bool SelectCategories_(const char* text, JexSizeT n, unsigned* marks, JexBitSet* target) {
  LogState& s = g_state;
  SharedLock lock;
  if (!s.built) return false;
  JexBitSetEraseAll(target, &s.allCategories);
  if (text == nullptr || (n == 1 && text[0] == '*') || EqualsIgnoreCase_(text, n, "all"))
    return JexBitSetUnion(target, &s.allCategories);
  if (EqualsIgnoreCase_(text, n, "none")) {
    *marks |= kMarkRemove;
    return JexBitSetUnion(target, &s.allCategories);
  }
  JexSizeT count = JexVectorGetSize(&s.names);
  if (text[0] == '#') {
    bool any = false;
    for (JexSizeT i = 0; i < count; ++i) {
      if (!GroupSetHas_(At_<GroupSet*>(s.groups, i), text + 1, n - 1)) continue;
      if (!JexBitSetInsert(target, i)) return false;
      any = true;
    }
    return any;
  }
  for (JexSizeT i = 0; i < count; ++i) {
    const char* name = At_<const char*>(s.names, i);
    if (strncmp(name, text, n) == 0 && name[n] == '\0') return JexBitSetInsert(target, i);
  }
  return false;
}

void ClearSink_(JexLogSink* sink) {
  for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT; ++level)
    JexBitSetEraseAll(&sink->levels[level], &g_state.allCategories);
  DropPending_(sink);
}

// Whether a target text selects every index, registered or not.
bool IsEveryCategory_(const char* text, JexSizeT n) {
  return text == nullptr || (n == 1 && text[0] == '*') || EqualsIgnoreCase_(text, n, "all") ||
         EqualsIgnoreCase_(text, n, "none");
}

// A plain category name: not a group and not one of the words for every
// category.
bool IsPlainName_(const char* text, JexSizeT n) {
  return text != nullptr && n > 0 && text[0] != '#' && !IsEveryCategory_(text, n);
}

// Remembers a term for a category name not registered yet. Under the
// exclusive lock; false when no more categories can register or the
// term cannot be stored.
bool AddPending_(JexLogSink* sink, const char* name, JexSizeT n, uint32_t levels, bool remove) {
  LogState& s = g_state;
  for (PendingTerm* t = s.pending; t != nullptr; t = t->next) {
    if (t->sink == sink && t->nameLength == n && memcmp(t->name, name, n) == 0) {
      ComposePending_(t, levels, remove);
      return true;
    }
  }
  JexSizeT next = JexVectorGetSize(&s.names);
  if (next >= JEX_LOG_MAX_CATEGORIES) return false;
  auto* t = (PendingTerm*)JexAllocatorAllocate(s.heap, sizeof(PendingTerm));
  if (t == nullptr) return false;
  t->name = (char*)JexAllocatorAllocate(s.heap, n + 1);
  if (t->name == nullptr) {
    JexAllocatorDeallocate(s.heap, t, sizeof *t);
    return false;
  }
  memcpy(t->name, name, n);
  t->name[n] = '\0';
  t->nameLength = n;
  t->sink = sink;
  // Every unregistered index holds the same levels; the next one stands
  // for all of them.
  t->base = 0;
  for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT; ++level)
    if (JexBitSetContains(&sink->levels[level], next)) t->base |= 1u << level;
  t->keep = kAllLevels;
  t->set = 0;
  ComposePending_(t, levels, remove);
  t->next = s.pending;
  s.pending = t;
  return true;
}

// Whether the name is registered now. Under the lock.
bool IsRegisteredName_(const char* name, JexSizeT n) {
  JexSizeT count = JexVectorGetSize(&g_state.names);
  for (JexSizeT i = 0; i < count; ++i) {
    const char* known = At_<const char*>(g_state.names, i);
    if (strncmp(known, name, n) == 0 && known[n] == '\0') return true;
  }
  return false;
}

}  // namespace

namespace {

bool SetFilter_(JexLogSink* sink, const char* filter, bool keep, bool deferring) {
  if (sink == nullptr || !EnsureState_()) return false;
  if (filter == nullptr) return true;
  LogState& s = g_state;
  JexSizeT length = strlen(filter);
  char* copy = (char*)JexAllocatorAllocate(s.heap, length + 1);
  if (copy == nullptr) return false;
  memcpy(copy, filter, length + 1);
  JexBitSet target;
  if (JexBitSetConstruct(&target, s.heap) == nullptr) {
    JexAllocatorDeallocate(s.heap, copy, length + 1);
    return false;
  }
  static const char kSeparators[] = " \t,";
  bool ok = true, first = true, retried = false;
  char* p = copy;
  while (ok) {
    p += strspn(p, kSeparators);
    JexSizeT n = strcspn(p, kSeparators);
    if (n == 0) break;
    char* term = p;
    char* end = p + n;
    p = end;
    unsigned marks = 0;
    for (; term != end; ++term) {
      if (*term == '!' || *term == '-')
        marks |= kMarkRemove;
      else if (*term == '+')
        marks |= kMarkAdd;
      else if (*term == '=')
        marks |= kMarkExact;
      else
        break;
    }
    char* at = (char*)memchr(term, '@', (JexSizeT)(end - term));
    JexSizeT wordLength = (JexSizeT)((at ? at : end) - term);
    // The cumulative rule sees only the marks so far: a "none" target
    // does not narrow the level selection.
    uint32_t levels = SelectLevels_(term, wordLength, &marks);
    if (levels == 0) {
      ok = false;
      break;
    }
    const char* text = at ? at + 1 : nullptr;
    JexSizeT textLength = at ? (JexSizeT)(end - at - 1) : 0;
    if (!SelectCategories_(text, textLength, &marks, &target)) {
      if (!deferring || !IsPlainName_(text, textLength)) {
        ok = false;
        break;
      }
      // A category that registers later takes the levels when it does.
      ExclusiveLock lock;
      if (!s.built) {
        ok = false;
        break;
      }
      if (IsRegisteredName_(text, textLength)) {
        // Registered meanwhile: read the term again as an ordinary one.
        if (retried) {
          ok = false;
          break;
        }
        retried = true;
        p = end - n;
        continue;
      }
      if (first && !keep && !(marks & (kMarkAdd | kMarkRemove))) ClearSink_(sink);
      ok = AddPending_(sink, text, textLength, levels, (marks & kMarkRemove) != 0);
      RecomputeGlobal_();
      first = false;
      retried = false;
      continue;
    }
    ExclusiveLock lock;
    if (!s.built) {
      ok = false;
      break;
    }
    if (first && !keep && !(marks & (kMarkAdd | kMarkRemove))) ClearSink_(sink);
    for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT && ok; ++level) {
      if (!(levels & (1u << level))) continue;
      if (marks & kMarkRemove)
        JexBitSetEraseAll(&sink->levels[level], &target);
      else
        ok = JexBitSetUnion(&sink->levels[level], &target);
    }
    // Terms for every category reach the names still waiting too.
    if (IsEveryCategory_(text, textLength)) {
      for (PendingTerm* t = s.pending; t != nullptr; t = t->next)
        if (t->sink == sink) ComposePending_(t, levels, (marks & kMarkRemove) != 0);
    }
    RecomputeGlobal_();
    first = false;
    retried = false;
  }
  JexBitSetDestruct(&target);
  JexAllocatorDeallocate(s.heap, copy, length + 1);
  return ok;
}

}  // namespace

bool JexLogSinkSetFilter(JexLogSink* sink, const char* filter, bool keep) {
  return SetFilter_(sink, filter, keep, false);
}

bool JexLogSinkSetFilterDeferring(JexLogSink* sink, const char* filter, bool keep) {
  return SetFilter_(sink, filter, keep, true);
}

bool JexLogSinkSetLevelAndCategory(JexLogSink* sink, JexLogLevel level, JexLogCategory category,
                                   bool enable) {
  if (sink == nullptr || (unsigned)level >= JEX_LOG_LEVEL_COUNT ||
      !g_built.load(std::memory_order_acquire))
    return false;
  ExclusiveLock lock;
  if (!g_state.built || !IsRegistered_(category)) return false;
  bool ok = true;
  if (enable)
    ok = JexBitSetInsert(&sink->levels[level], category);
  else
    JexBitSetErase(&sink->levels[level], category);
  RecomputeGlobal_();
  return ok;
}

uint32_t JexLogSinkGetLevels(JexLogSink* sink, JexLogCategory category) {
  if (sink == nullptr || category >= JEX_LOG_MAX_CATEGORIES) return 0;
  auto read = [&] {
    uint32_t mask = 0;
    for (unsigned level = 0; level < JEX_LOG_LEVEL_COUNT; ++level)
      if (JexBitSetContains(&sink->levels[level], category)) mask |= 1u << level;
    return mask;
  };
  if (!g_built.load(std::memory_order_acquire)) return read();
  SharedLock lock;
  return read();
}

bool JexLogSinkIsEnabled(JexLogSink* sink, JexLogLevel level, JexLogCategory category) {
  if ((unsigned)level >= JEX_LOG_LEVEL_COUNT) return false;
  return (JexLogSinkGetLevels(sink, category) >> level) & 1;
}

void JexLogSinkSetFullFormat(JexLogSink* sink, bool fullFormat) {
  if (sink != nullptr) sink->fullFormat = fullFormat;
}

void JexLogSinkSetUtc(JexLogSink* sink, bool utc) {
  if (sink != nullptr) sink->utc = utc;
}

// ---------------------------------------------------------------------------
// Text.

char* JexLogFormatTime(char* buffer, JexSizeT size, JexTime time, bool utc) {
  if (buffer == nullptr || size == 0) return buffer;
  // The calendar conversion dominates the cost of a record; records come
  // many to a second, so each thread keeps the last second it converted.
  struct CachedSecond {
    bool valid;
    JexTime second;
    JexGregorianTime calendar;
  };
  static thread_local CachedSecond cache[2];
  JexTime second = time / JEX_TIME_NANOSECONDS_PER_SECOND;
  JexTime fraction = time % JEX_TIME_NANOSECONDS_PER_SECOND;
  if (fraction < 0) {
    fraction += JEX_TIME_NANOSECONDS_PER_SECOND;
    --second;
  }
  CachedSecond& cached = cache[utc ? 1 : 0];
  JexGregorianTime g;
  bool converted = false;
  if (cached.valid && cached.second == second) {
    g = cached.calendar;
    g.millisecond = (uint16_t)(fraction / 1000000);
    g.nanosecond = (uint32_t)(fraction % 1000000);
    converted = true;
  } else if (JexGregorianTimeConstructFromSystemTime(&g, time, !utc) != nullptr) {
    cached.valid = true;
    cached.second = second;
    cached.calendar = g;
    converted = true;
  }
  if (converted) {
    if (utc) {
      g.offset = 0;
      if (JexGregorianTimeToCStrWithOffset(&g, buffer, size) != nullptr) return buffer;
    } else if (JexGregorianTimeToCStr(&g, buffer, size) != nullptr) {
      return buffer;
    }
  }
  // A clock the calendar cannot express: the raw seconds since 1970.
  snprintf(buffer, size, "@%lld.%09lld", (long long)(time / JEX_TIME_NANOSECONDS_PER_SECOND),
           (long long)(time % JEX_TIME_NANOSECONDS_PER_SECOND));
  return buffer;
}

void JexLogRecordFormat(const JexLogRecord* record, bool fullFormat, bool columns, bool utc,
                        JexLogPrintFunc print, JexLogWriteFunc write, void* context) {
  if (record == nullptr || print == nullptr || write == nullptr) return;
  const char* message = record->message ? record->message : "";
  if (!fullFormat) {
    if (message[0] == '\0') return;
    write(context, message, strlen(message));
    write(context, "\n", 1);
    return;
  }
  const char* levelName = JexLogLevelGetShortName(record->level);
  if (levelName == nullptr) levelName = "";
  const char* categoryName = JexLogGetCategoryName(record->category);
  if (categoryName == nullptr) categoryName = "";
  const char* threadName = record->threadName ? record->threadName : "";
  const char* function = record->function ? record->function : "";
  const char* file = record->file ? record->file : "";
  if (columns) {
    char time[JEX_LOG_TIME_SIZE];
    JexLogFormatTime(time, sizeof time, record->time, utc);
    bool trace = record->level == JEX_LOGLEVEL_ENTER || record->level == JEX_LOGLEVEL_LEAVE;
    print(context, "%s|%-8s|%-15.15s|%-15.15s|%lu|%s\n", time, levelName, categoryName, threadName,
          (unsigned long)record->threadId, trace ? function : message);
    return;
  }
  if (record->prefix != nullptr) {
    const char* placeholder = FindPlaceholder_(record->prefix, record->prefixLength);
    if (placeholder != nullptr) {
      JexSizeT head = (JexSizeT)(placeholder - record->prefix);
      write(context, record->prefix, head);
      write(context, message, strlen(message));
      write(context, placeholder + 2, record->prefixLength - head - 2);
    } else {
      write(context, record->prefix, record->prefixLength);
    }
    write(context, "\n", 1);
    return;
  }
  char time[JEX_LOG_TIME_SIZE];
  JexLogFormatTime(time, sizeof time, record->time, utc);
  print(context, "%s: %s: %s: ", time, levelName, categoryName);
  if (message[0] != '\0') write(context, message, strlen(message));
  print(context, "[ %s, %lu", threadName, (unsigned long)record->threadId);
  if (function[0] != '\0') print(context, ", %s", function);
  if (file[0] != '\0' && record->line != 0) print(context, ", %s:%d", file, record->line);
  write(context, " ]\n", 3);
}

// ---------------------------------------------------------------------------
// Hashing.

void JexLogSetHashMode(int mode) {
  if (!EnsureState_()) return;
  ExclusiveLock lock;
  g_state.hashMode = mode;
}

int JexLogGetHashMode(void) {
  if (!g_built.load(std::memory_order_acquire)) return 0;
  SharedLock lock;
  return g_state.hashMode;
}

void JexLogSetHashing(bool on) { JexLogSetHashMode(on ? 1 : 0); }

bool JexLogIsHashing(void) { return JexLogGetHashMode() == 1; }

bool JexLogAttach_(bool (*attach)(void), void (*release)(void)) {
  std::lock_guard<std::mutex> guard(g_buildLock);
  LogState& s = g_state;
  if (!s.built) return false;
  if (s.releaseAttached == release) return true;  // attached by another thread
  if (s.releaseAttached != nullptr || !attach()) return false;
  s.releaseAttached = release;
  return true;
}
