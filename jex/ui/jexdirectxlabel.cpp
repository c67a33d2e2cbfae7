// Labels over a device's picture: backgrounds and pictures as blended
// quads, text in the runs' fonts. A label's device resources are built once
// and kept until the label, the back-buffer size or the adapter changes;
// records no listed label takes back in a frame are stale and freed.
#include <stdio.h>
#include <string.h>

#include <new>

#include "jex/os/jexlog.h"
#include "jex/ui/jexdirectxerror.h"
#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexwindow.h"

namespace {

// Gives the log calls a printable string even when there is no window.
const char* Name_(const JexWindow* w) { return w ? JexStringGetCStr(&w->name) : ""; }

// The format must hold exactly one %s, which takes the window name. A long name is cut to fit
// what, since snprintf bounds it and terminates it.
void LogCode_(const char* format, const JexWindow* w, uint32_t code) {
  char what[320], description[256];
  snprintf(what, sizeof what, format, Name_(w));
  JexDirectXErrorGetDescription(code, description, sizeof description);
  // The cast through int32_t keeps the sign where long has 64 bits: 0x8876086C prints as
  // -2005530516 on each platform.
  JEX_LOG_WARNING(JexDirectXLogCategory_(), "%s: Err %ld: %s - %s", what, (long)(int32_t)code,
                  JexDirectXErrorGetName(code), description);
}

// Drops the texture but keeps the record. Setting dirty makes JexDirectXDrawLabels_ build the
// image again if the record stays in use; callers that delete the record ignore it.
void ReleaseImage_(void* device, JexDirectXLabelImage* image) {
  const JexDirectXBackend* b = JexDirectXGetBackend_();
  if (image->texture) b->releaseTexture(b->context, device, image->texture);
  image->texture = nullptr;
  image->dirty = true;
}

// Frees the record as well as its device font, so the caller must have taken it off its list
// first.
void FreeFont_(void* device, JexDirectXLabelFont* font) {
  const JexDirectXBackend* b = JexDirectXGetBackend_();
  if (font->font) b->destroyFont(b->context, device, font->font);
  delete font;
}

// Takes the record out of a list; false when it is not there.
template <typename T>
bool Unlink_(T** list, T* item) {
  // Walking the links rather than the records treats the head like any other entry. Item is only
  // compared by address until a match is found, so a cached pointer that is no longer on the list
  // is not read through.
  for (T** p = list; *p; p = &(*p)->next) {
    if (*p == item) {
      *p = item->next;
      item->next = nullptr;
      return true;
    }
  }
  return false;
}

// Replaces the label's texture and works out where the background and the picture go. The caller
// must have set the image's left, top, width and height already. A label without a picture
// succeeds with a null texture, and only its background and text are drawn.
bool BuildImage_(JexDirectXDevice* d, JexWindow* w, JexDirectXLabel* label,
                 JexDirectXLabelImage* image) {
  const JexDirectXBackend* b = JexDirectXGetBackend_();
  if (image->texture) b->releaseTexture(b->context, d->handle, image->texture);
  image->texture = nullptr;
  JexRectangle rect = {image->left, image->top, image->left + image->width,
                       image->top + image->height};
  // The background fills the whole label; the picture below may cover only part of it because it
  // keeps its proportions.
  image->background = rect;
  if (label->imageWidth && label->imageHeight && label->image) {
    uint32_t code = b->createTexture(b->context, d->handle, label->image, label->imageWidth,
                                     label->imageHeight, &image->texture);
    if (code != JEX_DIRECTX_OK) {
      LogCode_("Unable to create texture for (%s) label", w, code);
      image->texture = nullptr;
      // The texture is null by now, so this call only marks the record dirty, which keeps the
      // label from being drawn and has it tried again next frame.
      ReleaseImage_(d->handle, image);
      return false;
    }
    image->picture = JexDirectXPlacePicture_(&rect, label->imageWidth, label->imageHeight,
                                             label->imageAlignment);
  }
  return true;
}

// Fits the runs into the label: the font shrinks one pixel at a time from
// the label's height while the line is at least as wide as the label.
bool LayOutText_(JexDirectXDevice* d, JexWindow* w, JexDirectXLabel* label,
                 JexDirectXLabelImage* image) {
  // Each pass makes a font for each run at the same height and adds up the widths, as the runs
  // form one line. The fonts of the last pass stay in the run records for DrawText_.
  const JexDirectXBackend* b = JexDirectXGetBackend_();
  int32_t height = image->height, total = 0, largest = 0;
  for (;;) {
    total = largest = 0;
    for (uint32_t i = 0; i < label->runCount; ++i) {
      JexSceneTextRun* run = &label->runs[i];
      auto* font = static_cast<JexDirectXLabelFont*>(run->deviceFont[0]);
      if (!font) {
        JEX_LOG_WARNING(JexDirectXLogCategory_(), "Unable to find directX text data on (%s)",
                        Name_(w));
        return false;
      }
      // A record holds one font, so the font of the previous pass or layout is destroyed before
      // its pointer is overwritten.
      if (font->font) b->destroyFont(b->context, d->handle, font->font);
      font->font = nullptr;
      const auto* face = static_cast<const JexFont*>(JexSharedPtrGet(&run->font));
      if (!face ||
          b->createFont(b->context, d->handle, face, height, &font->font) != JEX_DIRECTX_OK) {
        // Cleared so that neither DrawText_ nor FreeFont_ takes a failed creation for a usable
        // font.
        font->font = nullptr;
        JEX_LOG_WARNING(JexDirectXLogCategory_(), "Could not create font for label (%s)", Name_(w));
        return false;
      }
      int32_t width = 0, h = 0;
      b->measureText(b->context, d->handle, font->font, JexSceneTextRunGetText(run), &width, &h);
      total += width;
      if (h > largest) largest = h;
    }
    // The line must be strictly narrower than the label: at width 200, a total of 200 still
    // shrinks. Height 1 is the last one tried, so the loop ends even when the text cannot fit, and
    // the text then keeps that height.
    if (total < image->width || height - 1 <= 0) break;
    --height;
  }
  image->textWidth = total;
  image->textHeight = largest;
  // With left 100, width 200 and a total of 120, centred text starts at 140, right-aligned text at
  // 180 and other text at 100.
  image->textX = label->textAlignment == JEX_SCENELABEL_ALIGN_CENTRE
                     ? image->left + (image->width - total) / 2
                 : label->textAlignment == JEX_SCENELABEL_ALIGN_RIGHT
                     ? image->left + image->width - total
                     : image->left;
  // Centred by the tallest run; the runs share this one top edge whatever their own heights.
  image->textY = image->top + (image->height - largest) / 2;
  return true;
}

// Draws the runs from left to right at the place LayOutText_ chose, with back as the clip
// rectangle. The first failure ends the line, so runs already drawn stay and the later ones are
// left out.
void DrawText_(JexDirectXDevice* d, JexWindow* w, JexDirectXLabel* label,
               JexDirectXLabelImage* image, const JexRectangle* back) {
  const JexDirectXBackend* b = JexDirectXGetBackend_();
  int32_t x = image->textX;
  for (uint32_t i = 0; i < label->runCount; ++i) {
    JexSceneTextRun* run = &label->runs[i];
    auto* font = static_cast<JexDirectXLabelFont*>(run->deviceFont[0]);
    if (!font) {
      JEX_LOG_WARNING(JexDirectXLogCategory_(), "Unable to find directX text data for (%s)",
                      Name_(w));
      return;
    }
    if (!font->font) {
      JEX_LOG_WARNING(JexDirectXLogCategory_(), "Unable to find directX text font for (%s)",
                      Name_(w));
      return;
    }
    const char* text = JexSceneTextRunGetText(run);
    const uint8_t rgb[3] = {run->r, run->g, run->b};
    if (b->drawText(b->context, d->handle, font->font, text, x, image->textY, rgb, back) !=
        JEX_DIRECTX_OK) {
      JEX_LOG_WARNING(JexDirectXLogCategory_(), "Unable to render text to label for (%s)",
                      Name_(w));
      return;
    }
    int32_t width = 0, h = 0;
    // Measured with the same font and text as in the layout, so the steps add up to the textWidth
    // that the alignment was based on.
    b->measureText(b->context, d->handle, font->font, text, &width, &h);
    x += width;
  }
}

}  // namespace

