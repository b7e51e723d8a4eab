#!/usr/bin/env bash
# Peers of the review screen for the demo, all on loopback: the reference
# integration server with a document for every request in process, an SMTP
# sink that keeps what it receives, the mail settings file pointing at it, and
# a PAM set-up (pam_wrapper + pam_matrix) for the demo user's OS account.
# Runs COMMAND (the host) with the settings that reach them, in its
# environment only, and stops every peer when COMMAND ends.
#
#   scripts/demo-peers.sh [--build DIR] [--database DEMO.sqlite] -- COMMAND [ARGS...]
#
# Mails land in ${XDG_DATA_HOME:-~/.local/share}/ridodara/demo-mail/ (Maildir:
# one file per mail under new/), the screen's settings in demo-config/ beside it. Demo OS account: rrhh01, password "demo-rrhh01".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${RIDODARA_BUILD_DIR:-$ROOT/build}
DATA_DIR=${XDG_DATA_HOME:-$HOME/.local/share}/ridodara
DATABASE=$DATA_DIR/demo.sqlite
MAIL_DIR=${RIDODARA_DEMO_MAIL_DIR:-$DATA_DIR/demo-mail}
# The demo's own settings (the list view the screen remembers), kept between
# demo runs but never the account's ~/.config, which a clerk or the tests hold.
CONFIG_DIR=${RIDODARA_DEMO_CONFIG_DIR:-$DATA_DIR/demo-config}
# The demo database names this address for both companies' integration server.
INTEGRATION_PORT=8765
WINDOWS_USER=rrhh01
WINDOWS_PASSWORD=demo-rrhh01
PAM_SERVICE=ridodara
PY=/usr/bin/python3

while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --database) DATABASE=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "Uso: $0 [--build DIR] [--database ARCHIVO] -- ORDEN [ARGUMENTOS...]" >&2; exit 2; }

SERVER_BIN=$BUILD/tools/integration-server/ridodara-integration-server
PAM_WRAPPER_LIB=$(pkg-config --libs pam_wrapper 2>/dev/null | tr -d " " || true)
PAM_WRAPPER_LIB=${PAM_WRAPPER_LIB:-/usr/lib/x86_64-linux-gnu/libpam_wrapper.so}
PAM_MATRIX=$(pkg-config --variable=modules pam_wrapper 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/pam_wrapper)/pam_matrix.so
[ -x "$SERVER_BIN" ] || { echo "Falta $SERVER_BIN (compile el objetivo ridodara-integration-server)." >&2; exit 1; }
[ -f "$PAM_WRAPPER_LIB" ] && [ -f "$PAM_MATRIX" ] || { echo "Falta pam_wrapper (paquete libpam-wrapper)." >&2; exit 1; }

