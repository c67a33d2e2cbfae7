// Opus encoder plug-in: cuts a sender's audio into 20- or 40-ms packets,
// encodes each with libopus (VoIP application), holds back the packets the
// library marks as discontinuous-transmission frames, counts RTP time in
// 48 kHz ticks and delivers every packet through the sender's delivery
// path (or RED's, when it works as a RED sub-encoder). It also keeps the
// audio bit-rate policy the engine negotiates with, in bit/s including an
// estimate of the header overhead.
//
// SendFrame runs on the sender's encode path while the setters and getters
// run on the media session's threads; every one of them takes the object's
// codec lock, so the library encoder and the shared fields are used by one
// call at a time. Packets are delivered with the codec lock held: the lock
// comes before any lock of the sender (or of RED) in the lock order.
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_OPUSPLUGIN_JEXOPUSENCODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_OPUSPLUGIN_JEXOPUSENCODERPLUGIN_H

#include "jex/audio/common/jexaudioframeconverter.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"

struct OpusEncoder;

struct JexOpusEncoderPlugIn {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  OpusEncoder* encoder;  // null while none exists
  uint8_t sendFlag;      // the last encode produced a packet to send
  JexDataBuffer output;  // 4000 bytes
  // Blocks packets still held elsewhere left behind (RED keeps a packet as
  // the redundant block of up to its depth of later packets), reused once
  // nothing holds them.
  JexDataBuffer spareOutputs[3];
  JexDataBuffer extensionSpare;  // the descriptors' extension buffer, reused
  uint32_t sampleRate;
  uint32_t channels;  // of the library encoder; 1 at start
  JexAudioFrameRepacketizer repacketizer;
  JexAudioFrame wireFrame;  // "fl32", one packet
  uint32_t packetInterval;  // ms
  uint32_t samplesPerPacket;  // all channels
  uint8_t invalid;
  uint8_t repacketizerLost;
  uint32_t bitRate;
  uint32_t bitrateMultiplier;
  uint32_t targetBitRate;
  uint32_t quality;
  uint32_t lastSamplesPerChannel;  // of the last delivered packet
  int64_t lastInputTime;           // ns; INT64_MAX before the first frame
  uint8_t marker;
  uint32_t timestampIncrement;  // 48 kHz ticks since the last delivered packet
  uint32_t packetLossPercentage;
  uint32_t reportedLossPercentage;  // the receivers' last report block; 0 before one
  uint8_t inbandFec;                // the peer's format parameters ask for it (useinbandfec=1)
  void* userData;
  JexCriticalSection codecLock;  // serialises every slot but construct and release
};

extern "C" {

// Builds the object in place; false (nothing held) on failure.
bool JexOpusEncoderPlugInConstruct(JexOpusEncoderPlugIn* plugIn, const JexSharedPtr* codec,
                                   JexClientSender* sender, void* userData,
                                   JexAllocator* allocator);
void JexOpusEncoderPlugInDestruct(JexOpusEncoderPlugIn* plugIn);
bool JexOpusEncoderPluginConstructOpus(JexOpusEncoderPlugIn* plugIn);
bool JexOpusEncoderPlugInProcessFrame(JexOpusEncoderPlugIn* plugIn, JexAudioFrame* frame);
bool JexOpusEncoderPlugInProcessPacketIntervalChange(JexOpusEncoderPlugIn* plugIn);
// The output buffer with the packet, or null; sendFlag tells whether it goes out.
JexDataBuffer* JexOpusEncoderPlugInEncode_(JexOpusEncoderPlugIn* plugIn, JexAudioFrame* frame);
void JexOpusEncoderPlugInSetTargetBitRate(JexOpusEncoderPlugIn* plugIn, uint32_t bitRate);
uint32_t JexOpusEncoderPlugInGetNominalBitRate(JexOpusEncoderPlugIn* plugIn);
uint32_t JexOpusEncoderPlugInGetPreferredBitRate(JexOpusEncoderPlugIn* plugIn);
void JexOpusEncoderPlugInGetBitRateRange(JexOpusEncoderPlugIn* plugIn, uint32_t* minimum,
                                         uint32_t* maximum);
bool JexOpusEncoderPlugInSetPacketInterval(JexOpusEncoderPlugIn* plugIn, uint32_t milliseconds);
bool JexOpusEncoderPlugInSetDiscontinuousTransmission(JexOpusEncoderPlugIn* plugIn, bool on);
bool JexOpusEncoderPlugInSetProperties(JexOpusEncoderPlugIn* plugIn, JexProperties* properties);
bool JexOpusEncoderPlugInSetPacketLossPercentage(JexOpusEncoderPlugIn* plugIn, uint32_t percent);
// A receiver's report block (a JexRtcpReportBlock): the library is asked for
// loss robustness at the loss it reports, never below the percentage set.
void JexOpusEncoderPlugInProcessReceiverReport(JexOpusEncoderPlugIn* plugIn, uint32_t reporter,
                                               const void* block);
bool JexOpusEncoderPlugInSetBitrateMultiplier(JexOpusEncoderPlugIn* plugIn, uint32_t multiplier);

}  // extern "C"

#endif
