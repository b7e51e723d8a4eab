-- RIdOdara: a database of schema version 1 brought to version 2 (postgresql).
-- Version 2 keeps the notifications owed: the attempts on each decision's
-- record, and a row per attempt. ridodara-mkdb --upgrade runs it, with the
-- steps after it, in one transaction. A database made by the scripts between
-- the two versions already has some of it: what exists is kept.
ALTER TABLE NM_TEDEC ADD COLUMN IF NOT EXISTS NUM_INTE INTEGER DEFAULT 0 NOT NULL;
ALTER TABLE NM_TEDEC ADD COLUMN IF NOT EXISTS ERR_CORR TEXT;
ALTER TABLE NM_TEDEC ADD COLUMN IF NOT EXISTS FEC_CORR TIMESTAMP(3);

CREATE TABLE IF NOT EXISTS NM_TENOT (
    ACT_USUA VARCHAR(8)       NOT NULL,
    ACT_HORA TIMESTAMP(3)     NOT NULL,
    ACT_ESTA CHAR(1)          NOT NULL,
    COD_EMPR SMALLINT         NOT NULL,
    CAS_CONT INTEGER          NOT NULL,
    NUM_INTE INTEGER          NOT NULL,
    TIP_DECI CHAR(1)          NOT NULL,
    IND_CORR CHAR(1)          NOT NULL,
    ERR_CORR TEXT,
    CONSTRAINT PK_NM_TENOT PRIMARY KEY (COD_EMPR, CAS_CONT, NUM_INTE)
);

UPDATE RID_VERSI SET VER_ESQU = 2 WHERE VER_ESQU = 1;
