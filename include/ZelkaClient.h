/* libZelkaClient: the application's one include.
 *
 * Every function declared here is exported with C linkage. API objects are
 * handed out as pointers to handle blocks, value records as pointers to
 * records; each ...ConstructNative, ...ConstructDefaultNative and
 * ...ConstructCopyNative result belongs to the application until it is
 * passed to the matching ...DestructNative. Everything else is borrowed.
 *
 * Lent handles. The handles a callback receives (the object raising the
 * event, and every other object among its arguments: a renderer's stream
 * or participant, a video or audio frame, a remote camera, microphone or
 * participant, a device), and the handle elements of an array read inside
 * a callback, are lent: good until the callback returns, refused after it
 * (the call answers as for no handle, with one log line), never freed by
 * the application. An array of handles read outside a callback lends its
 * elements until the array is freed; a frame handed to a renderer plug-in
 * is lent until the plug-in gives it back; a handle an object holds and a
 * getter returns (a room's or call's user, a user's endpoint) is good while
 * that object lives. To keep an object past its
 * callback, make a handle of your own with its ...ConstructCopyNative
 * inside the callback. A value that is neither a handle the library gave
 * nor one it lends now is refused the same way and never read.
 *
 * A room keeps at most 4,096 occupants and 64 sources per occupant: what a
 * service announces past that is refused (logged once per room), not held.
 *
 * Inside a callback an application may call any export, log, and release
 * any handle, the last one of the object raising the event too: a last
 * release on one of the library's threads finishes on a clean-up thread.
 * Compiles as C99 and as C++. */
#ifndef ZELKA_ZELKACLIENT_H
#define ZELKA_ZELKACLIENT_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"
#include "zelkaapi_logrecord.h"
#include "zelkaapi_networkinterface.h"
#include "zelkaapi_networkservice.h"
#include "zelkaapi_endpoint.h"
#include "zelkaapi_client.h"
#include "zelkaapi_endpointobject.h"
#include "zelkaapi_device.h"
#include "zelkaapi_audioframe.h"
#include "zelkaapi_mediacallbacks.h"
#include "zelkaapi_plugin.h"
#include "zelkaapi_virtual.h"
#include "zelkaapi_virtualdevices.h"
#include "zelkaapi_user.h"
#include "zelkaapi_userobject.h"
#include "zelkaapi_usercall.h"
#include "zelkaapi_userrooms.h"
#include "zelkaapi_calendar.h"
#include "zelkaapi_room.h"
#include "zelkaapi_connector.h"
#include "zelkaapi_endpointservices.h"
#include "zelkaapi_endpointsettings.h"
#include "zelkaapi_endpointlogging.h"
#include "zelkaapi_endpointmedia.h"
#include "zelkaapi_reconnect.h"
#include "zelkaapi_gateway.h"
#include "zelkaapi_localdevices.h"
#include "zelkaapi_endpointdevices.h"
#include "zelkaapi_renderers.h"
#include "zelkaapi_application.h"
#include "zelkaapi_endpointmode.h"

#endif
