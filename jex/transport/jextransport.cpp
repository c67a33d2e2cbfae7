#include "jex/transport/jextransport.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexos.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsocket.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// The four categories of the transport layer. The module entry registers
// them and its undo forgets them, so that a log that stopped and started
// again between two runs of the module never sees a stale number. Outside
// the module's lifetime a record still finds its category by name.
struct CategorySlot {
  std::atomic<JexLogCategory> value;
  const char* name;
  const char* description;
};
CategorySlot g_categories[] = {
    {{JEX_LOGCATEGORY_INVALID}, "JexTransport", "Networking and transport of data"},
    {{JEX_LOGCATEGORY_INVALID}, "JexSocketEngine", "The loop that listens for network events"},
    {{JEX_LOGCATEGORY_INVALID}, "JexAsyncSender", "Asynchronous sender of transport data"},
    {{JEX_LOGCATEGORY_INVALID}, "JexNetworkInterface", "Local network addresses and interfaces"},
};
int32_t g_counter = 0;

JexLogCategory Register_(const CategorySlot* slot) {
  return JexLogRegisterCategoryWithGroups(slot->name, slot->description, "Transport");
}

JexLogCategory Category_(const CategorySlot* slot) {
  JexLogCategory c = slot->value.load(std::memory_order_acquire);
  return c != JEX_LOGCATEGORY_INVALID ? c : Register_(slot);
}

void TransportUninitialize_(void) { JexTransportUnregisterLogCategories(); }

const JexInitTableEntry kTransportTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportRegisterLogCategories, &TransportUninitialize_, "JexTransport"},
    {&JexNetworkInterfaceInitialize, &JexNetworkInterfaceUninitialize, "JexNetworkInterface"},
    {&JexNetworkInterfaceManagerInitialize, &JexNetworkInterfaceManagerUninitialize,
     "JexNetworkInterfaceManager"},
    {&JexTransportManagerInitialize, &JexTransportManagerUninitialize, "JexTransportManager"},
    {&JexSocketInitialize, &JexSocketUninitialize, "JexSocket"},
    {&JexHostInitialize, &JexHostUninitialize, "JexHost"},
};

}  // namespace

JexLogCategory JexTransportGetLogCategory(void) { return Category_(&g_categories[0]); }
JexLogCategory JexTransportGetSocketEngineLogCategory(void) { return Category_(&g_categories[1]); }
JexLogCategory JexTransportGetAsyncSenderLogCategory(void) { return Category_(&g_categories[2]); }
JexLogCategory JexTransportGetNetworkInterfaceLogCategory(void) {
  return Category_(&g_categories[3]);
}

bool JexTransportRegisterLogCategories(void) {
  for (int i = 0; i < 4; ++i) {
    JexLogCategory c = Register_(&g_categories[i]);
    if (c == JEX_LOGCATEGORY_INVALID && i < 3) {
      JexTransportUnregisterLogCategories();
      return false;
    }
    g_categories[i].value.store(c, std::memory_order_release);
  }
  return true;
}

void JexTransportUnregisterLogCategories(void) {
  for (CategorySlot& slot : g_categories)
    slot.value.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release);
}

bool JexTransportInitialize(void) {
  return JexInitTableInitializeCounted(kTransportTable, JEX_INITTABLE_COUNT(kTransportTable),
                                       &g_counter);
}

void JexTransportUninitialize(void) {
  JexInitTableUninitializeCounted(kTransportTable, JEX_INITTABLE_COUNT(kTransportTable),
                                  &g_counter);
}

