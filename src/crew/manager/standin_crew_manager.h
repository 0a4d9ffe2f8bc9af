#pragma once
// A crew manager that never holds a session.
#include <memory>

#include "api/api_client.h"
#include "crew/manager/crew_manager.h"

namespace tarnel {

std::shared_ptr<CrewManager> make_standin_crew_manager(std::shared_ptr<ApiClient> api);

}  // namespace tarnel
