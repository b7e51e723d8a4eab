// ridodara-notify: sends again the notifications owed of the companies named
// in its settings, without a reviewer at the screen; run by
// ridodara-notify.timer. Exit status: 0 nothing failed, 1 a mail could not be
// sent or recorded (it stays owed), 2 the settings or the database.
#include "ReenvioAjustes.h"
#include "ReenvioPendientes.h"

#include "Application.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "EnvironmentSettings.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "SmtpSettings.h"
#include "SqlDialect.h"
#include "Ugnnorma.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTextStream>
#include <memory>

namespace {

// The module's data side needs only the signed-in user and the connection.
class TFormaServicio : public IFrmNmTeben {
public:
    explicit TFormaServicio(const QString& pStUsuario) : usuario_(pStUsuario) {}
    QString CodiUsua() const override { return usuario_; }
    // No screen stands behind this form, so the numeric code is a plain 0 and the setters below
    // drop what they are given.
    double CodUsua() const override { return 0; }
    void SetCodUsuaA(double) override {}
    void SetAprobarEnabled(bool) override {}
    void SetRechazoEnabled(bool) override {}
    // The connection belongs to the form. main attaches the application server to it before the
    // data module receives the form.
    rid::SDCOMConnection& DCOMCnction() override { return conexion_; }

private:
    QString usuario_;
    rid::SDCOMConnection conexion_;
};

// Reads the whole file as UTF-8 and drops only the line ends at its end, which editors and echo
// add. Spaces are kept, since they may be part of the password: "abc \r\n" gives "abc ".
QString LeerClave(const QString& pStArchivo)
{
    QFile archivo(pStArchivo);
    // An unreadable file stops the run with a message; going on would mean trying to connect with
    // an empty password.
    if (!archivo.open(QIODevice::ReadOnly))
        throw rid::Exception(QStringLiteral("No se puede leer el archivo de la contraseña %1.").arg(pStArchivo));
    QString clave = QString::fromUtf8(archivo.readAll());
    while (clave.endsWith(u'\n') || clave.endsWith(u'\r'))
        clave.chop(1);
    return clave;
}

} // namespace

int main(int argc, char** argv)
{
    rid::NameDefaultTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ridodara-notify"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RIDODARA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reenvía los correos de notificación pendientes (\"F\") de las empresas configuradas, con espera "
        "creciente entre intentos y registrando cada intento; un correo que quedó enviándose (\"E\") no se "
        "reenvía."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Archivo de configuración."),
                                    QStringLiteral("archivo"), QStringLiteral(RIDODARA_NOTIFY_INI_DEFAULT));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("Archivo con la contraseña del usuario de PostgreSQL (el servicio lo recibe como credencial)."),
        QStringLiteral("archivo"));
    const QCommandLineOption company(QStringLiteral("company"),
                                     QStringLiteral("Solo esta empresa (puede repetirse); si no, las de EMPRESAS."),
                                     QStringLiteral("código"));
    parser.addOptions({config, passwordFile, company});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    TAjustesReenvio ajustes;
    std::unique_ptr<TFormaServicio> forma;
    // Everything that can be wrong with the configuration is settled in this block, before any
    // mail is considered; an exception here ends with 2.
    try {
        // Read even when --company is given, because the database, the user and the waits come
        // from it.
        ajustes = TAjustesReenvio::Leer(parser.value(config));
        if (parser.isSet(company)) {
            // The companies on the command line replace the configured ones; they are not added to
            // them.
            ajustes.Empresas.clear();
            for (const QString& valor : parser.values(company)) {
                bool ok = false;
                const int empresa = valor.toInt(&ok);
                // The code is later bound as a small integer and cast to qint16, so it has to fit
                // in 16 bits: 40000 would turn into -25536. Text that is not a number leaves ok
                // false.
                if (!ok || empresa <= 0 || empresa > 32767)
                    throw rid::Exception(QStringLiteral("Código de empresa no válido: %1.").arg(valor));
                ajustes.Empresas << empresa;
            }
        }
        // The settings file supplies no password, so without this option the connection settings
        // carry none.
        if (parser.isSet(passwordFile))
            ajustes.Base.password = LeerClave(parser.value(passwordFile));

        // The settings a load of the module reads, from this process's environment.
        const QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        // The three sets of settings are put in place before the application server and the data
        // modules are created below.
        LoadedSmtpSettings::Use(TIdSmtpSettings::FromEnvironment(entorno));
        LoadedCorreoSettings::Use(TCorreoSettings::FromEnvironment(entorno));
        rid::LoadedDatabaseWaits::Use(rid::DatabaseWaits::FromEnvironment(entorno));

        forma = std::make_unique<TFormaServicio>(ajustes.Usuario);
        // The connection shares ownership of the application server, which therefore lives at
        // least as long as the form holds it.
        forma->DCOMCnction().Attach(std::shared_ptr<rid::AppServer>(rid::CreateAppServer(ajustes.Base)));
    } catch (const std::exception& e) {
        err << rid::MessageOf(e) << "\n";
        return 2;
    }

    // The same user code goes to the form, to this global and to the re-send, so that they all
    // work as one user.
    Ugnnorma::gStCodiUsua = ajustes.Usuario;
    TDtmNmTeben datos(nullptr);
    // The data module gets a bare pointer. forma is declared earlier in main and so is destroyed
    // after datos, correo and reenvio, which depend on it directly or through one another.
    datos.SetForm(forma.get());
    TDtmCorreo correo(nullptr, datos);
    TReenvioPendientes reenvio(datos, correo, ajustes.Usuario, ajustes.Espera);

    int estado = 0;
    for (const int empresa : ajustes.Empresas) {
        try {
            // Ejecutar returns once the whole company is done, so its lines appear together and
            // not as each mail goes out.
            for (const TResultadoReenvio& r : reenvio.Ejecutar(empresa)) {
                out << r.Texto() << "\n";
                // A mail that is waiting, out of attempts, unconfirmed or taken by someone else is
                // not a failure of this run and leaves the status as it was.
                if (r.EsFalla())
                    estado = 1;
            }
        } catch (const std::exception& e) {
            // Raised outside the handling of a single case, such as when a list cannot be opened.
            // The loop still goes on to the next company.
            err << QStringLiteral("Empresa %1: ").arg(empresa) << rid::MessageOf(e) << "\n";
            estado = 2;
        }
        // Writes out the company's lines before the next one starts, so that they are not held
        // back while its mails are sent.
        out.flush();
    }
    return estado;
}
