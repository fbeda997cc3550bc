#!/usr/bin/env python3
"""Moves the audio clock of an MPEG-2 program stream forward in its middle.

usage: shift_audio_pts.py IN OUT FROM_SECONDS BY_SECONDS

Every PES packet of MPEG audio stream 0 (stream id 0xC0) whose PTS lies FROM_SECONDS
or more after the stream's first PTS gets BY_SECONDS more on its PTS (and DTS); the
bytes and every other field stay as they are. Prints, as JSON, the PTS (in seconds)
of the last packet left alone and the unshifted PTS of the first one moved.
"""

import json
import sys

PTS_HZ = 90000
PTS_WRAP = 1 << 33


def read_stamp(data, pos):
    return (((data[pos] >> 1) & 0x07) << 30) | (data[pos + 1] << 22) | ((data[pos + 2] >> 1) << 15) | \
        (data[pos + 3] << 7) | (data[pos + 4] >> 1)


def write_stamp(data, pos, value):
    prefix = data[pos] & 0xF0
    data[pos] = prefix | (((value >> 30) & 0x07) << 1) | 1
    data[pos + 1] = (value >> 22) & 0xFF
    data[pos + 2] = (((value >> 15) & 0x7F) << 1) | 1
    data[pos + 3] = (value >> 7) & 0xFF
    data[pos + 4] = ((value & 0x7F) << 1) | 1


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    data = bytearray(open(argv[1], "rb").read())
    start, shift = float(argv[3]), round(float(argv[4]) * PTS_HZ)
    first = last_kept = first_moved = None
    pos = 0
    while pos + 4 <= len(data):
        if data[pos:pos + 3] != b"\x00\x00\x01":
            raise SystemExit(f"no start code at byte {pos}")
        code = data[pos + 3]
        if code == 0xBA:  # MPEG-2 pack header and its stuffing
            pos += 14 + (data[pos + 13] & 0x07)
            continue
        if code == 0xB9:
            break
        length = (data[pos + 4] << 8) | data[pos + 5]
        if code == 0xC0 and data[pos + 7] & 0x80:
            pts = read_stamp(data, pos + 9)
            first = pts if first is None else first
            if pts - first >= start * PTS_HZ:
                first_moved = pts if first_moved is None else first_moved
                write_stamp(data, pos + 9, (pts + shift) % PTS_WRAP)
                if data[pos + 7] & 0x40:
                    write_stamp(data, pos + 14, (read_stamp(data, pos + 14) + shift) % PTS_WRAP)
            else:
                last_kept = pts
        pos += 6 + length
    if first_moved is None:
        raise SystemExit("no audio packet lies late enough to be moved")
    open(argv[2], "wb").write(data)
    print(json.dumps({"last_kept": last_kept / PTS_HZ, "first_moved": first_moved / PTS_HZ,
                      "shift": shift / PTS_HZ}))


if __name__ == "__main__":
    main(sys.argv)
