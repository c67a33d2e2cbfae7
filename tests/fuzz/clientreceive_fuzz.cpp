// Feeds arbitrary RTP packets to a media session's receive path: the
// packet's SSRC (primary, secondary or unknown), payload type (the media
// codec, its rtx, ulpfec or another) and marker come from the first byte,
// the sequence number from the next two, the payload is the rest. Each
// packet is routed, counted, and handed to the receiver, which parses RTX
// payloads and ULPFEC packets and decodes with a fake decoder. No input may
// crash, leak or read out of bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/client/jexclient.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"

namespace clientreceive_fuzz {

namespace {

// The header must stay the first member: the plug-in code handles the object through a void
// pointer and expects a JexCodecPlugInObject at its start.
struct FakeDecoder {
  JexCodecPlugInObject header;
};

// Undoes Construct in reverse: first the header, then the memory from new.
void Release(void* object) {
  auto* d = (FakeDecoder*)object;
  JexCodecPlugInObjectDestruct(&d->header);
  delete d;
}

// Ignores the packet and reports to the receiver that Construct stored as the header's owner,
// passing null for the media, so the path behind a decoder runs without a real codec.
bool Decode(void* object, const JexRtpPacket*, const JexRtpExtensionHeaderMap*) {
  JexClientReceiverProcessMedia((JexClientReceiver*)((FakeDecoder*)object)->header.owner, nullptr,
                                true);
  return true;
}

uint32_t NackWindow(void*) { return 64; }

// Objects and the registry keep this address, so the record is global. World fills in four
// callbacks; the other members stay zero.
JexDecoderRecord g_record;

// Returns null if the header can't be set up, after freeing the object, so the caller never holds
// a half-built decoder.
void* Construct(const void*, const JexSharedPtr* codec, JexClientReceiver* receiver, void*,
                JexAllocator*) {
  auto* d = new FakeDecoder();
  if (!JexCodecPlugInObjectConstruct(&d->header, codec, &g_record, receiver)) {
    delete d;
    return nullptr;
  }
  return d;
}

// The parts point at one another: the transport at the loop's engine, the session at the timers
// and the registry. A World must therefore not be moved, and the single one made is kept for the
// whole process.
struct World {
  JexSocketTimerLoop loop;
  JexUdpTransport udp;
  JexTimerManager timers;
  JexCodecRegistry registry;
  JexClientMediaSession session;
  JexMediaConnection* connection = nullptr;
  uint8_t types[4] = {96, 97, 98, 99};  // media, rtx, ulpfec, unknown
  bool ok = false;

