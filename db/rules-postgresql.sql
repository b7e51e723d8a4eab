-- RIdOdara: the rules PostgreSQL keeps for the module's logins, whatever a
-- workstation sends. Part of the schema (from version 3); ridodara-mkdb runs
-- it after schema-postgresql.sql and after the upgrade steps, and hands the
-- functions to the owner role with the tables.
--
-- Who is who: the login's role name is the user's code (GN_USUAR.COD_USUA),
-- its employee GN_USUAR.COD_EMPL; a case's responsible is COD_RESP of its
-- first step in WF_NHTAR, as the module reads it. Whoever may act as the
-- tables' owner (the owner role, administrators, superusers) is not held to
-- the rules: loading data and repairs are theirs.
--
-- The functions run with the caller's rights (no SECURITY DEFINER): what they
-- read, a login may read too. Their search_path is fixed and every name
-- qualified, so that nothing a login creates or sets can stand in for them.
-- Refusals carry SQLSTATE 42501 and say what was refused, in the users' words.
-- The script can run again over itself (a repair); what it replaces is not news.
SET LOCAL client_min_messages = warning;

-- Storage a login has no use for. Large objects stay in the database until
-- someone removes them (the module keeps its documents in BYTEA columns):
-- nobody but a superuser creates or writes one; reading one needs its
-- owner's grant anyway. Nor does anyone else write messages of its own into
-- the server's log of changes (WAL). A query's temporary files (sorts, hashes, held
-- cursors) end with it but can fill the disk meanwhile; the module's largest
-- read (the list) spills a few megabytes. A login cannot raise the limit (a
-- superuser's setting), and a group role's settings do not reach its
-- members, so it is the database's. Both are the system's to change: a
-- superuser runs this (ridodara-mkdb as the administrator); for another
-- role they are left as they were.
DO $$
BEGIN
    IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user) THEN
        REVOKE EXECUTE ON FUNCTION pg_catalog.lo_creat(integer), pg_catalog.lo_create(oid),
            pg_catalog.lo_from_bytea(oid, bytea), pg_catalog.lo_import(text), pg_catalog.lo_import(text, oid),
            pg_catalog.lo_put(oid, bigint, bytea), pg_catalog.lowrite(integer, bytea),
            pg_catalog.pg_logical_emit_message(boolean, text, text),
            pg_catalog.pg_logical_emit_message(boolean, text, bytea) FROM PUBLIC;
        EXECUTE format('ALTER DATABASE %I SET temp_file_limit = %L', current_database(), '1GB');
    END IF;
END
$$;

-- Mailbox passwords: a login reads its own user row only.
ALTER TABLE GN_USUAR ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS PO_GN_USUAR_PROPIO ON GN_USUAR;
CREATE POLICY PO_GN_USUAR_PROPIO ON GN_USUAR FOR SELECT USING (COD_USUA = session_user::text);

CREATE OR REPLACE FUNCTION RID_REGLAS_APLICAN(tabla oid) RETURNS boolean
    LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS
$$ SELECT NOT pg_has_role(session_user, c.relowner, 'MEMBER') FROM pg_class c WHERE c.oid = tabla $$;

CREATE OR REPLACE FUNCTION RID_EMPLEADO_SESION() RETURNS double precision
    LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS
$$ SELECT u.COD_EMPL FROM public.GN_USUAR u WHERE u.COD_USUA = session_user::text $$;

-- The first step names the case's responsible (the module's own look-up).
CREATE OR REPLACE FUNCTION RID_RESPONSABLE(caso integer) RETURNS double precision
    LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS
$$ SELECT w.COD_RESP FROM public.WF_NHTAR w WHERE w.CAS_CONT = caso ORDER BY w.RMT_CONT LIMIT 1 $$;

CREATE OR REPLACE FUNCTION RID_EXIGIR_RESPONSABLE(caso integer) RETURNS void
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS
$$
DECLARE
    yo double precision := public.RID_EMPLEADO_SESION();
