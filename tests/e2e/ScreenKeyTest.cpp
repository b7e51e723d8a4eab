// The review screen holds a request by its key: what a reviewer typed for a
// refused decision never lands on a request, the list never sticks after
// another reviewer's change, and the screen stays on its request.
#include "DecisionEnv.h"

#include "DNmTeben.h"
#include "UNmTeben.h"

#include "Exceptions.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace ride2e {
namespace {

const QString kNoVisualizado = QStringLiteral("No ha visualizado el archivo por favor verifique...");

class ScreenKeyTest : public ::testing::TestWithParam<QString> {
protected:
    DecisionEnv::Options Opts() const
    {
        DecisionEnv::Options o;
        o.engine = GetParam();
        o.smtpTls = false;
        return o;
    }
};

struct Refused {
    const char* name;
    bool otherDecides;   // another reviewer approves the request meanwhile
};

TEST_P(ScreenKeyTest, WhatWasTypedForARefusedDecisionNeverLandsOnTheRequest)
{
    const Refused cases[] = {{"nobody touches it", false}, {"another reviewer approves it", true}};
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionEnv env(Opts());
        env.GoTo(1001);
        env.TypeObservation(QStringLiteral("Motivo del primer revisor"));
        env.Reject();
        EXPECT_EQ(env.Errors(), QStringList{kNoVisualizado});
        if (c.otherDecides)
            env.Exec(QStringLiteral("UPDATE NM_TEBEN SET EST_SOLI = 'A', ACT_USUA = 'RRHH02', ACT_ESTA = 'M'"
                                    " WHERE CAS_CONT = 1001"),
                     {});

        // The list moves away and back, and on again: nothing stuck, nothing stored.
        env.dialogs.clear();
        env.GoTo(1002);
        env.GoTo(1001);
        env.GoTo(1003);
        EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
        const Snapshot s = env.Take(1001);
        EXPECT_EQ(s.obsErva, QStringLiteral("<null>")) << s;
        EXPECT_EQ(s.estSoli, c.otherDecides ? QStringLiteral("A") : QStringLiteral("T"));

        // The next decision on the request works as usual.
        env.GoTo(1001);
        if (!c.otherDecides) {
            env.View();
            env.TypeObservation(QStringLiteral("Motivo definitivo"));
            env.dialogs.clear();
            env.Reject();
            EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
            EXPECT_EQ(env.Take(1001).obsErva, QStringLiteral("Motivo definitivo"));
        } else {
            // The list still shows it in process until it is read again: the
            // decision says who won and the row shows what is stored.
            env.View();
            env.dialogs.clear();
            env.Approve();
            EXPECT_EQ(env.Errors(), QStringList{QStringLiteral("La solicitud ya fue aprobada por otro usuario; su "
                                                               "estado es \"Aprobado\".")});
            EXPECT_FALSE(env.Form().BitBtnAprobar->isEnabled());
            EXPECT_EQ(DtmNmTeben->QryNmTebenEST_SOLI->AsString(), QStringLiteral("A"));
        }
    }
}

TEST_P(ScreenKeyTest, AnEditOvertakenByAnotherReviewerIsDroppedSaidSoAndTheListMovesOn)
{
    DecisionEnv env(Opts());
    env.GoTo(1001);
    // An edit of the request that no decision is pressed for.
    env.TypeObservation(QStringLiteral("Nota sin guardar"));
    env.Exec(QStringLiteral("UPDATE NM_TEBEN SET FEC_NOVE = FEC_INIC, ACT_USUA = 'RRHH02' WHERE CAS_CONT = 1001"), {});
    env.dialogs.clear();
    QString said;
    try {
        env.GoTo(1002);
    } catch (const std::exception& e) {
        said = rid::MessageOf(e);
    }
    EXPECT_EQ(said, QStringLiteral("Otro usuario modificó este registro mientras usted lo editaba; se descartaron sus "
                                   "cambios sin guardar de: Observación."));
    EXPECT_EQ(env.Take(1001).obsErva, QStringLiteral("<null>"));
    EXPECT_EQ(DtmNmTeben->QryNmTebenCAS_CONT->AsInteger(), 1002) << "the list moved on";
    env.dialogs.clear();
    env.GoTo(1001);
    env.GoTo(1003);
    EXPECT_TRUE(env.Errors().isEmpty()) << env.Errors().join(u'\n').toStdString();
}

RID_INSTANTIATE_FOR_ENGINES(ScreenKeyTest);

} // namespace
} // namespace ride2e
