// The fixture's rows. Company 1 is the application's; company 2 holds the
// same codes with other names, so a look-up by the row's company shows.
#include "DatosPrueba.h"

namespace ridtest {

namespace {

// The defaults describe an ordinary open request of company 1, so each row below names only what
// makes it special. Designated initializers must follow the order of these fields, which matters
// when a field is added or moved.
struct Solicitud {
    int cas = 0;
    int empr = 1;
    QVariant empl = {};
    QVariant fami = {};
    QVariant conc = 40;
    QVariant tipSoli = QStringLiteral("P");
    QVariant estSoli = QStringLiteral("T");
    QVariant fecInic = Fecha("2020-02-01");
    QVariant fecFina = Fecha("2020-12-31");
    QVariant fecNove = Fecha("2020-01-15");
    QVariant tipApli = 1;
    QVariant fecFale = {};
    QVariant fecFalf = {};
    QVariant obs = {};
    // Lets the employee of step 1 differ from the one on the request. Zero cannot be used as a
    // real code here, since it selects the request's employee.
    double pasoEmpl = 0;   // employee of workflow step 1; 0: the request's
    double resp = 9001;    // responsible of step 1
    bool paso1 = true;
};

// An invalid QVariant stands for an empty column, which is not the same as the empty text given by
// T("").
QVariant N() { return {}; }
QVariant T(const char* s) { return QString::fromUtf8(s); }

} // namespace

void DatosTest::Cargar()
{
    // The employee code is a double because one of the codes, 3000000000, does not fit a signed
    // 32-bit integer.
    const auto empleado = [&](int empr, double empl, const char* nom, const char* ape, QVariant naci) {
        Insertar(QStringLiteral("BI_EMPLE"), {{"COD_EMPR", empr}, {"COD_EMPL", empl}, {"NOM_EMPL", T(nom)},
                                               {"APE_EMPL", T(ape)}, {"FEC_NACI", naci}});
    };
    // LOC_FAMI starts at 9, a value no tested decision writes, so a later 9 shows that the family
    // row was left alone. CAS_CONT starts empty for the same purpose.
    const auto familiar = [&](int empr, double empl, double fami, const char* nom, const char* ape, QVariant naci) {
        Insertar(QStringLiteral("BI_FAMIL"), {{"COD_EMPR", empr}, {"COD_EMPL", empl}, {"COD_FAMI", fami},
                                               {"NOM_FAMI", T(nom)}, {"APE_FAMI", T(ape)}, {"FEC_NACI", naci},
                                               {"LOC_FAMI", 9}, {"CAS_CONT", N()}});
    };
    // Steps are chained by number: step 1 gets PAD_CONT 0 and step 2 gets PAD_CONT 1.
    const auto paso = [&](int empr, int cas, int rmt, double resp, double empl) {
        Insertar(QStringLiteral("WF_NHTAR"),
                 {{"COD_EMPR", empr}, {"CAS_CONT", cas}, {"RMT_CONT", rmt}, {"PAD_CONT", rmt - 1},
                  {"COD_FLUJ", 800}, {"COD_PROC", rmt}, {"COD_RESP", resp}, {"COD_EMPL", empl},
                  {"FEC_REGI", Fecha("2020-01-10")}, {"COD_ESTA", 1}});
    };
    // Contract and RMT_TEBE follow from the case number: case 62 gets CT-62 and 620. The
    // beneficiary rows further down build the same contract text, so both have to change together.
    const auto solicitud = [&](const Solicitud& s) {
        Insertar(QStringLiteral("NM_TEBEN"),
                 {{"COD_EMPR", s.empr}, {"CAS_CONT", s.cas}, {"COD_EMPL", s.empl},
                  {"NRO_CONT", QStringLiteral("CT-%1").arg(s.cas)}, {"COD_FAMI", s.fami}, {"COD_CONC", s.conc},
                  {"RMT_TEBE", s.cas * 10}, {"TIP_APLI", s.tipApli}, {"FEC_FALE", s.fecFale},
                  {"FEC_FALF", s.fecFalf}, {"TIP_SOLI", s.tipSoli}, {"FEC_FINA", s.fecFina},
                  {"FEC_INIC", s.fecInic}, {"EST_SOLI", s.estSoli}, {"FEC_NOVE", s.fecNove},
                  {"OBS_ERVA", s.obs}});
        // Case 11 shows the choice: its request names employee 7777 but its step names 9001.
        // Without pasoEmpl the step repeats the request's employee.
        if (s.paso1)
            paso(s.empr, s.cas, 1, s.resp, s.pasoEmpl ? s.pasoEmpl : s.empl.toDouble());
    };
    const auto logfi = [&](int empr, qint64 empl, int cas, const char* prog, const char* idfl, const char* usco) {
        Insertar(QStringLiteral("GN_LOGFI"), {{"COD_EMPR", empr}, {"COD_EMPL", empl}, {"RMT_REGI", cas},
                                               {"COD_PROG", T(prog)}, {"LOG_IDFL", T(idfl)},
                                               {"LOG_USCO", T(usco)}});
    };

    empleado(1, 1001, "Ana", "Ruiz", Fecha("1990-06-15"));
    // The spaces after the first name and before the surname are deliberate data, not a slip; keep
    // them when editing the row.
    empleado(1, 1002, "Luis ", " Pardo", Fecha("1985-03-01"));
    // The name itself holds placeholders, which shows whether replaced text is searched again. In
    // case 16 the mail keeps <<NOMEMPL>>, while the surname <<numsoli>> becomes 16 in the number
    // pass.
    empleado(1, 1003, "<<NOMEMPL>>", "<<numsoli>>", N());
    empleado(1, 9001, "Marta", "Rojas", Fecha("1970-01-01"));
    empleado(2, 1001, "Otro", "Nombre", Fecha("1950-01-01"));
    empleado(2, 9001, "Responsable", "Dos", Fecha("1960-01-01"));
    empleado(1, 3000000000.0, "Gran", "Codigo", Fecha("1980-01-01"));
    // One employee for each decision case, 3000 to 3014, matched by the family members 7000 to
    // 7014 below. Sharing none of them lets many decisions run in one database without disturbing
    // each other.
    for (int i = 0; i < 15; ++i)
        empleado(1, 3000 + i, "Emp", "Decision", Fecha("1980-01-01"));

    familiar(1, 1001, 5001, "Sofia", "Ruiz", Fecha("2010-03-01"));
    // A family member without a birth date, used by case 15.
    familiar(1, 1001, 5003, "Sin", "Fecha", N());
    familiar(1, 1001, 5101, "Pedro", "Ruiz", Fecha("2000-01-01"));
    familiar(2, 1001, 5001, "Otra", "Familia", Fecha("2000-01-01"));
    for (int i = 0; i < 15; ++i)
        familiar(1, 3000 + i, 7000 + i, "Fam", "Decision", Fecha("2012-01-01"));

    Insertar(QStringLiteral("NM_CONCE"), {{"COD_EMPR", 1}, {"COD_CONC", 40}, {"NOM_CONC", T("SUBSIDIO FAMILIAR")}});
    Insertar(QStringLiteral("NM_CONCE"), {{"COD_EMPR", 2}, {"COD_CONC", 40}, {"NOM_CONC", T("CONCEPTO OTRA")}});
    // Company 1 has 45 configured while the requests carry 40, so a stored COD_CONC tells where it
    // came from. Company 3 has no row here, which one of the approval tests relies on.
    Insertar(QStringLiteral("NM_PARFS"), {{"COD_EMPR", 1}, {"COD_CONC", 45}});

    logfi(1, 1001, 10, "ZNmBensf", "RAD-0010", "S");
    // The only log row of case 12 sits under ZNmTeben, whereas the others are under ZNmBensf.
    logfi(1, 1002, 12, "ZNmTeben", "RAD-OTRO-PROGRAMA", "S");
    logfi(1, 1001, 20, "ZNmBensf", "RAD-0020", "S");
    // Same case number and employee as the row above but another company and another LOG_USCO, so
    // mixing up the companies shows in the value read.
    logfi(2, 1001, 20, "ZNmBensf", "RAD-OTRA", "N");
    logfi(1, 0, 14, "ZNmBensf", "RAD-0014", "N");
    // The subtraction gives -1294967296, which is what 3000000000 becomes when cut to a signed
    // 32-bit integer. Case 17 belongs to employee 3000000000, so this row pairs with it only
    // through the wrapped code.
    logfi(1, 3000000000LL - 4294967296LL, 17, "ZNmBensf", "RAD-DESBORDE", "S");

    // Derived columns and mail.
    solicitud({.cas = 10, .empl = 1001, .fami = 5001, .obs = T("Falta <<nomempl>> y <<NUMSOLI>>")});
    // Employee 7777 has no row in BI_EMPLE, while the step's employee 9001 does.
    solicitud({.cas = 11, .empl = 7777, .fami = 5001, .pasoEmpl = 9001});
    // Family member 6000 has no row in BI_FAMIL, so a look-up for this request finds nothing; the
    // same holds for 6001 in case 17.
    solicitud({.cas = 12, .empl = 1002, .fami = 6000});
    solicitud({.cas = 15, .empl = 1001, .fami = 5003});
    // The observation is an empty text here, where most other requests have none at all.
    solicitud({.cas = 16, .empl = 1003, .fami = 5001, .obs = T("")});
    solicitud({.cas = 17, .empl = 3000000000.0, .fami = 6001});
    // Employee and family codes repeat those of company 1, but in company 2 they belong to other
    // people.
    solicitud({.cas = 20, .empr = 2, .empl = 1001, .fami = 5001});
    solicitud({.cas = 30, .empl = 1001, .fami = 5101});
    solicitud({.cas = 31, .empl = 1001, .fami = 5001});

    // The list: no step 1, unknown step-1 employee, every state.
    solicitud({.cas = 40, .empl = 1001, .fami = 5001, .paso1 = false});
    // Case 40 has a step 2 and no step 1, so code that takes just any step of the case would find
    // this one.
    paso(1, 40, 2, 9001, 1001);
    solicitud({.cas = 41, .empl = 1001, .fami = 5001, .pasoEmpl = 8888});
    solicitud({.cas = 50, .empl = 1001, .fami = 5001, .estSoli = T("T"), .resp = 9101});
    // The second step has its own responsible, 9555 against 9101 in step 1, so the value shown
    // reveals which step was read.
    paso(1, 50, 2, 9555, 1001);
    // Lower case on purpose, next to case 50 with the same letter in upper case.
    solicitud({.cas = 51, .empl = 1001, .fami = 5001, .estSoli = T("t"), .resp = 9102});
    solicitud({.cas = 52, .empl = 1001, .fami = 5001, .estSoli = T("S"), .resp = 9103});
    solicitud({.cas = 53, .empl = 1001, .fami = 5001, .estSoli = T("A"), .resp = 9104});
    solicitud({.cas = 54, .empl = 1001, .fami = 5001, .estSoli = T("R"), .resp = 9105});
    solicitud({.cas = 55, .empl = 1001, .fami = 5001, .estSoli = N(), .resp = 9106});

    // Decisions: one employee and family member per case (3000 + i, 7000 + i).
    const auto decision = [&](int i, QVariant tipo, Solicitud s) {
        // These assignments overwrite whatever the caller gave for the five fields. With i = 10
        // they give case 70, employee 3010 and family member 7010, and the contract becomes CT-70.
        s.cas = 60 + i;
        s.empl = 3000 + i;
        s.fami = 7000 + i;
        s.tipSoli = tipo;
        solicitud(s);
    };
    decision(0, T("P"), {.tipApli = 2, .fecFale = Fecha("2020-03-03"), .fecFalf = Fecha("2020-04-04")});
    decision(1, T("P"), {.fecNove = N(), .tipApli = N()});
    // TIP_APLI is 2 here and in the next case, while the beneficiary rows loaded below hold 1.
    // Ratification must end with 2 and cancellation with 1, so the two rules can be told apart.
    decision(2, T("R"), {.tipApli = 2});
    decision(3, T("C"), {.tipApli = 2});
    // Cases 64 and 65 repeat the kinds "R" and "C" without a beneficiary row to change.
    decision(4, T("R"), {});
    decision(5, T("C"), {});
    decision(6, T("X"), {});
    // Kinds are compared exactly, so "p" and "r" must not act as "P" and "R".
    decision(7, T("p"), {});
    decision(8, T("r"), {});
    decision(9, N(), {});
    // A first-time request whose beneficiary row already exists, which the table's key has to
    // refuse.
    decision(10, T("P"), {});
    decision(11, T("P"), {.fecInic = N()});
    decision(12, T("R"), {.fecFina = N()});
    // With both dates missing, the message tells which of them is checked first.
    decision(13, T("C"), {.fecInic = N(), .fecFina = N()});
    // Family member 7014 is the one that the transaction test blocks with a trigger; the request
    // itself is an ordinary one.
    decision(14, T("P"), {});

    // Beneficiary rows already held for cases 62, 63 and 70.
    for (int i : {2, 3, 10})
        Insertar(QStringLiteral("NM_BENSF"),
                 {{"COD_EMPR", 1}, {"COD_EMPL", 3000 + i}, {"NRO_CONT", QStringLiteral("CT-%1").arg(60 + i)},
                  {"COD_FAMI", 7000 + i}, {"COD_CONC", 40}, {"IND_INAC", T("N")}, {"TIP_APLI", 1},
                  {"FEC_NOVE", Fecha("2018-01-01")}, {"FEC_FINA", Fecha("2018-12-31")},
                  {"FEC_NOVS", Fecha("2018-01-15")}, {"FEC_FALE", N()}, {"FEC_FALF", N()}});

    // A template is identified by company, program and type together. The last two calls below
    // repeat type "AP" for another company and another program, so a look-up that ignores either
    // one can return the wrong text.
    const auto plantilla = [&](int empr, const char* prog, const char* tipo, const char* asunto, const char* cuerpo) {
        Insertar(QStringLiteral("GN_INFNO"), {{"COD_EMPR", empr}, {"COD_PROG", T(prog)}, {"TIP_MAIL", T(tipo)},
                                               {"ASU_NTOM", T(asunto)}, {"CUE_RPOM", T(cuerpo)},
                                               {"COR_EMPL", T("S")}});
    };
    plantilla(1, "ZNmTeben", "AP", "Solicitud <<numsoli>> aprobada",
              "Hola <<NomEmpl>>: la solicitud <<NUMSOLI>> de <<nomempl>> fue aprobada. <<motrech>>");
    plantilla(1, "ZNmTeben", "RZ", "Solicitud <<numsoli>> rechazada",
              "Hola <<nomempl>>: la solicitud <<numsoli>> fue rechazada: <<MotRech>>.");
    // Differs from the template above only in the letter case of its type, so the look-up must
    // treat "rz" and "RZ" as two templates.
    plantilla(1, "ZNmTeben", "rz", "minusculas", "Motivo: <<motrech>> de <<numsoli>>");
    plantilla(2, "ZNmTeben", "AP", "otra empresa", "otra empresa <<nomempl>>");
    plantilla(1, "ZNmBensf", "AP", "otro programa", "otro programa <<nomempl>>");
}

} // namespace ridtest
