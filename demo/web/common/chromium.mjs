// Headless Chromium for the demo's pages, driven by puppeteer-core over a
// pipe: where the browser is found, the flags it starts with, a start in a
// network namespace (and a CPU cgroup) of the caller's, the pages' files
// served from demo/web without a server, the CPU of a browser's whole
// process tree and its clock against the caller's CLOCK_MONOTONIC. Node only.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// The origin the pages load from; every request to it is answered from
// WEB_ROOT by the driver itself, so the page needs no server and no
// network (and http://localhost is a secure context).
export const ORIGIN = 'http://localhost';

// The browser's executable: the setting (ZELKA_DEMO_CHROMIUM or the
// caller's), else chromium or chromium-browser on PATH; null when none.
export function findChromium(setting = process.env.ZELKA_DEMO_CHROMIUM) {
  const executable = p => {
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return fs.statSync(p).isFile();
    } catch {
      return false;
    }
  };
  if (setting) return executable(setting) ? path.resolve(setting) : null;
  for (const dir of (process.env.PATH || '').split(':').filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (executable(path.join(dir, name))) return path.join(dir, name);
    }
  }
  return null;
}

// The flags every demo browser starts with: headless, no GPU, nothing
// fetched or synchronised on its own, a profile of its own, camera and
// microphone granted without a prompt, sound without a gesture; the
// sandbox off only as root, where Chromium refuses to start with it.
export function chromiumFlags(userDataDir) {
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`, '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  return flags;
}

// Starts a browser: in network namespace `netns` (through ip netns exec;
// none: the caller's), first joining the cgroup folder `cgroup` (its
// cgroup.procs; none: the caller's), with a new empty profile at
// `userDataDir` and its output appended to the file `log` (none: dropped).
// The browser's process is the one puppeteer started, so that its tree is
// the endpoint's whole browser. Its output goes to the file rather than
// through a pipe to the caller: a helper the browser leaves to end on its
// own (its crash handler) would hold such a pipe, and the caller's exit,
// open.
export async function launchChromium(puppeteer, { chromium, userDataDir, netns = '', cgroup = '',
  extraFlags = [], log = '' }) {
  fs.rmSync(userDataDir, { recursive: true, force: true });
  fs.mkdirSync(userDataDir, { recursive: true, mode: 0o700 });
  // sh joins the cgroup, then becomes ip, which becomes the browser.
  const script = 'cg=$1 ns=$2 exe=$3 log=$4; shift 4; exec >>"${log:-/dev/null}" 2>&1 </dev/null; ' +
    'if [ -n "$cg" ]; then echo $$ >"$cg/cgroup.procs" || exit 125; fi; ' +
    'if [ -n "$ns" ]; then exec ip netns exec "$ns" "$exe" "$@"; fi; exec "$exe" "$@"';
  const browser = await puppeteer.launch({
    executablePath: '/bin/sh',
    ignoreDefaultArgs: true,
    args: ['-c', script, 'sh', cgroup, netns, chromium, log, ...chromiumFlags(userDataDir),
      ...extraFlags, 'about:blank'],
    pipe: true,
    dumpio: false,
    timeout: 60000,
    protocolTimeout: 120000,
    handleSIGINT: true,
    handleSIGTERM: true,
    handleSIGHUP: true,
  });
  return browser;
}

const TYPES = { 'text/html': /\.html$/, 'text/javascript': /\.(m?js)$/, 'text/css': /\.css$/,
  'application/json': /\.json$/ };

// Answers the page's requests to ORIGIN from the files of WEB_ROOT under
// `folders` (pair/, common/, ...): anything else, or a path that leaves
// them, is refused; no other origin is reached.
export async function serveFiles(page, folders) {
  const allowed = folders.map(f => path.join(WEB_ROOT, f) + path.sep);
  await page.setRequestInterception(true);
  page.on('request', request => {
    const url = new URL(request.url());
    if (url.origin !== ORIGIN) {
      request.abort('blockedbyclient');
      return;
    }
    const file = path.resolve(WEB_ROOT, '.' + decodeURIComponent(url.pathname));
    const type = Object.keys(TYPES).find(t => TYPES[t].test(file));
    if (!type || !allowed.some(a => file.startsWith(a))) {
      request.respond({ status: 404, contentType: 'text/plain', body: 'not served' });
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) request.respond({ status: 404, contentType: 'text/plain', body: 'not found' });
      else request.respond({ status: 200, contentType: type, body, headers: { 'Cache-Control': 'no-store' } });
    });
  });
}

// CLOCK_MONOTONIC in milliseconds (libuv's hrtime), the clock the demo's
// other programs stamp with.
export function monotonicMs() {
  return Number(process.hrtime.bigint()) / 1e6;
}

// What to add to the page's performance.now() to read CLOCK_MONOTONIC ms:
// the tightest of `tries` round trips, to within half of it.
export async function pageClock(page, tries = 15) {
  let best = null;
  for (let i = 0; i < tries; ++i) {
    const before = monotonicMs();
    const now = await page.evaluate(() => performance.now());
    const after = monotonicMs();
    if (!best || after - before < best.roundTrip) {
      best = { offset: (before + after) / 2 - now, roundTrip: after - before };
    }
  }
  return best;
}

let ticks = 0;
function clockTicks() {
  if (!ticks) {
    const p = spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' });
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
    tree.set(pid, { kind, userMs: info.get(pid).user, systemMs: info.get(pid).system });
    for (const [child, i] of info) if (i.ppid === pid) add(child);
  };
  add(root);
  return tree;
}

// What a process tree used between two readings of processTreeCpu: user
// and system ms in all, and by kind of process. A process that ended in
// between counts through the parent that reaped it.
export function cpuBetween(before, after) {
  const out = { userMs: 0, systemMs: 0, processes: after.size, byKind: {} };
  for (const [pid, p] of after) {
    const b = before.get(pid);
    const user = p.userMs - (b ? b.userMs : 0);
    const system = p.systemMs - (b ? b.systemMs : 0);
    out.userMs += user;
    out.systemMs += system;
    const k = out.byKind[p.kind] || (out.byKind[p.kind] = { userMs: 0, systemMs: 0, processes: 0 });
    k.userMs += user;
    k.systemMs += system;
    k.processes += 1;
  }
  return out;
}
