// The request list, its derived columns and the navigation events, on a real
// database behind the real application server.
#include "DatosPrueba.h"

#include "Application.h"
#include "ListStatement.h"
#include "SysUtils.h"

#include <QSet>

namespace ridtest {
namespace {

using rid::TFieldType;

// The invalid QVariant stands for an expected empty column; EsperarValor takes it as "must be
// null" and not as a value to compare.
QVariant N() { return {}; }
// Literals here hold accents, so the text is read as UTF-8 and compared as a QString.
QVariant T(const char* s) { return QString::fromUtf8(s); }

// Null and empty text both read as an empty column.
void EsperarValor(const QVariant& actual, const QVariant& expected, const std::string& what)
{
    // A single blank is a value, not null: an unknown employee yields " " and is told apart from
    // an empty column here.
    const bool actualNull = !actual.isValid() || actual.isNull();
    const bool expectedNull = !expected.isValid() || expected.isNull();
    if (expectedNull) {
        EXPECT_TRUE(actualNull) << what << ": " << actual.toString().toStdString();
        return;
    }
    // An ASSERT returns from this helper only. The calling test goes on with its next column, so
    // one missing value does not hide the others.
    ASSERT_FALSE(actualNull) << what;
    // Whole numbers are compared as int, whatever numeric type the dataset delivers; everything
    // else is compared as text.
    if (expected.metaType().id() == QMetaType::Int)
        EXPECT_EQ(actual.toInt(), expected.toInt()) << what;
    else
        EXPECT_EQ(actual.toString(), expected.toString()) << what;
}

// Runs once without a database: the module is built with no form or server bound to it, so only
// what its constructor sets up is checked.
TEST(DisenoSolicitudes, SentenciaYCampos)
{
    TDtmNmTeben dtm(nullptr);
    EXPECT_EQ(dtm.QryNmTeben.CommandText(), rid::test::kListStatement);
    EXPECT_EQ(dtm.QryNmTeben.SQL.size(), 16);
    EXPECT_EQ(dtm.QryNmTeben.ProviderName, QStringLiteral("DtsPNmTeben"));
    EXPECT_EQ(dtm.QryNmTeben.SMainTable, QStringLiteral("NM_TEBEN"));
    EXPECT_EQ(dtm.QryNmTeben.Tag, 1);
    EXPECT_TRUE(dtm.QryNmTeben.Params().isEmpty());
    // Building the module must leave the list closed. The other tests open it themselves, after a
    // connection is there.
    EXPECT_FALSE(dtm.QryNmTeben.Active());

    struct Campo {
        const char* name;
        TFieldType type;
        int size;
        bool required;
        bool origin;
        const char* label;
        bool calculated;
    };
    // The rows stand in field order, because the loop below pairs them with the fields by index. A
    // field added in the middle of the dataset needs its row at the same place here.
    const Campo campos[] = {
        {"ACT_USUA", TFieldType::ftString, 8, true, true, "Usuario", false},
        {"ACT_HORA", TFieldType::ftDateTime, 0, true, true, "Fecha", false},
        {"ACT_ESTA", TFieldType::ftFixedChar, 1, true, true, "Operación", false},
        {"CAS_CONT", TFieldType::ftInteger, 0, false, true, "Caso", false},
        {"COD_RESP", TFieldType::ftFloat, 0, true, false, "Responsable", false},
        {"COD_EMPR", TFieldType::ftSmallint, 0, true, true, "Codigo Empresa", false},
        {"COD_EMPL", TFieldType::ftFloat, 0, true, true, "Empleado", false},
        {"NRO_CONT", TFieldType::ftString, 12, true, true, "Nro Contrato", false},
        {"COD_FAMI", TFieldType::ftFloat, 0, true, true, "Familiar", false},
        {"COD_CONC", TFieldType::ftSmallint, 0, true, true, "Concepto", false},
        {"RMT_TEBE", TFieldType::ftInteger, 0, true, true, "Secuencial", false},
        {"TIP_APLI", TFieldType::ftSmallint, 0, false, true, "Tipo Aplicación", false},
        {"FEC_FALE", TFieldType::ftDateTime, 0, false, true, "Fecha Fallecimiento Empleado", false},
        {"FEC_FALF", TFieldType::ftDateTime, 0, false, true, "Fecha Fallecimiento Familiar", false},
        {"TIP_SOLI", TFieldType::ftFixedChar, 1, false, true, "Tipo Solicitud", false},
        {"FEC_FINA", TFieldType::ftDateTime, 0, false, true, "Fecha Final", false},
        {"FEC_INIC", TFieldType::ftDateTime, 0, false, true, "Fecha Inicial", false},
        {"EST_SOLI", TFieldType::ftFixedChar, 1, false, true, "Estado Solicitud", false},
        {"FEC_NOVE", TFieldType::ftDateTime, 0, false, true, "Fecha Novedad", false},
        {"OBS_ERVA", TFieldType::ftMemo, 0, false, true, "Observación", false},
        {"NOM_EMPL", TFieldType::ftString, 25, false, false, "Nombre Responsable", false},
        {"APE_EMPL", TFieldType::ftString, 25, false, false, "Apellido Responsable", false},
        {"IND_CORR", TFieldType::ftFixedChar, 1, false, false, "Correo pendiente", false},
        {"DtfNmbEmpl", TFieldType::ftString, 40, false, false, "Nombre Empleado", true},
        {"DtfNmbFami", TFieldType::ftString, 40, false, false, "Nombre Familiar", true},
        {"DtfNmbConc", TFieldType::ftString, 40, false, false, "Nombre Concepto", true},
        {"DtfIndRadi", TFieldType::ftString, 1, false, false, "Indicador Contingencia", true},
        {"DtfNroRadi", TFieldType::ftString, 60, false, false, "Nro Radicado", true},
        {"DtfEdadFami", TFieldType::ftInteger, 0, false, false, "Edad Familiar", true},
    };
    // Has to stop the test: the loop runs over the dataset's fields and would read past the end of
    // campos if there were more of them.
    ASSERT_EQ(dtm.QryNmTeben.FieldCount(), static_cast<int>(std::size(campos)));
    for (int i = 0; i < dtm.QryNmTeben.FieldCount(); ++i) {
        const rid::TField& f = dtm.QryNmTeben.Fields(i);
        const Campo& c = campos[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.FieldName, QString::fromLatin1(c.name));
        EXPECT_EQ(f.DataType, c.type);
        EXPECT_EQ(f.Size, c.size);
        EXPECT_EQ(f.Required, c.required);
        // The origin flag means that the column's origin is its own name: CAS_CONT has origin
        // "CAS_CONT", while COD_RESP, which is not marked, must have an empty one.
        EXPECT_EQ(f.Origin, c.origin ? f.FieldName : QString());
        EXPECT_EQ(f.DisplayLabel, QString::fromUtf8(c.label));
        EXPECT_EQ(f.Calculated(), c.calculated);
    }
    EXPECT_EQ(dtm.QryNmTebenCOD_RESP->DisplayFormat, QStringLiteral(" 000 "));
    EXPECT_EQ(dtm.QryNmTebenCOD_FAMI->DisplayFormat, QStringLiteral(" 000 "));

    // The beneficiary row's key, its company column calculated.
    for (const char* key : {"COD_EMPR", "COD_EMPL", "NRO_CONT", "COD_FAMI"}) {
        const rid::TField& f = dtm.QryNmBensf.FieldByName(QString::fromLatin1(key));
        EXPECT_TRUE(f.ProviderFlags.inKey && f.ProviderFlags.inWhere && f.ProviderFlags.inUpdate) << key;
    }
    EXPECT_TRUE(dtm.QryNmBensf.FieldByName(QStringLiteral("COD_EMPR")).Calculated());
    // The counterpart of the loop above: the concept column must stay out of the key, which is
    // made of company, employee, contract and family member.
    EXPECT_FALSE(dtm.QryNmBensf.FieldByName(QStringLiteral("COD_CONC")).ProviderFlags.inKey);
    EXPECT_EQ(dtm.QryGnUsuar.ProviderName, QStringLiteral("DtsPGnUsuari"));
}

TEST_P(DatosTest, ListaUnaFilaPorSolicitudConPrimerPasoYEmpleadoConocido)
{
    AbrirSolicitudes();
    QSet<int> listed;
    for (int r = 0; r < dtm->QryNmTeben.RecordCount(); ++r)
        listed.insert(dtm->QryNmTeben.ValueAt(r, dtm->QryNmTebenCAS_CONT->Index).toInt());
    // The set drops repeats, so three rows for two cases would give 2 against 3 and fail.
    EXPECT_EQ(listed.size(), dtm->QryNmTeben.RecordCount()) << "a request listed twice";

    QSet<int> expected;
    // The expected cases are taken from the table itself, so a request added to the fixture is
    // expected in the list too, unless it is removed below for a missing first step or employee.
    for (const auto& row : Consultar(QStringLiteral("SELECT CAS_CONT FROM NM_TEBEN")).rows)
        expected.insert(row.first().toInt());
    expected.remove(40); // no workflow step 1
    expected.remove(41); // step-1 employee unknown
    EXPECT_EQ(listed, expected);
    // Comparing the sets would also pass if the fixture lacked these cases altogether, so their
    // presence is checked by name. MoverseLeeElResponsableYHabilitaSoloEnTramite moves through the
    // same six.
    for (int cas : {50, 51, 52, 53, 54, 55})
        EXPECT_TRUE(listed.contains(cas)) << cas;

    // The responsible and names are those of step 1.
    EXPECT_EQ(Derivado(50, dtm->QryNmTebenCOD_RESP).toDouble(), 9101);
    EXPECT_EQ(Derivado(11, dtm->QryNmTebenNOM_EMPL).toString(), QStringLiteral("Marta"));
    EXPECT_EQ(Derivado(11, dtm->QryNmTebenAPE_EMPL).toString(), QStringLiteral("Rojas"));
}

TEST_P(DatosTest, ColumnasDerivadas)
{
    // Ages are counted up to this clock. It is pinned before the list is opened, so the expected
    // 10, 35 and 40 do not change with the day the test runs.
    rid::SetClock([] { return Fecha("2020-06-30 12:00:00"); });
    AbrirSolicitudes();
    struct Caso {
        int cas;
        QVariant nmbEmpl, nmbFami, edad, nmbConc, indRadi, nroRadi;
    };
    const Caso casos[] = {
        {10, T("Ana Ruiz"), T("Sofia Ruiz"), 10, T("SUBSIDIO FAMILIAR"), T("S"), T("RAD-0010")},
        // Unknown employee: a single blank, also as the beneficiary.
        {11, T(" "), T(" "), N(), T("SUBSIDIO FAMILIAR"), N(), N()},
        // Unknown family member: the employee's own name (untrimmed) and age.
        {12, T("Luis   Pardo"), T("Luis   Pardo"), 35, T("SUBSIDIO FAMILIAR"), N(), N()},
        {15, T("Ana Ruiz"), T("Sin Fecha"), N(), T("SUBSIDIO FAMILIAR"), N(), N()},
        // Beyond 32 bits the filing log is not asked (a wrapped code would find a row).
        {17, T("Gran Codigo"), T("Gran Codigo"), 40, T("SUBSIDIO FAMILIAR"), N(), N()},
        // A request of company 2 is completed from the application's company 1.
        {20, T("Ana Ruiz"), T("Sofia Ruiz"), 10, T("SUBSIDIO FAMILIAR"), T("S"), T("RAD-0020")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cas);
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfNmbEmpl), c.nmbEmpl, "DtfNmbEmpl");
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfNmbFami), c.nmbFami, "DtfNmbFami");
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfEdadFami), c.edad, "DtfEdadFami");
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfNmbConc), c.nmbConc, "DtfNmbConc");
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfIndRadi), c.indRadi, "DtfIndRadi");
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfNroRadi), c.nroRadi, "DtfNroRadi");
    }

    // Rows the table cannot hold (its codes are required) are completed alike:
    // without a family member or concept, and without an employee (the
    // filing log is still asked, with code 0).
    struct EnMemoria {
        int cas;
        QVariant empl, fami, conc;
        QVariant nmbEmpl, nmbFami, nmbConc, nroRadi;
    };
    // Compare case 14 with case 11 above: with no employee code the employee name stays empty,
    // while an unknown code gives a single blank. The beneficiary is a blank in both, even though
    // case 14 has a family code.
    const EnMemoria filas[] = {
        {13, 1001.0, N(), N(), T("Ana Ruiz"), N(), N(), N()},
        {14, N(), 5001.0, 40, N(), T(" "), T("SUBSIDIO FAMILIAR"), T("RAD-0014")},
    };
    for (const EnMemoria& f : filas) {
        SCOPED_TRACE(f.cas);
        rid::SClientDataSet& q = dtm->QryNmTeben;
        // The row exists only as a pending insert. Its derived columns are read before any Post,
        // so the table's required codes are never tested.
        q.Append();
        dtm->QryNmTebenCAS_CONT->SetValue(f.cas);
        dtm->QryNmTebenCOD_EMPL->SetValue(f.empl);
        dtm->QryNmTebenCOD_FAMI->SetValue(f.fami);
        dtm->QryNmTebenCOD_CONC->SetValue(f.conc);
        // The pending record's own position is used to read it, since ValueAt works by row and not
        // on the current record.
        const int r = q.RecNo();
        EsperarValor(q.ValueAt(r, dtm->QryNmTebenDtfNmbEmpl->Index), f.nmbEmpl, "DtfNmbEmpl");
        EsperarValor(q.ValueAt(r, dtm->QryNmTebenDtfNmbFami->Index), f.nmbFami, "DtfNmbFami");
        EsperarValor(q.ValueAt(r, dtm->QryNmTebenDtfEdadFami->Index), N(), "DtfEdadFami");
        EsperarValor(q.ValueAt(r, dtm->QryNmTebenDtfNmbConc->Index), f.nmbConc, "DtfNmbConc");
        EsperarValor(q.ValueAt(r, dtm->QryNmTebenDtfNroRadi->Index), f.nroRadi, "DtfNroRadi");
        // Drops the pending row, so nothing reaches the database and the next case starts from a
        // clean insert.
        q.Cancel();
    }

    // The current record's own reads (its workflow and history) go by its company.
    for (const auto& l : servidor->reads)
        if (l.provider != QLatin1String("DtsPNmTeben") && l.provider != QLatin1String("DtsPWfNhtar")
            && l.provider != QLatin1String("DtsPWfNhtarH")) {
            // Case 20 belongs to company 2, so a lookup that took its company from the row would
            // send 2 and fail here.
            EXPECT_EQ(l.Param(QStringLiteral("P_COD_EMPR")).toInt(), 1) << l.provider.toStdString();
        }
}

