// The virtual desktop: top-level windows with the facts a window list and a
// capturer read (process, title, class, owner, tool and application flags,
// minimised, rectangle, content) in a Z-order, composed into BGRA pictures
// so that what covers what can be checked pixel by pixel. The monitors are
// the screen manager's virtual list (JexScreenVirtualSetMonitors).
#ifndef JEX_UI_JEXDESKTOPVIRTUAL_H
#define JEX_UI_JEXDESKTOPVIRTUAL_H

#include "jex/utils/jexrectangle.h"
#include "jex/os/jextypes.h"

// One window as handed in and read back. Strings and pixels are copied on
// the way in; on the way out they stay valid until the next change of the
// desktop.
struct JexDesktopVirtualWindow {
  uint64_t id;  // non-zero, unique
  uint32_t pid;
  const char* title;      // null reads as ""
  const char* className;  // null reads as ""
  uint64_t owner;         // the owning window's id, 0 for none
  bool tool;              // a tool window (palettes, tooltips)
  bool app;               // asks for a task-bar entry
  bool minimised;
  JexRectangle rect;       // desktop pixels
  uint32_t colour;         // BGRA (blue in the low byte) where pixels is null
  const uint32_t* pixels;  // width x height BGRA rows, or null
};

// Removes every window.
void JexDesktopVirtualReset(void);
// Puts a new window on top. False for id 0, an id in use or an empty
// rectangle.
bool JexDesktopVirtualAddWindow(const JexDesktopVirtualWindow* window);
// Replaces a window's facts, keeping its place in the Z-order; false when
// the id is unknown.
bool JexDesktopVirtualUpdateWindow(const JexDesktopVirtualWindow* window);
bool JexDesktopVirtualRemoveWindow(uint64_t id);
// Moves a window to the top; false when the id is unknown.
bool JexDesktopVirtualRaiseWindow(uint64_t id);
// The windows from the top down; count is the number known (out may be
// null, only the first capacity are written).
JexSizeT JexDesktopVirtualGetWindows(JexDesktopVirtualWindow* out, JexSizeT capacity);
// Draws area of the desktop into bgra (area's width x height, stride bytes
// a row): background, then the windows from the bottom up, minimised ones
// left out, and left out too every window whose id is in exclude. False
// for an empty area or a stride shorter than a row.
bool JexDesktopVirtualCompose(const JexRectangle* area, uint32_t background, uint32_t* bgra,
                              JexSizeT stride, const uint64_t* exclude, JexSizeT excludeCount);

#endif
