// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CustomListCommands.h"

#include "model/CustomListFile.h"
#include "model/ResultsModel.h"
#include "model/TargetList.h"
#include "ui/DialogHooks.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <utility>

namespace {

// The translation context of the commands' texts.
struct CustomListCommands {
    Q_DECLARE_TR_FUNCTIONS(CustomListCommands)
};

// The lines that hold no target, one a line, the first few of them.
QString rejectedLines(const TargetLines& read) {
    constexpr size_t MaxNamed = 5;
    QStringList lines;
    for (size_t i = 0; i < read.rejected.size() && i < MaxNamed; ++i)
        lines << CustomListCommands::tr("Line %1: %2")
                     .arg(read.rejected[i].number)
                     .arg(read.rejected[i].reason);
    if (read.rejected.size() > MaxNamed)
        lines << CustomListCommands::tr("... and %1 more").arg(read.rejected.size() - MaxNamed);
    return lines.join(u'\n');
}

} // namespace

Result<bool> saveCustomList(const ResultsModel& model, DialogHooks& hooks) {
    const QString path = hooks.chooseSaveFile(CustomListCommands::tr("Save Custom IP List"),
                                              CustomListCommands::tr("IP List files (*.lst)") +
                                                  QStringLiteral("|*.lst"),
                                              QStringLiteral(".lst"));
    if (path.isEmpty())
        return false;
    QStringList captions;
    captions.reserve(model.count());
    for (int i = 0; i < model.count(); ++i)
        captions << model.row(i).caption;
    if (Result<void> written = CustomListFile::write(path, captions); !written)
        return Unexpected(std::move(written).error());
    return true;
}

Result<bool> loadCustomList(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                            const std::function<void()>& tickCustomList,
                            const std::function<void()>& startScan) {
    const QString path = hooks.openFileName(
        CustomListCommands::tr("IP List files(*.lst)") + QStringLiteral("|*.lst|") +
        CustomListCommands::tr(" Any file(*.*)") + QStringLiteral("|*.*"));
    if (path.isEmpty())
        return false;
    Result<CustomListFile::Contents> read = CustomListFile::read(path);
    if (!read)
        return Unexpected(std::move(read).error());
    const CustomListFile::Contents list = std::move(read).value();
    if (list.skipped > 0) {
        const QString skipped = CustomListFile::skippedMessage(path, list.skipped) +
                                QStringLiteral("\n") + CustomListFile::skippedEntries(list);
        // Nothing else to load: say what was wrong. Else the rest only if
        // the user wants the list without those entries.
        if (list.entries.isEmpty()) {
            if (hooks.information)
                hooks.information(skipped);
        } else if (!hooks.askYesNo(
                       skipped + QStringLiteral("\n\n") +
                           CustomListCommands::tr("Load the other entries of the list?"),
                       true)) {
            return false;
        }
    }
    loadedListCount = list.count;
    if (list.missing > 0 && hooks.information)
        hooks.information(CustomListFile::missingMessage(path, list.count, list.missing));
    // An empty list, or one whose every entry was skipped, changes nothing.
    if (list.entries.isEmpty())
        return false;
    model.clearRows();
    if (tickCustomList)
        tickCustomList();
    for (const QString& caption : list.entries)
        model.appendRow(caption, HostState::Dead);
    if (startScan)
        startScan();
    return true;
}

Result<bool> importAddressList(ResultsModel& model, DialogHooks& hooks, int& loadedListCount,
                               const std::function<void()>& tickCustomList,
                               const std::function<void()>& startScan) {
    const QString path = hooks.openFileName(
        CustomListCommands::tr("Address lists (*.txt)") + QStringLiteral("|*.txt|") +
        CustomListCommands::tr(" Any file(*.*)") + QStringLiteral("|*.*"));
    if (path.isEmpty())
        return false;
    Result<std::vector<TargetLine>> lines = TargetList::readNumberedFile(path);
    if (!lines)
        return Unexpected(std::move(lines).error());
    Result<TargetLines> parsed = TargetList::parseLines(*lines);
    if (!parsed)
        return Unexpected(std::move(parsed).error());
    const TargetLines read = std::move(parsed).value();
    if (!read.rejected.empty()) {
        if (read.targets.empty())
            return failure(
                CustomListCommands::tr("The address list %1 holds no target:").arg(path) +
                    QStringLiteral("\n") + rejectedLines(read),
                EINVAL);
        // A slip in one line should neither lose the rest of the list nor
        // scan it without the user knowing what was left out.
        if (!hooks.askYesNo(
                CustomListCommands::tr("Some lines of the address list %1 hold no target:")
                        .arg(path) +
                    QStringLiteral("\n") + rejectedLines(read) + QStringLiteral("\n\n") +
                    CustomListCommands::tr("Import the targets of the other lines without them?"),
                true))
            return false;
    }
    // Without a resolver nothing is looked up; past the bound parseLines failed.
    const std::vector<TargetEntry> entries = TargetList::expand(read.targets, {}).value();
    if (entries.empty()) {
        if (hooks.information)
            hooks.information(CustomListCommands::tr("%1 holds no address to scan.").arg(path));
        return false;
    }
    model.clearRows();
    if (tickCustomList)
        tickCustomList();
    for (const TargetEntry& e : entries)
        model.appendRow(e.caption, HostState::Dead, e.probeDespiteEnding);
    loadedListCount = model.count();
    if (startScan)
        startScan();
    return true;
}

Result<void> offerSaveCustomListOnClose(bool customListMode, const ResultsModel& model,
                                        int loadedListCount, DialogHooks& hooks) {
    if (!customListMode || model.count() == 0)
        return {};
    if (loadedListCount != 0 && loadedListCount == model.count())
        return {};
    if (hooks.askYesNo(CustomListCommands::tr("Do you want to save the custom IP list?"), false)) {
        if (Result<bool> saved = saveCustomList(model, hooks); !saved)
            return Unexpected(std::move(saved).error());
    }
    return {};
}
