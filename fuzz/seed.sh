#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets from the capture collection.
#   fuzz/seed.sh [CAPTURES_DIR] [OUT_DIR]
# Defaults: ../shared/captures (beside the project folder) and build/fuzz/corpus. Writes
#   OUT_DIR/fuzz_loader_pcap     whole pcap files under 64 KB
#   OUT_DIR/fuzz_loader_pcapng   whole pcapng files under 64 KB
#   OUT_DIR/fuzz_loader_cap      whole Sniffer CAP files under 64 KB
#   OUT_DIR/fuzz_loader_enc      whole Sniffer ENC files under 64 KB
#   OUT_DIR/fuzz_loader_stream   small captures of each format, compressed with each codec
#                                (a zero byte before the stream), and as they are (a byte of
#                                0x80 + the codec's number before them)
#   OUT_DIR/fuzz_parsemaster     single frames, each prefixed with its 4-byte link type
#   OUT_DIR/fuzz_readfqdn        DNS messages over UDP with the reader's 8-byte prefix
# A missing capture folder leaves the corpora empty (the targets then start from nothing).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
captures="${1:-$here/../../shared/captures}"
out="${2:-$here/../build/fuzz/corpus}"
mkdir -p "$out"/fuzz_loader_pcap "$out"/fuzz_loader_pcapng "$out"/fuzz_loader_cap "$out"/fuzz_loader_enc \
         "$out"/fuzz_loader_stream "$out"/fuzz_parsemaster "$out"/fuzz_readfqdn
if [[ ! -d "$captures" ]]; then
    echo "seed: no capture folder at $captures; corpora left as they are"
    exit 0
fi

python3 - "$captures" "$out" "$here/../tests/data" <<'PY'
import hashlib, os, struct, sys

captures, out, testdata = sys.argv[1], sys.argv[2], sys.argv[3]
MAX_FILE = 64 * 1024
FRAMES_PER_FILE = 40
counts = {}

def save(target, data):
    name = hashlib.sha1(data).hexdigest()
    path = os.path.join(out, target, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)
        counts[target] = counts.get(target, 0) + 1

def pcap_frames(b):
    """(link type, bytes) of the records of a classic pcap file."""
    if len(b) < 24:
        return
    magic = b[:4]
    layouts = {
        b"\xd4\xc3\xb2\xa1": ("<", 16), b"\xa1\xb2\xc3\xd4": (">", 16),
        b"\x4d\x3c\xb2\xa1": ("<", 16), b"\xa1\xb2\x3c\x4d": (">", 16),
        b"\x34\xcd\xb2\xa1": ("<", 24), b"\xa1\xb2\xcd\x34": (">", 24),
    }
    if magic not in layouts:
        return
    e, rh = layouts[magic]
    link = struct.unpack(e + "I", b[20:24])[0] & 0x0FFFFFFF
    off = 24
    while off + rh <= len(b):
        incl = struct.unpack(e + "I", b[off + 8:off + 12])[0]
        off += rh
        if incl > 65535 or off + incl > len(b):
            return
        yield link, b[off:off + incl]
        off += incl

def pcapng_frames(b):
    """(link type, bytes) of the packet blocks of a little-endian pcapng file."""
    off, links = 0, []
    while off + 12 <= len(b):
        btype, blen = struct.unpack("<II", b[off:off + 8])
        if blen < 12 or blen % 4 or off + blen > len(b):
            return
        body = b[off + 8:off + blen - 4]
        if btype == 0x0A0D0D0A:
            links = []
        elif btype == 1 and len(body) >= 8:
            links.append(struct.unpack("<H", body[:2])[0])
        elif btype == 6 and len(body) >= 20:
            ifid, _, _, cap = struct.unpack("<IIII", body[:16])
            if ifid < len(links) and cap <= len(body) - 20:
                yield links[ifid], body[20:20 + cap]
        elif btype == 3 and len(body) >= 4 and links:
            yield links[0], body[4:]
        off += blen

