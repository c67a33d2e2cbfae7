// Feeds arbitrary header-extension elements to the media session's receive
// routing and to the receivers' energy reader. The input is a list of
// elements {selector byte, length byte, bytes}: the selector picks MID,
// RTP stream id, repaired stream id or energy. The session routes by
// source extension, so every element text is bounded, checked and looked
// up; no input may crash or read out of bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/client/jexclientmediasession.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"

namespace clientroute_fuzz {

namespace {

const uint32_t kKeys[] = {
    JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'M'), JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'R'),
    JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'r'), JEX_MEDIA_PAYLOAD_KEY('#', 'E', 'N', 'G')};

struct World {
  JexTimerManager timers;
  JexClientMediaSession session;
  bool ok = false;
  World() {
    if (JexTimerManagerConstruct(&timers, "FuzzTimer", JexThreadGetNormalPriority(), 1,
                                 JexMemoryGetAllocator()) == nullptr)
      return;
    ok = JexClientMediaSessionConstruct(&session, "p", "d", &timers, JexMemoryGetAllocator(),
                                        nullptr) != nullptr;
    session.routeBySourceExtension = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (!world->ok) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  JexMediaPayload map;
  if (JexMediaPayloadConstruct(&map, a) == nullptr) return 0;
  size_t at = 0;
  while (at + 2 <= size) {
    uint32_t key = kKeys[data[at] % 4];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    JexMediaPayloadDescription d;
    if (JexMediaPayloadDescriptionConstructSized(&d, key, length, a)) {
      if (length != 0) memcpy(d.data.data, data + at, length);
      JexMediaPayloadInsert(&map, key, &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
    at += length;
  }
  JexClientReceiver* r = JexClientMediaSessionRouteRtp(&world->session, 1, &map);
  JexClientReceiverRelease(r);
  int32_t energy;
  bool speech;
  JexClientReceiverReadEnergy(&map, &energy, &speech);
  JexMediaPayloadDestruct(&map);
  return 0;
}

}  // namespace clientroute_fuzz
