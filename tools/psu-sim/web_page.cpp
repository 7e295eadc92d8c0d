/*
 * Builds the HTTP reply for a simulated unit's status page. HttpResponse parses the request line
 * of a request head and answers 405 for any method but GET and 404 for any other path; otherwise
 * it wraps the XML from StatusPageBody. StatusPageBody inserts the WebStatus strings verbatim and
 * falls back to UptimeText when no uptime text is set.
 */
#include "web_page.h"

#include <cstdio>

namespace psusim::detail {

std::string UptimeText(long long s)
{
    // Negative counts are clamped so the text never shows minus signs.
    if (s < 0)
        s = 0;
    char buf[64];
    // Days are not wrapped; for example, 90061 s gives "1d 01h 01m 01s".
    std::snprintf(buf, sizeof buf, "%lldd %02lldh %02lldm %02llds", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
    return buf;
}

std::string StatusPageBody(const WebStatus& web, long long uptimeSeconds)
{
    // Values stay short: the controller reads each value within a few
    // characters of its opening tag.
    std::string b;
    b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    b += "<measurements>\n";
    b += "  <temperature>\n";
    b += "    <system><value>" + web.temperature + "</value><unit>C</unit></system>\n";
    b += "  </temperature>\n";
    b += "  <fan><value>" + web.fan + "</value><unit>rpm</unit></fan>\n";
    b += "  <vac><value>" + web.mains + "</value><unit>V</unit></vac>\n";
    // The seconds element always gets the raw count, while printas prefers web.uptime when it is
    // non-empty.
    b += "  <onlinetime><seconds>" + std::to_string(uptimeSeconds) + "</seconds><printas>" +
         (web.uptime.empty() ? UptimeText(uptimeSeconds) : web.uptime) + "</printas></onlinetime>\n";
    // Each set flag adds one child, so all flags false still yields an empty indicators element.
    if (web.hasIndicators) {
        b += "  <indicators>";
        if (web.sysErr)
            b += "<SYSERR>1</SYSERR>";
        if (web.eth)
            b += "<ETH>1</ETH>";
        if (web.interf)
            b += "<INTERF>1</INTERF>";
        b += "</indicators>\n";
    }
    b += "</measurements>\n";
    return b;
}

std::string HttpResponse(const std::string& head, const WebStatus& web, long long uptimeSeconds)
{
    // Request line: method, blank, target, blank, version.
    const size_t eol = head.find('\n');
    // Without a newline, eol is npos and the whole head is taken as the line.
    std::string line = head.substr(0, eol);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    const std::string method = line.substr(0, sp1);
    // A line with no blank gives an empty target, which falls to 404.
    std::string target = sp1 == std::string::npos
                             ? ""
                             : line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    // The query string is dropped, so "?x=1" after the path still matches.
    const size_t q = target.find('?');
    if (q != std::string::npos)
        target.erase(q);

    std::string status = "200 OK";
    std::string type = "text/xml";
    std::string body;
    if (method != "GET") {
        status = "405 Method Not Allowed";
        type = "text/plain";
        body = "method not allowed\n";
    } else if (target != kStatusPagePath) {
        status = "404 Not Found";
        type = "text/plain";
        body = "not found\n";
    } else {
        body = StatusPageBody(web, uptimeSeconds);
    }
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}   // namespace psusim::detail
