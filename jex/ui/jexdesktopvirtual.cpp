/*
 * Keeps one process-wide list of made-up top-level windows and paints it into a pixel buffer.
 * Calls that change the list take the desktop's mutex, look a window up by id where they need one,
 * alter the vector and then, unless they empty it, run Repoint so that the records' raw pointers
 * match the stored copies again. The vector runs from bottom to top, so composing paints it
 * forwards, with later windows covering earlier ones, while listing reads it backwards.
 */
#include "jex/ui/jexdesktopvirtual.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A window with its own copies of the strings and pixels.
struct Stored_ {
  JexDesktopVirtualWindow facts;
  std::string title, className;
  std::vector<uint32_t> pixels;
};

// The lock guards the vector and everything the records point at; the helpers below take no lock,
// so their callers must hold it.
struct Desktop_ {
  std::mutex lock;
  std::vector<Stored_> windows;  // bottom first
};

// The static local is made on first use, which C++ guarantees to happen once even with several
// threads calling.
Desktop_& Desktop() {
  static Desktop_ desktop;
  return desktop;
}

int32_t AreaWidth(const JexRectangle& r) { return r.right - r.left; }
int32_t AreaHeight(const JexRectangle& r) { return r.bottom - r.top; }

// Copies window into stored; the record's pointers then point at the copies.
void KeepWindow(Stored_* stored, const JexDesktopVirtualWindow* window) {
  stored->facts = *window;
  stored->title = window->title != nullptr ? window->title : "";
  stored->className = window->className != nullptr ? window->className : "";
  stored->pixels.clear();
  // The pixel count is width x height, so both callers reject a rectangle without area before
  // coming here.
  if (window->pixels != nullptr)
    stored->pixels.assign(window->pixels, window->pixels + (JexSizeT)AreaWidth(window->rect) *
                                                               AreaHeight(window->rect));
}

// Points every record at its own copies; after any change of the list,
// since moving a record moves a short string's characters too.
void Repoint(Desktop_& d) {
  for (Stored_& s : d.windows) {
    s.facts.title = s.title.c_str();
    s.facts.className = s.className.c_str();
    s.facts.pixels = s.pixels.empty() ? nullptr : s.pixels.data();
  }
}

std::vector<Stored_>::iterator FindStored(Desktop_& d, uint64_t id) {
  return std::find_if(d.windows.begin(), d.windows.end(),
                      [id](const Stored_& s) { return s.facts.id == id; });
}

}  // namespace

void JexDesktopVirtualReset(void) {
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  d.windows.clear();
}

bool JexDesktopVirtualAddWindow(const JexDesktopVirtualWindow* window) {
  if (window == nullptr || window->id == 0 || AreaWidth(window->rect) <= 0 ||
      AreaHeight(window->rect) <= 0)
    return false;
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  if (FindStored(d, window->id) != d.windows.end()) return false;
  // The empty record is appended first and filled in place, which makes the new window the topmost
  // one.
  d.windows.emplace_back();
  KeepWindow(&d.windows.back(), window);
  Repoint(d);
  return true;
}

bool JexDesktopVirtualUpdateWindow(const JexDesktopVirtualWindow* window) {
  if (window == nullptr || AreaWidth(window->rect) <= 0 || AreaHeight(window->rect) <= 0)
    return false;
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  auto at = FindStored(d, window->id);
  if (at == d.windows.end()) return false;
  KeepWindow(&*at, window);
  Repoint(d);
  return true;
}

bool JexDesktopVirtualRemoveWindow(uint64_t id) {
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  auto at = FindStored(d, id);
  if (at == d.windows.end()) return false;
  d.windows.erase(at);
  Repoint(d);
  return true;
}

bool JexDesktopVirtualRaiseWindow(uint64_t id) {
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  auto at = FindStored(d, id);
  if (at == d.windows.end()) return false;
  // Rotating by one moves the window to the end and keeps the order of the others: raising A in A,
  // B, C gives B, C, A. The top window stays where it is.
  std::rotate(at, at + 1, d.windows.end());
  Repoint(d);
  return true;
}

JexSizeT JexDesktopVirtualGetWindows(JexDesktopVirtualWindow* out, JexSizeT capacity) {
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  // With 3 windows and a capacity of 2, out receives windows[2] and windows[1], and the call still
  // returns 3.
  JexSizeT n = d.windows.size();
  for (JexSizeT i = 0; out != nullptr && i < n && i < capacity; ++i)
    out[i] = d.windows[n - 1 - i].facts;
  return n;
}

bool JexDesktopVirtualCompose(const JexRectangle* area, uint32_t background, uint32_t* bgra,
                              JexSizeT stride, const uint64_t* exclude, JexSizeT excludeCount) {
  if (area == nullptr || bgra == nullptr || AreaWidth(*area) <= 0 || AreaHeight(*area) <= 0 ||
      stride < (JexSizeT)AreaWidth(*area) * 4)
    return false;
  for (int32_t y = 0; y < AreaHeight(*area); ++y) {
    // The stride counts bytes, so the row address is worked out on a byte pointer.
    uint32_t* row = (uint32_t*)((uint8_t*)bgra + stride * y);
    std::fill(row, row + AreaWidth(*area), background);
  }
  Desktop_& d = Desktop();
  std::lock_guard<std::mutex> hold(d.lock);
  for (const Stored_& s : d.windows) {
    const JexDesktopVirtualWindow& w = s.facts;
    if (w.minimised || (exclude != nullptr &&
                        std::find(exclude, exclude + excludeCount, w.id) != exclude + excludeCount))
      continue;
    // Clips the window to the area in desktop coordinates; without an overlap left >= right or top
    // >= bottom and the loops do nothing. For a window from x = -20 to 80 and an area from 0 to
    // 100, columns 0 to 79 are drawn, starting at the window's own column 20.
    int32_t left = std::max(w.rect.left, area->left), right = std::min(w.rect.right, area->right);
    int32_t top = std::max(w.rect.top, area->top), bottom = std::min(w.rect.bottom, area->bottom);
    for (int32_t y = top; y < bottom; ++y) {
      uint32_t* row = (uint32_t*)((uint8_t*)bgra + stride * (y - area->top));
      for (int32_t x = left; x < right; ++x)
        row[x - area->left] =
            w.pixels != nullptr
                ? w.pixels[(JexSizeT)(y - w.rect.top) * AreaWidth(w.rect) + (x - w.rect.left)]
                : w.colour;
    }
  }
  return true;
}
