#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <jerror.h>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexjpeg_.h"
#include "jex/video/common/jexjpeg_impl.h"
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

// ---------------------------------------------------------------------------
// One decompressor per thread, kept from picture to picture, whose
// per-picture memory (libjpeg's image pool) is served from blocks kept as
// well: a camera's stream of pictures of one size takes no heap block once
// its first picture is decoded. The permanent pool (the decompressor's
// modules, the source manager, the tables) stays libjpeg's own.

// Image-pool requests are rounded up to this and aligned on it (libjpeg's
// SIMD kernels want aligned rows, and read a little past their ends).
constexpr JexSizeT kArenaAlign = 64;
constexpr JexSizeT kArenaBlockSize = 64 * 1024;

struct alignas(kArenaAlign) ArenaBlock_ {
  ArenaBlock_* next;
  JexSizeT size;  // bytes after the header
  JexSizeT used;
};

struct Decompressor_ {
  jpeg_decompress_struct d;
  Errors_ errors;
  bool built = false;
  bool busy = false;
  // libjpeg's own memory functions, which keep serving the other pools.
  void* (*allocSmall)(j_common_ptr, int, size_t) = nullptr;
  void* (*allocLarge)(j_common_ptr, int, size_t) = nullptr;
  JSAMPARRAY (*allocSarray)(j_common_ptr, int, JDIMENSION, JDIMENSION) = nullptr;
  JBLOCKARRAY (*allocBarray)(j_common_ptr, int, JDIMENSION, JDIMENSION) = nullptr;
  void (*freePool)(j_common_ptr, int) = nullptr;
  ArenaBlock_* first = nullptr;    // the image pool's blocks, in order
  ArenaBlock_* current = nullptr;  // the block being filled
  bool Build();
  ~Decompressor_();
};

Decompressor_* Of_(j_common_ptr c) { return static_cast<Decompressor_*>(c->client_data); }

[[noreturn]] void OutOfMemory_(j_common_ptr c) {
  c->err->msg_code = JERR_OUT_OF_MEMORY;
  c->err->msg_parm.i[0] = 0;
  (*c->err->error_exit)(c);
  abort();  // error_exit does not return
}

// size bytes of the image pool, from the kept blocks or a new one.
void* ArenaTake_(j_common_ptr c, size_t size) {
  Decompressor_* k = Of_(c);
  if (size > ((JexSizeT)1 << 30)) OutOfMemory_(c);
  size = (size + kArenaAlign - 1) & ~(kArenaAlign - 1);
  for (ArenaBlock_* b = k->current; b != nullptr; b = b->next) {
    k->current = b;
    if (b->size - b->used >= size) {
      void* p = reinterpret_cast<uint8_t*>(b + 1) + b->used;
      b->used += size;
      return p;
    }
  }
  JexSizeT n = size > kArenaBlockSize ? size : kArenaBlockSize;
  auto* b = static_cast<ArenaBlock_*>(aligned_alloc(kArenaAlign, sizeof(ArenaBlock_) + n));
  if (b == nullptr) OutOfMemory_(c);
  b->next = nullptr;
  b->size = n;
  b->used = size;
  if (k->current != nullptr)
    k->current->next = b;
  else
    k->first = b;
  k->current = b;
  return b + 1;
}

void* AllocSmall_(j_common_ptr c, int pool, size_t size) {
  return pool == JPOOL_IMAGE ? ArenaTake_(c, size) : Of_(c)->allocSmall(c, pool, size);
}
void* AllocLarge_(j_common_ptr c, int pool, size_t size) {
  return pool == JPOOL_IMAGE ? ArenaTake_(c, size) : Of_(c)->allocLarge(c, pool, size);
}

// rows rows of rowBytes bytes each, rounded up as libjpeg rounds them.
uint8_t** ArenaRows_(j_common_ptr c, JexSizeT rowBytes, JDIMENSION rows) {
  if (rowBytes > ((JexSizeT)1 << 28) || rows > (1u << 20)) OutOfMemory_(c);
  rowBytes = (rowBytes + 2 * kArenaAlign - 1) & ~(2 * kArenaAlign - 1);
  auto** result = static_cast<uint8_t**>(ArenaTake_(c, rows * sizeof(uint8_t*)));
  auto* space = static_cast<uint8_t*>(ArenaTake_(c, rows * rowBytes));
  for (JDIMENSION i = 0; i < rows; ++i) result[i] = space + i * rowBytes;
  return result;
}
JSAMPARRAY AllocSarray_(j_common_ptr c, int pool, JDIMENSION samples, JDIMENSION rows) {
  if (pool != JPOOL_IMAGE) return Of_(c)->allocSarray(c, pool, samples, rows);
  return reinterpret_cast<JSAMPARRAY>(ArenaRows_(c, (JexSizeT)samples * sizeof(JSAMPLE), rows));
}
JBLOCKARRAY AllocBarray_(j_common_ptr c, int pool, JDIMENSION blocks, JDIMENSION rows) {
  if (pool != JPOOL_IMAGE) return Of_(c)->allocBarray(c, pool, blocks, rows);
  return reinterpret_cast<JBLOCKARRAY>(ArenaRows_(c, (JexSizeT)blocks * sizeof(JBLOCK), rows));
}

