#!/usr/bin/env bash
# The Debian packages that cpack builds from the install rules: their split,
# control fields, conffiles and maintainer scripts, and the service unit
# (systemd-analyze verify, where the tool is present).
#
#   packages.sh BUILD_DIR
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/rid-deb.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "$*" >&2; exit 1; }
MA=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 \
  || { cat "$WORK/cpack.log" >&2; fail "cpack falló"; }
deb() { ls "$WORK"/"$1"_*.deb; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
contains() { dpkg-deb --contents "$(deb "$1")" | awk '{print $6}' | grep -qx "$2" || fail "$1 no trae $2"; }
lacks() { ! dpkg-deb --contents "$(deb "$1")" | awk '{print $6}' | grep -q "$2" || fail "$1 trae $2"; }
control() { dpkg-deb -I "$(deb "$1")" "$2"; }

for p in libridodara1 libridodara-dev ridodara-common ridodara-tools ridodara-integration-server; do
  [ -n "$(deb $p)" ] || fail "Falta el paquete $p"
  [ -n "$(field $p Maintainer)" ] && [ -n "$(field $p Description)" ] || fail "$p sin Maintainer o Description"
done
[ "$(field ridodara-common Architecture)" = all ] || fail "ridodara-common no es Architecture: all"

# The module: the library under its SONAME, dependencies from its libraries,
# a shlibs file for packages that link it.
contains libridodara1 ./usr/lib/$MA/libRIdOdara.so.1
lacks libridodara1 '\./usr/include\|\./etc/\|\./usr/bin/'
field libridodara1 Depends | grep -q 'libqt6widgets6' || fail "Depends del módulo sin las bibliotecas (shlibdeps)"
field libridodara1 Depends | grep -q 'ridodara-common (= ' || fail "El módulo no depende de ridodara-common"
field libridodara1 Depends | grep -q 'qt6-translations-l10n' || fail "El módulo no depende de las traducciones de Qt"
control libridodara1 shlibs | grep -q '^libRIdOdara 1 libridodara1' || fail "shlibs del módulo"
# Stripped for the package, with its entry points still exported.
dpkg-deb -x "$(deb libridodara1)" "$WORK/module"
nm -D --defined-only "$WORK/module/usr/lib/$MA/libRIdOdara.so.1" | grep -q ' T ZOpLoadDll$' \
  || fail "El módulo empaquetado no exporta ZOpLoadDll"
[ -z "$(nm "$WORK/module/usr/lib/$MA/libRIdOdara.so.1" 2>/dev/null)" ] || fail "El módulo empaquetado no está despojado"

contains libridodara-dev ./usr/include/ridodara/RIdOdara.h
contains libridodara-dev ./usr/lib/$MA/pkgconfig/ridodara.pc
dpkg-deb --fsys-tarfile "$(deb libridodara-dev)" | tar -xO ./usr/lib/$MA/pkgconfig/ridodara.pc \
  | grep -qx 'prefix=/usr' || fail "ridodara.pc no tiene el prefijo /usr"

# Settings under /etc, kept as conffiles.
contains ridodara-common ./etc/ridodara/Textos.ini
contains ridodara-common ./etc/pam.d/ridodara
[ "$(control ridodara-common conffiles)" = "$(printf '/etc/ridodara/Textos.ini\n/etc/pam.d/ridodara')" ] \
  || fail "conffiles de ridodara-common"

contains ridodara-tools ./usr/bin/ridodara-mkdb
contains ridodara-tools ./usr/bin/ridodara-host
contains ridodara-tools ./usr/share/ridodara/db/grants-postgresql.sql
contains ridodara-tools ./usr/share/man/man1/ridodara-mkdb.1.gz
field ridodara-tools Depends | grep -q 'libridodara1 (= ' || fail "ridodara-tools no depende del módulo"

# The server: program, unit, account, settings as conffile, scripts that
# create the account and the secret; the secret itself is never packaged.
contains ridodara-integration-server ./usr/bin/ridodara-integration-server
contains ridodara-integration-server ./usr/lib/systemd/system/ridodara-integration-server.service
contains ridodara-integration-server ./usr/lib/sysusers.d/ridodara-integration-server.conf
contains ridodara-integration-server ./usr/share/man/man8/ridodara-integration-server.8.gz
lacks ridodara-integration-server 'integration-secret'
[ "$(control ridodara-integration-server conffiles)" = /etc/default/ridodara-integration-server ] \
  || fail "conffiles del servidor"
field ridodara-integration-server Depends | grep -q 'libssl3' || fail "Depends del servidor sin sus bibliotecas"
control ridodara-integration-server postinst | grep -q 'chmod 0600 "$SECRET"' || fail "postinst del servidor"
for s in postinst prerm postrm; do
  control ridodara-integration-server $s | sh -n || fail "$s del servidor no es un guion válido"
done

# The unit as shipped, with the program it names taken from the package.
if command -v systemd-analyze >/dev/null; then
  dpkg-deb -x "$(deb ridodara-integration-server)" "$WORK/server"
  mkdir "$WORK/unit"
  sed "s|/usr/bin/ridodara-integration-server|$WORK/server/usr/bin/ridodara-integration-server|" \
    "$WORK/server/usr/lib/systemd/system/ridodara-integration-server.service" \
    >"$WORK/unit/ridodara-integration-server.service"
  MANPATH=$WORK/server/usr/share/man systemd-analyze verify "$WORK/unit/ridodara-integration-server.service" \
    || fail "systemd-analyze verify rechazó la unidad"
  grep -q '^NoNewPrivileges=yes' "$WORK/unit/ridodara-integration-server.service" || fail "La unidad perdió NoNewPrivileges"
  systemd-analyze security --offline=yes "$WORK/unit/ridodara-integration-server.service" 2>/dev/null \
    | grep 'Overall exposure level' || true
else
  echo "systemd-analyze no está: la unidad no se verificó"
fi
echo "Paquetes verificados: $(cd "$WORK" && ls ./*.deb | tr '\n' ' ')"
