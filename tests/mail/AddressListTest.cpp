// BOX_MAIL as the suite's users write it, read as an address list.
#include "IdMessage.h"

#include "Exceptions.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char* name;
    QString text;
    // "address|display name" per mailbox; empty: the list is refused.
    QStringList expected;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressListTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressListTest, ReadsMailboxesOrRefuses)
{
    const auto& c = GetParam();
    TIdEMailAddressList list;
    // An entry from before the call. It must be gone afterwards in both outcomes: replaced by the
    // parsed mailboxes, or removed when the text is refused, which leaves the count at 0.
    list.Add({QStringLiteral("antes@empresa.test"), {}});
    if (c.expected.isEmpty()) {
        EXPECT_THROW(list.SetEMailAddresses(c.text), rid::Exception);
        EXPECT_EQ(list.Count(), 0);
        return;
    }
    list.SetEMailAddresses(c.text);
    QStringList got;
    for (const auto& item : list.Items())
        got << item.Address + QLatin1Char('|') + item.Name;
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressListTest,
    testing::Values(
        AddressCase{"One", QStringLiteral("ana@empresa.test"), {"ana@empresa.test|"}},
        AddressCase{"CommasAndBlanks", QStringLiteral("  ana@empresa.test ,luis@empresa.test  "),
                    {"ana@empresa.test|", "luis@empresa.test|"}},
        AddressCase{"Semicolons", QStringLiteral("a@x.test; b@y.test;c@z.test"), {"a@x.test|", "b@y.test|", "c@z.test|"}},
        AddressCase{"MixedSeparatorsAndEmptyItems", QStringLiteral("a@x.test;; ,b@y.test;"), {"a@x.test|", "b@y.test|"}},
        AddressCase{"QuotedNameWithComma", QStringLiteral("\"Gómez, Ana\" <ana@empresa.test>, luis@empresa.test"),
                    {"ana@empresa.test|Gómez, Ana", "luis@empresa.test|"}},
        AddressCase{"QuotedNameWithSemicolon", QStringLiteral("\"Pérez; Luis\" <luis@empresa.test>; ana@empresa.test"),
                    {"luis@empresa.test|Pérez; Luis", "ana@empresa.test|"}},
        AddressCase{"PlainDisplayName", QStringLiteral("Ana Gómez <ana@empresa.test>"), {"ana@empresa.test|Ana Gómez"}},
        AddressCase{"AngleOnly", QStringLiteral("<ana@empresa.test>"), {"ana@empresa.test|"}},
        AddressCase{"EncodedName", QStringLiteral("=?UTF-8?B?R8OzbWV6?= <g@empresa.test>"), {"g@empresa.test|Gómez"}},
        AddressCase{"Empty", QStringLiteral("  "), {}},
        AddressCase{"OnlySeparators", QStringLiteral(" ; , ;"), {}},
        AddressCase{"NoAt", QStringLiteral("ana.empresa.test"), {}},
        AddressCase{"NoDomain", QStringLiteral("ana@"), {}},
        AddressCase{"TwoWithoutSeparator", QStringLiteral("a@x.test b@y.test"), {}},
        AddressCase{"UnclosedAngle", QStringLiteral("Ana <ana@empresa.test"), {}},
        AddressCase{"UnclosedQuote", QStringLiteral("\"Ana <ana@empresa.test>"), {}},
        AddressCase{"Group", QStringLiteral("Equipo: a@x.test, b@y.test;"), {}},
        AddressCase{"LineBreak", QStringLiteral("ana@empresa.test\r\nDATA"), {}},
        AddressCase{"CommentAsName", QStringLiteral("ana@empresa.test (Ana)"), {"ana@empresa.test|Ana"}},
        AddressCase{"TextAfterTheAddress", QStringLiteral("<ana@empresa.test> basura"), {}},
        AddressCase{"OneBadAmongGood", QStringLiteral("a@x.test, no es una dirección, b@y.test"), {}}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

} // namespace
