// One endpoint of the sweep's browser pair: sends a canvas camera (a
// moving picture under the demo's frame-counter strip) and a tone, receives
// the peer's, and counts every decoded frame. The driver (driver.mjs)
// calls the functions of window.zelka in order: start, then offer on one
// page and answer on the other, accept on the first, phase as the run goes,
// finish at the end. The browser's own WebRTC is left as it comes:
// congestion control, NACK and RTX, PLI, jitter buffer.

import { readFrameStrip } from '../common/frames.js';
import { drawStrip, WARM_UP } from '../common/strip.js';
import { ToneMeter } from '../common/tone.js';

// Counters before the run (until the peer has decoded a frame) and after it.
const TAIL = 0xC00000;

const state = {
  options: null, pc: null, phase: 'warm-up', counters: { 'warm-up': 0, run: 0, tail: 0 },
  sent: [], received: [], sizes: {}, firstFromPeer: null, errors: [], lateFrames: 0,
  audio: null, tone: null, toneTimer: null,
};

function note(what) {
  state.errors.push(what);
  console.error(what);
}

function tile(element, caption) {
  const figure = document.createElement('figure');
  const label = document.createElement('figcaption');
  label.textContent = caption;
  figure.append(element, label);
  document.getElementById('tiles').append(figure);
}

// The camera: each frame a moving gradient and shapes (for the encoder
// to work on, as a camera's picture would), the counter drawn over it.
function camera({ name, width, height, fps }) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  tile(canvas, `${name}: sent`);
  const ctx = canvas.getContext('2d', { alpha: false });
  const stream = canvas.captureStream(0);
  const track = stream.getVideoTracks()[0];
  let index = 0;
  const start = performance.now();
  const draw = () => {
    const t = index / fps;
    const gradient = ctx.createLinearGradient(0, 0, width, height);
    const hue = (40 * t) % 360;
    gradient.addColorStop(0, `hsl(${hue}, 70%, 45%)`);
    gradient.addColorStop(1, `hsl(${(hue + 160) % 360}, 70%, 55%)`);
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, width, height);
    for (let k = 0; k < 6; ++k) {
      const x = (width / 2) + (width / 3) * Math.sin(t * (0.7 + 0.2 * k) + k);
      const y = (height / 2) + (height / 3) * Math.cos(t * (0.9 + 0.15 * k) + 2 * k);
      ctx.fillStyle = `hsl(${(hue + 60 * k) % 360}, 80%, ${30 + 8 * k}%)`;
      ctx.beginPath();
      ctx.arc(x, y, height / 10 + 4 * k, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.fillStyle = '#f0f0f0';
    ctx.font = `${Math.round(height / 8)}px sans-serif`;
    ctx.fillText(`${name} ${index}`, width / 20, height - height / 12);
    const phase = state.phase;
    const counter = phase === 'warm-up' ? WARM_UP + state.counters[phase]
      : phase === 'run' ? state.counters.run : TAIL + state.counters.tail;
    state.counters[phase] += 1;
    drawStrip(ctx, width, height, name, counter);
    track.requestFrame();
    if (phase === 'run') state.sent.push([counter, performance.now()]);
    index += 1;
    // The next frame at its time from the start; a late one goes at once,
    // and the frames it missed are not made up.
    let due = start + index * 1000 / fps;
    const now = performance.now();
    if (due < now - 1000 / fps) {
      state.lateFrames += Math.floor((now - due) * fps / 1000);
      index += Math.floor((now - due) * fps / 1000);
      due = start + index * 1000 / fps;
    }
    setTimeout(draw, Math.max(0, due - performance.now()));
  };
  draw();
  return track;
}

// The microphone: a sine of `tone` Hz at a quarter of full scale.
function microphone(context, tone) {
  const oscillator = context.createOscillator();
  oscillator.frequency.value = tone;
  const gain = context.createGain();
  gain.gain.value = 0.25;
  const destination = context.createMediaStreamDestination();
  oscillator.connect(gain).connect(destination);
  oscillator.start();
  return destination.stream.getAudioTracks()[0];
}

async function readVideo(track, peer) {
  const reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
  for (;;) {
    const { value: frame, done } = await reader.read();
    if (done) return;
    const at = performance.now();
    try {
      const key = `${frame.displayWidth}x${frame.displayHeight}`;
      state.sizes[key] = (state.sizes[key] || 0) + 1;
      const found = await readFrameStrip(frame);
      if (found) {
        state.received.push([found.counter, at, found.letter]);
        if (found.letter === peer && state.firstFromPeer === null) state.firstFromPeer = at;
      }
    } catch (e) {
      if (state.errors.length < 20) note(`a decoded frame could not be read: ${e}`);
    } finally {
      frame.close();
    }
  }
}

