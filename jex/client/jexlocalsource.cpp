// Local sources: configuration, start and stop of the sender, show and
// hide, codec choice from the peer's media descriptions.
#include "jex/client/jexlocalsource.h"

#include <stdio.h>
#include <strings.h>

#include <utility>
#include <vector>

#include "jex/client/jexclient.h"
#include "jex/client/jexclientsender.h"
#include "jex/os/jexlog.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstrbuffer.h"
#include "jex/utils/jexstringpair.h"

namespace {

// The handle's object is cast without a check, so callers must pass a handle that holds a local
// source; an empty one would give null, which the functions below dereference.
JexLocalSource* Local(const JexSharedPtr* h) { return (JexLocalSource*)JexSharedPtrGet(h); }

// The deleter given to the shared handle. It destructs and then frees with the size that
// JexLocalSourceConstruct allocated, and that function also calls it directly when the handle
// itself cannot be built.
void DeleteLocal(void* object, JexAllocator* allocator) {
  JexLocalSourceImplDestruct((JexLocalSource*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexLocalSource));
}

// The sender with a use taken, under the lock; null without one.
JexClientSender* AcquireSender(JexLocalSource* s) {
  // Reading the pointer and taking the use form one step under the lock. Stop clears s->sender
  // under the same lock before it releases it, so a sender seen here cannot lose that reference
  // before ours is added. The caller must release what it gets.
  JexCriticalSectionEnter(&s->lock);
  JexClientSender* sender = s->sender;
  if (sender != nullptr) JexClientSenderAcquire(sender);
  JexCriticalSectionLeave(&s->lock);
  return sender;
}

// The description's id, copied under the lock; false when out of memory.
bool CopyId(JexLocalSource* s, JexString* out) {
  // Start rewrites the id under this lock, so callers work on a copy and can then call the media
  // session with the lock left. On true the caller destructs the copy; on false there is nothing
  // to destruct.
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexStringConstructCopy(out, &s->source.id) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// The types above the two audio ones take video constraints.
bool IsVideoType(int32_t type) { return type > JEX_SOURCETYPE_NoninteractiveAudio; }

// Only the entries a sender of this type can use: no FEC, no
// retransmission format, the source's media kind.
bool CodecUsable(const JexMediaCodec* codec, int32_t sourceType) {
  // The repair formats are dropped by name, in any letter case, before the media kind is compared,
  // since an entry of the right kind could still be one of them.
  if (strcasecmp(JexStringGetCStr(&codec->name), "ulpfec") == 0) return false;
  if (strcasecmp(JexStringGetCStr(&codec->name), "rtx") == 0) return false;
  JexMediaType kind;
  // A source type with no media kind makes every codec unusable. The && order matters: kind is
  // read only after the lookup has filled it.
  return JexSourceTypeGetMediaType(sourceType, &kind) && codec->mediaType == kind;
}

// Steps of the codec choice on the peer's receive list for the source's
// connection: log the list, record its first "ulpfec" as the connection's
// FEC codec, let the owner pick among the usable entries and make the pick
// the send codec. False when nothing usable remains or the pick is refused.
bool SelectReceivedCodec(JexLocalSource* s, const JexSharedPtr* h, const JexString* id,
                         const JexMediaDescription* found) {
  // The caller passes the id as a copy and holds no lock, because the owner's hook and the session
  // are both called from here.
  int32_t type = s->source.type;
  // The line is built only when the level is enabled, and a failure to build it loses the log
  // entry but not the codec choice.
  if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexCodecNegotiation)) {
    JexString line;
    if (JexStringConstructFormatted(&line, s->allocator, "List of %s codecs received: ",
                                    JexSourceTypeGetName((JexSourceType)type)) != nullptr) {
      const char* separator = "";
      for (const JexPayloadBinding* b = found->codecs.begin; b != found->codecs.end; ++b) {
        const auto* codec = (const JexMediaCodec*)JexSharedPtrGet(&b->codec);
        JexStringAppendFormatted(&line, "%s%u: %s", separator, b->payloadType,
                                 codec != nullptr ? JexStringGetCStr(&codec->name) : "?");
        separator = "; ";
      }
      JEX_LOG_INFO(JexCodecNegotiation, "%s", JexStringGetCStr(&line));
      JexStringDestruct(&line);
    }
  }
  JexVector<JexSharedPtr> usable;
  JexVectorSharedVoidPtrConstructDefault(&usable, s->allocator);
  // Keeps the peer's number for each usable codec. For a video source and the list 96 VP8, 97 rtx,
  // 98 H264, 99 ulpfec, usable holds VP8 and H264 and this holds 96 and 98, so a pick of 1 sends
  // H264 as 98. Both must grow together or a codec would go out under another one's number.
  std::vector<uint32_t> payloadTypes;  // parallel to usable
  bool fecSeen = false;
  bool ok = true;
  for (const JexPayloadBinding* b = found->codecs.begin; ok && b != found->codecs.end; ++b) {
    const auto* codec = (const JexMediaCodec*)JexSharedPtrGet(&b->codec);
    // An entry without a codec is skipped here, although the log above still shows it as "?".
    if (codec == nullptr) continue;
    // This test has to come before the usable filter, which drops "ulpfec". Later entries of that
    // name are ignored, and a failure to set the FEC codec does not stop the choice.
    if (!fecSeen && strcasecmp(JexStringGetCStr(&codec->name), "ulpfec") == 0) {
      fecSeen = true;
      (void)JexClientMediaSessionSetFecCodec(s->mediaSession, found->connectionId, &b->codec);
    }
    if (CodecUsable(codec, type)) {
      ok = JexVectorSharedVoidPtrPushBack(&usable, &b->codec);
      if (ok) payloadTypes.push_back(b->payloadType);
    }
  }
  // Stays false when the list ran out of memory or no entry was usable; the caller then falls back
  // to the default codec.
  bool selected = false;
  if (ok && !JexVectorIsEmpty(&usable)) {
    // Without a hook the index is set to the list size, which is out of range on purpose: with 3
    // usable entries it becomes 3, and the check below turns it into 0, the first in the peer's
    // order. A hook that answers -1 or too large a number ends at 0 in the same way.
    int32_t index = s->owner->selectCodec != nullptr
                        ? s->owner->selectCodec(s->owner, h, &usable)
                        : (int32_t)JexVectorGetSize(&usable);
    if (index < 0 || (JexSizeT)index >= JexVectorGetSize(&usable)) index = 0;
    selected = JexClientMediaSessionSelectSendCodec(s->mediaSession, id, &usable.begin[index],
                                                    payloadTypes[(size_t)index]);
    if (!selected)
      JEX_LOG_WARNING(JexCodecNegotiation,
                      "Codec choice for local source \"%s\" refused: default codec used",
                      JexStringGetCStr(&s->source.name));
  }
  // Releases the list's handles; the owner's hook must not keep a pointer into the vector it was
  // shown.
  JexVectorSharedVoidPtrDestruct(&usable);
  return selected;
}

}  // namespace

