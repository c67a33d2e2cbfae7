// Payload types and RTCP feedback negotiation of a media connection.
//
// The payload-type manager hands out the RTP payload type of each codec a
// connection receives: it echoes the type the remote side chose when that
// is free, takes the codec's static type next, and otherwise draws a fresh
// number from a fixed preference order (upwards for ordinary codecs;
// downwards from 127 through the dynamic range 96..127 only for "ulpfec"
// and "rtx"). Types are never given back.
//
// Also here: the RTCP feedback capabilities offered in a local media
// description and the choice, from a remote one, of the bandwidth feedback
// mechanism. No locks: the media connection calls under its own lock.
#ifndef JEX_MEDIAPAYLOAD_JEXPAYLOADTYPEMANAGER_H
#define JEX_MEDIAPAYLOAD_JEXPAYLOADTYPEMANAGER_H

#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexrtcpsession.h"

#define JEX_PAYLOAD_TYPE_NONE 128
#define JEX_PAYLOAD_TYPE_ORDER_SIZE 93

struct JexPayloadTypeManager {
  bool used[128];
  uint32_t forwardIndex;   // next position for ordinary codecs
  int32_t backwardIndex;   // next position, downwards to 0 (type 96), for "ulpfec" and "rtx"
};

extern "C" {

// The service's own name, offered as the "app" parameter of its feedback.
const char* JexPayloadTypeManagerGetAppName(void);

// The initial state: 1, 2, 19 and 64..95 used; both walks at their start.
void JexPayloadTypeManagerReset(JexPayloadTypeManager* manager);
// The payload type at a position of the preference order (0..92).
uint32_t JexPayloadTypeManagerGetPreferred(uint32_t position);
// A payload type for the codec, marked used; JEX_PAYLOAD_TYPE_NONE (logged)
// when none is left. remoteType is the remote side's choice, or 128.
uint32_t JexPayloadTypeManagerGetPayloadType(JexPayloadTypeManager* manager,
                                             const JexSharedPtr* codec, uint32_t remoteType);

// Offers the media-level ("abafb", "albr", "show") and codec-level ("nack",
// "nack pli", "ccm fir", "goog-remb", "transport-cc" for the video codecs)
// feedback of a feedback-profile
// description; other descriptions are left alone. True (what cannot be
// allocated is left out).
bool JexConnectionAddDefaultRtcpFeedback(JexConnection* description, JexAllocator* allocator);
// The key-frame requests the description keeps (JEX_RTCP_KEY_FRAME_* mask):
// PLI for "nack pli", FIR for "ccm fir", at media or codec level. A
// description without any feedback at all (as the library's earlier peers
// wrote them) is taken to answer FIR, as those peers do.
uint32_t JexConnectionGetKeyFrameRequests(const JexConnection* description);
// Whether the description takes generic NACKs: `nack` (without a
// subtype) at the session level or with any codec, or no feedback listed
// at all (earlier peers, which take them unlisted).
bool JexConnectionTakesNack(const JexConnection* description);
// Whether the description takes generic NACKs for the packets of one codec
// (a codec of the other side's description, matched by name, clock rate,
// channels and parameters): `nack` at the session level or with that
// codec, or no feedback listed at all. A codec it does not list takes none.
bool JexConnectionTakesNackForCodec(const JexConnection* description, const JexSharedPtr* codec);
// The bandwidth feedback mechanism the description offers (JexAbaFeedbackType
// values; ABAFB when it offers none).
int32_t JexConnectionGetFeedbackType(const JexConnection* description);
// Whether the description takes transport-wide congestion-control feedback
// ("transport-cc" at the media level or with any of its codecs), whichever
// mechanism the choice above makes.
bool JexConnectionTakesTransportCc(const JexConnection* description);

}  // extern "C"

#endif
