// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "platform/ProductInfo.h"
#include "report/ExportReport.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"
#include "support/WindowProgram.h"
#include "ui/AboutDialog.h"
#include "ui/Ipv4Edit.h"
#include "ui/MainCommands.h"
#include "ui/MainWindow.h"
#include "ui/OctetEdit.h"
#include "ui/OptionsDialog.h"
#include "ui/ShellOpener.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_opened.clear();
        ShellOpener::setHandler([this](const QUrl& u) { m_opened << u; });
    }
    void cleanup() {
        ShellOpener::setHandler(nullptr);
        ShellOpener::setNotice(nullptr);
    }

    void sharesUrlOfCaption_data();
    void sharesUrlOfCaption();
    void openAddressSelection();
    void webPages();
    void openFailureIsReported_data();
    void openFailureIsReported();
    void openFailureMessageBox();
    void fillAddressByLocalHost_data();
    void fillAddressByLocalHost();
    void copyStartAddressToEnd();
    void aboutBox();
    void oneHomePage_data();
    void oneHomePage();
    void importAddressListThroughWindow();

private:
    QList<QUrl> m_opened;
};

void TestCommands::sharesUrlOfCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("url");
    QTest::newRow("address") << "192.168.0.7"
                             << "smb://192.168.0.7/";
    QTest::newRow("leading zeros read as decimal") << "10.07.0.001"
                                                   << "smb://10.7.0.1/";
    QTest::newRow("host name") << "fileserver"
                               << "smb://fileserver/";
    QTest::newRow("dotted host name") << "nas-2.office.example"
                                      << "smb://nas-2.office.example/";
    QTest::newRow("upper case name") << "NAS"
                                     << "smb://nas/";
    const QString none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("octet above 255") << "10.0.0.300" << none;
    QTest::newRow("three fields") << "10.0.1" << none;
    QTest::newRow("five fields") << "1.2.3.4.5" << none;
    QTest::newRow("signed field") << "10.+1.0.1" << none;
    QTest::newRow("blank around") << " 10.0.0.1" << none;
    QTest::newRow("space inside") << "my host" << none;
    QTest::newRow("path") << "host/../../etc" << none;
    QTest::newRow("backslashes") << "\\\\host\\share" << none;
    QTest::newRow("other scheme") << "file:///etc/passwd" << none;
    QTest::newRow("scheme and host") << "http://evil.example" << none;
    QTest::newRow("user part") << "user@host" << none;
    QTest::newRow("port") << "host:445" << none;
    QTest::newRow("query") << "host?x=1" << none;
    QTest::newRow("fragment") << "host#x" << none;
    QTest::newRow("percent escape") << "ho%2Fst" << none;
    QTest::newRow("shell characters") << "host;rm -rf ~" << none;
    QTest::newRow("option-like") << "-oProxyCommand=x" << none;
    QTest::newRow("trailing hyphen") << "host-" << none;
    QTest::newRow("empty label") << "a..b" << none;
    QTest::newRow("label of 64") << QString(64, u'a') << none;
    QTest::newRow("IPv6 literal") << "[::1]" << none;
    QTest::newRow("non-ASCII") << QString::fromUtf8("hôte") << none;
    QTest::newRow("trailing newline") << "host\n" << none;
    QTest::newRow("address with newline") << "10.0.0.1\n" << none;
    QTest::newRow("carriage return inside") << "ho\rst" << none;
    QTest::newRow("NUL inside") << QStringLiteral("host") + QChar(0) + "x" << none;
    QTest::newRow("not scanned marker") << QString::fromUtf8("[不知]") << none;
}

void TestCommands::sharesUrlOfCaption() {
    QFETCH(QString, caption);
    QFETCH(QString, url);
    const QUrl u = sharesUrl(caption);
    QCOMPARE(u.toString(), url);
}

void TestCommands::openAddressSelection() {
    ResultsModel model;
    model.appendRow("192.168.0.7", HostState::Alive);
    model.appendRow("evil/../x", HostState::Alive);
    openAddress(model, -1); // nothing selected
    QVERIFY(m_opened.isEmpty());
    openAddress(model, 2);
    QVERIFY(m_opened.isEmpty());
    openAddress(model, 1);
    QVERIFY(m_opened.isEmpty());
    openAddress(model, 0);
    QCOMPARE(m_opened, QList<QUrl>{QUrl("smb://192.168.0.7/")});
}

void TestCommands::webPages() {
    openHelp();
    openHomepage();
    QCOMPARE(m_opened, QList<QUrl>({QUrl(ProductInfo::HelpPageAddress),
                                    QUrl(ProductInfo::ProductPageAddress)}));
}

