#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumexaExport.h"
#include "SOGdiPlus.h"

#include "ISOCtrlPlugin.h"

class ISODcmObject;
class ISOImageObject;

// "OVERINFO": the four corner texts of the configuration and, while the pointer is over the
// image, a line with its pixel position and value above the bottom-left block.
class LUMEXA_EXPORT SOPluginInfo : public ISOCtrlPlugin {
 public:
  bool IsAlwaysActive() override { return true; }
  const char* GetName() override { return "OVERINFO"; }
  void SetEnable(bool enable) override { enabled_ = enable; }
  void SetHost(IPluginHost* host) override { host_ = host; }
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Draw(HDC hdc, RECT rect) override;
  void SetTextColor(unsigned long color) override { color_ = color; }

  // One corner's text (0 top left, 1 bottom left, 2 top right, 3 bottom right); lines are
  // separated by "\n\r".
  static std::wstring FormatCornerText(int corner, ISOImageObject* image, int imageIndex,
                                       bool hidePatientData);
  const std::wstring& GetPointerText() const { return pointer_; }
  // The widths the left and right blocks of one edge of a box `width` wide may take, `gap`
  // apart; on entry left and right hold what they need. Both keep it when it fits; otherwise a
  // block needing at most half keeps it and the other takes the rest, or each takes half.
  static void ShareEdge(float width, float gap, float& left, float& right);
  // Each line of text cut to fit width as measured by measure: a line too wide keeps its start
  // and ends in "…"; a line where not even one character and "…" fit is left empty.
  static std::wstring ElideLines(const std::wstring& text, float width,
                                 const std::function<float(const std::wstring&)>& measure);

 protected:
  // The text size in pixels for the draw rectangle r; 0 when there is none.
  float TextSize(HDC hdc, RECT r);
  // The four corner blocks in r, the bottom-left one ending lift pixels above r's bottom.
  void DrawCorners(HDC hdc, RECT r, int lift);

  bool enabled_ = true;
  IPluginHost* host_ = nullptr;
  unsigned long color_ = 0xFFFFEC8B;

 private:
  // What corner texts are built from (the instance's UID tells a new object at a freed one's
  // address).
  struct Source {
    ISOImageObject* image = nullptr;
    ISODcmObject* object = nullptr;
    std::string instance;
    int index = 0;
    bool hide = false;
    double center = 0, width = 0;
  };
  struct Built {
    Source source;
    std::wstring corners[4];
    size_t longest[4];  // characters in each corner's longest line
  };

  // The widest line of text at a text size, as last measured.
  struct Measured {
    float size;
    std::wstring text;
    float width;
  };
  // The line for the pointer's last position over the image shown now; empty when it is off
  // the image or has left the window.
  std::wstring PointerText() const;
  // Characters in the longest line of a text.
  static size_t LongestLine(const std::wstring& text);
  float TextWidth(Gdiplus::Graphics& g, const Gdiplus::Font& font, float size, const std::wstring& text);

  // The texts of the last few images shown, newest last: a cell paged back and forth shows the
  // same few images, and keeps their texts as their images keep their bitmaps.
  std::vector<Built> built_;
  std::vector<Measured> measured_;
  // The font of the last paint, kept while the text size stays.
  std::unique_ptr<Gdiplus::Font> font_;
  std::wstring pointer_;
  bool pointerIn_ = false;
  POINT pointerAt_{};
};
