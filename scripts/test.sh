#!/usr/bin/env bash
# Builds the test edition and runs every test: unit tests, and the real
# program under Xvfb against a test site served over https on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
# The formatting check, on once the tree is formatted (scripts/format.sh).
check_format=1
if ((check_format)); then bash scripts/format.sh --check; fi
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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORV_SITE_HOST=localhost -DDORV_TEST_CERT="$cert" \
  -DDORV_UPDATE_PUBKEY="$pubkey" \
  -DDORV_AI_PACK_MANIFEST="$PWD/tests/e2e/ai-pack.json"
cmake --build "$build" -j"$(nproc)"
(cd "$build" && xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j"$(nproc)" "$@")
# The sanitizer builds (ASan + UBSan, TSan); DORV_SANITIZERS=0 skips them.
if [ "${DORV_SANITIZERS:-1}" != 0 ]; then bash scripts/test-sanitizers.sh; fi
