#!/usr/bin/env bash
# Writes tshark's reading of the Sniffer files of the capture collection: per .enc and .cap
# file its frame count, first and last frame time (UTC seconds since 1970 with nine
# decimals), the sums of the wire and captured lengths, and "ok" or "damaged" (tshark
# reports the file as damaged: editcap cannot store frames of more than 65,535 bytes in
# these formats, and writes a broken record for them). The Sniffer capture test compares
# every database of an "ok" file with these figures. The same figures of the .pcap beside
# each file follow (pframes ... pcapturedbytes): where they differ, editcap's conversion
# lost something (a wire size or a time the format cannot hold), and the test does not
# expect the two databases to agree.
#   scripts/sniffer-reference.sh [CAPTURES_DIR] > tests/data/sniffer_tshark.tsv
set -euo pipefail
captures="${1:-$(cd "$(dirname "$0")/.." && pwd)/../shared/captures}"
echo -e "file\tframes\tfirst\tlast\twirebytes\tcapturedbytes\tstatus\tpframes\tpfirst\tplast\tpwirebytes\tpcapturedbytes"
# figures FILE: frames, first, last, wire bytes, captured bytes (tab-separated) and
# whether tshark read the file to its end.
figures() {
  local fields status=ok
  fields=$(TZ=UTC tshark -n -r "$1" -T fields -e frame.time_epoch -e frame.len -e frame.cap_len 2>/dev/null) || status=damaged
  printf '%s\n' "$fields" |
    awk -v status="$status" -F'\t' '
      NF >= 3 { if (n == 0) first = $1; last = $1; wire += $2; cap += $3; n++ }
      END { printf "%d\t%s\t%s\t%d\t%d\t%s", n, first, last, wire, cap, status }'
}
for f in "$captures"/sniffer/*.enc "$captures"/sniffer/*.cap; do
  mine=$(figures "$f")
  source=$(figures "${f%.*}.pcap" | cut -f1-5)
  printf '%s\t%s\t%s\n' "$(basename "$f")" "$mine" "$source"
done
