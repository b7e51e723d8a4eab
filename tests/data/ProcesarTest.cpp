// Approval processing and the workflow and family statements, against the
// real server and database.
#include "DatosPrueba.h"

#include "Application.h"
#include "Exceptions.h"
#include "SysUtils.h"
#include "TestSupport.h"

namespace ridtest {
namespace {

QVariant N() { return {}; }
QVariant T(const char* s) { return QString::fromUtf8(s); }

// A fixed moment in 2024, later than every date in the loaded rows, so a column stamped by the
// module cannot be confused with fixture data.
const QDateTime kAhora = Fecha("2024-05-06 07:08:09");

// One stored value against the expected one: numbers by value, dates by
// moment, text as stored.
void Comparar(const QVariant& stored, const QVariant& expected, const QString& column)
{
    const std::string what = column.toStdString();
    // NULL and empty text count as the same here, so this comparison cannot tell one from the
    // other.
    const bool storedNull = !stored.isValid() || stored.isNull() || stored.toString().isEmpty();
    if (!expected.isValid()) {
        EXPECT_TRUE(storedNull) << what << " = " << stored.toString().toStdString();
        return;
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the remaining columns
    // are still compared.
    ASSERT_FALSE(storedNull) << what;
    switch (expected.metaType().id()) {
    case QMetaType::QDateTime:
        // SQLite can hand back text where PostgreSQL gives a date-time, so the stored side is
        // converted before comparing.
        EXPECT_EQ(FechaHora(stored), expected.toDateTime()) << what << " = " << stored.toString().toStdString();
        break;
    case QMetaType::Int:
    case QMetaType::Double:
        // Compared as doubles because an engine may return the number in another type than the
        // literal; 45 and 45.0 are equal here.
        EXPECT_EQ(stored.toDouble(), expected.toDouble()) << what;
        break;
    default:
        EXPECT_EQ(stored.toString(), expected.toString()) << what;
    }
}

// Adds to the fixture a stopped clock, an open request list and readers for the tables a decision
// touches: NM_BENSF, WF_NHTAR and BI_FAMIL. The readers use Consultar and Valor, so they look at
// the stored rows and not at what the data module holds in memory.
class Decisiones : public DatosTest {
protected:
    void SetUp() override
    {
        DatosTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        rid::SetClock([] { return kAhora; });
        AbrirSolicitudes();
    }

    // The beneficiary rows of decision case i (employee 3000 + i).
    rid::ProviderResult Beneficiarios(int i)
    {
        // The code is passed as a double, which Consultar binds as ftFloat, like the employee
        // codes elsewhere.
        return Consultar(QStringLiteral("SELECT * FROM NM_BENSF WHERE COD_EMPR = 1 AND COD_EMPL = :P_1"),
                         {double(3000 + i)});
    }
    // The workflow step of a decision on a case, if any.
    rid::ProviderResult Paso(int cas, int rmt)
    {
        return Consultar(QStringLiteral("SELECT * FROM WF_NHTAR WHERE CAS_CONT = :P_1 AND RMT_CONT = :P_2"),
                         {cas, rmt});
    }
    QVariant LocFami(int i)
    {
        // Answers 9 as long as no decision has written to the family row, since that is the value
        // loaded for it.
        return Valor(QStringLiteral("SELECT LOC_FAMI FROM BI_FAMIL WHERE COD_EMPR = 1 AND COD_FAMI = :P_1"),
                     {double(7000 + i)});
    }
    void EsperarFila(const rid::ProviderResult& r, int row, const std::vector<std::pair<const char*, QVariant>>& cols)
    {
        for (const auto& [name, expected] : cols) {
            // The exact name is tried first and then any letter case, because PostgreSQL returns
            // the columns of SELECT * in lower case while the tests write them in upper case.
            const int c = static_cast<int>(r.columns.indexOf(QString::fromLatin1(name), 0));
            int index = c;
            if (index < 0)
                for (int k = 0; k < r.columns.size(); ++k)
                    if (r.columns[k].compare(QString::fromLatin1(name), Qt::CaseInsensitive) == 0)
                        index = k;
            ASSERT_GE(index, 0) << name;
            Comparar(r.rows[row][index], expected, QString::fromLatin1(name));
        }
    }
    // As the transaction test uses them, code 0 begins, 1 commits and 2 rolls back.
    void Transaccion(int code)
    {
        QVariantList args{QStringLiteral("DBManageTransaction"), QVariant(QVariantList{code}),
                          QVariant(QVariantList()), QVariant(QString())};
        servidor->Invoke(QStringLiteral("ExecRemoteFunction"), args);
    }
};

TEST_P(Decisiones, TablaDeDecision)
{
    using Cols = std::vector<std::pair<const char*, QVariant>>;
    // An expected locFami of 0 is a real write and not "untouched", which would be 9. Kinds
    // outside "P", "R" and "C" still mark the family row, only with 0.
    struct Caso {
        int i;             // case 60 + i
        bool fila;         // a beneficiary row after the decision
        int locFami;
        Cols columnas;     // the beneficiary row, column by column
    };
    // The dates change columns on the way: in case 60 the request's initial date 2020-02-01 is
    // stored as FEC_NOVE, and its FEC_NOVE 2020-01-15 as FEC_NOVS. LOC_FAMI becomes 1 for "P", 3
    // for "R" and 5 for "C".
    const Caso casos[] = {
        {0, true, 1,
         {{"ACT_ESTA", T("A")}, {"ACT_USUA", T("REVISOR")}, {"ACT_HORA", kAhora}, {"COD_EMPR", 1},
          {"COD_EMPL", 3000}, {"NRO_CONT", T("CT-60")}, {"COD_FAMI", 7000}, {"COD_CONC", 45},
          {"FEC_FALE", Fecha("2020-03-03")}, {"FEC_FALF", Fecha("2020-04-04")}, {"FEC_NOVE", Fecha("2020-02-01")},
          {"FEC_NOVS", Fecha("2020-01-15")}, {"FEC_FINA", Fecha("2020-12-31")}, {"IND_INAC", T("A")},
          {"TIP_APLI", 2}}},
        // No death dates, no novelty date, no application kind: stored empty.
        {1, true, 1,
         {{"ACT_ESTA", T("A")}, {"COD_CONC", 45}, {"FEC_FALE", N()}, {"FEC_FALF", N()},
          {"FEC_NOVE", Fecha("2020-02-01")}, {"FEC_NOVS", N()}, {"IND_INAC", T("A")}, {"TIP_APLI", N()}}},
        {2, true, 3,
         {{"ACT_ESTA", T("M")}, {"ACT_USUA", T("REVISOR")}, {"ACT_HORA", kAhora}, {"COD_EMPR", 1},
          {"COD_EMPL", 3002}, {"NRO_CONT", T("CT-62")}, {"COD_FAMI", 7002}, {"COD_CONC", 40},
          {"FEC_FALE", N()}, {"FEC_FALF", N()}, {"FEC_NOVE", Fecha("2020-02-01")},
          {"FEC_NOVS", Fecha("2020-01-15")}, {"FEC_FINA", Fecha("2020-12-31")}, {"IND_INAC", T("A")},
          {"TIP_APLI", 2}}},
        // Cancellation keeps FEC_NOVE and TIP_APLI.
        {3, true, 5,
         {{"ACT_ESTA", T("M")}, {"ACT_USUA", T("REVISOR")}, {"ACT_HORA", kAhora}, {"COD_EMPR", 1},
          {"COD_EMPL", 3003}, {"NRO_CONT", T("CT-63")}, {"COD_FAMI", 7003}, {"COD_CONC", 40},
          {"FEC_FALE", N()}, {"FEC_FALF", N()}, {"FEC_NOVE", Fecha("2018-01-01")},
          {"FEC_NOVS", Fecha("2020-01-15")}, {"FEC_FINA", Fecha("2020-12-31")}, {"IND_INAC", T("C")},
          {"TIP_APLI", 1}}},
        // Ratification and cancellation without a beneficiary row.
        {4, false, 3, {}},
        {5, false, 5, {}},
        // Any other kind, exact comparison.
        {6, false, 0, {}},
        {7, false, 0, {}},
        {8, false, 0, {}},
        {9, false, 0, {}},
    };
    // The decisions run one after another in the same database. That works because each has its
    // own employee, family member and case, so no expected row depends on an earlier turn.
    for (const Caso& c : casos) {
        const int cas = 60 + c.i;
        SCOPED_TRACE(cas);
        // Emptied for each case, so that the updates counted at the end belong to this decision
        // alone.
        servidor->Clear();
        IrA(cas);
        // An exception ends the whole test here, since the rows checked next would have no
        // meaning.
        ASSERT_NO_THROW(dtm->Procesar());

        const rid::ProviderResult bensf = Beneficiarios(c.i);
        ASSERT_EQ(bensf.rows.size(), c.fila ? 1 : 0);
        if (c.fila)
            EsperarFila(bensf, 0, c.columnas);

        // The fixture stored step 1, so step 2 can come only from the decision. It is expected for
        // each kind, even where no beneficiary row is written.
        const rid::ProviderResult paso = Paso(cas, 2);
        ASSERT_EQ(paso.rows.size(), 1);
        // PAD_CONT is 2, the step's own number, unlike the fixture's steps, which hold the number
        // before theirs.
        EsperarFila(paso, 0,
                    {{"ACT_USUA", T("REVISOR")}, {"ACT_HORA", kAhora}, {"ACT_ESTA", T("A")}, {"COD_EMPR", 1},
                     {"PAD_CONT", 2}, {"COD_FLUJ", 800}, {"COD_PROC", 2}, {"COD_RESP", 9001},
                     {"COD_EMPL", 3000 + c.i}, {"FEC_REGI", kAhora}, {"COD_ESTA", 2}});

        const rid::ProviderResult fam = Consultar(
            QStringLiteral("SELECT * FROM BI_FAMIL WHERE COD_EMPR = 1 AND COD_FAMI = :P_1"), {double(7000 + c.i)});
        // Checked for the unknown kinds too: the row gets the case number, the user and the time
        // even when LOC_FAMI ends up as 0.
        ASSERT_EQ(fam.rows.size(), 1);
        EsperarFila(fam, 0, {{"LOC_FAMI", c.locFami}, {"CAS_CONT", cas}, {"ACT_ESTA", T("M")},
                             {"ACT_USUA", T("REVISOR")}, {"ACT_HORA", kAhora}});

        // A new row is stored with "N" and then changed to "A".
        if (c.i <= 1) {
            // An insert counts whatever its modified flag says, while an update counts only if it
            // changed IND_INAC. Without that condition an update that merely carries the column
            // would add a mark and spoil the expected pair.
            std::vector<QString> marks;
            for (const auto& u : servidor->updates)
                for (const auto& col : u.columns)
                    if (col.name == QLatin1String("IND_INAC") && (col.modified || u.kind == rid::UpdateRequest::Kind::Insert))
                        marks.push_back(col.newValue.toString());
            EXPECT_EQ(marks, (std::vector<QString>{QStringLiteral("N"), QStringLiteral("A")}));
            // Exactly two requests, in this order; a single insert that already held "A" would
            // leave the same final row, so only the recorder can show the difference.
            ASSERT_EQ(servidor->updates.size(), 2u);
            EXPECT_EQ(servidor->updates[0].kind, rid::UpdateRequest::Kind::Insert);
            EXPECT_EQ(servidor->updates[1].kind, rid::UpdateRequest::Kind::Update);
        }
    }
}

TEST_P(Decisiones, FechasRequeridasAntesDeTodo)
{
    struct Caso {
        int i;
        const char* mensaje;
    };
    // Case 73 lacks both dates and must name the initial one, which fixes the order of the two
    // checks.
    const Caso casos[] = {{11, "La fecha inicial es requerida"},
                          {12, "La fecha Final es requerida"},
                          {13, "La fecha inicial es requerida"}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.i);
        IrA(60 + c.i);
        // Cleared after moving to the case, so that reads caused by the move itself are not
        // counted against Procesar.
        servidor->Clear();
        try {
            dtm->Procesar();
            ADD_FAILURE() << "no error";
        } catch (const rid::Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.mensaje));
        }
        // No read and no call means that the dates are checked before anything is asked of the
        // server, not merely before the first write.
        EXPECT_TRUE(servidor->reads.empty());
        EXPECT_TRUE(servidor->calls.empty());
        EXPECT_TRUE(Beneficiarios(c.i).rows.isEmpty());
        EXPECT_TRUE(Paso(60 + c.i, 2).rows.isEmpty());
        EXPECT_EQ(LocFami(c.i).toInt(), 9);
    }
}

