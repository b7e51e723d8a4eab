#pragma once
// A SQLite database for load to connect to: the demo database when the maker
// is built, else an empty file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class TestDatabase {
public:
    TestDatabase()
    {
        const QString maker = QStringLiteral(RIDODARA_MKDB);
        if (!maker.isEmpty()) {
            QProcess p;
            p.start(maker, {QStringLiteral("--engine"), QStringLiteral("sqlite"), QStringLiteral("--database"),
                            path_, QStringLiteral("--demo")});
            EXPECT_TRUE(p.waitForFinished(60000)) << "ridodara-mkdb did not finish";
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        } else {
            QFile f(path_);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    const QString& path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_ = dir_.filePath(QStringLiteral("demo.sqlite"));
};
