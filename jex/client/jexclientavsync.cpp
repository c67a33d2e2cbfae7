// Lip sync of a remote participant's audio and video: the group table and
// the audio stream's sync line.
#include "jex/client/jexclientavsync.h"

#include <string.h>

#include "jex/audio/common/jexaudioframe.h"
#include "jex/client/jexclient.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexstr.h"

namespace {

const int64_t kMs = 1000000;
// A group neither of whose streams was measured for this long gives its
// slot to another participant.
const int64_t kGroupIdle = 10000 * kMs;
const int64_t kShrinkSaved = 2 * JEX_CLIENT_AVSYNC_STRETCH_MAX;
// The video's schedule is the least delay over two windows of this.
const int64_t kVideoWindow = 250 * kMs;

// A smoothed delay: a new one (or one after a pause) is taken as it is,
// then each sample moves it by an eighth of the difference.
void Smooth(int64_t* value, int64_t* at, int64_t sample, int64_t now) {
  if (*value == INT64_MAX || now - *at > JEX_CLIENT_AVSYNC_STALE)
    *value = sample;
  else
    *value += (sample - *value) / 8;
  *at = now;
}

// The group of key, taking a free or idle slot for a new one; null when
// every slot is in use (under the lock).
JexClientAvSyncGroup* Group(JexClientAvSync* s, uint64_t key, int64_t now) {
  JexClientAvSyncGroup* spare = nullptr;
  for (JexClientAvSyncGroup& g : s->groups) {
    if (g.key == key) return &g;
    bool idle = g.key == 0 || (now - g.videoAt > kGroupIdle && now - g.audioAt > kGroupIdle);
    if (idle && spare == nullptr) spare = &g;
  }
  if (spare != nullptr) {
    *spare = JexClientAvSyncGroup{key, INT64_MAX, INT64_MIN / 2, {INT64_MAX, INT64_MAX}, 0,
                                  INT64_MAX, INT64_MIN / 2, false};
  }
  return spare;
}

int64_t Duration(const JexSharedPtr* frame) {
  return JexAudioFrameGetDuration((const JexAudioFrame*)frame);
}

uint32_t Slot(const JexClientAudioSyncLine* l, uint32_t i) {
  return (l->first + i) % JEX_CLIENT_AUDIOSYNC_FRAMES;
}

// Takes the oldest frame out of the line: handed on into *out with its
// elapsed time made continuous, or (out null) left out.
void PopFront(JexClientAudioSyncLine* l, JexSharedPtr* out) {
  uint32_t k = l->first;
  int64_t d = l->durations[k];
  l->held -= d;
  if (out == nullptr) {
    // What is left out is missing from the times that follow; audio the
    // decoder added never entered them.
    if (!l->stretched[k]) l->shift -= d;
    JexSharedPtrDestruct(&l->frames[k]);
  } else {
    JexSharedPtr* f = &l->frames[k];
    int64_t elapsed = JexMediaFrameGetElapsedTime(f);
    if (l->stretched[k]) {
      if (l->lastElapsed != INT64_MAX) elapsed = l->lastElapsed + l->lastDuration;
      l->shift += d;
    } else if (elapsed != INT64_MAX) {
      elapsed += l->shift;
    }
    if (elapsed != INT64_MAX && (l->shift != 0 || l->stretched[k]))
      (void)JexMediaFrameSetTimes(f, elapsed, JexMediaFrameGetTimestamp(f));
    if (elapsed != INT64_MAX) {
      l->lastElapsed = elapsed;
      l->lastDuration = d;
    }
    *out = *f;  // the line's use moves to the caller
  }
  l->first = (k + 1) % JEX_CLIENT_AUDIOSYNC_FRAMES;
  --l->count;
}

}  // namespace

