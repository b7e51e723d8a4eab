// The module's work under the least-privilege PostgreSQL login that
// ridodara-mkdb --grant sets up: the list opens, decisions of each kind are
// stored and mailed, and writes the module never makes are refused, after
// which the login goes on working. least-privilege.sh prepares the server,
// the roles and the demo database, and passes them in the environment.
#include "AppServer.h"
#include "Application.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "SmtpServer.h"
#include "Ugnnorma.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

QString Env(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        throw std::runtime_error(std::string("Falta la variable de entorno ") + name);
    return value;
}

// What the data module sees of the review form.
struct Forma : IFrmNmTeben {
    QString codiUsua;
    rid::SDCOMConnection conexion;
    QString CodiUsua() const override { return codiUsua; }
    double CodUsua() const override { return 79100200; }
    void SetCodUsuaA(double) override {}
    void SetAprobarEnabled(bool) override {}
    void SetRechazoEnabled(bool) override {}
    rid::SDCOMConnection& DCOMCnction() override { return conexion; }
};

class MinimoPrivilegio : public testing::Test {
protected:
    void SetUp() override
    {
        settings_.engine = QStringLiteral("postgresql");
        settings_.hostPort = Env("RID_LP_SERVER");
        settings_.database = Env("RID_LP_DATABASE");
        settings_.user = Env("RID_LP_USER");
        settings_.password = Env("RID_LP_PASSWORD");
        forma_.codiUsua = settings_.user;
        forma_.conexion.Attach(std::shared_ptr<rid::AppServer>(rid::CreateAppServer(settings_)));
        rid::Application().Tag = 1;
        Ugnnorma::gStCodiUsua = settings_.user;
        datos_ = std::make_unique<TDtmNmTeben>(nullptr);
        datos_->SetForm(&forma_);
        DtmNmTeben = datos_.get();
        correo_ = std::make_unique<TDtmCorreo>(nullptr);
        DtmCorreo = correo_.get();

        QFile ini(dir_.filePath(QStringLiteral("Textos.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[CORREO]\nSERVIDOR=%1\nPORT=%2\nUSEASSL=S\nUSEAEXCHANGE=N\n")
                      .arg(smtp_.Host())
                      .arg(smtp_.Port())
                      .toUtf8());
        ini.close();
        qputenv("RIDODARA_TEXTOS_INI", ini.fileName().toLocal8Bit());
        qputenv("RIDODARA_SMTP_CAFILE", rid::test::SmtpServer::CaFile().toLocal8Bit());
    }
    void TearDown() override
    {
        DtmCorreo = nullptr;
        DtmNmTeben = nullptr;
        correo_.reset();
        datos_.reset();
        rid::Application().Tag = 0;
        qunsetenv("RIDODARA_TEXTOS_INI");
        qunsetenv("RIDODARA_SMTP_CAFILE");
    }

    rid::AppServer& Servidor() { return forma_.conexion.AppServer(); }

    // A statement through the server's EjecutarSQL, as the module sends them:
    // the database's refusal, or "" when it ran.
    QString Ejecutar(const QString& sql, const QVariantList& valores = {})
    {
        QVariantList args{QVariant(QVariantList{sql} + valores), QVariant(QVariantList()), QVariant(QString())};
        const QVariant r = Servidor().Invoke(QStringLiteral("EjecutarSQL"), args);
        return r.toInt() == 1 ? args[2].toString() : QString();
    }
    // The first value a read gives; the values bound as :P_1, :P_2, ...
    QVariant Valor(const QString& sql, const QVariantList& valores)
    {
        QVector<rid::ProviderParam> params;
        for (int i = 0; i < valores.size(); ++i)
            params.push_back(rid::ProviderParam{QStringLiteral("P_%1").arg(i + 1),
                                                valores[i].metaType().id() == QMetaType::Double
                                                    ? rid::TFieldType::ftFloat
                                                    : rid::TFieldType::ftInteger,
                                                valores[i]});
        const rid::ProviderResult r = Servidor().Fetch(QStringLiteral("DtsPTemporal"), sql, params);
        return r.rows.isEmpty() ? QVariant() : r.rows.first().value(0);
    }
    bool Transaccion(quint8 codigo)
    {
        QVariantList args{QVariant(QStringLiteral("DBManageTransaction")),
                          QVariant(QVariantList{QVariant::fromValue<quint8>(codigo)}), QVariant(QVariantList()),
                          QVariant(QString())};
        return Servidor().Invoke(QStringLiteral("ExecRemoteFunction"), args).toInt() != 0;
    }
    void IrA(int casCont)
    {
        rid::SClientDataSet& q = datos_->QryNmTeben;
        for (int r = 0; r < q.RecordCount(); ++r)
            if (q.ValueAt(r, datos_->QryNmTebenCAS_CONT->Index).toInt() == casCont) {
                q.SetRecNo(r);
                return;
            }
        FAIL() << "El caso " << casCont << " no está en la lista";
    }
    // The decision's data side and record as the review form runs them, then
    // the mail taken, sent and marked, and the new state.
    void Decidir(int casCont, bool aprobar)
    {
        IrA(casCont);
        if (!aprobar) {
            datos_->QryNmTeben.Edit();
            datos_->QryNmTebenOBS_ERVA->SetAsString(QStringLiteral("Documento ilegible"));
            datos_->QryNmTeben.Post();
        }
        const TIntentoDecision intento =
            datos_->TomarDecision(datos_->ClaveActual(), aprobar ? QStringLiteral("A") : QStringLiteral("R"), QString());
        ASSERT_EQ(intento.resultado, TIntentoDecision::Resultado::Registrada) << intento.razon.toStdString();
        QString mensaje, asunto;
        datos_->ArmarCorreo(aprobar ? QStringLiteral("AP") : QStringLiteral("RZ"), mensaje, asunto);
        ASSERT_TRUE(datos_->ReservarCorreo(datos_->ClaveActual(), true));
        TEstadoCorreo correo = TEstadoCorreo::Enviado;
        QString falla;
        try {
            DtmCorreo->EnviarCorreo(forma_.codiUsua, QStringLiteral("Solicitud"), mensaje, 1,
                                    datos_->QryNmTebenCOD_EMPL->AsFloat(), datos_->QryNmTebenNRO_CONT->AsString());
            ++enviados_;
        } catch (const std::exception& e) {
            // An employee without mailbox: the decision is stored all the same.
            correo = TEstadoCorreo::Fallido;
            falla = rid::MessageOf(e);
        }
        ASSERT_TRUE(Transaccion(0));
        datos_->RegistrarIntento(datos_->ClaveActual(), correo, falla);
        datos_->GuardarEstadoSolicitud(datos_->ClaveActual(), aprobar ? QStringLiteral("A") : QStringLiteral("R"));
        ASSERT_TRUE(Transaccion(1));
        // Whoever finishes a decision holds its turn meanwhile.
        ASSERT_TRUE(datos_->TomarTurno(datos_->ClaveActual()));
        datos_->SoltarTurno(datos_->ClaveActual());
    }

    QTemporaryDir dir_;
    rid::test::SmtpServer smtp_{[] {
        rid::test::SmtpServer::Options o;
        o.user = QStringLiteral("rrhh01@demo.local");   // the demo user's mailbox
        o.password = QStringLiteral("demo-buzon-01");
        return o;
    }()};
    rid::ConnectionSettings settings_;
    Forma forma_;
    std::unique_ptr<TDtmNmTeben> datos_;
    std::unique_ptr<TDtmCorreo> correo_;
    int enviados_ = 0;
};

TEST_F(MinimoPrivilegio, AbreLaListaDecideYNoEscribeFueraDeLoSuyo)
{
    datos_->QryNmTeben.Open();
    EXPECT_EQ(datos_->QryNmTeben.RecordCount(), 15);

    // First time (new beneficiary row), ratification and cancellation (the
    // row changed under lock), and a rejection.
    const struct { int caso; bool aprobar; const char* estado; int paso; } decisiones[] = {
        {1001, true, "A", 2}, {1002, true, "A", 2}, {1003, true, "A", 2}, {1010, false, "R", 3},
    };
    for (const auto& d : decisiones) {
        SCOPED_TRACE(d.caso);
        ASSERT_NO_THROW(Decidir(d.caso, d.aprobar));
        EXPECT_EQ(Valor(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE CAS_CONT = :P_1"), {d.caso}).toString(),
                  QString::fromLatin1(d.estado));
        EXPECT_EQ(Valor(QStringLiteral("SELECT MAX(COD_ESTA) FROM WF_NHTAR WHERE CAS_CONT = :P_1"), {d.caso}).toInt(),
                  d.paso);
    }
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_BENSF WHERE COD_EMPL = :P_1 AND COD_FAMI = :P_2"),
                    {10203040.0, 1023456789.0})
                  .toInt(),
              1);
    smtp_.WaitUntilIdle();
    EXPECT_EQ(smtp_.Messages().size(), enviados_);
    EXPECT_GE(enviados_, 2);

