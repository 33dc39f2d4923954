#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <QDir>
#include <QProcess>
#include <algorithm>
#include <atomic>

#include "platform.h"

namespace vq::cli {

namespace {

std::atomic<int> g_interrupts{0};
std::atomic<int> g_termination{0};  // the exit code a request to end asked for
HANDLE g_cleaned_up = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// Windows ends the process as soon as the handler of a close, logoff or shutdown returns, and
// at the latest after about five seconds: the handler waits for the cleanup meanwhile.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (g_interrupts.fetch_add(1) >= 2) ExitProcess(130);
    return TRUE;
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    int none = 0;
    if (!g_termination.compare_exchange_strong(none, 129)) ExitProcess(129);
    if (g_cleaned_up) WaitForSingleObject(g_cleaned_up, kCloseWaitMs);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool stdout_is_terminal() {
  return _isatty(_fileno(stdout)) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}

void prepare_console() {
  SetConsoleOutputCP(CP_UTF8);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void install_interrupt_handler() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int interrupt_count() {
  return g_termination.load() != 0 ? std::max(2, g_interrupts.load()) : g_interrupts.load();
}

int termination_exit_code() {
  return g_termination.load();
}

void cleanup_done() {
  if (g_cleaned_up) SetEvent(g_cleaned_up);
}

void open_with_default_handler(const QString& path) {
  QProcess::startDetached(QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(path)});
}

}  // namespace vq::cli
