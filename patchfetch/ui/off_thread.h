#pragma once
// Engine work runs on a thread of its own, so the window keeps painting and
// answering input while the network is busy.

#include <exception>
#include <functional>

class QObject;

namespace lh::patchfetch {

// Starts `work` on a new thread and returns at once. `done` runs afterwards
// on the thread of `context` with what `work` threw (null when nothing).
void runOffThread(QObject* context, std::function<void()> work, std::function<void(std::exception_ptr)> done);

// Runs `work` on a new thread and serves the caller's event loop until it
// has ended (questions from `work` are answered meanwhile); rethrows what it
// threw.
void runOffThreadAndWait(std::function<void()> work);

}  // namespace lh::patchfetch
