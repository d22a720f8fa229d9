/*
 * Builds the survey screen with six answer areas and one exit area, and issues a turn number for
 * each accepted answer. Coming to the front turns answers on and the first answer turns them off.
 * It does this before the printer check, so a check that throws leaves answers off until the
 * survey returns.
 */
#include "form3.h"

#include "form4.h"
#include "screens.h"
#include "store/visitlog.h"
#include "ui/dispatcher.h"

#include <QElapsedTimer>

namespace turnero::screens {

const Form3::Answer Form3::kAnswers[6] = {
    {"Image1", QRect(2400, 2640, 2895, 2895), record::Answer::Local},
    {"facebook", QRect(7920, 2760, 3375, 3135), record::Answer::Facebook},
    {"instagram", QRect(13680, 2760, 3135, 3015), record::Answer::Instagram},
    {"internet", QRect(2280, 6600, 3015, 2895), record::Answer::Internet},
    {"radio", QRect(8160, 6600, 2895, 3135), record::Answer::Radio},
    {"recomenda", QRect(13440, 6600, 3975, 3135), record::Answer::Recomendacion},
};

Form3::Form3(Screens& screens)
    : ui::Screen(screens.dispatcher(), QStringLiteral("Form3"),
                 screens.picturePath(QStringLiteral("form3.jpg")), kDesignedTwips),
      m_screens(screens)
{
    for (const Answer& a : kAnswers) {
        const record::Answer chosen = a.answer;
        // The lambda captures the answer by value, so each area reports its own answer.
        addTapArea(QLatin1String(a.area), a.twips, [this, chosen] { answer(chosen); });
    }
    addTapArea(QStringLiteral("Image2"), kExitTwips, [&screens] { screens.dispatcher().endProgram(); });
}

void Form3::load()
{
    const QString& folder = m_screens.services().dataFolder;
    numero = store::loadCounter(folder);
    // loadCounter throws on a missing, empty or unparsable counter file, so creating the survey
    // fails before any temporaries are removed.
    store::removeUnfinishedSaves(folder);
}

void Form3::aboutToComeToFront()
{
    m_accepting = true;
    if (m_screens.services().surveyInFront)
        m_screens.services().surveyInFront(true);
}

void Form3::answer(record::Answer answer)
{
    if (!m_accepting)
        return;
    // Cleared before any service call, so a second tap during a slow printer check or save issues
    // nothing.
    m_accepting = false;
    QElapsedTimer sinceTap;
    // Started at the tap so the thanks screen's pause already includes the check, logging and
    // saving below.
    sinceTap.start();
    const Services& services = m_screens.services();
    if (services.surveyInFront)
        services.surveyInFront(false);
    if (services.requirePrinter)
        services.requirePrinter();

    const QString& folder = m_screens.services().dataFolder;
    // advance throws at 32767 before anything is logged or saved; 99 becomes 1.
    numero = store::advance(numero);
    store::appendVisit(folder, *m_screens.services().clock, numero, answer);
    store::saveCounter(folder, numero);
    Form4& thanks = m_screens.form4();
    // Must come before show, because Form4 copies this timer into its pause start when it comes to
    // the front.
    thanks.countPauseFrom(sinceTap);
    thanks.Text1->setText(store::numberText(numero));
    m_screens.show(thanks);
}

} // namespace turnero::screens
