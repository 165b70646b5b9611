#include "core/ResultsModel.h"

#include "core/IpAddress.h"

#include <QCollator>

#include <algorithm>

const QStringList& ResultsModel::columnCaptions() {
    static const QStringList captions = {"IP Address",  "WorkGroup Name", "Host Name", "User",
                                         "MAC Address", "Vendor",         "Port"};
    return captions;
}

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {
    m_marks.fill(HeaderMark::None);
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows.size();
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const ResultRow& r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return index.column() == ColIP ? r.caption : r.cells[index.column() - 1];
    case Qt::DecorationRole:
        if (index.column() == ColIP)
            return m_decorations[r.stateImage == 0 ? 0 : 1];
        return QVariant();
    case StateImageRole:
        return r.stateImage;
    default:
        return QVariant();
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount)
        return columnCaptions()[section];
    return QVariant();
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResultsModel::setStateDecorations(const QVariant& dead, const QVariant& live) {
    m_decorations[0] = dead;
    m_decorations[1] = live;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, 0), {Qt::DecorationRole});
}

uint64_t ResultsModel::appendRow(const QString& caption, int stateImage) {
    const int at = m_rows.size();
    beginInsertRows(QModelIndex(), at, at);
    ResultRow r;
    r.id = m_nextId++;
    r.caption = caption;
    r.stateImage = stateImage;
    m_rows.append(r);
    m_idsByCaption[caption].append(r.id);
    if (m_positionsValid)
        m_positions.insert(r.id, at);
    endInsertRows();
    return r.id;
}

void ResultsModel::rebuildPositions() const {
    m_positions.clear();
    m_positions.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_positions.insert(m_rows[i].id, i);
    m_positionsValid = true;
}

int ResultsModel::indexOfId(uint64_t id) const {
    if (!m_positionsValid)
        rebuildPositions();
    return m_positions.value(id, -1);
}

int ResultsModel::indexOfCaption(const QString& text) const {
    const auto it = m_idsByCaption.constFind(text);
    if (it == m_idsByCaption.constEnd() || it->isEmpty())
        return -1;
    int best = -1;
    for (uint64_t id : *it) {
        const int p = indexOfId(id);
        if (p >= 0 && (best < 0 || p < best))
            best = p;
    }
    return best;
}

