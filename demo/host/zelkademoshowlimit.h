// The demo host's show limits: what it asks the sender of a video source
// that has no layers for the router to choose from (VP8: one stream, every
// receiver gets all of it) when the source's receivers show it smaller.
//
// Model. Each receiver that shows a source asks for a size (its window,
// made smaller for the pixel rate it asks when that is below the window at
// its frame rate) and perhaps a frame rate; a receiver that shows without a
// size takes everything the sender makes. The sender is asked for the
// middle ask of its current receivers by pixel rate (the larger middle one
// of an even count, so the largest of two) and the largest frame rate, so
// that one receiver that asks for less does not pull the others down and
// one that keeps up does not hold every other at a stream they cannot
// decode in time; an ask with a pixel rate goes as its window with that
// pixel rate, for the sender to drop frames before size. A hide drops the
// receiver's ask; with no ask left, or one without a size, the limit goes:
// the sender is asked for the largest window any receiver has shown the
// source at (a show without a size would leave the sender's last limit in
// place). The sender hears of a source at most once an interval (a second
// by default): a change within it waits for the interval's end, and only
// the latest state is sent, so that asks that flap do not flood the sender.
// A sender's sources are held (their asks kept, nothing sent) until the
// host releases the sender: until it knows that its video has no layers.
//
// Pure: no lock, no I/O; the host calls it under its lock with its clock
// and sends what Due returns.
#ifndef DEMO_HOST_ZELKADEMOSHOWLIMIT_H
#define DEMO_HOST_ZELKADEMOSHOWLIMIT_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct JexShowParameters;

// What a receiver asks of a source.
struct ZelkaDemoShowAsk {
  uint32_t width = 0, height = 0;  // 0 x 0: no size (everything)
  uint32_t frameRate = 0;          // 0: none asked
  uint32_t windowWidth = 0, windowHeight = 0;  // the window shown, before the pixel rate
  uint32_t pixelRate = 0;  // the pixel rate asked when below the window's, else 0
};

// The receiver's ask from its show parameters: the window size; when a
// pixel rate below the window's at the frame rate asked (30 when none) is
// asked too, the window scaled down to it (same aspect, even sides, at
// least 2 x 2). No window size: no size.
ZelkaDemoShowAsk ZelkaDemoShowAskOf(const JexShowParameters* params);

// What to send the owner of a source.
struct ZelkaDemoShowForward {
  std::string owner, source;
  bool limited = false;            // false: the limit goes
  uint32_t width = 0, height = 0;  // 0 x 0 (not limited): a show without a size
  uint32_t frameRate = 0;          // 0: none
  // Limited by a pixel rate (0: none): the middle ask's pixel rate, below
  // its window's at the frame rate. The sender is
  // shown that window with the pixel rate, so that it can drop frames
  // before it makes the pictures smaller.
  uint32_t pixelRate = 0;
  uint32_t windowWidth = 0, windowHeight = 0;
};

class ZelkaDemoShowLimits {
 public:
  explicit ZelkaDemoShowLimits(int64_t intervalNs = 1000000000);
  // A receiver shows (ask) or hides (null ask) the source of owner.
  void Show(const std::string& receiver, const std::string& owner, const std::string& source,
            const ZelkaDemoShowAsk* ask);
  // The sender's sources may be forwarded from now on (its video has no
  // layers); those held so far are due at once.
  void Release(const std::string& owner);
  // The senders with asks of their sources that are still held.
  std::vector<std::string> Held() const;
  // A participant is gone (or has a new session): its asks of others'
  // sources are dropped, and its own sources are forgotten (the sender
  // starts again without a limit).
  void Forget(const std::string& participant);
  // The forwards due at nowNs (monotonic), each source at most once an
  // interval; *nextNs (when not null) gets the time of the next one held
  // back, INT64_MAX when none.
  std::vector<ZelkaDemoShowForward> Due(int64_t nowNs, int64_t* nextNs);

 private:
  struct Target {
    bool limited = false;
    uint32_t width = 0, height = 0, frameRate = 0;
    uint32_t pixelRate = 0, windowWidth = 0, windowHeight = 0;
    bool operator==(const Target& o) const {
      return limited == o.limited && width == o.width && height == o.height &&
             frameRate == o.frameRate && pixelRate == o.pixelRate &&
             windowWidth == o.windowWidth && windowHeight == o.windowHeight;
    }
  };
  struct Source {
    std::map<std::string, ZelkaDemoShowAsk> asks;  // by receiver
    uint32_t largestWidth = 0, largestHeight = 0, largestFrameRate = 0;
    Target sent;  // what the sender was last asked (nothing: not limited)
    bool everSent = false;
    int64_t sentNs = 0;
  };
  Target TargetOf(const Source& s) const;

  int64_t interval_;
  std::set<std::string> released_;
  std::map<std::pair<std::string, std::string>, Source> sources_;  // by owner and source id
};

#endif
