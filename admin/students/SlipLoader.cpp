#include "SlipPrint.h"
#include "SymbolBind.h"

#include <dlfcn.h>
#include <string>

TPreviewLoginSlips LoadSlipPreview(QString& error) {
    // Found as the program's other libraries are, through its own search
    // path (beside it once installed); it stays loaded.
    static void* const library =
        ::dlopen(("lib" + std::string(SlipsLibraryName) + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = QString::fromLocal8Bit(why != nullptr ? why : SlipsLibraryName);
        return nullptr;
    }
    TPreviewLoginSlips entry = nullptr;
    if (!tarvo::dynlib::BindSymbol(library, PreviewLoginSlipsName, entry))
        error = QString::fromLatin1(PreviewLoginSlipsName);
    return entry;
}