TEST_P(Decisiones, PrimeraVezSinConceptoConfiguradoNoEscribe)
{
    // Changed after the list was opened for company 1, so case 60 can still be found while the
    // concept is looked up for company 3, which has none. TearDown sets the Tag back.
    rid::Application().Tag = 3;
    IrA(60);
    try {
        dtm->Procesar();
        ADD_FAILURE() << "no error";
    } catch (const rid::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("La empresa 3 no tiene configurado el concepto de subsidio familiar."));
    }
    // Looks at what was sent as well as what was stored: the missing concept must stop the
    // approval before the beneficiary row leaves for the server.
    EXPECT_TRUE(servidor->updates.empty());
    EXPECT_TRUE(Beneficiarios(0).rows.isEmpty());
    EXPECT_TRUE(Paso(60, 2).rows.isEmpty());
}

// "P" always adds a row; the table's key refuses a second one for the same
// employee, contract and family member, and the approval ends there.
TEST_P(Decisiones, PrimeraVezConFilaExistenteSeRehusaConSuMotivo)
{
    // Case 70 is employee 3010, family member 7010 and contract CT-70, exactly the key of a
    // beneficiary row the fixture has already loaded.
    IrA(70);
    try {
        dtm->Procesar();
        ADD_FAILURE() << "a second row of the same member was accepted";
    } catch (const rid::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("ya es beneficiario del subsidio"))) << e.Message().toStdString();
    }
    const rid::ProviderResult bensf = Beneficiarios(10);
    ASSERT_EQ(bensf.rows.size(), 1);
    // The old row keeps its mark "N" and concept 40; an approval that changed it instead of adding
    // one would have left "A" and 45.
    EsperarFila(bensf, 0, {{"IND_INAC", T("N")}, {"COD_CONC", 40}});
    // The workflow step and the family mark must not remain when the beneficiary row is refused,
    // even though this test opens no transaction around the call.
    EXPECT_TRUE(Paso(70, 2).rows.isEmpty());
    EXPECT_EQ(LocFami(10).toInt(), 9);
}

