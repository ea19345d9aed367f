// velora-autostart: the setup program's helper that gives an installed VeloraService the same
// start and restarts as the service's -install and the control panel give a new one: delayed
// automatic start, and restarts by the Service Control Manager after a failure. Prints one line
// with what it set (or why it could not), in the ANSI code page, as the setup program logs it.
// Exit code: 0 set, 1 a call failed, 2 the service is not installed.
#include <windows.h>

#include <string>

#include "last_error.h"
#include "service_recovery.h"

namespace {
const wchar_t kService[] = L"VeloraService";

void Print(const std::string& line) {
  std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

// "60 с, 60 с, 600 с": the delays of the table the service's own -install passes.
std::string Delays() {
  std::string text;
  for (int i = 0; i < kRecoveryActionCount; ++i) {
    if (i) text += ", ";
    text += std::to_string(kRecoveryActions[i].delayMs / 1000) + " с";
  }
  return text;
}

std::string ErrorText() {
  char buffer[256];
  return LastErrorText(buffer, sizeof buffer);
}
}  // namespace

int main() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    Print("Не удалось открыть менеджер служб - " + ErrorText());
    return 1;
  }
  int code = 0;
  SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG);
  if (!service) {
    code = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 2 : 1;
    Print("Не удалось открыть службу VeloraService - " + ErrorText());
  } else if (!ConfigureServiceRecovery(service)) {
    code = 1;
    Print("Не удалось настроить автоматический запуск и перезапуск службы VeloraService - " +
          ErrorText());
  } else {
    Print("Служба VeloraService: автоматический запуск (отложенный); после сбоя перезапуск через " + Delays() +
          "; счёт сбоев сбрасывается через " + std::to_string(kRecoveryResetSec) + " с.");
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return code;
}
