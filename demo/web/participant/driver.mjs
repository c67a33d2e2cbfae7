#!/usr/bin/env node
// A browser participant of the demo's conference: Debian's chromium,
// headless, driven by puppeteer-core, runs the page of this folder
// (index.html, page.js and its modules bundled by esbuild, served by the
// driver itself), which signs in over XMPP over WebSocket, joins the room and
// takes part in the conference as the demo's other outside participants do.
//
//   driver.mjs --server HOST:PORT --token-file FILE --ca FILE --room ROOM
//              --address A --out DIR [--seconds 8] [--width 640] [--height 360]
//              [--fps 30] [--tone 440] [--name B] [--peer A] [--late SECONDS]
//              [--codecs default|h264-first] [--ice-restart SECONDS]
//
// HOST:PORT is the server's HTTPS port, whose XMPP over WebSocket path the
// demo's names give; the browser trusts the CA given (and nothing else) and
// checks the server's name. The account is the one the token names, the
// token its password (the page gets both from the driver, never in its
// address). --address is the participant's own address (its namespace's),
// logged. The microphone is the browser's fake device playing a sine of
// --tone Hz (a WAV the driver writes).
//
// Into DIR: summary.json (the page's, in the demo endpoint's form, with
// the CPU of the browser's whole process tree over the run),
// page.png (a screenshot of the page as the run ends), offer.sdp,
// answer.sdp, session-initiate.xml and session-accept.xml, jingle.log (the
// Jingle stanzas in and out), and chromium/ (the browser's home and its
// output, chromium.log; its profile is removed after the run). The page's console and the browser's
// own output go to standard error. Exit status 0 after a connect and a
// clean leave, 1 otherwise, 2 for bad options.

import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {ORIGIN, bundle, findChromium, launchChromium, pageClock, processTreeCpu,
        serveFiles, stopChromium, summaryCpu, writeToneWav} from '../common/chromium.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..', '..');
// The page's files it may write, and nothing else.
const WRITABLE = new Set(['summary.json', 'offer.sdp', 'answer.sdp', 'session-initiate.xml',
                          'session-accept.xml', 'jingle.log', 'local.sdp', 'remote.sdp']);

function say(text) {
  process.stderr.write(`chromiumclient: ${text}\n`);
}

function usage(problem) {
  say(problem);
  say('usage: driver.mjs --server HOST:PORT --token-file FILE --ca FILE --room ROOM --address A ' +
      '--out DIR [--seconds N] [--width N] [--height N] [--fps N] [--tone HZ] [--name L] ' +
      '[--peer LETTERS] [--late SECONDS] [--codecs default|h264-first] [--ice-restart SECONDS]');
  process.exit(2);
}

function options(argv) {
  const spec = {
    server: {required: true, check: v => /^[A-Za-z0-9.-]+:[0-9]{1,5}$/.test(v)},
    'token-file': {required: true}, ca: {required: true},
    room: {required: true, check: v => /^[a-z0-9-]{1,32}$/.test(v)},
    address: {required: true, check: v => /^[0-9a-fA-F.:]+$/.test(v)},
    out: {required: true},
    seconds: {int: [1, 3600], value: 8}, width: {int: [64, 1920], value: 640},
    height: {int: [64, 1080], value: 360}, fps: {int: [1, 60], value: 30},
    tone: {int: [100, 4000], value: 440},
    name: {value: 'B', check: v => /^[A-Z]$/.test(v)},
    peer: {value: 'A', check: v => /^[A-Z]+$/.test(v)},
    late: {int: [0, 600], value: 0},
    codecs: {value: 'default', check: v => v === 'default' || v === 'h264-first'},
    'ice-restart': {int: [0, 3600], value: 0},
  };
  const a = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].startsWith('--') ? argv[i].slice(2) : null;
    if (!key || !(key in spec) || i + 1 >= argv.length) usage(`bad option ${argv[i]}`);
    a[key] = argv[i + 1];
  }
  for (const [key, s] of Object.entries(spec)) {
    if (!(key in a)) {
      if (s.required) usage(`--${key} is required`);
      a[key] = s.value;
      continue;
    }
    if (s.int) {
      const v = Number(a[key]);
      if (!Number.isInteger(v) || v < s.int[0] || v > s.int[1]) usage(`--${key}: ${s.int[0]} to ${s.int[1]}`);
      a[key] = v;
    } else if (s.check && !s.check(a[key])) {
      usage(`--${key}: ${a[key]} is not allowed`);
    }
  }
  if (!fs.statSync(a.out, {throwIfNoEntry: false})?.isDirectory()) usage(`${a.out} is not a folder`);
  return a;
}

