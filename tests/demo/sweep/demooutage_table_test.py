#!/usr/bin/python3
"""The outage table over summaries written here: three endpoints (every
sender to every other), a chat line that never arrived with and without a
report, a line that arrived twice, a reconnection where another interface
stayed up, and the statuses given one per summary.

  demooutage_table_test.py SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
TOOL = os.path.join(SOURCE, "demo", "tools", "zelka-demo-outage")
problems = []


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, not {want!r}")


def summary(name, peers, lines, received, failed=(), callbacks=()):
    """An endpoint that sent frames every 100 ms from 0 to 20 s (but for a
    pause of A's frames from 5 to 8 s, the event), the chat `lines` at 1 s
    apart, and received every frame of `peers` and the chat `received`."""
    frames = [[0, t, p] for p in peers for t in range(0, 20000, 100)
              if not (p == "A" and 5000 <= t < 8000)]
    sent = [[0, t] for t in range(0, 20000, 100) if not (name == "A" and 5000 <= t < 8000)]
    return {"name": name, "connect": {"endMs": 20000},
            "received": {"frames": frames}, "sent": {"frames": sent},
            "chat": {"sent": lines, "received": [{"from": f, "body": b, "ms": ms}
                                                  for f, b, ms in received]},
            "chatSends": [[1000.0 * (i + 1), True] for i in range(len(lines))],
            "chatFailed": [list(f) for f in failed], "callbacks": [list(c) for c in callbacks]}


def run(kind, summaries, statuses, check="1"):
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for s in summaries:
            path = os.path.join(folder, s["name"] + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(s, f)
            paths.append(path)
        out = os.path.join(folder, "outage.json")
        args = [sys.executable, TOOL, "--kind", kind, "--start", "5000", "--end", "8000",
                "--check", check, "--json", out]
        for status in statuses:
            args += ["--status", str(status)]
        done = subprocess.run(args + paths, capture_output=True, text=True, timeout=60)
        table = json.load(open(out, encoding="utf-8")) if os.path.exists(out) else None
        return done.returncode, done.stdout + done.stderr, table


A_LINES = ["A line 1", "A line 2", "A line 3"]
B_C = [("B", "B line 1", 9000), ("C", "C line 1", 9000)]
# Every line reached both others once.
good = [
    summary("A", "BC", A_LINES, B_C),
    summary("B", "AC", ["B line 1"], [("A", x, 9000) for x in A_LINES] + B_C[1:]),
    summary("C", "AB", ["C line 1"], [("A", x, 9000) for x in A_LINES] + B_C[:1]),
]
code, text, table = run("udp", good, [0, 0, 0], check="5")
expect("three endpoints, status", code, 0)
expect("three endpoints, directions", len(table["directions"]) if table else None, 6)
expect("three endpoints, verdict", "CHECK passed" in text, True)
a_to_b = [d for d in table["directions"] if d["from"] == "A" and d["to"] == "B"][0]
expect("A to B, back after the end", a_to_b["afterEnd"], 0.0)
expect("A to B, stopped at", a_to_b["stoppedAt"], -0.1)

# A's second line never reached B: a miss unless A was told.
lost = [dict(x) for x in good]
lost[1] = summary("B", "AC", ["B line 1"], [("A", "A line 1", 9000), ("A", "A line 3", 9000),
                                             ("C", "C line 1", 9000)])
code, text, _ = run("udp", lost, [0, 0, 0], check="5")
expect("a line lost in silence, status", code, 1)
expect("a line lost in silence, named", "'A line 2' neither arrived nor was reported" in text, True)
lost[0] = summary("A", "BC", A_LINES, B_C, failed=[(2000.0,)])
code, text, _ = run("udp", lost, [0, 0, 0], check="5")
expect("a line lost and reported, status", code, 0)

# A line sent while the receiver said it was away (reconnecting) is not
# expected at it.
away = [dict(x) for x in lost]
away[0] = summary("A", "BC", A_LINES, B_C)
away[1] = summary("B", "AC", ["B line 1"], [("A", "A line 1", 9000), ("A", "A line 3", 9000),
                                             ("C", "C line 1", 9000)],
                  callbacks=[(1500.0, "reconnecting 1 5 1"), (2500.0, "reconnected")])
code, text, _ = run("udp", away, [0, 0, 0], check="5")
expect("a line sent while the receiver was away, status", code, 0)

# A line that arrived twice is a miss.
twice = [dict(x) for x in good]
twice[2] = summary("C", "AB", ["C line 1"],
                   [("A", x, 9000) for x in A_LINES + ["A line 1"]] + B_C[:1])
code, text, _ = run("udp", twice, [0, 0, 0], check="5")
expect("a line twice, named", "1 lines arrived more than once" in text, True)

# Where another interface stayed up, a reconnection is a miss; the
# recovery counts from the event's start (3 s of pause, over 1 s).
moved = [dict(x) for x in good]
moved[0] = summary("A", "BC", A_LINES, B_C, callbacks=[(5200.0, "reconnecting 1 5 1")])
code, text, _ = run("link-addr", moved, [0, 0, 0], check="1")
expect("link-addr, reconnecting named", "although another interface was up" in text, True)
expect("link-addr, from the start", "after the event's start, over 1.0 s" in text, True)

# Statuses: one per summary, and a non-zero one is a miss.
code, text, _ = run("udp", good, [0, 0], check="5")
expect("too few statuses", code, 2)
code, text, _ = run("udp", good, [0, 3, 0], check="5")
expect("a failed endpoint", "CHECK B exited with 3" in text, True)

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("outage table: every case as expected")