BEGIN
    IF yo IS NULL THEN
        RAISE EXCEPTION 'El usuario % no tiene un empleado asociado en GN_USUAR: no puede decidir solicitudes.',
            session_user USING ERRCODE = '42501';
    END IF;
    IF public.RID_RESPONSABLE(caso) IS DISTINCT FROM yo THEN
        RAISE EXCEPTION 'El usuario % no es el responsable del caso %: solo el responsable lo decide y lo termina.',
            session_user, caso USING ERRCODE = '42501';
    END IF;
END
$$;

CREATE OR REPLACE FUNCTION RID_EXIGIR_USUARIO(usuario text, tabla text) RETURNS void
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF usuario IS DISTINCT FROM session_user::text THEN
        RAISE EXCEPTION 'El usuario de auditoría (ACT_USUA = %) de % debe ser el de la sesión, %.',
            coalesce(usuario, 'nulo'), tabla, session_user USING ERRCODE = '42501';
    END IF;
END
$$;

-- The times the rules guard are the server's: a workstation's own stamp is
-- kept while it is within five minutes of the server's clock (the module
-- recognises its own claim by it; the margin covers a lock wait and a clock
-- a little off), anything else takes the server's clock.
CREATE OR REPLACE FUNCTION RID_HORA_SERVIDOR(hora timestamp) RETURNS timestamp
    LANGUAGE sql VOLATILE SET search_path = pg_catalog, pg_temp AS
$$
SELECT CASE WHEN hora BETWEEN ahora - interval '5 minutes' AND ahora + interval '5 minutes' THEN hora ELSE ahora END
  FROM (SELECT clock_timestamp()::timestamp(3) AS ahora) AS reloj
$$;

-- An error text is readable by every reviewer: the sender's own mailbox
-- password never stays in it.
CREATE OR REPLACE FUNCTION RID_SIN_SECRETO(texto text) RETURNS text
    LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS
$$
DECLARE
    clave text;
BEGIN
    SELECT u.PAS_MBOX INTO clave FROM public.GN_USUAR u WHERE u.COD_USUA = session_user::text;
    IF texto IS NULL OR clave IS NULL OR length(clave) < 4 THEN
        RETURN texto;
    END IF;
    RETURN replace(texto, clave, '********');
END
$$;

-- Requests: only the case's responsible changes one, and only while it is
-- not decided; the state only from "T" to "A" or "R", once the decision's
-- record of that kind exists. The module's edit of the row may name no audit
-- columns; one that names another user is refused, and the row is left with
-- the session's user and the server's time whatever the statement says.
CREATE OR REPLACE FUNCTION RID_TG_NM_TEBEN() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NEW;
    END IF;
    IF NEW.ACT_USUA IS DISTINCT FROM OLD.ACT_USUA THEN
        PERFORM public.RID_EXIGIR_USUARIO(NEW.ACT_USUA, 'la solicitud');
    END IF;
    IF OLD.EST_SOLI IN ('A', 'R') THEN
        RAISE EXCEPTION 'La solicitud del caso % ya está decidida ("%"): no se puede cambiar.',
            OLD.CAS_CONT, OLD.EST_SOLI USING ERRCODE = '42501';
    END IF;
    PERFORM public.RID_EXIGIR_RESPONSABLE(OLD.CAS_CONT);
    IF NEW.EST_SOLI IS DISTINCT FROM OLD.EST_SOLI THEN
        IF OLD.EST_SOLI IS DISTINCT FROM 'T' OR NEW.EST_SOLI IS NULL OR NEW.EST_SOLI NOT IN ('A', 'R') THEN
            RAISE EXCEPTION 'La solicitud del caso % solo puede pasar de "T" a "A" o "R", no de "%" a "%".',
                OLD.CAS_CONT, coalesce(OLD.EST_SOLI, ''), coalesce(NEW.EST_SOLI, '') USING ERRCODE = '42501';
        END IF;
        IF NOT EXISTS (SELECT 1 FROM public.NM_TEDEC d
                        WHERE d.COD_EMPR = OLD.COD_EMPR AND d.CAS_CONT = OLD.CAS_CONT AND d.TIP_DECI = NEW.EST_SOLI) THEN
            RAISE EXCEPTION 'La solicitud del caso % no tiene registrada la decisión "%": el estado no cambia sin ella.',
                OLD.CAS_CONT, NEW.EST_SOLI USING ERRCODE = '42501';
        END IF;
    END IF;
    NEW.ACT_USUA := session_user;
    NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_NM_TEBEN_REGLAS ON NM_TEBEN;
