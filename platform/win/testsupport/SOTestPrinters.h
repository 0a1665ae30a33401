#pragma once

// Printers for tests, put in front of the window layer's printing module: they are listed beside
// the spooler's printers and print like them, but write PDF files.

#include <string>

namespace SOWin {

// Adds a printer that writes PDF files to the folder. Pages of one document go to
// "<folder>/<document name>.pdf".
void AddPdfPrinterForTest(const std::string& name, const std::string& folder);
// Makes GetDefaultPrinterW answer `name` ("" goes back to the system's default).
void SetDefaultPrinterForTest(const std::string& name);

}  // namespace SOWin
