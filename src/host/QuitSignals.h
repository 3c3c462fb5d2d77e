#pragma once

#include <functional>

class QObject;

// Turns SIGTERM and SIGINT into a call of `onSignal` on the GUI thread
// (through a self-pipe watched by the event loop), so that the program
// shuts down cleanly instead of dying with the listener running, and, when
// given, into a call of `atOnce` on a thread of its own, which comes however
// busy the GUI thread is. Install once, before the event loop runs;
// `context` owns the watcher.
void InstallQuitSignalHandler(QObject* context, std::function<void()> onSignal,
                              std::function<void()> atOnce = {});
