// The session's view of the machine's network interfaces: the usable
// addresses kept from each list the interface manager reports, the session
// made inactive when none is left, and the way to the conference manager
// tested or rebuilt when the list changes.
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"

namespace {

bool Known(const JexSocketAddress* list, JexSizeT count, const JexSocketAddress* address) {
  for (JexSizeT i = 0; i < count; ++i)
    if (JexSocketAddressEqual(&list[i], address)) return true;
  return false;
}

void ResetProxiesAndRestart(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->routeLock);
  JexPortalWebProxyDataResetManagerAndProxy(&s->webProxyData);
  JexCriticalSectionLeave(&s->routeLock);
  JexPortalSessionCreateRestartEpClientEvent(
      s, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged);
}

}  // namespace

bool JexPortalSessionUpdateValidIpAddressList(JexPortalSessionImpl* s,
                                              const JexVector<JexNetworkInterface>* interfaces) {
  JexSocketAddress found[JEX_PORTALSESSION_MAX_ADDRESSES];
  JexSizeT count = 0;
  // The report's log text is the process's, like the manager that sends it.
  const bool any = JexPortalSessionGetAllValidNetworkInferfaceAddresses(
      JexMemoryGetAllocator(), interfaces, found, JEX_PORTALSESSION_MAX_ADDRESSES, &count);
  JexCriticalSectionEnter(&s->interfaceLock);
  bool changed = false;
  if (!any) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "JexPortalSessionGetAllValidNetworkInferfaceAddresses returned false.No valid "
                    "interfaces available");
    changed = s->validAddressCount != 0;
    s->hasValidInterfaces = false;
    s->validAddressCount = 0;
  } else {
    s->hasValidInterfaces = true;
    changed = count != s->validAddressCount;
    for (JexSizeT i = 0; !changed && i < count; ++i)
      changed = !Known(s->validAddresses, s->validAddressCount, &found[i]);
    if (changed) {
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                    "Updating number of interfaces in portal session to %d", (int)count);
      memcpy(s->validAddresses, found, count * sizeof(found[0]));
      s->validAddressCount = count;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Updated network information in portal session");
    }
  }
  JexCriticalSectionLeave(&s->interfaceLock);
  return changed && any;
}

bool JexPortalSessionCreateNetworkInterfaceChangedEvent(JexPortalSessionImpl* s,
                                                        JexPortalSessionErrorReason reason) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                "Received network interface changed event, reason : %s",
                JexPortalSessionErrorReasonGetName(reason));
  JexPortalSessionEvent* event = JexPortalSessionEventCreate_(
      JEX_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged, s->allocator);
  if (event == nullptr) return false;
  event->data.value = (uint32_t)reason;
  if (JexPortalSessionPostEvent_(s, event)) return true;
  JEX_LOG_ERROR(
      JexPortalSessionGetLogCategory(), "Failed to post, event : %s",
      JexPortalSessionEventTypeGetName(JEX_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged));
  JexPortalSessionEventDestroy_(event);
  return false;
}

