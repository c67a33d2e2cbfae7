// Private operations of ICE media streams, for the other ICE units.
#ifndef JEX_ICE_JEXICEMEDIASTREAM_IMPL_H
#define JEX_ICE_JEXICEMEDIASTREAM_IMPL_H

#include "jex/ice/jexicemediastream.h"

// Under the session lock: a new instance with the session's credentials and
// the stream's next number, the DSCP classes of `model` copied when given.
bool JexIceMediaStreamMakeInstance_(JexIceMediaStream* stream, JexSizeT componentCount,
                                    const JexIceStreamInstance* model, JexSharedPtr* handle);
// Under the session lock: appends a replaced instance to the old list.
bool JexIceMediaStreamPushOldInstance_(JexIceMediaStream* stream, const JexSharedPtr* instance);
// The instance a handle names (NULL or empty: active, else current); NULL
// for another stream's instance.
JexIceStreamInstance* JexIceMediaStreamResolveInstance_(JexIceMediaStream* stream,
                                                        const JexSharedPtr* handle);

#endif
