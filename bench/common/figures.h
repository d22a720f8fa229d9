#pragma once

// What every benchmark prints: the machine it ran on, and each figure as median, minimum and maximum
// over several runs, with its ratio to the baseline measured in the same run. Medians, because the
// machine is shared and single runs are noisy.

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace turnero::bench {

struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t runs = 0;
};

inline Spread spread(std::vector<double> values)
{
    Spread s;
    s.runs = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

inline std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "?";
    return name;
}

inline void printMachine(const char* what)
{
    std::printf("%s on %s, %u cores (median, min and max over the runs; the machine may be shared)\n\n",
                what, hostName().c_str(), std::thread::hardware_concurrency());
}

// One table row: "label   median  min  max  unit".
inline void printRow(const std::string& label, const Spread& s, const char* unit, int decimals = 1)
{
    std::printf("  %-50s %10.*f %10.*f %10.*f  %s\n", label.c_str(), decimals, s.median, decimals, s.min,
                decimals, s.max, unit);
}

inline void printHeader(const char* first)
{
    std::printf("  %-50s %10s %10s %10s\n", first, "median", "min", "max");
}

} // namespace turnero::bench