CREATE TRIGGER TG_NM_TEBEN_REGLAS BEFORE UPDATE ON NM_TEBEN FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_TEBEN();

-- Workflow steps: the decision's step (2 approved, 3 rejected), once, by the
-- case's responsible naming himself, on a case in process; and only
-- together with the decision's record (checked at commit).
CREATE OR REPLACE FUNCTION RID_TG_WF_NHTAR() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NEW;
    END IF;
    PERFORM public.RID_EXIGIR_USUARIO(NEW.ACT_USUA, 'el paso del caso');
    PERFORM public.RID_EXIGIR_RESPONSABLE(NEW.CAS_CONT);
    IF NEW.COD_RESP IS DISTINCT FROM public.RID_EMPLEADO_SESION() THEN
        RAISE EXCEPTION 'El paso del caso % debe nombrar como responsable al empleado del usuario %.',
            NEW.CAS_CONT, session_user USING ERRCODE = '42501';
    END IF;
    IF NEW.RMT_CONT NOT IN (2, 3) OR NEW.COD_ESTA IS DISTINCT FROM NEW.RMT_CONT THEN
        RAISE EXCEPTION 'En el caso % solo se registra el paso de la decisión (2 aprobada, 3 rechazada).',
            NEW.CAS_CONT USING ERRCODE = '42501';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM public.NM_TEBEN t
                    WHERE t.COD_EMPR = NEW.COD_EMPR AND t.CAS_CONT = NEW.CAS_CONT AND t.EST_SOLI = 'T') THEN
        RAISE EXCEPTION 'El caso % no tiene una solicitud en trámite.', NEW.CAS_CONT USING ERRCODE = '42501';
    END IF;
    IF EXISTS (SELECT 1 FROM public.WF_NHTAR w
                WHERE w.COD_EMPR = NEW.COD_EMPR AND w.CAS_CONT = NEW.CAS_CONT AND w.RMT_CONT IN (2, 3)) THEN
        RAISE EXCEPTION 'El caso % ya tiene el paso de su decisión.', NEW.CAS_CONT USING ERRCODE = '42501';
    END IF;
    NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
    NEW.FEC_REGI := public.RID_HORA_SERVIDOR(NEW.FEC_REGI);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_WF_NHTAR_REGLAS ON WF_NHTAR;
CREATE TRIGGER TG_WF_NHTAR_REGLAS BEFORE INSERT ON WF_NHTAR FOR EACH ROW EXECUTE FUNCTION RID_TG_WF_NHTAR();

CREATE OR REPLACE FUNCTION RID_TG_WF_NHTAR_DECISION() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NULL;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM public.NM_TEDEC d
                    WHERE d.COD_EMPR = NEW.COD_EMPR AND d.CAS_CONT = NEW.CAS_CONT
                      AND d.TIP_DECI = CASE NEW.RMT_CONT WHEN 2 THEN 'A' ELSE 'R' END) THEN
        RAISE EXCEPTION 'El paso % del caso % se registra solo junto con el registro de su decisión.',
            NEW.RMT_CONT, NEW.CAS_CONT USING ERRCODE = '42501';
    END IF;
    RETURN NULL;
END
$$;
DROP TRIGGER IF EXISTS TG_WF_NHTAR_DECISION ON WF_NHTAR;
CREATE CONSTRAINT TRIGGER TG_WF_NHTAR_DECISION AFTER INSERT ON WF_NHTAR DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW EXECUTE FUNCTION RID_TG_WF_NHTAR_DECISION();