TEST_P(Decisiones, SentenciasTalComoLleganAlServidor)
{
    // Every reading of the clock is one second later than the one before.
    IrA(62);
    // The counter is shared with the lambda because the clock stays installed until TearDown,
    // after this function's locals are gone. The first reading gives kAhora itself, as the counter
    // is raised afterwards.
    auto tick = std::make_shared<int>(0);
    rid::SetClock([tick] { return kAhora.addSecs((*tick)++); });
    servidor->Clear();
    // The step reads the clock twice, for ACT_HORA and then FEC_REGI, and the family update once.
    // So the expected times are t0, t0 + 1 and t0 + 2 seconds, and an extra reading anywhere
    // shifts those after it.
    dtm->InsertarWfNHtar(3);
    dtm->ActualizaBiFamil(0);
    // Both entries are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(servidor->calls.size(), 2u);

    // Compared character by character, runs of spaces included. Tidying the layout of these texts
    // breaks the test unless the module's statement changes with them.
    const QString insert = QStringLiteral(
        "INSERT INTO WF_NHTAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR,   CAS_CONT, RMT_CONT, PAD_CONT, COD_FLUJ,   "
        "COD_PROC, COD_RESP, COD_EMPL, FEC_REGI,  COD_ESTA )      VALUES (:P_ACT_USUA, :P_ACT_HORA, :P_ACT_ESTA, "
        ":P_COD_EMPR,   :P_CAS_CONT, :P_RMT_CONT, :P_PAD_CONT, :P_COD_FLUJ,   :P_COD_PROC, :P_COD_RESP, "
        ":P_COD_EMPL, :P_FEC_REGI,  :P_COD_ESTA)");
    const QString update = QStringLiteral(
        "UPDATE BI_FAMIL    SET ACT_USUA = :P_ACT_USUA, ACT_HORA = :P_ACT_HORA,        ACT_ESTA = :P_ACT_ESTA, "
        "LOC_FAMI = :P_LOC_FAMI,        CAS_CONT = :P_CAS_CONT WHERE COD_EMPR = :P_COD_EMPR   AND COD_EMPL = "
        ":P_COD_EMPL   AND COD_FAMI = :P_COD_FAMI ");
    const QDateTime t0 = kAhora;
    struct Esperada {
        QString texto;
        // The type is listed apart from the value because QVariant equality converts between
        // numbers: 800 as UShort equals 800 as Int, and only the type id shows the difference.
        std::vector<std::pair<int, QVariant>> valores; // type id and value
    };
    const Esperada esperadas[] = {
        {insert,
         {{QMetaType::QString, T("REVISOR")}, {QMetaType::QDateTime, t0}, {QMetaType::QString, T("A")},
          {QMetaType::Int, 1}, {QMetaType::Int, 62}, {QMetaType::Int, 3}, {QMetaType::Int, 3},
          {QMetaType::UShort, 800}, {QMetaType::Int, 3}, {QMetaType::Double, 9001.0},
          {QMetaType::Double, 3002.0}, {QMetaType::QDateTime, t0.addSecs(1)}, {QMetaType::Int, 3}}},
        {update,
         {{QMetaType::QString, T("REVISOR")}, {QMetaType::QDateTime, t0.addSecs(2)}, {QMetaType::QString, T("M")},
          {QMetaType::Int, 0}, {QMetaType::Int, 62}, {QMetaType::Int, 1}, {QMetaType::Double, 3002.0},
          {QMetaType::Double, 7002.0}}},
    };
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto& call = servidor->calls[k];
        EXPECT_EQ(call.method, QStringLiteral("EjecutarSQL"));
        ASSERT_EQ(call.args.size(), 3);
        // The second argument is an empty list and the third an empty string; the server uses that
        // third place to return its reason.
        EXPECT_TRUE(call.args[1].toList().isEmpty());
        EXPECT_EQ(call.args[2].metaType().id(), QMetaType::QString);
        EXPECT_TRUE(call.args[2].toString().isEmpty());
        const QVariantList array = call.args[0].toList();
        // One more than the values, because the statement text takes position 0.
        ASSERT_EQ(array.size(), static_cast<qsizetype>(esperadas[k].valores.size() + 1));
        EXPECT_EQ(array[0].toString(), esperadas[k].texto);
        for (size_t v = 0; v < esperadas[k].valores.size(); ++v) {
            // The offset skips the statement text, and the number printed on failure is therefore
            // the position within the array that was sent.
            EXPECT_EQ(array[v + 1].metaType().id(), esperadas[k].valores[v].first) << v + 1;
            EXPECT_EQ(array[v + 1], esperadas[k].valores[v].second) << v + 1;
        }
    }
    // They reached the table: the rejection step, and family value 0.
    ASSERT_EQ(Paso(62, 3).rows.size(), 1);
    // The row was loaded with 9, so 0 proves that the update ran and matched the member.
    EXPECT_EQ(LocFami(2).toInt(), 0);
}

