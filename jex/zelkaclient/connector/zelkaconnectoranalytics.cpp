// The connector's analytics operations over its endpoint's collector and
// push service, and the relays of the two asynchronous getters.
#include "jex/zelkaclient/connector/zelkaconnectoranalytics.h"

#include "jex/os/jexallocator.h"

#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

namespace {

// Takes the callback waiting in a one-shot slot, leaving the slot free.
template <typename Callback>
Callback TakeOneShot(const JexSharedVoidPtr* self, ZelkaConnectorOneShot slot) {
  auto* c = static_cast<ZelkaConnector*>(self->object);
  // The exchange reads and empties the slot in one atomic step, so if two answers arrive together
  // one relay gets the callback and the other gets null. A stored callback therefore runs at most
  // once.
  return reinterpret_cast<Callback>(c->oneShot[slot].exchange(nullptr));
}

// Turns the endpoint's answer into the application's: promotes the endpoint handle to a strong
// connector handle, takes the waiting callback, copies the record into the connector's own type
// and calls out with the copy.
void FromEndpointOnGetGoogleAnalyticsOptionsCallback_(
    const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsOptions* options) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  // The slot is emptied before options is looked at. A null answer or a failed copy thus ends the
  // request without calling the callback, and the slot is free for the next one.
  auto onComplete = TakeOneShot<ZelkaConnectorOnGetGoogleAnalyticsOptions>(
      &self, ZELKA_CONNECTORONESHOT_AnalyticsOptions);
  auto* c = static_cast<ZelkaConnector*>(self.object);
  ZelkaConnectorGoogleAnalyticsOptions copy;
  // The copy is constructed last in this condition, so the block is entered, and the destructor
  // below run, only for a record that was really constructed.
  if (onComplete != nullptr && options != nullptr &&
      ZelkaConnectorGoogleAnalyticsOptionsConstructDefault(&copy, c->allocator) != nullptr) {
    if (JexStringAssign(&copy.id, &options->id) != nullptr &&
        JexStringAssign(&copy.key, &options->key) != nullptr)
      zelkaapi::CallApp(onComplete, &self, &copy);
    else
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: out of memory for the options", __func__);
    // The strings shown to the callback end here, so an application that wants them later has to
    // copy them during the call.
    ZelkaConnectorGoogleAnalyticsOptionsDestruct(&copy);
  }
  // Balances the promotion at the top. The reference keeps c valid during the callback, so c must
  // not be used after this.
  ZelkaExecutorReleaseHeld(&self);
}

void FromEndpointOnGetGoogleAnalyticsEventTableCallback_(
    const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsEventTable* const* entries,
    JexSizeT count) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto onComplete = TakeOneShot<ZelkaConnectorOnGetGoogleAnalyticsEventTable>(
      &self, ZELKA_CONNECTORONESHOT_AnalyticsEventTable);
  auto* c = static_cast<ZelkaConnector*>(self.object);
  if (onComplete != nullptr) {
    // The entries are scalars: one array of records and one of pointers.
    ZelkaConnectorGoogleAnalyticsEventTable* copies = nullptr;
    const ZelkaConnectorGoogleAnalyticsEventTable** pointers = nullptr;
    // With a count of zero nothing is allocated and both pointers stay null, yet the callback
    // still runs and hears of an empty table.
    if (count != 0) {
      copies = static_cast<ZelkaConnectorGoogleAnalyticsEventTable*>(
          JexAllocatorAllocateArray(c->allocator, count, sizeof(*copies)));
      pointers = static_cast<const ZelkaConnectorGoogleAnalyticsEventTable**>(
          JexAllocatorAllocateArray(c->allocator, count, sizeof(*pointers)));
    }
    if (count == 0 || (copies != nullptr && pointers != nullptr)) {
      for (JexSizeT i = 0; i < count; ++i) {
        ZelkaConnectorGoogleAnalyticsEventTableConstructDefault(&copies[i], c->allocator);
        // The same conversions as in the control call below, applied in the other direction: a
        // category of 9 from the endpoint reaches the application as 5.
        copies[i].eventCategory = ZelkaEndpointAnalyticsCategory(entries[i]->eventCategory);
        copies[i].eventAction = ZelkaEndpointAnalyticsAction(entries[i]->eventAction);
        copies[i].enable = entries[i]->enable;
        // Each pointer refers into the copies array, so both arrays must outlive the callback and
        // are given back together after it.
        pointers[i] = &copies[i];
      }
      zelkaapi::CallApp(onComplete, &self, pointers, count);
    } else {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: out of memory for %u entries", __func__,
                    (unsigned)count);
    }
    // Reached on success and on failure alike, so when just one of the two allocations worked,
    // that one is still given back.
    JexAllocatorDeallocateArray(c->allocator, pointers, count, sizeof(*pointers));
    JexAllocatorDeallocateArray(c->allocator, copies, count, sizeof(*copies));
  }
  ZelkaExecutorReleaseHeld(&self);
}

}  // namespace

