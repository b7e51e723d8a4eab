-- RIdOdara: a database of schema version 3 brought to version 4 (postgresql).
-- Version 4's rules (rules-postgresql.sql, which ridodara-mkdb --upgrade runs
-- after the steps, with the grants, in the same transaction): the audit user
-- and the guarded times are the server's, and large objects and unbounded
-- temporary files are out of the logins' reach. The tables stay as they were.
UPDATE RID_VERSI SET VER_ESQU = 4 WHERE VER_ESQU = 3;