extern "C" {

// ---- Configuration

JexLocalSourceConfig* JexLocalSourceConfigConstruct(JexLocalSourceConfig* config, int32_t type,
                                                    void* mediaObject, JexAllocator* allocator) {
  (void)mediaObject;  // the show record carries it to the resource manager
  // The kind decides which member is built, id for the audio types and constraints for the others.
  // Copy and destruct go by kind alone, so it has to match the member that exists.
  if (!IsVideoType(type)) {
    config->kind = JEX_LOCALSOURCECONFIG_Unconstrained;
    return JexStringConstructDefault(&config->id, allocator) == nullptr ? nullptr : config;
  }
  config->kind = JEX_LOCALSOURCECONFIG_Video;
  // Built with an empty source id, because a source gets its real id only at start.
  // JexLocalSourceCopyVideoConstraints fills it in on the copies it hands out.
  if (JexVideoSourceConstraintsConstruct(&config->constraints, "", allocator) == nullptr)
    return nullptr;
  // A failure here comes after the constraints were built, so they are undone first; a null result
  // leaves the caller nothing to destruct.
  if (!JexVideoSourceConstraintsSet(&config->constraints,
                                    JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff, 0)) {
    JexVideoSourceConstraintsDestruct(&config->constraints);
    return nullptr;
  }
  return config;
}

// Expects raw storage in config, not a constructed value. After a null result config must not be
// destructed, as no member is left built.
JexLocalSourceConfig* JexLocalSourceConfigConstructCopy(JexLocalSourceConfig* config,
                                                        const JexLocalSourceConfig* other,
                                                        JexAllocator* allocator) {
  config->kind = other->kind;
  if (other->kind == JEX_LOCALSOURCECONFIG_Video)
    return JexVideoSourceConstraintsConstructCopy(&config->constraints, &other->constraints) ==
                   nullptr
               ? nullptr
               : config;
  // An empty string is built first so that the assignment has a valid target; if the assignment
  // fails, that string is destructed again.
  if (JexStringConstructDefault(&config->id, allocator) == nullptr) return nullptr;
  if (JexStringAssign(&config->id, &other->id) == nullptr) {
    JexStringDestruct(&config->id);
    return nullptr;
  }
  return config;
}

// Only the member that kind names was ever constructed, so exactly one is destructed.
void JexLocalSourceConfigDestruct(JexLocalSourceConfig* config) {
  if (config->kind == JEX_LOCALSOURCECONFIG_Video)
    JexVideoSourceConstraintsDestruct(&config->constraints);
  else
    JexStringDestruct(&config->id);
}

// ---- Construction and lifetime

JexLocalSource* JexLocalSourceImplConstruct(JexLocalSource* s, int32_t type,
                                            const JexLocalSourceConfig* config, const char* name,
                                            void* mediaObject, JexClientMediaSession* mediaSession,
                                            JexLocalSourceOwner* owner, JexAllocator* allocator) {
  // Wraps the literal with no allocator, which is why no path below destructs it.
  JexString zero;
  JexStringWrapCStrLen(&zero, "0", 1, nullptr);
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  // The parts are built in a fixed order, and each failure jumps to the label that undoes only
  // what already exists.
  if (JexCriticalSectionConstruct(&s->configLock) == nullptr) goto undoLock;
  if (JexSourceConstruct(&s->source, (JexSourceType)type, &zero, allocator) == nullptr)
    goto undoConfigLock;
  if (name != nullptr && JexStringAssignCStr(&s->source.name, name) == nullptr) goto undoSource;
  // With no config given, one is derived from the type. This is the last step that can fail, so
  // the config needs no undo label of its own.
  if ((config != nullptr ? JexLocalSourceConfigConstructCopy(&s->config, config, allocator)
                         : JexLocalSourceConfigConstruct(&s->config, type, mediaObject,
                                                         allocator)) == nullptr)
    goto undoSource;
  // Nothing below can fail. The bit rate -1 means that no limit was set, and Start skips negative
  // values.
  s->state = JEX_LOCALSOURCE_Idle;
  // The session and the owner are kept as plain pointers with no reference taken, so both must
  // outlive the source.
  s->mediaSession = mediaSession;
  s->sender = nullptr;
  s->owner = owner;
  s->maxEncodeBitRate = -1;
  s->mediaObject = mediaObject;
  s->allocator = allocator;
  s->resourceManager = nullptr;
  JEX_LOG_INFO(JexClient, "Created local source \"%s\"", JexStringGetCStr(&s->source.name));
  return s;
// The labels fall through, undoing the parts in the reverse of their construction order.
undoSource:
  JexSourceDestruct(&s->source);
undoConfigLock:
  JexCriticalSectionDestruct(&s->configLock);
undoLock:
  JexCriticalSectionDestruct(&s->lock);
  return nullptr;
}

// Destructs in the reverse order of construction. A sender is still present only if the source was
// never stopped after a successful start; its reference is then released here.
void JexLocalSourceImplDestruct(JexLocalSource* s) {
  JEX_LOG_INFO(JexClient, "Destroying local source \"%s\"", JexStringGetCStr(&s->source.name));
  if (s->sender != nullptr) JexClientSenderRelease(s->sender);
  JexLocalSourceConfigDestruct(&s->config);
  JexSourceDestruct(&s->source);
  JexCriticalSectionDestruct(&s->configLock);
  JexCriticalSectionDestruct(&s->lock);
}

JexSharedPtr* JexLocalSourceConstruct(JexSharedPtr* handle, int32_t type,
                                      const JexLocalSourceConfig* config, const char* name,
                                      void* mediaObject, JexClientMediaSession* mediaSession,
                                      JexLocalSourceOwner* owner, JexAllocator* allocator) {
  // Made empty at once, so that the caller has a valid handle on the failure paths too.
  JexSharedPtrConstructDefault(handle);
  auto* s = (JexLocalSource*)JexAllocatorAllocate(allocator, sizeof(JexLocalSource));
  if (s == nullptr) return nullptr;
  if (JexLocalSourceImplConstruct(s, type, config, name, mediaObject, mediaSession, owner,
                                  allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof(JexLocalSource));
    return nullptr;
  }
  // If the handle cannot be built, the object still belongs to this function. It is destroyed here
  // and the handle is made empty again.
  if (JexSharedPtrConstruct(handle, s, allocator, &DeleteLocal) == nullptr) {
    DeleteLocal(s, allocator);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// ---- Sending

int32_t JexLocalSourceStart(const JexSharedPtr* h) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  // Leaving Idle under the lock lets only one start through: a second call, whether from another
  // thread or from inside an owner hook, sees Starting and gets Failed. The lock is then left,
  // because the owner and the session are called below.
  if (s->state != JEX_LOCALSOURCE_Idle) {
    JexCriticalSectionLeave(&s->lock);
    return JEX_LOCALSOURCESTART_Failed;
  }
  s->state = JEX_LOCALSOURCE_Starting;
  JexCriticalSectionLeave(&s->lock);

  int32_t result = JEX_LOCALSOURCESTART_Failed;
  JexSource description;
  bool described = false;
  // The media session's own handle: its release hook gives it back.
  JexAllocator* sessionAllocator = s->mediaSession->allocator;
  // Allocated from the session's allocator because the session frees it once registration has
  // succeeded. Until then it belongs to this function, and the failure branch below frees it with
  // the same allocator.
  auto* copy = (JexSharedPtr*)JexAllocatorAllocate(sessionAllocator, sizeof(JexSharedPtr));
  if (copy != nullptr) JexSharedPtrConstructCopy(copy, h);
  // One stream per stream name the session's connection announces for the
  // source type (simulcast), at least one.
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, s->allocator);
  JexCriticalSectionEnter(&s->lock);
  int32_t type = s->source.type;
  JexCriticalSectionLeave(&s->lock);
  // A failed query may leave a partial list, so it is cleared and the source falls back to one
  // stream without a rid.
  if (!JexClientMediaSessionGetStreamNames(s->mediaSession, type, &names))
    JexVectorStringClear(&names);
  JexSizeT n = JexVectorGetSize(&names) > 0 ? JexVectorGetSize(&names) : 1;
  // Audio is repaired by its codec (in-band FEC, concealment, RED), never
  // resent: its streams announce no retransmission SSRC, which a receiver
  // or a router would take for a history to ask packets of.
  JexMediaType media = JEX_MEDIATYPE_Video;
  // A type with no known media kind counts as resent. Only a type that is surely audio goes
  // without the second SSRC.
  const bool resent = !JexSourceTypeGetMediaType(type, &media) || media != JEX_MEDIATYPE_Audio;
  JexVector<JexSourceStream> streams;
  JexVectorSourceStreamConstructDefault(&streams, s->allocator);
  bool built = copy != nullptr;
  uint32_t a = 0;
  for (JexSizeT i = 0; built && i < n; ++i) {
    JexSourceStream stream;
    if (JexSourceStreamConstruct(&stream, 0, s->allocator) == nullptr) {
      built = false;
      break;
    }
    // Ids are drawn per stream, the SSRC first and then its retransmission SSRC. If the owner
    // hands out 10, 11, 12 and 13 for two video names, the streams are 10 with 11 and 12 with 13.
    stream.ssrc = s->owner->allocateId(s->owner, h);
    if (resent) {
      stream.secondarySsrc = s->owner->allocateId(s->owner, h);
      stream.hasSecondarySsrc = true;
    }
    // The first stream's SSRC names the whole source: 10 in that case, so the id becomes "10".
    if (i == 0) a = stream.ssrc;
    if (i < JexVectorGetSize(&names) && JexStringAssign(&stream.rid, &names.begin[i]) == nullptr)
      built = false;
    // The vector stores its own element, so the local stream is destructed in either case.
    if (built) built = JexVectorSourceStreamPushBack(&streams, &stream);
    JexSourceStreamDestruct(&stream);
  }
  JexVectorStringDestruct(&names);
  if (built) {
    // The largest 32-bit value, 4294967295, has ten digits, so 16 bytes hold it with its
    // terminator.
    char text[16];
    snprintf(text, sizeof text, "%u", a);
    JexCriticalSectionEnter(&s->lock);
    // The source takes the new streams, and those of an earlier start move into the local vector,
    // which is destructed after the lock is left.
    std::swap(s->source.streams, streams);
    bool idSet = JexStringAssignCStr(&s->source.id, text) != nullptr;
    // The session is given a snapshot taken under the lock, so later changes to the source cannot
    // reach it while it registers.
    described = idSet && JexSourceConstructCopy(&description, &s->source) != nullptr;
    JexCriticalSectionLeave(&s->lock);
  }
  JexVectorSourceStreamDestruct(&streams);
  JexClientSender* sender = nullptr;
  if (described) {
    // Preset so that the result is a failure even if the session returns no sender and writes no
    // code. The check below likewise keeps a null sender from being reported as Ok.
    unsigned code = JEX_LOCALSOURCESTART_NoSender;
    sender = JexClientMediaSessionRegisterLocalSource(s->mediaSession, &description, copy, &code);
    result = sender != nullptr ? JEX_LOCALSOURCESTART_Ok : (int32_t)code;
    if (sender == nullptr && result == JEX_LOCALSOURCESTART_Ok)
      result = JEX_LOCALSOURCESTART_NoSender;
  }
  if (sender != nullptr) {
    // The reference that s->sender stands for. Stop releases it, or the destructor if the source
    // was never stopped.
    JexClientSenderAcquire(sender);
    // A limit set earlier is applied now, once the session knows the source by its new id. Zero
    // counts as a limit; only a negative value is skipped.
    if (s->maxEncodeBitRate >= 0)
      JexClientMediaSessionSetMaxEncodeBitRateSource(s->mediaSession, &description.id,
                                                     (uint32_t)s->maxEncodeBitRate);
    // The sender and the state change together, so whoever sees Started under the lock also finds
    // a sender. The owner is told after that and without the lock, so its hook may use the source
    // or stop it.
    JexCriticalSectionEnter(&s->lock);
    s->sender = sender;
    s->state = JEX_LOCALSOURCE_Started;
    JexCriticalSectionLeave(&s->lock);
    if (s->owner->sourceStarted != nullptr) s->owner->sourceStarted(s->owner, h);
  } else {
    if (copy != nullptr) {
      JexSharedPtrDestruct(copy);
      JexAllocatorDeallocate(sessionAllocator, copy, sizeof(JexSharedPtr));
    }
    JexCriticalSectionEnter(&s->lock);
    // Back to Idle, so a failed start can be tried again.
    s->state = JEX_LOCALSOURCE_Idle;
    JexCriticalSectionLeave(&s->lock);
  }
  // The description was built only if described is true; otherwise it is raw storage.
  if (described) JexSourceDestruct(&description);
  return result;
}

void JexLocalSourceStop(const JexSharedPtr* h) {
  JexLocalSource* s = Local(h);
  JexString id;
  JexCriticalSectionEnter(&s->lock);
  // The id is copied only in state Started. Without memory for it nothing has changed yet: the
  // source goes on sending and Stop can be called again.
  if (s->state != JEX_LOCALSOURCE_Started ||
      JexStringConstructCopy(&id, &s->source.id) == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  // Stopping bars a new start as well as a second stop, while the cleared pointer bars new users
  // of the sender. Those who acquired it earlier keep it alive until they release it.
  s->state = JEX_LOCALSOURCE_Stopping;
  JexClientSender* sender = s->sender;
  s->sender = nullptr;
  JexCriticalSectionLeave(&s->lock);
  // The encoder stops first (an encoder with a thread of its own joins it):
  // a packet still on its way looks its sender up in the session, and that
  // lookup could hold the last reference once the ones below are gone,
  // destroying the sender under the encoder's own thread.
  if (sender != nullptr) JexClientSenderDropEncoder(sender);
  // Uses the id copied above, the one Start registered. The session drops its side first, and then
  // the reference of this source goes.
  JexClientMediaSessionUnregisterLocalSource(s->mediaSession, &id);
  JexClientSenderRelease(sender);
  JexStringDestruct(&id);
  // The state is still Stopping during this hook, so a start called from inside it fails; one
  // called after Stop has returned finds Idle.
  if (s->owner->sourceStopped != nullptr) s->owner->sourceStopped(s->owner, h);
  JexCriticalSectionEnter(&s->lock);
  s->state = JEX_LOCALSOURCE_Idle;
  JexCriticalSectionLeave(&s->lock);
}

int32_t JexLocalSourceGetState(const JexSharedPtr* h) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  int32_t state = s->state;
  JexCriticalSectionLeave(&s->lock);
  return state;
}

// Works through the session by id and does not check the state. Null parameters are passed to the
// session as they are.
void JexLocalSourceShow_(const JexSharedPtr* h, const JexShowParameters* params) {
  JexLocalSource* s = Local(h);
  const char* name = JexStringGetCStr(&s->source.name);
  if (params == nullptr || params->flags == 0) {
    JEX_LOG_INFO(JexClient, "Showing local source \"%s\".", name);
  } else if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexClient)) {
    char text[384];
    text[0] = '\0';
    JexStrBuffer buffer{text, sizeof text, 0};
    JexShowParametersAppendText(params, &buffer);
    JEX_LOG_INFO(JexClient, "Showing local source \"%s\"%s.", name, text);
  }
  JexString id;
  if (!CopyId(s, &id)) return;
  JexClientMediaSessionEnableEncoder(s->mediaSession, &id, params);
  // The manager is optional. It gets a zeroed record in place of null parameters, while the
  // session above sees the null itself.
  if (s->resourceManager != nullptr) {
    JexShowParameters none{};
    JexResourceManagerSetSourceShow(s->resourceManager, &id, params != nullptr ? params : &none);
  }
  JexStringDestruct(&id);
}

