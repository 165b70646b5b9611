// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/ProbeLoop.h"

#include <QtGlobal>

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

// Runs fn on the loop thread and waits (boundedly) for its result.
template <typename F> auto onLoop(ProbeLoop& loop, F fn) {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    const bool posted = loop.post([promise, fn]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    if (!posted || future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        qFatal("the loop did not run the task");
    return future.get();
}