TEST_P(DatosTest, BusquedasEnOrdenConSusParametros)
{
    AbrirSolicitudes();
    const int fila = Fila(12);
    // Fila gives -1 for a case that is not listed, which must not be used as a row.
    ASSERT_GE(fila, 0);
    // Cleared after the row is found, so that the record holds only the reads caused by the single
    // ValueAt below.
    servidor->Clear();
    // The value itself is not used. Asking for one derived column is enough to run the lookups of
    // them all, and the reads left behind are what is checked.
    dtm->QryNmTeben.ValueAt(fila, dtm->QryNmTebenDtfNmbEmpl->Index);
    struct Esperada {
        const char* provider;
        std::vector<std::pair<const char*, QVariant>> params;
    };
    // Case 12 has employee 1002 and the unknown family member 6000. The family lookup finds
    // nothing, so the employee is read a second time to supply the beneficiary's name and age;
    // concept and filing log follow. The filing log is searched by the case number, 12.
    const Esperada esperadas[] = {
        {"DtsPBiEmple", {{"P_COD_EMPR", 1}, {"P_COD_EMPL", 1002.0}}},
        {"DtsPBiFamil", {{"P_COD_EMPR", 1}, {"P_COD_EMPL", 1002.0}, {"P_COD_FAMI", 6000.0}}},
        {"DtsPBiEmple", {{"P_COD_EMPR", 1}, {"P_COD_EMPL", 1002.0}}},
        {"DtsPNmConce", {{"P_COD_EMPR", 1}, {"P_COD_CONC", 40}}},
        {"DtsPGnLogfi", {{"P_COD_EMPR", 1}, {"P_COD_EMPL", 1002}, {"P_RMT_REGI", 12}, {"P_COD_PROG", T("ZNmBensf")}}},
    };
    // Both this count and the parameter count below must match before the loops index the recorded
    // reads.
    ASSERT_EQ(servidor->reads.size(), std::size(esperadas));
    for (size_t i = 0; i < std::size(esperadas); ++i) {
        const auto& l = servidor->reads[i];
        EXPECT_EQ(l.provider, QString::fromLatin1(esperadas[i].provider));
        ASSERT_EQ(static_cast<size_t>(l.params.size()), esperadas[i].params.size()) << i;
        for (size_t p = 0; p < esperadas[i].params.size(); ++p) {
            EXPECT_EQ(l.params[p].name, QString::fromLatin1(esperadas[i].params[p].first)) << i;
            // Compared as text, where 1002.0 and 1002 are both "1002". The declared types
            // therefore need the separate checks after the loop.
            EXPECT_EQ(l.params[p].value.toString(), esperadas[i].params[p].second.toString()) << i << ' ' << p;
        }
    }
    // Declared widths travel with the values.
    EXPECT_EQ(servidor->reads[4].params[1].type, TFieldType::ftInteger);
    EXPECT_EQ(servidor->reads[0].params[0].type, TFieldType::ftSmallint);
}

