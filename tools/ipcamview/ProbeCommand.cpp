// `ipcamview probe`: a viewer's open on a device, and what it learned.
#include "Commands.h"

#include "DeviceOpen.h"
#include "Interrupt.h"

namespace {

const char kUsage[] =
    "usage: ipcamview probe ADDRESS [options]\n"
    "\n"
    "Opens a viewer on the device, as a host's Start does, and prints what it learned:\n"
    "machine code, device type and dialect, codec, picture size, frame rate, audio and the\n"
    "stream URL, as name=value lines (or one JSON object with --json).\n"
    "\n"
    "ADDRESS is HOST, HOST:PORT, [IPv6]:PORT or an http:// URL, which may carry\n"
    "credentials (http://user:password@host:port/).\n"
    "\n"
    "options:\n"
    "  --user U --password P    credentials (both or neither)\n"
    "  --transport socket|inet  the library's socket HTTP client (default) or its\n"
    "                           asynchronous client\n"
    "  --channel N              the channel, 1 and up (default 1)\n"
    "  --codec jpeg|mpeg4|h264  the codec to prefer (default: the device's choice)\n"
    "  --profile N              the stream profile of a profile camera (default 1)\n"
    "  --width W --height H     the picture size, for cameras that cannot tell it\n"
    "  --audio                  ask for the device's audio\n"
    "  --json                   one JSON object instead of name=value lines\n"
    "  --verbose                also the library's own names (dialect class, handle)\n"
    "\n"
    "Exit: 0 a stream URL was composed; 1 the device answered but refused or failed\n"
    "(wrong password, not a camera, no such channel); 2 no answer, or bad usage.\n";

} // namespace

int RunProbe(const Args& args) {
    std::vector<SOption> known = kProbeOptions;
    known.insert(known.end(), {{"--json", false, ""}, {"--verbose", false, ""}});
    CCommandLine line;
    int exitCode = kExitOk;
    if (!ParseCommand("probe", kUsage, args, known, line, exitCode))
        return exitCode;
    std::string error;
    if (line.Positional().size() != 1)
        return Fail(kExitUsage, "probe takes one device address (see ipcamview probe --help)");
    ProbeOptions options;
    if (!TakeProbeOptions(line, line.Positional()[0], options, error))
        return Fail(kExitUsage, "%s", error.c_str());

    CViewer viewer;
    CInterrupt::Get().OnEnd([&viewer] { viewer.AbortOpen(); });
    const ProbeResult result = OpenViewer(viewer, options);
    CInterrupt::Get().OnEnd(nullptr);

    // What the device told, also when it refused something; nothing when it
    // did not answer at all.
    if (viewer.mLastStatus != 0 || line.Has("--verbose")) {
        CReport report;
        AddProbe(report, viewer, result, line.Has("--verbose"));
        report.Print(stdout, line.Has("--json"));
        std::fflush(stdout);
    }
    return ExplainOpen(viewer, options);
}
