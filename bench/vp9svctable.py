"""The VP9 SVC encoder against libvpx's real-time SVC encoder, as a table:
runs bench_vp9svcencoder on each content, size and layer structure (the
camera contents are made by the benchmark itself with ffmpeg, the others
here) and prints per content, layer structure and speed level (speed -1:
as the VP9 SVC plug-in builds the encoder) the fps ratio of every run
(this encoder's pictures per CPU second in the encode calls over
libvpx's in the same run, one thread, geometric mean over the rates), the
BD-rate of the top layer (PSNR-Y against the total rate; negative: fewer
bits than libvpx) and each spatial layer's achieved rate over its target
(lowest..highest over the rates), libvpx's own row last. Under each row,
per rate, the achieved kbps of each layer and the pictures left out (of
the clip's), and for this encoder the rates at which every layer's
quantiser stayed off the rate model's floor and ceiling (at most a tenth
of its frames there): what the rate control reaches within the configured
quantiser bounds ("-": none). libvpx's rows whose total came out above
1.3 times the target (its quantiser ceiling reached) stay out of the
BD-rate, which then needs four rates where libvpx held.

    python3 bench/vp9svctable.py build/release/bench/bench_vp9svcencoder
        [--contents camera,noisy,testsrc2,mandelbrot,life,text] [--layers 3x3,2x1]
        [--sizes 1280x720,1920x1080] [--frames 150] [--rates 500,800,...]
        [--speeds 0,1,2,3,-1] [--libvpx 7] [--runs 3] [--cpu N] [--keep DIR]

Without --rates each size takes the rates of 720p (400 to 3200 kbps)
scaled by its pixel count. --cpu pins each run to that processor
(taskset). A content whose ffmpeg filter the installed ffmpeg lacks is
skipped, its reason printed. The scrolling text is drawn with DejaVu Sans
Mono (fonts-dejavu-core).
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


CAMERA = ("camera", "noisy")
RATES_720P = (400, 650, 1000, 1600, 2400, 3200)


def make_clip(content, w, h, frames, folder, have):
    if content in CAMERA:
        missing = [n for n in ("zoompan", "noise", "geq", "gblur", "blend", "overlay", "eq")
                   if n not in have]
        return (None, "ffmpeg lacks %s" % ", ".join(missing)) if missing else (content, None)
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


def run(bench, clip, w, h, frames, layers, rates, speeds, libvpx, folder, cpu):
    out = os.path.join(folder, "rows.json")
    env = dict(os.environ, ZELKA_SVC_SIZE="%dx%d" % (w, h),
               ZELKA_SVC_FRAMES=str(frames), ZELKA_SVC_LAYERS=layers,
               ZELKA_SVC_RATES=",".join(map(str, rates)),
               ZELKA_SVC_SPEEDS=",".join(map(str, speeds)), ZELKA_SVC_LIBVPX=",".join(map(str, libvpx)))
    env.pop("ZELKA_SVC_SOURCE", None)
    env.pop("ZELKA_SVC_CONTENT", None)
    if clip in CAMERA:
        env["ZELKA_SVC_CONTENT"] = clip
    else:
        env["ZELKA_SVC_SOURCE"] = clip
    pin = ["taskset", "-c", str(cpu)] if cpu is not None else []
    subprocess.run(pin + [bench, "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rows = {}
    for b in json.load(open(out))["benchmarks"]:
        m = re.match(r"BM_(Ours|Libvpx)/(-?\d+)/(\d+)", b["name"])
        if not m or "cpu_fps" not in b:
            continue
        spatial = int(layers.split("x")[0])
        rows[(m.group(1), int(m.group(2)), int(m.group(3)))] = dict(
            fps=b["cpu_fps"], psnr=b["psnr"], dropped=int(b.get("dropped", 0)),
            kbps=[b["kbps%d" % s] for s in range(spatial)],
            target=[b["target%d" % s] for s in range(spatial)],
            bound=[b.get("floor%d" % s, 0) + b.get("ceiling%d" % s, 0) for s in range(spatial)])
    return rows


def held(row, rate):
    """Whether a row's total came out within 1.3 times its target."""
    return sum(row["kbps"]) <= 1.3 * rate