JexTransportPlugIn* JexTransportPlugInConstruct(
    JexTransportPlugIn* table, JexTransportCreateSocketFunc createSocket,
    JexTransportCreateSocketPairFunc createSocketPair, JexTransportDestroySocketFunc destroySocket,
    JexTransportConstructDefaultAddressFunc constructDefaultAddress,
    JexTransportConstructAddressFromSocketAddressFunc constructAddressFromSocketAddress,
    JexTransportConstructAddressFromStringFunc constructAddressFromString,
    JexTransportCopyAddressPlugInDataFunc copyAddressPlugInData,
    JexTransportDestructAddressPlugInDataFunc destructAddressPlugInData,
    JexTransportAddressToStringFunc addressToString, JexTransportGetTextFunc getAddressType,
    JexTransportGetTextFunc getName, JexTransportQueryFunc isReliable,
    JexTransportQueryFunc isDatagram, JexTransportQueryFunc isMessageOriented,
    JexTransportQueryFunc isRelayed) {
  if (table == nullptr) return nullptr;
  *table = JexTransportPlugIn{createSocket,
                              createSocketPair,
                              destroySocket,
                              constructDefaultAddress,
                              constructAddressFromSocketAddress,
                              constructAddressFromString,
                              copyAddressPlugInData,
                              destructAddressPlugInData,
                              addressToString,
                              getAddressType,
                              getName,
                              isReliable,
                              isDatagram,
                              isMessageOriented,
                              isRelayed};
  return table;
}

JexTransportSocketPlugIn* JexTransportSocketPlugInConstruct(
    JexTransportSocketPlugIn* table, JexTransportSocketStartFunc start,
    JexTransportSocketStartAsyncFunc startAsync, JexTransportSocketStopFunc stop,
    JexTransportSocketCreateConnectionFunc createConnection,
    JexTransportSocketDestroyConnectionFunc destroyConnection,
    JexTransportSocketGetLocalAddressFunc getLocalAddress,
    JexTransportSocketGetSizeFunc getSendBufferSize,
    JexTransportSocketSetSizeFunc setSendBufferSize,
    JexTransportSocketGetSizeFunc getReceiveBufferSize,
    JexTransportSocketSetSizeFunc setReceiveBufferSize,
    JexTransportSocketGetPrecedenceFunc getPrecedence,
    JexTransportSocketSetPrecedenceFunc setPrecedence,
    JexTransportSocketCanConnectToFunc canConnectTo) {
  if (table == nullptr) return nullptr;
  *table = JexTransportSocketPlugIn{start,
                                    startAsync,
                                    stop,
                                    createConnection,
                                    destroyConnection,
                                    getLocalAddress,
                                    getSendBufferSize,
                                    setSendBufferSize,
                                    getReceiveBufferSize,
                                    setReceiveBufferSize,
                                    getPrecedence,
                                    setPrecedence,
                                    canConnectTo};
  return table;
}

JexTransportConnectionPlugIn* JexTransportConnectionPlugInConstruct(
    JexTransportConnectionPlugIn* table, JexTransportConnectionGetStateFunc getState,
    JexTransportConnectionShutDownFunc shutDown, JexTransportConnectionSendFunc send,
    JexTransportConnectionSendMsgFunc sendMsg, JexTransportConnectionGetAddressFunc getLocalAddress,
    JexTransportConnectionGetAddressFunc getRemoteAddress,
    JexTransportConnectionGetRemoteAddressTextFunc getRemoteAddressText,
    JexTransportConnectionGetSizeFunc getSendBufferSize,
    JexTransportConnectionSetSizeFunc setSendBufferSize,
    JexTransportConnectionGetSizeFunc getReceiveBufferSize,
    JexTransportConnectionSetSizeFunc setReceiveBufferSize,
    JexTransportConnectionGetPrecedenceFunc getPrecedence,
    JexTransportConnectionSetPrecedenceFunc setPrecedence,
    JexTransportConnectionGetFlagFunc getCloseOnExec,
    JexTransportConnectionSetFlagFunc setCloseOnExec, JexTransportConnectionGetFlagFunc getSecure,
    JexTransportConnectionSetFlagFunc setSecure) {
  if (table == nullptr) return nullptr;
  *table = JexTransportConnectionPlugIn{getState,
                                        shutDown,
                                        send,
                                        sendMsg,
                                        getLocalAddress,
                                        getRemoteAddress,
                                        getRemoteAddressText,
                                        getSendBufferSize,
                                        setSendBufferSize,
                                        getReceiveBufferSize,
                                        setReceiveBufferSize,
                                        getPrecedence,
                                        setPrecedence,
                                        getCloseOnExec,
                                        setCloseOnExec,
                                        getSecure,
                                        setSecure};
  return table;
}

