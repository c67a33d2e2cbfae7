// The top-level windows of an X11 display as its window manager lists them
// (the EWMH client list), read into virtual-desktop records so that the
// window list works the same over a real display and the virtual desktop.
#ifndef JEX_UI_JEXWINDOWLIST_H
#define JEX_UI_JEXWINDOWLIST_H

#include "jex/ui/jexdesktopvirtual.h"

struct JexWindowListX11;

// Null when the display cannot be opened.
JexWindowListX11* JexWindowListX11Open(const char* display);
void JexWindowListX11Close(JexWindowListX11* list);
// Reads the list anew, from the top of the stacking order down where the
// window manager gives it, and points *windows at the records (valid until
// the next read or the close; colour and pixels unset). Zero, with
// *windows null, when no window manager lists windows.
JexSizeT JexWindowListX11Read(JexWindowListX11* list, const JexDesktopVirtualWindow** windows);
// The list's display connection (a Display*), whose errors are ignored, so
// that a window gone between two requests only fails the request; for
// other readers of the same display on the list's thread.
void* JexWindowListX11GetConnection(JexWindowListX11* list);

#endif
