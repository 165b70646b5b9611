// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/HostNames.h"
#include "model/HostRecord.h"
#include "model/HostState.h"
#include "model/IpAddress.h"
#include "model/Ipv4Address.h"
#include "model/Ipv6Address.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One host of the results list: its address text (the caption), eight text
// cells and whether it answered. The id never changes while
// the row exists and is never reused, so a step that found a row earlier can
// tell whether it still exists after sorting, removal or a new scan.
// The list stores rows in a compact form; this is a copy of one, made on
// request.
struct ResultRow {
    // The one place that says how many text cells a row has.
    static constexpr int CellCount = 8;
    uint64_t id = 0;
    QString caption;
    std::array<QString, CellCount> cells;
    HostState state = HostState::Dead;
    // The ping sweep probes the row even when its text ends in ".0" or "255":
    // a host of a network block, whose own network and broadcast addresses
    // were left out instead.
    bool probeDespiteEnding = false;
    // What the row changed against the previous scan of the same targets.
    HostChange change = HostChange::None;
};

enum class HeaderMark { None, Up, Down };

// The results list with its sort state. UI thread only; the selection is
// the view's.
class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColIP,
        ColWorkGroup,
        ColHostName,
        ColUser,
        ColMac,
        ColVendor,
        ColSeenBy,
        ColServices,
        ColPort,
        ColChange
    };
    // The caption, the cells, and the change against the previous scan.
    static constexpr int ColumnCount = 2 + ResultRow::CellCount;
    // CellSeenBy holds how the ping sweep found the host, blank-separated
    // words: "echo", "arp", "neighbour", "tcp:443".
    // CellServices holds the short names of the DNS-SD services the host
    // announces, blank-separated: "ipp http ssh" (see setServices).
    enum Cell {
        CellWorkGroup,
        CellHostName,
        CellUser,
        CellMac,
        CellVendor,
        CellSeenBy,
        CellServices,
        CellPort
    };
    // data() of column 0 with this role gives the row's HostState as an int.
    static constexpr int StateRole = Qt::UserRole + 1;
    // data() of any column with this role gives the row's HostChange as an int.
    static constexpr int ChangeRole = Qt::UserRole + 2;
    // data() of any column with this role gives the row's first-seen and
    // last-seen line (and the MAC it had before, when that changed); empty
    // when the history has not seen the host.
    static constexpr int SeenTextRole = Qt::UserRole + 3;
    // data() of column 0 with this role: true while the row has no answer
    // and its probe has not ended (the row is neither live nor dead yet).
    static constexpr int WaitingRole = Qt::UserRole + 4;
    // data() of any column with this role: true when more than one MAC
    // answered for the row's address (see setConflict).
    static constexpr int ConflictRole = Qt::UserRole + 5;
    static const QStringList& columnCaptions();

    explicit ResultsModel(QObject* parent = nullptr);

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Pictures shown before the caption of dead and live rows (opaque to the
    // model; the window gives it icons).
    void setStateDecorations(const QVariant& dead, const QVariant& live);
    // The picture of a row that waits for its probe's end (invalid: none).
    void setWaitingDecoration(const QVariant& waiting);
    // The text colour (Qt::ForegroundRole) of rows marked Gone, and the
    // picture before their caption (opaque too; invalid: the dead one).
    void setGoneStyle(const QVariant& foreground, const QVariant& decoration);

    // The Change column's text: "New", "Gone", "Changed", or empty.
    static QString changeText(HostChange change);
    // The Change column's text of a row with an address conflict, shown in
    // place of changeText.
    static QString conflictText();
    // What the Change column shows for the row: conflictText() when it has
    // a conflict, else changeText of its change.
    QString changeColumnText(int row) const;

    // Rows
    int count() const { return int(m_rows.size()); }
    // A copy of the row at index (0 <= index < count()).
    ResultRow row(int index) const;
    // The row's caption and id without copying the rest of it.
    QString caption(int row) const;
    // The caption's address when the row keeps it as a number (a dotted
    // address written as Ipv4Address::toString() writes it); nothing otherwise.
    std::optional<Ipv4Address> captionNumber(int row) const;
    // The address that the row's host has: the caption's
    // number, or for any other caption (a host name, an address with leading
    // zeros) what the ping sweep last probed for it; nothing when neither.
    // Later steps use this, never their own reading of the caption.
    std::optional<Ipv4Address> address(int row) const;
    // The ping sweep's address for a row whose caption is not kept as a
    // number or an IPv6 address (ignored for one that is). Cleared with the
    // cells.
    void setAddress(int row, std::optional<Ipv4Address> address);
    // The caption's address when the row keeps it as one: a dotted address
    // as Ipv4Address::toString() writes it, or an IPv6 address as
    // Ipv6Address::toString() writes it (read once, when the row is added);
    // nothing for any other caption.
    std::optional<IpAddress> captionAddress(int row) const;
    // The address the row's host has, of either family: the caption's
    // address, else what the ping sweep last probed for it (as address()
    // gives it); nothing when neither.
    std::optional<IpAddress> hostAddress(int row) const;
    uint64_t rowId(int row) const;
    // Appends a row with empty cells; returns its id. A dead row waits until
    // setWaiting(row, false): nothing has probed it yet.
    uint64_t appendRow(const QString& caption, HostState state, bool probeDespiteEnding = false);
    // Appends rows at the end in one insertion, as appendRow would one by one.
    struct NewRow {
        QString caption;
        HostState state = HostState::Dead;
    };
    void appendRows(const std::vector<NewRow>& rows);
    bool probeDespiteEnding(int row) const { return m_rows[size_t(row)].probeDespiteEnding; }
    // First row, in the current order, whose caption equals text exactly; -1 if none.
    // Costs no walk over the list.
    int indexOfCaption(const QString& text) const;
    // Every row whose caption equals text exactly, in the current order (a
    // custom list may hold an address twice). Costs no walk over the list.
    QVector<int> indexesOfCaption(const QString& text) const;
    // Index of the row with this id, or -1 when it no longer exists.
    int indexOfId(uint64_t id) const;
    QString cell(int row, int k) const;
    // Every distinct text cell k holds in some row, each once, in no
    // particular order (the empty text included when a row has it). Costs
    // one pass over handles, no text copy per row.
    QStringList cellTexts(int k) const;
    void setCell(int row, int k, const QString& text);
    // A line the cell's tooltip adds to its text (what another source said,
    // say); empty for none. Kept until set again or the cells are cleared.
    QString cellNote(int row, int k) const;
    void setCellNote(int row, int k, const QString& note);
    // Address conflicts: every MAC that answered for the row's address when
    // more than one did; empty for none. Cleared with the cells.
    void setConflict(int row, const QStringList& macs);
    QStringList conflictMacs(int row) const;
    // One device by its other addresses: the captions of the other live rows
    // whose MAC cell holds the same real MAC as this live row's (an IPv4 and
    // an IPv6 address of one host, say), in list order; empty when none.
    // More than MaxSameMacRows rows of one MAC are no one device but a
    // device answering for others (proxy ARP, a router's anycast): such rows
    // are linked to none. Walks the list once.
    static constexpr int MaxSameMacRows = 16;
    QStringList sameMacAddresses(int row) const;
    // The same for every row at once (index: row), in one walk, for reports.
    std::vector<QStringList> sameMacAddressesOfAll() const;
    bool hasConflict(int row) const;
    // Rows with a conflict.
    int conflictCount() const { return int(m_conflicts.size()); }
    // Host names, one per source. Stores that source's name (empty clears
    // it) and sets the Host Name cell to the best name the row has: NetBIOS,
    // else mDNS, else DNS, else the caption when the caption is a host name.
    // When there is none of these, the cell is left as it is. Cleared with
    // the cells.
    void setName(int row, NameSource source, const QString& name);
    HostNames names(int row) const;
    // Drops every name of the row and leaves its Host Name cell as it is.
    void clearNames(int row);
    // The caption is not an address: it holds a letter and no form of an
    // IPv4 address the program reads ("webbox.lan", "host-1"; not
    // "10.0.0.1", "010.000.000.001" or "0x0a.0.0.1").
    bool captionIsHostName(int row) const;
    // The host names that targets were given as, by address (host order):
    // korvane-scan looks such a target up before the scan, so its row is
    // captioned by the address. Kept until set again.
    void setGivenNames(QHash<IpAddress, QString> names);
    // The name the row was given by: its caption when that is a host name,
    // else the given name of its address; empty when neither.
    QString ownName(int row) const;
    // Every live row whose Host Name cell is empty and that has an own name
    // gets it in that cell (the caption ones announced as one change).
    void fillNamesFromCaptions();
    // The DNS-SD services the host announces, in the order found. The
    // Services cell shows their distinct short names in that order,
    // blank-separated. Cleared with the cells.
    void setServices(int row, std::vector<HostService> services);
    std::vector<HostService> services(int row) const;
    // The Services cell's text for these services: "ipp http".
    static QString servicesText(const std::vector<HostService>& services);

    // Writes liveMark (a live row) or deadMark (a dead one) into every
    // empty cell firstCell..lastCell of every row, announced as one change,
    // so that marking a large list costs the view one update.
    void markEmptyCells(int firstCell, int lastCell, const QString& liveMark,
                        const QString& deadMark);
    HostState state(int row) const { return m_rows[size_t(row)].state; }
    void setState(int row, HostState state);
    // A row whose probe is out (or not yet sent) waits; it shows as dead only
    // once its probe ended without an answer. A live row never waits.
    bool isWaiting(int row) const;
    void setWaiting(int row, bool waiting);
    // setWaiting(row, true) on every row, announced as one change.
    void setEveryRowWaiting();
    // Live rows.
    int aliveCount() const { return m_alive; }
    // Clears the rows and every change mark with them.
    void clearRows();
    // Clears the cells of every row, and what clearChanges clears.
    void clearCells();

    // Change marks. A scan's changes arrive after it has finished: each row
    // whose caption has a change is marked, each host that went away is
    // marked on its (dead) row, or gets a row of its own appended (its
    // cells as the previous scan saw them, dead), and every host the
    // history has seen gets its first- and last-seen times. Announced as
    // one change of the whole list.
    void applyChanges(const ScanChanges& changes);
    // Removes every mark and seen time, and every row applyChanges
    // appended.
    void clearChanges();
    HostChange change(int row) const;
    // The row was appended for a host that went away.
    bool isGoneRow(int row) const;
    // When the history first and last saw the row's host alive.
    std::optional<HostSeen> seen(int row) const;
    // Some row is marked.
    bool hasChanges() const { return m_marked > 0; }
    void deleteRow(int index);

    // Sorting
    int sortColumn() const { return m_sortColumn; }
    // The direction the column was last sorted in (clicked while another
    // column is the sorted one, it sorts that way again); nothing while it has
    // not been sorted since the last reset.
    std::optional<Qt::SortOrder> sortOrder(int column) const { return m_sortOrders[column]; }
    HeaderMark headerMark(int column) const { return m_marks[column]; }
    void resetSort();
    // The sort state a previous session left, as if the user had sorted so;
    // the rows are sorted accordingly.
    void restoreSort(int column, Qt::SortOrder order);
    // The address column orders IPv4 addresses before IPv6 ones, each by
    // number; captions that are no address come before them all ascending,
    // after them all descending.
    // Rows that compare equal on the column are then ordered by address,
    // ascending whatever the column's direction (IPv4, then IPv6, then
    // captions that are not addresses, by text), so a sort gives the same
    // order every time. Empty cells come last in either direction.
    // Once the rows no longer stand in that order (a row appended out of
    // place, a cell of the sort column changed), the header mark goes; the
    // column keeps its direction.
    void sortByColumn(int column);

    void removeAll();

signals:
    void sortStateChanged();

private:
    // Every distinct text of the cells (and every caption that is not kept as
    // a number) is held once, with a count of the places that use it; a row
    // holds 32-bit handles. A sweep fills most cells with a few texts ("N/A",
    // "N/S", one workgroup), so they cost no allocation per row.
    class TextPool {
    public:
        using Handle = uint32_t;
        // The empty text; never counted, never freed.
        static constexpr Handle Empty = 0;
        static constexpr Handle None = 0xFFFFFFFF;

        TextPool() { clear(); }
        Handle acquire(const QString& text);
        // One more use of a handle already held.
        void retain(Handle h) {
            if (h != Empty)
                ++m_uses[h];
        }
        void release(Handle h);
        // The handle of text, or None when nothing holds it.
        Handle find(const QString& text) const;
        const QString& text(Handle h) const { return m_texts[h]; }
        // One past the highest handle in use.
        size_t capacity() const { return m_texts.size(); }
        void clear();

    private:
        std::vector<QString> m_texts;
        std::vector<uint32_t> m_uses;
        std::vector<Handle> m_free;
        QHash<QString, Handle> m_handles;
    };

    // A row as stored. The id is m_idBase + serial; the caption is the
    // number when it is a dotted address written as Ipv4Address::toString() writes it
    // (so the text comes back unchanged), else a pooled text. For an IPv6
    // address written as Ipv6Address::toString() writes it, ipv6Caption is
    // set and address indexes m_ipv6Captions; for any other text address
    // holds the probed address while hasAddress is set.
    struct StoredRow {
        uint32_t serial;
        uint32_t address;
        TextPool::Handle captionText;
        std::array<TextPool::Handle, ResultRow::CellCount> cells;
        HostState state;
        bool probeDespiteEnding;
        bool waiting;
        bool hasAddress;
        // A HostChange, with GoneRowFlag for a row applyChanges appended.
        // Fits in the row's padding: a row costs no more than without it.
        uint8_t change;
        // In the padding too.
        bool ipv6Caption;
    };
    // A row stays thirteen words: the IPv6 flag sits in the padding.
    static_assert(sizeof(StoredRow) <= 13 * sizeof(uint32_t));
    static constexpr uint8_t ChangeMask = 0x03;
    static constexpr uint8_t GoneRowFlag = 0x04;
    // The seen times of a row's host (milliseconds since the epoch) and a
    // changed host's MAC before. Only rows the history has seen have one.
    struct RowHistory {
        qint64 firstSeen = 0;
        qint64 lastSeen = 0;
        QString previousMac;
    };
    static constexpr TextPool::Handle NumberCaption = TextPool::None;
    static constexpr uint32_t FreeSlot = 0xFFFFFFFF;

    QString captionOf(const StoredRow& r) const;
    // Stores caption into r: as a number, or pooled (read as an IPv6
    // address when it is one as written).
    void setCaption(StoredRow& r, const QString& caption);
    // The caption's place among addresses for sorting: the IPv4 number, or
    // Ipv6SortValue for an IPv6 caption (then ordered among themselves by
    // address), or for any other text Ipv4Address::sortValue's (-1 for no
    // address).
    int64_t sortValue(const StoredRow& r) const;
    static constexpr int64_t Ipv6SortValue = int64_t(1) << 32;
    // Negative, zero or positive as a's caption stands before, with or after
    // b's in the address order, given their sort values.
    int compareAddresses(const StoredRow& a, int64_t va, const StoredRow& b, int64_t vb) const;
    static HostChange changeOf(const StoredRow& r) { return HostChange(r.change & ChangeMask); }
    QString seenText(const StoredRow& r) const;
    // The place of the row's Change column text in that column's order.
    int32_t changeColumnRank(const StoredRow& r) const;
    bool hasConflict(const StoredRow& r) const {
        return !m_conflicts.isEmpty() && m_conflicts.contains(r.serial);
    }
    void setRowChange(StoredRow& r, uint8_t change);
    bool captionIsHostName(const StoredRow& r) const;
    // The row's MAC cell handle when the row is alive and the cell holds a
    // real MAC (six pairs, not all zeros), else TextPool::None.
    TextPool::Handle linkingMac(const StoredRow& r) const;
    // The tooltip lines of the Host Name and Services cells that name what
    // each source gave; empty when the row has none.
    QStringList nameLines(const StoredRow& r) const;
    QStringList serviceLines(const StoredRow& r) const;
    // The caption as one number: the address itself, or 2^32 + the text's
    // handle. Two rows have equal captions exactly when their keys are equal.
    static uint64_t captionKey(const StoredRow& r);
    // The key a row with this caption has, or nothing when no row can have it.
    std::optional<uint64_t> keyOfText(const QString& text) const;
    const StoredRow& rowOfSerial(uint32_t serial) const;
    size_t slotOf(uint64_t key) const;
    void indexCaption(uint32_t serial);
    // appendRow without the view's signals.
    uint64_t pushRow(const QString& caption, HostState state, bool probeDespiteEnding);
    void forgetCaption(uint32_t serial);
    template <typename F> void forEachSerialWithKey(uint64_t key, F&& f) const;
    // For each text, its place in case-insensitive collation order; texts
    // that collate equal share one.
    static std::vector<int32_t> collationRanks(const std::vector<QString>& texts);
    // The order sortByColumn gives, for two stored rows: negative when a
    // stands before b.
    // The collator is made on first need.
    int compareStored(const StoredRow& a, const StoredRow& b,
                      std::optional<QCollator>& collator) const;
    // Clears the header mark when rows first-1..last+1 are no longer in the
    // sort's order.
    void checkSortOrder(int first, int last);
    bool sortMarkShown() const { return m_marks[size_t(m_sortColumn)] != HeaderMark::None; }

    std::vector<StoredRow> m_rows;
    TextPool m_texts;
    // The IPv6 captions' addresses, one per row added with one (kept until
    // clearRows(), as rows' serials are).
    std::vector<Ipv6Address> m_ipv6Captions;
    uint64_t m_nextId = 1;
    // Ids since the last clearRows() start here, so a row's serial fits in
    // 32 bits and indexes m_positionOf.
    uint64_t m_idBase = 1;
    // Position of each serial's row, -1 once it is deleted.
    std::vector<int32_t> m_positionOf;
    // Captions to rows with no key object per row: an open-addressed table
    // (linear probing, power-of-two size) of serials; an entry's key is read
    // from its row.
    std::vector<uint32_t> m_captionSlots;
    size_t m_captionsIndexed = 0;

    int m_sortColumn = 0;
    std::array<std::optional<Qt::SortOrder>, ColumnCount> m_sortOrders{};
    std::array<HeaderMark, ColumnCount> m_marks{};
    QVariant m_decorations[2];
    QVariant m_waitingDecoration;
    int m_alive = 0;
    QVariant m_goneForeground;
    QVariant m_goneDecoration;
    // Keyed by row serial.
    QHash<uint32_t, RowHistory> m_history;
    // Keyed by row serial * CellCount + cell; few rows have one.
    QHash<uint64_t, QString> m_cellNotes;
    // Keyed by row serial; only rows with a conflict have one.
    QHash<uint32_t, QStringList> m_conflicts;
    // Keyed by row serial; only rows some source named have one.
    QHash<uint32_t, HostNames> m_names;
    QHash<IpAddress, QString> m_givenNames;
    // Keyed by row serial; only rows that announce services have one.
    QHash<uint32_t, std::vector<HostService>> m_services;
    // Rows whose change is not None.
    int m_marked = 0;
};
