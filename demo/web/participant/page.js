// A browser participant of the demo's conference: it signs in over XMPP
// over WebSocket (StanzaJS), joins the room as a MUC occupant, asks the
// room for its media route and offers the router one Jingle session of
// the page's RTCPeerConnection (ParticipantSession), sending a canvas
// camera with the demo's frame-counter strip and the microphone, and
// receiving every other participant's audio and video on tracks of their
// own, shown as tiles with names.
//
// What it measures goes into the summary the demo's other participants
// write (the fields the demo's table and the outside checks read, times in
// CLOCK_MONOTONIC milliseconds): each decoded frame's counter, time and
// sender, the tones heard (a WebAudio analyser per received track and one
// on all of them), chat, and getStats. The driver (driver.mjs) hands the
// page its parameters (with its clock's offset to CLOCK_MONOTONIC), a
// channel for its files and the readings of the browser's CPU through
// functions it exposes: zelkaParameters(), zelkaWrite(name, text),
// zelkaCpu('start' or 'end'), zelkaScreenshot(), zelkaDone(status).
//
// The run follows the demo endpoint's: counters from 0x800000 until a
// frame of every peer is decoded, from 0xC00000 until the peers' frames
// show they decode ours, then from 0 for the run's seconds (recorded as
// sent), three chat lines in its first seconds; then it waits (bounded)
// for a peer to leave, ends the session and leaves the room.

import {createClient, JXT} from 'stanza';
import {CanvasCamera} from '../common/camera.js';
import {readFrameStrip} from '../common/frames.js';
import {WARM_UP, SEEN} from '../common/strip.js';
import {ToneMeter} from '../common/tone.js';
import {ParticipantSession} from './session.js';

const PEER_WAIT_S = 30;
const JOIN_WAIT_S = 30;
const LEAVE_WAIT_S = 10;

const $ = id => document.getElementById(id);
const sleep = ms => new Promise(ok => setTimeout(ok, ms));

function say(text) {
  console.log('participant: ' + text);
}

function within(promise, seconds, what) {
  let timer;
  return Promise.race([promise, new Promise((_, no) => {
    timer = setTimeout(() => no(new Error(`${what}: no answer within ${seconds} s`)), seconds * 1000);
  })]).finally(() => clearTimeout(timer));
}

// What the page sent and received, kept for the summary.
class Participant {
  constructor(p, now) {
    this.p = p;
    this.now = now;
    this.received = [];
    this.sizes = new Map();
    this.undecoded = 0;
    this.sent = [];
    this.chatSent = [];
    this.chatReceived = [];
    this.phase = 'warm-up';
    this.warm = 0;
    this.runCount = 0;
    this.connectedMs = this.startMs = this.endMs = 0;
    this.success = this.clean = false;
    this.trackLetters = [];  // per received video track, frames per sender's letter
    this.audioTracks = [];   // per received audio track: {mid, meter}
    this.connectedTimes = [];
    this.iceRestart = {};
    this.roster = new Set();
    this.peerLeft = false;
    this.added = this.removed = 0;
    this.errorsAnswered = 0;
    this.stats = {reads: 0, first: null, last: null};
    this.audioSent = 0;
    this.audioFrameMs = 0;  // the packets' length over the run, 0 when the statistics lack it
    // The whole call's audio received, at the decoder's rate, and what
    // arrived in the run: {at, samples} at the run's last read.
    this.audioTotals = {frames: 0, samples: 0, rate: 0, run: null};
    this.mix = null;  // the meter on every received audio track together
  }

  peerSeen() {
    return [...this.p.peers].every(p => this.received.some(r => r[2] === p));
  }

  peerSeesUs() {
    return [...this.p.peers].every(p => this.received.some(
      r => r[2] === p && (r[0] < WARM_UP || r[0] >= SEEN)));
  }

