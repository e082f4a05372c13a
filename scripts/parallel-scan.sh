#!/usr/bin/env bash
# Scans a folder tree on several machines with GNU parallel, then merges the results.
#
#   scripts/parallel-scan.sh [--hosts FILE | --logins LIST] [--l4] MORWICK TREE OUT
#
# TREE lies on storage that every host reaches under the same path. Its capture files are
# listed and handed out to the hosts (--hosts: a file of ssh logins, as parallel's
# --sshloginfile reads it; --logins: parallel's -S list; default ":", this machine only),
# each host running `MORWICK scan <file>` for the files it gets, one per processor; every
# file's meta database lands in the ".pcapmeta" folder beside it. Then each first-level
# folder of TREE gets its folder database (`merge <folder> /r /d=<folder>.db`, as a host
# holding only that sub-tree would make it), and those are merged into OUT/.pcapintel.db.
# MORWICK must be the same path on every host.
set -euo pipefail

logins=":"
hostsfile=""
layer4=()
while [[ $# -gt 3 ]]; do
  case "$1" in
    --hosts) hostsfile="${2:?}"; shift 2 ;;
    --logins) logins="${2:?}"; shift 2 ;;
    --l4) layer4=(/l4); shift ;;
    *) echo "parallel-scan.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $# -eq 3 ]] || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
morwick=$1
tree=$(cd "$2" && pwd)
out=$3
command -v parallel >/dev/null || { echo "parallel-scan.sh: GNU parallel is not installed" >&2; exit 2; }

where=(-S "$logins")
[[ -n "$hostsfile" ]] && where=(--sshloginfile "$hostsfile")

# 1. Every capture file of the tree, scanned on the hosts.
find "$tree" -type f -not -path '*/.pcapmeta/*' -not -name '*.db' -print0 |
  parallel --will-cite -0 "${where[@]}" "$morwick" scan {} "${layer4[@]}" >/dev/null ||
  echo "parallel-scan.sh: some files were not scanned (not captures, or unreadable)" >&2

# 2. A folder database per sub-tree, 3. merged into one.
mkdir -p "$out"
for sub in "$tree"/*/; do
  name=$(basename "$sub")
  "$morwick" merge "$sub" /r "/d=$name.db" </dev/null >/dev/null
  cp "$sub/$name.db" "$out/$name.db"
done
"$morwick" merge "$out" </dev/null
