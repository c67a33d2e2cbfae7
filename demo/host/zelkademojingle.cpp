// Offers to router transports and router transports to answers.
#include "demo/host/zelkademojingle.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/transport/jextransportaddress.h"

namespace {

JexLogCategory Log_() {
  static const JexLogCategory category =
      JexLogRegisterCategory("DemoJingle", "The demo host's Jingle answers");
  return category;
}

// DTLS roles as the descriptions number them.
constexpr int32_t kActive = 0, kPassive = 1, kActpass = 2;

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
  for (const JexMediaTransportDescription* t = offer->transports.begin;
       t != offer->transports.end; ++t) {
    // With RTP and RTCP on one transport, the RTCP component is none of
    // the router's business.
    if (offer->rtcpMux && t->index == JEX_MEDIATRANSPORT_RTCP) continue;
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
  out->extensionsListed = offer->hasHeaderExtensions;
  if (!offer->hasHeaderExtensions) return;
  for (const JexMediaHeaderExtension* e = offer->headerExtensions.begin;
       e != offer->headerExtensions.end; ++e) {
    if (e->id == 0 || e->id > 255) continue;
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

bool ZelkaDemoJingleAnswer(const JexMediaDescription* offer, const ZelkaDemoRouterTransport* local,
                           JexTransportPlugIn** udp, JexMediaDescription* out) {
  if (JexMediaDescriptionConstructCopy(out, offer) == nullptr) return false;
  JexAllocator* a = out->allocator;
  bool ok = JexStringAssignCStr(&out->iceUserFragment, local->ufrag) != nullptr &&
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
    if (!named.insert(name).second) {
      char kind[16];
      snprintf(kind, sizeof kind, "%s", name);
      snprintf(name, sizeof name, "%s-%u", kind, (unsigned)d->connectionId);
      named.insert(name);
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

bool ZelkaDemoJingleRestartTransports(ZelkaDemoRouter* router, const char* leg,
                                      const JexSessionCapabilities* remote,
                                      const JexVector<JexMediaDescription>* transports,
                                      JexTransportPlugIn** udp, JexAllocator* allocator,
                                      JexVector<JexMediaDescription>* answers) {
  JexVector<JexMediaDescription> offers;
  JexVectorMediaDescriptionConstructDefault(&offers, allocator);
  JexSessionCapabilitiesGetConnections(remote, &offers);
  const std::vector<std::string> names = ContentNames(&offers);
  bool ok = !JexVectorIsEmpty(transports);
  for (const JexMediaDescription* t = transports->begin; ok && t != transports->end; ++t) {
    const JexMediaDescription* offer = nullptr;
    std::string name;
    for (size_t i = 0; i < names.size(); ++i)
      if (offers.begin[i].connectionId == t->connectionId) {
        offer = &offers.begin[i];
        name = names[i];
      }
    ZelkaDemoRouterTransport theirs, ours;
    ok = offer != nullptr && !name.empty() && ZelkaDemoJingleReadOffer(t, &theirs) &&
         ZelkaDemoRouterRestartIce(router, leg, name.c_str(), &theirs, &ours);
    if (!ok) {
      JEX_LOG_WARNING(Log_(), "New transport of content %u of %s not taken",
                      (unsigned)t->connectionId, leg);
      break;
    }
    // The answer keeps the codecs the session accepted with.
    JexMediaDescription answer;
    ok = ZelkaDemoJingleAnswer(offer, &ours, udp, &answer);
    if (ok) {
      ok = JexVectorMediaDescriptionPushBack(answers, &answer);
      JexMediaDescriptionDestruct(&answer);
    }
  }
  JexVectorMediaDescriptionDestruct(&offers);
  return ok;
}

int32_t ZelkaDemoJingleAnswerSession(ZelkaDemoRouter* router, const char* leg,
                                     const JexSessionCapabilities* remote,
                                     JexTransportPlugIn** udp, JexAllocator* allocator,
                                     JexSessionCapabilities* local, bool wrongFingerprint) {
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
    if (!ZelkaDemoRouterAddTransport(router, leg, name, &ours)) {
      JEX_LOG_ERROR(Log_(), "Transport %s of %s not opened in the router", name, leg);
      result = 5;
      break;
    }
    if (wrongFingerprint && ours.fingerprint[0] != '\0')
      ours.fingerprint[0] = ours.fingerprint[0] == '0' ? '1' : '0';
    ZelkaDemoRouterMedia media;
    ZelkaDemoJingleReadMedia(d, &media);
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
    if (!ZelkaDemoJingleAnswer(d, &ours, udp, &answer)) {
      result = 5;
      break;
    }
    if (!JexVectorMediaDescriptionPushBack(&answers, &answer)) result = 5;
    JexMediaDescriptionDestruct(&answer);
  }
  if (result == 0)
    JexSessionCapabilitiesConstruct(local, nullptr, &answers, remote->bandwidth, false, a);
  JexVectorMediaDescriptionDestruct(&answers);
  JexVectorMediaDescriptionDestruct(&offers);
  return result;
}
