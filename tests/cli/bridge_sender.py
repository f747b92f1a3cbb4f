#!/usr/bin/env python3
"""Sends sACN or Art-Net datagrams to the loopback for `vexa bridge` tests.

Usage: bridge_sender.py sacn|sacn-unicast|artnet|sacn-hostile|artnet-hostile|artpoll|artpoll-talk|artpoll-flood|
       artnet-listen
       SECONDS [READY_FILE]

READY_FILE is made once the socket is set up, before the first datagram.

sacn: universe 1 by multicast (239.255.0.1) from the loopback, 3 slots
10,20,30, with a malformed datagram (priority 201) between frames.
sacn-sync-preview, sacn-sync-far: the same, each frame after eight
packets naming other synchronisation universes that the bridge must not
join: Preview_Data packets (universes 100-107), or packets of another source
(CID 43..., levels 1,1,1) naming addresses that are no universe (64000-64007).
sacn-22: the same to universe 22 (239.255.0.22).
sacn-name: the same from a source whose name holds a line feed and a
forged log line.
sacn-latin1: the same from a source whose name is Latin-1, not UTF-8
("B\xfchne").
sacn-sync: the same frames naming synchronisation universe 7000, each
followed by its sync packet to that universe's group (239.255.27.88).
sacn-sync-moving: the same, the synchronisation universe moving on every
0.2 s (7000, 7001, ...), so that a bridge holding every group it joined
would run out of them.
sacn-unicast: the same to 127.0.0.1.
artnet: ArtDmx to 127.0.0.1 for Port-Address 0:0:1, 4 slots 1,2,3,4, with
an ArtDmx of odd length between frames.
sacn-hostile, artnet-hostile: every malformed datagram of sacn_hostile() or
artnet_hostile(), over and over, to universe 1 / Port-Address 0:0:1, and
between them, every tenth round, one valid frame of slots 5,6,7: the bridge
must stay alive, and nothing else may reach the interface.
artpoll: from 127.0.0.2, an ArtPoll to the loopback's broadcast every half
second; prints each ArtPollReply as "reply MS BINDINDEX PORTTYPES SHORTNAME
IP MAC PORTADDRESS NODEREPORT", MS being the time since the latest poll.
artpoll-talk: the same with one ArtPoll only, which asks for replies
whenever the node's conditions change.
artpoll-flood: the same with 1,000 ArtPolls a second (ten every 10 ms) to
127.0.0.1, MS being the time since the first.
sacn-chase8: universes 1-8 by multicast at 44 Hz, 48 slots each, one of
them at 255 moving on with every frame (a show that grows fast), and
ArtDmx to Port-Address 0:0:1 with the same chase.
artnet-listen: no poll; on 0.0.0.0 (broadcasts too), prints the replies that
come, MS being the time since it started.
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


def sacn_sync(sequence, sync_address, cid=b"\x42" * 16):
    b = bytearray(49)
    b[0:2] = struct.pack(">H", 0x10)
    b[4:13] = b"ASC-E1.17"
    b[16:18] = struct.pack(">H", 0x7000 | (49 - 16))
    b[18:22] = struct.pack(">I", 8)
    b[22:38] = cid
    b[38:40] = struct.pack(">H", 0x7000 | (49 - 38))
    b[40:44] = struct.pack(">I", 1)
    b[44] = sequence & 0xFF
    b[45:47] = struct.pack(">H", sync_address)
    return bytes(b)


def artnet_dmx(slots, port_address, sequence):
    return (b"Art-Net\0" + struct.pack("<H", 0x5000) + bytes([0, 14, sequence & 0xFF, 0]) +
            struct.pack("<H", port_address) + struct.pack(">H", len(slots)) + bytes(slots))


def patched(packet, offset, data):
    b = bytearray(packet)
    b[offset:offset + len(data)] = data
    return bytes(b)


def sacn_hostile():
    good = sacn_data([1, 2, 3], 1)
    return [
        b"",
        good[:125],
        good[:126 + 1] + b"\0" * 1200,                     # longer than its layers say
        patched(good, 0, b"\x00\x11"),                     # preamble size
        patched(good, 4, b"ASC-E1.18"),                     # packet identifier
        patched(good, 16, struct.pack(">H", 0x7000 | 500)),  # root length beyond the datagram
        patched(good, 18, struct.pack(">I", 5)),            # root vector
        patched(good, 38, struct.pack(">H", 0x7000 | 20)),  # framing length
        patched(good, 40, struct.pack(">I", 3)),            # framing vector
        sacn_data([9, 9, 9], 2, priority=201),
        sacn_data([9, 9, 9], 2, universe=0),
        sacn_data([9, 9, 9], 2, universe=64000),
        patched(good, 117, b"\x03"),                         # DMP vector
        patched(good, 118, b"\xa2"),                         # address and data type
        patched(good, 119, struct.pack(">H", 1)),           # first address
        patched(good, 121, struct.pack(">H", 2)),           # increment
        patched(good, 123, struct.pack(">H", 514)),         # value count
        patched(good, 115, struct.pack(">H", 0x7000 | 5)),  # DMP length
    ]


def artnet_hostile():
    good = artnet_dmx([9, 9, 9, 9], 1, 1)
    return [
        b"",
        b"Art-Net\0",
        patched(good, 0, b"Art-Nex"),
        patched(good, 8, struct.pack("<H", 0x9999)),
        patched(good, 10, bytes([0, 13])),
        patched(good, 15, b"\x80"),                          # Net's top bit
        artnet_dmx([9, 9, 9], 1, 1),                        # odd length
        patched(good, 16, struct.pack(">H", 0))[:18],
        patched(good, 16, struct.pack(">H", 514)) + b"\0" * 510,
        patched(good, 16, struct.pack(">H", 512)),          # length beyond the datagram
        b"\xff" * 600,
    ]


def ready():
    if len(sys.argv) > 3:
        open(sys.argv[3], "w").close()


def hostile(kind, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ready()
    if kind == "sacn-hostile":
        datagrams, target, last = sacn_hostile(), ("127.0.0.1", 5568), sacn_data([5, 6, 7], 200)
    else:
        datagrams, target, last = artnet_hostile(), ("127.0.0.1", 6454), artnet_dmx([5, 6, 7, 0], 1, 200)
    end = time.monotonic() + seconds
    round = 0
    while time.monotonic() < end:
        for d in datagrams:
            s.sendto(d, target)
        if round % 10 == 0:
            s.sendto(last, target)
        round += 1
        time.sleep(0.01)


def artpoll(kind, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    # artnet-listen takes what comes to the Art-Net port, broadcasts included.
    s.bind(("0.0.0.0" if kind == "artnet-listen" else "127.0.0.2", 6454))
    s.settimeout(0.002 if kind == "artpoll-flood" else 0.05)
    ready()
    flags = 0x02 if kind == "artpoll-talk" else 0
    poll = b"Art-Net\0" + struct.pack("<H", 0x2000) + bytes([0, 14, flags, 0])
    start = time.monotonic()
    end = start + seconds
    polled = start
    polls = 0
    while time.monotonic() < end:
        # artpoll: every half second; artpoll-talk: once; artpoll-flood: ten
        # every 10 ms; artnet-listen: never.
        if kind == "artpoll-flood" and polls < (time.monotonic() - start) * 1000:
            for _ in range(10):
                s.sendto(poll, ("127.0.0.1", 6454))
            polls += 10
        elif (kind == "artpoll" and time.monotonic() - polled >= 0.5) or (kind == "artpoll-talk" and polls == 0):
            polled = time.monotonic()
            polls += 1
            s.sendto(poll, ("127.255.255.255", 6454))
        try:
            d, _ = s.recvfrom(2000)
        except socket.timeout:
            continue
        if len(d) < 213 or d[:8] != b"Art-Net\0" or struct.unpack("<H", d[8:10])[0] != 0x2100:
            continue
        port_address = (d[18] << 8) | (d[19] << 4) | (d[190] if d[174] & 0x80 else d[186])
        print("reply %d %d %d %s %s %s %d %s" % ((time.monotonic() - polled) * 1000, d[211], d[174],
              d[26:44].split(b"\0")[0].decode(), socket.inet_ntoa(d[10:14]), d[201:207].hex(), port_address,
              d[108:172].split(b"\0")[0].decode()), flush=True)


def chase8(seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    ready()
    end = time.monotonic() + seconds
    step = 0
    while time.monotonic() < end:
        slots = [0] * 48
        slots[step % 48] = 255
        for universe in range(1, 9):
            s.sendto(sacn_data(slots, step & 0xFF, universe=universe), ("239.255.0.%d" % universe, 5568))
        s.sendto(artnet_dmx(slots, 1, step & 0xFF), ("127.0.0.1", 6454))
        step += 1
        time.sleep(1 / 44)


def main():
    kind, seconds = sys.argv[1], float(sys.argv[2])
    if kind == "sacn-chase8":
        chase8(seconds)
        return
    if kind in ("artpoll", "artpoll-talk", "artpoll-flood", "artnet-listen"):
        artpoll(kind, seconds)
        return
    if kind.endswith("-hostile"):
        hostile(kind, seconds)
        return
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    universe = 22 if kind == "sacn-22" else 1
    names = {"sacn-name": b"bridge test\nvexa bridge: FAKE", "sacn-latin1": b"B\xfchne"}
    name = names.get(kind, b"bridge test")
    if kind in ("sacn", "sacn-sync", "sacn-22", "sacn-name", "sacn-latin1") or kind.startswith("sacn-sync-"):
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        target = ("239.255.0.%d" % universe, 5568)
    elif kind == "sacn-unicast":
        target = ("127.0.0.1", 5568)
    else:
        target = ("127.0.0.1", 6454)
    ready()
    end = time.monotonic() + seconds
    started = time.monotonic()
    sequence = 0
    while time.monotonic() < end:
        sequence += 1
        if kind in ("sacn-sync-preview", "sacn-sync-far"):
            for k in range(8):
                if kind == "sacn-sync-preview":
                    decoy = bytearray(sacn_data([1, 1, 1], sequence))
                    decoy[112] = 0x80
                    decoy[109:111] = struct.pack(">H", 100 + k)
                else:
                    decoy = bytearray(sacn_data([1, 1, 1], sequence * 8 + k, cid=b"\x43" * 16))
                    decoy[109:111] = struct.pack(">H", 64000 + k)
                s.sendto(bytes(decoy), target)
        if kind.startswith("sacn-sync"):
            # Each frame names its synchronisation universe, whose packet
            # follows on that universe's own group.
            address = 7000 + (int((time.monotonic() - started) / 0.2) if kind == "sacn-sync-moving" else 0)
            frame = bytearray(sacn_data([10, 20, 30], sequence))
            frame[109:111] = struct.pack(">H", address)
            s.sendto(bytes(frame), target)
            s.sendto(sacn_sync(sequence, address), ("239.255.%d.%d" % (address >> 8, address & 0xFF), 5568))
        elif kind.startswith("sacn"):
            s.sendto(sacn_data([10, 20, 30], sequence, universe=universe, name=name), target)
            s.sendto(sacn_data([99, 99, 99], sequence + 1, priority=201, universe=universe), target)
        else:
            s.sendto(artnet_dmx([1, 2, 3, 4], 1, sequence), target)
            s.sendto(artnet_dmx([9, 9, 9], 1, sequence), target)
        time.sleep(0.03)


if __name__ == "__main__":
    main()
