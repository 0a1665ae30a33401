/*
 * Keeps the film printers in an XML file, held in memory as a list guarded by mutex_. The
 * constructor loads the file at once. Add, ReplaceAt and RemoveAt copy the list, change it under
 * the lock and pass the copy to Commit. Commit saves the list and restores the copy if the save
 * fails. Only after a successful save does Commit release mutex_ and call the listeners under
 * listenerMutex_. Methods named ...Locked expect their caller to hold mutex_.
 */
#include "PrinterConfig.h"

#include "FilmEnums.h"
#include "Gossamy.h"

#include <tinyxml.h>

#include "SOXml.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Accepts 1 through 65535; 0, negatives and 65536 fail.
bool ValidPrinterPort(long long port) { return port >= 1 && port <= 65535; }

// An AE title must have 1 to 16 characters, not all spaces, and be printable ASCII without a
// backslash. "LASER2" passes, while "" and "   " fail, as does any byte of 0x7f or above, so UTF-8
// text is refused.
bool ValidPrinterAETitle(const std::string& ae) {
  if (ae.empty() || ae.size() > 16 || ae.find_first_not_of(' ') == std::string::npos) return false;
  return std::none_of(ae.begin(), ae.end(), [](char c) {
    // The cast to unsigned char keeps bytes above 0x7f from reading as negative and slipping past
    // the u < 0x20 test.
    unsigned char u = static_cast<unsigned char>(c);
    return c == '\\' || u < 0x20 || u >= 0x7f;
  });
}

// The name is only checked for being non-empty, so non-ASCII names pass.
bool UsablePrinter(const PrinterRecord& p) {
  return !p.name.empty() && !p.ip.empty() && ValidPrinterPort(p.port) && ValidPrinterAETitle(p.calledAE) &&
         ValidPrinterAETitle(p.callingAE);
}

PrinterConfig* PrinterConfig::Instance() {
  // A function-local static is built once, on the first call. The two strings are joined as they
  // are, so the config path must already end with a separator.
  static PrinterConfig config(std::string(Gossamy::GetConfigPath()) + "printer.xml");
  return &config;
}

PrinterConfig::PrinterConfig(std::string path) : path_(std::move(path)) { Load(); }

namespace {

// An absent attribute leaves value at the record's default.
void ReadEnum(const TiXmlElement* item, const char* name, FilmEnum kind, int& value) {
  if (const char* text = item->Attribute(name)) FilmEnumValue(kind, text, value);
}

void WriteEnum(TiXmlElement* item, const char* name, FilmEnum kind, int value) {
  std::string text;
  FilmEnumText(kind, value, text);  // a value without a term is written empty and reads as the default
  item->SetAttribute(name, text.c_str());
}

}  // namespace

// Clearing first means that a missing file, a file without a root, or one without a Printers
// element leaves the list empty. Records are kept as read, without the UsablePrinter check that
// Add and ReplaceAt make.
void PrinterConfig::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  printers_.clear();
  TiXmlDocument document;
  if (!SOXml::LoadFile(document, path_)) return;
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* list = root ? root->FirstChildElement("Printers") : nullptr;
  if (!list) return;
  int lastDefault = -1;
  for (const TiXmlElement* item = list->FirstChildElement(); item; item = item->NextSiblingElement()) {
    PrinterRecord p;
    auto text = [item](const char* name, std::string& out) {
      if (const char* value = item->Attribute(name)) out = value;
    };
    text("name", p.name);
    text("ip", p.ip);
    // atoi yields 0 for text that is not a number.
    if (const char* port = item->Attribute("port")) p.port = std::atoi(port);
    text("calledAE", p.calledAE);
    text("callingAE", p.callingAE);
    ReadEnum(item, "filmSize", FilmEnum::Size, p.filmSize);
    ReadEnum(item, "filmOrient", FilmEnum::Orientation, p.filmOrient);
    ReadEnum(item, "filmFormat", FilmEnum::Format, p.filmFormat);
    // Only the exact text "true" turns the header on.
    if (const char* v = item->Attribute("headerVisible")) p.headerVisible = std::string(v) == "true";
    if (const char* v = item->Attribute("headerSizeRatio")) p.headerSizeRatio = std::atof(v);
    if (const char* v = item->Attribute("DPI")) p.DPI = std::atoi(v);
    ReadEnum(item, "medium", FilmEnum::Medium, p.medium);
    ReadEnum(item, "priority", FilmEnum::Priority, p.priority);
    ReadEnum(item, "magnificationType", FilmEnum::Magnification, p.magnificationType);
    text("smoothingType", p.smoothingType);
    // When several items say default, the last one wins; when none does, the first record becomes
    // the default.
    if (const char* v = item->Attribute("default"); v && std::string(v) == "true")
      lastDefault = static_cast<int>(printers_.size());
    printers_.push_back(std::move(p));
  }
  SetDefaultLocked(lastDefault < 0 ? 0 : lastDefault);
}

