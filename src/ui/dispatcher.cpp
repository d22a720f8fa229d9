#include "dispatcher.h"

#include <new>

namespace turnero::ui {

Dispatcher::Dispatcher(FatalReporter report, Ender end) : m_report(std::move(report)), m_end(std::move(end))
{
}

void Dispatcher::run(const std::function<void()>& handler) noexcept
{
    if (m_ending)
        return;
    try {
        handler();
    } catch (const Failure& failure) {
        fail(failure);
    } catch (const std::bad_alloc&) {
        fail(Failure(FailureCode::OutOfMemory, QStringLiteral("No queda memoria libre")));
    } catch (const std::exception& e) {
        // The library's words are English: the log gets them, the screen a Spanish line.
        fail(Failure(FailureCode::Internal, QStringLiteral("Error interno del kiosco"))
                 .withLogDetail(QString::fromLocal8Bit(e.what())));
    }
}

void Dispatcher::endProgram() noexcept
{
    if (m_ending)
        return;
    m_ending = true;
    m_end(0);
}

void Dispatcher::fail(const Failure& failure) noexcept
{
    if (m_ending)
        return;
    m_ending = true;
    try {
        m_report(failure);
    } catch (...) {
        // The report is best effort; the program ends in any case.
    }
    m_end(1);
}

} // namespace turnero::ui
