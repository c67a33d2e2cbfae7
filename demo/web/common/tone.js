// What a WebAudio analyser hears of an audio node, once a second: the
// levels at 440 and 880 Hz and the energy, in dB (the blocks the demo's
// table checks a peer's tone in: heard when the tone stands 20 dB over the
// other and above -60 dB). The analyser's window is its largest (32768
// samples, two thirds of a second at 48 kHz) without smoothing; a tone's
// level is the highest of the bins within 3 Hz of it, so that a tone
// between two bins reads at its level.

const FLOOR_DB = -120;  // silence, in place of -Infinity (JSON has none)

export class ToneMeter {
  // context: the AudioContext; source: the node to listen to (or none:
  // nodes connect to the meter's analyser themselves, which sums them).
  constructor(context, source = null) {
    this.analyser = context.createAnalyser();
    this.analyser.fftSize = 32768;
    this.analyser.smoothingTimeConstant = 0;
    this.analyser.minDecibels = FLOOR_DB;
    if (source) source.connect(this.analyser);
    this.rate = context.sampleRate;
    this.spectrum = new Float32Array(this.analyser.frequencyBinCount);
    this.samples = new Float32Array(this.analyser.fftSize);
    this.blocks = [];
  }

  level(hz) {
    const bin = this.rate / this.analyser.fftSize;
    let best = FLOOR_DB;
    const low = Math.max(0, Math.floor((hz - 3) / bin)), high = Math.ceil((hz + 3) / bin);
    for (let k = low; k <= high && k < this.spectrum.length; ++k)
      if (Number.isFinite(this.spectrum[k])) best = Math.max(best, this.spectrum[k]);
    return best;
  }

  // Takes one block at the time given (the caller's clock).
  sample(at) {
    this.analyser.getFloatFrequencyData(this.spectrum);
    this.analyser.getFloatTimeDomainData(this.samples);
    let energy = 0;
    for (const s of this.samples) energy += s * s;
    energy /= this.samples.length;
    const db = v => Math.round(v * 10) / 10;
    const block = [db(at), db(this.level(440)), db(this.level(880)),
                   db(Math.max(FLOOR_DB, 10 * Math.log10(energy || 1e-12)))];
    this.blocks.push(block);
    return block;
  }

  // Whether a block hears hz 20 dB over the other tone (the last one
  // taken where none is given).
  hears(hz, block = this.blocks[this.blocks.length - 1]) {
    if (!block) return false;
    const [mine, other] = hz === 440 ? [block[1], block[2]] : [block[2], block[1]];
    return mine > other + 20 && mine > -60;
  }

  // The tones heard in most of the blocks taken: [440], [880] or [].
  heard() {
    return [440, 880].filter(hz => 2 * this.blocks.filter(b => this.hears(hz, b)).length > this.blocks.length);
  }
}
