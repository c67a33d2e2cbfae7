"""The VP9 SVC comparison: runs the BM_Svc rows of bench_vp9encoder (this
encoder and libvpx's SVC encoder at speed 7 and 8, 720p30, three spatial
and three temporal layers, four rates, 1 and 4 threads), decodes every
stream with ffmpeg, measures each against the clip with ffmpeg's psnr and
ssim filters, and prints frames per second, their ratios, and the
BD-rates of this encoder against each libvpx speed (bench/bdrate.py).

    python3 bench/vp9svc.py build/bench/bench/bench_vp9encoder [--keep DIR]
        [--source testsrc2|mandelbrot|life|...] [--frames N] [--skip N] [--filter REGEX]
        [--speed 0-3] [--params [--motion-grid]]

This encoder is configured as the plug-in configures it: from the
operating mode of three spatial layers whose complexity (and frame-rate
level) gives the speed level, so every layer runs its CPU profile's
settings (the motion grid, search accuracy and ranges, intra modes,
filters, quantiser bounds). --params codes it from the coding parameters'
defaults instead, with the speed level's intra coding modes (the earlier
rows); --motion-grid adds the motion grid and its refinement there.

ffmpeg decodes through its libvpx-vp9 decoder, which gives one picture a
superframe (the top spatial layer); its own vp9 decoder gives every layer
frame of the superframe, each a picture.

Pictures graceful degradation drops (no superframe for an input picture)
are counted in the dropped column and left out of PSNR and SSIM, which
compare each delivered picture with its own source; rates count the clip's
whole duration. A PSNR over every input picture with the last picture
repeated would mostly measure the motion between pictures, not the coding.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdrate  # noqa: E402

W, H = 1280, 720
FRAMES = 150
ENCODERS = ("ours", "libvpx7", "libvpx8")


def make_clip(path, source):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "%s=size=%dx%d:rate=30" % (source, W, H), "-frames:v", str(FRAMES),
                    "-pix_fmt", "yuv420p", "-f", "rawvideo", path], check=True)


def pictures(stream):
    """(input picture index, byte count) of each picture (IVF frame) of a
    stream: the bench stamps each picture with the index of the input
    picture it codes, so an input picture the encoder dropped is a gap."""
    data, at, out = open(stream, "rb").read(), 32, []
    while at + 12 <= len(data):
        n = int.from_bytes(data[at:at + 4], "little")
        out.append((int.from_bytes(data[at + 4:at + 12], "little"), n))
        at += 12 + n
    return out


def quality(stream, clip, delivered, skip=0):
    """(Y PSNR, Y SSIM in dB) of a stream against the clip's pictures it
    delivered (the input indexes delivered), leaving out the first skip
    input pictures. A dropped picture is left out of the mean rather than
    compared with the next picture's source (which would pair every later
    picture with the wrong source)."""
    kept = set(delivered)
    missing = [n for n in range(skip, FRAMES) if n not in kept]
    before = sum(1 for n in delivered if n < skip)
    drop = "".join("+eq(n\\,%d)" % n for n in missing)
    ref = "select='gte(n\\,%d)*not(0%s)'," % (skip, drop)
    main = "trim=start_frame=%d," % before if before else ""
    out = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-c:v", "libvpx-vp9", "-i", stream,
         "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H), "-framerate", "30",
         "-i", clip, "-filter_complex",
         "[0:v]%ssetpts=N/30/TB,split[a0][a1];[1:v]%ssetpts=N/30/TB,split[b0][b1];"
         "[a0][b0]psnr;[a1][b1]ssim" % (main, ref),
         "-f", "null", "-"],
        capture_output=True, text=True, check=True).stderr
    psnr = float(re.search(r"PSNR y:([0-9.]+|inf)", out).group(1))
    ssim = float(re.search(r"SSIM Y:([0-9.]+)", out).group(1))
    frames = re.findall(r"frame=\s*(\d+)", out)
    if frames and int(frames[-1]) != len(delivered) - before:
        raise RuntimeError("%s decoded to %s pictures, %d delivered" %
                           (stream, frames[-1], len(delivered) - before))
    return psnr, bdrate.ssim_db(ssim)


def main():
    global FRAMES
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bench")
    p.add_argument("--keep", help="folder for the clip, streams and results (kept)")
    p.add_argument("--filter", default="BM_Svc", help="benchmark filter (default BM_Svc)")
    p.add_argument("--source", default="testsrc2",
                   help="ffmpeg lavfi source of the clip (testsrc2, mandelbrot, life, ...)")
    p.add_argument("--frames", type=int, default=FRAMES, help="pictures (at most 300)")
    p.add_argument("--speed", type=int, help="this encoder's speed level (0-3; default: the configuration's)")
    p.add_argument("--params", action="store_true",
                   help="this encoder from the coding parameters' defaults, not the operating mode")
    p.add_argument("--motion-grid", action="store_true",
                   help="with --params: the motion grid and its refinement (as the CPU profiles)")
    p.add_argument("--skip", type=int, default=0,
                   help="leave the first pictures out of rates and qualities (the start-up)")
    a = p.parse_args()
    FRAMES = a.frames
    work = a.keep or tempfile.mkdtemp(prefix="vp9svc")
    os.makedirs(work, exist_ok=True)
    clip = os.path.join(work, "%s_%d.yuv" % (a.source, FRAMES))
    if not os.path.exists(clip):
        make_clip(clip, a.source)
    result = os.path.join(work, "bench.json")
    env = dict(os.environ, ZELKA_SVC_SOURCE=clip, ZELKA_SVC_OUT=work)
    if a.speed is not None:
        env["ZELKA_SVC_SPEED"] = str(a.speed)
    if a.params:
        env["ZELKA_SVC_CONFIG"] = "params"
    if a.motion_grid:
        env["ZELKA_SVC_MOTION_GRID"] = "1"
    subprocess.run([a.bench, "--benchmark_filter=" + a.filter, "--benchmark_out=" + result,
                    "--benchmark_out_format=json"], env=env, check=True, stdout=subprocess.DEVNULL)
    runs = {}
    for b in json.load(open(result))["benchmarks"]:
        m = re.match(r"BM_Svc(Ours|LibvpxSpeed(\d))720p3x3/(\d+)/(\d+)", b["name"])
        if not m or "fps" not in b:
            continue
        enc = "ours" if m.group(1) == "Ours" else "libvpx" + m.group(2)
        threads, kbps = int(m.group(3)), int(m.group(4))
        stream = os.path.join(work, "%s_t%d_%d.ivf" % (enc, threads, kbps))
        coded = [(n, size) for n, size in pictures(stream) if n < FRAMES]
        psnr, ssim = quality(stream, clip, [n for n, _ in coded], a.skip)
        sizes = [size for n, size in coded if n >= a.skip]
        # The rate over the clip's duration: a dropped picture costs no
        # bits but still takes its 1/30 s.
        runs[(enc, threads, kbps)] = dict(fps=b["fps"], cpu_fps=b["cpu_fps"],
                                          kbps=sum(sizes) * 8 * 30 / (FRAMES - a.skip) / 1000,
                                          dropped=FRAMES - a.skip - len(sizes),
                                          psnr=psnr, ssim=ssim)
    print("encoder  threads target  kbps     fps  cpu_fps  PSNR-Y  SSIM-Y(dB) dropped")
    for k in sorted(runs):
        r = runs[k]
        print("%-8s %7d %6d %6.0f %7.1f %8.1f %7.2f %8.2f %7d" %
              (k + (r["kbps"], r["fps"], r["cpu_fps"], r["psnr"], r["ssim"], r["dropped"])))
    rates = sorted({k[2] for k in runs})
    for threads in sorted({k[1] for k in runs}):
        for ref in ENCODERS[1:]:
            keys = [("ours", threads, r) for r in rates], [(ref, threads, r) for r in rates]
            if not all(k in runs for k in keys[0] + keys[1]):
                continue
            line = "%d thread%s, ours against %s:" % (threads, "" if threads == 1 else "s", ref)
            for what in ("fps", "cpu_fps"):
                ratios = [runs[o][what] / runs[t][what] for o, t in zip(*keys)]
                line += " %s x%.2f" % (what, math.exp(sum(map(math.log, ratios)) / len(ratios)))
            for metric in ("psnr", "ssim"):
                try:
                    bd = bdrate.bd_rate([(runs[k]["kbps"], runs[k][metric]) for k in keys[1]],
                                        [(runs[k]["kbps"], runs[k][metric]) for k in keys[0]])
                    line += ", BD-rate %s %+.1f %%" % (metric.upper(), bd)
                except ValueError as e:
                    line += ", BD-rate %s: %s" % (metric.upper(), e)
            print(line)


if __name__ == "__main__":
    main()
