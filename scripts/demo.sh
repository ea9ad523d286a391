#!/usr/bin/env bash
# Builds the program and the development server, runs the server with the
# demo agent (account 13800138000, password "tarvo123", 45 students) on
# 127.0.0.1:8041, keeping its data in the user's state folder, and starts
# TarvoAdmin against it; the server stops when the program ends. Extra
# arguments go to the server. Without a display the whole tour
# (scripts/tour.sh) runs instead on a virtual display of its own against the
# development server with a fresh store of demo data: log in, page, add from
# the sample card, the account window, the update notice. It writes a
# screenshot of each window to build/demo and lists them; the display and
# the server end with it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tarvo-devserver TarvoAdmin idcardread

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display; the tour runs on a virtual one"
  [ $# -eq 0 ] || echo "demo: the tour's server takes no extra arguments: $*" >&2
  exec bash scripts/tour.sh build/release build/demo
fi

state="${XDG_STATE_HOME:-$HOME/.local/state}/tarvo"
(umask 077 && mkdir -p "$state") # the log and the server's store: the user's alone
bin=build/release/bin

"$bin/tarvo-devserver" --demo --db "$state/devserver.db" "$@" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

# The program finds the server through its default address.
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8041) 2>/dev/null && break
  sleep 0.1
done

"$bin/TarvoAdmin" || true
