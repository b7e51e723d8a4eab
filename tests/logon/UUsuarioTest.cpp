// The credential dialog on the offscreen platform, validating against real
// PAM (pam_wrapper + pam_matrix).
#include "DNmTeben.h"
#include "Dialogs.h"
#include "Logon.h"
#include "PamAccounts.h"
#include "SDCOMConnection.h"
#include "TestSupport.h"
#include "UUsuario.h"

#include <security/pam_appl.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

using namespace ridtest::pam;

namespace {

// Builds the expected message from the code and PAM's own text for it, so the tests follow the
// wording of the installed library instead of a fixed copy.
QString windowsError(int code)
{
    return QStringLiteral("Error de Windows. Código: %1.\n%2").arg(code).arg(QString::fromUtf8(pam_strerror(nullptr, code)));
}

const QString kInsertUser =
    QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, USU_WIND) VALUES (:P_COD_USUA, :P_USU_WIND)");

// The dialog as the module shows it: the data module's user row comes from a
// SQLite database through the application server.
class DialogTest : public testing::Test {
protected:
    // The query needs its connection before a user row can be opened, and the dialog comes last
    // because it keeps working on the data module it is given.
    void SetUp() override
    {
        connection_.Attach(rid::CreateAppServer(rid::test::TestDatabases::Fresh(QStringLiteral("sqlite"))));
        data_ = std::make_unique<TDtmNmTeben>(nullptr);
        data_->QryGnUsuar.RemoteServer = &connection_;
        rid::SetDialogResponder([this](const rid::ShownDialog& d) {
            shown_.push_back(d);
            return rid::IDOK;
        });
        dialog_ = std::make_unique<TFrmUsuario>(nullptr, *data_);
    }
    // The dialog is destroyed before the data module it refers to. An accepted logon leaves the
    // acting user set for the whole process, so it is reverted here; otherwise a later test that
    // expects no acting user would fail.
    void TearDown() override
    {
        dialog_.reset();
        rid::SetDialogResponder({});
        data_.reset();
        rid::RevertToSelf();
        rid::LoadedLogonSettings::Forget();
    }

    // A signed-in user whose associated account is the given one, and their
    // row open in QryGnUsuar, as the company change leaves it.
    void signIn(const QString& account)
    {
        // The counter gives U1, U2 and so on, so a test can sign in a second user without
        // repeating a code.
        const QString code = QStringLiteral("U%1").arg(++users_);
        // The first argument holds the statement followed by its values in the order of the
        // placeholders; the last one is read back as the error text when the call does not return
        // 0.
        QVariantList args{QVariant(QVariantList{kInsertUser, code, account}), QVariant(QVariantList()),
                          QVariant(QString())};
        ASSERT_EQ(connection_.AppServer().Invoke(QStringLiteral("EjecutarSQL"), args).toInt(), 0)
            << args[2].toString().toStdString();
        rid::SClientDataSet& users = data_->QryGnUsuar;
        // Closed first so that Open runs the query again with the new code instead of keeping the
        // previous user's row.
        users.Close();
        users.ParamByName(QStringLiteral("P_COD_USUA")).SetAsString(code);
        users.Open();
    }

    void show(const QString& account)
    {
        signIn(account);
        dialog_->show();
        ASSERT_EQ(dialog_->EdtUsuario->text(), account);
    }

    void typePasswordAndEnter(const QString& password)
    {
        // A rejected password stays in the box, so without this the second attempt of
        // "WrongThenRight" would be typed as "malaSecreta1".
        dialog_->EdtPass->clear();
        QTest::keyClicks(dialog_->EdtPass, password);
        QTest::keyClick(dialog_->EdtPass, Qt::Key_Return);
    }

    QStringList errorsShown() const
    {
        QStringList texts;
        for (const auto& d : shown_)
            texts << d.text;
        return texts;
    }

    rid::SDCOMConnection connection_;
    std::unique_ptr<TDtmNmTeben> data_;
    std::unique_ptr<TFrmUsuario> dialog_;
    std::vector<rid::ShownDialog> shown_;
    int users_ = 0;
};

struct Attempt {
    QString password;
    QString error;  // empty: nothing shown
};

// The defaults let a row of the table name only what sets it apart; accepted stays false unless a
// row says otherwise.
struct ValidationCase {
    const char* name = "";
    std::optional<QString> service = std::nullopt;  // nullopt: the default
    QString account = {};
    std::vector<Attempt> attempts = {};
    bool accepted = false;
};

void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

// Filled before main runs, which works because the constants of PamAccounts.h are defined earlier
// in this unit. The last two rows use a right password and still fail: one account is registered
// for another service only, the other is stopped by the service's account stage.
const ValidationCase kValidationCases[] = {
    {.name = "RightPassword", .account = kUser, .attempts = {{kPassword, {}}}, .accepted = true},
    {.name = "WrongPassword", .account = kUser, .attempts = {{QStringLiteral("mala"), windowsError(PAM_AUTH_ERR)}}},
    {.name = "UnknownAccount", .account = QStringLiteral("nadie"),
     .attempts = {{kPassword, windowsError(PAM_AUTH_ERR)}}},
    {.name = "EmptyPassword", .account = kUser, .attempts = {{QString(), windowsError(PAM_AUTH_ERR)}}},
    {.name = "WrongThenRight", .account = kUser,
     .attempts = {{QStringLiteral("mala"), windowsError(PAM_AUTH_ERR)}, {kPassword, {}}}, .accepted = true},
    {.name = "AccountNotAdmitted", .account = kOtherServiceUser,
     .attempts = {{kOtherServicePassword, windowsError(PAM_PERM_DENIED)}}},
    {.name = "AccountStackDenies", .service = kDenyService, .account = kUser,
     .attempts = {{kPassword, windowsError(PAM_AUTH_ERR)}}},
};

