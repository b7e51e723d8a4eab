// What every test program's and benchmark's main does: settings of its own,
// and failures told again at the end.
#pragma once

#include <QTemporaryDir>

#include <optional>

namespace rid::test {

// The program's own settings folder (XDG_CONFIG_HOME, where QSettings keeps
// what the screen remembers per user), gone when the program ends: never the
// OS account's ~/.config, which a clerk, the demo or another run of the suite
// may hold. A child process of a test program keeps its parent's folder.
// Make it first in main, before anything reads a setting.
class OwnConfigFolder {
public:
    OwnConfigFolder();
    OwnConfigFolder(const OwnConfigFolder&) = delete;
    OwnConfigFolder& operator=(const OwnConfigFolder&) = delete;

private:
    std::optional<QTemporaryDir> folder_;
};

// GoogleTest's arguments, the failure recap, then every test; call once the
// application object exists.
int RunAllTests(int& argc, char** argv);

} // namespace rid::test
