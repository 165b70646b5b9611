// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"

#include "model/Ipv4Address.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

const QStringList& ResultsModel::columnCaptions() {
    static const QStringList captions = {"IP Address",  "WorkGroup Name", "Host Name", "User",
                                         "MAC Address", "Vendor",         "Seen By",   "Services",
                                         "Port",        "Change"};
    return captions;
}

QString ResultsModel::changeText(HostChange change) {
    switch (change) {
    case HostChange::New:
        return QStringLiteral("New");
    case HostChange::Gone:
        return QStringLiteral("Gone");
    case HostChange::Changed:
        return QStringLiteral("Changed");
    case HostChange::None:
        break;
    }
    return QString();
}

QString ResultsModel::conflictText() {
    return QStringLiteral("Conflict");
}

QString ResultsModel::changeColumnText(int row) const {
    if (row < 0 || row >= count())
        return QString();
    const StoredRow& r = m_rows[size_t(row)];
    return hasConflict(r) ? conflictText() : changeText(changeOf(r));
}

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {
    m_marks.fill(HeaderMark::None);
}

namespace {

// The place of a change's text in the Change column's order: empty,
// "Changed", ("Conflict",) "Gone", "New", as the column's texts collate.
int32_t changeRank(HostChange change) {
    switch (change) {
    case HostChange::None:
        return 0;
    case HostChange::Changed:
        return 1;
    case HostChange::Gone:
        return 3;
    case HostChange::New:
        return 4;
    }
    return 0;
}
constexpr int32_t kConflictRank = 2;

QString seenTime(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm"));
}

size_t mixKey(uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return size_t(key);
}

} // namespace

ResultsModel::TextPool::Handle ResultsModel::TextPool::acquire(const QString& text) {
    if (text.isEmpty())
        return Empty;
    const auto it = m_handles.constFind(text);
    if (it != m_handles.constEnd()) {
        ++m_uses[it.value()];
        return it.value();
    }
    Handle h;
    if (!m_free.empty()) {
        h = m_free.back();
        m_free.pop_back();
        m_texts[h] = text;
        m_uses[h] = 1;
    } else {
        h = Handle(m_texts.size());
        m_texts.push_back(text);
        m_uses.push_back(1);
    }
    m_handles.insert(text, h);
    return h;
}

void ResultsModel::TextPool::release(Handle h) {
    if (h == Empty || h >= m_texts.size() || m_uses[h] == 0)
        return;
    if (--m_uses[h] > 0)
        return;
    m_handles.remove(m_texts[h]);
    m_texts[h] = QString();
    m_free.push_back(h);
}

ResultsModel::TextPool::Handle ResultsModel::TextPool::find(const QString& text) const {
    if (text.isEmpty())
        return Empty;
    return m_handles.value(text, None);
}

void ResultsModel::TextPool::clear() {
    m_texts.assign(1, QString());
    m_uses.assign(1, 0);
    m_free.clear();
    m_free.shrink_to_fit();
    m_handles = QHash<QString, Handle>();
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// The marks the host information sweep leaves in cells it got nothing for,
// with what each means, for the cell's tooltip.
namespace {
QString explainedMark(const QString& cell) {
    if (cell == QLatin1String("N/A"))
        return QCoreApplication::translate("ResultsModel",
                                           "N/A: not available. The host answered the ping but "
                                           "did not give this information.");
    if (cell == QLatin1String("N/S"))
        return QCoreApplication::translate(
            "ResultsModel", "N/S: not scanned. The host did not answer the ping, so it was not "
                            "asked.");
    return cell;
}
} // namespace

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count() || index.column() >= ColumnCount)
        return QVariant();
    const StoredRow& r = m_rows[size_t(index.row())];
    const HostChange change = changeOf(r);
    auto text = [&] {
        if (index.column() == ColIP)
            return captionOf(r);
        if (index.column() == ColChange)
            return hasConflict(r) ? conflictText() : changeText(change);
        return m_texts.text(r.cells[size_t(index.column() - 1)]);
    };
    switch (role) {
    case Qt::DisplayRole:
        return text();
    case Qt::ToolTipRole: {
        QString shown = explainedMark(text());
        // A name or a service the cell shows stands in the lines that list
        // them with their sources; the cell's text is kept above those only
        // when it is something else (a mark, a text set directly).
        if (index.column() == ColHostName && !m_names.isEmpty()) {
            const QStringList lines = nameLines(r);
            if (!lines.isEmpty()) {
                const HostNames n = m_names.value(r.serial);
                const QString cell = text();
                const bool named = cell == n.netbios || cell == n.mdns || cell == n.dns;
                shown = (shown.isEmpty() || named ? QString() : shown + u'\n') + lines.join(u'\n');
            }
        }
        if (index.column() == ColServices && !m_services.isEmpty()) {
            const QStringList lines = serviceLines(r);
            if (!lines.isEmpty()) {
                const bool listed = text() == servicesText(m_services.value(r.serial));
                shown = (shown.isEmpty() || listed ? QString() : shown + u'\n') + lines.join(u'\n');
            }
        }
        if (index.column() > ColIP && index.column() < ColChange && !m_cellNotes.isEmpty()) {
            const QString note = m_cellNotes.value(uint64_t(r.serial) * ResultRow::CellCount +
                                                   uint64_t(index.column() - 1));
            if (!note.isEmpty())
                shown = shown.isEmpty() ? note : shown + u'\n' + note;
        }
        if (index.column() == ColIP) {
            const QStringList also = sameMacAddresses(index.row());
            if (!also.isEmpty()) {
                const QString line = QCoreApplication::translate("ResultsModel", "Also at: %1")
                                         .arg(also.join(QStringLiteral(", ")));
                shown = shown.isEmpty() ? line : shown + u'\n' + line;
            }
        }
        if ((index.column() == ColMac || index.column() == ColChange) && hasConflict(r)) {
            const QString macs = m_conflicts.value(r.serial).join(QStringLiteral(", "));
            const QString conflict =
                QCoreApplication::translate("ResultsModel", "Address conflict: %1").arg(macs);
            shown = shown.isEmpty() || index.column() == ColChange ? conflict
                                                                   : shown + u'\n' + conflict;
        }
        const QString seen = seenText(r);
        if (seen.isEmpty())
            return shown;
        return shown.isEmpty() ? seen : shown + u'\n' + seen;
    }
    case Qt::DecorationRole:
        if (index.column() != ColIP)
            return QVariant();
        if (change == HostChange::Gone && m_goneDecoration.isValid())
            return m_goneDecoration;
        if (r.state != HostState::Alive && r.waiting)
            return m_waitingDecoration;
        return m_decorations[r.state == HostState::Alive ? 1 : 0];
    case Qt::ForegroundRole:
        return change == HostChange::Gone ? m_goneForeground : QVariant();
    case StateRole:
        return int(r.state);
    case WaitingRole:
        return r.state != HostState::Alive && r.waiting;
    case ChangeRole:
        return int(change);
    case ConflictRole:
        return hasConflict(r);
    case SeenTextRole:
        return seenText(r);
    default:
        return QVariant();
    }
}

