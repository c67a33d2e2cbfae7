// The JexProtocol.xsd bindings (records, writers and parser descriptors in
// jexprotocol_gen.h) and the operations on them that the table does not
// generate.
#ifndef JEX_SCEL_JEXPROTOCOL_H
#define JEX_SCEL_JEXPROTOCOL_H

#include "jex/scel/jexprotocol_gen.h"
#include "jex/video/common/jexcameracontrol.h"

// Appends one synchronisation source to the map's ssrc list after making
// the map and its content private; false (the map as it was) for an empty
// handle or when an allocation fails.
bool JexProtocolSsrcMapAddSsrc(JexProtocolSsrcMap* h, uint32_t ssrc);

// A deep copy of a list of JexProtocolProperty or JexProtocolIdentity
// handles (the property lists of SCEL and SCIP): each element's content and
// attribute records copied into new records and handles, an empty handle
// kept empty. Null, with x left unconstructed, when a copy fails.
JexVector<JexSharedPtr>* JexXsdVectorSharedPtrClone(JexVector<JexSharedPtr>* x,
                                                    const JexVector<JexSharedPtr>* other);

// The camera-control capabilities a remote control describes, built into c
// (from their defaults): absolute pan and tilt (both needed) and zoom with
// their ranges, relative steps with their ranges cut to whole numbers, photo
// capture for an action "capture", and the presets that have both an index
// and a name. The last parameter of each id and mode counts; ids and modes
// are compared exactly. *id points at the remote control's id text while rc
// lives (null when rc is empty). Null, with nothing built, when an
// allocation fails or rc is empty.
JexCameraControlCapabilities* JexProtocolRemoteControlToCameraControlCapabilities(
    JexCameraControlCapabilities* c, const JexString** id, const JexProtocolRemoteControl* rc,
    JexAllocator* allocator);

#endif
