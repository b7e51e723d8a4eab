#pragma once
// Mail data module: sends one notification per call from the deciding user's
// mailbox through the SMTP server named in the settings file.
//
// Settings file: the workstation's "C:\ZELVAR\Version\Textos.ini" is
// SYSCONFDIR/ridodara/Textos.ini here (/etc/ridodara/Textos.ini for an
// installation under /usr), or the file named by the environment variable
// RIDODARA_TEXTOS_INI (TCorreoSettings, read at the load). The file itself
// is read anew for every mail, section "CORREO":
// SERVIDOR, PORT, USEASSL ("S": TLS; port 465 TLS from the start, any other
// port STARTTLS, required; otherwise plain, and then the mailbox password
// goes only to this machine), USEAEXCHANGE (see TIdSMTP::AnnouncedAuthOnly).
// The server's certificate is checked against the system's trusted roots, or
// against the PEM file named by RIDODARA_SMTP_CAFILE when that is set (an own
// CA); there is no way to skip the check.
#include "EnvironmentSettings.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class TIdSMTP;
class TIdMessage;
class TIdSSLIOHandlerSocketOpenSSL;
class TDtmNmTeben;

// Where the mail settings file is.
struct TCorreoSettings {
    QString TextosIni;

    static TCorreoSettings FromEnvironment(const QProcessEnvironment& environment);
};

// The mail settings file the module's load named.
using LoadedCorreoSettings = rid::LoadedSettings<TCorreoSettings>;

// A notification as EnviarCorreo would send it, read back from the message it
// fills, without connecting to any server.
struct TVistaCorreo {
    QString Remitente;            // "name <address>" of the sending user's mailbox
    QStringList Destinatarios;    // each recipient as it is addressed
    QString Asunto;
    QString Cuerpo;
};

class TDtmCorreo : public QObject {
    Q_OBJECT
public:
    // datos: the request data module whose look-up datasets read the mailboxes.
    TDtmCorreo(QObject* owner, TDtmNmTeben& datos);
    ~TDtmCorreo() override;

    // Raises ECorreoSinConfirmar when the whole message went and the server's
    // answer was lost: it may have been delivered.
    void EnviarCorreo(const QString& pStUsuario, const QString& pStAsunto, const QString& pStMensaje,
                      qint16 pSmCodEmpr, double pDoCodEmpl, const QString& pStNroCont);
    // The same mailboxes and message, nothing sent. Raises what the sending
    // would raise for them: the sender's mailbox missing ("Error Conectando al
    // SMTP :"), the employee's missing ("La cédula: ..."), recipients refused.
    TVistaCorreo VistaCorreo(const QString& pStUsuario, const QString& pStAsunto, const QString& pStMensaje,
                             qint16 pSmCodEmpr, double pDoCodEmpl);

    // Path of the settings file, as the load named it (see above).
    static QString RutaTextosIni();

    // While one is held, the mailboxes a preview looked up serve the next
    // mail for the same user, company and employee (one press: its
    // confirmation's preview, then its mail), instead of being read again.
    class TRetencion {
    public:
        explicit TRetencion(TDtmCorreo& pCorreo) : correo_(pCorreo) { correo_.retener_ = true; }
        ~TRetencion()
        {
            correo_.retener_ = false;
            correo_.vistos_.reset();
        }
        TRetencion(const TRetencion&) = delete;
        TRetencion& operator=(const TRetencion&) = delete;

    private:
        TDtmCorreo& correo_;
    };

private:
    // The mailboxes of one notification: the sending user's and the employee's.
    struct TBuzones {
        QString Usuario;
        qint16 Empresa = 0;
        double Empleado = 0;
        QString Nombre, UsuMbox, PasMbox;   // the sender
        QString BoxMail;                    // the employee
    };
    // Looks the sender's mailbox up into pBuzones on the way, once per mail.
    // pVistos: the mailboxes as the press's preview found them, else looked up here.
    bool ConfigurarSmtp(const QString& pStUsuario, qint16 pSmCodEmpr, double pDoCodEmpl, TBuzones& pBuzones,
                        const std::optional<TBuzones>& pVistos, std::unique_ptr<TIdSMTP>& pSmtp,
                        std::unique_ptr<TIdMessage>& pMensaje,
                        std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL>& pSsl);
    bool ConsultarBuzon(const QString& pStUsuario, QString& pStNombre, QString& pStUsuMbox,
                        QString& pStPasMbox);
    // The sender's mailbox (EBuzonRemitente when it has none) and, with
    // pBoEmpleado, the employee's.
    TBuzones Buzones(const QString& pStUsuario, qint16 pSmCodEmpr, double pDoCodEmpl, bool pBoEmpleado);
    // Those a preview of the press looked up, once, when they are for this mail.
    std::optional<TBuzones> Vistos(const QString& pStUsuario, qint16 pSmCodEmpr, double pDoCodEmpl);

    TDtmNmTeben& datos_;
    bool retener_ = false;
    std::optional<TBuzones> vistos_;
};

extern TDtmCorreo* DtmCorreo;
