// "numero.txt" is the one file people edit by hand at the kiosk. Whatever it holds, loading it gives a
// number or one of the three start-up failures, never a crash, a hang or undefined behaviour.
//
// The first byte of an input picks the locale (the decimal separator and the digits the conversion
// accepts change with it); the remaining bytes are the file.

#include "common/failure.h"
#include "store/counterfile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char* const kLocales[] = {"C", "es_AR", "de_DE", "en_US", "fr_FR", "ar_EG"};

QTemporaryDir* folder()
{
    // In memory when possible: the loader is run many thousand times a second.
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto d = std::make_unique<QTemporaryDir>(base + QStringLiteral("/turnero-fuzz-XXXXXX"));
        if (!d->isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            std::abort();
        }
        return d;
    }();
    return dir.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using turnero::Failure;
    using turnero::FailureCode;
    if (size == 0)
        return 0;
    QLocale::setDefault(QLocale(QLatin1String(kLocales[data[0] % std::size(kLocales)])));

    const QString dir = folder()->path();
    {
        QFile file(dir + QStringLiteral("/numero.txt"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1)) !=
                static_cast<qint64>(size - 1))
            std::abort();
    }
    try {
        const turnero::store::Numero value = turnero::store::loadCounter(dir);
        // What the kiosk writes back must load as the same number.
        if (turnero::store::parseNumero(turnero::store::numberText(value), QStringLiteral("numero.txt")) != value)
            std::abort();
    } catch (const Failure& failure) {
        switch (failure.code()) {
        case FailureCode::TypeMismatch:
        case FailureCode::Overflow:
        case FailureCode::InputPastEnd:
            break;
        default:
            std::fprintf(stderr, "unexpected failure: %s\n", failure.what());
            std::abort();
        }
        if (!failure.description().contains(QStringLiteral("numero.txt")))
            std::abort();
    }
    return 0;
}
