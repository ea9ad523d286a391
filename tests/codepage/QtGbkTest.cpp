// The program's edge between GBK texts and Qt's strings.
#include "QtGbk.h"

#include <gtest/gtest.h>

namespace {

// Builds a QString from a UTF-8 literal. The cast is needed because char8_t does not convert to
// char implicitly.
QString Q(const char8_t* text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

} // namespace

// CharsToQ names characters that print by themselves, joined with '、'. A surrogate, a format
// character or a tag character is named as U+ and its hex value. An empty list gives a null
// QString.
TEST(FromQ, GivesTheGbkTextAndWhatItCannotHold) {
    struct Case {
        QString in;
        std::string text;
        std::u32string unencodable;
        QString named; // the characters as a message names them
    };
    const Case cases[] = {
        {Q(u8"张三"), Gbk(u8"张三"), U"", QString()},
        {Q(u8"王䶮"), Gbk(u8"王") + "?", U"䶮", Q(u8"䶮")},
        {Q(u8"𠀀王䶮𠀀"), "?" + Gbk(u8"王") + "??", U"𠀀䶮", Q(u8"𠀀、䶮")},
        {QString(QChar(0xD800)) + u'x', "?x", U"\xD800", QStringLiteral("U+D800")},
        {Q(u8"a\u200Bb"), "a?b", U"\u200B", QStringLiteral("U+200B")},
        {Q(u8"a\U000E0001"), "a?", U"\U000E0001", QStringLiteral("U+E0001")},
    };
    for (const Case& c : cases) {
        const tarvo::cp::SGbkText out = FromQ(c.in);
        EXPECT_EQ(out.Text, c.text) << c.in.toStdString();
        EXPECT_EQ(out.Unencodable, c.unencodable) << c.in.toStdString();
        EXPECT_EQ(CharsToQ(out.Unencodable), c.named) << c.in.toStdString();
        EXPECT_EQ(FromQReplacing(c.in), c.text) << c.in.toStdString();
    }
}

// Text that GBK holds in full must come back byte for byte with nothing reported as unencodable.
TEST(ToQ, RoundTripsWithFromQ) {
    const std::string gbk = Gbk(u8"学员列表：林晓雨 13912345000");
    const tarvo::cp::SGbkText back = FromQ(ToQ(gbk));
    EXPECT_EQ(back.Text, gbk);
    EXPECT_TRUE(back.Complete());
}
