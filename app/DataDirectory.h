// The program's places on disk beyond its files: the data directory made private from its first
// start, the lock that keeps a second start off the same data, and the private directory for
// the temporary copies of the embedded sounds.
#pragma once

#include <QString>

class QTemporaryFile;

// Creates `dir` and each missing parent with mode 0700, whatever the umask (the base-directory
// rule); directories that exist keep their mode. false when `dir` is not there afterwards.
bool makePrivatePath(const QString& dir);

// The name of the lock file in the data directory.
QString instanceLockPath(const QString& dataDir);

// "<temporary directory>/vorlane-<uid>": made 0700 on first use and used only while it is a
// directory of this user that nobody else may enter; empty otherwise.
QString privateTempDir();

// A new copy of the resource `resource` as "<privateTempDir>/<prefix>XXXXXX.wav", open and
// marked as in use for as long as the object lives (it removes the file when freed). The
// caller owns it; on failure its fileName() is empty.
QTemporaryFile* newSoundCopy(const QString& resource, const QString& prefix);

// Removes the copies that runs killed before their end left in privateTempDir: those no living
// process marks as in use.
void removeLeftSoundCopies();
