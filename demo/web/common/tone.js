// A tone detector over blocks of one second: the power at each frequency
// asked (Goertzel) against the block's whole power, in dBFS, so that a
// summary says which tone a stream carried and how strongly. Plain ES
// module: pages and node alike.

// dBFS of a sine of that frequency in the samples (a full-scale sine reads 0).
export function goertzelDb(samples, sampleRate, frequency) {
  const n = samples.length;
  if (!n) return -Infinity;
  const w = 2 * Math.PI * frequency / sampleRate;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < n; ++i) {
    const s0 = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - c * s1 * s2;
  const amplitude = 2 * Math.sqrt(Math.max(power, 0)) / n;
  return amplitude > 0 ? 20 * Math.log10(amplitude) : -Infinity;
}

// Collects mono samples as they come and keeps, per second, the level of
// each frequency: blocks of [dB at frequencies[0], dB at frequencies[1], ...].
export class ToneMeter {
  constructor(frequencies = [440, 880]) {
    this.frequencies = frequencies;
    this.blocks = [];
    this.rate = 0;
    this.pending = [];
    this.length = 0;
    this.samples = 0;
  }

  // Feeds samples (a Float32Array in -1..1) at sampleRate.
  feed(samples, sampleRate) {
    if (sampleRate !== this.rate) {
      this.rate = sampleRate;
      this.pending = [];
      this.length = 0;
    }
    this.samples += samples.length;
    this.pending.push(samples);
    this.length += samples.length;
    while (this.length >= this.rate) {
      const block = new Float32Array(this.rate);
      let filled = 0;
      while (filled < this.rate) {
        const head = this.pending[0];
        const take = Math.min(head.length, this.rate - filled);
        block.set(head.subarray(0, take), filled);
        filled += take;
        if (take === head.length) this.pending.shift();
        else this.pending[0] = head.subarray(take);
      }
      this.length -= this.rate;
      this.blocks.push(this.frequencies.map(
        f => Math.max(-200, Math.round(10 * goertzelDb(block, this.rate, f)) / 10)));
    }
  }

  // Whether `frequency` was heard: 20 dB over each other frequency and
  // above -60 dBFS in most blocks (the demo table's rule).
  heard(frequency) {
    const i = this.frequencies.indexOf(frequency);
    if (i < 0 || !this.blocks.length) return false;
    const clear = this.blocks.filter(b => b[i] > -60 &&
      b.every((v, j) => j === i || b[i] - v >= 20)).length;
    return 2 * clear > this.blocks.length;
  }

  summary() {
    return {
      frequencies: this.frequencies, sampleRate: this.rate, samples: this.samples,
      blocks: this.blocks, heard: this.frequencies.filter(f => this.heard(f)),
    };
  }
}
