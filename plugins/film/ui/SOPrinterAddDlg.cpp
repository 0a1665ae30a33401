/*
 * Adds a printer to the configuration or, after LoadPrinter, replaces one of its entries. The form
 * is filled from a printer record, read back and checked on confirm, and written with Add or
 * ReplaceAt depending on m_editIndex; only a successful write sets IsSaved and closes with IDOK.
 */
#include "SOPrinterAddDlg.h"

#include "FilmWindows.h"
#include "PrinterFormControls.h"
#include "Zarnet.h"

using namespace DuiLib;

namespace brenvik {

SOPrinterAddDlg::SOPrinterAddDlg(PrinterConfig* config) : m_config(config) {}

void SOPrinterAddDlg::InitWindow() {
  // A new printer starts from the usual settings; what only the user can know stays empty.
  PrinterForm form = FormOf(PrinterRecord{});
  form.port.clear();
  ShowForm(m_PaintManager, form);
}

void SOPrinterAddDlg::LoadPrinter(int index) {
  std::vector<PrinterRecord> printers = m_config->Printers();
  // An index out of range leaves the form and m_editIndex untouched, so confirming still adds a
  // printer.
  if (index < 0 || index >= static_cast<int>(printers.size())) return;
  ShowForm(m_PaintManager, FormOf(printers[index]));
  m_editIndex = index;
}

void SOPrinterAddDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"confirmBtn") {
    Confirm();
    return;
  }
  WndDialog::Notify(msg);
}

void SOPrinterAddDlg::Confirm() {
  PrinterRecord printer;
  // A non-null result is the message to show; nothing is written then.
  if (const wchar_t* message = ReadPrinterForm(ReadForm(m_PaintManager), printer)) {
    MessageBoxUI(m_hWnd, ui_gettext(message), nullptr, 0);
    return;
  }
  // m_editIndex stays -1 unless LoadPrinter accepted an index.
  const bool written = m_editIndex < 0 ? m_config->Add(printer) : m_config->ReplaceAt(m_editIndex, printer);
  if (!written) {
    MessageBoxUI(m_hWnd, ui_gettext(L"The printer settings could not be saved!"), nullptr, 0);
    return;
  }
  m_saved = true;
  Close(IDOK);
}

}  // namespace brenvik
