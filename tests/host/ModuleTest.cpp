// The built library loaded with dlopen by a small host, as the suite loads
// it: exports, both loads, the returned window, resize, unload.
#include "AutomationQt.h"
#include "Exceptions.h"
#include "RIdOdara.h"
#include "SysUtils.h"
#include "TestDatabase.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// The export test compares this table with the library's whole symbol list, so an added export
// fails it just as a missing one does. The order here is free, as both sides are sorted first.
const char* const kEntryPoints[] = {
    "ZOpLoadDll",        "ZOpLoadDllW",       "ZOpUnLoadDll",      "getServerGuidNet",
    "getServerNameNet",  "getServerPublicT",  "getServerGuidNetW", "getServerNameNetW",
    "getServerPublicTW", "CambiarAltura",     "CambiarTamano",     "CambiarTamanoW",
};

// The standard conversion error's message for a text.
QString ConversionError(const QString& text)
{
    // The expected text comes from the conversion itself, so the tests hold no copy of its
    // wording. A text that does convert gives a marker instead.
    try {
        rid::StrToInt(text);
    } catch (const rid::EConvertError& e) {
        return e.Message();
    }
    return QStringLiteral("(convertible)");
}

// Answers the module's message boxes as a user would, keeping their texts.
class BoxCloser {
public:
    BoxCloser()
    {
        // A modal box holds the test inside the module's call while its own event loop runs. The
        // timer fires in that loop, so the box can be answered although the test cannot go on.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The text is read before done() ends the box's loop, since the box may be gone
                // soon after.
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }
    QStringList texts;

private:
    QTimer timer_;
};

// SetUp looks up the entry points, a test loads the form and works on it through them, and
// TearDown unloads and compares the boxes seen with those expected. The expected list starts
// empty, so a test that names no boxes fails if one appears.
class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mapped once for the whole program, as the suite keeps it mapped
        // while its objects are alive.
        static void* const mapped = dlopen(RIDODARA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        module_ = mapped;
        // A failure here skips the test body but not TearDown, which is why unload_ is checked for
        // null there.
        ASSERT_NE(module_, nullptr) << dlerror();
        load_ = entry<TZOpLoadDll>("ZOpLoadDll");
        loadW_ = entry<TZOpLoadDllW>("ZOpLoadDllW");
        unload_ = entry<TZOpUnLoadDll>("ZOpUnLoadDll");
        altura_ = entry<TCambiarAltura>("CambiarAltura");
        tamano_ = entry<TCambiarTamano>("CambiarTamano");
        tamanoW_ = entry<TCambiarTamanoW>("CambiarTamanoW");
    }
    void TearDown() override
    {
        // This also runs after tests that have unloaded already, so it relies on a repeated unload
        // doing nothing. It comes before the comparison so that a box shown during unload counts
        // too.
        if (unload_)
            unload_();
        EXPECT_EQ(boxes_.texts, expectedBoxes_);
    }
    template <class F>
    F entry(const char* name)
    {
        auto f = reinterpret_cast<F>(dlsym(module_, name));
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A missing
        // name is recorded and the other lookups still run.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    uintptr_t Load()
    {
        // The array owns the eight strings until the function returns, so the pointers taken from
        // it hold for the whole call.
        rid::BStr a[] = {rid::BStr(QStringLiteral("sqlite")), rid::BStr(db_.path()), rid::BStr(QString()),
                         rid::BStr(QStringLiteral("RRHH01")), rid::BStr(QString()), rid::BStr(QStringLiteral("1")),
                         rid::BStr(QStringLiteral("alpha \"AND X = 1\"")), rid::BStr(QStringLiteral("1.0;2026-12-22"))};
        return load_(0, a[0].get(), a[1].get(), a[2].get(), a[3].get(), a[4].get(), a[5].get(), a[6].get(),
                     a[7].get());
    }
    uintptr_t LoadW()
    {
        // The pointer from utf16() is valid only while its string lives unchanged, so a named copy
        // is held through the call. The arguments match those of Load, with null in the two places
        // where Load passes an empty string.
        const QString database = db_.path();
        return loadW_(0, u"sqlite", reinterpret_cast<const char16_t*>(database.utf16()), nullptr, u"RRHH01",
                      nullptr, u"1", u"alpha \"AND X = 1\"", u"1.0;2026-12-22");
    }

    // Its temporary directory is removed when the fixture is destroyed, which is after TearDown
    // has unloaded the module.
    TestDatabase db_;
    // Every message box the module shows is answered and must be expected.
    BoxCloser boxes_;
    QStringList expectedBoxes_;
    void* module_ = nullptr;
    TZOpLoadDll load_ = nullptr;
    TZOpLoadDllW loadW_ = nullptr;
    TZOpUnLoadDll unload_ = nullptr;
    TCambiarAltura altura_ = nullptr;
    TCambiarTamano tamano_ = nullptr;
    TCambiarTamanoW tamanoW_ = nullptr;
};

