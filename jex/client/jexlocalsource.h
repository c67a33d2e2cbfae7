// Local sources: one stream this endpoint sends into a call or a room (a
// camera, a microphone, a shared screen or window, a virtual source).
//
// Model. A local source describes itself to the peers with a JexSource,
// owns its configuration for the resource manager and drives one client
// sender of its owner's media session from start to stop. Its owner (the
// call or the room) embeds a JexLocalSourceOwner table by value and gives
// the source a pointer to it; the source calls it for stream identifiers,
// when it starts, stops or changes, and to pick a send codec.
//
// States: idle (3, when new) -> starting (0) -> started (1) -> stopping (2)
// -> idle. A start in any state but idle returns 4 and does nothing; a stop
// in any state but started does nothing. A stopped source can start again
// with new stream identifiers and a new id text. The object lives while any
// handle exists (the API object, the owner's list, the media session's
// copy while started).
//
// Locks. The source's lock guards the description, the state and the
// sender. It is never held while calling the media session, the sender or
// the owner; the sender is reached through a use taken under the lock, so a
// concurrent stop cannot free it underneath a caller. The configuration,
// the media object and the maximum encode bit rate have their own guards
// (the configuration lock and atomics).
//
// Threads. Starts, stops, shows and hides come from the owner's threads and
// the API; codec selection from the signalling thread that delivered the
// peer's descriptions; frames from the application's capture threads.
#ifndef JEX_CLIENT_JEXLOCALSOURCE_H
#define JEX_CLIENT_JEXLOCALSOURCE_H

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientsender.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/rtp/jexmediadescription.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

#include <atomic>
#include <vector>

// Configuration kinds.
#define JEX_LOCALSOURCECONFIG_Video 0       // video with constraints
#define JEX_LOCALSOURCECONFIG_Unconstrained 1  // no constraints: only the id

// The configuration handed to the resource manager.
typedef struct JexLocalSourceConfig {
  int32_t kind;  // JEX_LOCALSOURCECONFIG_*
  union {
    JexVideoSourceConstraints constraints;  // kind 0; its first member is the source id
    JexString id;                           // kind 1
  };
} JexLocalSourceConfig;

// Local source states.
#define JEX_LOCALSOURCE_Starting 0
#define JEX_LOCALSOURCE_Started 1
#define JEX_LOCALSOURCE_Stopping 2
#define JEX_LOCALSOURCE_Idle 3

// Start results (the media session's sender results, and 4).
#define JEX_LOCALSOURCESTART_Ok 0
#define JEX_LOCALSOURCESTART_NoConnection 1
#define JEX_LOCALSOURCESTART_Refused 2
#define JEX_LOCALSOURCESTART_NoSender 3
#define JEX_LOCALSOURCESTART_Failed 4  // not idle, or out of memory

struct JexLocalSourceOwner;

// The owner's operations, in slot order. Each gets the pointer to the
// owner's table first (the owner finds itself from it).
struct JexLocalSourceOwner {
  // A stream identifier; at start once per stream and once more for a
  // stream that can be resent (not audio); never 0.
  uint32_t (*allocateId)(JexLocalSourceOwner* owner, const JexSharedPtr* source);
  void (*sourceStarted)(JexLocalSourceOwner* owner, const JexSharedPtr* source);
  void (*sourceStopped)(JexLocalSourceOwner* owner, const JexSharedPtr* source);
  void (*sourceUpdated)(JexLocalSourceOwner* owner, const JexSharedPtr* source);
  // An index into codecs (JexSharedPtr codec handles); one outside the list
  // means the first entry.
  int32_t (*selectCodec)(JexLocalSourceOwner* owner, const JexSharedPtr* source,
                         const JexVector<JexSharedPtr>* codecs);
};

typedef struct JexLocalSource {
  JexCriticalSection lock;  // guards source, state and sender
  JexSource source;   // id "0" until started, then the first stream's SSRC in decimal
  int32_t state;      // JEX_LOCALSOURCE_*
  JexLocalSourceConfig config;  // configLock
  JexClientMediaSession* mediaSession;  // the owner's, not owned
  JexClientSender* sender;              // the registry's; null unless started
  JexLocalSourceOwner* owner;           // not owned
  std::atomic<int32_t> maxEncodeBitRate;  // -1 = not set
  std::atomic<void*> mediaObject;         // the API-side media object
  JexAllocator* allocator;
  JexCriticalSection configLock;  // guards config (taken with no other lock of the source)
  JexResourceManager* resourceManager;  // the owner's, told of shows; null for none
} JexLocalSource;