-- Beneficiaries: only for a request in process of the same employee,
-- contract and family member whose case is the login's.
CREATE OR REPLACE FUNCTION RID_TG_NM_BENSF() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NEW;
    END IF;
    PERFORM public.RID_EXIGIR_USUARIO(NEW.ACT_USUA, 'el beneficiario');
    IF NOT EXISTS (SELECT 1 FROM public.NM_TEBEN t
                    WHERE t.COD_EMPR = NEW.COD_EMPR AND t.COD_EMPL = NEW.COD_EMPL AND t.NRO_CONT = NEW.NRO_CONT
                      AND t.COD_FAMI = NEW.COD_FAMI AND t.EST_SOLI = 'T'
                      AND public.RID_RESPONSABLE(t.CAS_CONT) = public.RID_EMPLEADO_SESION()) THEN
        RAISE EXCEPTION 'El beneficiario % del empleado % solo lo cambia el responsable de una solicitud en trámite de él.',
            NEW.COD_FAMI, NEW.COD_EMPL USING ERRCODE = '42501';
    END IF;
    NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_NM_BENSF_REGLAS ON NM_BENSF;
CREATE TRIGGER TG_NM_BENSF_REGLAS BEFORE INSERT OR UPDATE ON NM_BENSF FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_BENSF();

-- The family member's mark names a case in process of that member that is the login's.
CREATE OR REPLACE FUNCTION RID_TG_BI_FAMIL() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NEW;
    END IF;
    PERFORM public.RID_EXIGIR_USUARIO(NEW.ACT_USUA, 'el familiar');
    IF NOT EXISTS (SELECT 1 FROM public.NM_TEBEN t
                    WHERE t.COD_EMPR = NEW.COD_EMPR AND t.CAS_CONT = NEW.CAS_CONT AND t.COD_EMPL = NEW.COD_EMPL
                      AND t.COD_FAMI = NEW.COD_FAMI AND t.EST_SOLI = 'T') THEN
        RAISE EXCEPTION 'El familiar % solo se marca con un caso en trámite de él.', NEW.COD_FAMI USING ERRCODE = '42501';
    END IF;
    PERFORM public.RID_EXIGIR_RESPONSABLE(NEW.CAS_CONT);
    NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_BI_FAMIL_REGLAS ON BI_FAMIL;
CREATE TRIGGER TG_BI_FAMIL_REGLAS BEFORE UPDATE ON BI_FAMIL FOR EACH ROW EXECUTE FUNCTION RID_TG_BI_FAMIL();

