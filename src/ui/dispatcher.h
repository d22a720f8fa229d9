#pragma once

// The ui layer is the kiosk's thin skin over Qt Widgets: full-screen picture screens, invisible tap
// areas, hidden values, show and focus. Taps and focus changes flow in from Qt, through the Dispatcher,
// into the screens' handlers; a Failure thrown by a handler flows back out through the Dispatcher to the
// fatal reporter that the application installs, and from then on no handler runs again.

#include "common/failure.h"

#include <functional>

namespace turnero::ui {

class Dispatcher final
{
public:
    using FatalReporter = std::function<void(const Failure&)>;
    using Ender = std::function<void(int status)>;

    // `report` shows a failure to the operator and returns when it has been seen; `end` ends the
    // process with the given status.
    Dispatcher(FatalReporter report, Ender end);
    Q_DISABLE_COPY_MOVE(Dispatcher)

    // Runs one event handler to its end. Once the program is ending, nothing runs any more. A failure
    // is reported and ends the program with status 1; no exception leaves this call.
    void run(const std::function<void()>& handler) noexcept;

    // Ends the program at once with status 0; no handler runs after this.
    void endProgram() noexcept;

    // Reports a failure that happened outside a handler (at start) and ends with status 1.
    void fail(const Failure& failure) noexcept;

    bool ending() const noexcept { return m_ending; }

private:
    FatalReporter m_report;
    Ender m_end;
    bool m_ending = false;
};

} // namespace turnero::ui