def udp_datagram(link, f):
    """(source port, destination port, payload) of a UDP frame, or None."""
    if link == 1:
        if len(f) < 14:
            return None
        et, p = struct.unpack(">H", f[12:14])[0], 14
        while et in (0x8100, 0x88A8) and len(f) >= p + 4:
            et, p = struct.unpack(">H", f[p + 2:p + 4])[0], p + 4
    elif link == 113:
        if len(f) < 16:
            return None
        et, p = struct.unpack(">H", f[14:16])[0], 16
    elif link in (101, 228):
        et, p = 0x0800, 0
    else:
        return None
    if et == 0x0800 and len(f) >= p + 20 and f[p] >> 4 == 4:
        proto, p = f[p + 9], p + (f[p] & 15) * 4
    elif et == 0x86DD and len(f) >= p + 40:
        proto, p = f[p + 6], p + 40
    else:
        return None
    if proto != 17 or len(f) < p + 8:
        return None
    sport, dport = struct.unpack(">HH", f[p:p + 4])
    return sport, dport, f[p + 8:]

# Ports of the application parsers at the end of the walk (DHCP, NTP, HSRP, NetFlow):
# their frames are seeds wherever they stand in a capture, not only among its first frames.
APPLICATION_PORTS = {67, 68, 123, 1985, 2055, 9996}
APPLICATION_FRAMES_PER_FILE = 20

# Compressed streams of a few small captures of each format, in the codecs' order of the
# stream target (gzip, zstd, lz4, xz, bzip2); zstd and lz4 through their command-line tools.
STREAM_FILE = 16 * 1024
STREAM_PER_FORMAT = 8
import bz2, gzip, lzma, shutil, subprocess
def tool(*args):
    def run(b):
        if shutil.which(args[0]) is None:
            return None
        return subprocess.run(list(args), input=b, stdout=subprocess.PIPE, check=True).stdout
    return run
compressors = [lambda b: gzip.compress(b, 6), tool("zstd", "-q", "-c"), tool("lz4", "-q", "-c"),
               lambda b: lzma.compress(b), lambda b: bz2.compress(b, 9)]
stream_counts = {}
def stream_seeds(kind, b):
    if len(b) > STREAM_FILE or stream_counts.get(kind, 0) >= STREAM_PER_FORMAT:
        return
    stream_counts[kind] = stream_counts.get(kind, 0) + 1
    for number, compress in enumerate(compressors):
        packed = compress(b)
        if packed is not None:
            save("fuzz_loader_stream", b"\x00" + packed)
    save("fuzz_loader_stream", bytes([0x80 + stream_counts[kind] % len(compressors)]) + b)

# The capture collection, then the captures built for the tests (every tunnel kind, every
# 802.11 frame kind).
for root, _, files in [w for d in (captures, testdata) for w in os.walk(d)]:
    for name in sorted(files):
        path = os.path.join(root, name)
        try:
            with open(path, "rb") as fh:
                b = fh.read()
        except OSError:
            continue
        if b[:4] == b"XCP\x00" or b[:7] == b"TRSNIFF":
            if len(b) <= MAX_FILE:
                save("fuzz_loader_cap" if b[:3] == b"XCP" else "fuzz_loader_enc", b)
            stream_seeds(b[:3], b)
            continue
        is_ng = b[:4] == b"\x0a\x0d\x0d\x0a"
        frames = pcapng_frames(b) if is_ng else pcap_frames(b)
        try:
            frames = list(frames)
        except struct.error:
            frames = []
        if not frames and not is_ng and b[:4] not in (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4"):
            continue
        if len(b) <= MAX_FILE:
            save("fuzz_loader_pcapng" if is_ng else "fuzz_loader_pcap", b)
        stream_seeds(b[:4], b)
        for link, f in frames[:FRAMES_PER_FILE]:
            save("fuzz_parsemaster", struct.pack("<I", link) + f)
        application = 0
        for link, f in frames:
            datagram = udp_datagram(link, f)
            if datagram is None:
                continue
            sport, dport, payload = datagram
            if ({53, 5353} & {sport, dport}) and len(payload) >= 12:
                save("fuzz_readfqdn", struct.pack("<hih", 0, len(payload), 12) + payload)
            elif ((APPLICATION_PORTS & {sport, dport}) or payload[:4] == b"RTPS") and \
                    application < APPLICATION_FRAMES_PER_FILE:
                save("fuzz_parsemaster", struct.pack("<I", link) + f)
                application += 1

# Frames of kinds the collection lacks, built here: an Ethernet/IPv4/UDP frame to a
# tunnel's port with the tunnel header and an inner Ethernet/IPv4/UDP frame after it, and
# an ICMP error quoting an IPv4/UDP header.
def ipv4(proto, payload):
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0,
                       bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])) + payload
def ipv4_options(proto, options, payload):
    ihl = 5 + len(options) // 4
    return struct.pack(">BBHHHBBH4s4s", 0x40 | ihl, 0, ihl * 4 + len(payload), 1, 0, 64, proto, 0,
                       bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])) + options + payload
