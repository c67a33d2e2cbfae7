// The CMCP plug-in module: runs the modules conference control needs (the
// runtime, the CMCP bindings, signalling and the protocol stack) and
// registers the plug-in's own log categories, "JexCmcpServerMember" and
// "JexCmcpServerSubscriber" (areas "Signaling,CMCP"). Counted: only the
// first start and the last stop do the work.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPPLUGIN_H
#define JEX_CMCP_PLUGIN_JEXCMCPPLUGIN_H

#include "jex/os/jexlog.h"

bool JexCmcpPlugInInitialize(void);
void JexCmcpPlugInUninitialize(void);
// The plug-in's own entry of the table: registers the two categories
// (always succeeds); its undo forgets them.
bool JexCmcpPlugInInitialize_(void);
void JexCmcpPlugInUninitialize_(void);

// Registered on first use as well.
JexLogCategory JexCmcpPlugInGetServerMemberLogCategory(void);
JexLogCategory JexCmcpPlugInGetServerSubscriberLogCategory(void);

#endif
