// The sweep's browser pair: two headless Chromium endpoints, each in a
// network namespace of its own behind the demo's relay of that leg,
// sending each other a canvas camera and a tone through the forwarder that
// stands where the media router stands. This driver starts both browsers,
// carries the offer and the answer between the pages (each given one
// candidate only: the forwarder's port that faces it), moves the pages
// through the run's phases and writes what they measured.
//
//   node driver.mjs --dir DIR [--chromium PATH] --forwarder ADDRESS
//                   --endpoint A,NETNS,CGROUP --endpoint B,NETNS,CGROUP
//                   [--codec vp8|vp9] [--seconds 20] [--width 640] [--height 360] [--fps 30]
//
// NETNS and CGROUP may be empty (the driver's own); without --chromium,
// the browser is ZELKA_DEMO_CHROMIUM's or the chromium on PATH. DIR holds
// forward.ready (the forwarder's "ready PORT_A PORT_B"); the driver writes
// receiver.first once each page has decoded the other's frames (the run's
// start, at most 30 s on), and per endpoint N (A, B) a folder N/ with
// sender.json (what N sent), receiver.json (what N received of its peer),
// stats.json (its getStats at the end), chromium.log (the browser's own
// output) and page.log (the page's console); its profile, new
// and empty at the start, is removed at the end.
// Times are CLOCK_MONOTONIC ms. Exit 1 with the reason where it cannot go on.

import fs from 'node:fs';
import path from 'node:path';
import { ORIGIN, findChromium, launchChromium, stopChromium, serveFiles, pageClock, processTreeCpu, summaryCpu,
  monotonicMs } from '../common/chromium.mjs';

const WAIT_S = 30;
// The browsers started, each closed (its process tree ended) however the
// driver ends.
const browsers = [];
async function stopBrowsers() {
  await Promise.allSettled(browsers.splice(0).map(stopChromium));
}
const TAIL_S = 2;
const TONES = { A: 440, B: 880 };

function die(what, todo) {
  console.error(`zelka-demo-chromium-pair: ${what}; ${todo}`);
  process.exit(1);
}

function parse(argv) {
  const a = { endpoints: [], codec: 'vp8', seconds: 20, width: 640, height: 360, fps: 30 };
  const bounded = (name, v, lo, hi) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < lo || n > hi) die(`${name} wants ${lo} to ${hi}, not '${v}'`, 'see the usage at the top of driver.mjs');
    return n;
  };
  for (let i = 0; i < argv.length; i += 2) {
    const [k, v] = [argv[i], argv[i + 1]];
    if (v === undefined) die(`${k} wants a value`, 'see the usage at the top of driver.mjs');
    if (k === '--dir') a.dir = v;
    else if (k === '--chromium') a.chromium = v;
    else if (k === '--forwarder') {
      if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(v)) die(`--forwarder ${v} is not an IPv4 address`, 'give the forwarder\'s address');
      a.forwarder = v;
    } else if (k === '--endpoint') {
      const [name, netns = '', cgroup = ''] = v.split(',');
      if (!/^[A-Z]$/.test(name) || !/^[\w.-]*$/.test(netns)) die(`--endpoint ${v} is not NAME,NETNS,CGROUP`, 'name the endpoint with one capital letter');
      a.endpoints.push({ name, netns, cgroup });
    } else if (k === '--codec') {
      if (v !== 'vp8' && v !== 'vp9') die(`--codec wants vp8 or vp9, not '${v}'`, 'pick one');
      a.codec = v;
    } else if (k === '--seconds') a.seconds = bounded(k, v, 1, 3600);
    else if (k === '--width') a.width = bounded(k, v, 64, 3840);
    else if (k === '--height') a.height = bounded(k, v, 64, 2160);
    else if (k === '--fps') a.fps = bounded(k, v, 1, 60);
    else die(`unknown argument '${k}'`, 'see the usage at the top of driver.mjs');
  }
  if (!a.dir || !fs.statSync(a.dir, { throwIfNoEntry: false })?.isDirectory()) die('--dir is not a folder', 'make it first');
  if (!a.forwarder || a.endpoints.length !== 2) die('--forwarder and two --endpoint are needed', 'see the usage at the top of driver.mjs');
  const why = [];
  a.chromium ||= findChromium(why);
  if (!a.chromium) die(why[0], 'install chromium');
  return a;
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function writeWhole(file, text) {
  fs.writeFileSync(file + '.part', text);
  fs.renameSync(file + '.part', file);
}

