// The VP9 SVC encoder plug-in: turns a sender's I420 frames into VP9 layer
// frames (up to three spatial layers) on the project's VP9 encoder and
// packetises each into RTP payloads with the VP9 payload descriptor
// (non-flexible mode, with the scalability structure on key pictures).
//
// Model. Slot 2 queues the frame in the encoder base and encodes what the
// queue holds on the calling thread (the sender's encoding thread). A
// picture is a key picture at the start, after a size or layer change and
// when a key frame was requested (FIR or PLI, through the base's request
// flags); the others are inter pictures in the encoder's temporal pattern.
// The scalability structure goes out with each key picture and describes
// that pattern as a picture group (each entry's one reference a picture
// of its own spatial layer), so that a receiver's non-flexible reference
// check holds. Picture ids count the pattern's positions, not the
// pictures sent: a picture the encoder leaves out (graceful degradation or
// the rate) and goes on past keeps its id, one the pattern waits for
// takes none, a scene cut's picture takes the id of the group's next
// start; nothing of a picture left out is sent. Rates, frame rate, thread
// count and the CPU budget's levels set from other threads are stored
// under the state lock and applied before the next frame.
//
// Right-sizing. A target too small for the layers at the picture's size
// sheds spatial layers, the top one first, and below what the one layer
// left needs halves its size (JexVideoSizeStepsUpdate's holds, a step up
// only when its key picture leaves in time at the target); each change
// begins with a key picture. The encoded size in the statistics tells the
// operating point, and, smaller than the input without a processor shed
// step, that the rate is the reason.
#ifndef JEX_VIDEO_VP9_PLUGIN_CLIENT_JEXVP9SVCENCODERPLUGIN_H
#define JEX_VIDEO_VP9_PLUGIN_CLIENT_JEXVP9SVCENCODERPLUGIN_H

#include "jex/video/codeccommon/jexvideocodeccommonconfigauto_gen.h"
#include "jex/video/plugin/client/jexvideoencoderplugin.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

#define JEX_VP9SVC_ENCODED_CAPACITY 128000
#define JEX_VP9SVC_NOMINAL_OVERHEAD 440

// The picture group the scalability structure carries.
struct JexVp9SvcGroupOfFrames {
  uint8_t size;  // N_G
  uint8_t tid[4];
  uint8_t switchingUp[4];
  uint8_t refCount[4];
  uint8_t pDiff[4];
};

struct JexVp9SvcEncoderPlugIn {
  JexVideoEncoderPlugIn base;  // owner: the JexClientSender
  // The encoder's coding parameters: those of the operating mode's
  // configuration (complexity and frame-rate level below, the layer
  // counts), with the plug-in's size, threads, rate and frame rate.
  JexVp9EncoderCodingParams config;
  // Under base.stateLock: the CPU budget's levels last asked for
  // (JexVideoOperatingModeLevel, Med at first), and whether the encoding
  // thread has still to rebuild the encoder from them.
  uint32_t complexity;
  uint32_t framerateLevel;
  bool levelsPending;
  // The spatial layers the encoder had before a shed step that halves the
  // picture took its top ones (0 while none are shed); the encoding
  // thread's.
  uint32_t shedSpatialLayers;
  // Right-sizing for the rate (the encoding thread's): the halvings of the
  // picture the target holds (each sheds the top spatial layer, then
  // halves the one layer left), the bytes and top-layer pixels of the last
  // key picture that started the encoder's rate models, which foresee a
  // step up's, and whether a target came (the start rate is no
  // measurement).
  JexVideoSizeSteps sizeSteps;
  uint64_t keyBytes;
  uint64_t keyPixels;
  bool targetGiven;
  JexVp9Encoder encoder;
  bool hasEncoder;
  JexDataBuffer encodedBuffer;
  uint64_t encodedCapacity;
  uint32_t bitRateFactor;
  uint32_t pictureCount;  // picture ids taken (the pattern positions passed)
  uint16_t pictureId;
  uint8_t tl0PicIdx;
  uint64_t bytesEncoded;
  uint64_t bytesSent;
  JexVp9SvcGroupOfFrames gof;
  bool gofChanged;  // send the structure with the next key picture
  uint32_t pendingIncrement;  // RTP ticks of frames not sent yet
  uint32_t packetOverhead[JEX_VP9_ENCODER_MAX_SLYRS][3];
  // Under base.stateLock: settings left for the encoding thread.
  uint32_t targetBitRate;  // kbit/s in force
  uint32_t pendingBitRate;  // kbit/s, 0 none
  uint32_t requestedBitRate;  // kbit/s the latest target asked for (sizes the send history)
  uint32_t minBitRate;      // kbit/s
  uint32_t gdLevel[2];      // spatial, temporal
  bool simulcast;
  // Under base.stateLock: the graceful-degradation settings the levels and
  // the minimum bit rate make, and whether spatial layers may be given up
  // (level 3 forbids it). The encoder's rate control takes them with the
  // minimum bit rate, the nominal packet overhead and
  // JexVp9SvcEncoderPlugInTakePacketOverhead.
  JexVideoGracefulDegradationConfig gdConfig;
  bool spatialDegradation;
};

