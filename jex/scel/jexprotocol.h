// The JexProtocol.xsd bindings (records, writers and parser descriptors in
// jexprotocol_gen.h) and the operations on them that the table does not
// generate.
#ifndef JEX_SCEL_JEXPROTOCOL_H
#define JEX_SCEL_JEXPROTOCOL_H

#include "jex/scel/jexprotocol_gen.h"

// Appends one synchronisation source to the map's ssrc list after making
// the map and its content private; false (the map as it was) for an empty
// handle or when an allocation fails.
bool JexProtocolSsrcMapAddSsrc(JexProtocolSsrcMap* h, uint32_t ssrc);

#endif
