// The conference user-interface module: the conference tiles and the
// diagnostic windows, with their two log categories.
#ifndef JEX_UI_JEXCONFERENCEUI_H
#define JEX_UI_JEXCONFERENCEUI_H

#include "jex/os/jexlog.h"

// Counted: runs the utilities, the runtime, video common and the user
// interface modules, then registers "JexConferenceUi" and
// "JexConferenceTiles". False (everything undone) when a module fails.
bool JexConferenceUiInitialize(void);
void JexConferenceUiUninitialize(void);

// The categories, registered on first use when the module has not run.
JexLogCategory JexConferenceUiGetCategory(void);
JexLogCategory JexConferenceTilesGetCategory(void);

#endif
