// The connector's settings: connection settings, TURN, product information,
// log levels and the settings in the connector's own numbering.
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexos.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/zelkaclient/connector/zelkaroomconnector.h"
#include "jex/zelkaclient/core/zelkaaudiosettings.h"
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkatransport.h"

namespace {

// Takes the setting calls of a connector and either keeps the value in the connector or passes it
// to the endpoint or to process-wide stores. Connection settings go through StoreSetting, which
// writes under the connector lock and also serves a connect that began meanwhile. Log levels
// become filter texts, go out through a replaceable sink and are remembered per logger once
// applied. Product information is read from the endpoint, edited and written back. Two guards are
// used: one demands Ready, the other refuses only Idle, Disabling and Dead.
const char* OnOff(bool on) { return on ? "true" : "false"; }

// Holds only the pointer, so the text given to the setter must stay alive for as long as
// GetHardwareModel may run.
std::atomic<const char*> g_dmiFolder{nullptr};

// The endpoint's logger controls act on the process-wide sinks.
bool ApplyToLibraryLoggers(int32_t loggerType, const char* filter) {
  return ZelkaEndpointSetLogLevel(nullptr, loggerType, filter);
}
std::atomic<bool (*)(int32_t, const char*)> g_logSink{nullptr};

// The row number is the log level, so the order of the two texts matters. A row must fit 512 bytes
// with its terminator. Row 1 is also what ZelkaConnectorEnableDebug falls back to.
const char kLevelFilters[2][512] = {
    "warning info@ZelkaClient info@ZelkaConnector info@ZelkaNetworkService "
    "info@JexPortalSession info@JexPortalMembership info@JexResourceManagerUpdates "
    "info@JexResourceManagerPACE info@JexAudioProcessing info@ZelkaPlugin "
    "info@JexWindowCapturer info@JexDesktopCapturer info@JexZelkaWinrtCapturer",
    "warning debug@ZelkaClient debug@ZelkaConnector debug@ZelkaNetworkService "
    "debug@JexAudioProcessing all@JexPortalSession all@JexPortalMembership "
    "debug@JexResourceManager debug@JexResourceManagerUpdates debug@JexResourceManagerPACE "
    "all@JexIce all@JexSignaling debug@ZelkaCameraEffect  debug@JexWindowCapturer "
    "debug@JexDesktopCapturer debug@JexZelkaWinrtCapturer",
};

// States in which a connect has started: a setting accepted meanwhile is
// handed to the connect's user as well.
bool ConnectStarted(int32_t state) {
  // This is a numeric range, so the enum has to keep the states of a started connect between these
  // two values and other states outside them.
  return state >= ZELKA_CONNECTORSTATE_EstablishingConnection &&
         state <= ZELKA_CONNECTORSTATE_Connected;
}

// Stores a connection setting under the lock; when a connect started since
// the guard, hands it to that connect's user outside the lock.
template <typename Store, typename Hand>
bool StoreSetting(ZelkaConnector* c, const char* caller, Store store, Hand hand) {
  // A connect already under way is refused here. That leaves the gap between this check and the
  // lock: a connect that starts in it may have read the old value, which is why the state is
  // looked at again after the store.
  if (!ZelkaConnectorInReadyState(c, caller)) return false;
  JexSharedVoidPtr user;
  JexSharedVoidPtrConstructDefault(&user);
  JexCriticalSectionEnter(&c->lock);
  store();
  // The copy shares ownership, so the user stays alive for the hand-over even if the connector
  // drops its own reference once the lock is left.
  if (ConnectStarted(c->state.load())) JexSharedVoidPtrConstructCopy(&user, &c->user);
  JexCriticalSectionLeave(&c->lock);
  // Null means that no connect has started or that it has no user yet. Calling the user under the
  // lock could deadlock if its code waits for a thread that wants the same lock.
  if (user.object != nullptr) hand(&user);
  JexSharedVoidPtrDestruct(&user);
  // True reports the store alone; how the user takes the value has no influence on it.
  return true;
}

// Null and empty text are stored alike, so readers of the field cannot tell a cleared setting from
// an empty one.
void Assign(JexString* field, const char* text) {
  JexStringAssignCStr(field, text != nullptr ? text : "");
}

// Fills out with the first line, less its line end and trailing spaces: "Model 5  \n" gives "Model
// 5". A line longer than the buffer is cut to size - 1 characters.
bool ReadFirstLine(const char* folder, const char* name, char* out, JexSizeT size) {
  char path[512];
  snprintf(path, sizeof(path), "%s/%s", folder, name);
  FILE* f = fopen(path, "r");
  if (f == nullptr) return false;
  bool ok = fgets(out, static_cast<int>(size), f) != nullptr;
  fclose(f);
  if (!ok) return false;
  out[strcspn(out, "\r\n")] = '\0';
  // Trailing blanks pad some firmware fields.
  JexSizeT n = strlen(out);
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
  // A line of nothing but spaces counts as no value; out is then the empty string, which
  // GetHardwareModel relies on when it joins the parts.
  return n > 0;
}

}  // namespace

