// The connector's token list and the user's relays of its tokens and
// web-proxy requests. The list is written by the user's relay on the
// socket loop and taken by the media-enabled relay, both under the
// connector lock; the application is called with no lock held.
#include "jex/os/jexallocator.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

namespace {

void FreeTokens(JexAllocator* allocator, ZelkaConnectorTokenInfo* tokens, uint32_t count,
                uint32_t capacity) {
  for (uint32_t i = 0; i < count; ++i) ZelkaConnectorTokenInfoDestruct(&tokens[i]);
  JexAllocatorDeallocateArray(allocator, tokens, capacity, sizeof(ZelkaConnectorTokenInfo));
}

// Appends one token (capacity doubling, two to start); false when it
// cannot be kept.
bool Append(ZelkaConnector* c, const JexString* token, int32_t type) {
  if (c->tokenCount == c->tokenCapacity) {
    const uint32_t capacity = c->tokenCapacity == 0 ? 2 : c->tokenCapacity * 2;
    void* grown = JexAllocatorReallocateArray(c->allocator, c->tokens, c->tokenCapacity, capacity,
                                              sizeof(ZelkaConnectorTokenInfo));
    if (grown == nullptr) {
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                      "Failed to push token info, clear the existing data, if any.");
      return false;
    }
    c->tokens = static_cast<ZelkaConnectorTokenInfo*>(grown);
    c->tokenCapacity = capacity;
  }
  ZelkaConnectorTokenInfo* slot = &c->tokens[c->tokenCount];
  if (ZelkaConnectorTokenInfoConstructDefault(slot, c->allocator) == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "Failed to construct token info, clear the existing data, if any.");
    return false;
  }
  if (JexStringAssign(&slot->token, token) == nullptr) {
    ZelkaConnectorTokenInfoDestruct(slot);
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "Failed to construct token info, clear the existing data, if any.");
    return false;
  }
  slot->tokenType = type;
  c->tokenCount++;
  return true;
}

}  // namespace

void ZelkaConnectorClearTokens_(ZelkaConnector* c) {
  FreeTokens(c->allocator, c->tokens, c->tokenCount, c->tokenCapacity);
  c->tokens = nullptr;
  c->tokenCount = c->tokenCapacity = 0;
}

void ZelkaConnectorStoreTokens_(ZelkaConnector* c, const ZelkaUserTokenInfo* tokens,
                                JexSizeT count) {
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorClearTokens_(c);
  for (JexSizeT i = 0; i < count; ++i) {
    // refresh tokens stay type 0, JWTs become type 1; access tokens and
    // other kinds are not the application's
    int32_t type;
    if (tokens[i].tokenType == 0)
      type = 0;
    else if (tokens[i].tokenType == 2)
      type = 1;
    else
      continue;
    if (!Append(c, &tokens[i].token, type)) {
      ZelkaConnectorClearTokens_(c);
      break;
    }
  }
  JexCriticalSectionLeave(&c->lock);
}

void ZelkaConnectorReportTokens_(ZelkaConnector* c, const JexSharedVoidPtr* self) {
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorTokenInfo* tokens = c->tokens;
  const uint32_t count = c->tokenCount, capacity = c->tokenCapacity;
  c->tokens = nullptr;
  c->tokenCount = c->tokenCapacity = 0;
  JexCriticalSectionLeave(&c->lock);
  if (count != 0) {
    ZelkaConnectorListenerFamily* family = &c->listeners.tokenReceived;
    ZelkaConnectorFamilyEnter_(family);
    auto received = reinterpret_cast<ZelkaConnectorOnTokenReceived>(family->slots[0].load());
    auto** list = static_cast<const ZelkaConnectorTokenInfo**>(
        JexAllocatorAllocateArray(c->allocator, count, sizeof(ZelkaConnectorTokenInfo*)));
    if (received != nullptr && list == nullptr)
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to hand over %u tokens.", count);
    if (received != nullptr && list != nullptr) {
      for (uint32_t i = 0; i < count; ++i) list[i] = &tokens[i];
      zelkaapi::CallApp(received, self, list, count);
    }
    JexAllocatorDeallocateArray(c->allocator, list, count, sizeof(ZelkaConnectorTokenInfo*));
    ZelkaConnectorFamilyLeave_(family);
  }
  FreeTokens(c->allocator, tokens, count, capacity);
}

void ZelkaConnectorFromUserOnTokenReceivedCallback_(const JexSharedVoidPtr* user,
                                                    const ZelkaUserTokenInfo* tokens,
                                                    JexSizeT count) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromUser(&self, user)) return;
  ZelkaConnectorStoreTokens_(static_cast<ZelkaConnector*>(self.object), tokens,
                             tokens != nullptr ? count : 0);
  ZelkaExecutorReleaseHeld(&self);
}

void ZelkaConnectorFromUserOnWebProxyCallback_(const JexSharedVoidPtr* user,
                                               const JexString* webProxyAddress) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromUser(&self, user)) return;
  ZelkaConnectorListenerFamily* family =
      &static_cast<ZelkaConnector*>(self.object)->listeners.webProxy;
  ZelkaConnectorFamilyEnter_(family);
  auto request =
      reinterpret_cast<ZelkaConnectorOnWebProxyCredentialsRequest>(family->slots[0].load());
  if (request != nullptr) zelkaapi::CallApp(request, &self, webProxyAddress);
  ZelkaConnectorFamilyLeave_(family);
  ZelkaExecutorReleaseHeld(&self);
}
