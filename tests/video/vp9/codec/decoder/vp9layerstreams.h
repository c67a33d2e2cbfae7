// Layered test streams made through libvpx's encoder API from the synthetic
// picture: temporal layers whose upper frames refresh no reference slot,
// and spatial layers with inter-layer prediction (libvpx's SVC encoder).
#ifndef TESTS_VIDEO_VP9_CODEC_DECODER_VP9LAYERSTREAMS_H
#define TESTS_VIDEO_VP9_CODEC_DECODER_VP9LAYERSTREAMS_H

#include <string.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <vector>

#include "video/vp9/codec/decoder/vp9streams.h"

// One coded picture: one frame per spatial layer (split out of libvpx's
// superframe), the whole packet as libvpx's decoder takes it, and the
// picture's temporal layer.
struct Vp9LayeredPicture {
  Vp9Bytes packet;
  std::vector<Vp9Bytes> layers;
  uint32_t temporalLayer;
};

// Splits a superframe into its frames; a plain frame is one frame.
inline std::vector<Vp9Bytes> Vp9SplitSuperframe(const Vp9Bytes& data) {
  std::vector<Vp9Bytes> frames;
  if (!data.empty()) {
    uint8_t marker = data.back();
    if ((marker & 0xE0) == 0xC0) {
      uint32_t bytes = ((marker >> 3) & 3) + 1, count = (marker & 7) + 1;
      size_t index = 2 + bytes * count;
      if (data.size() >= index && data[data.size() - index] == marker) {
        size_t at = data.size() - index + 1, offset = 0;
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t size = 0;
          for (uint32_t b = 0; b < bytes; ++b) size |= (uint32_t)data[at++] << (8 * b);
          if (offset + size > data.size() - index) return {};
          frames.emplace_back(data.begin() + offset, data.begin() + offset + size);
          offset += size;
        }
        return frames;
      }
    }
  }
  frames.push_back(data);
  return frames;
}

// Encodes `frames` pictures of the synthetic picture in real time with
// `spatialLayers` spatial layers (each twice the size of the one below;
// width x height is the top layer's) and `temporalLayers` (1 or 2) temporal
// layers. With two temporal layers the odd pictures are temporal layer 1
// and refresh no reference slot. Spatial layers are coded error-resilient,
// as real-time SVC senders do: no frame then depends on the entropy state
// or the vectors of the frame before it, so a receiver may drop upper
// layers and still decode the lower ones exactly. Empty on failure.
inline std::vector<Vp9LayeredPicture> Vp9EncodeLayered(uint32_t width, uint32_t height,
                                                       uint32_t frames, uint32_t spatialLayers,
                                                       uint32_t temporalLayers) {
  std::vector<Vp9LayeredPicture> out;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return out;
  cfg.g_w = width;
  cfg.g_h = height;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = 600;
  cfg.rc_min_quantizer = 20;
  cfg.rc_max_quantizer = 52;
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.ss_number_layers = spatialLayers;
  cfg.ts_number_layers = 1;
  cfg.g_error_resilient = spatialLayers > 1 ? 1 : 0;
  if (spatialLayers > 1) {
    for (uint32_t s = 0; s < spatialLayers; ++s)
      cfg.layer_target_bitrate[s] = cfg.rc_target_bitrate * (s + 1) / (spatialLayers * 2);
  }
  vpx_codec_ctx_t enc;
  if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return out;
  vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
  vpx_codec_control(&enc, VP9E_SET_AQ_MODE, 0);
  if (spatialLayers > 1) {
    vpx_svc_extra_cfg_t svc;
    memset(&svc, 0, sizeof(svc));
    for (uint32_t s = 0; s < spatialLayers; ++s) {
      svc.scaling_factor_num[s] = 1;
      svc.scaling_factor_den[s] = 1u << (spatialLayers - 1 - s);
      svc.max_quantizers[s] = 52;
      svc.min_quantizers[s] = 20;
    }
    vpx_codec_control(&enc, VP9E_SET_SVC, 1);
    vpx_codec_control(&enc, VP9E_SET_SVC_PARAMETERS, &svc);
  }
  vpx_image_t img;
  vpx_img_alloc(&img, VPX_IMG_FMT_I420, width, height, 1);
  std::vector<uint8_t> y, u, v;
  bool ok = true;
  for (uint32_t f = 0; f < frames && ok; ++f) {
    Vp9SyntheticFrame(width, height, f, y, u, v);
    uint32_t cw = (width + 1) / 2;
    for (uint32_t r = 0; r < height; ++r) memcpy(img.planes[0] + r * img.stride[0], &y[r * width], width);
    for (uint32_t r = 0; r < (height + 1) / 2; ++r) {
      memcpy(img.planes[1] + r * img.stride[1], &u[r * cw], cw);
      memcpy(img.planes[2] + r * img.stride[2], &v[r * cw], cw);
    }
    uint32_t tl = temporalLayers > 1 ? f & 1 : 0;
    vpx_enc_frame_flags_t flags = 0;
    if (tl == 1) flags = VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    if (vpx_codec_encode(&enc, &img, f, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
      ok = false;
      break;
    }
    vpx_codec_iter_t it = nullptr;
    const vpx_codec_cx_pkt_t* pkt;
    while ((pkt = vpx_codec_get_cx_data(&enc, &it)) != nullptr) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      Vp9LayeredPicture p;
      p.packet.assign((const uint8_t*)pkt->data.frame.buf,
                      (const uint8_t*)pkt->data.frame.buf + pkt->data.frame.sz);
      p.layers = Vp9SplitSuperframe(p.packet);
      p.temporalLayer = tl;
      out.push_back(std::move(p));
    }
  }
  vpx_img_free(&img);
  vpx_codec_destroy(&enc);
  if (!ok) out.clear();
  return out;
}

