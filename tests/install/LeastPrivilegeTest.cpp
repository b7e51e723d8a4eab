// The module's work under the least-privilege PostgreSQL login that
// ridodara-mkdb --grant sets up: the list opens, decisions of each kind are
// stored and mailed, a decision another process left is finished and an owed
// mail re-sent; writes the module never makes, and the module's own
// statements aimed at what is not the login's, are refused by the server,
// after which the login goes on working; a login missing grants is refused
// at the connection. least-privilege.sh prepares the server, the roles and
// the demo database, and passes them in the environment.
#include "AppServer.h"
#include "Application.h"
#include "DCorreos.h"
#include "DNmTeben.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "SmtpServer.h"
#include "Ugnnorma.h"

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
        correo_ = std::make_unique<TDtmCorreo>(nullptr, *datos_);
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
        const QString decision = aprobar ? QStringLiteral("A") : QStringLiteral("R");
        const TIntentoDecision intento = datos_->TomarDecision(datos_->ClaveActual(), decision, QString());
        ASSERT_EQ(intento.resultado, TIntentoDecision::Resultado::Registrada) << intento.razon.toStdString();
        QString mensaje, asunto;
        datos_->ArmarCorreo(TipoCorreo(decision), mensaje, asunto);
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
        EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TEDEC WHERE CAS_CONT = :P_1 AND ACT_USUA = 'RRHH01'"
                                       " AND ACT_HORA BETWEEN localtimestamp - interval '5 minutes'"
                                       " AND localtimestamp + interval '1 second'"),
                        {d.caso})
                      .toInt(),
                  1);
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
        // The module's own kinds of statement, on what is not the login's:
        // another responsible's case (1004), a decided request (1001), a
        // state or a step without the decision's record, another user in the
        // audit column, a record without its step, a beneficiary of a
        // request not in process (2002), marks out of order.
        {"UPDATE NM_TEBEN SET ACT_USUA = 'RRHH01', EST_SOLI = 'A' WHERE CAS_CONT = 1004"},
        {"UPDATE NM_TEBEN SET OBS_ERVA = 'x' WHERE CAS_CONT = 1004"},
        {"UPDATE NM_TEBEN SET ACT_USUA = 'RRHH01', EST_SOLI = 'T' WHERE CAS_CONT = 1001"},
        {"UPDATE NM_TEBEN SET OBS_ERVA = 'otra' WHERE CAS_CONT = 1001"},
        {"UPDATE NM_TEBEN SET ACT_USUA = 'RRHH01', EST_SOLI = 'A' WHERE CAS_CONT = 1005"},
        {"UPDATE NM_TEBEN SET ACT_USUA = 'RRHH02', OBS_ERVA = 'x' WHERE CAS_CONT = 1005"},
        {"INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, COD_FLUJ, COD_RESP,"
         " COD_ESTA) VALUES ('RRHH01', now(), 'A', 1, 1004, 2, 800, 79100200, 2)"},
        {"INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, COD_FLUJ, COD_RESP,"
         " COD_ESTA) VALUES ('RRHH01', now(), 'A', 1, 1005, 2, 800, 79100200, 2)"},
        {"INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, COD_FLUJ, COD_RESP,"
         " COD_ESTA) VALUES ('RRHH02', now(), 'A', 1, 1005, 3, 800, 79100200, 3)"},
        {"INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR)"
         " VALUES ('RRHH01', now(), 'A', 1, 1004, 'A', 'N', 'N')"},
        {"INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR)"
         " VALUES ('RRHH01', now(), 'A', 1, 1005, 'A', 'N', 'N')"},
        {"INSERT INTO NM_BENSF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI)"
         " SELECT 'RRHH01', now(), 'A', COD_EMPR, COD_EMPL, NRO_CONT, COD_FAMI FROM NM_TEBEN WHERE CAS_CONT = 2002"},
        {"UPDATE BI_FAMIL SET ACT_USUA = 'RRHH01', LOC_FAMI = 1, CAS_CONT = 1004 WHERE COD_FAMI = 1034567890"},
        {"UPDATE NM_TEDEC SET ACT_USUA = 'RRHH01', IND_CORR = 'N' WHERE CAS_CONT = 1001"},
        {"UPDATE NM_TEDEC SET ACT_USUA = 'RRHH01', NUM_INTE = 9 WHERE CAS_CONT = 1003"},
        {"UPDATE NM_TEDEC SET ACT_USUA = 'RRHH02', IND_CORR = 'E' WHERE CAS_CONT = 1003"},
        {"INSERT INTO NM_TENOT (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, NUM_INTE, TIP_DECI, IND_CORR)"
         " VALUES ('RRHH01', now(), 'A', 1, 1001, 5, 'A', 'S')"},
        // The server's own rules and secrets stay out of reach.
        {"ALTER TABLE NM_TEBEN DISABLE TRIGGER ALL"},
        {"DROP POLICY PO_GN_USUAR_PROPIO ON GN_USUAR"},
        {"SET session_replication_role = replica"},
        {"CREATE TEMPORARY TABLE NM_TEBEN (A INTEGER)"},
        {"CREATE FUNCTION RID_EMPLEADO_SESION() RETURNS double precision LANGUAGE sql AS 'SELECT 79100300::float8'"},
        // Storage that would stay, or grow without bound, in the database.
        {"SELECT lo_create(0)"},
        {"SELECT lo_creat(-1)"},
        {"SELECT lo_from_bytea(0, 'x'::bytea)"},
        {"SELECT lo_import('/etc/hostname')"},
        {"SELECT pg_logical_emit_message(false, 'x', repeat('x', 1000000))"},
        {"SET temp_file_limit = -1"},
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
    for (const int caso : {1004, 1005}) {
        SCOPED_TRACE(caso);
        EXPECT_EQ(Valor(QStringLiteral("SELECT EST_SOLI || ACT_USUA FROM NM_TEBEN WHERE CAS_CONT = :P_1"), {caso})
                      .toString()
                      .left(1),
                  QStringLiteral("T"));
        EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM WF_NHTAR WHERE CAS_CONT = :P_1"), {caso}).toInt(), 1);
        EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TEDEC WHERE CAS_CONT = :P_1"), {caso}).toInt(), 0);
    }
    EXPECT_EQ(Valor(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE CAS_CONT = :P_1"), {1001}).toString(),
              QStringLiteral("A"));
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_BENSF WHERE COD_FAMI = :P_1"), {1017555444.0}).toInt(), 0);
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TENOT WHERE CAS_CONT = :P_1"), {1001}).toInt(), 1);

    // Statements the rules take but whose audit columns end as the server's:
    // the session's user and the server's clock, whatever the statement
    // wrote or left out. A hand-made rejection of case 2003 names no audit
    // user and dates its rows 2001; case 1009 (another responsible's,
    // decided, its mail owed since March) is postponed to 2099; one's own
    // decision (1001) is backdated to 2001.
    // Stored to the millisecond, rounded: up to half of one after the clock.
    const QString reciente =
        QStringLiteral(" BETWEEN localtimestamp - interval '5 minutes' AND localtimestamp + interval '1 second'");
    const struct { std::vector<const char*> sentencias; const char* comprobacion; } enmendadas[] = {
        {{"UPDATE NM_TEBEN SET ACT_USUA = 'PORTAL', OBS_ERVA = 'x' WHERE CAS_CONT = 1005"},
         "SELECT COUNT(*) FROM NM_TEBEN WHERE CAS_CONT = 1005 AND ACT_USUA = 'RRHH01' AND ACT_HORA %1"},
        {{"INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_CONT, COD_FLUJ, COD_RESP, COD_ESTA,"
          " FEC_REGI) VALUES ('RRHH01', '2001-01-01', 'A', 2, 2003, 3, 800, 79100200, 3, '2001-01-01')",
          "INSERT INTO NM_TEDEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, TIP_DECI, IND_DOCU, IND_CORR)"
          " VALUES ('RRHH01', '2001-01-01', 'A', 2, 2003, 'R', 'N', 'N')",
          "UPDATE NM_TEBEN SET EST_SOLI = 'R' WHERE CAS_CONT = 2003"},
         "SELECT (SELECT COUNT(*) FROM NM_TEBEN WHERE CAS_CONT = 2003 AND EST_SOLI = 'R' AND ACT_USUA = 'RRHH01'"
         " AND ACT_HORA %1) + (SELECT COUNT(*) FROM WF_NHTAR WHERE CAS_CONT = 2003 AND RMT_CONT = 3 AND ACT_HORA %1"
         " AND FEC_REGI %1) + (SELECT COUNT(*) FROM NM_TEDEC WHERE CAS_CONT = 2003 AND ACT_HORA %1) - 2"},
        {{"UPDATE NM_TEDEC SET ACT_USUA = 'RRHH01', ACT_HORA = '2099-01-01' WHERE CAS_CONT = 1009"},
         "SELECT COUNT(*) FROM NM_TEDEC WHERE CAS_CONT = 1009 AND ACT_HORA = '2026-03-01 09:00'"},
        {{"UPDATE NM_TEDEC SET ACT_USUA = 'RRHH01', ACT_HORA = '2099-01-01', IND_CORR = 'E' WHERE CAS_CONT = 1009",
          "UPDATE NM_TEDEC SET ACT_USUA = 'RRHH01', ACT_HORA = '2099-01-01', IND_CORR = 'F', NUM_INTE = NUM_INTE + 1,"
          " FEC_CORR = '2099-01-01' WHERE CAS_CONT = 1009"},
         "SELECT COUNT(*) FROM NM_TEDEC WHERE CAS_CONT = 1009 AND IND_CORR = 'F' AND ACT_HORA %1 AND FEC_CORR %1"},
        {{"UPDATE NM_TEDEC SET ACT_USUA = 'RRHH01', ACT_HORA = '2001-01-01' WHERE CAS_CONT = 1001"},
         "SELECT COUNT(*) FROM NM_TEDEC WHERE CAS_CONT = 1001 AND ACT_HORA %1"},
    };
    for (const auto& e : enmendadas) {
        SCOPED_TRACE(e.sentencias.front());
        ASSERT_TRUE(Transaccion(0));
        for (const char* sentencia : e.sentencias)
            EXPECT_EQ(Ejecutar(QString::fromLatin1(sentencia)), QString());
        ASSERT_TRUE(Transaccion(1));
        EXPECT_EQ(Valor(QString::fromLatin1(e.comprobacion).arg(reciente), {}).toInt(), 1)
            << Valor(QStringLiteral("SELECT string_agg(CAS_CONT || ' ' || ACT_USUA || ' ' || IND_CORR || ' ' || ACT_HORA"
                                    " || ' ' || coalesce(FEC_CORR::text, '-'), ', ') || ' (servidor: ' ||"
                                    " localtimestamp || ')' FROM NM_TEDEC"),
                     {})
                   .toString()
                   .toStdString();
    }

    // Another user's mailbox is out of sight; the login's own is there for its mail.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_EMPL = :P_1"), {79100300.0}).toInt(), 0);
    EXPECT_FALSE(Valor(QStringLiteral("SELECT PAS_MBOX FROM GN_USUAR WHERE COD_EMPL = :P_1"), {79100300.0}).isValid());
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_EMPL > :P_1"), {0.0}).toInt(), 1);

    // Case 1003's employee has no mailbox: its notification is owed, with its
    // one attempt; the login reads the marks and the case's trail.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TENOT WHERE CAS_CONT = :P_1 AND IND_CORR = 'F'"), {1003})
                  .toInt(),
              1);
    IrA(1003);
    datos_->QryNmTeben.RefreshRecord();
    EXPECT_EQ(datos_->EstadoNotificacion(datos_->QryNmTeben.RecNo()), QStringLiteral("F"));
    EXPECT_EQ(datos_->QryWfNhtarH.RecordCount(), 2);

    // The owed mail re-sent: it fails again, and the error, which every
    // reviewer reads, keeps no mailbox password.
    {
        const TClaveSolicitud clave = datos_->ClaveActual();
        ASSERT_TRUE(datos_->ReservarReenvio(clave, datos_->LeerEstadoDecision(clave)));
        ASSERT_TRUE(Transaccion(0));
        datos_->RegistrarIntento(clave, TEstadoCorreo::Fallido,
                                 QStringLiteral("535 clave demo-buzon-01 rechazada"));
        ASSERT_TRUE(Transaccion(1));
        EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TENOT WHERE CAS_CONT = :P_1"), {1003}).toInt(), 2);
        EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM NM_TENOT WHERE CAS_CONT = :P_1 AND ERR_CORR LIKE "
                                       "'%demo-buzon%'"),
                        {1003})
                      .toInt(),
                  0);
        EXPECT_EQ(Valor(QStringLiteral("SELECT NUM_INTE FROM NM_TEDEC WHERE CAS_CONT = :P_1"), {1003}).toInt(), 2);
    }

    // A rejection another reviewer's process registered and left (case
    // 1014): the case's responsible finishes it.
    datos_->QryNmTeben.Close();
    datos_->QryNmTeben.Open();
    IrA(1014);
    {
        const TClaveSolicitud clave = datos_->ClaveActual();
        ASSERT_TRUE(datos_->ReservarCorreo(clave, true));
        ASSERT_TRUE(Transaccion(0));
        datos_->RegistrarIntento(clave, TEstadoCorreo::Fallido, QStringLiteral("sin servidor"));
        datos_->GuardarEstadoSolicitud(clave, QStringLiteral("R"));
        ASSERT_TRUE(Transaccion(1));
        EXPECT_EQ(Valor(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE CAS_CONT = :P_1"), {1014}).toString(),
                  QStringLiteral("R"));
        EXPECT_EQ(Valor(QStringLiteral("SELECT ACT_USUA FROM NM_TEBEN WHERE CAS_CONT = :P_1"), {1014}).toString(),
                  settings_.user);
    }

    // The list opens again with the decisions in it.
    datos_->QryNmTeben.Close();
    datos_->QryNmTeben.Open();
    EXPECT_EQ(datos_->QryNmTeben.RecordCount(), 15);
}

// A login whose group lacks part of the module's grants is refused as it
// connects, saying what it lacks, before the module reads or writes anything.
TEST(MinimoPrivilegioIncompleto, LaConexionSeRehusaNombrandoLoQueFalta)
{
    rid::ConnectionSettings s;
    s.engine = QStringLiteral("postgresql");
    s.hostPort = Env("RID_LP_SERVER");
    s.database = Env("RID_LP_DATABASE");
    s.user = Env("RID_LP_PARTIAL_USER");
    s.password = Env("RID_LP_PASSWORD");
    try {
        rid::CreateAppServer(s);
        FAIL() << "La conexión sin todos los permisos se aceptó";
    } catch (const rid::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("le faltan permisos"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("INSERT en NM_TEDEC"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("UPDATE (EST_SOLI) en NM_TEBEN"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("--grants-only"))) << e.Message().toStdString();
    }
}

} // namespace
