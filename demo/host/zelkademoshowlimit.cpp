// The demo host's show limits (zelkademoshowlimit.h).
#include "demo/host/zelkademoshowlimit.h"

#include <math.h>

#include <algorithm>

#include "jex/signaling/jexsource.h"

namespace {

// The pixel rate an ask takes: the one it asked, else its window's at its
// frame rate (30 when none).
uint64_t RateOf(const ZelkaDemoShowAsk& a) {
  if (a.pixelRate != 0) return a.pixelRate;
  // Widened before multiplying, as 65535 x 65535 x 30 doesn't fit in 32 bits. A 1280x720 window
  // without a frame rate counts as 27,648,000 pixels a second.
  return (uint64_t)a.windowWidth * a.windowHeight * (a.frameRate != 0 ? a.frameRate : 30);
}

// Rounds to the nearest whole number, then down to an even one, and never below 2: 5.6 gives 6,
// 7.4 gives 6, 0.3 gives 2.
uint32_t Even(double v) {
  uint32_t n = (uint32_t)(v + 0.5);
  n &= ~1u;
  return n < 2 ? 2 : n;
}

}  // namespace

ZelkaDemoShowAsk ZelkaDemoShowAskOf(const JexShowParameters* params) {
  ZelkaDemoShowAsk ask;
  if (params == nullptr) return ask;
  if ((params->flags & JEX_SHOWPARAMETERS_FrameRate) != 0) ask.frameRate = params->frameRate;
  // A size that is missing, zero or above 65535 on either side leaves the ask without one, keeping
  // just its frame rate; TargetOf takes a zero width or height as no limit.
  if ((params->flags & JEX_SHOWPARAMETERS_WindowSize) == 0 || params->width == 0 ||
      params->height == 0 || params->width > 65535 || params->height > 65535)
    return ask;
  ask.windowWidth = ask.width = (uint32_t)params->width;
  ask.windowHeight = ask.height = (uint32_t)params->height;
  if ((params->flags & JEX_SHOWPARAMETERS_PixelRate) != 0 && params->pixelRate > 0) {
    // The same 30 as in RateOf, so that both judge an ask without a frame rate alike.
    const double rate = ask.frameRate > 0 ? ask.frameRate : 30;
    const double full = (double)ask.width * ask.height * rate;
    // A pixel rate the full window already stays within is not recorded, and the ask remains a
    // plain window size.
    if ((double)params->pixelRate < full) {
      ask.pixelRate = params->pixelRate;
      // The square root, because both sides shrink: 1280x720 at 30 with a pixel rate of 6,912,000
      // is a quarter of the full rate, so the scale is 0.5 and the size 640x360. The window fields
      // keep 1280x720.
      const double scale = sqrt((double)params->pixelRate / full);
      ask.width = Even(ask.width * scale);
      ask.height = Even(ask.height * scale);
    }
  }
  return ask;
}

ZelkaDemoShowLimits::ZelkaDemoShowLimits(int64_t intervalNs) : interval_(intervalNs) {}

void ZelkaDemoShowLimits::Show(const std::string& receiver, const std::string& owner,
                               const std::string& source, const ZelkaDemoShowAsk* ask) {
  auto key = std::make_pair(owner, source);
  if (ask == nullptr) {
    // Looked up with find, since withdrawing an ask must not create an entry for a source no one
    // has asked for.
    auto it = sources_.find(key);
    if (it != sources_.end()) it->second.asks.erase(receiver);
    return;
  }
  Source& s = sources_[key];
  s.asks[receiver] = *ask;
  // Width and height are taken together from the ask with the largest area and don't shrink when
  // that receiver leaves; Due falls back on them once the limit is lifted.
  if ((uint64_t)ask->windowWidth * ask->windowHeight >
      (uint64_t)s.largestWidth * s.largestHeight) {
    s.largestWidth = ask->windowWidth;
    s.largestHeight = ask->windowHeight;
  }
  if (ask->frameRate > s.largestFrameRate) s.largestFrameRate = ask->frameRate;
}

// Asks may arrive earlier than this: they are stored all the same, and Due passes them over until
// their owner is released.
void ZelkaDemoShowLimits::Release(const std::string& owner) { released_.insert(owner); }

std::vector<std::string> ZelkaDemoShowLimits::Held() const {
  std::vector<std::string> out;
  // Comparing with the last name added drops repeats as long as the entries of one owner follow
  // each other, as they do when ordered by the (owner, source) key.
  for (auto& entry : sources_)
    if (released_.count(entry.first.first) == 0 && !entry.second.asks.empty() &&
        (out.empty() || out.back() != entry.first.first))
      out.push_back(entry.first.first);
  return out;
}

