"""The VP9 SVC encoder against libvpx's real-time SVC encoder, as a table:
makes each clip with ffmpeg, runs bench_vp9svcencoder on it for every
layer structure, and prints per content, layer structure and speed level
(speed -1: as the VP9 SVC plug-in builds the encoder) the fps ratio (this
encoder's pictures per CPU second in the encode calls over libvpx's, one
thread, geometric mean over the rates), the BD-rate of the top layer
(PSNR-Y against the total rate; negative: fewer bits than libvpx) and each
spatial layer's achieved rate over its target (lowest..highest over the
rates), libvpx's own row last. Under each of this encoder's rows, the same
over the rates at which the layer's quantiser stayed off the rate model's
floor and ceiling (at most a tenth of its frames there): what the rate
control reaches within the configured quantiser bounds ("-": none).

    python3 bench/vp9svctable.py build/bench/bench/bench_vp9svcencoder
        [--contents testsrc2,mandelbrot,life,text] [--layers 3x3,2x1]
        [--size 1280x720] [--frames 300] [--rates 200,350,...] [--speeds 0,1,2,3,-1]
        [--libvpx 7] [--keep DIR]

A content whose ffmpeg filter the installed ffmpeg lacks is skipped, its
reason printed. The scrolling text is drawn with DejaVu Sans Mono
(fonts-dejavu-core).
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

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
WORDS = ("rate control holds each layer within its target while the picture "
         "scrolls up line by line and every glyph edge costs bits").split()


def filters():
    out = subprocess.run(["ffmpeg", "-hide_banner", "-filters"], capture_output=True,
                         text=True).stdout
    return {m.group(1) for m in re.finditer(r"^\s*\S+\s+(\w+)\s+\S*->", out, re.M)}


def source(content, w, h, folder):
    """The lavfi graph of a content and the filters it needs."""
    if content == "text":
        text = os.path.join(folder, "text.txt")
        with open(text, "w") as f:
            for n in range(400):
                f.write("%04d %s\n" % (n, " ".join(WORDS[(n + k) % len(WORDS)] for k in range(9))))
        return ("color=c=white:size=%dx%d:rate=30,drawtext=fontfile=%s:textfile=%s:"
                "fontsize=%d:fontcolor=black:x=12:y=h/4-t*%d" % (w, h, FONT, text, max(h // 36, 8),
                                                                   max(h // 12, 4))), ["color", "drawtext"]
    if content == "life":
        # Cells of 4 by 4 samples: moving texture rather than noise.
        return ("life=size=%dx%d:rate=30:mold=10:ratio=0.2:death_color=#202020:"
                "life_color=#e0c080,scale=%d:%d:flags=neighbor" % (w // 4, h // 4, w, h)), ["life", "scale"]
    return "%s=size=%dx%d:rate=30" % (content, w, h), [content]


def make_clip(content, w, h, frames, folder, have):
    graph, needs = source(content, w, h, folder)
    missing = [n for n in needs if n not in have]
    if missing or (content == "text" and not os.path.exists(FONT)):
        return None, "ffmpeg lacks %s" % ", ".join(missing) if missing else "no font " + FONT
    path = os.path.join(folder, "%s_%dx%d_%d.yuv" % (content, w, h, frames))
    if not os.path.exists(path):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph,
                        "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", path],
                       check=True)
    return path, None


def run(bench, clip, w, h, frames, layers, rates, speeds, libvpx, folder):
    out = os.path.join(folder, "rows.json")
    env = dict(os.environ, ZELKA_SVC_SOURCE=clip, ZELKA_SVC_SIZE="%dx%d" % (w, h),
               ZELKA_SVC_FRAMES=str(frames), ZELKA_SVC_LAYERS=layers,
               ZELKA_SVC_RATES=",".join(map(str, rates)),
               ZELKA_SVC_SPEEDS=",".join(map(str, speeds)), ZELKA_SVC_LIBVPX=",".join(map(str, libvpx)))
    subprocess.run([bench, "--benchmark_out=" + out, "--benchmark_out_format=json"], env=env,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = {}
    for b in json.load(open(out))["benchmarks"]:
        m = re.match(r"BM_(Ours|Libvpx)/(-?\d+)/(\d+)", b["name"])
        if not m or "cpu_fps" not in b:
            continue
        spatial = int(layers.split("x")[0])
        rows[(m.group(1), int(m.group(2)), int(m.group(3)))] = dict(
            fps=b["cpu_fps"], psnr=b["psnr"],
            kbps=[b["kbps%d" % s] for s in range(spatial)],
            target=[b["target%d" % s] for s in range(spatial)],
            bound=[b.get("floor%d" % s, 0) + b.get("ceiling%d" % s, 0) for s in range(spatial)])
    return rows


def describe(rows, encoder, speed, rates, reference):
    mine = [rows.get((encoder, speed, r)) for r in rates]
    if any(m is None for m in mine):
        return "missing rows"
    ratios = [m["fps"] / o["fps"] for m, o in zip(mine, reference)]
    fps = math.exp(sum(map(math.log, ratios)) / len(ratios))
    try:
        bd = "%+.1f %%" % bdrate.bd_rate([(sum(o["kbps"]), o["psnr"]) for o in reference],
                                         [(sum(m["kbps"]), m["psnr"]) for m in mine])
    except ValueError as e:
        bd = str(e)
    spread, held = [], []
    for s in range(len(mine[0]["kbps"])):
        got = [m["kbps"][s] / max(m["target"][s], 1) for m in mine]
        spread.append("%.2f..%.2f" % (min(got), max(got)))
        # The rates at which the layer's quantiser stayed off its bounds
        # (at most a tenth of its frames at the floor or the ceiling).
        free = [g for g, m in zip(got, mine) if m["bound"][s] <= 0.1]
        held.append("%.2f..%.2f" % (min(free), max(free)) if free else "-")
    top = " ".join("%.1f" % m["psnr"] for m in mine)
    line = "%5.2fx  %-12s %-32s %s" % (fps, bd, " ".join(spread), top)
    if encoder == "Ours":
        line += "\n%-26s within the quantiser bounds: %s" % ("", " ".join(held))
    return line


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bench")
    p.add_argument("--contents", default="testsrc2,mandelbrot,life,text")
    p.add_argument("--layers", default="3x3,2x1")
    p.add_argument("--size", default="1280x720")
    p.add_argument("--frames", type=int, default=300)
    p.add_argument("--rates", default="150,300,600,1000,1700,2600,4000")
    p.add_argument("--speeds", default="0,1,2,3,-1")
    p.add_argument("--libvpx", default="7")
    p.add_argument("--keep", help="folder for the clips and rows (kept)")
    a = p.parse_args()
    w, h = map(int, a.size.split("x"))
    rates = [int(r) for r in a.rates.split(",")]
    speeds = [int(s) for s in a.speeds.split(",")]
    libvpx = [int(s) for s in a.libvpx.split(",")]
    folder = a.keep or tempfile.mkdtemp(prefix="vp9svctable")
    os.makedirs(folder, exist_ok=True)
    have = filters()
    print("%dx%d, %d pictures at 30 fps, rates %s kbps; against libvpx speed %d" %
          (w, h, a.frames, a.rates, libvpx[0]))
    print("content     layers speed  fps      BD-rate      rate/target per layer (lo..hi)   "
          "top PSNR-Y per rate")
    for content in a.contents.split(","):
        clip, why = make_clip(content, w, h, a.frames, folder, have)
        if clip is None:
            print("%-11s skipped: %s" % (content, why))
            continue
        for layers in a.layers.split(","):
            rows = run(a.bench, clip, w, h, a.frames, layers, rates, speeds, libvpx, folder)
            reference = [rows.get(("Libvpx", libvpx[0], r)) for r in rates]
            if any(r is None for r in reference):
                print("%-11s %-6s libvpx rows missing" % (content, layers))
                continue
            for speed in speeds:
                print("%-11s %-6s %5s  %s" % (content, layers, "plug" if speed < 0 else speed,
                                             describe(rows, "Ours", speed, rates, reference)))
            print("%-11s %-6s vpx%-2d  %s" % (content, layers, libvpx[0],
                                             describe(rows, "Libvpx", libvpx[0], rates, reference)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