void OnNetworkInterfaceChangeReceived(JexNetworkInterfaceManagerClient*,
                                      const JexVector<JexNetworkInterface>* interfaces,
                                      void* session) {
  auto* s = (JexPortalSessionImpl*)session;
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Received NetworkInterfaceChange callback");
  const bool changed = JexPortalSessionUpdateValidIpAddressList(s, interfaces);
  JexCriticalSectionEnter(&s->interfaceLock);
  const bool first = !s->interfaceListSeen;
  if (first) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "First network interface callback received.");
    s->interfaceListSeen = true;
  }
  const bool valid = s->hasValidInterfaces;
  JexCriticalSectionLeave(&s->interfaceLock);
  const JexPortalSessionState state = JexPortalSessionGetState(&s->self);
  if (!changed || first) {
    if (valid) return;
    s->interfacesLostInConference = state == JEX_PORTALSESSION_STATE_InConference;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "No valid interfaces available. PortalSession state is "
                 "inactive:JEX_PORTALSESSION_STATE_Connecting");
    const char* remain = getenv("ZELKA_REMAIN_IN_CONF_UPON_NETWORKINTERFACE_INTERRUPTION");
    if (remain != nullptr && strcmp(remain, "TRUE") == 0) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Ignore network interface interruption based on environmental variable "
                   "ZELKA_REMAIN_IN_CONF_UPON_NETWORKINTERFACE_INTERRUPTION");
      return;
    }
    // A session that is not signed in has nothing to lose.
    if (state != JEX_PORTALSESSION_STATE_Idle && state != JEX_PORTALSESSION_STATE_Dead)
      JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Connecting,
                                  JEX_PORTALSESSION_STATUS_NoValidInterface);
    return;
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Portal session state : %s",
               JexPortalSessionStateGetName(state));
  if (state == JEX_PORTALSESSION_STATE_Idle || state == JEX_PORTALSESSION_STATE_Dead) return;
  if (state != JEX_PORTALSESSION_STATE_InConference) {
    JexCriticalSectionEnter(&s->epClientLock);
    const bool force = s->forceEpClientRestart;
    s->forceEpClientRestart = false;
    JexCsEpClientStatus status = 0;
    JexCsEpClientState clientState = 6;
    if (s->epClient != nullptr) status = JexCsEpClientGetStatus(s->epClient, &clientState);
    const bool lookup = s->dnsLookupInProgress;
    JexCriticalSectionLeave(&s->epClientLock);
    if (force) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Restart EpClient due to forceRestart flag");
      ResetProxiesAndRestart(s);
    } else {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "EpClient status=%d, state=%d", (int)status,
                   (int)clientState);
      if (status == JEXCSEPCLIENT_Status_OK && clientState == JEXCSEPCLIENT_State_Running) {
        if (s->interfacesLostInConference) {
          JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                       "Valid interfaces available. Connection was lost in state "
                       "JEX_PORTALSESSION_STATE_InConference. Notify that network interface was "
                       "changed to restart EpClient");
          JexPortalSessionCreateNetworkInterfaceChangedEvent(
              s, JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged);
          JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Connecting,
                                      JEX_PORTALSESSION_STATUS_ManagerLost);
        } else if (lookup) {
          JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                          "DNS lookup delaying EPClient restart");
        } else {
          JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                       "Valid interfaces available. PortalSession state is active. Calling "
                       "JexCsEpClientSendEndpointChanged to test ZM connectivity");
          JexCriticalSectionEnter(&s->epClientLock);
          const bool sent =
              s->epClient != nullptr &&
              JexCsEpClientSendEndpointChanged(
                  s->epClient, nullptr,
                  s->routerJoinData.present ? &s->routerJoinData.conferenceId : nullptr, nullptr,
                  false, 0, false, 0);
          JexCriticalSectionLeave(&s->epClientLock);
          if (sent) {
            JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Connecting,
                                        JEX_PORTALSESSION_STATUS_ManagerLost);
          } else {
            JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                         "Restart Epclient due to JexCsEpClientSendEndpointChanged failed");
            ResetProxiesAndRestart(s);
          }
        }
      }
    }
  }
  s->interfacesLostInConference = false;
}

bool JexPortalSessionStartInterfaceWatch_(JexPortalSessionImpl* s) {
  if (JexCriticalSectionConstruct(&s->interfaceLock) == nullptr) return false;
  s->interfaceLockBuilt = true;
  // The list as it is now decides whether commands may run before the
  // manager's first report. The manager is the process's, and so is the
  // memory of its snapshots.
  JexAllocator* process = JexMemoryGetAllocator();
  JexVector<JexNetworkInterface> interfaces;
  if (JexNetworkInterfaceVectorConstruct(&interfaces, process) != nullptr) {
    if (JexNetworkInterfaceGetInterfaces(&interfaces, process))
      JexPortalSessionUpdateValidIpAddressList(s, &interfaces);
    JexNetworkInterfaceVectorDestruct(&interfaces);
  }
  if (JexNetworkInterfaceManagerClientConstruct(&s->interfaceClient, process) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "The interface manager cannot be had: interface changes are not followed");
    return true;
  }
  s->interfaceClientBuilt = true;
  if (!JexNetworkInterfaceManagerClientStart(&s->interfaceClient, &OnNetworkInterfaceChangeReceived,
                                             s))
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "The interface manager client cannot be started");
  return true;
}

void JexPortalSessionStopInterfaceWatch_(JexPortalSessionImpl* s) {
  if (s->interfaceClientBuilt) JexNetworkInterfaceManagerClientStop(&s->interfaceClient);
}

void JexPortalSessionDestructInterfaceWatch_(JexPortalSessionImpl* s) {
  if (s->interfaceClientBuilt) {
    JexNetworkInterfaceManagerClientDestruct(&s->interfaceClient);
    s->interfaceClientBuilt = false;
  }
  if (s->interfaceLockBuilt) {
    JexCriticalSectionDestruct(&s->interfaceLock);
    s->interfaceLockBuilt = false;
  }
}
