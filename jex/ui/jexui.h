// The user interface module: one counted start that brings up what drawing
// and screens need over the runtime core and video common: the fonts, the
// device factory, the window layer and the screen manager. Only the first
// start runs the table; the last stop undoes it in reverse.
#ifndef JEX_UI_JEXUI_H
#define JEX_UI_JEXUI_H

#include "jex/os/jexlog.h"

bool JexUiInitialize(void);
void JexUiUninitialize(void);
// The "JexUi" category, registered on first use (also before the module
// starts: the renderers log under it wherever they run).
JexLogCategory JexUiGetCategory(void);

#endif
