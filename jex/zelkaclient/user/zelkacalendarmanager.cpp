#include "jex/zelkaclient/user/zelkacalendarmanager.h"

#include <string.h>

#include <new>

#include "jex/calendar/jextimezone.h"
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

const char kDefaultKey[] = "_default_";

ZelkaCalendarManager* CalendarManagerOf(const JexSharedVoidPtr* h) {
  return static_cast<ZelkaCalendarManager*>(JexSharedVoidPtrGet(h));
}

// Under the table lock.
ZelkaCalendarManagerService* FindService_(ZelkaCalendarManager* m, const JexString* id) {
  auto* node = JexUnorderedMapStringFind(&m->services, id);
  if (node == JexUnorderedMapStringEnd(&m->services)) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "Calendar service <%s> not found", id->text);
    return nullptr;
  }
  return static_cast<ZelkaCalendarManagerService*>(node->value);
}
JexUnorderedMapNode<JexString, JexVoidPtr>* FindInstance_(ZelkaCalendarManagerService* s,
                                                          const JexString* key) {
  auto* node = JexUnorderedMapStringFind(&s->instances, key);
  return node == JexUnorderedMapStringEnd(&s->instances) ? nullptr : node;
}
void ReleaseInstance_(JexAllocator* a, JexUnorderedMapNode<JexString, JexVoidPtr>* node) {
  JexSharedVoidPtr* h = static_cast<JexSharedVoidPtr*>(node->value);
  JexSharedVoidPtrDestruct(h);
  JexAllocatorDeallocate(a, h, sizeof *h);
}

void DestroyService_(JexAllocator* a, ZelkaCalendarManagerService* s) {
  for (auto* n = JexUnorderedMapStringBegin(&s->instances);
       n != JexUnorderedMapStringEnd(&s->instances); n = JexUnorderedMapNextNode(n)) {
    ReleaseInstance_(a, n);
  }
  JexUnorderedMapStringDestruct(&s->instances);
  ZelkaCalendarServiceRecordDestruct(&s->record);
  JexAllocatorDeallocate(a, s, sizeof *s);
}

void DestroyRequest_(JexAllocator* a, ZelkaCalendarManagerRequest* r) {
  JexStringDestruct(&r->serviceId);
  JexStringDestruct(&r->calendarId);
  JexStringDestruct(&r->tag);
  JexWeakVoidPtrDestruct(&r->manager);
  JexSharedVoidPtrDestruct(&r->calendarListener);
  JexAllocatorDeallocate(a, r, sizeof *r);
}

// Position 2 of every listener that can be promoted; then the request ends.
void ZelkaCalendarManagerReportCreated(JexSharedVoidPtr* self, ZelkaCalendarManagerRequest* r,
                                       JexSharedVoidPtr* calendar, ZelkaCalendarResult result) {
  ZelkaCalendarManager* m = CalendarManagerOf(self);
  JexSharedVoidPtr lh;
  JexSharedVoidPtrConstructFromWeakPtr(&lh, &m->listener);
  auto* l = static_cast<ZelkaCalendarManagerListener*>(JexSharedVoidPtrGet(&lh));
  if (l != nullptr && l->onCalendarCreated != nullptr)
    zelkaapi::CallApp(l->onCalendarCreated, &lh, self, calendar, result, &r->tag);
  JexSharedVoidPtrDestruct(&lh);
  DestroyRequest_(r->allocator, r);
}