// The peer's audio into a tone meter that takes a block once a second.
function listen(track) {
  const source = state.audio.createMediaStreamSource(new MediaStream([track]));
  state.tone = new ToneMeter(state.audio, source);
  state.toneTimer = setInterval(() => state.tone.sample(performance.now()), 1000);
}

// The codec asked for first and only (VP9 of profile 0), with the
// browser's own resend, redundancy and FEC formats behind it.
function preferences(codec) {
  const all = RTCRtpReceiver.getCapabilities('video').codecs;
  const wanted = all.filter(c => c.mimeType.toLowerCase() === `video/${codec}` &&
    (codec !== 'vp9' || /profile-id=0/.test(c.sdpFmtpLine || 'profile-id=0')));
  const repair = all.filter(c => /^video\/(rtx|red|ulpfec|flexfec-03)$/i.test(c.mimeType));
  return [...wanted, ...repair];
}

// The camera and the microphone on the connection, each sending and
// receiving, the video with the codec asked for.
function addTracks() {
  for (const track of state.stream.getTracks()) {
    const sender = state.pc.addTrack(track, state.stream);
    const transceiver = state.pc.getTransceivers().find(t => t.sender === sender);
    transceiver.direction = 'sendrecv';
    if (track.kind === 'video') transceiver.setCodecPreferences(preferences(state.options.codec));
  }
}

window.zelka = {
  // Options: name and peer (letters), width, height, fps, codec (vp8, vp9), tone (Hz).
  async start(options) {
    state.options = options;
    const pc = new RTCPeerConnection({ iceServers: [], bundlePolicy: 'max-bundle' });
    state.pc = pc;
    pc.addEventListener('track', ({ track, streams }) => {
      if (track.kind === 'video') {
        const video = document.createElement('video');
        video.muted = true;
        video.autoplay = true;
        video.srcObject = streams[0] || new MediaStream([track]);
        tile(video, `${options.peer}: received`);
        readVideo(track, options.peer).catch(e => note(`video reader: ${e}`));
      } else {
        // An element takes the remote audio, so that the browser decodes
        // and plays it out as it would for a user.
        const audio = new Audio();
        audio.srcObject = streams[0] || new MediaStream([track]);
        audio.play().catch(e => note(`remote audio does not play: ${e}`));
        listen(track);
      }
    });
    state.audio = new AudioContext({ sampleRate: 48000 });
    state.stream = new MediaStream([camera(options), microphone(state.audio, options.tone)]);
    return true;
  },
  async offer() {
    addTracks();
    await state.pc.setLocalDescription(await state.pc.createOffer());
    return state.pc.localDescription.sdp;
  },
  async answer(sdp) {
    await state.pc.setRemoteDescription({ type: 'offer', sdp });
    // After the offer, so that each track takes the transceiver its m-line made.
    addTracks();
    await state.pc.setLocalDescription(await state.pc.createAnswer());
    return state.pc.localDescription.sdp;
  },
  async accept(sdp) {
    await state.pc.setRemoteDescription({ type: 'answer', sdp });
    return true;
  },
  status() {
    return { firstFromPeer: state.firstFromPeer, connection: state.pc?.connectionState,
      ice: state.pc?.iceConnectionState, sent: state.sent.length, received: state.received.length };
  },
  // Switches the counters to the run's or the tail's; the page's time of it.
  phase(phase) {
    state.phase = phase;
    return performance.now();
  },
  // Everything measured, times in the page's performance.now().
  async finish() {
    const stats = [];
    (await state.pc.getStats()).forEach(report => stats.push(report));
    const sdp = state.pc.localDescription?.sdp || '';
    state.pc.close();
    clearInterval(state.toneTimer);
    const tone = { blocks: state.tone ? state.tone.blocks : [], heard: state.tone ? state.tone.heard() : [] };
    return { sent: state.sent, received: state.received, sizes: state.sizes,
      warmUpFrames: state.counters['warm-up'], tailFrames: state.counters.tail,
      lateFrames: state.lateFrames, tone,
      errors: state.errors, stats, localSdp: sdp };
  },
};
document.title = 'ready';
