// The tokenizer of the filter parameter as one table.
#include "UCrearPrograma.h"
#include "Ugnnorma.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The last field is what gStParHpv must hold after the run. The same global carries the parameter
// in, so input and result share one variable.
struct Case {
    std::string name;
    QString parameter;
    QStringList items;
    QString hpv;
};

// GoogleTest finds this overload by argument type and prints the name, which keeps parameters of
// 40,000 characters out of the failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases()
{
    const QString Q = QStringLiteral("\"");
    const QString andX = QStringLiteral("AND X = 1");
    // An item becomes the filter when, once trimmed, it starts with a capital AND and a blank; the
    // last such item wins. Unquoted, AND X = 1 splits into four items and leaves the filter empty.
    // A quote that is never closed gives an empty item, and the words after it are split as usual.
    std::vector<Case> cases = {
        {"QuotedAndItem", Q + andX + Q, {andX}, andX},
        {"WordsThenQuotedAnd", "alpha beta " + Q + andX + Q, {"alpha", "beta", andX}, andX},
        {"LastAndItemWins", "alpha " + Q + "two words" + Q + " " + Q + andX + Q + " " + Q + "AND Y = 2" + Q,
         {"alpha", "two words", andX, "AND Y = 2"}, "AND Y = 2"},
        {"UnquotedAndIsSplit", andX, {"AND", "X", "=", "1"}, ""},
        {"BlanksInsideQuotesTrimmed", Q + "  " + andX + "  " + Q, {andX}, andX},
        {"SmallLettersAreNotAnd", Q + "and x = 1" + Q, {"and x = 1"}, ""},
        {"AndWithoutBlank", Q + "AND" + Q, {"AND"}, ""},
        {"SeveralBlanksBetweenWords", "alpha   beta", {"alpha", "beta"}, ""},
        {"LeadingBlanksGiveOneEmptyItem", "  alpha", {"", "alpha"}, ""},
        {"LeadingBlankBeforeQuote", " " + Q + andX + Q, {"", andX}, andX},
        {"UnclosedQuote", Q + "unclosed phrase", {"", "unclosed", "phrase"}, ""},
        {"UnclosedQuoteAtTheVeryEnd", "alpha " + Q, {"alpha", ""}, ""},
        {"TwoQuotesNothingBetween", Q + Q, {""}, ""},
        {"QuotesAroundBlanks", Q + " " + Q, {""}, ""},
        {"QuoteInsideAWordIsText", Q + andX + Q + " ta" + Q + "il", {andX, "ta\"il"}, andX},
        {"TrailingBlanksGiveNoItem", "alpha  ", {"alpha"}, ""},
        // Only the space separates words; other control characters are trimmed
        // from the ends of items.
        {"TabIsNotABlank", "alpha\tbeta gamma", {"alpha\tbeta", "gamma"}, ""},
        {"LeadingTabTrimmedFromItem", "\talpha beta", {"alpha", "beta"}, ""},
        {"ControlCharactersTrimmed", Q + "\t" + andX + "\r\n" + Q + "\x01 omega\n", {andX, "omega"}, andX},
        {"Empty", "", {}, ""},
        {"BlankOnly", " \t ", {}, ""},
    };

    // Far beyond what the host promises (32,767 characters).
    Case longCase{"FortyThousandCharacters", {}, {}, "AND Z = 9"};
    // The words run from w0 to w6851 and reach 40,002 characters with their blanks. The last blank
    // matters: a quote opens an item only at its start, and inside a word it is text.
    while (longCase.parameter.size() < 40000) {
        const QString word = QStringLiteral("w%1").arg(longCase.items.size());
        longCase.items << word;
        longCase.parameter += word + ' ';
    }
    longCase.parameter += Q + "AND Z = 9" + Q;
    longCase.items << "AND Z = 9";
    cases.push_back(longCase);

    // One quoted item of 40,004 characters, which must stay whole and, as it starts with AND and a
    // blank, is the filter too.
    Case longItem{"OneItemOfFortyThousand", Q + "AND " + QString(40000, u'x') + Q, {}, {}};
    longItem.items << "AND " + QString(40000, u'x');
    longItem.hpv = longItem.items.first();
    cases.push_back(longItem);
    return cases;
}

class Tokenizer : public ::testing::TestWithParam<Case> {};

TEST_P(Tokenizer, ItemsAndFilter)
{
    const Case& c = GetParam();
    // Holding the old list here keeps it alive after the global is replaced. It can then be
    // checked for changes, and a new list cannot get the same address and pass for the old one.
    auto before = std::make_shared<QStringList>(QStringList{"lista anterior"});
    Ugnnorma::gSlParams = before;
    // Both globals outlive a case, so each run sets them before the call, which takes no
    // arguments.
    Ugnnorma::gStParHpv = c.parameter;

    SepararParametros();

    ASSERT_TRUE(Ugnnorma::gSlParams);
    EXPECT_NE(Ugnnorma::gSlParams, before) << "each run makes a new list";
    EXPECT_EQ(*before, QStringList{"lista anterior"}) << "the replaced list is left as it was";
    EXPECT_EQ(*Ugnnorma::gSlParams, c.items);
    // When no item qualifies this must be empty, so the raw parameter may not be left behind.
    EXPECT_EQ(Ugnnorma::gStParHpv, c.hpv);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Filters, Tokenizer, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
