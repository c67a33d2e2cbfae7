// The statistics window's stream rows from the client engine's sources.
#include "jex/zelkaclient/room/zelkaroomstatisticsrows.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexlocalsource.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/utils/jexmediatype.h"

namespace zelkaroomstatisticsrows {
namespace {

// Saturates instead of wrapping: 3000000000 comes out as 2147483647, where a plain cast would give
// a negative count. A negative argument converts to a huge uint64_t first and so also ends at
// INT32_MAX.
int32_t Clamp(uint64_t v) { return v > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)v; }

// Gives "" without a codec, so that a row's codec name is never null on that account. The text
// belongs to the codec, which has to outlive the row that points to it.
const char* CodecName(const JexMediaCodec* codec) {
  return codec != nullptr ? JexStringGetCStr(&codec->name) : "";
}

// Lost of expected as 32-bit fixed point, 2^32 = everything.
uint32_t LostFraction(uint64_t lost, uint64_t expected) {
  // Nothing expected means no division; this test has to stay ahead of the one below, which would
  // otherwise report 0 of 0 as total loss.
  if (expected == 0 || lost == 0) return 0;
  // The exact quotient for full loss is 2^32, one more than 32 bits hold, so it becomes the
  // largest value; late duplicates that push lost past expected end here too.
  if (lost >= expected) return 0xFFFFFFFFu;
  // The 128-bit step keeps the shift from overflowing for large counts. One lost of four gives
  // 2^32 / 4 = 1073741824, a quarter of the range.
  return (uint32_t)(((unsigned __int128)lost << 32) / expected);
}

bool EngineSentStreams(const JexSharedPtr* s, std::vector<JexClientSenderStats>* out) {
  return JexLocalSourceGetStreamStats(s, out);
}
bool EngineSentCodec(const JexSharedPtr* s, JexSharedPtr* codec) {
  return JexLocalSourceGetSenderObject(s, codec);
}
bool EngineReceivedStreams(const JexSharedPtr* s, std::vector<JexClientStreamStats>* out) {
  return JexRemoteSourceGetReceiveStreamStats(s, out);
}

// Has static storage, so g_readers can point to it at any time and a reset needs no allocation.
const ZelkaRoomStatisticsReaders kEngineReaders = {.sentStreams = EngineSentStreams,
                                                   .sentCodec = EngineSentCodec,
                                                   .receivedStreams = EngineReceivedStreams};
// Atomic because the readers can be replaced while a refresh runs. Each walk loads the pointer
// once and keeps that table to its end, so one pass does not mix two sets of readers.
std::atomic<const ZelkaRoomStatisticsReaders*> g_readers{&kEngineReaders};

// A stream's name in the window: its RTP stream id, or its SSRC when it
// has none.
struct StreamName {
  // Ten digits are enough for the largest SSRC, 4294967295. A longer stream id is cut to 23
  // characters by snprintf, which still terminates it. Rows point into this buffer, so the
  // StreamName must live until the row has been handed over.
  char text[24];
  StreamName(const JexSourceStream* stream, uint32_t ssrc) {
    const char* rid = stream != nullptr ? JexStringGetCStr(&stream->rid) : nullptr;
    if (rid != nullptr && *rid != '\0') {
      snprintf(text, sizeof text, "%s", rid);
    } else {
      snprintf(text, sizeof text, "%u", ssrc);
    }
  }
};

// Ties the vector of handles to a scope, so that the early returns and continues in the walks
// below release it. The handles in it keep the sources or participants available while their names
// and records are read.
struct HandleList {
  JexVector<JexSharedPtr> items;
  explicit HandleList(JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(&items, a); }
  ~HandleList() { JexVectorSharedVoidPtrDestruct(&items); }
};

}  // namespace
}  // namespace zelkaroomstatisticsrows

