// The login slips' print preview lives in a library of its own, libtarvo_slips,
// which the program loads when the agent first prints: Qt's print support
// stays out of the program's start.
#pragma once

#include "LoginSlips.h"

#include <vector>

class QWidget;

// The library's entry: the preview of `slips` (QPrintPreviewDialog over a
// QPrinter), whose print button opens the print dialog.
using TPreviewLoginSlips = void (*)(QWidget* parent, const std::vector<SLoginSlip>& slips,
                                    const SSlipIssuer& issuer);
inline constexpr char kPreviewLoginSlipsName[] = "TarvoPreviewLoginSlips";
inline constexpr char kSlipsLibraryName[] = "tarvo_slips";

// The entry of the library, loaded once; nullptr (with `error` set) when it
// cannot be loaded.
TPreviewLoginSlips LoadSlipPreview(QString& error);
