// Audio codec plug-ins: what the Opus, Speex, RED and PCMU plug-ins share.
// The four plug-in modules with their log categories; the slot functions
// and constants every audio record holds; the bit-rate conventions of the
// audio encoders (header overhead, idle rule); the decoders' output path to
// their receiver; the default audio codec declarations; and the PCMU
// decoder, whose encoder half is the G.711 encoder of the audio processing.
//
// Every audio plug-in object begins with the JexCodecPlugInObject header;
// the header lock guards only the use count, and each plug-in serialises its
// own calls on a lock of its own where the engine may call it from two
// threads (SendFrame against the setters).
#ifndef SAMPLES_AUDIOPLUGINSAMPLES_JEXAUDIOPLUGIN_H
#define SAMPLES_AUDIOPLUGINSAMPLES_JEXAUDIOPLUGIN_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/client/jexcodecplugin.h"
#include "jex/client/jexcodecregistry.h"

enum JexAudioPlugInCategoryIndex {
  JEX_AUDIOPLUGINCAT_Opus = 0,
  JEX_AUDIOPLUGINCAT_OpusEncoder,
  JEX_AUDIOPLUGINCAT_OpusDecoder,
  JEX_AUDIOPLUGINCAT_Speex,
  JEX_AUDIOPLUGINCAT_SpeexEncoder,
  JEX_AUDIOPLUGINCAT_SpeexDecoder,
  JEX_AUDIOPLUGINCAT_Red,
  JEX_AUDIOPLUGINCAT_RedEncoder,
  JEX_AUDIOPLUGINCAT_RedDecoder,
  JEX_AUDIOPLUGINCAT_L16,
  JEX_AUDIOPLUGINCAT_L16Encoder,
  JEX_AUDIOPLUGINCAT_L16Decoder,
  JEX_AUDIOPLUGINCAT_Count
};

// Header overhead before the first payload, bit/s.
#define JEX_AUDIOPLUGIN_INITIAL_OVERHEAD 15000
// Header bits counted per packet.
#define JEX_AUDIOPLUGIN_HEADER_BITS 488
// An encoder without input for longer than this reports a range of 0 to 0.
#define JEX_AUDIOPLUGIN_IDLE_NS 500000000
// Bytes of an encoder's output buffer.
#define JEX_AUDIOPLUGIN_OUTPUT_SIZE 4000
// Frames of a decoder's frame pool.
#define JEX_AUDIOPLUGIN_POOL_FRAMES 100

// One audio codec the endpoint offers.
struct JexAudioCodecDeclaration {
  const char* name;  // "OPUS", "SPEEX", "PCMU"
  const JexEncoderRecord* encoder;
  const JexDecoderRecord* decoder;
  uint32_t clockRate;
  uint32_t channels;
  bool withRed;  // also offered as "red" carrying this codec twice
};

// What a decoder knows of the sequence and timestamps of its stream.
struct JexAudioSequenceTracker {
  bool started;
  uint16_t expectedSequence;
  uint32_t expectedTimestamp;
};

// The construct and release slots of a plug-in object T that Construct
// builds in place and Destruct takes down; T keeps its allocator.
template <typename T, typename Owner,
          bool (*Construct)(T*, const JexSharedPtr*, Owner*, void*, JexAllocator*)>
