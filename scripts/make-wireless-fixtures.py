#!/usr/bin/env python3
"""Writes tests/data/wireless-radiotap.pcap (link type 127) and tests/data/wireless-80211.pcap
(link type 105, the same 802.11 frames without the radio header): one frame of each kind
the walk tells apart, carrying traffic of its own, for the kinds the capture collection
lacks (its wireless captures hold almost no unprotected data frames).
    scripts/make-wireless-fixtures.py [OUT_DIR]"""
import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixturebuild import dns_response, ipv6, tcp, udp, write_pcap  # noqa: E402
from fixturebuild import ipv4 as ipv4_with_ident  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "tests/data"


def ipv4(src, dst, proto, payload):
    return ipv4_with_ident(src, dst, proto, payload, ident=1)


def a4(n):
    return bytes([192, 168, 1, n])


def a6(n):
    return bytes.fromhex("fe800000000000000000000000000000")[:15] + bytes([n])


def snap(ethertype, payload):
    return bytes.fromhex("aaaa03000000") + struct.pack(">H", ethertype) + payload


def mac(n):
    return bytes([0x02, 0, 0, 0, 0, n])


AP, STA, STA2, GW = mac(1), mac(2), mac(3), mac(4)


def header(fc, flags, a1, a2, a3, seq=0x10, a4=None, qos=None, htc=None):
    h = bytes([fc, flags]) + struct.pack("<H", 44) + a1 + a2 + a3 + struct.pack("<H", seq)
    if a4 is not None:
        h += a4
    if qos is not None:
        h += struct.pack("<H", qos)
    if htc is not None:
        h += struct.pack("<I", htc)
    return h


beacon_body = (struct.pack("<QHH", 123456789, 100, 0x0411) +
               bytes([0, 7]) + b"testnet" + bytes([1, 4, 0x82, 0x84, 0x8b, 0x96]) + bytes([3, 1, 6]) +
               bytes([5, 4, 0, 1, 0, 0]) + bytes([7, 6]) + b"DE" + bytes([0x20, 1, 13, 20]) +
               bytes([42, 1, 0]) + bytes([50, 4, 0x0c, 0x12, 0x18, 0x24]))

frames = [
    # Beacon with SSID, rates, channel, TIM, country, ERP and extended rates.
    header(0x80, 0x00, b"\xff" * 6, AP, AP) + beacon_body,
    # Probe request: a management body the walk does not decode.
    header(0x40, 0x00, b"\xff" * 6, STA, b"\xff" * 6) + bytes([0, 0, 1, 2, 0x82, 0x84]),
    # Control frames: ACK and RTS.
    bytes([0xd4, 0x00]) + struct.pack("<H", 0) + STA,
    bytes([0xb4, 0x00]) + struct.pack("<H", 100) + AP + STA,
    # Data to the AP: IPv4/UDP.
    header(0x08, 0x01, AP, STA, GW) + snap(0x0800, ipv4(a4(2), a4(4), 17, udp(a4(2), a4(4), 5001, 6001, bytes(20)))),
    # QoS data from the AP: IPv4/TCP.
    header(0x88, 0x02, STA, AP, GW, qos=0x0005) + snap(0x0800, ipv4(a4(4), a4(2), 6, tcp(a4(4), a4(2), 80, 40000, bytes(30), seq=1, ack=1))),
    # QoS data with the order bit: HT control after QoS control; DNS response inside.
    header(0x88, 0x82, STA, AP, GW, qos=0x0000, htc=0x0000000c) +
    snap(0x0800, ipv4(a4(53), a4(2), 17, udp(a4(53), a4(2), 53, 33333, dns_response("wifi.example.org", a4(80))))),
    # Four-address (WDS) data: IPv6/UDP.
    header(0x08, 0x03, AP, mac(9), STA2, a4=STA) + snap(0x86DD, ipv6(a6(2), a6(3), 17, udp(a6(2), a6(3), 7000, 8000, bytes(12)))),
    # ARP request inside plain data.
    header(0x08, 0x01, AP, STA, b"\xff" * 6) +
    snap(0x0806, struct.pack(">HHBBH", 1, 0x0800, 6, 4, 1) + STA + a4(2) + bytes(6) + a4(4)),
    # Protected data: nothing of it is read.
    header(0x88, 0x41, AP, STA, GW, qos=0) + bytes.fromhex("0100002000000000") + bytes(40),
    # QoS null: no body.
    header(0xc8, 0x11, AP, STA, AP, qos=0),
]


def radiotap(frame):
    # Present: flags (FCS at end), rate, channel, antenna signal, antenna.
    present = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 11)
    fields = bytes([0x10, 108]) + struct.pack("<HH", 2437, 0x00A0) + bytes([0xC4, 1])
    length = 8 + len(fields)
    return struct.pack("<BBHI", 0, 0, length, present) + fields + frame + struct.pack("<I", zlib.crc32(frame))


write_pcap(f"{out}/wireless-radiotap.pcap", 127, [radiotap(fr) for fr in frames])
write_pcap(f"{out}/wireless-80211.pcap", 105, frames)
