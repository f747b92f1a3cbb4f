#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<name>/seed-*).

The seeds are inputs in each target's own format (see the comment at the top
of each *_fuzz.cpp) that reach the interesting cases at once: real packet
streams, identifiers as the systems write them, multi-byte and ill-formed
text. Run it again after changing an input format; files of other names in the
corpus folders (inputs that once failed) are left alone.

Usage: python3 tests/fuzz/make_corpus.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = 513


def u16(v):
    return struct.pack("<H", v)


def encode(frame):
    """The packet stream of one frame (engines/packet_stream.h)."""
    out = bytearray()
    done = 0
    frame = frame[:FRAME]
    while done < len(frame):
        out.append(0)
        for _ in range(7):
            if done >= len(frame):
                break
            chunk = frame[done:done + 8]
            out.append(1 if done == 0 else 0)
            out += chunk
            done += len(chunk)
    return bytes(out)


def packets(stream):
    return [stream[i:i + 64] for i in range(0, len(stream), 64)]


def pattern(n, start=0, seed=1):
    return bytes([start] + [(seed + 7 * i) & 0xFF for i in range(1, n)]) if n else b""


def reads(chunks):
    """Decoder input: each read as a length byte and its bytes."""
    return b"".join(bytes([len(c)]) + c for c in chunks)


