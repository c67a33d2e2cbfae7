// Debian's chromium, headless, for the demo's pages (node only): where it
// is, the flags it starts with, its start (in a network namespace and a CPU
// cgroup of the caller's where given) and stop through puppeteer-core over
// a pipe of its own (no debugging port), the pages' files served by the
// driver itself, a page's modules bundled with esbuild, a browser home
// whose NSS database trusts the demo's test CA, the CPU of a browser's
// whole process tree and the page's clock against CLOCK_MONOTONIC.
//
// Only the browser's own process (and the children it makes) is ever
// stopped.

import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// The origin the pages load from. Every request to it is answered by the
// driver (serveFiles), so a browser in a network namespace of its own
// needs no server it could reach, and http://localhost is a secure
// context, as getUserMedia and WebCodecs want.
export const ORIGIN = 'http://localhost';

// The browser's executable: ZELKA_DEMO_CHROMIUM where set, else chromium
// or chromium-browser on PATH; null when there is none, the reason pushed
// onto why.
export function findChromium(why = []) {
  const named = process.env.ZELKA_DEMO_CHROMIUM;
  const runnable = file => {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.statSync(file).isFile();
    } catch {
      return false;
    }
  };
  if (named) {
    if (runnable(named)) return path.resolve(named);
    why.push(`ZELKA_DEMO_CHROMIUM=${named} is not a program`);
    return null;
  }
  for (const dir of (process.env.PATH || '').split(':').filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (runnable(path.join(dir, name))) return path.join(dir, name);
    }
  }
  why.push('no chromium on PATH (install chromium, or set ZELKA_DEMO_CHROMIUM)');
  return null;
}

// The flags every demo browser starts with: headless, no GPU or QUIC,
// nothing fetched or synchronised on its own, the profile given, camera
// and microphone granted as a user would grant them, sound without a
// gesture; fakeAudio (a WAV file) is the microphone where given. The
// sandbox wants an unprivileged user: as root it is off.
export function chromiumFlags({userDataDir, fakeAudio = null, extra = []}) {
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 `--user-data-dir=${userDataDir}`, '--use-fake-ui-for-media-stream',
                 '--autoplay-policy=no-user-gesture-required'];
  if (fakeAudio) flags.push('--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${fakeAudio}`);
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  return [...flags, ...extra];
}

// Makes home/.pki/nssdb trusting the CA file for TLS servers (NSS's
// certutil), so that the page's TLS to the demo's server is checked as any
// other, name and chain; throws with the reason when it cannot.
export function trustCa(home, ca) {
  const db = path.join(home, '.pki', 'nssdb');
  fs.mkdirSync(db, {recursive: true, mode: 0o700});
  try {
    execFileSync('certutil', ['-d', `sql:${db}`, '-N', '--empty-password'], {stdio: 'pipe'});
    execFileSync('certutil', ['-d', `sql:${db}`, '-A', '-t', 'C,,', '-n', 'demo CA', '-i', ca],
                 {stdio: 'pipe'});
  } catch (e) {
    const detail = e.code === 'ENOENT' ? 'certutil is missing (install libnss3-tools)'
                                       : String(e.stderr || e.message).trim();
    throw new Error(`the CA cannot be trusted: ${detail}`);
  }
}

// A mono 16-bit WAV of one second of a sine at hz (a whole number of
// periods, so that the browser's looping of it is seamless), amplitude a
// quarter of full scale, as the demo's other participants send theirs.
export function writeToneWav(file, hz, rate = 48000) {
  const samples = rate;
  const data = Buffer.alloc(44 + 2 * samples);
  data.write('RIFF', 0);
  data.writeUInt32LE(36 + 2 * samples, 4);
  data.write('WAVEfmt ', 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(2 * rate, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write('data', 36);
  data.writeUInt32LE(2 * samples, 40);
  for (let i = 0; i < samples; ++i)
    data.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * hz * i / rate)), 44 + 2 * i);
  fs.writeFileSync(file, data);
}

