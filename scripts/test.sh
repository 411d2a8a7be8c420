#!/usr/bin/env bash
# Builds the test edition and runs every test: unit tests, and the real
# program under Xvfb against a test site served over https on 127.0.0.1;
# then builds the program as the README's first command does and starts it
# headless; then the sanitizer builds. Each stage prints its time.
# Arguments go to the test build's ctest (e.g. -R pattern).
set -euo pipefail
cd "$(dirname "$0")/.."
stage_start=$SECONDS
stage_done() {
  echo "stage $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
xvfb=(xvfb-run -a -s "-screen 0 1600x1000x24")
# Builds without a warning: the log is read for one, so the Release flags
# stay those of a user's build and the program's build below reuses the test
# build's objects (ccache: only the configuration's own files differ).
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
# Paths below the checkout are hashed relative to the build folder, so the
# batched files that each build folder generates (Unity/*.cxx) count as the same.
export CCACHE_BASEDIR=$PWD
build_clean() {
  local log
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  if grep -q 'warning:' "$log"; then
    rm -f "$log"
    echo "the build has warnings" >&2
    return 1
  fi
  rm -f "$log"
}

bash scripts/setup-debian.sh
stage_done setup
bash scripts/format.sh --check
stage_done format

build=build-test
mkdir -p "$build/cert"
cert="$PWD/$build/cert/localhost.pem"
if [ ! -s "$cert" ]; then
  # A certificate for the test site only; the test build trusts it for
  # "localhost" and nothing else.
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$build/cert/localhost.key" -out "$cert" 2>/dev/null
fi
if [ ! -s "$build/cert/update.pub" ]; then
  # An update-signing key pair for this run; the test build trusts its
  # public half, the update tests sign with the other.
  minisign -G -f -W -p "$build/cert/update.pub" -s "$build/cert/update.sec" >/dev/null
fi
pubkey=$(base64 -w0 "$build/cert/update.pub")
# Release, as users build it, so the optimiser's warnings show here too;
# the benchmarks are built with it.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DDORV_SITE_HOST=localhost -DDORV_TEST_CERT="$cert" -DDORV_UPDATE_PUBKEY="$pubkey" \
  -DDORV_AI_PACK_MANIFEST="$PWD/tests/e2e/ai-pack.json"
build_clean cmake --build "$build" -j"$(nproc)"
stage_done "test build"
(cd "$build" && "${xvfb[@]}" ctest --output-on-failure -j"$(nproc)" "$@")
stage_done tests

# The README's first command: the same build as scripts/run.sh; then the
# program itself, headless, with its window shown and closed.
build_clean bash scripts/build-program.sh
isolate=(tests/e2e/isolated.sh)
"${isolate[@]}" true 2>/dev/null || isolate=()  # a private network needs root
"${xvfb[@]}" "${isolate[@]}" python3 tests/e2e/program_starts.py "$PWD/build/src/main/dorv-model"
stage_done "program build and start"

# The sanitizer builds (ASan + UBSan, TSan); DORV_SANITIZERS=0 skips them.
if [ "${DORV_SANITIZERS:-1}" != 0 ]; then bash scripts/test-sanitizers.sh; fi