QString ResultsModel::seenText(const StoredRow& r) const {
    const auto it = m_history.constFind(r.serial);
    if (it == m_history.constEnd())
        return QString();
    QString out;
    if (it->lastSeen != 0)
        out = QStringLiteral("First seen: %1  Last seen: %2")
                  .arg(seenTime(it->firstSeen), seenTime(it->lastSeen));
    if (!it->previousMac.isEmpty()) {
        if (!out.isEmpty())
            out += u'\n';
        out += QStringLiteral("Previous MAC: %1").arg(it->previousMac);
    }
    return out;
}

int32_t ResultsModel::changeColumnRank(const StoredRow& r) const {
    return hasConflict(r) ? kConflictRank : changeRank(changeOf(r));
}

void ResultsModel::setRowChange(StoredRow& r, uint8_t change) {
    if (changeOf(r) != HostChange::None)
        --m_marked;
    r.change = change;
    if (changeOf(r) != HostChange::None)
        ++m_marked;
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
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::DecorationRole});
}

void ResultsModel::setWaitingDecoration(const QVariant& waiting) {
    m_waitingDecoration = waiting;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::DecorationRole});
}

void ResultsModel::setGoneStyle(const QVariant& foreground, const QVariant& decoration) {
    m_goneForeground = foreground;
    m_goneDecoration = decoration;
    if (m_marked > 0)
        emit dataChanged(index(0, 0), index(count() - 1, ColumnCount - 1),
                         {Qt::ForegroundRole, Qt::DecorationRole});
}

QString ResultsModel::captionOf(const StoredRow& r) const {
    return r.captionText == NumberCaption ? Ipv4Address(r.address).toString()
                                          : m_texts.text(r.captionText);
}

void ResultsModel::setCaption(StoredRow& r, const QString& caption) {
    if (const std::optional<IpAddress> a = IpAddress::fromCanonical(caption)) {
        if (a->isIpv4()) {
            r.address = a->ipv4().toHostOrder();
            r.captionText = NumberCaption;
            return;
        }
        // No more of these than rows added since clearRows(): the index
        // fits in 32 bits as a serial does.
        r.address = uint32_t(m_ipv6Captions.size());
        r.ipv6Caption = true;
        m_ipv6Captions.push_back(a->ipv6());
    }
    r.captionText = m_texts.acquire(caption);
}

int64_t ResultsModel::sortValue(const StoredRow& r) const {
    if (r.captionText == NumberCaption)
        return int64_t(r.address);
    if (r.ipv6Caption)
        return Ipv6SortValue;
    return Ipv4Address::sortValue(m_texts.text(r.captionText));
}

int ResultsModel::compareAddresses(const StoredRow& a, int64_t va, const StoredRow& b,
                                   int64_t vb) const {
    if (va != vb)
        return va < vb ? -1 : 1;
    if (va != Ipv6SortValue)
        return 0;
    const std::strong_ordering order =
        m_ipv6Captions[size_t(a.address)] <=> m_ipv6Captions[size_t(b.address)];
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

uint64_t ResultsModel::captionKey(const StoredRow& r) {
    return r.captionText == NumberCaption ? uint64_t(r.address)
                                          : (uint64_t(1) << 32) + r.captionText;
}

std::optional<uint64_t> ResultsModel::keyOfText(const QString& text) const {
    if (const std::optional<Ipv4Address> a = Ipv4Address::fromCanonical(text))
        return uint64_t(a->toHostOrder());
    const TextPool::Handle h = m_texts.find(text);
    if (h == TextPool::None)
        return std::nullopt;
    return (uint64_t(1) << 32) + h;
}

const ResultsModel::StoredRow& ResultsModel::rowOfSerial(uint32_t serial) const {
    return m_rows[size_t(m_positionOf[serial])];
}

size_t ResultsModel::slotOf(uint64_t key) const {
    return mixKey(key) & (m_captionSlots.size() - 1);
}

void ResultsModel::indexCaption(uint32_t serial) {
    // At most half full, so probe runs stay short.
    if ((m_captionsIndexed + 1) * 2 > m_captionSlots.size()) {
        std::vector<uint32_t> old;
        old.swap(m_captionSlots);
        m_captionSlots.assign(std::max<size_t>(64, old.size() * 2), FreeSlot);
        m_captionsIndexed = 0;
        for (uint32_t s : old)
            if (s != FreeSlot)
                indexCaption(s);
    }
    const size_t mask = m_captionSlots.size() - 1;
    size_t i = slotOf(captionKey(rowOfSerial(serial)));
    while (m_captionSlots[i] != FreeSlot)
        i = (i + 1) & mask;
    m_captionSlots[i] = serial;
    ++m_captionsIndexed;
}

void ResultsModel::forgetCaption(uint32_t serial) {
    if (m_captionSlots.empty())
        return;
    const size_t mask = m_captionSlots.size() - 1;
    size_t i = slotOf(captionKey(rowOfSerial(serial)));
    while (m_captionSlots[i] != serial) {
        if (m_captionSlots[i] == FreeSlot)
            return;
        i = (i + 1) & mask;
    }
    // Close the gap: pull back every later entry of the run that may not sit
    // beyond a free slot, so every lookup still finds what it probes for.
    size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (m_captionSlots[j] == FreeSlot)
            break;
        const size_t home = slotOf(captionKey(rowOfSerial(m_captionSlots[j])));
        const bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (staysPut)
            continue;
        m_captionSlots[i] = m_captionSlots[j];
        i = j;
    }
    m_captionSlots[i] = FreeSlot;
    --m_captionsIndexed;
}

template <typename F> void ResultsModel::forEachSerialWithKey(uint64_t key, F&& f) const {
    if (m_captionSlots.empty())
        return;
    const size_t mask = m_captionSlots.size() - 1;
    for (size_t i = slotOf(key); m_captionSlots[i] != FreeSlot; i = (i + 1) & mask) {
        if (captionKey(rowOfSerial(m_captionSlots[i])) == key)
            f(m_captionSlots[i]);
    }
}

