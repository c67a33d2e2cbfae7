// The user's codec choice and media port range.
#include "jex/zelkaclient/user/zelkausermedia.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/rtp/jexcryptodescription.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstr.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkacodecs.h"

namespace {

const char* const kPreferredAudioNames[] = {"OPUS RED", "OPUS", "SPEEX RED"};

// Owns a list of codec handles for one description.
struct CodecList {
  JexVector<JexSharedPtr> v;
  explicit CodecList(JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(&v, a); }
  ~CodecList() { JexVectorSharedVoidPtrDestruct(&v); }
  // A copy would share the vector's storage, and both destructors would release it.
  CodecList(const CodecList&) = delete;
  CodecList& operator=(const CodecList&) = delete;
  // Takes over the handle's reference.
  bool Take(JexSharedPtr* h) {
    // The push adds a reference of the list's own, so the caller's is dropped whether or not the
    // push worked. After Take the caller must not release the handle again.
    bool ok = JexVectorSharedVoidPtrPushBack(&v, h);
    JexSharedPtrDestruct(h);
    return ok;
  }
};

void Register(JexCodecRegistry* registry, const char* name, const void* encoder, const void* extra,
              const void* decoder) {
  // A description without a record leaves what the plug-ins registered.
  if (registry == nullptr) return;
  if (encoder != nullptr) JexCodecRegistrySetEncoder(registry, name, encoder, const_cast<void*>(extra));
  if (decoder != nullptr) JexCodecRegistrySetDecoder(registry, name, decoder, const_cast<void*>(extra));
}

// The framework codec of an audio description, registered on the way.
bool MakeAudioCodec(const ZelkaAudioCodec* a, JexCodecRegistry* registry, JexSharedPtr* out,
                    JexAllocator* allocator) {
  const char* name = JexStringGetCStr(&a->name);
  // Registration comes first and is not undone when the codec below cannot be built.
  Register(registry, name, a->encoder, a->extra, a->decoder);
  if (JexMediaCodecConstruct(out, JEX_MEDIATYPE_Audio, name, allocator) == nullptr) return false;
  JexMediaCodec* c = JexMediaCodecGet(out);
  c->clockRate = (uint32_t)a->sampleRate;
  c->channels = (uint32_t)a->channels;
  return true;
}

// An audio entry's codec; an entry with redundancy gives its RED codec
// carrying the entry's codec twice.
bool AddAudioEntry(CodecList* list, const JexSharedPtr* entry, JexCodecRegistry* registry,
                   JexAllocator* allocator) {
  const auto* a = static_cast<const ZelkaAudioCodec*>(entry->object);
  // An entry with no object is skipped and counts as success, so it does not stop the rest of the
  // list.
  if (a == nullptr) return true;
  JexSharedPtr codec;
  if (!MakeAudioCodec(a, registry, &codec, allocator)) return false;
  const JexSharedPtr* redHandle = ZelkaAudioCodecGetRedundancy(entry);
  // Redundancy needs both the flag and a handle with an object; if either is lacking, the plain
  // codec goes into the list.
  if (!a->hasRedundancy || redHandle == nullptr || redHandle->object == nullptr) {
    return list->Take(&codec);
  }
  JexSharedPtr red;
  // The RED codec is made the same way as a plain one, so its encoder and decoder are registered
  // under its own name too.
  if (!MakeAudioCodec(static_cast<const ZelkaAudioCodec*>(redHandle->object), registry, &red,
                      allocator)) {
    JexSharedPtrDestruct(&codec);
    return false;
  }
  // An OPUS entry with redundancy adds one codec to the list, the RED one, whose associatedCodecs
  // holds OPUS twice: the primary data and one redundant copy. OPUS itself gets no entry of its
  // own here.
  JexVector<JexSharedPtr>* carried = &JexMediaCodecGet(&red)->associatedCodecs;
  bool ok = JexVectorSharedVoidPtrPushBack(carried, &codec) &&
            JexVectorSharedVoidPtrPushBack(carried, &codec);
  // The carried list holds its own references by now, so the local one goes on both the good and
  // the failing path.
  JexSharedPtrDestruct(&codec);
  if (!ok) {
    JexSharedPtrDestruct(&red);
    return false;
  }
  return list->Take(&red);
}

bool AddVideoEntry(CodecList* list, const JexSharedPtr* entry, JexCodecRegistry* registry,
                   JexAllocator* allocator) {
  const auto* v = static_cast<const ZelkaVideoCodec*>(entry->object);
  if (v == nullptr) return true;
  const char* name = JexStringGetCStr(&v->name);
  Register(registry, name, v->encoder, v->extra, v->decoder);
  JexSharedPtr codec;
  if (JexMediaCodecConstruct(&codec, JEX_MEDIATYPE_Video, name, allocator) == nullptr) return false;
  JexMediaCodecGet(&codec)->clockRate = (uint32_t)v->clockRate;
  // Until Take is reached this function owns the codec, so a failure here has to release it.
  if (!JexMediaCodecSetParameters(&codec, &v->parameters)) {
    JexSharedPtrDestruct(&codec);
    return false;
  }
  return list->Take(&codec);
}

// Keeps the order of the entries and stops at the first failure. Codecs added before it stay in
// the list and are released by the CodecList destructor.
bool AddAll(CodecList* list, const JexVector<JexSharedPtr>* entries, bool audio,
            JexCodecRegistry* registry, JexAllocator* allocator) {
  JexSizeT n = JexVectorGetSize(entries);
  for (JexSizeT i = 0; i < n; ++i) {
    bool ok = audio ? AddAudioEntry(list, entries->begin + i, registry, allocator)
                    : AddVideoEntry(list, entries->begin + i, registry, allocator);
    if (!ok) return false;
  }
  return true;
}

bool AddUlpfec(CodecList* list, JexAllocator* allocator) {
  JexSharedPtr fec;
  if (JexMediaCodecConstructUlpfec(&fec, JEX_MEDIATYPE_Video, 90000, allocator) == nullptr)
    return false;
  return list->Take(&fec);
}

// Components 0 and 1 over the candidates, with the SRTP offer when secure;
// a component that cannot be built is left out.
void AddComponents(JexConnection* c, const JexVector<JexTransportAddress>* candidates, bool secure,
                   JexAllocator* allocator) {
  for (int32_t index = JEX_COMPONENT_RTP; index <= JEX_COMPONENT_RTCP; ++index)
    ZelkaUserAddMediaTransport_(c, index, secure, candidates, allocator);
}

// What sets one description apart from the next: its id (1, 2 or 3), its media kind and the flags
// handed to the sink beside the connection.
struct Line {
  uint32_t id;
  int32_t kind;
  ZelkaUserMediaFlags flags;
};

bool Emit(const ZelkaUserMediaPlan* plan, const Line& line, CodecList* codecs,
          ZelkaUserMediaSink sink, void* context, JexAllocator* allocator) {
  // AVPF: the receivers ask for lost packets (NACK) and key pictures (FIR,
  // PLI), which the plain profile's RTCP session refuses to send.
  JexConnection c;
  if (JexConnectionConstruct(&c, line.id, line.kind, JEX_RTP_PROFILE_AVPF, allocator) == nullptr)
    return false;
  // DTLS counts only together with secure. Secure alone puts SRTP keys on the components, secure
  // with dtls offers the handshake without keys, and dtls without secure gives plain components.
  const bool dtls = line.flags.secure && plan->dtls;
  // DTLS keys the media itself: no key travels in the signalling.
  AddComponents(&c, plan->candidates, line.flags.secure && !dtls, allocator);
  if (dtls) {
    c.dtlsOffered = true;
    // With actpass the offering side leaves it to the answer which end starts the handshake.
    c.setupRole = JEX_DTLS_SETUP_ACTPASS;
    c.setupRolePresent = true;
    c.rtcpMux = true;
  }
  // Header extensions stay the connection's defaults (enabled, none listed).
  bool ok = JexConnectionSetCodecs(&c, &codecs->v) && sink(context, &c, &line.flags);
  // The connection lives only for this call, so a sink must copy whatever it wants to keep. When
  // the codecs cannot be set, the sink is not called at all.
  JexConnectionDestruct(&c);
  return ok;
}

// Two media settings are linked when they hold the same value, so 2 and 2 are linked, and so are 0
// and 0.
bool Linked(int32_t a, int32_t b) { return a == b; }

}  // namespace

