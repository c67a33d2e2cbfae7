// The connector's remote video requests: the application asks a remote
// camera or window share for video of a size and rate and hears once, with
// the source, when its first frame arrives. The callbacks wait in one map
// per kind, keyed by "customLayout_" and the source's id, each under its
// own lock; a request that the endpoint refuses, and every stop, leaves no
// entry behind, so a refused call can be repeated at once.
#include <stdio.h>
#include <string.h>

#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

namespace {

using Requests = ZelkaConnectorFrameRegistry ZelkaConnectorListeners::*;

// "customLayout_" and the id: ids are pointer texts, so 64 bytes hold it;
// false for a longer one.
bool RequestKey(const char* id, char (&text)[64], JexString* key) {
  const int n = snprintf(text, sizeof text, "customLayout_%s", id);
  if (n < 0 || (size_t)n >= sizeof text) return false;
  JexStringWrapCStrLen(key, text, (JexSizeT)n, nullptr);
  return true;
}

// Takes the source's waiting callback out of the map (null when none).
void* TakeRequest(ZelkaConnectorFrameRegistry* r, const JexString* key) {
  void* callback = nullptr;
  JexCriticalSectionEnter(&r->lock);
  auto* node = JexUnorderedMapStringFind(&r->map, key);
  if (node != JexUnorderedMapStringEnd(&r->map)) {
    callback = node->value;
    JexUnorderedMapStringEraseKey(&r->map, key);
  }
  JexCriticalSectionLeave(&r->lock);
  return callback;
}

// The first frame of a requested video: the callback waiting for the
// source is called once, outside the map's lock.
void Answer(Requests requests, const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  const char* id = c != nullptr ? ZelkaConnectorDeviceId_(c, source) : nullptr;
  char text[64];
  JexString key;
  if (id != nullptr && RequestKey(id, text, &key)) {
    auto callback =
        reinterpret_cast<ZelkaConnectorOnRemoteVideoRequest>(TakeRequest(&(c->listeners.*requests), &key));
    if (callback != nullptr) zelkaapi::CallApp(callback, &self, source);
  }
  ZelkaExecutorReleaseHeld(&self);
}

void FromEndpointOnRemoteCameraVideoRequested(const JexSharedVoidPtr* endpoint,
                                              const JexSharedVoidPtr* camera) {
  Answer(&ZelkaConnectorListeners::remoteCameraRequests, endpoint, camera);
}

void FromEndpointOnRemoteWindowShareVideoRequested(const JexSharedVoidPtr* endpoint,
                                                   const JexSharedVoidPtr* windowShare) {
  Answer(&ZelkaConnectorListeners::remoteWindowShareRequests, endpoint, windowShare);
}

using RequestRow = bool (*)(const JexSharedVoidPtr*, const JexSharedVoidPtr*, uint32_t, uint32_t,
                            int64_t, ZelkaConnectorRemoteVideoRelay);

bool RequestVideo(ZelkaConnector* c, const char* api, const char* sourceText, const char* none,
                  Requests requests, RequestRow row, ZelkaConnectorRemoteVideoRelay relay,
                  const JexSharedVoidPtr* source, uint32_t width, uint32_t height,
                  int64_t frameInterval, ZelkaConnectorOnRemoteVideoRequest onComplete) {
  const char* id = ZelkaConnectorDeviceId_(c, source);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, %s : %s, width : %u, height : %u, frameInterval : %ld", api, sourceText,
               id != nullptr ? id : none, (unsigned)width, (unsigned)height, (long)frameInterval);
  if (!ZelkaConnectorInConnectedState(c, api)) return false;
  char text[64];
  JexString key;
  if (id == nullptr || !RequestKey(id, text, &key)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no %s", api, sourceText);
    return false;
  }
  ZelkaConnectorFrameRegistry* r = &(c->listeners.*requests);
  const bool asking = width != 0 && height != 0 && frameInterval != 0;
  if (asking && onComplete != nullptr) {
    // A new request for the source replaces the callback an earlier one
    // left waiting.
    JexString owned;
    bool stored = JexStringConstructCStr(&owned, text, c->allocator) != nullptr;
    if (stored) {
      void* value = reinterpret_cast<void*>(onComplete);
      JexCriticalSectionEnter(&r->lock);
      JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
      stored = JexUnorderedMapStringInsert(&inserted, &r->map, &owned, &value) != nullptr &&
               inserted.node != nullptr;
      if (stored && !inserted.inserted) inserted.node->value = value;
      JexCriticalSectionLeave(&r->lock);
      JexStringDestruct(&owned);
    }
    if (!stored) {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: the request cannot be kept", api);
      return false;
    }
  } else {
    TakeRequest(r, &key);
  }
  const bool ok = row(&c->endpoint, source, width, height, frameInterval, relay);
  if (!ok || !asking) TakeRequest(r, &key);
  return ok;
}

}  // namespace

bool ZelkaConnectorRequestVideoForRemoteCamera(ZelkaConnector* c,
                                               const JexSharedVoidPtr* remoteCamera,
                                               uint32_t width, uint32_t height,
                                               int64_t frameInterval,
                                               ZelkaConnectorOnRemoteVideoRequest onComplete) {
  return RequestVideo(c, __func__, "camera", "No Camera",
                      &ZelkaConnectorListeners::remoteCameraRequests,
                      &ZelkaConnectorEndpointRequestVideoForRemoteCamera_,
                      &FromEndpointOnRemoteCameraVideoRequested, remoteCamera, width, height,
                      frameInterval, onComplete);
}

bool ZelkaConnectorRequestVideoForRemoteWindowShare(
    ZelkaConnector* c, const JexSharedVoidPtr* remoteWindowShare, uint32_t width, uint32_t height,
    int64_t frameInterval, ZelkaConnectorOnRemoteVideoRequest onComplete) {
  return RequestVideo(c, __func__, "remoteWindowShare", "No window share",
                      &ZelkaConnectorListeners::remoteWindowShareRequests,
                      &ZelkaConnectorEndpointRequestVideoForRemoteWindowShare_,
                      &FromEndpointOnRemoteWindowShareVideoRequested, remoteWindowShare, width,
                      height, frameInterval, onComplete);
}
