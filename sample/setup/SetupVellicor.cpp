// The sample payload's setup program. It shows what the installer handed it (its command line
// and current folder), appends the same to the log named by VELLICOR_SETUP_LOG when that is set,
// and ends when its window is closed or after /exit-after=MS milliseconds.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr UINT_PTR kExitTimerId = 1;
constexpr wchar_t kWindowClass[] = L"VellicorSampleSetup";
constexpr wchar_t kExitAfterSwitch[] = L"/exit-after=";

// Owns a file handle; INVALID_HANDLE_VALUE is its empty value.
class CFileHolder {
 public:
  explicit CFileHolder(HANDLE handle) : m_Handle(handle) {}
  ~CFileHolder() {
    if (m_Handle != INVALID_HANDLE_VALUE) CloseHandle(m_Handle);
  }
  CFileHolder(const CFileHolder&) = delete;
  CFileHolder& operator=(const CFileHolder&) = delete;
  HANDLE Get() const { return m_Handle; }

 private:
  HANDLE m_Handle;
};

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &result[0], size,
                      nullptr, nullptr);
  return result;
}

std::wstring CurrentFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(size, L'\0');
  const DWORD written = GetCurrentDirectoryW(size, &folder[0]);
  folder.resize(written < size ? written : 0);
  return folder;
}

// Appends one record to the log; several runs may share the file, so it is opened for appending
// and written with a single call. A missing variable or a failing write is silently skipped:
// the log only serves tests.
void AppendToLog(const std::wstring& commandLine, const std::wstring& folder) {
  wchar_t path[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(L"VELLICOR_SETUP_LOG", path, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return;
  CFileHolder file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return;
  const std::string record = "command line: " + ToUtf8(commandLine) +
                             "\r\ncurrent directory: " + ToUtf8(folder) + "\r\n";
  DWORD written = 0;
  WriteFile(file.Get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

// The delay of /exit-after=MS anywhere on the command line, or 0 for none.
UINT ExitDelay(const std::wstring& commandLine) {
  const size_t at = commandLine.find(kExitAfterSwitch);
  if (at == std::wstring::npos) return 0;
  return static_cast<UINT>(std::wcstoul(commandLine.c_str() + at + wcslen(kExitAfterSwitch),
                                        nullptr, 10));
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kExitTimerId) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  const std::wstring commandLine = GetCommandLineW();
  const std::wstring folder = CurrentFolder();
  AppendToLog(commandLine, folder);

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass)) return 1;

  HWND window = CreateWindowExW(0, kWindowClass, L"Vellicor Sample Setup",
                                WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 200,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  const std::wstring text = L"Command line: " + commandLine + L"\r\nCurrent folder: " + folder;
  CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 12, 12, 600, 140,
                  window, nullptr, instance, nullptr);
  const UINT delay = ExitDelay(commandLine);
  if (delay != 0) SetTimer(window, kExitTimerId, delay, nullptr);
  ShowWindow(window, showCommand);
  UpdateWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
