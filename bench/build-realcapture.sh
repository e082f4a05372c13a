#!/usr/bin/env bash
# Builds a capture of real traffic for the benchmarks: the Ethernet captures of the
# collection, appended one after the other into one pcap file, and that run repeated until
# the file holds at least the given number of frames.
#
#   bench/build-realcapture.sh OUT [--frames N] [--captures DIR]
#
# Defaults: 700,000 frames, ../shared/captures/public beside the project folder. Needs
# capinfos and mergecap (Debian's wireshark tools; scripts/deps.sh installs them). Prints
# the frame count and the size of the capture written. Exits 2 when the collection holds
# no Ethernet capture.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:?usage: build-realcapture.sh OUT [--frames N] [--captures DIR]}"
shift
frames=700000
captures="$root/../shared/captures/public"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --frames) frames="${2:?}"; shift 2 ;;
    --captures) captures="${2:?}"; shift 2 ;;
    *) echo "build-realcapture.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -d "$captures" ]] || { echo "build-realcapture.sh: no capture folder at $captures" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/morwick-realcapture.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

# The captures whose frames are all Ethernet (capinfos reads each; files it cannot read
# are left out), in name order.
mapfile -t ether < <(cd "$captures" && capinfos -T -M -E -- * 2>/dev/null |
  awk -F'\t' -v dir="$captures" 'NR > 1 && $2 == "ether" { print dir "/" $1 }' | sort)
[[ ${#ether[@]} -gt 0 ]] || { echo "build-realcapture.sh: no Ethernet capture in $captures" >&2; exit 2; }

# One run of all of them, then as many runs as the frame count needs.
mergecap -a -F pcap -w "$work/run.pcap" "${ether[@]}"
per_run=$(capinfos -T -M -c "$work/run.pcap" | awk -F'\t' 'NR == 2 { print $2 }')
[[ "$per_run" -gt 0 ]] || { echo "build-realcapture.sh: the merged captures hold no frames" >&2; exit 2; }
repeats=$(( (frames + per_run - 1) / per_run ))
runs=()
for ((i = 0; i < repeats; i++)); do runs+=("$work/run.pcap"); done
mergecap -a -F pcap -w "$out" "${runs[@]}"
echo "real-traffic capture: $((per_run * repeats)) frames ($repeats runs of ${#ether[@]} Ethernet captures)," \
  "$(stat -c %s "$out") bytes"
