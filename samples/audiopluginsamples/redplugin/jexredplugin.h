// RED plug-ins (RFC 2198 redundant audio). The encoder wraps one
// sub-encoder per binding of the "red" codec and sends, in one RTP packet,
// the newest frame together with earlier frames again, each a block with
// its payload type and timestamp offset; the decoder splits received RED
// payloads into blocks and feeds the blocks that cover lost packets, and
// the newest one, to the sub-decoder of the block's codec.
//
// The encoder's first packet leaves when depth frames of 40 ms have come
// in; from then on one packet per 40 ms of input. A block already sent in
// the previous packet is taken over rather than encoded again. The target
// bit rate bounds everything the packets carry (their headers, every block
// in them): it is shared between the copies, and where a share would fall
// below what makes a copy worth its bits, the older copies are left out
// and the newest block takes the whole target. The encoder
// serialises SendFrame and the depth setters on its own lock; its
// sub-encoders are driven only through it.
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_JEXREDPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_REDPLUGIN_JEXREDPLUGIN_H

#include "jex/audio/common/jexaudioframeconverter.h"
#include "jex/mediapayload/jexredrtp.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"

// Sub-encoders and sub-decoders per RED object, at most.
#define JEX_RED_MAX_BINDINGS 8
// Frames of the history, at most.
#define JEX_RED_MAX_HISTORY JEX_RED_MAX_BINDINGS

struct JexRedEncoderPlugIn {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  uint32_t historyCount;
  JexAudioFrame history[JEX_RED_MAX_HISTORY];  // oldest first
  void* subEncoders[JEX_RED_MAX_BINDINGS];     // in binding order
  JexSharedPtr subCodecs[JEX_RED_MAX_BINDINGS];
  uint32_t clockRate;
  uint32_t target;
  uint32_t depth;  // positions per packet; never above the sub-encoder count
  // Blocks each packet carries, the newest first: depth while the target
  // pays for every copy at a useful rate, fewer (down to the newest alone)
  // below that.
  uint32_t blocksSent;
  uint32_t subEncoderCount;
  JexRedRtp currentBlocks;
  JexRedRtp previousBlocks;
  JexAudioFrameRepacketizer repacketizer;  // "fl32", clock rate, mono, the packet interval
  JexAudioFramePool framePool;             // buffers of frames that left the history
  uint32_t packetInterval;                 // ms
  uint32_t samplesPerPacket;
  // RTP time since the last packet that went out (ticks): a packet period
  // adds its length, a packet sent takes it all as its timestamp step, so
  // that periods held back (discontinuous transmission) stay in the
  // timeline instead of closing up.
  uint32_t timeSinceSent;
  uint8_t marker;
  void* userData;
  JexDataBuffer extensionSpare;  // the descriptors' extension buffer, reused
  JexCriticalSection codecLock;
};

struct JexRedDecoderPlugIn {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  uint32_t clockRate;
  JexMediaFormat mediaFormat;  // "*PCM"
  uint16_t lastSequence;
  uint32_t lastTimestamp;
  uint8_t started;
  JexRedRtp blocks;
  JexClientReceiver* receiver;
  JexString name;
  void* userData;
  uint32_t subDecoderCount;
  void* subDecoders[JEX_RED_MAX_BINDINGS];
  JexSharedPtr subCodecs[JEX_RED_MAX_BINDINGS];
};

extern "C" {

// Whether a codec's encoding name is "red" (ASCII case ignored).
bool JexRedPlugInIsRed(const JexMediaCodec* codec);

bool JexRedEncoderAddEncoder(JexRedEncoderPlugIn* plugIn, const JexSharedPtr* codec,
                             JexClientSender* sender, void* userData, JexAllocator* allocator);
void JexRedEncoderPlugInDestruct(JexRedEncoderPlugIn* plugIn);
bool JexRedEncoderPlugInEncode(JexRedEncoderPlugIn* plugIn, JexAudioFrame* frame);

bool JexRedDecoderPlugInConstruct(JexRedDecoderPlugIn* plugIn, const JexSharedPtr* codec,
                                  JexClientReceiver* receiver, void* userData,
                                  JexAllocator* allocator);
void JexRedDecoderPlugInDestruct(JexRedDecoderPlugIn* plugIn);
bool JexRedDecoderAddDecoder(JexRedDecoderPlugIn* plugIn, const JexSharedPtr* binding);
bool JexRedDecoderPlugInReceiveFrame(JexRedDecoderPlugIn* plugIn, const JexRtpPacket* packet,
                                     const JexRtpExtensionHeaderMap* map);
void JexRedDecoderPlugInProcessFrames(JexRedDecoderPlugIn* plugIn, const JexRtpPacket* packet);
bool JexRedDecoderPlugInDecode_(JexRedDecoderPlugIn* plugIn, const JexRtpPacket* header,
                                const JexRedRtpBlock* block);

}  // extern "C"

#endif
