-- RIdOdara: a database of schema version 4 brought to version 5 (both engines).
-- The request list queried by example on the employee, the family member
-- or a date of the request reads by an index that holds the matches in the
-- list's order (COD_EMPR, RMT_TEBE), so a window of them costs a window.
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_EMPLEADO ON NM_TEBEN (COD_EMPL, COD_EMPR, RMT_TEBE);
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_FAMILIAR ON NM_TEBEN (COD_FAMI, COD_EMPR, RMT_TEBE);
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_INICIAL ON NM_TEBEN (FEC_INIC, COD_EMPR, RMT_TEBE);
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_FINAL ON NM_TEBEN (FEC_FINA, COD_EMPR, RMT_TEBE);
CREATE INDEX IF NOT EXISTS IX_NM_TEBEN_NOVEDAD ON NM_TEBEN (FEC_NOVE, COD_EMPR, RMT_TEBE);