// Fits a picture of iw by ih into r without changing its proportions, touching two opposite edges
// and leaving the spare room according to alignment. A picture with a zero side gets the whole
// rectangle, which also avoids dividing by zero below.
JexRectangle JexDirectXPlacePicture_(const JexRectangle* r, uint32_t iw, uint32_t ih,
                                     uint32_t alignment) {
  // 64-bit sides keep the cross products below from overflowing.
  int64_t W = r->right - r->left, H = r->bottom - r->top;
  JexRectangle p = *r;
  if (iw == 0 || ih == 0) return p;
  // Compares iw/ih with W/H without division. A 100x100 picture in a 200x100 box gives 10000 <
  // 20000, so the height is filled and the width becomes 100; centred, it runs from 50 to 150.
  if (H * iw < W * ih) {
    int32_t width = (int32_t)(H * iw / ih);
    p.left = alignment == 0   ? r->left
             : alignment == 1 ? r->left + (int32_t)(W - width) / 2
                              : r->right - width;
    p.right = p.left + width;
  } else {
    // Here the width is filled. A 200x100 picture in a 100x200 box gets height 50: alignment 0
    // puts its top at 150, 1 at 75 and other values at 0, so 0 means the bottom here but the left
    // in the branch above.
    int32_t height = (int32_t)(W * ih / iw);
    p.top = alignment == 0   ? r->bottom - height
            : alignment == 1 ? r->top + (int32_t)(H - height) / 2
                             : r->top;
    p.bottom = p.top + height;
  }
  return p;
}

