// The edge between the system's GBK texts and Qt's strings.
#pragma once

#include "CodePage.h"

#include <QChar>
#include <QString>
#include <string>
#include <string_view>

// A GBK text as a QString; bytes that are not GBK become '?'.
inline QString ToQ(std::string_view gbk) {
    const std::u16string utf16 = tarvo::cp::GbkToUtf16(gbk);
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

// A QString as GBK, with the characters GBK cannot hold: a caller that sends
// the text refuses it unless Complete().
inline tarvo::cp::SGbkText FromQ(const QString& text) {
    return tarvo::cp::Utf16ToGbkChecked(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

// A QString as GBK with '?' for each character GBK cannot hold; only where a
// near text will do, as in a search.
inline std::string FromQReplacing(const QString& text) {
    return tarvo::cp::Utf16ToGbk(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

// Characters for a message to the agent, joined by "、": each printable one
// as itself, any other (a lone surrogate, a format character) as "U+XXXX".
inline QString CharsToQ(const std::u32string& chars) {
    QString out;
    for (const char32_t c : chars) {
        if (!out.isEmpty()) {
            out += QChar(0x3001);
        }
        if (QChar::isPrint(c) && !QChar::isSurrogate(c)) {
            out += QString::fromUcs4(&c, 1);
        } else {
            out += QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QChar(u'0')).toUpper();
        }
    }
    return out;
}
