// The tests' PDF printers and default printer, as a printing module that hands everything else
// to the real one.

#include "SOTestPrinters.h"

#include <QString>
#include <map>
#include <mutex>

#include "print/SOPrintApi.h"

using sowin::PrintApi;

namespace {

std::mutex g_mutex;                                // guards everything below
std::map<std::string, std::string> g_printers;     // name -> output folder
std::map<const QPrinter*, std::string> g_folders;  // a test printer's QPrinter -> its folder
std::string g_defaultPrinter;

const PrintApi& Module() {
  return *sowin::PrintModule();
}

std::vector<std::string> PrinterNames() {
  std::vector<std::string> names = Module().printerNames();
  std::lock_guard lock(g_mutex);
  for (auto& [name, folder] : g_printers) names.push_back(name);
  return names;
}

std::string DefaultPrinterName() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_defaultPrinter.empty()) return g_defaultPrinter;
  }
  return Module().defaultPrinterName();
}

QPrinter* NewPrinter(const std::string& name) {
  std::string folder;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_printers.find(name);
    if (it == g_printers.end()) return Module().newPrinter(name);
    folder = it->second;
  }
  QPrinter* printer = Module().newPdfPrinter();
  std::lock_guard lock(g_mutex);
  g_folders[printer] = folder;
  return printer;
}

void Destroy(QPrinter* printer) {
  {
    std::lock_guard lock(g_mutex);
    g_folders.erase(printer);
  }
  Module().destroy(printer);
}

void SetDocument(QPrinter* printer, const QString& name, const QString& pdfFile) {
  QString pdf = pdfFile;
  if (pdf.isEmpty()) {
    std::lock_guard lock(g_mutex);
    auto it = g_folders.find(printer);
    if (it != g_folders.end())
      pdf = QString::fromStdString(it->second) + QLatin1Char('/') + name + QStringLiteral(".pdf");
  }
  Module().setDocument(printer, name, pdf);
}

// Puts the test printers in front of the module, once; without the module nothing prints.
void Install() {
  static const bool installed = [] {
    const PrintApi* module = sowin::PrintModule();
    if (!module) return false;
    static PrintApi api = *module;
    api.printerNames = PrinterNames;
    api.defaultPrinterName = DefaultPrinterName;
    api.newPrinter = NewPrinter;
    api.destroy = Destroy;
    api.setDocument = SetDocument;
    sowin::SetPrintApi(&api);
    return true;
  }();
  (void)installed;
}

}  // namespace

namespace SOWin {

void AddPdfPrinterForTest(const std::string& name, const std::string& folder) {
  Install();
  std::lock_guard lock(g_mutex);
  g_printers[name] = folder;
}

void SetDefaultPrinterForTest(const std::string& name) {
  Install();
  std::lock_guard lock(g_mutex);
  g_defaultPrinter = name;
}

}  // namespace SOWin
