// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Turns the user's port text into the ordered list of distinct port entries
// that a sweep probes. Never fails: any character that is not an ASCII digit
// separates entries and a dash joins two numbers into a range. A single entry
// keeps its text as typed (080 stays 080) and is a duplicate only of the same
// text; range members are plain decimal text and duplicates of any entry of
// the same value. Entries above 65535 (including digit runs too long for any
// integer) are outside the port space: they are left out, and their texts are
// added to `dropped` when given, so a caller can tell the user.
//
// Costs time linear in the length of the text plus the size of the result.
QStringList parsePortList(const QString& text, QStringList* dropped = nullptr);

// What parsePortList leaves out of `text`, in the order typed, so the user can
// be told: each run of characters that are neither digits, dashes, commas,
// semicolons nor white space ("abc", "/tcp"), and each number above 65535.
// Every occurrence is listed.
QStringList portListLeftOut(const QString& text);

// The port number of an entry text from parsePortList (0..65535), or -1 for a
// text that is not one.
int portEntryValue(const QString& entry);
