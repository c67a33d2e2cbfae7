// Offers to router transports and router transports to answers.
#include "demo/host/zelkademojingle.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsource.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/mediapayload/jexpayloadtypemanager.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/transport/jextransportaddress.h"

namespace {

JexLogCategory Log_() {
  static const JexLogCategory category =
      JexLogRegisterCategory("DemoJingle", "The demo host's Jingle answers");
  return category;
}

// DTLS roles as the descriptions number them.
constexpr int32_t kActive = 0, kPassive = 1, kActpass = 2;

// Whether a content is one the host added for another sender's streams.
bool AddedContent_(const JexMediaDescription* d) {
  return d->connectionId >= ZELKA_DEMO_JINGLE_ADDED_ID &&
         d->connectionId <= ZELKA_DEMO_JINGLE_ADDED_LAST;
}

// The content kind a source's streams go on: audio sources on audio, every
// other on video.
int32_t KindOf_(const JexSource* s) {
  return s->type == JEX_SOURCETYPE_InteractiveAudio || s->type == JEX_SOURCETYPE_NoninteractiveAudio
             ? JEX_MEDIADESCRIPTION_KIND_Audio
             : JEX_MEDIADESCRIPTION_KIND_Video;
}

bool Copy_(char* out, size_t size, const char* text) {
  const size_t n = strlen(text);
  if (n >= size) return false;
  memcpy(out, text, n + 1);
  return true;
}

// A candidate's type in a description: the address's, host when it has none.
const char* CandidateType_(const int32_t* type) {
  if (type == nullptr || *type < JEX_TRANSPORTADDRESSTYPE_HOST ||
      *type > JEX_TRANSPORTADDRESSTYPE_RELAY)
    return "host";
  return JexTransportAddressTypeToString(*type);
}

// Whether a feedback list names transport-wide congestion control.
bool ListsTransportCc_(const JexVector<JexFeedbackMessage>* list) {
  for (const JexFeedbackMessage* m = list->begin; m != list->end; ++m)
    if (m->name.length >= 12 && memcmp(m->name.text, "transport-cc", 12) == 0 &&
        (m->name.length == 12 || m->name.text[12] == ' '))
      return true;
  return false;
}

// The header extensions the conference carries, by URI: what the router
// writes for each leg itself (the MID, the transport-wide sequence number),
// what the library's senders write (the absolute send time, the audio level
// and its energy form, and the library's own elements for its estimate);
// the router passes these on under each receiver's ids. An answer promises
// nothing else: what no sender writes would never come.
bool Carried_(const char* uri) {
  const char* (*const kUris[])(void) = {JexRtpExtensionUriMid,
                                        JexRtpExtensionUriTransportWideSequence,
                                        JexRtpExtensionUriAbsSendTime,
                                        JexRtpExtensionUriAudioLevel,
                                        JexRtpExtensionUriEnergy,
                                        JexRtpExtensionUriTfrc,
                                        JexRtpExtensionUriSessionSequence};
  for (const char* (*u)(void) : kUris)
    if (strcmp(uri, u()) == 0) return true;
  return false;
}

// Keeps the description's header extensions whose URI `keep` takes, in
// their order and under their ids; false (the list as it was) when memory
// runs out.
template <typename Keep>
bool KeepExtensions_(JexMediaDescription* d, Keep keep) {
  if (!d->hasHeaderExtensions) return true;
  JexVector<JexMediaHeaderExtension> kept;
  JexVectorMediaHeaderExtensionConstructDefault(&kept, d->allocator);
  bool ok = true;
  for (const JexMediaHeaderExtension* e = d->headerExtensions.begin;
       ok && e != d->headerExtensions.end; ++e)
    if (keep(JexStringGetCStr(&e->uri))) ok = JexVectorMediaHeaderExtensionPushBack(&kept, e);
  if (!ok) {
    JexVectorMediaHeaderExtensionDestruct(&kept);
    return false;
  }
  JexVectorMediaHeaderExtensionDestruct(&d->headerExtensions);
  d->headerExtensions = kept;
  return true;
}

// Cuts an answer's header extensions (a copy of the offer's) to those the
// conference carries, under the offer's ids; the MID only where the router
// knows the content's name. False when memory runs out.
bool KeepCarriedExtensions_(JexMediaDescription* answer) {
  const bool named = answer->connectionId < JEX_CONNECTION_NAMED_ID_START;
  return KeepExtensions_(answer, [named](const char* uri) {
    return Carried_(uri) && (named || strcmp(uri, JexRtpExtensionUriMid()) != 0);
  });
}

// Whether the sender's description lists the extension (by URI).
bool Lists_(const JexMediaDescription* d, const char* uri) {
  if (d == nullptr || !d->hasHeaderExtensions) return false;
  for (const JexMediaHeaderExtension* e = d->headerExtensions.begin; e != d->headerExtensions.end;
       ++e)
    if (JexStringEqualCStr(&e->uri, uri)) return true;
  return false;
}

// A content that carries one sender's streams promises, of the elements the
// router passes on, only those that sender negotiated on its content (a
// standard sender writes what it negotiated); the MID and the
// transport-wide number the router writes itself. The content's offer and
// the router's table alike.
bool CutToSender_(const JexMediaDescription* sender, JexMediaDescription* content,
                  ZelkaDemoRouterMedia* media) {
  auto passed = [&](const char* uri) {
    return strcmp(uri, JexRtpExtensionUriMid()) == 0 ||
           strcmp(uri, JexRtpExtensionUriTransportWideSequence()) == 0 || Lists_(sender, uri);
  };
  uint32_t kept = 0;
  for (uint32_t i = 0; i < media->extensionCount; ++i)
    if (passed(media->extensions[i].uri)) media->extensions[kept++] = media->extensions[i];
  media->extensionCount = kept;
  return KeepExtensions_(content, passed);
}

// The MID the router writes for a content: its name, which for a content
// numbered below the named ids is its number in decimal; empty for a name
// the Jingle session keeps (the router then writes no MID there).
void MidOf_(uint32_t id, char* out, size_t size) {
  if (id < JEX_CONNECTION_NAMED_ID_START)
    snprintf(out, size, "%u", (unsigned)id);
  else if (size > 0)
    out[0] = '\0';
}

}  // namespace

