-- RIdOdara: a database of schema version 2 brought to version 3 (sqlite).
-- Version 3 adds the indexes of the responsible's look-up, of the
-- notifications owed and of the queue's counts by state. ridodara-mkdb
-- --upgrade runs it in one transaction.
CREATE INDEX IF NOT EXISTS IX_WF_NHTAR_CASO ON WF_NHTAR (CAS_CONT, RMT_CONT);
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_ESTADO ON NM_TEBEN (COD_EMPR, EST_SOLI);
-- Of two indexes on the company alike SQLite reads by the later one: the
-- list's join index is made again after it, so that the list (which has no
-- ORDER BY) keeps its order by case.
DROP INDEX IF EXISTS IX_NM_TEBEN_CASO;
CREATE INDEX IX_NM_TEBEN_CASO ON NM_TEBEN (COD_EMPR, CAS_CONT);
CREATE INDEX IF NOT EXISTS IX_NM_TEDEC_CORR ON NM_TEDEC (COD_EMPR, IND_CORR);

UPDATE RID_VERSI SET VER_ESQU = 3 WHERE VER_ESQU = 2;
