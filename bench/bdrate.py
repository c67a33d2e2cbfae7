"""Bjontegaard delta rate: how many per cent more bits a test encoder needs
than a reference encoder for the same quality, averaged over the quality
range both curves cover.

Each curve is a list of (kbps, quality) points, quality in dB (PSNR, or
SSIM as -10 log10(1 - SSIM)). Each curve's log rate is fitted as a cubic
polynomial of quality by least squares (four points: the cubic through
them), both cubics are integrated over the overlap of the two quality
ranges, and the mean difference of log rate becomes a percentage:
positive means the test encoder needs more bits.

    python3 bench/bdrate.py REF_KBPS,REF_DB ... -- TEST_KBPS,TEST_DB ...

prints the BD-rate; bench/bdrate_test.py holds its tests.
"""
import math
import sys


def _solve(a, b):
    """Solves the square system a x = b by Gaussian elimination with
    partial pivoting (a and b are copied)."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        if abs(m[pivot][col]) < 1e-300:
            raise ValueError("the quality values do not determine a cubic")
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(col + 1, n):
            f = m[r][col] / m[col][col]
            for c in range(col, n + 1):
                m[r][c] -= f * m[col][c]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][c] * x[c] for c in range(r + 1, n))) / m[r][r]
    return x


def cubic_fit(xs, ys):
    """Least-squares cubic y = c0 + c1 x + c2 x^2 + c3 x^3, as [c0..c3].
    The x values are centred and scaled first, so the normal equations
    stay well conditioned; the coefficients returned are for the raw x."""
    if len(xs) != len(ys) or len(xs) < 4:
        raise ValueError("a cubic fit needs at least four points")
    mean = sum(xs) / len(xs)
    scale = max(abs(x - mean) for x in xs) or 1.0
    us = [(x - mean) / scale for x in xs]
    a = [[sum(u ** (i + j) for u in us) for j in range(4)] for i in range(4)]
    b = [sum(y * u ** i for u, y in zip(us, ys)) for i in range(4)]
    d = _solve(a, b)
    # Back to powers of x: sum d_k ((x - mean) / scale)^k.
    c = [0.0] * 4
    for k in range(4):
        for i in range(k + 1):
            c[i] += d[k] * math.comb(k, i) * (-mean) ** (k - i) / scale ** k
    return c


def _integral(c, lo, hi):
    def f(x):
        return sum(ck * x ** (k + 1) / (k + 1) for k, ck in enumerate(c))
    return f(hi) - f(lo)


def bd_rate(reference, test):
    """Per cent bit rate of test against reference at equal quality (each
    a list of (kbps, dB) points, at least four, rates above 0). ValueError
    when the quality ranges do not overlap."""
    for curve in (reference, test):
        if len(curve) < 4:
            raise ValueError("each curve needs at least four rate points")
        if any(r <= 0 for r, _ in curve):
            raise ValueError("rates must be above 0")
    lo = max(min(q for _, q in reference), min(q for _, q in test))
    hi = min(max(q for _, q in reference), max(q for _, q in test))
    if hi <= lo:
        raise ValueError("the quality ranges do not overlap")
    fits = [cubic_fit([q for _, q in c], [math.log(r) for r, _ in c]) for c in (reference, test)]
    mean = (_integral(fits[1], lo, hi) - _integral(fits[0], lo, hi)) / (hi - lo)
    return (math.exp(mean) - 1) * 100


def ssim_db(ssim):
    """SSIM as dB, -10 log10(1 - SSIM) (ffmpeg's figure in brackets)."""
    return 99.0 if ssim >= 1 else -10 * math.log10(1 - ssim)


def _points(args):
    return [tuple(float(v) for v in a.split(",")) for a in args]


if __name__ == "__main__":
    if "--" not in sys.argv:
        sys.exit(__doc__)
    at = sys.argv.index("--")
    print("%.2f %%" % bd_rate(_points(sys.argv[1:at]), _points(sys.argv[at + 1:])))
