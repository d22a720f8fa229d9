#pragma once

#include "common/clock.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/resource.h>

namespace turnero::test {

// The files the kiosk keeps in its program folder, by the names the shop and its other programs know.
inline const QString kCounter = QStringLiteral("numero.txt");
inline const QString kLog = QStringLiteral("datos.txt");
inline const QString kState = QStringLiteral("estado.txt");
inline const QString kFailures = QStringLiteral("fallas.txt");

// A private, temporary program folder.
class TestFolder
{
public:
    TestFolder();
    const QString& path() const { return m_path; }
    QString file(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    void write(const QString& name, const QByteArray& content) const;
    // The file's bytes; a missing file reads as "<missing>" so that comparisons show it.
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// What a test puts where a program expects a regular file.
enum class SpecialNode { Link, Fifo, Device };

enum class Planted { Yes, NeedsRoot, Failed };

// Makes `node` at `path`: a symlink to `linkTarget` (which need not exist), a FIFO, or a character device
// like /dev/null (which only root may create).
Planted plantSpecialNode(const QString& path, SpecialNode node, const QString& linkTarget = {});

class FixedClock final : public Clock
{
public:
    explicit FixedClock(QDateTime when) : m_when(std::move(when)) {}
    QDateTime now() const override { return m_when; }
    void set(const QDateTime& when) { m_when = when; }

private:
    QDateTime m_when;
};

// While alive, every write past `bytes` in a file fails with EFBIG, as a full disk fails a write part way.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
};

} // namespace turnero::test
