-- RIdOdara: a database of schema version 4 brought to version 5 (postgresql).
-- Version 5's rules (rules-postgresql.sql, run after the steps): the request
-- list's changes are told also for a first step changed and an employee's
-- name or key (BI_EMPLE), by one trigger function for the four tables. The
-- tables stay as they were.
UPDATE RID_VERSI SET VER_ESQU = 5 WHERE VER_ESQU = 4;
