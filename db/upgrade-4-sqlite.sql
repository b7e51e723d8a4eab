-- RIdOdara: a database of schema version 3 brought to version 4 (sqlite).
-- Version 4 adds the request list's change log (NM_TECAM), which open
-- screens read to follow the other workstations' changes. The triggers that
-- write it are the current version's, made after the steps (as PostgreSQL's
-- rules are): a database made by version 4's own tool has version 4's, which
-- version 5 replaces.
-- What changed in the request list, in order, for the screens that follow it
-- (each reads what came after the last change it saw): the request and
-- its case, and how the change moves the company's counts of what the list lists (its
-- requests, those in process, those with a notification owed). The oldest
-- rows go as new ones come.
CREATE TABLE IF NOT EXISTS NM_TECAM (
    NUM_CAMB INTEGER PRIMARY KEY AUTOINCREMENT,
    COD_EMPR SMALLINT         NOT NULL,
    RMT_TEBE INTEGER          NOT NULL,
    CAS_CONT INTEGER,
    DIF_SOLI INTEGER          NOT NULL,
    DIF_TRAM INTEGER          NOT NULL,
    DIF_CORR INTEGER          NOT NULL
);
CREATE TRIGGER IF NOT EXISTS TG_NM_TECAM_PODA AFTER INSERT ON NM_TECAM
BEGIN
    DELETE FROM NM_TECAM WHERE NUM_CAMB <= NEW.NUM_CAMB - 100000;
END;
UPDATE RID_VERSI SET VER_ESQU = 4 WHERE VER_ESQU = 3;
