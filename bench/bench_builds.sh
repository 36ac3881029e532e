# Sourced by the benchmarks: the launcher and patchlist built for nginx on 127.0.0.1:$port in
# build/bench, and a signed launcher in build/bench-signed that requires a throw-away release key
# and refresh key (bench.key and refresh.key, kept with that build). Sets `build` and `signed`.
build=build/bench
signed=build/bench-signed
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPATCH_SERVER_HOST=127.0.0.1 -DPATCH_SERVER_PORT="$port" \
  -DPATCH_PUBLIC_KEYS= -DLAUNCH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Launch patchlist >/dev/null
mkdir -p "$signed"
for k in bench refresh; do
  [ -f "$signed/$k.pub" ] || "$build/PatchSystem/patchlist" keygen "$signed/$k" 2>/dev/null
done
cmake -S . -B "$signed" -DCMAKE_BUILD_TYPE=Release -DPATCH_SERVER_HOST=127.0.0.1 -DPATCH_SERVER_PORT="$port" \
  -DPATCH_PUBLIC_KEYS= -DPATCH_RELEASE_KEYS="$(pwd)/$signed/bench.pub" \
  -DPATCH_REFRESH_KEYS="$(pwd)/$signed/refresh.pub" -DLAUNCH_BUILD_TESTS=OFF >/dev/null
cmake --build "$signed" -j "$(nproc)" --target Launch >/dev/null

# The seconds that a command takes, its output dropped.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
