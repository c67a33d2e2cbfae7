// Audio energy levels on the endpoint.
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/renderers/zelkaparticipantidentity.h"

namespace {

struct EnergyHold {
  explicit EnergyHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~EnergyHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

std::atomic<ZelkaEndpointEnergyReporting> g_reporting{nullptr};

// Builds the job's set and posts it to the energy executor.
bool Post(ZelkaEndpoint* e, const JexSharedVoidPtr* participant, const JexSharedVoidPtr* microphone,
          int32_t energy, ZelkaExecutorFunction worker) {
  if (microphone == nullptr || JexSharedPtrIsNull(microphone)) return false;
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  JexProperties set;
  bool ok = false;
  if (JexPropertiesConstruct(&set, e->allocator) != nullptr) {
    ok = JexPropertiesSetSharedVoidPtr(&set, "endpoint", &self, false) &&
         JexPropertiesSetSharedVoidPtr(
             &set, participant != nullptr ? "remoteMicrophone" : "localMicrophone", microphone,
             false) &&
         (participant == nullptr ||
          JexPropertiesSetSharedVoidPtr(&set, "participant", participant, false)) &&
         JexPropertiesSetInt(&set, "energy", energy, false) &&
         ZelkaEndpointPostEnergy(e, worker, &set);
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&self);
  return ok;
}

// The entries a worker reads; null (logged) for a missing one.
const JexSharedVoidPtr* Entry(JexProperties* p, const char* key, const char* warning) {
  const JexSharedVoidPtr* v = JexPropertiesGetSharedVoidPtr(p, key);
  if (v == nullptr || JexSharedPtrIsNull(v)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s", warning);
    return nullptr;
  }
  return v;
}

void Levels(JexProperties* p, int32_t* energy, bool* speech) {
  const int32_t* value = JexPropertiesGetInt(p, "energy");
  const bool* detected = JexPropertiesGetBool(p, "speechDetected");
  *energy = value != nullptr ? *value : -100;
  *speech = detected != nullptr && *detected;
}

void SetOne(ZelkaEndpointEnergy* energy, bool local, const void* callback) {
  ZelkaListenerLockWrite(&energy->family.lock);
  if (local)
    energy->family.callbacks.onLocal =
        reinterpret_cast<ZelkaEndpointOnLocalMicrophoneEnergy>(const_cast<void*>(callback));
  else
    energy->family.callbacks.onRemote =
        reinterpret_cast<ZelkaEndpointOnRemoteMicrophoneEnergy>(const_cast<void*>(callback));
  ZelkaListenerLockWriteUnlock(&energy->family.lock);
}

}  // namespace

bool ZelkaEndpointEnergyBuild(ZelkaEndpoint* e) {
  ZelkaEndpointEnergy* n = &e->energy;
  if (JexCriticalSectionConstruct(&n->rendererLock) == nullptr) return false;
  JexVectorSharedVoidPtrConstructDefault(&n->selectedRenderers, e->allocator);
  JexVectorSharedVoidPtrConstructDefault(&n->renderers, e->allocator);
  ZelkaListenerFamilyConstruct(&n->family, e->allocator);
  return true;
}

void ZelkaEndpointEnergyUndo(ZelkaEndpoint* e) {
  ZelkaEndpointEnergy* n = &e->energy;
  ZelkaListenerFamilyStore<ZelkaEndpointEnergyCallbacks>(&n->family, nullptr);
  ZelkaListenerFamilyDestruct(&n->family);
  JexVectorSharedVoidPtrDestruct(&n->renderers);
  JexVectorSharedVoidPtrDestruct(&n->selectedRenderers);
  JexCriticalSectionDestruct(&n->rendererLock);
}

namespace {

// Takes the renderer off both lists; whether it stood in the renderer list.
bool Unlist(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  // Released outside the lock: the last reference may destruct the renderer.
  JexVector<JexSharedPtr> gone;
  JexVectorSharedVoidPtrConstructDefault(&gone, e->allocator);
  bool listed = false;
  {
    EnergyHold hold(&e->energy.rendererLock);
    for (JexVector<JexSharedPtr>* list : {&e->energy.selectedRenderers, &e->energy.renderers}) {
      for (JexSharedPtr* r = list->begin; r != list->end;) {
        if (r->object == renderer->object) {
          if (list == &e->energy.renderers) listed = true;
          JexVectorSharedVoidPtrPushBack(&gone, r);
          r = JexVectorSharedVoidPtrErase(list, r);
        } else {
          ++r;
        }
      }
    }
  }
  JexVectorSharedVoidPtrDestruct(&gone);
  return listed;
}

}  // namespace

bool ZelkaEndpointOnLocalRendererAdded_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                        bool selected) {
  if (renderer == nullptr || JexSharedPtrIsNull(renderer)) return false;
  const bool known = Unlist(e, renderer);  // listed once
  {
    EnergyHold hold(&e->energy.rendererLock);
    if (!JexVectorSharedVoidPtrPushBack(&e->energy.renderers, renderer)) return false;
    if (selected && !JexVectorSharedVoidPtrPushBack(&e->energy.selectedRenderers, renderer)) {
      JexVectorSharedVoidPtrErase(&e->energy.renderers, e->energy.renderers.end - 1);
      return false;
    }
  }
  // A renderer added in debug mode shows its statistics too.
  if (e->logging.debugEnabled) ZelkaEndpointShowDebugStatsOn_(renderer, true);
  if (!known) ZelkaEndpointRaiseLocalRendererAdded_(e, renderer);
  return true;
}