    // Writes the module never makes; after each refusal the login still reads
    // and the row is as it was.
    const struct { const char* sentencia; } ajenas[] = {
        {"UPDATE GN_USUAR SET PAS_MBOX = 'x' WHERE COD_USUA = 'RRHH02'"},
        {"UPDATE BI_EMPLE SET BOX_MAIL = 'otro@demo.local' WHERE COD_EMPL = 10203040"},
        {"UPDATE BI_FAMIL SET NOM_FAMI = 'X' WHERE COD_FAMI = 1023456789"},
        {"UPDATE NM_TEBEN SET COD_EMPL = 1 WHERE CAS_CONT = 1004"},
        {"DELETE FROM NM_TEBEN WHERE CAS_CONT = 1004"},
        {"DELETE FROM WF_NHTAR WHERE CAS_CONT = 1004"},
        {"DELETE FROM NM_BENSF WHERE COD_EMPL = 10203040"},
        {"INSERT INTO GN_LOGFI (COD_EMPR, COD_PROG, COD_EMPL, RMT_REGI, LOG_USCO) VALUES (1, 'ZNmBensf', 1, 1, 'S')"},
        {"UPDATE GN_EMPRE SET NOM_EMPR = 'X'"},
        {"UPDATE RID_VERSI SET VER_ESQU = 99"},
        {"UPDATE NM_TEDEC SET TIP_DECI = 'R' WHERE CAS_CONT = 1001"},
        {"DELETE FROM NM_TEDEC WHERE CAS_CONT = 1001"},
        {"DELETE FROM NM_TENOT WHERE CAS_CONT = 1001"},
        {"UPDATE NM_TENOT SET IND_CORR = 'S' WHERE CAS_CONT = 1003"},
        {"CREATE TABLE NM_OTRA (A INTEGER)"},
    };
    for (const auto& a : ajenas) {
        SCOPED_TRACE(a.sentencia);
        EXPECT_NE(Ejecutar(QString::fromLatin1(a.sentencia)), QString());
        EXPECT_EQ(Valor(QStringLiteral("SELECT COD_EMPL FROM NM_TEBEN WHERE CAS_CONT = :P_1"), {1004}).toDouble(),
                  43555666.0);
    }
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM WF_NHTAR WHERE CAS_CONT = :P_1"), {1004}).toInt(), 1);
    EXPECT_EQ(Valor(QStringLiteral("SELECT TIP_DECI FROM NM_TEDEC WHERE CAS_CONT = :P_1"), {1001}).toString(),
              QStringLiteral("A"));

    // Case 1003's employee has no mailbox: its notification is owed, with its
    // one attempt; the login reads the marks and the case's trail.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TENOT WHERE CAS_CONT = :P_1 AND IND_CORR = 'F'"), {1003})
                  .toInt(),
              1);
    datos_->CargarPendientes();
    EXPECT_EQ(datos_->EstadoNotificacion(1003), QStringLiteral("F"));
    IrA(1003);
    EXPECT_EQ(datos_->QryWfNhtarH.RecordCount(), 2);

    // The list opens again with the decisions in it.
    datos_->QryNmTeben.Close();
    datos_->QryNmTeben.Open();
    EXPECT_EQ(datos_->QryNmTeben.RecordCount(), 15);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