void TestCommands::openFailureIsReported_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("desktopOpens");
    QTest::addColumn<QString>("url");
    const QList<std::pair<const char*, QString>> commands{
        {"Open the IP", QStringLiteral("smb://192.168.0.7/")},
        {"Online Help", ProductInfo::HelpPageAddress},
        {"Homepage", ProductInfo::ProductPageAddress},
        {"About link", ProductInfo::ProductPageAddress},
        {"Show Port Details", ProductInfo::PortDetailsPageAddress},
    };
    for (const auto& [command, url] : commands) {
        QTest::addRow("%s, nothing opens it", command) << command << false << url;
        QTest::addRow("%s, opened", command) << command << true << url;
    }
}

void TestCommands::openFailureIsReported() {
    QFETCH(QString, command);
    QFETCH(bool, desktopOpens);
    QFETCH(QString, url);
    QList<QUrl> asked;
    ShellOpener::setOpener([&](const QUrl& u) {
        asked << u;
        return desktopOpens;
    });
    QStringList notices;
    QList<QWidget*> owners;
    ShellOpener::setNotice([&](QWidget* parent, const QString& text) {
        owners << parent;
        notices << text;
    });

    QWidget window;
    QWidget* expectOwner = &window;
    ResultsModel model;
    model.appendRow("192.168.0.7", HostState::Alive);
    AboutDialog about;
    ScanSettings settings;
    OptionsDialog options(nullptr, settings, QString(), nullptr);
    if (command == "Open the IP") {
        openAddress(model, 0, &window);
    } else if (command == "Online Help") {
        openHelp(&window);
    } else if (command == "Homepage") {
        openHomepage(&window);
    } else if (command == "About link") {
        expectOwner = &about;
        about.openProductPage();
    } else {
        expectOwner = &options;
        options.showPortDetails();
    }
    QCOMPARE(asked, QList<QUrl>{QUrl(url)});
    if (desktopOpens) {
        QVERIFY(notices.isEmpty());
        return;
    }
    QCOMPARE(notices, QStringList{QStringLiteral("Unable to open ") + url});
    QCOMPARE(owners, QList<QWidget*>{expectOwner});
}

void TestCommands::openFailureMessageBox() {
    ShellOpener::setOpener([](const QUrl&) { return false; });
    QString title, text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    QVERIFY(!ShellOpener::open(QUrl(ProductInfo::HelpPageAddress)));
    QCOMPARE(title, QStringLiteral("Korvane"));
    QCOMPARE(text, QStringLiteral("Unable to open ") + ProductInfo::HelpPageAddress);
}

void TestCommands::fillAddressByLocalHost_data() {
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("shown");
    QTest::newRow("address") << "10.1.2.3"
                             << "10.1.2.3";
    QTest::newRow("no address") << ""
                                << "0.0.0.0";
}

void TestCommands::fillAddressByLocalHost() {
    QFETCH(QString, local);
    QFETCH(QString, shown);
    Ipv4Edit start, end;
    QVERIFY(start.setAddress("192.168.0.1"));
    QVERIFY(end.setAddress("192.168.0.254"));
    QVERIFY(fillAddress(start, end, local));
    QCOMPARE(start.address(), shown);
    QCOMPARE(end.address(), shown);
}

void TestCommands::copyStartAddressToEnd() {
    Ipv4Edit start, end;
    QVERIFY(start.setAddress("10.0.0.1"));
    QVERIFY(end.setAddress("10.0.0.254"));
    QVERIFY(copyStartAddress(start, end));
    QCOMPARE(end.address(), QStringLiteral("10.0.0.1"));
    // Copied as numbers: the typed leading zero stays behind.
    start.field(2)->setText("07");
    QCOMPARE(start.address(), QStringLiteral("10.07.0.1"));
    QVERIFY(copyStartAddress(start, end));
    QCOMPARE(end.address(), QStringLiteral("10.7.0.1"));
    QCOMPARE(start.address(), QStringLiteral("10.07.0.1"));
}

void TestCommands::aboutBox() {
    AboutDialog about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Korvane"));
    about.show();
    QCOMPARE(about.nameLabel()->text(), QStringLiteral("Korvane"));
    QCOMPARE(about.versionLabel()->text(),
             QStringLiteral("Version: %1   Build %2")
                 .arg(ProductInfo::ProductVersion, ProductInfo::ProductBuild));
    QVERIFY(QRegularExpression("^Version: \\d+\\.\\d+   Build \\d{8}$")
                .match(about.versionLabel()->text())
                .hasMatch());
    // The label names the home page without its trailing slash, and opens it.
    QCOMPARE(about.linkLabel()->text(), QStringLiteral("https://korvane.example.org"));
    QCOMPARE(about.linkLabel()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(about.linkLabel(), Qt::LeftButton);
    QCOMPARE(m_opened, QList<QUrl>{QUrl(ProductInfo::ProductPageAddress)});

    // Modal through the command; OK closes it.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
        QVERIFY(box);
        auto* ok = box->findChild<QPushButton*>("okButton");
        QVERIFY(ok);
        ok->click();
    });
    showAbout(nullptr);
}

