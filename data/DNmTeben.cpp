/*
 * Builds a set of client datasets around one list of requests and keeps look-ups, history and the
 * form's buttons in step with the current row. The constructor lays out fields, parameters and
 * handlers once; the server comes later, when SetForm hands every dataset the form's connection.
 * From then on the list drives the rest: a computed row fills its names, age and filing number
 * from small look-ups, a move loads the case's responsible and the history, and a stored change
 * renews the buttons and the history. The look-up datasets are shared by all rows, so they hold
 * whatever was opened last.
 */
#include "DNmTeben.h"

#include "Application.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "SysUtils.h"

#include <cmath>
#include <limits>

using rid::SClientDataSet;
using rid::TField;
using rid::TFieldType;

TDtmNmTeben* DtmNmTeben = nullptr;

namespace {

// The program code under which QryNmTebenCalcFields searches the filing log; rows logged under
// another program are not found.
const QString kProgBensf = QStringLiteral("ZNmBensf");

// A persistent field of the layout: a column of the dataset's main table
// carries its origin name; the label is what grids and captions show.
TField& Campo(SClientDataSet& ds, const QString& name, TFieldType type, int size, bool required,
              const QString& label = {}, bool origin = false)
{
    TField& f = ds.AddField(name, type, size, required);
    f.DisplayLabel = label;
    if (origin)
        f.Origin = name;
    // Returned by reference so that a caller can keep the field's address, as CrearSolicitudes
    // does, or go on to set its ProviderFlags.
    return f;
}

// A field with no column behind it: its value is whatever the OnCalcFields handler puts there, so
// it never gets an origin name.
TField& Calculado(SClientDataSet& ds, const QString& name, TFieldType type, int size, const QString& label)
{
    TField& f = ds.AddCalcField(name, type, size);
    f.DisplayLabel = label;
    return f;
}

void Parametro(SClientDataSet& ds, const QString& name, TFieldType type) { ds.AddParam(name, type); }

} // namespace

// The layout has to exist before anything is opened, because the handlers work through field
// pointers that CrearConjuntos fills in. No dataset has a server yet when the constructor returns.
TDtmNmTeben::TDtmNmTeben(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmNmTeben"));
    CrearConjuntos();
    DataModuleCreate(this);
}

TDtmNmTeben::~TDtmNmTeben() = default;

// Takes the form without owning it. The datasets are given the address of the form's own
// connection, so a form that goes away before the module must first be replaced by null, which
// detaches them all.
void TDtmNmTeben::SetForm(IFrmNmTeben* form)
{
    form_ = form;
    rid::SDCOMConnection* connection = form ? &form->DCOMCnction() : nullptr;
    // The same datasets are listed at the end of CrearConjuntos. One added to the module belongs
    // in both lists; left out here, it would not follow the form's connection.
    for (SClientDataSet* ds : {&QryNmTeben, &QryGnEmpre, &QryGnWebse, &QryNmConce, &QryBiFamil, &QryBiEmple,
                               &QryGnLogfi, &QryWfNhtar, &QryGnUsuar, &QryNmBensf, &QryNmBensfI, &QryTemporal,
                               &QryNmParfs, &QryNmVarig, &QryGnInfno, &QryNmTedec, &QryNmTebenB, &QryWfNhtarH,
                               &QryNmTedecP})
        ds->RemoteServer = connection;
}

// The one way to the form for the handlers. Without a form it throws a readable message instead of
// following a null pointer, so moving through or posting to the list with its handlers attached
// requires SetForm first.
IFrmNmTeben& TDtmNmTeben::Forma() const
{
    if (!form_)
        throw rid::Exception(QStringLiteral("El formulario de solicitudes no está disponible."));
    return *form_;
}

// ------------------------------------------------------------------ layout