// The pointer is borrowed: no reference is added, so callers do not release it.
ZelkaEndpoint* ZelkaConnectorEndpoint_(ZelkaConnector* c) {
  return static_cast<ZelkaEndpoint*>(c->endpoint.object);
}

// ---------------------------------------------------------------------------
// Connection settings.

bool ZelkaConnectorSetUDPTransport(ZelkaConnector* c, bool enable) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, enable : %s", __func__, OnOff(enable));
  return StoreSetting(
      c, __func__, [&] { c->udpTransport = enable; },
      [&](const JexSharedVoidPtr* user) {
        // The user call takes all three flags at once, so the two that are not changing come from
        // the connector. Enabling UDP with TCP off and the web proxy on hands over true, false,
        // true.
        ZelkaConnectorUserSetTransports_(user, enable, c->tcpTransport, c->webProxyTransport);
      });
}

bool ZelkaConnectorSetTCPTransport(ZelkaConnector* c, bool enable) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, enable : %s", __func__, OnOff(enable));
  return StoreSetting(
      c, __func__, [&] { c->tcpTransport = enable; },
      [&](const JexSharedVoidPtr* user) {
        ZelkaConnectorUserSetTransports_(user, c->udpTransport, enable, c->webProxyTransport);
      });
}

bool ZelkaConnectorSetWebProxyTransport(ZelkaConnector* c, bool enable) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, enable : %s", __func__, OnOff(enable));
  return StoreSetting(
      c, __func__,
      [&] {
        c->webProxyTransport = enable;
        // The later of this call and ZelkaConnectorSetWebProxyTransportAddress decides
        // proxyAutomatic. Enabling the transport after naming a proxy turns discovery back on,
        // while the stored address and port stay.
        c->proxyAutomatic = enable;
      },
      [&](const JexSharedVoidPtr* user) {
        ZelkaConnectorUserSetTransports_(user, c->udpTransport, c->tcpTransport, enable);
      });
}

bool ZelkaConnectorSetWebProxyTransportAddress(ZelkaConnector* c, const char* address,
                                               uint32_t port) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, name : %s, port : %u", __func__,
               address != nullptr ? address : "", (unsigned)port);
  return StoreSetting(
      c, __func__,
      [&] {
        Assign(&c->proxyAddress, address);
        c->proxyPort = port;
        c->proxyAutomatic = false;
      },
      [&](const JexSharedVoidPtr* user) {
        ZelkaConnectorUserSetWebProxyTransportAddress_(user, address != nullptr ? address : "",
                                                       port);
      });
}

