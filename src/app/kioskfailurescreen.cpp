#include "kioskfailurescreen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace turnero::app {

namespace {

QLabel* wrappedLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

FailureScreen::FailureScreen(const Failure& failure, QScreen* screen)
{
    setWindowTitle(QStringLiteral("turnero: error %1").arg(failure.number()));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setModal(true);
    setObjectName(QStringLiteral("failureScreen"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Error %1").arg(failure.number()), this);
    heading->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(wrappedLabel(failure.description(), QStringLiteral("message"), body));
    bodyLayout->addWidget(wrappedLabel(adviceText(failure), QStringLiteral("advice"), body));
    layout->addWidget(body, 1);

    auto* ok = new QPushButton(QStringLiteral("Aceptar"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    ok->setFocus();
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    fitTo(screen ? screen : QGuiApplication::primaryScreen());
}

void FailureScreen::fitTo(QScreen* screen)
{
    const QRect area = screen->geometry();
    const int width = std::min(area.width() - 2 * std::max(8, area.width() / 40), 1400);
    const int tallest = area.height() - 2 * std::max(8, area.height() / 40);
    // Type about a twentieth of the screen's height: 24 px at 480, 40 px at 800; a long message gets
    // smaller type rather than lose its end.
    int fontPx = std::clamp(area.height() / 20, 20, 44);
    for (;; fontPx = fontPx * 9 / 10) {
        const int pad = fontPx * 2 / 3;
        const int buttonHeight = std::max(kMinimumButtonHeight, fontPx * 5 / 2);
        setStyleSheet(
            QStringLiteral("QDialog#failureScreen { background: white; }"
                           "QLabel { color: black; font-size: %1px; }"
                           "QLabel#heading { background: #b00000; color: white; font-size: %2px;"
                           " font-weight: bold; padding: %3px; }"
                           "QLabel#advice { font-weight: bold; }"
                           "QPushButton#ok { font-size: %2px; font-weight: bold; color: white;"
                           " background: #1f5f9f; border: none; min-height: %4px; max-height: %4px; }"
                           "QPushButton#ok:pressed { background: #174a7c; }")
                .arg(fontPx)
                .arg(fontPx * 6 / 5)
                .arg(pad)
                .arg(buttonHeight));
        layout()->itemAt(1)->widget()->layout()->setContentsMargins(pad, pad, pad, pad);
        layout()->itemAt(1)->widget()->layout()->setSpacing(pad);
        setFixedWidth(width);
        layout()->activate();
        const int height = layout()->totalHeightForWidth(width);
        if (height <= tallest || fontPx <= 12) {
            setFixedHeight(std::min(height, tallest));
            break;
        }
    }
    move(area.center() - QPoint(this->width() / 2, this->height() / 2));
}

} // namespace turnero::app