bool ZelkaUserIsPreferredAudioName(const char* name) {
  if (name == nullptr) return false;
  for (const char* n : kPreferredAudioNames) {
    // The comparison is exact and minds the case: "opus" is not a preferred name.
    if (strcmp(name, n) == 0) return true;
  }
  return false;
}

// The walk returns at the first hit, so position decides between the two rules. With "OPUS"
// preferred, an offer of preVP9 then OPUS gives 0 with *matchedPreferred false, while OPUS then
// preVP9 gives 0 with it true. A result of 0 alone therefore does not tell a match from the
// fallback.
int32_t ZelkaUserSelectCodecIndex(const JexVector<JexSharedPtr>* offered,
                                  const char* preferredAudio, bool* matchedPreferred) {
  if (matchedPreferred != nullptr) *matchedPreferred = false;
  // Also guards the strcmp below: a null preferredAudio makes this false, and the loop then never
  // reads the text.
  bool compare = ZelkaUserIsPreferredAudioName(preferredAudio);
  JexSizeT n = JexVectorGetSize(offered);
  for (JexSizeT i = 0; i < n; ++i) {
    const JexMediaCodec* c = JexMediaCodecGet(offered->begin + i);
    // An empty handle is passed over but still counts, so the result remains an index into
    // offered.
    if (c == nullptr) continue;
    if (JexStrCaseCmp(JexStringGetCStr(&c->name), "preVP9") == 0) return (int32_t)i;
    if (!compare) continue;
    JexString description;
    JexStringConstructDefault(&description, c->allocator);
    bool same = JexMediaCodecGetDescription(offered->begin + i, &description) != nullptr &&
                strcmp(JexStringGetCStr(&description), preferredAudio) == 0;
    // Destroyed before the result is looked at, so the early return leaks nothing.
    JexStringDestruct(&description);
    if (same) {
      if (matchedPreferred != nullptr) *matchedPreferred = true;
      return (int32_t)i;
    }
  }
  return 0;
}

