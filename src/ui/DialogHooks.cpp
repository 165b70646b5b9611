#include "ui/DialogHooks.h"

#include "core/ProductInfo.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

DialogHooks::DialogHooks(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    saveFileName = [owner, this](const QString& title, const QString& filter,
                                 const QString& initialName) {
        return QFileDialog::getSaveFileName(owner, title, initialName, qtFilter(filter),
                                            &selectedFilter, QFileDialog::DontConfirmOverwrite);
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

QString DialogHooks::overwriteQuestion(const QString& fullName) {
    return fullName + QStringLiteral(" already exists, overwrite it?");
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
