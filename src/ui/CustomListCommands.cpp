#include "ui/CustomListCommands.h"

#include "core/CustomListFile.h"
#include "core/KorvaneError.h"
#include "core/ResultsModel.h"
#include "core/TargetList.h"
#include "ui/DialogHooks.h"

#include <QCoreApplication>

bool saveCustomList(const ResultsModel& model, DialogHooks& hooks) {
    const QString path =
        hooks.chooseSaveFile(QStringLiteral("Save Custom IP List"),
                             QStringLiteral("IP List files (*.lst)|*.lst"), QStringLiteral(".lst"));
    if (path.isEmpty())
        return false;
    QStringList captions;
    captions.reserve(model.count());
    for (int i = 0; i < model.count(); ++i)
        captions << model.row(i).caption;
    CustomListFile::write(path, captions);
    return true;
}

bool loadCustomList(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                    const std::function<void()>& tickCustomList,
                    const std::function<void()>& startScan) {
    const QString path =
        hooks.openFileName(QStringLiteral("IP List files(*.lst)|*.lst| Any file(*.*)|*.*"));
    if (path.isEmpty())
        return false;
    const CustomListFile::Contents list = CustomListFile::read(path);
    loadedListCount = list.count;
    if (list.skipped > 0 && hooks.information)
        hooks.information(CustomListFile::skippedMessage(path, list.skipped));
    if (list.missing > 0 && hooks.information)
        hooks.information(CustomListFile::missingMessage(path, list.count, list.missing));
    // An empty list, or one whose every entry was skipped, changes nothing.
    if (list.entries.isEmpty())
        return false;
    model.clearRows();
    if (tickCustomList)
        tickCustomList();
    for (const QString& caption : list.entries)
        model.appendRow(caption, 0);
    if (startScan)
        startScan();
    return true;
}

bool importAddressList(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                       const std::function<void()>& tickCustomList,
                       const std::function<void()>& startScan) {
    const QString path =
        hooks.openFileName(QStringLiteral("Address lists (*.txt)|*.txt| Any file(*.*)|*.*"));
    if (path.isEmpty())
        return false;
    const std::vector<TargetEntry> entries =
        TargetList::expand(TargetList::parseAll(TargetList::readFile(path)), {});
    if (entries.empty()) {
        if (hooks.information)
            hooks.information(QStringLiteral("%1 holds no address to scan.").arg(path));
        return false;
    }
    model.clearRows();
    if (tickCustomList)
        tickCustomList();
    for (const TargetEntry& e : entries)
        model.appendRow(e.caption, 0, e.probeDespiteEnding);
    loadedListCount = model.count();
    if (startScan)
        startScan();
    return true;
}

void offerSaveCustomListOnClose(bool customListMode, const ResultsModel& model, int loadedListCount,
                                DialogHooks& hooks) {
    if (!customListMode || model.count() == 0)
        return;
    if (loadedListCount != 0 && loadedListCount == model.count())
        return;
    if (hooks.askYesNo(QCoreApplication::translate("CustomListCommands",
                                                   "Do you want to save the custom IP list?"),
                       false))
        saveCustomList(model, hooks);
}
