// Virtual renderer plug-in: the endpoint's virtual renderer offered to an
// outside rendering library through two tables of plain C functions (the
// Participant and VirtualRenderer interface kinds of zelkaapi_plugin.h).
//
// Model. The registry owns one plug-in; the plug-in owns one virtual
// renderer. Every table handed out sits in a holder {table, weak reference
// to the plug-in}; the holder is the table's user data and the address of
// its weak reference is the renderer handle of the VirtualRenderer entries.
// While the outside library has at least one renderer constructed, the
// plug-in's virtual renderer is the endpoint's. Stream requests of several
// renderers for one stream are folded into one (widest area, smallest
// interval, automatic-off when any asks) and applied after the lock.
//
// Relays. For each callback the outside library registers, the plug-in
// registers one relay (ZelkaVirtualRendererPluginOn..._) on its virtual
// renderer with a listener record as context; the relay turns the event
// into plain values: ids, a frame description over the frame's own planes
// (one record allocation and one reference per frame, no pixel copy),
// capabilities as two flags. Relays never log and drop an event silently
// when anything is missing or the plug-in is gone. Each relay holds a
// reference to the plug-in across the outside library's callback, which
// may let the last other one go (the application releasing its endpoint):
// a last reference goes to the library's clean-up thread, so that the
// plug-in's destruction never changes the renderer's listener table while
// the renderer walks it.
//
// Allocators. Tables, listener records, frame references and request
// storage come from the plug-in's allocator; a table and a frame reference
// record the allocator they came from and are freed through it, so that
// they can be released after the plug-in is gone.
//
// Threads. Entries run on the caller's thread; relays run synchronously on
// the thread that raises the virtual renderer's event, inside its listener
// lock, and take no lock of the plug-in. The recursive lock guards the
// renderer count and the stream requests; the endpoint selection in
// construct renderer runs under it.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKAVIRTUALRENDERERPLUGIN_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKAVIRTUALRENDERERPLUGIN_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"
#include "zelkaapi_plugin.h"

// One renderer's request for a stream, in the order they came (the fold's
// tie goes to the earlier one).
struct ZelkaVirtualRendererPluginRequest {
  const void* requester;  // the renderer handle
  ZelkaVirtualRendererPluginStreamRequest request;
};
typedef JexVector<ZelkaVirtualRendererPluginRequest> ZelkaVirtualRendererPluginRequests;

// One registration of the outside library's callbacks: the context of
// each relay registered for it. Participant registrations set only the
// participant callbacks, stream registrations only the stream callbacks.
struct ZelkaVirtualRendererPluginListener {
  // Handed to stream callbacks as they are: the renderer handle the outside
  // library registered with (null for participant registrations). Never
  // read through: the library may free it before it unregisters.
  void* handle;
  void* userData;  // the outside library's context
  ZelkaPluginOnParticipantAdded onParticipantAdded;
  ZelkaPluginOnParticipantRemoved onParticipantRemoved;
  ZelkaPluginOnLoudestParticipantChanged onLoudestParticipantChanged;
  ZelkaPluginOnDynamicParticipantsChanged onDynamicParticipantChanged;
  ZelkaPluginOnAudioLevelChanged onAudioLevelChanged;
  ZelkaPluginOnStreamAdded onStreamAdded;
  ZelkaPluginOnStreamRemoved onStreamRemoved;
  ZelkaPluginOnStreamsFrame onStreamsFrame;
  ZelkaPluginOnCameraCapabilitiesChanged onFECCCapabilitiesChanged;
  JexWeakVoidPtr plugin;  // the record's own reference, promoted by the relays
};

// A frame reference handed to the outside library: the frame handle first
// (the description's frame points here), then the allocator it came from.
struct ZelkaVirtualRendererPluginFrameReference {
  JexSharedVoidPtr frame;
  JexAllocator* allocator;
};

struct ZelkaVirtualRendererPlugin {
  ZelkaApiObject head;
  JexWeakVoidPtr registry;
  JexAllocator* allocator;
  int32_t rendererCount;
  JexSharedVoidPtr virtualRenderer;
  // Stream id -> its requests (a vector per stream, allocated); a stream
  // id is present only with at least one request.
  JexUnorderedMap<uint64_t, ZelkaVirtualRendererPluginRequests*> streamRequests;
  JexCriticalSection lock;
};

// How the plug-in makes its virtual renderer the endpoint's (endpoint a
// strong handle; renderer null to select none). Registered by the endpoint;
// without it the plug-in only points the renderer at the endpoint.
typedef void (*ZelkaVirtualRendererPluginSelect)(const JexSharedVoidPtr* endpoint,
                                                 const JexSharedVoidPtr* renderer);
