// RED plug-ins (RFC 2198 redundant audio). The encoder wraps one
// sub-encoder per binding of the "red" codec and sends, in one RTP packet,
// the newest frame together with earlier frames again, each a block with
// its payload type and timestamp offset; the decoder splits received RED
// payloads into blocks and feeds the blocks that cover lost packets, and
// the newest one, to the sub-decoder of the block's codec.
//
// The encoder's first packet leaves when depth frames of 40 ms have come
// in; from then on one packet per 40 ms of input. A block already sent in
// the previous packet is taken over rather than encoded again. Unless the
// depth was set, it follows the loss the receivers report: the newest
// frame alone while they lose under 1 % for 10 s, every binding's frame
// from 3 % on (redundancy costs a frame's bits again, which a narrow path
// with no loss needs for video). Its target is shared over the frames of
// a packet (each sub-encoder at most its preferred rate), and its rates
// count the frames a packet carries at its depth. The encoder serialises
// SendFrame and the depth setters on its own lock; its sub-encoders are
// driven only through it.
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
  uint32_t subEncoderCount;
  // The depth follows the receivers' loss unless it was set: the reports'
  // fraction lost, smoothed (of 256), and since when it stays low.
  bool depthSet;
  uint32_t lossFraction;
  int64_t lowLossSince;  // monotonic ns; 0: the loss is not low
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
