#include "jex/conferenceserver/emcp/jexcsemcpconnectioncheck.h"

#include <string.h>

#include "jex/transport/tls/jexcstlscert.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"

namespace {

#define CHECK_LOG(level, ...) JEX_LOG_##level(JexCsEmcpGetLogCategory(), __VA_ARGS__)

JexAllocator* Allocator_() { return JexMemoryGetAllocator(); }
bool HasText_(const JexString* s) { return s != nullptr && !JexStringIsEmpty(s); }

void Enter_(JexCsEmcpConnectionCheck* c) { JexCriticalSectionEnter(&c->lock); }
void Leave_(JexCsEmcpConnectionCheck* c) { JexCriticalSectionLeave(&c->lock); }

// The four strings of the record, in the order they are built.
JexString* RecordStrings_(JexCsEmcpConnectionCheckResult* r, int i) {
  JexString* s[] = {&r->localAddress, &r->remoteAddress, &r->remoteVersion, &r->remoteSenderId};
  return s[i];
}

// Ends the check under the lock, then tells the owner without it.
void Complete_(JexCsEmcpConnectionCheck* c, bool succeeded) {
  c->state = JEXCSEMCPCONNECTIONCHECK_State_Complete;
  Leave_(c);
  c->callback(c, c->userData, succeeded, &c->result);
}

bool Succeeded_(const JexCsEmcpConnectionCheckResult* r) {
  return r->checkResult == JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged && !r->connectFailed &&
         !r->certificateFailed && !r->hostNameFailed && !r->versionIncompatible &&
         !r->remoteIdMismatch;
}

}  // namespace

bool JexCsEmcpHostNameFromAddress(const JexString* address, JexString* out) {
  const char* text = JexStringGetCStr(address);
  JexSizeT length = JexStringGetLength(address);
  const char* bracket = static_cast<const char*>(memchr(text, ']', length));
  JexSizeT from = bracket == nullptr ? 0 : (JexSizeT)(bracket - text);
  const char* colon = static_cast<const char*>(memchr(text + from, ':', length - from));
  JexSizeT end = colon == nullptr ? length : (JexSizeT)(colon - text);
  return JexStringAssignCStrLen(out, text, end) != nullptr;
}

