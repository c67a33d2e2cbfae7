/* The endpoint's values that the application chooses before any endpoint
 * exists. Compiles as C99 and as C++. */
#ifndef ZELKA_ZELKAAPI_ENDPOINT_H
#define ZELKA_ZELKAAPI_ENDPOINT_H

/* How the endpoint trades CPU against quality: the resource manager takes
 * its CPU thresholds and pixel-rate scale from the matching preset. */
typedef enum ZelkaEndpointTradeOffProfile {
  ZELKA_ENDPOINTTRADEOFFPROFILE_High = 0,
  ZELKA_ENDPOINTTRADEOFFPROFILE_Medium = 1,
  ZELKA_ENDPOINTTRADEOFFPROFILE_Low = 2,
  ZELKA_ENDPOINTTRADEOFFPROFILE_LowAlt = 3
} ZelkaEndpointTradeOffProfile;

#endif
