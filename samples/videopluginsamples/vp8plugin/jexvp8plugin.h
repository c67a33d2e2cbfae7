// The VP8 codec plug-ins, on libvpx: the decoder turns the RTP packets of
// one received VP8 stream (RFC 7741 payload format) into I420 frames for
// its receiver; the encoder turns a sender's I420 frames into RTP payloads
// with up to three temporal layers and simulcast.
//
// Decoder model. Each packet given to slot 2 goes through the VP8 packet
// tracker (which asks the receiver for lost packets and withdraws the
// requests) and into the 1024-entry cache of the decoder base. The cache is
// then scanned from the last decoded packet on: a frame whose packets are
// all present and which the base's checks allow is reassembled behind its
// payload descriptors, decoded, handed to the display gate and shown. The
// scan runs again after each decoded frame, so a frame held back by a gap
// goes out as soon as the gap fills. Everything runs on the thread that
// calls slot 2, under the base lock; the receiver's operations are called
// with that lock held and must not call back into the plug-in.
//
// Encoder model. Slot 2 queues the frame in the encoder base and encodes
// what the queue holds on the calling thread (the sender's encoding
// thread), dropping frames that waited too long; key-frame requests are
// kept per runnel by the base. Rate and frame-rate changes from other
// threads are stored and applied before the next frame, between two
// encode calls.
#ifndef SAMPLES_VIDEOPLUGINSAMPLES_VP8PLUGIN_JEXVP8PLUGIN_H
#define SAMPLES_VIDEOPLUGINSAMPLES_VP8PLUGIN_JEXVP8PLUGIN_H

#include "jex/client/jexcodecplugin.h"
#include "jex/video/common/jexvideoframepool.h"
#include "jex/video/common/jexvideoresampler.h"
#include "jex/video/plugin/client/jexvideodecoderplugin.h"
#include "jex/video/plugin/client/jexvideoencoderplugin.h"
#include "jex/video/vp8/payload/jexvp8packettracker.h"

struct vpx_codec_ctx;
struct vpx_image;

// "I420", the picture format in and out.
#define JEX_VP8_FORMAT_I420 \
  ((uint32_t)'I' | ((uint32_t)'4' << 8) | ((uint32_t)'2' << 16) | ((uint32_t)'0' << 24))
// The largest frame the decoder reassembles (bytes).
#define JEX_VP8_MAX_FRAME_BYTES (4u << 20)
// The largest picture the decoder takes: 8192 samples a side, the area of
// 7680 x 4320 in all. A key frame that claims more is refused before libvpx
// sizes its buffers for it.
#define JEX_VP8_MAX_DECODE_SIDE 8192u
#define JEX_VP8_MAX_DECODE_AREA (7680u * 4320u)
// Released pictures the decoder keeps for its next ones: enough for the
// renderers' queues, few enough that a large picture's idle buffers stay
// bounded.
#define JEX_VP8_POOL_FRAMES 6
// Encoder limits.
#define JEX_VP8_MAX_SIMULCAST 3
#define JEX_VP8_MAX_TEMPORAL_LAYERS 3
// RTP payload bytes per packet, descriptor included.
#define JEX_VP8_MAX_PAYLOAD 1200

struct JexVp8DecoderPlugIn {
  JexVideoDecoderPlugIn base;
  struct vpx_codec_ctx* decoder;  // libvpx VP8 decoder context
  JexVp8PacketTracker tracker;    // 1024 slots
  bool baseChain;                 // an intra or layer-sync frame was decoded since the last skip
  bool intraStartPending;
  uint16_t intraStartSeq;
  JexDataBuffer assembly;  // reassembly buffer, kept between frames
  JexVideoDecoderConfiguration config;
  // The picture bound key frames are held to (JEX_VP8_MAX_DECODE_* at
  // construction), and the key frames refused for it: the first refusal
  // is logged, the rest only counted.
  uint32_t maxSide;
  uint64_t maxArea;
  uint32_t oversizedRefused;
  JexVideoFramePool framePool;  // the pictures handed on, reused once released
};

// What the encoder plug-in's statistics hold (GetEncoderInfo, slot 15).
struct JexVp8EncoderInfo {
  uint32_t width;
  uint32_t height;
  uint32_t frameRate;
  uint32_t targetBitRate;  // bit/s
  uint32_t temporalLayers;
  uint32_t simulcastLayers;
  uint64_t framesEncoded;
  uint64_t keyFrames;
  uint64_t bytesSent;
};

struct JexVp8SimulcastLayer {
  struct vpx_codec_ctx* encoder;  // null when the layer is off
  uint32_t width;
  uint32_t height;
  uint32_t bitRate;  // bit/s
  uint16_t pictureId;
  uint8_t tl0PicIdx;
  uint32_t frameIndex;  // position in the temporal pattern
  uint32_t temporalLayers;
  uint8_t keyIdx;
  struct vpx_image* scaled;  // the layer's input when it is scaled down
  uint32_t runnel;           // the sender's stream for the layer
};

