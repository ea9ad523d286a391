/*
 * Gives each window test run its own temporary folder and runs its QTest classes. RunQtProgram
 * picks the offscreen platform, makes the QApplication, runs Prepare and sets TMPDIR through a
 * TRunTempDir, and only then builds the classes for RunQtSuites, so they see the new folder.
 */
#include "QtSuites.h"

#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <cstdio>

namespace testsupport {

TRunTempDir::TRunTempDir(const char* program)
    : FInMemory(QStringLiteral("/dev/shm/%1-XXXXXX").arg(QString::fromLatin1(program))) {
    if (FInMemory.isValid()) {
        FScratch = &FInMemory;
    } else if (FOnDisk.isValid()) {
        FScratch = &FOnDisk;
    }
    if (FScratch != nullptr) {
        qputenv("TMPDIR", FScratch->path().toLocal8Bit());
    }
}

int RunQtSuites(int argc, char** argv, const std::vector<std::unique_ptr<QObject>>& suites) {
    QByteArray only;
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        // Only the first argument can name a class, and only when it doesn't start with '-'; for
        // "prog TFoo -v2", only is "TFoo" and QTest gets "prog -v2".
        if (i == 1 && argv[i][0] != '-') {
            only = argv[i];
        } else {
            args << QString::fromLocal8Bit(argv[i]);
        }
    }
    int status = 0;
    bool ran = false;
    for (const auto& suite : suites) {
        if (!only.isEmpty() && only != suite->metaObject()->className()) {
            continue;
        }
        ran = true;
        // Results are ORed, so one failing class makes the status nonzero.
        status |= QTest::qExec(suite.get(), args);
    }
    if (!ran) {
        std::fprintf(stderr, "no test class named %s\n", only.constData());
        return 2;
    }
    return status;
}

int RunQtProgram(int argc, char** argv, const SQtProgram& program) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const std::unique_ptr<QObject> prepared = program.Prepare ? program.Prepare() : nullptr;
    // Declared after prepared, so this folder is removed before what Prepare returned.
    const TRunTempDir scratch(program.Name);
    if (!scratch.Valid()) {
        return 2;
    }
    return RunQtSuites(argc, argv, program.Suites());
}

} // namespace testsupport
