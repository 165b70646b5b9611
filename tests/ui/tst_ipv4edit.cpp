// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Ipv4Edit.h"
#include "ui/OctetEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

// Keys in a script: digits and letters as themselves, '.' period, ' ' Space,
// '>' Right, '<' Left, 'T' Tab, 'U' Shift+Tab, 'B' Backspace, 'D' Delete,
// 'H' Home, 'E' End, 'L' Shift+Left, 'R' Shift+Right, 'V' Ctrl+V, '#' keypad
// 7, '*' keypad multiply, ',' keypad decimal point (a comma layout), ':'
// keypad decimal point (a period layout), '^' Up, '-' the main keyboard's
// minus. Clicks: "{f2}" clicks the middle of field 2 of the first control,
// "{t1<}" the left edge of field 1 of the second, "{f4>}" the right edge.
static void play(const QString& script, Ipv4Edit* first = nullptr, Ipv4Edit* second = nullptr) {
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script[i];
        if (c == u'{') {
            const qsizetype close = script.indexOf(u'}', i);
            QVERIFY2(close > i + 2, qPrintable(script));
            const QString click = script.mid(i + 1, close - i - 1);
            Ipv4Edit* control = click[0] == u'f' ? first : second;
            QVERIFY2(control, qPrintable(script));
            QLineEdit* f = control->field(click[1].digitValue());
            QPoint at = f->rect().center();
            if (click.endsWith(u'<'))
                at.setX(1);
            else if (click.endsWith(u'>'))
                at.setX(f->width() - 2);
            QTest::mouseClick(f, Qt::LeftButton, {}, at);
            i = close;
            continue;
        }
        QWidget* w = QApplication::focusWidget();
        QVERIFY(w);
        switch (c.unicode()) {
        case '>':
            QTest::keyClick(w, Qt::Key_Right);
            break;
        case '<':
            QTest::keyClick(w, Qt::Key_Left);
            break;
        case 'T':
            QTest::keyClick(w, Qt::Key_Tab);
            break;
        case 'U':
            QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case 'B':
            QTest::keyClick(w, Qt::Key_Backspace);
            break;
        case 'D':
            QTest::keyClick(w, Qt::Key_Delete);
            break;
        case 'H':
            QTest::keyClick(w, Qt::Key_Home);
            break;
        case 'E':
            QTest::keyClick(w, Qt::Key_End);
            break;
        case 'L':
            QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
            break;
        case 'R':
            QTest::keyClick(w, Qt::Key_Right, Qt::ShiftModifier);
            break;
        case 'V':
            QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
            break;
        case '#':
            QTest::keyClick(w, Qt::Key_7, Qt::KeypadModifier);
            break;
        case '*':
            QTest::keyClick(w, Qt::Key_Asterisk, Qt::KeypadModifier);
            break;
        case ',':
            QTest::keyClick(w, Qt::Key_Comma, Qt::KeypadModifier);
            break;
        case ':':
            QTest::keyClick(w, Qt::Key_Period, Qt::KeypadModifier);
            break;
        case '^':
            QTest::keyClick(w, Qt::Key_Up);
            break;
        default:
            QTest::keyClick(w, char(c.unicode()));
        }
    }
}

class TestIpv4Edit : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void geometry();
    void keys_data();
    void keys();
    void hands_data();
    void hands();
    void paste_data();
    void paste();
    void leaving_data();
    void leaving();
    void setAddress_data();
    void setAddress();
    void readsTextsAsTheyStand();
    void mouseEntrySelectsField();
    void disabledDrawsGrey();

private:
    int focusedField() const;
    QString focusName() const;
    QWidget* m_window = nullptr;
    Ipv4Edit* m_edit = nullptr;
    Ipv4Edit* m_to = nullptr; // the next control in the tab order
    QLineEdit* m_other = nullptr;
};