TEST_P(Decisiones, ResultadoDelServidor)
{
    IrA(62);
    struct Caso {
        QVariant resultado;
        const char* razon;
        bool falla;
    };
    // Only the result 1 is a failure, even without a reason. The other results pass, and 2 passes
    // although it comes with a text, so the module must decide by the number and not by the
    // reason.
    const Caso casos[] = {{1, "clave duplicada en WF_NHTAR", true}, {1, "", true},
                          {0, "", false}, {2, "algo", false}, {-1, "", false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.resultado.toInt());
        // While a result is set, the answer is the prepared one and the step is not stored.
        // Otherwise the repeated inserts of step 3 would collide, and the first real one further
        // down would be refused.
        servidor->sqlResult = c.resultado;
        servidor->sqlReason = QString::fromUtf8(c.razon);
        // Both statements go through the same five results, with only the fixed start of the
        // message differing.
        for (int op = 0; op < 2; ++op) {
            const QString fijo = op == 0 ? QStringLiteral("Error Insertando en Wf_Nhtar.")
                                         : QStringLiteral("Error Actualizando en BI_FAMIL.");
            try {
                if (op == 0)
                    dtm->InsertarWfNHtar(3);
                else
                    dtm->ActualizaBiFamil(3);
                // Reached only when nothing was thrown; the catch below holds the opposite check,
                // so each case is judged once whichever way it goes.
                EXPECT_FALSE(c.falla) << op;
            } catch (const rid::Exception& e) {
                EXPECT_TRUE(c.falla) << op;
                // The reason is joined without a space, as in "Error Insertando en Wf_Nhtar.clave
                // duplicada en WF_NHTAR". An empty reason leaves just the fixed text.
                EXPECT_EQ(e.Message(), fijo + QString::fromUtf8(c.razon));
            }
        }
    }

    // A real refusal: the same step twice; the database's reason follows the full stop.
    servidor->sqlResult.reset();
    // With the prepared result removed, this insert reaches the database and must succeed, so that
    // the repeat below breaks the table's key.
    dtm->InsertarWfNHtar(3);
    try {
        dtm->InsertarWfNHtar(3);
        ADD_FAILURE() << "the second step was accepted";
    } catch (const rid::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error Insertando en Wf_Nhtar.")));
        // The engines word a duplicate key differently, so the test asks only that some reason
        // follows the fixed text and that no space comes before it.
        EXPECT_GT(e.Message().size(), QStringLiteral("Error Insertando en Wf_Nhtar.").size());
        EXPECT_NE(e.Message().at(QStringLiteral("Error Insertando en Wf_Nhtar.").size()), u' ');
    }

    // A failure of the call itself passes unchanged.
    forma->conexion.Close();
    // The connection is closed, so the call cannot be made at all. Both the exception type and its
    // text must arrive as they are, without the "Error Actualizando en BI_FAMIL." that goes before
    // a refused statement.
    try {
        dtm->ActualizaBiFamil(3);
        ADD_FAILURE() << "no error";
    } catch (const rid::EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No hay conexión con el servidor de aplicaciones."));
    }
}

