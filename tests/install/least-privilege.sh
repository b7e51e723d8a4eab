#!/usr/bin/env bash
# A PostgreSQL server of its own with the deployment's roles: ridodara-mkdb
# (as the administrator) creates the demo database under the owner role and
# grants the module's group role; a user's login role, member of that group,
# then runs the module's work (least_privilege_test).
#
#   least-privilege.sh MKDB LEAST_PRIVILEGE_TEST
set -euo pipefail
MKDB=$1
TEST=$2
PGBIN=/usr/lib/postgresql/15/bin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/rid-lp.XXXXXX")
AS=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$WORK"
  AS=(runuser -u postgres --)
fi
stop() {
  "${AS[@]}" "$PGBIN/pg_ctl" -D "$WORK/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap stop EXIT

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${AS[@]}" "$PGBIN/initdb" -D "$WORK/data" -U rid_admin --auth-local=trust --auth-host=scram-sha-256 \
  --locale=C.UTF-8 --encoding=UTF8 --no-sync >/dev/null
"${AS[@]}" "$PGBIN/pg_ctl" -D "$WORK/data" -l "$WORK/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $PORT -k $WORK -c fsync=off" start >/dev/null

# The login password is random hex, so it may be written into the statement.
LOGIN_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
psql() { "${AS[@]}" /usr/bin/psql -X -q -v ON_ERROR_STOP=1 -h "$WORK" -p "$PORT" -U rid_admin "$@"; }
psql -d postgres <<SQL
CREATE ROLE ridodara_owner NOLOGIN;
CREATE ROLE ridodara_usuario NOLOGIN;
CREATE ROLE "RRHH01" LOGIN PASSWORD '$LOGIN_PASSWORD' IN ROLE ridodara_usuario;
SQL

"${AS[@]}" "$MKDB" --engine postgresql --database ridodara --host "$WORK:$PORT" --user rid_admin \
  --owner ridodara_owner --grant ridodara_usuario --demo

# The owner holds every table; the login holds nothing of its own.
owners=$(psql -d ridodara -At -c "SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = 'public'")
[ "$owners" = ridodara_owner ] || { echo "Dueños de las tablas: $owners" >&2; exit 1; }
version=$(psql -d ridodara -At -c "SELECT VER_ESQU FROM RID_VERSI")
[ "$version" = 5 ] || { echo "Versión del esquema: $version" >&2; exit 1; }
# Another group role can be granted later without touching the data.
psql -d postgres -c "CREATE ROLE ridodara_consulta NOLOGIN"
"${AS[@]}" "$MKDB" --engine postgresql --database ridodara --host "$WORK:$PORT" --user rid_admin \
  --grant ridodara_consulta --grants-only
[ "$(psql -d ridodara -At -c "SELECT COUNT(*) FROM NM_TEBEN")" = 17 ] || { echo "--grants-only cambió los datos" >&2; exit 1; }
# A role name that is not a plain name never reaches a statement.
if "${AS[@]}" "$MKDB" --engine postgresql --database ridodara --host "$WORK:$PORT" --user rid_admin \
     --grant 'x"; DROP TABLE NM_TEBEN; --' --grants-only 2>"$WORK/err"; then
  echo "Se aceptó un nombre de rol no válido" >&2; exit 1
fi
grep -q "Nombre de rol no válido" "$WORK/err"

# A decision another reviewer's process registered and left unfinished (its
# rejection step and record), for the case's responsible to finish.
psql -d ridodara <<'SQL'
INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ, COD_PROC,
                      COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)
VALUES ('RRHH09', '2026-03-01 09:00', 'A', 1, 1014, 3, 3, 800, 3, 79100200, 43555666, '2026-03-01 09:00', 3);
INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR)
VALUES ('RRHH09', '2026-03-01 09:00', 'A', 1, 1014, 'R', 'N', 'N');
-- Another responsible's approval (case 1009) whose mail is owed since March.
INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ, COD_PROC,
                      COD_RESP, COD_EMPL, FEC_REGI, COD_ESTA)
VALUES ('RRHH02', '2026-03-01 09:00', 'A', 1, 1009, 2, 2, 800, 2, 79100300, 80123456, '2026-03-01 09:00', 2);
INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR, NUM_INTE,
                      ERR_CORR, FEC_CORR)
VALUES ('RRHH02', '2026-03-01 09:00', 'A', 1, 1009, 'A', 'S', 'F', 1, 'sin servidor', '2026-03-01 09:00');
UPDATE NM_TEBEN SET EST_SOLI = 'A' WHERE CAS_CONT = 1009;
SQL
# A login whose group holds only part of the module's grants.
psql -d ridodara <<SQL
CREATE ROLE ridodara_parcial NOLOGIN;
GRANT CONNECT ON DATABASE ridodara TO ridodara_parcial;
GRANT USAGE ON SCHEMA public TO ridodara_parcial;
GRANT SELECT ON RID_VERSI, NM_TEBEN, WF_NHTAR TO ridodara_parcial;
CREATE ROLE "CONSUL" LOGIN PASSWORD '$LOGIN_PASSWORD' IN ROLE ridodara_parcial;
SQL

# The login stores no large object (psql's \lo_import writes one through
# the client library), and its temporary files are bounded.
login() { PGPASSWORD=$LOGIN_PASSWORD /usr/bin/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U RRHH01 -d ridodara "$@"; }
if login -c '\lo_import /etc/hostname' >"$WORK/lo" 2>&1; then
  echo "El usuario guardó un objeto grande: $(cat "$WORK/lo")" >&2; exit 1
fi
grep -q "permission denied for function lo_creat" "$WORK/lo" || { cat "$WORK/lo" >&2; exit 1; }
[ "$(psql -d ridodara -At -c "SELECT COUNT(*) FROM pg_largeobject_metadata")" = 0 ] || {
  echo "Quedaron objetos grandes" >&2; exit 1; }
[ "$(login -At -c "SELECT has_function_privilege('pg_logical_emit_message(boolean, text, text)', 'EXECUTE')
                     OR has_function_privilege('lo_from_bytea(oid, bytea)', 'EXECUTE')")" = f ] \
  || { echo "El usuario aún escribe objetos grandes o mensajes en el WAL" >&2; exit 1; }
[ "$(login -At -c "SHOW temp_file_limit")" = 1GB ] || { echo "Sin límite de archivos temporales" >&2; exit 1; }

RID_LP_SERVER=127.0.0.1:$PORT RID_LP_DATABASE=ridodara RID_LP_USER=RRHH01 RID_LP_PASSWORD=$LOGIN_PASSWORD \
  RID_LP_PARTIAL_USER=CONSUL "$TEST"
