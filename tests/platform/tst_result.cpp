// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Result.h"

#include <QTest>

#include <memory>

namespace {

Result<int> half(int n) {
    if (n % 2)
        return failure(QStringLiteral("%1 is odd").arg(n));
    return n / 2;
}

Result<void> check(bool ok) {
    if (!ok)
        return failure(QStringLiteral("no"), 13);
    return {};
}

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

} // namespace

class TestResult : public QObject {
    Q_OBJECT
private slots:
    void valueSide() {
        const Result<int> r = half(8);
        QVERIFY(r.has_value());
        QVERIFY(static_cast<bool>(r));
        QCOMPARE(r.value(), 4);
        QCOMPARE(*r, 4);
        QCOMPARE(r.value_or(-1), 4);
    }

    void errorSide() {
        const Result<int> r = half(7);
        QVERIFY(!r.has_value());
        QVERIFY(!r);
        QCOMPARE(r.error().message, QStringLiteral("7 is odd"));
        QCOMPARE(r.error().code, 0);
        QCOMPARE(r.value_or(-1), -1);
    }

    void voidResult() {
        QVERIFY(check(true).has_value());
        const Result<void> failed = check(false);
        QVERIFY(!failed);
        QCOMPARE(failed.error().message, QStringLiteral("no"));
        QCOMPARE(failed.error().code, 13);
    }

    // A move-only value comes out whole, also through a conversion.
    void moveOnly() {
        Result<std::unique_ptr<Base>> r = std::make_unique<Derived>();
        QVERIFY(r);
        QVERIFY(r->get() != nullptr);
        std::unique_ptr<Base> taken = std::move(r).value();
        QVERIFY(dynamic_cast<Derived*>(taken.get()));

        Result<std::unique_ptr<Base>> none = failure(QStringLiteral("closed"));
        QCOMPARE(std::move(none).error().message, QStringLiteral("closed"));
    }

    void memberAccess() {
        Result<QString> r = QStringLiteral("abc");
        QCOMPARE(r->size(), qsizetype(3));
        r->append(u'd');
        QCOMPARE(*r, QStringLiteral("abcd"));
    }
};

QTEST_APPLESS_MAIN(TestResult)
#include "tst_result.moc"