void TestIpv4Edit::init() {
    m_window = new QWidget;
    m_window->resize(300, 60);
    m_edit = new Ipv4Edit(m_window);
    m_edit->move(10, 10);
    m_to = new Ipv4Edit(m_window);
    m_to->move(140, 10);
    m_other = new QLineEdit(m_window);
    m_other->setGeometry(10, 35, 100, 20);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void TestIpv4Edit::cleanup() {
    delete m_window;
    m_window = nullptr;
}

int TestIpv4Edit::focusedField() const {
    for (int n = 1; n <= 4; ++n)
        if (m_edit->field(n)->hasFocus())
            return n;
    return 0;
}

QString TestIpv4Edit::focusName() const {
    for (int n = 1; n <= 4; ++n) {
        if (m_edit->field(n)->hasFocus())
            return QStringLiteral("f%1").arg(n);
        if (m_to->field(n)->hasFocus())
            return QStringLiteral("t%1").arg(n);
    }
    return m_other->hasFocus() ? QStringLiteral("other") : QString();
}

void TestIpv4Edit::geometry() {
    QCOMPARE(m_edit->size(), QSize(120, 20));
    for (int n = 1; n <= 4; ++n) {
        QCOMPARE(m_edit->field(n)->objectName(), QStringLiteral("octet%1").arg(n));
        QCOMPARE(m_edit->field(n)->number(), n);
        QCOMPARE(m_edit->field(n)->geometry(), QRect(3 + 30 * (n - 1), 3, 25, 16));
        QCOMPARE(m_edit->field(n)->text(), QStringLiteral("0"));
        QCOMPARE(m_edit->field(n)->maxLength(), 3);
    }
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(m_edit->dot(i)->text(), QStringLiteral("."));
        QCOMPARE(m_edit->dot(i)->pos(), QPoint(25 + 30 * (i - 1), 3));
    }
    // Only the field width follows the panel's width.
    m_edit->resize(160, 20);
    QCOMPARE(m_edit->field(2)->geometry(), QRect(33, 3, 35, 16));
}

void TestIpv4Edit::keys_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("startField");
    QTest::addColumn<QString>("fieldText"); // replaces the start field's text when not empty
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expectIP");
    QTest::addColumn<int>("expectFocus");
    QTest::addColumn<int>("expectBeeps");
    QTest::addColumn<bool>("expectSelected");

    QTest::newRow("three digits advance") << "0.0.0.0" << 1 << ""
                                          << "192"
                                          << "192.0.0.0" << 2 << 0 << true;
    QTest::newRow("periods step right") << "0.0.0.0" << 1 << ""
                                        << "10.0.0.1"
                                        << "10.0.0.1" << 4 << 0 << false;
    QTest::newRow("space and keypad decimal step right") << "0.0.0.0" << 1 << ""
                                                         << "1 2,3"
                                                         << "1.2.3.0" << 3 << 0 << false;
    // Focus 0: the focus has left the control.
    QTest::newRow("third digit above 255 refused, Tab leaves") << "0.0.0.0" << 2 << ""
                                                               << "300T"
                                                               << "0.30.0.0" << 0 << 1 << false;
    QTest::newRow("third digit above 255 refused") << "0.0.0.0" << 2 << ""
                                                   << "300"
                                                   << "0.30.0.0" << 2 << 1 << false;
    QTest::newRow("field 4: third digit above 255 refused") << "0.0.0.0" << 4 << ""
                                                            << "300"
                                                            << "0.0.0.30" << 4 << 1 << false;
    QTest::newRow("field 4 full stays") << "0.0.0.0" << 4 << ""
                                        << "123"
                                        << "0.0.0.123" << 4 << 0 << false;
    QTest::newRow("emptied field becomes 0") << "1.2.3.4" << 3 << ""
                                             << "BT"
                                             << "1.2.0.4" << 0 << 0 << false;
    QTest::newRow("right in field 4 does not wrap") << "1.2.3.4" << 4 << ""
                                                    << ">>"
                                                    << "1.2.3.4" << 4 << 0 << false;
    QTest::newRow("left in field 1 does not wrap") << "1.2.3.4" << 1 << ""
                                                   << "<<"
                                                   << "1.2.3.4" << 1 << 0 << false;
    QTest::newRow("left moves back") << "1.2.3.4" << 3 << ""
                                     << "<<"
                                     << "1.2.3.4" << 2 << 0 << false;
    QTest::newRow("right with invalid text beeps") << "1.2.3.4" << 2 << "999"
                                                   << ">>"
                                                   << "1.999.3.4" << 2 << 1 << true;
    QTest::newRow("right with invalid text in field 4 stays") << "1.2.3.4" << 4 << "999"
                                                              << ">"
                                                              << "1.2.3.999" << 4 << 0 << false;
    QTest::newRow("left with invalid text beeps") << "1.2.3.4" << 3 << "999"
                                                  << "H<"
                                                  << "1.2.999.4" << 3 << 1 << true;
    QTest::newRow("left with invalid text in field 1 stays") << "1.2.3.4" << 1 << "999"
                                                             << "<"
                                                             << "999.2.3.4" << 1 << 0 << false;
    QTest::newRow("letter refused") << "0.0.0.0" << 1 << ""
                                    << "a"
                                    << "0.0.0.0" << 1 << 1 << true;
    QTest::newRow("keypad digit types") << "0.0.0.0" << 1 << ""
                                        << "#"
                                        << "7.0.0.0" << 1 << 0 << false;
    QTest::newRow("keypad multiply refused") << "0.0.0.0" << 1 << ""
                                             << "*"
                                             << "0.0.0.0" << 1 << 1 << true;
    QTest::newRow("up refused") << "0.0.0.0" << 1 << ""
                                << "^"
                                << "0.0.0.0" << 1 << 1 << true;
    // The separator typed right after an automatic advance is part of it.
    QTest::newRow("period after advance swallowed") << "0.0.0.0" << 1 << ""
                                                    << "127.0.0.1"
                                                    << "127.0.0.1" << 4 << 0 << false;
    QTest::newRow("every field advances") << "0.0.0.0" << 1 << ""
                                          << "192.168.100.20"
                                          << "192.168.100.20" << 4 << 0 << false;
    QTest::newRow("keypad decimal (comma) after advance") << "0.0.0.0" << 1 << ""
                                                          << "192,168,1,20"
                                                          << "192.168.1.20" << 4 << 0 << false;
    QTest::newRow("keypad decimal (period) after advance") << "0.0.0.0" << 1 << ""
                                                           << "172:016:1:2"
                                                           << "172.016.1.2" << 4 << 0 << false;
    QTest::newRow("space after advance") << "0.0.0.0" << 1 << ""
                                         << "255 255 255 0"
                                         << "255.255.255.0" << 4 << 0 << false;
    QTest::newRow("period in field 4 refused") << "0.0.0.0" << 4 << ""
                                               << "123."
                                               << "0.0.0.123" << 4 << 1 << false;
    QTest::newRow("second period moves on") << "0.0.0.0" << 1 << ""
                                            << "127..1"
                                            << "127.0.1.0" << 3 << 0 << false;
    QTest::newRow("period after a digit moves on") << "0.0.0.0" << 1 << ""
                                                   << "1234.5"
                                                   << "123.4.5.0" << 3 << 0 << false;
    QTest::newRow("right arrow after advance moves on") << "0.0.0.0" << 1 << ""
                                                        << "123>>5"
                                                        << "123.0.50.0" << 3 << 0 << false;
    QTest::newRow("Tab leaves the control") << "0.0.0.0" << 1 << ""
                                            << "12T.3"
                                            << "12.0.0.0" << 0 << 0 << false;
    QTest::newRow("minus dropped silently") << "0.0.0.0" << 1 << ""
                                            << "5-"
                                            << "5.0.0.0" << 1 << 0 << false;
}

