#pragma once
// One line per request for the server's log. Everything in it that comes
// from the client is escaped, so no request can write a line of its own or
// forge what a line says.
#include <QByteArray>
#include <QString>

#include <chrono>

// Bytes as printable text: control characters (C0, DEL, C1), backslash,
// blanks and bytes that are not UTF-8 become \xNN.
QByteArray EscapedForLog(const QByteArray& text);

// time peer method path status [usuario=NAME]; the user only once
// authenticated.
QByteArray LogLine(const QString& time, const QString& peer, const QByteArray& method, const QByteArray& path,
                   int status, const QString& user);

// time - - - 401 omitidas=N: N requests without the secret were not logged
// since the last line.
QByteArray OmittedLine(const QString& time, quint64 count);

// How many lines of requests without the secret are written: a steady rate
// with bursts, so that nobody can fill the disk or hide other lines in a
// flood; what is left out is counted. Not thread-safe.
class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    LogThrottle(double linesPerSecond, double burst);
    // Whether a line may be written now. Before it, when some were left out
    // and so *omitted > 0, an OmittedLine is written.
    bool Admit(Clock::time_point now, quint64* omitted);
    // The count left out so far, to be said now if a line may be written
    // (taken: it starts again from 0); 0 otherwise.
    quint64 TakeOmitted(Clock::time_point now);

private:
    void refill(Clock::time_point now);

    double rate_, burst_, tokens_;
    Clock::time_point last_;
    quint64 omitted_ = 0;
};