uint64_t ResultsModel::pushRow(const QString& caption, HostState state, bool probeDespiteEnding) {
    const int at = count();
    const uint64_t id = m_nextId++;
    StoredRow r{};
    // A serial outgrows 32 bits only after 2^32 rows without a clear, far
    // beyond any memory.
    r.serial = uint32_t(id - m_idBase);
    setCaption(r, caption);
    r.cells.fill(TextPool::Empty);
    r.state = state;
    r.probeDespiteEnding = probeDespiteEnding;
    r.waiting = state != HostState::Alive;
    if (state == HostState::Alive)
        ++m_alive;
    m_rows.push_back(r);
    m_positionOf.push_back(at);
    indexCaption(r.serial);
    return id;
}

uint64_t ResultsModel::appendRow(const QString& caption, HostState state, bool probeDespiteEnding) {
    const int at = count();
    beginInsertRows(QModelIndex(), at, at);
    const uint64_t id = pushRow(caption, state, probeDespiteEnding);
    endInsertRows();
    checkSortOrder(at, at);
    return id;
}

void ResultsModel::appendRows(const std::vector<NewRow>& rows) {
    if (rows.empty())
        return;
    const int at = count();
    const int last = at + int(rows.size()) - 1;
    beginInsertRows(QModelIndex(), at, last);
    for (const NewRow& r : rows)
        pushRow(r.caption, r.state, false);
    endInsertRows();
    checkSortOrder(at, last);
}

ResultRow ResultsModel::row(int index) const {
    const StoredRow& s = m_rows[size_t(index)];
    ResultRow r;
    r.id = m_idBase + s.serial;
    r.caption = captionOf(s);
    for (size_t k = 0; k < s.cells.size(); ++k)
        r.cells[k] = m_texts.text(s.cells[k]);
    r.state = s.state;
    r.probeDespiteEnding = s.probeDespiteEnding;
    r.change = changeOf(s);
    return r;
}

QString ResultsModel::caption(int row) const {
    if (row < 0 || row >= count())
        return QString();
    return captionOf(m_rows[size_t(row)]);
}

std::optional<Ipv4Address> ResultsModel::captionNumber(int row) const {
    if (row < 0 || row >= count() || m_rows[size_t(row)].captionText != NumberCaption)
        return std::nullopt;
    return Ipv4Address(m_rows[size_t(row)].address);
}

std::optional<Ipv4Address> ResultsModel::address(int row) const {
    if (row < 0 || row >= count())
        return std::nullopt;
    const StoredRow& r = m_rows[size_t(row)];
    if (r.captionText != NumberCaption && !r.hasAddress)
        return std::nullopt;
    return Ipv4Address(r.address);
}

std::optional<IpAddress> ResultsModel::captionAddress(int row) const {
    if (row < 0 || row >= count())
        return std::nullopt;
    const StoredRow& r = m_rows[size_t(row)];
    if (r.captionText == NumberCaption)
        return IpAddress(Ipv4Address(r.address));
    if (r.ipv6Caption)
        return IpAddress(m_ipv6Captions[size_t(r.address)]);
    return std::nullopt;
}

std::optional<IpAddress> ResultsModel::hostAddress(int row) const {
    if (std::optional<IpAddress> a = captionAddress(row))
        return a;
    if (const std::optional<Ipv4Address> a = address(row))
        return IpAddress(*a);
    return std::nullopt;
}

void ResultsModel::setAddress(int row, std::optional<Ipv4Address> address) {
    if (row < 0 || row >= count())
        return;
    StoredRow& r = m_rows[size_t(row)];
    // A number caption's address is the caption's, and its caption key; an
    // IPv6 caption's is its own, and address says where it is kept.
    if (r.captionText == NumberCaption || r.ipv6Caption)
        return;
    r.hasAddress = address.has_value();
    r.address = address.value_or(Ipv4Address()).toHostOrder();
}

uint64_t ResultsModel::rowId(int row) const {
    if (row < 0 || row >= count())
        return 0;
    return m_idBase + m_rows[size_t(row)].serial;
}

int ResultsModel::indexOfId(uint64_t id) const {
    if (id < m_idBase || id - m_idBase >= m_positionOf.size())
        return -1;
    return m_positionOf[size_t(id - m_idBase)];
}

int ResultsModel::indexOfCaption(const QString& text) const {
    const std::optional<uint64_t> key = keyOfText(text);
    if (!key)
        return -1;
    int best = -1;
    forEachSerialWithKey(*key, [&](uint32_t serial) {
        const int p = m_positionOf[serial];
        if (best < 0 || p < best)
            best = p;
    });
    return best;
}

QVector<int> ResultsModel::indexesOfCaption(const QString& text) const {
    QVector<int> out;
    const std::optional<uint64_t> key = keyOfText(text);
    if (!key)
        return out;
    forEachSerialWithKey(*key, [&](uint32_t serial) { out.append(m_positionOf[serial]); });
    std::sort(out.begin(), out.end());
    return out;
}

QString ResultsModel::cell(int row, int k) const {
    if (row < 0 || row >= count() || k < 0 || k >= ResultRow::CellCount)
        return QString();
    return m_texts.text(m_rows[size_t(row)].cells[size_t(k)]);
}

QStringList ResultsModel::cellTexts(int k) const {
    QStringList texts;
    if (k < 0 || k >= ResultRow::CellCount)
        return texts;
    std::vector<bool> seen(m_texts.capacity());
    for (const StoredRow& r : m_rows) {
        const TextPool::Handle h = r.cells[size_t(k)];
        if (!seen[h]) {
            seen[h] = true;
            texts << m_texts.text(h);
        }
    }
    return texts;
}

void ResultsModel::setCell(int row, int k, const QString& text) {
    if (row < 0 || row >= count() || k < 0 || k >= ResultRow::CellCount)
        return;
    TextPool::Handle& h = m_rows[size_t(row)].cells[size_t(k)];
    const TextPool::Handle old = h;
    h = m_texts.acquire(text);
    m_texts.release(old);
    const QModelIndex i = index(row, k + 1);
    emit dataChanged(i, i, {Qt::DisplayRole, Qt::ToolTipRole});
    if (k + 1 == m_sortColumn && h != old)
        checkSortOrder(row, row);
}

QString ResultsModel::cellNote(int row, int k) const {
    if (row < 0 || row >= count() || k < 0 || k >= ResultRow::CellCount)
        return QString();
    return m_cellNotes.value(uint64_t(m_rows[size_t(row)].serial) * ResultRow::CellCount +
                             uint64_t(k));
}