void TestIpv4Edit::keys() {
    QFETCH(QString, initial);
    QFETCH(int, startField);
    QFETCH(QString, fieldText);
    QFETCH(QString, script);
    QFETCH(QString, expectIP);
    QFETCH(int, expectFocus);
    QFETCH(int, expectBeeps);
    QFETCH(bool, expectSelected);

    m_other->setFocus();
    QVERIFY(m_edit->setAddress(initial));
    if (!fieldText.isEmpty())
        m_edit->field(startField)->setText(fieldText);
    QVERIFY(m_edit->focusField(startField));
    QVERIFY(m_edit->field(startField)->hasFocus());
    QCOMPARE(m_edit->field(startField)->selectedText(), m_edit->field(startField)->text());
    QSignalSpy beeps(m_edit, &Ipv4Edit::beeped);
    play(script);
    QCOMPARE(m_edit->address(), expectIP);
    QCOMPARE(focusedField(), expectFocus);
    QCOMPARE(beeps.count(), expectBeeps);
    if (expectFocus == 0)
        return;
    QLineEdit* f = m_edit->field(expectFocus);
    QCOMPARE(f->hasSelectedText() && f->selectedText() == f->text(), expectSelected);
}

// What a user's hands do with two address controls side by side (the
// second one next in the tab order, "other" after it): clicks, typing,
// editing keys and paste, from the texts both controls start with.
void TestIpv4Edit::hands_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expectFrom");
    QTest::addColumn<QString>("expectTo");
    QTest::addColumn<QString>("expectFocus");

    const QString a = QStringLiteral("192.168.1.1");
    const QString b = QStringLiteral("192.168.1.255");
    // Typing whole addresses after a click.
    QTest::newRow("click, address, Tab, address") << a << b << ""
                                                  << "{f1}10.77.0.1T10.77.0.254"
                                                  << "10.77.0.1"
                                                  << "10.77.0.254"
                                                  << "t4";
    QTest::newRow("click at the edge of a 0, address") << "0.0.0.0"
                                                       << "0.0.0.0"
                                                       << ""
                                                       << "{f1>}10.77.0.1T10.77.0.254"
                                                       << "10.77.0.1"
                                                       << "10.77.0.254"
                                                       << "t4";
    QTest::newRow("click in field 3, rest of the address") << a << b << ""
                                                           << "{f3<}0.20"
                                                           << "192.168.0.20" << b << "f4";
    // A full field moves on only when completed at its end.
    QTest::newRow("edit inside a full field stays") << a << b << ""
                                                    << "{f1}H>D7"
                                                    << "172.168.1.1" << b << "f1";
    QTest::newRow("third digit at the end moves on") << "10.1.1.1" << b << ""
                                                     << "{f1}E5"
                                                     << "105.1.1.1" << b << "f2";
    QTest::newRow("last field full stays") << a << b << ""
                                           << "{f4}2541"
                                           << "192.168.1.254" << b << "f4";
    QTest::newRow("dot in the last field does not wrap") << a << b << ""
                                                         << "{f4}9.8"
                                                         << "192.168.1.98" << b << "f4";
    // Editing keys as in a line edit.
    QTest::newRow("End, Backspace x3 over 255, 30, Tab") << "255.255.255.0" << b << ""
                                                         << "{f1}EBBB30T"
                                                         << "30.255.255.0" << b << "t1";
    QTest::newRow("Home inserts at the start") << "10.16.0.1" << b << ""
                                               << "{f2}H1"
                                               << "10.116.0.1" << b << "f2";
    QTest::newRow("Delete at the start") << a << b << ""
                                         << "{f2}HDD"
                                         << "192.8.1.1" << b << "f2";
    QTest::newRow("Delete at the end does nothing") << a << b << ""
                                                    << "{f2}ED" << a << b << "f2";
    QTest::newRow("Shift+Left selects, digit replaces") << a << b << ""
                                                        << "{f2}ELL4"
                                                        << "192.14.1.1" << b << "f2";
    QTest::newRow("Backspace at a field's start goes back") << a << b << ""
                                                            << "{f2}HBB"
                                                            << "19.168.1.1" << b << "f1";
    QTest::newRow("Backspace through two fields") << "1.2.3.4" << b << ""
                                                  << "{f4}EBBB"
                                                  << "1.2..0" << b << "f3";
    QTest::newRow("Right at a field's end crosses the dot") << a << b << ""
                                                            << "{f2}E>7"
                                                            << "192.168.71.1" << b << "f3";
    QTest::newRow("Left at a field's start crosses the dot") << a << b << ""
                                                             << "{f3}H<B"
                                                             << "192.16.1.1" << b << "f2";
    QTest::newRow("Right at the last field's end stays") << a << b << ""
                                                         << "{f4}E>5"
                                                         << "192.168.1.15" << b << "f4";
    QTest::newRow("Left at the first field's start stays") << "10.1.1.1" << b << ""
                                                           << "{f1}H<2"
                                                           << "210.1.1.1" << b << "f1";
    QTest::newRow("click in the field being edited places the caret") << "10.1.1.1" << b << ""
                                                                      << "{f1}{f1<}2"
                                                                      << "210.1.1.1" << b << "f1";
    // Above 255 is refused as typed, never turned into another number.
    QTest::newRow("300 from 0, Tab") << "0.0.0.0" << b << ""
                                     << "{f2}300T"
                                     << "0.30.0.0" << b << "t1";
    QTest::newRow("digit before 25 refused") << "25.1.1.1" << b << ""
                                             << "{f1}H3"
                                             << "25.1.1.1" << b << "f1";
    QTest::newRow("digit after 25 refused") << "25.1.1.1" << b << ""
                                            << "{f1}E9"
                                            << "25.1.1.1" << b << "f1";
    QTest::newRow("paste making 259 refused") << "25.1.1.1" << b << "9"
                                              << "{f1}EV"
                                              << "25.1.1.1" << b << "f1";
    // Tab leaves the control, whichever field has the focus.
    QTest::newRow("Tab from field 2") << a << b << ""
                                      << "{f2}T" << a << b << "t1";
    QTest::newRow("Tab from the last control") << a << b << ""
                                               << "{t3}T" << a << b << "other";
    QTest::newRow("Shift+Tab from field 3") << a << b << ""
                                            << "{t3}U" << a << b << "f4";
    QTest::newRow("Shift+Tab, typing replaces") << a << b << ""
                                                << "{t1}U7"
                                                << "192.168.1.7" << b << "f4";
    // A whole address pasted anywhere fills all four fields.
    QTest::newRow("paste inside a full field") << "192.168.100.1" << b << "10.0.0.7"
                                               << "{f3}H>V"
                                               << "10.0.0.7" << b << "f3";
    QTest::newRow("paste into the second control") << a << b << "10.0.0.7"
                                                   << "{t2}V" << a << "10.0.0.7"
                                                   << "t2";
}

