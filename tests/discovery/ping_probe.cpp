// SPDX-License-Identifier: GPL-3.0-or-later
// Drives one EchoProbe from the command line, for tests that must run the probe
// inside a network namespace under `ip netns exec` (which also puts the
// namespace's own hosts file and resolv.conf in place).
//
//   ping_probe [raw|datagram] COMMAND...
//     addr=TEXT     set Address
//     timeout=MS    set Timeout
//     size=N        set Size
//     ping          Ping once and print one result line
//     wait          print "waiting" and read one line from standard input
//
// Result line: "count=N error=E host=H ip=I requests=R replies=P display=A|B"

#include "discovery/EchoProbe.h"

#include <QStringList>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    int first = 1;
    IcmpEcho::Preference preference = IcmpEcho::Preference::Auto;
    if (argc > 1 && std::strcmp(argv[1], "raw") == 0) {
        preference = IcmpEcho::Preference::RawOnly;
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "datagram") == 0) {
        preference = IcmpEcho::Preference::DatagramOnly;
        first = 2;
    }
    try {
        EchoProbe ping(preference);
        QStringList display;
        int requests = 0;
        int replies = 0;
        ping.OnDisplay = [&](EchoProbe&, const QString& msg) { display << msg; };
        ping.OnEchoRequest = [&](EchoProbe&) { ++requests; };
        ping.OnEchoReply = [&](EchoProbe&, int) { ++replies; };
        for (int i = first; i < argc; ++i) {
            const QString arg = QString::fromLocal8Bit(argv[i]);
            if (arg.startsWith(QLatin1String("addr="))) {
                ping.setAddress(arg.mid(5));
            } else if (arg.startsWith(QLatin1String("timeout="))) {
                ping.setTimeout(arg.mid(8).toInt());
            } else if (arg.startsWith(QLatin1String("size="))) {
                ping.setSize(arg.mid(5).toInt());
            } else if (arg == QLatin1String("ping")) {
                display.clear();
                requests = replies = 0;
                const int count = ping.ping();
                std::printf("count=%d error=%d host=%s ip=%s requests=%d replies=%d display=%s\n",
                            count, ping.LastError(), qPrintable(ping.HostName()),
                            qPrintable(ping.HostIP()), requests, replies,
                            qPrintable(display.join(QLatin1Char('|'))));
            } else if (arg == QLatin1String("wait")) {
                std::printf("waiting\n");
                std::fflush(stdout);
                std::string line;
                std::getline(std::cin, line);
            } else {
                std::fprintf(stderr, "ping_probe: unknown command %s\n", argv[i]);
                return 2;
            }
            std::fflush(stdout);
        }
    } catch (const EchoProbeError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
