#pragma once
// Settings of the workstation read from the environment, so that a site can
// tune paths, time-outs and limits without a new build. Each concern keeps
// its settings in one object, read from the host's environment when the
// module is loaded (or handed to the load by a test) and kept until the
// unload in that concern's LoadedSettings, where the parts that need it look
// it up by its type.
#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <utility>

namespace rid {

// Whole seconds from the variable, or fallback when it is unset or empty.
// Anything but a whole number from 1 to 3600 is refused with a message that
// names the variable.
int SecondsSetting(const QProcessEnvironment& environment, const char* variable, int fallback);
int SecondsSetting(const char* variable, int fallback);   // the process's environment

// Mebibytes (1 to 1048576) from the variable, as bytes; fallback (bytes) when
// unset or empty.
qint64 MebibytesSetting(const QProcessEnvironment& environment, const char* variable, qint64 fallback);

// The settings of one concern as the load read them. Settings is a value
// type with a static FromEnvironment(const QProcessEnvironment&) that never
// raises: a value that is not valid is kept with the settings and said where
// it is used, as if it had been read there. Without a load (a program or a
// test that puts the parts together itself) the process's environment is
// read at each use.
template <typename Settings>
class LoadedSettings {
public:
    static void Use(Settings settings) { slot().emplace(std::move(settings)); }
    // Back to the environment at each use (the module unloaded).
    static void Forget() { slot().reset(); }
    static Settings Current()
    {
        return slot() ? *slot() : Settings::FromEnvironment(QProcessEnvironment::systemEnvironment());
    }

private:
    static std::optional<Settings>& slot()
    {
        static std::optional<Settings> settings;
        return settings;
    }
};

// Names the system's default time zone in TZ when TZ is unset, for the whole
// process: with TZ unset glibc looks the zone file up again on every local
// time conversion (a file-system call per date-time read, a fifth of the time
// of a long list); naming the same zone once spares that and changes nothing
// else. Programs call it before they start threads. The module calls it at
// its load, when the host may already run threads of its own: it writes the
// environment only while TZ is unset, so that a host that named a zone
// (or loads the module again) is never written under.
void NameDefaultTimeZone();

} // namespace rid