void TestIpv4Edit::hands() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, clipboard);
    QFETCH(QString, script);
    QFETCH(QString, expectFrom);
    QFETCH(QString, expectTo);
    QFETCH(QString, expectFocus);

    m_other->setFocus();
    QVERIFY(m_edit->setAddress(from));
    QVERIFY(m_to->setAddress(to));
    QApplication::clipboard()->setText(clipboard);
    play(script, m_edit, m_to);
    QCOMPARE(m_edit->address(), expectFrom);
    QCOMPARE(m_to->address(), expectTo);
    QCOMPARE(focusName(), expectFocus);
}

void TestIpv4Edit::paste_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("expectText");
    QTest::addColumn<int>("expectFocus");
    QTest::addColumn<QString>("expectIP"); // the fields start as 1.2.3.4

    QTest::newRow("first three valid") << 1 << ""
                                       << "192.168.1"
                                       << "192" << 2 << "192.2.3.4";
    QTest::newRow("out of range ignored") << 1 << ""
                                          << "999"
                                          << "" << 1 << ".2.3.4";
    QTest::newRow("letters ignored") << 1 << ""
                                     << "abc"
                                     << "" << 1 << ".2.3.4";
    QTest::newRow("digits then dot ignored") << 1 << ""
                                             << "12.5"
                                             << "" << 1 << ".2.3.4";
    QTest::newRow("short number pasted") << 1 << ""
                                         << "12"
                                         << "12" << 1 << "12.2.3.4";
    QTest::newRow("pasted over a selection") << 1 << "0"
                                             << "7"
                                             << "7" << 1 << "7.2.3.4";
    // A whole address fills the control wherever it is pasted.
    QTest::newRow("whole address") << 1 << ""
                                   << "192.168.1.20"
                                   << "192" << 1 << "192.168.1.20";
    QTest::newRow("whole address into field 3") << 3 << "3"
                                                << "10.0.0.7"
                                                << "0" << 3 << "10.0.0.7";
    QTest::newRow("whole address with blanks") << 2 << "2"
                                               << "  172.16.0.1 \n"
                                               << "16" << 2 << "172.16.0.1";
    QTest::newRow("whole address with leading zeros") << 4 << "4"
                                                      << "010.001.000.009"
                                                      << "9" << 4 << "10.1.0.9";
    QTest::newRow("octet above 255: first three only") << 1 << ""
                                                       << "192.168.1.300"
                                                       << "192" << 2 << "192.2.3.4";
    QTest::newRow("five parts: first three only") << 1 << ""
                                                  << "100.2.3.4.5"
                                                  << "100" << 2 << "100.2.3.4";
    QTest::newRow("blank inside ignored") << 1 << ""
                                          << "1 2.168.1.20"
                                          << "" << 1 << ".2.3.4";
}