bool PrinterConfig::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked();
}

// Builds the document anew from printers_ and overwrites path_, so any attribute not written here
// is gone after a save.
bool PrinterConfig::SaveLocked() const {
  TiXmlDocument document;
  // LinkEndChild hands ownership of each new node to TinyXML, which is why nothing here is
  // deleted.
  document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("Config");
  auto* list = new TiXmlElement("Printers");
  for (const PrinterRecord& p : printers_) {
    auto* item = new TiXmlElement("Item");
    item->SetAttribute("name", p.name.c_str());
    item->SetAttribute("ip", p.ip.c_str());
    item->SetAttribute("port", p.port);
    item->SetAttribute("calledAE", p.calledAE.c_str());
    item->SetAttribute("callingAE", p.callingAE.c_str());
    WriteEnum(item, "filmSize", FilmEnum::Size, p.filmSize);
    WriteEnum(item, "filmOrient", FilmEnum::Orientation, p.filmOrient);
    WriteEnum(item, "filmFormat", FilmEnum::Format, p.filmFormat);
    item->SetAttribute("headerVisible", p.headerVisible ? "true" : "false");
    item->SetDoubleAttribute("headerSizeRatio", p.headerSizeRatio);
    item->SetAttribute("DPI", p.DPI);
    WriteEnum(item, "priority", FilmEnum::Priority, p.priority);
    WriteEnum(item, "magnificationType", FilmEnum::Magnification, p.magnificationType);
    item->SetAttribute("smoothingType", p.smoothingType.c_str());
    item->SetAttribute("default", p.isDefault ? "true" : "false");
    // The medium comes last so that files without it (older ones) read the same.
    WriteEnum(item, "medium", FilmEnum::Medium, p.medium);
    list->LinkEndChild(item);
  }
  root->LinkEndChild(list);
  document.LinkEndChild(root);

  return SOXml::SaveFile(document, path_);
}

void PrinterConfig::SetDefault(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetDefaultLocked(index);
}

// Leaves exactly one record marked default. An index out of range falls back to 0: with three
// printers, SetDefaultLocked(5) marks the first.
void PrinterConfig::SetDefaultLocked(int index) {
  if (printers_.empty()) return;
  if (index < 0 || index >= static_cast<int>(printers_.size())) index = 0;
  for (size_t i = 0; i < printers_.size(); ++i) printers_[i].isDefault = static_cast<int>(i) == index;
}

// On a failed save, before replaces printers_, so memory matches the file and no listener hears of
// the change. mutex_ is released before the listeners run, so they can call Printers(). A listener
// must not add or remove listeners, since listenerMutex_ is held while it runs.
bool PrinterConfig::Commit(std::vector<PrinterRecord> before, std::unique_lock<std::mutex>& lock) {
  if (!SaveLocked()) {
    printers_ = std::move(before);
    return false;
  }
  lock.unlock();
  std::lock_guard<std::mutex> hold(listenerMutex_);
  for (ISOFilmConfigCallback* listener : listeners_) listener->OnPrinterConfigChanged();
  return true;
}

bool PrinterConfig::Add(const PrinterRecord& printer) {
  if (!UsablePrinter(printer)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<PrinterRecord> before = printers_;
  printers_.push_back(printer);
  if (printer.isDefault) SetDefaultLocked(static_cast<int>(printers_.size()) - 1);
  return Commit(std::move(before), lock);
}

bool PrinterConfig::ReplaceAt(int index, const PrinterRecord& printer) {
  if (!UsablePrinter(printer)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(printers_.size())) return false;
  std::vector<PrinterRecord> before = printers_;
  printers_[index] = printer;
  if (printer.isDefault) SetDefaultLocked(index);
  return Commit(std::move(before), lock);
}

bool PrinterConfig::RemoveAt(int index) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(printers_.size())) return false;
  std::vector<PrinterRecord> before = printers_;
  // Removing the default passes the mark to the record that moves into its index, or to the first
  // record if the last was removed. Of three printers, removing index 2 leaves two, and
  // SetDefaultLocked(2) falls back to 0.
  bool wasDefault = printers_[index].isDefault;
  printers_.erase(printers_.begin() + index);
  if (wasDefault) SetDefaultLocked(index);
  return Commit(std::move(before), lock);
}

std::vector<PrinterRecord> PrinterConfig::Printers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return printers_;
}

void PrinterConfig::AddListener(ISOFilmConfigCallback* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Adding the same listener twice keeps one entry, so it is called once per change.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void PrinterConfig::RemoveListener(ISOFilmConfigCallback* listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Because listenerMutex_ is taken, this waits for a running notification to end, and no call
  // reaches the listener after it returns.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}
