// Private helpers of the DTLS-SRTP plug-in's units.
#ifndef SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_DTLSSRTPPLUGIN_JEXDTLSSRTPPLUGIN_IMPL_H
#define SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_DTLSSRTPPLUGIN_JEXDTLSSRTPPLUGIN_IMPL_H

#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

inline DtlsSrtpPlugIn* DtlsSrtpPlugInOf(JexCryptoPlugIn* const* p) {
  return reinterpret_cast<DtlsSrtpPlugIn*>(const_cast<JexCryptoPlugIn**>(p));
}

// The session an SSL object belongs to (the module's extra-data index).
extern "C" DtlsSrtpSession* DtlsSrtpSessionOfSsl(SSL* ssl);

#endif