void* JexAudioPlugInNew(const void*, const JexSharedPtr* codec, Owner* owner, void* userData,
                        JexAllocator* allocator) {
  auto* object = (T*)JexAllocatorAllocate(allocator, sizeof(T));
  if (object == nullptr) return nullptr;
  if (!Construct(object, codec, owner, userData, allocator)) {
    JexAllocatorDeallocate(allocator, object, sizeof(T));
    return nullptr;
  }
  return object;
}
template <typename T, void (*Destruct)(T*)>
void JexAudioPlugInDelete(void* object) {
  JexAllocator* allocator = ((T*)object)->allocator;
  Destruct((T*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(T));
}
// The decode slot of a decoder T.
template <typename T, bool (*Receive)(T*, const JexRtpPacket*, const JexRtpExtensionHeaderMap*)>
bool JexAudioPlugInDecode(void* object, const JexRtpPacket* packet,
                          const JexRtpExtensionHeaderMap* map) {
  return Receive((T*)object, packet, map);
}

extern "C" {

// ---- Modules (counted starts; each registers its three categories)
bool JexOpusPlugInInitialize(void);
void JexOpusPlugInUninitialize(void);
bool JexSpeexPlugInInitialize(void);
void JexSpeexPlugInUninitialize(void);
bool JexRedPlugInInitialize(void);
void JexRedPlugInUninitialize(void);
bool JexL16PlugInInitialize(void);
void JexL16PlugInUninitialize(void);
// The category of an index, registered on first use when its module has
// not been started (tests, tools).
JexLogCategory JexAudioPlugInGetCategory(int index);

// ---- Slot functions every audio record shares
bool JexAudioEncoderPlugInGetInputFormats(void* object, JexVector<JexMediaFormat>* formats);
bool JexAudioEncoderPlugInGetAcceptedInputFormats(void* object,
                                                  JexVector<JexMediaFormat>* formats);
// An encoder record whose every slot holds the audio default; the codecs
// fill in their own slots.
JexEncoderRecord JexAudioEncoderRecordDefaults(void);
JexDecoderRecord JexAudioDecoderRecordDefaults(void);

// ---- Bit-rate conventions
// 488 bits per packet at sampleRate / samplesPerChannel packets per second;
// JEX_AUDIOPLUGIN_INITIAL_OVERHEAD while no payload was delivered.
uint32_t JexAudioPlugInHeaderOverhead(uint32_t sampleRate, uint32_t samplesPerChannel);
// Whether an encoder whose last input came at lastInput (INT64_MAX: none
// yet) is idle at now.
bool JexAudioPlugInIsIdle(int64_t lastInput, int64_t now);
// Whether libopus takes the rate (8, 12, 16, 24 or 48 kHz).
inline bool JexAudioPlugInIsOpusRate(uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}
// The owner's measured receive rate for a decoder, 0 without owner.
uint32_t JexAudioDecoderPlugInGetReceiveRate(void* object);

// ---- Decoders
// A decoder's header and name: the receiver's name, or fallback without one.
// False, nothing held, on failure.
bool JexAudioDecoderPlugInConstructHeader(JexCodecPlugInObject* header, JexString* name,
                                          const JexSharedPtr* codec, const void* record,
                                          JexClientReceiver* receiver, const char* fallback,
                                          JexAllocator* allocator);
// The "#PKT" element's payload, or null.
const JexDataBuffer* JexAudioDecoderPlugInGetPayload(const JexRtpExtensionHeaderMap* map);
// Gives a decoded frame its elapsed and wall-clock times for timestamp, the
// codec's name as MIME type, and hands it to the receiver.
void JexAudioDecoderPlugInDeliver(void* object, JexAudioFrame* frame, uint32_t timestamp);
// Steps 1-3 of the audio decoders' tracking. Sets *gap; false for a packet
// that is old or repeated (gap of 32768 or more). restartOnMarker: the
// marker restarts tracking (Opus).
bool JexAudioSequenceTrackerUpdate(JexAudioSequenceTracker* tracker, const JexRtpPacket* packet,
                                   bool restartOnMarker, uint32_t* gap);

// ---- Declarations
// The default audio declarations, in the order they are offered.
JexSizeT JexAudioCodecGetDefaultDeclarations(const JexAudioCodecDeclaration** declarations);
// Registers the records of the declarations under their names, and the RED
// records under "RED" when any is declared with RED.
void JexAudioCodecRegisterDeclarations(JexCodecRegistry* registry,
                                       const JexAudioCodecDeclaration* declarations,
                                       JexSizeT count);

// ---- Records
const JexEncoderRecord* JexOpusEncoderPlugInGetRecord(void);
const JexDecoderRecord* JexOpusDecoderPlugInGetRecord(void);
const JexEncoderRecord* JexSpeexEncoderPlugInGetRecord(void);
const JexDecoderRecord* JexSpeexDecoderPlugInGetRecord(void);
const JexEncoderRecord* JexRedEncoderPlugInGetRecord(void);
const JexDecoderRecord* JexRedDecoderPlugInGetRecord(void);
const JexDecoderRecord* JexPcmuDecoderPlugInGetRecord(void);
// The G.711 encoder of the audio processing as a codec record: 16-bit
// frames in, one mu-law payload per frame out.
const JexEncoderRecord* JexPcmuEncoderRecord(void);

}  // extern "C"

#endif
