// The debug log of one test: TARVO_LOG_FILE names a fresh file in a folder of
// its own while the object lives, and what debuglog wrote there is read back.
#pragma once

#include "ScopedEnv.h"
#include "TempDir.h"

#include <string>
#include <vector>

namespace testsupport {

class TLogFile {
public:
    // Puts back what TARVO_LOG_FILE named before when it goes.
    TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const std::string& Path() const { return FPath; }
    // The lines written so far without their time stamps: "source where: text"
    // (UTF-8).
    std::vector<std::string> Lines() const;
    // The "text" parts of the lines of one source and where-name.
    std::vector<std::string> Texts(const std::string& source, const std::string& where) const;
    // How many of those texts start with `textStart`.
    int Count(const std::string& source, const std::string& where,
              const std::string& textStart) const;

private:
    TempDir FDir{"tarvo-log"};
    std::string FPath;
    ScopedEnv FVariable;
};

} // namespace testsupport
