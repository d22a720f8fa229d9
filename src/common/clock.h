#pragma once

#include <QDateTime>

namespace turnero {

// The wall clock, injected so that tests can fix the time a record carries.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace turnero