extern "C" {

// ---- Configuration

// Video types (above 1): kind 0 with the default video constraints and the
// media object; audio types: kind 1 with an empty id. Null when out of
// memory, nothing kept.
JexLocalSourceConfig* JexLocalSourceConfigConstruct(JexLocalSourceConfig* config, int32_t type,
                                                    void* mediaObject, JexAllocator* allocator);
JexLocalSourceConfig* JexLocalSourceConfigConstructCopy(JexLocalSourceConfig* config,
                                                        const JexLocalSourceConfig* other,
                                                        JexAllocator* allocator);
void JexLocalSourceConfigDestruct(JexLocalSourceConfig* config);

// ---- Construction and lifetime

// Null (everything undone) when a part cannot be built. config may be null
// (the default for the type is built).
JexLocalSource* JexLocalSourceImplConstruct(JexLocalSource* source, int32_t type,
                                            const JexLocalSourceConfig* config, const char* name,
                                            void* mediaObject, JexClientMediaSession* mediaSession,
                                            JexLocalSourceOwner* owner, JexAllocator* allocator);
void JexLocalSourceImplDestruct(JexLocalSource* source);
// Allocates, constructs and wraps the source; null when out of memory.
JexSharedPtr* JexLocalSourceConstruct(JexSharedPtr* handle, int32_t type,
                                      const JexLocalSourceConfig* config, const char* name,
                                      void* mediaObject, JexClientMediaSession* mediaSession,
                                      JexLocalSourceOwner* owner, JexAllocator* allocator);

// ---- Sending

// JEX_LOCALSOURCESTART_*: 4 when not idle or out of memory, else the media
// session's result of creating the sender; on any failure back to idle and
// the owner hears nothing.
int32_t JexLocalSourceStart(const JexSharedPtr* h);
void JexLocalSourceStop(const JexSharedPtr* h);
int32_t JexLocalSourceGetState(const JexSharedPtr* h);
void JexLocalSourceShow_(const JexSharedPtr* h, const JexShowParameters* params);
void JexLocalSourceHide_(const JexSharedPtr* h);
// False (the session's result logged) when the frame was not taken.
bool JexLocalSourceSendFrame(const JexSharedPtr* h, const void* frame);
// Chooses the send codec from the peer's received media descriptions: the
// first "ulpfec" becomes the connection's FEC codec, the owner picks among
// the entries of the source's media kind that are neither "ulpfec" nor
// "rtx", and the pick is sent with the peer's payload type; with no line
// for the connection, nothing usable or a refused pick the sender falls
// back to its default codec. An idle source has no sender: nothing.
void LogMediaList_(const JexSharedPtr* h, const JexVector<JexMediaDescription>* descriptions);
void JexLocalSourceNotifyUpdated(const JexSharedPtr* h);
// The owner's resource manager, given every show's parameters (null: none).
void JexLocalSourceSetResourceManager(const JexSharedPtr* h, JexResourceManager* manager);

// ---- Description and configuration

// Appends a copy of the description; false (unchanged) when out of memory.
bool JexLocalSourceCopyDescription(const JexSharedPtr* h, JexVector<JexSource>* out);
// The description's id; false when out of memory.
bool JexLocalSourceGetId(const JexSharedPtr* h, JexString* out);
int32_t JexLocalSourceGetType(const JexSharedPtr* h);
// False (the old configuration kept whole) when out of memory.
bool JexLocalSourceSetConfig(const JexSharedPtr* h, const JexLocalSourceConfig* config);
// The configuration, owned by the source; read it while no setter runs.
const JexLocalSourceConfig* JexLocalSourceGetConfig(const JexSharedPtr* h);
// A copy of a video source's constraints carrying the source's id as
// theirs; false for a source without video constraints or when out of
// memory (nothing to destruct then).
bool JexLocalSourceCopyVideoConstraints(const JexSharedPtr* h, JexVideoSourceConstraints* out);
void JexLocalSourceSetDynamic(const JexSharedPtr* h, bool dyn);
bool JexLocalSourceSetProperties(const JexSharedPtr* h, const JexVector<JexStringPair>* properties);
bool JexLocalSourceGetProperties(const JexSharedPtr* h, JexVector<JexStringPair>* out);
bool JexLocalSourceSetProperty(const JexSharedPtr* h, const JexStringPair* property);
// Only an interactive video source takes them; others are left unchanged.
void JexLocalSourceSetCameraControl(const JexSharedPtr* h, const char* remoteControlId,
                                    const JexCameraControlCapabilities* capabilities);
bool JexLocalSourceSetSignal(const JexSharedPtr* h, const char* text);
bool JexLocalSourceGetSignal(const JexSharedPtr* h, JexString* out);
void JexLocalSourceSetMediaObject(const JexSharedPtr* h, void* mediaObject);
void* JexLocalSourceGetMediaObject(const JexSharedPtr* h);
// Stores it and passes it to the media session for this source.
void JexLocalSourceSetMaxEncodeBitRate(const JexSharedPtr* h, int32_t bitsPerSecond);
int32_t JexLocalSourceGetMaxEncodeBitRate(const JexSharedPtr* h);

// ---- Sender access: false (or nothing) without a sender.

bool JexLocalSourceSetHighFrameRate(const JexSharedPtr* h, bool on);
bool JexLocalSourceGetSenderStats(const JexSharedPtr* h, JexClientSenderStats* out);
// One record per stream of the sender, in stream order.
bool JexLocalSourceGetStreamStats(const JexSharedPtr* h, std::vector<JexClientSenderStats>* out);
// The codec the sender sends with (a handle copy), empty while it has none.
bool JexLocalSourceGetSenderObject(const JexSharedPtr* h, JexSharedPtr* out);

}  // extern "C"

#endif  // JEX_CLIENT_JEXLOCALSOURCE_H
