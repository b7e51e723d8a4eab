// Each text rule of the framework exists once: a field's DisplayText is what
// the grid and the controls show (the shared formatter), and the parameters a
// dataset declares for its command text are the ones the server's reader
// binds.
#include "FieldText.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using rid::SClientDataSet;
using rid::TFieldType;

// One format and value, with the text that both the field and the shared formatter must give.
struct FormatCase {
    const char* format;
    double value;
    const char* expected;
};

TEST(TextRulesTest, DisplayTextIsTheGridsText)
{
    // A value that rounds to zero shows no minus, as -0.001 under 0.00. Zeros in the pattern pad,
    // so 7 under 000 gives 007, while a lone # leaves nothing of a zero.
    const FormatCase cases[] = {
        {" 000 ", -0.3, " 000 "},
        {" 000 ", 79100200, " 79100200 "},
        {" 000 ", 7, " 007 "},
        {"#,##0.00", 1234.5, "1,234.50"},
        {"#,##0.00", -1234567.891, "-1,234,567.89"},
        {"0.##", 1.5, "1.5"},
        {"0.##", 2, "2"},
        {"0.00", -0.001, "0.00"},
        {"#", 0, ""},
        {"$ #,##0", 1000000, "$ 1,000,000"},
    };
    const rid::ConnectionSettings settings = rid::test::TestDatabases::Fresh(QStringLiteral("sqlite"));
    rid::SDCOMConnection connection;
    connection.Open(settings);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on " + std::to_string(c.value));
        SClientDataSet ds(QStringLiteral("QryFormato"));
        ds.ProviderName = QStringLiteral("DtsPTemporal");
        ds.RemoteServer = &connection;
        // The value travels as a parameter and comes back as the only column, so no table is
        // needed. Setting the text declares P_VALOR, which is why ParamByName comes after it.
        ds.SetCommandText(QStringLiteral("SELECT :P_VALOR AS VALOR"));
        ds.ParamByName(QStringLiteral("P_VALOR")).SetAsFloat(c.value);
        rid::TField& field = ds.AddField(QStringLiteral("VALOR"), TFieldType::ftFloat);
        field.DisplayFormat = QString::fromUtf8(c.format);
        ds.Open();
        EXPECT_EQ(field.DisplayText(), QString::fromUtf8(c.expected));
        // DisplayText reads the current row, the first one after Open; the formatter gets the
        // value of row 0 directly, so the two texts must agree.
        EXPECT_EQ(rid::FieldDisplayText(field, ds.ValueAt(0, field.Index)), QString::fromUtf8(c.expected));
    }
}

struct ParameterCase {
    const char* name;
    const char* text;
    QStringList expected;
};

TEST(TextRulesTest, DeclaredParametersAreTheOnesTheServerBinds)
{
    // A doubled quote does not end a literal, so :P_Y in the quoted case is still text. In the
    // line comment case the newline ends the comment, and in the cast the second colon of ::
    // starts no name.
    const ParameterCase cases[] = {
        {"plain", "SELECT * FROM T WHERE A = :P_A AND B = :P_B", {"P_A", "P_B"}},
        {"repeated in other case", "SELECT :P_A, :p_a, :P_B", {"P_A", "P_B"}},
        {"line comment", "SELECT :P_NEW -- was :P_OLD\nFROM T", {"P_NEW"}},
        {"block comment", "SELECT /* :P_OLD */ :P_NEW FROM T", {"P_NEW"}},
        {"starts with a digit", "SELECT :1x, :P_A FROM T", {"P_A"}},
        {"quoted literal", "SELECT ':P_X', 'it''s :P_Y', :P_Z FROM T", {"P_Z"}},
        {"quoted identifier", "SELECT \":P_X\" FROM T WHERE A = :P_A", {"P_A"}},
        {"cast", "SELECT A::INTEGER FROM T WHERE B = :P_B", {"P_B"}},
        {"accented name", "SELECT :P_AÑO", {"P_AÑO"}},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        SClientDataSet ds(QStringLiteral("QryTemporal"));
        // No connection is set: the parameters are declared from the text alone, as soon as it is
        // assigned.
        ds.SetCommandText(text);
        QStringList declared;
        for (const rid::TParam& p : ds.Params())
            declared << p.Name;
        EXPECT_EQ(declared, c.expected);
        // The server binds exactly these names, in order of appearance.
        QStringList bound;
        // Repeats are dropped ignoring case and the first spelling stays, so :P_A, :p_a, :P_B
        // leaves P_A and P_B.
        for (const QString& n : rid::ToPositional(text).names)
            if (!bound.contains(n, Qt::CaseInsensitive))
                bound << n;
        EXPECT_EQ(bound, declared);
    }
}

// A value set before the text changes is kept for a parameter of the same name.
TEST(TextRulesTest, ParameterValuesSurviveANewCommandTextByName)
{
    SClientDataSet ds(QStringLiteral("QryTemporal"));
    ds.SetCommandText(QStringLiteral("SELECT :P_A, :P_B"));
    ds.ParamByName(QStringLiteral("P_A")).SetAsInteger(5);
    // The new text spells the name in lower case and has :P_B only in a comment, so one parameter
    // remains and looking up P_A still finds the 5.
    ds.SetCommandText(QStringLiteral("SELECT :p_a -- :P_B"));
    ASSERT_EQ(ds.Params().size(), 1);
    EXPECT_EQ(ds.ParamByName(QStringLiteral("P_A")).Value, QVariant(5));
}

} // namespace