// Clears the labels' pointers to device records without freeing them; the device's lists own the
// records and JexDirectXFreeLabelResources_ frees them. The lock keeps the label list from
// changing during the walk.
void JexDirectXForgetLabels_(JexWindow* w) {
  JexCriticalSectionEnter(&w->labelLock);
  for (uint32_t i = 0; i < w->labelCount; ++i) {
    JexDirectXLabel* label = w->labels[i];
    label->cachedImage = nullptr;
    for (uint32_t j = 0; j < label->runCount; ++j) label->runs[j].deviceFont[0] = nullptr;
  }
  JexCriticalSectionLeave(&w->labelLock);
}

// Frees the records through the device's own lists and does not touch any label, so the pointers
// cached in labels have to be cleared separately by JexDirectXForgetLabels_. It needs d->handle to
// be still valid, because textures and fonts are released through it.
void JexDirectXFreeLabelResources_(JexDirectXDevice* d) {
  while (JexDirectXLabelImage* image = d->labelImages) {
    d->labelImages = image->next;
    ReleaseImage_(d->handle, image);
    delete image;
  }
  while (JexDirectXLabelFont* font = d->labelFonts) {
    d->labelFonts = font->next;
    FreeFont_(d->handle, font);
  }
}

// Works as a mark and sweep over the device's records: both lists are set aside as stale, each
// listed label moves its own records back, and whatever remains at the end is freed. Labels are
// drawn in list order, so a later one covers an earlier one.
void JexDirectXDrawLabels_(JexDirectXDevice* d, JexWindow* w, const JexRectangle* back) {
  const JexDirectXBackend* b = JexDirectXGetBackend_();
  // Records taken back by a listed label return to the device.
  JexDirectXLabelImage* staleImages = d->labelImages;
  JexDirectXLabelFont* staleFonts = d->labelFonts;
  d->labelImages = nullptr;
  d->labelFonts = nullptr;
  JexCriticalSectionEnter(&w->labelLock);
  for (uint32_t i = 0; i < w->labelCount; ++i) {
    JexDirectXLabel* label = w->labels[i];
    JexDirectXLabelImage* image = label->cachedImage;
    // A cached pointer is trusted only if the record is on this device's list; otherwise the label
    // gets a fresh, dirty record.
    if (!image || !Unlink_(&staleImages, image)) {
      image = new (std::nothrow) JexDirectXLabelImage();
      if (!image) continue;
      image->dirty = true;
      label->cachedImage = image;
    }
    image->next = d->labelImages;
    d->labelImages = image;
    bool fonts = true;
    for (uint32_t j = 0; j < label->runCount; ++j) {
      auto* font = static_cast<JexDirectXLabelFont*>(label->runs[j].deviceFont[0]);
      if (!font || !Unlink_(&staleFonts, font)) {
        // Stored even when the allocation fails, so the run does not keep a pointer to a record
        // this device does not list.
        font = new (std::nothrow) JexDirectXLabelFont();
        label->runs[j].deviceFont[0] = font;
        if (!font) {
          fonts = false;
          continue;
        }
      }
      font->next = d->labelFonts;
      d->labelFonts = font;
    }
    // Layout is costly, as it uploads the picture and may create fonts many times, so it runs only
    // when the label changed, the back buffer differs or the device moved to another adapter.
    if (image->dirty || memcmp(&image->laidOutFor, back, sizeof *back) != 0 ||
        image->adapter != d->adapter) {
      int64_t bw = back->right - back->left, bh = back->bottom - back->top;
      // Label positions and sizes are percentages of the back buffer. Widths and heights are
      // rounded down to even numbers: 12 percent of 1280 is 153, which becomes 152.
      image->left = (int32_t)(bw * label->x / 100);
      image->top = (int32_t)(bh * label->y / 100);
      image->width = (int32_t)(bw * label->width / 100) & ~1;
      image->height = (int32_t)(bh * label->height / 100) & ~1;
      // The order matters: a missing font record skips both steps, and the text is laid out only
      // after the picture succeeded. The size and adapter are recorded only when everything
      // worked.
      if (fonts && BuildImage_(d, w, label, image) && LayOutText_(d, w, label, image)) {
        image->laidOutFor = *back;
        image->adapter = d->adapter;
        image->dirty = false;
      }
    }
    if (image->dirty) continue;  // rebuilt next frame
    // Packs the colour as alpha, red, green, blue from the top byte down: red at alpha 128 becomes
    // 0x80FF0000.
    uint32_t argb = (uint32_t)label->backgroundAlpha << 24 |
                    (uint32_t)label->backgroundColor[0] << 16 |
                    (uint32_t)label->backgroundColor[1] << 8 | label->backgroundColor[2];
    // Drawn from back to front: background, then picture, then text. The picture's white, opaque
    // colour leaves its own pixels and alpha unchanged.
    b->drawQuad(b->context, d->handle, &image->background, argb, nullptr);
    if (image->texture)
      b->drawQuad(b->context, d->handle, &image->picture, 0xFFFFFFFFu, image->texture);
    DrawText_(d, w, label, image, back);
  }
  JexCriticalSectionLeave(&w->labelLock);
  // The remaining records belong to labels that were removed or had their pointers cleared. They
  // are now reachable only from these local lists, so they can be freed after the lock is
  // released.
  if (staleImages) {
    JEX_LOG_DEBUG(JexDirectXLogCategory_(), "Stale label Images detected for (%s)", Name_(w));
    while (JexDirectXLabelImage* image = staleImages) {
      staleImages = image->next;
      ReleaseImage_(d->handle, image);
      delete image;
    }
  }
  if (staleFonts) {
    JEX_LOG_DEBUG(JexDirectXLogCategory_(), "Stale label text detected for (%s)", Name_(w));
    while (JexDirectXLabelFont* font = staleFonts) {
      staleFonts = font->next;
      FreeFont_(d->handle, font);
    }
  }
}

