/*
 * Prints login slips on A4 portrait pages, kSlipsPerPage to a page in kColumns columns. Each
 * page's cut marks are drawn before its slips. DrawLoginSlips works in device units, turning
 * millimetres into them through mm, and fills the slots row by row. DrawSlip writes a bold title
 * and five label-and-value lines in each box.
 */
#include "LoginSlips.h"

#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>

namespace {

QString Q(std::u8string_view text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                             static_cast<qsizetype>(text.size()));
}

QFont SlipFont(double points, bool bold) {
    // The CJK face the program installs first, then the usual stand-ins.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

constexpr int kColumns = 2;
// Rows of slips on a page, from the slips per page and the column count.
constexpr int kRows = kSlipsPerPage / kColumns;

void DrawSlip(QPainter& painter, const QRectF& box, double mm, const SLoginSlip& slip,
              const SSlipIssuer& issuer) {
    // Text keeps 6 mm from the slip's left and right edges, 5 mm from its top and 4 mm from its
    // bottom.
    const QRectF inner = box.adjusted(6 * mm, 5 * mm, -6 * mm, -4 * mm);
    painter.setFont(SlipFont(13, true));
    painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), 9 * mm),
                     Qt::AlignLeft | Qt::AlignVCenter, Q(u8"学员登录单"));
    painter.setFont(SlipFont(10.5, false));
    const QList<std::pair<QString, QString>> lines{
        {Q(u8"姓名："), slip.Name},
        {Q(u8"账号（手机号码）："), slip.Phone},
        {Q(u8"登录密码："), slip.Password},
        {Q(u8"有效截止日期："), slip.DueDate},
        {Q(u8"代理商："), issuer.AgentName + Q(u8"（") + issuer.AgentAccount + Q(u8"）")}};
    // The title band is 9 mm high. Lines begin 11 mm down and are 8 mm tall, one every 9 mm, so
    // the fifth line ends 55 mm below the inner top.
    double y = inner.top() + 11 * mm;
    for (const auto& [label, value] : lines) {
        painter.drawText(QRectF(inner.left(), y, inner.width(), 8 * mm),
                         Qt::AlignLeft | Qt::AlignVCenter, label + value);
        y += 9 * mm;
    }
}

// Dashed cut lines between the slips and ticks beyond the page's corners.
void DrawCutMarks(QPainter& painter, const QRectF& area, double mm) {
    QPen dashed(Qt::gray, 0.2 * mm, Qt::DashLine);
    painter.setPen(dashed);
    // Running c from 0 to kColumns includes both outer edges, so the dashed lines also outline the
    // whole area, not only the gaps between slips.
    for (int c = 0; c <= kColumns; ++c) {
        const double x = area.left() + area.width() * c / kColumns;
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    for (int r = 0; r <= kRows; ++r) {
        const double y = area.top() + area.height() * r / kRows;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    painter.setPen(QPen(Qt::black, 0.3 * mm));
    // Each tick is 4 mm long and starts 1 mm outside the area, so it reaches 5 mm out, inside the
    // 6 mm margin the page keeps around the area.
    const double tick = 4 * mm;
    for (int c = 0; c <= kColumns; ++c) {
        const double x = area.left() + area.width() * c / kColumns;
        painter.drawLine(QPointF(x, area.top() - tick - mm), QPointF(x, area.top() - mm));
        painter.drawLine(QPointF(x, area.bottom() + mm), QPointF(x, area.bottom() + tick + mm));
    }
    for (int r = 0; r <= kRows; ++r) {
        const double y = area.top() + area.height() * r / kRows;
        painter.drawLine(QPointF(area.left() - tick - mm, y), QPointF(area.left() - mm, y));
        painter.drawLine(QPointF(area.right() + mm, y), QPointF(area.right() + tick + mm, y));
    }
    // The pen goes back to plain black, so the slips' text is not drawn dashed or gray.
    painter.setPen(QPen(Qt::black));
}

} // namespace

bool DrawLoginSlips(QPagedPaintDevice& device, const std::vector<SLoginSlip>& slips,
                    const SSlipIssuer& issuer) {
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    // Device units per millimetre: at 300 dpi that is 300 / 25.4, about 11.8.
    const double mm = device.logicalDpiX() / 25.4;
    const QRectF page(QPointF(0, 0), QSizeF(device.width(), device.height()));
    // Room for the ticks outside the cut area.
    const QRectF area = page.adjusted(6 * mm, 6 * mm, -6 * mm, -6 * mm);
    const double width = area.width() / kColumns;
    const double height = area.height() / kRows;
    for (std::size_t i = 0; i < slips.size(); ++i) {
        // Slots fill row by row: with two columns, slot 3 sits in column 1 of row 1. A new page
        // starts each time the slot wraps to 0, except for the first page.
        const int onPage = static_cast<int>(i % kSlipsPerPage);
        if (onPage == 0) {
            if (i > 0) {
                device.newPage();
            }
            DrawCutMarks(painter, area, mm);
        }
        const QRectF box(area.left() + width * (onPage % kColumns),
                         area.top() + height * (onPage / kColumns), width, height);
        DrawSlip(painter, box, mm, slips[i], issuer);
    }
    // Returns whether the painter finished; an empty list still begins and ends the painter but
    // draws nothing.
    return painter.end();
}
