#!/usr/bin/env bash
# Builds the program as the README's first command runs it: the Release
# configuration in build/: the program, which carries its web process
# extension inside it. Extra
# arguments go to cmake's configure step (the deployment values).
# A compiler warning never stops this build; the test command fails on one.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDORV_BUILD_TESTS=OFF -DDORV_BUILD_BENCH=OFF \
  -DDORV_WARNINGS_AS_ERRORS=OFF "$@"
cmake --build build -j"$(nproc)" --target dorv-model
