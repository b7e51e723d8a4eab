/*
 * Walks the arguments in pairs and lets each target's pointer type choose the conversion, so a new
 * kind of setting needs an overload in Assign.
 */
#include "BenchOptions.h"

namespace ridbench {

namespace {

struct Assign {
    const QString& given;
    void operator()(QString* v) const { *v = given; }
    void operator()(int* v) const { *v = given.toInt(); }
    void operator()(bool* v) const { *v = given.toInt() != 0; }
    void operator()(QStringList* v) const { *v = given.split(u',', Qt::SkipEmptyParts); }
    void operator()(QList<int>* v) const
    {
        v->clear();
        // Text that is no number becomes 0, as toInt reports failure only through its unused flag.
        for (const QString& part : given.split(u',', Qt::SkipEmptyParts))
            *v << part.toInt();
    }
};

} // namespace

void ReadOptions(const QStringList& arguments, std::initializer_list<std::pair<const char*, OptionTarget>> options)
{
    // A last name without a value is passed over.
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2)
        for (const auto& [name, target] : options)
            if (arguments[i] == QLatin1String(name))
                std::visit(Assign{arguments[i + 1]}, target);
}

} // namespace ridbench
