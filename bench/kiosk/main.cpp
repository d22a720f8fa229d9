// The kiosk as its customers and its owner feel it, measured on the real binary under a private Xvfb
// and a private cupsd whose default queue keeps each job in a folder:
//
//  - start-up: from starting turnero to the survey screen mapped, and to its picture on the screen,
//    against turnero-bench-baseline, a bare Qt Widgets program that shows the same picture full screen
//    the same way, started alternately with it;
//  - tap to job: from an XTest click on "Radio" to CUPS holding the whole ticket (its document file
//    renamed into the spool folder, just before CUPS answers the kiosk), less the kiosk's 1000 ms
//    pause; also to the thanks screen taking the focus and to the capture backend having printed it,
//    with `lp` of the same ticket as the reference of what CUPS itself needs;
//  - memory: peak resident memory (VmHWM) after one full cycle, against the baseline's;
//  - coming to the front: from the tap on the welcome or ticket-request screen to the next screen's
//    picture on the display (it is decoded at the display's size as it comes to the front).
//
// Each size is measured on its own private Xvfb (default 1280x800 and 1920x1080).
//
//   turnero-bench-kiosk [--runs N] [--kiosks K] [--cycles C] [--disk DIR] [--size WxH]...
//
// N start-ups of each program (default 10, after one warm-up each), K kiosks (default 5) each taking
// C answers (default 5; the first of each kiosk is reported apart: it builds the thanks screen and the
// printer). The program folder is made under DIR (default /var/tmp): the kiosk fsyncs its two files
// on every answer, so where they live shows in the figures.

#include "../common/figures.h"
#include "services.h"
#include "ui/fit.h"
#include "ui/twips.h"
#include "xdisplay.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>

namespace {

using namespace turnero::bench;

// Where the tap lands: the middle of the "Radio" answer as the kiosk places it on the display, and
// anywhere on the welcome and ticket-request screens.
constexpr QRect kRadioTwips{8160, 6600, 2895, 3135};
constexpr double kPauseMs = 1000;

struct Size
{
    int width = 0;
    int height = 0;
};

const char* const kPictures[] = {"form1.jpg", "form2.jpg", "form3.jpg", "form4.jpg", "logo.jpg"};

struct Paths
{
    std::string kiosk = TURNERO_BENCH_KIOSK;
    std::string baseline = TURNERO_BENCH_BASELINE;
    std::string pictures = TURNERO_BENCH_PROGRAM_DIR;
    std::string cupsdScript = TURNERO_BENCH_CUPSD_SCRIPT;
    std::string disk = "/var/tmp";
};

TimePoint after(int milliseconds)
{
    return SteadyClock::now() + std::chrono::milliseconds(milliseconds);
}

template <typename T>
T required(const std::optional<T>& value, const std::string& what)
{
    if (!value)
        throw BenchError("timed out waiting for " + what);
    return *value;
}

std::string tail(const std::string& path)
{
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

struct StartUp
{
    double mappedMs = 0;
    double drawnMs = 0;
    long peakKiB = 0;
};

class Bench
{
public:
    Bench(const Paths& paths, XDisplay& x, const Size& size, PrivateCupsd& cups, const std::string& workDir)
        : m_paths(paths), m_x(x), m_cups(cups), m_work(workDir), m_program(paths.disk, "turnero-bench-kiosk-"),
          m_radio(turnero::ui::Fit(turnero::ui::kDesignPixels, QSize(size.width, size.height))
                      .map(turnero::ui::twipsToPixels(kRadioTwips))
                      .center()),
          m_centre(size.width / 2, size.height / 2)
    {
        copyFile(paths.kiosk, m_program.path() + "/turnero", 0755);
        for (const char* picture : kPictures)
            copyFile(paths.pictures + "/" + picture, m_program.path() + "/" + picture, 0644);
        writeFile(m_program.path() + "/numero.txt", "0\r\n");

        m_env = currentEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "LPDEST", "PRINTER", "DISPLAY", "CUPS_SERVER"})
            m_env.erase(name);
        m_env["DISPLAY"] = x.name();
        for (const auto& [name, value] : cups.clientEnvironment())
            m_env[name] = value;
        m_log = m_work + "/programs.log";
        // Qt wants a private runtime folder; without one it warns on every start.
        const std::string runtime = m_work + "/runtime";
        ::mkdir(runtime.c_str(), 0700);
        m_env["XDG_RUNTIME_DIR"] = runtime;

        m_watch.watch(cups.spoolDir());
        m_watch.watch(cups.jobsDir());
    }

