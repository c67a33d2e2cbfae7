// libFuzzer target: arbitrary bytes received by the EMCP client, as a
// message on a connection that belongs to no contact (the wait-for-connect
// path) and as one on the manager's contact. Commands and acknowledgements
// are dispatched to no-op owner callbacks; nothing may crash, hang or read
// past the bytes.
#include <stddef.h>
#include <stdint.h>

#include "jex/conferenceserver/epclient/jexcsemcpclient.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"

namespace emcpclientreceive_fuzz {

namespace {

// Gives the same bytes to one EMCP client twice, first with no contact and then with a contact
// made on its own contact manager. The client, its timer manager and the contact are built on the
// first input and live in a static Client for the whole run, so nothing is reset between inputs.
// What the client recognises goes out through kCallbacks to the empty functions here, whose only
// job is to give the dispatch code valid targets with matching signatures.
void Handle(JexCsEmcpClient*, void*, const JexCsEmcpCommandHandle*) {}
void JoinConf(JexCsEmcpClient*, void*, const JexCsEmcpCommandHandle*, const JexString*, const JexString*, bool,
              const JexString*, const JexString*, const JexString*, const JexString*) {}
void StartRing(JexCsEmcpClient*, void*, const JexCsEmcpCommandHandle*, const JexString*, uint32_t,
               const JexString*) {}
void StartAlert(JexCsEmcpClient*, void*, const JexCsEmcpCommandHandle*, const JexString*, const JexString*) {}
void Number(JexCsEmcpClient*, void*, const JexCsEmcpCommandHandle*, uint32_t) {}
void AppMsg(JexCsEmcpClient*, void*, const JexCsEmcpCommandHandle*, const JexDataBuffer*) {}
void JoinAck(JexCsEmcpClient*, void*, void*, bool, int32_t, const JexString*, const JexString*, const JexString*) {}
void Ack(JexCsEmcpClient*, void*, void*, bool) {}
void AckCode(JexCsEmcpClient*, void*, void*, bool, int32_t) {}
void ConnCheckAck(JexCsEmcpClient*, void*, void*, bool, const JexString*, const JexString*) {}
void Connect(JexCsEmcpClient*, void*, const JexString*, const JexString*, const JexString*, bool) {}

// Commands that carry nothing but their handle share Handle, those with one number share Number,
// and acknowledgements with a result code share AckCode. A callback whose signature changes needs
// its own function here.
const JexCsEmcpClientCallbacks kCallbacks = {.startUpdates = &Handle,
                                             .joinConf = &JoinConf,
                                             .leaveConf = &Handle,
                                             .startRing = &StartRing,
                                             .stopRing = &Handle,
                                             .startAlert = &StartAlert,
                                             .stopAlert = &Number,
                                             .endpointStatus = &Handle,
                                             .appMsg = &AppMsg,
                                             .reset = &Number,
                                             .joinAck = &JoinAck,
                                             .exitAck = &Ack,
                                             .heartbeatAck = &AckCode,
                                             .endpointChangedAck = &AckCode,
                                             .appEventAck = &AckCode,
                                             .connCheckAck = &ConnCheckAck,
                                             .connect = &Connect};

// Holds everything one client needs in a single object. The client is given the address of the
// timers member, and the contact is made on the manager inside the client, so the object has to
// stay where it was built; the function-local static ensures that.
struct Client {
  JexTimerManager timers;
  JexCsEmcpClient client;
  JexCsContactMgrContact* contact = nullptr;
  bool ready = false;
  Client() {
    // Each early return leaves ready false and contact null, and the entry point then ignores
    // every input.
    if (!JexCsEmcpClientInitialize()) return;
    if (JexTimerManagerConstructExternal(&timers, 16, 1, JexMemoryGetAllocator()) == nullptr) return;
    JexString id;
    JexStringConstructCStr(&id, "ep-1", JexMemoryGetAllocator());
    ready = JexCsEmcpClientConstruct(&client, nullptr, &id, &timers, 1, JexThreadGetNormalPriority(), nullptr,
                                     -1, false, &kCallbacks, nullptr) != nullptr;
    // The same string serves twice: "ep-1" identifies the client itself, and "zm-1" the contact
    // made next. The order matters, since the client must be constructed before the text is
    // replaced.
    JexStringAssignCStr(&id, "zm-1");
    // The contact manager is a member of the client, so it can be used only once the client's
    // construction has succeeded. If no contact results, the second delivery is skipped and the
    // first still runs.
    if (ready) contact = JexCsContactMgrNewContact(&client.contactMgr, &id, false, &client);
    JexStringDestruct(&id);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Client c;
  if (!c.ready) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  // Empty inputs are passed on too. This delivery comes first, so the one with the contact meets
  // whatever state it left in the client.
  JexCsEmcpClientProcessMsg(&c.client, nullptr, nullptr, bytes, size);
  if (c.contact != nullptr) JexCsEmcpClientProcessMsg(&c.client, c.contact, nullptr, bytes, size);
  return 0;
}

}  // namespace emcpclientreceive_fuzz