bool ZelkaDemoJingleTransportName(const JexMediaDescription* offer, char* out, size_t size) {
  switch (offer->mediaKind) {
    case JEX_MEDIADESCRIPTION_KIND_Audio:
      return Copy_(out, size, "audio");
    case JEX_MEDIADESCRIPTION_KIND_Video:
      return Copy_(out, size, "video");
    case JEX_MEDIADESCRIPTION_KIND_Application:
      return Copy_(out, size, "application");
    default:
      JEX_LOG_WARNING(Log_(), "Content %u of kind %d has no router transport",
                      (unsigned)offer->connectionId, (int)offer->mediaKind);
      return false;
  }
}

namespace {

// The candidates of a description's transports (RTP's, and RTCP's where
// the two do not share one) into out, up to the router's bound.
void ReadCandidates_(const JexMediaDescription* offer, bool rtcpMux, ZelkaDemoRouterTransport* out) {
  for (const JexMediaTransportDescription* t = offer->transports.begin;
       t != offer->transports.end; ++t) {
    // With RTP and RTCP on one transport, the RTCP component is none of
    // the router's business.
    if (rtcpMux && t->index == JEX_MEDIATRANSPORT_RTCP) continue;
    for (const JexTransportAddress* a = t->addresses.begin; a != t->addresses.end; ++a) {
      if (out->candidateCount == ZELKA_DEMO_ROUTER_MAX_CANDIDATES) break;
      ZelkaDemoRouterCandidate* c = &out->candidates[out->candidateCount];
      if (JexSocketAddressHostToString(&a->socketAddress, c->address, sizeof c->address) >=
          sizeof c->address)
        continue;
      c->port = a->socketAddress.port;
      c->component = t->index == JEX_MEDIATRANSPORT_RTCP ? 2 : 1;
      const JexString* foundation = JexTransportAddressGetHost(a);
      if (!Copy_(c->foundation, sizeof c->foundation,
                 foundation != nullptr && foundation->length > 0 ? JexStringGetCStr(foundation)
                                                                 : "1"))
        continue;
      const uint32_t* priority = JexTransportAddressGetPriority(a);
      c->priority = priority != nullptr ? *priority : 0;
      const int32_t* type = JexTransportAddressGetType(a);
      Copy_(c->type, sizeof c->type, CandidateType_(type));
      Copy_(c->protocol, sizeof c->protocol, "udp");
      ++out->candidateCount;
    }
  }
}

}  // namespace

bool ZelkaDemoJingleReadOffer(const JexMediaDescription* offer, ZelkaDemoRouterTransport* out) {
  memset(out, 0, sizeof *out);
  const unsigned id = (unsigned)offer->connectionId;
  if (!offer->hasIceUserFragment || !offer->hasIcePassword) {
    JEX_LOG_WARNING(Log_(), "Content %u refused: no ICE credentials", id);
    return false;
  }
  if (!offer->hasFingerprints || JexVectorGetSize(&offer->fingerprints) == 0) {
    JEX_LOG_WARNING(Log_(), "Content %u refused: no DTLS fingerprint", id);
    return false;
  }
  if (offer->hasSetupRole && offer->setupRole != kActive && offer->setupRole != kActpass) {
    JEX_LOG_WARNING(Log_(), "Content %u refused: DTLS role %d leaves the router no server role",
                    id, (int)offer->setupRole);
    return false;
  }
  const JexMediaFingerprint* f = offer->fingerprints.begin;
  const JexSizeT length = JexMediaFingerprintToString(f, nullptr, 0);
  bool ok = Copy_(out->ufrag, sizeof out->ufrag, JexStringGetCStr(&offer->iceUserFragment)) &&
            Copy_(out->pwd, sizeof out->pwd, JexStringGetCStr(&offer->icePassword)) &&
            Copy_(out->fingerprintHash, sizeof out->fingerprintHash,
                  JexStringGetCStr(&f->hashFunction)) &&
            length + 1 <= sizeof out->fingerprint &&
            JexMediaFingerprintToString(f, out->fingerprint, sizeof out->fingerprint) == length &&
            Copy_(out->setup, sizeof out->setup, offer->hasSetupRole && offer->setupRole == kActive
                                                     ? "active"
                                                     : "actpass");
  if (!ok) {
    JEX_LOG_WARNING(Log_(), "Content %u refused: a credential or the fingerprint is too long", id);
    return false;
  }
  out->rtcpMux = offer->rtcpMux;
  ReadCandidates_(offer, offer->rtcpMux, out);
  return true;
}