TEST_P(Decisiones, TodoONadaEnLaTransaccion)
{
    // The database itself refuses marking family member 7014.
    Ddl(QStringLiteral("CREATE TRIGGER BI_FAMIL_BLOQUEO BEFORE UPDATE ON BI_FAMIL "
                       "WHEN NEW.COD_FAMI = 7014 BEGIN SELECT RAISE(ABORT, 'familiar bloqueado'); END"),
        QStringLiteral("CREATE FUNCTION bi_famil_bloqueo() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN IF NEW.COD_FAMI = 7014 THEN RAISE EXCEPTION 'familiar bloqueado'; END IF; "
                       "RETURN NEW; END $$; "
                       "CREATE TRIGGER BI_FAMIL_BLOQUEO BEFORE UPDATE ON BI_FAMIL "
                       "FOR EACH ROW EXECUTE FUNCTION bi_famil_bloqueo()"));

    // Case 74 is decision 14, whose family member 7014 the trigger refuses. The trigger was
    // created on a connection of its own before the transaction begins, so the rollback does not
    // remove it.
    IrA(74);
    servidor->Clear();
    // The test opens and ends the transaction itself, around Procesar.
    Transaccion(0);
    try {
        dtm->Procesar();
        ADD_FAILURE() << "no error";
    } catch (const rid::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error Actualizando en BI_FAMIL."))) << e.Message().toStdString();
        // The trigger's own words must survive in the message, which shows that the refusal came
        // from the database and not from an earlier check.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("familiar bloqueado"))) << e.Message().toStdString();
    }
    Transaccion(2);
    // Without this, the empty tables below would prove little: they would look the same if
    // Procesar had stopped before sending anything. The update was sent, so it is the rollback
    // that removed it.
    EXPECT_FALSE(servidor->updates.empty()) << "the beneficiary row reached the server";
    EXPECT_TRUE(Beneficiarios(14).rows.isEmpty());
    EXPECT_TRUE(Paso(74, 2).rows.isEmpty());
    // Back at the loaded value 9, together with no beneficiary row and no step 2: none of the
    // three writes remains.
    EXPECT_EQ(LocFami(14).toInt(), 9);

    // The counterpart with a commit. Family member 7000 passes the trigger, so the same sequence
    // must now leave all three changes. It also shows that the rollback left the connection fit
    // for another transaction.
    IrA(60);
    Transaccion(0);
    dtm->Procesar();
    Transaccion(1);
    EXPECT_EQ(Beneficiarios(0).rows.size(), 1);
    EXPECT_EQ(Paso(60, 2).rows.size(), 1);
    EXPECT_EQ(LocFami(0).toInt(), 1);
}

// Decisiones is a suite of its own, so the instantiation of DatosTest does not run its tests.
RID_INSTANTIATE_FOR_ENGINES(Decisiones);

} // namespace
} // namespace ridtest
