/*
 * Sends one notification mail per call, or fills the same message and reads it back as a preview.
 * For a mail, EnviarCorreo takes over the mailboxes a held preview left in vistos_, lets
 * ConfigurarSmtp read the settings file, find the sender and connect, then looks the employee up,
 * fills the message with Dirigir and sends it. VistaCorreo runs both look-ups through Buzones,
 * then Dirigir, without a server. Sender and employee are read through the same dataset,
 * QryTemporal, so each result is copied out before the next query.
 */
#include "DCorreos.h"

#include "SmtpSettings.h"

#include "Application.h"
#include "DNmTeben.h"
#include "DNmTebenCompletar.h"
#include "EnvironmentSettings.h"
#include "Exceptions.h"
#include "IdMessage.h"
#include "IdSMTP.h"
#include "IdSSLOpenSSL.h"
#include "IniFiles.h"
#include "SysUtils.h"

#include <QScopeGuard>

TDtmCorreo* DtmCorreo = nullptr;

namespace {

const QString kSeccion = QStringLiteral("CORREO");

// The sending user has no mailbox data.
class EBuzonRemitente : public rid::Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void FallaConexion(const QString& pStMensaje)
{
    throw rid::Exception(QStringLiteral("Error Conectando al SMTP :") + QChar(13) + pStMensaje);
}

QString SinDatosBuzon(const QString& pStUsuario)
{
    return QStringLiteral("El Usuario ") + pStUsuario + QStringLiteral(" no tiene asignados los datos de Mail Box.");
}

// The employee's mailbox text from the employee master: the one place the
// recipients come from, for the mail and for its preview.
QString BuzonEmpleado(rid::SClientDataSet& lQryTemporal, qint16 pSmCodEmpr, double pDoCodEmpl)
{
    // ConsultarBuzon uses this dataset with another statement, so it is closed before the text
    // changes. It stays open on return; the next user closes it first.
    lQryTemporal.Close();
    lQryTemporal.SetCommandText(QStringLiteral(
        " SELECT BOX_MAIL  FROM BI_EMPLE  WHERE (COD_EMPR = :P_COD_EMPR) AND        (COD_EMPL = :P_COD_EMPL) "));
    lQryTemporal.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(pSmCodEmpr);
    lQryTemporal.ParamByName(QStringLiteral("P_COD_EMPL")).SetAsFloat(pDoCodEmpl);
    lQryTemporal.Open();
    const QString lStBoxMail = rid::Trim(lQryTemporal.FieldByName(QStringLiteral("BOX_MAIL")).AsString());
    if (lStBoxMail.isEmpty())
        throw rid::Exception(QStringLiteral("La cédula: ") + rid::FloatToStr(pDoCodEmpl) +
                             QStringLiteral(" no tiene parametrizado el campo Mail Box en el Maestro de Empleado.") +
                             QChar(13) + QStringLiteral("Revise por favor."));
    return lStBoxMail;
}

// Fills the message: sender, recipients (the mailbox text as an address
// list), subject and body; the mail and its preview fill it alike.
void Dirigir(TIdMessage& pMensaje, const QString& pStNombre, const QString& pStUsuMbox, const QString& pStBoxMail,
             const QString& pStAsunto, const QString& pStMensaje)
{
    pMensaje.Subject = pStAsunto;
    pMensaje.From.Address = pStUsuMbox;
    pMensaje.From.Name = pStNombre;
    // The text may hold several addresses. Recipients can be refused here, which is why both
    // callers run Dirigir inside a try.
    pMensaje.Recipients.SetEMailAddresses(pStBoxMail);
    pMensaje.Body = pStMensaje;
}

} // namespace

// Keeps the three keys beside what was found, so that Vistos can tell whether the result fits a
// later mail. The sender comes first: when both mailboxes are missing, the error is the sender's.
TDtmCorreo::TBuzones TDtmCorreo::Buzones(const QString& pStUsuario, qint16 pSmCodEmpr, double pDoCodEmpl,
                                         bool pBoEmpleado)
{
    TBuzones lBuzones;
    lBuzones.Usuario = pStUsuario;
    lBuzones.Empresa = pSmCodEmpr;
    lBuzones.Empleado = pDoCodEmpl;
    if (!ConsultarBuzon(pStUsuario, lBuzones.Nombre, lBuzones.UsuMbox, lBuzones.PasMbox))
        throw EBuzonRemitente(SinDatosBuzon(pStUsuario));
    if (pBoEmpleado)
        lBuzones.BoxMail = BuzonEmpleado(datos_.QryTemporal, pSmCodEmpr, pDoCodEmpl);
    return lBuzones;
}

