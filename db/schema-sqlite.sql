-- RIdOdara: tables that the family-subsidy review module reads and writes
-- (SQLite). Date-times are DATETIME columns holding local time as the text
-- 'yyyy-MM-ddTHH:mm:ss.zzz' (which sorts and compares as text); the server
-- recognises them by that declared type.

-- Schema version, one row: a release that changes the tables raises it and
-- brings the step that upgrades a database of the version before. These are
-- version 3's tables: a new database is brought to the current version by
-- the steps after it (upgrade-N-sqlite.sql), as an older one is.
CREATE TABLE RID_VERSI (
    VER_ESQU INTEGER      NOT NULL,
    CONSTRAINT PK_RID_VERSI PRIMARY KEY (VER_ESQU)
);
INSERT INTO RID_VERSI (VER_ESQU) VALUES (3);

CREATE TABLE GN_EMPRE (
    COD_EMPR SMALLINT         NOT NULL,
    NOM_EMPR VARCHAR(80)      NOT NULL,
    INI_EMPR VARCHAR(10),
    NIT_EMPR REAL,
    BMP_REPO BLOB,
    CONSTRAINT PK_GN_EMPRE PRIMARY KEY (COD_EMPR)
);

-- Integration-server address of each company.
CREATE TABLE GN_WEBSE (
    COD_EMPR SMALLINT     NOT NULL,
    RUT_CONT VARCHAR(255),
    WES_URLU VARCHAR(100),
    CONSTRAINT PK_GN_WEBSE PRIMARY KEY (COD_EMPR)
);

CREATE TABLE GN_USUAR (
    COD_USUA VARCHAR(8)       NOT NULL,
    NOM_USUA VARCHAR(60),
    USU_MBOX VARCHAR(100),
    PAS_MBOX VARCHAR(100),
    COD_EMPL REAL,
    USU_WIND VARCHAR(30),
    CONSTRAINT PK_GN_USUAR PRIMARY KEY (COD_USUA)
);

-- Filing log of the documents of a record of a program.
CREATE TABLE GN_LOGFI (
    COD_EMPR SMALLINT     NOT NULL,
    COD_PROG VARCHAR(8)   NOT NULL,
    COD_EMPL INTEGER      NOT NULL,
    RMT_REGI INTEGER      NOT NULL,
    LOG_IDFL VARCHAR(50),
    LOG_USCO CHAR(1)      NOT NULL,
    ACT_USUA VARCHAR(8),
    ACT_HORA DATETIME,
    ACT_ESTA CHAR(1),
    CONSTRAINT PK_GN_LOGFI PRIMARY KEY (COD_EMPR, COD_EMPL, RMT_REGI, COD_PROG)
);

-- Mail templates per company, program and mail type.
CREATE TABLE GN_INFNO (
    COD_EMPR SMALLINT     NOT NULL,
    COD_PROG VARCHAR(8)   NOT NULL,
    TIP_MAIL VARCHAR(2)   NOT NULL,
    ASU_NTOM VARCHAR(255),
    CUE_RPOM TEXT,
    COR_EMPL CHAR(1),
    CONSTRAINT PK_GN_INFNO PRIMARY KEY (COD_EMPR, COD_PROG, TIP_MAIL)
);

CREATE TABLE NM_CONCE (
    COD_EMPR SMALLINT     NOT NULL,
    COD_CONC SMALLINT     NOT NULL,
    NOM_CONC VARCHAR(40),
    CONSTRAINT PK_NM_CONCE PRIMARY KEY (COD_EMPR, COD_CONC)
);

-- Family-subsidy parameters: the company's subsidy concept.
CREATE TABLE NM_PARFS (
    COD_EMPR SMALLINT     NOT NULL,
    COD_CONC SMALLINT,
    CONSTRAINT PK_NM_PARFS PRIMARY KEY (COD_EMPR)
);

-- Company variables.
CREATE TABLE NM_VARIG (
    COD_EMPR SMALLINT     NOT NULL,
    COD_VARI VARCHAR(20)  NOT NULL,
    NOM_VARI VARCHAR(30),
    CONSTRAINT PK_NM_VARIG PRIMARY KEY (COD_EMPR, COD_VARI)
);

-- Employee master.
CREATE TABLE BI_EMPLE (
    COD_EMPR SMALLINT         NOT NULL,
    COD_EMPL REAL             NOT NULL,
    NOM_EMPL VARCHAR(25),
    APE_EMPL VARCHAR(25),
    FEC_NACI DATETIME,
    BOX_MAIL VARCHAR(100),
    ACT_USUA VARCHAR(8),
    ACT_HORA DATETIME,
    ACT_ESTA CHAR(1),
    CONSTRAINT PK_BI_EMPLE PRIMARY KEY (COD_EMPR, COD_EMPL)
);

-- Employees' family members.
CREATE TABLE BI_FAMIL (
    COD_EMPR SMALLINT         NOT NULL,
    COD_EMPL REAL             NOT NULL,
    COD_FAMI REAL             NOT NULL,
    NOM_FAMI VARCHAR(40),
    APE_FAMI VARCHAR(40),
    FEC_NACI DATETIME,
    LOC_FAMI INTEGER,
    CAS_CONT INTEGER,
    ACT_USUA VARCHAR(8),
    ACT_HORA DATETIME,
    ACT_ESTA CHAR(1),
    CONSTRAINT PK_BI_FAMIL PRIMARY KEY (COD_EMPR, COD_EMPL, COD_FAMI)
);

