// The media router's per-leg rate control, the arithmetic part: byte
// meters over the last second, the layer points of a layered stream, and
// the points a receiving leg's budget takes. The router
// (zelkademorouter.cpp) feeds the meters from what it forwards and applies
// the choice; nothing here allocates, locks or reads a clock. Times in ns,
// rates in bits/s.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define ZELKA_ROUTER_METER_BINS 10
#define ZELKA_ROUTER_METER_BIN_NS 100000000LL  // 100 ms
#define ZELKA_ROUTER_MAX_SPATIAL 4
#define ZELKA_ROUTER_MAX_TEMPORAL 4
#define ZELKA_ROUTER_MAX_POINTS (ZELKA_ROUTER_MAX_SPATIAL * ZELKA_ROUTER_MAX_TEMPORAL)

// Bytes in 100 ms bins over the last second.
struct ZelkaRouterMeter {
  uint32_t bytes[ZELKA_ROUTER_METER_BINS];
  int64_t newest;  // the number (time / bin) of the newest bin; 0: nothing yet
  int64_t first;   // the bin of the first count since the meter last ran dry
};

// Moves the meter on to bin `bin`, emptying the bins it passes.
inline void ZelkaRouterMeterRoll(ZelkaRouterMeter* m, int64_t bin) {
  if (m->newest == 0 || bin - m->newest >= ZELKA_ROUTER_METER_BINS) {
    memset(m->bytes, 0, sizeof m->bytes);
    m->newest = m->first = bin;
    return;
  }
  while (m->newest < bin) m->bytes[++m->newest % ZELKA_ROUTER_METER_BINS] = 0;
}

// Counts `bytes` at `now` (a time before the newest bin counts in it).
inline void ZelkaRouterMeterAdd(ZelkaRouterMeter* m, int64_t now, uint32_t bytes) {
  int64_t bin = now / ZELKA_ROUTER_METER_BIN_NS;
  if (m->newest != 0 && bin < m->newest) bin = m->newest;
  ZelkaRouterMeterRoll(m, bin);
  m->bytes[bin % ZELKA_ROUTER_METER_BINS] += bytes;
}

// Bits per second over the complete bins of the last second (the bin `now`
// falls in is still filling and left out), or over those since the meter
// started counting when that is less (a stream's first second is not taken
// for a slower one); 0 with nothing counted or no complete bin yet.
inline uint64_t ZelkaRouterMeterRate(const ZelkaRouterMeter* m, int64_t now) {
  if (m->newest == 0) return 0;
  const int64_t bin = now / ZELKA_ROUTER_METER_BIN_NS;
  int64_t from = bin - (ZELKA_ROUTER_METER_BINS - 1);
  if (from < m->first && bin - m->newest < ZELKA_ROUTER_METER_BINS) from = m->first;
  if (from >= bin) return 0;
  uint64_t sum = 0;
  for (int64_t b = from; b < bin; ++b)
    if (b <= m->newest && b > m->newest - ZELKA_ROUTER_METER_BINS && b > 0)
      sum += m->bytes[b % ZELKA_ROUTER_METER_BINS];
  return sum * 8 * 1000000000ull / ((uint64_t)(bin - from) * ZELKA_ROUTER_METER_BIN_NS);
}

// The points a layered stream can be sent at, cheapest first: each is a
// highest spatial and temporal id and the rate of every layer at or below
// both. The last point is the whole stream.
struct ZelkaRouterPoints {
  uint32_t count;
  uint64_t rate[ZELKA_ROUTER_MAX_POINTS];
  uint8_t spatial[ZELKA_ROUTER_MAX_POINTS], temporal[ZELKA_ROUTER_MAX_POINTS];
};

