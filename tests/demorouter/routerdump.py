# Decodes the media router's dumps with decoders that share no code with it.
#
# Usage: routerdump.py vp8|opus|opus-red|opusdec|opusdec-red DUMP WORKDIR [WIDTHxHEIGHT]
# A dump is a sequence of (2-byte big-endian length, RTP packet) records.
# vp8: the frames are rebuilt (RFC 7741 payload descriptors), written as IVF
# and decoded by vpxdec to raw I420 of the size given (320x240 when none);
# reports "vp8 FRAMES Y" (frames decoded, mean luma of the last one).
# opus-red: the same for Opus carried in RFC 2198 redundancy (the primary
# block of each packet).
# opus: each packet's payload is decoded by ffmpeg's libopus wrapper
# (python3-av); reports "opus FRAMES LEVEL440 LEVEL880 SECONDS" (Goertzel
# levels of the last second, dB; the seconds of sound decoded).
# opusdec, opusdec-red: the same report from the same payloads written as
# an Ogg Opus file (RFC 7845, one packet a page) and decoded by opus-tools'
# opusdec, a second decoder beside ffmpeg's.
# Reports go to `results` (descriptor 3); failures as "error TEXT".
import array
import math
import os
import struct
import subprocess
import sys

results = os.fdopen(3, "w", 1)


def packets(path):
    data = open(path, "rb").read()
    at = 0
    while at + 2 <= len(data):
        n = data[at] << 8 | data[at + 1]
        if at + 2 + n > len(data):
            return  # the router is still writing its last record
        yield data[at + 2:at + 2 + n]
        at += 2 + n


def rtp(p):
    """(marker, timestamp, payload) of an RTP packet, or None."""
    if len(p) < 12 or p[0] >> 6 != 2:
        return None
    header = 12 + 4 * (p[0] & 0x0F)
    if p[0] & 0x10:
        if header + 4 > len(p):
            return None
        header += 4 + 4 * (p[header + 2] << 8 | p[header + 3])
    end = len(p) - (p[-1] if p[0] & 0x20 else 0)
    if header > end:
        return None
    return (bool(p[1] & 0x80), struct.unpack("!I", p[4:8])[0], p[header:end],
            p[2] << 8 | p[3])


def vp8_frames(path):
    frame, stamp, last = None, None, None
    for p in packets(path):
        r = rtp(p)
        if r is None:
            continue
        marker, ts, payload, seq = r
        if last is not None and seq != (last + 1) & 0xFFFF:
            frame = None  # a packet lost on the way in: drop the frame
        last = seq
        if not payload:
            continue
        at = 1
        if payload[0] & 0x80:
            x = payload[1]
            at = 2
            if x & 0x80:
                at += 2 if payload[at] & 0x80 else 1
            if x & 0x40:
                at += 1
            if x & 0x30:
                at += 1
        start = payload[0] & 0x10 and (payload[0] & 0x07) == 0
        if start:
            frame, stamp = bytearray(), ts
        if frame is not None and ts == stamp:
            frame += payload[at:]
            if marker:
                yield stamp, bytes(frame)
                frame = None


def red_primary(payload):
    """The primary (last) block of an RFC 2198 payload, or None."""
    at = 0
    skip = 0
    while at < len(payload) and payload[at] & 0x80:
        if at + 4 > len(payload):
            return None
        skip += (payload[at + 2] & 0x03) << 8 | payload[at + 3]
        at += 4
    at += 1 + skip
    return payload[at:] if at <= len(payload) else None


def opus_samples(packet):
    """Samples at 48 kHz in one Opus packet (RFC 6716 3.1), 0 when unreadable."""
    if not packet:
        return 0
    config = packet[0] >> 3
    if config < 12:
        size = (480, 960, 1920, 2880)[config & 3]
    elif config < 16:
        size = (480, 960)[config & 1]
    else:
        size = (120, 240, 480, 960)[config & 3]
    code = packet[0] & 3
    count = 1 if code == 0 else 2 if code < 3 else (packet[1] & 0x3F if len(packet) > 1 else 0)
    return size * count


def ogg_crc_table():
    """The CRC of each byte value alone: Ogg's CRC-32 (polynomial 0x04C11DB7,
    most significant bit first, no reflection, no final xor), bit by bit."""
    table = []
    for byte in range(256):
        crc = byte << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
        table.append(crc)
    return table


OGG_CRC_TABLE = ogg_crc_table()


def ogg_crc(data):
    # A byte at a time through the table: a bit at a time took most of the
    # CPU of an opusdec report (every page of every packet).
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ OGG_CRC_TABLE[(crc >> 24) ^ byte]
    return crc


