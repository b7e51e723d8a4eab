-- The request list's changes, for the screens that follow it (schema version 4).
SET LOCAL client_min_messages = warning;

-- The request list's changes, told to the screens that follow it (LISTEN
-- RID_COLA) once the transaction commits: the payload is the request's
-- company, number and case, and how the change moves the company's counts of what
-- the list lists (requests, in process, with a notification owed), as
-- "COD_EMPR RMT_TEBE CAS_CONT DIF_SOLI DIF_TRAM DIF_CORR". A request is listed once per
-- first step of its case whose employee is known.
CREATE OR REPLACE FUNCTION RID_COLA_LISTADA(empr smallint, caso integer) RETURNS integer
    LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS
$$ SELECT count(*)::integer FROM public.WF_NHTAR b JOIN public.BI_EMPLE c ON c.COD_EMPR = b.COD_EMPR AND c.COD_EMPL = b.COD_EMPL
    WHERE b.COD_EMPR = empr AND b.CAS_CONT = caso AND b.RMT_CONT = 1 $$;
CREATE OR REPLACE FUNCTION RID_COLA_DEBE(empr smallint, caso integer) RETURNS integer
    LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS
$$ SELECT CASE WHEN EXISTS (SELECT 1 FROM public.NM_TEDEC d WHERE d.COD_EMPR = empr AND d.CAS_CONT = caso
                                AND d.IND_CORR IN ('F', 'E')) THEN 1 ELSE 0 END $$;
CREATE OR REPLACE FUNCTION RID_COLA_AVISO(empr smallint, rmt integer, caso integer, soli integer, tram integer,
                                          corr integer)
    RETURNS void LANGUAGE sql VOLATILE SET search_path = pg_catalog, pg_temp AS
$$ SELECT pg_notify('rid_cola', format('%s %s %s %s %s %s', empr, rmt, coalesce(caso, 0), soli, tram, corr)) $$;

CREATE OR REPLACE FUNCTION RID_TG_NM_TEBEN_COLA() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
DECLARE
    antes integer := 0; ahora integer := 0; tram integer := 0; corr integer := 0;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        antes := public.RID_COLA_LISTADA(OLD.COD_EMPR, OLD.CAS_CONT);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        ahora := public.RID_COLA_LISTADA(NEW.COD_EMPR, NEW.CAS_CONT);
    END IF;
    IF TG_OP = 'UPDATE' AND (NEW.COD_EMPR, NEW.RMT_TEBE) IS DISTINCT FROM (OLD.COD_EMPR, OLD.RMT_TEBE) THEN
        PERFORM public.RID_COLA_AVISO(OLD.COD_EMPR, OLD.RMT_TEBE, OLD.CAS_CONT, -antes, -antes * (OLD.EST_SOLI IS NOT DISTINCT FROM 'T')::integer,
                                      -antes * public.RID_COLA_DEBE(OLD.COD_EMPR, OLD.CAS_CONT));
        antes := 0;
    END IF;
    IF TG_OP = 'DELETE' THEN
        PERFORM public.RID_COLA_AVISO(OLD.COD_EMPR, OLD.RMT_TEBE, OLD.CAS_CONT, -antes, -antes * (OLD.EST_SOLI IS NOT DISTINCT FROM 'T')::integer,
                                      -antes * public.RID_COLA_DEBE(OLD.COD_EMPR, OLD.CAS_CONT));
        RETURN OLD;
    END IF;
    tram := ahora * (NEW.EST_SOLI IS NOT DISTINCT FROM 'T')::integer;
    corr := ahora * public.RID_COLA_DEBE(NEW.COD_EMPR, NEW.CAS_CONT);
    IF TG_OP = 'UPDATE' THEN
        tram := tram - antes * (OLD.EST_SOLI IS NOT DISTINCT FROM 'T')::integer;
        corr := corr - antes * public.RID_COLA_DEBE(OLD.COD_EMPR, OLD.CAS_CONT);
    END IF;
    PERFORM public.RID_COLA_AVISO(NEW.COD_EMPR, NEW.RMT_TEBE, NEW.CAS_CONT, ahora - antes, tram, corr);
    RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS TG_NM_TEBEN_COLA ON NM_TEBEN;
CREATE TRIGGER TG_NM_TEBEN_COLA AFTER INSERT OR UPDATE OR DELETE ON NM_TEBEN
    FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_TEBEN_COLA();

-- A notification owed or settled: each request of the case.
CREATE OR REPLACE FUNCTION RID_TG_NM_TEDEC_COLA() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
DECLARE
    fila record := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    antes integer := 0; ahora integer := 0;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        antes := (OLD.IND_CORR IN ('F', 'E'))::integer;
    END IF;
    IF TG_OP <> 'DELETE' THEN
        ahora := (NEW.IND_CORR IN ('F', 'E'))::integer;
    END IF;
    PERFORM public.RID_COLA_AVISO(t.COD_EMPR, t.RMT_TEBE, t.CAS_CONT, 0, 0,
                                  public.RID_COLA_LISTADA(t.COD_EMPR, t.CAS_CONT) * (ahora - antes))
       FROM public.NM_TEBEN t WHERE t.COD_EMPR = fila.COD_EMPR AND t.CAS_CONT = fila.CAS_CONT;
    RETURN fila;
END
$$;
DROP TRIGGER IF EXISTS TG_NM_TEDEC_COLA ON NM_TEDEC;
CREATE TRIGGER TG_NM_TEDEC_COLA AFTER INSERT OR UPDATE OR DELETE ON NM_TEDEC
    FOR EACH ROW EXECUTE FUNCTION RID_TG_NM_TEDEC_COLA();

-- A case's first step written after its requests lists them.
CREATE OR REPLACE FUNCTION RID_TG_WF_NHTAR_COLA() RETURNS trigger
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS
$$
DECLARE
    fila record := CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
    signo integer := CASE WHEN TG_OP = 'DELETE' THEN -1 ELSE 1 END;
BEGIN
    IF fila.RMT_CONT = 1 AND EXISTS (SELECT 1 FROM public.BI_EMPLE c
                                      WHERE c.COD_EMPR = fila.COD_EMPR AND c.COD_EMPL = fila.COD_EMPL) THEN
        PERFORM public.RID_COLA_AVISO(t.COD_EMPR, t.RMT_TEBE, t.CAS_CONT, signo, signo * (t.EST_SOLI IS NOT DISTINCT FROM 'T')::integer,
                                      signo * public.RID_COLA_DEBE(t.COD_EMPR, t.CAS_CONT))
           FROM public.NM_TEBEN t WHERE t.COD_EMPR = fila.COD_EMPR AND t.CAS_CONT = fila.CAS_CONT;
    END IF;
    RETURN fila;
END
$$;
DROP TRIGGER IF EXISTS TG_WF_NHTAR_COLA ON WF_NHTAR;
CREATE TRIGGER TG_WF_NHTAR_COLA AFTER INSERT OR DELETE ON WF_NHTAR
    FOR EACH ROW EXECUTE FUNCTION RID_TG_WF_NHTAR_COLA();