void ZelkaVirtualRendererPluginSetSelect(ZelkaVirtualRendererPluginSelect select);

// Null on failure, nothing left (the object freed once).
JexSharedVoidPtr* ZelkaVirtualRendererPluginConstruct(JexSharedVoidPtr* handle,
                                                      const JexWeakVoidPtr* registry,
                                                      JexAllocator* allocator);
// The handle's deleter: destructs and frees through the given allocator.
void ZelkaVirtualRendererPluginDelete(void* object, JexAllocator* allocator);
// Builds every member; false with everything undone.
bool ZelkaVirtualRendererPluginImplConstructAfterSharedPtr(ZelkaVirtualRendererPlugin* plugin,
                                                           const JexSharedVoidPtr* self,
                                                           const JexWeakVoidPtr* registry,
                                                           JexAllocator* allocator);
// Nothing while the object is not constructed.
void ZelkaVirtualRendererPluginImplDestruct(ZelkaVirtualRendererPlugin* plugin);
// New tables (null when an allocation fails, nothing left).
const ZelkaParticipantInterface* ZelkaVirtualRendererPluginGetParticipantInterface(
    const JexSharedVoidPtr* plugin);
const ZelkaVirtualRendererInterface* ZelkaVirtualRendererPluginGetPluginInterface(
    const JexSharedVoidPtr* plugin);
// Entry 1 of a participant table: frees its reference, the table and its
// user data through the allocator they came from; nothing for null.
void ZelkaParticipantInterfaceRelease(void* userData);

// The stream-request store; the caller holds the lock (taken again).
// Adds renderer -> request to a stream's requests: true when stored or
// already present (the stored request unchanged), false when out of memory.
bool ZelkaVirtualRendererPluginAddStreamRequest_(ZelkaVirtualRendererPlugin* plugin,
                                                 ZelkaVirtualRendererPluginRequests* requests,
                                                 const void* renderer,
                                                 const ZelkaVirtualRendererPluginStreamRequest* request);
// A new stream with its first request: false, nothing changed, when the
// stream is present already or memory runs out.
bool ZelkaVirtualRendererPluginRegisterStream_(ZelkaVirtualRendererPlugin* plugin,
                                               const void* renderer, uint64_t stream,
                                               const ZelkaVirtualRendererPluginStreamRequest* request);

// The relays, with the virtual renderer's listener signatures; listener is
// a ZelkaVirtualRendererPluginListener.
void ZelkaVirtualRendererPluginOnParticipantAdded_(const JexSharedVoidPtr* renderer,
                                                   const JexSharedVoidPtr* participant,
                                                   void* listener);
void ZelkaVirtualRendererPluginOnParticipantRemoved_(const JexSharedVoidPtr* renderer,
                                                     const JexSharedVoidPtr* participant,
                                                     void* listener);
void ZelkaVirtualRendererPluginOnLoudestParticipantChanged_(const JexSharedVoidPtr* renderer,
                                                            const JexSharedVoidPtr* participant,
                                                            bool audioOnly, void* listener);
void ZelkaVirtualRendererPluginOnDynamicParticipantChanged_(
    const JexSharedVoidPtr* renderer, const JexVector<JexSharedVoidPtr>* selected, void* listener);
void ZelkaVirtualRendererPluginOnAudioLevelChanged_(const JexSharedVoidPtr* renderer,
                                                    const JexSharedVoidPtr* participant,
                                                    int32_t level, uint8_t flag, void* listener);
void ZelkaVirtualRendererPluginOnStreamAdded_(const JexSharedVoidPtr* renderer,
                                              const JexSharedVoidPtr* stream, void* listener);
void ZelkaVirtualRendererPluginOnStreamRemoved_(const JexSharedVoidPtr* renderer,
                                                const JexSharedVoidPtr* stream, void* listener);
void ZelkaVirtualRendererPluginOnStreamsFrame_(const JexSharedVoidPtr* renderer,
                                               const JexSharedVoidPtr* stream,
                                               const JexSharedVoidPtr* frame, void* listener);
void ZelkaVirtualRendererPluginOnFECCCapabilitiesChanged_(
    const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
    const ZelkaCameraControlCapabilities* capabilities, void* listener);
const JexSharedVoidPtr* ZelkaVirtualRendererPluginGetVirtualRenderer(
    const JexSharedVoidPtr* plugin);
// Validation of the entries' first arguments; null (logged) when invalid.
ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromHandle(
    ZelkaPluginRendererHandle renderer, JexSharedVoidPtr* strong);
ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromUserData(
    void* userData, JexSharedVoidPtr* strong);

#endif
