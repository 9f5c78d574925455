// The program `patchfetch` as the desktop starts it, copied into a program
// folder of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>

#include "patchfetch/core/desktop/single_instance.h"

namespace lh::patchfetch {
namespace {

namespace fs = std::filesystem;

class Installation {
 public:
  Installation() {
    folder_ = fs::temp_directory_path() / ("pf-program-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "run");
    fs::copy_file(PATCHFETCH_PROGRAM, folder_ / "patchfetch");
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder_ / "run").string()));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("PATCHFETCH_ONLINE", "0");
  }
  ~Installation() { fs::remove_all(folder_); }

  void start(QProcess& process, const QStringList& arguments) const {
    process.setProcessEnvironment(environment_);
    process.setProgram(QString::fromStdString((folder_ / "patchfetch").string()));
    process.setArguments(arguments);
    process.start();
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  fs::path runtime() const { return folder_ / "run"; }

 private:
  fs::path folder_;
  QProcessEnvironment environment_;
};

// Whether a process holds the upgrader's lock in this runtime folder.
bool lockHeld(const fs::path& runtime) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
  const bool held = !SingleInstanceLock::try_acquire("TfrmCostProjDown");
  had ? qputenv("XDG_RUNTIME_DIR", saved) : qunsetenv("XDG_RUNTIME_DIR");
  return held;
}

TEST(Program, SilentWithoutNetworkEndsWithoutAWordAndASecondCopyEndsAtOnce) {
  Installation installation;
  // Silent mode, offline: nothing to say, so no window and no box (a box
  // would wait forever on the offscreen platform).
  QProcess silent;
  installation.start(silent, {});
  ASSERT_TRUE(silent.waitForFinished(10000));
  EXPECT_EQ(silent.exitCode(), 0);

  // Mode "S" offline shows its message and waits for an answer: a running
  // first copy.
  QProcess first;
  installation.start(first, {"S"});
  for (int i = 0; i < 200 && !lockHeld(installation.runtime()); ++i) QThread::msleep(25);
  ASSERT_TRUE(lockHeld(installation.runtime()));
  EXPECT_FALSE(first.waitForFinished(500)) << "the first copy waits at its message";

  for (const QStringList& arguments : {QStringList{"S"}, QStringList{}, QStringList{"--unattended"}}) {
    QProcess second;
    installation.start(second, arguments);
    ASSERT_TRUE(second.waitForFinished(5000)) << arguments.join(" ").toStdString();
    EXPECT_EQ(second.exitCode(), arguments.contains("--unattended") ? 1 : 0);
  }
  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished(5000);
  EXPECT_FALSE(lockHeld(installation.runtime())) << "a killed copy leaves no lock behind";
}

}  // namespace
}  // namespace lh::patchfetch
