// Finds nerlo.ini (the NERLO_CONFIG_INI variable, then the current directory, then
// the home directory, where a copy saved with an extra ".txt" is accepted too) and
// reads it into a ConfigSettings record. Looking never creates or writes anything;
// reading sets the environment variables the file names as it goes. Only a regular
// file of this user (or of root) that neither its group nor others may write is
// taken; any other file of the name is passed over with one warning, as if absent.
//
// Threading: a stack object of loadConfiguration, GUI thread, during start-up.
#pragma once

#include <QDir>
#include <QString>

struct ConfigSettings;
class QIODevice;

class ConfigFile
{
public:
    ConfigFile();

    // True when a file was found; foundPath then holds its path.
    bool locate();
    // The current directory (relative path), then the home directory, then the
    // home directory with ".txt" appended. True when found; sets foundPath.
    bool searchDirectories(const QString& fileName);
    // Fills settings from foundPath. Leaves settings null when the file is gone or
    // is not to be trusted (checked again on the file opened); a file that cannot
    // be opened gives an all-default record.
    void read();
    // Fills a fresh settings record from the lines of an open device (none when it
    // is not open): the reading part of read(), also fed from memory.
    void readFrom(QIODevice* device);

    // Owned by whoever takes it from here: the record lives for the rest of the run.
    ConfigSettings* settings = nullptr;
    QString foundPath;
    QDir homeDir;

private:
    void applyLine(const QString& line);
};
