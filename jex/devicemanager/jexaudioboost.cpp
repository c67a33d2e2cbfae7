/*
 * Chooses the supported level nearest to a wanted one in a single stateless walk.
 */
#include "jex/devicemanager/jexaudioboost.h"

#include <math.h>

bool JexAudioBoostNearestLevel(float minimum, float maximum, float step, float wanted,
                               float* chosen) {
  // Written negated so that a NaN bound is refused too.
  if (!(minimum <= maximum)) return false;
  float best = 0, bestDistance = 30.0f;
  bool found = false;
  // Range 0 to 30, step 10, wanted 14: distances 14, 4, 6, 16 choose 10.
  for (float candidate = minimum; candidate <= maximum;) {
    float distance = fabsf(wanted - candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      found = true;
    }
    if (distance == 0) break;
    float next = candidate + step;
    if (!(next > candidate)) break;  // a step that cannot advance
    candidate = next;
  }
  if (found) *chosen = best;
  return found;
}
