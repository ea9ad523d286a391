// Another project's program that links netvane: "中 1&2" (GBK) URL-encoded as
// UTF-8, a script run by the library's helper program, and "头发" (GBK) in
// Traditional characters through the library's own OpenCC configuration
// (character by character: 頭發, not the phrase table's 頭髮), URL-encoded.
#include "FuncLib.h"
#include "WinHttpClass.h"

#include <cstdio>
int main() {
    std::puts(Winhttpclass::THTTP::URLEnc("\xD6\xD0 1&2", Winhttpclass::cpUTF8).c_str());
    std::puts(Funclib::RunJavaScript("var a = 6;", "a * 7").c_str());
    std::puts(
        Winhttpclass::THTTP::URLEnc(Funclib::Chs2Cht("\xCD\xB7\xB7\xA2"), Winhttpclass::cpUTF8)
            .c_str());
}
