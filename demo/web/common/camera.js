// A canvas as a page's camera: frames of a moving grey ramp with the
// demo's frame-counter strip, drawn at a steady rate and handed to the
// capture track one by one (captureStream(0) and requestFrame), so that
// each frame sent is one drawn, at the time it was drawn.

import {drawStrip} from './strip.js';

const RAMP = 220;  // the ramp's period in pixels, luma 16 to 235

export class CanvasCamera {
  // canvas: the element drawn into (its size is set here); letter: the
  // sender's; counter(): the counter of the next frame (called once per
  // frame, at its time).
  constructor(canvas, {width, height, fps, letter, counter}) {
    Object.assign(this, {canvas, width, height, fps, letter, counter});
    canvas.width = width;
    canvas.height = height;
    this.ctx = canvas.getContext('2d', {alpha: false});
    // The ramp (x + y modulo its period) once, a period wider than the
    // picture: a frame draws it shifted by 4 pixels a frame, as the other
    // participants' cameras move theirs.
    this.ramp = new OffscreenCanvas(width + RAMP, height);
    const r = this.ramp.getContext('2d');
    const image = r.createImageData(width + RAMP, height);
    for (let y = 0, at = 0; y < height; ++y)
      for (let x = 0; x < width + RAMP; ++x, at += 4) {
        const v = Math.round(((x + y) % RAMP + 16) * 255 / 235);
        image.data[at] = image.data[at + 1] = image.data[at + 2] = v;
        image.data[at + 3] = 255;
      }
    r.putImageData(image, 0, 0);
    this.stream = canvas.captureStream(0);
    this.track = this.stream.getVideoTracks()[0];
    this.index = 0;
    this.timer = null;
  }

  // Starts drawing; now() gives the clock the frames are timed on.
  start(now) {
    const t0 = performance.now();
    const frame = () => {
      const shift = (4 * this.index) % RAMP;
      this.ctx.drawImage(this.ramp, -RAMP + shift, 0);
      drawStrip(this.ctx, this.width, this.height, this.letter, this.counter(now()));
      this.track.requestFrame();
      this.index += 1;
      this.timer = setTimeout(frame, Math.max(0, t0 + this.index * 1000 / this.fps - performance.now()));
    };
    frame();
  }

  stop() {
    clearTimeout(this.timer);
    this.timer = null;
    this.track.stop();
  }
}
