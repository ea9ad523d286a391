// Small helpers shared by the Funclib tests.
#pragma once

#include "ReadFile.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <fstream>
#include <string>

namespace funclibtest {

using TempDir = testsupport::TempDir;

using testsupport::ReadFile;
using testsupport::ScopedEnv;

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace funclibtest