# Everything of this run but the mails lives here and goes when it ends.
RUN=$(mktemp -d "${TMPDIR:-/tmp}/ridodara-demo.XXXXXX")
chmod 700 "$RUN"
PIDS=()
stop_all() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    kill "${PIDS[i]}" 2>/dev/null || true
    wait "${PIDS[i]}" 2>/dev/null || true
  done
  rm -rf "$RUN"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() { "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- PAM: one pam_matrix account for the module's service; the integration
# server checks the same account under the same service.
mkdir -p "$RUN/pam"
printf '%s:%s:%s\n' "$WINDOWS_USER" "$WINDOWS_PASSWORD" "$PAM_SERVICE" > "$RUN/pam/passdb"
chmod 600 "$RUN/pam/passdb"
printf 'auth required %s passdb=%s\naccount required %s passdb=%s\n' \
  "$PAM_MATRIX" "$RUN/pam/passdb" "$PAM_MATRIX" "$RUN/pam/passdb" > "$RUN/pam/$PAM_SERVICE"
printf 'auth required pam_deny.so\naccount required pam_deny.so\npassword required pam_deny.so\nsession required pam_deny.so\n' \
  > "$RUN/pam/other"
PAM_ENV=(LD_PRELOAD="$PAM_WRAPPER_LIB" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$RUN/pam"
         RIDODARA_PAM_SERVICE="$PAM_SERVICE")

# --- The integration server's deployment secret, shared with the host.
"$PY" -c 'import secrets; print(secrets.token_hex(24))' > "$RUN/secret"
chmod 600 "$RUN/secret"

# --- A document for every request in process of the demo database.
make_document() { # file case company employee
  "$PY" - "$@" <<'PY'
import sys
path, case, company, employee = sys.argv[1:5]
text = "Solicitud de subsidio familiar - caso %s - empresa %s - empleado %s" % (case, company, employee)
stream = "BT /F1 14 Tf 60 760 Td (%s) Tj ET" % text
objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    "<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
out = b"%PDF-1.4\n"
offsets = []
for n, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += ("%d 0 obj\n%s\nendobj\n" % (n, body)).encode("latin-1")
xref = len(out)
out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
out += "".join("%010d 00000 n \n" % o for o in offsets).encode()
out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
open(path, "wb").write(out)
PY
}
mkdir -p "$RUN/storage" "$RUN/documents"
if [ -f "$DATABASE" ]; then
  "$PY" - "$DATABASE" > "$RUN/requests" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
for company, employee, case in db.execute("SELECT COD_EMPR, COD_EMPL, CAS_CONT FROM NM_TEBEN WHERE EST_SOLI = 'T'"):
    print(int(company), round(float(employee)), int(case))
PY
  while read -r company employee case; do
    doc="$RUN/documents/solicitud-$case.pdf"
    make_document "$doc" "$case" "$company" "$employee"
    "$SERVER_BIN" put --storage "$RUN/storage" --company "$company" --employee "$employee" --record "$case" "$doc"
  done < "$RUN/requests"
fi

# --- The integration server, at the address the demo database names.
if port_open "$INTEGRATION_PORT"; then
  echo "El puerto $INTEGRATION_PORT de 127.0.0.1 ya está en uso; el servidor de integración de la demostración lo necesita." >&2
  exit 1
fi
env "${PAM_ENV[@]}" RIDODARA_INTEGRATION_SECRET_FILE="$RUN/secret" \
  "$SERVER_BIN" serve --storage "$RUN/storage" --listen 127.0.0.1 --port "$INTEGRATION_PORT" \
  --pam-service "$PAM_SERVICE" > "$RUN/integration.out" 2> "$RUN/integration.log" &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^LISTENING' "$RUN/integration.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^LISTENING' "$RUN/integration.out" || { echo "El servidor de integración no arrancó:" >&2; cat "$RUN/integration.log" >&2; exit 1; }

# --- The SMTP sink: aiosmtpd's Maildir handler. Without TLS it offers no
# AUTH, so the demo mailbox password never travels.
mkdir -p "$MAIL_DIR/new" "$MAIL_DIR/cur" "$MAIL_DIR/tmp"
SMTP_PORT=$(free_port)
"$PY" -m aiosmtpd -n -l "127.0.0.1:$SMTP_PORT" -c aiosmtpd.handlers.Mailbox "$MAIL_DIR" 2> "$RUN/smtp.log" &
PIDS+=($!)
for _ in $(seq 100); do port_open "$SMTP_PORT" && break; sleep 0.1; done
port_open "$SMTP_PORT" || { echo "El servidor SMTP no arrancó:" >&2; cat "$RUN/smtp.log" >&2; exit 1; }

# --- The mail settings file of the workstation.
cat > "$RUN/Textos.ini" <<INI
[CORREO]
SERVIDOR=127.0.0.1
PORT=$SMTP_PORT
USEASSL=N
USEAEXCHANGE=N
INI

echo "Demostración: servidor de integración en http://127.0.0.1:$INTEGRATION_PORT/, SMTP en 127.0.0.1:$SMTP_PORT." >&2
echo "Correos en $MAIL_DIR/new/. Usuario Windows $WINDOWS_USER, contraseña $WINDOWS_PASSWORD." >&2

mkdir -p "$CONFIG_DIR"
set +e
env "${PAM_ENV[@]}" XDG_CONFIG_HOME="$CONFIG_DIR" RIDODARA_INTEGRATION_SECRET_FILE="$RUN/secret" RIDODARA_TEXTOS_INI="$RUN/Textos.ini" "$@"
status=$?
set -e
exit $status
