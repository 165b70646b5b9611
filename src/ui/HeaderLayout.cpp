// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HeaderLayout.h"

#include <QStringList>

QString HeaderLayout::toText() const {
    QStringList entries;
    for (const Column& c : columns)
        entries << QStringLiteral("%1:%2%3").arg(c.index).arg(c.width).arg(
            c.userSized ? QStringLiteral("*") : QString());
    QString text = entries.join(u',');
    if (sortColumn >= 0)
        text += QStringLiteral(";%1:%2")
                    .arg(sortColumn)
                    .arg(sortOrder == Qt::AscendingOrder ? QStringLiteral("asc")
                                                         : QStringLiteral("desc"));
    return text;
}

namespace {
std::optional<int> number(QStringView text, int low, int high) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}
} // namespace

std::optional<HeaderLayout> HeaderLayout::fromText(const QString& text, int columnCount) {
    const QStringList parts = text.split(u';');
    if (parts.size() > 2 || parts.first().trimmed().isEmpty())
        return std::nullopt;
    HeaderLayout layout;
    QList<bool> listed(columnCount, false);
    for (const QString& raw : parts.first().split(u',')) {
        QString entry = raw.trimmed();
        Column c;
        if (entry.endsWith(u'*')) {
            c.userSized = true;
            entry.chop(1);
        }
        const qsizetype colon = entry.indexOf(u':');
        if (colon < 0)
            return std::nullopt;
        const std::optional<int> index = number(QStringView(entry).left(colon), 0, columnCount - 1);
        const std::optional<int> width = number(QStringView(entry).mid(colon + 1), 1, MaxWidth);
        if (!index || !width || listed[*index])
            return std::nullopt;
        listed[*index] = true;
        c.index = *index;
        c.width = *width;
        layout.columns << c;
    }
    if (parts.size() == 2) {
        const QStringList sort = parts[1].trimmed().split(u':');
        const std::optional<int> column =
            sort.size() == 2 ? number(sort[0], 0, columnCount - 1) : std::nullopt;
        const QString direction = sort.value(1).trimmed();
        if (column && (direction == QLatin1String("asc") || direction == QLatin1String("desc"))) {
            layout.sortColumn = *column;
            layout.sortOrder =
                direction == QLatin1String("asc") ? Qt::AscendingOrder : Qt::DescendingOrder;
        }
    }
    return layout;
}

bool HeaderLayout::listsExactly(int count) const {
    if (columns.size() != count)
        return false;
    QList<bool> listed(count, false);
    for (const Column& c : columns) {
        if (c.index < 0 || c.index >= count || listed[c.index])
            return false;
        listed[c.index] = true;
    }
    return true;
}

void HeaderLayout::insertColumn(int index, int width) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].index == index - 1)
            at = i + 1;
        if (columns[i].index >= index)
            ++columns[i].index;
    }
    if (sortColumn >= index)
        ++sortColumn;
    columns.insert(at, Column{index, width, false});
}