    std::string programFolder() const { return m_program.path(); }

    StartUp startKiosk() { return startOnce(m_program.path() + "/turnero", {}, "turnero - Form3"); }
    StartUp startBaseline()
    {
        return startOnce(m_paths.baseline, {m_program.path() + "/form3.jpg"}, "baseline - Form3");
    }

    struct Answer
    {
        double thanksMs = 0;   // tap to the thanks screen having the focus
        double acceptedMs = 0; // tap to CUPS holding the whole job, less the pause
        double printedMs = 0;  // tap to the backend having written it, less the pause
        double toFrontMs[2] = {}; // tap on Form1 and on Form2 to the next picture on the display
    };

    struct Memory
    {
        long peakAfterFirstKiB = 0;     // VmHWM once the first cycle is over
        long residentAfterFirstKiB = 0; // VmRSS then
        long residentAfterLastKiB = 0;  // VmRSS once the last cycle is over
    };

    // One kiosk, `cycles` answers, each a full cycle back to the survey.
    std::vector<Answer> answerCycles(int cycles, Memory* memory)
    {
        Child kiosk(m_program.path() + "/turnero", {}, m_env, m_program.path(), m_log);
        required(m_x.waitMapped("turnero - Form3", kiosk.started() + std::chrono::seconds(20)), "the survey screen");
        required(m_x.waitDrawn(after(10000)), "the survey's picture");
        required(m_x.waitFocused("turnero - Form3", after(10000)), "the survey's focus");
        std::vector<Answer> answers;
        for (int c = 0; c < cycles; ++c) {
            m_watch.drain();
            const TimePoint tap = m_x.click(m_radio.x(), m_radio.y());
            const TimePoint thanks = required(m_x.waitFocused("turnero - Form4", after(10000)),
                                             "the thanks screen (focus on \"" + m_x.focusedTitle() + "\")\n" + tail(m_log));
            const TimePoint accepted = required(m_watch.waitFor(m_cups.spoolDir(), "d0", after(15000)),
                                                "CUPS to take the ticket");
            const TimePoint printed = required(m_watch.waitFor(m_cups.jobsDir(), "job-", after(15000)),
                                               "the capture backend");
            required(m_x.waitFocused("turnero - Form1", after(10000)), "the welcome screen");
            // Let the welcome picture be drawn before the tap whose effect is timed.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            double toFront[2];
            const char* const next[] = {"turnero - Form2", "turnero - Form3"};
            for (int i = 0; i < 2; ++i) {
                const std::vector<unsigned long> before = m_x.middleRow();
                const TimePoint tapped = m_x.click(m_centre.x(), m_centre.y());
                const TimePoint shown = required(m_x.waitChanged(before, after(10000)), std::string(next[i]) + " drawn");
                toFront[i] = millisecondsBetween(tapped, shown);
                required(m_x.waitFocused(next[i], after(10000)), next[i]);
            }
            if (c == 0) {
                memory->peakAfterFirstKiB = peakResidentKiB(kiosk.pid());
                memory->residentAfterFirstKiB = residentKiB(kiosk.pid());
            }
            memory->residentAfterLastKiB = residentKiB(kiosk.pid());
            answers.push_back({millisecondsBetween(tap, thanks), millisecondsBetween(tap, accepted) - kPauseMs,
                               millisecondsBetween(tap, printed) - kPauseMs, {toFront[0], toFront[1]}});
            if (!kiosk.running())
                throw BenchError("the kiosk ended during a cycle:\n" + tail(m_log));
        }
        kiosk.stop();
        if (!m_x.waitBlank(after(10000)))
            throw BenchError("the kiosk's windows did not go");
        return answers;
    }

