#include "ppdsettings.h"

#include <cstdlib>
#include <cstring>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <memory>

// CUPS marks its PPD functions deprecated in favour of IPP Everywhere, yet a filter of a PPD-based
// queue still learns the queue's defaults and the job's choices through them, as CUPS's own filters do.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace turnero::escpos {

namespace {

struct PpdCloser
{
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

// A whole number from start to end of `text`, in [minimum, maximum].
std::optional<unsigned> wholeNumber(const char* text, unsigned long minimum, unsigned long maximum)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' && std::strcmp(end, "mm") != 0)
        return std::nullopt;
    if (value < minimum || value > maximum)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

} // namespace

std::optional<Settings> readSettings(const char* ppdPath, const char* options, std::string& error)
{
    if (ppdPath == nullptr || *ppdPath == '\0') {
        error = "la cola no tiene archivo PPD (variable PPD vacía)";
        return std::nullopt;
    }
    const std::unique_ptr<ppd_file_t, PpdCloser> ppd(ppdOpenFile(ppdPath));
    if (!ppd) {
        error = std::string("no se pudo leer el PPD ") + ppdPath;
        return std::nullopt;
    }
    ppdMarkDefaults(ppd.get());
    // Only this driver's own options: cupsMarkOptions would also map IPP attributes that mean nothing
    // to a receipt printer, and leaks doing so for print-color-mode.
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options, 0, &parsed);
    for (const char* name : {"TurneroCut", "TurneroFeed"}) {
        if (const char* value = cupsGetOption(name, count, parsed))
            ppdMarkOption(ppd.get(), name, value);
    }
    cupsFreeOptions(count, parsed);

    Settings settings;
    const ppd_attr_t* head = ppdFindAttr(ppd.get(), "TurneroHeadDots", nullptr);
    const std::optional<unsigned> headDots = wholeNumber(head ? head->value : nullptr, 8, 2048);
    if (!headDots) {
        error = std::string("el PPD ") + ppdPath + " no dice el ancho del cabezal (*TurneroHeadDots)";
        return std::nullopt;
    }
    settings.headDots = *headDots;

    if (const ppd_choice_t* cut = ppdFindMarkedChoice(ppd.get(), "TurneroCut")) {
        if (std::strcmp(cut->choice, "Full") == 0)
            settings.cut = Cut::Full;
        else if (std::strcmp(cut->choice, "None") == 0)
            settings.cut = Cut::None;
        else
            settings.cut = Cut::Partial;
    }
    if (const ppd_choice_t* feed = ppdFindMarkedChoice(ppd.get(), "TurneroFeed")) {
        // Up to 100 mm: a cutter sits a few centimetres above the head at most.
        if (const std::optional<unsigned> mm = wholeNumber(feed->choice, 0, 100))
            settings.feedDots = mmToDots(*mm, settings.dpi);
    }
    return settings;
}

} // namespace turnero::escpos
