#pragma once
// Every failure of the module is an exception carrying the system's Spanish
// message; the standard error display shows Message() to the user.
#include <QString>
#include <stdexcept>

namespace rid {

class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const noexcept { return message_; }

private:
    QString message_;
};

// Failures reported by the database or the application server.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// The database went away under the call (a dropped or refused connection);
// the next call outside a transaction connects again.
class EConnectionLost : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// An update that found its row changed or removed by another user since it was read.
class EUpdateConflict : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// Text that is not a number where a number is wanted.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list (e.g. the selected item of a radio group with none selected).
class EListError : public Exception {
public:
    using Exception::Exception;
};

// An operating-system error: carries the system's error code.
class EOSError : public Exception {
public:
    EOSError(unsigned code, const QString& message) : Exception(message), code_(code) {}
    unsigned ErrorCode() const noexcept { return code_; }

private:
    unsigned code_;
};

// The message of any exception, for displays and wrappers that prefix it.
inline QString MessageOf(const std::exception& e)
{
    if (auto* r = dynamic_cast<const Exception*>(&e))
        return r->Message();
    return QString::fromUtf8(e.what());
}

} // namespace rid
