// "Visualizar": fetches the applicant's document of the current request from
// the integration server, writes it into the local documents folder and
// opens it with the desktop's application.
#include "UNmTeben.h"

#include "Application.h"
#include "Dialogs.h"
#include "EmployeeCode.h"
#include "Exceptions.h"
#include "HttpExchange.h"
#include "IntegracionFolder.h"
#include "PanelEspera.h"
#include "Shell.h"

#include <QDir>
#include <QUrl>

#include <optional>

#include <algorithm>

namespace {

// The part of the server's name after its last "\", "/" or ":". A name that
// would not be a plain file in the folder is refused.
QString NombreFinal(const QString& nombre)
{
    qsizetype corte = -1;
    for (QChar sep : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        corte = std::max(corte, nombre.lastIndexOf(sep));
    const QString final = nombre.mid(corte + 1);
    bool control = false;
    for (QChar c : final)
        control = control || c.category() == QChar::Other_Control;
    if (final.isEmpty() || final == QLatin1String(".") || final == QLatin1String("..") || control)
        throw rid::Exception(QStringLiteral("El nombre del archivo adjunto que dio el servidor de integración no es válido."));
    return final;
}

} // namespace

void TFrmNmTeben::SpdBttnDocumentosClick(QObject* /*Sender*/)
{
    // The new client replaces (and frees) the one of the last view or decision.
    _MTOMClientObject = std::make_unique<THTTPrioClientObject>();

    const rid::SClientDataSet& solicitud = datos_.QryNmTeben;
    TRequestContext& contexto = _MTOMClientObject->RequestContext;
    contexto.CompanyCode = rid::Application().Tag;
    contexto.EmployeeCode = rid::integration::EmployeeCode(solicitud.FieldByName(QStringLiteral("COD_EMPL")).AsFloat());
    contexto.RecordNumber = solicitud.FieldByName(QStringLiteral("CAS_CONT")).AsInteger();
    contexto.ProgramCode = QStringLiteral("ZNmBensf");

    // The document goes straight to the folder as it arrives (a document is
    // not held in memory: ByteDyArray stays empty), and takes its name once
    // the server has given it.
    const rid::PrivateFolder carpeta = rid::OpenIntegracionFolder();
    std::optional<rid::IncomingFile> recibido;
    try {
        // The server may take its time: the reviewer sees whom the screen
        // waits for, and may give up.
        const PanelEspera espera(*PnlAprobacion, *lblAprobacion,
                                 QStringLiteral("Obteniendo el documento de %1")
                                     .arg(QUrl(gStNomWebse.trimmed()).adjusted(QUrl::RemoveUserInfo).authority()),
                                 PanelEspera::Cancelable::Si);
        recibido.emplace(_MTOMClientObject->GetFileUploadIntoFolder(gStNomWebse, carpeta));
        _fileUploadName = _MTOMClientObject->GetFileNameByKey(gStNomWebse);
    } catch (const rid::integration::TransferCancelled&) {
        return;   // what had arrived goes with the incoming file
    }
    rid::IncomingFile& documento = *recibido;
    ByteDyArray.clear();
    if (documento.Size() == 0)
        throw rid::Exception(QStringLiteral("No hay archivos adjuntos para esta persona."));

    const QString nombre = NombreFinal(_fileUploadName);
    documento.CommitAs(nombre);
    gStRutaArchivo = carpeta.Path() + nombre;
    // A decision settles the file only for the request it was viewed for.
    gInEmprArchivo = contexto.CompanyCode;
    gInCasoArchivo = contexto.RecordNumber;
    if (rid::ShellExecuteW(this, QStringLiteral("open"), gStRutaArchivo, QString(), QString(), rid::SW_SHOWNORMAL) ==
        rid::SE_ERR_NOASSOC)
        // The file stays where it was written: the decision commands find it there.
        rid::MessageDlg(QStringLiteral("No hay un programa instalado para abrir este documento. "
                                       "El archivo quedó guardado en %1")
                            .arg(QDir::toNativeSeparators(gStRutaArchivo)),
                        rid::TMsgDlgType::mtWarning, rid::mbOK, 0);
}
