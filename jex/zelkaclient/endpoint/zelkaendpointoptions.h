// The endpoint's option operations: the process-wide option texts applied
// to this endpoint (conference number, analytics, low-bandwidth video
// values, microphone settings), and the microphone settings' own setters.
//
// What belongs to objects this module does not hold (the local microphones)
// is handed to the operations the device module registers; without them a
// setting is only stored, and microphones built later read it.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTOPTIONS_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTOPTIONS_H

#include <stdint.h>

struct ZelkaEndpoint;

// Registered by the device module; called under the endpoint lock for
// every local microphone of the endpoint. Null entries are skipped.
struct ZelkaEndpointMicrophoneOps {
  void (*setMinMicrophoneVolume)(ZelkaEndpoint* endpoint, uint32_t volume);
  void (*setMaxBoostLevel)(ZelkaEndpoint* endpoint, float level);
};
void ZelkaEndpointSetMicrophoneOps(const ZelkaEndpointMicrophoneOps* ops);

// False when a key is refused or the text is no JSON object (see
// zelkaoptions.h for the keys each takes).
bool ZelkaEndpointSetOptions(ZelkaEndpoint* endpoint, const char* options);
bool ZelkaEndpointSetAdvancedOptions(ZelkaEndpoint* endpoint, const char* options);
// The current values as JSON text, valid until the next call; "" on failure.
const char* ZelkaEndpointGetOptions(ZelkaEndpoint* endpoint);

// Stored in the process-wide options and applied to every local
// microphone; true when stored.
bool ZelkaEndpointSetMinMicrophoneVolume(ZelkaEndpoint* endpoint, uint32_t volume);
bool ZelkaEndpointSetMicrophoneMaxBoostLevel(ZelkaEndpoint* endpoint, double level);

#endif
