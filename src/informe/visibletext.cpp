#include "visibletext.h"

#include <QChar>

namespace turnero::informe {

bool isInvisible(char32_t c)
{
    if (c == U' ')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return true;
    default:
        break;
    }
    // Unicode's default-ignorable code points outside the categories above, and the characters fonts draw
    // as an empty box of their width.
    return c == 0x034f                        // combining grapheme joiner
           || c == 0x115f || c == 0x1160      // Hangul choseong and jungseong fillers
           || c == 0x17b4 || c == 0x17b5      // Khmer inherent vowels
           || (c >= 0x180b && c <= 0x180f)    // Mongolian variation selectors
           || c == 0x2800                     // braille pattern blank
           || c == 0x3164 || c == 0xffa0      // Hangul fillers
           || (c >= 0xfe00 && c <= 0xfe0f)    // variation selectors
           || (c >= 0xe0000 && c <= 0xe0fff); // tags and variation selectors supplement
}

QString visibleText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (isInvisible(c)) {
            out += QChar(0x27e8);
            out += QLatin1String("U+");
            out += QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'));
            out += QChar(0x27e9);
        } else {
            out += text.mid(i, units);
        }
        i += units - 1;
    }
    return out;
}

QString visibleBytes(const QByteArray& bytes)
{
    return visibleText(QString::fromUtf8(bytes));
}

} // namespace turnero::informe