// Builds the calendar for the request once the service is started.
void ZelkaConstructCalendar_(JexSharedVoidPtr* self, ZelkaCalendarManagerRequest* r,
                             const ZelkaCalendarServiceOperations* operations) {
  ZelkaCalendarManager* m = CalendarManagerOf(self);
  JexSharedVoidPtr calendar;
  if (ZelkaCalendarConstruct(&calendar, &r->serviceId, self, &r->calendarId, &r->calendarListener,
                             m->allocator) == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Error occured constructing the calendar object ");
    ZelkaCalendarManagerReportCreated(self, r, nullptr,
                                      ZELKA_CALENDARRESULT_CalendarConstructFailed);
    return;
  }
  if (!ZelkaCalendarSetServiceInterface(static_cast<ZelkaCalendar*>(JexSharedVoidPtrGet(&calendar)),
                                        operations)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "ZelkaCalendarSetServiceInterface failed ");
    ZelkaCalendarManagerReportCreated(self, r, nullptr,
                                      ZELKA_CALENDARRESULT_CalendarConstructFailed);
    JexSharedVoidPtrDestruct(&calendar);
    return;
  }
  JexString key;
  bool keyed = JexStringConstructCStr(&key,
                                      r->calendarId.length == 0 ? kDefaultKey : r->calendarId.text,
                                      m->allocator) != nullptr;
  auto* stored =
      static_cast<JexSharedVoidPtr*>(JexAllocatorAllocate(m->allocator, sizeof(JexSharedVoidPtr)));
  if (!keyed || stored == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "object pair creation failed ");
    if (keyed) JexStringDestruct(&key);
    if (stored != nullptr) JexAllocatorDeallocate(m->allocator, stored, sizeof *stored);
    ZelkaCalendarManagerReportCreated(self, r, nullptr, ZELKA_CALENDARRESULT_GeneralFailure);
    JexSharedVoidPtrDestruct(&calendar);
    return;
  }
  JexSharedVoidPtrConstructCopy(stored, &calendar);
  bool inserted = false;
  JexCriticalSectionEnter(&m->tableLock);
  ZelkaCalendarManagerService* s = FindService_(m, &r->serviceId);
  if (s != nullptr) {
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> ir;
    JexVoidPtr value = stored;
    JexUnorderedMapStringInsert(&ir, &s->instances, &key, &value);
    inserted = ir.node != nullptr && ir.inserted;
  }
  JexCriticalSectionLeave(&m->tableLock);
  JexStringDestruct(&key);
  if (!inserted) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to insert calendar service");
    JexSharedVoidPtrDestruct(stored);
    JexAllocatorDeallocate(m->allocator, stored, sizeof *stored);
    ZelkaCalendarManagerReportCreated(self, r, nullptr, ZELKA_CALENDARRESULT_GeneralFailure);
    JexSharedVoidPtrDestruct(&calendar);
    return;
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Calendar creation successful.  Issuing callback...  ");
  ZelkaCalendarManagerReportCreated(self, r, &calendar, ZELKA_CALENDARRESULT_Ok);
  JexSharedVoidPtrDestruct(&calendar);
}

// The service's outcome for a waiting create request: on the pool thread
// when it was known, else on the thread of the service's start callback.
void ServiceReady_(void* context, int32_t result,
                   const ZelkaCalendarServiceOperations* operations) {
  auto* r = static_cast<ZelkaCalendarManagerRequest*>(context);
  JexSharedVoidPtr self;
  JexSharedVoidPtrConstructFromWeakPtr(&self, &r->manager);
  ZelkaCalendarManager* m = CalendarManagerOf(&self);
  if (m == nullptr) {
    // The manager is being destroyed: its service records call the
    // requests still waiting for a start.
    DestroyRequest_(r->allocator, r);
    return;
  }
  if (result != 0) {
    ZelkaCalendarManagerReportCreated(&self, r, nullptr, result);
  } else {
    ZelkaConstructCalendar_(&self, r, operations);
  }
  JexSharedVoidPtrDestruct(&self);
}

void ZelkaCalendarManagerLaunchCreateCalendar(void* argument) {
  auto* r = static_cast<ZelkaCalendarManagerRequest*>(argument);
  JexSharedVoidPtr self;
  JexSharedVoidPtrConstructFromWeakPtr(&self, &r->manager);
  ZelkaCalendarManager* m = CalendarManagerOf(&self);
  if (m == nullptr) {  // run by the pool's last drain while the manager goes
    DestroyRequest_(r->allocator, r);
    return;
  }
  __atomic_store_n(&m->poolThread, JexThreadGetCurrent(), __ATOMIC_RELEASE);
  JexCriticalSectionEnter(&m->tableLock);
  ZelkaCalendarManagerService* s = FindService_(m, &r->serviceId);
  bool exists = s != nullptr && FindInstance_(s, &r->calendarId) != nullptr;
  JexCriticalSectionLeave(&m->tableLock);
  if (s == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                  "Did not find a registered calendar for the service ID <%s> ", r->serviceId.text);
    ZelkaCalendarManagerReportCreated(&self, r, nullptr, ZELKA_CALENDARRESULT_ServiceNotRegistered);
  } else if (exists) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(),
                 "Found an already created calendar instance for folder <%s>", r->calendarId.text);
    ZelkaCalendarManagerReportCreated(&self, r, nullptr, ZELKA_CALENDARRESULT_AlreadyExists);
  } else if (!ZelkaCalendarServiceRecordAcquire(&s->record, ServiceReady_, r)) {
    // Every use of the service's table goes through the record, which
    // answers only once the service has started (or failed).
    ZelkaCalendarManagerReportCreated(&self, r, nullptr, ZELKA_CALENDARRESULT_GeneralFailure);
  }
  JexSharedVoidPtrDestruct(&self);
}

