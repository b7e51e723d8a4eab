// Settings file reader: Windows INI rules on a real file.
#include "IniFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const char* kFile =
    "\xEF\xBB\xBF[General]\n"          // byte-order mark before the first section
    "; settings of the workstation\n"
    "Servidor=otro\n"
    "\n"
    "  [ Correo ]  ; mail\n"
    "  servidor =  smtp.empresa.test  \n"
    "PORT=587\r\n"
    ";PORT=25\n"
    "UseASSL=S\n"
    "USEAEXCHANGE=\n"
    "Hex=0x1F\n"
    "Dollar=$10\n"
    "Texto=abc\n"
    "Grande=99999999999\n"
    "Comillas=\"  con blancos  \"\n"
    "SinIgual\n"
    "PORT=26\n"
    "[CORREO]\n"
    "Extra=ignorado\n";

struct Case {
    const char* section;
    const char* key;
    const char* text;   // expected ReadString (default "<def>")
    int number;         // expected ReadInteger (default -1)
};

class IniFileTest : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QFile f(dir->filePath("Textos.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kFile);
    }
    static void TearDownTestSuite() { delete dir; }
    static QTemporaryDir* dir;
};
QTemporaryDir* IniFileTest::dir = nullptr;

TEST_P(IniFileTest, Reads)
{
    const Case c = GetParam();
    const rid::TIniFile ini(dir->filePath("Textos.ini"));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), QString::fromUtf8(c.text)) << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, -1), c.number) << c.section << "/" << c.key;
}

INSTANTIATE_TEST_SUITE_P(WindowsRules, IniFileTest, testing::Values(
    Case{"CORREO", "SERVIDOR", "smtp.empresa.test", -1},  // names fold case, blanks dropped
    Case{"correo", "Port", "587", 587},                    // first occurrence wins; CR LF ends
    Case{"CORREO", "USEASSL", "S", -1},
    Case{"CORREO", "USEAEXCHANGE", "", -1},                // present but empty is not missing
    Case{"CORREO", "Hex", "0x1F", 31},
    Case{"CORREO", "Dollar", "$10", 16},
    Case{"CORREO", "Texto", "abc", -1},                    // not a number: the default
    Case{"CORREO", "Grande", "99999999999", -1},           // out of range: the default
    Case{"CORREO", "Comillas", "  con blancos  ", -1},     // one pair of quotes removed
    Case{"CORREO", "SinIgual", "<def>", -1},
    Case{"CORREO", "Extra", "<def>", -1},                  // a repeated section is not read
    Case{"CORREO", ";PORT", "<def>", -1},                  // comment lines are no keys
    Case{"GENERAL", "servidor", "otro", -1},
    Case{"NoExiste", "SERVIDOR", "<def>", -1}));

TEST(IniFileMissing, ReadsDefaults)
{
    const rid::TIniFile ini("/nonexistent/Textos.ini");
    EXPECT_EQ(ini.ReadString("CORREO", "SERVIDOR", ""), "");
    EXPECT_EQ(ini.ReadInteger("CORREO", "PORT", 0), 0);
    EXPECT_FALSE(ini.SectionExists("CORREO"));
}

} // namespace
