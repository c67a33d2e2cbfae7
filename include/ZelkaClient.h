/* libZelkaClient: the application's one include.
 *
 * Every function declared here is exported with C linkage. API objects are
 * handed out as pointers to handle blocks, value records as pointers to
 * records; each ...ConstructNative, ...ConstructDefaultNative and
 * ...ConstructCopyNative result belongs to the application until it is
 * passed to the matching ...DestructNative. Everything else is borrowed.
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