void ZelkaCalendarManagerLaunchDeleteCalendar(void* argument) {
  auto* r = static_cast<ZelkaCalendarManagerRequest*>(argument);
  JexSharedVoidPtr self;
  JexSharedVoidPtrConstructFromWeakPtr(&self, &r->manager);
  ZelkaCalendarManager* m = CalendarManagerOf(&self);
  if (m == nullptr) {
    DestroyRequest_(r->allocator, r);
    return;
  }
  __atomic_store_n(&m->poolThread, JexThreadGetCurrent(), __ATOMIC_RELEASE);
  JexSharedVoidPtr calendar;
  JexSharedVoidPtrConstructDefault(&calendar);
  JexCriticalSectionEnter(&m->tableLock);
  ZelkaCalendarManagerService* s = FindService_(m, &r->serviceId);
  auto* node = s != nullptr ? FindInstance_(s, &r->calendarId) : nullptr;
  if (node != nullptr)
    JexSharedVoidPtrAssign(&calendar, static_cast<JexSharedVoidPtr*>(node->value));
  JexCriticalSectionLeave(&m->tableLock);
  if (s == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                  "Could not find calendar service ID in list for calendar ID <%s>",
                  r->calendarId.text);
  } else if (node == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                  "Could not find calendar service ID in list for ID <%s>", r->calendarId.text);
  } else {
    JEX_LOG_INFO(JexCalendarGetLogCategory(),
                 "Found an already created calendar instance for folder <%s>", r->calendarId.text);
    ZelkaCalendarDeactivateInstance(static_cast<ZelkaCalendar*>(JexSharedVoidPtrGet(&calendar)));
    JexSharedVoidPtr lh;
    JexSharedVoidPtrConstructFromWeakPtr(&lh, &m->listener);
    auto* l = static_cast<ZelkaCalendarManagerListener*>(JexSharedVoidPtrGet(&lh));
    if (l != nullptr && l->onCalendarDestroyed != nullptr) {
      zelkaapi::CallApp(l->onCalendarDestroyed, &lh, &self, ZELKA_CALENDARRESULT_Deleted,
                        &r->serviceId, &r->calendarId);
    }
    JexSharedVoidPtrDestruct(&lh);
    JexCriticalSectionEnter(&m->tableLock);
    s = FindService_(m, &r->serviceId);
    node = s != nullptr ? FindInstance_(s, &r->calendarId) : nullptr;
    if (node == nullptr) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                    "Could not find calendar element in list for name <%s>", r->calendarId.text);
    } else {
      ReleaseInstance_(m->allocator, node);
      JexUnorderedMapStringEraseNode(&s->instances, node);
    }
    JexCriticalSectionLeave(&m->tableLock);
  }
  JexSharedVoidPtrDestruct(&calendar);
  DestroyRequest_(r->allocator, r);
  JexSharedVoidPtrDestruct(&self);
}

