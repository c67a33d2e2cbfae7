// The media-payload module: its start and stop, its log categories and the
// process-wide count of live media connections.
//
// The categories are registered by the module start; code of the module that
// runs without it (tests, tools) gets them registered on first use, so its
// messages are never lost.
#ifndef JEX_MEDIAPAYLOAD_JEXMEDIAPAYLOADMODULE_H
#define JEX_MEDIAPAYLOAD_JEXMEDIAPAYLOADMODULE_H

#include "jex/os/jexlog.h"

enum JexMediaPayloadCategoryIndex {
  JEX_MPCAT_MediaPayload = 0,
  JEX_MPCAT_MediaConnection,
  JEX_MPCAT_DelayDiffTracker,
  JEX_MPCAT_Aba,
  JEX_MPCAT_AbaAlgorithm,
  JEX_MPCAT_TfrcLoss,
  JEX_MPCAT_RedRtp,
  JEX_MPCAT_EnergyRanker,
  JEX_MPCAT_Fec,
  JEX_MPCAT_Count
};

extern "C" {

// Counted start over JexUtils, JexOs, JexTransport, JexRtp, JexMediaPayload
// (the categories), JexMediaPayloadInstanceCount and JexUlpFecRtp. False,
// with everything started undone, when an entry fails.
bool JexMediaPayloadInitialize(void);
void JexMediaPayloadUninitialize(void);

// The category of the given index, registered now when the module has not
// done it (JEX_LOGCATEGORY_INVALID only when the log refuses it).
JexLogCategory JexMediaPayloadGetCategory(int index);

// Live media connections (interlocked).
int32_t JexMediaPayloadGetInstanceCount(void);
void JexMediaPayloadAddInstance(int32_t delta);

}  // extern "C"

#endif