QVector<int> ResultsModel::indexesOfCaption(const QString& text) const {
    QVector<int> out;
    const auto it = m_idsByCaption.constFind(text);
    if (it == m_idsByCaption.constEnd())
        return out;
    out.reserve(it->size());
    for (uint64_t id : *it) {
        const int p = indexOfId(id);
        if (p >= 0)
            out.append(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QString ResultsModel::cell(int row, int k) const {
    if (row < 0 || row >= m_rows.size() || k < 0 || k >= ResultRow::CellCount)
        return QString();
    return m_rows[row].cells[k];
}

void ResultsModel::setCell(int row, int k, const QString& text) {
    if (row < 0 || row >= m_rows.size() || k < 0 || k >= ResultRow::CellCount)
        return;
    m_rows[row].cells[k] = text;
    const QModelIndex i = index(row, k + 1);
    emit dataChanged(i, i, {Qt::DisplayRole, Qt::ToolTipRole});
}

void ResultsModel::setStateImage(int row, int image) {
    if (row < 0 || row >= m_rows.size() || m_rows[row].stateImage == image)
        return;
    m_rows[row].stateImage = image;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::DecorationRole, StateImageRole});
}

void ResultsModel::clearRows() {
    if (m_rows.isEmpty())
        return;
    const bool hadSelection = m_selectedId != 0;
    beginResetModel();
    m_rows.clear();
    m_idsByCaption.clear();
    m_positions.clear();
    m_positionsValid = true;
    m_selectedId = 0;
    endResetModel();
    if (hadSelection)
        emit selectedIndexChanged(-1);
}

void ResultsModel::clearCells() {
    if (m_rows.isEmpty())
        return;
    for (ResultRow& r : m_rows)
        for (QString& c : r.cells)
            c.clear();
    emit dataChanged(index(0, 1), index(m_rows.size() - 1, ColumnCount - 1),
                     {Qt::DisplayRole, Qt::ToolTipRole});
}

void ResultsModel::forgetCaption(const ResultRow& r) {
    auto it = m_idsByCaption.find(r.caption);
    if (it == m_idsByCaption.end())
        return;
    it->removeOne(r.id);
    if (it->isEmpty())
        m_idsByCaption.erase(it);
}

void ResultsModel::deleteRow(int index) {
    if (index < 0 || index >= m_rows.size())
        return;
    const bool wasSelected = m_rows[index].id == m_selectedId;
    beginRemoveRows(QModelIndex(), index, index);
    forgetCaption(m_rows[index]);
    m_positions.remove(m_rows[index].id);
    m_rows.removeAt(index);
    // Rows after the gap moved up. Moving them costs a walk anyway; keeping
    // their positions now keeps every later lookup free of one.
    if (m_positionsValid) {
        for (int i = index; i < m_rows.size(); ++i)
            m_positions[m_rows[i].id] = i;
    }
    if (wasSelected)
        m_selectedId = 0;
    endRemoveRows();
    if (wasSelected)
        emit selectedIndexChanged(-1);
}

QString ResultsModel::sortText(const ResultRow& r, int column) const {
    if (column == ColIP)
        return IPSortKey(r.caption);
    if (column < 1 || column > ResultRow::CellCount)
        return QString();
    return r.cells[column - 1];
}

int ResultsModel::lvMainCompare(const ResultRow& a, const ResultRow& b) const {
    const int c = m_sortColumn;
    const int d = m_sortDirection[c];
    if (d != 1 && d != 2)
        return 0;
    if (c == ColIP) {
        const int64_t va = IPSortValue(a.caption);
        const int64_t vb = IPSortValue(b.caption);
        const int r = va < vb ? -1 : va > vb ? 1 : 0;
        return d == 1 ? r : -r;
    }
    const QString ta = sortText(a, c);
    const QString tb = sortText(b, c);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const int r = collator.compare(ta.toCaseFolded(), tb.toCaseFolded());
    return d == 1 ? r : -r;
}

std::vector<int64_t> ResultsModel::collationRanks(const std::vector<QString>& texts) {
    std::vector<int64_t> rank(texts.size());
    if (texts.empty())
        return rank;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(texts.size());
    for (const QString& text : texts)
        keys.push_back(collator.sortKey(text.toCaseFolded()));
    std::vector<int> byKey(texts.size());
    for (int d = 0; d < int(byKey.size()); ++d)
        byKey[d] = d;
    std::sort(byKey.begin(), byKey.end(),
              [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    // Texts that collate equal (differing only in case) share a rank.
    for (int r = 0, d = 0; d < int(byKey.size()); ++d) {
        if (d > 0 && keys[byKey[d - 1]].compare(keys[byKey[d]]) != 0)
            ++r;
        rank[byKey[d]] = r;
    }
    return rank;
}

void ResultsModel::resetSort() {
    m_sortColumn = 0;
    m_sortDirection.fill(0);
    m_marks.fill(HeaderMark::None);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    emit sortStateChanged();
}

void ResultsModel::sortByColumn(int column) {
    if (column < 0 || column >= ColumnCount)
        return;
    int& dir = m_sortDirection[column];
    if (column == m_sortColumn) {
        if (dir == 0)
            dir = 1;
        else if (dir == 1)
            dir = 2;
        else if (dir == 2)
            dir = 1;
    } else {
        m_marks[m_sortColumn] = HeaderMark::None;
    }
    if (dir == 0)
        dir = 1;
    m_marks[column] = dir == 1 ? HeaderMark::Up : HeaderMark::Down;
    m_sortColumn = column;

    // Each row gets integer keys per sort, so the sort itself compares
    // numbers: for the address column the numeric form of the sortable key,
    // for a text column the rank of the cell's collation key; then, for rows
    // that tie, the address's number (-1 for a caption that is not one) and
    // the rank of such a caption's text.
    const bool ascending = dir == 1;
    const int n = int(m_rows.size());
    struct Keyed {
        int64_t key;
        int64_t address;
        int64_t nameRank;
        int row;
    };
    std::vector<Keyed> keyed(n);
    std::vector<QString> names;
    QHash<QString, int> nameSlot;
    for (int i = 0; i < n; ++i) {
        const QString& caption = m_rows[i].caption;
        const int64_t address = IPSortValue(caption);
        int64_t slot = 0;
        if (address < 0) {
            auto it = nameSlot.constFind(caption);
            if (it == nameSlot.constEnd()) {
                it = nameSlot.insert(caption, int(names.size()));
                names.push_back(caption);
            }
            slot = it.value();
        }
        keyed[i] = {address, address, slot, i};
    }
    const std::vector<int64_t> nameRanks = collationRanks(names);
    for (Keyed& k : keyed)
        k.nameRank = k.address < 0 ? nameRanks[size_t(k.nameRank)] : 0;
    if (column != ColIP) {
        // A scan leaves many equal cells ("N/S", "N/A", one workgroup), so
        // collation keys are made once per distinct text.
        QHash<QString, int> slotOf;
        std::vector<QString> distinct;
        slotOf.reserve(n);
        for (int i = 0; i < n; ++i) {
            const QString& text = m_rows[i].cells[column - 1];
            auto it = slotOf.constFind(text);
            if (it == slotOf.constEnd()) {
                it = slotOf.insert(text, int(distinct.size()));
                distinct.push_back(text);
            }
            keyed[i].key = it.value();
        }
        const std::vector<int64_t> rank = collationRanks(distinct);
        for (Keyed& k : keyed)
            k.key = rank[size_t(k.key)];
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.key != b.key)
            return ascending ? a.key < b.key : a.key > b.key;
        // Addresses first, in numeric order; then other captions by text.
        const bool aName = a.address < 0, bName = b.address < 0;
        if (aName != bName)
            return bName;
        if (a.address != b.address)
            return a.address < b.address;
        if (a.nameRank != b.nameRank)
            return a.nameRank < b.nameRank;
        // Same address written alike or otherwise, or names differing only
        // in case: the exact text, then the order the rows were added in.
        const ResultRow& ra = m_rows[a.row];
        const ResultRow& rb = m_rows[b.row];
        const int byText = QString::compare(ra.caption, rb.caption, Qt::CaseSensitive);
        if (byText != 0)
            return byText < 0;
        return ra.id < rb.id;
    });
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = keyed[i].row;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> newPos(n);
    for (int i = 0; i < n; ++i)
        newPos[order[i]] = i;
    // Rows move along the permutation's cycles in place: no second list of
    // rows is built and the position index keeps its storage.
    std::vector<bool> placed(n, false);
    for (int start = 0; start < n; ++start) {
        if (placed[start] || order[start] == start) {
            placed[start] = true;
            continue;
        }
        ResultRow held = std::move(m_rows[start]);
        int j = start;
        while (order[j] != start) {
            m_rows[j] = std::move(m_rows[order[j]]);
            placed[j] = true;
            j = order[j];
        }
        m_rows[j] = std::move(held);
        placed[j] = true;
    }
    for (int i = 0; i < n; ++i)
        m_positions[m_rows[i].id] = i;
    m_positionsValid = true;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before)
        after.append(index(newPos[idx.row()], idx.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    emit sortStateChanged();
}

int ResultsModel::selectedIndex() const {
    return m_selectedId == 0 ? -1 : indexOfId(m_selectedId);
}

void ResultsModel::selectIndex(int index) {
    const uint64_t id = (index >= 0 && index < m_rows.size()) ? m_rows[index].id : 0;
    if (id == m_selectedId)
        return;
    m_selectedId = id;
    emit selectedIndexChanged(id == 0 ? -1 : index);
}

void ResultsModel::removeSelected() {
    const int i = selectedIndex();
    if (i < 0)
        return;
    const int n = m_rows.size();
    const int next = i < n - 1 ? i : n - 2;
    deleteRow(i);
    selectIndex(next);
}

void ResultsModel::removeAll() {
    clearRows();
}
