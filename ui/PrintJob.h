#pragma once

#include <QString>

#include <functional>

class QPrinter;
class QWidget;

/// What became of a print handed to a printer, in the operator's words.
struct PrintOutcome {
    bool ok = true;
    QString cause; ///< why it was not printed ("没有默认打印机", "打印机拒绝接收打印任务：PDF", …)
    static PrintOutcome Failed(const QString& cause) { return {false, cause}; }
};

/// Whether the queue `printer` (empty: none is the default) can take a job now. Asked before the
/// pages are drawn, so that a refusing queue is told at once.
PrintOutcome QueueReady(const QString& printer);

/// Whether the queue took the job the printer just sent: called right after the painter on a
/// printer of the system ended, on the same thread. A queue that refused it, a submission that
/// failed and a stopped printer (the job then waits in its queue) are failures.
PrintOutcome JobTaken(const QString& printer);

/// True when `printer` is painting the preview's pages rather than a job for its queue.
bool PaintsPreview(QPrinter* printer);

/// The modal print preview of A4 pages, as wide as the screen and 60 pixels less high, `paint`
/// drawing the pages on the printer it is given; `fitPage` zooms the whole page in, otherwise
/// 100 %. The job carries `jobName` in its queue. Without a default printer the preview is shown
/// only when `pdfWithoutPrinter` is set (its print command then writes a PDF file); otherwise the
/// outcome says there is none. The outcome tells whether a job that was printed from the
/// preview was taken by its queue.
struct PreviewOutcome {
    bool shown = false;
    PrintOutcome print;
};
PreviewOutcome PrintPreview(QWidget* owner, const QString& jobName, bool fitPage, bool pdfWithoutPrinter,
                            const std::function<void(QPrinter*)>& paint, const QString& objectName);