JexCsEmcpConnectionCheck* JexCsEmcpConnectionCheckConstruct(JexCsEmcpConnectionCheck* check,
                                                            const JexString* epId,
                                                            const JexCsProxyInfo* proxyInfo,
                                                            int32_t precedence, bool enableTls,
                                                            JexCsEmcpConnectionCheckCallback callback,
                                                            void* userData) {
  if (check == nullptr || !HasText_(epId) || callback == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&check->lock) == nullptr) return nullptr;
  // Each step that succeeded raises built; a failure unwinds from there.
  int built = 0;
  const char* failure = nullptr;
  JexString* strings[] = {&check->remoteId, &check->caList, &check->destHostName};
  const char* stringFailures[] = {
      "JexCsEmcpConnectionCheckConstruct: JexStringConstructDefault of remoteId failed",
      "JexCsEmcpConnectionCheckConstruct: JexStringConstructDefault of caList failed",
      "JexCsEmcpConnectionCheckConstruct: JexStringConstructDefault of destHostName failed"};
  for (; built < 3; ++built) {
    if (JexStringConstructDefault(strings[built], Allocator_()) == nullptr) {
      failure = stringFailures[built];
      break;
    }
  }
  int records = 0;
  static const JexCsConnMgrCallbacks kCallbacks = {
      .connEstablished = &JexCsEmcpConnectionCheckConnEstablished,
      .connClosed = &JexCsEmcpConnectionCheckConnClosed,
      .msgReceived = &JexCsEmcpConnectionCheckMsgReceived};
  if (failure == nullptr) {
    if (JexCsEmcpConnCheckNotificationConstruct(&check->connCheck, 1, epId) == nullptr)
      failure = "JexCsEmcpConnectionCheckConstruct: JexCsEmcpConnCheckNotificationConstruct failed";
    else
      ++built;  // 4
  }
  if (failure == nullptr) {
    JexCsEmcpConnectionCheckResult* r = &check->result;
    r->connectFailed = r->certificateFailed = r->hostNameFailed = false;
    r->certificateError = 0;
    r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_None;
    r->versionIncompatible = r->remoteIdMismatch = false;
    r->messageId = 0;
    r->messageType = 3;
    r->contentKind = 2;
    for (; records < 4; ++records)
      if (JexStringConstructDefault(RecordStrings_(r, records), Allocator_()) == nullptr) break;
    if (records < 4)
      failure = "JexCsEmcpConnectionCheckConstruct: JexStringConstructDefault of result failed";
    else
      ++built;  // 5
  }
  if (failure == nullptr) {
    if (JexTimerManagerConstruct(&check->timerManager, "ConnectionCheck timer",
                                 JexThreadGetMaxPriority(), 1, Allocator_()) == nullptr)
      failure = "JexCsEmcpConnectionCheckConstruct: JexTimerLoopConstruct failed";
    else
      ++built;  // 6
  }
  if (failure == nullptr) {
    if (JexTimerConstruct(&check->timer, &JexCsEmcpConnectionCheckMsgTimeout, check,
                          &check->timerManager) == nullptr)
      failure = "JexCsEmcpConnectionCheckConstruct: JexTimerConstruct failed";
    else
      ++built;  // 7
  }
  if (failure == nullptr) {
    int priority = (JexThreadGetMaxPriority() + JexThreadGetMinPriority()) / 2;
    if (JexCsConnMgrConstruct(&check->connMgr, &check->timerManager, 1, priority, proxyInfo,
                              (unsigned)precedence, enableTls, true, 0, &kCallbacks,
                              &JexCsEmcpConnectionCheckNewConn, check) == nullptr)
      failure = "JexCsEmcpConnectionCheckConstruct: JexCsConnMgrConstruct failed";
  }
  if (failure != nullptr) {
    CHECK_LOG(ERROR, "%s", failure);
    if (built >= 7) JexTimerDestruct(&check->timer);
    if (built >= 6) JexTimerManagerDestruct(&check->timerManager);
    for (int i = records - 1; i >= 0; --i) JexStringDestruct(RecordStrings_(&check->result, i));
    if (built >= 4) JexStringDestruct(&check->connCheck);
    for (int i = (built < 3 ? built : 3) - 1; i >= 0; --i) JexStringDestruct(strings[i]);
    JexCriticalSectionDestruct(&check->lock);
    return nullptr;
  }
  check->state = JEXCSEMCPCONNECTIONCHECK_State_Idle;
  check->connection = nullptr;
  check->startTime = 0;
  check->callback = callback;
  check->userData = userData;
  CHECK_LOG(INFO,
            "JexCsEmcpConnectionCheckConstruct: %p constructed with epId=%s, proxyInfo=%p, "
            "precedence=%d, enableTls=%d, userData=%p",
            (void*)check, JexStringGetCStr(epId), (const void*)proxyInfo, precedence, enableTls,
            userData);
  return check;
}

