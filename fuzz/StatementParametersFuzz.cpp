// The server's reader of statement parameters and script statements.
#include "FuzzInput.h"
#include "SqlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString statement = Text(data, size);
    const rid::PositionalStatement positional = rid::ToPositional(statement);
    // Every name found became one '?', and a name is a plain identifier.
    FUZZ_CHECK(positional.text.count(QLatin1Char('?')) >= positional.names.size());
    FUZZ_CHECK(positional.text.size() <= statement.size());
    for (const QString& name : positional.names) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name.front().isLetter() || name.front() == QLatin1Char('_'));
    }
    for (const QString& part : rid::SplitScript(statement))
        FUZZ_CHECK(!part.trimmed().isEmpty());
    return 0;
}
