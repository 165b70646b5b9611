#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>
#include <QVector>

#include <array>
#include <cstdint>
#include <vector>

// One host of the results list: its address text (the caption), six text
// cells and its state image (0 no answer, 1 live). The id never changes while
// the row exists and is never reused, so a step that found a row earlier can
// tell whether it still exists after sorting, removal or a new scan.
struct ResultRow {
    static constexpr int CellCount = 6;
    uint64_t id = 0;
    QString caption;
    std::array<QString, CellCount> cells;
    int stateImage = 0;
};

enum class HeaderMark { None, Up, Down };

// The results list with its sort state and selection. UI thread only.
class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColIP, ColWorkGroup, ColHostName, ColUser, ColMac, ColVendor, ColPort };
    static constexpr int ColumnCount = 7;
    enum Cell { CellWorkGroup, CellHostName, CellUser, CellMac, CellVendor, CellPort };
    // data() of column 0 with this role gives the row's state image (0 or 1).
    static constexpr int StateImageRole = Qt::UserRole + 1;
    static const QStringList& columnCaptions();

    explicit ResultsModel(QObject* parent = nullptr);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Pictures shown before the caption for state images 0 and 1 (opaque to
    // the model; the window gives it icons).
    void setStateDecorations(const QVariant& dead, const QVariant& live);

    // Rows
    int count() const { return m_rows.size(); }
    const ResultRow& row(int index) const { return m_rows[index]; }
    // Appends a row with empty cells; returns its id.
    uint64_t appendRow(const QString& caption, int stateImage);
    // First row, in the current order, whose caption equals text exactly; -1 if none.
    // Costs no walk over the list.
    int indexOfCaption(const QString& text) const;
    // Every row whose caption equals text exactly, in the current order (a
    // custom list may hold an address twice). Costs no walk over the list.
    QVector<int> indexesOfCaption(const QString& text) const;
    // Index of the row with this id, or -1 when it no longer exists.
    int indexOfId(uint64_t id) const;
    QString cell(int row, int k) const;
    void setCell(int row, int k, const QString& text);
    int stateImage(int row) const { return m_rows[row].stateImage; }
    void setStateImage(int row, int image);
    void clearRows();
    void clearCells();
    void deleteRow(int index);

    // Sorting
    int sortColumn() const { return m_sortColumn; }
    int sortDirection(int column) const { return m_sortDirection[column]; }
    HeaderMark headerMark(int column) const { return m_marks[column]; }
    void resetSort();
    // Rows that compare equal on the column are then ordered by address,
    // ascending whatever the column's direction (captions that are not
    // addresses after every address, by text), so a sort gives the same
    // order every time.
    void sortByColumn(int column);
    int lvMainCompare(const ResultRow& a, const ResultRow& b) const;

    // Selection (at most one row)
    int selectedIndex() const;
    void selectIndex(int index);
    void removeSelected();
    void removeAll();

signals:
    void sortStateChanged();
    void selectedIndexChanged(int index);

private:
    void rebuildPositions() const;
    void forgetCaption(const ResultRow& r);
    QString sortText(const ResultRow& r, int column) const;
    // For each text, its place in case-insensitive collation order; texts
    // that collate equal share one.
    static std::vector<int64_t> collationRanks(const std::vector<QString>& texts);

    QVector<ResultRow> m_rows;
    uint64_t m_nextId = 1;
    // Most captions occur once; their one id is stored inline.
    QHash<QString, QVarLengthArray<uint64_t, 1>> m_idsByCaption;
    mutable QHash<uint64_t, int> m_positions;
    mutable bool m_positionsValid = true;
    uint64_t m_selectedId = 0;

    int m_sortColumn = 0;
    std::array<int, ColumnCount> m_sortDirection{};
    std::array<HeaderMark, ColumnCount> m_marks{};
    QVariant m_decorations[2];
};