// A page's module bundled with what it imports from node_modules
// (esbuild), as text.
export async function bundle(entry) {
  const esbuild = await import('esbuild');
  const result = await esbuild.build({
    entryPoints: [entry], bundle: true, platform: 'browser', format: 'esm', write: false,
    logLevel: 'silent', target: 'chrome120',
  });
  return result.outputFiles[0].text;
}

// Starts a browser with a new, empty profile at userDataDir: in network
// namespace netns (ip netns exec; none: the caller's), first joining the
// cgroup folder cgroup (its cgroup.procs; none: the caller's), with HOME
// at home where given (its NSS database trusting the CA file ca), the
// microphone fakeAudio where given, and its output appended to the file
// log (none: dropped). The browser's process is the one puppeteer started,
// so that its tree is the endpoint's whole browser. Its output goes to the
// file rather than through a pipe to the caller: a helper the browser
// leaves to end on its own (its crash handler) would hold such a pipe, and
// the caller's exit, open. Resolves to the puppeteer Browser.
export async function launchChromium({chromium, userDataDir, netns = '', cgroup = '', log = '',
                                      home = '', ca = '', fakeAudio = null, extraFlags = [],
                                      viewport = null}) {
  const {default: puppeteer} = await import('puppeteer-core');
  fs.rmSync(userDataDir, {recursive: true, force: true});
  fs.mkdirSync(userDataDir, {recursive: true, mode: 0o700});
  const env = {...process.env};
  if (home) {
    fs.mkdirSync(home, {recursive: true, mode: 0o700});
    if (ca) trustCa(home, ca);
    env.HOME = home;
  }
  const extra = viewport ? [`--window-size=${viewport.width},${viewport.height}`, ...extraFlags] : extraFlags;
  // sh joins the cgroup, then becomes ip, which becomes the browser.
  const script = 'cg=$1 ns=$2 exe=$3 log=$4; shift 4; exec >>"${log:-/dev/null}" 2>&1 </dev/null; ' +
    'if [ -n "$cg" ]; then echo $$ >"$cg/cgroup.procs" || exit 125; fi; ' +
    'if [ -n "$ns" ]; then exec ip netns exec "$ns" "$exe" "$@"; fi; exec "$exe" "$@"';
  return puppeteer.launch({
    executablePath: '/bin/sh',
    ignoreDefaultArgs: true,
    args: ['-c', script, 'sh', cgroup, netns, chromium, log,
           ...chromiumFlags({userDataDir, fakeAudio, extra}), 'about:blank'],
    env, pipe: true, dumpio: false, defaultViewport: viewport,
    timeout: 90000, protocolTimeout: 180000,
    // The drivers stop their browsers themselves (stopChromium).
    handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
  });
}

// Stops a browser: closed over its pipe, and its own process killed when
// it does not go within a few seconds.
export async function stopChromium(browser) {
  const child = browser.process();
  const gone = child ? new Promise(ok => child.exitCode !== null ? ok() : child.once('exit', ok))
                     : Promise.resolve();
  await Promise.race([browser.close().catch(() => {}), new Promise(ok => setTimeout(ok, 5000))]);
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  await Promise.race([gone, new Promise(ok => setTimeout(ok, 5000))]);
}

const TYPES = {'text/html': /\.html$/, 'text/javascript': /\.(m?js)$/, 'text/css': /\.css$/,
               'application/json': /\.json$/};

// Answers the page's requests to ORIGIN: a path of files (a map of path
// to text, a bundle for one) from it, else from the files of WEB_ROOT
// under folders (pair/, common/, ...); anything else, or a path that
// leaves them, is refused, and no other origin is reached.
export async function serveFiles(page, folders, files = {}) {
  const allowed = folders.map(f => path.join(WEB_ROOT, f) + path.sep);
  await page.setRequestInterception(true);
  page.on('request', request => {
    const url = new URL(request.url());
    if (url.origin !== ORIGIN) {
      request.abort('blockedbyclient');
      return;
    }
    const name = decodeURIComponent(url.pathname);
    const type = Object.keys(TYPES).find(t => TYPES[t].test(name));
    const headers = {'Cache-Control': 'no-store'};
    if (type && Object.hasOwn(files, name)) {
      request.respond({status: 200, contentType: type, body: files[name], headers});
      return;
    }
    const file = path.resolve(WEB_ROOT, '.' + name);
    if (!type || !allowed.some(a => file.startsWith(a))) {
      request.respond({status: 404, contentType: 'text/plain', body: 'not served'});
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) request.respond({status: 404, contentType: 'text/plain', body: 'not found'});
      else request.respond({status: 200, contentType: type, body, headers});
    });
  });
}