void ZelkaDemoJingleReadMedia(const JexMediaDescription* offer, ZelkaDemoRouterMedia* out) {
  memset(out, 0, sizeof *out);
  const unsigned id = (unsigned)offer->connectionId;
  for (const JexPayloadBinding* b = offer->codecs.begin; b != offer->codecs.end; ++b) {
    const JexMediaCodec* codec = JexMediaCodecGet(&b->codec);
    if (codec == nullptr || b->payloadType > 127) continue;
    if (out->payloadTypeCount == ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES) {
      JEX_LOG_WARNING(Log_(), "Content %u: payload types past %u not mapped", id,
                      (unsigned)ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES);
      break;
    }
    ZelkaDemoRouterPayloadType* p = &out->payloadTypes[out->payloadTypeCount];
    if (!Copy_(p->name, sizeof p->name, JexStringGetCStr(&codec->name))) {
      JEX_LOG_WARNING(Log_(), "Content %u: payload type %u's name is too long; not mapped", id,
                      (unsigned)b->payloadType);
      continue;
    }
    p->payloadType = (uint8_t)b->payloadType;
    p->clockRate = codec->clockRate;
    p->channels = codec->channels;
    // rtx: the offer's payload type of the codec it resends.
    if (strcasecmp(p->name, "rtx") == 0 && JexVectorGetSize(&codec->associatedCodecs) > 0) {
      const JexSharedPtr* carried = codec->associatedCodecs.begin;
      for (const JexPayloadBinding* c = offer->codecs.begin; c != offer->codecs.end; ++c)
        if (c != b && c->payloadType <= 127 && JexMediaCodecEqual(&c->codec, carried)) {
          p->associated = (uint8_t)c->payloadType;
          break;
        }
    }
    ++out->payloadTypeCount;
  }
  MidOf_(offer->connectionId, out->mid, sizeof out->mid);
  out->transportFeedback = offer->hasFeedback && ListsTransportCc_(&offer->feedback);
  for (const JexPayloadBinding* b = offer->codecs.begin; b != offer->codecs.end; ++b) {
    const JexMediaCodec* codec = JexMediaCodecGet(&b->codec);
    out->transportFeedback = out->transportFeedback ||
                             (codec != nullptr && ListsTransportCc_(&codec->feedbackMessages));
  }
  out->extensionsListed = offer->hasHeaderExtensions;
  if (!offer->hasHeaderExtensions) return;
  for (const JexMediaHeaderExtension* e = offer->headerExtensions.begin;
       e != offer->headerExtensions.end; ++e) {
    // As the answer promises them (KeepCarriedExtensions_): no MID where
    // the content's name is not known here.
    if (e->id == 0 || e->id > 255 || !Carried_(JexStringGetCStr(&e->uri)) ||
        (out->mid[0] == '\0' && JexStringEqualCStr(&e->uri, JexRtpExtensionUriMid())))
      continue;
    if (out->extensionCount == ZELKA_DEMO_ROUTER_MAX_EXTENSIONS) {
      JEX_LOG_WARNING(Log_(), "Content %u: header extensions past %u not mapped", id,
                      (unsigned)ZELKA_DEMO_ROUTER_MAX_EXTENSIONS);
      break;
    }
    ZelkaDemoRouterExtension* x = &out->extensions[out->extensionCount];
    if (!Copy_(x->uri, sizeof x->uri, JexStringGetCStr(&e->uri))) continue;
    x->id = (uint8_t)e->id;
    ++out->extensionCount;
  }
}

void ZelkaDemoJingleReadStreams(const JexSessionCapabilities* remote,
                                const JexMediaDescription* offer, ZelkaDemoRouterMedia* out) {
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, offer->allocator);
  JexSessionCapabilitiesGetSources(remote, &sources);
  for (const JexSource* s = sources.begin; s != sources.end; ++s)
    for (const JexSourceStream* st = s->streams.begin; st != s->streams.end; ++st) {
      if (!st->hasSecondarySsrc || st->secondarySsrc == st->ssrc ||
          (st->hasConnId && st->connId != offer->connectionId))
        continue;
      if (out->streamCount == ZELKA_DEMO_ROUTER_MAX_STREAMS) {
        JEX_LOG_WARNING(Log_(), "Content %u: streams past %u not paired with their resends",
                        (unsigned)offer->connectionId, (unsigned)ZELKA_DEMO_ROUTER_MAX_STREAMS);
        JexVectorSourceDestruct(&sources);
        return;
      }
      out->streams[out->streamCount++] = {st->ssrc, st->secondarySsrc};
    }
  JexVectorSourceDestruct(&sources);
}

namespace {

// What the router forwards and every participant of the conference decodes,
// by encoding name: the library's codecs (its layered VP9 goes by "preVP9")
// and their repair formats. A codec outside it would reach receivers that
// cannot decode it (the router does not transcode).
const char* const kAudioCodecs[] = {"opus", "red", "telephone-event"};
const char* const kVideoCodecs[] = {"VP8", "VP9", "preVP9", "rtx", "red", "ulpfec"};

// Whether the host takes a codec on a content of the kind.
bool Takes_(int32_t kind, const JexMediaCodec* codec) {
  const char* const* names = kind == JEX_MEDIADESCRIPTION_KIND_Audio ? kAudioCodecs : kVideoCodecs;
  const size_t count = kind == JEX_MEDIADESCRIPTION_KIND_Audio ? sizeof kAudioCodecs / sizeof *kAudioCodecs
                                                              : sizeof kVideoCodecs / sizeof *kVideoCodecs;
  for (size_t i = 0; codec != nullptr && i < count; ++i)
    if (strcasecmp(JexStringGetCStr(&codec->name), names[i]) == 0) return true;
  return false;
}

// Whether the codec an rtx or red entry carries is among the kept ones.
bool CarriedKept_(const JexMediaCodec* codec, const JexVector<JexPayloadBinding>* kept) {
  if (JexVectorGetSize(&codec->associatedCodecs) == 0) return true;
  for (const JexSharedPtr* c = codec->associatedCodecs.begin; c != codec->associatedCodecs.end; ++c)
    for (const JexPayloadBinding* k = kept->begin; k != kept->end; ++k)
      if (JexMediaCodecEqual(&k->codec, c)) return true;
  return false;
}

// The number of a codec's parameter (decimal digits), 0 when it has none.
uint32_t Milliseconds_(const JexSharedPtr* codec, const char* name) {
  const JexString* v = JexMediaCodecGetParameter(codec, name);
  uint32_t ms = 0;
  for (JexSizeT i = 0; v != nullptr && i < v->length && v->text[i] >= '0' && v->text[i] <= '9' &&
                       ms < 100000;
       ++i)
    ms = ms * 10 + (uint32_t)(v->text[i] - '0');
  return ms;
}

bool IsFec_(const char* name) {
  return strcasecmp(name, "red") == 0 || strcasecmp(name, "ulpfec") == 0;
}

bool IsOpus_(const JexPayloadBinding* b) {
  const JexMediaCodec* c = JexMediaCodecGet(&b->codec);
  return c != nullptr && strcasecmp(JexStringGetCStr(&c->name), "opus") == 0;
}

// Opus of a codec list asked for in packets of ms (ptime) and no longer
// (maxptime): what the sender is to send and the router will forward. The
// formats that carry this Opus (RED) are linked to the new one.
bool SetPacketTime_(JexVector<JexPayloadBinding>* codecs, uint32_t ms) {
  char text[16];
  snprintf(text, sizeof text, "%u", (unsigned)ms);
  bool ok = true;
  for (JexPayloadBinding* opus = codecs->begin; ok && opus != codecs->end; ++opus) {
    if (!IsOpus_(opus)) continue;
    JexSharedPtr original;
    JexSharedPtrConstructCopy(&original, &opus->codec);
    for (const char* name : {"ptime", "maxptime"}) {
      JexString n, v;
      JexStringConstructCStr(&n, name, opus->codec.allocator);
      JexStringConstructCStr(&v, text, opus->codec.allocator);
      JexMediaCodecSetParameter(&opus->codec, &n, &v);
      ok = ok && Milliseconds_(&opus->codec, name) == ms;
      JexStringDestruct(&n);
      JexStringDestruct(&v);
    }
    for (JexPayloadBinding* b = codecs->begin; ok && b != codecs->end; ++b) {
      if (b == opus) continue;
      JexMediaCodec* c = JexMediaCodecGet(&b->codec);
      for (JexSizeT i = 0; ok && i < JexVectorGetSize(&c->associatedCodecs); ++i) {
        if (!JexMediaCodecEqual(&c->associatedCodecs.begin[i], &original)) continue;
        ok = JexMediaCodecMakeUnique(&b->codec);
        c = JexMediaCodecGet(&b->codec);
        if (ok) JexSharedPtrAssign(&c->associatedCodecs.begin[i], &opus->codec);
      }
    }
    JexSharedPtrDestruct(&original);
  }
  return ok;
}

}  // namespace