void TestIpv4Edit::paste() {
    QFETCH(int, field);
    QFETCH(QString, fieldText);
    QFETCH(QString, clipboard);
    QFETCH(QString, expectText);
    QFETCH(int, expectFocus);
    QFETCH(QString, expectIP);

    QVERIFY(m_edit->setAddress(QStringLiteral("1.2.3.4")));
    OctetEdit* f = m_edit->field(field);
    m_other->setFocus();
    f->setText(fieldText);
    QVERIFY(m_edit->focusField(field));
    QApplication::clipboard()->setText(clipboard);
    QSignalSpy beeps(m_edit, &Ipv4Edit::beeped);
    QTest::keyClick(f, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f->text(), expectText);
    QCOMPARE(focusedField(), expectFocus);
    QCOMPARE(m_edit->address(), expectIP);
    QCOMPARE(beeps.count(), 0);
}

void TestIpv4Edit::leaving_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expect");
    QTest::newRow("above 255") << "300"
                               << "255";
    QTest::newRow("empty") << ""
                           << "0";
    QTest::newRow("blank") << "  "
                           << "0";
    QTest::newRow("valid kept") << "12"
                                << "12";
    QTest::newRow("leading zero kept") << "007"
                                       << "007";
}

void TestIpv4Edit::leaving() {
    QFETCH(QString, text);
    QFETCH(QString, expect);
    QVERIFY(m_edit->focusField(2));
    m_edit->field(2)->setText(text);
    m_other->setFocus(Qt::MouseFocusReason);
    QCOMPARE(m_edit->field(2)->text(), expect);
}

