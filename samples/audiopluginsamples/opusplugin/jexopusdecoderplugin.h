// Opus decoder plug-in: receives the RTP packets of one remote audio stream
// from its receiver (or the Opus blocks of a RED stream from the RED
// decoder), tracks sequence numbers and timestamps, conceals lost packets
// with libopus's loss concealment and in-band forward error correction
// (at most half a second of audio per gap), decodes each packet into a
// "fl32" frame at the codec's rate and channel count and hands it to the
// receiver; after a packet it adds the concealment its receiver asks for,
// so that the stream waits for its participant's video without a gap.
// Called on the receive path only; the bit-rate slots read the owner's
// statistics.
//
// Bounds: a payload longer than an Opus packet can be (1275 bytes per frame,
// 48 frames) or whose duration the library cannot read is dropped with a
// logged reason before any arithmetic depends on it.
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_OPUSPLUGIN_JEXOPUSDECODERPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_OPUSPLUGIN_JEXOPUSDECODERPLUGIN_H

#include "samples/audiopluginsamples/jexaudioplugin.h"

struct OpusDecoder;

enum JexOpusDecodeMethod {
  JEX_OPUSDECODEMETHOD_Normal = 0,
  JEX_OPUSDECODEMETHOD_Concealment = 1,
  JEX_OPUSDECODEMETHOD_ForwardErrorCorrection = 2,
};

struct JexOpusDecoderPlugIn {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  uint32_t sampleRate;  // output rate
  uint32_t channels;    // output channels
  OpusDecoder* decoder;
  JexAudioFramePool pool;
  uint32_t samplesPerOutputFrame;  // all channels
  JexAudioSequenceTracker tracker;
  // 10 ms frames of concealment the receiver asks for after a packet, so
  // that the stream waits for its participant's video without a gap;
  // built on first use.
  JexAudioFramePool stretchPool;
  bool stretchPoolBuilt;
  JexClientReceiver* statisticsOwner;
  void* userData;
  JexString name;
};

extern "C" {

bool JexOpusDecoderPlugInConstruct(JexOpusDecoderPlugIn* plugIn, const JexSharedPtr* codec,
                                   JexClientReceiver* receiver, void* userData,
                                   JexAllocator* allocator);
void JexOpusDecoderPlugInDestruct(JexOpusDecoderPlugIn* plugIn);
bool JexOpusDecoderPlugInReceiveFrame(JexOpusDecoderPlugIn* plugIn, const JexRtpPacket* packet,
                                      const JexRtpExtensionHeaderMap* map);
// Conceals gap packets before the one with timestamp; the number concealed.
uint32_t JexOpusDecoderPlugInRecoverMissingFrames(JexOpusDecoderPlugIn* plugIn,
                                                  const JexDataBuffer* payload,
                                                  uint32_t timestamp, uint32_t duration,
                                                  uint32_t gap);
bool JexOpusDecoderPlugInConceal_(JexOpusDecoderPlugIn* plugIn, const JexDataBuffer* payload,
                                  uint32_t timestamp, bool lastBeforePacket);
// Adds the audio the receiver asks for after the packet with timestamp
// and duration: libopus's concealment in 10 ms frames marked
// "syncStretch". The number of frames added.
uint32_t JexOpusDecoderPlugInStretch_(JexOpusDecoderPlugIn* plugIn, uint32_t timestamp,
                                      uint32_t duration);
bool JexOpusDecoderPlugInDecode_(JexOpusDecoderPlugIn* plugIn, const JexDataBuffer* payload,
                                 uint32_t timestamp, JexOpusDecodeMethod method,
                                 bool discontinuity);

}  // extern "C"

#endif
