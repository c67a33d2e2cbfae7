// The demo's frame-counter strip, as the library's demo endpoint and the
// outside clients draw and read it: 36 blocks one block width below the
// top edge (4 sync bits 1010, 8 bits of the sender's letter, a 24-bit
// frame counter, most significant first), full luma for a one and none for
// a zero, a block width of a fortieth of the picture's width (even, at
// least 4), so that a picture scaled on its way keeps blocks of the width
// its receiver expects. A frame is read at the centre half of each block.

export const STRIP_BITS = 36;
// The counters of the warm-up (before a sender decodes its peers) and of
// the wait for its peers to decode it; the run counts from 0.
export const WARM_UP = 0x800000;
export const SEEN = 0xC00000;

export function blockSize(width) {
  return Math.max(4, Math.floor(width / 40) & ~1);
}

export function fits(width, height) {
  const b = blockSize(width);
  return b * (STRIP_BITS + 2) <= width && 2 * b <= height;
}

// Draws the strip of letter and counter into a 2D canvas context of that
// size; nothing where the picture is too small to carry it.
export function drawStrip(ctx, width, height, letter, counter) {
  if (!fits(width, height)) return;
  const b = blockSize(width);
  const bits = [1, 0, 1, 0];  // the sync bits, then the letter and the counter
  const code = letter.charCodeAt(0) & 0xFF;
  for (let i = 7; i >= 0; --i) bits.push((code >> i) & 1);
  for (let i = 23; i >= 0; --i) bits.push((counter >> i) & 1);
  for (let i = 0; i < STRIP_BITS; ++i) {
    ctx.fillStyle = bits[i] ? '#ffffff' : '#000000';
    ctx.fillRect(b * (i + 1), b, b, b);
  }
}

// {letter, counter} from a luma plane (rows of stride bytes; only the rows
// down to twice the block width are read), or null without the sync bits.
export function readStrip(luma, stride, width, height) {
  if (!fits(width, height)) return null;
  const b = blockSize(width);
  const y0 = b + (b >> 2), half = b >> 1;
  let high = 0, low = 0;  // the first 12 bits and the 24 of the counter
  for (let i = 0; i < STRIP_BITS; ++i) {
    const x0 = b * (i + 1) + (b >> 2);
    let sum = 0;
    for (let row = y0; row < y0 + half; ++row)
      for (let col = x0, at = row * stride + x0; col < x0 + half; ++col, ++at) sum += luma[at];
    const one = sum / (half * half) > 128 ? 1 : 0;
    if (i < 12) high = (high << 1) | one;
    else low = (low << 1) | one;
  }
  if (high >> 8 !== 0xA) return null;
  return {letter: String.fromCharCode(high & 0xFF), counter: low >>> 0};
}

// The rows a strip reader needs of a picture of that size (even, for the
// chroma planes' alignment when a frame copies a rectangle).
export function stripRows(width, height) {
  return Math.min(height & ~1, (2 * blockSize(width) + 1) & ~1);
}