bool ZelkaConnectorSetWebProxyAddressCredentials(ZelkaConnector* c, const char* proxyAddress,
                                                 const char* userName, const char* password) {
  // The user name is kept out of the log along with the password.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, proxyAddress : %s", __func__,
               proxyAddress != nullptr ? proxyAddress : "");
  return StoreSetting(
      c, __func__,
      [&] {
        // Shares its field with ZelkaConnectorSetWebProxyTransportAddress, so the later call wins,
        // and a null address here empties the one set there. The port and proxyAutomatic are not
        // touched.
        Assign(&c->proxyAddress, proxyAddress);
        Assign(&c->proxyUserName, userName);
        Assign(&c->proxyPassword, password);
      },
      [&](const JexSharedVoidPtr* user) {
        ZelkaConnectorUserSetWebProxyAddressCredentials_(
            user, proxyAddress != nullptr ? proxyAddress : "", userName != nullptr ? userName : "",
            password != nullptr ? password : "");
      });
}

bool ZelkaConnectorSetCertificateAuthorityList(ZelkaConnector* c, const char* pem) {
  // Logs the length in place of the certificate text. Null is counted as 0 because strlen must not
  // be given it.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, certificateAuthoritylist length : %zu",
               __func__, pem != nullptr ? strlen(pem) : (size_t)0);
  // List and file live in separate fields, so storing one leaves the other as it was. The user
  // call takes both and gets null for the one not being set.
  return StoreSetting(
      c, __func__, [&] { Assign(&c->caList, pem); },
      [&](const JexSharedVoidPtr* user) { ZelkaConnectorUserSetCA_(user, pem, nullptr); });
}

bool ZelkaConnectorSetCertificateAuthorityFile(ZelkaConnector* c, const char* path) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, parameters : %s", __func__,
               path != nullptr ? path : "");
  return StoreSetting(
      c, __func__, [&] { Assign(&c->caFile, path); },
      [&](const JexSharedVoidPtr* user) { ZelkaConnectorUserSetCA_(user, nullptr, path); });
}

bool ZelkaConnectorSetTURNAddressCredentials(ZelkaConnector* c, const char* address,
                                             uint32_t port, const char* userName,
                                             const char* password, int32_t baseTransport) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, turnAddress : %s, port : %u, baseTransport : %d", __func__,
               address != nullptr ? address : "", (unsigned)port, (int)baseTransport);
  // Unlike the settings above, the TURN server is not kept in the connector: it goes straight to
  // the endpoint, so neither the lock nor the hand-over to a connect's user is involved. The log
  // line leaves out both credentials.
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  // Only null is refused here; an empty address goes on to the endpoint, whose answer is returned.
  if (address == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no TURN address", __func__);
    return false;
  }
  if (baseTransport < 0 || baseTransport > 2) baseTransport = 0;
  return ZelkaEndpointSetTURNAddressCredentials(ZelkaConnectorEndpoint_(c), address, port,
                                                userName, password, baseTransport);
}

// ---------------------------------------------------------------------------
// Product information.

void ZelkaConnectorSetDmiFolder_(const char* folder) { g_dmiFolder.store(folder); }

// Reads both parts separately so that one alone is enough: vendor "Maker" and product "Model 5"
// give "Maker Model 5", and without a vendor file the result is "Model 5" with no leading space.
bool GetHardwareModel(char* out, JexSizeT size) {
  if (out == nullptr || size == 0) return false;
  const char* folder = g_dmiFolder.load();
  if (folder == nullptr) folder = "/sys/class/dmi/id";
  char vendor[256] = "";
  char product[256] = "";
  bool hasVendor = ReadFirstLine(folder, "sys_vendor", vendor, sizeof(vendor));
  bool hasProduct = ReadFirstLine(folder, "product_name", product, sizeof(product));
  if (!hasVendor && !hasProduct) return false;
  // A part that was not found is still an empty string and adds nothing; snprintf cuts a long
  // result to fit size and ends it with a null character.
  snprintf(out, size, "%s%s%s", vendor, hasVendor && hasProduct ? " " : "", product);
  return true;
}