-- Decision records: written by the case's responsible on a request in
-- process after the decision's step, with the document and the mail to do.
-- Then the document's mark is the responsible's (the completion), and the
-- mail's marks follow the mail's states, which any reviewer may move (the
-- re-send): "N" to "E", "E" to "S", "F" or back, "F" to "E"; an attempt is
-- counted only as a mail being sent ends.
CREATE OR REPLACE FUNCTION RID_TG_NM_TEDEC() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NEW;
    END IF;
    PERFORM public.RID_EXIGIR_USUARIO(NEW.ACT_USUA, 'la decisión');
    NEW.ERR_CORR := public.RID_SIN_SECRETO(NEW.ERR_CORR);
    IF TG_OP = 'INSERT' THEN
        PERFORM public.RID_EXIGIR_RESPONSABLE(NEW.CAS_CONT);
        IF NOT EXISTS (SELECT 1 FROM public.NM_TEBEN t
                        WHERE t.COD_EMPR = NEW.COD_EMPR AND t.CAS_CONT = NEW.CAS_CONT AND t.EST_SOLI = 'T') THEN
            RAISE EXCEPTION 'El caso % no tiene una solicitud en trámite.', NEW.CAS_CONT USING ERRCODE = '42501';
        END IF;
        IF NEW.TIP_DECI NOT IN ('A', 'R') OR NOT EXISTS (
               SELECT 1 FROM public.WF_NHTAR w
                WHERE w.COD_EMPR = NEW.COD_EMPR AND w.CAS_CONT = NEW.CAS_CONT
                  AND w.RMT_CONT = CASE NEW.TIP_DECI WHEN 'A' THEN 2 ELSE 3 END) THEN
            RAISE EXCEPTION 'La decisión "%" del caso % se registra solo con su paso en el flujo.',
                NEW.TIP_DECI, NEW.CAS_CONT USING ERRCODE = '42501';
        END IF;
        IF NEW.IND_DOCU <> 'N' OR NEW.IND_CORR <> 'N' OR NEW.NUM_INTE <> 0 OR NEW.ERR_CORR IS NOT NULL
           OR NEW.FEC_CORR IS NOT NULL THEN
            RAISE EXCEPTION 'La decisión del caso % se registra con el documento y el correo por hacer.',
                NEW.CAS_CONT USING ERRCODE = '42501';
        END IF;
        NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
        RETURN NEW;
    END IF;
    IF NEW.IND_DOCU IS DISTINCT FROM OLD.IND_DOCU THEN
        PERFORM public.RID_EXIGIR_RESPONSABLE(OLD.CAS_CONT);
        IF NOT EXISTS (SELECT 1 FROM public.NM_TEBEN t
                        WHERE t.COD_EMPR = OLD.COD_EMPR AND t.CAS_CONT = OLD.CAS_CONT AND t.EST_SOLI = 'T') THEN
            RAISE EXCEPTION 'El documento de la decisión del caso % ya no se puede cambiar.', OLD.CAS_CONT
                USING ERRCODE = '42501';
        END IF;
    END IF;
    IF NEW.IND_CORR IS DISTINCT FROM OLD.IND_CORR
       AND (OLD.IND_CORR || NEW.IND_CORR) NOT IN ('NE', 'EN', 'ES', 'EF', 'FE') THEN
        RAISE EXCEPTION 'El correo de la decisión del caso % no puede pasar de "%" a "%".',
            OLD.CAS_CONT, OLD.IND_CORR, coalesce(NEW.IND_CORR, '') USING ERRCODE = '42501';
    END IF;
    IF NEW.IND_CORR IS DISTINCT FROM OLD.IND_CORR AND NOT EXISTS (
           SELECT 1 FROM public.NM_TEBEN t WHERE t.COD_EMPR = OLD.COD_EMPR AND t.CAS_CONT = OLD.CAS_CONT
              AND (t.EST_SOLI IN ('A', 'R') OR public.RID_RESPONSABLE(t.CAS_CONT) = public.RID_EMPLEADO_SESION())) THEN
        RAISE EXCEPTION 'El usuario % no es el responsable del caso %: solo el responsable termina la decisión.',
            session_user, OLD.CAS_CONT USING ERRCODE = '42501';
    END IF;
    IF NEW.NUM_INTE IS DISTINCT FROM OLD.NUM_INTE
       AND NOT (NEW.NUM_INTE = OLD.NUM_INTE + 1 AND OLD.IND_CORR = 'E' AND NEW.IND_CORR IN ('S', 'F')) THEN
        RAISE EXCEPTION 'Los intentos del correo del caso % solo se cuentan de uno en uno, al terminar un envío.',
            OLD.CAS_CONT USING ERRCODE = '42501';
    END IF;
    IF NEW.NUM_INTE = OLD.NUM_INTE
       AND (NEW.ERR_CORR IS DISTINCT FROM OLD.ERR_CORR OR NEW.FEC_CORR IS DISTINCT FROM OLD.FEC_CORR) THEN
        RAISE EXCEPTION 'El resultado del correo del caso % cambia solo con un intento nuevo.', OLD.CAS_CONT
            USING ERRCODE = '42501';
    END IF;
    -- The record's time is when its marks last moved (the re-send's wait
    -- counts from it): a statement that moves none leaves it as it was.
    IF (NEW.IND_DOCU, NEW.IND_CORR, NEW.NUM_INTE) IS NOT DISTINCT FROM (OLD.IND_DOCU, OLD.IND_CORR, OLD.NUM_INTE) THEN
        NEW.ACT_HORA := OLD.ACT_HORA;
    ELSE
        NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
    END IF;
    IF NEW.NUM_INTE IS DISTINCT FROM OLD.NUM_INTE THEN
        NEW.FEC_CORR := public.RID_HORA_SERVIDOR(NEW.FEC_CORR);
    END IF;
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_NM_TEDEC_REGLAS ON NM_TEDEC;
CREATE TRIGGER TG_NM_TEDEC_REGLAS BEFORE INSERT OR UPDATE ON NM_TEDEC FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_TEDEC();

