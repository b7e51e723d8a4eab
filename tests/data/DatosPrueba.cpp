#include "DatosPrueba.h"

#include "Application.h"
#include "DatabaseSetup.h"
#include "Exceptions.h"
#include "SysUtils.h"
#include "Ugnnorma.h"

#include <QStringList>

#include "TestSupport.h"

namespace ridtest {

// ------------------------------------------------------------ recorder

QDateTime FechaHora(const QVariant& v)
{
    // An empty value becomes an invalid QDateTime and not midnight of some date.
    if (!v.isValid() || v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.metaType().id() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    const QString s = v.toString().trimmed();
    // A format must match the whole text, so one without milliseconds refuses a value that has
    // them. What fits none of these goes to Qt's ISO parser below.
    for (const char* f : {"yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss",
                          "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        const QDateTime d = QDateTime::fromString(s, QString::fromLatin1(f));
        if (d.isValid())
            return d;
    }
    return QDateTime::fromString(s, Qt::ISODateWithMs);
}

QDateTime Fecha(const char* iso)
{
    const QString s = QString::fromLatin1(iso);
    // Tried first so that a time is kept; "2020-02-01" fails this format and becomes midnight of
    // that day.
    QDateTime d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime(QDate::fromString(s, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return d;
}

// ------------------------------------------------------------ fixture

DatosTest::DatosTest() = default;
DatosTest::~DatosTest() = default;

void DatosTest::SetUp()
{
    ajustes_ = rid::test::TestDatabases::Fresh(GetParam(), false);
    servidor = std::make_shared<RecordingServer>(std::shared_ptr<rid::AppServer>(rid::CreateAppServer(ajustes_)));
    forma = std::make_unique<FormaPrueba>();
    // Has to come before the data module is bound to the form, since the module reaches the server
    // through this connection.
    forma->conexion.Attach(servidor);
    rid::Application().Tag = 1;
    Ugnnorma::gStCodiUsua = forma->codiUsua;
    Cargar();
    dtm = std::make_unique<TDtmNmTeben>(nullptr);
    dtm->SetForm(forma.get());
    servidor->Clear();
}

void DatosTest::TearDown()
{
    // Taken down in reverse order of creation: the module works on the form, and the form's
    // connection on the server.
    dtm.reset();
    forma.reset();
    servidor.reset();
    // The clock and the application's Tag are global to the process, so a value left here would
    // leak into the next test.
    rid::SetClock({});
    rid::Application().Tag = 0;
}

void DatosTest::Ddl(const QString& sqlite, const QString& postgresql)
{
    rid::RunStatements(ajustes_, {GetParam().startsWith(QLatin1String("post")) ? postgresql : sqlite});
}

void DatosTest::Ejecutar(const QString& sql, const QVariantList& values)
{
    // The server expects one list with the statement first and its values after it, in the order
    // of the parameters. The list is then wrapped in a QVariant so that it stays a single
    // argument.
    QVariantList statement{sql};
    statement += values;
    QVariantList args{QVariant(statement), QVariant(QVariantList()), QVariant(QString())};
    const QVariant r = servidor->Real().Invoke(QStringLiteral("EjecutarSQL"), args);
    // Only 1 counts as failure, and the server then leaves its reason in the third argument.
    // Throwing here stops a test whose preparation did not work.
    if (r.toInt() == 1)
        throw rid::Exception(QStringLiteral("Preparación fallida: %1\n%2").arg(args[2].toString(), sql));
}

void DatosTest::Insertar(const QString& table, const QVariantMap& row)
{
    QVariantMap full = row;
    // Tables without audit columns.
    static const QStringList sinAuditoria{QStringLiteral("NM_CONCE"), QStringLiteral("NM_PARFS"),
                                          QStringLiteral("GN_INFNO")};
    if (!sinAuditoria.contains(table)) {
        if (!full.contains(QStringLiteral("ACT_USUA")))
            full.insert(QStringLiteral("ACT_USUA"), QStringLiteral("CARGA"));
        if (!full.contains(QStringLiteral("ACT_HORA")))
            full.insert(QStringLiteral("ACT_HORA"), Fecha("2019-01-01 08:00:00"));
        if (!full.contains(QStringLiteral("ACT_ESTA")))
            full.insert(QStringLiteral("ACT_ESTA"), QStringLiteral("A"));
    }
    QStringList columns, params;
    QVariantList values;
    // Names, parameters and values are collected in one pass, so the nth value always meets the
    // nth parameter; the map's key order does the rest.
    for (auto it = full.cbegin(); it != full.cend(); ++it) {
        columns << it.key();
        params << QStringLiteral(":P_") + it.key();
        values << it.value();
    }
    Ejecutar(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(u','), params.join(u',')),
             values);
}

rid::ProviderResult DatosTest::Consultar(const QString& sql, const QVariantList& values)
{
    QVector<rid::ProviderParam> params;
    for (int i = 0; i < values.size(); ++i) {
        rid::TFieldType t = rid::TFieldType::ftString;
        // Other types, an empty value or a 64-bit integer among them, travel as text. Pass a
        // double for large codes.
        switch (values[i].metaType().id()) {
        case QMetaType::Int: t = rid::TFieldType::ftInteger; break;
        case QMetaType::Double: t = rid::TFieldType::ftFloat; break;
        case QMetaType::QDateTime: t = rid::TFieldType::ftDateTime; break;
        default: break;
        }
        params.push_back(rid::ProviderParam{QStringLiteral("P_%1").arg(i + 1), t, values[i]});
    }
    return servidor->Real().Fetch(QStringLiteral("DtsPTemporal"), sql, params);
}

QVariant DatosTest::Valor(const QString& sql, const QVariantList& values)
{
    const rid::ProviderResult r = Consultar(sql, values);
    // A query without rows and a stored NULL can give the same empty answer, so use Consultar
    // where the difference matters.
    if (r.rows.isEmpty() || r.rows.first().isEmpty())
        return {};
    return r.rows.first().first();
}

void DatosTest::AbrirSolicitudes()
{
    // Closing first makes Open read the rows again, including those a test has just added.
    dtm->QryNmTeben.Close();
    dtm->QryNmTeben.Open();
}

int DatosTest::Fila(int casCont)
{
    rid::SClientDataSet& q = dtm->QryNmTeben;
    for (int r = 0; r < q.RecordCount(); ++r) {
        // Reads by row index and leaves the current record where it is; only IrA moves it, using
        // the same zero-based index.
        const QVariant v = q.ValueAt(r, dtm->QryNmTebenCAS_CONT->Index);
        if (v.isValid() && v.toInt() == casCont)
            return r;
    }
    return -1;
}

void DatosTest::IrA(int casCont)
{
    const int r = Fila(casCont);
    if (r < 0)
        throw rid::Exception(QStringLiteral("El caso %1 no está en la lista").arg(casCont));
    dtm->QryNmTeben.SetRecNo(r);
}

QVariant DatosTest::Derivado(int casCont, const rid::TField* field)
{
    const int r = Fila(casCont);
    if (r < 0)
        throw rid::Exception(QStringLiteral("El caso %1 no está en la lista").arg(casCont));
    return dtm->QryNmTeben.ValueAt(r, field->Index);
}

// The request data tests run on both engines.
RID_INSTANTIATE_FOR_ENGINES(DatosTest);

} // namespace ridtest
