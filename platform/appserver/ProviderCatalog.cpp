#include "ProviderCatalog.h"

#include "SqlDialect.h"

namespace rid {

namespace {

using T = TFieldType;

const QVector<ProviderDef>& catalog()
{
    static const QVector<ProviderDef> providers = {
        {"DtsPNmTeben", nullptr, {}},
        {"DtsPTemporal", nullptr, {}},
        {"DtsPGnEmpre",
         "SELECT BMP_REPO, INI_EMPR, NOM_EMPR, NIT_EMPR FROM GN_EMPRE WHERE COD_EMPR = :P_COD_EMPR",
         {{"P_COD_EMPR", T::ftSmallint}}},
        {"DtsPGnWebse",
         "SELECT RUT_CONT, WES_URLU FROM GN_WEBSE WHERE COD_EMPR = :P_COD_EMPR",
         {{"P_COD_EMPR", T::ftSmallint}}},
        {"DtsPNmParfs",
         "SELECT COD_CONC FROM NM_PARFS WHERE COD_EMPR = :P_COD_EMPR",
         {{"P_COD_EMPR", T::ftSmallint}}},
        {"DtsPNmConce",
         "SELECT NOM_CONC FROM NM_CONCE WHERE COD_EMPR = :P_COD_EMPR AND COD_CONC = :P_COD_CONC",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_COD_CONC", T::ftSmallint}}},
        {"DtsPBiFamil",
         "SELECT NOM_FAMI, APE_FAMI, FEC_NACI FROM BI_FAMIL"
         " WHERE COD_EMPR = :P_COD_EMPR AND COD_EMPL = :P_COD_EMPL AND COD_FAMI = :P_COD_FAMI",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_COD_EMPL", T::ftFloat}, {"P_COD_FAMI", T::ftFloat}}},
        {"DtsPBiEmple",
         "SELECT NOM_EMPL, APE_EMPL, FEC_NACI FROM BI_EMPLE WHERE COD_EMPR = :P_COD_EMPR AND COD_EMPL = :P_COD_EMPL",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_COD_EMPL", T::ftFloat}}},
        {"DtsPGnLogfi",
         "SELECT LOG_IDFL, LOG_USCO FROM GN_LOGFI"
         " WHERE COD_EMPR = :P_COD_EMPR AND COD_EMPL = :P_COD_EMPL AND RMT_REGI = :P_RMT_REGI"
         " AND COD_PROG = :P_COD_PROG",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_COD_EMPL", T::ftInteger}, {"P_RMT_REGI", T::ftInteger},
          {"P_COD_PROG", T::ftString}}},
        // The case's steps from the first on: the first row names the case's responsible.
        {"DtsPWfNhtar",
         "SELECT CAS_CONT, COD_RESP, COD_FLUJ FROM WF_NHTAR WHERE CAS_CONT = :P_CAS_CONT ORDER BY RMT_CONT",
         {{"P_CAS_CONT", T::ftInteger}}},
        {"DtsPGnUsuari",
         "SELECT COD_EMPL, USU_WIND FROM GN_USUAR WHERE COD_USUA = :P_COD_USUA",
         {{"P_COD_USUA", T::ftString}}},
        // COD_EMPR comes back so that a change finds the row by its full key.
        {"DtsPNmBensf",
         "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, IND_INAC, FEC_NOVE, FEC_FINA, FEC_NOVS, TIP_APLI,"
         " COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI, COD_CONC FROM NM_BENSF"
         " WHERE COD_EMPR = :P_COD_EMPR AND NRO_CONT = :P_NRO_CONT AND COD_EMPL = :P_COD_EMPL"
         " AND COD_FAMI = :P_COD_FAMI AND COD_CONC = :P_COD_CONC",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_NRO_CONT", T::ftString}, {"P_COD_EMPL", T::ftFloat},
          {"P_COD_FAMI", T::ftFloat}, {"P_COD_CONC", T::ftSmallint}},
         true},
        // Opened only to add rows: the columns, no row.
        {"DtsPNmBensfI",
         "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NRO_CONT, TIP_APLI, FEC_FALE, FEC_FALF,"
         " IND_INAC, FEC_NOVE, FEC_FINA, FEC_NOVS, COD_FAMI, COD_CONC FROM NM_BENSF WHERE 1 = 0",
         {}},
        // Holds a request row for the rest of the transaction (PostgreSQL; SQLite
        // holds the whole file from the start of a transaction).
        {"DtsPNmTebenB",
         "SELECT EST_SOLI FROM NM_TEBEN WHERE COD_EMPR = :P_COD_EMPR AND RMT_TEBE = :P_RMT_TEBE",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_RMT_TEBE", T::ftInteger}},
         true},
        // The stored state of a request's decision: read after the row is held,
        // so that it sees what a decision committed meanwhile.
        {"DtsPNmTedec",
         "SELECT T.EST_SOLI, T.CAS_CONT,"
         " (SELECT MAX(W.RMT_CONT) FROM WF_NHTAR W WHERE W.COD_EMPR = T.COD_EMPR AND W.CAS_CONT = T.CAS_CONT"
         " AND W.RMT_CONT IN (2, 3)) AS PAS_DECI,"
         " (SELECT D.TIP_DECI FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT) AS TIP_DECI,"
         " (SELECT D.IND_DOCU FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT) AS IND_DOCU,"
         " (SELECT D.IND_CORR FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT) AS IND_CORR,"
         " (SELECT D.NUM_INTE FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT) AS NUM_INTE,"
         " (SELECT D.ACT_HORA FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT) AS HOR_DECI,"
         " (SELECT D.ACT_USUA FROM NM_TEDEC D WHERE D.COD_EMPR = T.COD_EMPR AND D.CAS_CONT = T.CAS_CONT) AS USU_DECI"
         " FROM NM_TEBEN T WHERE T.COD_EMPR = :P_COD_EMPR AND T.RMT_TEBE = :P_RMT_TEBE",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_RMT_TEBE", T::ftInteger}}},
        // The trail of a case: every step in order, with its responsible's name.
        {"DtsPWfNhtarH",
         "SELECT W.RMT_CONT, W.COD_ESTA, W.COD_RESP, E.NOM_EMPL, E.APE_EMPL, W.ACT_USUA, W.FEC_REGI, W.ACT_HORA"
         " FROM WF_NHTAR W LEFT JOIN BI_EMPLE E ON E.COD_EMPR = W.COD_EMPR AND E.COD_EMPL = W.COD_RESP"
         " WHERE W.COD_EMPR = :P_COD_EMPR AND W.CAS_CONT = :P_CAS_CONT ORDER BY W.RMT_CONT",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_CAS_CONT", T::ftInteger}}},
        // A company's decisions whose notification is owed ("F") or unconfirmed ("E").
        {"DtsPNmTedecP",
         "SELECT CAS_CONT, IND_CORR, NUM_INTE, ERR_CORR, FEC_CORR FROM NM_TEDEC"
         " WHERE COD_EMPR = :P_COD_EMPR AND IND_CORR IN ('F', 'E')",
         {{"P_COD_EMPR", T::ftSmallint}}},
        // The queue at a glance: what the request list lists of a company (its
        // joins and conditions), those in process and those with a notification
        // owed, as the views "Todas", "En trámite" and "Correo pendiente" list
        // them (a case has one decision record at most); of the requests past
        // one key up to another, a range on the table's key. With them, what
        // the count has seen of the list's changes ({MARCA_CAMBIOS}).
        {"DtsPNmTebenCuentas",
         "SELECT COUNT(*) AS NUM_SOLI, {MARCA_CAMBIOS} AS MAR_CAMB,"
         " COALESCE(SUM(CASE WHEN A.EST_SOLI = 'T' THEN 1 ELSE 0 END), 0) AS NUM_TRAM,"
         " COUNT(D.CAS_CONT) AS NUM_CORR"
         " FROM NM_TEBEN A JOIN WF_NHTAR B ON A.COD_EMPR = B.COD_EMPR AND A.CAS_CONT = B.CAS_CONT AND B.RMT_CONT = 1"
         " JOIN BI_EMPLE C ON C.COD_EMPR = B.COD_EMPR AND C.COD_EMPL = B.COD_EMPL"
         " LEFT JOIN NM_TEDEC D ON D.COD_EMPR = A.COD_EMPR AND D.CAS_CONT = A.CAS_CONT AND D.IND_CORR IN ('F', 'E')"
         " WHERE A.COD_EMPR = :P_COD_EMPR AND A.RMT_TEBE > :P_DESDE AND A.RMT_TEBE <= :P_HASTA",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_DESDE", T::ftInteger}, {"P_HASTA", T::ftInteger}}},
        // Where the company's next slice of requests for those counts ends:
        // the key a number of requests past another.
        {"DtsPNmTebenCorte",
         "SELECT RMT_TEBE FROM NM_TEBEN WHERE COD_EMPR = :P_COD_EMPR AND RMT_TEBE > :P_DESDE"
         " ORDER BY COD_EMPR, RMT_TEBE LIMIT 1 OFFSET :P_SALTO",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_DESDE", T::ftInteger}, {"P_SALTO", T::ftInteger}}},
        {"DtsPNmVarig",
         "SELECT NOM_VARI FROM NM_VARIG WHERE COD_EMPR = :P_COD_EMPR AND COD_VARI = :P_COD_VARI",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_COD_VARI", T::ftString}}},
        {"DtsPGnInfno",
         "SELECT COD_EMPR, COD_PROG, ASU_NTOM, CUE_RPOM, COR_EMPL, TIP_MAIL FROM GN_INFNO"
         " WHERE COD_EMPR = :P_COD_EMPR AND COD_PROG = :P_COD_PROG AND TIP_MAIL = :P_TIP_MAIL",
         {{"P_COD_EMPR", T::ftSmallint}, {"P_COD_PROG", T::ftString}, {"P_TIP_MAIL", T::ftString}}},
    };
    return providers;
}

} // namespace

const ProviderDef* FindProvider(const QString& name)
{
    for (const ProviderDef& p : catalog())
        if (name == QLatin1String(p.name))
            return &p;
    return nullptr;
}

QString ProviderStatement(const ProviderDef& def, const QString& commandText, const SqlDialect& dialect)
{
    if (!def.statement)
        return commandText;
    QString text = QString::fromLatin1(def.statement);
    text.replace(QLatin1String("{MARCA_CAMBIOS}"), dialect.ListChangeMark());
    if (def.lockRows)
        text += dialect.ForUpdate();
    return text;
}

} // namespace rid
