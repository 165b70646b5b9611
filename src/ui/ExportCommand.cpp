#include "ui/ExportCommand.h"

#include "core/ExportReport.h"
#include "ui/DialogHooks.h"

bool exportReport(const ResultsModel& model, const QString& startText, const QString& endText,
                  DialogHooks& hooks) {
    const QString path =
        hooks.chooseSaveFile(QStringLiteral("Save as Text"),
                             QStringLiteral("Text files (*.txt)|*.txt"), QStringLiteral(".txt"));
    if (path.isEmpty())
        return false;
    WriteExportReport(path, BuildExportReport(model, startText, endText));
    return true;
}