// Works by read, edit and write back: the endpoint's entries are copied except for four keys,
// which are then added anew. With {ApplicationName=A, Other=1} and the name B, the new list starts
// {Other=1, ApplicationName=B}.
bool ZelkaConnectorSetProductInfo_(ZelkaConnector* c, const char* name, const char* version) {
  ZelkaEndpoint* e = ZelkaConnectorEndpoint_(c);
  JexVector<JexStringPair> info, features;
  JexVectorStringPairConstructDefault(&info, c->allocator);
  JexVectorStringPairConstructDefault(&features, c->allocator);
  // The features are fetched only to be handed back unchanged, since the endpoint's setter takes
  // both lists. If this read fails, nothing is written.
  bool ok = ZelkaEndpointGetProductInfo(e, &info, &features);
  if (ok) {
    static const char* const kReplaced[] = {"ApplicationName", "ApplicationVersion",
                                            "ApplicationOS", "DeviceModel"};
    JexVector<JexStringPair> kept;
    JexVectorStringPairConstructDefault(&kept, c->allocator);
    for (const JexStringPair* p = info.begin; p != info.end; ++p) {
      bool replaced = false;
      for (const char* key : kReplaced) replaced = replaced || JexStringEqualCStr(&p->first, key);
      // The old values of the four keys are dropped at this point. If adding a new value fails
      // later, that key is absent from the list rather than keeping its old value.
      if (!replaced)
        JexVectorStringPairPushBackCStr(&kept, p->first.text, p->second.text, c->allocator);
    }
    // A failed addition is logged and the work goes on, so one bad entry does not hold back the
    // others.
    if (!JexVectorStringPairPushBackCStr(&kept, "ApplicationName", name, c->allocator))
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "Failed to push application name.");
    if (!JexVectorStringPairPushBackCStr(&kept, "ApplicationVersion", version, c->allocator))
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "Failed to push application version.");
    // All three strings are constructed before the chain of calls that may stop early, so the
    // destructs after it are valid whichever step failed.
    JexString osName, osVersion, os;
    JexStringConstructDefault(&osName, c->allocator);
    JexStringConstructDefault(&osVersion, c->allocator);
    JexStringConstructDefault(&os, c->allocator);
    // "Linux" and the kernel release.
    if (JexOsGetName(&osName) == nullptr || JexOsGetVersion(&osVersion) == nullptr ||
        JexStringAssignFormatted(&os, "%s %s", osName.text, osVersion.text) == nullptr ||
        !JexVectorStringPairPushBackCStr(&kept, "ApplicationOS", os.text, c->allocator))
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "Failed to push application os.");
    JexStringDestruct(&os);
    JexStringDestruct(&osVersion);
    JexStringDestruct(&osName);
    // An unknown model is no reason to give up, for instance on a machine without DMI files: the
    // list is then written without a DeviceModel entry.
    char model[512];
    if (!GetHardwareModel(model, sizeof(model)))
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to get hardware model.");
    else if (!JexVectorStringPairPushBackCStr(&kept, "DeviceModel", model, c->allocator))
      JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "Failed to push device model.");
    ok = ZelkaEndpointSetProductInfo(e, &kept, &features);
    if (!ok) JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to set product information.");
    JexVectorStringPairDestruct(&kept);
  }
  JexVectorStringPairDestruct(&features);
  JexVectorStringPairDestruct(&info);
  return ok;
}

bool ZelkaConnectorSetProductInfo(ZelkaConnector* c, const ZelkaConnectorProductInformation* items,
                                  JexSizeT count) {
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  const char* name = nullptr;
  const char* version = nullptr;
  // The null test is part of the loop condition, so null items with a nonzero count read nothing
  // and end in the refusal below. name and version point into the caller's items, which must stay
  // valid until this call returns.
  for (JexSizeT i = 0; items != nullptr && i < count; ++i) {
    if (items[i].propertyName == 0) name = items[i].value.text;
    if (items[i].propertyName == 1) version = items[i].value.text;
  }
  // A name is required, while a missing version is replaced with empty text further down.
  if (name == nullptr || name[0] == '\0') {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "Set product info is called with empty/invalid product Information.");
    return false;
  }
  if (version == nullptr) version = "";
  ZelkaConnectorSetProductInfo_(c, name, version);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "Set product info is called, appName : %s, appVer : %s", name, version);
  return true;
}

