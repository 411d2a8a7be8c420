#!/usr/bin/env bash
# The AI pack download against the curl command line, and the digest check
# against openssl's, on one 1 GiB file served over https on 127.0.0.1.
#
#   bash bench/aiget/run.sh BUILD_DIR [MiB]
#
# Each side runs twice, alternating; the best time of each counts. The big
# files are deleted at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
mib="${2:-1024}"
work="$(mktemp -d /tmp/dorv-aiget-bench-XXXXXX)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/srv"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/srv/big.bin"
sha="$(openssl dgst -sha256 -r "$work/srv/big.bin" | cut -d' ' -f1)"
python="$(command -v /usr/bin/python3 || command -v python3)"
coproc SRV { exec "$python" "$here/../../tests/aiget/data/pack_server.py" "$work/srv" "$work/cert.pem" "$work/key.pem"; }
server=$SRV_PID
read -r port <&"${SRV[0]}"
url="https://127.0.0.1:$port/big.bin"

best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
curl_s=(); ours_s=(); ours_digest=(); openssl_s=()
for round in 1 2; do
  rm -f "$work/curl.bin"
  t="$( { /usr/bin/time -f %e curl -s --cacert "$work/cert.pem" -o "$work/curl.bin" "$url"; } 2>&1 )"
  curl_s+=("$t")
  rm -f "$work/curl.bin"
  rm -rf "$work/ai"
  line="$("$build/bench/aiget/aiget-bench" "$url" "$work/cert.pem" "$work/ai" "$sha")"
  ours_s+=("$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['download_s'])" "$line")")
  ours_digest+=("$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['digest_s'])" "$line")")
  t="$( { /usr/bin/time -f %e openssl dgst -sha256 "$work/ai/model.gguf" > /dev/null; } 2>&1 )"
  openssl_s+=("$t")
done
c="$(best "${curl_s[@]}")"; o="$(best "${ours_s[@]}")"
d="$(best "${ours_digest[@]}")"; s="$(best "${openssl_s[@]}")"
python3 - "$mib" "$c" "$o" "$d" "$s" <<'PY'
import sys
mib, c, o, d, s = int(sys.argv[1]), *map(float, sys.argv[2:])
print(f"file: {mib} MiB over https on 127.0.0.1")
print(f"download  curl CLI {c:.2f} s ({mib / c:.0f} MiB/s)   worker {o:.2f} s ({mib / o:.0f} MiB/s)   worker/curl throughput {c / o * 100:.0f} %")
print(f"SHA-256   openssl dgst {s:.2f} s ({mib / s:.0f} MiB/s)   worker {d:.2f} s ({mib / d:.0f} MiB/s)   worker/openssl throughput {s / d * 100:.0f} %")
PY
