#!/usr/bin/env bash
# The Debian packages as a site builds them: a build of their own for the
# prefix /usr without tests and benchmarks (so without GoogleTest and Google
# Benchmark), then cpack. Checked: lintian says nothing but the overrides;
# every ELF file carries Debian's hardening; the split, control fields,
# conffiles; the version against the changelog; the maintainer scripts'
# service handling (with stand-ins for systemd's helpers: no systemd runs
# here); ridodara-notify as packaged against a PostgreSQL server of its own
# with Debian's default authentication; the units (systemd-analyze verify,
# where the tool is present).
#
#   packages.sh SOURCE_DIR PACKAGING_BUILD_DIR
set -euo pipefail
SOURCE=$1
BUILD=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/rid-deb.XXXXXX")
PG=$(mktemp -d "${TMPDIR:-/tmp}/rid-deb-pg.XXXXXX")
PGBIN=/usr/lib/postgresql/15/bin
AS=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$PG"
  AS=(runuser -u postgres --)
fi
finish() {
  [ ! -e "$PG/data/postmaster.pid" ] || "${AS[@]}" "$PGBIN/pg_ctl" -D "$PG/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$WORK" "$PG"
}
trap finish EXIT
fail() { echo "$*" >&2; exit 1; }
MA=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)

# Kept between runs, so that a second run builds only what changed.
cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$WORK/configure.log" 2>&1 \
  || { cat "$WORK/configure.log" >&2; fail "No se configuró la construcción de los paquetes"; }
! grep -q '^GTest_DIR\|^GTEST_\|^benchmark_DIR' "$BUILD/CMakeCache.txt" || fail "La construcción de los paquetes buscó GoogleTest o Google Benchmark"
# Started first in a run (its COST), so its compiling overlaps the other tests.
cmake --build "$BUILD" -j "$(nproc)" >"$WORK/build.log" 2>&1 || { tail -50 "$WORK/build.log" >&2; fail "No se construyó"; }
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 \
  || { cat "$WORK/cpack.log" >&2; fail "cpack falló"; }

