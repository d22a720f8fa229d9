#pragma once

// Everything that can go wrong in turnero ends up as one Failure: a stable number that the operator can
// look up and a Spanish description that names the file, printer or data source concerned. Lower layers
// throw it; only the application shows it to the operator and ends the process. A description never
// carries a password.

#include <QString>
#include <exception>
#include <string>
#include <sys/types.h>

namespace turnero {

// The numbers are stable: the operator's notes and the shop's support refer to them.
enum class FailureCode : int {
    Overflow = 6,
    OutOfMemory = 7,
    DivisionByZero = 11,
    TypeMismatch = 13,
    FileNotFound = 53,
    InputPastEnd = 62,
    FileAccess = 75,
    ObjectNotSet = 91,
    FileAlreadyOpen = 55,
    NoDisplay = 480,
    Printer = 482,
    ClosedObject = 3704,
    DbSettingMissing = 3750,
    DbDataSourceNotFound = 3751,
    DbLoginRefused = 3752,
    DbServerUnreachable = 3753,
    DbDriver = 3754,
    LogReplaced = 3755,
    DbServerCertificate = 3756,
    Internal = 51,
};

class Failure : public std::exception
{
public:
    Failure(FailureCode code, QString description);

    FailureCode code() const noexcept { return m_code; }
    int number() const noexcept { return static_cast<int>(m_code); }
    const QString& description() const noexcept { return m_description; }

    // "Error 53: ..." as the operator sees it in the message box and on standard error.
    QString message() const;

    // Words from outside (CUPS's or Qt's own text, often English) that help whoever reads the log but
    // must not reach the screen: they go to standard error beside message().
    const QString& logDetail() const noexcept { return m_logDetail; }
    Failure& withLogDetail(QString detail)
    {
        m_logDetail = std::move(detail);
        return *this;
    }

    // What to do about this very failure, when the kind's adviceText() would say too little (paper,
    // cover, cable); empty for that general advice.
    const QString& advice() const noexcept { return m_advice; }
    Failure& withAdvice(QString advice)
    {
        m_advice = std::move(advice);
        return *this;
    }

    const char* what() const noexcept override { return m_what.c_str(); }

private:
    FailureCode m_code;
    QString m_description;
    QString m_logDetail;
    QString m_advice;
    std::string m_what;
};

// One sentence for the operator at the kiosk saying what to do about a failure of this kind.
QString adviceText(FailureCode code);

// The failure's own advice, else its kind's.
QString adviceText(const Failure& failure);

// Spanish text for an errno value, for descriptions of file failures.
QString systemErrorText(int errnum);

// "no es un archivo común sino una tubería con nombre (FIFO)" and the like, for a file of kind `mode`.
QString notRegularText(mode_t mode);

// What posix::openRegular's result means: an errno's text, or notRegularText for kNotRegularFile.
QString openErrorText(int result, mode_t mode);

} // namespace turnero
