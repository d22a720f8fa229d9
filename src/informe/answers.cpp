/*
 * Maps each survey Answer to the caption the customer saw, and to a shorter form for column
 * headings.
 */
#include "answers.h"

namespace turnero::informe {

QString answerCaption(Answer answer)
{
    switch (answer) {
    case Answer::Local:
        return QStringLiteral("Pasé por la puerta");
    case Answer::Facebook:
        return QStringLiteral("Facebook");
    case Answer::Instagram:
        return QStringLiteral("Instagram");
    case Answer::Internet:
        return QStringLiteral("Internet");
    case Answer::Radio:
        return QStringLiteral("Radio");
    case Answer::Recomendacion:
        return QStringLiteral("Recomendación");
    }
    // Reached by a value no case names, which gets an empty caption here and in
    // answerShortCaption.
    return {};
}

QString answerShortCaption(Answer answer)
{
    switch (answer) {
    case Answer::Local:
        return QStringLiteral("Puerta");
    case Answer::Recomendacion:
        return QStringLiteral("Recomend.");
    // Only two captions are shortened; the others keep the full caption.
    default:
        return answerCaption(answer);
    }
}

} // namespace turnero::informe