void TestIpv4Edit::setAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expect"); // empty: conversion error, fields unchanged
    QTest::newRow("two parts") << "10.1"
                               << "10.1.0.0";
    QTest::newRow("five parts") << "1.2.3.4.5"
                                << "1.2.3.4";
    QTest::newRow("octet above 255") << "10.0.0.300"
                                     << "10.0.0.255";
    QTest::newRow("empty text") << ""
                                << "0.0.0.0";
    QTest::newRow("leading zero dropped") << "10.07.0.1"
                                          << "10.7.0.1";
    QTest::newRow("not a number") << "10.x.0.1"
                                  << "";
    QTest::newRow("empty part") << "10..0.1"
                                << "";
}

void TestIpv4Edit::setAddress() {
    QFETCH(QString, text);
    QFETCH(QString, expect);
    QVERIFY(m_edit->setAddress(QStringLiteral("9.9.9.9")));
    if (expect.isEmpty()) {
        const Result<void> set = m_edit->setAddress(text);
        QVERIFY(!set);
        QCOMPARE(set.error().code, EINVAL);
        QCOMPARE(m_edit->address(), QStringLiteral("9.9.9.9"));
    } else {
        QVERIFY(m_edit->setAddress(text));
        QCOMPARE(m_edit->address(), expect);
    }
}

void TestIpv4Edit::readsTextsAsTheyStand() {
    m_edit->field(1)->setText("10");
    m_edit->field(2)->setText("07");
    m_edit->field(3)->setText("0");
    m_edit->field(4)->setText("1");
    QCOMPARE(m_edit->address(), QStringLiteral("10.07.0.1"));
    QCOMPARE(m_edit->octet(2).value_or(-1), 7);
    m_edit->setOctet(4, 1000);
    QCOMPARE(m_edit->field(4)->text(), QStringLiteral("255"));
    m_edit->field(3)->setText("");
    const Result<int> empty = m_edit->octet(3);
    QVERIFY(!empty);
    QCOMPARE(empty.error().message, QStringLiteral("'' is not a valid integer value"));
}

// The click that enters a field selects its number; a click in the field
// being edited places the caret.
void TestIpv4Edit::mouseEntrySelectsField() {
    QLineEdit* f = m_edit->field(3);
    f->setText("123");
    QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(2, 8));
    QVERIFY(f->hasFocus());
    QCOMPARE(f->selectedText(), QStringLiteral("123"));
    QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(2, 8));
    QVERIFY(!f->hasSelectedText());
    QCOMPARE(f->cursorPosition(), 0);
}

// Darkest pixel of a field's rendering (its text).
static int darkest(QWidget* w) {
    const QImage img = w->grab().toImage();
    int best = 255;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            best = qMin(best, qGray(img.pixel(x, y)));
    return best;
}

void TestIpv4Edit::disabledDrawsGrey() {
    QVERIFY(m_edit->setAddress("8.8.8.8"));
    const int enabledInk = darkest(m_edit->field(1));
    m_edit->setEnabled(false);
    QVERIFY(!m_edit->isEnabled());
    for (int n = 1; n <= 4; ++n)
        QVERIFY(!m_edit->field(n)->isEnabled());
    QVERIFY2(darkest(m_edit->field(1)) > enabledInk + 40, "disabled text should be grey");
    m_edit->setEnabled(true);
    for (int n = 1; n <= 4; ++n)
        QVERIFY(m_edit->field(n)->isEnabled());
}

QTEST_MAIN(TestIpv4Edit)
#include "tst_ipv4edit.moc"