JexTransportReceiverPlugIn* JexTransportReceiverPlugInConstruct(
    JexTransportReceiverPlugIn* table, JexTransportNewConnectionFunc newConnection,
    JexTransportStartCompleteFunc startComplete, JexTransportSocketClosedFunc socketClosed,
    JexTransportConnectCompleteFunc connectComplete,
    JexTransportConnectionClosedFunc connectionClosed, JexTransportProcessDataFunc processData,
    JexTransportProcessPacketFunc processPacket) {
  if (table == nullptr) return nullptr;
  *table = JexTransportReceiverPlugIn{newConnection,   startComplete,    socketClosed,
                                      connectComplete, connectionClosed, processData,
                                      processPacket};
  return table;
}

JexTransportSocket* JexTransportSocketConstructBase(JexTransportSocket* socket,
                                                    JexTransportSocketPlugIn* plugIn) {
  if (socket == nullptr) return nullptr;
  socket->plugIn = plugIn;
  socket->startStatus = JEX_SOCKETSTATUS_OK;
  socket->synchronousStart = 0;
  socket->startSucceeded = 0;
  if (JexSemaphoreConstructWithCount(&socket->startSemaphore, 0, 32768) == nullptr) return nullptr;
  return socket;
}

void JexTransportSocketDestructBase(JexTransportSocket* socket) {
  if (socket != nullptr) JexSemaphoreDestruct(&socket->startSemaphore);
}

bool JexTransportSocketCompleteStart(JexTransportSocket* socket, bool success,
                                     JexSocketStatus status) {
  if (socket == nullptr || __atomic_load_n(&socket->synchronousStart, __ATOMIC_ACQUIRE) == 0)
    return false;
  socket->startSucceeded = success ? 1 : 0;
  socket->startStatus = status;
  JexSemaphoreRelease(&socket->startSemaphore);
  return true;
}

JexSizeT JexTransportAddressGetAddressAsStr(const JexTransportAddress* address, char* buffer,
                                            JexSizeT size) {
  if (size != 0) buffer[0] = 0;
  if (address == nullptr) return 0;
  JexTransportPlugIn** plugIn = address->plugIn;
  if (plugIn != nullptr && *plugIn != nullptr && (*plugIn)->addressToString != nullptr)
    return (*plugIn)->addressToString(plugIn, address, buffer, size);
  if (JexTransportAddressGetSocketAddress(address) == nullptr) return 0;
  char text[128];
  const JexSizeT n = JexSocketAddressToString(&address->socketAddress, text, sizeof text);
  if (size != 0) {
    JexSizeT copied = n < size ? n : size - 1;
    if (copied > sizeof text - 1) copied = sizeof text - 1;
    memcpy(buffer, text, copied);
    buffer[copied] = 0;
  }
  return n;
}

bool JexTransportAddressAssignAddressAsStr(const JexTransportAddress* address, JexString* out) {
  char buffer[256];
  const JexSizeT n = JexTransportAddressGetAddressAsStr(address, buffer, sizeof buffer);
  if (n < sizeof buffer) return JexStringAssignCStrLen(out, buffer, n) != nullptr;
  if (JexStringAssignCStr(out, "") == nullptr || JexStringAppendCharN(out, n + 1, 0) == nullptr)
    return false;
  JexTransportAddressGetAddressAsStr(address, out->text, n + 1);
  return JexStringAssignCStrLen(out, out->text, n) != nullptr;
}