// File > Import Address List in the real window: the File menu offers it
// after Load Custom List; the file's targets become the custom list, the
// mode switches on and the scan starts at once (loopback addresses only).
// Export then writes the JSON report of that scan.
void TestCommands::importAddressListThroughWindow() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString list = dir.filePath("hosts.txt");
    {
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# loopback only\n127.0.0.1-3\n127.0.0.8/31\n\n127.0.0.2\n");
    }
    {
        WindowProgram p(dir.filePath("options.ini"));
        // After the window read its (missing) options file, which gives the defaults.
        p.settings.pingOnly = true;
        p.settings.echoesInFlight = 4;
        p.settings.echoTimeout = 500;
        MainWindow& w = *p.window;
        ScanController& controller = p.controller;
        const ResultsModel& model = p.model;
        const QStringList& messages = p.messages;
        QStringList filters;
        w.dialogs().openFileName = [&](const QString& filter) {
            filters << filter;
            return list;
        };
        const QList<QAction*> file = w.menuBar()->actions().first()->menu()->actions();
        const auto names = [&] {
            QStringList out;
            for (QAction* a : file)
                out << a->objectName();
            return out;
        }();
        const qsizetype load = names.indexOf("loadCustomListAction");
        QVERIFY(load >= 0);
        QCOMPARE(names.value(load + 1), QStringLiteral("importAddressListAction"));
        QAction* import = file[load + 1];
        QCOMPARE(import->text(), QStringLiteral("&Import Address List..."));
        QVERIFY(import->isEnabled());

        QSignalSpy finished(&controller, &ScanController::scanFinished);
        import->trigger();
        if (std::any_of(messages.begin(), messages.end(),
                        [](const QString& m) { return m.startsWith("Unable to get ping handle"); }))
            QSKIP("no ICMP right for this user");
        QCOMPARE(filters, QStringList{"Address lists (*.txt)|*.txt| Any file(*.*)|*.*"});
        QVERIFY(w.customListBox()->isChecked());
        QVERIFY(!w.startAddressEdit()->isEnabled());
        QVERIFY(controller.scanInProgress() || !finished.isEmpty());
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        QStringList rows;
        for (int i = 0; i < model.count(); ++i) {
            rows << model.row(i).caption;
            QCOMPARE(model.state(i), HostState::Alive);
        }
        QCOMPARE(rows,
                 QStringList({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.8", "127.0.0.9"}));
        QCOMPARE(w.loadedListCount, 5);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));

        const QString json = dir.filePath("scan.json");
        w.dialogs().saveFileName = [&](const QString&, const QString&, const QString&) {
            return json;
        };
        w.findChild<QAction*>("exportAction")->trigger();
        QFile f(json);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o["targets"].toArray().size(), 5);
        QVERIFY(QDateTime::fromString(o["started"].toString(), Qt::ISODate).isValid());
        QVERIFY(QDateTime::fromString(o["finished"].toString(), Qt::ISODate).isValid());
        const QJsonArray hosts = o["hosts"].toArray();
        QCOMPARE(hosts.size(), 5);
        QCOMPARE(hosts[4].toObject()["address"].toString(), QStringLiteral("127.0.0.9"));
        QCOMPARE(hosts[4].toObject()["alive"].toBool(), true);
        w.saveSettings();
        controller.shutdown();
    }
}

void TestCommands::oneHomePage_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("About box link") << "about";
    QTest::newRow("report banner") << "report";
    QTest::newRow("Homepage") << "homepage";
    QTest::newRow("Online Help") << "help";
    QTest::newRow("Show Port Details") << "ports";
}

// Every place that names the product's web site names the same one.
void TestCommands::oneHomePage() {
    QFETCH(QString, where);
    const QString home = QStringLiteral("https://korvane.example.org/");
    QString named;
    if (where == "about") {
        AboutDialog about;
        named = about.linkLabel()->text() + u'/';
    } else if (where == "report") {
        ResultsModel model;
        const QByteArray report = buildExportReport(model, "10.0.0.1", "10.0.0.2");
        const QList<QByteArray> lines = report.split('\n');
        QVERIFY(lines.size() > 1);
        QVERIFY(lines[1].startsWith("Visit "));
        named = QString::fromUtf8(lines[1].mid(6));
    } else {
        if (where == "homepage")
            openHomepage();
        else if (where == "help")
            openHelp();
        else {
            ScanSettings s;
            OptionsDialog dlg(nullptr, s, QString(), nullptr);
            dlg.portDetailsButton()->click();
        }
        QCOMPARE(m_opened.size(), 1);
        named = m_opened.first().toString();
    }
    QVERIFY2(named.startsWith(home), qPrintable(named));
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