// Encodes `frames` pictures in real time, the first half at width x height
// and the rest at half that size, the encoder reconfigured in between
// without a key frame (inter frames then predict from the larger
// pictures, scaled). Empty on failure.
inline std::vector<Vp9Bytes> Vp9EncodeWithSizeChange(uint32_t width, uint32_t height, uint32_t frames) {
  std::vector<Vp9Bytes> out;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return out;
  cfg.g_w = width;
  cfg.g_h = height;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = 400;
  cfg.kf_mode = VPX_KF_DISABLED;
  vpx_codec_ctx_t enc;
  if (vpx_codec_enc_init(&enc, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return out;
  vpx_codec_control(&enc, VP8E_SET_CPUUSED, 8);
  std::vector<uint8_t> y, u, v;
  bool ok = true;
  for (uint32_t f = 0; f < frames && ok; ++f) {
    if (f == frames / 2) {
      cfg.g_w = width / 2;
      cfg.g_h = height / 2;
      ok = vpx_codec_enc_config_set(&enc, &cfg) == VPX_CODEC_OK;
      if (!ok) break;
    }
    const uint32_t w = cfg.g_w, h = cfg.g_h, cw = (w + 1) / 2;
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, w, h, 1);
    Vp9SyntheticFrame(w, h, f, y, u, v);
    for (uint32_t r = 0; r < h; ++r) memcpy(img.planes[0] + r * img.stride[0], &y[r * w], w);
    for (uint32_t r = 0; r < (h + 1) / 2; ++r) {
      memcpy(img.planes[1] + r * img.stride[1], &u[r * cw], cw);
      memcpy(img.planes[2] + r * img.stride[2], &v[r * cw], cw);
    }
    ok = vpx_codec_encode(&enc, &img, f, 1, 0, VPX_DL_REALTIME) == VPX_CODEC_OK;
    vpx_img_free(&img);
    vpx_codec_iter_t it = nullptr;
    const vpx_codec_cx_pkt_t* pkt;
    while (ok && (pkt = vpx_codec_get_cx_data(&enc, &it)) != nullptr)
      if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
        out.emplace_back((const uint8_t*)pkt->data.frame.buf,
                         (const uint8_t*)pkt->data.frame.buf + pkt->data.frame.sz);
  }
  vpx_codec_destroy(&enc);
  if (!ok) out.clear();
  return out;
}

#endif
