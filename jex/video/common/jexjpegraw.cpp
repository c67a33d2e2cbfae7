#include <setjmp.h>
#include <stdio.h>
#include <string.h>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexjpeg_.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// libjpeg's error manager with the jump back out of a failed decode; its
// messages go nowhere (the caller logs the one that ends the decode).
struct Errors_ {
  jpeg_error_mgr base;
  jmp_buf exit;
};

void ErrorExit_(j_common_ptr info) { longjmp(reinterpret_cast<Errors_*>(info->err)->exit, 1); }
void OutputMessage_(j_common_ptr) {}

void LogFailure_(j_decompress_ptr d) {
  char text[JMSG_LENGTH_MAX] = "";
  (*d->err->format_message)(reinterpret_cast<j_common_ptr>(d), text);
  JexLogPrintf(JEX_LOGLEVEL_DEBUG, JexVideoCommonGetLogCategory(), __FILE__, __LINE__,
               "JexJpegRawToI420_", "Error decoding JPEG image: %s", text);
}

// Luma 2x2 (4:2:0) or 2x1 (4:2:2) with both chroma 1x1 in three
// components: the luma's vertical factor, or 0 for any other layout.
int LumaRows_(const jpeg_decompress_struct& d) {
  if (d.num_components != 3 || d.comp_info[0].h_samp_factor != 2) return 0;
  for (int i = 1; i < 3; ++i)
    if (d.comp_info[i].h_samp_factor != 1 || d.comp_info[i].v_samp_factor != 1) return 0;
  int v = d.comp_info[0].v_samp_factor;
  return v == 1 || v == 2 ? v : 0;
}

// One component's rows of a pass. Of every step rows the first is kept
// (4:2:2 chroma keeps its even rows, as the block decoder does); a kept
// row inside the picture whose pitch holds the whole blocks libjpeg writes
// goes straight to the plane; the others (dropped rows, rows below the
// picture, a pitch narrower than the blocks) go to a bounce row, copied
// into the plane after the pass when kept and inside the picture.
struct Plane_ {
  uint8_t* base;
  JexSizeT pitch, width, height, blockWidth, step;
  JSAMPARRAY bounce;
  JSAMPROW rows[16];
  bool Direct(JexSizeT r) const { return r % step == 0 && r / step < height && pitch >= blockWidth; }
  void Point(JexSizeT first, int count) {
    for (int i = 0; i < count; ++i) {
      JexSizeT r = first + (JexSizeT)i;
      rows[i] = Direct(r) ? base + r / step * pitch : bounce[i];
    }
  }
  void Settle(JexSizeT first, int count) const {
    if (pitch >= blockWidth) return;
    for (int i = 0; i < count; ++i) {
      JexSizeT r = first + (JexSizeT)i;
      if (r % step == 0 && r / step < height) memcpy(base + r / step * pitch, bounce[i], width);
    }
  }
};

}  // namespace

JexJpegRawOutcome JexJpegRawToI420_(const uint8_t* data, JexSizeT size, uint8_t* y,
                                    JexSizeT yPitch, uint8_t* u, JexSizeT uPitch, uint8_t* v,
                                    JexSizeT vPitch, JexSizeT width, JexSizeT height) {
  if (data == nullptr || size < 4 || width == 0 || height == 0) return JEX_JPEG_RAW_OTHER_LAYOUT;
  // A new decompressor for each picture: one kept across pictures would
  // keep a picture's Huffman and quantisation tables for the next, which
  // an MJPEG frame (no tables of its own) would then decode with.
  jpeg_decompress_struct d;
  Errors_ errors;
  d.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit_;
  errors.base.output_message = OutputMessage_;
  if (setjmp(errors.exit) != 0) {
    LogFailure_(&d);
    jpeg_destroy_decompress(&d);
    return JEX_JPEG_RAW_FAILED;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, (unsigned long)size);
  const int lumaRows = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK ? LumaRows_(d) : 0;
  if (lumaRows == 0 || d.image_width != width || d.image_height != height) {
    jpeg_destroy_decompress(&d);
    return JEX_JPEG_RAW_OTHER_LAYOUT;
  }
  d.raw_data_out = TRUE;
  jpeg_start_decompress(&d);
  // A pass is 8 block rows of luma per vertical factor, 8 of each chroma.
  const int passRows = 8 * lumaRows;
  const JexSizeT chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  const JexSizeT chromaStep = lumaRows == 2 ? 1 : 2;
  Plane_ planes[3] = {
      {y, yPitch, width, height, (JexSizeT)d.comp_info[0].width_in_blocks * DCTSIZE, 1, nullptr, {}},
      {u, uPitch, chromaWidth, chromaHeight, (JexSizeT)d.comp_info[1].width_in_blocks * DCTSIZE,
       chromaStep, nullptr, {}},
      {v, vPitch, chromaWidth, chromaHeight, (JexSizeT)d.comp_info[2].width_in_blocks * DCTSIZE,
       chromaStep, nullptr, {}}};
  for (int i = 0; i < 3; ++i)
    planes[i].bounce = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                              (JDIMENSION)planes[i].blockWidth,
                                              i == 0 ? passRows : 8);
  JSAMPARRAY arrays[3] = {planes[0].rows, planes[1].rows, planes[2].rows};
  while (d.output_scanline < d.output_height) {
    // The first row of the pass in each component.
    JexSizeT row = d.output_scanline, chromaRow = row / lumaRows;
    planes[0].Point(row, passRows);
    planes[1].Point(chromaRow, 8);
    planes[2].Point(chromaRow, 8);
    if (jpeg_read_raw_data(&d, arrays, (JDIMENSION)passRows) == 0) break;
    planes[0].Settle(row, passRows);
    planes[1].Settle(chromaRow, 8);
    planes[2].Settle(chromaRow, 8);
  }
  // A damaged stream that libjpeg patched over (cut short, a bad restart
  // marker, corrupt entropy data) is a failed frame, as it is for the
  // block decoder.
  bool complete = d.output_scanline >= d.output_height && errors.base.num_warnings == 0;
  if (complete) jpeg_finish_decompress(&d);
  complete = complete && errors.base.num_warnings == 0;
  if (!complete) LogFailure_(&d);
  jpeg_destroy_decompress(&d);
  return complete ? JEX_JPEG_RAW_DECODED : JEX_JPEG_RAW_FAILED;
}