ZelkaUserPortRange ZelkaUserMediaPortRange(bool configured, int32_t low, int32_t high) {
  // Without a configured range the low and high passed in are ignored.
  if (!configured) {
    low = 50000;
    high = -1;
  }
  // The casts keep the low 16 bits and check nothing: -1 gives 65535, and 70000 would give 4464,
  // so configured ports must fit in 16 bits.
  return ZelkaUserPortRange{(uint16_t)low, (uint16_t)high};
}

// Entries are appended, so out should come in empty: older ones would stay in front, and a failure
// clears them as well. For Wi-Fi up, Ethernet down, cellular up, Ethernet up (0 to 3) the order
// becomes 3, 0, 2, 1.
bool ZelkaUserOrderMediaInterfaces(const JexVector<JexNetworkInterface>* interfaces,
                                   JexVector<JexNetworkInterface>* out) {
  JexSizeT n = JexVectorGetSize(interfaces);
  JexAllocator* allocator = out->allocator;
  // An empty input allocates nothing, so that a null pointer means failure only when there are
  // entries to mark.
  bool* used = n == 0 ? nullptr
                      : static_cast<bool*>(JexAllocatorAllocate(allocator, n * sizeof(bool)));
  if (n != 0 && used == nullptr) return false;
  for (JexSizeT i = 0; i < n; ++i) used[i] = false;
  bool ok = true;
  const uint32_t kTypes[] = {JEX_NETWORKINTERFACETYPE_ETHERNET, JEX_NETWORKINTERFACETYPE_WIFI,
                             JEX_NETWORKINTERFACETYPE_CELLULAR};
  for (uint32_t type : kTypes) {
    // Testing ok in the condition stops the copying after a failed push; the remaining types then
    // pass without doing anything.
    for (JexSizeT i = 0; ok && i < n; ++i) {
      const JexNetworkInterface* e = interfaces->begin + i;
      if (used[i] || (uint32_t)e->type != type || (e->up & JEX_NETWORKINTERFACE_UP) == 0) continue;
      used[i] = true;
      ok = JexNetworkInterfaceVectorPushBack(out, e);
    }
  }
  // Picks up what the passes by type left: interfaces that are down and those of any other type.
  // The used marks keep an entry from being added twice.
  for (JexSizeT i = 0; ok && i < n; ++i) {
    if (!used[i]) ok = JexNetworkInterfaceVectorPushBack(out, interfaces->begin + i);
  }
  if (used != nullptr) JexAllocatorDeallocate(allocator, used, n * sizeof(bool));
  // A partial order is not handed out; the caller sees either the full list or an empty one.
  if (!ok) JexNetworkInterfaceVectorClear(out);
  return ok;
}

