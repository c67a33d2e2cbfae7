// libvpx's real-time VP9 SVC encoder (VP9E_SET_SVC) as the VP9 benchmarks
// set it up beside this library's encoder: CBR, error resilient, no lag,
// no key pictures after the first, quantisers 2..56, spatial layers of
// half size each from the top down, temporal patterns 0, 0 1 and 0 2 1 2
// with temporal layer 0 taking 60 % of a spatial layer's rate (0 2 1 2:
// cumulative 60, 80, 100 %), aq-mode 3 (cyclic refresh).
#ifndef BENCH_VP9SVCLIBVPX_H
#define BENCH_VP9SVCLIBVPX_H

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <stdint.h>

struct LibvpxSvc {
  uint32_t width, height;
  uint32_t spatial, temporal;  // 1..3 each
  const uint32_t* layerKbps;   // each spatial layer's rate, bottom up
  int speed;
  uint32_t threads;
  int tileColumnsLog2;
};

// False (nothing held) when libvpx refuses the configuration.
inline bool LibvpxSvcOpen(vpx_codec_ctx_t* ctx, const LibvpxSvc& s) {
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0);
  cfg.g_w = s.width;
  cfg.g_h = s.height;
  cfg.g_timebase = {1, 30};
  cfg.g_threads = s.threads;
  cfg.g_lag_in_frames = 0;
  cfg.g_error_resilient = 1;
  cfg.rc_end_usage = VPX_CBR;
  uint32_t total = 0;
  for (uint32_t sl = 0; sl < s.spatial; ++sl) total += s.layerKbps[sl];
  cfg.rc_target_bitrate = total;
  cfg.rc_min_quantizer = 2;
  cfg.rc_max_quantizer = 56;
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_undershoot_pct = 50;
  cfg.rc_overshoot_pct = 50;
  cfg.rc_buf_initial_sz = 500;
  cfg.rc_buf_optimal_sz = 600;
  cfg.rc_buf_sz = 1000;
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.ss_number_layers = s.spatial;
  cfg.ts_number_layers = s.temporal;
  static const double kCumulative[3][3] = {{1.0}, {0.6, 1.0}, {0.6, 0.8, 1.0}};
  vp9e_temporal_layering_mode mode = VP9E_TEMPORAL_LAYERING_MODE_NOLAYERING;
  if (s.temporal == 2) {
    mode = VP9E_TEMPORAL_LAYERING_MODE_0101;
    cfg.ts_rate_decimator[0] = 2, cfg.ts_rate_decimator[1] = 1;
    cfg.ts_periodicity = 2;
    cfg.ts_layer_id[0] = 0, cfg.ts_layer_id[1] = 1;
  } else if (s.temporal == 3) {
    mode = VP9E_TEMPORAL_LAYERING_MODE_0212;
    cfg.ts_rate_decimator[0] = 4, cfg.ts_rate_decimator[1] = 2, cfg.ts_rate_decimator[2] = 1;
    cfg.ts_periodicity = 4;
    cfg.ts_layer_id[0] = 0, cfg.ts_layer_id[1] = 2, cfg.ts_layer_id[2] = 1, cfg.ts_layer_id[3] = 2;
  } else {
    cfg.ts_rate_decimator[0] = 1;
    cfg.ts_periodicity = 1;
  }
  cfg.temporal_layering_mode = mode;
  for (uint32_t sl = 0; sl < s.spatial; ++sl) {
    cfg.ss_target_bitrate[sl] = s.layerKbps[sl];
    for (uint32_t tl = 0; tl < s.temporal; ++tl)
      cfg.layer_target_bitrate[sl * s.temporal + tl] =
          (unsigned)(s.layerKbps[sl] * kCumulative[s.temporal - 1][tl]);
  }
  if (vpx_codec_enc_init(ctx, vpx_codec_vp9_cx(), &cfg, 0) != 0) return false;
  vpx_svc_extra_cfg_t svc = {};
  for (uint32_t l = 0; l < s.spatial * s.temporal; ++l) {
    svc.max_quantizers[l] = 56;
    svc.min_quantizers[l] = 2;
  }
  for (uint32_t sl = 0; sl < s.spatial; ++sl) {
    svc.scaling_factor_num[sl] = 1;
    svc.scaling_factor_den[sl] = 1 << (s.spatial - 1 - sl);
    svc.speed_per_layer[sl] = s.speed;
  }
  svc.temporal_layering_mode = mode;
  if (s.spatial * s.temporal > 1) {
    vpx_codec_control(ctx, VP9E_SET_SVC, 1);
    vpx_codec_control(ctx, VP9E_SET_SVC_PARAMETERS, &svc);
  }
  vpx_codec_control(ctx, VP8E_SET_CPUUSED, s.speed);
  vpx_codec_control(ctx, VP9E_SET_TILE_COLUMNS, s.tileColumnsLog2);
  vpx_codec_control(ctx, VP9E_SET_ROW_MT, s.threads > 1 ? 1 : 0);
  vpx_codec_control(ctx, VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(ctx, VP9E_SET_NOISE_SENSITIVITY, 0);
  vpx_codec_control(ctx, VP9E_SET_AQ_MODE, 3);
  return true;
}

#endif
