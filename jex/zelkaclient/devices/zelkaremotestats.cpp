// The client engine's per-stream figures in the remote statistics records.
#include "jex/zelkaclient/devices/zelkaremotestats.h"

#include <string.h>

namespace zelkaremotestats {

constexpr int64_t kNsPerMs = 1000000;

// A measured round trip (or delay) in whole milliseconds: one below a
// millisecond reads 1, so that 0 only ever means nothing was measured.
uint64_t MeasuredMs(int64_t ns) {
  // INT64_MAX marks a time that was not measured, and negative times are treated alike. Otherwise
  // 0 and 999999 ns both give 1, and 2700000 ns gives 2.
  if (ns == INT64_MAX || ns < 0) return 0;
  return ns < kNsPerMs ? 1 : (uint64_t)(ns / kNsPerMs);
}
// Saturates instead of wrapping, so a value too large for 32 bits reads as the maximum and not as
// a small number.
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; }

}  // namespace zelkaremotestats

// Returns false with out reset when there is no link, source or operation for the figures. The
// round trip starts at INT64_MAX because a zero would read as a measured 1 ms.
bool ZelkaRemoteSourceLinkGetReceiveStats(const ZelkaRemoteSourceLink* link,
                                          ZelkaRemoteSourceReceiveStats* out) {
  memset(out, 0, sizeof *out);
  out->roundTripNs = INT64_MAX;
  void* source = link != nullptr ? JexSharedVoidPtrGet(&link->source) : nullptr;
  if (source == nullptr || link->operations == nullptr ||
      link->operations->getReceiveStats == nullptr)
    return false;
  if (link->operations->getReceiveStats(source, out)) return true;
  // The failed call may have written part of the record, so it is reset again.
  memset(out, 0, sizeof *out);
  out->roundTripNs = INT64_MAX;
  return false;
}

bool ZelkaRemoteVideoSourceStatsSetReceive(ZelkaRemoteVideoSourceStats* s,
                                           const ZelkaRemoteSourceReceiveStats* f) {
  // The one step that can fail goes first, so on false the numbers are still the caller's.
  if (JexStringAssignCStr(&s->codecName, f->codecName) == nullptr) return false;
  // A size with a zero side is ignored, and the record keeps its earlier width and height.
  if (f->width != 0 && f->height != 0) {
    s->width = f->width;
    s->height = f->height;
  }
  s->fpsDecoderInput = f->frameRate;
  s->fpsDecoded = f->decodedRate;
  s->fpsRendered = f->mediaRate;
  s->codecFir = f->intraRequestsSent;
  s->codecNacks = f->nacksSent;
  s->receiveNetworkPacketsLost = f->packetsLost;
  s->receiveNetworkPacketsConcealed = f->packetsLostAfterRepair;
  s->receiveNetworkPacketsReordered = f->packetsReordered;
  s->receiveNetworkBitRate = f->bitRate;
  s->receiveNetworkRecoveredWithFec = f->packetsRecoveredWithFec;
  // Truncates, unlike MeasuredMs: a jitter of 900000 ns reads 0.
  s->receiveNetworkJitter = zelkaremotestats::Clamp32(f->jitterNs / (uint64_t)zelkaremotestats::kNsPerMs);
  // the layers the decoder shows, where it names them
  if (f->spatialLayers != 0) s->codecLayers = f->spatialLayers;
  return true;
}

bool ZelkaRemoteMicrophoneStatsSetReceive(ZelkaRemoteMicrophoneStats* s,
                                          const ZelkaRemoteSourceReceiveStats* f) {
  if (JexStringAssignCStr(&s->codecName, f->codecName) == nullptr) return false;
  s->receiveNetworkBitRate = f->bitRate;
  s->receiveNetworkJitter = zelkaremotestats::Clamp32(f->jitterNs / (uint64_t)zelkaremotestats::kNsPerMs);
  s->receiveNetworkDroppedPackets = f->packetsDuplicated;
  s->receiveNetworkPacketsLost = f->packetsLost;
  s->receiveNetworkPacketsConcealed = f->packetsConcealed;
  // Estimates the one-way delay as half the round trip: 30000000 ns gives 15 ms. INT64_MAX must be
  // tested before halving, because its half would pass MeasuredMs as a real time.
  s->receiveNetworkDelay =
      f->roundTripNs == INT64_MAX ? 0 : zelkaremotestats::MeasuredMs(f->roundTripNs / 2);
  return true;
}

// Returns false if either string cannot be assigned. The codec name is first and the reason last,
// so after a failure on the reason the numbers have already been updated.
bool ZelkaRemoteRendererStreamStatsSetSend(ZelkaRemoteRendererStreamStats* s,
                                           const ZelkaLocalSourceSendStats* f) {
  if (JexStringAssignCStr(&s->codecName, f->codecName) == nullptr) return false;
  s->fpsInput = f->inputFrameRate;
  s->fpsSent = f->frameRate;
  s->codecIFrames = f->intraFramesSent;
  s->codecFir = f->intraRequestsAccepted;
  s->codecNacks = f->nacksReceived;
  s->resendsRefused = f->resendsRefused;
  s->packetsRetransmitted = f->retransmitted;
  s->fecPacketsSent = f->fecPacketsSent;
  s->sendNetworkBitRate = f->bitRate;
  s->sendNetworkRtt = zelkaremotestats::MeasuredMs(f->roundTripNs);
  // the layers the encoder sends, where it names them
  if (f->spatialLayers != 0) s->codecLayers = f->spatialLayers;
  // the operating point and why it is below the source's own format: the
  // shed level says the processor, smaller pictures without it the rate
  s->operatingPointWidth = f->encodedWidth;
  s->operatingPointHeight = f->encodedHeight;
  s->operatingPointLevel = f->shedLevel;
  s->operatingPointChanges = f->shedChanges;
  // Compares areas in 64 bits, so large pictures do not overflow. 640x360 is 230400 pixels against
  // 921600 for 1280x720, hence smaller. An encoded or input width of 0 does not count as smaller.
  const bool smaller = f->encodedWidth != 0 && f->inputWidth != 0 &&
                       (uint64_t)f->encodedWidth * f->encodedHeight <
                           (uint64_t)f->inputWidth * f->inputHeight;
  // A shed level other than 0 wins even when the picture is smaller too, so "bandwidth" appears
  // only at level 0.
  const char* reason = f->shedLevel != 0 ? "cpu" : smaller ? "bandwidth" : "none";
  return JexStringAssignCStr(&s->operatingPointReason, reason) != nullptr;
}

// Audio counterpart for the figures that ZelkaRemoteSpeakerStreamGetStats collects; a round trip
// that was not measured is stored as 0.
bool ZelkaRemoteSpeakerStreamStatsSetSend(ZelkaRemoteSpeakerStreamStats* s,
                                          const ZelkaLocalSourceSendStats* f) {
  if (JexStringAssignCStr(&s->codecName, f->codecName) == nullptr) return false;
  s->sendNetworkBitRate = f->bitRate;
  s->sendNetworkRtt = zelkaremotestats::MeasuredMs(f->roundTripNs);
  return true;
}