// The points of a stream whose layer of spatial id s and temporal id t
// carries rates[s][t], with spatialCount x temporalCount layers (each 1 to
// the bounds): spatial id first, then temporal; a point whose rate is not
// above the one before it buys nothing and is left out, unless it is the
// whole stream, which then replaces the point before it. A stream with
// nothing measured has the one point of the whole stream.
inline void ZelkaRouterLayerPoints(const uint64_t rates[ZELKA_ROUTER_MAX_SPATIAL][ZELKA_ROUTER_MAX_TEMPORAL],
                                   uint32_t spatialCount, uint32_t temporalCount,
                                   ZelkaRouterPoints* out) {
  if (spatialCount < 1) spatialCount = 1;
  if (temporalCount < 1) temporalCount = 1;
  if (spatialCount > ZELKA_ROUTER_MAX_SPATIAL) spatialCount = ZELKA_ROUTER_MAX_SPATIAL;
  if (temporalCount > ZELKA_ROUTER_MAX_TEMPORAL) temporalCount = ZELKA_ROUTER_MAX_TEMPORAL;
  out->count = 0;
  for (uint32_t s = 0; s < spatialCount; ++s)
    for (uint32_t t = 0; t < temporalCount; ++t) {
      uint64_t rate = 0;
      for (uint32_t i = 0; i <= s; ++i)
        for (uint32_t k = 0; k <= t; ++k) rate += rates[i][k];
      const bool whole = s + 1 == spatialCount && t + 1 == temporalCount;
      if (out->count > 0 && rate <= out->rate[out->count - 1]) {
        if (!whole) continue;
        --out->count;  // the whole stream costs no more: it takes that point's place
      }
      out->rate[out->count] = rate;
      out->spatial[out->count] = (uint8_t)s;
      out->temporal[out->count] = (uint8_t)t;
      ++out->count;
    }
}

// avail x percent / 100, without overflow.
inline uint64_t ZelkaRouterShare(uint64_t avail, uint32_t percent) {
  return avail / 100 * percent + avail % 100 * percent / 100;
}

// The point of each of `count` streams for a receiving leg whose budget
// leaves `avail` bits/s for them. A stream keeps its point current[i] (at
// most highest[i], the most it may take now) while the total stays within
// avail x lowerPercent / 100; over it, the costliest stream steps down
// first until the total fits `avail`, and no stream goes below its first
// point (the total may then stay over). With room left, the cheapest
// stream steps up while the total after the step stays within
// avail x raisePercent / 100 (a step up keeps headroom, so that a budget
// near a point does not switch to and fro), never past highest[i].
// `chosen` receives the points; returns their total.
inline uint64_t ZelkaRouterChoosePoints(const ZelkaRouterPoints* streams, const uint32_t* current,
                                        const uint32_t* highest, uint32_t count, uint64_t avail,
                                        uint32_t lowerPercent, uint32_t raisePercent,
                                        uint32_t* chosen) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t last = streams[i].count > 0 ? streams[i].count - 1 : 0;
    uint32_t most = highest[i] < last ? highest[i] : last;
    chosen[i] = current[i] < most ? current[i] : most;
    total += streams[i].count > 0 ? streams[i].rate[chosen[i]] : 0;
  }
  const bool over = total > ZelkaRouterShare(avail, lowerPercent);
  while (over && total > avail) {
    int32_t costliest = -1;
    for (uint32_t i = 0; i < count; ++i)
      if (chosen[i] > 0 && (costliest < 0 || streams[i].rate[chosen[i]] >
                                                 streams[costliest].rate[chosen[costliest]]))
        costliest = (int32_t)i;
    if (costliest < 0) break;
    total -= streams[costliest].rate[chosen[costliest]];
    --chosen[costliest];
    total += streams[costliest].rate[chosen[costliest]];
  }
  const uint64_t room = ZelkaRouterShare(avail, raisePercent);
  for (;;) {
    int32_t cheapest = -1;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t last = streams[i].count > 0 ? streams[i].count - 1 : 0;
      if (chosen[i] >= last || chosen[i] >= highest[i]) continue;
      const uint64_t step = streams[i].rate[chosen[i] + 1] - streams[i].rate[chosen[i]];
      if (total + step > room) continue;
      if (cheapest < 0 || streams[i].rate[chosen[i]] < streams[cheapest].rate[chosen[cheapest]])
        cheapest = (int32_t)i;
    }
    if (cheapest < 0) break;
    total += streams[cheapest].rate[chosen[cheapest] + 1] - streams[cheapest].rate[chosen[cheapest]];
    ++chosen[cheapest];
  }
  return total;
}
