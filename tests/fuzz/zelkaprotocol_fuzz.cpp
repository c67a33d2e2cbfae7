// libFuzzer target: arbitrary bytes arriving on a signalling connection,
// cut into deliveries of sizes the first byte picks, through the packet
// framing and the SCIP message parser of a protocol stream. The stream must
// neither crash nor read out of bounds, whatever the frames and documents.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexzelkaprotocol.h"
#include "jex/scip/jexscip.h"
#include "jex/transport/jextransportaddress.h"  // the SCEL module links the transport addresses

namespace zelkaprotocol_fuzz {

namespace {

// Reports success and leaves both output strings as they were, because this target only receives.
bool Envelope_(JexZelkaProtocol*, const JexString*, const JexString*, JexString*, JexString*) {
  return true;
}
const JexXsdParticle* const* Schema_(JexZelkaProtocol*) { return JexScipGetRootElement(); }
// A length of zero means the bytes end in a NUL and are measured here. The packet comes from the
// global allocator and is handed back through Free_.
void* Parse_(JexZelkaProtocol*, const char* bytes, JexSizeT length, JexProtocolStack*) {
  return JexScipPacketParse(bytes, length != 0 ? length : strlen(bytes), 0,
                            JexMemoryGetAllocator());
}
// The source is the srcUri attribute of the packet's root element. A root element without
// attributes gives null.
const char* Source_(JexZelkaProtocol*, void* message) {
  JexScipPacket* p = static_cast<JexScipPacket*>(message);
  JexScipPacketElement* e = static_cast<JexScipPacketElement*>(p->object);
  JexScipPacketAttrs* a = static_cast<JexScipPacketAttrs*>(e->attributes.object);
  return a == nullptr ? nullptr : JexStringGetCStr(&a->srcUri);
}
// Does nothing with a parsed message, so each input exercises framing, parsing and dispatch but no
// handler.
void Process_(JexZelkaProtocol*, JexRemoteEntity*, void*) {}
void Free_(JexZelkaProtocol*, void* message) {
  JexScipPacketDelete(static_cast<JexScipPacket*>(message));
}
const JexZelkaProtocolMessageOps kOps = {.buildEnvelope = &Envelope_,
                                         .getSchema = &Schema_,
                                         .parsePacket = &Parse_,
                                         .getSourceUri = &Source_,
                                         .processMessage = &Process_,
                                         .freeMessage = &Free_};

// What every connection shares. The stack is given pointers to the protocol and the timers beside
// it, so a World must stay where it was built. ready stays false when any step of the constructor
// fails.
struct World {
  JexZelkaProtocol protocol;
  JexTimerManager timers;
  JexProtocolStack stack;
  bool ready = false;
  World() {
    if (!JexProtocolStackInitialize() || !JexScipInitialize()) return;
    JexAllocator* a = JexMemoryGetAllocator();
    JexZelkaProtocolConstruct(&protocol, &kOps, a);
    if (JexTimerManagerConstruct(&timers, "Fuzz", JexThreadGetNormalPriority(), 1, a) == nullptr)
      return;
    // The stack comes last because it takes the finished protocol and timer manager.
    ready = JexProtocolStackConstruct(&stack, JexZelkaProtocolGetStackProtocol(&protocol), &timers,
                                      nullptr, a) != nullptr;
  }
};

}  // namespace

// The World is built on the first input and kept for the whole process; only the connection is new
// for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (!world.ready || size < 1) return 0;
  // Pieces are 1 to 256 bytes long. With a first byte of 3 they are 4 bytes, so a 10-byte input
  // arrives as 4, 4 and 1.
  size_t chunk = (size_t)data[0] + 1;
  JexStackConnection connection;
  if (JexStackConnectionConstructInbound(&connection, &world.stack, nullptr, nullptr, nullptr) ==
      nullptr)
    return 0;
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = size - at < chunk ? size - at : chunk;
    JexStackConnectionProcessData(&connection, data + at, n, false);
  }
  // Runs even when the input stopped inside a frame, so a half-received frame has to be released
  // here.
  JexStackConnectionDestruct(&connection);
  return 0;
}

}  // namespace zelkaprotocol_fuzz
