/*
 * Exported unmangled from the slips library: it shows a modal print preview whose pages
 * DrawLoginSlips paints.
 */
#include "SlipPrint.h"

#include <QPrintPreviewDialog>
#include <QPrinter>

extern "C" Q_DECL_EXPORT void TarvoPreviewLoginSlips(QWidget* parent,
                                                     const std::vector<SLoginSlip>& slips,
                                                     const SSlipIssuer& issuer) {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, parent);
    preview.setObjectName(QStringLiteral("SlipPreview"));
    preview.setWindowTitle(QString::fromUtf8(reinterpret_cast<const char*>(u8"打印登录单")));
    // The captured references stay valid because exec() is modal; each preview refresh or print
    // repaints every page.
    QObject::connect(
        &preview, &QPrintPreviewDialog::paintRequested, &preview,
        [&slips, &issuer](QPrinter* target) { DrawLoginSlips(*target, slips, issuer); });
    preview.exec();
}