int32_t ZelkaRoomStatisticsKindOf_(int32_t sourceType) {
  switch (sourceType) {
    case JEX_SOURCETYPE_InteractiveVideo:
      return JEX_STATISTICSDIALOG_VIDEO;
    case JEX_SOURCETYPE_InteractiveAudio:
      return JEX_STATISTICSDIALOG_AUDIO;
    case JEX_SOURCETYPE_NoninteractiveVideo:
      return JEX_STATISTICSDIALOG_APPLICATION;
    default:
      return -1;
  }
}

// Starts from an all-zero row, so what only a receiver knows (participant name, received and
// decoded rates, loss, concealment) stays null or 0. Only pointers to the texts are stored: names
// and codec must stay valid as long as the row is used.
void ZelkaRoomStatisticsSentStream_(const JexClientSenderStats* r, int32_t kind,
                                    const char* sourceName, const char* streamName,
                                    const JexMediaCodec* codec, JexStatisticsDialogStream* out) {
  memset(out, 0, sizeof *out);
  out->kind = kind;
  out->sourceName = sourceName;
  out->streamName = streamName;
  out->codecName = zelkaroomstatisticsrows::CodecName(codec);
  out->width = zelkaroomstatisticsrows::Clamp(r->frameWidth);
  out->height = zelkaroomstatisticsrows::Clamp(r->frameHeight);
  out->sampledFrameRate = zelkaroomstatisticsrows::Clamp(r->inputFrameRate);
  out->encodedFrameRate = zelkaroomstatisticsrows::Clamp(r->runnel.frameRate);
  // For a sent stream the FIR and NACK counts are the requests that came in from the other side; a
  // received stream's row counts those this side sent.
  out->firCount = zelkaroomstatisticsrows::Clamp(r->runnel.intraRequestsAccepted);
  out->nackCount = zelkaroomstatisticsrows::Clamp(r->runnel.nacksReceived);
  out->intraFrames = zelkaroomstatisticsrows::Clamp(r->runnel.intraStartsSent);
  // No report block yet: no round trip to show.
  out->roundTripNs = r->runnel.lastRtt == INT64_MAX || r->runnel.lastRtt < 0 ? 0
                                                                             : r->runnel.lastRtt;
  out->bitRate = r->runnel.bitRate;
  out->spatialLayers = zelkaroomstatisticsrows::Clamp(r->spatialLayers);
  out->temporalLayers = zelkaroomstatisticsrows::Clamp(r->temporalLayers);
  if (codec != nullptr) {
    out->clockRate = zelkaroomstatisticsrows::Clamp(codec->clockRate);
    out->channels = zelkaroomstatisticsrows::Clamp(codec->channels);
  }
}

