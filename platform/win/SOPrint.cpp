// Printers: the spooler's list and printer DCs on QPrinter; the print-to-file printer.

#include <dlfcn.h>

#include <QPrinter>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "SOGdi.h"
#include "SOLibrary.h"
#include "SOPrintToFile.h"
#include "SOWinPrivate.h"

using namespace sowin;

namespace {

std::mutex g_pdfMutex;                             // guards g_pdfFiles
// Filled by PdfFilePrinter and consulted by CreateDCA. These names never reach the system's
// printer list.
std::map<std::string, std::string> g_pdfFiles;     // file printer name -> its file
// Set by SetPrintApi. When it is null, Print falls back to the loaded module.
std::atomic<const PrintApi*> g_printApi{nullptr};  // what stands in for the module, if anything

// Looks for the module in the directory of the shared library that contains this function. If that
// path has no slash, the bare file name is used. It gives null when opening fails, and it closes
// the module when the entry point cannot be resolved.
const PrintApi* OpenPrintModule() {
  // The module lies beside this library.
  std::string path = "libOrvantaPrint.so";
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&OpenPrintModule), &self) && self.dli_fname) {
    const std::string library = self.dli_fname;
    const size_t slash = library.rfind('/');
    if (slash != std::string::npos) path = library.substr(0, slash + 1) + path;
  }
  void* module = SOLibrary::Open(path.c_str(), "printing");
  if (!module) return nullptr;
  const PrintApi* (*entry)() = nullptr;
  if (!SOLibrary::Resolve(module, "printing", "SOPrintModuleApi", entry)) {
    dlclose(module);
    return nullptr;
  }
  return entry();
}

// Gives an empty list when no print API is available.
std::vector<std::string> PrinterNames() {
  if (const PrintApi* print = Print()) return print->printerNames();
  return {};
}

}  // namespace

namespace sowin {
const PrintApi* PrintModule() {
  // A failed load is remembered as well, so later calls never retry it.
  static const PrintApi* const api = OpenPrintModule();  // a static's initialisation runs once, thread-safe
  return api;
}
const PrintApi* Print() {
  const PrintApi* api = g_printApi.load();
  return api ? api : PrintModule();
}
void SetPrintApi(const PrintApi* api) {
  g_printApi.store(api);
}
}  // namespace sowin

BOOL EnumPrintersA(DWORD, LPSTR, DWORD level, BYTE* buffer, DWORD bufferSize, DWORD* needed,
                   DWORD* returned) {
  // Only level 1 is served, and both out-pointers are required.
  if (level != 1 || !needed || !returned) return FALSE;
  const std::vector<std::string> names = PrinterNames();
  // Entries first, then the strings they point at.
  size_t size = names.size() * sizeof(PRINTER_INFO_1A);
  for (const auto& n : names) size += 2 * (n.size() + 1);
  *needed = static_cast<DWORD>(size);
  *returned = 0;
  // `needed` is reported even when the buffer is missing or too small, so a caller can size the
  // buffer and call again.
  if (!buffer || bufferSize < size) return FALSE;
  auto* entries = reinterpret_cast<PRINTER_INFO_1A*>(buffer);
  char* text = reinterpret_cast<char*>(buffer + names.size() * sizeof(PRINTER_INFO_1A));
  for (size_t i = 0; i < names.size(); ++i) {
    entries[i] = PRINTER_INFO_1A{};
    entries[i].pName = text;
    std::memcpy(text, names[i].c_str(), names[i].size() + 1);
    text += names[i].size() + 1;
    entries[i].pDescription = text;
    std::memcpy(text, names[i].c_str(), names[i].size() + 1);
    text += names[i].size() + 1;
  }
  *returned = static_cast<DWORD>(names.size());
  return TRUE;
}

BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size) {
  if (!size) return FALSE;
  std::string name;
  if (const PrintApi* print = Print()) name = print->defaultPrinterName();
  // An empty name counts as no default printer, and the size is reported as 0.
  if (name.empty()) {
    *size = 0;
    return FALSE;
  }
  const std::wstring wide = SOWin::FromUtf8(name);
  // The count is in wide characters and includes the terminator: "Office" needs 7.
  const DWORD needed = static_cast<DWORD>(wide.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::copy(wide.c_str(), wide.c_str() + needed, buffer);
  *size = needed;
  return TRUE;
}

// The device name is first looked up among the print-to-file printers. Only when it is not found
// is it passed on as a system printer name.
HDC CreateDCA(LPCSTR, LPCSTR device, LPCSTR, const DEVMODEA*) {
  const PrintApi* print = Print();
  if (!device || !print) return nullptr;
  auto dc = std::make_unique<DCObj>();
  dc->kind = DCObj::Kind::Printer;
  std::string pdfFile;
  {
    std::lock_guard lock(g_pdfMutex);
    auto file = g_pdfFiles.find(device);
    if (file != g_pdfFiles.end()) pdfFile = file->second;
  }
  if (!pdfFile.empty()) {
    dc->printer.reset(print->newPdfPrinter());
    dc->pdfFile = QString::fromStdString(pdfFile);
  } else {
    dc->printer.reset(print->newPrinter(device));
    if (!dc->printer) return nullptr;
  }
  return NewDC(std::move(dc));
}

int StartDocW(HDC hdc, const DOCINFOW* info) {
  DCObj* dc = LookupDC(hdc);
  // Fails when no printer is attached or a document is already started on this DC.
  if (!dc || !dc->printer || dc->printerPainter) return 0;
  const QString name = info && info->lpszDocName ? ToQString(info->lpszDocName) : QStringLiteral("document");
  Print()->setDocument(dc->printer.get(), name, dc->pdfFile);
  dc->printerPainter = std::make_unique<QPainter>();
  if (!dc->printerPainter->begin(dc->printer.get())) {
    dc->printerPainter.reset();
    return 0;
  }
  // The page count drives StartPage: the first call does not ask for a new page.
  dc->pages = 0;
  return 1;
}

int StartPage(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !dc->printerPainter) return 0;
  // The painter's first page is open already.
  if (dc->pages > 0 && !Print()->newPage(dc->printer.get())) return 0;
  ++dc->pages;
  return 1;
}

int EndPage(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  // Only reports whether a document is open, since pages are advanced in StartPage.
  return dc && dc->printerPainter ? 1 : 0;
}

int EndDoc(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !dc->printerPainter) return 0;
  // dc->shared is released before the painter ends, an order AbortDoc keeps too. The painter's end
  // result becomes the return value.
  dc->shared.reset();
  const bool ok = dc->printerPainter->end();
  dc->printerPainter.reset();
  return ok ? 1 : 0;
}

int AbortDoc(HDC hdc) {
  DCObj* dc = LookupDC(hdc);
  if (!dc || !dc->printerPainter) return 0;
  dc->shared.reset();
  // The job is aborted before the painter ends, and the function returns 1 regardless of end's
  // result.
  Print()->abort(dc->printer.get());
  dc->printerPainter->end();
  dc->printerPainter.reset();
  return 1;
}

namespace SOWin {
std::string PdfFilePrinter(const std::string& path) {
  // The same path always yields the same name, so registering it again only rewrites the identical
  // entry.
  const std::string name = "PDF file " + path;
  std::lock_guard lock(g_pdfMutex);
  g_pdfFiles[name] = path;
  return name;
}
}  // namespace SOWin
