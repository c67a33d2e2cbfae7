// The demo's frame-counter strip, as the library's endpoints and the
// outside clients draw and read it: 36 square blocks one block below the
// top edge, 4 sync bits (1010), 8 bits of the sender's first letter and 24
// bits of frame counter, most significant first; a one is full luma, a zero
// none (white and black on a canvas, which the browser's RGB to I420
// conversion makes 235 and 16). Plain ES module: pages and node alike.

export const STRIP_BITS = 36;
const SYNC = 0xA;

// The block's side in pixels for a picture this wide.
export function blockSize(width) {
  return Math.max(4, Math.floor(width / 40) & ~1);
}

// Whether a picture of this size has room for the strip.
export function fits(width, height) {
  const b = blockSize(width);
  return b * (STRIP_BITS + 2) <= width && 2 * b <= height;
}

// The rows a reader needs (the strip and the block above it), even so
// that a 4:2:0 copy of them is whole.
export function stripRows(width) {
  return (2 * blockSize(width) + 1) & ~1;
}

// Draws the strip of `name` (its first letter) and `counter` on a 2D
// context whose canvas is `width` wide; nothing where it does not fit.
export function drawStrip(ctx, width, height, name, counter) {
  if (!fits(width, height)) return;
  const b = blockSize(width);
  const bits = [];
  const head = (SYNC << 8) | (name.charCodeAt(0) & 0xFF);
  for (let i = 11; i >= 0; --i) bits.push((head >> i) & 1);
  for (let i = 23; i >= 0; --i) bits.push((counter >> i) & 1);
  for (let i = 0; i < STRIP_BITS; ++i) {
    ctx.fillStyle = bits[i] ? '#ffffff' : '#000000';
    ctx.fillRect(b * (i + 1), b, b, b);
  }
}

// {name, counter} from a luma plane (`luma[row * stride + col]`) of a
// picture `width` wide and at least `rows` high, or null without the sync
// bits. Each block is read as the mean of its middle half.
export function readStrip(luma, width, rows, stride) {
  const b = blockSize(width);
  if (b * (STRIP_BITS + 2) > width || 2 * b > rows) return null;
  let head = 0;
  let counter = 0;
  const y0 = b + (b >> 2);
  for (let i = 0; i < STRIP_BITS; ++i) {
    const x0 = b * (i + 1) + (b >> 2);
    let sum = 0;
    let count = 0;
    for (let row = y0; row < y0 + (b >> 1); ++row) {
      for (let col = x0; col < x0 + (b >> 1); ++col, ++count) sum += luma[row * stride + col];
    }
    const one = count > 0 && sum / count > 128 ? 1 : 0;
    if (i < 12) head = (head << 1) | one;
    else counter = counter * 2 + one;
  }
  if (head >> 8 !== SYNC) return null;
  return { name: String.fromCharCode(head & 0xFF), counter };
}

// Reads the strip of a WebCodecs VideoFrame (I420, I420A, NV12 or an RGB
// format), copying only the rows it needs; null without a strip or where
// the frame cannot be copied.
export async function readFrameStrip(frame) {
  const width = frame.visibleRect ? frame.visibleRect.width : frame.codedWidth;
  const height = frame.visibleRect ? frame.visibleRect.height : frame.codedHeight;
  if (!frame.format || !fits(width, height)) return null;
  const x = frame.visibleRect ? frame.visibleRect.x & ~1 : 0;
  const y = frame.visibleRect ? frame.visibleRect.y & ~1 : 0;
  const rect = { x, y, width: width & ~1, height: Math.min(stripRows(width), height & ~1) };
  const buffer = new Uint8Array(frame.allocationSize({ rect }));
  const layout = await frame.copyTo(buffer, { rect });
  const plane = layout[0];
  if (/^(I4|NV12)/.test(frame.format)) {
    return readStrip(buffer.subarray(plane.offset), rect.width, rect.height, plane.stride);
  }
  if (/^(RGB|BGR)/.test(frame.format)) {
    // BT.601 limited-range luma of four-byte pixels.
    const red = frame.format.startsWith('RGB') ? 0 : 2;
    const luma = new Uint8Array(rect.width * rect.height);
    for (let row = 0; row < rect.height; ++row) {
      for (let col = 0; col < rect.width; ++col) {
        const p = plane.offset + row * plane.stride + 4 * col;
        luma[row * rect.width + col] =
          16 + (66 * buffer[p + red] + 129 * buffer[p + 1] + 25 * buffer[p + 2 - red] + 128) / 256;
      }
    }
    return readStrip(luma, rect.width, rect.height, rect.width);
  }
  return null;
}
