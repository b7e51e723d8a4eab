-- RIdOdara: a database of schema version 4 brought to version 5 (sqlite).
-- Version 5's change log tells every change the request list shows: besides
-- the requests, their decisions and new first steps, a first step changed
-- and an employee's name or key (BI_EMPLE). Its triggers, the current
-- version's (made after the steps), write for each change what the requests
-- it touches added to their company's counts before it, negated, and what
-- they add after it, as RID_COLA_SOLICITUD has them; version 4's go.
DROP TRIGGER IF EXISTS TG_NM_TEBEN_COLA_A; DROP TRIGGER IF EXISTS TG_NM_TEBEN_COLA_M; DROP TRIGGER IF EXISTS TG_NM_TEBEN_COLA_B;
DROP TRIGGER IF EXISTS TG_NM_TEDEC_COLA_A; DROP TRIGGER IF EXISTS TG_NM_TEDEC_COLA_M; DROP TRIGGER IF EXISTS TG_NM_TEDEC_COLA_B;
DROP TRIGGER IF EXISTS TG_WF_NHTAR_COLA_A; DROP TRIGGER IF EXISTS TG_WF_NHTAR_COLA_B;

-- What each request adds now to its company's counts of what the list lists:
-- it is listed once per first step of its case whose employee is known, in
-- process or not, with a notification owed or not.
CREATE VIEW IF NOT EXISTS RID_COLA_SOLICITUD AS
SELECT COD_EMPR, RMT_TEBE, CAS_CONT, L AS DIF_SOLI, L * (EST_SOLI IS 'T') AS DIF_TRAM, L * O AS DIF_CORR
  FROM (SELECT T.COD_EMPR, T.RMT_TEBE, T.CAS_CONT, T.EST_SOLI,
               (SELECT COUNT(*) FROM WF_NHTAR B JOIN BI_EMPLE C ON C.COD_EMPR = B.COD_EMPR AND C.COD_EMPL = B.COD_EMPL
                 WHERE B.COD_EMPR = T.COD_EMPR AND B.CAS_CONT = T.CAS_CONT AND B.RMT_CONT = 1) AS L,
               EXISTS (SELECT 1 FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT
                                                  AND D.IND_CORR IN ('F', 'E')) AS O
          FROM NM_TEBEN T);

UPDATE RID_VERSI SET VER_ESQU = 5 WHERE VER_ESQU = 4;