-- Workflow history: the steps of each case.
CREATE TABLE WF_NHTAR (
    ACT_USUA VARCHAR(8)       NOT NULL,
    ACT_HORA DATETIME         NOT NULL,
    ACT_ESTA CHAR(1)          NOT NULL,
    COD_EMPR SMALLINT         NOT NULL,
    CAS_CONT INTEGER          NOT NULL,
    RMT_CONT INTEGER          NOT NULL,
    PAD_CONT INTEGER,
    COD_FLUJ SMALLINT         NOT NULL,
    COD_PROC INTEGER,
    COD_RESP REAL             NOT NULL,
    COD_EMPL REAL,
    FEC_REGI DATETIME,
    COD_ESTA INTEGER,
    CONSTRAINT PK_WF_NHTAR PRIMARY KEY (COD_EMPR, CAS_CONT, RMT_CONT)
);
-- The case's steps are read by case number alone.
CREATE INDEX IX_WF_NHTAR_CASO ON WF_NHTAR (CAS_CONT, RMT_CONT);

-- Family-subsidy requests.
CREATE TABLE NM_TEBEN (
    ACT_USUA VARCHAR(8)       NOT NULL,
    ACT_HORA DATETIME         NOT NULL,
    ACT_ESTA CHAR(1)          NOT NULL,
    CAS_CONT INTEGER,
    COD_EMPR SMALLINT         NOT NULL,
    COD_EMPL REAL             NOT NULL,
    NRO_CONT VARCHAR(12)      NOT NULL,
    COD_FAMI REAL             NOT NULL,
    COD_CONC SMALLINT         NOT NULL,
    RMT_TEBE INTEGER          NOT NULL,
    TIP_APLI SMALLINT,
    FEC_FALE DATETIME,
    FEC_FALF DATETIME,
    TIP_SOLI CHAR(1),
    FEC_FINA DATETIME,
    FEC_INIC DATETIME,
    EST_SOLI CHAR(1),
    FEC_NOVE DATETIME,
    OBS_ERVA TEXT,
    CONSTRAINT PK_NM_TEBEN PRIMARY KEY (COD_EMPR, RMT_TEBE)
);
-- The queue is counted by state.
CREATE INDEX IX_NM_TEBEN_ESTADO ON NM_TEBEN (COD_EMPR, EST_SOLI);
-- The request list joins the case's first step by company and case. Made
-- last: of two indexes on the company alike, SQLite reads by the later one,
-- and the list (which has no ORDER BY) keeps its order by case.
CREATE INDEX IX_NM_TEBEN_CASO ON NM_TEBEN (COD_EMPR, CAS_CONT);

-- Family-subsidy beneficiaries.
CREATE TABLE NM_BENSF (
    ACT_USUA VARCHAR(8)       NOT NULL,
    ACT_HORA DATETIME         NOT NULL,
    ACT_ESTA CHAR(1)          NOT NULL,
    COD_EMPR SMALLINT         NOT NULL,
    COD_EMPL REAL             NOT NULL,
    NRO_CONT VARCHAR(12)      NOT NULL,
    COD_FAMI REAL             NOT NULL,
    COD_CONC SMALLINT,
    TIP_APLI SMALLINT,
    IND_INAC CHAR(1),
    FEC_FALE DATETIME,
    FEC_FALF DATETIME,
    FEC_NOVE DATETIME,
    FEC_FINA DATETIME,
    FEC_NOVS DATETIME,
    CONSTRAINT PK_NM_BENSF PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI)
);

-- The module's own record of each decision taken: written in the decision's
-- transaction (one per case), then marked as the steps after the commit are
-- done, so that an interrupted decision can be finished exactly once.
-- IND_DOCU: "N" document still to settle, "S" settled. IND_CORR: "N" mail
-- still to send, "E" being sent, "S" sent, "F" failed (a notification owed,
-- which the reviewer can send again). NUM_INTE, ERR_CORR, FEC_CORR: the
-- attempts to send it so far, the last one's error and time.
CREATE TABLE NM_TEDEC (
    ACT_USUA VARCHAR(8)       NOT NULL,
    ACT_HORA DATETIME         NOT NULL,
    ACT_ESTA CHAR(1)          NOT NULL,
    COD_EMPR SMALLINT         NOT NULL,
    CAS_CONT INTEGER          NOT NULL,
    TIP_DECI CHAR(1)          NOT NULL,
    IND_DOCU CHAR(1)          NOT NULL,
    IND_CORR CHAR(1)          NOT NULL,
    NUM_INTE INTEGER          DEFAULT 0 NOT NULL,
    ERR_CORR TEXT,
    FEC_CORR DATETIME,
    CONSTRAINT PK_NM_TEDEC PRIMARY KEY (COD_EMPR, CAS_CONT)
);
-- The notifications owed are read by company and mail state.
CREATE INDEX IX_NM_TEDEC_CORR ON NM_TEDEC (COD_EMPR, IND_CORR);

-- Every attempt to send a decision's notification, numbered from 1 per case:
-- its outcome (IND_CORR "S" sent, "F" failed) and, when it failed, why.
CREATE TABLE NM_TENOT (
    ACT_USUA VARCHAR(8)       NOT NULL,
    ACT_HORA DATETIME         NOT NULL,
    ACT_ESTA CHAR(1)          NOT NULL,
    COD_EMPR SMALLINT         NOT NULL,
    CAS_CONT INTEGER          NOT NULL,
    NUM_INTE INTEGER          NOT NULL,
    TIP_DECI CHAR(1)          NOT NULL,
    IND_CORR CHAR(1)          NOT NULL,
    ERR_CORR TEXT,
    CONSTRAINT PK_NM_TENOT PRIMARY KEY (COD_EMPR, CAS_CONT, NUM_INTE)
);
