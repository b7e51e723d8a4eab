#include "ServerAnswers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rid::integration {

namespace {

// Characters that reorder or hide what follows them (RTL overrides,
// isolates and marks, zero-width characters, the byte-order mark).
bool invisibleFormat(char32_t c)
{
    return QChar::category(c) == QChar::Other_Format;
}

bool unshowable(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate
           || category == QChar::Other_NotAssigned || category == QChar::Other_PrivateUse;
}

// The first `bytes` bytes of UTF-8 of the text, never a character split.
QString leadingBytes(const QString& text, qsizetype bytes)
{
    // Counts whole code points: "añb" with a limit of 2 gives "a", as ñ would bring the total to
    // 3.
    QString out;
    qsizetype used = 0;
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        used += one.toUtf8().size();
        if (used > bytes)
            break;
        out += one;
    }
    return out;
}

} // namespace

QString ShownText(const QString& text, qsizetype characters)
{
    QString out;
    // A code point takes at most two UTF-16 units, so 600 units are enough for 300 characters and
    // a huge text is not converted whole.
    for (char32_t c : text.left(characters * 2).toUcs4()) {
        if (out.size() >= characters)
            break;
        if (unshowable(c))
            out += QLatin1Char(' ');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out.simplified().left(characters);
}

QString ServerReason(const QByteArray& contentType, const QByteArray& body)
{
    if (!contentType.startsWith("text/plain"))
        return {};
    // 1200 bytes are enough for 300 characters, as UTF-8 spends at most four on one.
    return ShownText(QString::fromUtf8(body.left(kReasonCharacters * 4)));
}

QString CleanedFileName(const QByteArray& utf8)
{
    QString name;
    for (char32_t c : QString::fromUtf8(utf8.constData(), utf8.size()).toUcs4())
        if (!invisibleFormat(c))
            name += QString::fromUcs4(&c, 1);
    qsizetype cut = -1;
    for (QChar sep : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        cut = std::max(cut, name.lastIndexOf(sep));
    // Without a separator cut is still -1: folders is then empty and component the whole name.
    const QString folders = name.left(cut + 1);
    QString component = name.mid(cut + 1);
    if (component.toUtf8().size() <= kNameComponentBytes)
        return name;
    // The extension decides what opens the document: it stays.
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension, and an extension over 16 bytes counts as part of the
    // stem. With ".pdf" 251 bytes remain for the stem.
    QString extension = dot > 0 ? component.mid(dot) : QString();
    if (extension.toUtf8().size() > 16)
        extension.clear();
    const QString stem = extension.isEmpty() ? component : component.left(dot);
    component = leadingBytes(stem, kNameComponentBytes - extension.toUtf8().size()) + extension;
    return folders + component;
}

namespace {

// The answer when it is a JSON object.
std::optional<QJsonObject> jsonObject(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument answer = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !answer.isObject())
        return std::nullopt;
    return answer.object();
}

} // namespace

std::optional<LoadAnswer> ParseLoadAnswer(const QByteArray& json)
{
    const auto answer = jsonObject(json);
    if (!answer)
        return std::nullopt;
    const QJsonValue status = answer->value(QStringLiteral("status"));
    if (!status.isDouble())
        return std::nullopt;
    const double value = status.toDouble();
    // Not a whole number a load status can be: any such is "not loaded".
    const bool whole = std::isfinite(value) && value == std::trunc(value) && value >= std::numeric_limits<int>::min()
                       && value <= std::numeric_limits<int>::max();
    return LoadAnswer{whole ? int(value) : -1,
                      ShownText(answer->value(QStringLiteral("message")).toString())};
}

std::optional<StateAnswer> ParseStateAnswer(const QByteArray& json)
{
    const auto answer = jsonObject(json);
    if (!answer)
        return std::nullopt;
    const QJsonValue upload = answer->value(QStringLiteral("upload"));
    const QJsonValue settled = answer->value(QStringLiteral("settled"));
    if (!upload.isBool() || !settled.isBool())
        return std::nullopt;
    return StateAnswer{upload.toBool(), settled.toBool()};
}

} // namespace rid::integration
