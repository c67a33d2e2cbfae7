// The statistics window's stream rows from the client engine: every stream
// of the framework room's local sources (sent) and of its remote
// participants' sources (received) becomes one stream record of the window,
// read on the window's refresh.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOMSTATISTICSROWS_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOMSTATISTICSROWS_H

#include <vector>

#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexclientsender.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/ui/jexstatisticsdialog.h"

// The window's list kind of a source type (interactive video, interactive
// audio, non-interactive video); -1 for a type the window does not list.
int32_t ZelkaRoomStatisticsKindOf_(int32_t sourceType);

// One sent stream: the sender's record of it, the source's name, the
// stream's name and the sender's codec (null: none). Texts are borrowed.
void ZelkaRoomStatisticsSentStream_(const JexClientSenderStats* record, int32_t kind,
                                    const char* sourceName, const char* streamName,
                                    const JexMediaCodec* codec, JexStatisticsDialogStream* out);
// One received stream: the receiver's record of it (its codec names the
// decoder), the participant's and source's names and the stream's name.
void ZelkaRoomStatisticsReceivedStream_(const JexClientStreamStats* record, int32_t kind,
                                        const char* participantName, const char* sourceName,
                                        const char* streamName, JexStatisticsDialogStream* out);

// Where the per-stream records come from; the engine's getters unless a
// test sets others.
struct ZelkaRoomStatisticsReaders {
  bool (*sentStreams)(const JexSharedPtr* localSource, std::vector<JexClientSenderStats>* out);
  // The codec the source sends with, in *codec (assigned into).
  bool (*sentCodec)(const JexSharedPtr* localSource, JexSharedPtr* codec);
  bool (*receivedStreams)(const JexSharedPtr* remoteSource, std::vector<JexClientStreamStats>* out);
};
// Null puts the engine's getters back.
void ZelkaRoomSetStatisticsReaders_(const ZelkaRoomStatisticsReaders* readers);

// The window's source operations over a framework room (context: a
// JexSharedPtr to it).
void ZelkaRoomForEachSentStream_(void* jexRoom, JexStatisticsDialogAddStream add, void* sink);
void ZelkaRoomForEachReceivedStream_(void* jexRoom, JexStatisticsDialogAddStream add, void* sink);

#endif
