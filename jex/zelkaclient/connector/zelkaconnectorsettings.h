// The connector's settings: the connection settings it keeps and hands to
// its user at every connect (transports, web proxy, certificate
// authorities), the TURN server, the product information, log levels and
// the settings it maps onto the endpoint's numbering. The settings that
// only forward to the endpoint are generated beside the exports
// (exports/zelkaconnectorexports_gen.h).
//
// The connection settings are written under the connector lock, so a
// connect starting on another thread reads them whole. Each is accepted
// only in Ready; one accepted while a connect was starting on another
// thread is handed on to the user of that connect.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORSETTINGS_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORSETTINGS_H

#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

struct ZelkaEndpoint;

// The connector's endpoint (never null for a constructed connector).
ZelkaEndpoint* ZelkaConnectorEndpoint_(ZelkaConnector* connector);

// Connection settings (Ready only; true when stored).
bool ZelkaConnectorSetUDPTransport(ZelkaConnector* connector, bool enable);
bool ZelkaConnectorSetTCPTransport(ZelkaConnector* connector, bool enable);
// Also sets automatic proxy discovery to the same value.
bool ZelkaConnectorSetWebProxyTransport(ZelkaConnector* connector, bool enable);
// An explicit proxy: automatic discovery off.
bool ZelkaConnectorSetWebProxyTransportAddress(ZelkaConnector* connector, const char* address,
                                               uint32_t port);
// The password is a secret: never logged.
bool ZelkaConnectorSetWebProxyAddressCredentials(ZelkaConnector* connector,
                                                 const char* proxyAddress, const char* userName,
                                                 const char* password);
bool ZelkaConnectorSetCertificateAuthorityList(ZelkaConnector* connector, const char* pem);
bool ZelkaConnectorSetCertificateAuthorityFile(ZelkaConnector* connector, const char* path);
// baseTransport 0 TLS over TCP, 1 TCP, 2 UDP; others are taken as 0.
bool ZelkaConnectorSetTURNAddressCredentials(ZelkaConnector* connector, const char* address,
                                             uint32_t port, const char* userName,
                                             const char* password, int32_t baseTransport);

// Product information: entries {0 application name or 1 application
// version, value}; the last entry of each kind counts.
bool ZelkaConnectorSetProductInfo(ZelkaConnector* connector,
                                  const ZelkaConnectorProductInformation* items, JexSizeT count);
// Replaces the name, version, operating system and device model entries of
// the endpoint's product information.
bool ZelkaConnectorSetProductInfo_(ZelkaConnector* connector, const char* name,
                                   const char* version);
// "<vendor> <product>" of the machine from the firmware's DMI tables;
// false when neither can be read.
bool GetHardwareModel(char* out, JexSizeT size);
// Tests: the folder read instead of /sys/class/dmi/id (null: the default).
void ZelkaConnectorSetDmiFolder_(const char* folder);

// Log levels: 0 production, 1 debug; per logger type 0 console, 1 file,
// 2 feedback, 3 HTTP (2 reads back for a level never set).
bool ZelkaConnectorSetLogLevel(ZelkaConnector* connector, int32_t loggerType, int32_t level);
int32_t ZelkaConnectorGetLogLevel(ZelkaConnector* connector, int32_t loggerType);
bool ZelkaConnectorSetAdvancedLogOptions(ZelkaConnector* connector, int32_t loggerType,
                                         const char* advancedFilter);
// The filter text of a level, with " <advanced>" appended when given;
// false for another level.
bool ZelkaConnectorLogLevelToStrFilter(int32_t level, const char* advanced, JexString* out);
// Tests: what the log filters of each logger type are handed to (null:
// the library's loggers).
void ZelkaConnectorSetLogFilterSink_(bool (*apply)(int32_t loggerType, const char* filter));

// 0 to 3 as they are; another type is taken as the console (logged).
int32_t ZelkaConnectorLoggerTypeToEndpointLoggerType(int32_t loggerType);
bool ZelkaConnectorSetLogFilePath(ZelkaConnector* connector, const char* path);
bool ZelkaConnectorSetFileLoggerRotationParameters(ZelkaConnector* connector,
                                                   uint64_t maxFileSize, int64_t wrapPeriod,
                                                   uint32_t wrapCount);
bool ZelkaConnectorStartNextLogFile(ZelkaConnector* connector);
// The log query service on 127.0.0.1:port with the filter (the debug
// filter when none is given); it answers without authentication, so it
// never listens beyond the loopback address.
bool ZelkaConnectorEnableDebug(ZelkaConnector* connector, uint32_t port, const char* filter);
// Stops the service; the HTTP logger's level reads 2 again.
bool ZelkaConnectorDisableDebug(ZelkaConnector* connector);

// Settings in the connector's own numbering.
bool ZelkaConnectorSetAudioMode(ZelkaConnector* connector, int32_t mode);
int32_t ZelkaConnectorGetAudioMode(ZelkaConnector* connector);
bool ZelkaConnectorSetPreferredAudioCodec(ZelkaConnector* connector, int32_t codec);
int32_t ZelkaConnectorGetPreferredAudioCodec(ZelkaConnector* connector);
bool ZelkaConnectorSetCpuTradeOffProfile(ZelkaConnector* connector, int32_t profile);
// The foreground mode: 1 foreground and 2 background reach the endpoint as
// they are, anything else as default (0). False when the guard refuses
// (Idle, Disabling, Dead) or the endpoint answers false.
bool ZelkaConnectorSetMode(ZelkaConnector* connector, int32_t mode);
int32_t ZelkaConnectorGetCpuTradeOffProfile(ZelkaConnector* connector);
bool ZelkaConnectorSetMinMicrophoneVolume(ZelkaConnector* connector, uint32_t volume);
bool ZelkaConnectorSetMicrophoneMaxBoostLevel(ZelkaConnector* connector, double level);
bool ZelkaConnectorSetStatisticRate(ZelkaConnector* connector, uint32_t seconds);
uint32_t ZelkaConnectorGetStatisticRate(ZelkaConnector* connector);
bool ZelkaConnectorSetExperimentalOptions(ZelkaConnector* connector, const char* json);

#endif
