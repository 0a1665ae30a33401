/*
 * Shows a modal message box built from the skin file and returns the button the user chose.
 * MessageBoxUI creates the dialog, Show sets the text and the visible buttons from the style, and
 * the dialog is centred and run modally. Notify records the clicked button in result and closes
 * the dialog.
 */
#include "UICtrlSkin.h"
#include "UIGettext.h"
#include "Zarnet.h"

using namespace DuiLib;

namespace {

class CMessageBoxUI : public WndDialog {
 public:
  // Stays IDCANCEL when the box closes without a button click.
  int result = IDCANCEL;

  const wchar_t* GetWindowClassName() const override { return L"CMessageBoxUI"; }

  void InitWindow() override {
    m_pNoBtn = m_PaintManager.FindControl(L"noBtn");
    m_pYesBtn = m_PaintManager.FindControl(L"yesBtn");
    m_pCancelBtn = m_PaintManager.FindControl(L"cancelBtn");
    // Buttons missing from the skin stay null. SetVisible and Notify both tolerate null.
    m_pConfirmBtn = m_PaintManager.FindControl(L"confirmBtn");
  }

  void Show(const wchar_t* text, const wchar_t* caption, unsigned int style) {
    SetTitle(caption ? caption : ui_gettext(L"Message"));
    if (CControlUI* label = m_PaintManager.FindControl(L"textText"); label && text) {
      label->SetText(text);
      FitText(*label);
    }
    // The style is matched exactly. MB_YESNO shows Yes and No, MB_OKCANCEL shows Confirm and
    // Cancel, and every other style, such as MB_OK or MB_YESNOCANCEL, shows Confirm alone.
    const bool yesNo = style == MB_YESNO;
    SetVisible(m_pNoBtn, yesNo);
    SetVisible(m_pYesBtn, yesNo);
    SetVisible(m_pConfirmBtn, !yesNo);
    SetVisible(m_pCancelBtn, style == MB_OKCANCEL);
  }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType == L"click") {
      const int answers[][2] = {{0, IDNO}, {1, IDYES}, {2, IDCANCEL}, {3, IDOK}};
      CControlUI* buttons[] = {m_pNoBtn, m_pYesBtn, m_pCancelBtn, m_pConfirmBtn};
      for (auto [index, answer] : answers)
        if (msg.pSender && msg.pSender == buttons[index]) {
          result = answer;
          Close(UINT(answer));
          return;
        }
    }
    WndDialog::Notify(msg);
  }

 protected:
  CDuiString GetSkinFolder() override { return kZarnetSkinFolder; }
  CDuiString GetSkinFile() override { return L"uictrl/message_box.xml"; }

 private:
  // Makes the box taller when the text needs more lines than it has room for.
  void FitText(CControlUI& label) {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Lays out the root at the current client size so the label has a real width before it is
    // measured. For example, a label 40 px tall that needs 70 px grows the client by 30 px.
    if (CControlUI* root = m_PaintManager.GetRoot()) root->SetPos(client, false);
    const RECT at = label.GetPos();
    const int lack = label.EstimateSize(SIZE{at.right - at.left, 0}).cy - (at.bottom - at.top);
    if (lack > 0) ResizeClient(client.right - client.left, client.bottom - client.top + lack);
  }
  static void SetVisible(CControlUI* control, bool visible) {
    if (control) control->SetVisible(visible);
  }

  CControlUI* m_pNoBtn = nullptr;
  CControlUI* m_pYesBtn = nullptr;
  CControlUI* m_pCancelBtn = nullptr;
  CControlUI* m_pConfirmBtn = nullptr;
};

}  // namespace

int MessageBoxUI(HWND parent, const wchar_t* text, const wchar_t* caption, unsigned int style) {
  CMessageBoxUI box;
  // If creation fails, the result is IDCANCEL, as if the box had been cancelled.
  if (!box.Create(parent, L"MessageBox", 0x86C80000, 0, 0, 0, 0, 0)) return IDCANCEL;
  box.Show(text, caption, style);
  box.CenterWindow();
  box.ShowModal();
  return box.result;
}