// ---------------------------------------------------------------------------
// Log levels.

void ZelkaConnectorSetLogFilterSink_(bool (*apply)(int32_t, const char*)) { g_logSink.store(apply); }

// Starts from the level's fixed text and puts the advanced part last. For level 0 and "debug@X"
// the result is row 0, a space and "debug@X". An unknown level leaves out untouched.
bool ZelkaConnectorLogLevelToStrFilter(int32_t level, const char* advanced, JexString* out) {
  // Also guards the array index below. The value 2, which stands for a level never set, is refused
  // here like any other.
  if (level != 0 && level != 1) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Unknown Log level %d", (int)level);
    return false;
  }
  if (JexStringAssignCStr(out, kLevelFilters[level]) == nullptr) return false;
  if (advanced != nullptr && advanced[0] != '\0')
    return JexStringAppendFormatted(out, " %s", advanced) != nullptr;
  return true;
}

namespace {

// The shared path of ZelkaConnectorSetLogLevel and ZelkaConnectorSetAdvancedLogOptions: build the
// filter, hand it to the sink, and report false if either step fails. It does not record the
// level; that is left to the caller.
bool ApplyLevel(ZelkaConnector* c, int32_t loggerType, int32_t level, const char* advanced) {
  JexString filter;
  JexStringConstructDefault(&filter, c->allocator);
  bool ok = ZelkaConnectorLogLevelToStrFilter(level, advanced, &filter);
  if (ok) {
    // Loaded once into a local, so the null test and the call see the same sink even if another
    // thread replaces it in between.
    auto apply = g_logSink.load();
    // The text is destroyed right after this call, so a sink that needs it longer has to copy it.
    ok = (apply != nullptr ? apply : &ApplyToLibraryLoggers)(loggerType, filter.text);
  }
  JexStringDestruct(&filter);
  return ok;
}

}  // namespace

bool ZelkaConnectorSetLogLevel(ZelkaConnector* c, int32_t loggerType, int32_t level) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, logLevel %d", __func__, (int)level);
  // This guard answers true when the call must be refused, the reverse of
  // ZelkaConnectorInReadyState.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // An unknown logger is refused before any filter is applied.
  if (loggerType < 0 || loggerType > 3) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Unknown logger type %d", (int)loggerType);
    return false;
  }
  // Applied before it is recorded, so a level that failed, such as 5, never reads back as the
  // current one.
  if (!ApplyLevel(c, loggerType, level, nullptr)) return false;
  JexCriticalSectionEnter(&c->lock);
  c->logLevels[loggerType] = level;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

// Refusal by the guard, an unknown logger type and a level never set all read as 2, so callers
// cannot tell these cases apart.
int32_t ZelkaConnectorGetLogLevel(ZelkaConnector* c, int32_t loggerType) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return 2;
  if (loggerType < 0 || loggerType > 3) return 2;
  JexCriticalSectionEnter(&c->lock);
  int32_t level = c->logLevels[loggerType];
  JexCriticalSectionLeave(&c->lock);
  return level;
}

bool ZelkaConnectorSetAdvancedLogOptions(ZelkaConnector* c, int32_t loggerType,
                                         const char* advancedFilter) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, advancedLogFilter : %s", __func__,
               advancedFilter != nullptr ? advancedFilter : "");
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (loggerType < 0 || loggerType > 3) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Unknown logger type %d", (int)loggerType);
    return false;
  }
  // The advanced part extends the filter of the logger's current level and is not remembered: the
  // next ZelkaConnectorSetLogLevel builds its filter without it. A logger whose level reads 2 has
  // no base text, so the call returns false until a level has been set.
  return ApplyLevel(c, loggerType, ZelkaConnectorGetLogLevel(c, loggerType), advancedFilter);
}

// ---------------------------------------------------------------------------
// Settings in the connector's numbering.