void TDtmNmTeben::CrearSolicitudes()
{
    SClientDataSet& q = QryNmTeben;
    q.ProviderName = QStringLiteral("DtsPNmTeben");
    q.SMainTable = QStringLiteral("NM_TEBEN");
    q.Tag = 1;
    q.KeyFields = QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("RMT_TEBE")};
    // A screenful and a margin at the start: a site keeps every decided
    // request listed, and the reviewer reads the top of the list first.
    q.PacketRecords = 100;
    // The workflow row with RMT_CONT = 1 ties a request to its responsible, and BI_EMPLE is joined
    // on that row's COD_EMPL. NOM_EMPL and APE_EMPL are therefore the responsible's names; the
    // applicant's are looked up in QryNmTebenCalcFields. The joins are inner: a request whose case
    // lacks that workflow row, or whose responsible is not in BI_EMPLE, is not listed. The
    // subselect stands for a single value, so at most one NM_TEDEC row per company and case may be
    // in state F or E.
    q.SQL = QStringList{
        QStringLiteral("SELECT A.ACT_USUA, A.ACT_HORA, A.ACT_ESTA,"),
        QStringLiteral("       A.CAS_CONT, B.COD_RESP, A.COD_EMPR,"),
        QStringLiteral("\t   A.COD_EMPL, A.NRO_CONT, A.COD_FAMI, "),
        QStringLiteral("\t   A.COD_CONC, A.RMT_TEBE, A.TIP_APLI, "),
        QStringLiteral("\t   A.FEC_FALE, A.FEC_FALF, A.TIP_SOLI, "),
        QStringLiteral("\t   A.FEC_FINA, A.FEC_INIC, A.EST_SOLI, "),
        QStringLiteral("\t   A.FEC_NOVE, A.OBS_ERVA,  C.NOM_EMPL, "),
        QStringLiteral("\t   C.APE_EMPL,"),
        // The notification owed, read with the row it marks.
        QStringLiteral("\t   (SELECT D.IND_CORR FROM NM_TEDEC D WHERE D.COD_EMPR = A.COD_EMPR"),
        QStringLiteral("\t       AND D.CAS_CONT = A.CAS_CONT AND D.IND_CORR IN ('F', 'E')) AS IND_CORR"),
        QStringLiteral("  FROM NM_TEBEN A, WF_NHTAR B, BI_EMPLE C"),
        QStringLiteral(" WHERE A.COD_EMPR = B.COD_EMPR"),
        QStringLiteral("   AND A.CAS_CONT = B.CAS_CONT"),
        QStringLiteral("   AND C.COD_EMPR = B.COD_EMPR"),
        QStringLiteral("   AND C.COD_EMPL = B.COD_EMPL"),
        QStringLiteral("   AND B.RMT_CONT = 1"),
    };

    const QString fmt = QStringLiteral(" 000 ");
    // The addresses of the fields are kept in members, and the handlers read the current row
    // through them without a search by name. A field renamed here must be renamed in the SELECT
    // above as well.
    QryNmTebenACT_USUA = &Campo(q, QStringLiteral("ACT_USUA"), TFieldType::ftString, 8, true, QStringLiteral("Usuario"), true);
    QryNmTebenACT_HORA = &Campo(q, QStringLiteral("ACT_HORA"), TFieldType::ftDateTime, 0, true, QStringLiteral("Fecha"), true);
    QryNmTebenACT_ESTA = &Campo(q, QStringLiteral("ACT_ESTA"), TFieldType::ftFixedChar, 1, true, QStringLiteral("Operación"), true);
    QryNmTebenCAS_CONT = &Campo(q, QStringLiteral("CAS_CONT"), TFieldType::ftInteger, 0, false, QStringLiteral("Caso"), true);
    // Read from WF_NHTAR and not from NM_TEBEN, hence no origin. The same goes for NOM_EMPL,
    // APE_EMPL and IND_CORR further down; marking them as columns of the main table would be
    // untrue.
    QryNmTebenCOD_RESP = &Campo(q, QStringLiteral("COD_RESP"), TFieldType::ftFloat, 0, true, QStringLiteral("Responsable"));
    QryNmTebenCOD_RESP->DisplayFormat = fmt;
    QryNmTebenCOD_EMPR = &Campo(q, QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 0, true, QStringLiteral("Codigo Empresa"), true);
    QryNmTebenCOD_EMPL = &Campo(q, QStringLiteral("COD_EMPL"), TFieldType::ftFloat, 0, true, QStringLiteral("Empleado"), true);
    QryNmTebenNRO_CONT = &Campo(q, QStringLiteral("NRO_CONT"), TFieldType::ftString, 12, true, QStringLiteral("Nro Contrato"), true);
    QryNmTebenCOD_FAMI = &Campo(q, QStringLiteral("COD_FAMI"), TFieldType::ftFloat, 0, true, QStringLiteral("Familiar"), true);
    QryNmTebenCOD_FAMI->DisplayFormat = fmt;
    QryNmTebenCOD_CONC = &Campo(q, QStringLiteral("COD_CONC"), TFieldType::ftSmallint, 0, true, QStringLiteral("Concepto"), true);
    QryNmTebenRMT_TEBE = &Campo(q, QStringLiteral("RMT_TEBE"), TFieldType::ftInteger, 0, true, QStringLiteral("Secuencial"), true);
    QryNmTebenTIP_APLI = &Campo(q, QStringLiteral("TIP_APLI"), TFieldType::ftSmallint, 0, false, QStringLiteral("Tipo Aplicación"), true);
    QryNmTebenFEC_FALE = &Campo(q, QStringLiteral("FEC_FALE"), TFieldType::ftDateTime, 0, false, QStringLiteral("Fecha Fallecimiento Empleado"), true);
    QryNmTebenFEC_FALF = &Campo(q, QStringLiteral("FEC_FALF"), TFieldType::ftDateTime, 0, false, QStringLiteral("Fecha Fallecimiento Familiar"), true);
    QryNmTebenTIP_SOLI = &Campo(q, QStringLiteral("TIP_SOLI"), TFieldType::ftFixedChar, 1, false, QStringLiteral("Tipo Solicitud"), true);
    QryNmTebenFEC_FINA = &Campo(q, QStringLiteral("FEC_FINA"), TFieldType::ftDateTime, 0, false, QStringLiteral("Fecha Final"), true);
    QryNmTebenFEC_INIC = &Campo(q, QStringLiteral("FEC_INIC"), TFieldType::ftDateTime, 0, false, QStringLiteral("Fecha Inicial"), true);
    QryNmTebenEST_SOLI = &Campo(q, QStringLiteral("EST_SOLI"), TFieldType::ftFixedChar, 1, false, QStringLiteral("Estado Solicitud"), true);
    QryNmTebenFEC_NOVE = &Campo(q, QStringLiteral("FEC_NOVE"), TFieldType::ftDateTime, 0, false, QStringLiteral("Fecha Novedad"), true);
    QryNmTebenOBS_ERVA = &Campo(q, QStringLiteral("OBS_ERVA"), TFieldType::ftMemo, 0, false, QStringLiteral("Observación"), true);
    QryNmTebenNOM_EMPL = &Campo(q, QStringLiteral("NOM_EMPL"), TFieldType::ftString, 25, false, QStringLiteral("Nombre Responsable"));
    QryNmTebenAPE_EMPL = &Campo(q, QStringLiteral("APE_EMPL"), TFieldType::ftString, 25, false, QStringLiteral("Apellido Responsable"));
    // Null when the subselect finds no row in state F or E, which is why the field is not
    // required.
    QryNmTebenIND_CORR = &Campo(q, QStringLiteral("IND_CORR"), TFieldType::ftFixedChar, 1, false, QStringLiteral("Correo pendiente"));
    // From here on the fields are absent from the SELECT; QryNmTebenCalcFields fills them row by
    // row.
    QryNmTebenDtfNmbEmpl = &Calculado(q, QStringLiteral("DtfNmbEmpl"), TFieldType::ftString, 40, QStringLiteral("Nombre Empleado"));
    QryNmTebenDtfNmbFami = &Calculado(q, QStringLiteral("DtfNmbFami"), TFieldType::ftString, 40, QStringLiteral("Nombre Familiar"));
    QryNmTebenDtfNmbConc = &Calculado(q, QStringLiteral("DtfNmbConc"), TFieldType::ftString, 40, QStringLiteral("Nombre Concepto"));
    QryNmTebenDtfIndRadi = &Calculado(q, QStringLiteral("DtfIndRadi"), TFieldType::ftString, 1, QStringLiteral("Indicador Contingencia"));
    QryNmTebenDtfNroRadi = &Calculado(q, QStringLiteral("DtfNroRadi"), TFieldType::ftString, 60, QStringLiteral("Nro Radicado"));
    QryNmTebenDtfEdadFami = &Calculado(q, QStringLiteral("DtfEdadFami"), TFieldType::ftInteger, 0, QStringLiteral("Edad Familiar"));

    // The handlers ignore the dataset they are given and use the module's own field pointers, so
    // they fit this list only and cannot be hung on another dataset.
    q.BeforePost = [this](SClientDataSet& ds) { QryNmTebenBeforePost(ds); };
    q.AfterPost = [this](SClientDataSet& ds) { QryNmTebenAfterPost(ds); };
    q.AfterScroll = [this](SClientDataSet& ds) { QryNmTebenAfterScroll(ds); };
    q.OnCalcFields = [this](SClientDataSet& ds) { QryNmTebenCalcFields(ds); };
}