struct JexVp8EncoderPlugIn {
  JexVideoEncoderPlugIn base;  // owner: the JexClientSender
  // Under base.stateLock: settings other threads leave for the encoding
  // thread, applied before its next frame.
  uint32_t pendingBitRate;  // 0: none
  uint32_t pendingFrameRate;
  uint32_t maxThreads;  // 0: none; else the thread count asked for
  // The encoding thread's own state.
  uint32_t threads;  // libvpx threads of every layer's context
  // The resource manager asked for the low complexity level: the contexts
  // run at a faster cpu-used (JexVp8EncoderPlugInGetCpuUsed).
  bool lowComplexity;
  uint32_t width;
  uint32_t height;
  uint32_t frameRate;
  uint32_t targetBitRate;
  uint32_t temporalLayers;  // 1 to 3
  uint32_t simulcastLayers;
  uint32_t lastTimestamp;  // RTP, of the last frame
  bool hasTimestamp;
  int64_t lastCaptureTime;
  // Mean step between capture times (90 kHz ticks, 1/8 smoothing; 0 until
  // two timed pictures came): frameRate follows it.
  uint32_t captureInterval;
  JexVp8SimulcastLayer layers[JEX_VP8_MAX_SIMULCAST];
  JexVp8EncoderInfo info;
  // Temporal pre-filter of the full-size input: its settings and two
  // outputs, A for base-layer pictures and B for the others (each
  // filtered against the picture of its chain before); the first picture
  // after a size change is copied only.
  bool prefilterEnabled;
  bool prefilterCopyOnly;
  JexTemporalFilter prefilterSettings;
  JexVideoFrame prefilterA;
  JexVideoFrame prefilterB;
  // Graceful degradation: the base layer's byte budget per pattern period
  // (4 pictures) and the pictures dropped since the last encoded one.
  JexVideoLayerBudget budget;
  uint32_t gdDrops;
  // QP of the last base-layer picture per runnel, and the last 32 of
  // runnel 0 (the quality level of the statistics).
  uint32_t runnelQp[JEX_VP8_MAX_SIMULCAST];
  uint8_t qpHistory[32];
  uint32_t qpIndex;
  // Right-sizing: the size pictures come at (under base.stateLock: the
  // rate getters answer for it) and the step of it that is encoded (0 the
  // whole picture, then 3/4, 1/2 and 1/4 of each side) when the target bit
  // rate is too small for the input, with the time of the last step and
  // of the target's hold, and the scaled picture and its resampler.
  uint32_t inputWidth;
  uint32_t inputHeight;
  JexVideoSizeSteps sizeSteps;
  // The last full-size layer's key picture: its bytes and the pixels it
  // had, from which a step up's key picture is foreseen.
  uint64_t keyBytes;
  uint64_t keyPixels;
  // Base-layer inter pictures in a row of the full-size layer's contexts
  // encoded at their lowest QP: the size cannot take the target.
  uint32_t floorPictures;
  bool targetGiven;        // a target came (the start rate is no measurement)
  bool scaledBuilt;
  JexVideoFrame scaled;
  bool resamplerBuilt;
  JexVideoResampler resampler;
};

extern "C" {

// Module entry "JexVp8ClientPlugIn": the media transport, media payload,
// video common and VP8 payload modules, then the plug-ins' log categories.
// Counted; false with everything undone when an entry fails.
bool JexVp8ClientPlugInInitialize(void);
void JexVp8ClientPlugInUninitialize(void);

// The log categories "JexVp8EncoderPlugIn", "JexVp8DecoderPlugIn" and
// "JexVp8DecoderPlugInNack".
JexLogCategory JexVp8EncoderPlugInGetLogCategory(void);
JexLogCategory JexVp8DecoderPlugInGetLogCategory(void);
JexLogCategory JexVp8DecoderPlugInNackGetLogCategory(void);

const JexDecoderRecord* JexVp8DecoderPlugInGetRecord(void);
const JexEncoderRecord* JexVp8EncoderPlugInGetRecord(void);

// ---- Decoder (slots of JexDecoderRecord)

void* JexVp8DecoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                   JexClientReceiver* receiver, void* context,
                                   JexAllocator* allocator);
void JexVp8DecoderPlugInRelease(void* object);
// False with a logged reason when the packet is dropped.
bool JexVp8DecoderPlugInDecode(void* object, const JexRtpPacket* packet,
                               const JexRtpExtensionHeaderMap* map);
