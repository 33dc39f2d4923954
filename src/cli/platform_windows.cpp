#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <QDir>
#include <QProcess>
#include <atomic>

#include "platform.h"

namespace vq::cli {

namespace {

std::atomic<int> g_interrupts{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_interrupts.fetch_add(1) >= 2) ExitProcess(130);
  return TRUE;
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
  return g_interrupts.load();
}

void open_with_default_handler(const QString& path) {
  QProcess::startDetached(QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(path)});
}

}  // namespace vq::cli