def tcp(sport, dport, data_offset, payload):
    return struct.pack(">HHIIBBHHH", sport, dport, 1, 0, data_offset << 4, 0x18, 1024, 0, 0) + payload
def udp(sport, dport, payload):
    return struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload
def ethernet(ethertype, payload):
    return bytes.fromhex("665544332211 001122334455") + struct.pack(">H", ethertype) + payload
inner = ethernet(0x0800, ipv4(17, udp(1000, 53, bytes(12))))
crafted = [
    ethernet(0x0800, ipv4(17, udp(5072, 5072, bytes.fromhex("41521104 5f5e1000") + bytes(36) +
                                  ipv4(17, udp(1, 2, b""))))),
    ethernet(0x0800, ipv4(17, udp(5246, 5247, bytes.fromhex("00300230 00000000 06001122 33445500"
                                                            "04c41902 1c000000") + inner))),
    ethernet(0x0800, ipv4(17, udp(5246, 5247, bytes.fromhex("00100300 00000000") + bytes(24)))),
    ethernet(0x0800, ipv4(17, udp(37008, 37008, bytes.fromhex("01000001 0a01c4 0c016c 01") + inner))),
    ethernet(0x0800, ipv4(17, udp(2152, 2152, bytes.fromhex("34ff0030 00000002 00000085 01100900") +
                                  ipv4(17, udp(1, 2, b"abcd"))))),
    ethernet(0x0800, ipv4(17, udp(4789, 4789, bytes.fromhex("08000000 00123400") + inner))),
    ethernet(0x0800, ipv4(17, udp(6081, 6081, bytes.fromhex("02006558 00138800 01020304 05060708") + inner))),
    ethernet(0x0800, ipv4(47, bytes.fromhex("100088be 00000009 10640001 00000005") + inner)),
    ethernet(0x0800, ipv4(47, bytes.fromhex("20000800 00000007") + ipv4(17, udp(1, 2, b"ab")))),
    ethernet(0x0800, ipv4(1, bytes.fromhex("0301 0000 0000 0000") + ipv4(17, udp(3333, 4444, bytes(8))))),
    # NetFlow version 5 with two records, the second cut short.
    ethernet(0x0800, ipv4(17, udp(40000, 2055, bytes.fromhex("0005 0002 00010000 5f5e1000 00000000"
                                                             "00000001 00 00 4064") +
                                  bytes(range(48)) + bytes(20)))),
    # An HSRP hello over TCP and an HSRP advertisement over UDP.
    ethernet(0x0800, ipv4(6, struct.pack(">HHIIBBHHH", 1985, 1985, 1, 0, 0x50, 0x18, 1024, 0, 0) +
                          bytes.fromhex("00 00 10 03 0a 64 01 00 63 69 73 63 6f 00 00 00 0a 00 00 01"))),
    ethernet(0x0800, ipv4(17, udp(1985, 1985, bytes.fromhex("00 03 00 01 00 0a 10 00 00 01 00 02 00 00 00 00")))),
    # RTPS: a DATA submessage of a discovery writer with a parameter list, little-endian.
    ethernet(0x0800, ipv4(17, udp(7400, 7410, b"RTPS" + bytes.fromhex("0201 0101") + bytes(12) +
                                  bytes.fromhex("15 05 2c 00  0000 1000 000000c7 000100c2"
                                                "00000000 01000000  0003 0000"
                                                "1500 0400 02010000  5000 1000") + bytes(16) +
                                  bytes.fromhex("0100 0000")))),
    # DHCP with a SIP server option of names and one of addresses, and an option that runs
    # past the message.
    ethernet(0x0800, ipv4(17, udp(68, 67, bytes.fromhex("01010600 12345678 0000 8000") + bytes(16) +
                                  bytes.fromhex("001122334455") + bytes(202) + bytes.fromhex("63825363") +
                                  bytes.fromhex("350101 7809 00 03 616263 00 c00c 00"
                                                "7809 01 0a000001 0a000002 3d0701001122334455 0c20 6869")))),
    # IPv4 options that end at an end-of-list option, followed by padding that reads as an
    # option running past the header.
    ethernet(0x0800, ipv4_options(6, bytes.fromhex("07 07 04 0a000009 00 44ff1337"), tcp(40000, 80, 5, b"abcd"))),
    ethernet(0x0800, ipv4_options(17, bytes.fromhex("00 44 ff ff"), udp(5000, 6000, b"12345678"))),
    # TCP headers with a data offset below five, to ports that end the walk and to DNS.
    ethernet(0x0800, ipv4(6, tcp(40000, 80, 0, b"abcdefgh"))),
    ethernet(0x0800, ipv4(6, tcp(40000, 53, 3, bytes(12)))),
]
for frame in crafted:
    save("fuzz_parsemaster", struct.pack("<I", 1) + frame)