void ResultsModel::setCellNote(int row, int k, const QString& note) {
    if (row < 0 || row >= count() || k < 0 || k >= ResultRow::CellCount)
        return;
    const uint64_t key = uint64_t(m_rows[size_t(row)].serial) * ResultRow::CellCount + uint64_t(k);
    if (m_cellNotes.value(key) == note)
        return;
    if (note.isEmpty())
        m_cellNotes.remove(key);
    else
        m_cellNotes.insert(key, note);
    const QModelIndex i = index(row, k + 1);
    emit dataChanged(i, i, {Qt::ToolTipRole});
}

void ResultsModel::setConflict(int row, const QStringList& macs) {
    if (row < 0 || row >= count())
        return;
    const uint32_t serial = m_rows[size_t(row)].serial;
    if (m_conflicts.value(serial) == macs)
        return;
    if (macs.isEmpty())
        m_conflicts.remove(serial);
    else
        m_conflicts.insert(serial, macs);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1),
                     {Qt::DisplayRole, Qt::ToolTipRole, ConflictRole});
    if (m_sortColumn == ColChange)
        checkSortOrder(row, row);
}

QStringList ResultsModel::conflictMacs(int row) const {
    if (row < 0 || row >= count() || m_conflicts.isEmpty())
        return QStringList();
    return m_conflicts.value(m_rows[size_t(row)].serial);
}

bool ResultsModel::hasConflict(int row) const {
    return row >= 0 && row < count() && hasConflict(m_rows[size_t(row)]);
}

bool ResultsModel::captionIsHostName(const StoredRow& r) const {
    if (r.captionText == NumberCaption || r.ipv6Caption)
        return false;
    const QString& caption = m_texts.text(r.captionText);
    // An IPv6 address written otherwise ("FE80::1%eth0") names no host
    // either; no host name holds a colon.
    if (caption.contains(u':') && Ipv6Address::parse(caption))
        return false;
    const bool letter =
        std::any_of(caption.begin(), caption.end(), [](QChar c) { return c.isLetter(); });
    // Hexadecimal and octal forms hold letters too ("0x0a.0.0.1").
    return letter && !Ipv4Address::fromDottedQuad(caption) &&
           !Ipv4Address::fromNumericName(caption);
}

bool ResultsModel::captionIsHostName(int row) const {
    return row >= 0 && row < count() && captionIsHostName(m_rows[size_t(row)]);
}

void ResultsModel::setName(int row, NameSource source, const QString& name) {
    if (row < 0 || row >= count())
        return;
    const StoredRow& r = m_rows[size_t(row)];
    const auto it = m_names.constFind(r.serial);
    HostNames names = it == m_names.constEnd() ? HostNames() : *it;
    const bool changed = names.of(source) != name;
    names.of(source) = name;
    if (names.empty())
        m_names.remove(r.serial);
    else
        m_names.insert(r.serial, names);
    QString best = names.best();
    if (best.isEmpty())
        best = ownName(row);
    if (!best.isEmpty() && best != cell(row, CellHostName)) {
        setCell(row, CellHostName, best);
        return;
    }
    if (changed) {
        const QModelIndex i = index(row, ColHostName);
        emit dataChanged(i, i, {Qt::ToolTipRole});
    }
}

HostNames ResultsModel::names(int row) const {
    if (row < 0 || row >= count() || m_names.isEmpty())
        return HostNames();
    return m_names.value(m_rows[size_t(row)].serial);
}

void ResultsModel::clearNames(int row) {
    if (row < 0 || row >= count() || !m_names.remove(m_rows[size_t(row)].serial))
        return;
    const QModelIndex i = index(row, ColHostName);
    emit dataChanged(i, i, {Qt::ToolTipRole});
}

ResultsModel::TextPool::Handle ResultsModel::linkingMac(const StoredRow& r) const {
    if (r.state != HostState::Alive || changeOf(r) == HostChange::Gone)
        return TextPool::None;
    const TextPool::Handle h = r.cells[CellMac];
    if (h == TextPool::Empty)
        return TextPool::None;
    const QString& mac = m_texts.text(h);
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{2}([-:][0-9A-Fa-f]{2}){5}$"));
    if (!pattern.match(mac).hasMatch() || mac == QLatin1String("00-00-00-00-00-00"))
        return TextPool::None;
    return h;
}

QStringList ResultsModel::sameMacAddresses(int row) const {
    if (row < 0 || row >= count())
        return QStringList();
    const TextPool::Handle mac = linkingMac(m_rows[size_t(row)]);
    if (mac == TextPool::None)
        return QStringList();
    QStringList out;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Handles are equal exactly when the texts are.
        if (int(i) != row && m_rows[i].cells[CellMac] == mac && linkingMac(m_rows[i]) == mac) {
            if (out.size() + 1 >= MaxSameMacRows)
                return QStringList();
            out << captionOf(m_rows[i]);
        }
    }
    return out;
}

std::vector<QStringList> ResultsModel::sameMacAddressesOfAll() const {
    std::vector<QStringList> out(m_rows.size());
    QHash<TextPool::Handle, std::vector<int>> byMac;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (const TextPool::Handle mac = linkingMac(m_rows[i]); mac != TextPool::None)
            byMac[mac].push_back(int(i));
    }
    for (const std::vector<int>& rows : std::as_const(byMac)) {
        if (rows.size() < 2 || rows.size() > size_t(MaxSameMacRows))
            continue;
        for (const int i : rows) {
            for (const int j : rows) {
                if (j != i)
                    out[size_t(i)] << captionOf(m_rows[size_t(j)]);
            }
        }
    }
    return out;
}

void ResultsModel::setGivenNames(QHash<IpAddress, QString> names) {
    m_givenNames = std::move(names);
}

QString ResultsModel::ownName(int row) const {
    if (row < 0 || row >= count())
        return QString();
    const StoredRow& r = m_rows[size_t(row)];
    if (captionIsHostName(r))
        return m_texts.text(r.captionText);
    if (m_givenNames.isEmpty())
        return QString();
    const std::optional<IpAddress> a = hostAddress(row);
    return a ? m_givenNames.value(*a) : QString();
}

void ResultsModel::fillNamesFromCaptions() {
    int first = -1;
    int last = -1;
    std::vector<int> given;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        StoredRow& r = m_rows[i];
        if (r.state != HostState::Alive || r.cells[CellHostName] != TextPool::Empty)
            continue;
        if (!captionIsHostName(r)) {
            if (!m_givenNames.isEmpty() && !ownName(int(i)).isEmpty())
                given.push_back(int(i));
            continue;
        }
        r.cells[CellHostName] = r.captionText;
        m_texts.retain(r.captionText);
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    // A few rows at most: targets named one by one.
    for (const int row : given)
        setCell(row, CellHostName, ownName(row));
    if (first < 0)
        return;
    emit dataChanged(index(first, ColHostName), index(last, ColHostName),
                     {Qt::DisplayRole, Qt::ToolTipRole});
    if (m_sortColumn == ColHostName)
        checkSortOrder(first, last);
}

