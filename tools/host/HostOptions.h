#pragma once
// The host's command line: where the module is and the sign-in arguments it
// hands to the module's load entry point.
#include <QString>
#include <QStringList>
#include <optional>

struct HostOptions {
    QString module;     // path of libRIdOdara.so
    bool wide = false;  // ZOpLoadDllW instead of ZOpLoadDll
    QString engine;     // load argument 2
    QString database;   // 3
    QString server;     // 4
    QString user;       // 5
    QString password;   // 6, read from the environment variable named by --password-env
    QString company;    // 7
    QString filter;     // 8
    QString version;    // 9, "version;date"
    QString screenshot; // PNG to write instead of showing the window
};

// True when the command line holds the option (e.g. "--screenshot"); looked at
// before the application object exists, to choose the offscreen platform.
bool HasOption(int argc, char** argv, const char* option);

// The options of the running application's command line. Prints help or an
// error and returns nullopt with exitCode set when the program should stop.
std::optional<HostOptions> ParseHostOptions(const QStringList& arguments, int& exitCode);

// The per-user demo database: ${XDG_DATA_HOME:-~/.local/share}/ridodara/demo.sqlite.
QString DefaultDemoDatabase();