def decoder_seeds():
    full = packets(encode(pattern(FRAME)))
    rdm = packets(encode(pattern(25, 0xCC)))
    short = packets(encode(pattern(100, 0x17)))
    # Two frames in one packet: a start bit in the middle of a group.
    two = bytes([0, 0x11]) + bytes([0x55, 1, 2, 3, 0x66, 5, 6, 7]) + bytes([0x00]) + bytes(range(8))
    every = bytes([0, 0xFF]) + bytes(range(8)) + bytes([0xFF]) + bytes(range(8, 16))
    long_read = bytes([0, 1]) + bytes(range(1, 200))
    seeds = {
        "full-frame": b"\0" + reads(full + [b"\0\1\0"]),
        "rdm-then-full": b"\0" + reads(rdm + full),
        "short-reads": b"\0" + reads([b"", b"\0", b"\0\1", b"\0\1\0"] + short + [b"\0\1\x42"]),
        "two-starts": b"\0" + reads([two, every, two]),
        "over-64": b"\0" + reads([long_read, long_read]),
        "truncated": b"\0" + reads([p[: len(p) // 2] for p in full]),
        "open-600": b"\x01" + u16(600) + b"\0" + reads(full[:2]),
        "reused-buffer": b"\x02" + reads(rdm + rdm + full),
    }
    return seeds


def roundtrip_seeds():
    def frame(n, start=0, seed=3):
        return u16(n) + pattern(n, start, seed)

    return {
        "full": frame(513),
        "one": frame(1),
        "empty": frame(0),
        "too-long": frame(600, 0, 9),
        "rdm": frame(57, 0xCC),
        "sequence": frame(513) + frame(0) + frame(1, 0x17) + frame(24, 0xCC) + frame(513, 0x91) + frame(56),
        "packet-edges": frame(55) + frame(56) + frame(57) + frame(63) + frame(64) + frame(65),
    }


def text(s):
    return s.encode("utf-16-le", "surrogatepass")


def member(path, instance, serial=None, narrow=True):
    """Identifier input: flags, then path (length byte doubled), instance ID
    and serial, each one byte per unit when narrow and it fits Latin-1."""
    def field(s, double=False):
        wide = text(s)
        units = len(wide) // 2
        fits = narrow and all(ord(c) < 256 for c in s)
        data = s.encode("latin-1") if fits else wide
        n = (units + 1) // 2 if double else units
        if double and fits:
            data = data + b"\0" * (2 * n - units)
        elif double:
            data = data + b"\0\0" * (2 * n - units)
        return bytes([n]) + data, fits

    p, pf = field(path, True)
    i, inf = field(instance)
    s, sf = field(serial or "")
    flags = (1 if serial is not None else 0) | (2 if pf else 0) | (4 if inf else 0) | (8 if sf else 0)
    return bytes([flags]) + p + i + s


def identifier_seeds():
    guid_usb = "{c7c60c86-7f33-443b-9908-2e0cc526c6f5}"
    guid_file = "{b2c19fe0-85e0-11d5-923e-9bcb7afa785c}"
    win_usb = member("\\\\?\\usb#vid_16c0&pid_05dc#2468#" + guid_usb, "USB\\VID_16C0&PID_05DC\\2468")
    win_mi = member("\\\\?\\usb#vid_16c0&pid_05dc&mi_00#7&2a3b&0&0000#" + guid_usb,
                    "USB\\VID_16C0&PID_05DC&MI_00\\7&2A3B&0&0000")
    linux_usb = member("/dev/bus/usb/001/004", "USB\\VID_16C0&PID_05DC\\1000")
    zero_lead = member("/dev/bus/usb/002/009", "USB\\VID_16C0&PID_05DC\\0999")
    colon = member("/dev/bus/usb/003/001", "USB\\VID_16C0&PID_05DC:9999")
    file_serial = member("\\\\?\\root#vexafile#0000#" + guid_file, "ROOT\\VEXAFILE\\0000", "EN123456")
    file_15 = member("/dev/vexa0", "ROOT\\VEXAFILE\\0001", "0123456789ABCDE")
    file_16 = member("/dev/vexa1", "ROOT\\VEXAFILE\\0002", "0123456789ABCDEF")
    file_empty = member("/dev/vexa2", "ROOT\\VEXAFILE\\0003", "")
    file_none = member("/dev/vexa3", "ROOT\\VEXAFILE\\0004")
    file_zero = member("/dev/vexa4", "ROOT\\VEXAFILE\\0005", "AB\0CDEFGHIJKLMNOPQ")
    file_pairs = member("/dev/vexa5", "X", "\U0001F4A1\U0001F4A1\u00e9\u20ac\U0001F4A1", narrow=False)
    file_lone = member("/dev/vexa6", "X", "ab\ud800cd\udc00\ud83d", narrow=False)
    wide_path = member("/dev/\u30c7\u30d0\u30a4\u30b9\ud800/\U0001F4A1", "USB\\\u00e9\\12\u20ac4", narrow=False)
    sep_utf8 = member("/dev/x", "USB\\VID\u00e9\\\u00ff1234", narrow=False)

    def walk(usb, files):
        return bytes([len(usb) | (len(files) << 4)]) + b"".join(usb + files)

    def opening(seed, wanted=""):
        return bytes([seed[0] | 0x80]) + seed[1:] + text(wanted)

    return {
        "open-windows": opening(walk([win_usb, win_mi], [file_serial]), "EN123456"),
        "open-same": opening(walk([linux_usb, linux_usb], [file_none, file_15]), "1000"),
        "open-surrogates": opening(walk([wide_path], [file_lone, file_pairs]), "ab\ufffdcd"),
        "windows": walk([win_usb, win_mi], [file_serial]),
        "linux": walk([linux_usb, zero_lead, colon], [file_15, file_16, file_empty]),
        "serials": walk([], [file_none, file_zero, file_pairs]),
        "surrogates": walk([wide_path, sep_utf8], [file_lone]),
        "empty": b"\0",
    }


def text_seeds():
    utf8 = "DMX \u00e9\u00e8 \u20ac 512 \u30c7\u30d0\u30a4\u30b9 \U0001F4A1\U0001F3AD".encode("utf-8")
    bad = bytes([0xC0, 0x80, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80, 0xE2, 0x82, 0x41, 0xF0, 0x9F,
                 0x92, 0x42, 0xFF, 0xFE, 0x80, 0xC2, 0xE0, 0x9F, 0x80, 0xF8, 0x88, 0x80, 0x80, 0x80, 0x43, 0xE2])
    wide = text("A\u00e9\u20ac\U0001F4A1Z") + text("\ud800x\udc00\udbff")
    sjis = "\u30c7\u30d0\u30a4\u30b9 512".encode("shift_jis") + bytes([0x82, 0xA0, 0x81, 0x7F, 0xFD, 0x82])
    latin = "caf\u00e9 \u00fc\u00df".encode("latin-1")
    builder = (b"\x05hello" + b"\x88\x2a\x00" + b"\x41ab" + b"\x9f\xff\xff" + b"\x00" + b"\x10" +
               bytes(range(32, 48)) + b"\xbf\x01\x00")
    seeds = {}
    for locale in range(4):
        c = locale << 2
        seeds["utf8-%d" % locale] = bytes([c | 0, 7]) + utf8
        seeds["bad-%d" % locale] = bytes([c | 0, 3]) + bad
        seeds["terminated-%d" % locale] = bytes([c | 2, 0]) + utf8 + b"\0" + bad
        seeds["sjis-%d" % locale] = bytes([c | 0, 40]) + sjis
        seeds["latin-%d" % locale] = bytes([c | 2, 0]) + latin
    seeds["wide"] = bytes([1, 5]) + wide
    seeds["wide-roomy"] = bytes([1, 255]) + wide
    seeds["strings"] = bytes([3, 0, 6]) + b"abc\0de" + bytes([4]) + builder
    return seeds


def usb_input_seeds():
    def packet(p, cut=None):
        return (bytes([8, cut]) if cut is not None else b"\0") + bytes([len(p)]) + p

    failed, general, refused = b"\x02", b"\x06", b"\x03"
    full = packets(encode(pattern(FRAME)))
    rdm = packets(encode(pattern(25, 0xCC)))
    two = bytes([0, 0x11]) + bytes([0x55, 1, 2, 3, 0x66, 5, 6, 7])
    return {
        "full-frame": b"".join(packet(p) for p in full) + packet(b"\0\1\0"),
        "failures": b"".join(packet(p) + (failed if i % 3 == 0 else general) for i, p in enumerate(rdm + full)),
        "refusals": b"".join(packet(p) + (refused if i % 4 == 1 else b"") for i, p in enumerate(full + rdm)),
        "cut": b"".join(packet(p, 20 + i) for i, p in enumerate(full)) + packet(two),
        "empty-reads": packet(b"") + packet(two) + packet(b"") + refused + packet(two, 3) + packet(two),
    }


def sacn_root(size, vector, cid=0x11):
    """An sACN datagram's root layer, every length running to `size` bytes."""
    b = bytearray(size)
    b[0:2] = struct.pack(">H", 0x10)
    b[4:13] = b"ASC-E1.17"
    b[16:18] = struct.pack(">H", 0x7000 | (size - 16))
    b[18:22] = struct.pack(">I", vector)
    b[22:38] = bytes([cid]) * 16
    b[38:40] = struct.pack(">H", 0x7000 | (size - 38))
    return b


def sacn_data(slots, start=0, priority=100, sequence=1, options=0, universe=1, sync=0, cid=0x11, name=b"desk"):
    size = 126 + len(slots)
    b = sacn_root(size, 4, cid)
    b[40:44] = struct.pack(">I", 2)
    b[44:44 + len(name)] = name
    b[108] = priority
    b[109:111] = struct.pack(">H", sync)
    b[111] = sequence
    b[112] = options
    b[113:115] = struct.pack(">H", universe)
    b[115:117] = struct.pack(">H", 0x7000 | (size - 115))
    b[117] = 2
    b[118] = 0xA1
    b[121:123] = struct.pack(">H", 1)
    b[123:125] = struct.pack(">H", 1 + len(slots))
    b[125] = start
    b[126:] = slots
    return bytes(b)


def sacn_sync(address, sequence=1, cid=0x11):
    b = sacn_root(49, 8, cid)
    b[40:44] = struct.pack(">I", 1)
    b[44] = sequence
    b[45:47] = struct.pack(">H", address)
    return bytes(b)


def sacn_discovery(universes, page=0, last=0, name=b"desk"):
    size = 120 + 2 * len(universes)
    b = sacn_root(size, 8)
    b[40:44] = struct.pack(">I", 2)
    b[44:44 + len(name)] = name
    b[112:114] = struct.pack(">H", 0x7000 | (size - 112))
    b[114:118] = struct.pack(">I", 1)
    b[118] = page
    b[119] = last
    for i, u in enumerate(universes):
        b[120 + 2 * i:122 + 2 * i] = struct.pack(">H", u)
    return bytes(b)


def sacn_seeds():
    full = pattern(512, 7)
    return {
        "full": sacn_data(full),
        "start-only": sacn_data(b""),
        "priorities": sacn_data(bytes([200, 0, 50] * 10), start=0xDD, sequence=9),
        "preview-terminated": sacn_data(full[:24], options=0xC0, priority=200, universe=63999),
        "held": sacn_data(full[:16], sync=7, options=0x20),
        "utf8-name": sacn_data(full[:8], name="Pult \u00e9\u20ac\U0001F4A1".encode("utf-8")),
        "sync": sacn_sync(7),
        "discovery": sacn_discovery([1, 2, 3, 63999], 1, 2),
        "bad-count": sacn_data(full)[:123] + struct.pack(">H", 600) + sacn_data(full)[125:],
    }


def artnet(opcode, body):
    return b"Art-Net\0" + struct.pack("<H", opcode) + body


def artnet_dmx(data, port=0, sequence=1, physical=0):
    return artnet(0x5000, bytes([0, 14, sequence, physical, port & 0xFF, port >> 8]) + struct.pack(">H", len(data)) +
                  data)


def artnet_seeds():
    return {
        "dmx-512": artnet_dmx(pattern(512, 1)),
        "dmx-2": artnet_dmx(b"\x10\x20", physical=1),
        "dmx-odd": artnet_dmx(b"\x01\x02\x03"),
        "dmx-short-data": artnet_dmx(pattern(64))[:50],
        "dmx-top-port": artnet_dmx(pattern(100), port=0x7FFF, physical=2),
        "poll": artnet(0x2000, bytes([0, 14, 0x02, 0])),
        "poll-targeted": artnet(0x2000, bytes([0, 14, 0x20, 0]) + struct.pack(">HH", 20, 0) + bytes(4)),
        "sync": artnet(0x5200, bytes([0, 14, 0, 0])),
        "old-version": artnet(0x5000, bytes([0, 13, 0, 0, 0, 0, 0, 2, 1, 2])),
    }


def console_seeds():
    """Requests as console_request_fuzz.cpp takes them: method, flags, target line, body."""
    def request(method, flags, target, body=b""):
        return bytes([method, flags]) + target + b"\n" + body

    json_origin = 2 | 4
    return {
        "status": request(0, 0, b"/api/status"),
        "interfaces": request(0, 0, b"/api/interfaces/2468"),
        "output": request(0, 0, b"/api/interfaces/2468/output"),
        "put": request(1, json_origin, b"/api/interfaces/2468/local",
                       b'{"mode":"park","slots":{"1":255,"10-20":128}}'),
        "put-htp-edge": request(1, json_origin, b"/api/interfaces/1357/local",
                                b'{"mode":"htp","slots":{"1-512":0,"512":1}}'),
        "delete": request(2, json_origin, b"/api/interfaces/2468/local", b'{"slots":["3","4-4"]}'),
        "delete-all": request(2, json_origin, b"/api/interfaces/2468/local"),
        "blackout": request(3, json_origin, b"/api/blackout", b'{"on":true}'),
        "token-page": request(0, 1, b"/?token=control-token-0123456789"),
        "view-put": request(1, json_origin | 1 | 16, b"/api/interfaces/2468/local",
                            b'{"mode":"park","slots":{"1":1}}'),
        "ws-set": request(0, 0, b"/api/session",
                          b'{"type":"set","interface":"2468","mode":"htp","slots":{"5":200}}'),
        "ws-subscribe": request(0, 0, b"/api/session",
                                b'{"type":"subscribe","interfaces":["2468","1357"],"frames":["output","input"]}'),
        "ws-release": request(0, 0, b"/api/session", b'{"type":"release","interface":"2468","slots":["3"]}'),
    }


def snapshot_seeds():
    header = b"vexa-snapshot 1\n"
    rows = b"".join(b"%3d:" % first + b"".join(b" %3d" % ((first + i) * 37 % 256) for i in range(16)) + b"\n"
                    for first in range(1, 513, 16))
    return {
        "written": header + b"interface: 2470\ntaken: 2027-01-04T07:10:00Z\nstart-code: 0\nslots: 512\n" + rows,
        "hand": b"# front wash\r\nvexa-snapshot 1\r\nslots: 24 # short\r\n5: 255 128\r\n1: 7\r\n",
        "bom-no-end": b"\xef\xbb\xbfvexa-snapshot 1\ninterface: usb:1-2\n512: 200",
        "twice": header + b"1: 1 2 3\n3: 9\n",
        "past-end": header + b"slots: 4\n3: 1 2 3\n",
        "newer": b"vexa-snapshot 2\n1: 1\n",
    }


SHOW_MAGIC = bytes([0x8F]) + b"VXS\r\n\x1a\n"
SHOW_SYNC = bytes([0x8F]) + b"VXB"


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def show_header(universes, version=1, flags=0, tick=1000, created=1798000000000, key=2000):
    """A show file's header (docs/shows.md): universes as (kind, number, identifier)."""
    entries = b"".join(bytes([kind, len(ident)]) + u16(number) + ident for kind, number, ident in universes)
    size = 36 + len(entries) + 4
    head = (SHOW_MAGIC + u16(version) + u16(flags) + struct.pack("<IIQIHH", size, tick, created, key, len(universes), 0) +
            entries)
    return head + struct.pack("<I", zlib.crc32(head))


def show_block(sequence, start, span, flags, records):
    payload = b"".join(records)
    head = SHOW_SYNC + struct.pack("<IIQIBBH", sequence, len(payload), start, span, flags, 0, len(records)) + payload
    return head + struct.pack("<I", zlib.crc32(head))


def key_record(delta, universe, frame):
    """Every byte of the frame: repeat items for runs of three or more, literal items between."""
    out = bytearray(varint(delta << 2 | 3) + varint(universe) + varint(len(frame)))
    i = literal = 0
    while i < len(frame):
        same = 1
        while i + same < len(frame) and frame[i + same] == frame[i]:
            same += 1
        if same >= 3:
            if i > literal:
                out += varint((i - literal) << 1) + frame[literal:i]
            out += varint(same << 1 | 1) + bytes([frame[i]])
            literal = i + same
        i += same
    if len(frame) > literal:
        out += varint((len(frame) - literal) << 1) + frame[literal:]
    return bytes(out)


def change_record(delta, universe, runs, size=None):
    """Runs as (gap, bytes); a new frame size when `size` is given."""
    body = b"".join(varint(gap) + varint(len(data)) + data for gap, data in runs)
    if size is not None:
        return varint(delta << 2 | 2) + varint(universe) + varint(size) + varint(len(runs)) + body
    if len(runs) == 1:
        return varint(delta << 2) + varint(universe) + body
    return varint(delta << 2 | 1) + varint(universe) + varint(len(runs)) + body


def small_show(end=True):
    universes = [(1, 1, b""), (2, 0x7FFF, b""), (3, 0, b"2468")]
    still = bytes([0]) + bytes([40]) * 512
    blocks = [
        show_block(0, 0, 45, 1, [key_record(0, 0, b""), key_record(0, 1, b""), key_record(0, 2, b""),
                                 change_record(0, 0, [(0, still)], size=513),
                                 change_record(23, 1, [(0, pattern(25, 0, 5))], size=25),
                                 change_record(22, 0, [(10, b"\xff\x00")])]),
        show_block(1, 1000, 46, 0, [change_record(0, 0, [(11, b"\x00\xff")]),
                                    change_record(23, 2, [(0, pattern(513, 0, 9))], size=513),
                                    change_record(23, 0, [(1, b"\x01"), (300, b"\x02\x03")]),
                                    change_record(0, 1, [], size=0)]),
        show_block(2, 2000, 23, 1, [key_record(0, 0, still[:12] + b"\xff" + still[13:]), key_record(0, 1, b""),
                                    key_record(0, 2, pattern(513, 0, 9)),
                                    change_record(23, 2, [(0, b"\xcc")])]),
    ]
    if end:
        blocks.append(show_block(3, 3000, 0, 2, []))
    return show_header(universes) + b"".join(blocks), [len(b) for b in blocks]


def show_seeds():
    show, sizes = small_show()
    killed, killed_sizes = small_show(end=False)
    damaged = bytearray(show)
    damaged[len(show_header([(1, 1, b""), (2, 0x7FFF, b""), (3, 0, b"2468")])) + sizes[0] + 40] ^= 0x20
    newer = show_header([(1, 1, b"")], version=2) + show_block(0, 0, 0, 1, [key_record(0, 0, b"")])
    return {
        "small": show,
        "killed": killed,
        "torn": killed[:len(killed) - killed_sizes[-1] // 2],
        "torn-header": show[:30],
        "damaged": bytes(damaged),
        "newer": newer,
        "flag-to-ignore": show_header([(1, 7, b"")], flags=0x0100) + show_block(0, 0, 0, 1, [key_record(0, 0, b"")]) +
        show_block(1, 500, 0, 2, []),
    }


def main():
    for name, seeds in (("packet_decoder", decoder_seeds()), ("packet_roundtrip", roundtrip_seeds()),
                        ("identifier", identifier_seeds()), ("text", text_seeds()),
                        ("usb_input", usb_input_seeds()), ("sacn_decode", sacn_seeds()),
                        ("artnet_decode", artnet_seeds()), ("console_request", console_seeds()),
                        ("show_read", show_seeds()),
                        ("snapshot_read", snapshot_seeds())):
        folder = os.path.join(HERE, "corpus", name)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.startswith("seed-"):
                os.remove(os.path.join(folder, old))
        for seed, data in seeds.items():
            with open(os.path.join(folder, "seed-" + seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
