#!/usr/bin/env python3
"""Sends sACN or Art-Net datagrams to the loopback for `vexa bridge` tests.

Usage: bridge_sender.py sacn|artnet SECONDS

sacn: universe 1 by multicast (239.255.0.1) from the loopback, 3 slots
10,20,30, with a malformed datagram (priority 201) between frames.
artnet: ArtDmx to 127.0.0.1 for Port-Address 0:0:1, 4 slots 1,2,3,4, with
an ArtDmx of odd length between frames.
Only the standard library; only loopback addresses.
"""
import socket
import struct
import sys
import time


def sacn_data(slots, sequence, priority=100, universe=1, cid=b"\x42" * 16, name=b"bridge test"):
    size = 126 + len(slots)
    b = bytearray(size)
    b[0:2] = struct.pack(">H", 0x10)
    b[4:13] = b"ASC-E1.17"
    b[16:18] = struct.pack(">H", 0x7000 | (size - 16))
    b[18:22] = struct.pack(">I", 4)
    b[22:38] = cid
    b[38:40] = struct.pack(">H", 0x7000 | (size - 38))
    b[40:44] = struct.pack(">I", 2)
    b[44:44 + len(name)] = name
    b[108] = priority
    b[111] = sequence & 0xFF
    b[113:115] = struct.pack(">H", universe)
    b[115:117] = struct.pack(">H", 0x7000 | (size - 115))
    b[117] = 2
    b[118] = 0xA1
    b[121:123] = struct.pack(">H", 1)
    b[123:125] = struct.pack(">H", 1 + len(slots))
    b[126:] = bytes(slots)
    return bytes(b)


def artnet_dmx(slots, port_address, sequence):
    return (b"Art-Net\0" + struct.pack("<H", 0x5000) + bytes([0, 14, sequence & 0xFF, 0]) +
            struct.pack("<H", port_address) + struct.pack(">H", len(slots)) + bytes(slots))


def main():
    kind, seconds = sys.argv[1], float(sys.argv[2])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if kind == "sacn":
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        target = ("239.255.0.1", 5568)
    else:
        target = ("127.0.0.1", 6454)
    end = time.monotonic() + seconds
    sequence = 0
    while time.monotonic() < end:
        sequence += 1
        if kind == "sacn":
            s.sendto(sacn_data([10, 20, 30], sequence), target)
            s.sendto(sacn_data([99, 99, 99], sequence + 1, priority=201), target)
        else:
            s.sendto(artnet_dmx([1, 2, 3, 4], 1, sequence), target)
            s.sendto(artnet_dmx([9, 9, 9], 1, sequence), target)
        time.sleep(0.03)


if __name__ == "__main__":
    main()