void ZelkaEndpointOnLocalRendererRemoved_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  if (renderer == nullptr || JexSharedPtrIsNull(renderer)) return;
  // The caller's handle keeps the renderer alive for the callback.
  if (Unlist(e, renderer)) ZelkaEndpointRaiseLocalRendererRemoved_(e, renderer);
}

void ZelkaEndpointDropLocalRenderer_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  if (renderer != nullptr && !JexSharedPtrIsNull(renderer)) Unlist(e, renderer);
}

bool ZelkaEndpointPostLocalAudioLevel(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone,
                                      int32_t energy) {
  return Post(e, nullptr, microphone, energy, &ZelkaEndpointUpdateLocalAudioLevel_);
}

bool ZelkaEndpointPostRemoteAudioLevel(ZelkaEndpoint* e, const JexSharedVoidPtr* participant,
                                       const JexSharedVoidPtr* microphone, int32_t energy) {
  if (participant == nullptr || JexSharedPtrIsNull(participant)) return false;
  return Post(e, participant, microphone, energy, &ZelkaEndpointUpdateRemoteAudioLevel_);
}

void ZelkaEndpointUpdateLocalAudioLevel_(JexProperties* p) {
  const JexSharedVoidPtr* endpoint = Entry(p, "endpoint", "ZelkaEndpoint is invalid");
  if (endpoint == nullptr) return;
  const JexSharedVoidPtr* microphone =
      Entry(p, "localMicrophone", "ZelkaLocalMicrophone is invalid");
  if (microphone == nullptr) return;
  auto* e = static_cast<ZelkaEndpoint*>(endpoint->object);
  int32_t energy;
  bool speech;
  Levels(p, &energy, &speech);
  ZelkaEndpointSetAudioLevelOnRenderers(e, ZELKA_ENDPOINT_LOCAL_PARTICIPANT, energy, speech);
  ZelkaListenerFamilyRelay(&e->energy.family, [&](const ZelkaEndpointEnergyCallbacks& c) {
    if (c.onLocal != nullptr) zelkaapi::CallApp(c.onLocal, endpoint, microphone, energy);
  });
}

void ZelkaEndpointUpdateRemoteAudioLevel_(JexProperties* p) {
  const JexSharedVoidPtr* endpoint = Entry(p, "endpoint", "ZelkaEndpoint is invalid");
  if (endpoint == nullptr) return;
  const JexSharedVoidPtr* participant = Entry(p, "participant", "ZelkaParticipant is invalid");
  if (participant == nullptr) return;
  const JexSharedVoidPtr* microphone =
      Entry(p, "remoteMicrophone", "ZelkaRemoteMicrophone is invalid");
  if (microphone == nullptr) return;
  auto* e = static_cast<ZelkaEndpoint*>(endpoint->object);
  int32_t energy;
  bool speech;
  Levels(p, &energy, &speech);
  const char* id = ZelkaParticipantIdentity_()->getId(participant);
  ZelkaEndpointSetAudioLevelOnRenderers(e, id != nullptr ? id : "", energy, speech);
  ZelkaListenerFamilyRelay(&e->energy.family, [&](const ZelkaEndpointEnergyCallbacks& c) {
    if (c.onRemote != nullptr)
      zelkaapi::CallApp(c.onRemote, endpoint, microphone, participant, energy);
  });
}

void ZelkaEndpointSetAudioLevelOnRenderers(ZelkaEndpoint* e, const char* participantId,
                                           int32_t energy, bool speechDetected) {
  EnergyHold hold(&e->energy.rendererLock);
  for (const JexVector<JexSharedPtr>* list : {&e->energy.selectedRenderers, &e->energy.renderers})
    for (const JexSharedPtr* r = list->begin; r != list->end; ++r)
      ZelkaLocalRendererSetAudioLevel(static_cast<ZelkaLocalRenderer*>(r->object), participantId,
                                      energy, speechDetected);
}

void ZelkaEndpointSetEnergyReportingHook(ZelkaEndpointEnergyReporting hook) { g_reporting = hook; }

void ZelkaEndpointSetMicrophonesEnergyReporting(ZelkaEndpoint* e, bool on) {
  ZelkaEndpointEnergyReporting hook = g_reporting.load();
  if (hook != nullptr) hook(e, on);
}

bool ZelkaEndpointRegisterLocalMicrophoneEnergyListener(
    ZelkaEndpoint* e, ZelkaEndpointOnLocalMicrophoneEnergy callback) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Registering local microphone energy listener");
  SetOne(&e->energy, true, reinterpret_cast<const void*>(callback));
  ZelkaEndpointSetMicrophonesEnergyReporting(e, true);
  return true;
}

bool ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Unregistering local microphone energy listener");
  SetOne(&e->energy, true, nullptr);
  ZelkaEndpointSetMicrophonesEnergyReporting(e, false);
  return true;
}

bool ZelkaEndpointRegisterRemoteMicrophoneEnergyListener(
    ZelkaEndpoint* e, ZelkaEndpointOnRemoteMicrophoneEnergy callback) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Registering remote microphone energy listener");
  SetOne(&e->energy, false, reinterpret_cast<const void*>(callback));
  return true;
}

bool ZelkaEndpointUnregisterRemoteMicrophoneEnergyListener(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Unregistering remote microphone energy listener");
  SetOne(&e->energy, false, nullptr);
  return true;
}
