// Load and unload with the entry points linked into this program, so that
// the module's globals and its four objects can be read.
#include "Application.h"
#include "AutomationQt.h"
#include "DCorreos.h"
#include "Dialogs.h"
#include "DNmTeben.h"
#include "IntegracionFolder.h"
#include "IntegrationSettings.h"
#include "Logon.h"
#include "RIdOdara.h"
#include "SmtpSettings.h"
#include "TestDatabase.h"
#include "UNmTeben.h"
#include "UUsuario.h"
#include "Ugnnorma.h"

#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace Ugnnorma;

// One row of the load test: the arguments that vary and the globals expected after the load.
// Fields a row leaves out keep their defaults, so a row without items expects no new list.
struct LoadCase {
    std::string name = {};
    bool wide = false;
    QString filter = {};
    QString version = {};
    std::optional<QStringList> items = std::nullopt; // nullopt: gSlParams left as it was
    // Expected gStParHpv. In the Tokenized row it is the last item of the filter, "AND X = 1"; in
    // the other rows it is the filter text exactly as passed, blanks included.
    QString hpv = {};
    // This and fechaCliente are the two sides of the version argument, cut at its first semicolon:
    // "v;d;e" gives "v" and "d;e". Without a semicolon the whole text is the version and the date
    // is empty.
    QString versionCliente = {};
    QString fechaCliente = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Two items when tokenized: the quotes keep the blanks of the second one together and are not part
// of it. It must stay above kLoadCases, which copies it during static initialization in order of
// definition.
const QString kFilter = QStringLiteral("alpha \"AND X = 1\"");

// The names become test name suffixes, so each must be unique and made of letters, digits or
// underscores.
const LoadCase kLoadCases[] = {
    {.name = "Tokenized", .filter = kFilter, .version = "3.2.1;2026-12-22", .items = QStringList{"alpha", "AND X = 1"},
     .hpv = "AND X = 1", .versionCliente = "3.2.1", .fechaCliente = "2026-12-22"},
    {.name = "WideStoresFilterUnchanged", .wide = true, .filter = kFilter, .version = "3.2.1;2026-12-22",
     .hpv = kFilter, .versionCliente = "3.2.1", .fechaCliente = "2026-12-22"},
    {.name = "BlankOnlyFilterNotTokenized", .filter = " \t  ", .version = "v;d", .hpv = " \t  ",
     .versionCliente = "v", .fechaCliente = "d"},
    {.name = "EmptyFilter", .filter = "", .version = "v;d", .hpv = "", .versionCliente = "v", .fechaCliente = "d"},
    {.name = "WideBlankOnly", .wide = true, .filter = "   ", .version = "v;d", .hpv = "   ", .versionCliente = "v",
     .fechaCliente = "d"},
    {.name = "VersionWithoutSemicolon", .filter = "", .version = "3.2.1", .hpv = "", .versionCliente = "3.2.1",
     .fechaCliente = ""},
    {.name = "EmptyVersion", .wide = true, .filter = "", .version = "", .hpv = "", .versionCliente = "",
     .fechaCliente = ""},
    {.name = "OnlyTheFirstSemicolonSplits", .filter = "", .version = "v;d;e", .hpv = "", .versionCliente = "v",
     .fechaCliente = "d;e"},
    {.name = "DateWithoutVersion", .wide = true, .filter = "", .version = ";d", .hpv = "", .versionCliente = "",
     .fechaCliente = "d"},
};

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any dialog the objects show on creation is a failure of the test.
        rid::SetDialogResponder([this](const rid::ShownDialog& d) {
            // Answering at once keeps a test from waiting on a dialog. The text is kept for the
            // check in TearDown, so a dialog does not fail the test at the point where it appears.
            shown_ << d.text;
            return rid::mrOk;
        });
    }
    void TearDown() override
    {
        // Unload while the responder is still installed, so that dialogs shown by the unload are
        // recorded too. The responder captures this fixture and has to be removed before the
        // fixture is destroyed. Tests that have already unloaded rely on a repeated unload doing
        // nothing.
        ZOpUnLoadDll();
        rid::SetDialogResponder({});
        EXPECT_EQ(shown_, QStringList());
    }

    // Loads through the wide or the narrow entry point with the same fixed connection data, and
    // returns the module's handle unchanged. Only the filter and the version differ between calls.
    uintptr_t Load(bool wide, const QString& filter, const QString& version)
    {
        // Index 2 is the server's place. It keeps the other indexes in line with the parameters,
        // but both calls pass nullptr there.
        const QString args[] = {QStringLiteral("sqlite"), db_.path(), QString(), QStringLiteral("RRHH01"),
                                QStringLiteral("secreto"), QStringLiteral("1"), filter, version};
        if (wide) {
            // The pointers refer to the buffers of args, which outlives the call.
            auto w = [&](int i) { return reinterpret_cast<const char16_t*>(args[i].utf16()); };
            // The server is passed as a null text: it counts as empty.
            return ZOpLoadDllW(0, w(0), w(1), nullptr, w(3), w(4), w(5), w(6), w(7));
        }
        // The array holds the strings until the call has returned; get() only hands out their
        // pointers.
        rid::BStr b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = rid::BStr(args[i]);
        return ZOpLoadDll(0, b[0].get(), b[1].get(), nullptr, b[3].get(), b[4].get(), b[5].get(), b[6].get(),
                          b[7].get());
    }

    // GoogleTest builds a new fixture for each test, so each has its own database file. The
    // temporary directory goes with the fixture, after TearDown has unloaded the module.
    TestDatabase db_;
    QStringList shown_;
};