// Removes the participant in both its roles, as owner of sources and as receiver of others. If it
// returns, its sources are held again until a new Release.
void ZelkaDemoShowLimits::Forget(const std::string& participant) {
  released_.erase(participant);
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (it->first.first == participant) {
      it = sources_.erase(it);
    } else {
      // Losing this ask can move the middle one, which the next Due notices by itself.
      it->second.asks.erase(participant);
      ++it;
    }
  }
}

ZelkaDemoShowLimits::Target ZelkaDemoShowLimits::TargetOf(const Source& s) const {
  Target t;
  if (s.asks.empty()) return t;
  std::vector<const ZelkaDemoShowAsk*> asks;
  uint32_t frameRate = 0;
  bool everyRate = true;
  for (auto& entry : s.asks) {
    const ZelkaDemoShowAsk& a = entry.second;
    // A single ask without a size lifts the limit for the whole source, whatever the others asked.
    if (a.width == 0 || a.height == 0) return t;  // one takes everything
    asks.push_back(&a);
    // A frame rate is passed on only if each ask names one, and then the highest: 15 and 30 give
    // 30, 15 and none give 0.
    if (a.frameRate == 0) everyRate = false;
    if (a.frameRate > frameRate) frameRate = a.frameRate;
  }
  // The middle ask by pixel rate (the larger middle one of an even count):
  // the sender follows what most of its receivers can take, so that neither
  // one receiver that falls behind pulls the others down nor one that keeps
  // up holds every other at a stream they cannot decode in time.
  std::sort(asks.begin(), asks.end(), [](const ZelkaDemoShowAsk* a, const ZelkaDemoShowAsk* b) {
    // Sorted from the largest down; at equal rates the larger scaled size comes first.
    const uint64_t ra = RateOf(*a), rb = RateOf(*b);
    if (ra != rb) return ra > rb;
    return (uint64_t)a->width * a->height > (uint64_t)b->width * b->height;
  });
  // With 3 asks this is index 1, with 4 also index 1, with 2 index 0. The early return on no asks
  // keeps size() - 1 from wrapping.
  const ZelkaDemoShowAsk& middle = *asks[(asks.size() - 1) / 2];
  t.limited = true;
  t.width = middle.width;
  t.height = middle.height;
  t.frameRate = everyRate ? frameRate : 0;
  if (middle.pixelRate != 0) {
    t.pixelRate = middle.pixelRate;
    t.windowWidth = middle.windowWidth;
    t.windowHeight = middle.windowHeight;
  }
  return t;
}

std::vector<ZelkaDemoShowForward> ZelkaDemoShowLimits::Due(int64_t nowNs, int64_t* nextNs) {
  std::vector<ZelkaDemoShowForward> out;
  int64_t next = INT64_MAX;
  for (auto it = sources_.begin(); it != sources_.end();) {
    Source& s = it->second;
    const Target t = TargetOf(s);
    // Compared with what was last sent, not with the last ask, so a change undone before its turn
    // sends nothing.
    if (!(t == s.sent) && released_.count(it->first.first) > 0) {
      // A first send goes out at once; later ones wait for the interval. With an interval of 1 s
      // and a send at 5.0 s, a change at 5.3 s is put off and next becomes 6.0 s.
      if (s.everSent && nowNs - s.sentNs < interval_) {
        if (s.sentNs + interval_ < next) next = s.sentNs + interval_;
      } else {
        ZelkaDemoShowForward f;
        f.owner = it->first.first;
        f.source = it->first.second;
        f.limited = t.limited;
        // Without a limit the target has no size to offer, so the largest window and frame rate
        // asked so far are named instead.
        f.width = t.limited ? t.width : s.largestWidth;
        f.height = t.limited ? t.height : s.largestHeight;
        f.frameRate = t.limited ? t.frameRate : s.largestFrameRate;
        f.pixelRate = t.pixelRate;
        f.windowWidth = t.windowWidth;
        f.windowHeight = t.windowHeight;
        out.push_back(f);
        s.sent = t;
        s.everSent = true;
        s.sentNs = nowNs;
      }
    }
    ++it;  // kept (with its last send) until its owner goes: a hide and a show stay paced
  }
  // Stays INT64_MAX when no change is waiting; otherwise it is the earliest time at which calling
  // again can send one.
  if (nextNs != nullptr) *nextNs = next;
  return out;
}
