// Login slips for students: name, account (the phone number), password,
// validity end and the issuing agent, eight to an A4 page with cut marks.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

class QPagedPaintDevice;

struct SLoginSlip {
    QString Name;
    QString Phone;
    QString Password;
    QString DueDate;
};

struct SSlipIssuer {
    QString AgentName;
    QString AgentAccount;
};

inline constexpr int kSlipsPerPage = 8;

// Pages for `count` slips.
constexpr int SlipPages(int count) {
    return (count + kSlipsPerPage - 1) / kSlipsPerPage;
}

// Draws the slips on a printer or PDF writer set to A4 portrait; a new
// page every eight slips. In libtarvo_slips, with the preview. False when the device cannot be
// painted on.
Q_DECL_EXPORT bool DrawLoginSlips(QPagedPaintDevice& device, const std::vector<SLoginSlip>& slips,
                                  const SSlipIssuer& issuer);
