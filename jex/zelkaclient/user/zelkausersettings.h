// The user's settings: what the application and the endpoint set between
// logins (certificate authorities, application name, web proxy, media
// transports, TURN server) and what a login, a logout or a media build
// reads on another thread.
//
// Every field is guarded by the settings' one lock. The setters run on the
// application's and the endpoint's threads; a reader takes a copy of all of
// them at once (ZelkaUserSettingsCopy) and works on that copy, so a setter
// never replaces a text a reader is using. Secrets (the web proxy password,
// the TURN URI with its credentials, TLS key passwords) are cleared before
// their storage is freed and are never logged.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERSETTINGS_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERSETTINGS_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkatransport.h"

// The values, as a reader gets them.
struct ZelkaUserSettingsValues {
  JexAllocator* allocator;
  // TLS of XMPP and portal signalling: both checks on.
  ZelkaTransportTlsInfo signallingTls;
  // TLS of "turns" connections: both checks on until the application turns
  // the TURN server's certificate check off.
  ZelkaTransportTlsInfo turnTls;
  JexString applicationName;  // "Default App Name v1" until set
  JexString webProxyAddress;
  uint32_t webProxyPort;      // 0..65535
  JexString webProxyUserName;
  JexString webProxyPassword;  // secret
  bool webProxyAutoDetect;     // true: the transport discovers the proxy
  bool useWebProxyTransport;   // the transport's web-proxy discovery flag
  bool useUdp;                 // offer UDP media candidates
  bool useTcp;                 // offer TCP and TURN media candidates
  JexString turnAddress;       // TURN URI; may carry credentials: secret
  bool turnCertificateRequired;
  JexString endpointBehaviorMode;
};

// Builds the defaults; null (nothing held) on failure.
ZelkaUserSettingsValues* ZelkaUserSettingsValuesConstruct(ZelkaUserSettingsValues* v,
                                                          JexAllocator* allocator);
// Clears the secrets and frees everything.
void ZelkaUserSettingsValuesDestruct(ZelkaUserSettingsValues* v);

struct ZelkaUserSettings {
  JexCriticalSection lock;  // guards values; held only while they are read or written
  ZelkaUserSettingsValues values;
};

// Null (nothing held) on failure.
ZelkaUserSettings* ZelkaUserSettingsConstruct(ZelkaUserSettings* s, JexAllocator* allocator);
void ZelkaUserSettingsDestruct(ZelkaUserSettings* s);

// A copy of every value taken under the lock, to be destructed by the
// caller; false (copy left unbuilt) when it cannot be made.
bool ZelkaUserSettingsCopy(ZelkaUserSettings* s, ZelkaUserSettingsValues* copy);

// Certificate authorities of both TLS records. authorityList "default" (any
// case) installs the system's trusted roots followed by "\n"; any other
// text is used as given. authorityFile becomes the authority-list path,
// third the records' third text. A null argument leaves its field. False
// (nothing changed) when the roots cannot be read or a text not stored.
bool ZelkaUserSettingsSetCA(ZelkaUserSettings* s, const char* authorityList,
                            const char* authorityFile, const char* third);

void ZelkaUserSettingsSetUdp(ZelkaUserSettings* s, bool on);
void ZelkaUserSettingsSetTcp(ZelkaUserSettings* s, bool on);
// Turns the web-proxy transport on or off and automatic detection with it.
void ZelkaUserSettingsSetWebProxyTransport(ZelkaUserSettings* s, bool on);
// An explicit proxy: address and port, automatic detection off. False
// (nothing changed) for a null address or a port above 65535.
bool ZelkaUserSettingsSetWebProxyAddress(ZelkaUserSettings* s, const char* address,
                                         uint32_t port);
// The three texts (null leaves a text); false when a text is not stored.
bool ZelkaUserSettingsSetWebProxyCredentials(ZelkaUserSettings* s, const char* address,
                                             const char* userName, const char* password);
// Copies the proxy address out; false when it cannot be copied.
bool ZelkaUserSettingsGetWebProxyAddress(ZelkaUserSettings* s, JexString* address);
// The endpoint's TURN URI (may be empty).
bool ZelkaUserSettingsSetTurnAddress(ZelkaUserSettings* s, const char* uri);
// The application's TURN-certificate setting: both checks of turnTls.
void ZelkaUserSettingsSetTurnCertificateRequired(ZelkaUserSettings* s, bool required);
bool ZelkaUserSettingsSetApplicationName(ZelkaUserSettings* s, const char* name);
bool ZelkaUserSettingsSetEndpointBehaviorMode(ZelkaUserSettings* s, const char* mode);

#endif
