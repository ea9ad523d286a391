/*
 * Checks the tarvo::cp conversions among GBK, UTF-8, UTF-16 and Big5. Gbk turns UTF-8 source
 * literals into expected GBK bytes, and round trips must give back the same bytes. Convert must
 * put '?' in place of anything it cannot convert and report that through its flag.
 * Utf16ToGbkChecked must also list the characters GBK cannot hold, and its text must equal the
 * lossy Utf16ToGbk output.
 */
#include "CodePage.h"

#include <gtest/gtest.h>

using namespace tarvo::cp;

TEST(Gbk, TurnsSourceTextsIntoGbkBytes) {
    // 提示 and the failure text's first characters, as GBK bytes.
    EXPECT_EQ(Gbk(u8"提示"), "\xCC\xE1\xCA\xBE");
    EXPECT_EQ(Gbk(u8"访问"), "\xB7\xC3\xCE\xCA");
    EXPECT_EQ(Gbk(u8"abc"), "abc");
    EXPECT_EQ(Gbk(u8""), "");
}

TEST(CodePage, RoundTripsThroughUnicodeForms) {
    const std::string gbk = Gbk(u8"学员列表：张三");
    EXPECT_EQ(Utf8ToGbk(GbkToUtf8(gbk)), gbk);
    EXPECT_EQ(Utf16ToGbk(GbkToUtf16(gbk)), gbk);
    EXPECT_EQ(GbkToUtf16(Gbk(u8"中")), u"中");
}

TEST(CodePage, ReplacesWhatCannotBeConverted) {
    struct Case {
        std::string in;
        const char* from;
        const char* to;
        std::string out;
        bool clean;
    };
    const Case cases[] = {
        {"\xD6\xD0", kGbk, kUtf8, "\xE4\xB8\xAD", true}, // 中
        {"a\xFF"
         "b",
         kGbk, kUtf8, "a?b", false},                   // invalid lead byte
        {"a\xD6", kGbk, kUtf8, "a?", false},           // truncated pair
        {"\xF0\x9F\x98\x80", kUtf8, kGbk, "?", false}, // emoji has no GBK form
        {"\xE4\xB8", kUtf8, kGbk, "??", false},        // truncated UTF-8
        {"\xD6\xD0", kGbk, kBig5, "\xA4\xA4", true},   // 中 in Big5
    };
    for (const Case& c : cases) {
        // The flag starts opposite to the expected result, so the test proves Convert writes it on
        // both clean and lossy input.
        bool clean = !c.clean;
        EXPECT_EQ(Convert(c.in, c.from, c.to, &clean), c.out) << c.in;
        EXPECT_EQ(clean, c.clean) << c.in;
    }
}

TEST(CodePage, ValidatesEncodings) {
    EXPECT_TRUE(IsValid("\xD6\xD0"
                        "abc",
                        kGbk));
    EXPECT_FALSE(IsValid("\xD6", kGbk));
    EXPECT_TRUE(IsValid("\xE4\xB8\xAD", kUtf8));
    EXPECT_FALSE(IsValid("\xD6\xD0", kUtf8));
}

TEST(Utf16ToGbkChecked, ReportsWhatGbkCannotHold) {
    struct Case {
        const char* what;
        std::u16string in;
        std::string text;
        std::u32string unencodable;
    };
    // Unencodable holds each code point once, in first-seen order. Lone or misordered surrogates
    // are reported by their own value, while an unpaired surrogate and a full pair each become a
    // single '?'. In code page 936 the euro maps to the single byte 0x80.
    const Case cases[] = {
        {"empty", u"", "", U""},
        {"ASCII", u"abc 123", "abc 123", U""},
        {"GBK name", u"王伟", Gbk(u8"王伟"), U""},
        {"euro, in code page 936", u"\u20AC", "\x80", U""},
        {"extension A", u"王䶮", Gbk(u8"王") + "?", U"䶮"},
        {"each once, in order", u"䶮a㐀䶮", "?a??", U"䶮㐀"},
        {"surrogate pair", u"𠀀x", "?x", U"𠀀"},
        {"two of the same pair", u"𠀀𠀀", "??", U"𠀀"},
        {"emoji after GBK", u"张😀", Gbk(u8"张") + "?", U"😀"},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD840), u'b'}, "a?b", U"\xD840"},
        {"lone low surrogate", std::u16string{char16_t(0xDC00), u'c'}, "?c", U"\xDC00"},
        {"high surrogate at the end", std::u16string{u'c', char16_t(0xD83D)}, "c?", U"\xD83D"},
        {"pair in the wrong order", std::u16string{char16_t(0xDC00), char16_t(0xD840)}, "??",
         U"\xDC00\xD840"},
        {"format character", u"a\u200Bb", "a?b", U"\u200B"},
        {"tag character, which iconv drops", u"a\U000E0001b\U000E0001", "a?b?", U"\U000E0001"},
    };
    for (const Case& c : cases) {
        const SGbkText out = Utf16ToGbkChecked(c.in);
        EXPECT_EQ(out.Text, c.text) << c.what;
        EXPECT_EQ(out.Unencodable, c.unencodable) << c.what;
        EXPECT_EQ(out.Complete(), c.unencodable.empty()) << c.what;
        // The lossy form gives the same text.
        EXPECT_EQ(Utf16ToGbk(c.in), c.text) << c.what;
    }
}
