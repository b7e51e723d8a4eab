#pragma once
// The query-by-example around a dataset's statement: the statement becomes a
// sub-query and each condition a bound comparison on one of its columns.
#include "SClientDataSet.h"

namespace rid {

// The statement to run, with the conditions' values added to params. Raises
// EDatabaseError for a column the dataset does not have.
QString QbeStatement(const SClientDataSet& ds, const QString& command, const QVector<TQbeCondition>& conditions,
                     QVector<ProviderParam>& params);

} // namespace rid
