#!/usr/bin/env bash
# Installs every Debian package that the build, the main job and the tests
# need. Idempotent and quiet when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libpam0g-dev libpam-wrapper
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libpq-dev
  postgresql postgresql-client sqlite3
  python3 python3-aiosmtpd
  libmicrohttpd-dev libinih-dev libgmime-3.0-dev clang libclang-rt-dev
  qt6-translations-l10n
  xvfb xauth openbox xdotool fonts-wine fonts-dejavu-core xdg-utils shared-mime-info
  dbus at-spi2-core
  dpkg-dev file lintian devscripts
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Instalando paquetes: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
