// A benchmark's "--name value" pairs after the program's name: each named
// setting takes the value given, the others keep the benchmark's defaults.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>
#include <variant>

namespace ridbench {

// Where a setting goes: text, a number, 1/0, or a comma-separated list.
using OptionTarget = std::variant<QString*, int*, bool*, QStringList*, QList<int>*>;

void ReadOptions(const QStringList& arguments, std::initializer_list<std::pair<const char*, OptionTarget>> options);

} // namespace ridbench
