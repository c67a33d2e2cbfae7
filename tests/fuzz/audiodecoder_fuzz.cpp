// Feeds arbitrary RTP payloads to every audio decoder plug-in (Opus, Speex,
// RED over Opus, PCMU) through a receiver that keeps nothing. The first
// bytes choose the decoder, the sequence step, the marker and the timestamp
// step, so that losses, repeats and pauses are reached as well as the
// payload parsers; no input may crash, hang or read out of bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/client/jexcodecplugin.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/utils/jexmediatype.h"
#include "samples/audiopluginsamples/jexaudioplugin.h"

namespace audiodecoder_fuzz {

namespace {

void Drop(JexClientReceiver*, JexSharedPtr*) {}
void Count(JexClientReceiver*, uint32_t) {}
int64_t Wall(JexClientReceiver*, uint32_t) { return INT64_MAX; }
uint32_t Rate(JexClientReceiver*) { return 0; }
JexSharedPtr g_opus;
// Resolves payload type 111 to the shared Opus codec and refuses every other number. 111 is also
// what the packets carry, except those for the RED decoder, so a RED block naming another type
// meets the failed lookup.
bool Find(JexClientReceiver*, uint8_t pt, JexSharedPtr* out) {
  if (pt != 111) return false;
  JexSharedPtrAssign(out, &g_opus);
  return true;
}
const JexDecoderHost kOps = {
    .deliverAudioFrame = Drop,
    .addLostPackets = Count,
    .addConcealedPackets = Count,
    .getWallClockTime = Wall,
    .getReceiveBitRate = Rate,
    .findCodec = Find,
};

// The same index names a codec and its decoder: 0 Opus, 1 Speex, 2 RED, 3 PCMU. The decoders are
// given the addresses of receiver and codecs, so a State must stay where it is.
struct State {
  JexCodecRegistry registry;
  JexClientReceiver receiver;
  JexSharedPtr codecs[4];
  void* decoders[4];
};

// The handle is returned without being destructed, so its reference passes to the caller.
JexSharedPtr Codec(const char* name, uint32_t rate, uint32_t channels) {
  JexSharedPtr h;
  JexMediaCodecConstruct(&h, JEX_MEDIATYPE_Audio, name, JexMemoryGetAllocator());
  JexMediaCodecGet(&h)->clockRate = rate;
  JexMediaCodecGet(&h)->channels = channels;
  return h;
}

// The order matters: plug-ins are initialized before their records are used, the receiver gets its
// ops and registry before a decoder sees it, and g_opus exists before RED lists it.
State* Start() {
  static State s;
  JexMediaTransportInitialize();
  JexMediaPayloadInitialize();
  JexOpusPlugInInitialize();
  JexSpeexPlugInInitialize();
  JexRedPlugInInitialize();
  JexAllocator* a = JexMemoryGetAllocator();
  JexCodecRegistryConstruct(&s.registry, a);
  const JexAudioCodecDeclaration* declarations = nullptr;
  JexSizeT count = JexAudioCodecGetDefaultDeclarations(&declarations);
  JexAudioCodecRegisterDeclarations(&s.registry, declarations, count);
  // The receiver is zeroed, not constructed; a decoder finds just the callbacks and the registry
  // set below.
  memset(&s.receiver, 0, sizeof s.receiver);
  s.receiver.ops = &kOps;
  s.receiver.registry = &s.registry;
  g_opus = Codec("OPUS", 48000, 2);
  s.codecs[0] = Codec("OPUS", 48000, 2);
  s.codecs[1] = Codec("SPEEX", 16000, 1);
  s.codecs[2] = Codec("red", 48000, 2);
  // Opus is listed twice, as a RED format line such as 111/111 names one codec for both the
  // primary and the redundant block.
  JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&s.codecs[2])->associatedCodecs, &g_opus);
  JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&s.codecs[2])->associatedCodecs, &g_opus);
  s.codecs[3] = Codec("PCMU", 8000, 1);
  const JexDecoderRecord* records[4] = {
      JexOpusDecoderPlugInGetRecord(), JexSpeexDecoderPlugInGetRecord(),
      JexRedDecoderPlugInGetRecord(), JexPcmuDecoderPlugInGetRecord()};
  for (int i = 0; i < 4; ++i)
    s.decoders[i] = records[i]->construct(nullptr, &s.codecs[i], &s.receiver, nullptr, a);
  return &s;
}

}  // namespace

// Decoders, sequence number and timestamp are static, so they carry on from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* s = Start();
  JexAllocator* a = JexMemoryGetAllocator();
  // Each chunk: [decoder, sequence step, flags, timestamp step (2 bytes),
  // length] then length bytes of payload.
  static uint16_t sequence = 0;
  static uint32_t timestamp = 0;
  // Example: the bytes 02 01 01 C0 03 04 pick RED, advance the sequence by 1, set the marker, add
  // 0x03C0 = 960 to the timestamp and announce 4 payload bytes. Fewer than 6 bytes left end the
  // input.
  while (size >= 6) {
    int which = data[0] % 4;
    // A step of 0 repeats the last number, 1 continues it and more leaves a gap; the cast wraps
    // 65535 + 1 to 0.
    sequence = (uint16_t)(sequence + data[1]);
    bool marker = data[2] & 1;
    timestamp += (uint32_t)(data[3] | data[4] << 8);
    size_t length = data[5];
    data += 6;
    size -= 6;
    // The announced length is cut to what is left, so the copy and the advance below stay inside
    // the input.
    if (length > size) length = size;
    JexRtpPacket header;
    JexRtpPacketConstruct(&header, a);
    header.sequenceNumber = sequence;
    header.timestamp = timestamp;
    header.marker = marker;
    header.payloadType = which == 2 ? 63 : 111;
    JexMediaPayload map;
    JexMediaPayloadConstruct(&map, a);
    JexMediaPayloadDescription d;
    // If this fails, the decoder is still called, with a map that has no payload entry.
    if (JexMediaPayloadDescriptionConstructSized(&d, JEX_CODECPLUGIN_PAYLOAD_KEY, length, a)) {
      if (length != 0) memcpy(d.data.data, data, length);
      d.data.length = length;
      JexMediaPayloadInsert(&map, JEX_CODECPLUGIN_PAYLOAD_KEY, &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
    void* decoder = s->decoders[which];
    // Decoder objects begin with a JexCodecPlugInObject, whose record leads back to the matching
    // decode function.
    if (decoder != nullptr)
      ((const JexDecoderRecord*)((JexCodecPlugInObject*)decoder)->record)
          ->decode(decoder, &header, &map);
    JexMediaPayloadDestruct(&map);
    JexRtpPacketDestruct(&header);
    data += length;
    size -= length;
  }
  return 0;
}

}  // namespace audiodecoder_fuzz
