// Speex plug-ins for the codec "SPEEX", mono, in the library's three modes
// (8000 Hz narrowband, 16000 Hz wideband, 32000 Hz ultra-wideband). The
// encoder cuts 16-bit audio into packets of 20, 40, 60 or 80 ms made of
// 20-ms Speex frames, encodes a packet's frames into one bit stream and
// delivers it; the decoder splits received packets into frames, conceals
// up to four lost frames and hands 16-bit frames to its receiver.
//
// The encoder serialises SendFrame and its setters on its codec lock, which
// comes before any lock of the sender in the lock order.
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_JEXSPEEXPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_SPEEXPLUGIN_JEXSPEEXPLUGIN_H

#include <speex/speex_bits.h>

#include "jex/audio/common/jexaudioframeconverter.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"

// The longest payload a decoder accepts: the encoder's output buffer.
#define JEX_SPEEX_MAX_PAYLOAD JEX_AUDIOPLUGIN_OUTPUT_SIZE

struct JexSpeexEncoderPlugIn {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  const void* mode;  // SpeexMode
  SpeexBits bits;
  void* encoder;
  uint8_t sendFlag;
  JexDataBuffer output;
  JexDataBuffer extensionSpare;  // the descriptors' extension buffer, reused
  uint32_t sampleRate;
  uint32_t channels;        // 1
  uint32_t packetInterval;  // ms
  uint32_t frameDuration;   // ms
  uint32_t samplesPerPacket;
  uint32_t samplesPerFrame;
  JexAudioFrameRepacketizer packetRepacketizer;
  JexAudioFrameRepacketizer frameRepacketizer;
  JexAudioFrame frame;
  JexAudioFrame packetFrame;
  uint32_t bitrate;
  uint32_t target;
  uint32_t quality;
  uint32_t lastSamplesPerChannel;  // of the last delivered packet
  uint32_t samplesAccumulated;     // since the last delivery
  int64_t lastInputTime;           // ns; INT64_MAX before the first frame
  uint8_t invalid;
  void* userData;
  JexCriticalSection codecLock;
};

struct JexSpeexDecoderPlugIn {
  JexCodecPlugInObject header;
  JexAllocator* allocator;
  uint32_t sampleRate;
  uint32_t channels;  // 1
  const void* mode;   // SpeexMode
  SpeexBits bits;
  void* decoder;
  uint32_t frameSize;        // per channel
  uint32_t samplesPerFrame;  // frameSize x channels
  JexAudioSequenceTracker tracker;
  uint32_t lastPacketDuration;  // samples the last decoded packet held; 0 before one
  JexClientReceiver* statisticsOwner;
  void* userData;
  JexString name;
  JexAudioFramePool pool;
};

extern "C" {

// The library's mode (a SpeexMode) for 8000, 16000 or 32000 Hz; null otherwise.
const void* JexSpeexPlugInModeForRate(uint32_t rate);

bool JexSpeexEncoderPlugInConstruct(JexSpeexEncoderPlugIn* plugIn, const JexSharedPtr* codec,
                                    JexClientSender* sender, void* userData,
                                    JexAllocator* allocator);
void JexSpeexEncoderPlugInDestruct(JexSpeexEncoderPlugIn* plugIn);
bool JexSpeexEncoderPlugInProcessFrame(JexSpeexEncoderPlugIn* plugIn, JexAudioFrame* frame);
bool JexSpeexEncoderPlugInProcessPacketIntervalChange(JexSpeexEncoderPlugIn* plugIn);
JexDataBuffer* JexSpeexEncoderPlugInEncode_(JexSpeexEncoderPlugIn* plugIn, JexAudioFrame* frame);
bool JexSpeexEncoderPlugInSetPacketInterval(JexSpeexEncoderPlugIn* plugIn, uint32_t milliseconds);
bool JexSpeexEncoderPlugInSetProperties(JexSpeexEncoderPlugIn* plugIn, JexProperties* properties);

bool JexSpeexDecoderPlugInConstruct(JexSpeexDecoderPlugIn* plugIn, const JexSharedPtr* codec,
                                    JexClientReceiver* receiver, void* userData,
                                    JexAllocator* allocator);
void JexSpeexDecoderPlugInDestruct(JexSpeexDecoderPlugIn* plugIn);
bool JexSpeexDecoderPlugInReceiveFrame(JexSpeexDecoderPlugIn* plugIn, const JexRtpPacket* packet,
                                       const JexRtpExtensionHeaderMap* map);
uint32_t JexSpeexDecoderPlugInRecoverMissingFrames(JexSpeexDecoderPlugIn* plugIn,
                                                   uint32_t timestamp, uint32_t gap);
bool JexSpeexDecoderPlugInConceal_(JexSpeexDecoderPlugIn* plugIn, uint32_t timestamp);
bool JexSpeexDecoderPlugInDecode_(JexSpeexDecoderPlugIn* plugIn, const JexDataBuffer* payload,
                                  uint32_t timestamp, bool conceal, bool discontinuity);

}  // extern "C"

#endif