// Disables the encoder by id and leaves the sender and the state alone, so a later show needs no
// new start.
void JexLocalSourceHide_(const JexSharedPtr* h) {
  JexLocalSource* s = Local(h);
  JEX_LOG_INFO(JexClient, "Hiding local source \"%s\".", JexStringGetCStr(&s->source.name));
  JexString id;
  if (!CopyId(s, &id)) return;
  JexClientMediaSessionDisableEncoder(s->mediaSession, &id);
  JexStringDestruct(&id);
}

// The session finds the sender by id, so this takes no use of its own. Any result but Ok becomes
// false, and the reason goes only to the debug log.
bool JexLocalSourceSendFrame(const JexSharedPtr* h, const void* frame) {
  JexLocalSource* s = Local(h);
  JexString id;
  if (!CopyId(s, &id)) return false;
  uint32_t result = JexClientMediaSessionSendFrameEx(s->mediaSession, &id, frame);
  JexStringDestruct(&id);
  if (result != JEX_CLIENT_SENDFRAME_Ok)
    JEX_LOG_DEBUG(JexClient, "Frame of local source \"%s\" not sent: %s",
                  JexStringGetCStr(&s->source.name),
                  JexClientMediaSessionSendFrameResultText(result));
  return result == JEX_CLIENT_SENDFRAME_Ok;
}

