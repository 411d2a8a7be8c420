#!/usr/bin/env bash
# Formats the C++ sources (src/, tests/, bench/) in place with .clang-format.
# With --check it changes nothing and exits non-zero when a file is off.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$tool" ] || { echo "clang-format not found (apt-get install clang-format)" >&2; exit 2; }
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
if [ "${1:-}" = --check ]; then
  # One line per file that is off: the first place where it differs.
  off=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 32 -P "$(nproc)" "$tool" --style=file --dry-run -Werror --ferror-limit=1 2>&1 |
    grep -E '^[^ ].*: error:' || true)
  [ -z "$off" ] && exit 0
  echo "$off" >&2
  echo "run scripts/format.sh to format these files" >&2
  exit 1
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$tool" --style=file -i
fi
