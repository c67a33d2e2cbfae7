// The DTLS-SRTP crypto plug-in: SRTP keyed either by a DTLS handshake run
// over the RTP session's own packets, or by SDES keys of the descriptions.
//
// Model. The plug-in object is made by its user with a timer manager and an
// allocator. CreateSharedData makes the record the sessions of one media
// session share (certificate, key, fingerprint, SSL_CTX, cached client
// session), reference-counted so that sessions may outlive the handle.
#ifndef SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_DTLSSRTPPLUGIN_JEXDTLSSRTPPLUGIN_H
#define SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_DTLSSRTPPLUGIN_JEXDTLSSRTPPLUGIN_H

#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

extern "C" {

// Module step: the SSL extra-data index and the callback BIO method.
bool DtlsSrtpPlugInSetUp(void);
void DtlsSrtpPlugInTearDown(void);

}  // extern "C"

#endif
