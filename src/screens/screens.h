#pragma once

// The four kiosk screens and the cycle between them: survey (Form3) -> thanks (Form4) -> welcome
// (Form1) -> ticket request (Form2) -> survey. A tap on an answer flows from Form3 into the store (the
// counter and the visit log), then as a number text into Form4, whose activation pauses, prints the
// ticket and hands the kiosk to Form1. Each screen exists once, is created the first time it is needed
// and stays alive, behind the one in front, until the program ends.

#include "common/clock.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

namespace turnero::ui {
class Dispatcher;
class Screen;
} // namespace turnero::ui

namespace turnero::screens {

class Form1;
class Form2;
class Form3;
class Form4;

// What the screens need from outside, injected so that tests can control it.
struct Services
{
    QString programFolder;                       // pictures
    QString dataFolder;                          // "numero.txt" and "datos.txt"
    const Clock* clock = nullptr;                // for the visit log
    std::function<void(int milliseconds)> pause; // before printing, screen kept drawn
    // Makes the ticket, calls `beforeSending` (the rest of the thanks screen's pause), then sends it. A
    // ticket that cannot be printed is owed to its customer and the failure says so.
    std::function<void(const QString& numberText, const QImage& logo,
                       const std::function<void()>& beforeSending)>
        printTicket;
    // The survey comes to the front (true) or leaves it (false): meanwhile the printer is watched.
    std::function<void(bool inFront)> surveyInFront;
    // Looks at the printer as it is now and throws its failure if no ticket can be printed.
    std::function<void()> requirePrinter;
    // A ticket has gone to the printer.
    std::function<void()> ticketPrinted;
};

class Screens final
{
public:
    Screens(ui::Dispatcher& dispatcher, Services services);
    ~Screens();
    Q_DISABLE_COPY_MOVE(Screens)

    // Creates a screen on first use (running its load action) and returns the one instance.
    Form1& form1();
    Form2& form2();
    Form3& form3();
    Form4& form4();

    // Creates the screen if needed, makes it visible, brings it to the front and gives it the focus.
    void show(ui::Screen& screen);

    // Start of the kiosk: the survey screen, alone.
    void start();

    bool exists1() const { return m_form1 != nullptr; }
    bool exists2() const { return m_form2 != nullptr; }
    bool exists3() const { return m_form3 != nullptr; }
    bool exists4() const { return m_form4 != nullptr; }

    ui::Dispatcher& dispatcher() { return m_dispatcher; }
    const Services& services() const { return m_services; }
    QString picturePath(const QString& fileName) const;

private:
    ui::Dispatcher& m_dispatcher;
    Services m_services;
    std::unique_ptr<Form1> m_form1;
    std::unique_ptr<Form2> m_form2;
    std::unique_ptr<Form3> m_form3;
    std::unique_ptr<Form4> m_form4;
};

} // namespace turnero::screens
