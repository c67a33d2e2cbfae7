// What a screen-type video source (local monitor, local window share,
// virtual video source) may send: the captured size, the application's
// maximum, the resource manager's optimal configuration and the effective
// configuration between them. Whenever one of them changes, the source's
// engine constraints are rebuilt and handed to the owner's callback.
//
// The record is embedded in its owner, which constructs and destructs it.
// Every field is guarded by the record's lock; the callback runs after the
// lock is released, on the thread that made the change (the application's
// for the setters, the capture thread for actual-size changes). The
// endpoint is reached through a table of queries whose context the owner
// keeps valid (its endpoint adapter holds only a weak reference and answers
// as a vanished endpoint once the endpoint is gone).
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKACONSTRAINTS_H
#define JEX_ZELKACLIENT_DEVICES_ZELKACONSTRAINTS_H

#include <stdint.h>

#include "jex/os/jexmutex.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"

// Kinds: 0 local monitor and window share, 2 content virtual source (both
// content kinds), 3 camera-like virtual source.
#define ZELKA_CONSTRAINTS_KIND_SHARE 0
#define ZELKA_CONSTRAINTS_KIND_VIRTUAL_CONTENT 2
#define ZELKA_CONSTRAINTS_KIND_VIRTUAL_CAMERA 3

// The endpoint's figures the constraints need.
struct ZelkaConstraintsEndpoint {
  void* context;
  int32_t (*getCpuTradeOffProfile)(void* context);
  // Current CPU usage in percent.
  float (*getCpuUsage)(void* context);
  uint32_t (*getMaxBitRatePercentage)(void* context);
  // Whether static shares use layers; false once the endpoint is gone.
  bool (*getStaticShareSvcState)(void* context);
};

// Called with the source's new engine constraints (borrowed for the call).
typedef void (*ZelkaConstraintsUpdated)(void* userData, const JexVideoSourceConstraints* record);

struct ZelkaConstraints {
  JexAllocator* allocator;
  ZelkaConstraintsEndpoint endpoint;
  JexCriticalSection lock;  // guards everything below
  int32_t kind;
  uint32_t maxBitratePercent;
  uint64_t actualWidth, actualHeight;
  ZelkaVideoOperatingPoint maxConstraints;  // the application's maximum
  ZelkaVideoOperatingPoint optimal;         // the resource manager's
  ZelkaVideoOperatingPoint effective;       // the smaller of the two
  ZelkaConstraintsUpdated callback;
  void* userData;
};

// Builds the record with the kind's defaults and asks the resource manager
// for the optimal configuration; false (nothing left to destruct) when that
// fails.
bool ZelkaConstraintsConstruct(ZelkaConstraints* c, int32_t kind,
                               const ZelkaConstraintsEndpoint* endpoint,
                               ZelkaConstraintsUpdated callback, void* userData,
                               JexAllocator* allocator);
void ZelkaConstraintsDestruct(ZelkaConstraints* c);

// Asks the resource manager for the optimal configuration under the
// profile and CPU headroom; false (logged) when it gives none.
bool ZelkaConstraintsSetCapabilityWithResourceManager(ZelkaConstraints* c, int32_t profile,
                                                      float cpuHeadroom);
// A new maximum: the pixel count must lie in 320x180 .. 3840x2160 and the
// interval in 33333333 .. 5000000000 ns; false (logged) otherwise, nothing
// changed. An equal maximum is true without notifying.
bool ZelkaConstraintsCheckConstraints(ZelkaConstraints* c, uint32_t width, uint32_t height,
                                      int64_t frameInterval);
bool ZelkaConstraintsSetMaxConstraints(ZelkaConstraints* c, uint32_t width, uint32_t height,
                                       int64_t frameInterval);
bool ZelkaConstraintsSetFrameInterval(ZelkaConstraints* c, int64_t frameInterval);
// The kind's default maximum.
bool ZelkaConstraintsClear(ZelkaConstraints* c);
void ZelkaConstraintsSetActualSize(ZelkaConstraints* c, uint64_t width, uint64_t height);
// 0 is refused.
bool ZelkaConstraintsSetMaxLimitBitratePct(ZelkaConstraints* c, uint32_t percent);
// The encoder's wish, rounded up to the ladder and raised to the kind's
// minimum; true when the optimal configuration changed.
bool ZelkaConstraintsReconfigureOptimalConfiguration(ZelkaConstraints* c,
                                                     const ZelkaVideoOperatingPoint* point);
// Fills a constructed record with the source's engine constraints.
bool ZelkaConstraintsGetSourceConstraints(ZelkaConstraints* c, JexVideoSourceConstraints* record);

uint64_t ZelkaConstraintsGetActualWidth(ZelkaConstraints* c);
uint64_t ZelkaConstraintsGetActualHeight(ZelkaConstraints* c);
uint32_t ZelkaConstraintsGetWidth(ZelkaConstraints* c);   // of the effective configuration
uint32_t ZelkaConstraintsGetHeight(ZelkaConstraints* c);  // of the effective configuration
int64_t ZelkaConstraintsGetMaxFrameInterval(ZelkaConstraints* c);
bool ZelkaConstraintsIsHighFrameRate(ZelkaConstraints* c);
bool ZelkaConstraintsUsesLayers(ZelkaConstraints* c);

// Free functions for the camera.
// A 0x0 request stays and gives false; otherwise the smallest of 640x360,
// 1280x720, 1920x1080, 3840x2160 that holds it (3840x2160 above 1080p).
bool ZelkaConstraintsRoundUpToLadder(ZelkaVideoOperatingPoint* point);
// The largest of the requested points; 0x0 at INT64_MAX for none.
void ZelkaConstraintsGetMaxRemoteRendererCapability(const ZelkaVideoOperatingPoint* requests,
                                                    JexSizeT count,
                                                    ZelkaVideoOperatingPoint* out);
// The resource manager's optimal operating point for a source of the class
// that may send up to maxHeight with frames no further apart than
// longestInterval; false when it gives none.
bool ZelkaConstraintsGetOptimalOperatingPoint(int32_t profile, float cpuHeadroom,
                                              int64_t longestInterval, uint32_t maxHeight,
                                              uint32_t sourceClass, JexAllocator* allocator,
                                              ZelkaVideoOperatingPoint* out);

#endif
