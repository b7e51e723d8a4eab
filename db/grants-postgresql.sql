-- RIdOdara: what the module's login needs on its PostgreSQL database, and no
-- more. Granted to a group role (:"rol"); each user's login role is a member
-- of it. ridodara-mkdb --grant ROL runs this script with the name in place;
-- by hand: psql -v rol=ridodara_usuario -d ridodara -f grants-postgresql.sql
-- (the database-level CONNECT is granted apart, see the deployment notes).
--
-- One section per table. Reads are table-wide (the host's filter may name any
-- column of the list's tables); writes name the columns the module writes.
-- The module checks at its load that its login holds every GRANT below on
-- a table. What a login may write, row by row, rules-postgresql.sql decides.

GRANT USAGE ON SCHEMA public TO :"rol";
-- Nobody but the owner creates objects in the schema (PostgreSQL before 15
-- let everyone).
REVOKE CREATE ON SCHEMA public FROM PUBLIC;

-- The schema's version: the module reads it at its load.
GRANT SELECT ON RID_VERSI TO :"rol";

-- Read only: companies, integration-server addresses, filing log, mail
-- templates, concepts, subsidy parameters, company variables, employees.
GRANT SELECT ON GN_EMPRE TO :"rol";
GRANT SELECT ON GN_WEBSE TO :"rol";
GRANT SELECT ON GN_LOGFI TO :"rol";
GRANT SELECT ON GN_INFNO TO :"rol";
GRANT SELECT ON NM_CONCE TO :"rol";
GRANT SELECT ON NM_PARFS TO :"rol";
GRANT SELECT ON NM_VARIG TO :"rol";
GRANT SELECT ON BI_EMPLE TO :"rol";

-- Users: the reviewer's and the sender's look-ups, of the login's own row
-- only (a policy keeps the others' rows, and their mailbox passwords, away).
-- Versions before 3 granted the whole table: that goes first.
REVOKE SELECT ON GN_USUAR FROM :"rol";
GRANT SELECT (COD_USUA, NOM_USUA, USU_MBOX, PAS_MBOX, COD_EMPL, USU_WIND) ON GN_USUAR TO :"rol";

-- Family members: the decision marks the member's record.
GRANT SELECT ON BI_FAMIL TO :"rol";
GRANT UPDATE (ACT_USUA, ACT_HORA, ACT_ESTA, LOC_FAMI, CAS_CONT) ON BI_FAMIL TO :"rol";

-- Workflow history: a decision adds a step.
GRANT SELECT, INSERT ON WF_NHTAR TO :"rol";

-- Requests: the review stores the state and what the reviewer edited (not the
-- columns that identify the request); the decision locks the row.
GRANT SELECT ON NM_TEBEN TO :"rol";
GRANT UPDATE (ACT_USUA, ACT_HORA, ACT_ESTA, TIP_APLI, FEC_FALE, FEC_FALF, TIP_SOLI, FEC_FINA, FEC_INIC,
              EST_SOLI, FEC_NOVE, OBS_ERVA) ON NM_TEBEN TO :"rol";

-- Beneficiaries: a first-time approval adds the row, the others change its
-- dates and state; the row is read FOR UPDATE.
GRANT SELECT, INSERT ON NM_BENSF TO :"rol";
GRANT UPDATE (ACT_USUA, ACT_HORA, ACT_ESTA, IND_INAC, FEC_NOVE, FEC_FINA, FEC_NOVS, TIP_APLI) ON NM_BENSF TO :"rol";

-- The module's record of each decision: written in the decision's
-- transaction, then marked as the document and the mail are done; the row is
-- read under the request's lock.
GRANT SELECT, INSERT ON NM_TEDEC TO :"rol";
GRANT UPDATE (ACT_USUA, ACT_HORA, ACT_ESTA, IND_DOCU, IND_CORR, NUM_INTE, ERR_CORR, FEC_CORR) ON NM_TEDEC TO :"rol";

-- The attempts to send each decision's notification: one row is added per attempt.
GRANT SELECT, INSERT ON NM_TENOT TO :"rol";
