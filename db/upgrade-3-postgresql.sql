-- RIdOdara: a database of schema version 2 brought to version 3 (postgresql).
-- Version 3 adds the indexes of the responsible's look-up, of the
-- notifications owed and of the queue's counts by state, and the rules the
-- server keeps for the module's logins (rules-postgresql.sql, which
-- ridodara-mkdb --upgrade runs after this script, with the grants, in the
-- same transaction).
CREATE INDEX IF NOT EXISTS IX_WF_NHTAR_CASO ON WF_NHTAR (CAS_CONT, RMT_CONT);
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_ESTADO ON NM_TEBEN (COD_EMPR, EST_SOLI);
CREATE INDEX IF NOT EXISTS IX_NM_TEDEC_CORR ON NM_TEDEC (COD_EMPR, IND_CORR);

UPDATE RID_VERSI SET VER_ESQU = 3 WHERE VER_ESQU = 2;
