// Virtual device and share managers: for an application that captures
// devices itself, the way to report its cameras, microphones, speakers and
// monitors to an endpoint, and a media failure, exactly as the library's
// own device managers report theirs. The manager objects carry only the
// application's data word: every event names the endpoint it is for, and
// the manager handle is not used (any handle, or none, serves).
//
// Threads: the events run on the application's thread that reports them;
// the endpoint's listeners run there too (see the endpoint's device
// events).
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAVIRTUALDEVICEMANAGER_H
#define JEX_ZELKACLIENT_ROOM_ZELKAVIRTUALDEVICEMANAGER_H

#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaapi.h"

struct ZelkaEndpoint;

struct ZelkaVirtualDeviceManager {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
};

struct ZelkaVirtualShareManager {
  ZelkaApiObject head;
  JexAllocator* allocator;
};

// A new manager in handle; null (handle empty) when memory is short.
JexSharedVoidPtr* ZelkaVirtualDeviceManagerConstruct(JexSharedVoidPtr* handle,
                                                     JexAllocator* allocator);
JexSharedVoidPtr* ZelkaVirtualShareManagerConstruct(JexSharedVoidPtr* handle,
                                                    JexAllocator* allocator);
// The manager behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaVirtualDeviceManager* ZelkaVirtualDeviceManagerGet(const JexSharedVoidPtr* handle,
                                                        const char* api);
ZelkaVirtualShareManager* ZelkaVirtualShareManagerGet(const JexSharedVoidPtr* handle,
                                                      const char* api);

// Device events for endpoint: the result of the endpoint's own device
// event (false only for a missing endpoint). state is a ZelkaDeviceState.
bool ZelkaVirtualDeviceManagerLocalCameraEvent(const JexSharedVoidPtr* manager,
                                               ZelkaEndpoint* endpoint,
                                               const JexSharedVoidPtr* camera, int32_t state);
bool ZelkaVirtualDeviceManagerLocalMicrophoneEvent(const JexSharedVoidPtr* manager,
                                                   ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* microphone,
                                                   int32_t state);
bool ZelkaVirtualDeviceManagerLocalSpeakerEvent(const JexSharedVoidPtr* manager,
                                                ZelkaEndpoint* endpoint,
                                                const JexSharedVoidPtr* speaker, int32_t state);
bool ZelkaVirtualShareManagerLocalMonitorEvent(const JexSharedVoidPtr* manager,
                                               ZelkaEndpoint* endpoint,
                                               const JexSharedVoidPtr* monitor, int32_t state);
// The endpoint keeps no list of application windows yet: refused (false,
// logged) so that the application knows the event had no effect.
bool ZelkaVirtualShareManagerLocalWindowShareEvent(const JexSharedVoidPtr* manager,
                                                   ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* windowShare,
                                                   int32_t state);
// The application's media failed: every room of the endpoint still alive
// is told its media connection was lost (reason 3) and has its media
// disabled. True (false only for a missing endpoint).
bool ZelkaVirtualDeviceManagerMediaFailedEvent(const JexSharedVoidPtr* manager,
                                               ZelkaEndpoint* endpoint);
bool ZelkaVirtualShareManagerMediaFailedEvent(const JexSharedVoidPtr* manager,
                                              ZelkaEndpoint* endpoint);

#endif
