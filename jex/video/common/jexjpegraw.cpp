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

// 4:2:0 in three components: luma 2x2, both chroma 1x1.
bool Is420_(const jpeg_decompress_struct& d) {
  return d.num_components == 3 && d.comp_info[0].h_samp_factor == 2 &&
         d.comp_info[0].v_samp_factor == 2 && d.comp_info[1].h_samp_factor == 1 &&
         d.comp_info[1].v_samp_factor == 1 && d.comp_info[2].h_samp_factor == 1 &&
         d.comp_info[2].v_samp_factor == 1;
}

// One plane's rows of a pass: a row inside the picture whose pitch holds
// the whole blocks libjpeg writes goes straight to the plane; the others
// (below the picture, or a pitch narrower than the blocks) go to a bounce
// row, copied into the plane after the pass when inside the picture.
struct Plane_ {
  uint8_t* base;
  JexSizeT pitch, width, height, blockWidth;
  JSAMPARRAY bounce;
  JSAMPROW rows[16];
  void Point(JexSizeT first, int count) {
    for (int i = 0; i < count; ++i) {
      JexSizeT r = first + (JexSizeT)i;
      rows[i] = r < height && pitch >= blockWidth ? base + r * pitch : bounce[i];
    }
  }
  void Settle(JexSizeT first, int count) const {
    if (pitch >= blockWidth) return;
    for (int i = 0; i < count && first + (JexSizeT)i < height; ++i)
      memcpy(base + (first + (JexSizeT)i) * pitch, bounce[i], width);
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
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || !Is420_(d) || d.image_width != width ||
      d.image_height != height) {
    jpeg_destroy_decompress(&d);
    return JEX_JPEG_RAW_OTHER_LAYOUT;
  }
  d.raw_data_out = TRUE;
  jpeg_start_decompress(&d);
  const JexSizeT chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  Plane_ planes[3] = {
      {y, yPitch, width, height, (JexSizeT)d.comp_info[0].width_in_blocks * DCTSIZE, nullptr, {}},
      {u, uPitch, chromaWidth, chromaHeight, (JexSizeT)d.comp_info[1].width_in_blocks * DCTSIZE,
       nullptr, {}},
      {v, vPitch, chromaWidth, chromaHeight, (JexSizeT)d.comp_info[2].width_in_blocks * DCTSIZE,
       nullptr, {}}};
  for (int i = 0; i < 3; ++i)
    planes[i].bounce = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                              (JDIMENSION)planes[i].blockWidth, i == 0 ? 16 : 8);
  JSAMPARRAY arrays[3] = {planes[0].rows, planes[1].rows, planes[2].rows};
  while (d.output_scanline < d.output_height) {
    JexSizeT row = d.output_scanline;
    planes[0].Point(row, 16);
    planes[1].Point(row / 2, 8);
    planes[2].Point(row / 2, 8);
    if (jpeg_read_raw_data(&d, arrays, 16) == 0) break;
    planes[0].Settle(row, 16);
    planes[1].Settle(row / 2, 8);
    planes[2].Settle(row / 2, 8);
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
