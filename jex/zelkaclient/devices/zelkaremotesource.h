// What the remote devices (remote microphone, camera, window share,
// speaker) need of the client engine's remote source and of the remote
// participant that owns it: two tables of operations over opaque objects,
// filled by the participant relays, so that the devices never reach into
// the engine's records themselves.
//
// The objects are held by strong references in the devices; the
// operations may be called on any thread and lock the objects themselves.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTESOURCE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTESOURCE_H

#include <stdint.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// A remote source's reception as the client engine measured it (its first
// stream with a receiver). Counts are packets since the stream began,
// rates per second over the last second.
struct ZelkaRemoteSourceReceiveStats {
  char codecName[32];        // "" without decoder
  uint64_t bitRate;          // bit/s received, RTP packets with 28 bytes of IP and UDP each
  uint64_t packetsExpected;  // sequence numbers from the first to the highest
  uint64_t packetsLost;      // not arrived on the stream itself, before any repair
  uint64_t packetsLostAfterRepair;  // still missing after retransmission and FEC
  uint64_t packetsRetransmitted;    // lost ones rebuilt from retransmissions
  uint64_t packetsRecoveredWithFec;
  uint64_t packetsDuplicated, packetsReordered;
  uint64_t packetsConcealed;  // the decoder's concealment count
  uint64_t nacksSent, intraRequestsSent;
  uint64_t frameRate, decodedRate, mediaRate;  // frames received, decoded, handed on
  uint64_t width, height;                      // of the last decoded video frame
  uint64_t jitterNs;                           // interarrival jitter
  int64_t roundTripNs;  // the receiving connection's; INT64_MAX none
  // The layered decoder's: spatial layers of the last shown picture and
  // temporal layers of its stream; 0 when it names none.
  uint32_t spatialLayers, temporalLayers;
};

// A local source's sending as the client engine measured it (its first
// stream). RTT and loss come from the receivers' RTCP report blocks.
struct ZelkaLocalSourceSendStats {
  char codecName[32];  // "" without encoder
  uint32_t bitRate;    // bit/s sent over the last second
  uint32_t inputFrameRate, frameRate;  // frames entering the sender, frames sent
  uint32_t packetsSent;
  uint32_t nacksReceived, retransmitted, intraRequestsAccepted, intraFramesSent;
  // NACKed packets not resent: beyond the resend budget of the last second,
  // or asked again within a round trip of their last resend.
  uint32_t resendsRefused;
  uint32_t fecPacketsSent;  // ULPFEC packets, on the retransmission stream beside the resends
  int32_t cumulativeLost;  // as the last report block said
  uint32_t fractionLost;   // of 256, as the last report block said
  uint64_t jitterNs;       // the last report block's
  int64_t roundTripNs;     // INT64_MAX until a report block measured one
  uint32_t spatialLayers, temporalLayers;  // the encoder's; 0 when it names none
  // The frames handed to the sender, the encoder's pictures (0 until it
  // reported one) and the resource manager's shed level, with its changes.
  uint32_t inputWidth, inputHeight;
  uint32_t encodedWidth, encodedHeight;
  uint32_t shedLevel, shedChanges;
};

struct ZelkaRemoteSourceOps {
  // Texts owned by the source; "" when it has none.
  const char* (*getName)(void* source);
  const char* (*getId)(void* source);
  // The signal type text ("unprocessed" for raw audio).
  const char* (*getSignalType)(void* source);
  // The value of a source property ("paused", "mute", ...); false when the
  // source has no such property.
  bool (*getProperty)(void* source, const char* name, JexString* value);
  // Explicit show request of the application: true asks for the source,
  // false releases the request (the conference chooses again).
  bool (*requestShow)(void* source, bool show);
  // The received stream's sample rate and channels; false when unknown.
  bool (*getAudioFormat)(void* source, uint32_t* sampleRate, uint32_t* channels);
  // Withdraws static showing of a video source.
  void (*hideStatic)(void* source);
  // Tells the source it is shown statically.
  void (*showStatic)(void* source);
  // Sends far-end camera commands; false when they cannot be sent.
  bool (*controlCamera)(void* source, const JexVector<struct JexCameraCommand>* commands);
  // The source's reception; false (out untouched) when the engine has no
  // receiver for it. May be null: no figures.
  bool (*getReceiveStats)(void* source, ZelkaRemoteSourceReceiveStats* out);
};

