// Approval of a request: the beneficiary row, the workflow step and the mark
// on the family record. The caller owns the server transaction around it.
#include "DNmTeben.h"
#include "DNmTebenSentencia.h"

#include "Application.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "SysUtils.h"

#include <QVariantList>

using rid::SClientDataSet;
using rid::TField;

namespace {

// Carries an approval into the tables according to the request's type: P inserts a beneficiary
// row, while R and C change the one already there. Step 2 of the workflow and the mark on the
// family record follow. The values come from the current row of QryNmTeben, so the list must not
// move while Procesar runs. A failure at any point is thrown and leaves the undoing to the
// caller's transaction. EjecutarSentencia is the common way out for the statements with values.
const QString kSqlWfNhtar = QStringLiteral(
    "INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR,   CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ,   "
    "COD_PROC, COD_RESP, COD_EMPL, FEC_REGI,  COD_ESTA )      VALUES (:P_ACT_USUA, :P_ACT_HORA, :P_ACT_ESTA, "
    ":P_COD_EMPR,   :P_CAS_CONT, :P_RMT_CONT, :P_PAD_CONT, :P_COD_FLUJ,   :P_COD_PROC, :P_COD_RESP, :P_COD_EMPL, "
    ":P_FEC_REGI,  :P_COD_ESTA)");

const QString kSqlBiFamil = QStringLiteral(
    "UPDATE BI_FAMIL    SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA,        ACT_ESTA = :P_ACT_ESTA, "
    "LOC_FAMI = :P_LOC_FAMI,        CAS_CONT = :P_CAS_CONT WHERE COD_EMPR = :P_COD_EMPR   AND COD_EMPL = "
    ":P_COD_EMPL   AND COD_FAMI = :P_COD_FAMI ");

// The server answers 1 when the statement failed; anything else is success.
bool FalloServidor(const QVariant& resultado)
{
    // No answer counts as success.
    if (!resultado.isValid() || resultado.isNull())
        return false;
    bool ok = false;
    const double valor = resultado.toDouble(&ok);
    // The answer is compared as a number, so a text "1" also counts as a failure, while 0, 2 or a
    // text that is not a number does not.
    return ok && valor == 1;
}

void Asignar(SClientDataSet& ds, const char* campo, const QVariant& valor)
{
    ds.FieldByName(QString::fromLatin1(campo)).SetValue(valor);
}

} // namespace

// Sends the whole list as one argument. The arguments are held in a named list because the
// server's reason comes back in element 2. A caller that needs several statements to stand or fall
// together has to open the transaction itself.
void EjecutarSentencia(IFrmNmTeben& forma, const QVariantList& sentencia, const QString& mensaje)
{
    QVariantList args{QVariant(sentencia), QVariant(QVariantList()), QVariant(QString())};
    const QVariant resultado = forma.DCOMCnction().AppServer().Invoke(QStringLiteral("EjecutarSQL"), args);
    if (FalloServidor(resultado))
        throw rid::Exception(mensaje + args.value(2).toString());
}