void JexVp8DecoderPlugInSetPacketDumpCallback(void* object, void* writer, void* userData);
uint32_t JexVp8DecoderPlugInGetNominalBitRate(void* object);
uint32_t JexVp8DecoderPlugInGetPreferredBitRate(void* object);
void JexVp8DecoderPlugInGetBitRatesForFormat(void* object, const JexCodecFormat* format,
                                             JexCodecBitRates* rates);
// The tracker's request for a lost packet.
void JexVp8DecoderPlugInNack(JexVideoPacketTracker* tracker, uint16_t seq);
// Whether a reassembled VP8 frame is a key frame that claims a picture
// beyond maxSide a side or maxArea in all (its 10-byte header: frame tag,
// start code, 14-bit width and height); *width and *height receive the
// claim. False for an inter frame or a header cut short (libvpx judges
// those).
bool JexVp8DecoderPlugInIsOversizedKeyFrame(const uint8_t* data, JexSizeT length,
                                            uint32_t maxSide, uint64_t maxArea, uint32_t* width,
                                            uint32_t* height);
// Checks one packet's descriptor and queues it on a decode pool, where it
// is cached and what has become decodable is decoded; false (logged) when
// it is refused. The packet was counted as tracked
// (JexVideoDecoderNotePacketTracked): queued or refused, the count goes.
bool JexSvcDecoderProcessPacket(JexVp8DecoderPlugIn* d, const JexRtpPacket* packet,
                                const JexDataBuffer* payload);
// Scans the cache again for a decodable frame (after a decoded frame); the
// lock is taken inside.
void JexSvcDecoderWakeupDispatcher(JexVp8DecoderPlugIn* d);

// ---- Encoder (slots of JexEncoderRecord)

void* JexVp8EncoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                   JexClientSender* sender, void* context,
                                   JexAllocator* allocator);
void JexVp8EncoderPlugInRelease(void* object);
// Encodes one I420 frame (a JexVideoFrame handle) and delivers its
// payloads; false with a logged reason when the frame cannot be encoded.
bool JexVp8EncoderPlugInSendFrame(void* object, const JexSharedPtr* frame);
// Encodes one dequeued sample on every simulcast layer and delivers the
// payloads; false when a layer could not be encoded.
bool JexVp8EncoderPlugInEncodeSample(JexVp8EncoderPlugIn* e, JexVideoEncoderPlugInSample* sample);
void JexVp8EncoderPlugInSetTargetBitRate(void* object, uint32_t bitRate);
// libvpx threads for a picture of pixels on cores physical cores: 8 for
// 1080p and more on more than 8 cores, 3 from 1,228,801 pixels on 6 cores
// or more, 1 up to 640 x 480 or below 3 cores, else 2 below 6 cores and 3.
uint32_t JexVp8EncoderPlugInGetThreadCount(uint64_t pixels, uint32_t cores);
// The cpu-used of a context for a picture of pixels: -4 below 352 x 288,
// else -6; at the low complexity level four steps faster (-8, -10), so
// that an encoder short of processor time keeps its frame rate.
int JexVp8EncoderPlugInGetCpuUsed(uint64_t pixels, bool lowComplexity);
// The statistics' quality level (1 worst .. 4 best) of a QP history's
// average.
uint32_t JexVp8EncoderPlugInGetQualityLevel(const uint8_t history[32]);
uint32_t JexVp8EncoderPlugInGetNominalBitRate(void* object);
// Sent-packet history per runnel: 1.5 s at the highest rate the encoder is
// set to or asks for (at least 1024 packets), so that a lost picture of any
// layer can still be resent while it can be shown.
uint32_t JexVp8EncoderPlugInGetPacketCacheSize(void* object);
uint32_t JexVp8EncoderPlugInGetPreferredBitRate(void* object);
void JexVp8EncoderPlugInGetBitRateRange(void* object, uint32_t* minimum, uint32_t* maximum);
void JexVp8EncoderPlugInGetBitRatesForFormat(void* object, const JexCodecFormat* format,
                                             uint32_t layers, JexCodecBitRates* rates);
void JexVp8EncoderPlugInGetEncoderInfo(void* object, void* info);
// Frame size of the top layer; the encoders are rebuilt at the next frame.
bool JexVp8EncoderPlugInSetFrameDimensions(JexVp8EncoderPlugIn* e, uint32_t width,
                                           uint32_t height);
// Any thread: the encoding thread rebuilds its contexts with threads (1 to
// 8) before its next frame; the next size change applies the thread rule
// again.
void JexVp8EncoderPlugInSetMaxThreads(JexVp8EncoderPlugIn* e, uint32_t threads);
// Simulcast layer index at width x height and bitRate; false for an index
// beyond the limit or a size that is not a positive even number.
bool JexVp8EncoderPlugInSetParamsForSimulcastLayer(JexVp8EncoderPlugIn* e, uint32_t index,
                                                   uint32_t width, uint32_t height,
                                                   uint32_t bitRate);

}  // extern "C"

#endif
