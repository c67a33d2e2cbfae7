/*
 * Reports success from the set-up step and leaves tear-down empty.
 */
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

extern "C" {

bool DtlsSrtpPlugInSetUp(void) { return true; }
void DtlsSrtpPlugInTearDown(void) {}

}  // extern "C"
