// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class DialogHooks;
class QAbstractItemModel;
class QWidget;
class ResultsModel;
class Ipv4Edit;
class WindowPlacement;
struct ScanSettings;

// The main window's smaller commands, as functions of what they act on, so
// the window only wires them to its menus and buttons. Errors they meet are
// returned for the window's error box.

// Customize IP List changed: both range controls follow the check box.
void applyCustomListMode(bool checked, Ipv4Edit& startAddressEdit, Ipv4Edit& endAddressEdit);

// Edit > Add New IP: runs the dialog and appends the accepted addresses as
// dead rows at the end of the list. Returns true when a row was added.
bool addAddress(QWidget* parent, ResultsModel& model, QString& lastAddedAddress,
                const Ipv4Edit& startAddressEdit, DialogHooks& hooks);

// Edit > Fill IP by local host: the local address into both controls.
// Fails for an address that is not four numbers; the end control is then
// left as it was.
Result<void> fillAddress(Ipv4Edit& startAddressEdit, Ipv4Edit& endAddressEdit,
                         const QString& localHostAddress);
// Edit > Copy Start IP: the start address into the end control, as numbers.
// Fails for a start field that is not a number.
Result<void> copyStartAddress(const Ipv4Edit& startAddressEdit, Ipv4Edit& endAddressEdit);

// The smb:// address that shows a host's shares, or an empty QUrl when the
// caption is neither a dotted IPv4 address nor a valid host name. Captions
// can come from any list file, so nothing else is handed to the desktop.
QUrl sharesUrl(const QString& caption);
// The same host under another scheme ("http", "https", "ssh", "smb"), with
// the same checks: empty when the caption is no address or host name. A port
// of 1 to 65535 is named in the address unless it is the scheme's own.
QUrl hostUrl(const QString& caption, const QString& scheme, int port = -1);

// The given rows of a table as tab-separated lines, each ending in a line
// break, the column captions first when withHeader. Tabs and line breaks
// inside a cell become blanks, so every row stays one line of cells. The
// columns are those given, in that order (as the table shows them); all of
// the model's, in its order, when none are given.
QString rowsAsText(const QAbstractItemModel& model, const QList<int>& rows, bool withHeader,
                   const QList<int>& columns = {});
// The shell commands tell the user, in a box owned by parent, when the
// desktop cannot open the address.
// View > Open the IP: opens the host of the selected row (a model row);
// nothing for -1.
void openAddress(const ResultsModel& model, int row, QWidget* parent = nullptr);
// Help > Online Help and Help > Homepage.
void openHelp(QWidget* parent = nullptr);
void openHomepage(QWidget* parent = nullptr);
// Help > About: the About box, modal.
void showAbout(QWidget* parent);

// Edit > Options: runs the Options dialog; after OK calls rearmTimer (the
// window's controller.armTimer()). Returns true on OK.
bool showOptions(QWidget* parent, ScanSettings& settings, const QString& optionsPath,
                 WindowPlacement* placement, const std::function<void()>& rearmTimer);
