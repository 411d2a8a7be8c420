#!/usr/bin/env bash
# Sanitizer builds, each in a build folder of its own:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer (with leak
#               checks): the unit tests and one end-to-end file against the
#               instrumented program;
#   build-tsan  ThreadSanitizer: the unit tests that run no GTK main loop.
# Any sanitizer report fails the run. Called at the end of scripts/test.sh,
# which has made the test certificate and update key in build-test/cert.
# Usage: test-sanitizers.sh [asan|tsan]... (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
supp=$root/tests/sanitizers
certs=$root/build-test/cert
jobs=${DORV_JOBS:-$(nproc)}
stages=("$@")
((${#stages[@]})) || stages=(asan tsan)

# Reports go to files as well as failing the process, so a report from a
# process that the tests end by a signal, or whose exit status nobody reads,
# still fails the run.
check_reports() {
  local logs=$1
  if compgen -G "$logs/report.*" >/dev/null; then
    cat "$logs"/report.* >&2
    echo "sanitizer reports in $logs" >&2
    return 1
  fi
}

test_build_args() {
  echo -DDORV_SITE_HOST=localhost -DDORV_TEST_CERT="$certs/localhost.pem" \
    -DDORV_UPDATE_PUBKEY="$(base64 -w0 "$certs/update.pub")" \
    -DDORV_AI_PACK_MANIFEST="$root/tests/e2e/ai-pack.json"
}

# Line tables only: nearly all of a sanitizer stage's time is compiling, and
# reports still name the file and line. AddressSanitizer with UBSan builds
# unoptimised (optimising their checks costs more than the tests gain);
# ThreadSanitizer at -O1 (no dearer to build, and its tests run far faster).
common=(-DDORV_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=Debug -DDORV_BUILD_BENCH=OFF)

run_asan() {
  local build=build-asan logs=$root/build-asan/reports
  rm -rf "$logs" && mkdir -p "$logs"
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/report"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/report"
  # shellcheck disable=SC2046
  cmake -S . -B "$build" "${common[@]}" "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DDORV_SANITIZE=address,undefined \
    $(test_build_args)
  cmake --build "$build" -j"$jobs" --target unit_tests dorv-model dorv_webext
  (cd "$build" && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$jobs" -E '^e2e_')
  (cd "$build" && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -R '^e2e_test_bridge$')
  check_reports "$logs"
}

run_tsan() {
  local build=build-tsan logs=$root/build-tsan/reports
  rm -rf "$logs" && mkdir -p "$logs"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$logs/report"
  cmake -S . -B "$build" "${common[@]}" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DDORV_SANITIZE=thread
  cmake --build "$build" -j"$jobs" --target unit_tests
  # The platform's desktop tests run a GTK main loop; glib's own locks are
  # invisible to ThreadSanitizer, so those are left to the other builds.
  (cd "$build" && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$jobs" -E "$(cat "$supp/tsan-skip.txt")")
  check_reports "$logs"
}

for s in "${stages[@]}"; do
  start=$SECONDS
  case $s in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "unknown stage: $s (asan or tsan)" >&2; exit 2 ;;
  esac
  echo "sanitizer stage $s passed in $((SECONDS - start)) s"
done
