// Conversions between the signalling records (sources, show parameters,
// camera-control capabilities, name/value lists) and the elements of the
// shared protocol schema in which SCEL, CMCP and Jingle messages carry them.
//
// By value: each builds a new record or handle and leaves its input
// unchanged. Allocation failures leave the member concerned unset (or the
// entry out of a list); only the source reading and the remote-control
// construction report failure. No state, no lock; any thread.
#ifndef JEX_SIGNALING_JEXSIGNALINGCONVERSIONS_H
#define JEX_SIGNALING_JEXSIGNALINGCONVERSIONS_H

#include "jex/scel/jexprotocol.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/signaling/jexsource.h"

// A new source element (the caller's only reference): numeric id = the
// first stream's SSRC, the SCIP type text, idStr, name, signal, secondary
// id, remote control, properties and one ssrc map per stream; dyn written
// only when false. Null (nothing held) when the element cannot be made.
JexProtocolSource* JexSourceToProtocolSource(JexProtocolSource* out, const JexSource* source,
                                             JexAllocator* allocator);
// Null for an unknown type text or when the source cannot be built. Ssrc
// maps with fewer than two values give no stream.
JexSource* JexSourceConstructFromProtocolSource(JexSource* source, const JexProtocolSource* element,
                                                JexAllocator* allocator);

// A new show-parameters element with the members whose flag bits are set.
JexProtocolShowParameters* JexShowParametersToProtocol(JexProtocolShowParameters* out,
                                                       const JexShowParameters* params,
                                                       JexAllocator* allocator);
// The present members, with their flag bits; a null or empty element gives
// no flags.
JexShowParameters* JexShowParametersFromProtocol(JexShowParameters* out,
                                                 const JexProtocolShowParameters* element,
                                                 JexAllocator* allocator);

// A remote-control element with the given id: absolute and relative pan,
// tilt and zoom parameters for the features present, a "capture" action
// with photo capture, and the presets. Null when the element cannot be made.
// The reverse is JexProtocolRemoteControlToCameraControlCapabilities.
JexProtocolRemoteControl* JexCameraControlCapabilitiesToRemoteControl(
    JexProtocolRemoteControl* out, const JexString* id,
    const JexCameraControlCapabilities* capabilities, JexAllocator* allocator);
// Appends a property element {name, value} per pair; null for a null input.
JexVector<JexSharedPtr>* JexVectorNameValueToProtocolList(JexVector<JexSharedPtr>* list,
                                                          const JexVector<JexNameValue>* pairs);
// Appends a pair of each element's two texts (name and value, or name and
// version of an identity); null for a null input.
JexVector<JexNameValue>* JexVectorNameValueFromProtocolList(JexVector<JexNameValue>* pairs,
                                                            const JexVector<JexSharedPtr>* list);

#endif