async function waitFile(file, seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) return null;
    await sleep(50);
  }
  return fs.readFileSync(file, 'utf8');
}

// The peer's description with its candidates replaced by one: the
// forwarder's port that faces this side (after each ice-pwd line).
export function throughForwarder(sdp, host, port) {
  const out = [];
  for (const line of sdp.split(/\r?\n/)) {
    if (!line || line.startsWith('a=candidate') || line.startsWith('a=end-of-candidates')) continue;
    out.push(line);
    if (line.startsWith('a=ice-pwd:')) {
      out.push(`a=candidate:1 1 udp 2130706431 ${host} ${port} typ host`, 'a=end-of-candidates');
    }
  }
  return out.join('\r\n') + '\r\n';
}

// The video m-section's payload types and SSRCs of a description.
function videoSection(sdp) {
  const section = (sdp.split(/\r?\nm=/).find(s => s.startsWith('video')) || '');
  const fid = section.match(/a=ssrc-group:FID (\d+) (\d+)/);
  const types = {};
  for (const [, pt, name] of section.matchAll(/a=rtpmap:(\d+) ([\w-]+)\//g)) {
    types[name.toLowerCase()] ??= Number(pt);
  }
  return { media: fid ? Number(fid[1]) : 0, rtx: fid ? Number(fid[2]) : 0, types, section };
}

async function main() {
  const a = parse(process.argv.slice(2));
  const ready = await waitFile(path.join(a.dir, 'forward.ready'), 10);
  const ports = (ready || '').trim().split(/\s+/);
  if (ports.length !== 3 || ports[0] !== 'ready') die('no forward.ready within 10 s', 'start the forward role first');
  const faces = [Number(ports[1]), Number(ports[2])];

  const endpoints = a.endpoints.map((e, i) => ({ ...e, face: faces[i], peer: a.endpoints[1 - i].name,
    out: path.join(a.dir, e.name) }));
  const stop = stopBrowsers;
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => stop().finally(() => process.exit(1)));

  try {
    await Promise.all(endpoints.map(async e => {
      fs.mkdirSync(e.out, { recursive: true, mode: 0o700 });
      e.log = fs.createWriteStream(path.join(e.out, 'page.log'));
      e.browser = await launchChromium({ chromium: a.chromium, netns: e.netns,
        cgroup: e.cgroup, userDataDir: path.join(e.out, 'profile'),
        log: path.join(e.out, 'chromium.log') });
      browsers.push(e.browser);
      e.pid = e.browser.process()?.pid;
      e.page = (await e.browser.pages())[0] || await e.browser.newPage();
      e.page.on('console', m => e.log.write(`[page ${m.type()}] ${m.text()}\n`));
      e.page.on('pageerror', err => e.log.write(`[page error] ${err}\n`));
      await serveFiles(e.page, ['pair', 'common']);
      await e.page.goto(`${ORIGIN}/pair/index.html`, { waitUntil: 'load' });
      await e.page.waitForFunction(() => window.zelka !== undefined, { timeout: 20000 });
      e.clock = await pageClock(e.page);
      await e.page.evaluate(o => window.zelka.start(o), { name: e.name, peer: e.peer, width: a.width,
        height: a.height, fps: a.fps, codec: a.codec, tone: TONES[e.name] || 660 });
      console.error(`${e.name}: chromium ${e.pid} in ${e.netns || 'this namespace'}` +
        `${e.cgroup ? ` (cgroup ${e.cgroup})` : ''}, page clock to within ${e.clock.roundTrip.toFixed(2)} ms`);
    }));
  } catch (err) {
    await stop();
    die(`the browsers did not start: ${err.message}`, 'see chromium.log and page.log in each endpoint\'s folder');
  }

  const [A, B] = endpoints;
  try {
    const offer = await A.page.evaluate(() => window.zelka.offer());
    const answer = await B.page.evaluate(s => window.zelka.answer(s), throughForwarder(offer, a.forwarder, B.face));
    await A.page.evaluate(s => window.zelka.accept(s), throughForwarder(answer, a.forwarder, A.face));
  } catch (err) {
    await stop();
    die(`the offer and answer failed: ${err.message}`, 'see chromium.log and page.log in each endpoint\'s folder');
  }

  // Until each page has decoded the other's frames (the counters of the
  // warm-up); then the run.
  const deadline = monotonicMs() + WAIT_S * 1000;
  let statuses = [];
  for (;;) {
    statuses = await Promise.all(endpoints.map(e => e.page.evaluate(() => window.zelka.status())));
    if (statuses.every(s => s.firstFromPeer !== null)) break;
    if (monotonicMs() > deadline) {
      console.error(`not every page decoded its peer within ${WAIT_S} s (${JSON.stringify(statuses)}); ` +
        'the run goes on');
      break;
    }
    await sleep(100);
  }
  writeWhole(path.join(a.dir, 'receiver.first'), 'first\n');
  const cpu0 = endpoints.map(e => processTreeCpu(e.pid));
  const startMs = monotonicMs();
  await Promise.all(endpoints.map(e => e.page.evaluate(() => window.zelka.phase('run'))));
  await sleep(a.seconds * 1000);
  await Promise.all(endpoints.map(e => e.page.evaluate(() => window.zelka.phase('tail'))));
  const endMs = monotonicMs();
  const cpu1 = endpoints.map(e => processTreeCpu(e.pid));
  await sleep(TAIL_S * 1000);

  const results = await Promise.all(endpoints.map(e => e.page.evaluate(() => window.zelka.finish())));
  const clocksAfter = await Promise.all(endpoints.map(e => pageClock(e.page, 5)));
  await stop();
  // The profiles were only for the run (a few megabytes each).
  for (const e of endpoints) fs.rmSync(path.join(e.out, 'profile'), { recursive: true, force: true });

  for (let i = 0; i < 2; ++i) {
    const e = endpoints[i];
    const r = results[i];
    const ms = t => Math.round((t + e.clock.offset) * 10) / 10;
    const byType = type => r.stats.filter(s => s.type === type);
    const outbound = byType('outbound-rtp').find(s => s.kind === 'video') || {};
    const inbound = byType('inbound-rtp').find(s => s.kind === 'video') || {};
    const inboundAudio = byType('inbound-rtp').find(s => s.kind === 'audio') || {};
    const codecOf = s => r.stats.find(c => c.id === s.codecId) || {};
    const local = videoSection(r.localSdp);
    const rtxType = pt => {
      const m = local.section.match(new RegExp(`a=fmtp:(\\d+) apt=${pt}(\\r|\\n|$)`));
      return m ? Number(m[1]) : null;
    };
    const used = codecOf(outbound);
    const cpu = summaryCpu(cpu0[i], cpu1[i]);
    const pick = (s, keys) => Object.fromEntries(keys.filter(k => s[k] !== undefined).map(k => [k, s[k]]));
    writeWhole(path.join(e.out, 'sender.json'), JSON.stringify({
      name: e.name, width: a.width, height: a.height, fps: a.fps, seconds: a.seconds, codec: a.codec,
      startMs, endMs, warmUpFrames: r.warmUpFrames, videoFrames: r.sent.length,
      lateFrames: r.lateFrames, sent: r.sent.map(([c, t]) => [c, ms(t)]),
      videoSsrc: outbound.ssrc || local.media, rtxSsrc: outbound.rtxSsrc || local.rtx,
      payloadType: used.payloadType ?? local.types[a.codec] ?? null,
      rtxPayloadType: rtxType(used.payloadType ?? local.types[a.codec]),
      codecUsed: used.mimeType || null, tone: TONES[e.name] || 660,
      cpu,
      clock: { offsetMs: e.clock.offset, roundTripMs: e.clock.roundTrip,
        driftMs: clocksAfter[i].offset - e.clock.offset },
      outbound: pick(outbound, ['packetsSent', 'bytesSent', 'retransmittedPacketsSent', 'framesEncoded',
        'framesSent', 'keyFramesEncoded', 'frameWidth', 'frameHeight', 'framesPerSecond', 'targetBitrate',
        'nackCount', 'pliCount', 'firCount', 'qualityLimitationReason', 'qualityLimitationDurations',
        'qualityLimitationResolutionChanges', 'encoderImplementation', 'scalabilityMode', 'totalEncodeTime']),
    }));
    const peer = endpoints[1 - i];
    writeWhole(path.join(e.out, 'receiver.json'), JSON.stringify({
      name: e.name, peer: peer.name,
      received: r.received.map(([c, t, n]) => [c, ms(t), n]),
      sizes: Object.entries(r.sizes).map(([k, n]) => [...k.split('x').map(Number), n]),
      videoSsrc: inbound.ssrc || 0, rtxSsrc: inbound.rtxSsrc || 0,
      // The browser's packetsLost counts the media stream's sequence
      // numbers that never came on it (a resent packet does not count as
      // received): before repair. What repair left missing it does not
      // tell; the sweep takes the losses from the relays.
      expected: null, mediaPackets: inbound.packetsReceived ?? null,
      rtxPackets: inbound.retransmittedPacketsReceived ?? null,
      lostBeforeRepair: inbound.packetsLost ?? null, lostAfterRepair: null,
      nacksSent: inbound.nackCount ?? null,
      plisSent: inbound.pliCount === undefined ? null : inbound.pliCount + (inbound.firCount || 0),
      inbound: pick(inbound, ['packetsReceived', 'packetsLost', 'bytesReceived', 'jitter', 'framesDecoded',
        'framesDropped', 'framesReceived', 'keyFramesDecoded', 'frameWidth', 'frameHeight', 'freezeCount',
        'totalFreezesDuration', 'pauseCount', 'jitterBufferDelay', 'jitterBufferEmittedCount',
        'retransmittedPacketsReceived', 'nackCount', 'pliCount', 'firCount', 'decoderImplementation',
        'totalDecodeTime']),
      audio: { ...pick(inboundAudio, ['packetsReceived', 'packetsLost', 'concealedSamples',
        'totalSamplesReceived', 'jitter']) },
      tone: { expected: TONES[peer.name] || 660, heard: r.tone.heard,
        blocks: r.tone.blocks.map(([t, ...levels]) => [ms(t), ...levels]) },
      errors: r.errors,
    }));
    writeWhole(path.join(e.out, 'stats.json'), JSON.stringify(r.stats));
    const heard = r.tone.heard.join(', ') || 'none';
    console.error(`${e.name}: sent ${r.sent.length} frames, received ${r.received.filter(x => x[2] === peer.name).length}` +
      ` of ${peer.name}'s; tone heard ${heard} (expected ${TONES[peer.name]}); CPU ` +
      `${(100 * (cpu.runUserMs + cpu.runSystemMs) / (endMs - startMs)).toFixed(0)} % of a core over ${cpu.processes} processes`);
    e.log.end();
  }
}

// Everything is written and the browsers are closed: the driver ends
// here, whatever the browsers left behind.
main().then(() => process.exit(0), async err => {
  await stopBrowsers();
  die(`${err.stack || err}`, 'see chromium.log and page.log in each endpoint\'s folder');
});
