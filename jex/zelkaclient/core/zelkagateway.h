// The gateway object of the room family. On this platform it only records a
// connection request: Connect stores two texts and three callbacks and
// marks the gateway busy; nothing in the library acts on them, no callback
// is ever called, and Disconnect does nothing, so the gateway stays busy.
// No operation of the library creates a gateway; an application holds one
// through the common handle (copy and destruct). Connect may be called from
// any thread: the busy flag is taken under the gateway's lock.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAGATEWAY_H
#define JEX_ZELKACLIENT_CORE_ZELKAGATEWAY_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_gateway.h"

struct ZelkaGateway {
  ZelkaApiObject head;  // constructed flag, weak self, the application's word
  JexAllocator* allocator;
  JexCriticalSection lock;  // guards busy
  bool busy;                // set by a connect in progress or done
  JexString first;          // the two texts of the last accepted connect
  JexString second;
  ZelkaGatewayCallbackNative onFirst;  // the three callbacks of the last accepted connect
  ZelkaGatewayCallbackNative onSecond;
  ZelkaGatewayCallbackNative onThird;
};

// An idle gateway with empty texts in `handle` (its only strong reference);
// null (the handle empty) when memory or the lock cannot be had.
JexSharedVoidPtr* ZelkaGatewayConstruct(JexSharedVoidPtr* handle, JexAllocator* allocator);

// Refused (false, logged) while the gateway is busy. Otherwise marks it busy
// and stores both texts and the three callbacks; a missing callback or text,
// or a text that cannot be copied, is refused (logged) and leaves the
// gateway idle again. The two middle arguments are not used.
bool ZelkaGatewayConnect(const JexSharedVoidPtr* gateway, const char* firstText,
                         const void* unused1, const void* unused2, const char* secondText,
                         ZelkaGatewayCallbackNative onFirst, ZelkaGatewayCallbackNative onSecond,
                         ZelkaGatewayCallbackNative onThird);
// Does nothing: the gateway stays as it is.
void ZelkaGatewayDisconnect(const JexSharedVoidPtr* gateway);
// The application's word; null until set, or for a null handle (logged).
void* ZelkaGatewayGetUserData(const JexSharedVoidPtr* gateway);
void ZelkaGatewaySetUserData(JexSharedVoidPtr* gateway, void* userData);
// The gateway behind a handle; null (logged under api) for a null, empty or
// released handle, another object's, or one not constructed.
ZelkaGateway* ZelkaGatewayOf_(const JexSharedVoidPtr* handle, const char* api);

#endif
