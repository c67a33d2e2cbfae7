"""Tests of bench/bdrate.py: python3 -m unittest bench/bdrate_test.py
(from the repository root), or python3 bench/bdrate_test.py."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdrate  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
