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

// A deep copy of a list of JexProtocolProperty or JexProtocolIdentity
// handles (the property lists of SCEL and SCIP): each element's content and
// attribute records copied into new records and handles, an empty handle
// kept empty. Null, with x left unconstructed, when a copy fails.
JexVector<JexSharedPtr>* JexXsdVectorSharedPtrClone(JexVector<JexSharedPtr>* x,
                                                    const JexVector<JexSharedPtr>* other);

#endif
