// Audio energy levels on the endpoint: the local microphones' and the
// remote microphones' levels, shown on every local renderer and handed to
// the application's energy families.
//
// Model. Levels arrive on capture and media threads and are posted, never
// waiting, to the endpoint's single-worker energy executor (a full queue or
// a disabled endpoint drops the level: the post is false). The worker
// hands each level to every renderer of the selected renderer list and then
// of the renderer list (under the renderer lock), as the local participant
// "LOCALPARTICIPANT" or the remote participant's identifier, and only then,
// without that lock, to the energy family. So renderers and the
// application see the levels in posting order, on one thread.
//
// The local and remote energy families share one lock; each registration
// stores its own pointer under it.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTENERGY_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTENERGY_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkalisteners.h"

struct ZelkaEndpoint;

#define ZELKA_ENDPOINT_LOCAL_PARTICIPANT "LOCALPARTICIPANT"

typedef void (*ZelkaEndpointOnLocalMicrophoneEnergy)(const JexSharedVoidPtr* endpoint,
                                                     const JexSharedVoidPtr* microphone,
                                                     int32_t energy);
typedef void (*ZelkaEndpointOnRemoteMicrophoneEnergy)(const JexSharedVoidPtr* endpoint,
                                                      const JexSharedVoidPtr* microphone,
                                                      const JexSharedVoidPtr* participant,
                                                      int32_t energy);
struct ZelkaEndpointEnergyCallbacks {
  ZelkaEndpointOnLocalMicrophoneEnergy onLocal;
  ZelkaEndpointOnRemoteMicrophoneEnergy onRemote;
};

struct ZelkaEndpointEnergy {
  JexCriticalSection rendererLock;  // the two lists; never held while the family is called
  JexVector<JexSharedPtr> selectedRenderers;  // local renderer handles
  JexVector<JexSharedPtr> renderers;
  ZelkaListenerFamily<ZelkaEndpointEnergyCallbacks> family;
};

// Construction step and its undo.
bool ZelkaEndpointEnergyBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointEnergyUndo(ZelkaEndpoint* endpoint);

// A local renderer joins or leaves the endpoint's renderer list (the
// renderer module tells); selected lists it also in the selected list. The
// local renderer family hears Added for a renderer not listed before and
// Removed for one that was listed; Drop takes a renderer off the lists
// without telling (a custom view's hidden renderer).
bool ZelkaEndpointOnLocalRendererAdded_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer,
                                        bool selected);
void ZelkaEndpointOnLocalRendererRemoved_(ZelkaEndpoint* endpoint,
                                          const JexSharedVoidPtr* renderer);
void ZelkaEndpointDropLocalRenderer_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer);

// Posting a level; false when it was not queued (disabled endpoint, full
// queue, missing handle, no memory). Never waits.
bool ZelkaEndpointPostLocalAudioLevel(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* microphone,
                                      int32_t energy);
bool ZelkaEndpointPostRemoteAudioLevel(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* participant,
                                       const JexSharedVoidPtr* microphone, int32_t energy);
// The workers (energy executor).
void ZelkaEndpointUpdateLocalAudioLevel_(JexProperties* properties);
void ZelkaEndpointUpdateRemoteAudioLevel_(JexProperties* properties);
// Every renderer of the selected list, then of the list, under the
// renderer lock.
void ZelkaEndpointSetAudioLevelOnRenderers(ZelkaEndpoint* endpoint, const char* participantId,
                                           int32_t energy, bool speechDetected);

// Switches energy reporting of every detected microphone, under the
// endpoint lock, through the hook the device module registers (no
// microphone is switched without one).
typedef void (*ZelkaEndpointEnergyReporting)(ZelkaEndpoint* endpoint, bool on);
void ZelkaEndpointSetEnergyReportingHook(ZelkaEndpointEnergyReporting hook);
void ZelkaEndpointSetMicrophonesEnergyReporting(ZelkaEndpoint* endpoint, bool on);

// The families (true).
bool ZelkaEndpointRegisterLocalMicrophoneEnergyListener(
    ZelkaEndpoint* endpoint, ZelkaEndpointOnLocalMicrophoneEnergy callback);
bool ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterRemoteMicrophoneEnergyListener(
    ZelkaEndpoint* endpoint, ZelkaEndpointOnRemoteMicrophoneEnergy callback);
bool ZelkaEndpointUnregisterRemoteMicrophoneEnergyListener(ZelkaEndpoint* endpoint);

#endif
