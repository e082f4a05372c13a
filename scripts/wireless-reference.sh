#!/usr/bin/env bash
# Writes tshark's reading of the wireless captures of the collection (pcap and pcapng files
# of 802.11 with or without the radiotap header) and of tests/data/wireless-*.pcap (written
# by scripts/make-wireless-fixtures.py): per capture its IPv4, IPv6, TCP and UDP
# conversations with frames and wire bytes (as scripts/conversation-figures.awk sums them),
# then one "dns" row per name that a DNS response in it answers. The wireless test compares
# each database with these figures.
#   scripts/wireless-reference.sh [CAPTURES_DIR] > tests/data/wireless_tshark.tsv
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
captures="${1:-$root/../shared/captures}"
echo -e "file\ttunnel\ttransport\tipversion\taddress1\tport1\taddress2\tport2\tframes\tbytes\tinner"
for path in "$root"/tests/data/wireless-*.pcap "$captures"/public/*; do
  encapsulation=$(capinfos -T -E "$path" 2>/dev/null | tail -1 | cut -f2) || true
  [[ "$encapsulation" == ieee-802-11* ]] || continue
  file=$(basename "$path")
  [[ "$path" == "$root"/tests/data/* ]] && file="data/$file"
  # Fragments are not reassembled: a datagram counts in the frame that carries its header.
  tshark -n -o ip.defragment:FALSE -o ipv6.defragment:FALSE -o wlan.defragment:FALSE -r "$path" -T fields \
      -E separator='|' -E occurrence=a -E aggregator=',' \
      -e frame.protocols -e frame.len -e ip.src -e ip.dst -e ipv6.src -e ipv6.dst \
      -e tcp.srcport -e tcp.dstport -e udp.srcport -e udp.dstport 2>/dev/null |
    awk -v file="$file" -v tunnel=- -v withip=1 -f "$root/scripts/conversation-figures.awk" | sort
  tshark -n -r "$path" -Y 'dns.flags.response == 1 && dns.count.answers > 0' -T fields -e dns.qry.name 2>/dev/null |
    tr ',' '\n' | sort -u | awk -v file="$file" 'NF { printf "%s\t-\tdns\t0\t%s\t-\t-\t-\t0\t0\t0\n", file, $1 }'
done
