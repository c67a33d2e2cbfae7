// The user's settings under one lock.
#include "jex/zelkaclient/user/zelkausersettings.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexstr.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace {

// Assigns a secret: the old text is cleared before its storage can go.
bool AssignSecret(JexString* to, const char* text) {
  // The new text is built in a string of its own first, so when construction fails the function
  // returns false and the old secret is still in place, unchanged.
  JexString fresh;
  if (JexStringConstructCStr(&fresh, text, to->allocator) == nullptr) return false;
  // Order matters here: the old text is cleared while to still owns it, and the swap then hands
  // that storage to fresh, whose destruct frees it.
  ZelkaStringWipe(to);
  JexStringSwap(to, &fresh);
  ZelkaStringWipe(&fresh);
  JexStringDestruct(&fresh);
  return true;
}

// Constructs to from raw storage, so to must not already hold a built record, or its texts would
// be lost. On failure the half-filled record is destructed here and the caller has nothing to
// free.
bool CopyTls(ZelkaTransportTlsInfo* to, const ZelkaTransportTlsInfo* from) {
  ZelkaTransportTlsInfoConstruct(to, from->allocator);
  to->remoteCertificateRequired = from->remoteCertificateRequired;
  to->verifyHostName = from->verifyHostName;
  // The chain stops at the first text that cannot be stored. The texts after it are still as the
  // construct call left them, so destructing the whole record on failure is valid.
  bool ok = JexStringAssign(&to->certificate, &from->certificate) != nullptr &&
            JexStringAssign(&to->privateKey, &from->privateKey) != nullptr &&
            JexStringAssign(&to->privateKeyPassword, &from->privateKeyPassword) != nullptr &&
            JexStringAssign(&to->caFilePath, &from->caFilePath) != nullptr &&
            JexStringAssign(&to->caExtra, &from->caExtra) != nullptr &&
            JexStringAssign(&to->caFileContent, &from->caFileContent) != nullptr;
  if (!ok) ZelkaTransportTlsInfoDestruct(to);
  return ok;
}

// The texts of a values record, in order (secrets marked).
struct TextField {
  // A pointer to member, so one loop can reach the same text in whichever record it is applied to,
  // as the copy does with its source and target.
  JexString ZelkaUserSettingsValues::*field;
  bool secret;
};
// Construction, destruction and copying of the texts all walk this table. A JexString added to
// ZelkaUserSettingsValues must be listed here too, or it would be used unconstructed, left out of
// copies and not freed. The texts inside the two TLS records are handled by the TLS calls instead.
const TextField kSettingsTexts[] = {
    {&ZelkaUserSettingsValues::applicationName, false},
    {&ZelkaUserSettingsValues::webProxyAddress, false},
    {&ZelkaUserSettingsValues::webProxyUserName, false},
    {&ZelkaUserSettingsValues::webProxyPassword, true},
    {&ZelkaUserSettingsValues::turnAddress, true},
    {&ZelkaUserSettingsValues::endpointBehaviorMode, false},
};

// Scope guard for the settings' lock: it is entered on construction and left on every return path
// of the enclosing block. It keeps a bare pointer, so the settings must outlive it.
class LockedSettings {
 public:
  explicit LockedSettings(ZelkaUserSettings* s) : s_(s) { JexCriticalSectionEnter(&s_->lock); }
  ~LockedSettings() { JexCriticalSectionLeave(&s_->lock); }
  // A copied guard would leave the lock twice for one enter.
  LockedSettings(const LockedSettings&) = delete;
  LockedSettings& operator=(const LockedSettings&) = delete;

 private:
  ZelkaUserSettings* s_;
};

}  // namespace

ZelkaUserSettingsValues* ZelkaUserSettingsValuesConstruct(ZelkaUserSettingsValues* v,
                                                          JexAllocator* allocator) {
  v->allocator = allocator;
  ZelkaTransportTlsInfoConstruct(&v->signallingTls, allocator);
  ZelkaTransportTlsInfoConstruct(&v->turnTls, allocator);
  // Every text is constructed before the first assignment that can fail, because the failure path
  // below destructs the whole record through the same table.
  for (const TextField& t : kSettingsTexts) JexStringConstructDefault(&(v->*t.field), allocator);
  v->webProxyPort = 0;
  v->webProxyAutoDetect = true;
  v->useWebProxyTransport = true;
  v->useUdp = true;
  v->useTcp = true;
  v->turnCertificateRequired = true;
  if (JexStringAssignCStr(&v->applicationName, "Default App Name v1") == nullptr) {
    ZelkaUserSettingsValuesDestruct(v);
    return nullptr;
  }
  return v;
}