// Unlike the sent row, the codec comes out of the record itself, so the codec name is valid only
// until the record is destructed.
void ZelkaRoomStatisticsReceivedStream_(const JexClientStreamStats* r, int32_t kind,
                                        const char* participantName, const char* sourceName,
                                        const char* streamName, JexStatisticsDialogStream* out) {
  memset(out, 0, sizeof *out);
  // The handle is tested before it is opened; a stream without a codec yet still gets a row, with
  // an empty codec name and 0 for clock rate and channels.
  const JexMediaCodec* codec = JexSharedPtrIsNull(&r->codec) ? nullptr
                                                             : JexMediaCodecGet(&r->codec);
  out->kind = kind;
  out->participantName = participantName;
  out->sourceName = sourceName;
  out->streamName = streamName;
  out->codecName = zelkaroomstatisticsrows::CodecName(codec);
  out->width = zelkaroomstatisticsrows::Clamp(r->frameWidth);
  out->height = zelkaroomstatisticsrows::Clamp(r->frameHeight);
  out->receivedFrameRate = zelkaroomstatisticsrows::Clamp(r->frameRate);
  out->decodedFrameRate = zelkaroomstatisticsrows::Clamp(r->decodedRate);
  out->displayedFrameRate = zelkaroomstatisticsrows::Clamp(r->mediaRate);
  out->firCount = zelkaroomstatisticsrows::Clamp(r->intraRequestsSent);
  out->nackCount = zelkaroomstatisticsrows::Clamp(r->nacksSent);
  out->lostFraction = zelkaroomstatisticsrows::LostFraction(r->packetsLost, r->packetsExpected);
  // The counts the engine's statistics report as concealed: packets still
  // missing after repair for video, the decoder's concealments for audio.
  out->concealed = zelkaroomstatisticsrows::Clamp(
      kind == JEX_STATISTICSDIALOG_AUDIO ? r->decoderCounter1 : r->packetsLostAfterRepair);
  // The engine's reordered count, as its statistics report it.
  out->packetsReceivedOutOfOrder = r->packetsReordered;
  out->packetsRecovered = 0;
  // Saturates like the counts, but to the unsigned range: 5000000000 shows as 4294967295, where a
  // cast would leave 705032704.
  out->bitRate = r->bitRate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)r->bitRate;
  out->fecRecovered = zelkaroomstatisticsrows::Clamp(r->fecRecovered);
  // INT64_MAX and negative values mean no measured round trip here as well, and show as 0.
  out->roundTripNs = r->roundTripTime == INT64_MAX || r->roundTripTime < 0 ? 0 : r->roundTripTime;
  out->spatialLayers = zelkaroomstatisticsrows::Clamp(r->spatialLayers);
  out->temporalLayers = zelkaroomstatisticsrows::Clamp(r->temporalLayers);
  if (codec != nullptr) {
    out->clockRate = zelkaroomstatisticsrows::Clamp(codec->clockRate);
    out->channels = zelkaroomstatisticsrows::Clamp(codec->channels);
  }
}

// The table is kept by pointer, not copied, so a caller's own table must stay valid until it has
// been replaced and any walk that loaded it has ended.
void ZelkaRoomSetStatisticsReaders_(const ZelkaRoomStatisticsReaders* readers) {
  zelkaroomstatisticsrows::g_readers.store(
      readers != nullptr ? readers : &zelkaroomstatisticsrows::kEngineReaders);
}

// Goes from the room to its local sources and from each source to its sender records, and passes
// one row per record to add. A source that cannot be read is skipped and the others still show.
void ZelkaRoomForEachSentStream_(void* context, JexStatisticsDialogAddStream add, void* sink) {
  const auto* room = static_cast<const JexSharedPtr*>(context);
  JexRoomImpl* framework = JexRoomImplOf(room);
  if (framework == nullptr) return;
  const ZelkaRoomStatisticsReaders* readers = zelkaroomstatisticsrows::g_readers.load();
  zelkaroomstatisticsrows::HandleList sources(framework->allocator);
  if (!JexRoomGetLocalSources(room, &sources.items)) return;
  std::vector<JexClientSenderStats> records;
  for (const JexSharedPtr* s = sources.items.begin; s != sources.items.end; ++s) {
    const int32_t kind = ZelkaRoomStatisticsKindOf_(JexLocalSourceGetType(s));
    if (kind < 0) continue;
    // The vector is reused from source to source, so it has to be emptied or the previous source's
    // streams would be listed again under this one.
    records.clear();
    try {
      if (!readers->sentStreams(s, &records) || records.empty()) continue;
    } catch (...) {
      continue;  // out of memory: the source is left out of this refresh
    }
    // From here to the destructs at the end of the loop body there is no continue. One added in
    // between would have to release the description and the codec handle first.
    JexVector<JexSource> description;
    JexVectorSourceConstructDefault(&description, framework->allocator);
    const bool described = JexLocalSourceCopyDescription(s, &description) &&
                           description.begin != description.end;
    // Only the first entry of the description is used. Without one the source name is empty and
    // the streams are named by their SSRCs.
    const JexSource* source = described ? description.begin : nullptr;
    JexSharedPtr codec;
    JexSharedPtrConstructDefault(&codec);
    // One codec serves all the streams of the source. The pointer reaches into the object that the
    // handle holds, so the handle is destructed only after the last row.
    const JexMediaCodec* c = readers->sentCodec(s, &codec) && !JexSharedPtrIsNull(&codec)
                                 ? JexMediaCodecGet(&codec)
                                 : nullptr;
    const char* sourceName = source != nullptr ? JexStringGetCStr(&source->name) : "";
    // Records and described streams are paired by position. With three records and two described
    // streams, the third finds no partner and is named by its SSRC.
    for (size_t i = 0; i < records.size(); ++i) {
      // The sender's copy of a stream has no stream id: the description's.
      const JexSourceStream* listed = source != nullptr &&
                                              i < (size_t)JexVectorGetSize(&source->streams)
                                          ? source->streams.begin + i
                                          : nullptr;
      zelkaroomstatisticsrows::StreamName name(listed, records[i].stream.ssrc);
      JexStatisticsDialogStream row;
      ZelkaRoomStatisticsSentStream_(&records[i], kind, sourceName, name.text, c, &row);
      // The row, its stream name and the other texts last only for this call or this source, so
      // the receiver of the row must copy what it wants to keep.
      add(sink, &row);
    }
    JexSharedPtrDestruct(&codec);
    JexVectorSourceDestruct(&description);
  }
}

