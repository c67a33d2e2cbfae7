// Feeds arbitrary RTP packets to the receive path of each video decoder
// plug-in, VP8 and VP9 SVC (tracker, cache, frame-unit search, reference
// checks, reassembly, the decoder, display) through a receiver that keeps
// nothing. The first byte chooses the plug-in. Each further chunk of the
// input is one packet: a sequence step, the marker, a timestamp step and
// the payload length, so
// that losses, repeats, reordering, wraps and huge jumps are reached as
// well as the descriptor parser; no input may crash, hang or read out of
// bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/client/jexcodecplugin.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexmediatype.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace videodecoderplugin_fuzz {

namespace {

void Drop(JexClientReceiver*, JexSharedPtr*) {}
void Count(JexClientReceiver*, uint32_t) {}
int64_t Wall(JexClientReceiver*, uint32_t) { return INT64_MAX; }
uint32_t Rate(JexClientReceiver*) { return 0; }
void Fir(JexClientReceiver*) {}
void Nack(JexClientReceiver*, uint16_t) {}
void Video(JexClientReceiver*, JexSharedPtr*) {}
void NotShown(JexClientReceiver*, bool) {}
const JexDecoderHost kOps = {
    .deliverAudioFrame = Drop,
    .addLostPackets = Count,
    .addConcealedPackets = Count,
    .getWallClockTime = Wall,
    .getReceiveBitRate = Rate,
    .sendFir = Fir,
    .clearFir = Fir,
    .sendNack = Nack,
    .clearNack = Nack,
    .processVideoFrame = Video,
    .addFrameNotDisplayed = NotShown,
};

struct State {
  JexClientReceiver receiver;
  JexSharedPtr codecs[2];
  void* decoders[2];
};

State* Start() {
  static State s;
  JexVp8ClientPlugInInitialize();
  JexVp9ClientPlugInInitialize();
  JexAllocator* a = JexMemoryGetAllocator();
  memset(&s.receiver, 0, sizeof s.receiver);
  s.receiver.ops = &kOps;
  const char* names[2] = {"VP8", "VP9"};
  const JexDecoderRecord* records[2] = {JexVp8DecoderPlugInGetRecord(),
                                        JexVp9SvcDecoderPlugInGetRecord()};
  for (int i = 0; i < 2; ++i) {
    JexMediaCodecConstruct(&s.codecs[i], JEX_MEDIATYPE_Video, names[i], a);
    JexMediaCodecGet(&s.codecs[i])->clockRate = 90000;
    s.decoders[i] = records[i]->construct(nullptr, &s.codecs[i], &s.receiver, nullptr, a);
  }
  return &s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* s = Start();
  if (size < 1) return 0;
  void* decoder = s->decoders[data[0] & 1];
  ++data;
  --size;
  if (decoder == nullptr) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  // Each chunk: [sequence step, flags, timestamp step (3 bytes), length (2
  // bytes)] then length bytes of payload. Flag bit 0 is the marker, bit 1
  // turns the sequence step backwards.
  static uint16_t sequence = 0;
  static uint32_t timestamp = 0;
  while (size >= 7) {
    uint16_t step = data[0];
    sequence = (uint16_t)(data[1] & 2 ? sequence - step : sequence + step);
    bool marker = data[1] & 1;
    timestamp += (uint32_t)(data[2] | data[3] << 8 | data[4] << 16);
    size_t length = (size_t)(data[5] | data[6] << 8);
    data += 7;
    size -= 7;
    if (length > size) length = size;
    JexRtpPacket header;
    JexRtpPacketConstruct(&header, a);
    header.sequenceNumber = sequence;
    header.timestamp = timestamp;
    header.marker = marker;
    header.payloadType = 96;
    JexMediaPayload map;
    JexMediaPayloadConstruct(&map, a);
    JexMediaPayloadDescription d;
    if (JexMediaPayloadDescriptionConstructSized(&d, JEX_CODECPLUGIN_PAYLOAD_KEY, length, a)) {
      if (length != 0) memcpy(d.data.data, data, length);
      d.data.length = length;
      JexMediaPayloadInsert(&map, JEX_CODECPLUGIN_PAYLOAD_KEY, &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
    ((const JexDecoderRecord*)((JexCodecPlugInObject*)decoder)->record)->decode(decoder, &header, &map);
    JexMediaPayloadDestruct(&map);
    JexRtpPacketDestruct(&header);
    data += length;
    size -= length;
  }
  // Each input ends with the decode pool's work, so that one input's
  // packets cannot run into the next's.
  JexVideoDecoderWaitIdle((JexVideoDecoderPlugIn*)decoder);
  return 0;
}

}  // namespace videodecoderplugin_fuzz