// The demo's names (demo/common/zelkademo.h, read by its python tool).
function demoNames() {
  // Debian's interpreter where there is one, as the demo's scripts run it.
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const text = execFileSync(python, [path.join(ROOT, 'demo', 'tools', 'zelkademonames.py')],
                            {encoding: 'utf8'});
  return Object.fromEntries(text.split('\n').filter(l => l.includes('=')).map(
    l => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

// The account a demo token names (its second NUL-terminated text).
function tokenAccount(token) {
  const fields = Buffer.from(token, 'base64').toString('utf8').split('\0');
  if (fields.length < 2 || !fields[1].includes('@')) throw new Error('the token names no account');
  return fields[1];
}

function writeWhole(file, text) {
  fs.writeFileSync(file + '.part', text);
  fs.renameSync(file + '.part', file);
}

async function main() {
  const a = options(process.argv.slice(2));
  const names = demoNames();
  const token = fs.readFileSync(a['token-file'], 'utf8').trim();
  const account = tokenAccount(token);
  const at = account.lastIndexOf('@');
  const params = {
    name: a.name, peers: a.peer, roomName: a.room,
    room: `${a.room}_${account.slice(at + 1)}@${names.ZELKA_DEMO_ROOMS_DOMAIN}`,
    jid: `${account.slice(0, at)}_${account.slice(at + 1)}@${names.ZELKA_DEMO_DOMAIN}`,
    password: token,
    websocket: `wss://${a.server}${names.ZELKA_DEMO_WEBSOCKET_PATH}`,
    mediaNamespace: `${names.ZELKA_DEMO_NAMESPACE_BASE}/ns/JexXmppMucMedia.xsd`,
    seconds: a.seconds, width: a.width, height: a.height, fps: a.fps, tone: a.tone,
    late: a.late, codecs: a.codecs, iceRestart: a['ice-restart'],
  };
  const why = [];
  const executable = findChromium(why);
  if (!executable) {
    say(why[0]);
    return 1;
  }
  const folder = path.join(a.out, 'chromium');
  fs.mkdirSync(folder, {recursive: true, mode: 0o700});
  const tone = path.join(folder, 'tone.wav');
  writeToneWav(tone, a.tone);
  const read = name => fs.readFileSync(path.join(HERE, name), 'utf8');
  const files = {'/participant/index.html': read('index.html'), '/participant/style.css': read('style.css'),
                 '/participant/page.js': await bundle(path.join(HERE, 'page.js'))};
  say(`${a.name} at ${a.address}: ${executable}, the server ${params.websocket}`);
  let browser = null;
  let finished = false;
  const end = async () => {
    if (browser) await stopChromium(browser);
    browser = null;
    fs.rmSync(path.join(folder, 'profile'), {recursive: true, force: true});
  };
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.once(signal, () => {
      say(`${signal}: stopping the browser`);
      end().finally(() => process.exit(1));
    });
  }
  let status = 1;
  try {
    browser = await launchChromium({chromium: executable, userDataDir: path.join(folder, 'profile'),
                                    home: path.join(folder, 'home'), ca: a.ca, fakeAudio: tone,
                                    log: path.join(folder, 'chromium.log'),
                                    viewport: {width: 1280, height: 720}});
    const [page] = await browser.pages();
    await serveFiles(page, [], files);
    // The CPU of the browser's whole process tree at the run's start and
    // end, as the page says them.
    const pid = browser.process()?.pid;
    const cpuAt = {};
    page.on('console', m => say(`page: ${m.text()}`));
    page.on('pageerror', e => say(`page error: ${e.message}`));
    let done;
    const doneStatus = new Promise(ok => { done = ok; });
    let shot = false;
    const screenshot = async () => {
      await page.screenshot({path: path.join(a.out, 'page.png')});
      shot = true;
    };
    // The page's clock: what its performance.now() takes to read CLOCK_MONOTONIC ms.
    await page.exposeFunction('zelkaParameters', async () => {
      const clock = await pageClock(page);
      return {...params, clockOffsetMs: clock.offset, clockUncertaintyMs: clock.roundTrip / 2};
    });
    await page.exposeFunction('zelkaCpu', phase => {
      if ((phase === 'start' || phase === 'end') && pid) cpuAt[phase] = processTreeCpu(pid);
      return true;
    });
    await page.exposeFunction('zelkaWrite', (name, text) => {
      if (!(WRITABLE.has(name) || /^re(offer|answer)-[0-9]{1,4}\.sdp$/.test(name)) || typeof text !== 'string') {
        say(`the page's file ${JSON.stringify(name)} refused`);
        return false;
      }
      if (name === 'summary.json' && cpuAt.start && cpuAt.end) {
        const summary = JSON.parse(text);
        summary.cpu = summaryCpu(cpuAt.start, cpuAt.end);
        text = JSON.stringify(summary, null, 1);
      }
      writeWhole(path.join(a.out, name), text);
      return true;
    });
    await page.exposeFunction('zelkaScreenshot', () => screenshot().catch(e => say(`no screenshot: ${e.message}`)));
    await page.exposeFunction('zelkaDone', s => done(s === 0 ? 0 : 1));
    await page.goto(`${ORIGIN}/participant/index.html`);
    await page.waitForFunction('window.zelkaReady === true', {timeout: 60000});
    await page.click('#join');
    // Bounded: the late start, the sign-in and session (30 s each step), the
    // wait for the peers, the run, the leave and some slack.
    const bound = (a.late + a.seconds + 240) * 1000;
    let timer;
    status = await Promise.race([doneStatus, new Promise(ok => { timer = setTimeout(() => ok(null), bound); })]);
    clearTimeout(timer);
    if (status === null) {
      say(`the page did not finish within ${bound / 1000} s`);
      status = 1;
    }
    finished = true;
    if (!shot) await screenshot().catch(e => say(`no screenshot: ${e.message}`));
  } catch (e) {
    say(`failed: ${e.message}`);
    status = 1;
  } finally {
    await end();
  }
  if (!finished) say('the page did not finish');
  return status;
}

main().then(status => process.exit(status), e => {
  say(`failed: ${e.stack || e}`);
  process.exit(1);
});