std::optional<TDtmCorreo::TBuzones> TDtmCorreo::Vistos(const QString& pStUsuario, qint16 pSmCodEmpr,
                                                       double pDoCodEmpl)
{
    // The swap empties vistos_ whether or not the keys fit, so one preview serves one mail at
    // most. A preview for employee 100 followed by a mail for employee 200 gives an empty result,
    // and the mailboxes are read again.
    std::optional<TBuzones> lVistos;
    lVistos.swap(vistos_);
    if (lVistos && (lVistos->Usuario != pStUsuario || lVistos->Empresa != pSmCodEmpr || lVistos->Empleado != pDoCodEmpl))
        lVistos.reset();
    return lVistos;
}

TDtmCorreo::TDtmCorreo(QObject* owner, TDtmNmTeben& datos) : QObject(owner), datos_(datos)
{
    setObjectName(QStringLiteral("DtmCorreo"));
}

TDtmCorreo::~TDtmCorreo() = default;

TCorreoSettings TCorreoSettings::FromEnvironment(const QProcessEnvironment& environment)
{
    const QString lStRuta = environment.value(QStringLiteral("RIDODARA_TEXTOS_INI"));
    // The installation's own file: /etc/ridodara/Textos.ini with the prefix /usr.
    return {lStRuta.isEmpty() ? QStringLiteral(RIDODARA_TEXTOS_INI_DEFAULT) : lStRuta};
}

QString TDtmCorreo::RutaTextosIni() { return LoadedCorreoSettings::Current().TextosIni; }

// Goes from settings to mailbox to client set-up, and connects last because the connection uses
// all of them. A std::exception inside the try is rethrown by FallaConexion, so the caller gets
// one heading with the cause on the next line. On success pBuzones holds the sender, and pMensaje
// exists but is still unfilled.
bool TDtmCorreo::ConfigurarSmtp(const QString& pStUsuario, qint16 pSmCodEmpr, double pDoCodEmpl, TBuzones& pBuzones,
                                const std::optional<TBuzones>& pVistos, std::unique_ptr<TIdSMTP>& pSmtp,
                                std::unique_ptr<TIdMessage>& pMensaje,
                                std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL>& pSsl)
{
    // The caller owns the three objects from here on, also when this fails.
    pSmtp = std::make_unique<TIdSMTP>();
    pMensaje = std::make_unique<TIdMessage>();
    pSsl = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
    try {
        QString lStServidor, lStUsaSsl, lStUsaExchange;
        int lInPuerto = 0;
        {
            const rid::TIniFile lIni(RutaTextosIni());
            lStServidor = lIni.ReadString(kSeccion, QStringLiteral("SERVIDOR"), QString());
            lInPuerto = lIni.ReadInteger(kSeccion, QStringLiteral("PORT"), 0);
            lStUsaSsl = lIni.ReadString(kSeccion, QStringLiteral("USEASSL"), QStringLiteral("N"));
            lStUsaExchange = lIni.ReadString(kSeccion, QStringLiteral("USEAEXCHANGE"), QStringLiteral("N"));
        }
        if (rid::Trim(lStServidor).isEmpty())
            throw rid::Exception(QStringLiteral("No se encontró el Servidor de Correos, Verificar Textos.ini"));

        pSsl->SSLOptions.Mode = TIdSSLMode::sslmClient;
        pSsl->SSLOptions.Method = TIdSSLVersion::sslvTLSv1_2;

        // The false leaves the employee out: EnviarCorreo reads that mailbox after connecting.
        // Mailboxes from a preview are copied whole, BoxMail included. A sender without data
        // raises EBuzonRemitente, which the handler below turns into a connection failure.
        pBuzones = pVistos ? *pVistos : Buzones(pStUsuario, pSmCodEmpr, pDoCodEmpl, false);
        const QString& lStUsuMbox = pBuzones.UsuMbox;
        const QString& lStPasMbox = pBuzones.PasMbox;
        if (lStUsuMbox.isEmpty() && lStPasMbox.isEmpty())
            throw rid::Exception(SinDatosBuzon(pStUsuario));

        pSmtp->Host = lStServidor;
        pSmtp->Port = static_cast<quint16>(lInPuerto);   // the client's port is 16 bits
        pSmtp->Username = lStUsuMbox;
        if (!lStPasMbox.isEmpty())
            pSmtp->Password = lStPasMbox;
        // Compared exactly, so a lower-case "s" does not turn TLS on. The client gets a bare
        // pointer: pSsl has to outlive pSmtp.
        if (lStUsaSsl == QStringLiteral("S"))
            pSmtp->IOHandler = pSsl.get();
        // The Exchange switch: on unless the setting is "S" or empty.
        pSmtp->AnnouncedAuthOnly = !(lStUsaExchange == QStringLiteral("S") || lStUsaExchange.isEmpty());
        // The load's settings: trusted roots, and waits of seconds, not minutes.
        LoadedSmtpSettings::Current().ApplyTo(*pSmtp, *pSsl);
        pSmtp->Connect();
    } catch (const std::exception& e) {
        FallaConexion(rid::MessageOf(e));
    }
    return true;
}

