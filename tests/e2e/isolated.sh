#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback up,
# so several end-to-end tests can each serve the test site on port 443.
exec unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
