#include "SlipPrint.h"
#include "SymbolBind.h"

#include <dlfcn.h>
#include <string>

TPreviewLoginSlips LoadSlipPreview(QString& error) {
    // Found as the program's other libraries are, through its own search
    // path (beside it once installed); it stays loaded.
    static void* const library =
        ::dlopen(("lib" + std::string(kSlipsLibraryName) + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = QString::fromLocal8Bit(why != nullptr ? why : kSlipsLibraryName);
        return nullptr;
    }
    TPreviewLoginSlips entry = nullptr;
    if (!tarvo::dynlib::BindSymbol(library, kPreviewLoginSlipsName, entry)) {
        error = QString::fromLatin1(kPreviewLoginSlipsName);
    }
    return entry;
}