    // `lp` of a ticket the kiosk printed, to the moment CUPS holds it: what a fresh client needs.
    double lpOnce(const std::string& pdf)
    {
        m_watch.drain();
        Child lp("/usr/bin/lp", {"-s", pdf}, m_env, m_work, m_log);
        const TimePoint accepted = required(m_watch.waitFor(m_cups.spoolDir(), "d0", lp.started() + std::chrono::seconds(15)),
                                            "CUPS to take lp's job");
        required(m_watch.waitFor(m_cups.jobsDir(), "job-", after(15000)), "the capture backend");
        for (int i = 0; i < 500 && lp.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return millisecondsBetween(lp.started(), accepted);
    }

    std::string someTicket() const
    {
        std::string found;
        if (DIR* dir = ::opendir(m_cups.jobsDir().c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.rfind("job-", 0) == 0)
                    found = m_cups.jobsDir() + "/" + name;
            }
            ::closedir(dir);
        }
        if (found.empty())
            throw BenchError("no ticket was captured");
        const std::string copy = m_work + "/ticket.pdf";
        copyFile(found, copy, 0644);
        return copy;
    }

private:
    StartUp startOnce(const std::string& program, const std::vector<std::string>& arguments, const std::string& title)
    {
        if (!m_x.waitBlank(after(10000)))
            throw BenchError("the screen did not clear between runs");
        m_x.drainEvents();
        Child child(program, arguments, m_env, m_program.path(), m_log);
        const TimePoint mapped = required(m_x.waitMapped(title, child.started() + std::chrono::seconds(20)),
                                          "\"" + title + "\" to be mapped\n" + tail(m_log));
        const TimePoint drawn = required(m_x.waitDrawn(after(10000)), "\"" + title + "\" to be drawn");
        // Whatever a first paint still allocates after the picture is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StartUp s{millisecondsBetween(child.started(), mapped), millisecondsBetween(child.started(), drawn),
                  peakResidentKiB(child.pid())};
        child.stop();
        return s;
    }

    const Paths& m_paths;
    XDisplay& m_x;
    PrivateCupsd& m_cups;
    std::string m_work;
    TempFolder m_program;
    Environment m_env;
    std::string m_log;
    FolderWatch m_watch;
    QPoint m_radio;
    QPoint m_centre;
};

std::string fileSystemOf(const std::string& path)
{
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return "?";
    return fs.f_type == 0x01021994 ? "tmpfs" : "disk";
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(a[i] / b[i]);
    return r;
}

