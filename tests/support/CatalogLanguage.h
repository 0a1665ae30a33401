#pragma once

// The program's catalogues, read in the language a test chooses, while the object lives; the
// domain and language before (the environment's) come back however the test ends. Include it
// only where the skin engine is linked.

#include <string>

#include "TestSupport.h"
#include "UIGettext.h"

namespace orvanta::test {

class CatalogLanguage {
 public:
  CatalogLanguage() : domain_(ui_textdomain(nullptr)) {
    ui_bindtextdomain("orvanta", (ProgramFolder() / "locale").string().c_str());
    ui_textdomain("orvanta");
  }
  ~CatalogLanguage() {
    ui_setlocal(0, nullptr);
    ui_textdomain(domain_.c_str());
  }
  CatalogLanguage(const CatalogLanguage&) = delete;
  CatalogLanguage& operator=(const CatalogLanguage&) = delete;

  // "zh_CN", "zh_TW" or "en_US".
  void Use(const char* language) { ui_setlocal(0, language); }

 private:
  std::string domain_;
};

}  // namespace orvanta::test