class LoadArguments : public Lifecycle, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadArguments, StoredInTheFrameworkGlobals)
{
    const LoadCase& c = GetParam();
    // A list with known content, held here as well as in gSlParams. Comparing the pointers
    // afterwards tells whether the load put another list in its place, and comparing the content
    // tells whether the old one was altered.
    auto before = std::make_shared<QStringList>(QStringList{"lista anterior"});
    gSlParams = before;

    ASSERT_NE(Load(c.wide, c.filter, c.version), 0u);

    EXPECT_EQ(gStProtocolo, QStringLiteral("sqlite"));
    EXPECT_EQ(gStAliasCnx, db_.path());
    EXPECT_EQ(gStParSrv, QString());
    EXPECT_EQ(gStParUsu, QStringLiteral("RRHH01"));
    // The one user argument fills both gStParUsu and gStCodiUsua.
    EXPECT_EQ(gStCodiUsua, QStringLiteral("RRHH01"));
    EXPECT_EQ(gStParPas, QStringLiteral("secreto"));
    EXPECT_EQ(gStParEmp, QStringLiteral("1"));
    EXPECT_EQ(gStParHpv, c.hpv);
    if (c.items) {
        ASSERT_NE(gSlParams, before);
        EXPECT_EQ(*gSlParams, *c.items);
    } else {
        EXPECT_EQ(gSlParams, before);
    }
    // Even when the filter is tokenized, the items go to a new list: whoever still holds the
    // former one sees it unchanged.
    EXPECT_EQ(*before, QStringList{"lista anterior"});
    EXPECT_EQ(gStVersionCliente, c.versionCliente);
    EXPECT_EQ(gStFechaCliente, c.fechaCliente);

    // These five do not depend on the arguments and are the same for every row.
    EXPECT_EQ(gStServerGUID, QStringLiteral("{1F350CC1-6404-4C12-8D7D-8CB77931C84E}"));
    EXPECT_EQ(gStServerName, QStringLiteral("ZNmTeben.ZNmTebenDmr"));
    EXPECT_EQ(gStServerGUIDNet, QStringLiteral("{738C3DD9-1F20-4850-86C5-38FD7DC0E4FF}"));
    EXPECT_EQ(gStServerNameNet, QStringLiteral("ZNmTebenBD.ZNmTeben"));
    EXPECT_EQ(gStPublicKeyToken, QStringLiteral("4f07b3e1c85d6e92"));
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadArguments, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return info.param.name; });

// Records closes and destructions of the module's objects in the order seen.
class Journal : public QObject {
public:
    QStringList events;