bool JexCsEmcpConnectionCheckStart(JexCsEmcpConnectionCheck* check, const JexString* remoteId,
                                   const JexString* destAddress, bool useTls,
                                   const JexString* caList, const JexString* caPem,
                                   const JexString* certificate, const JexString* privateKey,
                                   const JexString* keyPassword, bool useTls12Only,
                                   bool verifyHostName) {
  if (check == nullptr) return false;
  if (!HasText_(destAddress)) {
    CHECK_LOG(ERROR, "JexCsEmcpConnectionCheckStart %p failed: invalid destination address",
              (void*)check);
    return false;
  }
  Enter_(check);
  const char* failure = nullptr;
  if (check->state != JEXCSEMCPCONNECTIONCHECK_State_Idle) {
    failure = "Connection Check already started";
  } else if (remoteId != nullptr && JexStringAssign(&check->remoteId, remoteId) == nullptr) {
    failure = "JexStringAssign of remoteId failed";
  } else if (useTls && caList != nullptr && JexStringAssign(&check->caList, caList) == nullptr) {
    failure = "JexStringAssign of caList failed";
  } else if (useTls && !JexStringIsEmpty(&check->caList) && verifyHostName &&
             !JexCsEmcpHostNameFromAddress(destAddress, &check->destHostName)) {
    failure = "Could not get host name from destination address";
  }
  if (failure != nullptr) {
    CHECK_LOG(ERROR, "JexCsEmcpConnectionCheckStart %p failed: %s", (void*)check, failure);
    Leave_(check);
    return false;
  }
  JexCsConnMgrStart(&check->connMgr);
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&check->connMgr, useTls, check);
  if (conn == nullptr) {
    CHECK_LOG(ERROR, "JexCsEmcpConnectionCheckStart %p failed: JexCsConnMgrNewConn failed",
              (void*)check);
    JexCsConnMgrStop(&check->connMgr);
    Leave_(check);
    return false;
  }
  check->connection = conn;
  CHECK_LOG(INFO,
            "JexCsEmcpConnectionCheckStart: %p Starting with remoteId=%s, destAddress=%s, "
            "useTls=%d, useTls12Only=%d, verifyHostName=%d",
            (void*)check, remoteId != nullptr ? JexStringGetCStr(remoteId) : "NULL",
            JexStringGetCStr(destAddress), useTls, useTls12Only, verifyHostName);
  check->startTime = JexTimeGetCurrentMonotonicTime();
  bool atOnce = false;
  bool ok;
  if (useTls)
    ok = JexCsConnMgrEstablishConnSecure(&check->connMgr, conn, destAddress,
                                         JEXCSEMCPCONNECTIONCHECK_TIMEOUT, 0, caList, caPem,
                                         certificate, privateKey, keyPassword, nullptr, nullptr,
                                         nullptr, useTls12Only, &atOnce);
  else
    ok = JexCsConnMgrEstablishConn(&check->connMgr, conn, destAddress,
                                   JEXCSEMCPCONNECTIONCHECK_TIMEOUT, 0, &atOnce);
  if (!ok) {
    CHECK_LOG(ERROR, "JexCsEmcpConnectionCheckStart %p failed: %s failed.", (void*)check,
              useTls ? "EstablishConnSecure" : "EstablishConn");
    JexCsConnMgrDeleteConn(&check->connMgr, conn);
    JexCsConnMgrConnDestroy(conn);
    check->connection = nullptr;
    JexCsConnMgrStop(&check->connMgr);
    Leave_(check);
    return false;
  }
  if (atOnce) {
    CHECK_LOG(ERROR,
              "JexCsEmcpConnectionCheckStart %p failed: Connection established instantly, which "
              "should never happen",
              (void*)check);
    check->state = JEXCSEMCPCONNECTIONCHECK_State_Complete;
    Leave_(check);
    return false;
  }
  check->state = JEXCSEMCPCONNECTIONCHECK_State_Connecting;
  Leave_(check);
  return true;
}

void JexCsEmcpConnectionCheckConnEstablished(JexCsConnMgrConn* connection, void* data) {
  JexCsEmcpConnectionCheck* c = static_cast<JexCsEmcpConnectionCheck*>(data);
  Enter_(c);
  if (c->state != JEXCSEMCPCONNECTIONCHECK_State_Connecting) {
    Leave_(c);
    return;
  }
  c->state = JEXCSEMCPCONNECTIONCHECK_State_WaitingForAck;
  JexCsEmcpConnectionCheckResult* r = &c->result;
  JexString address;
  if (JexCsConnMgrConnGetLocalAddressStr(connection, &address) != nullptr) {
    JexStringAssignMove(&r->localAddress, &address);
    JexStringDestruct(&address);
  }
  if (JexCsConnMgrConnGetRemoteAddressStr(connection, &address) != nullptr) {
    JexStringAssignMove(&r->remoteAddress, &address);
    JexStringDestruct(&address);
  }
  CHECK_LOG(INFO,
            "JexCsEmcpConnectionCheckConnEstablished: %p Connection established (localAddr=%s, "
            "remoteAddr=%s)",
            data, JexStringGetCStr(&r->localAddress), JexStringGetCStr(&r->remoteAddress));
  if (connection->isSecure) {
    int verifyResult = 0;
    X509* certificate = JexCsConnMgrConnGetPeerCertificate(connection, &verifyResult);
    if (certificate == nullptr) {
      CHECK_LOG(INFO,
                "JexCsEmcpConnectionCheckConnEstablished: %p remote did not provide a "
                "certificate, failing check",
                data);
      r->certificateFailed = true;
      Complete_(c, false);
      return;
    }
    r->certificateError = verifyResult;
    bool failed = false;
    if (!JexStringIsEmpty(&c->caList)) {
      if (verifyResult != 0) {
        CHECK_LOG(INFO,
                  "JexCsEmcpConnectionCheckConnEstablished: %p Connection failed certificate "
                  "validation (error=%s)",
                  data, JexCsTlsCertVerifyErrorString(verifyResult));
        r->certificateFailed = failed = true;
      } else if (!JexStringIsEmpty(&c->destHostName) &&
                 !JexCsTlsCertVerifyHostName(certificate, &c->destHostName)) {
        CHECK_LOG(INFO,
                  "JexCsEmcpConnectionCheckConnEstablished: %p Connection failed certificate host "
                  "name validation for %s",
                  data, JexStringGetCStr(&c->destHostName));
        r->hostNameFailed = failed = true;
      }
    }
    JexCsTlsCertFree(certificate);
    if (failed) {
      Complete_(c, false);
      return;
    }
  }
  JexTime remaining = c->startTime + JEXCSEMCPCONNECTIONCHECK_TIMEOUT - JexTimeGetCurrentMonotonicTime();
  if (remaining <= 0) {
    CHECK_LOG(INFO,
              "JexCsEmcpConnectionCheckConnEstablished: %p check failed because connection took "
              "too long",
              data);
    r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_Timeout;
    Complete_(c, false);
    return;
  }
  CHECK_LOG(INFO, "JexCsEmcpConnectionCheckConnEstablished: %p sending ConnCheck message", data);
  if (JexCsConnMgrConnSendMsg(connection, JexStringGetCStr(&c->connCheck),
                              JexStringGetLength(&c->connCheck))) {
    JexTimerStart(&c->timer, remaining);
    Leave_(c);
    return;
  }
  CHECK_LOG(INFO,
            "JexCsEmcpConnectionCheckConnEstablished: %p Check failed because ConnCheck message "
            "could not be sent",
            data);
  r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_SendFailed;
  Complete_(c, false);
}