  // Builds from the bottom up: timers, sockets, transport, registry, session, then the connection
  // and the remote source. An early return leaves ok false, and every input is then ignored.
  World() {
    JexAllocator* a = JexMemoryGetAllocator();
    g_record.construct = &Construct;
    g_record.release = &Release;
    g_record.decode = &Decode;
    g_record.getNackWindowCount = &NackWindow;
    if (!JexClientInitialize()) return;
    if (JexTimerManagerConstruct(&timers, "FuzzTimer", JexThreadGetNormalPriority(), 1, a) ==
        nullptr)
      return;
    if (JexSocketTimerLoopConstruct(&loop, "FuzzSockets", JexThreadGetNormalPriority(), a) ==
        nullptr)
      return;
    JexSocketEngine* engines[] = {&loop.engine};
    if (JexUdpTransportConstruct(&udp, engines, 1, a) == nullptr) return;
    JexCodecRegistryConstruct(&registry, a);
    JexCodecRegistrySetDecoder(&registry, "VP8", &g_record, nullptr);
    if (JexClientMediaSessionConstruct(&session, "p", "d", &timers, a, nullptr) == nullptr) return;
    session.codecRegistry = &registry;
    // A video line: VP8, its rtx and ulpfec.
    JexConnection d;
    JexConnectionConstruct(&d, 2, JEX_MEDIATYPE_Video, 2, a);
    // With RTCP on the RTP port, the one component added below is enough.
    d.rtcpMux = true;
    // The RTP component on a loopback address; the socket is never opened.
    JexVector<JexTransportAddress> addresses;
    JexTransportAddressVectorConstructDefault(&addresses, a);
    JexSocketAddress socket;
    JexHostParseAddressLiteral("127.0.0.1", &socket);
    socket.port = 0;
    JexTransportAddress address;
    if (JexTransportAddressConstructFromSocketAddress(&address, &udp.plugIn, &socket) != nullptr) {
      address.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
      // The local address is destructed once it is in the list; component, codecs and source
      // follow the same pattern of push, then destruct.
      JexTransportAddressVectorPushBack(&addresses, &address);
      JexTransportAddressDestruct(&address);
    }
    JexComponent c;
    JexComponentConstruct(&c, 0, &addresses, a);
    JexVectorComponentPushBack(&d.components, &c);
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&addresses);
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, a);
    JexSharedPtr vp8, rtx, fec;
    JexMediaCodecConstruct(&vp8, JEX_MEDIATYPE_Video, "VP8", a);
    JexMediaCodecGet(&vp8)->clockRate = 90000;
    JexMediaCodecConstructRtx(&rtx, JEX_MEDIATYPE_Video, 90000, a);
    // The rtx codec has to name the codec it repairs, here VP8; the ulpfec codec gets no such
    // link.
    JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, &vp8);
    JexMediaCodecConstructUlpfec(&fec, JEX_MEDIATYPE_Video, 90000, a);
    JexVectorSharedVoidPtrPushBack(&codecs, &vp8);
    JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
    JexVectorSharedVoidPtrPushBack(&codecs, &fec);
    JexConnectionSetCodecs(&d, &codecs);
    JexSharedPtrDestruct(&vp8);
    JexSharedPtrDestruct(&rtx);
    JexSharedPtrDestruct(&fec);
    JexVectorSharedVoidPtrDestruct(&codecs);
    bool built = JexMediaConnectionConstruct(&connection, &session.connectionConfig, &d, nullptr,
                                             "p", "d", "p conn 2", 5, nullptr, nullptr, nullptr,
                                             &session, a) != nullptr;
    // The description is released whether or not the connection was built, so the check waits
    // until the next line.
    JexConnectionDestruct(&d);
    if (!built || !JexClientMediaSessionAddConnection(&session, connection)) return;
    // The payload types are read back from the built connection, so packets carry the numbers it
    // really uses. Three codecs were offered, so a name that is neither VP8 nor rtx is taken as
    // ulpfec. Slot 3 keeps 99 as the unknown type.
    for (const JexPayloadEntry* e = connection->localDescription.payloads.begin;
         e != connection->localDescription.payloads.end; ++e) {
      const char* name = JexStringGetCStr(&JexMediaCodecGet(&e->codec)->name);
      int slot = strcmp(name, "VP8") == 0 ? 0 : strcmp(name, "rtx") == 0 ? 1 : 2;
      types[slot] = (uint8_t)e->payloadType;
    }
    // The remote camera: SSRC 1, secondary 2.
    JexString id;
    JexStringConstructCStr(&id, "cam", a);
    JexSource source;
    JexSourceConstruct(&source, JEX_SOURCETYPE_InteractiveVideo, &id, a);
    JexStringDestruct(&id);
    // The stream list is replaced by an empty one, so the stream pushed below is the source's only
    // one.
    JexVectorSourceStreamDestruct(&source.streams);
      JexVectorSourceStreamConstructDefault(&source.streams, a);
    JexSourceStream st;
    JexSourceStreamConstruct(&st, 1, a);
    st.secondarySsrc = 2;
    // The secondary number is set together with this flag, which marks it as present.
    st.hasSecondarySsrc = true;
    JexVectorSourceStreamPushBack(&source.streams, &st);
    JexSourceStreamDestruct(&st);
    // The last step decides ok, so packets flow only once the source is registered.
    ok = JexClientMediaSessionRegisterRemoteSource(&session, &source, "", nullptr);
    JexSourceDestruct(&source);
  }
};

}  // namespace

// The first three bytes describe the packet; exactly three make a packet with an empty payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (!world->ok || size < 3) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, a);
  // Bits 0 and 1 of the first byte pick the SSRC: 0 the primary, 1 and 2 the secondary, 3 one that
  // was not registered.
  static const uint32_t kSsrcs[4] = {1, 2, 2, 3};
  packet.ssrc = kSsrcs[data[0] & 3];
  // Example: a first byte of 0x15 gives SSRC 2 from its low bits, slot 1 (rtx) from the next two,
  // and a set marker from 0x10.
  packet.payloadType = world->types[(data[0] >> 2) & 3];
  packet.marker = (data[0] & 0x10) != 0;
  packet.sequenceNumber = (uint16_t)(data[1] << 8 | data[2]);
  // 3000 ticks of the 90000 Hz clock are one frame at 30 fps. The timestamp follows from the
  // sequence number, so a repeated number repeats its timestamp: 2 always gives 6000.
  packet.timestamp = 3000u * packet.sequenceNumber;
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  // At least one byte is allocated, so an empty payload still has a real block behind it. If the
  // allocation fails the packet is not delivered.
  payload.block = JexDataBufferBlockAllocate(size - 3 == 0 ? 1 : size - 3, a);
  if (payload.block != nullptr) {
    payload.data = JexDataBufferBlockGetBytes(payload.block);
    if (size > 3) memcpy(payload.data, data + 3, size - 3);
    payload.length = size - 3;
    JexClientMediaSessionOnRtpReceived(world->connection, &packet, &payload, 0, nullptr);
  }
  // This drops the local hold on the block; the buffer was default constructed, so the call also
  // fits the case where no block was allocated.
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&packet);
  return 0;
}

}  // namespace clientreceive_fuzz