uint32_t ZelkaDemoJinglePacketTime(const uint32_t* maxptimes, size_t count) {
  uint32_t least = 0;
  for (size_t i = 0; i < count; ++i)
    if (maxptimes[i] != 0 && (least == 0 || maxptimes[i] < least)) least = maxptimes[i];
  return least == 0 || least >= ZELKA_DEMO_JINGLE_PACKET_TIME ? ZELKA_DEMO_JINGLE_PACKET_TIME : 10;
}

uint32_t ZelkaDemoJingleMaxPacketTime(const JexSessionCapabilities* remote) {
  JexVector<JexMediaDescription> offers;
  JexVectorMediaDescriptionConstructDefault(&offers, remote->allocator);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  uint32_t least = 0;
  for (const JexMediaDescription* d = offers.begin; d != offers.end; ++d)
    for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b) {
      const uint32_t ms = IsOpus_(b) ? Milliseconds_(&b->codec, "maxptime") : 0;
      if (ms != 0 && (least == 0 || ms < least)) least = ms;
    }
  JexVectorMediaDescriptionDestruct(&offers);
  return least;
}

bool ZelkaDemoJingleSetPacketTime(JexSessionCapabilities* answer, uint32_t packetTime) {
  JexVector<JexMediaDescription> all, audio;
  JexVectorMediaDescriptionConstructDefault(&all, answer->allocator);
  JexVectorMediaDescriptionConstructDefault(&audio, answer->allocator);
  JexSessionCapabilitiesGetConnections(answer, &all);
  bool ok = true;
  for (JexMediaDescription* d = all.begin; ok && d != all.end; ++d)
    if (d->mediaKind == JEX_MEDIADESCRIPTION_KIND_Audio)
      ok = SetPacketTime_(&d->codecs, packetTime) && JexVectorMediaDescriptionPushBack(&audio, d);
  // The audio contents replace their old selves; sources and every other
  // value of the answer stay.
  JexSessionCapabilities changed;
  JexSessionCapabilitiesConstruct(&changed, nullptr, &audio, answer->bandwidth, answer->focus,
                                  answer->allocator);
  if (ok) JexSessionCapabilitiesMergeOverride(answer, &changed, answer->allocator);
  JexSessionCapabilitiesDestruct(&changed);
  JexVectorMediaDescriptionDestruct(&audio);
  JexVectorMediaDescriptionDestruct(&all);
  return ok;
}

bool ZelkaDemoJingleVideoFec(bool standardStack, size_t libraryOthers) {
  return !standardStack || libraryOthers == 0;
}

