"""Tests of bench/bdrate.py and of how bench/vp9svc.py measures a stream:
python3 -m unittest bench/bdrate_test.py (from the repository root), or
python3 bench/bdrate_test.py."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdrate  # noqa: E402
import vp9svc  # noqa: E402

# A curve of the usual shape: quality rising with the log of the rate.
REF = [(600, 33.1), (1000, 35.0), (1600, 36.8), (2500, 38.3)]


class BdRateTest(unittest.TestCase):
    def test_a_cubic_through_four_points_is_found_exactly(self):
        c = [2.0, -0.5, 0.25, 0.01]
        xs = [30.0, 33.0, 36.5, 40.0]
        ys = [sum(ck * x ** k for k, ck in enumerate(c)) for x in xs]
        for got, want in zip(bdrate.cubic_fit(xs, ys), c):
            self.assertAlmostEqual(got, want, places=6)

    def test_the_same_curve_costs_nothing(self):
        self.assertAlmostEqual(bdrate.bd_rate(REF, REF), 0.0, places=9)

    def test_a_constant_rate_factor_is_its_percentage(self):
        for factor in (0.8, 1.05, 1.5):
            test = [(r * factor, q) for r, q in REF]
            self.assertAlmostEqual(bdrate.bd_rate(REF, test), (factor - 1) * 100, places=6)
            self.assertAlmostEqual(bdrate.bd_rate(test, REF), (1 / factor - 1) * 100, places=6)

    def test_better_quality_at_the_same_rates_saves_bits(self):
        test = [(r, q + 0.5) for r, q in REF]
        self.assertLess(bdrate.bd_rate(REF, test), 0)
        self.assertGreater(bdrate.bd_rate(test, REF), 0)

    def test_only_the_overlap_counts(self):
        # Beyond the reference's range the test curve's points change nothing
        # as long as its cubic stays the same inside it.
        test = [(r * 1.2, q) for r, q in REF]
        wide = [(r * 1.2, q) for r, q in REF] + [(6000, 42.0)]
        self.assertAlmostEqual(bdrate.bd_rate(REF, test), 20.0, places=6)
        self.assertTrue(math.isfinite(bdrate.bd_rate(REF, wide)))

    def test_curves_that_cannot_be_compared_are_refused(self):
        apart = [(r, q + 10) for r, q in REF]
        with self.assertRaises(ValueError):
            bdrate.bd_rate(REF, apart)
        with self.assertRaises(ValueError):
            bdrate.bd_rate(REF, REF[:3])
        with self.assertRaises(ValueError):
            bdrate.bd_rate(REF, [(0, 30)] + REF[1:])
        with self.assertRaises(ValueError):
            bdrate.cubic_fit([1, 1, 1, 1], [1, 2, 3, 4])

    def test_ssim_in_db(self):
        self.assertAlmostEqual(bdrate.ssim_db(0.99), 20.0, places=9)
        self.assertEqual(bdrate.ssim_db(1.0), 99.0)


class SvcMeasureTest(unittest.TestCase):
    """A stream whose encoder dropped input pictures is measured against the
    pictures it delivered: each picture against its own source."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vp9svcmeasure")
        self.saved = vp9svc.W, vp9svc.H, vp9svc.FRAMES
        vp9svc.W, vp9svc.H, vp9svc.FRAMES = 128, 96, 12

    def tearDown(self):
        vp9svc.W, vp9svc.H, vp9svc.FRAMES = self.saved
        shutil.rmtree(self.dir)

    def stream_dropping(self, dropped):
        """The clip (a moving pattern) and an IVF stream of it, every picture
        a key picture, without the pictures dropped: the others keep their
        input index as the bench writes them."""
        clip, full = os.path.join(self.dir, "clip.yuv"), os.path.join(self.dir, "full.ivf")
        size = "%dx%d" % (vp9svc.W, vp9svc.H)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=%s:rate=30" % size, "-frames:v", str(vp9svc.FRAMES),
                        "-pix_fmt", "yuv420p", "-f", "rawvideo", clip], check=True)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo",
                        "-pix_fmt", "yuv420p", "-s", size, "-framerate", "30", "-i", clip,
                        "-c:v", "libvpx-vp9", "-g", "1", "-crf", "10", "-b:v", "0", full],
                       check=True)
        data = open(full, "rb").read()
        out, at, index = bytearray(data[:32]), 32, 0
        while at + 12 <= len(data):
            n = int.from_bytes(data[at:at + 4], "little")
            if index not in dropped:
                out += data[at:at + 4] + index.to_bytes(8, "little") + data[at + 12:at + 12 + n]
            at, index = at + 12 + n, index + 1
        stream = os.path.join(self.dir, "dropped.ivf")
        open(stream, "wb").write(out)
        return clip, stream

    def test_dropped_pictures_leave_gaps_and_are_left_out(self):
        clip, stream = self.stream_dropping({2, 3, 7})
        got = vp9svc.pictures(stream)
        self.assertEqual([n for n, _ in got], [0, 1, 4, 5, 6, 8, 9, 10, 11])
        self.assertTrue(all(size > 0 for _, size in got))
        psnr, _ = vp9svc.quality(stream, clip, [n for n, _ in got])
        self.assertGreater(psnr, 35.0)
        # Compared in order of delivery instead, the pictures after the
        # first gap meet other pictures' sources.
        shifted, _ = vp9svc.quality(stream, clip, list(range(len(got))))
        self.assertLess(shifted, psnr - 10)
        # Leaving out the first input pictures counts input indexes.
        skipped, _ = vp9svc.quality(stream, clip, [n for n, _ in got], skip=3)
        self.assertGreater(skipped, 35.0)


if __name__ == "__main__":
    unittest.main()