// Chooses the send codec from the peer's media descriptions. It finds the one for this source's
// connection, lets SelectReceivedCodec pick from it, and falls back to the session's default codec
// when no description matches or nothing is selected.
void LogMediaList_(const JexSharedPtr* h, const JexVector<JexMediaDescription>* descriptions) {
  JexLocalSource* s = Local(h);
  JexClientSender* sender = AcquireSender(s);
  if (sender == nullptr) return;  // idle: no sender to give a codec
  JexString id;
  if (!CopyId(s, &id)) {
    JexClientSenderRelease(sender);
    return;
  }
  JexMediaConnection* connection = nullptr;
  // Points into the caller's list, so the list must stay unchanged until the choice below is done.
  const JexMediaDescription* found = nullptr;
  uint32_t connectionId = 0;
  if (JexClientSenderGetMediaConnection(sender, &connection)) {
    // Descriptions are matched by the connection id of the local description, not by position or
    // media kind; the first match counts.
    connectionId = connection->localDescription.connectionId;
    for (const JexMediaDescription* d = descriptions->begin; d != descriptions->end; ++d)
      if (d->connectionId == connectionId) {
        found = d;
        break;
      }
    JexMediaConnectionDestruct(&connection);
  }
  // The sender was needed only to find the connection. The choice goes through the session by id,
  // so the use is given back before the owner's hook runs.
  JexClientSenderRelease(sender);
  bool selected = false;
  if (found != nullptr) selected = SelectReceivedCodec(s, h, &id, found);
  if (!selected) JexClientMediaSessionUseDefaultCodec(s->mediaSession, &id);
  JexStringDestruct(&id);
}

