#include "DataDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QtDebug>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList soundCopyPatterns{QStringLiteral("ringtone_*.wav"), QStringLiteral("speaker_test_*.wav")};

} // namespace

bool makePrivatePath(const QString& dir)
{
    const QString absolute = QDir::cleanPath(QDir(dir).absolutePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(path);
        // mkdir's mode is cut by the umask only, never widened: 0700 stays 0700.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(absolute).isDir();
}

QString instanceLockPath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/vorlane.lock");
}

QString privateTempDir()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/vorlane-") + QString::number(::geteuid());
    const QByteArray name = QFile::encodeName(dir);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // A name in a shared directory: use it only when it is ours and closed to others.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0) {
        qWarning() << "[Main] the temporary directory" << dir
                   << "is not a private directory of this user; sound copies go to the temporary directory";
        return {};
    }
    return dir;
}

QTemporaryFile* newSoundCopy(const QString& resource, const QString& prefix)
{
    QString dir = privateTempDir();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    auto* copy = new QTemporaryFile(dir + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX.wav"));
    copy->setAutoRemove(true);
    if (!copy->open())
        return copy;
    // Held for the copy's life; a later start takes a copy whose mark it can take as left over.
    (void)::flock(copy->handle(), LOCK_SH | LOCK_NB);
    QFile source(resource);
    if (source.open(QIODevice::ReadOnly)) {
        copy->write(source.readAll());
        source.close();
    }
    copy->flush();
    return copy;
}

void removeLeftSoundCopies()
{
    const QString dir = privateTempDir();
    if (dir.isEmpty())
        return;
    const QStringList names = QDir(dir).entryList(soundCopyPatterns, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.constData());
            qDebug() << "[Main] removed a sound copy left by an earlier run:" << name;
        }
        ::close(fd);
    }
}