// Declares each dataset's provider, parameters and fields. The names are looked up as text at run
// time: a parameter or field misspelt here goes unnoticed by the compiler and shows only when a
// handler asks for it through ParamByName or FieldByName.
void TDtmNmTeben::CrearConjuntos()
{
    using T = TFieldType;
    // Converts byte by byte as Latin-1, which suits the plain ASCII names below. Accented text,
    // such as the labels of the request list, would be garbled if the source is UTF-8 and needs
    // QStringLiteral.
    const auto s = [](const char* text) { return QString::fromLatin1(text); };

    CrearSolicitudes();

    QryGnEmpre.ProviderName = s("DtsPGnEmpre");
    Parametro(QryGnEmpre, s("P_COD_EMPR"), T::ftSmallint);
    Campo(QryGnEmpre, s("BMP_REPO"), T::ftBlob, 0, false);
    Campo(QryGnEmpre, s("INI_EMPR"), T::ftString, 10, false);
    Campo(QryGnEmpre, s("NOM_EMPR"), T::ftString, 80, false);
    Campo(QryGnEmpre, s("NIT_EMPR"), T::ftFloat, 0, false);

    QryGnWebse.ProviderName = s("DtsPGnWebse");
    Parametro(QryGnWebse, s("P_COD_EMPR"), T::ftSmallint);
    Campo(QryGnWebse, s("RUT_CONT"), T::ftString, 255, false);
    Campo(QryGnWebse, s("WES_URLU"), T::ftString, 100, false);

    // The next three look-ups give the list its concept, beneficiary and employee names. They take
    // their parameters from the row being computed and are reopened for it.
    QryNmConce.ProviderName = s("DtsPNmConce");
    Parametro(QryNmConce, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryNmConce, s("P_COD_CONC"), T::ftSmallint);
    Campo(QryNmConce, s("NOM_CONC"), T::ftString, 40, false);

    QryBiFamil.ProviderName = s("DtsPBiFamil");
    Parametro(QryBiFamil, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryBiFamil, s("P_COD_EMPL"), T::ftFloat);
    Parametro(QryBiFamil, s("P_COD_FAMI"), T::ftFloat);
    Campo(QryBiFamil, s("NOM_FAMI"), T::ftString, 40, false);
    Campo(QryBiFamil, s("APE_FAMI"), T::ftString, 40, false);
    // The beneficiary's age is computed from this date; when there is no family row, the
    // employee's FEC_NACI below takes its place.
    Campo(QryBiFamil, s("FEC_NACI"), T::ftDateTime, 0, false);

    QryBiEmple.ProviderName = s("DtsPBiEmple");
    Parametro(QryBiEmple, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryBiEmple, s("P_COD_EMPL"), T::ftFloat);
    Campo(QryBiEmple, s("NOM_EMPL"), T::ftString, 25, false);
    Campo(QryBiEmple, s("APE_EMPL"), T::ftString, 25, false);
    Campo(QryBiEmple, s("FEC_NACI"), T::ftDateTime, 0, false);

    QryGnLogfi.ProviderName = s("DtsPGnLogfi");
    Parametro(QryGnLogfi, s("P_COD_EMPR"), T::ftSmallint);
    // An integer here, while the other look-ups take the employee as a float. QryNmTebenCalcFields
    // has to check the range before it converts the code.
    Parametro(QryGnLogfi, s("P_COD_EMPL"), T::ftInteger);
    Parametro(QryGnLogfi, s("P_RMT_REGI"), T::ftInteger);
    Parametro(QryGnLogfi, s("P_COD_PROG"), T::ftString);
    Campo(QryGnLogfi, s("LOG_IDFL"), T::ftString, 50, false);
    Campo(QryGnLogfi, s("LOG_USCO"), T::ftFixedChar, 1, true);

    // Reopened on each move in the list with the row's case as its only parameter; COD_RESP is
    // what the form is then told.
    QryWfNhtar.ProviderName = s("DtsPWfNhtar");
    Parametro(QryWfNhtar, s("P_CAS_CONT"), T::ftInteger);
    Campo(QryWfNhtar, s("CAS_CONT"), T::ftInteger, 0, true);
    Campo(QryWfNhtar, s("COD_RESP"), T::ftFloat, 0, true);
    Campo(QryWfNhtar, s("COD_FLUJ"), T::ftSmallint, 0, true);

    // The provider's name ends in an i that the dataset's name lacks. The string is what counts,
    // so it must not be "corrected" to match the member.
    QryGnUsuar.ProviderName = s("DtsPGnUsuari");
    Parametro(QryGnUsuar, s("P_COD_USUA"), T::ftString);
    Campo(QryGnUsuar, s("COD_EMPL"), T::ftFloat, 0, false);
    Campo(QryGnUsuar, s("USU_WIND"), T::ftString, 30, false);

    // The beneficiary row of a request; its key locates the row on update.
    QryNmBensf.ProviderName = s("DtsPNmBensf");
    QryNmBensf.SMainTable = s("NM_BENSF");
    Parametro(QryNmBensf, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryNmBensf, s("P_NRO_CONT"), T::ftString);
    Parametro(QryNmBensf, s("P_COD_EMPL"), T::ftFloat);
    Parametro(QryNmBensf, s("P_COD_FAMI"), T::ftFloat);
    Parametro(QryNmBensf, s("P_COD_CONC"), T::ftSmallint);
    Campo(QryNmBensf, s("ACT_USUA"), T::ftString, 8, false);
    Campo(QryNmBensf, s("ACT_HORA"), T::ftDateTime, 0, false);
    Campo(QryNmBensf, s("ACT_ESTA"), T::ftFixedChar, 1, false);
    Campo(QryNmBensf, s("IND_INAC"), T::ftFixedChar, 1, false);
    Campo(QryNmBensf, s("FEC_NOVE"), T::ftDateTime, 0, false);
    Campo(QryNmBensf, s("FEC_FINA"), T::ftDateTime, 0, false);
    Campo(QryNmBensf, s("FEC_NOVS"), T::ftDateTime, 0, false);
    Campo(QryNmBensf, s("TIP_APLI"), T::ftSmallint, 0, true);
    {
        // One set of flags for the four key fields, so that they cannot drift apart. COD_EMPR
        // joins as a calculated field, the other three as columns with an origin. COD_CONC is a
        // parameter of the opening but carries no key flags.
        const rid::TProviderFlags key{true, true, true};
        TField& empr = QryNmBensf.AddCalcField(s("COD_EMPR"), T::ftSmallint);
        empr.ProviderFlags = key;
        Campo(QryNmBensf, s("COD_EMPL"), T::ftFloat, 0, true, {}, true).ProviderFlags = key;
        Campo(QryNmBensf, s("NRO_CONT"), T::ftString, 12, true, {}, true).ProviderFlags = key;
        Campo(QryNmBensf, s("COD_FAMI"), T::ftFloat, 0, true, {}, true).ProviderFlags = key;
    }
    Campo(QryNmBensf, s("COD_CONC"), T::ftSmallint, 0, false);

    // Only new beneficiary rows go through this one.
    QryNmBensfI.ProviderName = s("DtsPNmBensfI");
    // The same table as QryNmBensf, but with no parameters, and with company and concept as
    // ordinary required fields: a new row has to bring its whole identity along, where the other
    // dataset gets it from the row it opened.
    QryNmBensfI.SMainTable = s("NM_BENSF");
    Campo(QryNmBensfI, s("ACT_USUA"), T::ftString, 8, false);
    Campo(QryNmBensfI, s("ACT_HORA"), T::ftDateTime, 0, false);
    Campo(QryNmBensfI, s("ACT_ESTA"), T::ftFixedChar, 1, false);
    Campo(QryNmBensfI, s("COD_EMPR"), T::ftSmallint, 0, true);
    Campo(QryNmBensfI, s("COD_EMPL"), T::ftFloat, 0, true);
    Campo(QryNmBensfI, s("NRO_CONT"), T::ftString, 12, true);
    Campo(QryNmBensfI, s("TIP_APLI"), T::ftSmallint, 0, false);
    Campo(QryNmBensfI, s("FEC_FALE"), T::ftDateTime, 0, false);
    Campo(QryNmBensfI, s("FEC_FALF"), T::ftDateTime, 0, false);
    Campo(QryNmBensfI, s("IND_INAC"), T::ftFixedChar, 1, false);
    Campo(QryNmBensfI, s("FEC_NOVE"), T::ftDateTime, 0, false);
    Campo(QryNmBensfI, s("FEC_FINA"), T::ftDateTime, 0, false);
    Campo(QryNmBensfI, s("FEC_NOVS"), T::ftDateTime, 0, false);
    Campo(QryNmBensfI, s("COD_FAMI"), T::ftFloat, 0, true);
    Campo(QryNmBensfI, s("COD_CONC"), T::ftSmallint, 0, true);

    // Ad-hoc statements are set on it before each opening.
    QryTemporal.ProviderName = s("DtsPTemporal");

    QryNmParfs.ProviderName = s("DtsPNmParfs");
    Parametro(QryNmParfs, s("P_COD_EMPR"), T::ftSmallint);
    Campo(QryNmParfs, s("COD_CONC"), T::ftSmallint, 0, false);

    QryNmVarig.ProviderName = s("DtsPNmVarig");
    Parametro(QryNmVarig, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryNmVarig, s("P_COD_VARI"), T::ftString);
    Campo(QryNmVarig, s("NOM_VARI"), T::ftString, 30, false);

    QryGnInfno.ProviderName = s("DtsPGnInfno");
    Parametro(QryGnInfno, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryGnInfno, s("P_COD_PROG"), T::ftString);
    Parametro(QryGnInfno, s("P_TIP_MAIL"), T::ftString);
    Campo(QryGnInfno, s("COD_EMPR"), T::ftSmallint, 0, true);
    Campo(QryGnInfno, s("COD_PROG"), T::ftString, 8, true);
    Campo(QryGnInfno, s("ASU_NTOM"), T::ftString, 255, false);
    Campo(QryGnInfno, s("CUE_RPOM"), T::ftMemo, 0, false);
    Campo(QryGnInfno, s("COR_EMPL"), T::ftFixedChar, 1, false);
    Campo(QryGnInfno, s("TIP_MAIL"), T::ftString, 2, true);

    // The stored state of the current request's decision (dynamic fields).
    QryNmTedec.ProviderName = s("DtsPNmTedec");
    // Found by company and RMT_TEBE, the pair that is also the list's KeyFields, whereas the
    // list's own subselect reaches NM_TEDEC through the case number.
    Parametro(QryNmTedec, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryNmTedec, s("P_RMT_TEBE"), T::ftInteger);
    QryNmTebenB.ProviderName = s("DtsPNmTebenB");
    Parametro(QryNmTebenB, s("P_COD_EMPR"), T::ftSmallint);
    Parametro(QryNmTebenB, s("P_RMT_TEBE"), T::ftInteger);
    CrearHistorial();

    // Settings common to every dataset, applied in one place after the individual layouts. A new
    // dataset has to be entered here as well as in SetForm.
    for (SClientDataSet* ds : {&QryNmTeben, &QryGnEmpre, &QryGnWebse, &QryNmConce, &QryBiFamil, &QryBiEmple,
                               &QryGnLogfi, &QryWfNhtar, &QryGnUsuar, &QryNmBensf, &QryNmBensfI, &QryTemporal,
                               &QryNmParfs, &QryNmVarig, &QryGnInfno, &QryNmTedec, &QryNmTebenB, &QryWfNhtarH,
                               &QryNmTedecP}) {
        ds->Company = 0;
        ds->SAuditFields = true;
    }
}