// Stores a plain pointer without a reference, so the manager must outlive its use here. Null
// detaches it, and Show then skips that step.
void JexLocalSourceSetResourceManager(const JexSharedPtr* h, JexResourceManager* manager) {
  Local(h)->resourceManager = manager;
}

// Only passes the event on to the owner. The setters below do not call it, so whoever changes a
// source has to call it for the owner to hear of the change.
void JexLocalSourceNotifyUpdated(const JexSharedPtr* h) {
  JexLocalSource* s = Local(h);
  if (s->owner->sourceUpdated != nullptr) s->owner->sourceUpdated(s->owner, h);
}

// ---- Description and configuration

bool JexLocalSourceCopyDescription(const JexSharedPtr* h, JexVector<JexSource>* out) {
  // Appends a copy of the whole description to a list that must already be constructed, taken in
  // one step under the lock.
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexVectorSourcePushBack(out, &s->source);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// On true the caller owns the string and destructs it; out must not be constructed beforehand,
// unlike in JexLocalSourceGetSignal, which assigns.
bool JexLocalSourceGetId(const JexSharedPtr* h, JexString* out) { return CopyId(Local(h), out); }

// Read without the lock, as no function here changes the type after construction.
int32_t JexLocalSourceGetType(const JexSharedPtr* h) { return Local(h)->source.type; }

bool JexLocalSourceSetConfig(const JexSharedPtr* h, const JexLocalSourceConfig* config) {
  JexLocalSource* s = Local(h);
  JexLocalSourceConfig copy;
  // The copy is made before the lock is taken, so a failure leaves the old config in place.
  if (JexLocalSourceConfigConstructCopy(&copy, config, s->allocator) == nullptr) return false;
  JexCriticalSectionEnter(&s->configLock);
  // Plain struct assignments move ownership: old takes over the previous members and s->config
  // those of copy. So copy is not destructed, and old is, once the lock is left.
  JexLocalSourceConfig old = s->config;
  s->config = copy;
  JexCriticalSectionLeave(&s->configLock);
  JexLocalSourceConfigDestruct(&old);
  return true;
}

// Gives the live config, not a copy. JexLocalSourceSetConfig destroys the members behind it, so
// the pointer must not be used across such a call.
const JexLocalSourceConfig* JexLocalSourceGetConfig(const JexSharedPtr* h) {
  return &Local(h)->config;
}

// False for the audio types, which have no constraints. Only on true is out constructed and the
// caller's to destruct.
bool JexLocalSourceCopyVideoConstraints(const JexSharedPtr* h, JexVideoSourceConstraints* out) {
  const JexLocalSourceConfig* config = JexLocalSourceGetConfig(h);
  if (config->kind != JEX_LOCALSOURCECONFIG_Video) return false;
  JexString id;
  if (!JexLocalSourceGetId(h, &id)) return false;
  bool ok = JexVideoSourceConstraintsConstructCopy(out, &config->constraints) != nullptr;
  // The stored constraints need not carry the source's id, so the copy gets the current one. If
  // that fails, the copy is undone and out is raw storage again.
  if (ok && JexStringAssign(&out->sourceId, &id) == nullptr) {
    JexVideoSourceConstraintsDestruct(out);
    ok = false;
  }
  JexStringDestruct(&id);
  return ok;
}

void JexLocalSourceSetDynamic(const JexSharedPtr* h, bool dyn) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  s->source.dyn = dyn;
  JexCriticalSectionLeave(&s->lock);
}

