#pragma once
// A crew runtime that carries no engine traffic: it keeps the table of the session's links,
// reports each link's kind and whether it is open, drops the pilot's actions, and ends on
// Stop, closing its links.
#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "base/clock.h"
#include "crew/manager/runtime_start.h"

namespace tarnel {

RuntimeLauncher link_table_runtime(boost::asio::any_io_executor executor,
                                   std::shared_ptr<Clock> clock);

}  // namespace tarnel
