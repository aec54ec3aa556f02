#!/usr/bin/env python3
"""Fill in the internal header's checksum pair of a fixture ROM.

The header sits at $7FC0 (LoROM) or $FFC0 (HiROM); the map byte at +$15 says
which (bit 0 set means HiROM, except
the SA-1 board's $23). The checksum is the 16-bit sum of every byte of
the image computed with the pair set to complement $FFFF / checksum $0000.
"""
import sys

def main(path):
    data = bytearray(open(path, "rb").read())
    base = None
    for cand in (0xFFC0, 0x7FC0):
        if len(data) >= cand + 0x40:
            mode = data[cand + 0x15]
            if cand == 0xFFC0 and (mode & 0x01) and (mode & 0xE0) == 0x20:
                base = cand
                break
            # $23 is the SA-1 board, laid out as LoROM.
            if cand == 0x7FC0 and (not (mode & 0x01) or mode == 0x23) and (mode & 0xE0) == 0x20:
                base = cand
                break
    if base is None:
        sys.exit("%s: no LoROM or HiROM header found" % path)
    data[base + 0x1C:base + 0x20] = b"\xff\xff\x00\x00"
    total = sum(data) & 0xFFFF
    comp = total ^ 0xFFFF
    data[base + 0x1C] = comp & 0xFF
    data[base + 0x1D] = comp >> 8
    data[base + 0x1E] = total & 0xFF
    data[base + 0x1F] = total >> 8
    open(path, "wb").write(data)

if __name__ == "__main__":
    main(sys.argv[1])
