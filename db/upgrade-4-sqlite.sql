-- RIdOdara: a database of schema version 3 brought to version 4 (sqlite).
-- Version 4 changes only the PostgreSQL server's rules; the SQLite tables
-- stay as they were.
UPDATE RID_VERSI SET VER_ESQU = 4 WHERE VER_ESQU = 3;
