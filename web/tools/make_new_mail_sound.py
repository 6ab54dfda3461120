#!/usr/bin/env python3
"""Draws the new-mail sound: a soft two-note chime, synthesised here and encoded as MP3 with the
system's LAME library. The result is committed (public/quelt_new_mail.mp3), so the build does not
need LAME; run this again only to change the sound.

usage: make_new_mail_sound.py <out.mp3>
"""
import ctypes
import ctypes.util
import math
import sys

RATE = 44100
LENGTH = 0.7  # seconds
# (start in seconds, frequency in Hz, peak amplitude)
NOTES = [(0.0, 987.77, 0.42), (0.12, 1318.51, 0.36)]


def sample(t):
    value = 0.0
    for start, freq, peak in NOTES:
        local = t - start
        if local < 0:
            continue
        attack = min(1.0, local / 0.006)
        envelope = peak * attack * math.exp(-local * 7.5)
        value += envelope * (math.sin(2 * math.pi * freq * local) + 0.18 * math.sin(4 * math.pi * freq * local))
    # A short fade at the very end so the clip never stops on a click.
    tail = min(1.0, (LENGTH - t) / 0.03)
    return value * max(0.0, tail)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    count = int(RATE * LENGTH)
    pcm = (ctypes.c_short * count)(*[int(max(-1.0, min(1.0, sample(i / RATE))) * 32000) for i in range(count)])

    name = ctypes.util.find_library("mp3lame") or "libmp3lame.so.0"
    lame = ctypes.CDLL(name)
    lame.lame_init.restype = ctypes.c_void_p
    gfp = ctypes.c_void_p(lame.lame_init())
    if not gfp:
        sys.exit("lame_init failed")
    lame.lame_set_num_channels(gfp, 1)
    lame.lame_set_in_samplerate(gfp, RATE)
    lame.lame_set_out_samplerate(gfp, RATE)
    lame.lame_set_mode(gfp, 3)  # mono
    lame.lame_set_brate(gfp, 64)
    lame.lame_set_quality(gfp, 2)
    lame.lame_set_bWriteVbrTag(gfp, 0)
    if lame.lame_init_params(gfp) < 0:
        sys.exit("lame_init_params failed")

    size = int(1.25 * count + 7200)
    out = (ctypes.c_ubyte * size)()
    written = lame.lame_encode_buffer(gfp, pcm, pcm, count, out, size)
    if written < 0:
        sys.exit(f"lame_encode_buffer failed: {written}")
    data = bytes(out[:written])
    flushed = lame.lame_encode_flush(gfp, out, size)
    if flushed < 0:
        sys.exit(f"lame_encode_flush failed: {flushed}")
    data += bytes(out[:flushed])
    lame.lame_close(gfp)
    with open(sys.argv[1], "wb") as file:
        file.write(data)


if __name__ == "__main__":
    main()
