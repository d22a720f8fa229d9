// What the store costs per answer, on the real disk and on tmpfs:
//
//  - appendVisit with "datos.txt" empty and with it at 1 GiB (sparse): the append only looks at the
//    last byte, so a years-old log must cost what a new one does;
//  - the counter's round trip (loadCounter, advance, saveCounter) per second, against a plain write
//    and rename of the same bytes without fsync, so that the price of durability shows.
//
//   turnero-bench-store [--disk DIR] [--tmpfs DIR] [--runs N]
//
// DIR is where a private temporary folder is made (default /var/tmp and /dev/shm); it is removed at
// the end. Exit status 1 if the tail check of the big log fails.

#include "../common/figures.h"

#include "common/clock.h"
#include "store/counterfile.h"
#include "store/visitlog.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

using turnero::bench::printHeader;
using turnero::bench::printRow;
using turnero::bench::spread;
using Clock = std::chrono::steady_clock;

constexpr off_t kBigLog = off_t(1) << 30;
constexpr turnero::record::Answer kRecordAnswer = turnero::record::Answer::Radio;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "turnero-bench-store: %s\n", what.c_str());
    std::exit(2);
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string fileSystemName(const std::string& path)
{
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return "?";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994: return "tmpfs";
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(fs.f_type));
        return hex;
    }
    }
}

// A private folder under `parent`, removed with everything in it when the object goes.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& parent)
    {
        std::string pattern = parent + "/turnero-bench-store-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            die("cannot make a folder in " + parent + ": " + std::strerror(errno));
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        ::nftw(m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    QString qpath() const { return QString::fromStdString(m_path); }
    std::string sub(const char* name) const
    {
        const std::string p = m_path + "/" + name;
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            die("mkdir " + p + ": " + std::strerror(errno));
        return p;
    }

private:
    std::string m_path;
};

// A visit log of `size` bytes that takes no room: a hole, then `lastByte`.
void makeSparseLog(const std::string& folder, off_t size, char lastByte)
{
    const std::string path = folder + "/datos.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("open " + path + ": " + std::strerror(errno));
    if (size > 0 && (::ftruncate(fd, size) != 0 || ::pwrite(fd, &lastByte, 1, size - 1) != 1))
        die("sparse " + path + ": " + std::strerror(errno));
    ::fsync(fd);
    ::close(fd);
}

QByteArray readAt(const std::string& path, off_t offset, std::size_t length)
{
    QByteArray bytes(static_cast<qsizetype>(length), '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, bytes.data(), length, offset);
    if (fd >= 0)
        ::close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<qsizetype>(n));
    return bytes;
}

// The last-byte rule on a sparse 1 GiB log: after a final LF the record follows at once; after any
// other byte a CR LF comes first. Returns false, and says why, if either does not hold.
bool checkTailOfBigLog(const std::string& parent)
{
    const turnero::SystemClock clock;
    bool ok = true;
    for (const char last : {'\n', 'x'}) {
        ScratchFolder folder(parent);
        makeSparseLog(folder.path(), kBigLog, last);
        turnero::store::appendVisit(folder.qpath(), clock, 7, kRecordAnswer);
        const QByteArray tail = readAt(folder.path() + "/datos.txt", kBigLog - 1, 64);
        const QByteArray expected = QByteArray(1, last) + (last == '\n' ? "" : "\r\n") + "7,";
        const bool good = tail.startsWith(expected) && tail.endsWith(",Radio,Zorodu\r\n");
        std::printf("  tail check, 1 GiB log ending in %-4s %s\n", last == '\n' ? "LF:" : "'x':",
                    good ? "record appended as expected" : "WRONG");
        if (!good) {
            std::printf("    read back: \"%s\"\n", tail.toPercentEncoding().constData());
            ok = false;
        }
    }
    return ok;
}

// Per-append time (µs, the median of `appends` in a row) of the log in `folder`.
double appendRun(const turnero::Clock& clock, const QString& folder, int appends)
{
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(appends));
    for (int i = 0; i < appends; ++i) {
        const Clock::time_point start = Clock::now();
        turnero::store::appendVisit(folder, clock, static_cast<turnero::store::Numero>(i % 99 + 1),
                                    kRecordAnswer);
        times.push_back(microsecondsSince(start));
    }
    return spread(times).median;
}