// Answers true when the user has an address, a password or both. The three texts are written in
// either case.
bool TDtmCorreo::ConsultarBuzon(const QString& pStUsuario, QString& pStNombre, QString& pStUsuMbox,
                                QString& pStPasMbox)
{
    rid::SClientDataSet& lQryTemporal = datos_.QryTemporal;
    lQryTemporal.Close();
    lQryTemporal.SetCommandText(QStringLiteral(
        " SELECT NOM_USUA, USU_MBOX, PAS_MBOX  FROM GN_USUAR  WHERE (UPPER (COD_USUA) = UPPER (:P_COD_USUA)) "));
    lQryTemporal.ParamByName(QStringLiteral("P_COD_USUA")).SetAsString(pStUsuario);
    lQryTemporal.Open();
    pStNombre = rid::Trim(lQryTemporal.FieldByName(QStringLiteral("NOM_USUA")).AsString());
    pStUsuMbox = rid::Trim(lQryTemporal.FieldByName(QStringLiteral("USU_MBOX")).AsString());
    pStPasMbox = rid::Trim(lQryTemporal.FieldByName(QStringLiteral("PAS_MBOX")).AsString());

    // A company may send every notification under one name of its own.
    rid::SClientDataSet& lQryNmVarig = datos_.QryNmVarig;
    lQryNmVarig.Close();
    lQryNmVarig.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsInteger(rid::Application().Tag);
    lQryNmVarig.ParamByName(QStringLiteral("P_COD_VARI")).SetAsString(QStringLiteral("NOM_MAIL"));
    lQryNmVarig.Open();
    // No row, or a null, keeps the user's own name. A value of blanks is not null, so it replaces
    // the name with an empty one.
    if (!lQryNmVarig.IsEmpty() && !lQryNmVarig.FieldByName(QStringLiteral("NOM_VARI")).IsNull())
        pStNombre = rid::Trim(lQryNmVarig.FieldByName(QStringLiteral("NOM_VARI")).AsString());

    const bool lBoResultado = !pStUsuMbox.isEmpty() || !pStPasMbox.isEmpty();
    lQryTemporal.Close();
    return lBoResultado;
}