// Position and size are percentages of the back buffer, not pixels. Zeroing first leaves the label
// with no runs, no picture and no device records, which JexDirectXLabelAddRun and
// JexDirectXLabelSetImage rely on when they look for an old array to free.
void JexDirectXLabelConstruct(JexDirectXLabel* label, int32_t x, int32_t y, uint32_t width,
                              uint32_t height, const uint8_t rgb[3], uint8_t alpha,
                              uint32_t textAlignment, JexAllocator* allocator) {
  memset((void*)label, 0, sizeof *label);
  label->x = x;
  label->y = y;
  label->width = width;
  label->height = height;
  memcpy(label->backgroundColor, rgb, 3);
  label->backgroundAlpha = alpha;
  label->textAlignment = textAlignment;
  label->allocator = allocator;
}

// Frees what the label owns, the runs and the picture copy, but not its device records, which
// belong to the device's lists. The sizes passed back are computed from the counts, so these must
// still match the allocations.
void JexDirectXLabelDestruct(JexDirectXLabel* label) {
  for (uint32_t i = 0; i < label->runCount; ++i) JexSceneTextRunDestruct(&label->runs[i]);
  if (label->runs)
    JexAllocatorDeallocate(label->allocator, label->runs,
                           label->runCount * sizeof(JexSceneTextRun));
  if (label->image)
    JexAllocatorDeallocate(label->allocator, label->image,
                           (JexSizeT)label->imageWidth * label->imageHeight * 4);
  // Zeroed last because the calls above need the allocator and the sizes; a zeroed label has
  // nothing left to free.
  memset((void*)label, 0, sizeof *label);
}