QString ResultsModel::servicesText(const std::vector<HostService>& services) {
    QStringList words;
    for (const HostService& s : services) {
        const QString word = shortServiceName(s.type);
        if (!word.isEmpty() && !words.contains(word))
            words << word;
    }
    return words.join(u' ');
}

void ResultsModel::setServices(int row, std::vector<HostService> services) {
    if (row < 0 || row >= count())
        return;
    const uint32_t serial = m_rows[size_t(row)].serial;
    const QString text = servicesText(services);
    const bool changed = m_services.value(serial) != services;
    if (services.empty())
        m_services.remove(serial);
    else
        m_services.insert(serial, std::move(services));
    if (text != cell(row, CellServices)) {
        setCell(row, CellServices, text);
    } else if (changed) {
        const QModelIndex i = index(row, ColServices);
        emit dataChanged(i, i, {Qt::ToolTipRole});
    }
}

std::vector<HostService> ResultsModel::services(int row) const {
    if (row < 0 || row >= count() || m_services.isEmpty())
        return {};
    return m_services.value(m_rows[size_t(row)].serial);
}

QStringList ResultsModel::nameLines(const StoredRow& r) const {
    QStringList lines;
    const auto it = m_names.constFind(r.serial);
    if (it == m_names.constEnd())
        return lines;
    if (!it->netbios.isEmpty())
        lines << QCoreApplication::translate("ResultsModel", "NetBIOS: %1").arg(it->netbios);
    if (!it->mdns.isEmpty())
        lines << QCoreApplication::translate("ResultsModel", "mDNS: %1").arg(it->mdns);
    if (!it->dns.isEmpty())
        lines << QCoreApplication::translate("ResultsModel", "DNS: %1").arg(it->dns);
    return lines;
}

QStringList ResultsModel::serviceLines(const StoredRow& r) const {
    QStringList lines;
    const auto it = m_services.constFind(r.serial);
    if (it == m_services.constEnd())
        return lines;
    for (const HostService& s : *it) {
        const QString type = shortServiceName(s.type);
        QString line;
        if (s.port != 0)
            line = s.name.isEmpty()
                       ? QCoreApplication::translate("ResultsModel", "%1 (port %2)")
                             .arg(type)
                             .arg(s.port)
                       : QCoreApplication::translate("ResultsModel", "%1: %2 (port %3)")
                             .arg(type, s.name)
                             .arg(s.port);
        else
            line = s.name.isEmpty()
                       ? type
                       : QCoreApplication::translate("ResultsModel", "%1: %2").arg(type, s.name);
        if (!s.details.isEmpty())
            line += u' ' + s.details.join(QStringLiteral(", "));
        lines << line;
    }
    return lines;
}

void ResultsModel::markEmptyCells(int firstCell, int lastCell, const QString& liveMark,
                                  const QString& deadMark) {
    firstCell = std::max(firstCell, 0);
    lastCell = std::min(lastCell, ResultRow::CellCount - 1);
    int firstRow = -1;
    int lastRow = -1;
    // Each mark is looked up once, not once a cell: held here while the
    // cells take their uses.
    const TextPool::Handle live = m_texts.acquire(liveMark);
    const TextPool::Handle dead = m_texts.acquire(deadMark);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        StoredRow& row = m_rows[r];
        for (int k = firstCell; k <= lastCell; ++k) {
            TextPool::Handle& h = row.cells[size_t(k)];
            if (h != TextPool::Empty && !m_texts.text(h).isEmpty())
                continue;
            const TextPool::Handle old = h;
            h = row.state == HostState::Alive ? live : dead;
            m_texts.retain(h);
            m_texts.release(old);
            if (firstRow < 0)
                firstRow = int(r);
            lastRow = int(r);
        }
    }
    m_texts.release(live);
    m_texts.release(dead);
    if (firstRow < 0)
        return;
    emit dataChanged(index(firstRow, firstCell + 1), index(lastRow, lastCell + 1),
                     {Qt::DisplayRole, Qt::ToolTipRole});
    if (m_sortColumn >= firstCell + 1 && m_sortColumn <= lastCell + 1)
        checkSortOrder(firstRow, lastRow);
}

void ResultsModel::setState(int row, HostState state) {
    if (row < 0 || row >= count() || m_rows[size_t(row)].state == state)
        return;
    StoredRow& r = m_rows[size_t(row)];
    m_alive += state == HostState::Alive ? 1 : -1;
    r.state = state;
    if (state == HostState::Alive)
        r.waiting = false;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::DecorationRole, StateRole, WaitingRole});
}

bool ResultsModel::isWaiting(int row) const {
    if (row < 0 || row >= count())
        return false;
    const StoredRow& r = m_rows[size_t(row)];
    return r.state != HostState::Alive && r.waiting;
}

void ResultsModel::setWaiting(int row, bool waiting) {
    if (row < 0 || row >= count())
        return;
    StoredRow& r = m_rows[size_t(row)];
    waiting = waiting && r.state != HostState::Alive;
    if (r.waiting == waiting)
        return;
    r.waiting = waiting;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::DecorationRole, WaitingRole});
}

void ResultsModel::setEveryRowWaiting() {
    int first = -1;
    int last = -1;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        StoredRow& row = m_rows[r];
        if (row.waiting || row.state == HostState::Alive)
            continue;
        row.waiting = true;
        if (first < 0)
            first = int(r);
        last = int(r);
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, 0), {Qt::DecorationRole, WaitingRole});
}

void ResultsModel::clearRows() {
    const bool hadRows = !m_rows.empty();
    if (hadRows)
        beginResetModel();
    // Storage is given back, not kept: the next scan may be far smaller.
    m_rows = std::vector<StoredRow>();
    m_ipv6Captions = std::vector<Ipv6Address>();
    m_positionOf = std::vector<int32_t>();
    m_captionSlots = std::vector<uint32_t>();
    m_captionsIndexed = 0;
    m_texts.clear();
    m_history = QHash<uint32_t, RowHistory>();
    m_cellNotes = QHash<uint64_t, QString>();
    m_conflicts = QHash<uint32_t, QStringList>();
    m_names = QHash<uint32_t, HostNames>();
    m_services = QHash<uint32_t, std::vector<HostService>>();
    m_marked = 0;
    m_alive = 0;
    m_idBase = m_nextId;
    if (!hadRows)
        return;
    endResetModel();
}

