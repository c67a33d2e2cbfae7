// The VP9 SVC decoder plug-in: turns the RTP packets of one received VP9
// stream with spatial and temporal layers (RFC 9628 payload format) into
// pictures for its receiver, on the project's VP9 decoder.
//
// Model. Each packet given to slot 2 goes through the VP9 packet tracker
// (retransmission requests) and into the decoder base's cache. The cache is
// scanned from the last decoded packet on: a layer frame whose packets are
// all present, which the base's checks allow and whose reference pictures
// (flexible mode: the descriptor's P_DIFF list; non-flexible mode: the
// scalability structure in force) have all been decoded on its spatial
// layer is reassembled, decoded, and, with the picture's last layer frame,
// handed to the display gate. The scan runs again after each decoded
// picture. Everything runs on the thread that calls slot 2, under the base
// lock; the receiver's operations are called with that lock held.
//
// Pictures. A picture shown is copied out of the decoder's own (a
// reference it goes on decoding into) into a frame of the plug-in's frame
// pool, which takes it back when its last holder lets go: the decoder
// never waits for or duplicates a picture the application holds, a steady
// stream allocates nothing per picture, and frames outlive the plug-in.
//
// Loss. Every missing packet, whatever its layer, is asked for, asked
// again a retry apart and stays asked for until it comes or its repair
// deadline passes, both timed from the round trip and jitter the receiver
// measures by the rule every video decoder shares
// (JexVideoDecoderComputeRepairTiming); until then the scan waits rather
// than decode past it, and a wake-up at the deadline goes on when no
// packet comes. Once it passed: a frame of an upper temporal layer is
// skipped and the layers below go on; an upper spatial layer that never
// came is dropped from the pictures shown (the lower layers go on alone)
// and a key picture is asked for to bring it back (until it comes, a
// packet of the dropped layers that goes missing is given up at once, so
// that the lower layers never wait for it); a base-layer frame
// whose reference is lost asks for a key picture. The receiver sends at
// most one key-frame request per max(round trip, 200 ms).
#ifndef JEX_VIDEO_VP9_PLUGIN_CLIENT_JEXVP9SVCDECODERPLUGIN_H
#define JEX_VIDEO_VP9_PLUGIN_CLIENT_JEXVP9SVCDECODERPLUGIN_H

#include "jex/video/common/jexvideoframepool.h"
#include "jex/video/plugin/client/jexvideodecoderplugin.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/payload/jexvp9packettracker.h"
#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

#define JEX_VP9SVC_SS_RING 64
#define JEX_VP9SVC_PID_BITS 512
#define JEX_VP9SVC_LAYERS 8
// Released pictures the plug-in keeps for its next ones: enough for the
// renderers' queues, few enough that a large picture's idle buffers stay
// bounded.
#define JEX_VP9SVC_POOL_FRAMES 6
// Zero bytes behind a reassembled unit, for the decoder's bit reader.
#define JEX_VP9SVC_PADDING 512

// The picture id and flexible-mode references of one cached packet.
struct JexVp9SvcPictureInfo {
  uint16_t pictureId;  // 0xFFFF: none
  uint16_t maxPictureId;
  uint8_t refCount;
  uint8_t refs[JEX_VP9_PD_MAX_REFERENCES];
};

// A scalability structure received with the stream.
struct JexVp9SvcStructure {
  uint16_t pictureId;
  uint16_t maxPictureId;
  uint8_t groupSize;
  uint8_t refCount[JEX_VP9_PD_MAX_GROUP_SIZE];
  uint8_t refs[JEX_VP9_PD_MAX_GROUP_SIZE][JEX_VP9_PD_MAX_REFERENCES];
};

struct JexVp9SvcPidWindow {
  uint16_t first;
  uint16_t last;
  uint32_t wraps;
};

struct JexVp9SvcDecoderPlugIn {
  JexVideoDecoderPlugIn base;
  JexVp9DecCfg decoderConfig;
  JexVp9Decoder decoder;
  JexVp9PacketTracker tracker;  // 1024 slots
  JexVp9SvcPictureInfo* pictureInfo;  // one per cache entry
  JexVp9SvcStructure* ssRing;         // JEX_VP9SVC_SS_RING
  uint32_t ssWrite;
  int32_t currentSs;  // -1: none
  uint8_t decodedPid[JEX_VP9SVC_LAYERS][JEX_VP9SVC_PID_BITS / 8];
  JexVp9SvcPidWindow pidWindow[JEX_VP9SVC_LAYERS];
  JexDataBuffer assembly;
  JexVideoFramePool framePool;  // the pictures handed on, copied out of the decoder's
  JexVideoDecoderConfiguration config;
  // The temporal layers of the scalability structure in force (the highest
  // temporal id of its group plus one); 0 until one with a group came.
  uint8_t streamTemporalLayers;
};

extern "C" {

// Module entry "JexVp9ClientPlugIn": the VP9 decoder and payload modules,
// the video client plug-in module, then "JexVp9SvcEncoderPlugIn",
// "JexVp9SvcDecoderPlugIn" and "JexVp9SvcDecoderPlugInNack". Counted.
bool JexVp9ClientPlugInInitialize(void);
void JexVp9ClientPlugInUninitialize(void);
JexLogCategory JexVp9SvcDecoderPlugInGetLogCategory(void);
JexLogCategory JexVp9SvcDecoderPlugInNackGetLogCategory(void);

const JexDecoderRecord* JexVp9SvcDecoderPlugInGetRecord(void);

void* JexVp9SvcDecoderPlugInConstruct(const void* source, const JexSharedPtr* codec,
                                      JexClientReceiver* receiver, void* context,
                                      JexAllocator* allocator);
void JexVp9SvcDecoderPlugInRelease(void* object);
// False with a logged reason when the packet is dropped.
bool JexVp9SvcDecoderPlugInDecode(void* object, const JexRtpPacket* packet,
                                  const JexRtpExtensionHeaderMap* map);

}  // extern "C"

#endif
