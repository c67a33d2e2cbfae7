// libFuzzer target: arbitrary bytes parsed as a SCIP packet, and every
// command of its requests handed to a SCIP session as if its peer had sent
// it (the first byte picks the session's state and update flags). Whatever
// arrives, the session answers with a code and stays within its records.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"

namespace scipsession_fuzz {

namespace {

// A stack that is never started and the remote entity of a peer it never
// reaches: enough for sessions to live in.
struct World {
  JexSocketTimerLoop loop;
  JexTcpTransport tcp;
  JexTimerManager timers;
  JexScipSignalingStack* stack = nullptr;
  JexRemoteEntity* remote = nullptr;
  bool ready = false;

  World() {
    JexAllocator* a = JexMemoryGetAllocator();
    if (!JexScipPlugInInitialize()) return;
    if (JexSocketTimerLoopConstruct(&loop, "Fuzz", JexThreadGetNormalPriority(), a) == nullptr)
      return;
    JexSocketEngine* engines[] = {&loop.engine};
    if (JexTcpTransportConstruct(&tcp, engines, 1, a) == nullptr) return;
    JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(),
                                         JexTcpTransportGetPlugIn(&tcp));
    if (JexTimerManagerConstruct(&timers, "FuzzTimer", JexThreadGetNormalPriority(), 1, a) ==
        nullptr)
      return;
    stack = JexScipSignalingStackConstruct("scip:fuzz@127.0.0.1", &timers, a);
    if (stack == nullptr) return;
    // A listener names this side towards its peers; it is never started.
    JexTransportAddress local;
    JexUri self;
    if (JexTransportAddressConstructFromName(&local, JexTcpTransportGetPlugIn(&tcp),
                                             "127.0.0.1:0", 11) == nullptr)
      return;
    bool listening = JexUriConstructStr(&self, "scip:fuzz@127.0.0.1;transport=TCP", a) != nullptr;
    if (listening) {
      listening = JexScipSignalingStackAddListener(stack, &self, &local) != nullptr;
      JexUriDestruct(&self);
    }
    JexTransportAddressDestruct(&local);
    if (!listening) return;
    JexUri peer;
    if (JexUriConstructStr(&peer, "scip:peer@127.0.0.1:9;transport=TCP", a) == nullptr) return;
    remote = JexScipSignalingStackGetRemote(&stack->core, &peer, nullptr);
    JexUriDestruct(&peer);
    ready = remote != nullptr;
  }
};

void Feed(JexScipSession* s, const JexSharedPtr* commands, JexAllocator* a) {
  JexScipCommandsContent* content = JexScipCommandsGetContent(commands);
  if (content == nullptr) return;
  for (JexSharedPtr* c = content->command.begin; c != content->command.end; ++c) {
    JexSharedPtr header;
    JexScipReply reply;
    if (JexScipHeaderConstruct(&header, 9, s->dialog.localId, true, a) == nullptr) return;
    if (JexScipReplyConstruct(&reply, &header, 200, a) != nullptr) {
      s->dialog.ops->processRequest(&s->dialog, "scip:peer@127.0.0.1", c, &reply);
      uint32_t code = JexScipReplyGetResult(&reply);
      if (code < 200 || code > 599) __builtin_trap();
      JexScipReplyDestruct(&reply);
    }
    JexProtocolHeaderInfoDestruct(&header);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (!world->ready || size < 1) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  JexScipPacket* packet = JexScipPacketParse((const char*)data + 1, size - 1, 0, a);
  if (packet == nullptr) return 0;
  JexScipSession* s = JexScipSignalingStackCreateSessionDialog(
      &world->stack->core, world->remote, nullptr, "scip:peer@127.0.0.1", data[0] & 1);
  if (s != nullptr) {
    s->state = (JexScipSessionState)((data[0] >> 1) % 10);
    s->incomingUpdatePending = (data[0] & 0x20) != 0;
    s->outgoingUpdatePending = (data[0] & 0x40) != 0;
    s->outgoingUpdateState = (data[0] & 0x80) != 0 ? JEX_SCIPUPDATESTATE_WaitRemoteAccept
                                                   : JEX_SCIPUPDATESTATE_Initiating;
    s->dialog.remoteId = 9;
    JexScipPacketElement* e = JexScipRecord<JexScipPacketElement>(packet);
    for (JexSharedPtr* item = e != nullptr ? e->items.begin : nullptr;
         e != nullptr && item != e->items.end; ++item) {
      JexScipPacketChoiceRecord* choice = JexScipRecord<JexScipPacketChoiceRecord>(item);
      if (choice == nullptr || choice->kind != JEX_SCIPPACKETCHOICEKIND_Request) continue;
      Feed(s, JexScipRequestGetCommands(&choice->request), a);
    }
    JexScipSessionStop(s);
    JexScipSessionRelease(s);
  }
  JexScipPacketDelete(packet);
  return 0;
}

}  // namespace scipsession_fuzz
