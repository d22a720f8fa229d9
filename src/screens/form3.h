#pragma once

#include "record/record.h"
#include "store/counterfile.h"
#include "ui/screen.h"

namespace turnero::screens {

class Screens;

// The survey, and the screen the kiosk starts on. It owns the turn counter `numero`, read from
// "numero.txt" once per run by its load action. A tap on one of the six answers issues the next number;
// the small logo at the bottom centre (`Image2`) ends the program.
class Form3 final : public ui::Screen
{
    Q_OBJECT
public:
    explicit Form3(Screens& screens);

    static constexpr QSize kDesignedTwips{19215, 11520};

    struct Answer
    {
        const char* area; // name of the tap area
        QRect twips;      // where the answer is drawn
        record::Answer answer;
        // What the visit log records.
        const char* label() const { return record::answerLabel(answer).data(); }
    };
    static const Answer kAnswers[6];
    static constexpr QRect kExitTwips{9120, 10320, 975, 1215};

    // Load action: reads the counter file.
    void load();

    // One answer: advance, log, save, hand the number to the thanks screen and show it. Taps that
    // arrive while an answer is in progress, until the survey comes to the front again, issue nothing.
    // The printer is looked at afresh first: one that cannot print fails before a number is used or
    // anything is logged.
    void answer(record::Answer answer);

    store::Numero numero = 0;

protected:
    void aboutToComeToFront() override;

private:
    Screens& m_screens;
    bool m_accepting = false;
};

} // namespace turnero::screens
