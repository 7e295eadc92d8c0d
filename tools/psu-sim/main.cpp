// psu-sim: a simulated power supply on loopback, for trying the controller
// without hardware. Prints every line, request and datagram it receives.
#include "psusim.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {

// Escapes received text for one log line: backslash, CR, LF and tab get C-style escapes, and other
// bytes below 0x20 or from 0x7F up become \xHH, so a reply can never break the line layout.
std::string Printable(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Upper-case hex pairs separated by single spaces, with no leading or trailing space.
std::string Hex(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i)
            out += ' ';
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}   // namespace

int main(int argc, char** argv)
{
    psusim::CliOptions opts;
    std::string error;
    if (!psusim::ParseCommandLine(argc, argv, opts, error)) {
        // Exit code 2 means a command-line error, 1 a failed start, and 0 a help request or a
        // signalled stop.
        std::cerr << "psu-sim: " << error << "\n";
        return 2;
    }
    if (opts.help) {
        std::cout << psusim::UsageText();
        return 0;
    }

    // Signals are taken by sigwait below, not by whichever thread happens to run.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // The mask is set before the Simulator exists, so any thread started afterwards inherits it
    // and SIGINT/SIGTERM reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    // Printed times are seconds since this point, taken from each Record's own time stamp.
    const auto t0 = psusim::Clock::now();
    std::mutex printMu;
    if (!opts.quiet) {
        // With --quiet, onRecord stays unset. printMu keeps each record's line whole if records
        // arrive from more than one thread, and the flush shows each line at once even when stdout
        // is a pipe.
        opts.config.onRecord = [&](const psusim::Record& r) {
            const double t = std::chrono::duration<double>(r.time - t0).count();
            std::lock_guard<std::mutex> lock(printMu);
            switch (r.channel) {
            case psusim::Channel::Tcp:
                std::printf("%10.3f tcp#%d %s > %s\n", t, r.connection, r.peer.c_str(), Printable(r.data).c_str());
                break;
            case psusim::Channel::Http:
                std::printf("%10.3f http#%d %s > %s\n", t, r.connection, r.peer.c_str(), Printable(r.data).c_str());
                break;
            case psusim::Channel::Udp:
                std::printf("%10.3f udp#%d %s > [%zu bytes] %s\n", t, r.connection, r.peer.c_str(), r.data.size(),
                            Hex(r.data).c_str());
                break;
            }
            std::fflush(stdout);
        };
    }

    psusim::Simulator sim(opts.config);
    if (!sim.Start(&error)) {
        std::cerr << "psu-sim: " << error << "\n";
        return 1;
    }
    std::printf("psu-sim: %s\n", psusim::IdentityText(opts.config).c_str());
    std::printf("psu-sim: SCPI tcp %s:%u", opts.config.bindAddress.c_str(), sim.TcpPort());
    // A port of 0 means that service is not serving, so its part is left out of the line.
    if (sim.HttpPort())
        std::printf(", web http %s:%u", opts.config.bindAddress.c_str(), sim.HttpPort());
    if (sim.UdpPort())
        std::printf(", discovery udp %s:%u", opts.config.bindAddress.c_str(), sim.UdpPort());
    std::printf("\n");
    // The hint is printed only when the page is served on a port other than 80.
    if (sim.HttpPort() && sim.HttpPort() != 80)
        std::printf(
            "psu-sim: the controller polls the web page on its configured web port (80 unless changed): set it to %u\n",
            sim.HttpPort());
    std::printf("psu-sim: Ctrl+C stops\n");
    std::fflush(stdout);

    int sig = 0;
    // Blocks until SIGINT or SIGTERM; the signal number is not used, because both stop the
    // simulator the same way.
    sigwait(&sigs, &sig);
    sim.Stop();
    std::printf("psu-sim: stopped\n");
    return 0;
}
