// The strip of a decoded VideoFrame (WebCodecs, as MediaStreamTrackProcessor
// hands them out): only the rows the strip takes are copied out of the
// frame; its luma read straight from the planar and semi-planar formats,
// computed from the colour of the RGB ones, drawn through a canvas for a
// frame without a readable format.

import {readStrip, stripRows} from './strip.js';

const PLANAR = new Set(['I420', 'I420A', 'I422', 'I422A', 'I444', 'I444A', 'NV12']);
const RGB = {RGBA: [0, 1, 2], RGBX: [0, 1, 2], BGRA: [2, 1, 0], BGRX: [2, 1, 0]};

let buffer = new Uint8Array(0);
let canvas = null;

function room(size) {
  if (buffer.length < size) buffer = new Uint8Array(size);
  return buffer;
}

// {letter, counter} of the frame's strip, or null where it carries none
// (the frame stays open: its caller closes it).
export async function readFrameStrip(frame) {
  const width = frame.displayWidth, height = frame.displayHeight;
  const rows = stripRows(width, height);
  if (rows < 2) return null;
  if (PLANAR.has(frame.format) || RGB[frame.format]) {
    const rect = {x: frame.visibleRect.x, y: frame.visibleRect.y, width: width & ~1, height: rows};
    const size = frame.allocationSize({rect});
    const out = room(size);
    const layout = await frame.copyTo(out, {rect});
    if (PLANAR.has(frame.format)) return readStrip(out.subarray(layout[0].offset), layout[0].stride, width, rows);
    const [r, g, b] = RGB[frame.format];
    const stride = layout[0].stride, luma = new Uint8Array(width * rows);
    for (let y = 0; y < rows; ++y)
      for (let x = 0, at = layout[0].offset + y * stride; x < width; ++x, at += 4)
        luma[y * width + x] = (66 * out[at + r] + 129 * out[at + g] + 25 * out[at + b] + 4224) >> 8;
    return readStrip(luma, width, width, rows);
  }
  if (canvas === null || canvas.width !== width || canvas.height < rows) {
    canvas = new OffscreenCanvas(width, rows);
  }
  const ctx = canvas.getContext('2d', {willReadFrequently: true});
  ctx.drawImage(frame, 0, 0, width, height);
  const pixels = ctx.getImageData(0, 0, width, rows).data;
  const luma = new Uint8Array(width * rows);
  for (let i = 0, at = 0; i < luma.length; ++i, at += 4)
    luma[i] = (66 * pixels[at] + 129 * pixels[at + 1] + 25 * pixels[at + 2] + 4224) >> 8;
  return readStrip(luma, width, width, rows);
}