// Also the rollback for a failed construct and a failed copy, so both TLS records and all the
// table's texts must have been constructed before it runs, even if they are empty.
void ZelkaUserSettingsValuesDestruct(ZelkaUserSettingsValues* v) {
  for (const TextField& t : kSettingsTexts) {
    if (t.secret) ZelkaStringWipe(&(v->*t.field));
    JexStringDestruct(&(v->*t.field));
  }
  ZelkaTransportTlsInfoDestruct(&v->turnTls);
  ZelkaTransportTlsInfoDestruct(&v->signallingTls);
}

ZelkaUserSettings* ZelkaUserSettingsConstruct(ZelkaUserSettings* s, JexAllocator* allocator) {
  // The lock is built first, so a failure in the values has just the lock to undo.
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  if (ZelkaUserSettingsValuesConstruct(&s->values, allocator) == nullptr) {
    JexCriticalSectionDestruct(&s->lock);
    return nullptr;
  }
  return s;
}

// The lock is destructed without being entered, so no other thread may still be using the settings
// when this is called.
void ZelkaUserSettingsDestruct(ZelkaUserSettings* s) {
  ZelkaUserSettingsValuesDestruct(&s->values);
  JexCriticalSectionDestruct(&s->lock);
}

// Treats copy as raw storage and builds it in stages under one hold of the lock, so its values all
// belong to the same moment. What undoes a failure depends on the stage reached.
bool ZelkaUserSettingsCopy(ZelkaUserSettings* s, ZelkaUserSettingsValues* copy) {
  LockedSettings hold(s);
  const ZelkaUserSettingsValues* v = &s->values;
  if (!CopyTls(&copy->signallingTls, &v->signallingTls)) return false;
  // The texts of copy are not constructed yet, so ZelkaUserSettingsValuesDestruct cannot be used
  // here; the one finished TLS record is released by hand.
  if (!CopyTls(&copy->turnTls, &v->turnTls)) {
    ZelkaTransportTlsInfoDestruct(&copy->signallingTls);
    return false;
  }
  copy->allocator = v->allocator;
  bool ok = true;
  for (const TextField& t : kSettingsTexts) {
    // Construction goes on after a failed assignment, since the cleanup below visits each table
    // entry. If webProxyAddress fails, the four texts after it are still built, but left empty.
    JexStringConstructDefault(&(copy->*t.field), v->allocator);
    if (ok && JexStringAssign(&(copy->*t.field), &(v->*t.field)) == nullptr) ok = false;
  }
  copy->webProxyPort = v->webProxyPort;
  copy->webProxyAutoDetect = v->webProxyAutoDetect;
  copy->useWebProxyTransport = v->useWebProxyTransport;
  copy->useUdp = v->useUdp;
  copy->useTcp = v->useTcp;
  copy->turnCertificateRequired = v->turnCertificateRequired;
  if (!ok) {
    // This also wipes a password or TURN URI that had already been copied before the failure.
    ZelkaUserSettingsValuesDestruct(copy);
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The user's settings could not be copied");
  }
  return ok;
}

bool ZelkaUserSettingsSetCA(ZelkaUserSettings* s, const char* authorityList,
                            const char* authorityFile, const char* third) {
  // Read before the lock is entered: the allocator is set at construction and none of the setters
  // change it.
  JexAllocator* a = s->values.allocator;
  JexString list, file, extra;
  JexStringConstructDefault(&list, a);
  JexStringConstructDefault(&file, a);
  JexStringConstructDefault(&extra, a);
  bool ok = true;
  if (authorityList != nullptr) {
    // An empty list is not null, so it takes the other branch and replaces the stored list with
    // empty text.
    if (JexStrCaseCmp(authorityList, "default") == 0) {
      uint32_t count = 0;
      const char* roots = ZelkaTransportGetBuiltInCaCertificates(&count);
      if (roots == nullptr) {
        JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "The system's trusted roots could not be read");
        ok = false;
      } else {
        ok = JexStringAssignCStr(&list, roots) != nullptr && JexStringAppendChar(&list, '\n');
      }
    } else {
      ok = JexStringAssignCStr(&list, authorityList) != nullptr;
    }
  }
  if (ok && authorityFile != nullptr) ok = JexStringAssignCStr(&file, authorityFile) != nullptr;
  if (ok && third != nullptr) ok = JexStringAssignCStr(&extra, third) != nullptr;
  if (ok) {
    // The lock is entered after the roots have been read and the arguments stored, so other
    // threads do not wait for that work.
    LockedSettings hold(s);
    ZelkaTransportTlsInfo* both[2] = {&s->values.signallingTls, &s->values.turnTls};
    // Every text is made for both records before either changes.
    JexString copies[2][3];
    // Two sets are needed because the swaps below give one to each TLS record. All six strings are
    // constructed even after a failure, so that the cleanup loop can destruct them without
    // checking.
    for (int i = 0; i < 2; ++i) {
      JexStringConstructDefault(&copies[i][0], a);
      JexStringConstructDefault(&copies[i][1], a);
      JexStringConstructDefault(&copies[i][2], a);
      if (ok) {
        ok = JexStringAssign(&copies[i][0], &list) != nullptr &&
             JexStringAssign(&copies[i][1], &file) != nullptr &&
             JexStringAssign(&copies[i][2], &extra) != nullptr;
      }
    }
    // Runs when all copies were made, so both records change together or not at all. With just
    // authorityFile given, caFilePath is swapped in both records and the other two texts stay.
    for (int i = 0; ok && i < 2; ++i) {
      if (authorityList != nullptr) JexStringSwap(&both[i]->caFileContent, &copies[i][0]);
      if (authorityFile != nullptr) JexStringSwap(&both[i]->caFilePath, &copies[i][1]);
      if (third != nullptr) JexStringSwap(&both[i]->caExtra, &copies[i][2]);
    }
    // After the swaps these strings hold the replaced texts; after a failure, or for a null
    // argument, they hold the unused copies.
    for (int i = 0; i < 2; ++i) {
      for (JexString& c : copies[i]) JexStringDestruct(&c);
    }
  }
  JexStringDestruct(&extra);
  JexStringDestruct(&file);
  JexStringDestruct(&list);
  return ok;
}

