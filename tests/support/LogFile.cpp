/*
 * Reads back the debug log of one test. Lines reads the file whole and strips a leading time
 * stamp, Texts keeps those starting with "source where: " without that prefix, and Count counts
 * texts by how they start. A file not written yet reads as no lines.
 */
#include "LogFile.h"

#include <cctype>
#include <fstream>

namespace testsupport {

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm " at the start of `line`.
bool HasStamp(const std::string& line) {
    // 'd' stands for any digit, every other character must match; the shape is 24 characters long,
    // the count Lines erases.
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

TLogFile::TLogFile() : FPath(FDir / "tarvo.log"), FVariable("TARVO_LOG_FILE", FPath) {}

std::vector<std::string> TLogFile::Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(FPath, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (HasStamp(line)) {
            // Lines without a stamp are kept as written.
            line.erase(0, 24);
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> TLogFile::Texts(const std::string& source,
                                         const std::string& where) const {
    // Source "net" and where "Post" give the prefix "net Post: "; an empty `textStart` makes Count
    // count every such text.
    const std::string prefix = source + " " + where + ": ";
    std::vector<std::string> texts;
    for (const std::string& line : Lines()) {
        if (line.starts_with(prefix)) {
            texts.push_back(line.substr(prefix.size()));
        }
    }
    return texts;
}

int TLogFile::Count(const std::string& source, const std::string& where,
                    const std::string& textStart) const {
    int count = 0;
    for (const std::string& text : Texts(source, where)) {
        if (text.starts_with(textStart)) {
            ++count;
        }
    }
    return count;
}

} // namespace testsupport