TEST(Exports, ExactlyTheTwelveEntryPoints)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    QStringLiteral(RIDODARA_MODULE_PATH)});
    // Also false when nm could not be started, so a machine without nm fails here and not at the
    // comparison.
    ASSERT_TRUE(nm.waitForFinished(30000));
    QStringList exported;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        // A line of nm holds address, type letter and name, so the last part is the name.
        if (!parts.isEmpty())
            exported << parts.last();
    }
    QStringList expected;
    for (const char* name : kEntryPoints)
        expected << QString::fromLatin1(name);
    exported.sort();
    expected.sort();
    EXPECT_EQ(exported, expected);
}

TEST_F(Module, BothLoadsReturnTheReviewFormWindow)
{
    // The second pass loads into the library that the first pass has just unloaded, so the two
    // forms also follow one another in one process.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "ZOpLoadDllW" : "ZOpLoadDll");
        const uintptr_t handle = wide ? LoadW() : Load();
        ASSERT_NE(handle, 0u);
        // The returned number is a window id that Qt can turn back into a widget of this process.
        // QPointer becomes null when the widget is deleted, so the check after unload touches no
        // freed memory.
        QPointer<QWidget> form = QWidget::find(static_cast<WId>(handle));
        ASSERT_TRUE(form);
        EXPECT_EQ(form->objectName(), QStringLiteral("FrmNmTeben"));
        EXPECT_EQ(form->windowTitle(),
                  QStringLiteral("GESTION ADMON. DE REC. HUMANOS - Nómina - Solicitudes Subsidio Familiar"));
        unload_();
        EXPECT_FALSE(form) << "unload frees the review form";
    }
}

TEST_F(Module, ResizeReachesTheFormAndBadTextResizesNothing)
{
    QPointer<QWidget> form = QWidget::find(static_cast<WId>(Load()));
    ASSERT_TRUE(form);

    tamano_(700, 500);
    EXPECT_EQ(form->size(), QSize(700, 500));
    // Changes the height alone: 700 x 500 becomes 700 x 450.
    altura_(450);
    EXPECT_EQ(form->size(), QSize(700, 450));
    tamanoW_(u"12", u"640");
    EXPECT_EQ(form->width(), 12);
    EXPECT_EQ(boxes_.texts, QStringList());

    const QSize before = form->size();
    tamanoW_(u"x", u"12");
    // The width 640 is valid here and only the height is bad, so an unchanged size shows that
    // nothing is applied until both texts have converted.
    tamanoW_(u"640", u"x");
    tamanoW_(nullptr, u"640");
    EXPECT_EQ(form->size(), before);
    // Each conversion error is shown by the standard error display; none
    // crosses the boundary.
    expectedBoxes_ = QStringList{ConversionError("x"), ConversionError("x"), ConversionError("")};
    // Three bad calls give three texts, the null width counting as an empty text.
    EXPECT_EQ(boxes_.texts, expectedBoxes_);

    unload_();
    EXPECT_FALSE(form);
    // After unload: resize, a second unload and resize again do nothing.
    tamano_(100, 100);
    altura_(100);
    // These texts would not convert, yet TearDown still expects just the three earlier boxes, so a
    // fourth would fail the test.
    tamanoW_(u"x", u"x");
    unload_();
}

TEST_F(Module, LoadAfterUnloadWorksAgain)
{
    ASSERT_NE(Load(), 0u);
    unload_();
    // The second load uses the other form, and its window is left for TearDown to unload.
    const uintptr_t handle = LoadW();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(QWidget::find(static_cast<WId>(handle)));
}

} // namespace
