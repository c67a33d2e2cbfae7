// The operations that attach each sender kind to a room's sink.
#include "jex/zelkaclient/devices/zelkaroomsenders.h"

#include <atomic>

#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

namespace {

struct SenderOperations {
  std::atomic<ZelkaRoomSinkOperation> attach;
  std::atomic<ZelkaRoomSinkOperation> detach;
};

// Filled for the virtual sources; the capture devices' module sets its own.
SenderOperations g_roomSenders[ZELKA_ROOMDEVICE_COUNT] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {&ZelkaVirtualVideoSourceAddToRemoteRenderer, &ZelkaVirtualVideoSourceRemoveFromRemoteRenderer},
    {&ZelkaVirtualAudioSourceAddToRemoteSpeaker, &ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker},
    {nullptr, nullptr}};

}  // namespace

void ZelkaRoomSetSenderOperations_(int32_t kind, ZelkaRoomSinkOperation attach,
                                   ZelkaRoomSinkOperation detach) {
  if (kind < 0 || kind >= ZELKA_ROOMDEVICE_COUNT || kind == ZELKA_ROOMDEVICE_Speaker ||
      kind == ZELKA_ROOMDEVICE_Renderer)
    return;
  g_roomSenders[kind].attach.store(attach);
  g_roomSenders[kind].detach.store(detach);
}

ZelkaRoomSinkOperation ZelkaRoomGetSenderOperation_(int32_t kind, bool attach) {
  return attach ? g_roomSenders[kind].attach.load() : g_roomSenders[kind].detach.load();
}