def ogg_page(packet, granule, sequence, flags):
    lacing = bytes([255] * (len(packet) // 255) + [len(packet) % 255])
    page = bytearray(b"OggS" + struct.pack("<BBqIII", 0, flags, granule, 0x5A454C4B, sequence, 0) +
                     bytes([len(lacing)]) + lacing + packet)
    struct.pack_into("<I", page, 22, ogg_crc(page))
    return bytes(page)


def write_ogg_opus(path, payloads):
    """An Ogg Opus file of mono packets; returns how many it holds. Pre-skip
    is 0: a dump joins its stream mid-way, with no encoder delay to trim."""
    head = b"OpusHead" + struct.pack("<BBHIhB", 1, 1, 0, 48000, 0, 0)
    vendor = b"routerdump"
    tags = b"OpusTags" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", 0)
    packets = [p for p in payloads if opus_samples(p) > 0 and len(p) < 255 * 255]
    with open(path, "wb") as f:
        f.write(ogg_page(head, 0, 0, 0x02))
        f.write(ogg_page(tags, 0, 1, 0))
        granule = 0
        for i, p in enumerate(packets):
            granule += opus_samples(p)
            f.write(ogg_page(p, granule, i + 2, 0x04 if i + 1 == len(packets) else 0))
    return len(packets)


def goertzel(samples, rate, freq):
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 10 * math.log10(max(power, 1e-9) / max(len(samples), 1) ** 2)


def main():
    kind, dump, work = sys.argv[1], sys.argv[2], sys.argv[3]
    width, height = (int(x) for x in (sys.argv[4] if len(sys.argv) > 4 else "320x240").split("x"))
    if kind == "vp8":
        frames = list(vp8_frames(dump))
        ivf = os.path.join(work, "video.ivf")
        with open(ivf, "wb") as f:
            f.write(b"DKIF" + struct.pack("<HHIHHIIII", 0, 32, 0x30385056, width, height, 90000, 1,
                                          len(frames), 0))
            for ts, data in frames:
                f.write(struct.pack("<IQ", len(data), ts))
                f.write(data)
        raw = os.path.join(work, "video.i420")
        run = subprocess.run(["vpxdec", "--keep-going", "--i420", "-o", raw, ivf], capture_output=True)
        if not os.path.exists(raw) or os.path.getsize(raw) == 0:
            print("error vpxdec: " + run.stderr.decode(errors="replace").strip(), file=results)
            return
        size = os.path.getsize(raw)
        count = size // (width * height * 3 // 2)
        with open(raw, "rb") as f:
            f.seek((count - 1) * (width * height * 3 // 2))
            luma = f.read(width * height)
        print("vp8 %d %d" % (count, sum(luma) // max(len(luma), 1)), file=results)
    elif kind.startswith("opusdec"):
        import wave
        payloads = []
        for p in packets(dump):
            r = rtp(p)
            if r is not None and r[2]:
                payload = red_primary(r[2]) if kind == "opusdec-red" else r[2]
                if payload:
                    payloads.append(payload)
        ogg, wav = os.path.join(work, "audio.opus"), os.path.join(work, "audio.wav")
        frames = write_ogg_opus(ogg, payloads)
        run = subprocess.run(["opusdec", "--quiet", "--rate", "48000", ogg, wav], capture_output=True)
        if run.returncode != 0 or not os.path.exists(wav):
            print("error opusdec: " + run.stderr.decode(errors="replace").strip(), file=results)
            return
        with wave.open(wav) as w:
            rate, channels = w.getframerate(), w.getnchannels()
            raw = w.readframes(w.getnframes())
        # 16-bit little-endian samples, read in one go rather than one
        # Python integer each.
        samples = array.array("h")
        samples.frombytes(raw)
        if sys.byteorder == "big":
            samples.byteswap()
        pcm = samples[::channels]
        tail = [x / 32768.0 for x in pcm[-rate:]]
        print("opus %d %.1f %.1f %.2f" % (frames, goertzel(tail, rate, 440), goertzel(tail, rate, 880),
                                          len(pcm) / rate), file=results)
    else:
        import av
        import numpy
        codec = av.CodecContext.create("opus", "r")
        pcm, frames, rate = [], 0, 48000
        for p in packets(dump):
            r = rtp(p)
            if r is None or not r[2]:
                continue
            payload = red_primary(r[2]) if kind == "opus-red" else r[2]
            if not payload:
                continue
            for frame in codec.decode(av.Packet(payload)):
                frames += 1
                rate = frame.sample_rate
                a = frame.to_ndarray()
                channels = len(frame.layout.channels)
                mono = a.reshape(-1)[::channels] if a.shape[0] == 1 else a[0]
                pcm.append(mono.astype(numpy.float64))
        if not pcm:
            print("opus 0 -200 -200", file=results)
            return
        whole = numpy.concatenate(pcm)
        tail = whole[-rate:]
        if tail.dtype != numpy.float64 or numpy.abs(tail).max() > 2:
            tail = tail / 32768.0
        print("opus %d %.1f %.1f %.2f" % (frames, goertzel(tail, rate, 440), goertzel(tail, rate, 880),
                                          len(whole) / rate), file=results)


main()