void ResultsModel::clearCells() {
    clearChanges();
    m_cellNotes.clear();
    m_names.clear();
    m_services.clear();
    const bool hadConflicts = !m_conflicts.isEmpty();
    m_conflicts.clear();
    if (m_rows.empty())
        return;
    for (StoredRow& r : m_rows) {
        if (r.captionText != NumberCaption && !r.ipv6Caption) {
            r.hasAddress = false;
            r.address = 0;
        }
        for (TextPool::Handle& h : r.cells) {
            m_texts.release(h);
            h = TextPool::Empty;
        }
    }
    emit dataChanged(index(0, hadConflicts ? 0 : 1), index(count() - 1, ColumnCount - 1),
                     hadConflicts ? QList<int>{Qt::DisplayRole, Qt::ToolTipRole, ConflictRole}
                                  : QList<int>{Qt::DisplayRole, Qt::ToolTipRole});
    if (m_sortColumn != ColIP)
        checkSortOrder(0, count() - 1);
}

void ResultsModel::deleteRow(int index) {
    if (index < 0 || index >= count())
        return;
    const StoredRow gone = m_rows[size_t(index)];
    beginRemoveRows(QModelIndex(), index, index);
    forgetCaption(gone.serial);
    if (gone.captionText != NumberCaption)
        m_texts.release(gone.captionText);
    for (TextPool::Handle h : gone.cells)
        m_texts.release(h);
    m_positionOf[gone.serial] = -1;
    if (changeOf(gone) != HostChange::None)
        --m_marked;
    if (gone.state == HostState::Alive)
        --m_alive;
    m_history.remove(gone.serial);
    m_conflicts.remove(gone.serial);
    m_names.remove(gone.serial);
    m_services.remove(gone.serial);
    if (!m_cellNotes.isEmpty()) {
        for (int k = 0; k < ResultRow::CellCount; ++k)
            m_cellNotes.remove(uint64_t(gone.serial) * ResultRow::CellCount + uint64_t(k));
    }
    m_rows.erase(m_rows.begin() + index);
    // Rows after the gap moved up. Moving them costs a walk anyway; keeping
    // their positions now keeps every later lookup free of one.
    for (size_t i = size_t(index); i < m_rows.size(); ++i)
        m_positionOf[m_rows[i].serial] = int32_t(i);
    endRemoveRows();
}

std::vector<int32_t> ResultsModel::collationRanks(const std::vector<QString>& texts) {
    std::vector<int32_t> rank(texts.size());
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

int ResultsModel::compareStored(const StoredRow& a, const StoredRow& b,
                                std::optional<QCollator>& collator) const {
    auto collate = [&](const QString& x, const QString& y) {
        if (!collator) {
            collator.emplace();
            collator->setCaseSensitivity(Qt::CaseInsensitive);
        }
        return collator->compare(x.toCaseFolded(), y.toCaseFolded());
    };
    const int column = m_sortColumn;
    const bool ascending = m_sortOrders[size_t(column)] != Qt::DescendingOrder;
    auto directed = [&](int r) { return ascending ? r : -r; };
    const int64_t va = sortValue(a);
    const int64_t vb = sortValue(b);
    const int byAddress = compareAddresses(a, va, b, vb);
    // The same steps as sortByColumn's.
    if (column == ColIP) {
        const bool ea = a.captionText == TextPool::Empty;
        const bool eb = b.captionText == TextPool::Empty;
        if (ea != eb)
            return ea ? 1 : -1;
        if (byAddress != 0)
            return directed(byAddress);
    } else if (column == ColChange) {
        const int32_t ra = changeColumnRank(a);
        const int32_t rb = changeColumnRank(b);
        const bool ea = ra == 0;
        const bool eb = rb == 0;
        if (ea != eb)
            return ea ? 1 : -1;
        if (ra != rb)
            return directed(ra < rb ? -1 : 1);
    } else {
        const TextPool::Handle ha = a.cells[size_t(column - 1)];
        const TextPool::Handle hb = b.cells[size_t(column - 1)];
        const bool ea = ha == TextPool::Empty;
        const bool eb = hb == TextPool::Empty;
        if (ea != eb)
            return ea ? 1 : -1;
        if (ha != hb) {
            const int r = collate(m_texts.text(ha), m_texts.text(hb));
            if (r != 0)
                return directed(r);
        }
    }
    const bool aName = va < 0;
    const bool bName = vb < 0;
    if (aName != bName)
        return aName ? 1 : -1;
    if (byAddress != 0)
        return byAddress;
    if (aName && a.captionText != b.captionText) {
        const int r = collate(m_texts.text(a.captionText), m_texts.text(b.captionText));
        if (r != 0)
            return r;
    }
    if (captionKey(a) != captionKey(b)) {
        const int byText = QString::compare(captionOf(a), captionOf(b), Qt::CaseSensitive);
        if (byText != 0)
            return byText;
    }
    return a.serial < b.serial ? -1 : a.serial > b.serial ? 1 : 0;
}

void ResultsModel::checkSortOrder(int first, int last) {
    if (!sortMarkShown())
        return;
    const int n = count();
    first = std::max(first, 1);
    last = std::min(last + 1, n - 1);
    std::optional<QCollator> collator;
    for (int i = first; i <= last; ++i) {
        if (compareStored(m_rows[size_t(i - 1)], m_rows[size_t(i)], collator) > 0) {
            m_marks[size_t(m_sortColumn)] = HeaderMark::None;
            emit headerDataChanged(Qt::Horizontal, m_sortColumn, m_sortColumn);
            emit sortStateChanged();
            return;
        }
    }
}

void ResultsModel::restoreSort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount)
        return;
    m_marks[size_t(m_sortColumn)] = HeaderMark::None;
    m_sortColumn = column;
    // The click below advances it to the direction asked for.
    m_sortOrders[size_t(column)] =
        order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortByColumn(column);
}

void ResultsModel::resetSort() {
    m_sortColumn = 0;
    m_sortOrders.fill(std::nullopt);
    m_marks.fill(HeaderMark::None);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    emit sortStateChanged();
}

