#pragma once
// Mail data module: sends one notification per call from the deciding user's
// mailbox through the SMTP server named in the settings file.
#include <QObject>
#include <QString>
#include <memory>

class TIdSMTP;
class TIdMessage;
class TIdSSLIOHandlerSocketOpenSSL;

class TDtmCorreo : public QObject {
    Q_OBJECT
public:
    explicit TDtmCorreo(QObject* owner);
    ~TDtmCorreo() override;

    void EnviarCorreo(const QString& pStUsuario, const QString& pStAsunto, const QString& pStMensaje,
                      qint16 pSmCodEmpr, double pDoCodEmpl, const QString& pStNroCont);

private:
    bool ConfigurarSmtp(const QString& pStUsuario, std::unique_ptr<TIdSMTP>& pSmtp,
                        std::unique_ptr<TIdMessage>& pMensaje,
                        std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL>& pSsl);
    bool ConsultarBuzon(const QString& pStUsuario, QString& pStNombre, QString& pStUsuMbox,
                        QString& pStPasMbox);
};

extern TDtmCorreo* DtmCorreo;
