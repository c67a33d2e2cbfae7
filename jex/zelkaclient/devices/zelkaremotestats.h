// The client engine's per-stream figures in the remote devices' and
// remote streams' statistics records: a remote camera's or window share's
// and a remote microphone's reception, a remote renderer stream's and a
// remote speaker stream's sending.
//
// Units in the records: bit rates in bit/s, round trips, jitter and delay
// in ms. "receiveNetworkPacketsLost" counts the packets that did not
// arrive on the stream itself (the network's loss, before retransmission
// or FEC); a video source's "receiveNetworkPacketsConcealed" counts those
// still missing after both repairs (what the decoder went without), a
// microphone's the audio decoder's concealment count; a microphone's
// "receiveNetworkDroppedPackets" counts packets that arrived twice and were
// dropped, its "receiveNetworkDelay" half the connection's round trip.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTESTATS_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTESTATS_H

#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"

// Reads the source's reception through its link's operation; false (out
// zeroed) when the link has no source or operation or the engine has no
// receiver for it. Takes the engine's locks: call it without the device's.
bool ZelkaRemoteSourceLinkGetReceiveStats(const ZelkaRemoteSourceLink* link,
                                          ZelkaRemoteSourceReceiveStats* out);

// Copy the figures into the records (codec name included); false when the
// codec name cannot be stored.
bool ZelkaRemoteVideoSourceStatsSetReceive(ZelkaRemoteVideoSourceStats* stats,
                                           const ZelkaRemoteSourceReceiveStats* figures);
bool ZelkaRemoteMicrophoneStatsSetReceive(ZelkaRemoteMicrophoneStats* stats,
                                          const ZelkaRemoteSourceReceiveStats* figures);
bool ZelkaRemoteRendererStreamStatsSetSend(ZelkaRemoteRendererStreamStats* stats,
                                           const ZelkaLocalSourceSendStats* figures);
bool ZelkaRemoteSpeakerStreamStatsSetSend(ZelkaRemoteSpeakerStreamStats* stats,
                                          const ZelkaLocalSourceSendStats* figures);

#endif