extern "C" {

const JexEncoderRecord* JexVp9SvcEncoderPlugInGetRecord(void);
JexLogCategory JexVp9SvcEncoderPlugInGetLogCategory(void);

void* JexVp9SvcEncoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                      JexClientSender* sender, void* context,
                                      JexAllocator* allocator);
void JexVp9SvcEncoderPlugInRelease(void* object);
bool JexVp9SvcEncoderPlugInSendFrame(void* object, const JexSharedPtr* frame);

// Called directly by the remote renderer's stream for "preVP9".
// layers[0] spatial layers (1..3), layers[1] temporal layers (1..3).
JexVp9Sts JexVp9SvcEncoderPlugInSetOperatingMode(JexVp9SvcEncoderPlugIn* e, const uint32_t layers[2]);
// The CPU budget as an operating mode's complexity and frame-rate levels
// (JexVideoOperatingModeLevel Low, Med, High), from any thread: the
// encoding thread reconfigures the encoder from that mode's configuration
// at its layer counts before its next picture, so that its speed level,
// intra modes, motion searches, quantiser bounds and graceful degradation
// follow (a configuration refused then is logged and the encoder kept).
// JEX_VP9STS_InvalidValue, nothing changed, for a level out of range.
JexVp9Sts JexVp9SvcEncoderPlugInSetComplexity(JexVp9SvcEncoderPlugIn* e, uint32_t complexity,
                                              uint32_t framerate);
bool JexVp9SvcEncoderPlugInSetMaxThreads(JexVp9SvcEncoderPlugIn* e, uint32_t threads);
bool JexVp9SvcEncoderPlugInSetMinBitrate(JexVp9SvcEncoderPlugIn* e, uint32_t bitRate);
void JexVp9SvcEncoderPlugInSetBitRateFactor(JexVp9SvcEncoderPlugIn* e, uint32_t value);
// Applies config (rebuilding the encoder); false, previous configuration
// kept, when it is refused.
bool JexVp9SvcEncoderPlugInSetParamsAndUnlock(JexVp9SvcEncoderPlugIn* e,
                                             const JexVp9EncoderCodingParams* config);
bool JexVp9SvcEncoderPlugInUpdatePacketOverhead(JexVp9SvcEncoderPlugIn* e);
// Slot 7 (dimension 0 spatial, 1 temporal): fills the degradation
// settings for level; false (logged) for another dimension or a failed copy.
bool JexVp9SvcEncoderPlugInSetGracefulDegradationLevel(JexVp9SvcEncoderPlugIn* e,
                                                       uint32_t dimension, uint32_t level);
// The rate control's packet overhead: bits sent beyond the bits encoded
// since the last call (0 when fewer were sent); both counts restart.
uint64_t JexVp9SvcEncoderPlugInTakePacketOverhead(JexVp9SvcEncoderPlugIn* e);
// The picture group of the pattern in force.
void JexVp9SvcEncoderPlugInUpdateGroupOfFrames(JexVp9SvcEncoderPlugIn* e);

}  // extern "C"

#endif