// Hands a request to the pool under the request lock.
bool ZelkaCalendarManagerCallCalendarCb(ZelkaCalendarManager* m, JexThreadPoolFunction job,
                                        const char* serviceId, const char* calendarId,
                                        const char* tag, const JexSharedVoidPtr* calendarListener) {
  auto* r = static_cast<ZelkaCalendarManagerRequest*>(
      JexAllocatorAllocate(m->allocator, sizeof(ZelkaCalendarManagerRequest)));
  if (r == nullptr) return false;
  r->allocator = m->allocator;
  JexStringConstructDefault(&r->serviceId, m->allocator);
  JexStringConstructDefault(&r->calendarId, m->allocator);
  JexStringConstructDefault(&r->tag, m->allocator);
  JexWeakVoidPtrConstructCopy(&r->manager, &m->head.weakSelf);
  JexSharedVoidPtrConstructDefault(&r->calendarListener);
  if (calendarListener != nullptr) JexSharedVoidPtrAssign(&r->calendarListener, calendarListener);
  bool ok = JexStringAssignCStr(&r->serviceId, serviceId != nullptr ? serviceId : "") != nullptr &&
            JexStringAssignCStr(&r->calendarId, calendarId != nullptr ? calendarId : "") !=
                nullptr &&
            JexStringAssignCStr(&r->tag, tag != nullptr ? tag : "") != nullptr;
  JexCriticalSectionEnter(&m->requestLock);
  ok = ok && JexThreadPoolExecute(&m->pool, job, r);
  JexCriticalSectionLeave(&m->requestLock);
  if (!ok) {
    JEX_LOG_DEBUG(JexCalendarGetLogCategory(), "Thread pool queue full (size = %u)",
                  (unsigned)JexThreadPoolGetThreadCount(&m->pool));
    DestroyRequest_(r->allocator, r);
  }
  return ok;
}

struct AsyncQuery {
  JexSharedVoidPtr manager;
  ZelkaCalendarManagerServicesProc onComplete;
};

void CollectIds_(ZelkaCalendarManager* m, JexVector<JexString>* out, bool* ok) {
  JexCriticalSectionEnter(&m->tableLock);
  for (auto* n = JexUnorderedMapStringBegin(&m->services);
       *ok && n != JexUnorderedMapStringEnd(&m->services); n = JexUnorderedMapNextNode(n)) {
    *ok = JexVectorStringPushBack(out, &n->key);
  }
  JexCriticalSectionLeave(&m->tableLock);
}

void ZelkaCalendarManagerGetCalendarRegisteredServicesAsync_(void* argument) {
  auto* q = static_cast<AsyncQuery*>(argument);
  ZelkaCalendarManager* m = CalendarManagerOf(&q->manager);
  __atomic_store_n(&m->executorThread, JexThreadGetCurrent(), __ATOMIC_RELEASE);
  JexVector<JexString> ids;
  JexVectorStringConstructDefault(&ids, m->allocator);
  bool ok = true;
  CollectIds_(m, &ids, &ok);
  if (q->onComplete != nullptr) zelkaapi::CallApp(q->onComplete, &q->manager, &ids, nullptr);
  JexVectorStringDestruct(&ids);
  JexAllocatorDeallocate(m->allocator, q, sizeof *q);  // its reference is released by the caller
}

void FinishManagerDestruct_(void* argument) {
  ZelkaCalendarManager* m = static_cast<ZelkaCalendarManager*>(argument);
  JexAllocator* a = m->allocator;
  JexThreadPoolDestruct(&m->executor);
  JexThreadPoolDestruct(&m->pool);
  JexCriticalSectionDestruct(&m->requestLock);
  for (auto* n = JexUnorderedMapStringBegin(&m->services);
       n != JexUnorderedMapStringEnd(&m->services); n = JexUnorderedMapNextNode(n)) {
    DestroyService_(a, static_cast<ZelkaCalendarManagerService*>(n->value));
  }
  JexUnorderedMapStringDestruct(&m->services);
  JexCriticalSectionDestruct(&m->tableLock);
  JexWeakVoidPtrDestruct(&m->listener);
  JexWeakVoidPtrDestruct(&m->head.weakSelf);
  JexAllocatorDeallocate(a, m, sizeof *m);
  JexCalendarUninitialize();
  ZelkaMeetingTrackObject_(-1);
}

void ManagerDeleter_(void* object, JexAllocator*) {
  ZelkaCalendarManager* m = static_cast<ZelkaCalendarManager*>(object);
  if (!m->head.constructed) return;
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "ZelkaCalendarManagerDestruct %p", object);
  JexThread* current = JexThreadGetCurrent();
  if (current != nullptr && (current == __atomic_load_n(&m->poolThread, __ATOMIC_ACQUIRE) ||
                             current == __atomic_load_n(&m->executorThread, __ATOMIC_ACQUIRE))) {
    // The last reference went on one of the manager's own threads.
    if (!ZelkaMeetingReleaserRun(FinishManagerDestruct_, m)) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                    "Manager %p released on its own thread could not be finished", object);
    }
    return;
  }
  FinishManagerDestruct_(m);
}

}  // namespace