bool ZelkaDemoJingleIntersectCodecs(JexMediaDescription* answer, uint32_t packetTime,
                                    bool videoFec) {
  // A content of another kind, or one that carries no codec (made to carry
  // sources, or to receive only what the others offer), has nothing to cut.
  if ((answer->mediaKind != JEX_MEDIADESCRIPTION_KIND_Audio &&
       answer->mediaKind != JEX_MEDIADESCRIPTION_KIND_Video) ||
      JexVectorIsEmpty(&answer->codecs))
    return true;
  JexVector<JexPayloadBinding> kept;
  JexVectorPayloadBindingConstructDefault(&kept, answer->allocator);
  bool ok = true, media = false;
  // Media codecs first, in the offer's order (the offerer's preference: a
  // sender that asks for layered VP9 before VP8 sends it); then the repair
  // formats whose carried codec stayed.
  for (int pass = 0; ok && pass < 2; ++pass)
      for (const JexPayloadBinding* b = answer->codecs.begin; ok && b != answer->codecs.end; ++b) {
        const JexMediaCodec* codec = JexMediaCodecGet(&b->codec);
        if (!Takes_(answer->mediaKind, codec)) continue;
        const char* name = JexStringGetCStr(&codec->name);
        const bool repair = strcasecmp(name, "rtx") == 0 || strcasecmp(name, "red") == 0 ||
                            strcasecmp(name, "ulpfec") == 0 || strcasecmp(name, "telephone-event") == 0;
        if (repair != (pass == 1)) continue;
        if (!videoFec && answer->mediaKind == JEX_MEDIADESCRIPTION_KIND_Video && IsFec_(name))
          continue;
        if (pass == 1 && strcasecmp(name, "ulpfec") != 0 && strcasecmp(name, "telephone-event") != 0 &&
            !CarriedKept_(codec, &kept))
          continue;
        ok = JexVectorPayloadBindingPushBack(&kept, b);
        media = media || !repair;
      }
  if (ok && !media) {
    std::string offered;
    for (const JexPayloadBinding* b = answer->codecs.begin; b != answer->codecs.end; ++b)
      offered += (offered.empty() ? "" : ", ") + std::string(JexStringGetCStr(&JexMediaCodecGet(&b->codec)->name));
    JEX_LOG_WARNING(Log_(), "Content %u refused: no codec in common with the conference (offered: %s)",
                    (unsigned)answer->connectionId, offered.empty() ? "none" : offered.c_str());
  }
  if (ok && media) ok = SetPacketTime_(&kept, packetTime);
  if (ok && media) {
    JexVectorPayloadBindingDestruct(&answer->codecs);
    answer->codecs = kept;
  } else {
    JexVectorPayloadBindingDestruct(&kept);
  }
  return ok && media;
}

bool ZelkaDemoJingleAnswer(const JexMediaDescription* offer, const ZelkaDemoRouterTransport* local,
                           JexTransportPlugIn** udp, JexMediaDescription* out, uint32_t packetTime,
                           bool videoFec) {
  if (JexMediaDescriptionConstructCopy(out, offer) == nullptr) return false;
  JexAllocator* a = out->allocator;
  bool ok = KeepCarriedExtensions_(out) &&
            ZelkaDemoJingleIntersectCodecs(out, packetTime, videoFec) &&
            JexStringAssignCStr(&out->iceUserFragment, local->ufrag) != nullptr &&
            JexStringAssignCStr(&out->icePassword, local->pwd) != nullptr;
  out->hasIceUserFragment = out->hasIcePassword = true;
  out->hasSetupRole = true;
  out->setupRole = kPassive;
  out->dtls = true;
  out->rtcpMux = local->rtcpMux;
  JexVectorMediaCryptoClear(&out->crypto);
  JexVectorMediaFingerprintClear(&out->fingerprints);
  JexMediaFingerprint f;
  if (ok && JexMediaFingerprintConstruct(&f, local->fingerprintHash, local->fingerprint,
                                         strlen(local->fingerprint), a) != nullptr) {
    ok = JexVectorMediaFingerprintPushBack(&out->fingerprints, &f);
    JexMediaFingerprintDestruct(&f);
  } else {
    ok = false;
  }
  out->hasFingerprints = true;
  JexVectorMediaTransportDescriptionClear(&out->transports);
  for (uint32_t component = 1; ok && component <= 2; ++component) {
    JexVector<JexTransportAddress> addresses;
    JexTransportAddressVectorConstructDefault(&addresses, a);
    for (uint32_t i = 0; ok && i < local->candidateCount && i < ZELKA_DEMO_ROUTER_MAX_CANDIDATES;
         ++i) {
      const ZelkaDemoRouterCandidate* c = &local->candidates[i];
      if (c->component != component) continue;
      char text[96];
      const bool v6 = strchr(c->address, ':') != nullptr;
      snprintf(text, sizeof text, v6 ? "[%s]:%u" : "%s:%u", c->address, (unsigned)c->port);
      JexTransportAddress address;
      if (JexTransportAddressConstructFromName(&address, udp, text, strlen(text)) == nullptr) {
        ok = false;
        break;
      }
      int32_t type = JEX_TRANSPORTADDRESSTYPE_HOST;
      JexTransportAddressTypeFromString(c->type, &type);
      JexTransportAddressSetType(&address, type);
      JexTransportAddressSetPriority(&address, c->priority);
      ok = JexTransportAddressSetHostCStr(&address, c->foundation) &&
           JexTransportAddressVectorPushBack(&addresses, &address);
      JexTransportAddressDestruct(&address);
    }
    if (ok && JexVectorGetSize(&addresses) > 0) {
      JexMediaTransportDescription t;
      const int32_t index = component == 1 ? JEX_MEDIATRANSPORT_RTP : JEX_MEDIATRANSPORT_RTCP;
      ok = JexMediaTransportDescriptionConstruct(&t, index, &addresses, a) != nullptr;
      if (ok) {
        ok = JexVectorMediaTransportDescriptionPushBack(&out->transports, &t);
        JexMediaTransportDescriptionDestruct(&t);
      }
    }
    JexTransportAddressVectorDestruct(&addresses);
  }
  if (!ok) {
    JEX_LOG_ERROR(Log_(), "Answer to content %u not built", (unsigned)offer->connectionId);
    JexMediaDescriptionDestruct(out);
  }
  return ok;
}