// Runs last in the constructor and sets the handler of a move. Whoever wants the list without it
// must clear AfterScroll after construction, as ListAlone does; clearing it any earlier would be
// undone here.
void TDtmNmTeben::DataModuleCreate(QObject*)
{
    QryNmTeben.AfterScroll = [this](SClientDataSet& ds) { QryNmTebenAfterScroll(ds); };
}

// ------------------------------------------------------------------ events

int TDtmNmTeben::EdadEnAnos(const QDateTime& nacimiento, const QDateTime& ahora)
{
    // Wall-clock difference, as date-time values subtract: whole days plus the
    // difference of the times of day, with no daylight-saving correction.
    const double dias = static_cast<double>(nacimiento.date().daysTo(ahora.date()))
                        + (ahora.time().msecsSinceStartOfDay() - nacimiento.time().msecsSinceStartOfDay())
                              / 86400000.0;
    // A year counts as 365 days and the fraction is cut off: 6,569.5 days give 17.99 and so 17,
    // while 6,570 days give 18. Truncation goes toward zero, so a birth date less than a year
    // ahead of now gives 0, not -1.
    return static_cast<int>(std::trunc(dias / 365.0));
}

// Runs for each row whose calculated fields are needed and may open up to five look-ups: employee,
// family, employee again when there is no family row, concept and filing log. Any work added here
// is multiplied by the rows fetched. The log comes last because its range check leaves the method
// early; a step placed after it would be skipped for large employee codes.
void TDtmNmTeben::QryNmTebenCalcFields(SClientDataSet&)
{
    // All look-ups below use the company held in the application's Tag, not the COD_EMPR of the
    // row.
    const int empresa = rid::Application().Tag;
    const auto nombre = [](SClientDataSet& ds, const char* nom, const char* ape) {
        return ds.FieldByName(QString::fromLatin1(nom)).AsString() + QStringLiteral(" ")
               + ds.FieldByName(QString::fromLatin1(ape)).AsString();
    };
    // An unknown birth date leaves the age blank; a 0 would read as a child in its first year.
    const auto edad = [this](const TField& nacimiento) {
        if (nacimiento.IsNull())
            QryNmTebenDtfEdadFami->Clear();
        else
            QryNmTebenDtfEdadFami->SetAsInteger(EdadEnAnos(nacimiento.AsDateTime(), rid::Now()));
    };
    // Closing first makes the new parameter values count, since they are taken up when the dataset
    // opens. The other look-ups follow the same order of close, set, open.
    const auto abrirEmpleado = [&] {
        QryBiEmple.Close();
        QryBiEmple.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
        QryBiEmple.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsFloat(QryNmTebenCOD_EMPL->AsFloat());
        QryBiEmple.Open();
    };

    // A row still being filled in may have no employee, family or concept yet; each null code
    // skips its own look-up and leaves that name unset.
    if (!QryNmTebenCOD_EMPL->IsNull()) {
        abrirEmpleado();
        QryNmTebenDtfNmbEmpl->SetAsString(nombre(QryBiEmple, "NOM_EMPL", "APE_EMPL"));
    }

    if (!QryNmTebenCOD_FAMI->IsNull()) {
        QryBiFamil.Close();
        QryBiFamil.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
        // A family code is searched together with its employee, so the same code may occur under
        // different employees.
        QryBiFamil.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsFloat(QryNmTebenCOD_EMPL->AsFloat());
        QryBiFamil.ParamByName(QStringLiteral("P_COD_FAMI")).SetAsFloat(QryNmTebenCOD_FAMI->AsFloat());
        QryBiFamil.Open();
        if (!QryBiFamil.IsEmpty()) {
            QryNmTebenDtfNmbFami->SetAsString(nombre(QryBiFamil, "NOM_FAMI", "APE_FAMI"));
            edad(QryBiFamil.FieldByName(QStringLiteral("FEC_NACI")));
        } else {
            // No family row: the employee is the beneficiary.
            abrirEmpleado();
            QryNmTebenDtfNmbFami->SetAsString(nombre(QryBiEmple, "NOM_EMPL", "APE_EMPL"));
            edad(QryBiEmple.FieldByName(QStringLiteral("FEC_NACI")));
        }
    }

    if (!QryNmTebenCOD_CONC->IsNull()) {
        QryNmConce.Close();
        QryNmConce.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
        QryNmConce.ParamByName(QStringLiteral("P_COD_CONC")).SetAsSmallInt(QryNmTebenCOD_CONC->AsInteger());
        QryNmConce.Open();
        QryNmTebenDtfNmbConc->SetAsString(QryNmConce.FieldByName(QStringLiteral("NOM_CONC")).AsString());
    }

    // The filing log keys the employee as a 32-bit number; a code beyond it
    // cannot have a log row, so the look-up is not made.
    const double empleado = std::nearbyint(QryNmTebenCOD_EMPL->AsFloat());
    // Closed before the range check, so that a row that skips the look-up does not leave the
    // previous row's log entry open.
    QryGnLogfi.Close();
    // Converting a double outside the range of int is undefined in C++, so the test must precede
    // the cast. 3,000,000,000 exceeds 2,147,483,647 and returns here, with both filing fields left
    // unset.
    if (empleado < std::numeric_limits<qint32>::min() || empleado > std::numeric_limits<qint32>::max())
        return;
    QryGnLogfi.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
    QryGnLogfi.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsInteger(static_cast<int>(empleado));
    // The log's record number is matched with the case, CAS_CONT, and not with the request's
    // RMT_TEBE.
    QryGnLogfi.ParamByName(QStringLiteral("P_RMT_REGI")).SetAsInteger(QryNmTebenCAS_CONT->AsInteger());
    QryGnLogfi.ParamByName(QStringLiteral("P_COD_PROG")).SetAsString(kProgBensf);
    QryGnLogfi.Open();
    QryNmTebenDtfIndRadi->SetAsString(QryGnLogfi.FieldByName(QStringLiteral("LOG_USCO")).AsString());
    QryNmTebenDtfNroRadi->SetAsString(QryGnLogfi.FieldByName(QStringLiteral("LOG_IDFL")).AsString());
}

