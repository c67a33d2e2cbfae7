// The Unicode Bidirectional Algorithm (UAX #9) for one paragraph: explicit
// levels with isolates (X1 to X10), weak types (W1 to W7), neutrals (N1,
// N2), implicit levels (I1, I2), the line rule L1 and reordering (L2).
// Paired brackets (N0) and mirroring are left out.
#include "jex/utils/jexbidi.h"

#include "jex/utils/jexstring.h"
#include "jex/utils/jexunicode_impl.h"
#include "jex/utils/jexunicodetables_gen.h"

namespace {

constexpr uint8_t L = JEX_UNICODE_BIDI_L;
constexpr uint8_t R = JEX_UNICODE_BIDI_R;
constexpr uint8_t AL = JEX_UNICODE_BIDI_AL;
constexpr uint8_t EN = JEX_UNICODE_BIDI_EN;
constexpr uint8_t ES = JEX_UNICODE_BIDI_ES;
constexpr uint8_t ET = JEX_UNICODE_BIDI_ET;
constexpr uint8_t AN = JEX_UNICODE_BIDI_AN;
constexpr uint8_t CS = JEX_UNICODE_BIDI_CS;
constexpr uint8_t NSM = JEX_UNICODE_BIDI_NSM;
constexpr uint8_t BN = JEX_UNICODE_BIDI_BN;
constexpr uint8_t B = JEX_UNICODE_BIDI_B;
constexpr uint8_t S = JEX_UNICODE_BIDI_S;
constexpr uint8_t WS = JEX_UNICODE_BIDI_WS;
constexpr uint8_t ON = JEX_UNICODE_BIDI_ON;
constexpr uint8_t LRE = JEX_UNICODE_BIDI_LRE;
constexpr uint8_t LRO = JEX_UNICODE_BIDI_LRO;
constexpr uint8_t RLE = JEX_UNICODE_BIDI_RLE;
constexpr uint8_t RLO = JEX_UNICODE_BIDI_RLO;
constexpr uint8_t PDF = JEX_UNICODE_BIDI_PDF;
constexpr uint8_t LRI = JEX_UNICODE_BIDI_LRI;
constexpr uint8_t RLI = JEX_UNICODE_BIDI_RLI;
constexpr uint8_t FSI = JEX_UNICODE_BIDI_FSI;
constexpr uint8_t PDI = JEX_UNICODE_BIDI_PDI;

constexpr uint8_t kNoOverride = 0xFF;
constexpr int kMaxDepth = JEX_BIDI_MAX_DEPTH;

inline bool IsIsolateInitiator(uint8_t t) { return t == LRI || t == RLI || t == FSI; }
inline bool IsIsolateControl(uint8_t t) { return IsIsolateInitiator(t) || t == PDI; }
inline bool IsRemovedByX9(uint8_t t) {
  return t == BN || t == LRE || t == RLE || t == LRO || t == RLO || t == PDF;
}
inline bool IsNeutralOrIsolate(uint8_t t) {
  return t == B || t == S || t == WS || t == ON || IsIsolateControl(t);
}
inline uint8_t DirectionOfLevel(int level) { return (level & 1) ? R : L; }

// An array inside the paragraph's one work block, sized for its worst case
// when the block is carved up, so appending never needs memory.
template <typename T>
class Slice {
 public:
  void Attach(T* data) { data_ = data; }
  bool Push(T value) {
    data_[size_++] = value;
    return true;
  }
  void Truncate(JexSizeT n) { size_ = n < size_ ? n : size_; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  JexSizeT Size() const { return size_; }
  T& operator[](JexSizeT i) { return data_[i]; }
  const T& operator[](JexSizeT i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  JexSizeT size_ = 0;
};

// Working state of one paragraph.
class Paragraph {
 public:
  Paragraph(const JexUnicodeChar* text, JexSizeT n, JexAllocator* allocator)
      : text_(text), n_(n), block_(allocator) {}

  // Takes one block for every per-character array (the caller keeps n
  // within 32 bits, so the size cannot overflow).
  bool Prepare() {
    const JexSizeT words = 5 * n_ + 1;  // matchingPdi, retained, runOfRetained, runStart, sequence
    const JexSizeT bytes = words * sizeof(JexSizeT) + 2 * n_ * sizeof(uint32_t) + 4 * n_;
    if (!block_.Reserve(bytes)) {
      return false;
    }
    JexSizeT* w = reinterpret_cast<JexSizeT*>(block_.Data());
    matchingPdi_.Attach(w);
    retained_.Attach(w + n_);
    runOfRetained_.Attach(w + 2 * n_);
    sequence_.Attach(w + 3 * n_);
    runStart_.Attach(w + 4 * n_);
    uint32_t* u = reinterpret_cast<uint32_t*>(w + words);
    order_ = u;
    reordered_ = u + n_;
    uint8_t* b = reinterpret_cast<uint8_t*>(u + 2 * n_);
    initial_.Attach(b);
    types_.Attach(b + n_);
    levels_.Attach(b + 2 * n_);
    pdiMatchedStorage_.Attach(b + 3 * n_);
    for (JexSizeT i = 0; i < n_; ++i) {
      uint8_t t = JexUnicodeGetBidiClass(text_[i]);
      initial_.Push(t);
      types_.Push(t);
      levels_.Push(0);
      matchingPdi_.Push(JEX_SIZET_NPOS);
    }
    MatchIsolates();
    return true;
  }

  // P2, P3 over [from, to): 0 for L, 1 for R or AL, -1 when no strong
  // character comes before the end or a paragraph separator. Isolates are
  // skipped whole.
  int FirstStrong(JexSizeT from, JexSizeT to) const {
    for (JexSizeT i = from; i < to; ++i) {
      uint8_t t = initial_[i];
      if (t == L) {
        return 0;
      }
      if (t == R || t == AL) {
        return 1;
      }
      if (t == B) {
        return -1;
      }
      if (IsIsolateInitiator(t)) {
        if (matchingPdi_[i] == JEX_SIZET_NPOS) {
          return -1;  // the isolate runs to the end of the paragraph
        }
        i = matchingPdi_[i];
      }
    }
    return -1;
  }

  void SetParagraphLevel(int level) { paragraphLevel_ = level; }
  int ParagraphLevel() const { return paragraphLevel_; }

  bool Resolve() {
    ResolveExplicit();
    if (!BuildRuns()) {
      return false;
    }
    for (JexSizeT run = 0; run + 1 < runStart_.Size(); ++run) {
      JexSizeT first = retained_[runStart_[run]];
      if (initial_[first] == PDI && isMatchedPdi(first)) {
        continue;  // continues the sequence of its isolate initiator
      }
      if (!CollectSequence(run)) {
        return false;
      }
      ResolveSequence();
    }
    ResolveImplicit();
    AssignRemovedLevels();
    return true;
  }

  // L1: separators, and white space and isolate controls (with the
  // characters X9 removed) before them or at the end of the line.
  void ApplyLineRule() {
    bool trailing = true;
    for (JexSizeT i = n_; i-- > 0;) {
      uint8_t t = initial_[i];
      if (t == B || t == S) {
        levels_[i] = static_cast<uint8_t>(paragraphLevel_);
        trailing = true;
      } else if (trailing && (t == WS || IsIsolateControl(t) || IsRemovedByX9(t))) {
        levels_[i] = static_cast<uint8_t>(paragraphLevel_);
      } else {
        trailing = false;
      }
    }
  }

  const uint8_t* Levels() const { return levels_.Data(); }
  // Room for the display order and the reordered text, n entries each.
  uint32_t* OrderStorage() { return order_; }
  JexUnicodeChar* TextStorage() { return reordered_; }

 private:
  bool isMatchedPdi(JexSizeT i) const { return pdiMatched_ && pdiMatched_[i]; }

  // BD9: pairs every isolate initiator with its matching PDI, nesting
  // counted, a paragraph separator ending every open isolate.
  void MatchIsolates() {
    // The open initiators are chained through matchingPdi_ while they are
    // open (value: the previous open initiator + 1, 0 for none), so no
    // extra stack is needed; an initiator left open gets NPOS.
    JexSizeT top = 0;  // index + 1 of the innermost open initiator
    for (JexSizeT i = 0; i < n_; ++i) {
      uint8_t t = initial_[i];
      if (IsIsolateInitiator(t)) {
        matchingPdi_[i] = top;
        top = i + 1;
      } else if (t == PDI && top != 0) {
        JexSizeT opener = top - 1;
        top = matchingPdi_[opener];
        matchingPdi_[opener] = i;
        matchedPdiCount_++;
      } else if (t == B) {
        while (top != 0) {
          JexSizeT opener = top - 1;
          top = matchingPdi_[opener];
          matchingPdi_[opener] = JEX_SIZET_NPOS;
        }
      }
    }
    while (top != 0) {
      JexSizeT opener = top - 1;
      top = matchingPdi_[opener];
      matchingPdi_[opener] = JEX_SIZET_NPOS;
    }
  }

  struct StackEntry {
    uint8_t level;
    uint8_t override;
    bool isolate;
  };

  // X1 to X8.
  void ResolveExplicit() {
    StackEntry stack[kMaxDepth + 2];
    int depth = 0;
    auto reset = [&]() {
      depth = 1;
      stack[0] = {static_cast<uint8_t>(paragraphLevel_), kNoOverride, false};
    };
    reset();
    int overflowIsolates = 0;
    int overflowEmbeddings = 0;
    int validIsolates = 0;
    for (JexSizeT i = 0; i < n_; ++i) {
      uint8_t t = initial_[i];
      const StackEntry& top = stack[depth - 1];
      switch (t) {
        case RLE:
        case LRE:
        case RLO:
        case LRO: {
          bool rtl = (t == RLE || t == RLO);
          int level = rtl ? ((top.level + 1) | 1) : ((top.level + 2) & ~1);
          levels_[i] = top.level;
          if (level <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
            uint8_t override = t == RLO ? R : t == LRO ? L : kNoOverride;
            stack[depth++] = {static_cast<uint8_t>(level), override, false};
          } else if (overflowIsolates == 0) {
            overflowEmbeddings++;
          }
          break;
        }
        case RLI:
        case LRI:
        case FSI: {
          levels_[i] = top.level;
          if (top.override != kNoOverride) {
            types_[i] = top.override;
          }
          bool rtl = t == RLI;
          if (t == FSI) {
            JexSizeT end = matchingPdi_[i] == JEX_SIZET_NPOS ? n_ : matchingPdi_[i];
            rtl = FirstStrong(i + 1, end) == 1;
          }
          int level = rtl ? ((top.level + 1) | 1) : ((top.level + 2) & ~1);
          if (level <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
            validIsolates++;
            stack[depth++] = {static_cast<uint8_t>(level), kNoOverride, true};
          } else {
            overflowIsolates++;
          }
          break;
        }
        case PDI: {
          if (overflowIsolates > 0) {
            overflowIsolates--;
          } else if (validIsolates > 0) {
            overflowEmbeddings = 0;
            while (!stack[depth - 1].isolate) {
              depth--;
            }
            depth--;
            validIsolates--;
          }
          const StackEntry& now = stack[depth - 1];
          levels_[i] = now.level;
          if (now.override != kNoOverride) {
            types_[i] = now.override;
          }
          break;
        }
        case PDF:
          if (overflowIsolates > 0) {
            // nothing
          } else if (overflowEmbeddings > 0) {
            overflowEmbeddings--;
          } else if (!top.isolate && depth >= 2) {
            depth--;
          }
          levels_[i] = stack[depth - 1].level;
          break;
        case B:
          levels_[i] = static_cast<uint8_t>(paragraphLevel_);
          reset();
          overflowIsolates = overflowEmbeddings = validIsolates = 0;
          break;
        case BN:
          levels_[i] = top.level;
          break;
        default:
          levels_[i] = top.level;
          if (top.override != kNoOverride) {
            types_[i] = top.override;
          }
          break;
      }
    }
  }

  // X9, X10: the retained characters and their level runs.
  bool BuildRuns() {
    if (matchedPdiCount_ != 0) {
      for (JexSizeT i = 0; i < n_; ++i) {
        pdiMatchedStorage_.Push(0);
      }
      for (JexSizeT i = 0; i < n_; ++i) {
        if (IsIsolateInitiator(initial_[i]) && matchingPdi_[i] != JEX_SIZET_NPOS) {
          pdiMatchedStorage_[matchingPdi_[i]] = 1;
        }
      }
      pdiMatched_ = pdiMatchedStorage_.Data();
    }
    for (JexSizeT i = 0; i < n_; ++i) {
      if (!IsRemovedByX9(initial_[i])) {
        retained_.Push(i);
      }
    }
    // runStart_ holds the first retained position of every run, then the
    // number of retained characters; runOfRetained_ maps a retained
    // position to its run.
    for (JexSizeT k = 0; k < retained_.Size(); ++k) {
      if (k == 0 || levels_[retained_[k]] != levels_[retained_[k - 1]]) {
        if (!runStart_.Push(k)) {
          return false;
        }
      }
      runOfRetained_.Push(runStart_.Size() - 1);
    }
    return runStart_.Push(retained_.Size());
  }

  // The isolating run sequence that starts with the given level run.
  bool CollectSequence(JexSizeT run) {
    sequence_.Truncate(0);
    for (;;) {
      for (JexSizeT k = runStart_[run]; k < runStart_[run + 1]; ++k) {
        if (!sequence_.Push(retained_[k])) {
          return false;
        }
      }
      JexSizeT last = sequence_[sequence_.Size() - 1];
      if (!IsIsolateInitiator(initial_[last]) || matchingPdi_[last] == JEX_SIZET_NPOS) {
        return true;
      }
      // The matching PDI is retained; it starts the next run of the
      // sequence when the isolate's content lies at another level.
      JexSizeT pdi = matchingPdi_[last];
      JexSizeT k = Position(pdi);
      JexSizeT next = runOfRetained_[k];
      if (runStart_[next] != k || next == run) {
        return true;
      }
      run = next;
    }
  }

  // Retained position of a retained character (binary search).
  JexSizeT Position(JexSizeT index) const {
    JexSizeT lo = 0;
    JexSizeT hi = retained_.Size();
    while (lo < hi) {
      JexSizeT mid = (lo + hi) / 2;
      if (retained_[mid] < index) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // W1 to W7, N1, N2 on the current isolating run sequence.
  void ResolveSequence() {
    const JexSizeT count = sequence_.Size();
    const JexSizeT* seq = sequence_.Data();
    const JexSizeT first = seq[0];
    const JexSizeT last = seq[count - 1];
    const int level = levels_[first];

    JexSizeT before = first;
    while (before > 0 && IsRemovedByX9(initial_[before - 1])) {
      --before;
    }
    int previousLevel = before > 0 ? levels_[before - 1] : paragraphLevel_;
    int nextLevel = paragraphLevel_;
    if (!IsIsolateInitiator(initial_[last])) {
      JexSizeT after = last + 1;
      while (after < n_ && IsRemovedByX9(initial_[after])) {
        ++after;
      }
      if (after < n_) {
        nextLevel = levels_[after];
      }
    }
    const uint8_t sos = DirectionOfLevel(level > previousLevel ? level : previousLevel);
    const uint8_t eos = DirectionOfLevel(level > nextLevel ? level : nextLevel);
    auto type = [&](JexSizeT k) -> uint8_t& { return types_[seq[k]]; };

    // W1: non-spacing marks take the type before them (ON after an
    // isolate control).
    uint8_t previous = sos;
    for (JexSizeT k = 0; k < count; ++k) {
      uint8_t& t = type(k);
      if (t == NSM) {
        t = IsIsolateControl(previous) ? ON : previous;
      }
      previous = t;
    }
    // W2, W3: European numbers after Arabic letters become Arabic numbers;
    // Arabic letters become R.
    uint8_t strong = sos;
    for (JexSizeT k = 0; k < count; ++k) {
      uint8_t& t = type(k);
      if (t == L || t == R || t == AL) {
        strong = t;
      } else if (t == EN && strong == AL) {
        t = AN;
      }
    }
    for (JexSizeT k = 0; k < count; ++k) {
      if (type(k) == AL) {
        type(k) = R;
      }
    }
    // W4: a single separator between two numbers of the same kind.
    for (JexSizeT k = 1; k + 1 < count; ++k) {
      uint8_t t = type(k);
      uint8_t a = type(k - 1);
      uint8_t b = type(k + 1);
      if (t == ES && a == EN && b == EN) {
        type(k) = EN;
      } else if (t == CS && a == b && (a == EN || a == AN)) {
        type(k) = a;
      }
    }
    // W5: terminators next to European numbers.
    for (JexSizeT k = 0; k < count;) {
      if (type(k) != ET) {
        ++k;
        continue;
      }
      JexSizeT end = k;
      while (end < count && type(end) == ET) {
        ++end;
      }
      bool nextToNumber = (k > 0 && type(k - 1) == EN) || (end < count && type(end) == EN);
      if (nextToNumber) {
        for (JexSizeT j = k; j < end; ++j) {
          type(j) = EN;
        }
      }
      k = end;
    }
    // W6: remaining separators and terminators become neutral.
    for (JexSizeT k = 0; k < count; ++k) {
      uint8_t t = type(k);
      if (t == ES || t == ET || t == CS) {
        type(k) = ON;
      }
    }
    // W7: European numbers in left-to-right context become L.
    strong = sos;
    for (JexSizeT k = 0; k < count; ++k) {
      uint8_t& t = type(k);
      if (t == L || t == R) {
        strong = t;
      } else if (t == EN && strong == L) {
        t = L;
      }
    }
    // N1, N2: runs of neutrals take the direction around them when both
    // sides agree (numbers count as R), else the embedding direction.
    const uint8_t embedding = DirectionOfLevel(level);
    for (JexSizeT k = 0; k < count;) {
      if (!IsNeutralOrIsolate(type(k))) {
        ++k;
        continue;
      }
      JexSizeT end = k;
      while (end < count && IsNeutralOrIsolate(type(end))) {
        ++end;
      }
      uint8_t leading = k == 0 ? sos : type(k - 1);
      uint8_t trailing = end == count ? eos : type(end);
      if (leading == EN || leading == AN) {
        leading = R;
      }
      if (trailing == EN || trailing == AN) {
        trailing = R;
      }
      uint8_t resolved = leading == trailing ? leading : embedding;
      for (JexSizeT j = k; j < end; ++j) {
        type(j) = resolved;
      }
      k = end;
    }
  }

  // I1, I2, once every sequence has its types resolved (the sequences
  // read their neighbours' explicit levels).
  void ResolveImplicit() {
    for (JexSizeT k = 0; k < retained_.Size(); ++k) {
      JexSizeT i = retained_[k];
      uint8_t t = types_[i];
      uint8_t& lv = levels_[i];
      if ((lv & 1) == 0) {
        if (t == R) {
          lv = static_cast<uint8_t>(lv + 1);
        } else if (t == AN || t == EN) {
          lv = static_cast<uint8_t>(lv + 2);
        }
      } else if (t == L || t == EN || t == AN) {
        lv = static_cast<uint8_t>(lv + 1);
      }
    }
  }

  // Characters X9 removed take the level of the character before them so
  // that they stay with their neighbours when reordered.
  void AssignRemovedLevels() {
    for (JexSizeT i = 0; i < n_; ++i) {
      if (IsRemovedByX9(initial_[i])) {
        levels_[i] = i > 0 ? levels_[i - 1] : static_cast<uint8_t>(paragraphLevel_);
      }
    }
  }

  const JexUnicodeChar* text_;
  JexSizeT n_;
  int paragraphLevel_ = 0;
  JexSizeT matchedPdiCount_ = 0;
  const uint8_t* pdiMatched_ = nullptr;
  JexUnicodeBuffer_<uint8_t> block_;
  Slice<uint8_t> initial_;
  Slice<uint8_t> types_;
  Slice<uint8_t> levels_;
  Slice<JexSizeT> matchingPdi_;
  Slice<JexSizeT> retained_;
  Slice<JexSizeT> runStart_;
  Slice<JexSizeT> runOfRetained_;
  Slice<JexSizeT> sequence_;
  Slice<uint8_t> pdiMatchedStorage_;
  uint32_t* order_ = nullptr;
  JexUnicodeChar* reordered_ = nullptr;
};

bool NeedsFullAlgorithm(const JexUnicodeChar* text, JexSizeT n, int32_t direction) {
  if (direction == JEX_BIDI_DIRECTION_RTL) {
    return true;
  }
  for (JexSizeT i = 0; i < n; ++i) {
    uint8_t t = JexUnicodeGetBidiClass(text[i]);
    if (t == R || t == AL || t == AN || t == BN || t >= LRE) {
      return true;
    }
  }
  return false;
}

// L2: from the highest level down to the lowest odd level, reverses every
// run of characters at that level or higher.
void Reorder(const uint8_t* levels, JexSizeT n, uint32_t* order) {
  uint8_t highest = 0;
  uint8_t lowestOdd = 0xFF;
  for (JexSizeT i = 0; i < n; ++i) {
    order[i] = static_cast<uint32_t>(i);
    if (levels[i] > highest) {
      highest = levels[i];
    }
    if ((levels[i] & 1) && levels[i] < lowestOdd) {
      lowestOdd = levels[i];
    }
  }
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (JexSizeT k = 0; k < n;) {
      if (levels[order[k]] < level) {
        ++k;
        continue;
      }
      JexSizeT end = k;
      while (end < n && levels[order[end]] >= level) {
        ++end;
      }
      for (JexSizeT a = k, b = end - 1; a < b; ++a, --b) {
        uint32_t swap = order[a];
        order[a] = order[b];
        order[b] = swap;
      }
      k = end;
    }
  }
}

}  // namespace

bool JexBidiReorder(const JexUnicodeString* logical, JexUnicodeString* visual,
                    JexVector<uint32_t>* visualToLogical, int32_t* paragraphLevel,
                    const JexBidiOptions* options, JexVector<uint8_t>* levels) {
  static const JexBidiOptions kDefaultOptions = {JEX_BIDI_DIRECTION_AUTO, 1};
  if (!options) {
    options = &kDefaultOptions;
  }
  const JexUnicodeChar* text = JexUnicodeStringGetText(logical);
  const JexSizeT n = logical->length;
  if (n >= UINT32_MAX) {
    return false;  // positions are 32-bit
  }
  JexAllocator* allocator = visual->allocator;

  if (!NeedsFullAlgorithm(text, n, options->direction)) {
    if (paragraphLevel) {
      *paragraphLevel = 0;
    }
    if (levels) {
      if (!JexUnicodeVectorSetSize_(levels, n)) {
        return false;
      }
      for (JexSizeT i = 0; i < n; ++i) {
        levels->begin[i] = 0;
      }
    }
    if (visualToLogical) {
      if (!JexUnicodeVectorSetSize_(visualToLogical, n)) {
        return false;
      }
      for (JexSizeT i = 0; i < n; ++i) {
        visualToLogical->begin[i] = static_cast<uint32_t>(i);
      }
    }
    return visual == logical || JexUnicodeStringAssign(visual, logical) != nullptr;
  }

  Paragraph paragraph(text, n, allocator);
  if (!paragraph.Prepare()) {
    return false;
  }
  int level;
  if (options->direction == JEX_BIDI_DIRECTION_LTR) {
    level = 0;
  } else if (options->direction == JEX_BIDI_DIRECTION_RTL) {
    level = 1;
  } else {
    level = paragraph.FirstStrong(0, n) == 1 ? 1 : 0;
  }
  paragraph.SetParagraphLevel(level);
  if (!paragraph.Resolve()) {
    return false;
  }
  if (options->lineRules) {
    paragraph.ApplyLineRule();
  }

  uint32_t* order = paragraph.OrderStorage();
  JexUnicodeChar* reordered = paragraph.TextStorage();
  Reorder(paragraph.Levels(), n, order);
  for (JexSizeT k = 0; k < n; ++k) {
    reordered[k] = text[order[k]];
  }
  if (levels) {
    if (!JexUnicodeVectorSetSize_(levels, n)) {
      return false;
    }
    for (JexSizeT i = 0; i < n; ++i) {
      levels->begin[i] = paragraph.Levels()[i];
    }
  }
  if (visualToLogical) {
    if (!JexUnicodeVectorSetSize_(visualToLogical, n)) {
      return false;
    }
    for (JexSizeT k = 0; k < n; ++k) {
      visualToLogical->begin[k] = order[k];
    }
  }
  if (paragraphLevel) {
    *paragraphLevel = level;
  }
  return JexUnicodeStringSetCodePoints_(visual, reordered, n);
}
