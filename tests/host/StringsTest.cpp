// Automation strings and the getServer entry points of the built library.
// Runs under LeakSanitizer in the sanitizer pass: a copy that an entry point
// fails to release, or releases twice, fails this program.
#include "AutomationQt.h"
#include "RIdOdara.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(AutomationStrings, LayoutIsByteLengthThenCharactersThenNull)
{
    // Each of these five characters takes one UTF-16 unit, so the text is 10 bytes long. The
    // closing null is not part of that length.
    rid::BStr s(QStringLiteral("añoß€"));
    ASSERT_NE(s.get(), nullptr);
    uint32_t prefix = 0;
    // The length sits in the four bytes before the characters. It is copied out with memcpy, so
    // the read makes no assumption about alignment or type.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s.get()) - 4, 4);
    EXPECT_EQ(prefix, 5u * 2);
    EXPECT_EQ(SysStringLen(s.get()), 5u);
    EXPECT_EQ(s.get()[5], u'\0');
    EXPECT_EQ(s.text(), QStringLiteral("añoß€"));
}

TEST(AutomationStrings, NullCountsAsEmptyAndEmbeddedNullsStay)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // There is no result to compare: the call must simply return.
    SysFreeString(nullptr);
    EXPECT_TRUE(rid::FromBStr(nullptr).isEmpty());
    EXPECT_TRUE(rid::FromWide(nullptr).isEmpty());

    const char16_t withNull[] = u"a\0b";
    rid::BStr s;
    // The length 3 is passed explicitly, since a copy that looks for the terminator would stop
    // after the first letter.
    s.reset(SysAllocStringLen(withNull, 3));
    EXPECT_EQ(SysStringLen(s.get()), 3u);
    EXPECT_EQ(s.text(), QString::fromUtf16(withNull, 3));

    rid::BStr zeros;
    // Without a source the four characters are nulls, and text() must return all four and not stop
    // at the first.
    zeros.reset(SysAllocStringLen(nullptr, 4));
    EXPECT_EQ(zeros.text(), QString(4, QChar(0)));

    rid::BStr copy;
    copy.reset(SysAllocString(u"texto"));
    EXPECT_EQ(copy.text(), QStringLiteral("texto"));
}

TEST(AutomationStrings, LengthBeyondThePrefixIsRefused)
{
    // 0x80000000 characters of two bytes make 2^32 bytes, one more than a 32-bit prefix can hold.
    // Cut to 32 bits, that length would read as 0.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

// The library as the suite maps it; the getServer functions need no load.
class GetServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Being static, the handle is opened by the first test and shared by the later ones. A
        // failed open is kept as well, so they all stop at the assertion.
        static void* const mapped = dlopen(RIDODARA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        module_ = mapped;
        ASSERT_NE(module_, nullptr) << dlerror();
    }
    template <class F>
    F entry(const char* name)
    {
        auto f = reinterpret_cast<F>(dlsym(module_, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    void* module_ = nullptr;
};

// One row joins the two forms of a function with the value both must give.
struct Pair {
    const char* name;
    const char* nameW;
    const char16_t* value;
};
const Pair kPairs[] = {
    {"getServerGuidNet", "getServerGuidNetW", u"{738C3DD9-1F20-4850-86C5-38FD7DC0E4FF}"},
    {"getServerNameNet", "getServerNameNetW", u"ZNmTebenBD.ZNmTeben"},
    {"getServerPublicT", "getServerPublicTW", u"4f07b3e1c85d6e92"},
};

TEST_F(GetServer, EachPairGivesItsValueAndASecondCallReleasesTheFirstCopy)
{
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.name);
        const QString expected = QString::fromUtf16(p.value);
        auto get = entry<TGetServer>(p.name);
        auto getW = entry<TGetServerW>(p.nameW);
        // entry() only records a missing name, so the test has to stop here before it calls
        // through a null pointer.
        ASSERT_TRUE(get && getW);

        // The variable starts with a string of the caller's: the module frees it.
        rid::BStr variable(QStringLiteral("valor anterior del llamador"));
        get(variable.inout());
        EXPECT_EQ(variable.text(), expected);
        // The stored length is checked besides the text, so it must count the characters without
        // the closing null.
        EXPECT_EQ(SysStringLen(variable.get()), uint32_t(expected.size()));
        get(variable.inout());
        EXPECT_EQ(variable.text(), expected);

        // Starts from null, the case where there is no earlier string to release.
        rid::BStr fromNull;
        get(fromNull.inout());
        EXPECT_EQ(fromNull.text(), expected);

        const char16_t* constant = nullptr;
        getW(&constant);
        ASSERT_NE(constant, nullptr);
        EXPECT_EQ(rid::FromWide(constant), expected);
        const char16_t* again = nullptr;
        getW(&again);
        // Compares the addresses and not the texts: both calls must give the same pointer, which
        // the caller therefore must not free.
        EXPECT_EQ(again, constant) << "the module's own constant, not a copy";
    }
}

TEST_F(GetServer, ResizeAndUnloadBeforeLoadDoNothing)
{
    auto altura = entry<TCambiarAltura>("CambiarAltura");
    auto tamano = entry<TCambiarTamano>("CambiarTamano");
    auto tamanoW = entry<TCambiarTamanoW>("CambiarTamanoW");
    auto unload = entry<TZOpUnLoadDll>("ZOpUnLoadDll");
    ASSERT_TRUE(altura && tamano && tamanoW && unload);
    // No form and no application object: nothing to resize, nothing shown.
    altura(100);
    tamano(100, 200);
    // The first text is not a number, so this also covers a bad conversion while there is no form.
    tamanoW(u"x", u"12");
    unload();
    // The repeat shows that unload needs neither a load before it nor a first call.
    unload();
}

} // namespace
