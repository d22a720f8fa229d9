#include "form3.h"

#include "form4.h"
#include "screens.h"
#include "store/visitlog.h"
#include "ui/dispatcher.h"

namespace turnero::screens {

const Form3::Answer Form3::kAnswers[6] = {
    {"Image1", QRect(2400, 2640, 2895, 2895), "Local"},
    {"facebook", QRect(7920, 2760, 3375, 3135), "Facebook"},
    {"instagram", QRect(13680, 2760, 3135, 3015), "Instagram"},
    {"internet", QRect(2280, 6600, 3015, 2895), "Internet"},
    {"radio", QRect(8160, 6600, 2895, 3135), "Radio"},
    {"recomenda", QRect(13440, 6600, 3975, 3135), "Recomendacion"},
};

Form3::Form3(Screens& screens)
    : ui::Screen(screens.dispatcher(), QStringLiteral("Form3"),
                 screens.picturePath(QStringLiteral("form3.jpg")), kDesignedTwips),
      m_screens(screens)
{
    for (const Answer& a : kAnswers) {
        const QString label = QLatin1String(a.label);
        addTapArea(QLatin1String(a.area), a.twips, [this, label] { answer(label); });
    }
    addTapArea(QStringLiteral("Image2"), kExitTwips, [&screens] { screens.dispatcher().endProgram(); });
}

void Form3::load()
{
    const QString& folder = m_screens.services().dataFolder;
    numero = store::loadCounter(folder);
    store::removeUnfinishedSaves(folder);
}

void Form3::answer(const QString& label)
{
    if (!m_accepting)
        return;
    m_accepting = false;

    const QString& folder = m_screens.services().dataFolder;
    numero = store::advance(numero);
    store::appendVisit(folder, *m_screens.services().clock, numero, label);
    store::saveCounter(folder, numero);
    Form4& thanks = m_screens.form4();
    thanks.Text1->setText(store::numberText(numero));
    m_screens.show(thanks);
}

} // namespace turnero::screens
