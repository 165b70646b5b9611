// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Engine.h"

#include "hostinfo/NodeStatusClient.h"
#include "hostinfo/NodeStatusPhase.h"
#include "ports/PortSweep.h"
#include "scan/ScanController.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

void installScanPhases(ScanController& controller) {
    controller.setInfoPhaseFactory([](const ScanContext& c) { return makeNbtPhase(c); });
    controller.setPortPhase(makePortSweep());
}

void whenLookupsAnswered(ScanController& controller, std::chrono::milliseconds bound,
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
    if (auto* nbt = dynamic_cast<NodeStatusClient*>(controller.infoPhase())) {
        // Queued, so then never runs inside the step that wrote the last answer.
        nbt->lookups().whenAnswered([guard, once] {
            if (guard)
                QTimer::singleShot(0, guard.data(), once);
        });
        return;
    }
    QTimer::singleShot(0, context, once);
}