bool ZelkaConnectorSetAudioMode(ZelkaConnector* c, int32_t mode) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Values other than 1 and 2 become 0, so 3 and -1 both select mode 0. The test comes before the
  // cast, as a negative number would turn into a huge unsigned one.
  uint32_t endpointMode = mode == 1 || mode == 2 ? static_cast<uint32_t>(mode) : 0;
  return ZelkaEndpointSetAudioMode(ZelkaConnectorEndpoint_(c), endpointMode);
}

int32_t ZelkaConnectorGetAudioMode(ZelkaConnector* c) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return 3;
  uint32_t mode = ZelkaEndpointGetAudioMode(ZelkaConnectorEndpoint_(c));
  // 3 stands for both a refused call and an endpoint value above 2. It is an answer only: passed
  // back to the setter, it would select mode 0.
  return mode <= 2 ? static_cast<int32_t>(mode) : 3;
}

bool ZelkaConnectorSetPreferredAudioCodec(ZelkaConnector* c, int32_t codec) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Here the fallback is 3 rather than 0: codecs 0 to 2 pass unchanged, while -1 or 7 reach the
  // endpoint as 3. The getter below folds values above 2 into 3 in the same way.
  uint32_t endpointCodec = codec >= 0 && codec <= 2 ? static_cast<uint32_t>(codec) : 3;
  return ZelkaEndpointSetPreferredAudioCodec(ZelkaConnectorEndpoint_(c), endpointCodec);
}

int32_t ZelkaConnectorGetPreferredAudioCodec(ZelkaConnector* c) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return 3;
  uint32_t codec = ZelkaEndpointGetPreferredAudioCodec(ZelkaConnectorEndpoint_(c));
  return codec <= 2 ? static_cast<int32_t>(codec) : 3;
}

bool ZelkaConnectorSetCpuTradeOffProfile(ZelkaConnector* c, int32_t profile) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, profile : %d", __func__, (int)profile);
  // Changing the profile needs Ready, whereas reading it is possible in the wider set of states
  // that the other guard allows.
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  // The endpoint's High, Medium and Low are 0, 1 and 2 as here.
  int32_t endpointProfile = profile == 0 || profile == 2 ? profile : 1;
  return ZelkaEndpointSetCpuTradeOffProfile(ZelkaConnectorEndpoint_(c), endpointProfile);
}

int32_t ZelkaConnectorGetCpuTradeOffProfile(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  // The 0 returned on refusal is also a valid profile, so it does not by itself show that the
  // endpoint was asked.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return 0;
  int32_t profile = ZelkaEndpointGetCpuTradeOffProfile(ZelkaConnectorEndpoint_(c));
  // Mirrors the setter: anything but 0 and 2 is reported as 1.
  return profile == 0 || profile == 2 ? profile : 1;
}

bool ZelkaConnectorSetMode(ZelkaConnector* c, int32_t mode) {
  // The starting value also covers numbers without a case, so mode 7 reaches the endpoint as the
  // default mode.
  ZelkaEndpointMode endpointMode = ZELKA_ENDPOINTMODE_Default;
  switch (mode) {
    case 0:
      JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZELKA_CONNECTORMODE_Default");
      break;
    case 1:
      JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZELKA_ENDPOINTMODE_Foreground");
      endpointMode = ZELKA_ENDPOINTMODE_Foreground;
      break;
    case 2:
      JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZELKA_ENDPOINTMODE_Background");
      endpointMode = ZELKA_ENDPOINTMODE_Background;
      break;
    default: break;  // default mode, without a line of its own
  }
  // A refused call is no success: false, like every other guard's refusal.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaEndpointSetMode(ZelkaConnectorEndpoint_(c), endpointMode);
}

bool ZelkaConnectorSetMinMicrophoneVolume(ZelkaConnector* c, uint32_t volume) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The store takes no endpoint, so the value is not tied to this connector, which serves only for
  // the state check. The volume is passed on without a range check here; the boost level below is
  // treated the same way.
  ZelkaEndpointStoreMinMicrophoneVolume(volume);
  return true;
}