    void watch(QObject* object)
    {
        // The name is copied now because destroyed is emitted from the QObject destructor, when
        // the derived object is already gone. With the journal as the connection's context, the
        // connection ends if the journal is destroyed first.
        const QString name = object->objectName();
        object->installEventFilter(this);
        connect(object, &QObject::destroyed, this, [this, name] { events << "free " + name; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            events << "close " + watched->objectName();
        // False lets the event go on to the object, so watching does not change how it closes.
        return false;
    }
};

TEST_F(Lifecycle, LoadCreatesTheFourObjectsAndUnloadFreesThemInOrder)
{
    const uintptr_t handle = Load(false, kFilter, "v;d");
    ASSERT_TRUE(DtmNmTeben && DtmCorreo && FrmNmTeben && FrmUsuario);
    // The handle a load returns is the window id of the review form.
    EXPECT_EQ(handle, uintptr_t(FrmNmTeben->winId()));
    EXPECT_EQ(DtmNmTeben->Form(), FrmNmTeben);
    EXPECT_EQ(DtmNmTeben->parent(), rid::Application().Owner());
    EXPECT_EQ(DtmCorreo->parent(), rid::Application().Owner());

    Journal journal;
    // The list type is spelled out because the four pointers have different types. The order of
    // watching has no effect on the order of the events.
    for (QObject* o : std::initializer_list<QObject*>{DtmNmTeben, DtmCorreo, FrmNmTeben, FrmUsuario})
        journal.watch(o);

    ZOpUnLoadDll();
    // Both forms are closed before being freed, and go before the data modules. DtmCorreo is built
    // on a reference to DtmNmTeben, so it has to be freed first.
    EXPECT_EQ(journal.events, (QStringList{"close FrmUsuario", "free FrmUsuario", "close FrmNmTeben",
                                           "free FrmNmTeben", "free DtmCorreo", "free DtmNmTeben"}));
    EXPECT_FALSE(DtmNmTeben || DtmCorreo || FrmNmTeben || FrmUsuario);

    ZOpUnLoadDll();
    EXPECT_EQ(journal.events.size(), 6) << "a second unload does nothing";
}

TEST_F(Lifecycle, UnloadSkipsWhatWasNeverCreated)
{
    // As after a load that failed in the review form's creation.
    DtmNmTeben = new TDtmNmTeben(rid::Application().Owner());
    DtmCorreo = new TDtmCorreo(rid::Application().Owner(), *DtmNmTeben);
    Journal journal;
    journal.watch(DtmNmTeben);
    journal.watch(DtmCorreo);

    ZOpUnLoadDll();
    // Both forms are still null here, so no close is recorded and the two data modules are freed
    // in the usual order.
    EXPECT_EQ(journal.events, (QStringList{"free DtmCorreo", "free DtmNmTeben"}));
}

TEST_F(Lifecycle, LoadWhileLoadedReleasesThePreviousObjects)
{
    Load(false, kFilter, "v;d");
    Journal journal;
    journal.watch(FrmNmTeben);
    // No unload in between, and the other entry point is used. The journal proves the old form was
    // freed; comparing pointers would not, since a new form may get the same address.
    const uintptr_t handle = Load(true, kFilter, "v;d");
    EXPECT_EQ(journal.events, (QStringList{"close FrmNmTeben", "free FrmNmTeben"}));
    ASSERT_TRUE(FrmNmTeben);
    EXPECT_EQ(handle, uintptr_t(FrmNmTeben->winId()));
}

// Sets environment variables for one test and puts the former values back.
class ScopedVariables {
public:
    void Set(const char* name, const QString& value)
    {
        // Saved before the overwrite, one entry per call, even for a variable set before. The name
        // is kept as a pointer, so it must outlive this object, as a string literal does.
        saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value.toUtf8());
    }
    ~ScopedVariables()
    {
        // Newest first, so that the oldest value is put back last. For an unset variable set to A
        // and then B, the entries are unset and A: going backwards restores A and then unsets it,
        // while going forwards would leave A.
        for (auto it = saved_.crbegin(); it != saved_.crend(); ++it)
            it->wasSet ? qputenv(it->name, it->value) : qunsetenv(it->name);
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        // qgetenv gives an empty value for an unset variable as well as for an empty one; this
        // tells them apart.
        bool wasSet;
    };
    std::vector<Saved> saved_;
};

struct SettingsSeen {
    QString folder;
    QString pamService;
    int integrationStallSeconds;
    QString smtpProblem;
    QString mailSettingsFile;

