#pragma once

#include <QImage>
#include <QObject>
#include <QString>

namespace turnero::ui {

// A text value kept on a screen and never shown; it carries data from one screen to another.
class HiddenText final : public QObject
{
public:
    HiddenText(const QString& name, QString text, QObject* parent) : QObject(parent), m_text(std::move(text))
    {
        setObjectName(name);
    }
    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }

private:
    QString m_text;
};

// A picture kept on a screen and never shown, such as the logo that goes on the ticket.
class HiddenPicture final : public QObject
{
public:
    HiddenPicture(const QString& name, QImage picture, QObject* parent)
        : QObject(parent), m_picture(std::move(picture))
    {
        setObjectName(name);
    }
    const QImage& picture() const { return m_picture; }

private:
    QImage m_picture;
};

} // namespace turnero::ui