bool ZelkaConnectorSetMicrophoneMaxBoostLevel(ZelkaConnector* c, double level) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  ZelkaEndpointStoreMicrophoneMaxBoostLevel(level);
  return true;
}

bool ZelkaConnectorSetStatisticRate(ZelkaConnector* c, uint32_t seconds) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The rate also goes out without an endpoint, so a rate set through one connector is not kept
  // apart from that of another.
  return ZelkaEndpointSetStatisticRate(seconds);
}

uint32_t ZelkaConnectorGetStatisticRate(ZelkaConnector* c) {
  // UINT32_MAX marks a refused call, because 0 could be taken for a rate.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return UINT32_MAX;
  return static_cast<uint32_t>(ZelkaEndpointGetStatisticRate());
}

// There is no state check: the connector supplies only the allocator for the masked text, and the
// options go to the client library as a whole.
bool ZelkaConnectorSetExperimentalOptions(ZelkaConnector* c, const char* json) {
  // The options may carry keys: the log shows them masked.
  JexString masked;
  JexStringConstructDefault(&masked, c->allocator);
  ZelkaOptionsMaskForLog(json != nullptr ? json : "", &masked);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, parameters : %s", __func__, masked.text);
  JexStringDestruct(&masked);
  // Null is logged as empty text and then refused without reaching the client.
  return json != nullptr && ZelkaClientSetExperimentalOptions(json);
}

// ---------------------------------------------------------------------------
// Log files and the debug log service.

int32_t ZelkaConnectorLoggerTypeToEndpointLoggerType(int32_t loggerType) {
  // The numbering is the same on both sides, so a known type passes through unchanged and only the
  // range is checked.
  if (loggerType >= 0 && loggerType <= 3) return loggerType;
  JEX_LOG_FATAL(ZelkaConnectorGetLogCategory(),
                "unknown type of logger type = %d received which is not supported, console will "
                "be assumed",
                (int)loggerType);
  return 0;
}

// This call and the next two only check the state and forward. False can therefore mean a refusal
// by the guard or a failure reported by the endpoint.
bool ZelkaConnectorSetLogFilePath(ZelkaConnector* c, const char* path) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaEndpointSetLogFilePath(ZelkaConnectorEndpoint_(c), path);
}

bool ZelkaConnectorSetFileLoggerRotationParameters(ZelkaConnector* c, uint64_t maxFileSize,
                                                   int64_t wrapPeriod, uint32_t wrapCount) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaEndpointSetFileLoggerRotationParameters(ZelkaConnectorEndpoint_(c), maxFileSize,
                                                      wrapPeriod, wrapCount);
}

bool ZelkaConnectorStartNextLogFile(ZelkaConnector* c) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaEndpointStartNextLogFile(ZelkaConnectorEndpoint_(c));
}

bool ZelkaConnectorEnableDebug(ZelkaConnector* c, uint32_t port, const char* filter) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, logFilter : %s", __func__,
               filter != nullptr ? filter : "");
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The line logged above shows the filter as the caller gave it, so an empty one there means that
  // the debug row is used. No level is recorded for logger 3 by this call.
  if (filter == nullptr || filter[0] == '\0') filter = kLevelFilters[1];
  // The endpoint's debug mode: the query service on 127.0.0.1 (it answers
  // without authentication) unless the options name another address.
  return ZelkaEndpointEnableDebug(ZelkaConnectorEndpoint_(c), port, filter);
}

bool ZelkaConnectorDisableDebug(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  JexCriticalSectionEnter(&c->lock);
  // With logger 3 back at 2, ZelkaConnectorSetAdvancedLogOptions for it returns false until
  // ZelkaConnectorSetLogLevel has set a level again.
  c->logLevels[3] = 2;
  JexCriticalSectionLeave(&c->lock);
  // Called after the lock is left, so the endpoint's shutdown work does not hold up other threads
  // that need the connector.
  ZelkaEndpointDisableDebug(ZelkaConnectorEndpoint_(c));
  return true;
}
