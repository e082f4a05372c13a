"""Packet and pcap building for the scripts that write the test captures: headers with
their lengths and Internet checksums filled in."""
import os
import struct
import subprocess
import tempfile


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(f">{len(data) // 2}H", data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ipv4(src, dst, proto, payload, ident=7):
    header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, proto, 0, src, dst)
    return header[:10] + struct.pack(">H", checksum(header)) + header[12:] + payload


def ipv6(src, dst, next_header, payload):
    return struct.pack(">IHBB16s16s", 0x60000000, len(payload), next_header, 64, src, dst) + payload


def pseudo(src, dst, proto, length):
    if len(src) == 4:
        return src + dst + struct.pack(">BBH", 0, proto, length)
    return src + dst + struct.pack(">IxxxB", length, proto)


def udp(src, dst, sport, dport, payload):
    seg = struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload
    c = checksum(pseudo(src, dst, 17, len(seg)) + seg) or 0xFFFF
    return seg[:6] + struct.pack(">H", c) + seg[8:]


def tcp(src, dst, sport, dport, payload, flags=0x18, seq=1000, ack=2000):
    seg = struct.pack(">HHIIBBHHH", sport, dport, seq, ack, 0x50, flags, 8192, 0, 0) + payload
    c = checksum(pseudo(src, dst, 6, len(seg)) + seg)
    return seg[:16] + struct.pack(">H", c) + seg[18:]


def write_pcap(path, link, frames):
    """A little-endian microsecond pcap file, one frame a second from 2023-11-14."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, link))
        for i, frame in enumerate(frames):
            f.write(struct.pack("<IIII", 1700000000 + i, 0, len(frame), len(frame)))
            f.write(frame)


def dns_response(name, address):
    """A DNS response answering an A query for name with one address."""
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    question = labels + struct.pack(">HH", 1, 1)
    answer = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 300, 4) + address
    return struct.pack(">HHHHHH", 0x1234, 0x8180, 1, 1, 0, 0) + question + answer


def write_text2pcap(path, link, frames):
    """A pcap file of link type link written by text2pcap from a hex dump of the frames, one
    frame a second from 2023-11-14 00:00:00 UTC."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as dump:
        for i, frame in enumerate(frames):
            dump.write(f"2023-11-14 00:00:{i:02d}.000000\n")
            for at in range(0, len(frame), 16):
                dump.write(f"{at:06x} " + " ".join(f"{b:02x}" for b in frame[at:at + 16]) + "\n")
            dump.write("\n")
    try:
        subprocess.run(["text2pcap", "-q", "-F", "pcap", "-l", str(link), "-t", "%Y-%m-%d %H:%M:%S.",
                        dump.name, path], check=True, env=dict(os.environ, TZ="UTC"))
    finally:
        os.unlink(dump.name)
