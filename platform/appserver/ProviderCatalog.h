#pragma once
// The providers of the application server: name, statement and declared
// parameters. The two client-statement providers run the text the dataset
// sends; the others run their own statement with the dataset's parameters.
#include "AppServer.h"

#include <QString>
#include <QVector>

namespace rid {

class SqlDialect;

struct ProviderParamDef {
    const char* name;
    TFieldType type;
};

struct ProviderDef {
    const char* name;
    const char* statement;            // nullptr: the client's command text
    QVector<ProviderParamDef> params; // declared parameters (types bind the values)
    bool lockRows = false;            // the rows are read to be changed at once
};

// The provider of this name (exact), or nullptr.
const ProviderDef* FindProvider(const QString& name);

// The statement text the provider runs on the given engine.
QString ProviderStatement(const ProviderDef& def, const QString& commandText, const SqlDialect& dialect);

} // namespace rid
