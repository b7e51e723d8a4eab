#!/usr/bin/env bash
# The installed layout (cmake --install into a temporary DESTDIR, prefix /usr):
# the installed host shows the review screen over a database made by the
# installed mkdb, loading the installed module; the installed integration
# server serves a document only with the secret; a host compiled against the
# installed header through ridodara.pc maps the installed module.
#
#   install-layout.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/rid-install.XXXXXX")
SERVER_PID=
stop() {
  [ -z "$SERVER_PID" ] || { kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap stop EXIT
fail() { echo "$*" >&2; exit 1; }

ROOT=$WORK/root
DESTDIR=$ROOT cmake --install "$BUILD" --prefix /usr >/dev/null
PC=$(find "$ROOT/usr/lib" -name ridodara.pc)
[ -n "$PC" ] || fail "No se instaló ridodara.pc"
LIBDIR=$(sed -n 's|^libdir=${prefix}/||p' "$PC")
for f in usr/bin/ridodara-host usr/bin/ridodara-mkdb usr/bin/ridodara-integration-server usr/bin/ridodara-notify \
         etc/ridodara/notify.ini usr/lib/systemd/system/ridodara-notify.service \
         usr/lib/systemd/system/ridodara-notify.timer usr/share/man/man8/ridodara-notify.8.gz \
         "usr/$LIBDIR/libRIdOdara.so.1" usr/include/ridodara/RIdOdara.h usr/include/ridodara/Automation.h \
         etc/ridodara/Textos.ini etc/pam.d/ridodara etc/default/ridodara-integration-server \
         usr/lib/systemd/system/ridodara-integration-server.service usr/share/ridodara/db/grants-postgresql.sql \
         usr/share/man/man1/ridodara-host.1.gz usr/share/man/man1/ridodara-mkdb.1.gz \
         usr/share/man/man8/ridodara-integration-server.8.gz \
         usr/share/doc/ridodara-integration-server/integration-protocol.md; do
  [ -e "$ROOT/$f" ] || fail "No se instaló /$f"
done
objdump -p "$ROOT/usr/$LIBDIR/libRIdOdara.so.1" | grep 'SONAME *libRIdOdara.so.1$' >/dev/null || fail "SONAME del módulo"
# The host's link to the module stays inside the installation.
case "$(readlink -f "$ROOT/usr/$LIBDIR/ridodara/libRIdOdara.so")" in
  "$ROOT/usr/$LIBDIR/libRIdOdara.so.1.0"|"$ROOT/usr/$LIBDIR/libRIdOdara.so.1."*) ;;
  *) fail "El anfitrión instalado no apunta al módulo instalado" ;;
esac

