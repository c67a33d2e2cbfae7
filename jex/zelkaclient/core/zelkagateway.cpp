#include "jex/zelkaclient/core/zelkagateway.h"

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"

namespace {

JexLogCategory GatewayCategory() { return JexLogRegisterCategory("ZelkaGateway", "Gateway"); }

void GatewayDestruct(ZelkaGateway* x) {
  JexStringDestruct(&x->second);
  JexStringDestruct(&x->first);
  JexCriticalSectionDestruct(&x->lock);
}

void SetBusy(ZelkaGateway* x, bool busy) {
  JexCriticalSectionEnter(&x->lock);
  x->busy = busy;
  JexCriticalSectionLeave(&x->lock);
}

}  // namespace

ZelkaGateway* ZelkaGatewayOf_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaGateway*>(ZelkaApiHandleObject_(
      handle, &zelkaapi::ObjectDeleter_<ZelkaGateway, &GatewayDestruct>, api, "gateway"));
}

JexSharedVoidPtr* ZelkaGatewayConstruct(JexSharedVoidPtr* handle, JexAllocator* allocator) {
  auto after = [&](ZelkaGateway* x, JexSharedVoidPtr* self) {
    ZelkaApiObjectStoreSelf_(&x->head, self);
    x->allocator = allocator;
    if (JexCriticalSectionConstruct(&x->lock) == nullptr) return false;
    if (JexStringConstructDefault(&x->first, allocator) == nullptr) goto on_error_lock;
    if (JexStringConstructDefault(&x->second, allocator) == nullptr) goto on_error_first;
    x->head.constructed = 1;
    return true;

  on_error_first:
    JexStringDestruct(&x->first);
  on_error_lock:
    JexCriticalSectionDestruct(&x->lock);
    return false;
  };
  JexSharedVoidPtrConstructDefault(handle);
  if (zelkaapi::ObjectConstruct<ZelkaGateway, &GatewayDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaGatewayConnect(const JexSharedVoidPtr* gateway, const char* firstText,
                         const void* /*unused1*/, const void* /*unused2*/, const char* secondText,
                         ZelkaGatewayCallbackNative onFirst, ZelkaGatewayCallbackNative onSecond,
                         ZelkaGatewayCallbackNative onThird) {
  ZelkaGateway* x = ZelkaGatewayOf_(gateway, "ZelkaGatewayConnect");
  if (x == nullptr) return false;
  JEX_LOG_INFO(GatewayCategory(), "Connect");
  JexCriticalSectionEnter(&x->lock);
  if (x->busy) {
    JexCriticalSectionLeave(&x->lock);
    JEX_LOG_ERROR(GatewayCategory(),
                  "Gateway state is not idle when trying to establish new conneciton.");
    return false;
  }
  x->busy = true;
  JexCriticalSectionLeave(&x->lock);

  // Only the connect that set busy gets here, so the members below are its own.
  bool texts = false;
  if (firstText == nullptr || secondText == nullptr) {
    JEX_LOG_ERROR(GatewayCategory(), "ZelkaGatewayConnect: a text is null");
  } else if (JexStringAssignCStr(&x->first, firstText) == nullptr ||
             JexStringAssignCStr(&x->second, secondText) == nullptr) {
    JEX_LOG_ERROR(GatewayCategory(), "ZelkaGatewayConnect: the texts could not be stored");
  } else {
    texts = true;
  }
  if (texts && onFirst != nullptr && onSecond != nullptr && onThird != nullptr) {
    x->onFirst = onFirst;
    x->onSecond = onSecond;
    x->onThird = onThird;
    return true;
  }
  if (onFirst == nullptr || onSecond == nullptr || onThird == nullptr)
    JEX_LOG_ERROR(GatewayCategory(), "Invalid callback pointers.");
  SetBusy(x, false);
  return false;
}

void ZelkaGatewayDisconnect(const JexSharedVoidPtr* gateway) {
  // Nothing to end: the request recorded by Connect was never acted on.
  (void)ZelkaGatewayOf_(gateway, "ZelkaGatewayDisconnect");
}

void* ZelkaGatewayGetUserData(const JexSharedVoidPtr* gateway) {
  ZelkaGateway* x = ZelkaGatewayOf_(gateway, "ZelkaGatewayGetUserData");
  return x != nullptr ? x->head.userData : nullptr;
}

void ZelkaGatewaySetUserData(JexSharedVoidPtr* gateway, void* userData) {
  if (ZelkaGateway* x = ZelkaGatewayOf_(gateway, "ZelkaGatewaySetUserData"))
    x->head.userData = userData;
}