    bool operator==(const SettingsSeen&) const = default;
};

// Asks each settings source for its present value, so the same call shows the values kept by a
// load or, after an unload, those of the environment.
SettingsSeen settingsInForce()
{
    return {.folder = rid::LoadedIntegracionFolder::Current().path,
            .pamService = rid::LoadedLogonSettings::Current().Service,
            .integrationStallSeconds = rid::integration::LoadedClientSettings::Current().limits.stallSeconds,
            .smtpProblem = LoadedSmtpSettings::Current().Problem,
            .mailSettingsFile = TDtmCorreo::RutaTextosIni()};
}

void PrintTo(const SettingsSeen& s, std::ostream* os)
{
    *os << qPrintable(s.folder) << " | " << qPrintable(s.pamService) << " | " << s.integrationStallSeconds << " | "
        << qPrintable(s.smtpProblem) << " | " << qPrintable(s.mailSettingsFile);
}

// The workstation's settings are read when the module is loaded: a change of
// the environment while it is loaded takes effect at the next load; a value
// that is not valid does not stop the load (it is said where it is used).
TEST_F(Lifecycle, SettingsAreReadAtTheLoadAndAgainAtTheNextLoad)
{
    // Destroyed at the end of the test body, also when an ASSERT leaves early, so the environment
    // is restored before TearDown unloads.
    ScopedVariables environment;
    const auto set = [&](const QString& folder, const QString& service, const QString& stall, const QString& smtp,
                         const QString& mail) {
        environment.Set("RIDODARA_INTEGRACION_DIR", folder);
        environment.Set("RIDODARA_PAM_SERVICE", service);
        environment.Set("RIDODARA_INTEGRATION_TIMEOUT", stall);
        environment.Set("RIDODARA_SMTP_TIMEOUT", smtp);
        environment.Set("RIDODARA_TEXTOS_INI", mail);
    };
    // The timeout "nunca" is not a number: the load must still succeed, and the message is kept as
    // the SMTP settings' problem. In the second set "20" lies between 1 and 3600, so the problem
    // is empty.
    const SettingsSeen first{.folder = QStringLiteral("/srv/primera"),
                             .pamService = QStringLiteral("servicio-uno"),
                             .integrationStallSeconds = 7,
                             .smtpProblem = QStringLiteral("El valor de RIDODARA_SMTP_TIMEOUT no es válido: «nunca»; "
                                                           "debe ser un número entero de segundos entre 1 y 3600."),
                             .mailSettingsFile = QStringLiteral("/srv/primera/Textos.ini")};
    const SettingsSeen second{.folder = QStringLiteral("/srv/segunda"),
                              .pamService = QStringLiteral("servicio-dos"),
                              .integrationStallSeconds = 8,
                              .smtpProblem = QString(),
                              .mailSettingsFile = QStringLiteral("/srv/segunda/Textos.ini")};

    set(first.folder, first.pamService, QStringLiteral("7"), QStringLiteral("nunca"), first.mailSettingsFile);
    ASSERT_NE(Load(false, kFilter, "v;d"), 0u);
    set(second.folder, second.pamService, QStringLiteral("8"), QStringLiteral("20"), second.mailSettingsFile);
    // The environment already holds the second set here, so equality with the first shows that the
    // load kept its own values.
    EXPECT_EQ(settingsInForce(), first) << "read at the load, not at the use";

    ASSERT_NE(Load(true, kFilter, "v;d"), 0u);
    EXPECT_EQ(settingsInForce(), second);

    // Unloaded, nothing of the module's load stays.
    ZOpUnLoadDll();
    set(QStringLiteral("/srv/tercera"), second.pamService, QStringLiteral("8"), QStringLiteral("20"),
        QStringLiteral("/srv/tercera/Textos.ini"));
    // Just the folder and the mail file are compared, since the other values are the same as in
    // the second set and could not show where they were read from.
    EXPECT_EQ(settingsInForce().folder, QStringLiteral("/srv/tercera"));
    EXPECT_EQ(settingsInForce().mailSettingsFile, QStringLiteral("/srv/tercera/Textos.ini"));
}

} // namespace
