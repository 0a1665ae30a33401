#include "SOWinReg.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "SOFile.h"
#include "SOXml.h"

#include "SOUtil.h"

namespace {

TiXmlElement* FindChild(TiXmlElement* parent, const char* tag, const char* name) {
  for (TiXmlElement* e = parent->FirstChildElement(tag); e; e = e->NextSiblingElement(tag)) {
    const char* attr = e->Attribute("name");
    if (attr && std::strcmp(attr, name) == 0) return e;
  }
  return nullptr;
}

}  // namespace

std::string SOWinReg::RegistryPath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/Orvanta/registry.xml";
}

bool SOWinReg::ReadHKCU(const char* key, const char* name, std::string& value) {
  value.clear();
  if (!key || !name) return false;
  TiXmlDocument doc;
  if (!SOXml::LoadFile(doc, RegistryPath())) return false;
  TiXmlElement* keyElement = FindChild(doc.RootElement(), "Key", key);
  TiXmlElement* valueElement = keyElement ? FindChild(keyElement, "Value", name) : nullptr;
  const char* data = valueElement ? valueElement->Attribute("data") : nullptr;
  if (!data) return false;
  value = data;
  return true;
}

bool SOWinReg::ReadHKCU(const wchar_t* key, const wchar_t* name, std::wstring& value) {
  value.clear();
  if (!key || !name) return false;
  std::string narrow;
  if (!ReadHKCU(SOUtil::W2UTF8Str(key).c_str(), SOUtil::W2UTF8Str(name).c_str(), narrow)) return false;
  value = SOUtil::UTF82WStr(narrow.c_str());
  return true;
}

bool SOWinReg::WriteHKCU(const char* key, const char* name, const char* value) {
  if (!key || !name || !value) return false;
  const std::string path = RegistryPath();
  if (!SOUtil::CreateDirByFile(path.c_str())) return false;
  // The folder is the user's alone, like the file, also when an older version made it open.
  const std::string folder = path.substr(0, path.rfind('/'));
  if (chmod(folder.c_str(), 0700) != 0) return false;

  // flock holds per open file, so two threads of this process exclude each other as well as
  // two processes do: each write opens the lock file anew.
  SOFile::Handle lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return false;
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }

  // A file that does not parse (edited by hand, say) is kept aside as registry.xml.broken and
  // started afresh, rather than blocking every later write or silently dropping its values.
  TiXmlDocument doc;
  if (!SOXml::LoadFile(doc, path)) {
    if (access(path.c_str(), F_OK) == 0) rename(path.c_str(), (path + ".broken").c_str());
    doc.Clear();
    doc.ClearError();
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    doc.LinkEndChild(new TiXmlElement("Registry"));
  }
  TiXmlElement* root = doc.RootElement();
  TiXmlElement* keyElement = FindChild(root, "Key", key);
  if (!keyElement) {
    keyElement = new TiXmlElement("Key");
    keyElement->SetAttribute("name", key);
    root->LinkEndChild(keyElement);
  }
  TiXmlElement* valueElement = FindChild(keyElement, "Value", name);
  if (!valueElement) {
    valueElement = new TiXmlElement("Value");
    valueElement->SetAttribute("name", name);
    keyElement->LinkEndChild(valueElement);
  }
  valueElement->SetAttribute("data", value);

  return SOXml::SaveFile(doc, path);
}

bool SOWinReg::WriteHKCU(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
  if (!key || !name || !value) return false;
  return WriteHKCU(SOUtil::W2UTF8Str(key).c_str(), SOUtil::W2UTF8Str(name).c_str(),
                   SOUtil::W2UTF8Str(value).c_str());
}