// Sets the three buttons from the current row alone, so it can be called again at any time; both a
// move and a post end up here.
void TDtmNmTeben::ReglaBotones()
{
    // Only a request in process can be decided.
    const bool enTramite = QryNmTebenEST_SOLI->AsString() == QStringLiteral("T");
    IFrmNmTeben& forma = Forma();
    forma.SetAprobarEnabled(enTramite);
    forma.SetRechazoEnabled(enTramite);
    // The emptiness test must stand first: it keeps EstadoNotificacion from being asked about a
    // row number when the list has no rows. Resending needs a non-empty notification state and
    // does not depend on EST_SOLI.
    forma.SetReenviarEnabled(!QryNmTeben.IsEmpty() && !EstadoNotificacion(QryNmTeben.RecNo()).isEmpty());
}

// Brings everything that depends on the current row up to date: first the responsible of its case,
// then the buttons, then the history. With no form set it throws before the last two are reached.
void TDtmNmTeben::QryNmTebenAfterScroll(SClientDataSet&)
{
    QryWfNhtar.Close();
    QryWfNhtar.ParamByName(QStringLiteral("P_CAS_CONT")).SetAsInteger(QryNmTebenCAS_CONT->AsInteger());
    QryWfNhtar.Open();
    // A case without workflow rows has no responsible: 0 matches no user.
    Forma().SetCodUsuaA(QryWfNhtar.FieldByName(QStringLiteral("COD_RESP")).AsFloat());
    ReglaBotones();
    AbrirHistorial();
}

// A post stays on the same row, so the work of a move is not repeated by itself. Once EST_SOLI is
// no longer T, this call is what disables approving and rejecting. The responsible is not read
// again here.
void TDtmNmTeben::QryNmTebenAfterPost(SClientDataSet&)
{
    ReglaBotones();
    // A stored decision has added its step.
    AbrirHistorial();
}

void TDtmNmTeben::QryNmTebenBeforePost(SClientDataSet&) {}