bool ZelkaConnectorStartGoogleAnalyticsService(ZelkaConnector* c,
                                               const ZelkaConnectorGoogleAnalyticsOptions* options) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Null is handed on as it is instead of being replaced by an empty record, which leaves the
  // choice of id and key to the endpoint.
  if (options == nullptr)
    return ZelkaEndpointStartGoogleAnalyticsService(ZelkaConnectorEndpoint_(c), nullptr);
  ZelkaEndpointGoogleAnalyticsOptions copy;
  if (ZelkaEndpointGoogleAnalyticsOptionsConstructDefault(&copy, c->allocator) == nullptr)
    return false;
  // The chain stops at the first failure: the endpoint is not asked to start with a half-filled
  // record. The copy is destructed either way.
  bool ok = JexStringAssign(&copy.id, &options->id) != nullptr &&
            JexStringAssign(&copy.key, &options->key) != nullptr &&
            ZelkaEndpointStartGoogleAnalyticsService(ZelkaConnectorEndpoint_(c), &copy);
  ZelkaEndpointGoogleAnalyticsOptionsDestruct(&copy);
  return ok;
}

bool ZelkaConnectorGoogleAnalyticsControlEventAction(ZelkaConnector* c, int32_t category,
                                                     int32_t action, bool enable) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaEndpointGoogleAnalyticsControlEventAction(
      ZelkaConnectorEndpoint_(c), ZelkaEndpointAnalyticsCategory(category),
      ZelkaEndpointAnalyticsAction(action), enable);
}

bool ZelkaConnectorGetGoogleAnalyticsOptions(ZelkaConnector* c,
                                             ZelkaConnectorOnGetGoogleAnalyticsOptions onComplete) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Stored before the endpoint is asked, because the answer may come before that call returns and
  // the relay would then find an empty slot. If a second call stores B while A waits, the first
  // answer goes to B, and the next finds the slot empty and calls nothing.
  c->oneShot[ZELKA_CONNECTORONESHOT_AnalyticsOptions].store(reinterpret_cast<void*>(onComplete));
  if (ZelkaEndpointGetGoogleAnalyticsOptions(ZelkaConnectorEndpoint_(c),
                                             &FromEndpointOnGetGoogleAnalyticsOptionsCallback_))
    return true;
  void* expected = reinterpret_cast<void*>(onComplete);
  // Takes the refused callback back only if the slot still holds it. A different callback stored
  // meanwhile by another call stays in place.
  c->oneShot[ZELKA_CONNECTORONESHOT_AnalyticsOptions].compare_exchange_strong(expected, nullptr);
  return false;
}

bool ZelkaConnectorGetGoogleAnalyticsEventTable(
    ZelkaConnector* c, ZelkaConnectorOnGetGoogleAnalyticsEventTable onComplete) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Unlike the options getter, this does not overwrite a waiting callback. The relay frees the
  // slot when it takes the callback, and that lets the next request in.
  return ZelkaConnectorAskOnce_(
      c, __func__, ZELKA_CONNECTORONESHOT_AnalyticsEventTable, reinterpret_cast<void*>(onComplete),
      "Waiting for previous call response for GetAnalyticsEventTable.", [c] {
        return ZelkaEndpointGetGoogleAnalyticsEventTable(
            ZelkaConnectorEndpoint_(c), &FromEndpointOnGetGoogleAnalyticsEventTableCallback_);
      });
}

bool ZelkaConnectorNuvarisNotifyEvent(ZelkaConnector* c, const char* eventName,
                                      const char* const* params, JexSizeT count) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // An event without parameters is valid: a count of 0 passes with null params, while a count of 2
  // with null params is refused.
  if (eventName == nullptr || (count != 0 && params == nullptr)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no event name, or no parameters for %u",
                  __func__, (unsigned)count);
    return false;
  }
  return ZelkaEndpointNuvarisNotifyApplicationEvent(ZelkaConnectorEndpoint_(c), eventName, params,
                                                    count);
}

// Gives the relays a strong connector handle from the endpoint's user data. On true the caller
// owns a reference and must release it; on false self is an empty handle with nothing to release.
bool ZelkaConnectorConstructFromHandleFromEndpoint_(JexSharedVoidPtr* self,
                                                    const JexSharedVoidPtr* endpoint) {
  JexSharedVoidPtrConstructDefault(self);
  auto* e = endpoint != nullptr ? static_cast<ZelkaEndpoint*>(endpoint->object) : nullptr;
  // Returns before the user data is entered, so this path owes no matching leave.
  if (e == nullptr) return false;
  // The user data points into the connector: counted as its reader until
  // the promotion holds the connector (or failed), the connector's
  // destruction does not free it under the promotion.
  auto* weak = static_cast<const JexWeakVoidPtr*>(ZelkaEndpointEnterUserData(e));
  const bool held = weak != nullptr && JexSharedVoidPtrConstructFromWeakPtr(self, weak) != nullptr;
  // Pairs with the enter above even when there was no user data or the promotion failed; otherwise
  // the endpoint would go on counting a reader that has left.
  ZelkaEndpointLeaveUserData(e);
  if (!held) JexSharedVoidPtrConstructDefault(self);
  return held;
}