# lintian: nothing but the overrides the packages carry, each with its reason.
command -v lintian >/dev/null || fail "Falta lintian (./setup.sh lo instala)"
# lintian keeps scratch files in TMPDIR and leaves some: inside the work folder they go with it.
mkdir -p "$WORK/tmp"
TMPDIR="$WORK/tmp" lintian --no-cfg "$WORK"/*.deb 2>&1 | grep -v '^running with root privileges' >"$WORK/lintian.txt" || true
[ ! -s "$WORK/lintian.txt" ] || { cat "$WORK/lintian.txt" >&2; fail "lintian informó etiquetas"; }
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
contains ridodara-tools ./usr/bin/ridodara-notify
contains ridodara-tools ./usr/share/man/man8/ridodara-notify.8.gz
contains ridodara-tools ./usr/lib/systemd/system/ridodara-notify.service
contains ridodara-tools ./usr/lib/systemd/system/ridodara-notify.timer
contains ridodara-tools ./etc/ridodara/notify.ini
[ "$(control ridodara-tools conffiles)" = /etc/ridodara/notify.ini ] || fail "conffiles de ridodara-tools"
lacks ridodara-tools 'notify-password'
# The release in the version, one changelog entry per release: dpkg tells a
# site's packages apart (1.0-1 was the first release).
version=$(field ridodara-tools Version)
dpkg --compare-versions "$version" gt 1.0-1 || fail "La versión $version no es posterior a 1.0-1"
[ "$(dpkg-parsechangelog -l "$SOURCE/packaging/debian/changelog" -S Version)" = "$version" ] \
  || fail "La versión $version no es la de la última entrada del changelog"
[ "$(dpkg-parsechangelog -l "$SOURCE/packaging/debian/changelog" --all -S Version | sort -u | wc -l)" \
  = "$(dpkg-parsechangelog -l "$SOURCE/packaging/debian/changelog" --all -S Version | wc -l)" ] \
  || fail "Dos entradas del changelog con la misma versión"
for p in libridodara1 libridodara-dev ridodara-common ridodara-tools ridodara-integration-server; do
  contains $p ./usr/share/doc/$p/copyright
  contains $p ./usr/share/doc/$p/changelog.Debian.gz
done
# The loader's cache through the trigger, never a call of ldconfig.
[ "$(control libridodara1 triggers)" = "activate-noawait ldconfig" ] || fail "El módulo no activa el disparador de ldconfig"
for s in postinst postrm; do
  ! control libridodara1 $s | grep -q '^[^#]*ldconfig' || fail "El $s del módulo llama a ldconfig"
done
field libridodara-dev Depends | grep -q 'qt6-base-dev (>= ' || fail "libridodara-dev no depende de Qt (ridodara.pc lo requiere)"
dpkg-deb --fsys-tarfile "$(deb libridodara-dev)" | tar -xO ./usr/lib/$MA/pkgconfig/ridodara.pc \
  | grep -q '^Requires: Qt6Widgets >= ' || fail "ridodara.pc no declara Qt"
# The settings path compiled into the module is the packages' /etc.
strings -el "$WORK/module/usr/lib/$MA/libRIdOdara.so.1" | grep -x '/etc/ridodara/Textos.ini' >/dev/null || fail "El módulo no lee /etc/ridodara/Textos.ini"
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
field ridodara-integration-server Depends | grep -q 'init-system-helpers (>= ' || fail "init-system-helpers sin versión"
control ridodara-integration-server postinst | grep -q 'chmod 0600 "$SECRET"' || fail "postinst del servidor"
for p in ridodara-integration-server ridodara-tools libridodara1; do
  for s in postinst prerm postrm; do
    if control $p $s >/dev/null 2>&1; then
      control $p $s | sh -n || fail "$s de $p no es un guion válido"
    fi
  done
done

# Every program and the library with Debian's hardening: PIE (programs),
# stack protector, relro, immediate binding; fortify from the compiler flags,
# since hardening-check says "no" for a binary whose every checked call had a
# size the compiler could prove.
command -v hardening-check >/dev/null || fail "Falta hardening-check (devscripts; ./setup.sh lo instala)"
mkdir "$WORK/all"
for d in "$WORK"/*.deb; do dpkg-deb -x "$d" "$WORK/all"; done
elves=0
while IFS= read -r f; do
  file -b "$f" | grep -q '^ELF' || continue
  elves=$((elves + 1))
  hardening-check --quiet --nocfprotection --nofortify "$f" >"$WORK/hc.txt" 2>&1 \
    || { cat "$WORK/hc.txt" >&2; fail "Sin endurecer: ${f#"$WORK/all"}"; }
  report=$(hardening-check --nocfprotection "$f" || true)
  grep -q 'Fortify Source functions: \(yes\|no, only unprotected functions found\)' <<<"$report" \
    || fail "Fortify: ${f#"$WORK/all"}"
done < <(find "$WORK/all" -type f)
[ "$elves" -ge 5 ] || fail "Solo $elves archivos ELF en los paquetes"
python3 - "$BUILD/compile_commands.json" <<'PY' || fail "Una unidad se compiló sin las opciones de endurecimiento"
import json, sys
missing = [c["file"] for c in json.load(open(sys.argv[1]))
           if not all(f in c["command"] for f in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong"))]
print("\n".join(missing), file=sys.stderr)
sys.exit(1 if missing else 0)
PY

# The maintainer scripts as dpkg runs them, with systemd's helpers stood in by
# ones that log their calls, /run/systemd/system and /etc/ridodara in the
# scratch folder: installation, removal, installation again (the last
# configured version is then set: the service must be started), upgrade, purge.
STUBS=$WORK/stubs
mkdir -p "$STUBS" "$WORK/run/systemd/system" "$WORK/etc" "$WORK/var/lib/systemd/timers"
for c in deb-systemd-invoke systemctl systemd-sysusers getent chown; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$c" "$WORK/calls" >"$STUBS/$c"
  chmod +x "$STUBS/$c"
done
# deb-systemd-helper with its state: a unit it has never seen "was enabled"
# (so that a first installation enables it); one it knows is enabled only
# after "enable".
cat >"$STUBS/deb-systemd-helper" <<EOF
#!/bin/sh
echo "deb-systemd-helper \$*" >>"$WORK/calls"
[ "\$1" = --quiet ] && shift
state="$WORK/dsh.\$2"
case "\$1" in
  debian-installed) [ -e "\$state" ] ;;
  was-enabled) [ ! -e "\$state" ] || grep -qx enabled "\$state" ;;
  enable) echo enabled >"\$state" ;;
  update-state) [ -e "\$state" ] || echo disabled >"\$state" ;;
  purge) rm -f "\$state" ;;
esac
EOF
chmod +x "$STUBS/deb-systemd-helper"
script() {
  control "$1" "$2" | sed -e "s|/run/systemd/system|$WORK/run/systemd/system|g" -e "s|/etc/ridodara|$WORK/etc/ridodara|g" \
    -e "s|/var/lib/systemd|$WORK/var/lib/systemd|g" >"$WORK/$1.$2"
  : >"$WORK/calls"
  PATH=$STUBS:$PATH sh -e "$WORK/$1.$2" "${@:3}" || fail "$2 $3 de $1 falló"
}
called() { grep -qx "$1" "$WORK/calls" || { cat "$WORK/calls" >&2; fail "No se llamó: $1"; }; }
not_called() { ! grep -q "$1" "$WORK/calls" || { cat "$WORK/calls" >&2; fail "Se llamó: $1"; }; }
SERVICE=ridodara-integration-server.service
script ridodara-integration-server postinst configure
called "deb-systemd-helper enable $SERVICE"
called "deb-systemd-invoke start $SERVICE"
[ -s "$WORK/etc/ridodara/integration-secret" ] || fail "postinst no creó el secreto"
secret=$(cat "$WORK/etc/ridodara/integration-secret")
script ridodara-integration-server prerm remove
called "deb-systemd-invoke stop $SERVICE"
script ridodara-integration-server postrm remove
called "deb-systemd-helper mask $SERVICE"
script ridodara-integration-server postinst configure 1.0-1
called "deb-systemd-helper unmask $SERVICE"
called "deb-systemd-invoke restart $SERVICE"
[ "$(cat "$WORK/etc/ridodara/integration-secret")" = "$secret" ] || fail "postinst cambió el secreto"
script ridodara-integration-server prerm upgrade 1.0-2
not_called "deb-systemd-invoke stop"
script ridodara-integration-server postrm purge
called "deb-systemd-helper purge $SERVICE"
[ ! -e "$WORK/etc/ridodara/integration-secret" ] || fail "La purga dejó el secreto"

# notify's timer: installed disabled; started (restarted on upgrade or on
# installation after a removal) through deb-systemd-invoke, which starts no
# disabled unit; the service itself never.
TIMER=ridodara-notify.timer
script ridodara-tools postinst configure
called "deb-systemd-helper update-state $TIMER"
not_called "enable $TIMER"
called "deb-systemd-invoke start $TIMER"
not_called "ridodara-notify.service"
[ -e "$WORK/etc/ridodara/notify-password" ] && [ "$(stat -c %a "$WORK/etc/ridodara/notify-password")" = 600 ] \
  || fail "postinst no creó el archivo de la contraseña (0600)"
# Enabled by the site, it stays enabled across an upgrade.
script ridodara-tools postinst configure 1.0-1
not_called "enable $TIMER"
echo enabled >"$WORK/dsh.$TIMER"
script ridodara-tools postinst configure 1.0-1
called "deb-systemd-helper enable $TIMER"
called "deb-systemd-invoke restart $TIMER"
# Removed and installed again (dpkg passes the last configured version): the
# mask goes and the enabled timer runs again without a reboot.
script ridodara-tools prerm remove
called "deb-systemd-invoke stop $TIMER ridodara-notify.service"
script ridodara-tools postrm remove
called "deb-systemd-helper mask $TIMER"
script ridodara-tools postinst configure 1.1-1
called "deb-systemd-helper unmask $TIMER"
called "deb-systemd-helper enable $TIMER"
called "deb-systemd-invoke restart $TIMER"
: >"$WORK/var/lib/systemd/timers/stamp-$TIMER"
script ridodara-tools postrm purge
called "deb-systemd-helper purge $TIMER"
[ ! -e "$WORK/etc/ridodara/notify-password" ] || fail "La purga dejó la contraseña"
[ ! -e "$WORK/var/lib/systemd/timers/stamp-$TIMER" ] || fail "La purga dejó la marca del temporizador"

# ridodara-notify as packaged, its notify.ini pointed at this server's port,
# on a PostgreSQL with Debian's default authentication: peer on the socket
# (which the service's transient account never passes), scram-sha-256 on
# the loopback address.
grep -qx 'SERVIDOR=127.0.0.1:5432' "$WORK/all/etc/ridodara/notify.ini" || fail "notify.ini no usa TCP a 127.0.0.1"
ADMIN=$(id -un)
[ "$(id -u)" -ne 0 ] || ADMIN=postgres
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${AS[@]}" "$PGBIN/initdb" -D "$PG/data" -U "$ADMIN" --auth-local=peer --auth-host=scram-sha-256 \
  --locale=C.UTF-8 --encoding=UTF8 --no-sync >/dev/null
"${AS[@]}" "$PGBIN/pg_ctl" -D "$PG/data" -l "$PG/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $PORT -k $PG -c fsync=off" start >/dev/null
# Random hex: they may be written into the statements.
ADMIN_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
NOTIFY_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
pgsql() { "${AS[@]}" /usr/bin/psql -X -q -v ON_ERROR_STOP=1 -h "$PG" -p "$PORT" -U "$ADMIN" "$@"; }
pgsql -d postgres <<SQL
ALTER ROLE "$ADMIN" PASSWORD '$ADMIN_PASSWORD';
CREATE ROLE ridodara_owner NOLOGIN;
CREATE ROLE ridodara_usuario NOLOGIN;
CREATE ROLE "NOTIFICA" LOGIN PASSWORD '$NOTIFY_PASSWORD' IN ROLE ridodara_usuario;
SQL
export LD_LIBRARY_PATH=$WORK/all/usr/lib/$MA${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
RID_PG_ADMIN=$ADMIN_PASSWORD "$WORK/all/usr/bin/ridodara-mkdb" --engine postgresql --database ridodara \
  --host "127.0.0.1:$PORT" --user "$ADMIN" --password-env RID_PG_ADMIN --owner ridodara_owner \
  --grant ridodara_usuario --demo >"$WORK/mkdb.log" 2>&1 || { cat "$WORK/mkdb.log" >&2; fail "ridodara-mkdb empaquetado falló"; }
pgsql -d ridodara -c "INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, USU_MBOX, PAS_MBOX) VALUES ('NOTIFICA', 'Notificaciones', 'rrhh@demo.local', 'x')"
sed "s|^SERVIDOR=127.0.0.1:5432\$|SERVIDOR=127.0.0.1:$PORT|" "$WORK/all/etc/ridodara/notify.ini" >"$WORK/notify.ini"
(umask 077 && echo "$NOTIFY_PASSWORD" >"$WORK/notify-password")
"$WORK/all/usr/bin/ridodara-notify" --config "$WORK/notify.ini" --password-file "$WORK/notify-password" \
  >"$WORK/notify.log" 2>&1 || { cat "$WORK/notify.log" >&2; fail "ridodara-notify empaquetado no entró a PostgreSQL"; }
# The socket, as packaged before, is refused by the same server.
sed "s|^SERVIDOR=.*|SERVIDOR=$PG:$PORT|" "$WORK/notify.ini" >"$WORK/notify-socket.ini"
if "$WORK/all/usr/bin/ridodara-notify" --config "$WORK/notify-socket.ini" --password-file "$WORK/notify-password" \
     >"$WORK/notify.log" 2>&1; then
  fail "PostgreSQL aceptó al usuario de ridodara-notify en el socket sin autenticación peer"
fi
grep -q 'Peer authentication failed' "$WORK/notify.log" || { cat "$WORK/notify.log" >&2; fail "ridodara-notify por el socket"; }
"${AS[@]}" "$PGBIN/pg_ctl" -D "$PG/data" -m fast -w stop >/dev/null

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
  for u in ridodara-notify.service ridodara-notify.timer; do
    sed "s|/usr/bin/ridodara-notify|$WORK/all/usr/bin/ridodara-notify|" "$WORK/all/usr/lib/systemd/system/$u" >"$WORK/unit/$u"
  done
  MANPATH=$WORK/all/usr/share/man systemd-analyze verify "$WORK/unit/ridodara-notify.timer" \
    "$WORK/unit/ridodara-notify.service" || fail "systemd-analyze verify rechazó las unidades de ridodara-notify"
  # Confined as the integration server.
  for line in $(grep -E '^(NoNewPrivileges|ProtectSystem|PrivateDevices|SystemCallFilter|RestrictAddressFamilies|MemoryDenyWriteExecute|CapabilityBoundingSet)=' \
                  "$WORK/unit/ridodara-integration-server.service" | tr ' ' '#'); do
    grep -qx "$(echo "$line" | tr '#' ' ')" "$WORK/unit/ridodara-notify.service" || fail "ridodara-notify.service sin $line"
  done
  systemd-analyze security --offline=yes "$WORK/unit/ridodara-notify.service" 2>/dev/null \
    | grep 'Overall exposure level' || true
else
  echo "systemd-analyze no está: la unidad no se verificó"
fi
echo "Paquetes verificados: $(cd "$WORK" && ls ./*.deb | tr '\n' ' ')"
