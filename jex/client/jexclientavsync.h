// Lip sync: a remote participant's audio played in step with its video.
//
// Model. Each stream's sender reports tie its RTP time to the sender's
// clock, so a frame handed on for playing carries the sender's capture
// time ("timestamp", wall-clock ns). A receiver notes how long after its
// capture each frame is handed on: the video's pictures as the decoder's
// playout hands them over, the audio's frames as they are decoded. Both
// are read on this machine's monotonic clock, so the offset between the
// sender's clock and this one is the same for every stream of one sender
// and drops out when the two delays are compared. The session keeps one group per remote
// participant (JexClientAvSync) with both delays, smoothed. When the video
// is the later, the audio waits for the difference, at most
// JEX_CLIENT_AVSYNC_MAX_DELAY, in its receiver's sync line
// (JexClientAudioSyncLine): a FIFO of decoded frames that holds that much
// audio and hands a frame on as each new one comes, so that the audio
// keeps the pace it arrives at. What the line holds grows by audio the
// decoder adds (a short piece of its loss concealment after a packet,
// asked for through JexClientReceiverGetAudioStretch) and shrinks by
// frames left out, at most JEX_CLIENT_AVSYNC_SHRINK_PER_SECOND, so that
// neither is heard as a jump. A stream without sender reports, a group
// whose video is not played, and a difference beyond any real path
// (clocks that cannot be trusted) leave the audio as it comes.
//
// Threads. The group table has its own lock, a leaf: nothing is called
// while it is held. A line belongs to its receiver and is used under the
// receiver's lock; the frames it hands on are delivered after that lock
// is released.
#ifndef JEX_CLIENT_JEXCLIENTAVSYNC_H
#define JEX_CLIENT_JEXCLIENTAVSYNC_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"

// The most audio is held back for its video.
#define JEX_CLIENT_AVSYNC_MAX_DELAY (1000 * 1000000LL)
// A difference beyond this is taken for clocks that disagree, not a path.
#define JEX_CLIENT_AVSYNC_IMPLAUSIBLE (3000 * 1000000LL)
// A delay not measured for this long is no longer followed.
#define JEX_CLIENT_AVSYNC_STALE (1000 * 1000000LL)
// The held audio shrinks by at most this much per second of playing.
#define JEX_CLIENT_AVSYNC_SHRINK_PER_SECOND (100 * 1000000LL)
// Audio the decoder adds at a time, and the step the line works in.
#define JEX_CLIENT_AVSYNC_STRETCH_PIECE (10 * 1000000LL)
#define JEX_CLIENT_AVSYNC_STRETCH_MAX (20 * 1000000LL)
#define JEX_CLIENT_AVSYNC_GROUPS 64
#define JEX_CLIENT_AUDIOSYNC_FRAMES 128

// The two delays of one participant (ns from capture to handed on;
// INT64_MAX none) and when each was last measured (monotonic ns): the
// video's the least of the last two windows (the pictures' schedule,
// without those that came late), the audio's smoothed.
struct JexClientAvSyncGroup {
  uint64_t key;  // 0: a free slot
  int64_t videoDelay, videoAt;
  int64_t videoWindow[2];  // the least delay of the current window and of the one before
  int64_t videoWindowAt;   // when the current window began
  int64_t audioDelay, audioAt;
  bool implausibleLogged;
};

struct JexClientAvSync {
  JexCriticalSection lock;
  JexClientAvSyncGroup groups[JEX_CLIENT_AVSYNC_GROUPS];
};

// One audio stream's FIFO of decoded frames, oldest first.
struct JexClientAudioSyncLine {
  JexSharedPtr frames[JEX_CLIENT_AUDIOSYNC_FRAMES];
  int64_t durations[JEX_CLIENT_AUDIOSYNC_FRAMES];
  bool stretched[JEX_CLIENT_AUDIOSYNC_FRAMES];  // audio the decoder added
  uint32_t first, count;
  int64_t held;    // ns of audio in the line
  int64_t delay;   // ns the line holds back now
  int64_t target;  // ns it is asked to hold back
  // ns added to the elapsed times of frames handed on (audio added less
  // audio left out), and the elapsed time and duration of the last frame
  // handed on (INT64_MAX: none), so that the times stay continuous.
  int64_t shift;
  int64_t lastElapsed, lastDuration;
  int64_t shrinkBudget;  // ns that may be left out now
  int64_t budgetAt;      // monotonic ns of the budget's last update; INT64_MIN none
  bool stretchAsked;      // the decoder was asked to add audio since the last frame
  bool decoderStretches;  // the decoder asks what to add (else the line pauses)
};

extern "C" {

// False when the lock cannot be made.
bool JexClientAvSyncConstruct(JexClientAvSync* sync);
void JexClientAvSyncDestruct(JexClientAvSync* sync);
// A picture of group key was handed on delay ns after its capture, at now
// (monotonic ns). Key 0, or a table whose every group is in use, is
// ignored.
void JexClientAvSyncReportVideo(JexClientAvSync* sync, uint64_t key, int64_t delay, int64_t now);
// An audio frame of group key was decoded delay ns after its capture: the
// extra delay its audio should have (0 up to JEX_CLIENT_AVSYNC_MAX_DELAY),
// 0 without a video played in the last JEX_CLIENT_AVSYNC_STALE or for a
// difference beyond JEX_CLIENT_AVSYNC_IMPLAUSIBLE.
int64_t JexClientAvSyncAudioTarget(JexClientAvSync* sync, uint64_t key, int64_t delay,
                                   int64_t now);
// The group key of a participant's name (never 0).
uint64_t JexClientAvSyncKey(const char* participant);

void JexClientAudioSyncLineConstruct(JexClientAudioSyncLine* line);
// Drops what the line holds.
void JexClientAudioSyncLineDestruct(JexClientAudioSyncLine* line);
// Takes frame (a use; stretched: audio the decoder added) with the delay
// the line should now hold back, at now (monotonic ns). The frames due
// are moved into out (at most capacity, which must be at least
// JEX_CLIENT_AUDIOSYNC_FRAMES + 1) with their elapsed times made
// continuous: the count. The caller delivers and destructs them.
uint32_t JexClientAudioSyncLinePush(JexClientAudioSyncLine* line, const JexSharedPtr* frame,
                                    bool stretched, int64_t target, int64_t now, JexSharedPtr* out,
                                    uint32_t capacity);
// The audio (ns, a multiple of JEX_CLIENT_AVSYNC_STRETCH_PIECE, at most
// JEX_CLIENT_AVSYNC_STRETCH_MAX) the decoder should add now; 0 none.
int64_t JexClientAudioSyncLineStretchWanted(JexClientAudioSyncLine* line);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTAVSYNC_H