void benchAppend(const std::string& parent, int runs, int appends)
{
    const turnero::SystemClock clock;
    ScratchFolder folder(parent);
    const std::string small = folder.sub("empty");
    const std::string big = folder.sub("big");
    makeSparseLog(small, 0, '\n');
    makeSparseLog(big, kBigLog, '\n');

    std::vector<double> smallTimes, bigTimes, ratios;
    for (int run = 0; run < runs; ++run) {
        // Alternating, so that a burst of load from elsewhere lands on both.
        const double a = appendRun(clock, QString::fromStdString(small), appends);
        const double b = appendRun(clock, QString::fromStdString(big), appends);
        smallTimes.push_back(a);
        bigTimes.push_back(b);
        ratios.push_back(b / a);
    }
    const std::string where = fileSystemName(parent) + " (" + parent + ")";
    std::printf("\n appendVisit on %s, %d appends a run, %d runs\n", where.c_str(), appends, runs);
    printHeader("");
    printRow("one append, \"datos.txt\" empty", spread(smallTimes), "us");
    printRow("one append, \"datos.txt\" at 1 GiB", spread(bigTimes), "us");
    printRow("ratio 1 GiB / empty (goal: 1 within noise)", spread(ratios), "x", 2);
}

// Round trips per second for `seconds` of loadCounter, advance, saveCounter.
double durableRun(const QString& folder, double seconds)
{
    long n = 0;
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    do {
        const turnero::store::Numero value = turnero::store::loadCounter(folder);
        turnero::store::saveCounter(folder, turnero::store::advance(value));
        ++n;
    } while (Clock::now() - start < limit);
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same bytes written under a temporary name and renamed over "numero.txt", nothing flushed.
double plainRun(const std::string& folder, double seconds)
{
    const std::string temp = folder + "/.numero.txt.tmp";
    const std::string target = folder + "/numero.txt";
    long n = 0;
    int value = 0;
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    do {
        value = value == 99 ? 1 : value + 1;
        const QByteArray bytes = turnero::store::numberText(static_cast<turnero::store::Numero>(value)).toLatin1() + "\r\n";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
            die("plain write " + temp + ": " + std::strerror(errno));
        ::close(fd);
        if (::rename(temp.c_str(), target.c_str()) != 0)
            die("rename " + target + ": " + std::strerror(errno));
        ++n;
    } while (Clock::now() - start < limit);
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

void benchCounter(const std::string& parent, int runs, double seconds)
{
    ScratchFolder folder(parent);
    const std::string durable = folder.sub("durable");
    const std::string plain = folder.sub("plain");
    turnero::store::saveCounter(QString::fromStdString(durable), 0);

    std::vector<double> durableRates, plainRates, ratios;
    for (int run = 0; run < runs; ++run) {
        const double d = durableRun(QString::fromStdString(durable), seconds);
        const double p = plainRun(plain, seconds);
        durableRates.push_back(d);
        plainRates.push_back(p);
        ratios.push_back(p / d);
    }
    const std::string where = fileSystemName(parent) + " (" + parent + ")";
    std::printf("\n counter round trip on %s, %.2f s a run, %d runs\n", where.c_str(), seconds, runs);
    printHeader("");
    printRow("loadCounter + advance + saveCounter", spread(durableRates), "per s", 0);
    printRow("baseline: write + rename, no fsync", spread(plainRates), "per s", 0);
    printRow("cost of durability (baseline / round trip)", spread(ratios), "x", 1);
}

} // namespace

int main(int argc, char* argv[])
{
    std::string disk = "/var/tmp";
    std::string tmpfs = "/dev/shm";
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--disk" && i + 1 < argc)
            disk = argv[++i];
        else if (arg == "--tmpfs" && i + 1 < argc)
            tmpfs = argv[++i];
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            die("usage: turnero-bench-store [--disk DIR] [--tmpfs DIR] [--runs N]");
    }
    if (fileSystemName(disk) == "tmpfs")
        std::fprintf(stderr, "turnero-bench-store: warning: %s is tmpfs, not a disk\n", disk.c_str());

    turnero::bench::printMachine("turnero store");
    bool ok = true;
    try {
        std::printf(" tail byte of a sparse 1 GiB \"datos.txt\"\n");
        ok = checkTailOfBigLog(disk);
        for (const std::string& parent : {disk, tmpfs}) {
            const bool onTmpfs = fileSystemName(parent) == "tmpfs";
            benchAppend(parent, runs, onTmpfs ? 400 : 40);
            benchCounter(parent, runs, onTmpfs ? 0.3 : 1.0);
        }
    } catch (const turnero::Failure& failure) {
        die(failure.message().toStdString());
    }
    return ok ? 0 : 1;
}
