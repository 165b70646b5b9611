// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <optional>

// The results table's header as the options file keeps it: the columns in
// the order shown, each with its width and whether the user set that width,
// and the sort the header shows. As text:
//   0:110,7:70,1:110,2:100,3:75,4:160*,5:120,6:100;2:asc
// "index:width" per column in the order shown, "*" after a width the user
// set, then (when the list shows a sort) the sorted column and "asc" or "desc".
struct HeaderLayout {
    struct Column {
        int index = 0;
        int width = 0;
        bool userSized = false;
    };
    // Widths beyond this are no table's.
    static constexpr int MaxWidth = 10000;

    QList<Column> columns;
    // -1: no sort shown.
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;

    QString toText() const;
    // Nothing when the columns are no layout of columnCount columns (an
    // entry that does not read, an index out of range or given twice, a
    // width out of range). Columns it leaves out keep their place after the
    // ones it lists. A sort that does not read is left out alone.
    static std::optional<HeaderLayout> fromText(const QString& text, int columnCount);

    // Lists every one of columns 0..count-1 and no other: the whole header
    // of a table with count columns.
    bool listsExactly(int count) const;
    // Makes a layout of a table that had no column `index` fit the table
    // that gained it there: the columns from index on (and the sort) move up
    // by one, and the new column, `width` wide and not sized by the user,
    // is shown after column index - 1 (first when index is 0).
    void insertColumn(int index, int width);
};
