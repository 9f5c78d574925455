#include "patchfetch/ui/off_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <memory>

namespace lh::patchfetch {

void runOffThread(QObject* context, std::function<void()> work, std::function<void(std::exception_ptr)> done) {
  auto failure = std::make_shared<std::exception_ptr>();
  QThread* thread = QThread::create([work = std::move(work), failure] {
    try {
      work();
    } catch (...) {
      *failure = std::current_exception();
    }
  });
  // finished is queued to the context's thread behind every report the work
  // made, so `done` sees the run's last state.
  QObject::connect(thread, &QThread::finished, context, [thread, failure, done = std::move(done)] {
    thread->wait();
    thread->deleteLater();
    done(*failure);
  });
  thread->start();
}

void runOffThreadAndWait(std::function<void()> work) {
  QEventLoop loop;
  bool ended = false;
  std::exception_ptr failure;
  runOffThread(&loop, std::move(work), [&](std::exception_ptr thrown) {
    failure = thrown;
    ended = true;
    loop.quit();
  });
  loop.exec();
  // A quit of every event loop (the application's) ends exec early, and no
  // loop runs again; the work still uses what the caller owns, so serve
  // events until it has ended.
  while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lh::patchfetch
