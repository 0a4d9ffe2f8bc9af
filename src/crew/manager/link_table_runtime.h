#pragma once
// A crew runtime that carries no engine traffic: it keeps the table of the session's links,
// pings them every 2 s (answering their pings, measuring the round trip), reports each
// link's kind, round trip and whether it is open, drops the pilot's actions, and ends on
// Stop, closing its links.
#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "base/clock.h"
#include "crew/manager/runtime_start.h"

namespace tarnel {

RuntimeLauncher link_table_runtime(boost::asio::any_io_executor executor,
                                   std::shared_ptr<Clock> clock);

}  // namespace tarnel
