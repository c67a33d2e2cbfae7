// How the local devices meet a room: the room's local-device kinds and the
// operations that attach a sender kind to the room's sink. The devices keep
// the operations (zelkaroomsenders.cpp) and the capture devices' module
// fills its kinds'; the room reads them (zelkaroomdevices.cpp), so the
// devices need not include the room.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAROOMSENDERS_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAROOMSENDERS_H

#include <stdint.h>

#include "jex/os/jexsharedptr.h"

// The eight local-device lists, in this order. Senders (cameras,
// microphones, window shares, virtual sources, monitors) are attached to the
// room's remote renderer or remote speaker while media is enabled;
// receivers (speakers, renderers) take the participants' remote media.
#define ZELKA_ROOMDEVICE_Camera 0
#define ZELKA_ROOMDEVICE_Microphone 1
#define ZELKA_ROOMDEVICE_Speaker 2
#define ZELKA_ROOMDEVICE_Renderer 3
#define ZELKA_ROOMDEVICE_WindowShare 4
#define ZELKA_ROOMDEVICE_VirtualVideoSource 5
#define ZELKA_ROOMDEVICE_VirtualAudioSource 6
#define ZELKA_ROOMDEVICE_Monitor 7
#define ZELKA_ROOMDEVICE_COUNT 8

// How a sender kind meets the room's sink. The virtual sources' operations
// are there from the start; the capture devices' module sets its kinds' (a
// kind without operations is listed, and its attach logged and skipped).
// The devices keep them (zelkaroomsenders.cpp); a kind that is no sender
// or out of range is ignored.
typedef bool (*ZelkaRoomSinkOperation)(const JexSharedVoidPtr* device, const JexSharedVoidPtr* sink);
void ZelkaRoomSetSenderOperations_(int32_t kind, ZelkaRoomSinkOperation attach,
                                   ZelkaRoomSinkOperation detach);
// The kind's attach (or detach) operation as the room runs it; null when
// none is set. kind is a sender kind in range.
ZelkaRoomSinkOperation ZelkaRoomGetSenderOperation_(int32_t kind, bool attach);

#endif  // JEX_ZELKACLIENT_DEVICES_ZELKAROOMSENDERS_H
