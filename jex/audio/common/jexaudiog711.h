// G.711: 16-bit linear PCM to and from 8-bit mu-law and A-law codes as
// ITU-T G.711 defines them. Encoders compute; decoders look up 256-entry
// expansion tables that a table record builds once. Also the encoder half
// of the G.711 codec plug-in: 16-bit frames in, mu-law payloads delivered
// to the owner (the client sender) with the frame's time stamp.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOG711_H
#define JEX_AUDIO_COMMON_JEXAUDIOG711_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/os/jexmutex.h"

typedef struct JexG711Tables {
  JexAllocator* allocator;
  int16_t ulaw[256];
  int16_t alaw[256];
} JexG711Tables;

// What the encoder hands over with each payload.
typedef struct JexG711EncodedFrameInfo {
  uint32_t payloadSize;  // bytes
  int64_t timestamp;     // the frame's "timestamp", ns
  uint32_t flags;        // 1: a complete frame
} JexG711EncodedFrameInfo;

typedef void (*JexG711DeliverFunc)(void* owner, const uint8_t* payload,
                                   const JexG711EncodedFrameInfo* info, void* context);

struct JexAudioG711Encoder;

// The encoder plug-in's table: the slots that carry behaviour.
typedef struct JexAudioG711EncoderPlugIn {
  struct JexAudioG711Encoder* (*construct)(const struct JexAudioG711EncoderPlugIn* table,
                                           const JexSharedPtr* ownerReference, void* owner,
                                           JexG711DeliverFunc deliver, void* context,
                                           JexAllocator* allocator);
  void (*destruct)(struct JexAudioG711Encoder* encoder);
  bool (*encode)(struct JexAudioG711Encoder* encoder, const JexSharedPtr* mediaFrame);
  JexMediaFormat (*inputFormat)(void);
  JexMediaFormat (*inputFormatAlternative)(void);
  uint32_t (*bitRate)(void);
  uint32_t (*bitRateAlternative)(void);
  void (*currentBitRates)(struct JexAudioG711Encoder* encoder, uint32_t* first, uint32_t* second);
} JexAudioG711EncoderPlugIn;

typedef struct JexAudioG711Encoder {
  JexSharedPtr ownerReference;
  JexCriticalSection lock;
  int32_t references;
  const JexAudioG711EncoderPlugIn* table;
  void* owner;
  JexG711DeliverFunc deliver;
  JexG711DeliverFunc deliverOverride;  // null: to the owner
  JexCriticalSection deliveryLock;
  JexAllocator* allocator;
  int64_t lastEncodeTime;  // INT64_MAX until the first frame
  void* context;
} JexAudioG711Encoder;

extern "C" {

JexG711Tables* JexG711TablesConstruct(JexG711Tables* tables, JexAllocator* allocator);
void JexG711TablesDestruct(JexG711Tables* tables);
// Bytes written: 2 n, or 0 (nothing written) when capacity is below 2 n.
JexSizeT JexG711UlawDecode(const JexG711Tables* tables, const uint8_t* codes, JexSizeT n,
                           int16_t* output, JexSizeT capacity);
JexSizeT JexG711AlawDecode(const JexG711Tables* tables, const uint8_t* codes, JexSizeT n,
                           int16_t* output, JexSizeT capacity);
JexSizeT JexG711UlawEncode(const int16_t* samples, JexSizeT n, uint8_t* codes);
JexSizeT JexG711AlawEncode(const int16_t* samples, JexSizeT n, uint8_t* codes);

const JexAudioG711EncoderPlugIn* JexAudioG711EncoderPlugInGet(void);
JexAudioG711Encoder* JexAudioG711EncoderConstruct(const JexAudioG711EncoderPlugIn* table,
                                                  const JexSharedPtr* ownerReference, void* owner,
                                                  JexG711DeliverFunc deliver, void* context,
                                                  JexAllocator* allocator);
void JexAudioG711EncoderDestruct(JexAudioG711Encoder* encoder);
bool JexAudioG711EncoderEncode(JexAudioG711Encoder* encoder, const JexSharedPtr* mediaFrame);
void JexAudioG711EncoderGetCurrentBitRates(JexAudioG711Encoder* encoder, uint32_t* first,
                                           uint32_t* second);

}  // extern "C"

#endif
