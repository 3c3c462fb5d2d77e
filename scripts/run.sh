#!/usr/bin/env bash
# Sets up the machine, builds, and starts the program in police mode with the
# simulated scanner and the sample card on it. Without a display it runs
# headless. Stop it with Ctrl+C (or SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build/bin
export TERMB_SIM_CARD="${TERMB_SIM_CARD:-$PWD/sample-card.wz}"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
echo "Serving police requests on port 8885; try: build/bin/pms-send '<PoliceRequest/>'"
exec ./interface-host