void runAtSize(const Paths& paths, const Size& size, PrivateCupsd& cups, const std::string& workDir, int runs,
               int kiosks, int cycles)
{
    XDisplay x(size.width, size.height);
    Bench bench(paths, x, size, cups, workDir);
    std::printf("\n=== display %d x %d ===\n program folder on %s (%s), private Xvfb %s, private cupsd %s\n",
                size.width, size.height, fileSystemOf(bench.programFolder()).c_str(), bench.programFolder().c_str(),
                x.name().c_str(), cups.clientEnvironment().at("CUPS_SERVER").c_str());

    // Start-up, alternating which program goes first; the first pair warms the page cache only.
    bench.startBaseline();
    bench.startKiosk();
    std::vector<double> baseMapped, kioskMapped, baseDrawn, kioskDrawn, baseKiB, kioskStartKiB;
    for (int r = 0; r < runs; ++r) {
        StartUp b, k;
        if (r % 2) {
            k = bench.startKiosk();
            b = bench.startBaseline();
        } else {
            b = bench.startBaseline();
            k = bench.startKiosk();
        }
        baseMapped.push_back(b.mappedMs);
        kioskMapped.push_back(k.mappedMs);
        baseDrawn.push_back(b.drawnMs);
        kioskDrawn.push_back(k.drawnMs);
        baseKiB.push_back(static_cast<double>(b.peakKiB));
        kioskStartKiB.push_back(static_cast<double>(k.peakKiB));
    }
    std::printf("\n start-up, %d runs of each, alternating\n", runs);
    printHeader("");
    printRow("baseline: start to window mapped", spread(baseMapped), "ms");
    printRow("turnero: start to \"Form3\" mapped", spread(kioskMapped), "ms");
    printRow("ratio turnero / baseline, mapped (goal <= 1.2)", spread(ratios(kioskMapped, baseMapped)), "x", 2);
    printRow("baseline: start to picture on screen", spread(baseDrawn), "ms");
    printRow("turnero: start to picture on screen", spread(kioskDrawn), "ms");
    printRow("ratio turnero / baseline, drawn", spread(ratios(kioskDrawn, baseDrawn)), "x", 2);

    // Answers: a fresh kiosk each time, several answers each.
    std::vector<double> firstThanks, firstAccepted, firstPrinted, thanks, accepted, printed, cycleKiB, residentKiB,
        growthKiB, toFront;
    for (int k = 0; k < kiosks; ++k) {
        Bench::Memory memory;
        const std::vector<Bench::Answer> answers = bench.answerCycles(cycles, &memory);
        cycleKiB.push_back(static_cast<double>(memory.peakAfterFirstKiB));
        residentKiB.push_back(static_cast<double>(memory.residentAfterFirstKiB));
        growthKiB.push_back(static_cast<double>(memory.residentAfterLastKiB - memory.residentAfterFirstKiB) /
                            (cycles - 1));
        for (std::size_t i = 0; i < answers.size(); ++i) {
            (i == 0 ? firstThanks : thanks).push_back(answers[i].thanksMs);
            (i == 0 ? firstAccepted : accepted).push_back(answers[i].acceptedMs);
            (i == 0 ? firstPrinted : printed).push_back(answers[i].printedMs);
            toFront.insert(toFront.end(), std::begin(answers[i].toFrontMs), std::end(answers[i].toFrontMs));
        }
    }
    const std::string ticket = bench.someTicket();
    std::vector<double> lp;
    for (int r = 0; r < runs; ++r)
        lp.push_back(bench.lpOnce(ticket));

    std::printf("\n tap to job, %d kiosks x %d answers (the %d first answers apart), less the %.0f ms pause\n",
                kiosks, cycles, kiosks, kPauseMs);
    printHeader("");
    printRow("first answer: tap to thanks screen focused", spread(firstThanks), "ms");
    printRow("first answer: tap to job taken by CUPS", spread(firstAccepted), "ms");
    printRow("first answer: tap to job printed (backend)", spread(firstPrinted), "ms");
    printRow("later answers: tap to thanks screen focused", spread(thanks), "ms");
    printRow("later answers: tap to job taken by CUPS", spread(accepted), "ms");
    printRow("later answers: tap to job printed (backend)", spread(printed), "ms");
    std::vector<double> all = firstAccepted;
    all.insert(all.end(), accepted.begin(), accepted.end());
    printRow("all answers: tap to job taken (goal < 100)", spread(all), "ms");
    printRow("reference: lp of the same ticket to taken", spread(lp), "ms");

    std::printf("\n coming to the front (picture decoded at the display's size, smoothly)\n");
    printHeader("");
    printRow("tap on Form1 or Form2 to the next picture drawn", spread(toFront), "ms");

    std::printf("\n memory, peak resident (VmHWM)\n");
    printHeader("");
    const auto mib = [](std::vector<double> v) {
        for (double& d : v)
            d /= 1024.0;
        return v;
    };
    printRow("baseline, picture on screen", spread(mib(baseKiB)), "MiB", 1);
    printRow("turnero, survey on screen", spread(mib(kioskStartKiB)), "MiB", 1);
    printRow("turnero, after one full cycle", spread(mib(cycleKiB)), "MiB", 1);
    printRow("turnero, resident now (VmRSS) after that cycle", spread(mib(residentKiB)), "MiB", 1);
    printRow("turnero, VmRSS growth per later answer", spread(growthKiB), "KiB", 0);
    const double baseMedian = spread(baseKiB).median;
    std::vector<double> cycleRatio;
    for (double v : cycleKiB)
        cycleRatio.push_back(v / baseMedian);
    printRow("ratio after cycle / baseline median (goal <= 1.3)", spread(cycleRatio), "x", 2);
    printRow("ratio at start-up / baseline", spread(ratios(kioskStartKiB, baseKiB)), "x", 2);
}

int run(const Paths& paths, const std::vector<Size>& sizes, int runs, int kiosks, int cycles)
{
    printMachine("turnero kiosk");
    TempFolder work("/tmp", "tbk-");
    PrivateCupsd cups(paths.cupsdScript, work.path() + "/cups");
    for (const Size& size : sizes)
        runAtSize(paths, size, cups, work.path(), runs, kiosks, cycles);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    Paths paths;
    int runs = 10, kiosks = 5, cycles = 5;
    std::vector<Size> sizes;
    Size size;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--kiosks" && hasValue)
            kiosks = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--cycles" && hasValue)
            cycles = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--disk" && hasValue)
            paths.disk = argv[++i];
        else if (arg == "--size" && hasValue && std::sscanf(argv[i + 1], "%dx%d", &size.width, &size.height) == 2 &&
                 size.width > 0 && size.height > 0) {
            sizes.push_back(size);
            ++i;
        }
        else {
            std::fputs("usage: turnero-bench-kiosk [--runs N] [--kiosks K] [--cycles C] [--disk DIR] [--size WxH]...\n",
                       stderr);
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {{1280, 800}, {1920, 1080}};
    installInterruptHandler();
    try {
        return run(paths, sizes, runs, kiosks, cycles);
    } catch (const BenchError& error) {
        std::fprintf(stderr, "turnero-bench-kiosk: %s\n", error.what());
        return 1;
    }
}