# A pcapng file with custom blocks and a block of the local-use range between its packets,
# in both byte orders.
def ng_block(order, btype, body):
    body += bytes(-len(body) % 4)
    length = 12 + len(body)
    return struct.pack(order + "II", btype, length) + body + struct.pack(order + "I", length)
for order in "<>":
    ng = ng_block(order, 0x0A0D0D0A, struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1))
    ng += ng_block(order, 1, struct.pack(order + "HHI", 1, 0, 65535))
    for btype in (0x00000BAD, 0x40000BAD, 0x80000001):
        packet = ethernet(0x0800, ipv4(17, udp(1000, 2000, b"seed")))
        ng += ng_block(order, 6, struct.pack(order + "IIIII", 0, 0, 0, len(packet), len(packet)) + packet)
        ng += ng_block(order, btype, b"\x00\x00\x7f\x7fseed")
    save("fuzz_loader_pcapng", ng)

# Every other link type the walk starts at, and the headers inside Ethernet frames that lead
# on to IP, each with an IPv4 or IPv6 datagram after it (the tests' captures of them are
# taken above as well).
def ipv6(next_header, payload):
    return struct.pack(">IHBB16s16s", 0x60000000, len(payload), next_header, 64,
                       bytes.fromhex("20010db8000000000000000000000001"),
                       bytes.fromhex("20010db8000000000000000000000002")) + payload
packet4 = ipv4(17, udp(1000, 53, bytes(12)))
packet6 = ipv6(17, udp(1000, 53, bytes(12)))
snap = lambda ethertype: bytes.fromhex("aaaa03000000") + struct.pack(">H", ethertype)
links = [
    (0, struct.pack("<I", 2) + packet4),                   # BSD loopback, little-endian family
    (0, struct.pack(">I", 30) + packet6),                  # the same, big-endian, Darwin's IPv6
    (108, struct.pack(">I", 24) + packet6),                # OpenBSD loop
    (12, packet6), (14, packet4), (101, packet6), (229, packet6),
    (276, bytes.fromhex("0800 0000 00000002 0001 04 06 001122334455 0000") + packet4),  # Linux cooked v2
    (9, bytes.fromhex("ff03 0021") + packet4),             # PPP with address and control
    (9, bytes.fromhex("57") + packet6),                    # PPP, compressed protocol field
    (50, bytes.fromhex("ff03 0057") + packet6),            # PPP in HDLC-like framing
    (104, bytes.fromhex("0f00 86dd") + packet6),           # Cisco HDLC
    (6, bytes.fromhex("1040 665544332211 801122334455 0630 0000 0000") + snap(0x0800) + packet4),  # token ring, routed
    (10, bytes.fromhex("50 665544332211 001122334455") + snap(0x86DD) + packet6),  # FDDI
]
for link, frame in links:
    save("fuzz_parsemaster", struct.pack("<I", link) + frame)
inside = [
    ethernet(0x8864, bytes.fromhex("1100 0001") + struct.pack(">H", 2 + len(packet4)) + b"\x00\x21" + packet4),  # PPPoE
    ethernet(0x893F, bytes.fromhex("0000 1001 0000 86dd") + packet6),            # E-Tag
    ethernet(0x8926, bytes.fromhex("8001 0002 0800") + packet4),                 # VN-Tag
    ethernet(0x894F, bytes.fromhex("0006 0101 00030907 00000001 00000002 00000003 00000004") + packet4),  # NSH
    ethernet(0x894F, bytes.fromhex("0002 0203 00000107") + inner),               # NSH, Ethernet inside
    # PPTP: enhanced GRE with key, sequence and acknowledgement, then PPP with FF 03.
    ethernet(0x0800, ipv4(47, bytes.fromhex("3081 880b") + struct.pack(">HH", 4 + len(packet4), 7) +
                          bytes.fromhex("00000001 00000002 ff03 0021") + packet4)),
]
for frame in inside:
    save("fuzz_parsemaster", struct.pack("<I", 1) + frame)

for t in sorted(counts):
    print(f"seed: {t}: {counts[t]} new inputs")
PY
