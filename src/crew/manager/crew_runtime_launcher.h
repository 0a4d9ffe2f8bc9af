#pragma once
// Starts a session's crew runtime (crew/runtime) over the manager's command queue and status
// channel: the commands become the runtime's orders, its reports the session's
// RuntimeStatus.
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "crew/manager/runtime_start.h"
#include "crew/runtime/runtime_order.h"
#include "crew/runtime/runtime_report.h"

namespace tarnel {

RuntimeLauncher crew_runtime_launcher(boost::asio::any_io_executor executor,
                                      std::shared_ptr<Clock> clock);

RuntimeOrder runtime_order_of(RuntimeCommand command);
RuntimeStatus runtime_status_of(const RuntimeReport& report);

}  // namespace tarnel