class ValidationTest : public DialogTest, public testing::WithParamInterface<ValidationCase> {};

// Plays the attempts in turn on one open dialog. For "WrongThenRight" the first must give one
// error, with the dialog still open and "mala" still in the box; the second must give none, close
// the dialog with result 1 and leave "ana" as the acting user.
TEST_P(ValidationTest, EnterInPasswordValidatesTheShownAccount)
{
    const ValidationCase& c = GetParam();
    // Set before the dialog is shown and a password is tried; without a service in the row the
    // default one applies.
    if (c.service)
        rid::LoadedLogonSettings::Use(rid::TLogonSettings{.Service = *c.service});
    show(c.account);
    for (const Attempt& a : c.attempts) {
        // Each attempt is judged by its own dialogs only, so those of the one before are dropped.
        shown_.clear();
        typePasswordAndEnter(a.password);
        if (a.error.isEmpty()) {
            EXPECT_TRUE(shown_.empty()) << errorsShown().join(u'|').toStdString();
        } else {
            ASSERT_EQ(shown_.size(), 1u);
            EXPECT_EQ(shown_[0].kind, rid::ShownDialog::Kind::Error);
            EXPECT_EQ(shown_[0].text, a.error);
            EXPECT_TRUE(dialog_->isVisible()) << "stays open";
            EXPECT_EQ(dialog_->EdtPass->text(), a.password) << "keeps what was typed";
        }
    }
    EXPECT_EQ(dialog_->isVisible(), !c.accepted);
    if (c.accepted) {
        EXPECT_EQ(dialog_->result(), 1);
        EXPECT_EQ(rid::ActingUser(), c.account);
        EXPECT_EQ(dialog_->EdtPass->text(), kPassword) << "the caller reads the validated password";
    } else {
        EXPECT_TRUE(rid::ActingUser().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Pam, ValidationTest, testing::ValuesIn(kValidationCases),
                         [](const testing::TestParamInfo<ValidationCase>& info) { return info.param.name; });

// How each way out of a modal showing reaches the caller.
struct CloseCase {
    const char* name;
    void (*close)(TFrmUsuario&);
    int result;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

// The last column is what exec must return: 1 for the accept button, 2 for every other way out.
const CloseCase kCloseCases[] = {
    {"Aceptar", [](TFrmUsuario& d) { QTest::mouseClick(d.BitBtnAprobar, Qt::LeftButton); }, 1},
    {"Cancelar", [](TFrmUsuario& d) { QTest::mouseClick(d.BitBtnRechazo, Qt::LeftButton); }, 2},
    {"Escape", [](TFrmUsuario& d) { QTest::keyClick(d.EdtPass, Qt::Key_Escape); }, 2},
    {"WindowClosed", [](TFrmUsuario& d) { d.close(); }, 2},
};

class CloseTest : public DialogTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ExecGivesAcceptedOrCancelled)
{
    const CloseCase& c = GetParam();
    signIn(kUser);
    // exec blocks, so the input is queued first and runs inside its event loop. With the dialog as
    // context, the call is dropped if the dialog is destroyed before then.
    QTimer::singleShot(0, dialog_.get(), [&] {
        // The right password is typed in all four cases, so on the ways out that give 2 an empty
        // acting user shows that leaving does not validate it.
        QTest::keyClicks(dialog_->EdtPass, kPassword);
        c.close(*dialog_);
    });
    EXPECT_EQ(dialog_->exec(), c.result);
    EXPECT_TRUE(shown_.empty());
    // Only "Aceptar" logs on (and so impersonates).
    EXPECT_EQ(rid::ActingUser(), c.result == 1 ? kUser : QString());
}

INSTANTIATE_TEST_SUITE_P(Dialog, CloseTest, testing::ValuesIn(kCloseCases),
                         [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(DialogTest, PasswordFirstMaskedAccountReadOnly)
{
    show(kUser);
    // Keyboard focus exists only in an active window, so the test waits for activation before
    // asking which widget has it.
    QApplication::setActiveWindow(dialog_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    EXPECT_EQ(QApplication::focusWidget(), dialog_->EdtPass);

    QTest::keyClicks(dialog_->EdtPass, QStringLiteral("abc"));
    EXPECT_EQ(dialog_->EdtPass->displayText(), QStringLiteral("***"));

    const QWidget* expected[] = {dialog_->EdtUsuario, dialog_->BitBtnAprobar, dialog_->BitBtnRechazo,
                                 dialog_->EdtPass};
    for (const QWidget* w : expected) {
        // The key goes to whichever widget has the focus now, so each step continues from the
        // last. Starting in the password box, four presses go round the dialog and end there
        // again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), w) << w->objectName().toStdString();
    }

    QTest::keyClicks(dialog_->EdtUsuario, QStringLiteral("otro"));
    EXPECT_EQ(dialog_->EdtUsuario->text(), kUser);
}

// One dialog object is hidden by the cancel button and shown again after another user has signed
// in. The account must come from the row open at that moment, not from the first showing.
TEST_F(DialogTest, EveryShowingRefillsTheAccount)
{
    show(kUser);
    QTest::mouseClick(dialog_->BitBtnRechazo, Qt::LeftButton);
    ASSERT_FALSE(dialog_->isVisible());

    signIn(kOtherServiceUser);
    dialog_->show();
    EXPECT_EQ(dialog_->EdtUsuario->text(), kOtherServiceUser);
    EXPECT_TRUE(shown_.empty());
}

} // namespace
