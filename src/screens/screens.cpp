/*
 * Owns the four screens, each created on first request and kept until this object is destroyed,
 * and switches which one is in front. Every screen is built with *this, through which it reaches
 * the dispatcher, the services and the other screens.
 */
#include "screens.h"

#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "form4.h"
#include "store/posixfile.h"

namespace turnero::screens {

Screens::Screens(ui::Dispatcher& dispatcher, Services services)
    : m_dispatcher(dispatcher), m_services(std::move(services))
{
}

Screens::~Screens() = default;

QString Screens::picturePath(const QString& fileName) const
{
    return store::filePath(m_services.programFolder, fileName);
}

Form1& Screens::form1()
{
    if (!m_form1)
        m_form1 = std::make_unique<Form1>(*this);
    return *m_form1;
}

Form2& Screens::form2()
{
    if (!m_form2)
        m_form2 = std::make_unique<Form2>(*this);
    return *m_form2;
}

Form3& Screens::form3()
{
    if (!m_form3) {
        auto form = std::make_unique<Form3>(*this);
        // load runs before the pointer is stored. If it throws, the form is destroyed, m_form3
        // stays null and the next call tries again.
        form->load();
        m_form3 = std::move(form);
    }
    return *m_form3;
}

Form4& Screens::form4()
{
    if (!m_form4)
        m_form4 = std::make_unique<Form4>(*this);
    return *m_form4;
}

void Screens::show(ui::Screen& screen)
{
    screen.showInFront();
    // The others stay shown behind it, fully covered: they need no pixels until they come back.
    for (ui::Screen* other :
         {static_cast<ui::Screen*>(m_form1.get()), static_cast<ui::Screen*>(m_form2.get()),
          static_cast<ui::Screen*>(m_form3.get()), static_cast<ui::Screen*>(m_form4.get())}) {
        // Screens never created are null and are skipped; the one just shown is left in front.
        if (other && other != &screen)
            other->goBehind();
    }
}

void Screens::start()
{
    show(form3());
}

} // namespace turnero::screens