namespace {

// The router transport name of every content of an offer, in its order: a
// second content of a kind (a client's shared content beside its camera:
// both read as video) is named by its kind and its id, the same on every
// leg of clients that offer alike. Empty names for contents of no kind.
std::vector<std::string> ContentNames(const JexVector<JexMediaDescription>* offers) {
  std::vector<std::string> names;
  std::set<std::string> named;
  for (const JexMediaDescription* d = offers->begin; d != offers->end; ++d) {
    char name[32];
    if (!ZelkaDemoJingleTransportName(d, name, sizeof name)) {
      names.push_back("");
      continue;
    }
    // A content the host added for another sender keeps its own name.
    if (AddedContent_(d) || !named.insert(name).second) {
      char kind[16];  // the name's first 15 characters
      snprintf(kind, sizeof kind, "%.*s", (int)sizeof kind - 1, name);
      snprintf(name, sizeof name, "%s-%u", kind, (unsigned)d->connectionId);
      named.insert(name);
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

std::vector<std::string> ZelkaDemoJingleContentNames(const JexSessionCapabilities* remote) {
  JexVector<JexMediaDescription> offers;
  JexVectorMediaDescriptionConstructDefault(&offers, remote->allocator);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  std::vector<std::string> names = ContentNames(&offers);
  JexVectorMediaDescriptionDestruct(&offers);
  return names;
}

namespace {

// Whether two fingerprints name the same certificate: the same hash (any
// letter case) over the same digest.
bool SameFingerprint_(const JexMediaFingerprint* a, const JexMediaFingerprint* b) {
  return strcasecmp(JexStringGetCStr(&a->hashFunction), JexStringGetCStr(&b->hashFunction)) == 0 &&
         a->length == b->length && memcmp(a->bytes, b->bytes, a->length) == 0;
}

// A restart's transport as the router takes it: the content's new ICE
// credentials and candidates, with the DTLS fingerprint and role agreed at
// the answer. An ICE restart alone does not renegotiate DTLS: a restart
// that leaves them out keeps the offer's; one that names another
// certificate asks for a new DTLS association, which the router does not
// make mid-session.
bool ReadRestart_(const JexMediaDescription* t, const JexMediaDescription* offer,
                  ZelkaDemoRouterTransport* out) {
  const unsigned id = (unsigned)t->connectionId;
  JexMediaDescription merged;
  if (JexMediaDescriptionConstructCopy(&merged, t) == nullptr) return false;
  bool ok = true;
  if (!t->hasFingerprints || JexVectorIsEmpty(&t->fingerprints)) {
    JexVectorMediaFingerprintClear(&merged.fingerprints);
    for (const JexMediaFingerprint* f = offer->fingerprints.begin;
         ok && f != offer->fingerprints.end; ++f)
      ok = JexVectorMediaFingerprintPushBack(&merged.fingerprints, f);
    merged.hasFingerprints = offer->hasFingerprints;
    if (!t->hasSetupRole) {
      merged.hasSetupRole = offer->hasSetupRole;
      merged.setupRole = offer->setupRole;
    }
  } else if (JexVectorIsEmpty(&offer->fingerprints) ||
             !SameFingerprint_(t->fingerprints.begin, offer->fingerprints.begin)) {
    JEX_LOG_WARNING(Log_(), "ICE restart of content %u refused: it names another DTLS "
                    "certificate than the session's", id);
    ok = false;
  }
  ok = ok && ZelkaDemoJingleReadOffer(&merged, out);
  JexMediaDescriptionDestruct(&merged);
  return ok;
}

}  // namespace

bool ZelkaDemoJingleRestartTransports(ZelkaDemoRouter* router, const char* leg,
                                      const JexSessionCapabilities* remote,
                                      const JexVector<JexMediaDescription>* transports,
                                      JexTransportPlugIn** udp, JexAllocator* allocator,
                                      JexVector<JexMediaDescription>* answers,
                                      uint32_t packetTime) {
  JexVector<JexMediaDescription> offers;
  JexVectorMediaDescriptionConstructDefault(&offers, allocator);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  const std::vector<std::string> names = ContentNames(&offers);
  bool ok = !JexVectorIsEmpty(transports);
  for (const JexMediaDescription* t = transports->begin; ok && t != transports->end; ++t) {
    const unsigned id = (unsigned)t->connectionId;
    const JexMediaDescription* offer = nullptr;
    std::string name;
    for (size_t i = 0; i < names.size(); ++i)
      if (offers.begin[i].connectionId == t->connectionId) {
        offer = &offers.begin[i];
        name = names[i];
      }
    if (offer == nullptr || name.empty()) {
      JEX_LOG_WARNING(Log_(), "Transport of content %u of %s refused: no such content", id, leg);
      ok = false;
      break;
    }
    // The fragment names the generation: the one in use takes the
    // candidates (trickled, or none at the end of the peer's gathering);
    // a new one with a password is an ICE restart.
    char current[sizeof ZelkaDemoRouterTransport{}.ufrag] = "";
    const bool known = ZelkaDemoRouterGetRemoteUfrag(router, leg, name.c_str(), current,
                                                     sizeof current);
    ZelkaDemoRouterTransport theirs;
    memset(&theirs, 0, sizeof theirs);
    if (known && JexStringEqualCStr(&t->iceUserFragment, current)) {
      ok = Copy_(theirs.ufrag, sizeof theirs.ufrag, current);
      ReadCandidates_(t, t->rtcpMux || offer->rtcpMux, &theirs);
      ok = ok && (theirs.candidateCount == 0 ||
                  ZelkaDemoRouterAddRemoteCandidates(router, leg, name.c_str(), &theirs));
      if (!ok) JEX_LOG_WARNING(Log_(), "Candidates of content %u of %s not taken", id, leg);
      continue;
    }
    if (!t->hasIcePassword || JexStringIsEmpty(&t->icePassword)) {
      JEX_LOG_WARNING(Log_(), "Transport of content %u of %s refused: a new ICE username "
                      "fragment without a password", id, leg);
      ok = false;
      break;
    }
    ok = ReadRestart_(t, offer, &theirs);
    // A transport-info carries the transport alone (XEP-0176): RTP and RTCP
    // stay on it as the content negotiated.
    if (ok) theirs.rtcpMux = theirs.rtcpMux || offer->rtcpMux;
    ZelkaDemoRouterTransport ours;
    ok = ok && ZelkaDemoRouterRestartIce(router, leg, name.c_str(), &theirs, &ours);
    if (!ok) {
      JEX_LOG_WARNING(Log_(), "New transport of content %u of %s not taken", id, leg);
      break;
    }
    // The answer keeps the codecs the session accepted with.
    JexMediaDescription answer;
    ok = ZelkaDemoJingleAnswer(offer, &ours, udp, &answer, packetTime);
    if (ok) {
      ok = JexVectorMediaDescriptionPushBack(answers, &answer);
      JexMediaDescriptionDestruct(&answer);
    }
  }
  JexVectorMediaDescriptionDestruct(&offers);
  return ok;
}

namespace {

// The other senders' sources as this leg's answer names them: each on this
// leg's content of its kind (audio sources on the audio content, every
// other on the first video content), so that a standard receiver knows the
// SSRCs it is sent, their RTCP names and tracks, and which resends pair
// with which stream. Sources of a kind the leg has no content for are left
// out.
bool PlaceOthers_(const JexVector<JexSource>* others, const JexVector<JexMediaDescription>* answers,
                  JexVector<JexSource>* out) {
  for (const JexSource* o = others->begin; o != others->end; ++o) {
    const int32_t kind = KindOf_(o);
    const JexMediaDescription* to = nullptr;
    for (const JexMediaDescription* d = answers->begin; to == nullptr && d != answers->end; ++d)
      if (d->mediaKind == kind) to = d;
    if (to == nullptr || JexVectorIsEmpty(&o->streams)) continue;
    JexSource copy;
    if (JexSourceConstructCopy(&copy, o) == nullptr) return false;
    for (JexSourceStream* t = copy.streams.begin; t != copy.streams.end; ++t) {
      t->connId = (uint16_t)to->connectionId;
      t->hasConnId = true;
    }
    const bool ok = JexVectorSourcePushBack(out, &copy);
    JexSourceDestruct(&copy);
    if (!ok) return false;
  }
  return true;
}

// The router's view of a leg answered without RED and ULPFEC: their
// payload types (and the rtx of RED) are not the leg's, so that the router
// neither wraps for it nor takes them from it.
void LeaveOutFec_(ZelkaDemoRouterMedia* media) {
  uint8_t fec[ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES];
  size_t fecCount = 0, kept = 0;
  for (size_t i = 0; i < media->payloadTypeCount; ++i)
    if (IsFec_(media->payloadTypes[i].name)) fec[fecCount++] = media->payloadTypes[i].payloadType;
  for (size_t i = 0; i < media->payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* p = &media->payloadTypes[i];
    bool out = IsFec_(p->name);
    for (size_t j = 0; !out && strcasecmp(p->name, "rtx") == 0 && j < fecCount; ++j)
      out = p->associated == fec[j];
    if (!out) media->payloadTypes[kept++] = *p;
  }
  media->payloadTypeCount = kept;
}

}  // namespace

int32_t ZelkaDemoJingleAnswerSession(ZelkaDemoRouter* router, const char* leg,
                                     const JexSessionCapabilities* remote,
                                     const JexVector<JexSource>* others, JexTransportPlugIn** udp,
                                     JexAllocator* allocator, JexSessionCapabilities* local,
                                     bool wrongFingerprint, uint32_t packetTime, bool videoFec) {
  JexAllocator* a = allocator;
  JexVector<JexMediaDescription> offers, answers;
  JexVectorMediaDescriptionConstructDefault(&offers, a);
  JexVectorMediaDescriptionConstructDefault(&answers, a);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  int32_t result = JexVectorGetSize(&offers) == 0 ? 3 : 0;
  const std::vector<std::string> names = ContentNames(&offers);
  for (const JexMediaDescription* d = offers.begin; result == 0 && d != offers.end; ++d) {
    const char* name = names[(size_t)(d - offers.begin)].c_str();
    ZelkaDemoRouterTransport theirs, ours;
    if (name[0] == '\0' || !ZelkaDemoJingleReadOffer(d, &theirs)) {
      result = 3;
      break;
    }
    // An offer with no codec in common with the conference is refused
    // before anything is opened for it (the reason logged).
    JexMediaDescription probe;
    if (JexMediaDescriptionConstructCopy(&probe, d) == nullptr) {
      result = 5;
      break;
    }
    const bool common = ZelkaDemoJingleIntersectCodecs(&probe, packetTime, videoFec);
    JexMediaDescriptionDestruct(&probe);
    if (!common) {
      result = 3;
      break;
    }
    if (!ZelkaDemoRouterAddTransport(router, leg, name, &ours)) {
      JEX_LOG_ERROR(Log_(), "Transport %s of %s not opened in the router", name, leg);
      result = 5;
      break;
    }
    if (wrongFingerprint && ours.fingerprint[0] != '\0')
      ours.fingerprint[0] = ours.fingerprint[0] == '0' ? '1' : '0';
    ZelkaDemoRouterMedia media;
    ZelkaDemoJingleReadMedia(d, &media);
    if (!videoFec && d->mediaKind == JEX_MEDIADESCRIPTION_KIND_Video) LeaveOutFec_(&media);
    ZelkaDemoJingleReadStreams(remote, d, &media);
    if (!ZelkaDemoRouterSetMedia(router, leg, name, &media)) {
      result = 5;
      break;
    }
    if (!ZelkaDemoRouterSetRemote(router, leg, name, &theirs)) {
      // The offer's fault (the router logged what it refused): RTP and
      // RTCP on separate ports is what the router does not do, the rest
      // an offer it cannot use.
      result = theirs.rtcpMux ? 3 : 7;
      break;
    }
    JexMediaDescription answer;
    if (!ZelkaDemoJingleAnswer(d, &ours, udp, &answer, packetTime, videoFec)) {
      result = 5;
      break;
    }
    if (!JexVectorMediaDescriptionPushBack(&answers, &answer)) result = 5;
    JexMediaDescriptionDestruct(&answer);
  }
  JexVector<JexSource> placed;
  JexVectorSourceConstructDefault(&placed, a);
  if (result == 0 && others != nullptr && !PlaceOthers_(others, &answers, &placed)) result = 5;
  if (result == 0)
    JexSessionCapabilitiesConstruct(local, JexVectorIsEmpty(&placed) ? nullptr : &placed, &answers,
                                    remote->bandwidth, false, a);
  JexVectorSourceDestruct(&placed);
  JexVectorMediaDescriptionDestruct(&answers);
  JexVectorMediaDescriptionDestruct(&offers);
  return result;
}

bool ZelkaDemoJingleIsStandardOffer(const JexSessionCapabilities* remote) {
  JexVector<JexMediaDescription> offers;
  JexVectorMediaDescriptionConstructDefault(&offers, remote->allocator);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  const char* app = JexPayloadTypeManagerGetAppName();
  bool ours = false;
  for (const JexMediaDescription* d = offers.begin; !ours && d != offers.end; ++d)
    for (const JexMediaFeedback* f = d->feedback.begin; !ours && f != d->feedback.end; ++f)
      for (const JexStringPair* a = f->attributes.begin; !ours && a != f->attributes.end; ++a)
        ours = JexStringEqualCStr(&a->first, "app") && JexStringEqualCStr(&a->second, app);
  JexVectorMediaDescriptionDestruct(&offers);
  return !ours;
}

int ZelkaDemoJingleSenderContent(ZelkaDemoRouter* router, const char* leg,
                                 const JexSessionCapabilities* remote, const char* senderLeg,
                                 const JexSessionCapabilities* senderRemote, int32_t kind,
                                 uint32_t id, JexTransportPlugIn** udp, JexAllocator* allocator,
                                 JexMediaDescription* content, JexVector<JexSource>* sources,
                                 char* transportName, size_t nameSize, uint32_t packetTime) {
  JexVector<JexMediaDescription> offers;
  JexVectorMediaDescriptionConstructDefault(&offers, allocator);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  const JexMediaDescription* own = nullptr;  // the participant's first content of the kind
  for (const JexMediaDescription* d = offers.begin; own == nullptr && d != offers.end; ++d)
    if (d->mediaKind == kind && !AddedContent_(d)) own = d;
  JexVector<JexSource> theirs;
  JexVectorSourceConstructDefault(&theirs, allocator);
  JexSessionCapabilitiesGetSources(senderRemote, &theirs);
  JexSizeT carried = 0;
  for (const JexSource* s = theirs.begin; s != theirs.end; ++s)
    if (KindOf_(s) == kind && !JexVectorIsEmpty(&s->streams)) ++carried;
  char name[48] = "";
  char senderContent[32] = "";
  int result = own != nullptr && carried != 0 && ZelkaDemoJingleTransportName(own, senderContent,
                                                                             sizeof senderContent)
                   ? 1
                   : 0;
  snprintf(name, sizeof name, "%s-%u", senderContent, (unsigned)id);
  ZelkaDemoRouterTransport ours;
  bool opened = false;
  if (result == 1) {
    // The sender's content these streams come from: its first of the kind.
    JexVector<JexMediaDescription> senders;
    JexVectorMediaDescriptionConstructDefault(&senders, allocator);
    JexSessionCapabilitiesGetConnections(senderRemote, &senders);
    const JexMediaDescription* from = nullptr;
    for (const JexMediaDescription* d = senders.begin; from == nullptr && d != senders.end; ++d)
      if (d->mediaKind == kind && !AddedContent_(d)) from = d;
    ZelkaDemoRouterMedia media;
    ZelkaDemoJingleReadMedia(own, &media);
    MidOf_(id, media.mid, sizeof media.mid);  // the added content's own name
    opened = ZelkaDemoRouterAddTransport(router, leg, name, &ours);
    bool answered = false;
    if (!opened || !ZelkaDemoJingleAnswer(own, &ours, udp, content, packetTime)) {
      result = -1;
    } else {
      answered = true;
      if (!CutToSender_(from, content, &media) ||
          !ZelkaDemoRouterSetMedia(router, leg, name, &media) ||
          !ZelkaDemoRouterRouteTransport(router, leg, name, senderLeg, senderContent))
        result = -1;
    }
    if (result == -1 && answered) JexMediaDescriptionDestruct(content);
    JexVectorMediaDescriptionDestruct(&senders);
  }
  if (result == 1) {
    // An offer of its own: the participant takes the client role (the
    // router serves DTLS only), as an offer leaves it to the answer.
    content->connectionId = id;
    content->setupRole = kActpass;
    for (const JexSource* s = theirs.begin; result == 1 && s != theirs.end; ++s) {
      if (KindOf_(s) != kind || JexVectorIsEmpty(&s->streams)) continue;
      JexSource copy;
      const std::string renamed = std::to_string(id) + "-" + JexStringGetCStr(&s->id);
      if (JexSourceConstructCopy(&copy, s) == nullptr) {
        result = -1;
        break;
      }
      bool ok = JexStringAssignCStr(&copy.id, renamed.c_str()) != nullptr;
      for (JexSourceStream* t = copy.streams.begin; t != copy.streams.end; ++t) {
        t->connId = (uint16_t)id;
        t->hasConnId = true;
      }
      ok = ok && JexVectorSourcePushBack(sources, &copy);
      JexSourceDestruct(&copy);
      if (!ok) result = -1;
    }
    if (result != 1) JexMediaDescriptionDestruct(content);
  }
  if (result == 1) snprintf(transportName, nameSize, "%s", name);
  if (result == -1) {
    JEX_LOG_ERROR(Log_(), "Content %s of %s for the streams of %s not made", name, leg, senderLeg);
    if (opened) ZelkaDemoRouterRemoveTransport(router, leg, name);
  }
  JexVectorSourceDestruct(&theirs);
  JexVectorMediaDescriptionDestruct(&offers);
  return result;
}
