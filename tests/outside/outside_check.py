#!/usr/bin/python3
"""What an outside participant's case has to show in a demo run's folder,
beside the CI variant's own checks (tests/demoapp/democi_test.sh runs this
as its DEMO_CI_CHECK):

  outside_check.py [late|restart|h264-first|three|screenshot] RUN_FOLDER

(the case from OUTSIDE_CHECK when not given)

late: B joined at least 9 s after A, and its first picture of A came
within 1 s of the stack's connection coming up (the last time before that
picture that its connection state became connected: the transports of the
contents that carry A's streams).
restart: B restarted ICE, the router answered, every restarted stream
selected a new pair within 1 s of that answer, and B kept decoding A's
pictures after the last of them.
h264-first: B's offer listed H264 before VP8 under numbers that name other
formats than the library's, and the session went on VP8 (the router's
answer kept no H264).
three: every participant decoded at least 90 % of each other's run frames
(a sanitizer report, an unclean end or a refused connect fails too), and
each outside participant decoded every other on a track of its own: no
track carried two senders' pictures.
screenshot: nothing beyond what every case checks.
Every case: each browser participant (a summary of Chromium's) kept a
screenshot of its page (page.png, a PNG), and its audio figures are the
seconds of its run that the table compares with the library's: the length
of the packets it sent (audioFrameMs) and the samples it received in the
run at the decoder's rate (arrivals, rate; where one audio stream comes
in), each within a tenth of the run's length.

Prints one line per finding; exit status 0 when all hold, 1 otherwise.
"""
import glob
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

JINGLE = '{urn:xmpp:jingle:1}'
RTP = '{urn:xmpp:jingle:apps:rtp:1}'
LIBRARY_NUMBERS = {'VP8': 100, 'rtx': 101, 'opus': 111}


def load(folder, name):
    with open(os.path.join(folder, 'endpoint-' + name, 'summary.json')) as f:
        return json.load(f)


def first_of(summary, letter):
    times = [f[1] for f in summary['received']['frames'] if f[2] == letter]
    return min(times) if times else None


def late(folder, problems):
    a, b = load(folder, 'A'), load(folder, 'B')
    joined = b['connect']['connectedMs'] - a['connect']['connectedMs']
    if joined < 9000:
        problems.append('B joined %.1f s after A, not 10 s' % (joined / 1000))
    first = first_of(b, 'A')
    ups = [t for t in b.get('connectedTimes', []) if first is not None and t <= first]
    if first is None or not ups:
        problems.append('B decoded no picture of A after its connection came up')
        return
    wait = first - max(ups)
    print('B joined %.1f s after A; its first picture of A came %.0f ms after its '
          'connection came up' % (joined / 1000, wait))
    if wait > 1000:
        problems.append('B\'s first picture of A came %.0f ms after its connection came up, '
                        'over 1 s' % wait)


def restart(folder, problems):
    b = load(folder, 'B')
    r = b.get('iceRestart', {})
    if 'sentMs' not in r or 'answeredMs' not in r:
        problems.append('B\'s ICE restart was not made or not answered: %r' % (r,))
        return
    selected = r.get('selectedMs', {})
    if not selected:
        problems.append('no restarted stream of B selected a new pair')
        return
    last = max(selected.values())
    print('B restarted ICE: the router answered in %.0f ms, %d streams on new pairs %.0f ms '
          'after the answer' % (r['answeredMs'] - r['sentMs'], len(selected),
                                last - r['answeredMs']))
    if last - r['answeredMs'] > 1000:
        problems.append('a new pair came %.0f ms after the router\'s answer, over 1 s'
                        % (last - r['answeredMs']))
    after = [f for f in b['received']['frames'] if f[2] == 'A' and f[1] > last]
    if not after:
        problems.append('B decoded no picture of A after the new pairs')
    else:
        print('B decoded %d pictures of A after the new pairs' % len(after))


def h264_first(folder, problems):
    with open(os.path.join(folder, 'endpoint-B', 'offer.sdp')) as f:
        offer = f.read()
    video = offer.split('m=video', 1)[1] if 'm=video' in offer else ''
    names = {int(pt): name for pt, name in re.findall(r'a=rtpmap:(\d+) ([^/]+)/', video)}
    order = video.splitlines()[0].split()[2:] if video else []  # after the port and profile
    first = names.get(int(order[0])) if order else None
    if first is None or first.upper() != 'H264':
        problems.append('B\'s video offer does not list H264 first: %s' % order)
    audio = offer.split('m=audio', 1)[1].split('m=', 1)[0] if 'm=audio' in offer else ''
    names.update({int(pt): name for pt, name in re.findall(r'a=rtpmap:(\d+) ([^/]+)/', audio)})
    collisions = ['%d (%s here, %s for the library)' % (n, names[n], lib)
                  for lib, n in LIBRARY_NUMBERS.items()
                  if n in names and names[n].lower() != lib.lower()]
    if not collisions:
        problems.append('no number of B\'s offer names another format than the library\'s')
    else:
        print('B offered H264 first; numbers naming another format than the library\'s: %s'
              % ', '.join(collisions))
    accept = ET.parse(os.path.join(folder, 'endpoint-B', 'session-accept.xml')).getroot()
    answered = []
    for content in accept.iter(JINGLE + 'content'):
        d = content.find(RTP + 'description')
        if d is not None and d.get('media') == 'video':
            answered += [p.get('name') for p in d.findall(RTP + 'payload-type')]
    print('the router answered video with %s' % answered)
    if not answered or answered[0].upper() != 'VP8' or any(n.upper() == 'H264' for n in answered):
        problems.append('the router\'s answer is not VP8 without H264: %s' % answered)


