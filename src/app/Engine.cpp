#include "app/Engine.h"

#include "discovery/ScanController.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

#if __has_include("hostinfo/NbtPhase.h")
#include "hostinfo/NbtPhase.h"
#include "hostinfo/TNbt.h"
#define KORVANE_WITH_NBT 1
#endif
#if __has_include("ports/PortSweep.h")
#include "ports/PortSweep.h"
#define KORVANE_WITH_PORTS 1
#endif

void InstallScanPhases(ScanController& controller) {
#ifdef KORVANE_WITH_NBT
    controller.setInfoPhaseFactory([](const ScanContext& c) { return MakeNbtPhase(c); });
#endif
#ifdef KORVANE_WITH_PORTS
    controller.setPortPhase(MakePortSweep());
#endif
    (void)controller;
}

void WhenLookupsAnswered(ScanController& controller, std::chrono::milliseconds bound,
                         QObject* context, std::function<void()> then) {
    // Whichever of the two comes first runs then; the other finds it taken.
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    QPointer<QObject> guard(context);
    auto once = [pending, guard] {
        if (!guard || !*pending)
            return;
        const std::function<void()> f = std::exchange(*pending, {});
        f();
    };
    QTimer::singleShot(bound, context, once);
#ifdef KORVANE_WITH_NBT
    if (auto* nbt = dynamic_cast<TNbt*>(controller.infoPhase())) {
        // Queued, so then never runs inside the step that wrote the last answer.
        nbt->lookups().whenAnswered([guard, once] {
            if (guard)
                QTimer::singleShot(0, guard.data(), once);
        });
        return;
    }
#endif
    (void)controller;
    QTimer::singleShot(0, context, once);
}