// Run by TomarDecision for an approval, after the request is held and before the decision is
// recorded.
void TDtmNmTeben::Procesar()
{
    // Both dates are checked before anything is written, for every type, although C does not copy
    // the initial date.
    if (QryNmTebenFEC_INIC->IsNull())
        throw rid::Exception(QStringLiteral("La fecha inicial es requerida"));
    if (QryNmTebenFEC_FINA->IsNull())
        throw rid::Exception(QStringLiteral("La fecha Final es requerida"));

    const int empresa = rid::Application().Tag;

    // Looks for the row that R and C will change: same company, contract, employee, concept and
    // family member.
    QryNmBensf.Close();
    QryNmBensf.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsInteger(QryNmTebenCOD_EMPR->AsInteger());
    QryNmBensf.ParamByName(QStringLiteral("P_NRO_CONT")).SetAsString(QryNmTebenNRO_CONT->AsString());
    QryNmBensf.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsFloat(QryNmTebenCOD_EMPL->AsFloat());
    QryNmBensf.ParamByName(QStringLiteral("P_COD_CONC")).SetAsInteger(QryNmTebenCOD_CONC->AsInteger());
    QryNmBensf.ParamByName(QStringLiteral("P_COD_FAMI")).SetAsFloat(QryNmTebenCOD_FAMI->AsFloat());
    QryNmBensf.Open();

    const QString tipo = QryNmTebenTIP_SOLI->AsString();
    // Becomes the family record's LOC_FAMI: 1 for P, 3 for R, 5 for C.
    int locFami = 0;
    if (tipo == QStringLiteral("P")) {
        QryNmParfs.Close();
        QryNmParfs.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
        QryNmParfs.Open();
        // A reference into QryNmParfs, read again when the new row is filled, so that dataset has
        // to stay open until then.
        const TField& concepto = QryNmParfs.FieldByName(QStringLiteral("COD_CONC"));
        // The new row needs the company's subsidy concept; without one nothing is written.
        if (concepto.IsNull())
            throw rid::Exception(
                QStringLiteral("La empresa %1 no tiene configurado el concepto de subsidio familiar.").arg(empresa));

        // The beneficiary table keeps one row per employee, contract and member:
        // a first-time request for one who has it cannot be approved.
        QryTemporal.Close();
        // The concept is left out of this count on purpose of the rule above: a row under another
        // concept also blocks the request, though the earlier search by concept would not find it.
        QryTemporal.SetCommandText(QStringLiteral(
            "SELECT COUNT(*) AS CAN_BENE FROM NM_BENSF WHERE COD_EMPR = :P_COD_EMPR AND COD_EMPL = :P_COD_EMPL"
            " AND NRO_CONT = :P_NRO_CONT AND COD_FAMI = :P_COD_FAMI"));
        QryTemporal.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
        QryTemporal.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsFloat(QryNmTebenCOD_EMPL->AsFloat());
        QryTemporal.ParamByName(QStringLiteral("P_NRO_CONT")).SetAsString(QryNmTebenNRO_CONT->AsString());
        QryTemporal.ParamByName(QStringLiteral("P_COD_FAMI")).SetAsFloat(QryNmTebenCOD_FAMI->AsFloat());
        QryTemporal.Open();
        // Copied before the dataset is closed. A COUNT gives one row even when nothing matches, so
        // no test for an empty result is needed.
        const bool yaBeneficiario = QryTemporal.FieldByName(QStringLiteral("CAN_BENE")).AsInteger() > 0;
        QryTemporal.Close();
        if (yaBeneficiario)
            throw rid::Exception(QStringLiteral("El familiar %1 del empleado %2 ya es beneficiario del subsidio en el "
                                                "contrato %3; una solicitud de primera vez no se puede aprobar.")
                                     .arg(rid::FloatToStr(QryNmTebenCOD_FAMI->AsFloat()),
                                          rid::FloatToStr(QryNmTebenCOD_EMPL->AsFloat()),
                                          QryNmTebenNRO_CONT->AsString()));

        QryNmBensfI.Close();
        QryNmBensfI.Open();
        QryNmBensfI.Append();
        Asignar(QryNmBensfI, "ACT_ESTA", QStringLiteral("A"));
        Asignar(QryNmBensfI, "ACT_USUA", Forma().CodiUsua());
        Asignar(QryNmBensfI, "ACT_HORA", rid::Now());
        Asignar(QryNmBensfI, "COD_EMPR", empresa);
        Asignar(QryNmBensfI, "COD_EMPL", QryNmTebenCOD_EMPL->Value());
        Asignar(QryNmBensfI, "NRO_CONT", QryNmTebenNRO_CONT->Value());
        Asignar(QryNmBensfI, "COD_FAMI", QryNmTebenCOD_FAMI->Value());
        Asignar(QryNmBensfI, "COD_CONC", concepto.Value());
        // The two optional dates are copied when present; otherwise the new row keeps what Append
        // gave it.
        if (!QryNmTebenFEC_FALE->IsNull())
            Asignar(QryNmBensfI, "FEC_FALE", QryNmTebenFEC_FALE->Value());
        Asignar(QryNmBensfI, "FEC_FINA", QryNmTebenFEC_FINA->Value());
        if (!QryNmTebenFEC_FALF->IsNull())
            Asignar(QryNmBensfI, "FEC_FALF", QryNmTebenFEC_FALF->Value());
        // The names shift here: the request's FEC_INIC goes to FEC_NOVE, and the request's
        // FEC_NOVE goes to FEC_NOVS. R does the same, so matching the fields by name would store
        // the wrong dates.
        Asignar(QryNmBensfI, "FEC_NOVE", QryNmTebenFEC_INIC->Value());
        Asignar(QryNmBensfI, "FEC_NOVS", QryNmTebenFEC_NOVE->Value());
        Asignar(QryNmBensfI, "IND_INAC", QStringLiteral("N"));
        Asignar(QryNmBensfI, "TIP_APLI", QryNmTebenTIP_APLI->Value());
        // The row is first posted with IND_INAC N and then changed to A in a second post, so it
        // ends with the same mark that R leaves.
        QryNmBensfI.Post();
        QryNmBensfI.Edit();
        Asignar(QryNmBensfI, "IND_INAC", QStringLiteral("A"));
        QryNmBensfI.Post();
        locFami = 1;
    } else if (tipo == QStringLiteral("R")) {
        // With no matching row there is nothing to change here, and the step and the family mark
        // are still written.
        if (!QryNmBensf.IsEmpty()) {
            // If the search gives several rows, the first one is changed and the others stay as
            // they are.
            QryNmBensf.First();
            QryNmBensf.Edit();
            Asignar(QryNmBensf, "ACT_ESTA", QStringLiteral("M"));
            Asignar(QryNmBensf, "ACT_USUA", Forma().CodiUsua());
            Asignar(QryNmBensf, "ACT_HORA", rid::Now());
            Asignar(QryNmBensf, "FEC_NOVE", QryNmTebenFEC_INIC->Value());
            Asignar(QryNmBensf, "FEC_NOVS", QryNmTebenFEC_NOVE->Value());
            Asignar(QryNmBensf, "FEC_FINA", QryNmTebenFEC_FINA->Value());
            Asignar(QryNmBensf, "IND_INAC", QStringLiteral("A"));
            Asignar(QryNmBensf, "TIP_APLI", QryNmTebenTIP_APLI->Value());
            QryNmBensf.Post();
        }
        locFami = 3;
    } else if (tipo == QStringLiteral("C")) {
        // Unlike R, this leaves FEC_NOVE and TIP_APLI as they were and sets IND_INAC to C; the
        // final date and FEC_NOVS do come from the request.
        if (!QryNmBensf.IsEmpty()) {
            QryNmBensf.First();
            QryNmBensf.Edit();
            Asignar(QryNmBensf, "ACT_ESTA", QStringLiteral("M"));
            Asignar(QryNmBensf, "ACT_USUA", Forma().CodiUsua());
            Asignar(QryNmBensf, "ACT_HORA", rid::Now());
            Asignar(QryNmBensf, "FEC_NOVS", QryNmTebenFEC_NOVE->Value());
            Asignar(QryNmBensf, "FEC_FINA", QryNmTebenFEC_FINA->Value());
            Asignar(QryNmBensf, "IND_INAC", QStringLiteral("C"));
            QryNmBensf.Post();
        }
        locFami = 5;
    }

    // These come after the type's own checks, so a request refused above has no approval step or
    // family mark sent for it.
    InsertarWfNHtar(2);
    ActualizaBiFamil(locFami);
}