-- An attempt's row repeats what the decision's record has just counted.
CREATE OR REPLACE FUNCTION RID_TG_NM_TENOT() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
BEGIN
    IF NOT public.RID_REGLAS_APLICAN(TG_RELID) THEN
        RETURN NEW;
    END IF;
    PERFORM public.RID_EXIGIR_USUARIO(NEW.ACT_USUA, 'el intento de correo');
    NEW.ERR_CORR := public.RID_SIN_SECRETO(NEW.ERR_CORR);
    IF NOT EXISTS (SELECT 1 FROM public.NM_TEDEC d
                    WHERE d.COD_EMPR = NEW.COD_EMPR AND d.CAS_CONT = NEW.CAS_CONT AND d.NUM_INTE = NEW.NUM_INTE
                      AND d.TIP_DECI = NEW.TIP_DECI AND d.IND_CORR = NEW.IND_CORR AND d.IND_CORR IN ('S', 'F')) THEN
        RAISE EXCEPTION 'El intento % del correo del caso % no es el que registra su decisión.',
            NEW.NUM_INTE, NEW.CAS_CONT USING ERRCODE = '42501';
    END IF;
    NEW.ACT_HORA := public.RID_HORA_SERVIDOR(NEW.ACT_HORA);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_NM_TENOT_REGLAS ON NM_TENOT;
CREATE TRIGGER TG_NM_TENOT_REGLAS BEFORE INSERT ON NM_TENOT FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_TENOT();

