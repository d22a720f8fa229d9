#pragma once

#include "answers.h"

#include <QString>
#include <QStringList>

namespace turnero::informe {

enum class ChartFormat { None, Png, Svg };

struct Options
{
    bool help = false;
    QString logPath; // empty: "datos.txt" in the program folder
    bool base = false; // read the queue database instead of a log
    QString site;      // --local: only this site (with --base)
    DateKey from = 0;
    DateKey to = 0;
    QString csvPath;
    QString chartPath;
    QString htmlPath; // --html: the report as a web page
    ChartFormat chartFormat = ChartFormat::None;
    QString error; // not empty: the arguments were wrong, and this says how, in Spanish
};

// Reads the arguments after the program name. "--opción VALOR" and "--opción=VALOR" both work; "--" ends
// the options.
Options parseOptions(const QStringList& arguments);

// What --help prints: every option, in Spanish.
QString helpText();
// The first line of the help and a pointer to --help, printed after an error in the arguments.
QString usageText();

} // namespace turnero::informe