# Installed for the prefix the build was configured for, the settings are
# where the module and notify read them (the prefix's sysconfdir).
PREFIX=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")
DESTDIR=$WORK/own cmake --install "$BUILD" >/dev/null
TEXTOS=$(strings -el "$BUILD/host/libRIdOdara.so.1" | grep '/ridodara/Textos.ini$' | head -1)
case "$TEXTOS" in "$PREFIX"/*|/etc/*) ;; *) fail "El módulo lee $TEXTOS, fuera de la instalación en $PREFIX" ;; esac
[ -e "$WORK/own$TEXTOS" ] || fail "Con el prefijo $PREFIX no se instaló $TEXTOS, que el módulo lee"
NOTIFY_INI=$(dirname "$TEXTOS")/notify.ini
[ -e "$WORK/own$NOTIFY_INI" ] || fail "Con el prefijo $PREFIX no se instaló $NOTIFY_INI"
"$WORK/own$PREFIX/bin/ridodara-notify" --help | grep -q -- "--config <archivo>" || fail "ridodara-notify --help"
# Its default settings file is that one (not there on this machine: it says so).
"$WORK/own$PREFIX/bin/ridodara-notify" >"$WORK/notify.txt" 2>&1 && fail "ridodara-notify sin configuración no falló"
grep -qF "$NOTIFY_INI" "$WORK/notify.txt" || { cat "$WORK/notify.txt" >&2; fail "ridodara-notify no lee $NOTIFY_INI"; }
rm -rf "$WORK/own"

# The installed host over a demo database made by the installed mkdb. The
# dynamic loader's trace shows which module it mapped.
"$ROOT/usr/bin/ridodara-mkdb" --engine sqlite --database "$WORK/demo.sqlite" --demo >/dev/null
export QT_QPA_PLATFORM=offscreen RIDODARA_TEXTOS_INI=$ROOT/etc/ridodara/Textos.ini
export RIDODARA_INTEGRATION_SECRET=secreto-de-prueba-$$ XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK
LD_DEBUG=files "$ROOT/usr/bin/ridodara-host" --database "$WORK/demo.sqlite" --user RRHH01 --company 1 \
  --screenshot "$WORK/shot.png" >"$WORK/host.log" 2>&1 || { cat "$WORK/host.log" >&2; fail "El anfitrión instalado falló"; }
[ -s "$WORK/shot.png" ] || fail "El anfitrión instalado no escribió la captura"
# (Under the sanitizers the loader names their runtime, which opens it for the host.)
grep -q "file=$ROOT/usr/$LIBDIR/ridodara/libRIdOdara.so .*dynamically loaded by" "$WORK/host.log" \
  || { grep libRIdOdara "$WORK/host.log" >&2; fail "El anfitrión instalado no cargó el módulo instalado"; }

# The installed integration server: a document put through it comes back
# only to a client that presents the secret.
printf '%s\n' "$RIDODARA_INTEGRATION_SECRET" >"$WORK/secret"
coproc SERVER { exec "$ROOT/usr/bin/ridodara-integration-server" serve --storage "$WORK/store" \
                  --secret-file "$WORK/secret" --port 0 2>"$WORK/server.log"; }
SERVER_PID=$SERVER_PID
read -r -t 30 word PORT <&"${SERVER[0]}" || fail "El servidor de integración instalado no arrancó"
[ "$word" = LISTENING ] || fail "Respuesta inesperada del servidor: $word"
echo "%PDF-1.4 documento" >"$WORK/doc.pdf"
"$ROOT/usr/bin/ridodara-integration-server" put --url "http://127.0.0.1:$PORT/" --company 1 --employee 10203040 \
  --record 1001 "$WORK/doc.pdf"
get() {
  python3 - "$@" <<'PY'
import sys, urllib.request, urllib.error
url, secret = sys.argv[1], sys.argv[2]
req = urllib.request.Request(url, headers={"X-Integration-Secret": secret} if secret else {})
try:
    with urllib.request.urlopen(req, timeout=10) as r:
        print(r.status, r.read().decode())
except urllib.error.HTTPError as e:
    print(e.code)
PY
}
URL="http://127.0.0.1:$PORT/documents/1/10203040/1001/ZNmBensf/upload/name"
[ "$(get "$URL" "$RIDODARA_INTEGRATION_SECRET")" = "200 doc.pdf" ] || fail "El servidor instalado no devolvió el documento"
[ "$(get "$URL" "")" = 401 ] || fail "El servidor instalado atendió sin el secreto"
[ "$(get "$URL" otro-secreto)" = 401 ] || fail "El servidor instalado atendió con otro secreto"

# A host built from the installed header and pc file alone.
export PKG_CONFIG_PATH=$ROOT/usr/$LIBDIR/pkgconfig PKG_CONFIG_SYSROOT_DIR=$ROOT
# pkgconf puts the sysroot in front of variables as well, pkg-config does not.
MODULE=$(pkg-config --variable=module ridodara)
case "$MODULE" in "$ROOT"/*) ;; *) MODULE=$ROOT$MODULE ;; esac
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$WORK/tiny-host" "$SOURCE/tests/install/tiny-host.c" $(pkg-config --cflags --libs ridodara)
NAME=$("$WORK/tiny-host" "$MODULE") || fail "El anfitrión mínimo no cargó el módulo instalado"
[ -n "$NAME" ] || fail "El módulo no dio su nombre de servidor"
echo "Instalación verificada en $ROOT (servidor del módulo: $NAME)"