ZelkaCalendarManager* ZelkaCalendarManagerGet_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaCalendarManager*>(
      ZelkaApiHandleObject_(handle, ManagerDeleter_, api, "calendar manager"));
}

ZelkaCalendarManager* ZelkaCalendarManagerImplConstructAfterSharedPtr(
    ZelkaCalendarManager* m, const JexSharedVoidPtr* self, const JexSharedVoidPtr* listener) {
  ZelkaApiObjectStoreSelf_(&m->head, self);
  if (listener != nullptr) {
    JexWeakVoidPtrConstructFromShared(&m->listener, listener);
  } else {
    JexWeakVoidPtrConstructDefault(&m->listener);
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "ZelkaCalendarManagerConstruct %p", (void*)m);
  ZelkaMeetingTrackObject_(1);
  m->head.constructed = 1;
  return m;
}

JexSharedVoidPtr* ZelkaCalendarManagerConstruct(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* listener,
                                                JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaCalendarManager));
  if (storage == nullptr) return nullptr;
  ZelkaCalendarManager* m = new (storage) ZelkaCalendarManager();
  m->allocator = allocator;
  bool calendar = JexCalendarInitialize();
  bool requestLock = calendar && JexCriticalSectionConstruct(&m->requestLock) != nullptr;
  bool tableLock = requestLock && JexCriticalSectionConstruct(&m->tableLock) != nullptr;
  bool services = tableLock && JexUnorderedMapStringConstruct(&m->services, JexStringHash, 2,
                                                              allocator, allocator) != nullptr;
  // The pools take the framework's allocator: their stop queues exit tokens.
  bool pool = services && JexThreadPoolConstruct(&m->pool, "CalMgr Create Calendar Pool",
                                                 JexThreadGetNormalPriority(), nullptr, 1, 5,
                                                 JexAllocatorGetDefault()) != nullptr;
  bool executor = pool && JexThreadPoolConstruct(&m->executor, "Execute Async",
                                                 JexThreadGetNormalPriority(), nullptr, 1, 1000,
                                                 JexAllocatorGetDefault()) != nullptr;
  if (executor && JexSharedVoidPtrConstruct(handle, m, allocator, ManagerDeleter_) != nullptr) {
    ZelkaCalendarManagerImplConstructAfterSharedPtr(m, handle, listener);
    return handle;
  }
  if (executor) JexThreadPoolDestruct(&m->executor);
  if (pool) JexThreadPoolDestruct(&m->pool);
  if (services) JexUnorderedMapStringDestruct(&m->services);
  if (tableLock) JexCriticalSectionDestruct(&m->tableLock);
  if (requestLock) JexCriticalSectionDestruct(&m->requestLock);
  if (calendar) JexCalendarUninitialize();
  JexAllocatorDeallocate(allocator, storage, sizeof(ZelkaCalendarManager));
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

bool ZelkaCalendarManagerRegisterCalendarService(ZelkaCalendarManager* m, const char* serviceId,
                                                 const char* libraryFileName) {
  if (m == nullptr || serviceId == nullptr || libraryFileName == nullptr) return false;
  JexString id;
  JexStringWrapCStrLen(&id, serviceId, strlen(serviceId), m->allocator);
  JexCriticalSectionEnter(&m->tableLock);
  if (FindService_(m, &id) != nullptr) {
    JexCriticalSectionLeave(&m->tableLock);
    return false;
  }
  auto* s = static_cast<ZelkaCalendarManagerService*>(
      JexAllocatorAllocate(m->allocator, sizeof(ZelkaCalendarManagerService)));
  bool record = s != nullptr &&
                ZelkaCalendarServiceRecordConstruct(&s->record, serviceId, libraryFileName,
                                                    m->allocator) != nullptr;
  bool instances = record && JexUnorderedMapStringConstruct(&s->instances, JexStringHash, 2,
                                                            m->allocator, m->allocator) != nullptr;
  bool ok = false;
  if (instances) {
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> ir;
    JexVoidPtr value = s;
    JexUnorderedMapStringInsert(&ir, &m->services, &id, &value);
    ok = ir.node != nullptr && ir.inserted;
  }
  JexCriticalSectionLeave(&m->tableLock);
  if (!ok) {
    JEX_LOG_WARNING(JexCalendarGetLogCategory(), "Unable to insert calendar service");
    if (instances) JexUnorderedMapStringDestruct(&s->instances);
    if (record) ZelkaCalendarServiceRecordDestruct(&s->record);
    if (s != nullptr) JexAllocatorDeallocate(m->allocator, s, sizeof *s);
  }
  return ok;
}

