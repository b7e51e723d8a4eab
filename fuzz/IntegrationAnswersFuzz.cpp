// What the integration client takes from a server's answer to show or use:
// a file name, an error's explanation, a load's answer. Whatever the server
// sent, a name has no character that disguises it and a final component a
// file system takes; a text shown is short and on one line.
#include "FuzzInput.h"
#include "ServerAnswers.h"

#include <QList>

#include <algorithm>

namespace {

bool disguising(char32_t c) { return QChar::category(c) == QChar::Other_Format; }

bool unshowable(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format
           || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

void checkShown(const QString& text)
{
    FUZZ_CHECK(text.size() <= rid::integration::kReasonCharacters);
    for (char32_t c : text.toUcs4())
        FUZZ_CHECK(!unshowable(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = Bytes(data, size);

    const QString name = rid::integration::CleanedFileName(bytes);
    for (char32_t c : name.toUcs4())
        FUZZ_CHECK(!disguising(c));
    qsizetype cut = -1;
    for (QChar sep : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        cut = std::max(cut, name.lastIndexOf(sep));
    FUZZ_CHECK(name.mid(cut + 1).toUtf8().size() <= rid::integration::kNameComponentBytes);

    checkShown(rid::integration::ServerReason("text/plain; charset=utf-8", bytes));
    FUZZ_CHECK(rid::integration::ServerReason("text/html", bytes).isEmpty());
    if (const auto load = rid::integration::ParseLoadAnswer(bytes))
        checkShown(load->message);
    return 0;
}