// Replaces the whole list, whereas JexLocalSourceSetProperty hands over a single pair.
bool JexLocalSourceSetProperties(const JexSharedPtr* h,
                                 const JexVector<JexStringPair>* properties) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexVectorStringPairAssign(&s->source.properties, properties) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// Assigns, so out must be a constructed vector; its old content is replaced.
bool JexLocalSourceGetProperties(const JexSharedPtr* h, JexVector<JexStringPair>* out) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexVectorStringPairAssign(out, &s->source.properties) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexLocalSourceSetProperty(const JexSharedPtr* h, const JexStringPair* property) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexSourceSetProperty(&s->source, property);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

void JexLocalSourceSetCameraControl(const JexSharedPtr* h, const char* remoteControlId,
                                    const JexCameraControlCapabilities* capabilities) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  // For any other source type the call does nothing and reports nothing. A null control id clears
  // the stored one, while null capabilities leave the stored ones as they are.
  if (s->source.type == JEX_SOURCETYPE_InteractiveVideo) {
    JexStringAssignCStr(&s->source.remoteControlId, remoteControlId != nullptr ? remoteControlId : "");
    if (capabilities != nullptr) JexCameraControlCapabilitiesAssign(&s->source.cameraControl, capabilities);
  }
  JexCriticalSectionLeave(&s->lock);
}