bool ZelkaCalendarManagerGetCalendarRegisteredServices(ZelkaCalendarManager* m,
                                                       JexVector<JexString>* out) {
  if (out == nullptr) {
    JEX_LOG_WARNING(JexCalendarGetLogCategory(), "Uninitialized vector argument");
    return false;
  }
  bool ok = true;
  CollectIds_(m, out, &ok);
  return ok;
}

bool ZelkaCalendarManagerGetCalendarRegisteredServicesAsync(
    ZelkaCalendarManager* m, ZelkaCalendarManagerServicesProc onComplete) {
  if (m == nullptr || onComplete == nullptr) {
    JEX_LOG_WARNING(JexCalendarGetLogCategory(),
                    "Fail to get data from properties, ZelkaCalendarManager %p, callback %p",
                    (void*)m, (void*)onComplete);
    return false;
  }
  auto* q = static_cast<AsyncQuery*>(JexAllocatorAllocate(m->allocator, sizeof(AsyncQuery)));
  if (q == nullptr) return false;
  if (!ZelkaApiObjectPromote_(&m->head, &q->manager)) {
    JexAllocatorDeallocate(m->allocator, q, sizeof *q);
    return false;
  }
  q->onComplete = onComplete;
  if (!JexThreadPoolExecute(
          &m->executor,
          [](void* argument) {
            auto* query = static_cast<AsyncQuery*>(argument);
            JexSharedVoidPtr strong = query->manager;  // the query's reference, released last
            ZelkaCalendarManagerGetCalendarRegisteredServicesAsync_(argument);
            JexSharedVoidPtrDestruct(&strong);
          },
          q)) {
    JexSharedVoidPtrDestruct(&q->manager);
    JexAllocatorDeallocate(m->allocator, q, sizeof *q);
    return false;
  }
  return true;
}

bool ZelkaCalendarManagerCreateCalendarInstance(ZelkaCalendarManager* m,
                                                const JexSharedVoidPtr* calendarListener,
                                                const char* serviceId, const char* calendarId,
                                                const char* tag) {
  if (m == nullptr) return false;
  return ZelkaCalendarManagerCallCalendarCb(m, ZelkaCalendarManagerLaunchCreateCalendar, serviceId,
                                            calendarId, tag, calendarListener);
}

bool ZelkaCalendarManagerDestroyCalendarInstance(ZelkaCalendarManager* m,
                                                 const JexSharedVoidPtr* calendar) {
  ZelkaCalendar* c =
      calendar != nullptr ? static_cast<ZelkaCalendar*>(JexSharedVoidPtrGet(calendar)) : nullptr;
  if (m == nullptr || c == nullptr) return false;
  const char* key = c->calendarId.length == 0 ? kDefaultKey : c->calendarId.text;
  JexString k;
  JexStringWrapCStrLen(&k, key, strlen(key), m->allocator);
  JexCriticalSectionEnter(&m->tableLock);
  ZelkaCalendarManagerService* s = FindService_(m, &c->serviceType);
  bool found = s != nullptr && FindInstance_(s, &k) != nullptr;
  JexCriticalSectionLeave(&m->tableLock);
  if (s == nullptr) {
    JEX_LOG_WARNING(JexCalendarGetLogCategory(),
                    "Could not find calendar service ID in list for ID <%s>", c->serviceType.text);
    return false;
  }
  if (!found) {
    JEX_LOG_WARNING(JexCalendarGetLogCategory(),
                    "Could not find calendar element in list for name <%s>", key);
    return false;
  }
  return ZelkaCalendarManagerCallCalendarCb(m, ZelkaCalendarManagerLaunchDeleteCalendar,
                                            c->serviceType.text, key, "", nullptr);
}