extern "C" {

bool JexClientAvSyncConstruct(JexClientAvSync* s) {
  memset((void*)s->groups, 0, sizeof s->groups);
  return JexCriticalSectionConstruct(&s->lock) != nullptr;
}

void JexClientAvSyncDestruct(JexClientAvSync* s) { JexCriticalSectionDestruct(&s->lock); }

uint64_t JexClientAvSyncKey(const char* participant) {
  // 0 is kept for "no group".
  uint64_t h = JexStrHashFnv1a(participant != nullptr ? participant : "");
  return h != 0 ? h : 1;
}

void JexClientAvSyncReportVideo(JexClientAvSync* s, uint64_t key, int64_t delay, int64_t now) {
  if (s == nullptr || key == 0) return;
  JexCriticalSectionEnter(&s->lock);
  if (JexClientAvSyncGroup* g = Group(s, key, now)) {
    // The pictures' schedule is the least delay seen over the last two
    // windows: a picture that came late behind a repair and catches up is
    // not the schedule the audio should keep.
    if (g->videoDelay == INT64_MAX || now - g->videoAt > JEX_CLIENT_AVSYNC_STALE) {
      g->videoWindow[0] = g->videoWindow[1] = delay;
      g->videoWindowAt = now;
    } else if (now - g->videoWindowAt >= kVideoWindow) {
      g->videoWindow[1] = g->videoWindow[0];
      g->videoWindow[0] = delay;
      g->videoWindowAt = now;
    } else if (delay < g->videoWindow[0]) {
      g->videoWindow[0] = delay;
    }
    g->videoDelay = g->videoWindow[0] < g->videoWindow[1] ? g->videoWindow[0] : g->videoWindow[1];
    g->videoAt = now;
  }
  JexCriticalSectionLeave(&s->lock);
}

int64_t JexClientAvSyncAudioTarget(JexClientAvSync* s, uint64_t key, int64_t delay, int64_t now) {
  if (s == nullptr || key == 0) return 0;
  int64_t target = 0;
  bool implausible = false;
  JexCriticalSectionEnter(&s->lock);
  if (JexClientAvSyncGroup* g = Group(s, key, now)) {
    Smooth(&g->audioDelay, &g->audioAt, delay, now);
    if (g->videoDelay != INT64_MAX && now - g->videoAt <= JEX_CLIENT_AVSYNC_STALE) {
      int64_t difference = g->videoDelay - g->audioDelay;
      if (difference > JEX_CLIENT_AVSYNC_IMPLAUSIBLE || difference < -JEX_CLIENT_AVSYNC_IMPLAUSIBLE) {
        implausible = !g->implausibleLogged;
        g->implausibleLogged = true;
        target = 0;
        if (implausible) target = difference;  // for the log line only
      } else {
        target = difference < 0 ? 0
                 : difference > JEX_CLIENT_AVSYNC_MAX_DELAY ? JEX_CLIENT_AVSYNC_MAX_DELAY
                                                            : difference;
      }
    }
  }
  JexCriticalSectionLeave(&s->lock);
  if (implausible) {
    JEX_LOG_WARNING(JexClient,
                    "Audio and video of one participant are %lld ms apart by their sender "
                    "reports: the clocks are taken as wrong and the audio is not delayed",
                    (long long)(target / kMs));
    target = 0;
  }
  return target;
}

void JexClientAudioSyncLineConstruct(JexClientAudioSyncLine* l) {
  memset((void*)l, 0, sizeof *l);
  for (JexSharedPtr& f : l->frames) JexSharedPtrConstructDefault(&f);
  l->lastElapsed = INT64_MAX;
  l->budgetAt = INT64_MIN;
}

void JexClientAudioSyncLineDestruct(JexClientAudioSyncLine* l) {
  while (l->count > 0) PopFront(l, nullptr);
}

uint32_t JexClientAudioSyncLinePush(JexClientAudioSyncLine* l, const JexSharedPtr* frame,
                                    bool stretched, int64_t target, int64_t now, JexSharedPtr* out,
                                    uint32_t capacity) {
  uint32_t n = 0;
  int64_t d = Duration(frame);
  // Leaving out frames is paid for by the time played, so that the held
  // audio comes down smoothly.
  if (l->budgetAt != INT64_MIN && now > l->budgetAt)
    l->shrinkBudget += (now - l->budgetAt) / (1000 * kMs / JEX_CLIENT_AVSYNC_SHRINK_PER_SECOND);
  // Saved up, it leaves out no more than two of the longest usual frames at once.
  if (l->shrinkBudget > kShrinkSaved) l->shrinkBudget = kShrinkSaved;
  l->budgetAt = now;
  l->target = target < 0 ? 0 : target > JEX_CLIENT_AVSYNC_MAX_DELAY ? JEX_CLIENT_AVSYNC_MAX_DELAY : target;
  if (stretched) {
    l->delay += d;  // the audio added is what the line holds back more
  } else if ((l->stretchAsked || !l->decoderStretches) &&
             l->target - l->delay >= JEX_CLIENT_AVSYNC_STRETCH_PIECE) {
    // The decoder was asked for audio and added none, or it adds none: the
    // line holds back a piece more, a short pause.
    int64_t step = l->target - l->delay;
    if (step > JEX_CLIENT_AVSYNC_STRETCH_MAX) step = JEX_CLIENT_AVSYNC_STRETCH_MAX;
    l->delay += step - step % JEX_CLIENT_AVSYNC_STRETCH_PIECE;
  }
  l->stretchAsked = false;
  if (l->count == JEX_CLIENT_AUDIOSYNC_FRAMES && n < capacity) {
    l->delay -= l->durations[l->first];  // a full line hands its oldest on early
    if (l->delay < 0) l->delay = 0;
    PopFront(l, &out[n++]);
  }
  uint32_t k = Slot(l, l->count);
  JexSharedPtrConstructCopy(&l->frames[k], frame);
  l->durations[k] = d > 0 ? d : 0;
  l->stretched[k] = stretched;
  l->held += l->durations[k];
  ++l->count;
  // Shrinking: the oldest frames are left out while the line holds back
  // more than half of the oldest frame beyond what it is asked (leaving it
  // out brings the delay nearer the target) and the budget allows. Asking
  // for a whole frame beyond the target instead kept up to a frame's length
  // of delay no video asked for, for as long as the stream lasted: a line
  // that had held back 20 ms for the first pictures and was then asked for
  // 3 ms went on holding 20 ms of 20 ms frames.
  while (l->count > 1 && 2 * (l->delay - l->target) > l->durations[l->first] &&
         l->shrinkBudget >= l->durations[l->first]) {
    int64_t left = l->durations[l->first];
    l->shrinkBudget -= left;
    l->delay = l->delay > left ? l->delay - left : 0;  // a frame longer than the delay ends it
    PopFront(l, nullptr);
  }
  // A frame goes on once the audio behind it is its delay less half its
  // own length: as audio arrives a frame at a time, a frame then waits
  // its delay on average rather than half a frame more.
  while (l->count > 0 && l->held - l->durations[l->first] >= l->delay - l->durations[l->first] / 2 &&
         n < capacity)
    PopFront(l, &out[n++]);
  return n;
}

int64_t JexClientAudioSyncLineStretchWanted(JexClientAudioSyncLine* l) {
  l->decoderStretches = true;
  int64_t wanted = l->target - l->delay;
  if (wanted < JEX_CLIENT_AVSYNC_STRETCH_PIECE) return 0;
  if (wanted > JEX_CLIENT_AVSYNC_STRETCH_MAX) wanted = JEX_CLIENT_AVSYNC_STRETCH_MAX;
  l->stretchAsked = true;
  return wanted - wanted % JEX_CLIENT_AVSYNC_STRETCH_PIECE;
}

}  // extern "C"