void ZelkaUserSettingsSetUdp(ZelkaUserSettings* s, bool on) {
  LockedSettings hold(s);
  s->values.useUdp = on;
}

void ZelkaUserSettingsSetTcp(ZelkaUserSettings* s, bool on) {
  LockedSettings hold(s);
  s->values.useTcp = on;
}

void ZelkaUserSettingsSetWebProxyTransport(ZelkaUserSettings* s, bool on) {
  LockedSettings hold(s);
  s->values.useWebProxyTransport = on;
  // Detection follows the switch even if an explicit proxy was set. After an address with port
  // 8080 and then a call with on true, the address and port are still stored but detection is on
  // again, so the order of the two calls matters.
  s->values.webProxyAutoDetect = on;
}

bool ZelkaUserSettingsSetWebProxyAddress(ZelkaUserSettings* s, const char* address,
                                         uint32_t port) {
  // Port 0 and an empty address pass this check; 65536 does not.
  if (address == nullptr || port > 65535) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Invalid web proxy address or port %u", port);
    return false;
  }
  LockedSettings hold(s);
  // The one step that can fail comes first, so a failure leaves the port and the detection flag as
  // they were.
  if (JexStringAssignCStr(&s->values.webProxyAddress, address) == nullptr) return false;
  s->values.webProxyPort = port;
  s->values.webProxyAutoDetect = false;
  return true;
}

bool ZelkaUserSettingsSetWebProxyCredentials(ZelkaUserSettings* s, const char* address,
                                             const char* userName, const char* password) {
  // The texts are stored independently: a failure of one does not stop the next or undo an earlier
  // one, so false can mean that some were changed. The port and detection flag are not touched.
  LockedSettings hold(s);
  bool ok = true;
  if (address != nullptr)
    ok = JexStringAssignCStr(&s->values.webProxyAddress, address) != nullptr && ok;
  if (userName != nullptr)
    ok = JexStringAssignCStr(&s->values.webProxyUserName, userName) != nullptr && ok;
  if (password != nullptr) ok = AssignSecret(&s->values.webProxyPassword, password) && ok;
  return ok;
}

bool ZelkaUserSettingsGetWebProxyAddress(ZelkaUserSettings* s, JexString* address) {
  // The text is copied out under the lock, so the caller holds no pointer into storage that a
  // setter may replace.
  LockedSettings hold(s);
  return JexStringAssign(address, &s->values.webProxyAddress) != nullptr;
}

bool ZelkaUserSettingsSetTurnAddress(ZelkaUserSettings* s, const char* uri) {
  if (uri == nullptr) return false;
  LockedSettings hold(s);
  return AssignSecret(&s->values.turnAddress, uri);
}

void ZelkaUserSettingsSetTurnCertificateRequired(ZelkaUserSettings* s, bool required) {
  LockedSettings hold(s);
  // The plain flag and the two checks in turnTls are written under one hold of the lock, so a copy
  // cannot show them disagreeing. The signalling TLS record is not affected.
  s->values.turnCertificateRequired = required;
  s->values.turnTls.remoteCertificateRequired = required ? 1 : 0;
  s->values.turnTls.verifyHostName = required ? 1 : 0;
}

bool ZelkaUserSettingsSetApplicationName(ZelkaUserSettings* s, const char* name) {
  if (name == nullptr) return false;
  LockedSettings hold(s);
  return JexStringAssignCStr(&s->values.applicationName, name) != nullptr;
}

bool ZelkaUserSettingsSetEndpointBehaviorMode(ZelkaUserSettings* s, const char* mode) {
  if (mode == nullptr) return false;
  LockedSettings hold(s);
  return JexStringAssignCStr(&s->values.endpointBehaviorMode, mode) != nullptr;
}