// CLOCK_MONOTONIC in milliseconds (libuv's hrtime), the clock the demo's
// other programs stamp with.
export function monotonicMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

// What to add to the page's performance.now() to read CLOCK_MONOTONIC ms:
// the tightest of tries round trips, to within half of it (the page's
// clock is monotonic too, so the offset holds).
export async function pageClock(page, tries = 15) {
  let best = null;
  for (let i = 0; i < tries; ++i) {
    const before = monotonicMs();
    const now = await page.evaluate(() => performance.now());
    const after = monotonicMs();
    if (!best || after - before < best.roundTrip) {
      best = {offset: (before + after) / 2 - now, roundTrip: after - before};
    }
  }
  return best;
}

let ticks = 0;
function clockTicks() {
  if (!ticks) {
    const p = spawnSync('getconf', ['CLK_TCK'], {encoding: 'utf8'});
    ticks = parseInt(p.stdout, 10) || 100;
  }
  return ticks;
}

// The CPU of a process and every descendant alive now, from /proc: per
// process its kind (Chromium's --type, or "browser"), user and system ms,
// its own and that of the children it has reaped.
export function processTreeCpu(root) {
  const hz = clockTicks();
  const info = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // Fields from the state on: ppid is the 2nd, utime to cstime the 12th to 15th.
    info.set(Number(name), {
      ppid: Number(fields[1]),
      user: (Number(fields[11]) + Number(fields[13])) * 1000 / hz,
      system: (Number(fields[12]) + Number(fields[14])) * 1000 / hz,
    });
  }
  const tree = new Map();
  const add = pid => {
    if (tree.has(pid) || !info.has(pid)) return;
    let kind = 'browser';
    try {
      // Chromium's children rewrite their command line as one string.
      const line = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      const type = line.match(/ --type=(\S+)/);
      const service = line.match(/ --utility-sub-type=(?:\S*\.)?(\S+)/);
      if (type) kind = type[1] + (service ? `:${service[1]}` : '');
    } catch {
      // gone meanwhile: its times were read
    }
    tree.set(pid, {kind, userMs: info.get(pid).user, systemMs: info.get(pid).system});
    for (const [child, i] of info) if (i.ppid === pid) add(child);
  };
  add(root);
  return tree;
}

// What a process tree used between two readings of processTreeCpu: user
// and system ms in all, and by kind of process. A process that ended in
// between counts through the parent that reaped it.
export function cpuBetween(before, after) {
  const out = {userMs: 0, systemMs: 0, processes: after.size, byKind: {}};
  for (const [pid, p] of after) {
    const b = before.get(pid);
    const user = p.userMs - (b ? b.userMs : 0);
    const system = p.systemMs - (b ? b.systemMs : 0);
    out.userMs += user;
    out.systemMs += system;
    const k = out.byKind[p.kind] || (out.byKind[p.kind] = {userMs: 0, systemMs: 0, processes: 0});
    k.userMs += user;
    k.systemMs += system;
    k.processes += 1;
  }
  return out;
}

// The summary's cpu field (the library's endpoints write the same) from
// two readings of processTreeCpu: the run's user and system ms of the
// browser's whole tree, its processes and the share by kind.
export function summaryCpu(before, after) {
  const cpu = cpuBetween(before, after);
  return {runUserMs: Math.round(cpu.userMs), runSystemMs: Math.round(cpu.systemMs),
          processes: cpu.processes, byKind: cpu.byKind};
}