void ResultsModel::sortByColumn(int column) {
    if (column < 0 || column >= ColumnCount)
        return;
    std::optional<Qt::SortOrder>& direction = m_sortOrders[column];
    // A click on the sorted column turns its direction; another column
    // sorts the way it did last, or ascending the first time.
    if (column == m_sortColumn && direction)
        direction = *direction == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else if (column != m_sortColumn)
        m_marks[m_sortColumn] = HeaderMark::None;
    if (!direction)
        direction = Qt::AscendingOrder;
    m_marks[column] = *direction == Qt::AscendingOrder ? HeaderMark::Up : HeaderMark::Down;
    m_sortColumn = column;

    // Rows that already stand in the address order (a range swept low to
    // high) stay as they are: no keys, no sort, no new layout for the view.
    if (column == ColIP) {
        std::optional<QCollator> collator;
        bool inOrder = true;
        for (int i = 1; i < count() && inOrder; ++i)
            inOrder = compareStored(m_rows[size_t(i - 1)], m_rows[size_t(i)], collator) <= 0;
        if (inOrder) {
            emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
            emit sortStateChanged();
            return;
        }
    }

    // Each row gets integer keys per sort, so the sort itself compares
    // numbers: for the address column the numeric form of the sortable key,
    // for a text column the rank of the cell's collation key; then, for rows
    // that tie, the address's number (-1 for a caption that is not one) and
    // the rank of such a caption's text. Equal texts share a pooled handle,
    // so collation keys are made once per distinct text ("N/S", "N/A", one
    // workgroup cost one each).
    const bool ascending = *direction == Qt::AscendingOrder;
    const int n = count();
    struct Keyed {
        int64_t address;
        int32_t key;
        int32_t nameRank;
        int32_t row;
        // The column's cell is empty: last in either direction.
        bool empty;
    };
    std::vector<Keyed> keyed(static_cast<size_t>(n));
    // Distinct handles of a column (or of the captions kept as text) in
    // order of first use, each handle's slot among them.
    std::vector<int32_t> slotOfHandle;
    auto rankHandles = [&](auto handleOf, auto store) {
        slotOfHandle.assign(m_texts.capacity(), -1);
        std::vector<QString> distinct;
        for (int i = 0; i < n; ++i) {
            const TextPool::Handle h = handleOf(i);
            if (h == TextPool::None)
                continue;
            if (slotOfHandle[h] < 0) {
                slotOfHandle[h] = int32_t(distinct.size());
                distinct.push_back(m_texts.text(h));
            }
        }
        const std::vector<int32_t> rank = collationRanks(distinct);
        for (int i = 0; i < n; ++i) {
            const TextPool::Handle h = handleOf(i);
            if (h != TextPool::None)
                store(keyed[size_t(i)], rank[size_t(slotOfHandle[h])]);
        }
    };
    // IPv6 captions take the numbers above every IPv4 one, in their order.
    std::vector<int32_t> ipv6Rows;
    for (int i = 0; i < n; ++i)
        if (m_rows[size_t(i)].ipv6Caption)
            ipv6Rows.push_back(i);
    std::vector<int64_t> ipv6Rank(ipv6Rows.empty() ? 0 : static_cast<size_t>(n));
    if (!ipv6Rows.empty()) {
        const auto addressOfRow = [&](int32_t i) -> const Ipv6Address& {
            return m_ipv6Captions[size_t(m_rows[size_t(i)].address)];
        };
        std::sort(ipv6Rows.begin(), ipv6Rows.end(),
                  [&](int32_t a, int32_t b) { return addressOfRow(a) < addressOfRow(b); });
        int64_t rank = 0;
        for (size_t k = 0; k < ipv6Rows.size(); ++k) {
            if (k > 0 && !(addressOfRow(ipv6Rows[k - 1]) == addressOfRow(ipv6Rows[k])))
                ++rank;
            ipv6Rank[size_t(ipv6Rows[k])] = Ipv6SortValue + rank;
        }
        ipv6Rows = std::vector<int32_t>();
    }
    for (int i = 0; i < n; ++i) {
        const StoredRow& r = m_rows[size_t(i)];
        const int64_t address = r.ipv6Caption ? ipv6Rank[size_t(i)] : sortValue(r);
        bool empty = false;
        if (column == ColIP)
            empty = r.captionText == TextPool::Empty;
        else if (column == ColChange)
            empty = changeColumnRank(r) == 0;
        else
            empty = r.cells[size_t(column - 1)] == TextPool::Empty;
        keyed[size_t(i)] = {address, 0, 0, i, empty};
    }
    rankHandles(
        [&](int i) {
            const StoredRow& r = m_rows[size_t(i)];
            if (r.captionText == NumberCaption || keyed[size_t(i)].address >= 0)
                return TextPool::None;
            return r.captionText;
        },
        [](Keyed& k, int32_t rank) { k.nameRank = rank; });
    if (column == ColChange) {
        for (int i = 0; i < n; ++i)
            keyed[size_t(i)].key = changeColumnRank(m_rows[size_t(i)]);
    } else if (column != ColIP) {
        rankHandles([&](int i) { return m_rows[size_t(i)].cells[size_t(column - 1)]; },
                    [](Keyed& k, int32_t rank) { k.key = rank; });
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.empty != b.empty)
            return b.empty;
        if (column == ColIP) {
            if (a.address != b.address)
                return ascending ? a.address < b.address : a.address > b.address;
        } else if (a.key != b.key) {
            return ascending ? a.key < b.key : a.key > b.key;
        }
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
        const StoredRow& ra = m_rows[size_t(a.row)];
        const StoredRow& rb = m_rows[size_t(b.row)];
        if (captionKey(ra) != captionKey(rb)) {
            const int byText = QString::compare(captionOf(ra), captionOf(rb), Qt::CaseSensitive);
            if (byText != 0)
                return byText < 0;
        }
        return ra.serial < rb.serial;
    });
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = keyed[size_t(i)].row;
    keyed = std::vector<Keyed>();
    bool moved = false;
    for (int i = 0; i < n && !moved; ++i)
        moved = order[size_t(i)] != i;
    if (!moved) {
        emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
        emit sortStateChanged();
        return;
    }

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> newPos(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        newPos[size_t(order[size_t(i)])] = i;
    // Rows move along the permutation's cycles in place: no second list of
    // rows is built.
    std::vector<bool> placed(static_cast<size_t>(n), false);
    for (int start = 0; start < n; ++start) {
        if (placed[size_t(start)] || order[size_t(start)] == start) {
            placed[size_t(start)] = true;
            continue;
        }
        const StoredRow held = m_rows[size_t(start)];
        int j = start;
        while (order[size_t(j)] != start) {
            m_rows[size_t(j)] = m_rows[size_t(order[size_t(j)])];
            placed[size_t(j)] = true;
            j = order[size_t(j)];
        }
        m_rows[size_t(j)] = held;
        placed[size_t(j)] = true;
    }
    for (int i = 0; i < n; ++i)
        m_positionOf[m_rows[size_t(i)].serial] = i;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before)
        after.append(index(newPos[size_t(idx.row())], idx.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    emit sortStateChanged();
}

void ResultsModel::removeAll() {
    clearRows();
}

HostChange ResultsModel::change(int row) const {
    if (row < 0 || row >= count())
        return HostChange::None;
    return changeOf(m_rows[size_t(row)]);
}

bool ResultsModel::isGoneRow(int row) const {
    return row >= 0 && row < count() && (m_rows[size_t(row)].change & GoneRowFlag) != 0;
}

std::optional<HostSeen> ResultsModel::seen(int row) const {
    if (row < 0 || row >= count())
        return std::nullopt;
    const auto it = m_history.constFind(m_rows[size_t(row)].serial);
    if (it == m_history.constEnd() || it->lastSeen == 0)
        return std::nullopt;
    return HostSeen{QDateTime::fromMSecsSinceEpoch(it->firstSeen, Qt::UTC),
                    QDateTime::fromMSecsSinceEpoch(it->lastSeen, Qt::UTC)};
}

void ResultsModel::clearChanges() {
    const bool hadMarks = m_marked > 0 || !m_history.isEmpty();
    // The rows appended for gone hosts go, in runs of neighbours from the
    // end, so each removal is one announcement; when they are scattered
    // through the list (a sort mixed them in), the list is announced anew.
    std::vector<std::pair<int, int>> runs;
    for (int i = count() - 1; i >= 0; --i) {
        if ((m_rows[size_t(i)].change & GoneRowFlag) == 0)
            continue;
        if (!runs.empty() && runs.back().first == i + 1)
            runs.back().first = i;
        else
            runs.emplace_back(i, i);
    }
    auto removeRun = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            const StoredRow& gone = m_rows[size_t(i)];
            forgetCaption(gone.serial);
            if (gone.captionText != NumberCaption)
                m_texts.release(gone.captionText);
            for (TextPool::Handle h : gone.cells)
                m_texts.release(h);
            m_names.remove(gone.serial);
            m_services.remove(gone.serial);
            m_positionOf[gone.serial] = -1;
        }
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        for (size_t i = size_t(first); i < m_rows.size(); ++i)
            m_positionOf[m_rows[i].serial] = int32_t(i);
    };
    constexpr size_t ManyRuns = 32;
    const bool reset = runs.size() > ManyRuns;
    if (reset)
        beginResetModel();
    for (const auto& [first, last] : runs) {
        if (!reset)
            beginRemoveRows(QModelIndex(), first, last);
        removeRun(first, last);
        if (!reset)
            endRemoveRows();
    }
    for (StoredRow& r : m_rows)
        r.change = 0;
    m_marked = 0;
    m_history = QHash<uint32_t, RowHistory>();
    if (reset)
        endResetModel();
    else if (hadMarks && !m_rows.empty())
        emit dataChanged(index(0, 0), index(count() - 1, ColumnCount - 1));
    if (hadMarks && m_sortColumn == ColChange)
        checkSortOrder(0, count() - 1);
}