TEST_P(DatosTest, EdadEnAnosCumplidos)
{
    struct Caso {
        int cas;
        const char* ahora;
        QVariant edad;
    };
    // The expected ages are whole days since birth divided by 365, without the remainder. From 1
    // January 2000 to 26 December 2019 there are 7299 days, giving 19 at any hour; the next
    // midnight makes 7300 and gives 20. Case 31 has 364 days on 28 February 2011, giving 0, and
    // 365 a day later, giving 1.
    const Caso casos[] = {
        {30, "2019-12-26 00:00:00", 19}, // born 1 Jan 2000
        {30, "2019-12-26 23:59:59", 19},
        {30, "2019-12-27 00:00:00", 20}, // 7300 days, five days before the birthday
        {31, "2011-02-28 23:59:59", 0},  // born 1 Mar 2010
        {31, "2011-03-01 00:00:00", 1},
        {15, "2020-06-30 12:00:00", N()}, // no birth date
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ahora);
        const QDateTime ahora = Fecha(c.ahora);
        // The date is captured by value because the clock function outlives this pass of the loop.
        rid::SetClock([ahora] { return ahora; });
        // The list is opened again after each clock change, so the age read is one worked out
        // under the new time.
        AbrirSolicitudes();
        EsperarValor(Derivado(c.cas, dtm->QryNmTebenDtfEdadFami), c.edad, "DtfEdadFami");
    }
}

