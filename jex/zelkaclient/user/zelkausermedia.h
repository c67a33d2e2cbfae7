// The user's media choices that need no service: which offered codec the
// user picks when the framework asks, and the port range its candidates
// use. The descriptions themselves are built by the user over these.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERMEDIA_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERMEDIA_H

#include "jex/client/jexcodecregistry.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextypes.h"
#include "jex/rtp/jexconnection.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// The preferred audio codec names the "preferredAudioCodec" option may
// hold; any other text (or none) means no preference.
bool ZelkaUserIsPreferredAudioName(const char* name);

// The index of the codec to use among the offered codec handles, in one
// walk in their order: the first whose encoding name is "preVP9" (any case)
// or, when preferredAudio is one of the preferred names, whose description
// ("<carried> red" for a red codec carrying formats, else its name) equals
// it exactly; when none is, 0. An empty offer gives 0. *matchedPreferred (may
// be null) tells whether the preferred name chose it.
int32_t ZelkaUserSelectCodecIndex(const JexVector<JexSharedPtr>* offered,
                                  const char* preferredAudio, bool* matchedPreferred);

// The media port range of a room's candidates: the room's configured range
// when it has one, else low 50000 and high -1. Both go on the wire as
// 16-bit values (-1 becomes 65535).
struct ZelkaUserPortRange {
  uint16_t low;
  uint16_t high;
};
ZelkaUserPortRange ZelkaUserMediaPortRange(bool configured, int32_t low, int32_t high);

// A room's three media settings as the room hands them to the user.
struct ZelkaUserRoomMedia {
  const JexTransportAddress* proxyUdpAddress;  // the room's proxy UDP transport's; null: none
  const JexVector<JexString>* turnServers;     // TURN URI texts; null: none
  bool hasPortRange;                           // the reflector configured one
  int32_t lowPort;
  int32_t highPort;
};

// The order media tries interfaces in: the wired ones that are up, then
// the wireless, then mobile broadband (each in the given order), then every
// remaining entry in the given order. out is constructed; false (out empty)
// when it cannot be filled.
bool ZelkaUserOrderMediaInterfaces(const JexVector<JexNetworkInterface>* interfaces,
                                   JexVector<JexNetworkInterface>* out);

// Gives every candidate port 0 and the range, both range flags set.
void ZelkaUserApplyPortRange(JexVector<JexTransportAddress>* candidates, ZelkaUserPortRange range);

// What the descriptions are built from. The codec lists hold the
// endpoint's descriptions (zelkacodecs.h).
struct ZelkaUserMediaPlan {
  const JexVector<JexTransportAddress>* candidates;  // null: none
  bool secure;   // SRTP offered on every component
  // With secure: SRTP keyed by a DTLS handshake on the media path (setup
  // actpass, RTCP multiplexed) instead of keys in the signalling.
  bool dtls;
  bool forRoom;  // a room's descriptions, else the framework user's
  bool sdk220Enabled;
  bool sdk240Enabled;
  int32_t mediaAudio;
  int32_t mediaVideo;
  int32_t mediaData;
  const JexVector<JexSharedPtr>* audio;
  const JexVector<JexSharedPtr>* video;
  JexCodecRegistry* registry;  // receives each codec's encoder and decoder; may be null
};

// The two option flags a description carries beside its wire form, and
// whether it offers SRTP.
struct ZelkaUserMediaFlags {
  bool secure;
  bool audioLinked;  // audio carried together with this line
  bool videoOption;
};

// Receives each description in order (audio 1, video 2, application 3);
// false stops the build.
typedef bool (*ZelkaUserMediaSink)(void* context, const JexConnection* description,
                                   const ZelkaUserMediaFlags* flags);

// Builds the descriptions and hands each to sink: the audio one, and,
// unless the video list is empty (logged: audio only), the video and the
// application ones. A room's video line also carries the audio codecs when
// sdk240Enabled and the portal links video to audio; the framework user's
// never does. Returns the number handed over; -1 when a description could
// not be built or the sink refused it (logged).
int32_t ZelkaUserBuildMediaDescriptions(const ZelkaUserMediaPlan* plan, ZelkaUserMediaSink sink,
                                        void* context, JexAllocator* allocator);

// Appends the transport of the stream index (JEX_COMPONENT_RTP or
// JEX_COMPONENT_RTCP) over the addresses to the media description; an
// encrypted one offers SRTP with AES in counter mode (256-bit key) and
// HMAC SHA-1 (160-bit key, 80-bit tag). False (nothing appended) when a
// step fails.
bool ZelkaUserAddMediaTransport_(JexConnection* description, int32_t index, bool encrypted,
                                 const JexVector<JexTransportAddress>* addresses,
                                 JexAllocator* allocator);

#endif
