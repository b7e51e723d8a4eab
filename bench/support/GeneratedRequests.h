// What the benchmarks measure on: requests made by the database itself from a
// number series, and what the engine's commits are worth.
#pragma once

#include "SqlDialect.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

namespace ridbench {

// One statement with positional values; a failure ends the benchmark.
void Exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// Where the generated codes start, so that they stay clear of rows already
// in the database (the demo's, say).
struct RequestCodes {
    double firstEmployee = 10000000.0;
    double firstMember = 1000000000.0;
    int firstRecord = 0;   // RMT_TEBE of the first request, less one
};

// `requests` requests of company 1 with cases from 100,001 on: their
// employees (up to 20,000), the first workflow step of every case, dates
// spread over two years, an observation on every third request, a date of
// death on every fiftieth; in one transaction, then analysed.
void GenerateRequests(const rid::ConnectionSettings& settings, int requests, const RequestCodes& codes = {});

// A PostgreSQL server's fsync, synchronous_commit and full_page_writes, and
// whether its commits reach the disk: "fsync off, … (not durable: …)".
QString PgDurability(const rid::ConnectionSettings& settings);

} // namespace ridbench