void JexCsEmcpConnectionCheckMsgReceived(JexCsConnMgrConn*, void* data, const char* bytes,
                                         JexSizeT length) {
  JexCsEmcpConnectionCheck* c = static_cast<JexCsEmcpConnectionCheck*>(data);
  Enter_(c);
  if (c->state != JEXCSEMCPCONNECTIONCHECK_State_WaitingForAck) {
    Leave_(c);
    return;
  }
  CHECK_LOG(INFO, "JexCsEmcpConnectionCheckMsgReceived: %p message received", data);
  JexCsEmcpConnectionCheckResult* r = &c->result;
  JexCsEmcpMessage message;
  if (JexCsEmcpMessageConstruct(&message, bytes, length) == nullptr) {
    CHECK_LOG(INFO, "JexCsEmcpConnectionCheckMsgReceived: %p check failed, message could not be parsed",
              data);
    r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_ParseFailed;
    Complete_(c, false);
    return;
  }
  const JexString* version = nullptr;
  const JexString* senderId = nullptr;
  uint32_t messageId = 0;
  int32_t messageType = 0;
  if (!JexCsEmcpMessageGetBaseInfo(&message, &version, &senderId, &messageId, &messageType)) {
    CHECK_LOG(INFO,
              "JexCsEmcpConnectionCheckMsgReceived: %p check failed, could not read base "
              "information from message",
              data);
    r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_NoBaseInfo;
  } else {
    JexStringAssign(&r->remoteVersion, version);
    JexStringAssign(&r->remoteSenderId, senderId);
    r->messageId = messageId;
    r->messageType = messageType;
    if (messageType == JEXCSEMCP_MessageType_Acknowledgement) r->contentKind = message.contentKind;
    if (messageId != 1) {
      CHECK_LOG(INFO,
                "JexCsEmcpConnectionCheckMsgReceived: %p check failed, message had wrong "
                "transaction id (%u)",
                data, messageId);
      r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_WrongMessageId;
    } else if (messageType != JEXCSEMCP_MessageType_Acknowledgement) {
      CHECK_LOG(INFO,
                "JexCsEmcpConnectionCheckMsgReceived: %p check failed, message was not an "
                "acknowledgement",
                data);
      r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_NotAcknowledgement;
    } else if (message.contentKind != (int32_t)JEX_CSEMCPPARSERACKNOWLEDGEMENTKIND_ConnCheck) {
      CHECK_LOG(INFO,
                "JexCsEmcpConnectionCheckMsgReceived: %p check failed, message was not a "
                "ConnCheck acknowledgement",
                data);
      r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_WrongAcknowledgement;
    } else {
      CHECK_LOG(INFO, "JexCsEmcpConnectionCheckMsgReceived: %p ConnCheck acknowledgement received",
                data);
      r->checkResult = JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged;
    }
    if (r->checkResult == JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged) {
      if (!JexCsEmcpVersionIsCompatible(version)) {
        CHECK_LOG(INFO,
                  "JexCsEmcpConnectionCheckMsgReceived: %p check failed, EMCP version (%s) not "
                  "compatible",
                  data, JexStringGetCStr(version));
        r->versionIncompatible = true;
      }
      if (!JexStringIsEmpty(&c->remoteId) &&
          (JexStringGetLength(&c->remoteId) != JexStringGetLength(senderId) ||
           memcmp(JexStringGetCStr(&c->remoteId), JexStringGetCStr(senderId),
                  JexStringGetLength(senderId)) != 0)) {
        CHECK_LOG(INFO,
                  "JexCsEmcpConnectionCheckMsgReceived: %p check failed, remote id (%s) does not "
                  "match the expected one (%s)",
                  data, JexStringGetCStr(senderId), JexStringGetCStr(&c->remoteId));
        r->remoteIdMismatch = true;
      }
    }
  }
  bool succeeded = Succeeded_(r);
  CHECK_LOG(INFO, "JexCsEmcpConnectionCheckMsgReceived: %p check complete (succeeded = %d)", data,
            succeeded);
  JexCsEmcpMessageDestruct(&message);
  Complete_(c, succeeded);
}