bool JexLocalSourceSetSignal(const JexSharedPtr* h, const char* text) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  // Null is stored as an empty string, so it clears the signal.
  bool ok = JexStringAssignCStr(&s->source.signal, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// Assigns into out, which must already be constructed.
bool JexLocalSourceGetSignal(const JexSharedPtr* h, JexString* out) {
  JexLocalSource* s = Local(h);
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexStringAssign(out, &s->source.signal) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

void JexLocalSourceSetMediaObject(const JexSharedPtr* h, void* mediaObject) {
  Local(h)->mediaObject = mediaObject;
}

void* JexLocalSourceGetMediaObject(const JexSharedPtr* h) { return Local(h)->mediaObject; }

// A negative value is only stored: the session is not told, and the next start sets no limit. Zero
// or more is stored for later starts and also passed to the session at once under the current id.
void JexLocalSourceSetMaxEncodeBitRate(const JexSharedPtr* h, int32_t bitsPerSecond) {
  JexLocalSource* s = Local(h);
  s->maxEncodeBitRate = bitsPerSecond;
  if (bitsPerSecond < 0) return;
  JexString id;
  if (!CopyId(s, &id)) return;
  JexClientMediaSessionSetMaxEncodeBitRateSource(s->mediaSession, &id, (uint32_t)bitsPerSecond);
  JexStringDestruct(&id);
}

int32_t JexLocalSourceGetMaxEncodeBitRate(const JexSharedPtr* h) {
  return Local(h)->maxEncodeBitRate;
}

// ---- Sender access

bool JexLocalSourceSetHighFrameRate(const JexSharedPtr* h, bool on) {
  // This and the functions below share one pattern: take a use, call the sender without the
  // source's lock, release. A stop running meanwhile cannot destroy the sender in between, and
  // false also means that the source has no sender.
  JexClientSender* sender = AcquireSender(Local(h));
  if (sender == nullptr) return false;
  bool ok = JexClientSenderSetHighFrameRate(sender, on);
  JexClientSenderRelease(sender);
  return ok;
}

bool JexLocalSourceGetSenderStats(const JexSharedPtr* h, JexClientSenderStats* out) {
  // On false out is left untouched, so the caller must not read it as fresh figures.
  JexClientSender* sender = AcquireSender(Local(h));
  if (sender == nullptr) return false;
  JexClientSenderGetStats(sender, out);
  JexClientSenderRelease(sender);
  return true;
}

bool JexLocalSourceGetStreamStats(const JexSharedPtr* h, std::vector<JexClientSenderStats>* out) {
  JexClientSender* sender = AcquireSender(Local(h));
  if (sender == nullptr) return false;
  JexClientSenderGetStatsPerRunnel(sender, out);
  JexClientSenderRelease(sender);
  return true;
}

bool JexLocalSourceGetSenderObject(const JexSharedPtr* h, JexSharedPtr* out) {
  JexClientSender* sender = AcquireSender(Local(h));
  if (sender == nullptr) return false;
  bool ok = JexClientSenderGetCodec(sender, out);
  JexClientSenderRelease(sender);
  return ok;
}

}  // extern "C"