  // The counter of the camera's next frame, drawn at time at.
  counter(at) {
    if (this.phase === 'run') {
      const c = this.runCount++;
      this.sent.push([c, at]);
      return c;
    }
    if (this.phase === 'warm-up' && this.peerSeen()) {
      this.phase = 'seen';
      this.warm = 0;
    }
    return (this.phase === 'warm-up' ? WARM_UP : SEEN) + this.warm++;
  }

  decoded(track, width, height, found, at) {
    const key = `${width}x${height}`;
    this.sizes.set(key, (this.sizes.get(key) || 0) + 1);
    if (found === null) {
      this.undecoded += 1;
      return;
    }
    this.received.push([found.counter, at, found.letter]);
    const letters = this.trackLetters[track];
    letters[found.letter] = (letters[found.letter] || 0) + 1;
  }

  summary(phase) {
    const p = this.p;
    const mixBlocks = this.mix ? this.mix.blocks : [];
    return {
      name: p.name, room: p.roomName, phase, client: 'outside (StanzaJS, Chromium)',
      browser: navigator.userAgent, clock: 'CLOCK_MONOTONIC milliseconds',
      video: {width: p.width, height: p.height, fps: p.fps}, toneHz: p.tone,
      connect: {success: this.success, failureReason: this.success ? 0 : 1,
                disconnected: phase === 'done', disconnectReason: 0, clean: this.clean,
                furthestState: 0, connectedMs: this.connectedMs, startMs: this.startMs,
                endMs: this.endMs},
      sent: {videoFrames: this.sent.length, audioFrames: this.audioSent,
             ...(this.audioFrameMs ? {audioFrameMs: this.audioFrameMs} : {}), frames: this.sent},
      received: {videoFrames: this.received.length, undecodedFrames: this.undecoded,
                 sizes: [...this.sizes].map(([k, n]) => [...k.split('x').map(Number), n]).sort(
                   (a, b) => a[0] - b[0] || a[1] - b[1]),
                 frames: this.received},
      audioReceived: {listener: 'accepted', frames: this.audioTotals.frames,
                      samples: this.audioTotals.samples, rate: this.audioTotals.rate,
                      ...(this.audioTotals.run ? {arrivals: [[this.audioTotals.run.at,
                                                              this.audioTotals.run.samples]]} : {}),
                      blocks: mixBlocks},
      audioTracks: this.audioTracks.map(t => ({mid: t.mid, blocks: t.meter.blocks})),
      participants: Object.fromEntries([...this.roster].map(n => [n, true])),
      chat: {sent: this.chatSent, received: this.chatReceived},
      levels: {local: [], remote: []}, pngs: [],
      tracks: this.trackLetters,
      connectedTimes: this.connectedTimes, iceRestart: this.iceRestart, recoveryRestarts: [],
      contents: {added: this.added, removed: this.removed},
      stats: {reads: 0, nonEmpty: 0, firstMs: 0, first: '', lastMs: 0, last: ''},
      webrtcStats: this.stats,
      errorsAnswered: this.errorsAnswered,
    };
  }
}

// The tiles: the page's own camera, and one per sender (the contents one
// content-add brought), named after the sender the strip of its pictures
// names once one is decoded (the router's contents name no occupant).
class Tiles {
  constructor(o) {
    this.o = o;
    this.byGroup = new Map();
  }

  make(name, media, own = false) {
    const tile = document.createElement('section');
    tile.className = own ? 'tile own' : 'tile';
    const label = document.createElement('div');
    label.className = 'name';
    label.textContent = name;
    const info = document.createElement('div');
    info.className = 'info';
    tile.append(media, label, info);
    $('tiles').append(tile);
    return {tile, label, info, frames: 0, letter: null, meter: null};
  }

  own(canvas) {
    this.make(this.o.p.name, canvas, true);
  }

  // The tile of a group, made at its video track or its first picture.
  tileFor(group, track) {
    let t = this.byGroup.get(group);
    if (t === undefined) {
      const video = document.createElement('video');
      video.autoplay = video.muted = video.playsInline = true;
      video.srcObject = new MediaStream([track]);
      t = this.make(`participant ${this.byGroup.size + 1}`, video);
      this.byGroup.set(group, t);
    }
    return t;
  }