// Writes step 2 for an approval and step 3 for a rejection, for the case in the list's current
// row. It is called from Procesar and directly from TomarDecision, both inside the latter's
// transaction.
void TDtmNmTeben::InsertarWfNHtar(int pInEstSoli)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << rid::Trim(kSqlWfNhtar);
    sentencia << forma.CodiUsua();
    sentencia << rid::Now();
    sentencia << QStringLiteral("A");
    sentencia << qint32(rid::Application().Tag);
    sentencia << qint32(QryNmTebenCAS_CONT->AsInteger());
    // The step number fills four columns: RMT_CONT, PAD_CONT, COD_PROC and COD_ESTA. An approval
    // thus has 2 in each of them, and AbrirHistorial's trail takes its label from COD_ESTA.
    sentencia << qint32(pInEstSoli);
    sentencia << qint32(pInEstSoli);
    sentencia << QVariant::fromValue<quint16>(800);
    sentencia << qint32(pInEstSoli);
    // CodUsua, not CodiUsua: the responsible person's code goes to COD_RESP, which the trail reads
    // as a number, while CodiUsua fills ACT_USUA.
    sentencia << forma.CodUsua();
    sentencia << QryNmTebenCOD_EMPL->AsFloat();
    sentencia << rid::Now();
    sentencia << qint32(pInEstSoli);
    EjecutarSentencia(forma, sentencia, QStringLiteral("Error Insertando en Wf_Nhtar."));
}

// Marks the family member's record with the outcome and with the case that caused it. The row is
// found by company, employee and member, and an earlier case number there is overwritten.
void TDtmNmTeben::ActualizaBiFamil(int pInLocFami)
{
    IFrmNmTeben& forma = Forma();
    QVariantList sentencia;
    sentencia << kSqlBiFamil;
    sentencia << forma.CodiUsua();
    sentencia << rid::Now();
    sentencia << QStringLiteral("M");
    // From here the order is the mark and the case, which are set, and then the three values of
    // the WHERE. Several are plain numbers, so a swap would not show as an error of type.
    sentencia << qint32(pInLocFami);
    sentencia << qint32(QryNmTebenCAS_CONT->AsInteger());
    sentencia << qint32(rid::Application().Tag);
    sentencia << QryNmTebenCOD_EMPL->AsFloat();
    sentencia << QryNmTebenCOD_FAMI->AsFloat();
    EjecutarSentencia(forma, sentencia, QStringLiteral("Error Actualizando en BI_FAMIL."));
}