struct ZelkaRemoteParticipantOps {
  const char* (*getName)(void* participant);
  // The endpoint's remote-microphone energy event.
  void (*postMicrophoneEnergy)(void* participant, const JexSharedVoidPtr* microphone,
                               int32_t energy);
  // The room's flag: unprocessed audio is carried as Opus.
  void (*setUnprocessedOpus)(void* participant, bool opus);
  const char* (*getId)(void* participant);
  // The participant's application type (3: a bot, never shown).
  int32_t (*getApplicationType)(void* participant);
  // Video sources shown statically: the count of such sources goes up or
  // down, a static source is requested at a size and rate, or removed.
  void (*changeStaticSourceCount)(void* participant, int32_t delta);
  bool (*requestStaticSource)(void* participant, uint32_t width, uint32_t height,
                              int64_t frameInterval, void* source);
  void (*removeStaticSource)(void* participant, const char* sourceId);
  // The timer manager whose thread runs the source's timers; null when the
  // participant has none.
  struct JexTimerManager* (*getTimerManager)(void* participant);
  // An in-call event of the room ("MediaTransport", "RTPReceiveError", ...);
  // false when it cannot be reported.
  bool (*reportInCallEvent)(void* participant, const char* eventClass, const char* code,
                            const char* description);
  // The room recomputes which sources it shows dynamically.
  void (*recomputeDynamicSources)(void* participant);
  // The participant's room or call re-runs its resource manager.
  void (*refreshResources)(void* participant);
};

// A remote source as the devices hold it.
struct ZelkaRemoteSourceLink {
  JexSharedVoidPtr source;
  const ZelkaRemoteSourceOps* operations;
};

struct ZelkaRemoteParticipantLink {
  JexSharedVoidPtr participant;
  const ZelkaRemoteParticipantOps* operations;
};

// The renderer streams of a remote video source (camera or window share):
// ZelkaLocalRendererStream handles guarded by their own lock, which the
// source takes outside its state lock. The routines below take that lock
// themselves and call the renderers outside it where the sources do.
struct ZelkaRemoteSourceStreams {
  JexCriticalSection* lock;
  JexVector<JexSharedVoidPtr>* streams;
  JexAllocator* allocator;
};

// The texts a source's stream lines are written with: the log category,
// the source's kind ("RemoteCamera") and the name it is shown by.
struct ZelkaRemoteSourceStreamsLog {
  JexLogCategory category;
  const char* kind;
  const char* name;
};

struct ZelkaLocalRenderer;

// Undoes a stream the renderer refused: drops it from the list and leaves
// stream empty.
void ZelkaRemoteSourceStreamsDropRefused(const ZelkaRemoteSourceStreams* s,
                                         JexSharedVoidPtr* stream);
// Takes the renderer's stream (logged as "<kind> <name> <arrow> <renderer>")
// out of the list and out of the renderer; true when the list is empty
// afterwards.
bool ZelkaRemoteSourceStreamsRemove(const ZelkaRemoteSourceStreams* s, ZelkaLocalRenderer* r,
                                    const ZelkaRemoteSourceStreamsLog* log, const char* arrow);
// Places the renderer's stream; false (a warning beginning with
// missingPrefix before the name) when the renderer has none.
bool ZelkaRemoteSourceStreamsSetPosition(const ZelkaRemoteSourceStreams* s, ZelkaLocalRenderer* r,
                                         const ZelkaRemoteSourceStreamsLog* log,
                                         const char* missingPrefix, int32_t x, int32_t y,
                                         uint32_t width, uint32_t height, int64_t frameInterval);
// Hands the frame to every stream, from a copy of the list taken under
// its lock.
void ZelkaRemoteSourceStreamsDeliverFrame(const ZelkaRemoteSourceStreams* s,
                                          const JexSharedPtr* frame);
// Empties the list and stops every stream that was in it, outside the lock.
void ZelkaRemoteSourceStreamsStopAll(const ZelkaRemoteSourceStreams* s);
// Gives every stream the size and rate the source is shown at.
void ZelkaRemoteSourceStreamsSetStaticPosition(const ZelkaRemoteSourceStreams* s, uint32_t width,
                                               uint32_t height, uint32_t frameRate, int32_t state);
// Reads the reception of the source held in link, copied under stateLock
// and read outside it.
void ZelkaRemoteSourceLinkReadReceiveStats(JexCriticalSection* stateLock,
                                           const ZelkaRemoteSourceLink* link,
                                           ZelkaRemoteSourceReceiveStats* figures);

#endif
