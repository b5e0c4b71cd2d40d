#include "PrintJob.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>

#include <cups/cups.h>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

PrintOutcome NoPrinter() {
    return PrintOutcome::Failed(u("没有默认打印机"));
}

// The queue's own state: accepting jobs, and whether it is stopped. Asking the server also
// leaves this thread's last CUPS status at this request's, so that what follows is the job's.
struct QueueState {
    bool found = false;
    bool accepting = true;
    bool stopped = false;
};

QueueState StateOf(const QString& printer) {
    QueueState s;
    const QByteArray name = printer.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!dest) return s;
    s.found = true;
    if (const char* a = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options))
        s.accepting = qstrcmp(a, "false") != 0;
    if (const char* st = cupsGetOption("printer-state", dest->num_options, dest->options))
        s.stopped = qstrcmp(st, "5") == 0; // IPP: 3 idle, 4 processing, 5 stopped
    cupsFreeDests(1, dest);
    return s;
}

PrintOutcome Refused(const QString& printer) {
    return PrintOutcome::Failed(u("打印机拒绝接收打印任务：") + printer);
}

PrintOutcome Stopped(const QString& printer) {
    return PrintOutcome::Failed(u("打印机已停止：") + printer + u("（打印任务在队列中等待）"));
}

} // namespace

PrintOutcome QueueReady(const QString& printer) {
    if (printer.isEmpty()) return NoPrinter();
    const QueueState s = StateOf(printer);
    if (!s.found) return PrintOutcome::Failed(u("找不到打印机：") + printer);
    if (!s.accepting) return Refused(printer);
    return {};
}

PrintOutcome JobTaken(const QString& printer) {
    // The printer's engine hands its file to the queue and keeps no answer; the status of that
    // request is this thread's last CUPS status.
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) return Refused(printer);
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
        return PrintOutcome::Failed(u("打印任务提交失败：") + QString::fromUtf8(cupsLastErrorString()));
    const QueueState s = StateOf(printer);
    if (!s.found) return PrintOutcome::Failed(u("找不到打印机：") + printer);
    if (s.stopped) return Stopped(printer);
    return {};
}

bool PaintsPreview(QPrinter* printer) {
    // While the preview draws its pages the printer paints through the preview's own engine,
    // which records pictures.
    const QPaintEngine* engine = printer->paintEngine();
    return engine && engine->type() == QPaintEngine::Picture;
}

PreviewOutcome PrintPreview(QWidget* owner, const QString& jobName, bool fitPage, bool pdfWithoutPrinter,
                            const std::function<void(QPrinter*)>& paint, const QString& objectName) {
    PreviewOutcome out;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull() && !pdfWithoutPrinter) {
        out.print = NoPrinter();
        return out;
    }
    QPrinter printer = info.isNull() ? QPrinter(QPrinter::HighResolution) : QPrinter(info, QPrinter::HighResolution);
    if (info.isNull()) printer.setOutputFormat(QPrinter::PdfFormat); // the print command writes a file
    printer.setDocName(jobName);
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    QPrintPreviewDialog dialog(&printer, owner);
    dialog.setObjectName(objectName);
    // The job's name is for its queue; the window keeps its own title.
    dialog.setWindowTitle(QCoreApplication::translate("QPrintPreviewDialog", "Print Preview"));
    dialog.setWindowModality(Qt::ApplicationModal);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, [&](QPrinter* target) {
        const bool job = !PaintsPreview(target) && target->outputFormat() == QPrinter::NativeFormat;
        if (job) {
            // The print dialog may have chosen another queue.
            out.print = QueueReady(target->printerName());
            if (!out.print.ok) return;
        }
        paint(target);
        if (job) out.print = JobTaken(target->printerName());
    });
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dialog.resize(screen->geometry().width(), screen->geometry().height() - 60);
    if (auto* view = dialog.findChild<QPrintPreviewWidget*>()) {
        if (fitPage)
            view->setZoomMode(QPrintPreviewWidget::FitInView);
        else
            view->setZoomFactor(1.0);
    }
    out.shown = true;
    dialog.exec();
    return out;
}