def describe(runs, encoder, speed, rates, reference, frames):
    """The row's lines: fps ratio of every run, BD-rate, rate over target
    per layer, then per rate the kbps of each layer and the pictures left
    out."""
    mine = [runs[0].get((encoder, speed, r)) for r in rates]
    if any(m is None for m in mine):
        return "missing rows"
    fps = []
    for rows in runs:
        ratios = [rows[(encoder, speed, r)]["fps"] / rows[("Libvpx", reference, r)]["fps"]
                  for r in rates]
        fps.append("%.2f" % math.exp(sum(map(math.log, ratios)) / len(ratios)))
    ref = [(r, runs[0][("Libvpx", reference, r)]) for r in rates]
    ref = [(sum(o["kbps"]), o["psnr"]) for r, o in ref if held(o, r)]
    try:
        bd = "%+.1f %%" % bdrate.bd_rate(ref, [(sum(m["kbps"]), m["psnr"]) for m in mine])
    except ValueError as e:
        bd = str(e)
    spread, free = [], []
    for s in range(len(mine[0]["kbps"])):
        got = [m["kbps"][s] / max(m["target"][s], 1) for m in mine]
        spread.append("%.2f..%.2f" % (min(got), max(got)))
        # The rates at which the layer's quantiser stayed off its bounds
        # (at most a tenth of its frames at the floor or the ceiling).
        off = [g for g, m in zip(got, mine) if m["bound"][s] <= 0.1]
        free.append("%.2f..%.2f" % (min(off), max(off)) if off else "-")
    top = " ".join("%.1f" % m["psnr"] for m in mine)
    line = "%-16s %-12s %-32s %s" % ("/".join(fps), bd, " ".join(spread), top)
    per = "  ".join("%d:%s%s" % (r, "/".join("%.0f" % k for k in m["kbps"]),
                                 " -%d" % m["dropped"] if m["dropped"] else "")
                    for r, m in zip(rates, mine))
    line += "\n%-25s kbps per layer, pictures left out of %d: %s" % ("", frames, per)
    if encoder == "Ours":
        line += "\n%-25s within the quantiser bounds: %s" % ("", " ".join(free))
    return line


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bench")
    p.add_argument("--contents", default="camera,noisy")
    p.add_argument("--layers", default="3x3,2x1")
    p.add_argument("--sizes", "--size", default="1280x720,1920x1080")
    p.add_argument("--frames", type=int, default=150)
    p.add_argument("--rates", help="kbps, comma separated (else by the size)")
    p.add_argument("--speeds", default="0,1,2,3,-1")
    p.add_argument("--libvpx", default="7")
    p.add_argument("--runs", type=int, default=3, help="runs of each row, every one printed")
    p.add_argument("--cpu", type=int, help="processor to pin the runs to")
    p.add_argument("--keep", help="folder for the clips and rows (kept)")
    a = p.parse_args()
    speeds = [int(s) for s in a.speeds.split(",")]
    libvpx = [int(s) for s in a.libvpx.split(",")]
    folder = a.keep or tempfile.mkdtemp(prefix="vp9svctable")
    os.makedirs(folder, exist_ok=True)
    have = filters()
    load = os.getloadavg()
    print("%d pictures at 30 fps; against libvpx speed %d; %d runs; load %.1f %.1f %.1f" %
          (a.frames, libvpx[0], a.runs, *load))
    for size in a.sizes.split(","):
        w, h = map(int, size.split("x"))
        if a.rates:
            rates = [int(r) for r in a.rates.split(",")]
        else:
            rates = [int(round(r * w * h / (1280 * 720.0), -1)) for r in RATES_720P]
        print("\n%dx%d, rates %s kbps" % (w, h, ",".join(map(str, rates))))
        print("content     layers speed  fps (each run)   BD-rate      "
              "rate/target per layer (lo..hi)   top PSNR-Y per rate")
        for content in a.contents.split(","):
            clip, why = make_clip(content, w, h, a.frames, folder, have)
            if clip is None:
                print("%-11s skipped: %s" % (content, why))
                continue
            for layers in a.layers.split(","):
                runs = [run(a.bench, clip, w, h, a.frames, layers, rates, speeds, libvpx, folder,
                            a.cpu) for _ in range(max(a.runs, 1))]
                if any(("Libvpx", libvpx[0], r) not in rows for rows in runs for r in rates):
                    print("%-11s %-6s libvpx rows missing" % (content, layers))
                    continue
                for speed in speeds:
                    print("%-11s %-6s %5s  %s" % (content, layers, "plug" if speed < 0 else speed,
                                                 describe(runs, "Ours", speed, rates, libvpx[0],
                                                          a.frames)))
                print("%-11s %-6s vpx%-2d  %s" % (content, layers, libvpx[0],
                                                 describe(runs, "Libvpx", libvpx[0], rates,
                                                          libvpx[0], a.frames)))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