def three(folder, problems):
    names = sorted(os.path.basename(p)[len('endpoint-'):]
                   for p in glob.glob(os.path.join(folder, 'endpoint-*')))
    summaries = {n: load(folder, n) for n in names}
    if len(summaries) != 3:
        problems.append('%d participants, not 3' % len(summaries))
    for n, s in summaries.items():
        c = s['connect']
        if s.get('phase') != 'done' or not c.get('success') or not c.get('clean'):
            problems.append('%s did not connect and leave cleanly' % n)
    for log in glob.glob(os.path.join(folder, 'endpoint-*', 'endpoint.log')):
        with open(log, errors='replace') as f:
            if re.search(r'ERROR: (Address|UndefinedBehavior|Leak)Sanitizer|runtime error:', f.read()):
                problems.append('a sanitizer report in %s' % log)
    for me, s in summaries.items():
        for peer, p in summaries.items():
            if peer == me:
                continue
            sent = {f[0] for f in p['sent']['frames']}
            got = {f[0] for f in s['received']['frames'] if f[2] == peer and f[0] in sent}
            print('%s: %d of the %d video frames %s sent received' % (me, len(got), len(sent), peer))
            if not sent or len(got) * 100 < len(sent) * 90:
                problems.append('%s: %d of %s\'s %d frames, under 90 %%' % (me, len(got), peer,
                                                                           len(sent)))
        if 'tracks' not in s:
            continue  # the library's endpoint: every sender on its own remote camera
        tracks = [t for t in s['tracks'] if t]
        mixed = [t for t in tracks if len(t) > 1]
        peers = sorted({letter for t in tracks for letter in t})
        print('%s: decoded tracks %s' % (me, tracks))
        if mixed:
            problems.append('%s: a track carried more than one sender: %s' % (me, mixed))
        wanted = sorted(n for n in summaries if n != me)
        if peers != wanted or len(tracks) != len(wanted):
            problems.append('%s: decoded %s on %d tracks, not each of %s on its own'
                            % (me, peers, len(tracks), wanted))


def browser_summaries(folder):
    """(path, summary) of each browser participant (a summary of Chromium's)."""
    for path in sorted(glob.glob(os.path.join(folder, 'endpoint-*', 'summary.json'))):
        with open(path) as f:
            s = json.load(f)
        if 'Chromium' in s.get('client', ''):
            yield path, s


def screenshots(folder, problems):
    for path, s in browser_summaries(folder):
        png = os.path.join(os.path.dirname(path), 'page.png')
        try:
            with open(png, 'rb') as f:
                head = f.read(8)
        except OSError:
            head = b''
        if head != b'\x89PNG\r\n\x1a\n':
            problems.append('%s kept no screenshot of its page (%s)' % (s.get('name'), png))
        else:
            print('%s: a screenshot of its page in %s' % (s.get('name'), png))


def audio_seconds(folder, problems):
    for _, s in browser_summaries(folder):
        c = s.get('connect', {})
        run = (c.get('endMs', 0) - c.get('startMs', 0)) / 1000
        frame_ms = s.get('sent', {}).get('audioFrameMs')
        sent = s['sent'].get('audioFrames', 0) * frame_ms / 1000 if frame_ms else None
        audio = s.get('audioReceived', {})
        arrivals, rate = audio.get('arrivals'), audio.get('rate')
        got = sum(n for _, n in arrivals) / rate if arrivals and rate else None
        figures = [('sent', sent)]
        if len(s.get('audioTracks', [])) == 1:
            figures.append(('received', got))
        else:
            print('%s: %d audio streams received, not told apart' % (s.get('name'), len(s.get('audioTracks', []))))
        for what, seconds in figures:
            if seconds is None:
                problems.append('%s gives no seconds of the audio it %s in its run' % (s.get('name'), what))
            elif run <= 0 or abs(seconds - run) > run / 10:
                problems.append('%s %s %.1f s of audio in its run of %.1f s' % (s.get('name'), what, seconds, run))
            else:
                print('%s: %.1f s of audio %s in its run of %.1f s' % (s.get('name'), seconds, what, run))


def main():
    args = sys.argv[1:] if len(sys.argv) == 3 else [os.environ.get('OUTSIDE_CHECK', '')] + sys.argv[1:]
    checks = {'late': late, 'restart': restart, 'h264-first': h264_first, 'three': three,
              'screenshot': lambda folder, problems: None}
    if len(args) != 2 or args[0] not in checks:
        print(__doc__.split('\n\n')[1], file=sys.stderr)
        return 2
    problems = []
    checks[args[0]](args[1], problems)
    screenshots(args[1], problems)
    audio_seconds(args[1], problems)
    for p in problems:
        print('FAILED: ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
