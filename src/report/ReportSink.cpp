// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/ReportSink.h"

bool ReportSink::add(const QByteArray& bytes) {
    if (m_failed)
        return false;
    if (m_held.capacity() < PieceSize)
        m_held.reserve(PieceSize + 1024);
    m_held += bytes;
    return m_held.size() < PieceSize || pass();
}

bool ReportSink::finish() {
    if (m_failed)
        return false;
    return m_held.isEmpty() || pass();
}

bool ReportSink::pass() {
    if (!deliver(m_held))
        m_failed = true;
    m_held.resize(0);
    return !m_failed;
}