void JexCsEmcpConnectionCheckMsgTimeout(JexTimer*, void* data) {
  JexCsEmcpConnectionCheck* c = static_cast<JexCsEmcpConnectionCheck*>(data);
  Enter_(c);
  if (c->state != JEXCSEMCPCONNECTIONCHECK_State_WaitingForAck) {
    Leave_(c);
    return;
  }
  CHECK_LOG(INFO,
            "JexCsEmcpConnectionCheckMsgTimeout: %p check failed, no acknowledgement message "
            "received",
            data);
  c->result.checkResult = JEXCSEMCPCONNECTIONCHECK_Result_Timeout;
  Complete_(c, false);
}

void JexCsEmcpConnectionCheckConnClosed(JexCsConnMgrConn*, void* data) {
  JexCsEmcpConnectionCheck* c = static_cast<JexCsEmcpConnectionCheck*>(data);
  Enter_(c);
  if (c->state == JEXCSEMCPCONNECTIONCHECK_State_Connecting) {
    CHECK_LOG(INFO, "JexCsEmcpConnectionCheckConnClosed: %p connection attempt failed", data);
    c->result.connectFailed = true;
  } else if (c->state == JEXCSEMCPCONNECTIONCHECK_State_WaitingForAck) {
    CHECK_LOG(INFO,
              "JexCsEmcpConnectionCheckConnClosed: %p connection closed while waiting for "
              "ConnCheck acknowledgement",
              data);
    c->result.checkResult = JEXCSEMCPCONNECTIONCHECK_Result_ConnectionClosed;
  } else {
    Leave_(c);
    return;
  }
  Complete_(c, false);
}

void JexCsEmcpConnectionCheckNewConn(JexCsConnMgr*, void*, JexCsConnMgrConn*) {
  CHECK_LOG(ERROR, "ConnMgr new connection callback triggered, this should never happen");
}

void JexCsEmcpConnectionCheckStop(JexCsEmcpConnectionCheck* check) {
  if (check == nullptr) return;
  Enter_(check);
  if (check->state == JEXCSEMCPCONNECTIONCHECK_State_Stopped) {
    Leave_(check);
    return;
  }
  CHECK_LOG(INFO, "JexCsEmcpConnectionCheckStop: %p Stopping", (void*)check);
  int32_t was = check->state;
  JexCsConnMgrConn* connection = check->connection;
  check->state = JEXCSEMCPCONNECTIONCHECK_State_Stopped;
  check->connection = nullptr;
  Leave_(check);
  JexTimerStop(&check->timer);
  if (connection != nullptr) {
    JexCsConnMgrDeleteConn(&check->connMgr, connection);
    JexCsConnMgrConnDestroy(connection);
  }
  if (was != JEXCSEMCPCONNECTIONCHECK_State_Idle) {
    JexCsConnMgrStop(&check->connMgr);
    JexTimerManagerStopThreads(&check->timerManager);
  }
}

void JexCsEmcpConnectionCheckDestruct(JexCsEmcpConnectionCheck* check) {
  if (check == nullptr) return;
  JexCsEmcpConnectionCheckStop(check);
  CHECK_LOG(INFO, "JexCsEmcpConnectionCheckDestruct: %p Destructing", (void*)check);
  JexCsConnMgrDestruct(&check->connMgr);
  JexTimerDestruct(&check->timer);
  JexTimerManagerDestruct(&check->timerManager);
  for (int i = 3; i >= 0; --i) JexStringDestruct(RecordStrings_(&check->result, i));
  JexStringDestruct(&check->connCheck);
  JexStringDestruct(&check->destHostName);
  JexStringDestruct(&check->caList);
  JexStringDestruct(&check->remoteId);
  JexCriticalSectionDestruct(&check->lock);
}

#undef CHECK_LOG