// The image pool's end (a picture finished or given up): the blocks stay
// for the next picture.
void FreePool_(j_common_ptr c, int pool) {
  Decompressor_* k = Of_(c);
  if (pool == JPOOL_IMAGE) {
    for (ArenaBlock_* b = k->first; b != nullptr; b = b->next) b->used = 0;
    k->current = k->first;
  }
  k->freePool(c, pool);
}

bool Decompressor_::Build() {
  d.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit_;
  errors.base.output_message = OutputMessage_;
  if (setjmp(errors.exit) != 0) {
    LogFailure_(&d);
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  d.client_data = this;
  jpeg_memory_mgr* m = d.mem;
  allocSmall = m->alloc_small;
  allocLarge = m->alloc_large;
  allocSarray = m->alloc_sarray;
  allocBarray = m->alloc_barray;
  freePool = m->free_pool;
  m->alloc_small = AllocSmall_;
  m->alloc_large = AllocLarge_;
  m->alloc_sarray = AllocSarray_;
  m->alloc_barray = AllocBarray_;
  m->free_pool = FreePool_;
  built = true;
  return true;
}

Decompressor_::~Decompressor_() {
  if (built) jpeg_destroy_decompress(&d);
  for (ArenaBlock_* b = first; b != nullptr;) {
    ArenaBlock_* next = b->next;
    free(b);
    b = next;
  }
}

// Before each picture the tables kept from the last one are put back to
// what a new decompressor starts with, so that a picture decodes as it
// would alone: the standard's typical Huffman tables in slots 0 and 1 (an
// MJPEG frame carries none of its own), slots 2 and 3 without codes, and
// the quantisation tables empty (all zero, which no table may be; a picture
// that uses one it does not define fails, as with a new decompressor).
void ResetTables_(jpeg_decompress_struct* d) {
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
    JHUFF_TBL* tables[2] = {d->dc_huff_tbl_ptrs[slot], d->ac_huff_tbl_ptrs[slot]};
    for (int cls = 0; cls < 2; ++cls) {
      JHUFF_TBL* t = tables[cls];
      if (t == nullptr) continue;
      memset(t->bits, 0, sizeof t->bits);
      memset(t->huffval, 0, sizeof t->huffval);
      if (slot >= 2) continue;
      const uint8_t *counts, *values;
      JexSizeT n;
      JexJpegGetTypicalHuffmanTable_(cls * 2 + slot, &counts, &values, &n);
      memcpy(t->bits + 1, counts, 16);
      memcpy(t->huffval, values, n);
    }
  }
  for (JQUANT_TBL* q : d->quant_tbl_ptrs)
    if (q != nullptr) memset(q->quantval, 0, sizeof q->quantval);
}

// Fails the decode (through libjpeg's error exit) when a component uses a
// quantisation table the picture did not define.
void CheckQuantTables_(jpeg_decompress_struct* d) {
  for (int ci = 0; ci < d->num_components; ++ci) {
    int q = d->comp_info[ci].quant_tbl_no;
    const JQUANT_TBL* t = q >= 0 && q < NUM_QUANT_TBLS ? d->quant_tbl_ptrs[q] : nullptr;
    bool defined = false;
    for (int i = 0; t != nullptr && i < DCTSIZE2 && !defined; ++i) defined = t->quantval[i] != 0;
    if (!defined) {
      d->err->msg_code = JERR_NO_QUANT_TABLE;
      d->err->msg_parm.i[0] = q;
      (*d->err->error_exit)(reinterpret_cast<j_common_ptr>(d));
    }
  }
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
  thread_local Decompressor_ kept;
  if (!kept.built && !kept.Build()) return JEX_JPEG_RAW_FAILED;
  if (kept.busy) return JEX_JPEG_RAW_OTHER_LAYOUT;  // a decode under way on this thread
  jpeg_decompress_struct& d = kept.d;
  Errors_& errors = kept.errors;
  errors.base.num_warnings = 0;
  kept.busy = true;
  if (setjmp(errors.exit) != 0) {
    LogFailure_(&d);
    jpeg_abort_decompress(&d);  // ready for the next picture
    kept.busy = false;
    return JEX_JPEG_RAW_FAILED;
  }
  ResetTables_(&d);
  jpeg_mem_src(&d, data, (unsigned long)size);
  const int lumaRows = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK ? LumaRows_(d) : 0;
  if (lumaRows == 0 || d.image_width != width || d.image_height != height) {
    jpeg_abort_decompress(&d);
    kept.busy = false;
    return JEX_JPEG_RAW_OTHER_LAYOUT;
  }
  CheckQuantTables_(&d);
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
  if (!complete) {
    LogFailure_(&d);
    jpeg_abort_decompress(&d);
  }
  kept.busy = false;
  return complete ? JEX_JPEG_RAW_DECODED : JEX_JPEG_RAW_FAILED;
}