TEST_P(DatosTest, MoverseLeeElResponsableYHabilitaSoloEnTramite)
{
    AbrirSolicitudes();
    struct Caso {
        int cas;
        bool habilitado;
        double responsable;
    };
    // Case 50 comes back at the end to show that the buttons are enabled again after a run of rows
    // that disabled them.
    const Caso casos[] = {{50, true, 9101},  {51, false, 9102}, {52, false, 9103}, {53, false, 9104},
                          {54, false, 9105}, {55, false, 9106}, {50, true, 9101}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cas);
        // Cleared before the move, so the single workflow read expected below belongs to this move
        // alone.
        servidor->Clear();
        IrA(c.cas);
        EXPECT_EQ(forma->aprobar, c.habilitado);
        EXPECT_EQ(forma->rechazo, c.habilitado);
        EXPECT_EQ(forma->gDbCodUsuaA, c.responsable);
        const auto wf = servidor->ReadsOf(QStringLiteral("DtsPWfNhtar"));
        ASSERT_EQ(wf.size(), 1u);
        EXPECT_EQ(wf[0].Param(QStringLiteral("P_CAS_CONT")).toInt(), c.cas);
    }

    // Every move reads the workflow again.
    Ejecutar(QStringLiteral("UPDATE WF_NHTAR SET COD_RESP = 9200 WHERE CAS_CONT = 50 AND RMT_CONT = 1"));
    // The loop ended on case 50, so the cursor has to leave it and return for a move to take place
    // and the changed responsible to be read.
    IrA(51);
    IrA(50);
    EXPECT_EQ(forma->gDbCodUsuaA, 9200);

    // A case without workflow rows leaves no responsible.
    Ejecutar(QStringLiteral("DELETE FROM WF_NHTAR WHERE CAS_CONT = 51"));
    IrA(51);
    // Zero, and not the 9200 left by the previous row: a responsible must not carry over to a
    // request that has none.
    EXPECT_EQ(forma->gDbCodUsuaA, 0);

    // Saving applies the rule to the saved row.
    IrA(52);
    // Confirms the starting point, so that the enabled buttons after Post can only come from
    // saving the row, with no move in between.
    EXPECT_FALSE(forma->aprobar);
    dtm->QryNmTeben.Edit();
    dtm->QryNmTebenEST_SOLI->SetAsString(QStringLiteral("T"));
    dtm->QryNmTeben.Post();
    EXPECT_TRUE(forma->aprobar);
    EXPECT_TRUE(forma->rechazo);
    // Reads the stored row through the server, which shows that Post wrote the state to the
    // database and did not just change the local copy.
    EXPECT_EQ(Valor(QStringLiteral("SELECT EST_SOLI FROM NM_TEBEN WHERE CAS_CONT = 52")).toString(),
              QStringLiteral("T"));
}

} // namespace
} // namespace ridtest
