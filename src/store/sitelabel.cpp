/*
 * Returns the site label from the environment variable record::kSiteVariable, or
 * record::kSiteLabel when that variable is unset or empty. A value that record::isValidSiteLabel
 * rejects is thrown as a TypeMismatch failure whose message shows the value and the allowed
 * length.
 */
#include "sitelabel.h"

#include "common/failure.h"
#include "record/record.h"

#include <QRegularExpression>
#include <QString>

namespace turnero::store {

QByteArray siteLabel()
{
    const QByteArray setting = qgetenv(record::kSiteVariable);
    if (setting.isEmpty())
        return QByteArray(record::kSiteLabel);
    if (!record::isValidSiteLabel(setting.constData(), std::size_t(setting.size()))) {
        const QString shown = QString::fromLatin1(setting.left(60))
                                  .replace(QRegularExpression(QStringLiteral("[^ -~]")), QStringLiteral("?"));
        throw Failure(
            FailureCode::TypeMismatch,
            QStringLiteral("El local «%1» (%2, en turnero.env) no sirve: debe tener de 1 a %3 letras, "
                           "dígitos, espacios, «.», «-» o «_», y empezar con una letra o un dígito.")
                .arg(shown, QLatin1String(record::kSiteVariable))
                .arg(record::kMaxSiteLength));
    }
    return setting;
}

} // namespace turnero::store