  picture(group, track, letter) {
    const t = this.tileFor(group, track);
    t.frames += 1;
    if (letter && t.letter !== letter) {
      t.letter = letter;
      t.label.textContent = letter;
    }
  }

  // A sender left: its tile goes.
  remove(group) {
    const t = this.byGroup.get(group);
    if (t) t.tile.remove();
    this.byGroup.delete(group);
  }

  refresh() {
    for (const a of this.o.audioTracks) {
      const t = this.byGroup.get(a.group);
      if (t) t.meter = a.meter;
    }
    for (const t of this.byGroup.values()) {
      const tone = t.meter ? [440, 880].find(hz => t.meter.hears(hz)) : undefined;
      t.info.textContent = `${t.frames} frames` + (tone ? `, ${tone} Hz heard` : '');
    }
  }
}

async function run(p, now, o) {
  const tiles = new Tiles(o);
  const canvas = document.createElement('canvas');
  tiles.own(canvas);
  const camera = new CanvasCamera(canvas, {width: p.width, height: p.height, fps: p.fps,
                                           letter: p.name, counter: at => o.counter(at)});
  // The join: a user's click (the driver's), which lets the page's audio play.
  const join = new Promise(ok => $('join').addEventListener('click', ok, {once: true}));
  window.zelkaReady = true;
  await join;
  $('join').hidden = true;
  const audio = new AudioContext();
  await audio.resume();
  o.mix = new ToneMeter(audio);
  // Every meter takes its block once a second.
  const meters = setInterval(() => {
    const at = now();
    o.mix.sample(at);
    for (const t of o.audioTracks) if (t.track.readyState !== 'ended') t.meter.sample(at);
  }, 1000);
  const microphone = await navigator.mediaDevices.getUserMedia({
    audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false}});
  camera.start(now);
  const state = text => {
    $('state').textContent = text;
    say(text);
  };
  if (p.late) {
    state(`joining ${p.late} s late`);
    await sleep(p.late * 1000);
  }

  const client = createClient({
    jid: p.jid, password: p.password, resource: 'browser',
    transports: {websocket: p.websocket, bosh: false},
    autoReconnect: false, useStreamManagement: false,
    jingle: {iceServers: [], bundlePolicy: 'balanced'},
  });
  const {attribute} = JXT;
  client.stanzas.define([
    {element: 'start', namespace: p.mediaNamespace, path: 'iq.zelkaMediaStart', fields: {}},
    {element: 'conf', namespace: p.mediaNamespace, path: 'iq.zelkaConference',
     fields: {reflector: attribute('reflector'), id: attribute('id')}},
  ]);
  const transcript = [];
  // The session's stanzas (the router's and every answer to the page's).
  const ofSession = xml => xml.startsWith('<iq') && !xml.includes('jabber:iq:roster');
  client.on('raw:incoming', xml => ofSession(xml) && transcript.push(`${now()} in ${xml}`));
  client.on('raw:outgoing', xml => ofSession(xml) && transcript.push(`${now()} out ${xml}`));
  client.on('iq:set:jingle', iq => {
    if (iq.jingle && iq.jingle.action === 'session-accept')
      window.zelkaWrite('session-accept.xml', client.stanzas.export('iq', iq).toString());
  });
  client.on('raw:outgoing', xml => {
    if (/action=["']session-initiate["']/.test(xml)) window.zelkaWrite('session-initiate.xml', xml);
  });
  const conference = new Promise(ok => client.on('iq:set:zelkaConference', iq => {
    client.sendIQResult(iq);
    ok(iq.zelkaConference);
  }));
  client.on('groupchat', m => {
    const from = m.from.split('/');
    if (from[0] === p.room && from[1] && from[1] !== p.name && m.body)
      o.chatReceived.push({from: from[1], body: m.body});
  });
  client.on('muc:available', pres => {
    const nick = pres.from.split('/')[1];
    if (nick) o.roster.add(nick);
  });
  client.on('muc:unavailable', pres => {
    const nick = pres.from.split('/')[1];
    if (pres.from.startsWith(p.room + '/') && nick !== p.name) {
      o.roster.delete(nick);
      o.peerLeft = true;
    }
  });
  client.jingle.on('log', (level, message, ...args) => {
    if (level === 'debug') return;
    const detail = level === 'error' && args.length ? ' ' + JSON.stringify(args).slice(0, 600) : '';
    say(`jingle ${level}: ${message}${detail}`);
  });
  const terminated = new Promise(ok => client.on('jingle:terminated', (_, reason) => ok(reason)));

  let session = null;
  try {
    const started = new Promise((ok, no) => {
      client.once('session:started', ok);
      client.once('auth:failed', () => no(new Error('sign-in refused')));
      client.once('stream:error', e => no(new Error(`stream error ${e.condition}`)));
    });
    client.connect();
    await within(started, JOIN_WAIT_S, 'the sign-in');
    state(`signed in as ${client.jid}`);
    await within(client.joinRoom(p.room, p.name), JOIN_WAIT_S, 'the room');
    state(`joined ${p.room} as ${p.name}`);
    await within(client.sendIQ({to: p.room, type: 'set', zelkaMediaStart: {}}), JOIN_WAIT_S, 'the start');
    const conf = await within(conference, JOIN_WAIT_S, 'the conference');
    const router = conf.reflector;
    state(`conference ${conf.id} through ${router}`);

    session = new ParticipantSession({
      config: client.jingle.config.peerConnectionConfig, iceServers: [], initiator: true,
      parent: client.jingle, peerID: router, sid: `b${Date.now()}`,
      events: {
        write: (name, text) => window.zelkaWrite(name, text),
        added: mids => { o.added += mids.length; },
        removed: mids => {
          o.removed += mids.length;
          for (const mid of mids) tiles.remove(session.groupOf.get(mid));
        },
        credentials: () => {
          if (o.iceRestart.sentMs && !o.iceRestart.answeredMs) o.iceRestart.answeredMs = now();
        },
      },
    });
    client.jingle.addSession(session);
    const pc = session.pc;
    const media = new MediaStream([microphone.getAudioTracks()[0], camera.track]);
    const sound = pc.addTransceiver(microphone.getAudioTracks()[0], {direction: 'sendrecv', streams: [media]});
    // STANZAJS DEPARTS FROM XEP-0167 HERE, and this is the least code that
    // carries it: a format parameter that is no name=value pair (RED's list
    // of redundant formats, RFC 2198, 5) becomes a <parameter/> without the
    // value XEP-0167's schema requires, and the conference host refuses the whole
    // initiate as malformed; the page offers its audio without RED.
    sound.setCodecPreferences(RTCRtpReceiver.getCapabilities('audio').codecs.filter(
      c => c.mimeType.toLowerCase() !== 'audio/red'));
    const video = pc.addTransceiver(camera.track, {direction: 'sendrecv', streams: [media]});
    if (p.codecs === 'h264-first') {
      // H264's formats (with their rtx) before every other, in the
      // browser's own numbers.
      const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
      const h264 = codecs.filter(c => c.mimeType.toLowerCase() === 'video/h264');
      video.setCodecPreferences([...h264, ...codecs.filter(c => !h264.includes(c))]);
    }
    session.includesAudio = session.includesVideo = true;
    pc.addEventListener('connectionstatechange', () => {
      if (pc.connectionState === 'connected') o.connectedTimes.push(now());
      say(`connection ${pc.connectionState}`);
    });
    pc.addEventListener('track', e => received(o, tiles, session, audio, e.transceiver, e.track));
    const accepted = new Promise(ok => client.jingle.on('accepted', s => s === session && ok()));
    await session.start();
    window.zelkaWrite('offer.sdp', pc.localDescription.sdp);
    await within(accepted, JOIN_WAIT_S, 'the session-accept');
    window.zelkaWrite('answer.sdp', pc.remoteDescription.sdp);
    o.success = true;
    o.connectedMs = now();
    state('session accepted; media starts');

    const deadline = performance.now() + PEER_WAIT_S * 1000;
    while (!o.peerSeesUs() && performance.now() < deadline && session.state !== 'ended') await sleep(20);
    say(o.peerSeesUs() ? `${p.peers} and ${p.name} see each other's video after ` +
                         `${((now() - o.connectedMs) / 1000).toFixed(1)} s`
                       : `no video of ${p.peers} within ${PEER_WAIT_S} s, running alone`);
    o.phase = 'run';
    o.startMs = now();
    await window.zelkaCpu('start');
    o.stats.first = await statsOf(pc, now);
    const lines = [`hello from ${p.name}`, `${p.name} line 2`, `${p.name} line 3`];
    const ticker = setInterval(() => tiles.refresh(), 1000);
    const sending = new Map();
    for (let second = 1; second <= p.seconds; ++second) {
      await sleep(Math.max(0, o.startMs + second * 1000 - now()));
      state(`run ${second} s of ${p.seconds}`);
      logReceiving(pc).catch(err => say(`no receive statistics: ${err}`));
      logSending(pc, sending).catch(err => say(`no send statistics: ${err}`));
      if (p.iceRestart && second === p.iceRestart) await restartIce(o, session, now);
      const line = lines.shift();
      if (line) {
        client.sendMessage({to: p.room, type: 'groupchat', body: line});
        o.chatSent.push(line);
      }
    }
    o.phase = 'tail';
    o.endMs = now();
    await window.zelkaCpu('end');
    o.stats.last = await statsOf(pc, now);
    say('transceivers: ' + pc.getTransceivers().map(t => `${t.mid} ${t.direction}/${t.currentDirection}` +
                                                        `${t.sender.track ? ' sending ' + t.sender.track.kind : ''}`).join(', '));
    window.zelkaWrite('local.sdp', pc.localDescription.sdp);
    window.zelkaWrite('remote.sdp', pc.remoteDescription.sdp);
    tally(o, o.stats.first, o.stats.last);
    tiles.refresh();
    clearInterval(ticker);
    await window.zelkaScreenshot();
    // The peer's last frames are on their way and its run may end a moment
    // later: stay until one leaves (bounded).
    const leave = performance.now() + LEAVE_WAIT_S * 1000;
    while (!o.peerLeft && performance.now() < leave) await sleep(50);
    if (!o.peerLeft) say(`${p.peers} did not leave within ${LEAVE_WAIT_S} s`);
    const ended = await Promise.race([terminated.then(() => true), sleep(0).then(() => false)]);
    if (!ended) {
      await within(client.sendIQ({to: router, type: 'set',
                                  jingle: {action: 'session-terminate', sid: session.sid,
                                           reason: {condition: 'success'}}}),
                   LEAVE_WAIT_S, 'the session-terminate');
    }
    session.end('success', true);
    client.sendPresence({to: `${p.room}/${p.name}`, type: 'unavailable'});
    o.clean = true;
  } catch (err) {
    say(`failed: ${err && err.message ? err.message : JSON.stringify(err)}`);
    if (session) session.end('failed-application', true);
  } finally {
    camera.stop();
    clearInterval(meters);
    window.zelkaWrite('jingle.log', transcript.join('\n') + '\n');
    await sleep(200);
    client.disconnect();
  }
}

// A received track: video read frame by frame (the strip of each decoded
// picture), audio into a meter of its own and the mix.
function received(o, tiles, session, audio, transceiver, track) {
  const mid = transceiver.mid;
  const group = session.groupOf.get(mid) || 0;
  say(`receiving ${track.kind} on content ${mid}`);
  if (track.kind === 'audio') {
    // Played, as a user hears it (a remote track's audio reaches WebAudio
    // through the element's playout).
    const element = document.createElement('audio');
    element.autoplay = true;
    element.srcObject = new MediaStream([track]);
    $('sound').append(element);
    const source = audio.createMediaStreamSource(new MediaStream([track]));
    const meter = new ToneMeter(audio, source);
    source.connect(o.mix.analyser);
    o.audioTracks.push({mid, group, track, meter});
    return;
  }
  // A sender the router added has its tile from the start (a tile without
  // pictures is what a user sees of a sender whose video does not come).
  if (group > 0) tiles.tileFor(group, track);
  const index = o.trackLetters.length;
  o.trackLetters.push({});
  const reader = new MediaStreamTrackProcessor({track}).readable.getReader();
  (async () => {
    for (;;) {
      const {value: frame, done} = await reader.read();
      if (done) break;
      const at = o.now();
      try {
        const found = await readFrameStrip(frame);
        o.decoded(index, frame.displayWidth, frame.displayHeight, found, at);
        tiles.picture(group, track, found && found.letter);
      } finally {
        frame.close();
      }
    }
  })().catch(err => say(`video of content ${mid} ended: ${err}`));
}

async function restartIce(o, session, now) {
  const pc = session.pc;
  const before = new Map(pc.getTransceivers().map(t => {
    const pair = t.receiver.transport && t.receiver.transport.iceTransport.getSelectedCandidatePair();
    return [t.mid, pair ? pair.local.usernameFragment : null];
  }));
  o.iceRestart.selectedMs = {};
  for (const t of pc.getTransceivers()) {
    const ice = t.receiver.transport && t.receiver.transport.iceTransport;
    if (!ice) continue;
    ice.addEventListener('selectedcandidatepairchange', () => {
      const pair = ice.getSelectedCandidatePair();
      if (pair && pair.local.usernameFragment !== before.get(t.mid) && !(t.mid in o.iceRestart.selectedMs))
        o.iceRestart.selectedMs[t.mid] = now();
    });
  }
  o.iceRestart.sentMs = now();
  await session.restartIce();
  say(`ICE restarted: ${pc.getTransceivers().length} contents`);
}

// What the browser's own receivers of video saw so far, one line per
// stream, logged each second of the run: a stream that stops showing
// pictures then says whether its decoder stopped, dropped them or decoded
// them (the pictures unreadable: decoded on a wrong reference), and what
// it asked for.
async function logReceiving(pc) {
  const report = await pc.getStats();
  for (const s of report.values()) {
    if (s.type !== 'inbound-rtp' || s.kind !== 'video') continue;
    const n = key => (s[key] === undefined ? '-' : s[key]);
    say(`video received on content ${n('mid')}: decoded ${n('framesDecoded')} ` +
        `(key ${n('keyFramesDecoded')}), received ${n('framesReceived')}, dropped ${n('framesDropped')}, ` +
        `${n('frameWidth')}x${n('frameHeight')}, packets ${n('packetsReceived')} lost ${n('packetsLost')} ` +
        `resent ${n('retransmittedPacketsReceived')}, asked nack ${n('nackCount')} pli ${n('pliCount')} ` +
        `fir ${n('firCount')}, freezes ${n('freezeCount')}, decoder ${n('decoderImplementation')}`);
  }
}

// What the browser's own video senders sent in the last second, one line
// per stream, beside its estimate of the path (the selected candidate
// pair's availableOutgoingBitrate) and what the far end reported: whether
// it sends all its path allows or its estimate holds it under that.
// `last` keeps each stream's counts of the line before.
async function logSending(pc, last) {
  const report = await pc.getStats();
  const entries = [...report.values()];
  const kbps = v => (typeof v !== 'number' ? '-' : Math.round(v / 1000));
  const transport = entries.find(s => s.type === 'transport' && s.selectedCandidatePairId);
  const pair = transport ? report.get(transport.selectedCandidatePairId)
                         : entries.find(s => s.type === 'candidate-pair' && s.nominated);
  for (const s of entries) {
    if (s.type !== 'outbound-rtp' || s.kind !== 'video') continue;
    const before = last.get(s.id);
    last.set(s.id, {at: s.timestamp, bytes: s.bytesSent, resent: s.retransmittedBytesSent || 0});
    const seconds = before ? (s.timestamp - before.at) / 1000 : 0;
    const rate = (now, then) => (seconds > 0 ? Math.round((now - then) * 8 / seconds / 1000) : '-');
    const remote = entries.find(r => r.type === 'remote-inbound-rtp' && r.localId === s.id);
    const n = (o, key) => (o === undefined || o[key] === undefined ? '-' : o[key]);
    say(`video sent on content ${n(s, 'mid')}: ${before ? rate(s.bytesSent, before.bytes) : '-'} kbit/s ` +
        `(resent ${before ? rate(s.retransmittedBytesSent || 0, before.resent) : '-'}), ` +
        `target ${kbps(s.targetBitrate)} kbit/s, path estimate ${kbps(n(pair, 'availableOutgoingBitrate'))} ` +
        `kbit/s, ${n(s, 'frameWidth')}x${n(s, 'frameHeight')} at ${n(s, 'framesPerSecond')} fps, ` +
        `limited by ${n(s, 'qualityLimitationReason')}, far end lost ${n(remote, 'fractionLost')} ` +
        `rtt ${n(remote, 'roundTripTime')} s`);
  }
}

// A getStats report as a list of its entries, with the time it was taken.
async function statsOf(pc, now) {
  const at = now();
  const report = await pc.getStats();
  return {at, report: [...report.values()]};
}

// What the run's statistics say of the audio sent and received: the
// packets sent in the run and their length (the seconds the microphone's
// source gave over the packets sent, as the table compares seconds of
// audio: the library hands on frames of another length), and the samples
// received in the whole call and, with one stream coming in, in the run,
// at the decoder's rate.
function tally(o, first, last) {
  const sum = (stats, type, kind, key) => stats.report.filter(s => s.type === type && s.kind === kind)
    .reduce((n, s) => n + (s[key] || 0), 0);
  const delta = (type, key) => sum(last, type, 'audio', key) - (first ? sum(first, type, 'audio', key) : 0);
  o.audioSent = delta('outbound-rtp', 'packetsSent');
  const seconds = delta('media-source', 'totalSamplesDuration');
  o.audioFrameMs = first && o.audioSent > 0 && seconds > 0 ? Math.round(1000 * seconds / o.audioSent) : 0;
  const inbound = last.report.find(s => s.type === 'inbound-rtp' && s.kind === 'audio');
  const codec = inbound && last.report.find(s => s.type === 'codec' && s.id === inbound.codecId);
  o.audioTotals = {frames: sum(last, 'inbound-rtp', 'audio', 'packetsReceived'),
                   samples: sum(last, 'inbound-rtp', 'audio', 'totalSamplesReceived'),
                   rate: codec && codec.clockRate ? codec.clockRate : 0, run: null};
  // The run's samples where one stream comes in: the table's row is one
  // sender's (the streams of several are not told apart here).
  const streams = last.report.filter(s => s.type === 'inbound-rtp' && s.kind === 'audio').length;
  if (first && o.audioTotals.rate && streams === 1)
    o.audioTotals.run = {at: last.at, samples: delta('inbound-rtp', 'totalSamplesReceived')};
  o.stats.reads = 2;
}

async function main() {
  const p = await window.zelkaParameters();
  const now = () => Math.round((performance.now() + p.clockOffsetMs) * 10) / 10;
  $('title').textContent = `${p.name} in ${p.roomName}`;
  const o = new Participant(p, now);
  let status = 1;
  try {
    await run(p, now, o);
    status = o.success && o.clean ? 0 : 1;
  } catch (err) {
    say(`failed: ${err && err.stack ? err.stack : err}`);
  }
  await window.zelkaWrite('summary.json', JSON.stringify(o.summary('done'), null, 1));
  await window.zelkaDone(status);
}

main();
