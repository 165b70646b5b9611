// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DialogHooks.h"

#include "platform/ProductInfo.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

DialogHooks::DialogHooks(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    saveFileName = [owner, this](const QString& title, const QString& filter,
                                 const QString& initialName) {
        QFileDialog dialog(owner, title, initialName, qtFilter(filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!selectedFilter.isEmpty())
            dialog.selectNameFilter(selectedFilter);
        // Choosing another format changes the extension of the name typed,
        // as long as it is one of the dialog's own.
        const QStringList patterns = filterPatterns(filter);
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, patterns](const QString& chosen) {
                             const QString name = dialog.selectedFiles().value(0);
                             const QString renamed = withFilterExtension(name, chosen, patterns);
                             if (!name.isEmpty() && renamed != name)
                                 dialog.selectFile(QFileInfo(renamed).fileName());
                         });
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        selectedFilter = dialog.selectedNameFilter();
        return dialog.selectedFiles().value(0);
    };
    openFileName = [owner](const QString& filter) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), qtFilter(filter));
    };
    askYesNo = [owner](const QString& text, bool noIsDefault) {
        QMessageBox box(QMessageBox::Information, ProductInfo::ProductName, text,
                        QMessageBox::Yes | QMessageBox::No, owner);
        box.setDefaultButton(noIsDefault ? QMessageBox::No : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    };
    information = [owner](const QString& text) {
        QMessageBox::information(owner, ProductInfo::ProductName, text);
    };
    showError = [owner](const QString& text) {
        QMessageBox::critical(owner, ProductInfo::ProductName, text);
    };
}

QString DialogHooks::qtFilter(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& desc = parts[i];
        const QString& pattern = parts[i + 1];
        // Qt reads the patterns from the trailing parentheses of a description.
        out << (desc.endsWith(u'(' + pattern + u')')
                    ? desc
                    : desc + QStringLiteral(" (") + pattern + u')');
    }
    return out.join(QStringLiteral(";;"));
}

QStringList DialogHooks::filterPatterns(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(u'|');
    QStringList out;
    for (int i = 1; i < parts.size(); i += 2)
        out << parts[i].trimmed();
    return out;
}

QString DialogHooks::withFilterExtension(const QString& name, const QString& qtFilterChosen,
                                         const QStringList& patterns) {
    // The chosen filter's pattern, "*.csv", from its parentheses.
    QString wanted;
    for (const QString& p : patterns) {
        if (p.startsWith(QLatin1String("*.")) && p.size() > 2 &&
            qtFilterChosen.endsWith(u'(' + p + u')'))
            wanted = p.mid(1);
    }
    if (wanted.isEmpty())
        return name;
    for (const QString& p : patterns) {
        const QString ending = p.mid(1);
        if (p.startsWith(QLatin1String("*.")) && p.size() > 2 &&
            name.endsWith(ending, Qt::CaseInsensitive) && name.size() > ending.size())
            return name.left(name.size() - ending.size()) + wanted;
    }
    return name;
}

QString DialogHooks::overwriteQuestion(const QString& fullName) {
    return QCoreApplication::translate("DialogHooks", "%1 already exists, overwrite it?")
        .arg(fullName);
}

QString DialogHooks::chooseSaveFile(const QString& title, const QString& filter,
                                    const QString& extension) {
    QString name = saveFileName(title, filter, lastSaveName);
    if (name.isEmpty())
        return QString();
    lastSaveName = name;
    if (!QFileInfo(name).fileName().endsWith(extension, Qt::CaseSensitive))
        name += extension;
    const QFileInfo info(name);
    const QString full = info.absoluteFilePath();
    if (info.exists() && !askYesNo(overwriteQuestion(full), true))
        return QString();
    return full;
}