void ResultsModel::applyChanges(const ScanChanges& changes) {
    clearChanges();
    const int before = count();
    auto remember = [&](uint32_t serial, const QString& address) {
        const auto seen = changes.seen.constFind(address);
        const auto mac = changes.previousMac.constFind(address);
        if (seen == changes.seen.constEnd() && mac == changes.previousMac.constEnd())
            return;
        RowHistory& h = m_history[serial];
        if (seen != changes.seen.constEnd() && seen->lastSeen.isValid()) {
            h.firstSeen = seen->firstSeen.toMSecsSinceEpoch();
            h.lastSeen = seen->lastSeen.toMSecsSinceEpoch();
        }
        if (mac != changes.previousMac.constEnd())
            h.previousMac = *mac;
    };
    // Looked up by address, so the cost follows the hosts the history
    // knows, not the length of the list.
    for (auto it = changes.seen.constBegin(); it != changes.seen.constEnd(); ++it)
        for (int i : indexesOfCaption(it.key()))
            remember(m_rows[size_t(i)].serial, it.key());
    for (auto it = changes.previousMac.constBegin(); it != changes.previousMac.constEnd(); ++it)
        if (!changes.seen.contains(it.key()))
            for (int i : indexesOfCaption(it.key()))
                remember(m_rows[size_t(i)].serial, it.key());
    for (auto it = changes.changes.constBegin(); it != changes.changes.constEnd(); ++it) {
        if (it.value() == HostChange::Gone || it.value() == HostChange::None)
            continue;
        for (int i : indexesOfCaption(it.key())) {
            StoredRow& r = m_rows[size_t(i)];
            if (r.state == HostState::Alive)
                setRowChange(r, uint8_t(it.value()));
        }
    }
    std::vector<const HostSnapshot*> appended;
    for (const HostSnapshot& g : changes.gone) {
        const QVector<int> rows = indexesOfCaption(g.address);
        if (rows.isEmpty()) {
            appended.push_back(&g);
            continue;
        }
        // A host that answers now is not gone, whatever the history says.
        const bool anyAlive = std::any_of(rows.begin(), rows.end(), [&](int i) {
            return m_rows[size_t(i)].state == HostState::Alive;
        });
        if (anyAlive)
            continue;
        for (int i : rows)
            setRowChange(m_rows[size_t(i)], uint8_t(HostChange::Gone));
    }
    if (!appended.empty()) {
        const int first = count();
        beginInsertRows(QModelIndex(), first, first + int(appended.size()) - 1);
        for (const HostSnapshot* g : appended) {
            const uint64_t id = m_nextId++;
            StoredRow r{};
            r.serial = uint32_t(id - m_idBase);
            setCaption(r, g->address);
            QStringList ports;
            for (int p : g->ports)
                ports << QString::number(p);
            // How a host was found is not kept in the history.
            QString cells[ResultRow::CellCount];
            cells[CellWorkGroup] = g->workgroup;
            cells[CellHostName] = g->hostName;
            cells[CellUser] = g->user;
            cells[CellMac] = g->mac;
            cells[CellVendor] = g->vendor;
            cells[CellPort] = ports.join(u',');
            for (size_t k = 0; k < r.cells.size(); ++k)
                r.cells[k] = m_texts.acquire(cells[k]);
            r.state = HostState::Dead;
            r.change = uint8_t(HostChange::Gone) | GoneRowFlag;
            ++m_marked;
            m_rows.push_back(r);
            m_positionOf.push_back(int32_t(m_rows.size() - 1));
            indexCaption(r.serial);
            remember(r.serial, g->address);
        }
        endInsertRows();
    }
    if (before > 0 && (m_marked > 0 || !m_history.isEmpty()))
        emit dataChanged(index(0, 0), index(before - 1, ColumnCount - 1));
    if (m_sortColumn == ColChange)
        checkSortOrder(0, count() - 1);
    else if (count() > before)
        checkSortOrder(before, count() - 1);
}
