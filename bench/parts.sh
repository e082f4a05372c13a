#!/usr/bin/env bash
# A scan of more conversations than the memory it is given: morwick reads the capture once
# per part of the records and writes the same tables as one pass would.
#
#   bench/parts.sh [--frames N] [--conversations C] [--memory SIZE] [--l4] [--check] [--dir DIR]
#
# Generates N frames (default 25,000,000) over C conversations (default 20,000,000) with
# bench/gencapture into DIR (default a temporary folder, removed at the end; the capture
# takes about 175 bytes a frame, the database and its spill file about 200 bytes a row
# each), scans it with --memory=SIZE (default 2G), and prints the wall and processor time,
# the peak memory, the passes, the rows of each conversation table and the database's
# size. --check also scans it without a limit (only where the machine holds all records)
# and compares every table of both databases, row ids and row order included.
#
# MORWICK_BIN=path/to/morwick and GENCAPTURE_BIN=path/to/gencapture take programs built
# elsewhere instead of building them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

frames=25000000
conversations=20000000
memory=2G
mode=()
check=0
dir=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --frames) frames="${2:?}"; shift 2 ;;
    --conversations) conversations="${2:?}"; shift 2 ;;
    --memory) memory="${2:?}"; shift 2 ;;
    --l4) mode=(/l4); shift ;;
    --check) check=1; shift ;;
    --dir) dir="${2:?}"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    *) echo "parts.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
source bench/programs.sh

if [[ -z "$dir" ]]; then
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir"
capture="$dir/parts.pcap"
db="$dir/.pcapmeta/parts.db"

echo "== generating $frames frames over $conversations conversations"
[[ -f "$capture" ]] || "$gencapture" "$capture" --frames "$frames" --conversations "$conversations" --seed 1
printf 'capture: %.1f GB\n' "$(awk -v b="$(stat -c %s "$capture")" 'BEGIN { print b / 1e9 }')"

# scan LABEL ARGS...: one scan with /usr/bin/time; prints its figures.
scan() {
  local label="$1"; shift
  rm -rf "$dir/.pcapmeta"
  local times="$dir/times" errors="$dir/errors"
  /usr/bin/time -f '%e %U %S %M' -o "$times" "$morwick" scan "$capture" "${mode[@]}" "$@" >/dev/null 2>"$errors"
  local passes
  passes=$(sed -n 's/.* read in \([0-9]*\) passes$/\1/p' "$errors")
  read -r wall user sys peak <"$times"
  printf '%s: %.1f s wall, %.1f s processor time, peak %.0f MB, %s pass(es)\n' "$label" "$wall" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "${passes:-1}"
  grep -v '^Note: ' "$errors" || true
  sqlite3 "$db" "SELECT 'rows: TCP ' || (SELECT count(*) FROM TCPConversations) || ', UDP ' ||
    (SELECT count(*) FROM UDPConversations) || ', IPv4 conversations ' || (SELECT count(*) FROM IPv4Conversations) ||
    ', IPv4 endpoints ' || (SELECT count(*) FROM IPv4Endpoints) || ', MAC conversations ' ||
    (SELECT count(*) FROM MACConversations) || ', name resolutions ' || (SELECT count(*) FROM NameResolution)"
  printf 'database: %.1f GB\n' "$(awk -v b="$(stat -c %s "$db")" 'BEGIN { print b / 1e9 }')"
}

# The tables of the database, every column, in row id order.
dump() {
  local t
  for t in $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"); do
    echo "== $t"
    sqlite3 "$db" "SELECT * FROM \"$t\" ORDER BY rowid"
  done
}

scan "--memory=$memory" --memory="$memory"
if [[ $check -eq 1 ]]; then
  parts=$(dump | md5sum)
  scan "no limit" --memory=1T
  whole=$(dump | md5sum)
  if [[ "$parts" == "$whole" ]]; then echo "every table identical"; else echo "TABLES DIFFER"; exit 1; fi
fi
