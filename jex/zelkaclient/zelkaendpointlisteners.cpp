// The endpoint's log and error listener families.
#include "jex/zelkaclient/zelkaendpointlisteners.h"

#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaexecutor.h"

namespace {

// A strong reference to the endpoint for the length of one relay; empty
// once the endpoint is going away. The log relay runs inside the log
// system, where the endpoint's destruction (which logs and stops the sink)
// cannot run: when it holds the last reference, a clean-up thread releases
// it.
struct Strong {
  Strong(ZelkaEndpoint* e, bool insideLog) : insideLog(insideLog) {
    ok = ZelkaApiObjectPromote_(&e->head, &handle);
  }
  ~Strong() {
    if (!ok) return;
    if (insideLog && !JexSharedPtrReleaseUnlessLast(&handle)) {
      ZelkaExecutorReleaseOnCleanUpThread(&handle);
      return;
    }
    JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle;
  bool ok;
  bool insideLog;
};

void LogRelay(void* context, const JexLogRecord* record) {
  auto* e = static_cast<ZelkaEndpoint*>(context);
  // Declared first: the last release (which may destruct the endpoint on
  // this thread) happens after the read hold has been given back.
  Strong self(e, true);
  if (!self.ok || !e->head.constructed) return;
  ZelkaLogRecord flat;
  ZelkaLogRecordFromJexLogRecord(&flat, record);
  ZelkaListenerFamilyRelay(&e->listeners.log, [&](const ZelkaEndpointLogCallbacks& c) {
    if (c.onLog != nullptr) c.onLog(&self.handle, &flat);
  });
}

}  // namespace

bool ZelkaEndpointListenersBuild(ZelkaEndpoint* e) {
  ZelkaListenerFamilyConstruct(&e->listeners.log, e->allocator);
  ZelkaListenerFamilyConstruct(&e->listeners.error, e->allocator);
  return true;
}

void ZelkaEndpointListenersUndo(ZelkaEndpoint* e) {
  ZelkaClientLogListenerSinkStop(e);
  ZelkaListenerFamilyStore<ZelkaEndpointLogCallbacks>(&e->listeners.log, nullptr);
  ZelkaListenerFamilyStore<ZelkaEndpointErrorCallbacks>(&e->listeners.error, nullptr);
  ZelkaListenerFamilyDestruct(&e->listeners.error);
  ZelkaListenerFamilyDestruct(&e->listeners.log);
}

bool ZelkaEndpointRegisterLogEventListener(ZelkaEndpoint* e, ZelkaEndpointOnLog callback,
                                           const char* filter) {
  if (!ZelkaClientLogListenerSinkStart(&LogRelay, e, filter, e)) return false;
  const ZelkaEndpointLogCallbacks c = {callback};
  ZelkaListenerFamilyStore(&e->listeners.log, &c);
  return true;
}

bool ZelkaEndpointUnregisterLogEventListener(ZelkaEndpoint* e) {
  ZelkaClientLogListenerSinkStop(e);
  ZelkaListenerFamilyStore<ZelkaEndpointLogCallbacks>(&e->listeners.log, nullptr);
  return true;
}

bool ZelkaEndpointRegisterErrorEventListener(ZelkaEndpoint* e, ZelkaEndpointOnError callback) {
  const ZelkaEndpointErrorCallbacks c = {callback};
  ZelkaListenerFamilyStore(&e->listeners.error, &c);
  return true;
}

bool ZelkaEndpointUnregisterErrorEventListener(ZelkaEndpoint* e) {
  ZelkaListenerFamilyStore<ZelkaEndpointErrorCallbacks>(&e->listeners.error, nullptr);
  return true;
}

bool ZelkaEndpointRaiseError(ZelkaEndpoint* e, int32_t error, const char* operation) {
  Strong self(e, false);
  if (!self.ok) return false;
  bool delivered = false;
  ZelkaListenerFamilyRelay(&e->listeners.error, [&](const ZelkaEndpointErrorCallbacks& c) {
    if (c.onError == nullptr) return;
    c.onError(&self.handle, error, operation != nullptr ? operation : "");
    delivered = true;
  });
  return delivered;
}
