// The unit's status web page ("/cgi-bin/getMeasurements.cgi").
#pragma once

#include "psusim.h"

#include <string>

namespace psusim::detail {

inline constexpr const char* kStatusPagePath = "/cgi-bin/getMeasurements.cgi";

std::string StatusPageBody(const WebStatus& web, long long uptimeSeconds);
std::string UptimeText(long long seconds);
// The whole HTTP answer for a request head; 404 for any other path.
std::string HttpResponse(const std::string& requestHead, const WebStatus& web, long long uptimeSeconds);

}   // namespace psusim::detail