void ZelkaUserApplyPortRange(JexVector<JexTransportAddress>* candidates, ZelkaUserPortRange range) {
  for (JexTransportAddress* a = candidates->begin; a != candidates->end; ++a) {
    // The fixed port is cleared so that the candidate carries only the range set next.
    a->socketAddress.port = 0;
    JexTransportAddressSetPortRange(a, range.low, range.high);
  }
}

// Returns 3 with video codecs, 1 without, and -1 on failure. The sink may already have received
// earlier descriptions when -1 comes back, so the caller has to discard those itself. Each line
// has its own block, which frees its codec list before the next is built.
int32_t ZelkaUserBuildMediaDescriptions(const ZelkaUserMediaPlan* plan, ZelkaUserMediaSink sink,
                                        void* context, JexAllocator* allocator) {
  const bool room = plan->forRoom;
  int32_t count = 0;
  {
    CodecList audio(allocator);
    Line line{1, JEX_MEDIATYPE_Audio, {plan->secure, true, false}};
    // Outside a room audioLinked keeps the true set above; in a room it depends on sdk220Enabled
    // and on video and audio having equal settings.
    if (room) line.flags.audioLinked = plan->sdk220Enabled && Linked(plan->mediaVideo, plan->mediaAudio);
    if (!AddAll(&audio, plan->audio, true, plan->registry, allocator) ||
        !Emit(plan, line, &audio, sink, context, allocator)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The audio media description could not be built");
      return -1;
    }
    ++count;
  }
  if (JexVectorIsEmpty(plan->video)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "There does not exist any common video codec with portal so switching to "
                  "audio-only call");
    // Not a failure: count is 1 here, the audio description already handed over.
    return count;
  }
  {
    CodecList video(allocator);
    Line line{2, JEX_MEDIATYPE_Video, {plan->secure, false, !room}};
    // Only adds the audio codecs to this line, between the video codecs and the FEC codec; the
    // line's audioLinked flag stays false either way.
    bool withAudio =
        room && plan->sdk240Enabled && Linked(plan->mediaVideo, plan->mediaAudio);
    if (!AddAll(&video, plan->video, false, plan->registry, allocator) ||
        (withAudio && !AddAll(&video, plan->audio, true, plan->registry, allocator)) ||
        !AddUlpfec(&video, allocator) || !Emit(plan, line, &video, sink, context, allocator)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The video media description could not be built");
      return -1;
    }
    ++count;
  }
  {
    CodecList data(allocator);
    Line line{3, JEX_MEDIATYPE_Application, {plan->secure, true, false}};
    if (room) line.flags.audioLinked = plan->sdk220Enabled && Linked(plan->mediaData, plan->mediaAudio);
    // The application line carries the video codecs, built afresh as new handles, and its own FEC
    // codec. It gets no audio codecs, even when audioLinked is true.
    if (!AddAll(&data, plan->video, false, plan->registry, allocator) ||
        !AddUlpfec(&data, allocator) || !Emit(plan, line, &data, sink, context, allocator)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                    "The application media description could not be built");
      return -1;
    }
    ++count;
  }
  return count;
}

bool ZelkaUserAddMediaTransport_(JexConnection* description, int32_t index, bool encrypted,
                                 const JexVector<JexTransportAddress>* addresses,
                                 JexAllocator* allocator) {
  if (description == nullptr) return false;
  JexComponent component;
  if (JexComponentConstruct(&component, index, addresses, allocator) == nullptr) return false;
  // Without encryption both calls are skipped and ok is true. With it, a failure of either keeps
  // the component out of the description, so no half-keyed transport is offered.
  bool ok = !encrypted || (JexComponentSetEncryptDescription(&component, "AES", "CM", 256) &&
                           JexComponentSetAuthDescription(&component, "SHA-1", "HMAC", 160, 80));
  ok = ok && JexVectorComponentPushBack(&description->components, &component);
  // The vector keeps its own copy, so the local component is destroyed whether or not it was
  // appended.
  JexComponentDestruct(&component);
  return ok;
}
