// The body of a window test program's main: GoogleTest cases on one
// QApplication on the offscreen platform.
#pragma once

namespace testsupport {

int RunWidgetTests(int argc, char** argv);

} // namespace testsupport