// Works like the walk over sent streams with one level more, participants and then their sources.
// Failure at one participant or source leaves out just that one.
void ZelkaRoomForEachReceivedStream_(void* context, JexStatisticsDialogAddStream add, void* sink) {
  const auto* room = static_cast<const JexSharedPtr*>(context);
  JexRoomImpl* framework = JexRoomImplOf(room);
  if (framework == nullptr) return;
  const ZelkaRoomStatisticsReaders* readers = zelkaroomstatisticsrows::g_readers.load();
  zelkaroomstatisticsrows::HandleList participants(framework->allocator);
  if (!JexRoomGetParticipants(room, &participants.items)) return;
  std::vector<JexClientStreamStats> records;
  for (const JexSharedPtr* p = participants.items.begin; p != participants.items.end; ++p) {
    if (JexRemoteParticipantIsLocal(p)) continue;  // the room's own loop back is not received
    const char* participantName = JexStringGetCStr(JexRemoteParticipantGetName(p));
    zelkaroomstatisticsrows::HandleList sources(framework->allocator);
    if (!JexRemoteParticipantGetSources(p, &sources.items)) continue;
    for (const JexSharedPtr* s = sources.items.begin; s != sources.items.end; ++s) {
      JexSource source;
      if (!JexRemoteSourceCopyDescription(s, &source)) continue;
      const int32_t kind = ZelkaRoomStatisticsKindOf_(source.type);
      // A failed read does not leave the loop body early, because the records and the source
      // description still have to be released below.
      bool have = false;
      try {
        have = kind >= 0 && readers->receivedStreams(s, &records);
      } catch (...) {
        have = false;
      }
      if (have) {
        for (const JexClientStreamStats& r : records) {
          zelkaroomstatisticsrows::StreamName name(&r.stream, r.stream.ssrc);
          JexStatisticsDialogStream row;
          ZelkaRoomStatisticsReceivedStream_(&r, kind, participantName,
                                             JexStringGetCStr(&source.name), name.text, &row);
          add(sink, &row);
        }
      }
      // Runs whether or not the read succeeded, since a reader may have added records before it
      // failed. Each record is destructed by hand before the vector drops it, and only after the
      // rows, whose codec names point into the records.
      for (JexClientStreamStats& r : records) JexClientStreamStatsDestruct(&r);
      records.clear();
      // The rows borrowed the source's name, so the description goes after they have been added.
      JexSourceDestruct(&source);
    }
  }
}
