#!/usr/bin/env bash
# Installs what is needed, builds the device application and starts it with
# its shipped project (build/run/bin). Without a display it runs on an Xvfb
# server of its own, 720 x 720 like the device's screen, on the display
# number that the shipped screen controller ("Display" in the data file)
# switches; with a display it uses that one and points the screen
# controller at it. Ctrl-C, SIGTERM or closing the window stops it; the
# script exits with the application's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/run -DCMAKE_BUILD_TYPE=Release -DMOXEL_BUILD_TESTS=OFF -DMOXEL_BUILD_BENCH=OFF
bin=build/run/bin
data="$bin/moxelpreview.json"

# The display the application and its screen controller use.
if [ -n "${DISPLAY:-}" ]; then
  if ! [[ "$DISPLAY" =~ ^:([0-9]+)(\.[0-9]+)?$ ]]; then
    echo "run: DISPLAY '$DISPLAY' is not a local display (:N); the screen controller switches local displays only" >&2
    exit 1
  fi
  display=${BASH_REMATCH[1]}
else
  display=$(sed -n 's/.*"Display": *\([0-9][0-9]*\).*/\1/p' data/moxelpreview.json | head -n 1)
  display=${display:-0}
fi
sed -i "s/\"Display\": *[0-9][0-9]*/\"Display\": $display/" "$data"

xvfb=""
app=""
stop() {
  if [ -n "$app" ]; then kill -TERM "$app" 2>/dev/null || true; fi
}
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
}
trap stop INT TERM
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  if [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; then
    echo "run: display :$display is taken by another X server; set DISPLAY to use it, or free it" >&2
    exit 1
  fi
  # A session of its own: Ctrl-C reaches the whole foreground process group,
  # and the X server must outlive the application's clean stop.
  setsid Xvfb ":$display" -screen 0 720x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "run: Xvfb did not start on :$display" >&2; exit 1; }
    sleep 0.05
  done
  export DISPLAY=":$display"
  # Xvfb has no graphics card: draw in software.
  export SDL_RENDER_DRIVER=${SDL_RENDER_DRIVER:-software}
  echo "run: Xvfb on :$display (720x720); take a look with: xwd -root -display :$display | convert xwd:- deck.png"
fi

"$bin/moxelpreview" &
app=$!
# A trapped signal ends a wait early: wait on until the application has ended,
# then take its exit code (the shell keeps it).
wait "$app" || true
while kill -0 "$app" 2>/dev/null; do wait "$app" || true; done
status=0
wait "$app" || status=$?
exit "$status"
