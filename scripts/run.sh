#!/usr/bin/env bash
# The main job: builds the module and the host program and starts the host
# showing the review screen, signed in as the demo user RRHH01 of company 1,
# on the current user's demo SQLite database (made on the first run); the
# screen's settings are the demo's own (demo-config/ beside the database,
# scripts/demo-peers.sh), never the account's ~/.config.
#
#   ./scripts/run.sh                          window on the display
#   ./scripts/run.sh --screenshot shot.png    no display needed: PNG of the window
#                                             (a relative path is the caller's folder's)
#
# Further arguments go to ridodara-host (see ridodara-host --help); set
# RIDODARA_NEW_DEMO=1 to make the demo database again.
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${RIDODARA_BUILD_DIR:-$ROOT/build}
DATA_DIR=${XDG_DATA_HOME:-$HOME/.local/share}/ridodara
DEMO_DB=$DATA_DIR/demo.sqlite

# The screenshot's path as the caller meant it: the host runs from the
# repository, so a relative one is made absolute against the caller's folder
# (the host says where it wrote it).
absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$CALLER/$1" ;; esac; }
HOST_ARGS=()
next_is_shot=0
for a in "$@"; do
  if [ "$next_is_shot" = 1 ]; then
    a=$(absolute "$a")
    next_is_shot=0
  else
    case "$a" in
      --screenshot) next_is_shot=1 ;;
      --screenshot=*) a=--screenshot=$(absolute "${a#--screenshot=}") ;;
    esac
  fi
  HOST_ARGS+=("$a")
done

build() {
  ./setup.sh
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target RIdOdara ridodara-host ridodara-mkdb ridodara-integration-server
}

# The demo database's schema version (RID_VERSI), 0 when it has none.
demo_schema_version() {
  python3 - "$DEMO_DB" <<'PY' 2>/dev/null || echo 0
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT MAX(VER_ESQU) FROM RID_VERSI").fetchone()[0] or 0)
PY
}

demo_database() {
  if [ -s "$DEMO_DB" ] && [ -z "${RIDODARA_NEW_DEMO:-}" ]; then
    version=$(demo_schema_version)
    # The version this checkout's schema script records.
    current=$(sed -n 's/^INSERT INTO RID_VERSI (VER_ESQU) VALUES (\([0-9]*\));$/\1/p' "$ROOT/db/schema-sqlite.sql")
    [ "$version" -ge "$current" ] && return
    if [ "$version" -ge 1 ]; then
      echo "La base de demostración es de la versión $version del esquema; se actualiza." >&2
      "$BUILD/tools/mkdb/ridodara-mkdb" --engine sqlite --database "$DEMO_DB" --upgrade && return
    fi
    echo "La base de demostración no se pudo actualizar; se crea de nuevo." >&2
  fi
  mkdir -p "$DATA_DIR"
  "$BUILD/tools/mkdb/ridodara-mkdb" --engine sqlite --database "$DEMO_DB" --demo --replace
}

# Peers the review screen talks to while it runs. Each start_* function
# starts one and registers its stop in STOPS, which run when the host ends.
STOPS=()
stop_peers() {
  local i
  for ((i = ${#STOPS[@]} - 1; i >= 0; i--)); do eval "${STOPS[i]}" || true; done
}
start_peers() {
  :
}

has_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

wants_screenshot() {
  local a
  for a in "${HOST_ARGS[@]+"${HOST_ARGS[@]}"}"; do
    case "$a" in --screenshot | --screenshot=*) return 0 ;; esac
  done
  return 1
}

start_host() {
  # The demo's peers (scripts/demo-peers.sh) live as long as the host.
  "$ROOT/scripts/demo-peers.sh" --build "$BUILD" --database "$DEMO_DB" -- "$BUILD/tools/host/ridodara-host" --engine sqlite --database "$DEMO_DB" --user RRHH01 --company 1 \
    "${HOST_ARGS[@]+"${HOST_ARGS[@]}"}"
}

build
if ! has_display && ! wants_screenshot; then
  cat >&2 <<MSG
No hay pantalla (DISPLAY y WAYLAND_DISPLAY están vacías).
Para ver la pantalla de revisión como imagen:
  ./scripts/run.sh --screenshot shot.png
MSG
  exit 2
fi
demo_database
trap stop_peers EXIT
start_peers
start_host
