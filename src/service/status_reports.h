// The replies of commands 5 and 6: a status code, "&", and a text listing the services or
// processes that are not running (every name with the SHOWALL option).
#ifndef POLLWICK_SERVICE_STATUS_REPORTS_H_
#define POLLWICK_SERVICE_STATUS_REPORTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"
#include "service/request.h"

namespace pollwick {

// Names from field 3 on; field 2 is the option slot. Each service's state is asked once.
std::string CheckServices(const TArgv& argv, platform::System& system);

// The same report from the states already asked, one per name from field 3 on.
std::string ServiceReport(const TArgv& argv, const std::vector<int32_t>& states);

// Names from field 3 on; the process list is taken once per report, at the first name.
std::string CheckProcesses(const TArgv& argv, platform::System& system);

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_STATUS_REPORTS_H_
