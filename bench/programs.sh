# Sourced by the benchmark scripts, from the project root: sets $morwick to the release
# program (MORWICK_BIN, or built into build/bench-release) and $gencapture to the capture
# generator (GENCAPTURE_BIN, or built into build/tools).
if [[ -n "${MORWICK_BIN:-}" ]]; then
  morwick="$(realpath "$MORWICK_BIN")"
else
  echo "== building the release binary"
  cmake -S . -B build/bench-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORWICK_TESTS=OFF \
    -DMORWICK_BENCH=OFF >/dev/null
  cmake --build build/bench-release --target morwick >/dev/null
  morwick="$(pwd)/build/bench-release/morwick"
fi

if [[ -n "${GENCAPTURE_BIN:-}" ]]; then
  gencapture="$(realpath "$GENCAPTURE_BIN")"
else
  echo "== building the capture generator"
  bench/build-gencapture.sh >/dev/null
  gencapture="$(pwd)/build/tools/gencapture"
fi