-- The request list's changes, told to the screens that follow it (LISTEN
-- RID_COLA) once the transaction commits: the payload is the request's
-- company, number and case, and how the change moves the company's counts of what
-- the list lists (requests, in process, with a notification owed), and the
-- transaction's id (what a count's snapshot tells it saw or not), as
-- "COD_EMPR RMT_TEBE CAS_CONT DIF_SOLI DIF_TRAM DIF_CORR XID". A request is listed once per
-- first step of its case whose employee is known.
--
-- A change to a table the list reads (the requests, their decisions, the
-- cases' first steps, the employees): before it, what the requests it
-- touches added to their company's counts is told negated; after it, what
-- they add now; a screen adds both. The requests a row touches: the request
-- itself; those of its case (a decision, a first step); those whose case's
-- first step names the employee (an employee's name or key, what the list
-- shows of them). An update touches those of both its rows. Exact while a
-- statement's rows touch different requests, as the tables' keys have it.
-- Version 4's function per table goes with its trigger, and its helpers.
DROP FUNCTION IF EXISTS RID_COLA_LISTADA(smallint, integer), RID_COLA_DEBE(smallint, integer),
    RID_COLA_AVISO(smallint, integer, integer, integer, integer, integer);
DROP FUNCTION IF EXISTS RID_TG_NM_TEBEN_COLA() CASCADE;
DROP FUNCTION IF EXISTS RID_TG_NM_TEDEC_COLA() CASCADE;
DROP FUNCTION IF EXISTS RID_TG_WF_NHTAR_COLA() CASCADE;
-- Its one plan serves every call, and it calls no SQL function (each would
-- be planned again at every row: the trigger cost ten times more). Every
-- look-up is by an index: the plan is made once, maybe while the tables
-- are small, and serves a load that fills them.
CREATE OR REPLACE FUNCTION RID_TG_COLA() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp SET plan_cache_mode = force_generic_plan
    SET enable_seqscan = off AS
$$
DECLARE
    filas jsonb[] := ARRAY[]::jsonb[];
    tabla text := TG_TABLE_NAME;
    signo integer := CASE TG_WHEN WHEN 'BEFORE' THEN -1 ELSE 1 END;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        filas := filas || to_jsonb(OLD);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        filas := filas || to_jsonb(NEW);
    END IF;
    -- Of an employee, the list shows the name; the key lists the requests.
    IF tabla <> 'bi_emple' OR TG_OP <> 'UPDATE'
       OR EXISTS (SELECT 1 FROM unnest(ARRAY['cod_empr', 'cod_empl', 'nom_empl', 'ape_empl']) k
                   WHERE filas[1]->k IS DISTINCT FROM filas[2]->k) THEN
        -- One plan for the four tables: each branch of the requests touched
        -- runs for its own table only, and every request is looked up by its
        -- key (OFFSET 0 keeps each look-up a look-up, however small the
        -- table was when the plan was made).
        PERFORM pg_notify('rid_cola', format('%s %s %s %s %s %s %s', t.COD_EMPR, t.RMT_TEBE, coalesce(t.CAS_CONT, 0),
                                             signo * l.n, signo * l.n * (t.EST_SOLI IS NOT DISTINCT FROM 'T')::integer,
                                             signo * l.n * l.debe, pg_current_xact_id()))
           FROM (SELECT (f->>'cod_empr')::smallint, (f->>'rmt_tebe')::integer FROM unnest(filas) f
                  WHERE tabla = 'nm_teben'
                 UNION
                 SELECT x.COD_EMPR, x.RMT_TEBE FROM unnest(filas) f
                  CROSS JOIN LATERAL (SELECT x.COD_EMPR, x.RMT_TEBE FROM public.NM_TEBEN x
                                       WHERE x.COD_EMPR = (f->>'cod_empr')::smallint
                                         AND x.CAS_CONT = (f->>'cas_cont')::integer OFFSET 0) x
                  WHERE tabla IN ('nm_tedec', 'wf_nhtar') AND (tabla = 'nm_tedec' OR (f->>'rmt_cont')::integer = 1)
                 UNION
                 SELECT x.COD_EMPR, x.RMT_TEBE FROM unnest(filas) f
                   JOIN public.WF_NHTAR b ON b.COD_EMPR = (f->>'cod_empr')::smallint
                                         AND b.COD_EMPL = (f->>'cod_empl')::double precision AND b.RMT_CONT = 1
                  CROSS JOIN LATERAL (SELECT x.COD_EMPR, x.RMT_TEBE FROM public.NM_TEBEN x
                                       WHERE x.COD_EMPR = b.COD_EMPR AND x.CAS_CONT = b.CAS_CONT OFFSET 0) x
                  WHERE tabla = 'bi_emple') k (empr, rmt)
          CROSS JOIN LATERAL (SELECT t.COD_EMPR, t.RMT_TEBE, t.CAS_CONT, t.EST_SOLI FROM public.NM_TEBEN t
                               WHERE t.COD_EMPR = k.empr AND t.RMT_TEBE = k.rmt OFFSET 0) t
          CROSS JOIN LATERAL (
                SELECT (SELECT count(*)::integer FROM public.WF_NHTAR b
                          JOIN public.BI_EMPLE c ON c.COD_EMPR = b.COD_EMPR AND c.COD_EMPL = b.COD_EMPL
                         WHERE b.COD_EMPR = t.COD_EMPR AND b.CAS_CONT = t.CAS_CONT AND b.RMT_CONT = 1) AS n,
                       -- by the decision's key only: a condition on the mark could pick its index
                       coalesce((SELECT d.IND_CORR FROM public.NM_TEDEC d
                                  WHERE d.COD_EMPR = t.COD_EMPR AND d.CAS_CONT = t.CAS_CONT) IN ('F', 'E'), false)::integer
                           AS debe) l;
    END IF;
    IF TG_OP = 'DELETE' THEN
        RETURN OLD;
    END IF;
    RETURN NEW;
END
$$;
DO $$
DECLARE
    tabla text;
BEGIN
    FOREACH tabla IN ARRAY ARRAY['nm_teben', 'nm_tedec', 'wf_nhtar', 'bi_emple'] LOOP
        EXECUTE format('DROP TRIGGER IF EXISTS tg_%1$s_cola_antes ON public.%1$I', tabla);
        EXECUTE format('CREATE TRIGGER tg_%1$s_cola_antes BEFORE INSERT OR UPDATE OR DELETE ON public.%1$I'
                       ' FOR EACH ROW EXECUTE FUNCTION public.RID_TG_COLA()', tabla);
        EXECUTE format('DROP TRIGGER IF EXISTS tg_%1$s_cola ON public.%1$I', tabla);
        EXECUTE format('CREATE TRIGGER tg_%1$s_cola AFTER INSERT OR UPDATE OR DELETE ON public.%1$I'
                       ' FOR EACH ROW EXECUTE FUNCTION public.RID_TG_COLA()', tabla);
    END LOOP;
END
$$;