// Stores a private copy of the pixels, four bytes each with no padding between rows, so the caller
// may reuse its buffer. A width or height of zero removes the picture.
bool JexDirectXLabelSetImage(JexDirectXLabel* label, const uint8_t* rgba, uint32_t width,
                             uint32_t height, uint32_t alignment) {
  JexSizeT bytes = (JexSizeT)width * height * 4;
  uint8_t* copy = nullptr;
  if (bytes) {
    // Checked before anything is replaced, so a refused or failed call leaves the old picture in
    // place.
    if (!rgba || width > 16384 || height > 16384) return false;
    copy = static_cast<uint8_t*>(JexAllocatorAllocate(label->allocator, bytes));
    if (!copy) return false;
    memcpy(copy, rgba, bytes);
  }
  // Must come before the new width and height are stored, because the size of the old block is
  // computed from the old ones.
  if (label->image)
    JexAllocatorDeallocate(label->allocator, label->image,
                           (JexSizeT)label->imageWidth * label->imageHeight * 4);
  label->image = copy;
  label->imageWidth = copy ? width : 0;
  label->imageHeight = copy ? height : 0;
  label->imageAlignment = alignment;
  // The texture still holds the old pixels; the next JexDirectXDrawLabels_ call sees the mark and
  // uploads the new ones.
  if (label->cachedImage) label->cachedImage->dirty = true;
  return true;
}

// Grows the array by exactly one element per call, so its allocated size can be derived from
// runCount alone, as the deallocations here and in JexDirectXLabelDestruct do.
bool JexDirectXLabelAddRun(JexDirectXLabel* label, const char* text, const JexSharedPtr* font,
                           const uint8_t rgb[3]) {
  auto* runs = static_cast<JexSceneTextRun*>(
      JexAllocatorAllocate(label->allocator, (label->runCount + 1) * sizeof(JexSceneTextRun)));
  if (!runs) return false;
  // The new run is built in its final slot before the old ones are moved, so a failure only has to
  // free the new array and the label is unchanged.
  if (!JexSceneTextRunConstruct(&runs[label->runCount], text, font, rgb, label->allocator)) {
    JexAllocatorDeallocate(label->allocator, runs, (label->runCount + 1) * sizeof(JexSceneTextRun));
    return false;
  }
  // The runs move as records: their cached font pointers go with them.
  if (label->runs) {
    memcpy((void*)runs, label->runs, label->runCount * sizeof(JexSceneTextRun));
    // Only the memory is freed; the old runs are not destructed because their contents now live in
    // the new array.
    JexAllocatorDeallocate(label->allocator, label->runs,
                           label->runCount * sizeof(JexSceneTextRun));
  }
  label->runs = runs;
  ++label->runCount;
  // A further run changes the line's width, so font height and text position must be worked out
  // again for all runs.
  if (label->cachedImage) label->cachedImage->dirty = true;
  return true;
}

// Lists the label by pointer without taking ownership, so it must outlive its listing. False means
// the array could not grow, and the list is then as before.
bool JexWindowAddLabel(JexWindow* w, JexDirectXLabel* label) {
  JexCriticalSectionEnter(&w->labelLock);
  bool ok = true;
  if (w->labelCount == w->labelCapacity) {
    // Capacity goes 0, 4, 8, 16 and so on, so that adding many labels copies the array only now
    // and then.
    uint32_t capacity = w->labelCapacity ? w->labelCapacity * 2 : 4;
    auto** items = static_cast<JexDirectXLabel**>(
        JexAllocatorAllocate(w->allocator, capacity * sizeof(void*)));
    if (items) {
      if (w->labels) {
        memcpy(items, w->labels, w->labelCount * sizeof(void*));
        JexAllocatorDeallocate(w->allocator, w->labels, w->labelCapacity * sizeof(void*));
      }
      w->labels = items;
      w->labelCapacity = capacity;
    } else {
      ok = false;
    }
  }
  if (ok) w->labels[w->labelCount++] = label;
  JexCriticalSectionLeave(&w->labelLock);
  return ok;
}

// Takes out the first matching entry and returns false if the label is not listed. The label
// itself is not freed.
bool JexWindowRemoveLabel(JexWindow* w, JexDirectXLabel* label) {
  JexCriticalSectionEnter(&w->labelLock);
  bool found = false;
  for (uint32_t i = 0; i < w->labelCount; ++i) {
    if (w->labels[i] == label) {
      // Closing the gap keeps the order of the other labels, which decides which one is drawn on
      // top.
      memmove(&w->labels[i], &w->labels[i + 1], (w->labelCount - i - 1) * sizeof(void*));
      --w->labelCount;
      // Its records become stale on the device; a later listing starts anew.
      label->cachedImage = nullptr;
      for (uint32_t j = 0; j < label->runCount; ++j) label->runs[j].deviceFont[0] = nullptr;
      found = true;
      break;
    }
  }
  JexCriticalSectionLeave(&w->labelLock);
  return found;
}