void TDtmCorreo::EnviarCorreo(const QString& pStUsuario, const QString& pStAsunto, const QString& pStMensaje,
                              qint16 pSmCodEmpr, double pDoCodEmpl, const QString& pStNroCont)
{
    Q_UNUSED(pStNroCont);   // the request's number takes no part in the mail
    // Declared before the guard, so they still exist when it runs. ConfigurarSmtp fills them by
    // reference, so the guard also releases what was made before a failure.
    std::unique_ptr<TIdSMTP> lSmtp;
    std::unique_ptr<TIdMessage> lMensaje;
    std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> lSsl;
    // On every path: disconnect, then release client, message and TLS layer.
    const auto lCierre = qScopeGuard([&] {
        if (lSmtp)
            lSmtp->Disconnect();
        // The client goes before the TLS layer because its IOHandler may still point there.
        lSmtp.reset();
        lMensaje.reset();
        lSsl.reset();
    });

    // The sender's mailbox is read once, in the set-up; missing, the set-up
    // says so as a connection failure, before the employee's is looked for.
    TBuzones lBuzones;
    // Taken before the set-up, so a mail that fails to connect uses the preview up as well.
    const std::optional<TBuzones> lVistos = Vistos(pStUsuario, pSmCodEmpr, pDoCodEmpl);
    if (!ConfigurarSmtp(pStUsuario, pSmCodEmpr, pDoCodEmpl, lBuzones, lVistos, lSmtp, lMensaje, lSsl))
        FallaConexion(SinDatosBuzon(pStUsuario));
    // The employee's mailbox once connected, as it always was.
    if (!lVistos)
        lBuzones.BoxMail = BuzonEmpleado(datos_.QryTemporal, pSmCodEmpr, pDoCodEmpl);
    // The handlers go from particular to general, and the last one drops the cause. An exception
    // thrown in one handler is not caught by the next ones of the same try, so ECorreoSinConfirmar
    // reaches the caller with its own type.
    try {
        Dirigir(*lMensaje, lBuzones.Nombre, lBuzones.UsuMbox, lBuzones.BoxMail, pStAsunto, pStMensaje);
        lSmtp->Send(*lMensaje);
    } catch (const EIdSendUnconfirmed& e) {
        // Possibly delivered: never to be taken as owed.
        throw ECorreoSinConfirmar(QStringLiteral("Error al intentar enviar el correo.") + QChar(13) + e.Message());
    } catch (const EIdReadTimeout& e) {
        // The user must know the server hung rather than refused the mail.
        throw rid::Exception(QStringLiteral("Error al intentar enviar el correo.") + QChar(13) + e.Message());
    } catch (const EIdConnectTimeout& e) {
        throw rid::Exception(QStringLiteral("Error al intentar enviar el correo.") + QChar(13) + e.Message());
    } catch (const EIdMessageRefused& e) {
        // Something the user or the administrator can correct: said as is.
        throw rid::Exception(QStringLiteral("Error al intentar enviar el correo.") + QChar(13) + e.Message());
    } catch (const std::exception&) {
        throw rid::Exception(QStringLiteral("Error al intentar enviar el correo."));
    }
}

// A missing sender is given the same connection heading as in a real mail, although nothing
// connects. A missing employee mailbox is not caught here and keeps its own message, again as when
// sending.
TVistaCorreo TDtmCorreo::VistaCorreo(const QString& pStUsuario, const QString& pStAsunto, const QString& pStMensaje,
                                     qint16 pSmCodEmpr, double pDoCodEmpl)
{
    TBuzones lBuzones;
    try {
        lBuzones = Buzones(pStUsuario, pSmCodEmpr, pDoCodEmpl, true);
    } catch (const EBuzonRemitente& e) {
        FallaConexion(e.Message());
    }
    // The flag is on while a TRetencion lives; without one, the mail looks its mailboxes up
    // itself. They are stored before the recipients are parsed, so a refused address does not
    // prevent it.
    if (retener_)
        vistos_ = lBuzones;
    TIdMessage lMensaje;
    try {
        Dirigir(lMensaje, lBuzones.Nombre, lBuzones.UsuMbox, lBuzones.BoxMail, pStAsunto, pStMensaje);
    } catch (const std::exception&) {
        throw rid::Exception(QStringLiteral("Error al intentar enviar el correo."));
    }
    TVistaCorreo lVista;
    TIdEMailAddressList lRemitente;
    lRemitente.Add(lMensaje.From);
    lVista.Remitente = lRemitente.EMailAddresses();
    // One list per recipient: a mailbox text with two addresses gives two entries in
    // Destinatarios, not one joined text.
    for (const TIdEMailAddressItem& lItem : lMensaje.Recipients.Items()) {
        TIdEMailAddressList lUno;
        lUno.Add(lItem);
        lVista.Destinatarios << lUno.EMailAddresses();
    }
    lVista.Asunto = lMensaje.Subject;
    lVista.Cuerpo = lMensaje.Body;
    return lVista;
}
