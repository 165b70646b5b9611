// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the address list its arguments expand to, one caption a line, a
// "*" after those probed despite their ending; an error goes to standard
// error with exit status 2. Host names go to the system resolver, so the
// tests run it inside a namespace that has its own hosts file.

#include "model/TargetList.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto targets = TargetList::parseAll(app.arguments().mid(1));
    const auto entries = targets ? TargetList::expand(*targets, TargetList::systemResolver())
                                 : Result<std::vector<TargetEntry>>(Unexpected(targets.error()));
    if (!entries) {
        std::fprintf(stderr, "%s\n", qPrintable(entries.error().message));
        return 2;
    }
    for (const TargetEntry& e : *entries)
        std::printf("%s%s\n", qPrintable(e.caption), e.probeDespiteEnding ? "*" : "");
    return 0;
}
