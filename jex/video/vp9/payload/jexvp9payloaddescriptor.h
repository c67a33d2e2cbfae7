// The VP9 RTP payload descriptor carried at the start of every VP9 packet:
// flags, picture id, layer indices, TL0PICIDX, flexible-mode reference
// differences and the scalability structure. The sender writes it with a
// bit writer in front of each payload; the receiver parses it and, at the
// start of a layer frame, probes the VP9 frame header that follows for the
// frame's type and size. Plain records copied by value; nothing allocates.
#ifndef JEX_VIDEO_VP9_PAYLOAD_JEXVP9PAYLOADDESCRIPTOR_H
#define JEX_VIDEO_VP9_PAYLOAD_JEXVP9PAYLOADDESCRIPTOR_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jextypes.h"

#define JEX_VP9_PD_MAX_SPATIAL_LAYERS 8
#define JEX_VP9_PD_MAX_GROUP_SIZE 128
#define JEX_VP9_PD_MAX_REFERENCES 3
// Longest descriptor: 3 + 1 + 1 + 3 + 1 + 8 x 4 + 1 + 128 x 4 bytes.
#define JEX_VP9_PD_MAX_LENGTH 554

// What the first bytes of a VP9 frame tell; width and height 0 when the
// frame does not carry its size.
typedef struct JexVp9FrameHeaderInfo {
  uint8_t frame_marker;
  uint8_t profile;
  uint8_t show_existing_frame;
  uint8_t frame_type;
  uint8_t show_frame;
  uint8_t error_resilient_mode;
  uint32_t width;
  uint32_t height;
} JexVp9FrameHeaderInfo;

typedef struct JexVp9PayloadDescriptor {
  JexVp9FrameHeaderInfo frameInfo;  // filled by the parser when B is set
  bool I;                           // picture id present
  bool P;                           // inter-picture predicted
  bool L;                           // layer indices present
  bool F;                           // flexible mode
  bool B;                           // start of a layer frame
  bool E;                           // end of a layer frame
  bool V;                           // scalability structure present
  uint16_t pictureId;
  uint16_t pictureIdMask;  // 0x7FFF after a 15-bit id, 127 after a 7-bit one
  uint8_t tid;
  bool u;
  uint8_t sid;
  bool d;
  uint8_t tl0PicIdx;
  uint8_t pDiffCount;  // 0..3
  uint8_t pDiff[JEX_VP9_PD_MAX_REFERENCES];
  uint8_t spatialLayerCount;  // 1..8 with a scalability structure
  bool y;                     // resolutions present
  uint8_t groupSize;          // 0..128
  uint16_t width[JEX_VP9_PD_MAX_SPATIAL_LAYERS];
  uint16_t height[JEX_VP9_PD_MAX_SPATIAL_LAYERS];
  uint8_t groupT[JEX_VP9_PD_MAX_GROUP_SIZE];
  bool groupU[JEX_VP9_PD_MAX_GROUP_SIZE];
  uint8_t groupR[JEX_VP9_PD_MAX_GROUP_SIZE];
  uint8_t groupPDiff[JEX_VP9_PD_MAX_GROUP_SIZE][JEX_VP9_PD_MAX_REFERENCES];
  uint32_t length;  // bytes, set by the parser
} JexVp9PayloadDescriptor;

// Appends bits, most significant first, to a caller's byte array.
typedef struct JexVp9BitWriter {
  uint8_t* bytes;
  uint32_t capacity;     // bytes available at bytes
  uint32_t byteCount;    // bytes touched so far (the last may be partial)
  uint32_t bitPosition;  // bits written so far
} JexVp9BitWriter;

extern "C" {

JexVp9BitWriter* JexVp9BitWriterConstruct(JexVp9BitWriter* writer, uint8_t* bytes,
                                          uint32_t capacity);

JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoConstruct(JexVp9FrameHeaderInfo* info);
JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoConstructCopy(JexVp9FrameHeaderInfo* info,
                                                          const JexVp9FrameHeaderInfo* other);
JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoAssign(JexVp9FrameHeaderInfo* info,
                                                   const JexVp9FrameHeaderInfo* other);
// Probes the VP9 frame at the start of data; null when it is not a profile-0
// frame. A frame too short to hold its size probes with width and height 0.
JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoParse(JexVp9FrameHeaderInfo* info,
                                                  const JexDataBuffer* data);
// The same over plain bytes.
JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoParseBytes(JexVp9FrameHeaderInfo* info,
                                                       const uint8_t* bytes, uint32_t size);

JexVp9PayloadDescriptor* JexVp9PayloadDescriptorConstruct(JexVp9PayloadDescriptor* d);
// Null when the source's counts are out of range (d then partly written).
JexVp9PayloadDescriptor* JexVp9PayloadDescriptorConstructCopy(JexVp9PayloadDescriptor* d,
                                                              const JexVp9PayloadDescriptor* s);
JexVp9PayloadDescriptor* JexVp9PayloadDescriptorAssign(JexVp9PayloadDescriptor* d,
                                                       const JexVp9PayloadDescriptor* s);
uint32_t JexVp9PayloadDescriptorGetLength(const JexVp9PayloadDescriptor* d);
// Bytes the descriptor takes when written.
uint32_t JexVp9PayloadDescriptorGetWrittenLength(const JexVp9PayloadDescriptor* d);
// Appends the descriptor at the writer's position. False, with the writer
// unchanged, when a count is out of range or the writer lacks room.
bool JexVp9PayloadDescriptorWrite(const JexVp9PayloadDescriptor* d, JexVp9BitWriter* writer);
// Parses the descriptor at the start of data; null when it is malformed or
// truncated, or when B is set and the VP9 frame behind it does not probe.
JexVp9PayloadDescriptor* JexVp9PayloadDescriptorParse(JexVp9PayloadDescriptor* d,
                                                      const JexDataBuffer* data);
JexVp9PayloadDescriptor* JexVp9PayloadDescriptorParseBytes(JexVp9PayloadDescriptor* d,
                                                           const uint8_t* bytes, uint32_t size);
}

#endif
